// Throughput of the produce path against the floor passes over the same
// plane lines, per page and mode, with the components, the allocations per
// line, the reference path and one handle per thread.
//
//   inkband_bench [google benchmark flags] [PAM files...]
//
// Without files it runs every page of the shared corpus folder beside the
// source tree. Times are per page; MB/s counts input plane bytes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "banding/separation.h"
#include "coding/extent.h"
#include "coding/runLength.h"
#include "coding/wideScan.h"
#include "context/allocSeam.h"
#include "context/context.h"
#include "inkband/output.h"
#include "pages.h"
#include "support/reference/reference.h"

namespace inkband::bench {
namespace {

// ---- The module through its exported entry points, loaded at run time -----

struct Abi {
    void* library = nullptr;
    int16_t (*open)(OutputHandle*) = nullptr;
    void (*close)(OutputHandle*) = nullptr;
    int16_t (*initTwo)(OutputHandle*, const JobSettings*, int16_t) = nullptr;
    int16_t (*initPart)(OutputHandle*, const JobSettings*) = nullptr;
    int16_t (*produce)(OutputHandle*, RasterLineSet*, ChunkList**) = nullptr;
    int16_t (*complete)(OutputHandle*) = nullptr;
    int16_t (*flush)(OutputHandle*, ChunkList**) = nullptr;

    bool load(const char* path) {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
            return false;
        }
        bool ok = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            ok = ok && fn != nullptr;
        };
        bind(open, "OutputOpen");
        bind(close, "OutputClose");
        bind(initTwo, "OutputInitTwo");
        bind(initPart, "OutputInitPart");
        bind(produce, "OutputProduceThree");
        bind(complete, "OutputCompleteThree");
        bind(flush, "OutputFlushThree");
        return ok;
    }
};

// The module linked in (the test library, with the allocation seam).
const Abi& linkedAbi() {
    static const Abi abi = [] {
        Abi a;
        a.open = OutputOpen;
        a.close = OutputClose;
        a.initTwo = OutputInitTwo;
        a.initPart = OutputInitPart;
        a.produce = OutputProduceThree;
        a.complete = OutputCompleteThree;
        a.flush = OutputFlushThree;
        return a;
    }();
    return abi;
}

Abi gShipped, gReference;

// The one-minute load average, or -1.
double loadAverage() {
    double load[1];
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}
double gLoadAtStart = -1.0;
std::vector<PageCase> gCases;
bool gFailed = false;

// A handle with the job set up for a case.
struct Handle {
    const Abi& abi;
    OutputHandle h = nullptr;
    JobSettings settings;
    Handle(const Abi& a, const PageCase& c) : abi(a), settings(settingsOf(c)) {
        if (abi.open(&h) != OUT_OPEN_OK || abi.initTwo(&h, &settings, OUT_SETTINGS_VERSION) != OUT_OK) {
            std::fprintf(stderr, "%s: the job cannot be set up\n", c.name().c_str());
            gFailed = true;
        }
    }
    ~Handle() { abi.close(&h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// One page through the entry points: every line produced and completed,
// then the flush. Returns the number of stream bytes; with `stream`, also
// collects them; with `allocationsPerLine`, counts the allocations of the
// line calls (linked module only).
uint64_t producePage(Handle& handle, std::vector<RasterLineSet>& sets, std::vector<uint8_t>* stream = nullptr,
                     double* allocationsPerLine = nullptr) {
    const Abi& abi = handle.abi;
    uint64_t total = 0;
    bool ok = abi.initPart(&handle.h, &handle.settings) == OUT_OK;
    ChunkList* list = nullptr;
    auto take = [&](ChunkList* l) {
        for (int i = 0; i < l->count; ++i) {
            total += l->entries[i].length;
            if (stream != nullptr)
                stream->insert(stream->end(), l->entries[i].data, l->entries[i].data + l->entries[i].length);
        }
    };
    const int64_t before = allocationsPerLine != nullptr ? allocSeamRequests() : 0;
    for (RasterLineSet& s : sets) {
        ok = ok && abi.produce(&handle.h, &s, &list) == OUT_OK;
        if (ok) take(list);
        ok = ok && abi.complete(&handle.h) == OUT_OK;
    }
    if (allocationsPerLine != nullptr)
        *allocationsPerLine = static_cast<double>(allocSeamRequests() - before) / static_cast<double>(sets.size());
    ok = ok && abi.flush(&handle.h, &list) == OUT_OK;
    if (ok) take(list);
    ok = ok && abi.complete(&handle.h) == OUT_OK;
    if (!ok) gFailed = true;
    return total;
}

// ---- Floor passes -------------------------------------------------------------

// Every plane line copied into a band-sized buffer (16 lines of every plane),
// as the module's records land in its band blocks.
void copyLines(PageCase& c, std::vector<uint8_t>& band) {
    const std::size_t lineBytes = static_cast<std::size_t>(c.lineBytes);
    const std::size_t perBand = 16u * c.planes;
    for (int y = 0; y < c.height; ++y)
        for (int p = 0; p < c.planes; ++p)
            std::memcpy(band.data() + ((static_cast<std::size_t>(y) * c.planes + p) % perBand) * lineBytes,
                        c.line(y, p), lineBytes);
    benchmark::DoNotOptimize(band.data());
    benchmark::ClobberMemory();
}

// Every plane line read: an OR of all its bytes, 64 at a time, the last
// bytes of a line in one 16-byte read that overlaps the one before.
uint64_t readLines(PageCase& c) {
    __m128i all = _mm_setzero_si128();
    const int n = c.lineBytes;
    for (int y = 0; y < c.height; ++y) {
        for (int p = 0; p < c.planes; ++p) {
            const uint8_t* d = c.line(y, p);
            int i = 0;
            __m128i acc = _mm_setzero_si128();
            for (; i + 64 <= n; i += 64) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 16));
                const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 32));
                const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 48));
                acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(e, f)));
            }
            for (; i + 16 <= n; i += 16)
                acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)));
            if (i < n && n >= 16) {
                acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n - 16)));
            } else {
                uint8_t tail = 0;
                for (; i < n; ++i) tail = static_cast<uint8_t>(tail | d[i]);
                acc = _mm_or_si128(acc, _mm_set1_epi8(static_cast<char>(tail)));
            }
            all = _mm_or_si128(all, acc);
        }
    }
    return static_cast<uint64_t>(_mm_cvtsi128_si64(all));
}

// ---- Components ------------------------------------------------------------------

// The coded spans of a case: for configuration 5 those of the separated
// output planes, else those of the input planes.
struct Span {
    const uint8_t* data;
    uint16_t count;
};
struct CaseSpans {
    std::vector<uint8_t> separated;  // configuration 5: 8 rows per line
    std::vector<Span> spans;
};
std::map<std::string, CaseSpans> gSpans;

void prepareSpans(PageCase& c) {
    CaseSpans& cs = gSpans[c.name()];
    const int16_t shift = static_cast<int16_t>(c.bits == 1 ? 3 : c.bits == 2 ? 2 : 1);
    auto note = [&](const uint8_t* data, int bytes, int16_t s) {
        const LineView view{const_cast<uint8_t*>(data), static_cast<uint16_t>(bytes << s), 0, 0};
        int32_t first = 0, last = 0;
        if (findInkedBytesReference(view, s, first, last) == OUT_LINE_INKED)
            cs.spans.push_back(Span{data + first, static_cast<uint16_t>(last - first + 1)});
    };
    if (!isEightPlaneConfig(c.planeConfig)) {
        for (int y = 0; y < c.height; ++y)
            for (int p = 0; p < c.planes; ++p) note(c.line(y, p), c.lineBytes, shift);
        return;
    }
    cs.separated.assign(static_cast<std::size_t>(c.height) * 8 * c.lineBytes, 0);
    for (int y = 0; y < c.height; ++y)
        for (int j = 0; j < 8; ++j) {
            uint8_t* row = cs.separated.data() + (static_cast<std::size_t>(y) * 8 + j) * c.lineBytes;
            const uint8_t* in = c.line(y, j % 4);
            for (int x = 0; x < c.lineBytes; ++x) row[x] = SeparationTables[j][in[x]];
        }
    for (int y = 0; y < c.height; ++y)
        for (int j = 0; j < 8; ++j)
            note(cs.separated.data() + (static_cast<std::size_t>(y) * 8 + j) * c.lineBytes, c.lineBytes, 1);
}

// ---- Benchmarks -------------------------------------------------------------------

void setBytes(benchmark::State& state, const PageCase& c) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.planeBytes()));
}

void benchProduce(benchmark::State& state, PageCase* c, const Abi* abi) {
    Handle handle(*abi, *c);
    std::vector<RasterLineSet> sets = lineSetsOf(*c);
    for (auto _ : state) benchmark::DoNotOptimize(producePage(handle, sets));
    setBytes(state, *c);
}

void benchCopy(benchmark::State& state, PageCase* c) {
    std::vector<uint8_t> band(16u * c->planes * c->lineBytes);
    for (auto _ : state) copyLines(*c, band);
    setBytes(state, *c);
}

void benchRead(benchmark::State& state, PageCase* c) {
    for (auto _ : state) benchmark::DoNotOptimize(readLines(*c));
    setBytes(state, *c);
}

// The produce path, memcpy and the read pass one after the other on the same
// page in every iteration, so that the three see the same machine: on a
// shared machine the floor passes alone move with what else runs and with
// whether the page is still in the cache. Counters: seconds per page of each.
void benchInTurn(benchmark::State& state, PageCase* c, const Abi* abi) {
    using Clock = std::chrono::steady_clock;
    Handle handle(*abi, *c);
    std::vector<RasterLineSet> sets = lineSetsOf(*c);
    std::vector<uint8_t> band(16u * c->planes * c->lineBytes);
    double module = 0, copy = 0, read = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(producePage(handle, sets));
        const Clock::time_point t1 = Clock::now();
        copyLines(*c, band);
        const Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(readLines(*c));
        const Clock::time_point t3 = Clock::now();
        module += std::chrono::duration<double>(t1 - t0).count();
        copy += std::chrono::duration<double>(t2 - t1).count();
        read += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["module_s"] = benchmark::Counter(module, benchmark::Counter::kAvgIterations);
    state.counters["memcpy_s"] = benchmark::Counter(copy, benchmark::Counter::kAvgIterations);
    state.counters["read_s"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
}

void benchExtent(benchmark::State& state, PageCase* c, bool reference) {
    const int16_t shift = static_cast<int16_t>(c->bits == 1 ? 3 : c->bits == 2 ? 2 : 1);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int y = 0; y < c->height; ++y)
            for (int p = 0; p < c->planes; ++p) {
                const LineView view{c->line(y, p), static_cast<uint16_t>(c->width), 0, 0};
                int32_t first, last;
                const int16_t status = reference ? findInkedBytesReference(view, shift, first, last)
                                                 : findInkedBytes(view, shift, first, last);
                sum += status + first + last;
            }
        benchmark::DoNotOptimize(sum);
    }
    setBytes(state, *c);
}

void benchCoder(benchmark::State& state, PageCase* c, bool reference) {
    const CaseSpans& cs = gSpans[c->name()];
    std::vector<uint8_t> out(2 * 65536u + 64);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const Span& s : cs.spans)
            sum += reference ? encodeRunLengthReference(out.data(), s.data, s.count)
                             : encodeRunLength(out.data(), s.data, s.count);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    setBytes(state, *c);
}

void benchSeparation(benchmark::State& state, PageCase* c, bool reference) {
    OutputHandle h = nullptr;
    const JobSettings settings = settingsOf(*c);
    if (OutputOpen(&h) != OUT_OPEN_OK || OutputInitTwo(&h, &settings, OUT_SETTINGS_VERSION) != OUT_OK ||
        OutputInitPart(&h, &settings) != OUT_OK) {
        state.SkipWithError("no eight-plane context");
        return;
    }
    OutputContext& ctx = *static_cast<OutputContext*>(h);
    std::vector<RasterLineSet> sets = lineSetsOf(*c);
    for (auto _ : state) {
        for (RasterLineSet& s : sets) {
            for (int j = 0; j < ctx.planeCount; ++j) ctx.lineViews[j].data = ctx.rowBuffers[j];
            if (reference)
                separateDotPlanesReference(ctx, s);
            else
                separateDotPlanes(ctx, s);
        }
        benchmark::ClobberMemory();
    }
    OutputClose(&h);
    setBytes(state, *c);
}

// A page's line sets that stay in the cache, as a renderer hands over lines
// it has just written: the 64 line sets from its middle, handed over again
// and again, with rising line numbers, for the page's height.
constexpr int kCachedLines = 64;

std::vector<RasterLineSet> cachedLineSetsOf(PageCase& c) {
    const std::vector<RasterLineSet> page = lineSetsOf(c);
    const int first = (c.height - kCachedLines) / 2;
    std::vector<RasterLineSet> cycled(page.size());
    for (std::size_t y = 0; y < cycled.size(); ++y) {
        cycled[y] = page[static_cast<std::size_t>(first) + y % kCachedLines];
        cycled[y].lineNumber = static_cast<int32_t>(y);
    }
    return cycled;
}

// Every shared page outside configuration 5 (whose intake writes into the
// caller's lines, so threads cannot share its pages), one handle per thread;
// with `cached`, the line sets that stay in the cache, to show what the
// handles do on N threads where memory does not bound them.
void benchThreads(benchmark::State& state, bool cached) {
    std::vector<PageCase*> cases;
    for (PageCase& c : gCases)
        if (c.shared && !isEightPlaneConfig(c.planeConfig) && (!cached || c.height >= kCachedLines))
            cases.push_back(&c);
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<std::vector<RasterLineSet>> sets;
    uint64_t bytes = 0;
    for (PageCase* c : cases) {
        handles.push_back(std::make_unique<Handle>(gShipped, *c));
        sets.push_back(cached ? cachedLineSetsOf(*c) : lineSetsOf(*c));
        bytes += c->planeBytes();
    }
    for (auto _ : state)
        for (std::size_t k = 0; k < cases.size(); ++k) benchmark::DoNotOptimize(producePage(*handles[k], sets[k]));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- Results and the summary ---------------------------------------------------

// Each benchmark's figures: of its one run, or the median of its
// repetitions, which neither a disturbed repetition nor a lucky one moves.
struct Result {
    double seconds;                          // per iteration (per page), wall time
    std::map<std::string, double> counters;  // bytes_per_second among them
};
std::map<std::string, Result> gResults;
int64_t gRepetitions = 1;

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!single && !median) continue;
            shown.push_back(run);
            gRepetitions = std::max(gRepetitions, run.repetitions);
            const double toSeconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Result r{run.GetAdjustedRealTime() * toSeconds, {}};
            for (const auto& [counter, value] : run.counters) r.counters[counter] = value.value;
            gResults[run.run_name.str()] = r;
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

double secondsOf(const std::string& name) {
    const auto it = gResults.find(name);
    return it == gResults.end() ? 0.0 : it->second.seconds;
}

double mbps(double bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0.0; }

void printSummary(const std::map<std::string, double>& allocations) {
    std::printf("\n%-34s %8s %8s %8s %7s %7s %8s %7s %8s %8s %8s %8s %6s\n", "page/mode (MB/s of plane bytes)",
                "module", "memcpy", "read", "x cpy", "x read", "ref", "speedup", "extent", "coder", "separate",
                "assembly", "alloc/l");
    struct Sum {
        double bytes = 0, module = 0, copy = 0, read = 0, ref = 0;
    };
    Sum shared, config5, blank, photo;
    bool inTurn = false;
    for (PageCase& c : gCases) {
        const std::string n = c.name();
        const double bytes = static_cast<double>(c.planeBytes());
        const double module = secondsOf("produce/" + n), copy = secondsOf("memcpy/" + n), read = secondsOf("read/" + n),
                     ref = secondsOf("reference/" + n);
        const double extent = isEightPlaneConfig(c.planeConfig) ? 0.0 : secondsOf("extent/" + n);
        const double coder = secondsOf("coder/" + n), separate = secondsOf("separation/" + n);
        const double assembly = std::max(0.0, module - extent - coder - separate);
        const auto alloc = allocations.find(n);
        std::printf(
            "%-34s %8.0f %8.0f %8.0f %7.2f %7.2f %8.0f %7.1f %8s %8.0f %8s %7.0f%% %6.3f\n", n.c_str(),
            mbps(bytes, module), mbps(bytes, copy), mbps(bytes, read), copy > 0 ? module / copy : 0.0,
            read > 0 ? module / read : 0.0, mbps(bytes, ref), module > 0 ? ref / module : 0.0,
            isEightPlaneConfig(c.planeConfig) ? "(in sep)"
                                              : std::to_string(static_cast<int>(mbps(bytes, extent))).c_str(),
            mbps(bytes, coder),
            isEightPlaneConfig(c.planeConfig) ? std::to_string(static_cast<int>(mbps(bytes, separate))).c_str() : "-",
            module > 0 ? 100.0 * assembly / module : 0.0, alloc == allocations.end() ? -1.0 : alloc->second);
        // Photographs outside configuration 5, in their 1- and 2-bit modes.
        const bool isPhoto = c.photo && !isEightPlaneConfig(c.planeConfig) && c.bits <= 2;
        // The targets take the three timed in turn when that ran.
        double turnModule = module, turnCopy = copy, turnRead = read;
        if (const auto turn = gResults.find("in-turn/" + n); turn != gResults.end()) {
            turnModule = turn->second.counters["module_s"];
            turnCopy = turn->second.counters["memcpy_s"];
            turnRead = turn->second.counters["read_s"];
            inTurn = true;
        }
        for (Sum* s : {c.shared ? &shared : nullptr, c.shared && isEightPlaneConfig(c.planeConfig) ? &config5 : nullptr,
                       c.blank ? &blank : nullptr, isPhoto ? &photo : nullptr}) {
            if (s == nullptr || turnModule <= 0) continue;  // not run (filtered out)
            s->bytes += bytes;
            s->module += turnModule;
            s->copy += turnCopy;
            s->read += turnRead;
            s->ref += ref;
        }
    }
    std::printf("\n(assembly: the module's time less extent scan, coder and separation, as a share of it)\n");
    std::printf(
        "\nTargets (times summed over the pages%s, %s):\n",
        inTurn ? "; the module, memcpy and the read pass timed in turn on each page" : "",
        gRepetitions > 1 ? ("the median of " + std::to_string(gRepetitions) + " repetitions").c_str() : "one run");
    auto line = [](const char* what, const Sum& s, double limit, bool againstRead) {
        if (s.bytes == 0) {
            std::printf("  %-42s no pages\n", what);
            return;
        }
        const double ratio = againstRead ? s.module / s.read : s.module / s.copy;
        std::printf("  %-42s module %6.0f MB/s, memcpy %6.0f, read %6.0f: %5.2fx %s (target <= %.1fx)%s\n", what,
                    mbps(s.bytes, s.module), mbps(s.bytes, s.copy), mbps(s.bytes, s.read), ratio,
                    againstRead ? "read" : "memcpy", limit, ratio <= limit ? "" : "  MISSED");
    };
    line("photographs, config. 1-3, 1 and 2 bits", photo, 3.0, false);
    line("all shared pages", shared, 2.5, false);
    if (shared.bytes > 0)
        std::printf("  %-42s %5.1fx faster than the reference path (target >= 5x)%s\n", "all shared pages",
                    shared.ref / shared.module, shared.ref / shared.module >= 5.0 ? "" : "  MISSED");
    line("configuration 5, shared pages", config5, 5.0, false);
    line("pages with no ink", blank, 1.2, true);
    double worst = 0;
    for (const auto& [name, a] : allocations) worst = std::max(worst, a);
    std::printf("  %-42s %.4f at most (target 0)%s\n", "allocations per line", worst, worst == 0 ? "" : "  MISSED");

    for (const std::string name : {"threads", "threads-cached"}) {
        const auto first = gResults.find(name + "/real_time/threads:1");
        const double one = first != gResults.end() ? first->second.counters["bytes_per_second"] : 0;
        if (one <= 0) continue;
        std::printf(
            "\nOne handle per thread (shared pages outside configuration 5, %s; the target is\n"
            "for an idle machine, the load average was %.1f when the run began and %.1f at its end):\n",
            name == "threads" ? "whole pages from memory" : "64 lines of each page again and again, from the cache",
            gLoadAtStart, loadAverage());
        for (int n = 1; n <= 1024; ++n) {
            const auto found = gResults.find(name + "/real_time/threads:" + std::to_string(n));
            if (found == gResults.end()) continue;
            const double bytesPerSecond = found->second.counters["bytes_per_second"];
            const double scale = bytesPerSecond / one;
            std::printf("  %2d threads: %7.0f MB/s, %5.2fx one thread (target >= %.1fx)%s\n", n, bytesPerSecond / 1e6,
                        scale, 0.8 * n, scale >= 0.8 * n ? "" : "  MISSED");
        }
    }
}

// The shipped and the reference module give the same stream for every case;
// also counts the allocations of the line calls in the linked module.
std::map<std::string, double> checkCases() {
    std::map<std::string, double> allocations;
    for (PageCase& c : gCases) {
        std::vector<RasterLineSet> sets = lineSetsOf(c);
        std::vector<uint8_t> shipped, reference;
        {
            Handle h(gShipped, c);
            producePage(h, sets, &shipped);
        }
        {
            Handle h(gReference, c);
            producePage(h, sets, &reference);
        }
        if (shipped != reference) {
            std::size_t at = 0;
            while (at < shipped.size() && at < reference.size() && shipped[at] == reference[at]) ++at;
            std::fprintf(stderr, "%s: the shipped stream differs from the reference stream at byte %zu\n",
                         c.name().c_str(), at);
            gFailed = true;
        }
        allocSeamReset();
        Handle h(linkedAbi(), c);
        double perLine = 0;
        producePage(h, sets, nullptr, &perLine);
        allocations[c.name()] = perLine;
    }
    return allocations;
}

}  // namespace
}  // namespace inkband::bench

int main(int argc, char** argv) {
    using namespace inkband::bench;
    benchmark::Initialize(&argc, argv);
    gLoadAtStart = loadAverage();
    std::vector<std::string> files(argv + 1, argv + argc);
    const bool shared = files.empty();
    if (shared) files = pamFilesIn(INKBAND_CORPUS_DIR);
    if (files.empty()) std::fprintf(stderr, "no PAM pages given and no corpus folder: only the pages with no ink\n");
    if (!gShipped.load(INKBAND_SHIPPED_LIBRARY) || !gReference.load(INKBAND_REFERENCE_LIBRARY)) return 2;
    gCases = loadCases(files, shared);
    std::printf("coder build in use: %s\n",
                inkband::coderBuildInUse() == inkband::CoderBuild::Compress ? "AVX-512 compress" : "windows");
    std::printf("wide build in use: %s\n", inkband::wideBuildInUse() == inkband::WideBuild::Avx2   ? "AVX2"
                                           : inkband::wideBuildInUse() == inkband::WideBuild::Sse2 ? "SSE2"
                                                                                                   : "portable");
    const std::map<std::string, double> allocations = checkCases();
    for (PageCase& c : gCases) prepareSpans(c);

    for (PageCase& c : gCases) {
        const std::string n = c.name();
        PageCase* p = &c;
        auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
        ms(benchmark::RegisterBenchmark(("produce/" + n).c_str(), benchProduce, p, &gShipped));
        ms(benchmark::RegisterBenchmark(("reference/" + n).c_str(), benchProduce, p, &gReference));
        ms(benchmark::RegisterBenchmark(("memcpy/" + n).c_str(), benchCopy, p));
        ms(benchmark::RegisterBenchmark(("read/" + n).c_str(), benchRead, p));
        ms(benchmark::RegisterBenchmark(("in-turn/" + n).c_str(), benchInTurn, p, &gShipped));
        if (!isEightPlaneConfig(c.planeConfig))
            ms(benchmark::RegisterBenchmark(("extent/" + n).c_str(), benchExtent, p, false));
        ms(benchmark::RegisterBenchmark(("coder/" + n).c_str(), benchCoder, p, false));
        ms(benchmark::RegisterBenchmark(("coder-reference/" + n).c_str(), benchCoder, p, true));
        if (isEightPlaneConfig(c.planeConfig)) {
            ms(benchmark::RegisterBenchmark(("separation/" + n).c_str(), benchSeparation, p, false));
            ms(benchmark::RegisterBenchmark(("separation-reference/" + n).c_str(), benchSeparation, p, true));
        }
    }
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    benchmark::RegisterBenchmark("threads", benchThreads, false)
        ->DenseThreadRange(1, cores)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("threads-cached", benchThreads, true)
        ->DenseThreadRange(1, cores)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(allocations);
    benchmark::Shutdown();
    if (gFailed) std::fprintf(stderr, "\nSOME CHECKS FAILED\n");
    return gFailed ? 1 : 0;
}
