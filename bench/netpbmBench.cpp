// Samples per second of the tool's Netpbm line reader on uncompressed files
// of A4 pages at 600 dpi (Google Benchmark), pinned to the idlest core: every
// line of a page read through the reader from a file in the page cache.
// bytes_per_second counts the samples' bytes as the reader hands them over.
//
//   inkband_netpbm_bench [google benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "byteSource.h"
#include "cycles.h"
#include "netpbmReader.h"

namespace {

constexpr int kWidth = 4958, kHeight = 7017;

struct Kind {
    const char* name;
    // The second character picks the data pattern in writeFile, so the header must start with the
    // two-character format tag.
    std::string header;  // up to the first sample
    std::size_t fileBytes;
    unsigned maxval;  // samples are drawn up to it
    int sampleBytes;
};

// fileBytes has to match the header beside it. PBM packs eight pixels to a byte and pads each row,
// so a row is (4958 + 7) / 8 = 620 bytes and the page 620 * 7017 = 4,350,540; the other kinds
// spend one or two bytes per sample.
std::vector<Kind> kinds() {
    const std::string size = std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    const std::size_t pixels = std::size_t{kWidth} * kHeight;
    auto pam = [&](int depth, const char* type, unsigned maxval) {
        return "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) + "\nDEPTH " +
               std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type + "\nENDHDR\n";
    };
    return {
        {"pbm", "P4\n" + size, std::size_t{(kWidth + 7) / 8} * kHeight, 1, 1},
        {"pgm-8bit", "P5\n" + size + "255\n", pixels, 255, 1},
        {"pgm-levels3", "P5\n" + size + "2\n", pixels, 2, 1},
        {"pgm-16bit", "P5\n" + size + "65535\n", 2 * pixels, 65535, 2},
        {"ppm-8bit", "P6\n" + size + "255\n", 3 * pixels, 255, 1},
        {"pam-cmyk-8bit", pam(4, "CMYK", 255), 4 * pixels, 255, 1},
        {"pam-cmyk-levels2", pam(4, "CMYK", 1), 4 * pixels, 1, 1},
    };
}

// The file of a kind, written once into `folder`.
std::string writeFile(const std::string& folder, const Kind& k) {
    // An empty result means the file could not be opened or closed, and main then leaves that kind
    // out and goes on with the next.
    const std::string path = folder + "/" + k.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    std::fwrite(k.header.data(), 1, k.header.size(), f);
    // The fixed seed gives the same file contents on every run, so rates from different runs
    // compare like with like.
    std::mt19937 random(7);
    std::vector<unsigned char> data(k.fileBytes);
    // Packed bits and full-range 16-bit samples can take raw random bytes, since every bit pattern
    // is a legal value. The other kinds are reduced to 0..maxval; with maxval 2 the modulus is 3
    // and the samples are 0, 1 or 2.
    if (k.sampleBytes == 2 || k.header[1] == '4') {
        for (unsigned char& b : data) b = static_cast<unsigned char>(random());
    } else {
        for (unsigned char& b : data) b = static_cast<unsigned char>(random() % (k.maxval + 1));
    }
    std::fwrite(data.data(), 1, data.size(), f);
    // Closing flushes what stdio still buffers, so a late write error shows up here.
    return std::fclose(f) == 0 ? path : "";
}

void benchRead(benchmark::State& state, std::string path) {
    using namespace inkband::tool;
    std::vector<std::uint8_t> line;
    std::uint64_t samples = 0, bytes = 0;
    // One iteration is a whole page from opening the file to its last line, so the open and the
    // header parse are part of the measured time.
    for (auto _ : state) {
        ByteSource source;
        std::string error;
        if (!source.open(path, error)) {
            // After SkipWithError the function has to leave the loop itself. Returning here also
            // leaves the counters unset, and GuardReporter passes over the failed run.
            state.SkipWithError(error.c_str());
            return;
        }
        NetpbmReader reader(source);
        PageFormat format;
        if (!reader.nextPage(format, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const std::size_t perLine = std::size_t{format.width} * format.channels;
        // The size comes from the format the reader reports, not from the file's bytes. The buffer
        // lives outside the loop, so later iterations of the same page reuse its memory.
        line.resize(perLine * format.bytesPerSample);
        for (std::uint32_t y = 0; y < format.height; ++y) {
            if (!reader.readLine(line, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        // Makes the buffer count as used, so the compiler cannot drop the writes into it.
        benchmark::DoNotOptimize(line.data());
        samples += perLine * format.height;
        bytes += perLine * format.height * format.bytesPerSample;
    }
    state.counters["samples_per_second"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    // This call creates the bytes_per_second counter that GuardReporter looks up by name.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Keeps each benchmark's median (or single run) rate for the guard lines.
class GuardReporter : public benchmark::ConsoleReporter {
public:
    std::vector<std::pair<std::string, double>> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Without repetitions the one iteration run is kept. With, say, five repetitions the
            // five runs are passed over and only their median aggregate adds a rate, so a
            // benchmark contributes one guard line either way.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (!single && !median)) continue;
            const auto rate = run.counters.find("bytes_per_second");
            // The library has already divided the counter by time when it reports, so the value is
            // bytes per second.
            if (rate != run.counters.end()) rates.emplace_back(run.run_name.function_name, rate->second.value);
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string tmp = std::filesystem::temp_directory_path().string() + "/inkband-netpbm-XXXXXX";
    // mkdtemp overwrites the X characters with the name it creates, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string folder = name.data();
    const std::vector<int> idle = inkband::bench::idleCores(0.5);
    if (!idle.empty()) inkband::bench::pinTo(idle.front());
    std::printf("Netpbm line reader, uncompressed %dx%d pages from the page cache%s (target >= 2 GB/s of samples)\n",
                kWidth, kHeight, idle.empty() ? "" : (", on core " + std::to_string(idle.front())).c_str());
    // All files are written before the first benchmark runs, which keeps file creation out of the
    // timing and leaves their data in the page cache.
    for (const Kind& k : kinds()) {
        const std::string path = writeFile(folder, k);
        if (path.empty()) {
            std::fprintf(stderr, "cannot write %s into %s\n", k.name, folder.c_str());
            continue;
        }
        benchmark::RegisterBenchmark(k.name, benchRead, path)->Unit(benchmark::kMillisecond);
    }
    GuardReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nNetpbm line reader, GB/s of samples (>= 2):\n");
    for (const auto& [what, rate] : reporter.rates)
        std::printf("  %-20s %6.2f  %s\n", what.c_str(), rate / 1e9, rate >= 2e9 ? "met" : "MISSED");
    benchmark::Shutdown();
    // Every iteration reopens its file by path, so the folder can go only after all benchmarks
    // have run.
    std::filesystem::remove_all(folder);
    return 0;
}
