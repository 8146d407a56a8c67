#include "setup/setup.h"

#include "coding/extent.h"
#include "context/lifetime.h"
#include "context/memory.h"
#include "setup/modeTable.h"
#include "stream/buffers.h"
#include "stream/commands.h"
#include "stream/rasterBlock.h"

namespace inkband {
namespace {

// What a page set-up derives from its settings before it changes anything.
struct PageLayout {
    int row;
    int16_t planeConfig;
    int16_t planeCount;
    int16_t inputPlaneCount;
    int16_t pixelShift[kMaxPlanes];
    int16_t ternary[kMaxPlanes];
    int32_t rowBufferSize[kMaxPlanes];
};

// The settings' row when the table supports it, else -1.
int supportedRow(const JobSettings& settings) {
    const int row = modeRowIndex(settings);
    if (row < 0) return -1;
    const uint16_t config = modeRecord(row).planeConfig;
    if (config == 0 || config >= kPlaneConfigs.size()) return -1;
    return row;
}

int16_t planLayout(const OutputContext& ctx, const JobSettings& settings, PageLayout& layout) {
    layout.row = supportedRow(settings);
    if (layout.row < 0) return OUT_ERR_UNSUPPORTED;
    if (settings.lineWidth > kMaxLineWidth) return OUT_ERR_UNSUPPORTED;
    const ModeRecord& mode = modeRecord(layout.row);
    const PlaneConfigInfo& config = kPlaneConfigs[mode.planeConfig];
    layout.planeConfig = static_cast<int16_t>(mode.planeConfig);
    layout.planeCount = config.planeCount;
    layout.inputPlaneCount = config.inputPlaneCount;
    for (int i = 0; i < kMaxPlanes; ++i) {
        // Planes past the input planes keep what they had.
        layout.pixelShift[i] = ctx.planes[i].pixelShift;
        layout.ternary[i] = ctx.planes[i].ternary;
    }
    for (int i = 0; i < layout.inputPlaneCount; ++i) {
        layout.ternary[i] = isTernaryPlane(layout.row, i);
        layout.pixelShift[i] = pixelShiftForCode(mode.planeModes[i].pixelCode);
        if (layout.pixelShift[i] < 0) return OUT_ERR_UNSUPPORTED;
    }
    for (int i = 0; i < layout.planeCount; ++i) {
        const int16_t s = isEightPlaneConfig(layout.planeConfig) ? 1 : layout.pixelShift[i];
        const int32_t bytes = lineBytes(s, settings.lineWidth);
        if (bytes > kMaxLineBytes) return OUT_ERR_UNSUPPORTED;
        layout.rowBufferSize[i] = bytes + 1;  // a line of the job's width and a spare byte
    }
    return OUT_OK;
}

// Makes every plane's row buffer, band block and hold buffer, each raster
// buffer starting as an empty raster block. On failure releases all of them.
int16_t makePageBuffers(OutputContext& ctx, const PageLayout& layout) {
    bool made = true;
    for (int i = 0; i < layout.planeCount && made; ++i) {
        ctx.rowBuffers[i] = static_cast<uint8_t*>(allocZeroed(layout.rowBufferSize[i]));
        made = ctx.rowBuffers[i] != nullptr;
    }
    for (int i = 0; i < layout.planeCount && made; ++i) {
        BufferNode& block = ctx.planes[i].block;
        block.capacity = kBlockCapacity;
        block.start = static_cast<uint8_t*>(allocZeroed(kBlockCapacity));
        block.next = nullptr;
        block.savedLength = 0;
        if (block.start == nullptr) {
            made = false;
            break;
        }
        startEmptyBlock(block);
        BufferNode& hold = ctx.holdBuffers[i];
        hold.capacity = kBlockCapacity;
        hold.start = static_cast<uint8_t*>(allocZeroed(kBlockCapacity));
        hold.next = nullptr;
        if (hold.start == nullptr) {
            made = false;
            break;
        }
        startEmptyBlock(hold);
        hold.savedLength = kBlockHeaderSize;
    }
    if (!made) {
        releasePageBuffers(ctx);
        return OUT_ERR_NO_MEMORY;
    }
    return OUT_OK;
}

// Whether the buffers in place fit the new form's layout as they are.
bool buffersFit(const OutputContext& ctx, const PageLayout& layout, uint16_t lineWidth) {
    if (!pageBuffersExist(ctx) || ctx.planeConfig != layout.planeConfig || ctx.lineWidth != lineWidth) return false;
    for (int i = 0; i < layout.planeCount; ++i)
        if (ctx.planes[i].pixelShift != layout.pixelShift[i]) return false;
    return true;
}

constexpr LineState kBlankStart{0, 0, -1, 0, OUT_LINE_BLANK};

// The dot-level separation has byte tables for 4-bit pixels only.
constexpr bool eightPlaneModesTakeFourBits() {
    for (const ModeFacts& m : kSupportedModes) {
        if (!isEightPlaneConfig(m.planeConfig)) continue;
        for (int p = 0; p < m.inputPlanes; ++p)
            if (m.planes[static_cast<std::size_t>(p)].bits != 4) return false;
    }
    return true;
}
static_assert(eightPlaneModesTakeFourBits(), "every eight-plane mode hands over 4-bit planes");

// The public header promises that the eight-plane modes are the only ones
// whose input lines the module writes into.
constexpr bool noSupportedModePacksPixels() {
    for (const ModeFacts& m : kSupportedModes)
        for (int p = 0; p < m.inputPlanes; ++p)
            if (isTernaryPlane(m.row, p) != 0) return false;
    return true;
}
static_assert(noSupportedModePacksPixels(), "no supported mode packs three-level pixels");

}  // namespace

int16_t setUpJob(OutputContext& ctx, const JobSettings* settings, int16_t settingsVersion) {
    if (settings == nullptr) return OUT_ERR_UNSUPPORTED;
    if (settingsVersion != OUT_SETTINGS_VERSION) return OUT_ERR_UNSUPPORTED;
    ctx.variant = settings->variantMode == 1 ? 1 : 0;
    const int row = supportedRow(*settings);
    if (row < 0) return OUT_ERR_UNSUPPORTED;
    // Known from the job on, so that nothing ever sees a band height of 0.
    ctx.linesPerBand = static_cast<int16_t>(modeRecord(row).linesPerBand);
    return OUT_OK;
}

int16_t setUpPage(OutputContext& ctx, const JobSettings* settings) {
    if (settings == nullptr) return OUT_ERR_UNSUPPORTED;
    // A page cannot leave the job's mode: its flush would never end it.
    const int16_t variant = settings->variantMode == 1 ? 1 : 0;
    if (variant != ctx.variant) return OUT_ERR_UNSUPPORTED;
    PageLayout layout{};
    if (const int16_t status = planLayout(ctx, *settings, layout); status != OUT_OK) return status;

    // The spare control nodes come first, so that a failure further on
    // has only them to give back.
    const int32_t spares = ctx.spareControlCount;
    if (stockSpareControl(ctx) != OUT_OK) return OUT_ERR_NO_MEMORY;

    if (buffersFit(ctx, layout, settings->lineWidth)) {
        // A later form of a variant job: the buffers stay, emptied.
        for (int i = 0; i < layout.planeCount; ++i) {
            clearBlock(ctx.planes[i].block);
            clearBlock(ctx.holdBuffers[i]);
            ctx.holdBuffers[i].savedLength = kBlockHeaderSize;
        }
    } else {
        releasePageBuffers(ctx);
        if (const int16_t status = makePageBuffers(ctx, layout); status != OUT_OK) {
            trimSpareControl(ctx, spares);
            return status;
        }
    }

    ctx.planeConfig = layout.planeConfig;
    ctx.planeCount = layout.planeCount;
    ctx.inputPlaneCount = layout.inputPlaneCount;
    ctx.ringSize = 1;
    for (int i = 0; i < kMaxPlanes; ++i) {
        PlaneState& plane = ctx.planes[i];
        plane.pixelShift = layout.pixelShift[i];
        plane.ternary = layout.ternary[i];
        if (i < layout.planeCount && isEightPlaneConfig(layout.planeConfig)) plane.outputShift = 1;
        plane.committed = kBlankStart;
        plane.current = kBlankStart;
    }
    const ModeRecord& mode = modeRecord(layout.row);
    ctx.linesPerBand = static_cast<int16_t>(mode.linesPerBand);
    ctx.pendingKind = 0;
    ctx.pageHeaderState = 0;
    ctx.lastInkSet = 0;
    ctx.variant = variant;
    ctx.pendingSkip = 0;
    ctx.lineWidth = settings->lineWidth;
    ctx.lastLineNumber = -1;
    return OUT_OK;
}

}  // namespace inkband
