// Prints the pages of a printer stream and, for each, the range of pixels
// across that carry ink: "page N: ink X0..X1" ("page N: no ink"), X in pixels
// of BITS bits. For the print-system tests, which check where a job landed.
//
//   inkband_stream_extent BITS STREAM
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "inkband/reader.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BITS STREAM\n", argv[0]);
        return 2;
    }
    const int bits = std::atoi(argv[1]);
    if (bits != 1 && bits != 2 && bits != 4) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto report = inkband::reader::readStream(stream);
    if (!report.ok()) {
        std::fprintf(stderr, "%s: the stream has %zu fault(s)\n", argv[2], report.violations.size());
        return 1;
    }
    const int perByte = 8 / bits;
    for (std::size_t n = 0; n < report.pages.size(); ++n) {
        long first = -1, last = -1;
        for (const auto& plane : report.pages[n].planes) {
            for (const auto& line : plane.lines) {
                for (std::size_t b = 0; b < line.size(); ++b) {
                    if (line[b] == 0) continue;
                    for (int p = 0; p < perByte; ++p) {
                        if (((line[b] >> (8 - bits * (p + 1))) & ((1 << bits) - 1)) == 0) continue;
                        const long x = static_cast<long>(b) * perByte + p;
                        if (first < 0 || x < first) first = x;
                        if (x > last) last = x;
                    }
                }
            }
        }
        if (first < 0) {
            std::printf("page %zu: no ink\n", n + 1);
        } else {
            std::printf("page %zu: ink %ld..%ld\n", n + 1, first, last);
        }
    }
    return 0;
}
