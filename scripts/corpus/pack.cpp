// Steps of scripts/make-corpus between Ghostscript runs, on raw device rasters
// (rows of packed samples, first sample in the most significant bits):
//   pack scale WIDTH HEIGHT DEPTH STEPS LEVELS <contone >scaled
//     8-bit ink values v become round(v * L / STEPS), L the plane's entry of
//     the comma-separated LEVELS, so that halftoning to STEPS + 1 device
//     levels lands full ink on level L. DEPTH 1 is gray: values are lightness.
//   pack pam WIDTH HEIGHT DEPTH BITS MAXVAL <raster >page.pam
//     Unpacks BITS-bit samples into a PAM page: DEPTH 4 gives CMYK ink levels,
//     DEPTH 1 a GRAYSCALE page from a lightness raster (ink = 2^BITS-1 - v,
//     sample = MAXVAL - ink). Fails when a level exceeds MAXVAL.
//   pack pam-gray-ink ...: the same from a gray raster whose 1 bits are ink
//     (Ghostscript's 1-bit gray device).
//   pack jpeg-size FILE: prints "WIDTH HEIGHT" of a JPEG image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char* message) {
    std::fprintf(stderr, "pack: %s\n", message);
    return 1;
}

bool readAll(std::vector<unsigned char>& bytes, std::size_t size) {
    bytes.resize(size);
    return std::fread(bytes.data(), 1, size, stdin) == size;
}

int scale(long width, long height, int depth, int steps, const char* levelList) {
    std::vector<int> levels;
    for (const char* p = levelList; *p;) {
        levels.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (p == nullptr) break;
        ++p;
    }
    if (static_cast<int>(levels.size()) != depth) return fail("one level per plane");
    std::vector<unsigned char> raster;
    if (!readAll(raster, static_cast<std::size_t>(width * height * depth))) return fail("short contone raster");
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const int top = levels[i % static_cast<std::size_t>(depth)];
        const int ink = depth == 1 ? 255 - raster[i] : raster[i];
        const int scaled = (2 * ink * top + steps) / (2 * steps);
        raster[i] = static_cast<unsigned char>(depth == 1 ? 255 - scaled : scaled);
    }
    return std::fwrite(raster.data(), 1, raster.size(), stdout) == raster.size() ? 0 : fail("cannot write");
}

int pam(long width, long height, int depth, int bits, int maxval, bool grayIsInk) {
    const std::size_t rowBytes = static_cast<std::size_t>((width * depth * bits + 7) / 8);
    std::vector<unsigned char> raster;
    if (!readAll(raster, rowBytes * static_cast<std::size_t>(height))) return fail("short device raster");
    std::printf("P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", width, height, depth, maxval,
                depth == 1 ? "GRAYSCALE" : "CMYK");
    std::vector<unsigned char> row(static_cast<std::size_t>(width * depth));
    const int top = (1 << bits) - 1;
    for (long y = 0; y < height; ++y) {
        const unsigned char* in = raster.data() + rowBytes * static_cast<std::size_t>(y);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::size_t bit = i * static_cast<std::size_t>(bits);
            const int v = (in[bit / 8] >> (8 - bits - bit % 8)) & top;
            const int ink = depth == 1 && !grayIsInk ? top - v : v;
            if (ink > maxval) return fail("a level exceeds MAXVAL");
            row[i] = static_cast<unsigned char>(depth == 1 ? maxval - ink : ink);
        }
        if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) return fail("cannot write");
    }
    return 0;
}

int jpegSize(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return fail("cannot open the JPEG file");
    std::vector<unsigned char> bytes(1 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    // Segments after the start marker, up to a frame header (SOF0..SOF15 but
    // DHT, JPG and DAC).
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        if (bytes[i] != 0xFF) return fail("not a JPEG file");
        const int marker = bytes[i + 1];
        const std::size_t length = static_cast<std::size_t>(bytes[i + 2] << 8 | bytes[i + 3]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            std::printf("%d %d\n", bytes[i + 7] << 8 | bytes[i + 8], bytes[i + 5] << 8 | bytes[i + 6]);
            return 0;
        }
        i += 2 + length;
    }
    return fail("no frame header in the JPEG file");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "scale")
        return scale(std::atol(argv[2]), std::atol(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    if (argc == 7 && (std::string(argv[1]) == "pam" || std::string(argv[1]) == "pam-gray-ink"))
        return pam(std::atol(argv[2]), std::atol(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                   std::string(argv[1]) == "pam-gray-ink");
    if (argc == 3 && std::string(argv[1]) == "jpeg-size") return jpegSize(argv[2]);
    return fail("usage: pack scale W H DEPTH STEPS LEVELS | pam W H DEPTH BITS MAXVAL | jpeg-size FILE");
}
