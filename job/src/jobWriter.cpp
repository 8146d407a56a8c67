#include "inkband/job.h"

#include "packLevels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace inkband::job {

JobSettings jobSettings(const ModeSettings& mode, std::uint16_t lineWidth) {
    JobSettings s{};
    writeModeSettings(mode, s);
    s.variantMode = 0;
    s.lineWidth = lineWidth;
    return s;
}

// One input plane of the page being printed.
struct PlaneRows {
    int bits = 1;
    unsigned top = 1;  // the plane's top level
    // The levels of the given pixels, after `lead` zeros that fill the byte
    // the first given pixel shares with the blank pixels before it.
    std::vector<std::uint8_t> levels;
    std::vector<std::uint8_t> packed;  // the plane line, lineWidth pixels
    std::size_t firstByte = 0;         // where the packed levels start
    std::uint32_t lead = 0;
    bool inked = false;
    // The line is in `packed` already and `inked` says whether it has ink
    // within the printed span (black and white gray lines of a 1-bit plane).
    bool packedNow = false;
};

struct JobWriter::Page {
    PageLayout layout;
    const ModeFacts* mode = nullptr;
    std::vector<PlaneRows> planes;
    // Contone pages: the halftoned planes' level rows, in target order, and
    // the samples stretched to the full range when maxval asks for it.
    std::vector<std::uint8_t*> targetRows;
    std::vector<std::uint8_t> stretched;
    std::uint32_t full = 255;
    // Gray pages of one black plane: while every line so far held only black
    // and white, the lines go to that plane's levels directly (`direct`), and
    // `given` counts them.
    int straightPlane = -1;
    bool direct = false;
    std::uint32_t given = 0;

    // The halftoner, kept from page to page while it fits.
    std::unique_ptr<halftone::Halftoner> halftoner;
    // A page that may go straight to levels has its halftoner made on a
    // thread of its own meanwhile, taken when a line needs it.
    struct Made {
        std::unique_ptr<halftone::Halftoner> halftoner;
        std::string error;
    };
    std::future<Made> making;
    halftone::InputFormat format{};
    std::vector<halftone::PlaneTarget> targets;
    std::vector<std::uint8_t> profile;
    // The bytes of a line as a write gives it: samples, or levels plane
    // after plane.
    std::size_t lineBytes = 0;
};

// A line waiting for the queue's thread: a copy of what the write gave.
struct JobWriter::QueuedLine {
    std::int32_t line = 0;
    Margins margins;
    std::vector<std::uint8_t> bytes;          // the samples, or the levels plane after plane
    std::vector<const std::uint8_t*> planes;  // levels pages: each plane's copy, null for no ink
    // Contone lines the caller's thread took on ahead: separated (into
    // `separated`), or found white paper.
    enum class Ahead { None, Separated, White } ahead = Ahead::None;
    halftone::Halftoner::SeparatedLine separated;
};

// A ring of lines and the thread that takes them in order. The caller fills
// the slot after the last one waiting and pushes it; the thread works on the
// first one waiting, outside the lock, and frees it.
struct JobWriter::Queue {
    Queue(JobWriter& writer, std::size_t depth) : lines(depth), thread([this, &writer] { run(writer); }) {}
    ~Queue() {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        ready.notify_one();
        thread.join();
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    QueuedLine& room() {
        std::unique_lock lock(mutex);
        if (count == lines.size()) {
            callerWaits = true;
            taken.wait(lock, [&] { return count < lines.size(); });
            callerWaits = false;
        }
        return lines[(head + count) % lines.size()];
    }
    // The thread is woken once half the ring waits, not line by line (or
    // by waitEmpty); a caller that writes faster than the lines are done
    // keeps it busy without a wake.
    void push() {
        bool wake = false;
        {
            const std::lock_guard lock(mutex);
            ++count;
            wake = threadWaits && count >= std::max<std::size_t>(1, lines.size() / 2);
        }
        if (wake) ready.notify_one();
    }
    void waitEmpty() {
        std::unique_lock lock(mutex);
        if (threadWaits && count > 0) ready.notify_one();
        callerWaits = true;
        taken.wait(lock, [&] { return count == 0; });
        callerWaits = false;
    }
    void run(JobWriter& writer) {
        std::unique_lock lock(mutex);
        while (true) {
            threadWaits = true;
            ready.wait(lock, [&] { return stop || count > 0; });
            threadWaits = false;
            if (count == 0) return;
            QueuedLine& line = lines[head];
            lock.unlock();
            if (!failed.load(std::memory_order_relaxed) && !writer.queuedLine(line))
                failed.store(true, std::memory_order_release);
            lock.lock();
            head = (head + 1) % lines.size();
            --count;
            // A caller waiting for room is woken once half the ring is free,
            // not line by line.
            if (callerWaits && (count == 0 || count <= lines.size() / 2)) taken.notify_one();
        }
    }

    std::vector<QueuedLine> lines;
    std::size_t head = 0;   // the first line waiting
    std::size_t count = 0;  // lines waiting or being worked on
    bool stop = false;
    bool callerWaits = false;
    bool threadWaits = false;
    // Caller's side: the current page's lines go through the queue.
    bool running = false;
    // The thread's side: a line failed (`failure` says why); later lines are dropped.
    std::atomic<bool> failed{false};
    // Set once the page's halftoner is in place (at beginPage, or by the
    // thread where a page leaves the black and white path): from then on
    // the caller's thread separates each contone line before it is queued,
    // and the thread only diffuses it. `stretched` is the caller's.
    std::atomic<bool> separateAhead{false};
    std::vector<std::uint8_t> stretched;
    Failure failure;
    std::mutex mutex;
    std::condition_variable ready;  // a line was pushed, or stop
    std::condition_variable taken;  // a line was done
    std::thread thread;             // last: started once the rest is made
};

namespace {

bool sameTargets(std::span<const halftone::PlaneTarget> a, std::span<const halftone::PlaneTarget> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.ink == y.ink && x.levels == y.levels; });
}

// Samples of 0 .. maxval stretched to 0 .. full, rounded.
void stretch(const void* samples, std::size_t count, int bits, std::uint32_t maxval, std::uint8_t* out) {
    if (bits == 8) {
        const auto* in = static_cast<const std::uint8_t*>(samples);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = std::min<std::uint32_t>(in[i], maxval);
            out[i] = static_cast<std::uint8_t>((v * 255u + maxval / 2) / maxval);
        }
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(samples);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        const std::uint32_t clamped = std::min<std::uint32_t>(v, maxval);
        v = static_cast<std::uint16_t>((clamped * 65535u + maxval / 2) / maxval);
        std::memcpy(out + 2 * i, &v, 2);
    }
}

// The input plane of the only black plane halftoned; -1 when the targets
// have none or two.
int soleBlack(std::span<const halftone::PlaneTarget> targets, const ModeFacts& mode) {
    int black = -1;
    for (const halftone::PlaneTarget& t : targets) {
        if (t.ink != 'K' && t.ink != 'k') continue;
        if (black >= 0) return -1;
        for (int p = 0; p < mode.inputPlanes; ++p) {
            if (mode.planes[static_cast<std::size_t>(p)].ink == t.ink) black = p;
        }
    }
    return black;
}

// Whole lines are scanned in blocks without a branch per byte (loops the
// compiler makes wide), stopping at the first block that answers.
constexpr std::size_t kScanBlock = 256;

bool allBytesAre(const std::uint8_t* in, std::size_t count, std::uint8_t value) {
    for (std::size_t at = 0; at < count; at += kScanBlock) {
        const std::size_t n = std::min(kScanBlock, count - at);
        std::uint8_t other = 0;
        for (std::size_t i = 0; i < n; ++i) other |= static_cast<std::uint8_t>(in[at + i] ^ value);
        if (other != 0) return false;
    }
    return true;
}

bool anyNonzero(const std::uint8_t* from, const std::uint8_t* to) {
    return !allBytesAre(from, static_cast<std::size_t>(to - from), 0);
}

bool onlyBlackAndWhite(const std::uint8_t* in, std::size_t count, std::uint8_t white) {
    for (std::size_t at = 0; at < count; at += kScanBlock) {
        const std::size_t n = std::min(kScanBlock, count - at);
        std::uint8_t other = 0;
        for (std::size_t i = 0; i < n; ++i)
            other |= static_cast<std::uint8_t>((in[at + i] != 0) & (in[at + i] != white));
        if (other != 0) return false;
    }
    return true;
}

// Whether every RGB pixel is black (0, 0, 0) or white: its samples are 0 or
// `white`, each one the same as the next within the pixel. 48 bytes (16
// pixels) at a time, with the byte after them.
bool onlyBlackAndWhitePixels(const std::uint8_t* in, std::size_t pixels, std::uint8_t white) {
    constexpr std::size_t kBlock = 48;
    static constexpr auto kWithinPixel = [] {
        std::array<std::uint8_t, kBlock> m{};
        for (std::size_t k = 0; k < kBlock; ++k) m[k] = k % 3 != 2 ? 0xFF : 0;
        return m;
    }();
    const std::size_t bytes = pixels * 3;
    std::size_t at = 0;
    for (; at + kBlock < bytes; at += kBlock) {
        const std::uint8_t* p = in + at;
        std::uint8_t other = 0;
        for (std::size_t k = 0; k < kBlock; ++k) {
            const auto neither =
                static_cast<std::uint8_t>(-static_cast<int>(p[k] != 0) & -static_cast<int>(p[k] != white));
            other |= static_cast<std::uint8_t>(((p[k] ^ p[k + 1]) & kWithinPixel[k]) | neither);
        }
        if (other != 0) return false;
    }
    for (; at < bytes; at += 3) {
        const std::uint8_t v = in[at];
        if ((v != 0 && v != white) || in[at + 1] != v || in[at + 2] != v) return false;
    }
    return true;
}

// `top` for a black sample, 0 for a white one, without a branch.
inline std::uint8_t inkWhereBlack(std::uint8_t sample, std::uint8_t top) {
    return static_cast<std::uint8_t>(top & -static_cast<int>(sample == 0));
}

int samplesPerPixel(halftone::Space space) {
    return space == halftone::Space::Gray ? 1 : space == halftone::Space::RGB ? 3 : 4;
}

}  // namespace

JobWriter::JobWriter(const ModeFacts& mode, ByteSink& sink, const halftone::Options& halftoning,
                     const ModuleCalls& calls)
    : mode_(mode), sink_(sink), halftoning_(halftoning), calls_(calls), page_(std::make_unique<Page>()) {}

JobWriter::~JobWriter() { close(); }

bool JobWriter::close() {
    drain();
    queue_.reset();
    if (opened_) calls_.close(&handle_);
    opened_ = false;
    handle_ = nullptr;
    return !failed();
}

bool JobWriter::fail(Failure::Kind kind, std::string text) {
    record_->kind = kind;
    record_->page = pageNumber_;
    record_->text = std::move(text);
    return false;
}

bool JobWriter::moduleFailed(const char* call, std::int16_t status) {
    record_->call = call;
    record_->status = status;
    return fail(Failure::Kind::Module, std::string(call) + " failed: " + OutputStatusName(status));
}

bool JobWriter::queueLines(std::size_t lines) {
    if (!usable("queueLines", false)) return false;
    queue_.reset();
    if (lines > 0) queue_ = std::make_unique<Queue>(*this, lines);
    return true;
}

// Waits for the queue's thread to finish the lines given; from then on the
// caller's thread records failures again, and takes over the thread's.
void JobWriter::drain() {
    if (!queue_ || !queue_->running) return;
    queue_->waitEmpty();
    queue_->running = false;
    record_ = &failure_;
    if (queue_->failure.kind != Failure::Kind::None) failure_ = queue_->failure;
}

bool JobWriter::queuedLine(QueuedLine& queued) {
    return queued.planes.empty() ? contoneLine(queued.line, queued.bytes.data(), &queued)
                                 : levelsLine(queued.line, queued.planes, queued.margins);
}

bool JobWriter::usable(const char* what, bool wantPage) {
    if (queue_ && queue_->running && (inPage_ != wantPage || queue_->failed.load(std::memory_order_acquire))) drain();
    if (failed()) return false;
    if (inPage_ != wantPage) {
        failure_.line = -1;
        return fail(Failure::Kind::Usage, std::string(what) + (wantPage ? " outside a page" : " within a page"));
    }
    return true;
}

bool JobWriter::startJob(const JobSettings& settings) {
    if (!opened_) {
        const std::int16_t status = calls_.open(&handle_);
        if (status != OUT_OPEN_OK) {
            handle_ = nullptr;
            return moduleFailed("OutputOpen", status);
        }
        opened_ = true;
    }
    const std::int16_t status = calls_.initJob(&handle_, &settings, OUT_SETTINGS_VERSION);
    if (status != OUT_OK) return moduleFailed("OutputInitTwo", status);
    jobSetUp_ = true;
    return true;
}

bool JobWriter::prepareContone(const PageLayout& layout, const ModeFacts& mode) {
    Page& page = *page_;
    const ContoneFormat& c = layout.contone;
    if (c.bitsPerSample != 8 && c.bitsPerSample != 16) {
        return fail(Failure::Kind::Usage,
                    "contone samples of " + std::to_string(c.bitsPerSample) + " bits; the writer takes 8 or 16");
    }
    page.full = c.bitsPerSample == 16 ? 65535u : 255u;
    const std::uint32_t maxval = c.maxval == 0 ? page.full : c.maxval;
    if (maxval > page.full) {
        return fail(Failure::Kind::Usage,
                    "MAXVAL " + std::to_string(maxval) + " beyond " + std::to_string(c.bitsPerSample) + "-bit samples");
    }
    page.layout.contone.maxval = maxval;
    std::vector<halftone::PlaneTarget> targets;
    page.targetRows.clear();
    for (int p = 0; p < mode.inputPlanes; ++p) {
        const InputPlaneFacts& plane = mode.planes[static_cast<std::size_t>(p)];
        if (c.blackOnly && plane.ink != 'K' && plane.ink != 'k') continue;
        targets.push_back({plane.ink, plane.levels});
        PlaneRows& rows = page.planes[static_cast<std::size_t>(p)];
        page.targetRows.push_back(rows.levels.data() + rows.lead);
    }
    const halftone::InputFormat format{c.space, c.bitsPerSample, layout.pixels};
    takeMadeHalftoner();
    const bool same = page.halftoner && page.format.space == format.space &&
                      page.format.bitsPerSample == format.bitsPerSample && page.format.width == format.width &&
                      sameTargets(page.targets, targets) && page.profile == c.embeddedProfile;
    if (!same) {
        page.halftoner.reset();
        page.format = format;
        page.targets = std::move(targets);
        page.profile = c.embeddedProfile;
    }
    // Through a profile black and white may separate otherwise.
    const bool builtIn = halftoning_.iccProfilePath.empty() && c.embeddedProfile.empty();
    page.straightPlane =
        c.straightToLevels && builtIn && c.space != halftone::Space::CMYK ? soleBlack(page.targets, mode) : -1;
    page.direct = page.straightPlane >= 0;
    // A page that may go straight to levels makes its halftoner at its first
    // other line, if it has one (making one costs the first page of a job
    // tens of milliseconds).
    if (!page.direct && !readyHalftoner()) return false;
    if (page.direct && !page.halftoner) {
        halftone::Options options = halftoning_;
        options.embeddedProfile = page.profile;
        try {
            page.making = std::async(std::launch::async, [format = page.format, targets = page.targets, options] {
                Page::Made made;
                made.halftoner = halftone::Halftoner::create(format, targets, options, made.error);
                return made;
            });
        } catch (const std::system_error&) {
            // No thread to be had: it is made when a line needs it.
        }
    }
    page.given = 0;
    page.stretched.resize(maxval == page.full
                              ? 0
                              : std::size_t{layout.pixels} * static_cast<std::size_t>(samplesPerPixel(c.space)) *
                                    static_cast<std::size_t>(c.bitsPerSample / 8));
    return true;
}

bool JobWriter::beginPage(const PageLayout& layout) {
    if (!usable("beginPage", false)) return false;
    ++pageNumber_;
    failure_.line = -1;
    const ModeFacts& mode = layout.mode != nullptr ? *layout.mode : mode_;
    if (layout.lineWidth == 0 || layout.lineWidth > static_cast<std::uint32_t>(mode.maxWidth) ||
        std::uint64_t{layout.firstPixel} + layout.pixels > layout.lineWidth ||
        std::uint32_t{layout.margins.leftSkip} + layout.margins.rightSkip > layout.lineWidth) {
        return fail(Failure::Kind::Usage, "a page of " + std::to_string(layout.pixels) + " pixels from pixel " +
                                              std::to_string(layout.firstPixel) + " on lines of " +
                                              std::to_string(layout.lineWidth) + " (the mode takes lines of 1 to " +
                                              std::to_string(mode.maxWidth) + " pixels)");
    }
    Page& page = *page_;
    page.layout = layout;
    page.mode = &mode;
    page.planes.resize(static_cast<std::size_t>(mode.inputPlanes));
    for (int p = 0; p < mode.inputPlanes; ++p) {
        const InputPlaneFacts& facts = mode.planes[static_cast<std::size_t>(p)];
        PlaneRows& rows = page.planes[static_cast<std::size_t>(p)];
        rows.bits = facts.bits;
        rows.top = layout.levelRange == PageLayout::LevelRange::PlaneLevels ? static_cast<unsigned>(facts.levels - 1)
                                                                            : (1u << facts.bits) - 1;
        const std::uint32_t perByte = 8u / static_cast<std::uint32_t>(facts.bits);
        rows.lead = layout.firstPixel % perByte;
        rows.firstByte = layout.firstPixel / perByte;
        rows.levels.assign(rows.lead + layout.pixels, 0);
        rows.packed.assign((std::size_t{layout.lineWidth} * static_cast<std::size_t>(facts.bits) + 7) / 8, 0);
    }
    if (layout.form == LineForm::Contone && !prepareContone(layout, mode)) return false;

    const JobSettings settings = jobSettings(mode.settings, static_cast<std::uint16_t>(layout.lineWidth));
    if (!jobSetUp_ && !startJob(settings)) return false;
    const std::int16_t status = calls_.initPage(&handle_, &settings);
    if (status != OUT_OK) return moduleFailed("OutputInitPart", status);
    inPage_ = true;
    lastLine_ = -1;
    const std::size_t perSample = static_cast<std::size_t>(layout.contone.bitsPerSample / 8);
    page.lineBytes =
        layout.form == LineForm::Contone
            ? std::size_t{layout.pixels} * static_cast<std::size_t>(samplesPerPixel(layout.contone.space)) * perSample
            : std::size_t{layout.pixels} * page.planes.size();
    if (queue_) {
        for (QueuedLine& q : queue_->lines) q.bytes.resize(page.lineBytes);
        queue_->failure = Failure{};
        queue_->failed.store(false, std::memory_order_relaxed);
        queue_->separateAhead.store(layout.form == LineForm::Contone && !page.direct, std::memory_order_relaxed);
        queue_->stretched.resize(page.stretched.size());
        queue_->running = true;
        record_ = &queue_->failure;
    }
    return true;
}

bool JobWriter::writeLevels(std::int32_t line, std::span<const std::uint8_t* const> planes) {
    return writeLevels(line, planes, page_->layout.margins);
}

bool JobWriter::writeLevels(std::int32_t line, std::span<const std::uint8_t* const> planes, const Margins& margins) {
    if (!usable("writeLevels", true)) return false;
    Page& page = *page_;
    if (page.layout.form != LineForm::Levels) {
        drain();
        failure_.line = line;
        return fail(Failure::Kind::Usage, "writeLevels on a contone page");
    }
    if (!queue_ || !queue_->running) return levelsLine(line, planes, margins);
    const std::uint32_t pixels = page.layout.pixels;
    QueuedLine& q = queue_->room();
    q.line = line;
    q.margins = margins;
    q.planes.assign(page.planes.size(), nullptr);
    for (std::size_t p = 0; p < page.planes.size() && p < planes.size(); ++p) {
        if (planes[p] == nullptr) continue;
        std::uint8_t* copy = q.bytes.data() + p * pixels;
        std::memcpy(copy, planes[p], pixels);
        q.planes[p] = copy;
    }
    queue_->push();
    return true;
}

bool JobWriter::levelsLine(std::int32_t line, std::span<const std::uint8_t* const> planes, const Margins& margins) {
    Page& page = *page_;
    record_->line = line;
    const std::uint32_t pixels = page.layout.pixels;
    for (std::size_t p = 0; p < page.planes.size(); ++p) {
        PlaneRows& rows = page.planes[p];
        const std::uint8_t* given = p < planes.size() ? planes[p] : nullptr;
        std::uint8_t* levels = rows.levels.data() + rows.lead;
        if (given == nullptr) {
            std::fill_n(levels, pixels, std::uint8_t{0});
            continue;
        }
        const std::uint8_t* highest = std::max_element(given, given + pixels);
        if (highest != given + pixels && *highest > rows.top) {
            record_->plane = static_cast<int>(p);
            record_->pixel = static_cast<std::uint32_t>(highest - given);
            record_->level = *highest;
            record_->top = rows.top;
            return fail(Failure::Kind::Level, "level " + std::to_string(*highest) + " at pixel " +
                                                  std::to_string(record_->pixel) + " of plane " + std::to_string(p) +
                                                  ": the plane takes levels 0.." + std::to_string(rows.top));
        }
        std::memcpy(levels, given, pixels);
    }
    return sendLine(line, margins);
}

bool JobWriter::writeContone(std::int32_t line, const void* samples) {
    if (!usable("writeContone", true)) return false;
    Page& page = *page_;
    if (page.layout.form != LineForm::Contone) {
        drain();
        failure_.line = line;
        return fail(Failure::Kind::Usage, "writeContone on a page of levels");
    }
    if (!queue_ || !queue_->running) return contoneLine(line, samples);
    QueuedLine& q = queue_->room();
    q.line = line;
    q.planes.clear();
    if (samples != q.bytes.data()) std::memcpy(q.bytes.data(), samples, page.lineBytes);
    q.ahead = QueuedLine::Ahead::None;
    if (queue_->separateAhead.load(std::memory_order_acquire)) {
        // The halftoner was put in place before the flag was set.
        const halftone::Halftoner& halftoner = *page.halftoner;
        const void* in = stretchedSamples(q.bytes.data(), queue_->stretched);
        if (isWhiteLine(in, halftoner)) {
            q.ahead = QueuedLine::Ahead::White;
        } else {
            halftoner.separateLine(in, q.separated);
            q.ahead = QueuedLine::Ahead::Separated;
        }
    }
    queue_->push();
    return true;
}

// The samples as the halftoner takes them: stretched to their full range
// into `room` where the page's MAXVAL asks for it.
const void* JobWriter::stretchedSamples(const void* samples, std::vector<std::uint8_t>& room) const {
    const Page& page = *page_;
    if (room.empty()) return samples;
    const ContoneFormat& c = page.layout.contone;
    const std::size_t count = std::size_t{page.layout.pixels} * static_cast<std::size_t>(samplesPerPixel(c.space));
    stretch(samples, count, c.bitsPerSample, c.maxval, room.data());
    return room.data();
}

// A line of white paper (every sample at its full value, or no ink), which
// the halftoner passes over at a small part of its cost.
bool JobWriter::isWhiteLine(const void* samples, const halftone::Halftoner& halftoner) const {
    const Page& page = *page_;
    const ContoneFormat& c = page.layout.contone;
    const std::uint8_t white = c.space == halftone::Space::CMYK ? 0x00 : 0xFF;
    return halftoner.whiteIsPaper() && allBytesAre(static_cast<const std::uint8_t*>(samples), page.lineBytes, white);
}

std::span<std::uint8_t> JobWriter::contoneRoom() {
    if (!inPage_ || page_->layout.form != LineForm::Contone || !queue_ || !queue_->running ||
        queue_->failed.load(std::memory_order_acquire) || failed())
        return {};
    QueuedLine& q = queue_->room();
    return {q.bytes.data(), page_->lineBytes};
}

bool JobWriter::contoneLine(std::int32_t line, const void* samples, QueuedLine* queued) {
    Page& page = *page_;
    record_->line = line;
    const QueuedLine::Ahead ahead = queued != nullptr ? queued->ahead : QueuedLine::Ahead::None;
    if (ahead == QueuedLine::Ahead::Separated) {
        page.halftoner->diffuseLine(queued->separated, page.targetRows);
    } else if (ahead == QueuedLine::Ahead::White) {
        page.halftoner->passWhiteLines(1, page.targetRows);
    } else {
        const void* in = stretchedSamples(samples, page.stretched);
        if (page.direct && !straightLine(samples) && !leaveStraightPath()) return false;
        if (!page.direct) {
            if (isWhiteLine(in, *page.halftoner))
                page.halftoner->passWhiteLines(1, page.targetRows);
            else
                page.halftoner->processLine(in, page.targetRows);
        }
    }
    ++page.given;
    return sendLine(line, page.layout.margins);
}

// A gray line of black and white only, as the black plane's levels: black
// is its top level, white no ink. False, with nothing written, for a line
// with any other sample.
bool JobWriter::straightLine(const void* samples) {
    Page& page = *page_;
    const ContoneFormat& c = page.layout.contone;
    const std::uint32_t pixels = page.layout.pixels;
    const auto channels = static_cast<std::size_t>(samplesPerPixel(c.space));
    PlaneRows& rows = page.planes[static_cast<std::size_t>(page.straightPlane)];
    std::uint8_t* levels = rows.levels.data() + rows.lead;
    const auto top = static_cast<std::uint8_t>(rows.top);
    if (c.bitsPerSample == 8) {
        const auto* in = static_cast<const std::uint8_t*>(samples);
        const auto white = static_cast<std::uint8_t>(c.maxval);
        if (channels == 1 && white == 255 && rows.bits == 1 && rows.lead == 0) {
            // Straight into the plane line, and its ink told from the bits.
            if (!packBlackAndWhite(in, pixels, rows.packed.data() + rows.firstByte)) return false;
            const PageLayout& layout = page.layout;
            const std::uint32_t lo = std::max<std::uint32_t>(layout.margins.leftSkip, layout.firstPixel);
            const std::uint32_t hi =
                std::min<std::uint32_t>(layout.lineWidth - layout.margins.rightSkip, layout.firstPixel + layout.pixels);
            rows.inked = hi > lo && anyBitSet(rows.packed.data(), lo, hi);
            rows.packedNow = true;
            return true;
        }
        if (channels == 1) {
            if (!onlyBlackAndWhite(in, pixels, white)) return false;
            for (std::uint32_t x = 0; x < pixels; ++x) levels[x] = inkWhereBlack(in[x], top);
            return true;
        }
        if (!onlyBlackAndWhitePixels(in, pixels, white)) return false;
        for (std::uint32_t x = 0; x < pixels; ++x) levels[x] = inkWhereBlack(in[3 * x], top);
        return true;
    }
    const auto* in = static_cast<const std::uint8_t*>(samples);
    const auto sample = [&](std::size_t i) {
        std::uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        return v;
    };
    for (std::uint32_t x = 0; x < pixels; ++x) {
        const std::uint16_t v = sample(x * channels);
        if (v != 0 && v != c.maxval) return false;
        for (std::size_t k = 1; k < channels; ++k)
            if (sample(x * channels + k) != v) return false;
    }
    for (std::uint32_t x = 0; x < pixels; ++x) levels[x] = sample(x * channels) == 0 ? top : 0;
    return true;
}

// The page's halftoner, made if it is not there, at the start of its page.
// The halftoner made on the side, if one is being made: kept unless it failed.
void JobWriter::takeMadeHalftoner() {
    Page& page = *page_;
    if (!page.making.valid()) return;
    Page::Made made = page.making.get();
    page.halftoner = std::move(made.halftoner);
}

bool JobWriter::readyHalftoner() {
    Page& page = *page_;
    takeMadeHalftoner();
    if (!page.halftoner) {
        halftone::Options options = halftoning_;
        options.embeddedProfile = page.profile;
        std::string error;
        page.halftoner = halftone::Halftoner::create(page.format, page.targets, options, error);
        if (!page.halftoner) return fail(Failure::Kind::Halftone, error);
    }
    page.halftoner->startPage();
    return true;
}

bool JobWriter::leaveStraightPath() {
    Page& page = *page_;
    page.direct = false;
    if (!readyHalftoner()) return false;
    // The lines so far carried no error on: to the halftoner they were white.
    page.halftoner->passWhiteLines(page.given, page.targetRows);
    // Lines queued from now on are separated before they are.
    if (queue_) queue_->separateAhead.store(true, std::memory_order_release);
    return true;
}

// Packs the level rows into plane lines and hands the line to the module
// when any plane has ink within the printed span.
bool JobWriter::sendLine(std::int32_t line, const Margins& margins) {
    Page& page = *page_;
    const PageLayout& layout = page.layout;
    if (line <= lastLine_) {
        return fail(Failure::Kind::Usage, "line " + std::to_string(line) + " after line " + std::to_string(lastLine_) +
                                              ": lines go top to bottom");
    }
    if (std::uint32_t{margins.leftSkip} + margins.rightSkip > layout.lineWidth) {
        return fail(Failure::Kind::Usage, "margins wider than the line");
    }
    lastLine_ = line;
    // The given pixels that may carry ink: from..to, counted from firstPixel.
    const std::uint32_t lo = std::max<std::uint32_t>(margins.leftSkip, layout.firstPixel);
    const std::uint32_t hi =
        std::min<std::uint32_t>(layout.lineWidth - margins.rightSkip, layout.firstPixel + layout.pixels);
    const std::uint32_t from = lo - layout.firstPixel;
    const std::uint32_t to = hi > lo ? hi - layout.firstPixel : from;
    RasterLineSet set{};
    set.lineNumber = line;
    bool any = false;
    for (std::size_t p = 0; p < page.planes.size(); ++p) {
        PlaneRows& rows = page.planes[p];
        const std::uint8_t* levels = rows.levels.data() + rows.lead;
        const bool packedNow = rows.packedNow;
        rows.packedNow = false;
        if (!packedNow) rows.inked = anyNonzero(levels + from, levels + to);
        PlaneLine& out = set.lines[p];
        out.width = static_cast<std::uint16_t>(layout.lineWidth);
        out.leftSkip = static_cast<std::uint16_t>(lo);
        out.rightSkip = margins.rightSkip;
        if (!rows.inked) continue;
        if (!packedNow)
            packPlaneLine(rows.levels.data(), rows.lead + layout.pixels, rows.bits,
                          rows.packed.data() + rows.firstByte);
        out.data = rows.packed.data();
        any = true;
    }
    if (!any) return true;
    ChunkList* list = nullptr;
    const std::int16_t status = calls_.produce(&handle_, &set, &list);
    if (status != OUT_OK) return moduleFailed("OutputProduceThree", status);
    if (!writeChunks(list)) return false;
    const std::int16_t completed = calls_.complete(&handle_);
    return completed == OUT_OK || moduleFailed("OutputCompleteThree", completed);
}

bool JobWriter::writeChunks(const ChunkList* list) {
    if (list == nullptr) return true;
    for (int i = 0; i < list->count; ++i) {
        const ChunkEntry& e = list->entries[i];
        if (e.length == 0) continue;
        std::string error;
        if (!sink_.write({e.data, e.length}, error)) return fail(Failure::Kind::Sink, error);
    }
    return true;
}

bool JobWriter::endPage() {
    if (!usable("endPage", true)) return false;
    drain();
    if (failed()) return false;
    failure_.line = -1;
    inPage_ = false;
    ChunkList* list = nullptr;
    const std::int16_t status = calls_.flush(&handle_, &list);
    if (status != OUT_OK) return moduleFailed("OutputFlushThree", status);
    if (!writeChunks(list)) return false;
    const std::int16_t completed = calls_.complete(&handle_);
    if (completed != OUT_OK) return moduleFailed("OutputCompleteThree", completed);
    std::string error;
    if (!sink_.endPage(error)) return fail(Failure::Kind::Sink, error);
    ++pagesPrinted_;
    return true;
}

}  // namespace inkband::job
