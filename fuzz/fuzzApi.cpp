// Fuzz target: the input drives any sequence of the 14 entry points on up to
// three handles, with settings records, line sets and plane lines inside and
// outside the documented interface, and with allocation failures injected
// through the allocation seam.
//
// Invariants:
// - no sanitizer report;
// - every status is documented for its entry point; OUT_ERR_NO_MEMORY (and
//   OUT_ERR_OPEN with a handle address) comes exactly from the calls during
//   which the injected allocation failure struck;
// - a refused producing call leaves the caller's list pointer alone, an
//   accepted one hands out a well-formed list;
// - the chunks of the accepted producing calls of a page, from its first
//   produce to its flush (or form feed), pass the stream reader's check; in
//   the normal mode the page the reader rebuilds prints exactly the lines
//   that were handed over;
// - after every handle is closed nothing allocated is left.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "context/allocSeam.h"
#include "endToEnd/pageModel.h"
#include "fuzzSupport.h"
#include "inkband/facts/modeFacts.h"
#include "inkband/output.h"
#include "inkband/reader.h"

using inkband::fuzz::ByteSource;
namespace test = inkband::test;

namespace {

constexpr int kSlots = 3;
constexpr int kMaxCalls = 400;
constexpr uint16_t kLargestWidth = inkband::kMaxAcceptedWidth;
constexpr int32_t kModelledLines = 20000;

int inputPlaneCount(const inkband::ModeRecord& record) {
    return inkband::kPlaneConfigs[record.planeConfig].inputPlaneCount;
}

struct Slot {
    OutputHandle handle = nullptr;
    bool open = false;
    uint16_t lineWidth = 64;  // the widths the next lines are drawn around
    int32_t lastLine = -1;
    std::vector<uint8_t> stream;  // chunks of the page in progress
    // The page model: the lines accepted on a normal-mode page.
    bool modelled = false;
    inkband::ModeRecord record{};
    test::PageOfLines lines;
};

struct Harness {
    explicit Harness(ByteSource& source) : in(source) {}

    ByteSource& in;
    std::array<Slot, kSlots> slots{};
    // The absolute number of the allocation that is to fail, 0 for none.
    int64_t failAt = 0;

    // Statuses: each call's own set, and OUT_ERR_NO_MEMORY exactly when the
    // injected failure struck during the call.
    template <std::size_t N>
    void checkStatus(int16_t status, const int16_t (&allowed)[N], int64_t before, bool mayFail) {
        FUZZ_CHECK(std::find(std::begin(allowed), std::end(allowed), status) != std::end(allowed));
        const int64_t after = inkband::allocSeamRequests();
        const bool struck = failAt != 0 && before < failAt && failAt <= after;
        if (struck) failAt = 0;
        if (mayFail)
            FUZZ_CHECK(struck == (status == OUT_ERR_NO_MEMORY || status == OUT_ERR_OPEN));
        else
            FUZZ_CHECK(!struck);
    }

    Slot& slot() { return slots[in.below(kSlots)]; }

    JobSettings settings(const Slot& s) {
        JobSettings js;
        std::memset(&js, 0, sizeof js);
        const uint8_t how = in.u8();
        if ((how & 3) != 3) {
            const auto& modes = inkband::kSupportedModes;
            inkband::writeModeSettings(modes[in.below(static_cast<uint32_t>(modes.size()))].settings, js);
        } else {
            js.modeCode = in.i16();
            js.modeOption1 = static_cast<int16_t>(in.u8() % 4);
            js.modeOption2 = static_cast<int16_t>(in.u8() % 3);
            js.modeOption3 = static_cast<int16_t>(in.u8() % 5);
            js.modeOption4 = static_cast<int16_t>(in.u8() % 4);
            js.modeOption5 = static_cast<int16_t>(in.u8() % 16);
        }
        // Wide lines are slow to fill and scan: they come now and then.
        switch ((how >> 2) & 15) {
            case 11: js.lineWidth = s.lineWidth; break;
            case 12: js.lineWidth = static_cast<uint16_t>(in.u16() % (kLargestWidth + 1)); break;
            case 13: js.lineWidth = static_cast<uint16_t>(kLargestWidth - in.u8() % 4 + (in.u8() & 7)); break;
            case 14: js.lineWidth = in.u16(); break;
            case 15: js.lineWidth = static_cast<uint16_t>(in.u8() % 4 == 0 ? 0 : 7736 + in.u8() % 5); break;
            default: js.lineWidth = static_cast<uint16_t>(1 + in.u8()); break;
        }
        js.variantMode = (how & 0xC0) == 0xC0 ? 1 : (how & 0xC1) == 0x81 ? in.i16() : 0;
        // The bytes the module does not read.
        if ((how & 0xC1) == 0x80) std::memset(js.reserved28, in.u8(), sizeof js.reserved28);
        return js;
    }

    static bool isModelRow(const JobSettings& js, inkband::ModeRecord& record) {
        const inkband::ModeSettings m{js.modeCode,    js.modeOption1, js.modeOption2,
                                      js.modeOption3, js.modeOption4, js.modeOption5};
        record = inkband::modeRecord(inkband::modeRowIndex(m));
        return record.planeConfig != 0;
    }

    void fill(std::vector<uint8_t>& bytes) {
        const uint8_t how = in.u8();
        switch (how & 3) {
            case 0: break;  // all zero
            case 1: {       // a short pattern, repeated
                uint8_t pattern[8];
                const std::size_t n = std::max<std::size_t>(1, in.take(pattern, 1 + (how >> 5)));
                for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern[i % n];
                break;
            }
            case 2: {  // sparse bytes at spread positions
                const int dots = 1 + (how >> 2);
                for (int d = 0; d < dots && !bytes.empty(); ++d) bytes[in.u16() % bytes.size()] = in.u8();
                break;
            }
            default:  // the next bytes of the input
                in.take(bytes.data(), std::min<std::size_t>(bytes.size(), 1 + (how >> 2)));
                break;
        }
    }

    uint16_t pick(uint16_t around, uint16_t limit) {
        switch (in.u8() & 7) {
            case 0: return 0;
            case 1: return limit;
            case 2: return static_cast<uint16_t>(limit - std::min<uint16_t>(limit, in.u8()));
            case 3: return in.u16();
            case 4: return static_cast<uint16_t>(32767 + in.u8() % 3);
            default: return static_cast<uint16_t>(around == 0 ? 0 : in.u16() % (around + 1));
        }
    }

    void planeLine(Slot& s, PlaneLine& line, std::vector<uint8_t>& buffer) {
        const uint8_t how = in.u8();
        line.width = (how & 3) != 0 ? s.lineWidth : pick(s.lineWidth, s.lineWidth);
        if ((how & 12) == 0) {
            line.leftSkip = pick(line.width, line.width);
            line.rightSkip = pick(line.width, static_cast<uint16_t>(line.width - std::min(line.width, line.leftSkip)));
        } else {
            line.leftSkip = (how & 12) == 4 ? static_cast<uint16_t>(in.u8() % (line.width + 1)) : 0;
            line.rightSkip =
                (how & 12) == 8
                    ? static_cast<uint16_t>(in.u8() % (line.width - std::min(line.width, line.leftSkip) + 1))
                    : 0;
        }
        line.reserved = static_cast<uint16_t>(how);
        if ((how & 0x30) == 0x30) {
            line.data = nullptr;
            return;
        }
        // Enough for any pixel size: the bytes a width implies at 8 bits.
        buffer.assign(static_cast<std::size_t>(line.width) + 1, 0);
        fill(buffer);
        line.data = buffer.data();
    }

    void checkList(const ChunkList* list, std::vector<uint8_t>& stream) {
        FUZZ_CHECK(list != nullptr);
        FUZZ_CHECK(list->count >= 0);
        for (uint8_t b : list->reserved) FUZZ_CHECK(b == 0);
        if (list->count > 0) FUZZ_CHECK(list->entries != nullptr);
        for (int i = 0; i < list->count; ++i) {
            const ChunkEntry& e = list->entries[i];
            FUZZ_CHECK(e.length < 65536 && e.reserved == 0);
            FUZZ_CHECK(e.length == 0 || e.data != nullptr);
            stream.insert(stream.end(), e.data, e.data + e.length);
        }
    }

    // The page or form in progress has ended: check what it sent.
    void endPage(Slot& s) {
        inkband::reader::ReadOptions counts;
        counts.keepLines = false;
        const auto report = inkband::reader::readStream(s.stream, counts);
        if (!report.ok()) {
            std::fprintf(stderr, "stream fault at byte %zu: %s\n", report.violations[0].offset,
                         report.violations[0].message.c_str());
        }
        FUZZ_CHECK(report.ok());
        // Pages that reach far down are checked, but not rebuilt line by line:
        // that would cost the reader a line slot for every line above.
        if (s.modelled && s.lastLine < kModelledLines) {
            std::size_t width = 1;
            for (const test::InputLine& line : s.lines.lines)
                for (const test::PlaneInput& plane : line.planes) width = std::max(width, plane.bytes.size());
            const test::PlanePrint want = test::expectedPrint(s.record, s.lines);
            const std::string difference = test::comparePage(s.stream, 0, want, width);
            if (!difference.empty()) std::fprintf(stderr, "page differs: %s\n", difference.c_str());
            FUZZ_CHECK(difference.empty());
        }
        s.stream.clear();
        s.modelled = false;
        s.lines.lines.clear();
    }

    void open(Slot& s) {
        const int64_t before = inkband::allocSeamRequests();
        if (s.open) {
            FUZZ_CHECK(OutputOpen(nullptr) == OUT_ERR_OPEN);
            return;
        }
        s.handle = reinterpret_cast<OutputHandle>(static_cast<uintptr_t>(0x5A5A));
        const int16_t status = OutputOpen(&s.handle);
        checkStatus(status, {OUT_OPEN_OK, OUT_ERR_OPEN}, before, true);
        if (status == OUT_OPEN_OK) {
            FUZZ_CHECK(s.handle != nullptr);
            s.open = true;
            s.lastLine = -1;
            s.stream.clear();
            s.modelled = false;
        } else {
            FUZZ_CHECK(s.handle == nullptr);
        }
    }

    void close(Slot& s) {
        if (!s.open) {
            OutputHandle none = nullptr;
            OutputClose(&none);
            OutputClose(nullptr);
            return;
        }
        // What a page left unfinished is still a well-formed stream.
        s.modelled = false;
        endPage(s);
        OutputClose(&s.handle);
        s.handle = nullptr;
        s.open = false;
    }

    void initTwo(Slot& s) {
        const JobSettings js = settings(s);
        const uint8_t how = in.u8();
        const int16_t version = (how & 7) != 0 ? OUT_SETTINGS_VERSION : in.i16();
        const int64_t before = inkband::allocSeamRequests();
        const int16_t status = OutputInitTwo(&s.handle, (how & 0x38) == 0x38 ? nullptr : &js, version);
        checkStatus(status, {OUT_OK, OUT_ERR_UNSUPPORTED, OUT_ERR_GENERAL}, before, false);
        if (!s.open) FUZZ_CHECK(status == OUT_ERR_UNSUPPORTED);
        if (status == OUT_OK && js.lineWidth != 0) s.lineWidth = js.lineWidth;
    }

    void initPart(Slot& s) {
        const JobSettings js = settings(s);
        const bool null = (in.u8() & 15) == 15;
        const int64_t before = inkband::allocSeamRequests();
        const int16_t status = OutputInitPart(&s.handle, null ? nullptr : &js);
        checkStatus(status, {OUT_OK, OUT_ERR_UNSUPPORTED, OUT_ERR_NO_MEMORY, OUT_ERR_SEQUENCE}, before, true);
        if (!s.open) FUZZ_CHECK(status == OUT_ERR_UNSUPPORTED);
        if (status != OUT_OK) return;
        s.lineWidth = std::max<uint16_t>(1, js.lineWidth);
        s.lastLine = -1;
        // A page or form starts: nothing of it has been sent yet.
        FUZZ_CHECK(s.stream.empty());
        s.lines.lines.clear();
        s.modelled = js.variantMode != 1 && isModelRow(js, s.record);
    }

    // Line numbers near the int32 limits wrap as the caller's arithmetic would.
    static int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

    int32_t lineNumber(const Slot& s) {
        const int64_t last = s.lastLine < 0 ? 0 : s.lastLine;
        // Lines far down a page (skips of thousands of pieces) are rare: each
        // costs a long chain of skip commands.
        switch (in.u8() & 31) {
            case 0: return in.i32();
            case 1: return s.lastLine;
            case 2: return wrap(last - in.u8());
            case 3: return wrap(last + int64_t{in.u16()} * 16);
            case 4: return wrap(0x7FFFFFF0 + in.u8() % 16);
            case 5: return wrap(last + 16 * int64_t{in.u8()} + in.u8() % 16);
            case 6:
            case 7:
            case 8:
            case 9:
            case 10:
            case 11: return wrap(last + 1 + in.u8() % 40);
            default: return wrap(int64_t{s.lastLine} + 1);
        }
    }

    void produce(Slot& s) {
        RasterLineSet set;
        std::memset(&set, 0xEE, sizeof set);  // the bytes the module does not read
        set.lineNumber = lineNumber(s);
        std::array<std::vector<uint8_t>, 5> buffers;
        const int planes = s.modelled ? inputPlaneCount(s.record) : 5;
        for (int i = 0; i < 5; ++i) {
            if (i < planes) {
                planeLine(s, set.lines[i], buffers[i]);
            } else if (in.u8() & 1) {
                set.lines[i].data = nullptr;
            }
        }
        // The page model keeps what was handed over, before the call may
        // overwrite it.
        test::InputLine model;
        if (s.modelled) {
            model.lineNumber = set.lineNumber;
            for (int i = 0; i < planes; ++i) {
                test::PlaneInput p;
                if (set.lines[i].data != nullptr) p.bytes = buffers[i];
                p.width = set.lines[i].width;
                p.leftSkip = set.lines[i].leftSkip;
                p.rightSkip = set.lines[i].rightSkip;
                model.planes.push_back(std::move(p));
            }
        }
        const uint8_t how = in.u8();
        ChunkList* const untouched = reinterpret_cast<ChunkList*>(static_cast<uintptr_t>(0x77));
        ChunkList* list = untouched;
        const int64_t before = inkband::allocSeamRequests();
        const int16_t status =
            OutputProduceThree(&s.handle, (how & 31) == 31 ? nullptr : &set, (how & 31) == 30 ? nullptr : &list);
        checkStatus(status, {OUT_OK, OUT_ERR_UNSUPPORTED, OUT_ERR_NO_MEMORY, OUT_ERR_SEQUENCE}, before, true);
        if (!s.open) FUZZ_CHECK(status == OUT_ERR_UNSUPPORTED);
        if (status != OUT_OK) {
            FUZZ_CHECK(list == untouched);
            return;
        }
        checkList(list, s.stream);
        s.lastLine = set.lineNumber;
        if (s.modelled) s.lines.lines.push_back(std::move(model));
    }

    void complete(Slot& s) {
        const int64_t before = inkband::allocSeamRequests();
        const int16_t status = OutputCompleteThree(&s.handle);
        checkStatus(status, {OUT_OK, OUT_ERR_UNSUPPORTED, OUT_ERR_SEQUENCE}, before, false);
        if (!s.open)
            FUZZ_CHECK(status == OUT_ERR_UNSUPPORTED);
        else
            FUZZ_CHECK(status != OUT_ERR_UNSUPPORTED);
    }

    void flush(Slot& s) {
        const bool null = (in.u8() & 15) == 15;
        ChunkList* const untouched = reinterpret_cast<ChunkList*>(static_cast<uintptr_t>(0x77));
        ChunkList* list = untouched;
        const int64_t before = inkband::allocSeamRequests();
        const int16_t status = OutputFlushThree(&s.handle, null ? nullptr : &list);
        checkStatus(status, {OUT_OK, OUT_ERR_UNSUPPORTED, OUT_ERR_NO_MEMORY, OUT_ERR_SEQUENCE}, before, true);
        if (!s.open) FUZZ_CHECK(status == OUT_ERR_UNSUPPORTED);
        if (status != OUT_OK) {
            FUZZ_CHECK(list == untouched);
            return;
        }
        checkList(list, s.stream);
        endPage(s);
    }

    void formFeed(Slot& s) {
        const uint8_t how = in.u8();
        int32_t lines;
        switch (how & 3) {
            case 0: lines = in.i32(); break;
            case 1: lines = 16 * static_cast<int32_t>(in.u8() % 8); break;
            case 2: lines = wrap(int64_t{s.lastLine} + 1 + in.u8() % 40); break;
            default: lines = static_cast<int32_t>(in.u16()); break;
        }
        ChunkList* const untouched = reinterpret_cast<ChunkList*>(static_cast<uintptr_t>(0x77));
        ChunkList* list = untouched;
        const int64_t before = inkband::allocSeamRequests();
        const int16_t status = OutputFormFeedThree(&s.handle, (how & 0x3C) == 0x3C ? nullptr : &list, lines);
        checkStatus(status, {OUT_OK, OUT_ERR_GENERAL, OUT_ERR_UNSUPPORTED, OUT_ERR_NO_MEMORY, OUT_ERR_SEQUENCE}, before,
                    true);
        if (!s.open) FUZZ_CHECK(status == OUT_ERR_UNSUPPORTED);
        if (status != OUT_OK) {
            FUZZ_CHECK(list == untouched);
            return;
        }
        checkList(list, s.stream);
        endPage(s);
    }

    void unsupported(Slot& s) {
        const uint8_t how = in.u8();
        // They read nothing, so not even the handle address needs to be valid.
        OutputHandle* h = (how & 8)    ? &s.handle
                          : (how & 16) ? nullptr
                                       : reinterpret_cast<OutputHandle*>(static_cast<uintptr_t>(0x10));
        const int64_t before = inkband::allocSeamRequests();
        int16_t status = 0;
        switch (how % 6) {
            case 0: status = OutputInit(h); break;
            case 1: status = OutputComplete(h); break;
            case 2: status = OutputFlush(h); break;
            case 3: status = OutputFormFeed(h); break;
            case 4: status = OutputProduce(h); break;
            default: status = OutputProduceTwo(h); break;
        }
        checkStatus(status, {OUT_ERR_UNSUPPORTED}, before, false);
    }

    // Guarded calls on a handle variable that holds no context.
    void noContext() {
        OutputHandle none = nullptr;
        JobSettings js;
        std::memset(&js, 0, sizeof js);
        RasterLineSet set;
        std::memset(&set, 0, sizeof set);
        ChunkList* list = nullptr;
        switch (in.u8() % 6) {
            case 0: FUZZ_CHECK(OutputInitTwo(&none, &js, OUT_SETTINGS_VERSION) == OUT_ERR_UNSUPPORTED); break;
            case 1: FUZZ_CHECK(OutputInitPart(&none, &js) == OUT_ERR_UNSUPPORTED); break;
            case 2: FUZZ_CHECK(OutputProduceThree(&none, &set, &list) == OUT_ERR_UNSUPPORTED); break;
            case 3: FUZZ_CHECK(OutputCompleteThree(&none) == OUT_ERR_UNSUPPORTED); break;
            case 4: FUZZ_CHECK(OutputFlushThree(&none, &list) == OUT_ERR_UNSUPPORTED); break;
            default: FUZZ_CHECK(OutputFormFeedThree(&none, &list, 16) == OUT_ERR_UNSUPPORTED); break;
        }
        FUZZ_CHECK(list == nullptr);
    }

    void armFailure() {
        const int64_t n = 1 + in.u8() % 24;
        inkband::allocSeamFailAt(n);
        failAt = inkband::allocSeamRequests() + n;
    }

    void run() {
        for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
            const uint8_t op = in.u8();
            Slot& s = slot();
            switch (op % 16) {
                case 0: open(s); break;
                case 1: close(s); break;
                case 2: initTwo(s); break;
                case 3: initPart(s); break;
                case 4:
                case 5:
                case 6: produce(s); break;
                case 7:
                case 8: complete(s); break;
                case 9: flush(s); break;
                case 10: formFeed(s); break;
                case 11: unsupported(s); break;
                case 12: noContext(); break;
                case 13: armFailure(); break;
                default:  // a produce and its completion, the commonest pair
                    produce(s);
                    complete(s);
                    break;
            }
        }
        for (Slot& s : slots) close(s);
        FUZZ_CHECK(inkband::allocSeamLive() == 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    inkband::allocSeamReset();
    ByteSource in(data, size);
    Harness harness(in);
    harness.run();
    inkband::allocSeamReset();
    return 0;
}
