// Fuzz target: any bytes as a print-system raster, read through libcups from
// memory as the filter reads its input, each page planned and printed line
// by line through the job layer, by the raster's own conversion or
// halftoned. No crash, no level above its plane's top, a plane said to have
// ink has some, the writer never fails and the stream reads back clean.
#include <cups/raster.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cupsHeader.h"
#include "fuzzSupport.h"
#include "inkband/reader.h"
#include "modeChoice.h"
#include "pageLines.h"

namespace {

using namespace inkband;
using namespace inkband::filter;

struct Memory {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

ssize_t readMemory(void* context, unsigned char* buffer, size_t bytes) {
    auto* m = static_cast<Memory*>(context);
    const std::size_t n = std::min(bytes, m->size - m->at);
    std::memcpy(buffer, m->data + m->at, n);
    m->at += n;
    return static_cast<ssize_t>(n);
}

// Pages and lines stay small so that an input runs in milliseconds.
constexpr uint64_t kMaxPageBytes = 1 << 20;
constexpr uint32_t kMaxLines = 64;

class MemorySink final : public job::ByteSink {
public:
    bool write(std::span<const uint8_t> bytes, std::string&) override {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::vector<uint8_t> stream;
};

// The raster's own conversion: levels within their planes, `inked` true
// exactly for the planes with a level above 0.
void checkLevels(const PagePlan& plan, const std::array<ChannelView, 4>& views) {
    std::vector<std::vector<uint8_t>> levels(static_cast<std::size_t>(plan.inputPlanes),
                                             std::vector<uint8_t>(plan.format.width));
    bool inked[5] = {};
    LevelFault fault;
    if (!convertLine(plan, views, levels, inked, &fault)) {
        FUZZ_CHECK(plan.policy == LevelPolicy::Strict);
        return;
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const auto top = static_cast<uint8_t>(plan.planes[i].levels - 1);
        FUZZ_CHECK(std::all_of(levels[i].begin(), levels[i].end(), [&](uint8_t v) { return v <= top; }));
        FUZZ_CHECK(inked[i] == std::any_of(levels[i].begin(), levels[i].end(), [](uint8_t v) { return v != 0; }));
    }
}

void printPage(cups_raster_t* raster, const PagePlan& plan) {
    const RasterFormat& f = plan.format;
    const std::size_t channels = static_cast<std::size_t>(plan.channels);
    const bool planar = f.order == ColorOrder::Planar;
    const uint32_t lines = std::min(f.height, kMaxLines);
    std::vector<uint8_t> pixels(std::size_t{f.bytesPerLine} * (planar ? channels : 1));
    const job::PageLayout layout = layoutOf(plan);
    MemorySink sink;
    job::JobWriter writer(*layout.mode, sink);
    FUZZ_CHECK(writer.beginPage(layout));
    PageLines pageLines(plan);
    std::vector<const uint8_t*> planarLines(channels);
    for (uint32_t y = 0; y < lines; ++y) {
        // A planar page's channel lines come one page apart; here each
        // channel gets the next line of the input, which is as good for the
        // conversion.
        if (cupsRasterReadPixels(raster, pixels.data(), static_cast<unsigned>(pixels.size())) != pixels.size()) break;
        for (std::size_t c = 0; c < channels; ++c) planarLines[c] = pixels.data() + c * f.bytesPerLine;
        const auto views = channelViews(plan, pixels.data(), planarLines);
        if (!plan.halftone) checkLevels(plan, views);
        LevelFault fault;
        if (!pageLines.write(writer, static_cast<int32_t>(y), views, fault)) {
            FUZZ_CHECK(!writer.failed() && plan.policy == LevelPolicy::Strict);
            break;
        }
    }
    FUZZ_CHECK(writer.endPage());
    FUZZ_CHECK(reader::readStream(sink.stream).ok());
}

// libcups allocates a line of cupsBytesPerLine bytes while it reads a header,
// before anyone can look at it: inputs whose first header asks for more than
// the harness reads are left out. The header follows the 4-byte sync word.
bool linesFitTheHarness(const uint8_t* data, std::size_t size) {
    constexpr std::size_t at = 4 + offsetof(cups_page_header2_t, cupsBytesPerLine);
    if (size < at + 4) return true;
    uint32_t sync, bytes;
    std::memcpy(&sync, data, 4);
    std::memcpy(&bytes, data + at, 4);
    if (sync == CUPS_RASTER_REVSYNC || sync == CUPS_RASTER_REVSYNCv1 || sync == CUPS_RASTER_REVSYNCv2) {
        bytes = __builtin_bswap32(bytes);
    }
    return bytes <= kMaxPageBytes / 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (!linesFitTheHarness(data, size)) return 0;
    Memory memory{data, size};
    cups_raster_t* raster = cupsRasterOpenIO(readMemory, &memory, CUPS_RASTER_READ);
    if (raster == nullptr) return 0;
    cups_page_header2_t header;
    if (cupsRasterReadHeader2(raster, &header)) {
        const RasterFormat format = formatOf(header);
        std::optional<ModeSettings> mode = headerMode(std::span<const uint32_t>(header.cupsInteger, 16));
        if (!mode) mode = automaticMode(format);
        const LevelPolicy policy =
            headerLevelPolicy(std::span<const uint32_t>(header.cupsInteger, 16)).value_or(LevelPolicy::Clamp);
        const Placement placement = placeOnPage(geometryOf(header));
        PagePlan plan;
        if (mode && planPage(format, *mode, policy, plan, nullptr, placement.left)) {
            FUZZ_CHECK(plan.leftOffset + format.width <= widestLine(plan.pixelBits));
            FUZZ_CHECK(plan.planeLineBytes == ((uint64_t{plan.leftOffset} + format.width) * plan.pixelBits + 7) / 8);
            if (uint64_t{format.bytesPerLine} * plan.channels <= kMaxPageBytes) printPage(raster, plan);
        }
    }
    cupsRasterClose(raster);
    return 0;
}
