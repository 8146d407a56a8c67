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

#include <sched.h>

#include <algorithm>
#include <atomic>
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
#include "cycles.h"
#include "inkband/facts/modeTable.h"
#include "inkband/output.h"
#include "pages.h"
#include "support/reference/reference.h"

namespace inkband::bench {
namespace {

// ---- The module through its exported entry points, loaded at run time -----

struct Abi {
    // Stays loaded for the life of the program: nothing here calls dlclose, so the pointers below
    // remain valid. In the table built by linkedAbi it stays null, as those entry points need no
    // library handle.
    void* library = nullptr;
    int16_t (*open)(OutputHandle*) = nullptr;
    void (*close)(OutputHandle*) = nullptr;
    int16_t (*initTwo)(OutputHandle*, const JobSettings*, int16_t) = nullptr;
    int16_t (*initPart)(OutputHandle*, const JobSettings*) = nullptr;
    int16_t (*produce)(OutputHandle*, RasterLineSet*, ChunkList**) = nullptr;
    int16_t (*complete)(OutputHandle*) = nullptr;
    int16_t (*flush)(OutputHandle*, ChunkList**) = nullptr;

    // Returns false if the library cannot be opened or one of the seven symbols is missing; main
    // then exits with 2 before a call can go through a null pointer. RTLD_LOCAL keeps the symbols
    // of the shipped and the reference module apart, since both export the same names. RTLD_NOW
    // resolves functions at load, so no lazy lookup falls into a timed pass.
    bool load(const char* path) {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
            return false;
        }
        bool ok = true;
        auto bind = [&](auto& fn, const char* name) {
            // decltype(fn) is a reference to the pointer field, so the reference is stripped to
            // get the function pointer type to cast to. The types come from the fields alone:
            // dlsym checks the name, not the signature, so a changed signature has to be changed
            // in the field as well.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            // A missing symbol keeps ok false for good, while the remaining names are still looked
            // up.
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
    // Built on the first call and then shared. The reference handed out stays valid to the end of
    // the program, which Handle needs because it keeps a reference and no copy.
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

// Loaded in main before the first case is run. Handles and registered benchmarks hold references
// or pointers to these two, so they must not be replaced while one of those is in use.
Abi gShipped, gReference;

// The one-minute load average, or -1.
double loadAverage() {
    // getloadavg returns the number of samples it filled in, or -1 on failure, so only an exact 1
    // means that load[0] holds a value.
    double load[1];
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}
// Filled once in main. The figures and the registered benchmarks keep pointers to its elements, so
// adding or removing a case after that would leave them dangling.
std::vector<PageCase> gCases;
// Set by a failed set-up, a failed entry point call or a differing stream, and never cleared. It
// turns the exit status into 1 at the end, so one bad case does not stop the others from being
// measured.
bool gFailed = false;

// A handle with the job set up for a case.
struct Handle {
    const Abi& abi;
    OutputHandle h = nullptr;
    // Kept beside the handle because initPart is given the same settings again at the start of
    // each page.
    JobSettings settings;
    // A failure is reported and recorded in gFailed, but the object still exists: the constructor
    // does not throw, and the caller is not told directly. initTwo is reached only when open has
    // succeeded.
    Handle(const Abi& a, const PageCase& c) : abi(a), settings(settingsOf(c)) {
        if (abi.open(&h) != OUT_OPEN_OK || abi.initTwo(&h, &settings, OUT_SETTINGS_VERSION) != OUT_OK) {
            std::fprintf(stderr, "%s: the job cannot be set up\n", c.name().c_str());
            gFailed = true;
        }
    }
    ~Handle() { abi.close(&h); }
    // The destructor closes h, so a copy would close the same handle a second time.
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
    // initPart opens the page, which lets one handle run page after page, as benchProduce does.
    // From the first failing call on, ok stays false and short-circuits the entry point calls
    // after it.
    bool ok = abi.initPart(&handle.h, &handle.settings) == OUT_OK;
    ChunkList* list = nullptr;
    // Reads the chunks that a produce or flush call has handed out. It is called before the
    // matching complete, and that order should be kept: the chunks are the module's memory, not
    // the caller's.
    auto take = [&](ChunkList* l) {
        for (int i = 0; i < l->count; ++i) {
            total += l->entries[i].length;
            if (stream != nullptr)
                stream->insert(stream->end(), l->entries[i].data, l->entries[i].data + l->entries[i].length);
        }
    };
    // Read after initPart, so the cost of opening the page is not counted against the lines.
    const int64_t before = allocationsPerLine != nullptr ? allocSeamRequests() : 0;
    for (RasterLineSet& s : sets) {
        ok = ok && abi.produce(&handle.h, &s, &list) == OUT_OK;
        if (ok) take(list);
        ok = ok && abi.complete(&handle.h) == OUT_OK;
    }
    // Taken before the flush, so its allocations stay out of the figure. Example: 50 requests over
    // 1000 line sets give 0.05 per line.
    if (allocationsPerLine != nullptr)
        *allocationsPerLine = static_cast<double>(allocSeamRequests() - before) / static_cast<double>(sets.size());
    ok = ok && abi.flush(&handle.h, &list) == OUT_OK;
    if (ok) take(list);
    ok = ok && abi.complete(&handle.h) == OUT_OK;
    // The caller learns of a failure through gFailed only; the total returned then covers just the
    // chunks taken up to that point.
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
    // Nothing reads the band afterwards. Passing its address out and clobbering memory makes the
    // compiler treat the copied bytes as used, so the copies are not dropped.
    benchmark::DoNotOptimize(band.data());
    benchmark::ClobberMemory();
}

// Every plane line read: an OR of all its bytes, 64 at a time, the last
// bytes of a line in one 16-byte read that overlaps the one before.
uint64_t readLines(PageCase& c) {
    __m128i all = _mm_setzero_si128();
    // Example with 100 bytes: one block of 64, two reads of 16 up to byte 96, then the last 4
    // bytes through a read starting at 84. Reading bytes 84 to 95 twice does no harm, since an OR
    // with the same value changes nothing.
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
            // The overlapping read starts at n - 16, so it needs a line of at least 16 bytes;
            // shorter lines go byte by byte. When n is a multiple of 16 nothing is left, and the
            // other branch ORs in a zero.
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
    // The value has no meaning of its own; benchRead hands it to DoNotOptimize so that the reads
    // have a result that is used.
    return static_cast<uint64_t>(_mm_cvtsi128_si64(all));
}

// ---- Components ------------------------------------------------------------------

// The coded spans of a case: for configuration 5 those of the separated
// output planes, else those of the input planes.
struct Span {
    // Not owned: it points into the page's lines or into CaseSpans::separated, so neither may be
    // resized while the spans are in use.
    const uint8_t* data;
    uint16_t count;
};
struct CaseSpans {
    std::vector<uint8_t> separated;  // configuration 5: 8 rows per line
    std::vector<Span> spans;
};
// Keyed by case name, filled by prepareSpans and read by benchCoder. A lookup of a case that was
// not prepared would insert an empty entry, and the coder would then be timed on no spans.
std::map<std::string, CaseSpans> gSpans;

// Does the extent scan, and for eight-plane pages the separation, ahead of time, so that
// benchCoder times the coder alone. It uses the reference scan, so the spans do not depend on the
// fast one.
void prepareSpans(PageCase& c) {
    CaseSpans& cs = gSpans[c.name()];
    // The base-2 logarithm of the pixels in a byte: 8 pixels at 1 bit give 3, 4 at 2 bits give 2,
    // and otherwise 2 pixels give 1.
    const int16_t shift = static_cast<int16_t>(c.bits == 1 ? 3 : c.bits == 2 ? 2 : 1);
    auto note = [&](const uint8_t* data, int bytes, int16_t s) {
        // The view takes its width in pixels, so the byte count is shifted up: 100 bytes at 1 bit
        // are 800 pixels. The result has to fit 16 bits. The const_cast is there because LineView
        // holds a pointer to non-const data.
        const LineView view{const_cast<uint8_t*>(data), static_cast<uint16_t>(bytes << s), 0, 0};
        int32_t first = 0, last = 0;
        // Lines without ink add no span, so the coder benchmark skips them. last is inclusive,
        // hence the + 1: first 3 and last 10 make a span of 8 bytes.
        if (findInkedBytesReference(view, s, first, last) == OUT_LINE_INKED)
            cs.spans.push_back(Span{data + first, static_cast<uint16_t>(last - first + 1)});
    };
    if (!isEightPlaneConfig(c.planeConfig)) {
        for (int y = 0; y < c.height; ++y)
            for (int p = 0; p < c.planes; ++p) note(c.line(y, p), c.lineBytes, shift);
        return;
    }
    // Sized in full before the first span is noted, because the spans keep pointers into this
    // buffer and growing it later would move it. Height is widened to size_t first, so the product
    // is not computed in int.
    cs.separated.assign(static_cast<std::size_t>(c.height) * 8 * c.lineBytes, 0);
    for (int y = 0; y < c.height; ++y)
        for (int j = 0; j < 8; ++j) {
            uint8_t* row = cs.separated.data() + (static_cast<std::size_t>(y) * 8 + j) * c.lineBytes;
            // Eight output planes come from four input planes: outputs 0 to 3 and 4 to 7 both read
            // inputs 0 to 3, each through its own table. Output 6, for instance, is input plane 2
            // mapped by table 6.
            const uint8_t* in = c.line(y, j % 4);
            for (int x = 0; x < c.lineBytes; ++x) row[x] = SeparationTables[j][in[x]];
        }
    for (int y = 0; y < c.height; ++y)
        for (int j = 0; j < 8; ++j)
            note(cs.separated.data() + (static_cast<std::size_t>(y) * 8 + j) * c.lineBytes, c.lineBytes, 1);
}

// ---- Benchmarks -------------------------------------------------------------------

void setBytes(benchmark::State& state, const PageCase& c) {
    // One iteration is one page, and the count is the input plane bytes even for the coder and the
    // separation, which handle other amounts of data. That keeps the MB/s of the benchmarks
    // comparable for a page.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.planeBytes()));
}

// The set-up of the job and the line sets lies outside the timed loop, while initPart and the
// flush inside producePage are timed. No stream is collected, so copying the output is not part of
// the time.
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

void benchExtent(benchmark::State& state, PageCase* c, bool reference) {
    const int16_t shift = static_cast<int16_t>(c->bits == 1 ? 3 : c->bits == 2 ? 2 : 1);
    for (auto _ : state) {
        // Folding the results into one sum gives each call a visible use, so the compiler cannot
        // drop the scans.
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
    // A span has at most 65535 bytes, as its count is 16 bits wide, so this leaves two output
    // bytes for each input byte and 64 to spare. The spans all write to the start of the buffer,
    // each over the one before.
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

// Runs on the linked module instead of a loaded one, because it reaches past the entry points: it
// needs the context behind the handle and calls the separation directly.
void benchSeparation(benchmark::State& state, PageCase* c, bool reference) {
    OutputHandle h = nullptr;
    const JobSettings settings = settingsOf(*c);
    if (OutputOpen(&h) != OUT_OPEN_OK || OutputInitTwo(&h, &settings, OUT_SETTINGS_VERSION) != OUT_OK ||
        OutputInitPart(&h, &settings) != OUT_OK) {
        state.SkipWithError("no eight-plane context");
        return;
    }
    // This cast relies on the handle being a pointer to the context of the very library this
    // program is linked with. It must not be applied to handles from gShipped or gReference.
    OutputContext& ctx = *static_cast<OutputContext*>(h);
    std::vector<RasterLineSet> sets = lineSetsOf(*c);
    for (auto _ : state) {
        for (RasterLineSet& s : sets) {
            // Points the views back at the row buffers before each line set, so each separation
            // starts from the same output memory, whatever the call before left in the views.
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
    // Stores the figures that printTimings looks up later and passes the same runs on to the
    // console. Runs that ended in an error are dropped, so they count as not run in the table.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Without repetitions the single run is kept. With them, the separate runs and the
            // other aggregates are skipped and only the median passes.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!single && !median) continue;
            shown.push_back(run);
            gRepetitions = std::max(gRepetitions, run.repetitions);
            // The multiplier is the number of units in a second, so its inverse converts to
            // seconds: 12 ms times 1/1000 is 0.012 s.
            const double toSeconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Result r{run.GetAdjustedRealTime() * toSeconds, {}};
            for (const auto& [counter, value] : run.counters) r.counters[counter] = value.value;
            // run_name leaves out the aggregate suffix, so a median is stored under the plain
            // name, such as "produce/" and the case name, which is what secondsOf is asked for.
            gResults[run.run_name.str()] = r;
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

// A benchmark that did not run gives 0, which the callers treat as "no figure" before they divide
// by it.
double secondsOf(const std::string& name) {
    const auto it = gResults.find(name);
    return it == gResults.end() ? 0.0 : it->second.seconds;
}

double mbps(double bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0.0; }

// The timings of the components, per case, when they ran.
void printTimings(const std::map<std::string, double>& allocations) {
    std::printf("\n%-34s %8s %8s %8s %7s %7s %8s %7s %8s %8s %8s %8s %6s\n", "page/mode (MB/s of plane bytes)",
                "module", "memcpy", "read", "x cpy", "x read", "ref", "speedup", "extent", "coder", "separate",
                "assembly", "alloc/l");
    for (PageCase& c : gCases) {
        const std::string n = c.name();
        const double bytes = static_cast<double>(c.planeBytes());
        const double module = secondsOf("produce/" + n), copy = secondsOf("memcpy/" + n), read = secondsOf("read/" + n),
                     ref = secondsOf("reference/" + n);
        if (module <= 0) continue;  // filtered out
        // For eight-plane pages the scan is reckoned as part of the separation, as the "(in sep)"
        // column says. No extent benchmark is registered for them, so nothing is subtracted twice.
        const double extent = isEightPlaneConfig(c.planeConfig) ? 0.0 : secondsOf("extent/" + n);
        const double coder = secondsOf("coder/" + n), separate = secondsOf("separation/" + n);
        // The components were timed apart from the module, so their sum can exceed its time; the
        // share is then held at 0. Example: module 10 ms, extent 2 ms and coder 3 ms leave 5 ms,
        // or 50 %. A component that the filter left out counts as 0, and its time shows up here as
        // assembly.
        const double assembly = std::max(0.0, module - extent - coder - separate);
        const auto alloc = allocations.find(n);
        // The "x" columns are ratios of time, so 2.00 under "x cpy" means twice as long as memcpy,
        // while the speedup is the reference's time over the module's. The c_str() pointers of the
        // temporary strings are valid because those strings live until the whole call has ended.
        std::printf(
            "%-34s %8.0f %8.0f %8.0f %7.2f %7.2f %8.0f %7.1f %8s %8.0f %8s %7.0f%% %6.3f\n", n.c_str(),
            mbps(bytes, module), mbps(bytes, copy), mbps(bytes, read), copy > 0 ? module / copy : 0.0,
            read > 0 ? module / read : 0.0, mbps(bytes, ref), module > 0 ? ref / module : 0.0,
            isEightPlaneConfig(c.planeConfig) ? "(in sep)"
                                              : std::to_string(static_cast<int>(mbps(bytes, extent))).c_str(),
            mbps(bytes, coder),
            isEightPlaneConfig(c.planeConfig) ? std::to_string(static_cast<int>(mbps(bytes, separate))).c_str() : "-",
            module > 0 ? 100.0 * assembly / module : 0.0, alloc == allocations.end() ? -1.0 : alloc->second);
    }
    std::printf("\n(assembly: the module's time less extent scan, coder and separation, as a share of it)\n");
}

// The shipped and the reference module give the same stream for every case;
// also counts the allocations of the line calls in the linked module.
std::map<std::string, double> checkCases() {
    // Allocations per line by case name, for the check in main and the last column of
    // printTimings.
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
        // Two runs that fail alike could give equal streams, but producePage has then already set
        // gFailed.
        if (shipped != reference) {
            // Advances over the equal part. If one stream is the beginning of the other, this ends
            // at the length of the shorter one.
            std::size_t at = 0;
            while (at < shipped.size() && at < reference.size() && shipped[at] == reference[at]) ++at;
            std::fprintf(stderr, "%s: the shipped stream differs from the reference stream at byte %zu\n",
                         c.name().c_str(), at);
            gFailed = true;
        }
        // The count uses the linked module, the one with the allocation seam, and a fresh handle.
        // The allocations of the handle's set-up come before producePage takes its starting value
        // and so are left out.
        allocSeamReset();
        Handle h(linkedAbi(), c);
        double perLine = 0;
        producePage(h, sets, nullptr, &perLine);
        allocations[c.name()] = perLine;
    }
    return allocations;
}

// ---- The module's figures in cycles per input byte ------------------------------

// A page is run in pieces of kPieceLines line sets (two bands), each passed
// kPasses times in a row with rising line numbers, so that its lines stay in
// the cache; a piece's cycles are the shortest pass read against the
// shortest addition chain timed in turn with it.
constexpr int kPieceLines = 32;
constexpr int kPasses = 21;

// Adds up the shortest pass of each piece and divides by the page's plane bytes. Opening the page
// and the final flush lie outside the timed pieces, so the figure is for the line calls alone.
double cyclesPerByte(PageCase& c) {
    Handle handle(gShipped, c);
    std::vector<RasterLineSet> sets = lineSetsOf(c);
    bool ok = handle.abi.initPart(&handle.h, &handle.settings) == OUT_OK;
    ChunkList* list = nullptr;
    uint64_t sent = 0;
    // Runs on across passes and pieces, so the module sees rising line numbers although the same
    // rows are fed to it again.
    int32_t next = 0;
    double cycles = 0;
    for (int y0 = 0; y0 < c.height && ok; y0 += kPieceLines) {
        // The last piece may be shorter: 100 rows give pieces of 32, 32, 32 and 4. The step is
        // then 16 for the 4 rows, so the next pass starts on a band boundary as well.
        const int n = std::min(kPieceLines, c.height - y0);
        // A whole number of bands, so that every line keeps its place in its band.
        const int32_t step = (n + 15) / 16 * 16;
        RasterLineSet* piece = sets.data() + y0;
        cycles += cyclesOf(
            [&] {
                for (int k = 0; k < n; ++k) {
                    // Overwrites the page's own numbering, which is acceptable because the line
                    // sets were built for this call alone.
                    piece[k].lineNumber = next + k;
                    ok = ok && handle.abi.produce(&handle.h, &piece[k], &list) == OUT_OK;
                    if (ok)
                        for (int e = 0; e < list->count; ++e) sent += list->entries[e].length;
                    ok = ok && handle.abi.complete(&handle.h) == OUT_OK;
                }
                next += step;
            },
            kPasses);
    }
    // Ends the page once, after the last piece; its chunks are not added to sent.
    ok = ok && handle.abi.flush(&handle.h, &list) == OUT_OK && handle.abi.complete(&handle.h) == OUT_OK;
    benchmark::DoNotOptimize(sent);
    if (!ok) {
        std::fprintf(stderr, "%s: the page does not run through the entry points\n", c.name().c_str());
        gFailed = true;
    }
    return cycles / static_cast<double>(c.planeBytes());
}

// The whole page through the module and through memcpy, each with the page
// evicted from the caches first: the shortest of three of each, in turn.
struct ColdTimes {
    // Seconds for one whole page.
    double module = 0, copy = 0;
};

ColdTimes coldTimesOf(PageCase& c) {
    using Clock = std::chrono::steady_clock;
    Handle handle(gShipped, c);
    std::vector<RasterLineSet> sets = lineSetsOf(c);
    std::vector<uint8_t> band(16u * c.planes * c.lineBytes);
    // Starts above any real time, so the first round replaces both values.
    ColdTimes t{1e30, 1e30};
    for (int r = 0; r < 3; ++r) {
        evict(c.bytes.data(), c.bytes.size());
        Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(producePage(handle, sets));
        t.module = std::min(t.module, std::chrono::duration<double>(Clock::now() - t0).count());
        evict(c.bytes.data(), c.bytes.size());
        // The destination is evicted as well, so memcpy writes to cold memory besides reading a
        // cold page. The clock starts after the evictions, which are therefore not timed.
        evict(band.data(), band.size());
        t0 = Clock::now();
        copyLines(c, band);
        t.copy = std::min(t.copy, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return t;
}

// The groups of pages that the guards are set on.
struct Group {
    const char* what;
    double limit, stretch;  // cycles per byte; stretch 0: none
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    bool (*member)(const PageCase&);
};

// The groups overlap: a shared page of configuration 5 counts in the second and in the third, and
// a photograph can count in the first and the second.
const Group kGroups[] = {
    {"photographs, config. 1-3, 1 and 2 bits", 0.80, 0.60,
     [](const PageCase& c) { return c.photo && !isEightPlaneConfig(c.planeConfig) && c.bits <= 2; }},
    {"all shared pages", 0.45, 0, [](const PageCase& c) { return c.shared; }},
    {"configuration 5, shared pages", 1.5, 0,
     [](const PageCase& c) { return c.shared && isEightPlaneConfig(c.planeConfig); }},
};

void printModuleFigures(int runs, int core) {
    std::vector<PageCase*> cases;
    for (PageCase& c : gCases)
        if (!c.blank) cases.push_back(&c);
    // Pages without ink are left out, so there may be nothing to measure even though cases exist.
    if (cases.empty()) return;
    std::printf(
        "\nThe module's figures in cycles per input byte: each piece of %d line sets passed %d times in a\n"
        "row on core %d (its lines stay in the cache), the shortest pass read against the shortest chain\n"
        "of %d dependent additions timed in turn with it; %d runs, one after the other.\n",
        kPieceLines, kPasses, core, kChainAdditions, runs);
    // Whole-page cycles are stored, not cycles per byte, so that a group weighs its pages by size.
    // 1 MB at 0.2 and 3 MB at 0.4 make 1.4 over 4 MB, which is 0.35 and not the plain mean of
    // 0.30.
    std::map<const PageCase*, std::vector<double>> cyclesPerRun;  // cycles of the whole page, per run
    // Each run goes through the pages once, so a passing disturbance hits one run of a few pages
    // instead of all the runs of one page.
    for (int r = 0; r < runs; ++r)
        for (PageCase* c : cases) cyclesPerRun[c].push_back(cyclesPerByte(*c) * static_cast<double>(c->planeBytes()));
    std::printf("\n  %-34s %9s %8s\n", "page/mode", "cycles/B", "spread");
    for (PageCase* c : cases) {
        std::vector<double> perByte;
        for (double v : cyclesPerRun[c]) perByte.push_back(v / static_cast<double>(c->planeBytes()));
        const double spread = spreadOf(perByte);
        std::printf("  %-34s %9.3f %7.1f%%%s\n", c->name().c_str(), medianOf(perByte), 100 * spread,
                    spread > 0.10 ? "  (runs spread more than 10 %: distrust)" : "");
    }
    std::map<const PageCase*, ColdTimes> cold;
    for (PageCase* c : cases) cold[c] = coldTimesOf(*c);
    std::printf("\nGuards (cycles per input byte, the median of %d runs; memcpy ratio for information, both cold):\n",
                runs);
    for (const Group& g : kGroups) {
        // Summed separately for each run, so that the median and the spread are those of the group
        // as a whole.
        std::vector<double> perRun(static_cast<std::size_t>(runs), 0.0);
        double bytes = 0, module = 0, copy = 0;
        for (PageCase* c : cases) {
            if (!g.member(*c)) continue;
            bytes += static_cast<double>(c->planeBytes());
            for (int r = 0; r < runs; ++r) perRun[static_cast<std::size_t>(r)] += cyclesPerRun[c][r];
            module += cold[c].module;
            copy += cold[c].copy;
        }
        // Nothing matched the group; going on would divide by zero.
        if (bytes == 0) {
            std::printf("  %-40s no pages\n", g.what);
            continue;
        }
        for (double& v : perRun) v /= bytes;
        const double median = medianOf(perRun), spread = spreadOf(perRun);
        // The range is never empty, as takeOptions keeps the number of runs at 1 or more.
        const auto [lo, hi] = std::minmax_element(perRun.begin(), perRun.end());
        std::printf("  %-40s %5.2f (runs %.2f-%.2f, spread %4.1f %%%s)  <= %.2f", g.what, median, *lo, *hi,
                    100 * spread, spread > 0.10 ? ", DISTRUST" : "", g.limit);
        if (g.stretch > 0) std::printf(" (stretch %.2f)", g.stretch);
        // A missed guard is only printed: it does not set gFailed, so the exit status stays the
        // same. The stretch goal is judged only once the limit itself is met.
        std::printf(": %s", median <= g.limit ? "met" : "MISSED");
        if (g.stretch > 0 && median <= g.limit) std::printf(", stretch %s", median <= g.stretch ? "met" : "missed");
        std::printf("   memcpy ratio %.2fx (module %.0f MB/s, memcpy %.0f MB/s, cold)\n", module / copy,
                    mbps(bytes, module), mbps(bytes, copy));
    }
}

// ---- N handles on N threads ------------------------------------------------------------

// Every thread pinned to an idle core, with copies of its own of the 1-bit
// pages of the shared corpus outside configurations 3 and 5 (one plane and
// four), each passed twice; the throughput of all of them together.
double threadsThroughput(const std::vector<PageCase*>& pages, const std::vector<int>& cores, int n, bool module) {
    using Clock = std::chrono::steady_clock;
    // Bytes that one thread handles in one trial; the factor 2 must match the two passes in the
    // loop below.
    uint64_t bytes = 0;
    for (PageCase* p : pages) bytes += 2 * p->planeBytes();
    constexpr int kTrials = 3;
    std::vector<std::thread> threads;
    // One counter for each trial, so none has to be reset while another thread may still be
    // waiting on it.
    std::atomic<int> finished[kTrials] = {};
    std::atomic<int> started[kTrials] = {};
    // Thread k writes trial t at index t * n + k, so with 4 threads, trial 2 of thread 1 goes to
    // slot 9. No two threads share a slot, and the values are read only after the join, so no lock
    // is needed.
    std::vector<double> trialStart(kTrials * static_cast<std::size_t>(n)),
        trialEnd(kTrials * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        threads.emplace_back([&, k] {
            // Pinning comes first, so that the pages, handles and buffers below are created from
            // the core that will use them.
            pinTo(cores[static_cast<std::size_t>(k)]);
            std::vector<PageCase> own;
            for (PageCase* p : pages) own.push_back(*p);  // copied on this core's side
            // Held by pointer because Handle can be neither copied nor moved, which a growing
            // vector of handles would require. The page copies are complete before handles and
            // line sets are made from them.
            std::vector<std::unique_ptr<Handle>> handles;
            std::vector<std::vector<RasterLineSet>> sets;
            std::vector<std::vector<uint8_t>> bands;
            for (PageCase& c : own) {
                handles.push_back(std::make_unique<Handle>(gShipped, c));
                sets.push_back(lineSetsOf(c));
                bands.emplace_back(16u * c.planes * c.lineBytes);
            }
            for (int t = 0; t < kTrials; ++t) {
                // All threads start each trial together.
                ++started[t];
                while (started[t].load() < n) std::this_thread::yield();
                const Clock::time_point t0 = Clock::now();
                for (int pass = 0; pass < 2; ++pass)
                    for (std::size_t i = 0; i < own.size(); ++i) {
                        if (module)
                            benchmark::DoNotOptimize(producePage(*handles[i], sets[i]));
                        else
                            copyLines(own[i], bands[i]);
                    }
                const Clock::time_point t1 = Clock::now();
                // Seconds on the steady clock, which the threads share, so times taken by
                // different threads can be compared.
                trialStart[t * static_cast<std::size_t>(n) + k] =
                    std::chrono::duration<double>(t0.time_since_epoch()).count();
                trialEnd[t * static_cast<std::size_t>(n) + k] =
                    std::chrono::duration<double>(t1.time_since_epoch()).count();
                // Waits until each thread is done with the trial. Without this, a thread that
                // finishes the last trial early would free its pages and handles while others are
                // still being timed.
                ++finished[t];
                while (finished[t].load() < n) std::this_thread::yield();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    double fastest = 0;
    for (int t = 0; t < kTrials; ++t) {
        const auto from = trialStart.begin() + t * n, to = trialEnd.begin() + t * n;
        // From the earliest start to the latest end, so waiting for the slowest thread counts.
        // Starts at 1.00 and 1.01 with ends at 1.50 and 1.53 give 0.53 s.
        const double wall = *std::max_element(to, to + n) - *std::min_element(from, from + n);
        // Bytes per second over all threads together, of which the best trial is kept.
        if (wall > 0) fastest = std::max(fastest, static_cast<double>(bytes) * n / wall);
    }
    return fastest;
}

void printThreadFigures(const std::vector<int>& idle) {
    std::vector<PageCase*> pages;
    for (PageCase& c : gCases)
        if (c.shared && c.bits == 1 && (c.planeConfig == 1 || c.planeConfig == 2)) pages.push_back(&c);
    if (pages.empty() || idle.empty()) {
        std::printf("\nN handles on N threads: %s\n", pages.empty() ? "no shared pages" : "no idle core");
        return;
    }
    const int most = static_cast<int>(idle.size());
    std::printf(
        "\nN handles on N threads, each pinned to an idle core (%d idle; load average %.1f), with pages of\n"
        "its own (%zu 1-bit shared pages, passed twice; the fastest of 3 trials), and N memcpy threads:\n",
        most, loadAverage(), pages.size());
    // The one-thread figures are the base of the scale column and are reused for n = 1, so that
    // row shows exactly 1.00x.
    const double one = threadsThroughput(pages, idle, 1, true), oneCopy = threadsThroughput(pages, idle, 1, false);
    std::vector<int> counts;
    // Doubles up to the number of idle cores and then adds that number itself: 12 cores give 1, 2,
    // 4, 8, 12, and 8 cores give 1, 2, 4, 8 with no duplicate, because the loop stops below most.
    for (int n = 1; n < most; n *= 2) counts.push_back(n);
    counts.push_back(most);
    for (int n : counts) {
        const double module = n == 1 ? one : threadsThroughput(pages, idle, n, true);
        const double copy = n == 1 ? oneCopy : threadsThroughput(pages, idle, n, false);
        const double scale = module / one;
        // The goal is 80 % of perfect scaling, so 8 threads need at least 6.4x. Like the guards, a
        // miss is printed and leaves the exit status alone.
        std::printf("  %2d threads: module %7.0f MB/s, %5.2fx one thread (>= %4.1fx: %s);  memcpy %7.0f MB/s, %5.2fx\n",
                    n, module / 1e6, scale, 0.8 * n, scale >= 0.8 * n ? "met" : "MISSED", copy / 1e6, copy / oneCopy);
    }
}

// The program's own flags, taken out of argv: --runs=N (3), --cpu=N (the
// idlest core), --no-threads.
struct Options {
    int runs = 3;
    // -1 leaves the choice to main; a core number of 0 or more is used as given.
    int cpu = -1;
    bool threads = true;
    bool timings = false;  // a --benchmark_filter was given: the Google Benchmark timings run too
};

// Removes its own flags by closing the gaps in argv, and must run before benchmark::Initialize and
// before the file list is built, or those flags would be taken for page files.
Options takeOptions(int& argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind with position 0 matches only at the start of the argument, so this is a prefix
        // test, and the 7 and the 6 skip the prefixes. Text that is no number gives 0, which for
        // --runs is raised to 1.
        if (arg.rfind("--runs=", 0) == 0)
            o.runs = std::max(1, std::atoi(arg.c_str() + 7));
        else if (arg.rfind("--cpu=", 0) == 0)
            o.cpu = std::atoi(arg.c_str() + 6);
        else if (arg == "--no-threads")
            o.threads = false;
        else {
            // Noted but also kept, since Google Benchmark needs the flag itself. Other benchmark
            // flags on their own do not turn the timings on.
            if (arg.rfind("--benchmark_filter", 0) == 0) o.timings = true;
            // kept never passes i, so no argument is overwritten before it has been read.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return o;
}

}  // namespace
}  // namespace inkband::bench

int main(int argc, char** argv) {
    using namespace inkband::bench;
    const Options options = takeOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so what remains after the program name is taken
    // as page files.
    std::vector<std::string> files(argv + 1, argv + argc);
    const bool shared = files.empty();
    if (shared) files = pamFilesIn(INKBAND_CORPUS_DIR);
    if (files.empty()) std::fprintf(stderr, "no PAM pages given and no corpus folder: only the pages with no ink\n");
    // Status 2 means that a module could not be loaded; 1 is kept for failed checks.
    if (!gShipped.load(INKBAND_SHIPPED_LIBRARY) || !gReference.load(INKBAND_REFERENCE_LIBRARY)) return 2;
    gCases = loadCases(files, shared);
    std::printf("coder build in use: %s\n",
                inkband::coderBuildInUse() == inkband::CoderBuild::Compress ? "AVX-512 compress" : "windows");
    std::printf("wide build in use: %s\n", inkband::wideBuildInUse() == inkband::WideBuild::Avx2   ? "AVX2"
                                           : inkband::wideBuildInUse() == inkband::WideBuild::Sse2 ? "SSE2"
                                                                                                   : "portable");
    // The streams are compared before anything is timed; a difference is recorded, and the
    // measuring still goes on.
    const std::map<std::string, double> allocations = checkCases();
    // The worst case decides, so "met" needs a count of exactly 0 in each case.
    double worst = 0;
    for (const auto& [name, a] : allocations) worst = std::max(worst, a);
    std::printf("allocations per line: %.4f at most (0: %s)\n", worst, worst == 0 ? "met" : "MISSED");

    // Looked up before the measurements start, so that the program's own load does not make a core
    // look busy.
    const std::vector<int> idle = idleCores(1.0);
    // A core given by --cpu comes first, then the first one in the idle list, then the core this
    // thread is running on.
    const int core = options.cpu >= 0 ? options.cpu : idle.empty() ? sched_getcpu() : idle.front();
    std::vector<int> threadCores = idle;
    {
        // The chain-read figures on one core; the threads on the idle ones.
        pinTo(core);
        // The pin set just above is not undone afterwards, so the Google Benchmark timings further
        // down run under it too.
        printModuleFigures(options.runs, core);
        if (options.threads) printThreadFigures(threadCores);
    }
    if (!options.timings) {
        std::printf("\n(The component timings run with --benchmark_filter=REGEX, e.g. --benchmark_filter=.)\n");
        benchmark::Shutdown();
        if (gFailed) std::fprintf(stderr, "\nSOME CHECKS FAILED\n");
        return gFailed ? 1 : 0;
    }
    // The coder benchmarks read gSpans, so the spans of each case have to exist before the
    // benchmarks run.
    for (PageCase& c : gCases) prepareSpans(c);

    for (PageCase& c : gCases) {
        const std::string n = c.name();
        // Only the pointer is stored with the benchmark, which runs after this loop has ended; it
        // points into gCases and not at a local copy.
        PageCase* p = &c;
        auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
        // The part of the name before the slash is a key: printTimings asks for the same prefixes,
        // so a name changed here must be changed there as well.
        ms(benchmark::RegisterBenchmark(("produce/" + n).c_str(), benchProduce, p, &gShipped));
        ms(benchmark::RegisterBenchmark(("reference/" + n).c_str(), benchProduce, p, &gReference));
        ms(benchmark::RegisterBenchmark(("memcpy/" + n).c_str(), benchCopy, p));
        ms(benchmark::RegisterBenchmark(("read/" + n).c_str(), benchRead, p));
        if (!inkband::isEightPlaneConfig(c.planeConfig))
            ms(benchmark::RegisterBenchmark(("extent/" + n).c_str(), benchExtent, p, false));
        ms(benchmark::RegisterBenchmark(("coder/" + n).c_str(), benchCoder, p, false));
        ms(benchmark::RegisterBenchmark(("coder-reference/" + n).c_str(), benchCoder, p, true));
        // The separation is registered for eight-plane pages only, and the extent scan for the
        // other pages only, matching the two columns that replace each other in the table.
        if (inkband::isEightPlaneConfig(c.planeConfig)) {
            ms(benchmark::RegisterBenchmark(("separation/" + n).c_str(), benchSeparation, p, false));
            ms(benchmark::RegisterBenchmark(("separation-reference/" + n).c_str(), benchSeparation, p, true));
        }
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, as the reporter fills gResults while the benchmarks are running.
    printTimings(allocations);
    benchmark::Shutdown();
    if (gFailed) std::fprintf(stderr, "\nSOME CHECKS FAILED\n");
    return gFailed ? 1 : 0;
}
