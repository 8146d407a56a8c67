// Runs a fuzz target over saved inputs without libFuzzer: every file named
// on the command line, and every file in every directory named (missing
// directories are skipped). A broken invariant aborts, failing the test.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

// INKBAND_FUZZ_BUDGET=MS,MB: each input must finish within MS milliseconds
// and the process stay under MB megabytes, as libFuzzer's -timeout and
// -rss_limit_mb hold the fuzzing runs. Generous: debug and sanitizer builds.
struct Budget {
    long ms = 0;
    long mb = 0;
};

Budget budget() {
    Budget b;
    if (const char* text = std::getenv("INKBAND_FUZZ_BUDGET")) std::sscanf(text, "%ld,%ld", &b.ms, &b.mb);
    return b;
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int runFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
    std::fflush(stdout);
    const Budget b = budget();
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (b.ms > 0 && ms > b.ms) {
        std::fprintf(stderr, "%s: took %ld ms, over the budget of %ld ms\n", path.string().c_str(), ms, b.ms);
        return 1;
    }
    if (b.mb > 0 && peakMegabytes() > b.mb) {
        std::fprintf(stderr, "%s: the process reached %ld MB, over the budget of %ld MB\n", path.string().c_str(),
                     peakMegabytes(), b.mb);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                failures += runFile(file);
                ++runs;
            }
        } else if (std::filesystem::exists(path)) {
            failures += runFile(path);
            ++runs;
        }
    }
    std::printf("%d inputs replayed\n", runs);
    return failures == 0 ? 0 : 1;
}
