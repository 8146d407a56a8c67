/*
 * Plans how one raster page is printed in one mode, then converts its lines by that plan. planPage
 * must succeed first: it checks the header against the mode and fills a PagePlan, on which the
 * line functions rely without checking it again. For each line, channelViews locates the channels
 * in the raster bytes. The views then go to convertLine, which writes one level per pixel and
 * plane, or to contoneLine when plan.halftone is set, which writes 8-bit samples. placeOnPage
 * stands apart and derives the raster's offset on the sheet from the page geometry.
 */
#include "rasterPlanes.h"

#include <algorithm>
#include <cstring>

namespace inkband::filter {

namespace {

// RGB is light as well but is not listed: planPage sends three-channel pages to halftoning, so no
// level table is built for them.
bool invertedSpace(uint32_t colorSpace) { return colorSpace == kSpaceW || colorSpace == kSpaceSw; }

// Channel of an ink in a colour space; -1 when the space has no such ink.
int channelOf(uint32_t colorSpace, Ink ink) {
    switch (colorSpace) {
        case kSpaceW:
        case kSpaceSw:
        case kSpaceK: return ink == Ink::Black ? 0 : -1;
        // Relies on Ink being declared in the order cyan, magenta, yellow, black; reordering the
        // enum would swap channels here and in the KCMY case, where cyan (0) becomes channel 1 and
        // yellow (2) channel 3.
        case kSpaceCmyk: return static_cast<int>(ink);
        case kSpaceKcmy: return ink == Ink::Black ? 0 : static_cast<int>(ink) + 1;
        default: return -1;
    }
}

Ink inkOfLetter(char letter) {
    switch (letter) {
        case 'C': return Ink::Cyan;
        case 'M': return Ink::Magenta;
        case 'Y': return Ink::Yellow;
        // 'K' and 'k' both end up here, so a mode can have two black planes; mapChannels sorts out
        // which of them gets the channel.
        default: return Ink::Black;
    }
}

// Reads one field of at most 8 bits, counted from the most significant bit. The field must lie
// within one byte, which holds when `bit` is a multiple of a width of 1, 2 or 4. With bit 10 and 2
// bits, the byte is data[1], the shift 8 - 2 - 2 = 4 and the mask 3.
uint32_t readBits(const uint8_t* data, uint32_t bit, uint32_t bits) {
    const uint32_t byte = data[bit >> 3];
    const uint32_t shift = 8 - (bit & 7) - bits;
    return (byte >> shift) & ((1u << bits) - 1);
}

}  // namespace

std::string describeMode(const ModeSettings& m) {
    std::string text = std::to_string(m.modeCode) + "," + std::to_string(m.modeOption1) + "," +
                       std::to_string(m.modeOption2) + "," + std::to_string(m.modeOption3) + "," +
                       std::to_string(m.modeOption4) + "," + std::to_string(m.modeOption5);
    if (const NamedMode* n = namedModeOf(m)) text += " (" + std::string(n->name) + ")";
    return text;
}

char planeLetter(uint16_t planeConfig, int plane) {
    const std::string_view inks = inputInks(planeConfig);
    return plane >= 0 && plane < static_cast<int>(inks.size()) ? inks[static_cast<std::size_t>(plane)] : 0;
}

int channelCount(uint32_t colorSpace) {
    switch (colorSpace) {
        case kSpaceW:
        case kSpaceSw:
        case kSpaceK: return 1;
        case kSpaceRgb:
        case kSpaceSrgb: return 3;
        case kSpaceCmyk:
        case kSpaceKcmy: return 4;
        // The 0 is what makes rasterProblem refuse the page, so a new colour space needs an entry
        // here as well as in channelOf.
        default: return 0;
    }
}

std::string colorSpaceName(uint32_t colorSpace) {
    // Indexed by the header's colour space number, so the position of each entry counts. Spaces
    // that the filter refuses are listed too, because the refusal message names them.
    static constexpr const char* kNames[] = {"W",      "RGB",    "RGBA",   "K",    "CMY",  "YMC",   "CMYK",
                                             "YMCK",   "KCMY",   "KCMYcm", "GMCK", "GMCS", "WHITE", "GOLD",
                                             "SILVER", "CIEXYZ", "CIELab", "RGBW", "sW",   "sRGB",  "AdobeRGB"};
    if (colorSpace < sizeof(kNames) / sizeof(kNames[0])) return kNames[colorSpace];
    return "colour space " + std::to_string(colorSpace);
}

uint32_t minimumBytesPerLine(const RasterFormat& f) {
    // Computed in 64 bits, since width times depth can exceed 32. Each channel line is rounded up
    // to whole bytes before banding multiplies it: 10 CMYK pixels of 2 bits take 3 bytes a channel
    // and 12 banded, but 80 bits or 10 bytes chunked.
    const uint64_t channelBytes = (uint64_t{f.width} * f.bitsPerColor + 7) / 8;
    uint64_t bytes = 0;
    switch (f.order) {
        case ColorOrder::Chunked: bytes = (uint64_t{f.width} * f.bitsPerPixel + 7) / 8; break;
        case ColorOrder::Banded: bytes = channelBytes * static_cast<uint64_t>(channelCount(f.colorSpace)); break;
        case ColorOrder::Planar: bytes = channelBytes; break;
    }
    // Saturates, because a wrapped size could agree with a small bytesPerLine in the header of an
    // absurdly wide page.
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

uint32_t widestLine(uint32_t bits) {
    // The 0 for deeper pixels makes placeOnLine refuse every page of such a mode.
    return bits <= 4 ? static_cast<uint32_t>(maxLineWidth(static_cast<int>(bits))) : 0;
}

// Decides each axis by itself: the bounding box if its extent matches the raster, else the margin,
// else 0. Box and margins count up from the sheet's bottom edge while lines count down from the
// top, so the vertical case subtracts from the page height.
Placement placeOnPage(const PageGeometry& g) {
    // An extent matches the raster's when they differ by less than a point
    // and a pixel.
    auto matches = [](uint64_t pixels, uint32_t dpi, uint64_t points) {
        const uint64_t inPoints72 = pixels * 72;  // points * dpi
        const uint64_t want = points * dpi;
        // One point plus one pixel, in the same unit of pixels times 72. At 600 dpi a 612-point
        // box is 5100 pixels and the slack 672, so widths from 5091 to 5109 match. It is added to
        // either side in turn because an unsigned difference could wrap.
        const uint64_t slack = uint64_t{dpi} + 72;
        return inPoints72 + slack >= want && want + slack >= inPoints72;
    };
    auto toPixels = [](uint64_t points, uint32_t dpi) {
        // Adding half the divisor rounds to the nearest pixel: 10 points at 300 dpi give 3036 / 72
        // = 42.
        const uint64_t pixels = (points * dpi + 36) / 72;
        return pixels > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pixels);
    };
    Placement at;
    const uint32_t dx = g.resolution[0], dy = g.resolution[1];
    // Without a resolution no length can be converted, so the raster stays at the top left corner.
    if (dx == 0 || dy == 0) return at;
    const uint32_t* box = g.boundingBox;
    // The order of the box edges is tested first, as the unsigned subtraction would wrap on an
    // empty or reversed box.
    if (box[2] > box[0] && matches(g.width, dx, box[2] - box[0])) {
        at.left = toPixels(box[0], dx);
    } else if (g.margins[0] > 0 && g.margins[0] < g.pageSize[0]) {
        at.left = toPixels(g.margins[0], dx);
    }
    if (box[3] > box[1] && box[3] <= g.pageSize[1] && matches(g.height, dy, box[3] - box[1])) {
        at.top = toPixels(g.pageSize[1] - box[3], dy);
    } else if (g.margins[1] > 0) {
        // The margin is the sheet's bottom edge to the raster's last line.
        const uint64_t sheetLines = toPixels(g.pageSize[1], dy);
        const uint64_t below = toPixels(g.margins[1], dy);
        if (sheetLines > below + g.height) at.top = static_cast<uint32_t>(sheetLines - below - g.height);
    }
    return at;
}

namespace {

// What makes the raster unreadable as its header describes it; empty when
// nothing does.
std::string rasterProblem(const RasterFormat& f, int channels) {
    // The order of the checks matters: the pixel size needs a known channel count, and
    // minimumBytesPerLine yields 0 for an unknown colour order.
    if (channels == 0) {
        return "the raster's colour space " + colorSpaceName(f.colorSpace) +
               " cannot be printed (the filter takes W, sW, K, RGB, sRGB, CMYK and KCMY)";
    }
    if (f.order != ColorOrder::Chunked && f.order != ColorOrder::Banded && f.order != ColorOrder::Planar) {
        return "the raster's colour order " + std::to_string(static_cast<uint32_t>(f.order)) + " is unknown";
    }
    if (f.bitsPerColor != 1 && f.bitsPerColor != 2 && f.bitsPerColor != 4 && f.bitsPerColor != 8 &&
        f.bitsPerColor != 16) {
        return "the raster has " + std::to_string(f.bitsPerColor) +
               " bits per colour; the filter takes 1, 2, 4, 8 or 16";
    }
    // Only a chunked pixel holds all its channels: 2-bit CMYK must say 8 bits per pixel chunked,
    // but 2 when banded or planar.
    const uint32_t expectedPixelBits =
        f.order == ColorOrder::Chunked ? f.bitsPerColor * static_cast<uint32_t>(channels) : f.bitsPerColor;
    if (f.bitsPerPixel != expectedPixelBits) {
        return "the raster header gives " + std::to_string(f.bitsPerPixel) +
               " bits per pixel where its colour space, order and depth make " + std::to_string(expectedPixelBits);
    }
    // The size must match exactly, so lines with padding are refused as well. placeOnLine depends
    // on this when it splits a banded line evenly among the channels.
    if (f.bytesPerLine != minimumBytesPerLine(f)) {
        return "the raster header gives " + std::to_string(f.bytesPerLine) + " bytes per line where its width of " +
               std::to_string(f.width) + " pixels and its depth make " + std::to_string(minimumBytesPerLine(f));
    }
    return {};
}

// The planes' pixel width and where the raster lies on the line; empty when
// the page fits the mode.
std::string placeOnLine(const RasterFormat& f, const ModeFacts& facts, uint32_t leftOffset, PagePlan& plan) {
    // Every plane of a mode has the same pixel width.
    const auto modeBits = static_cast<uint32_t>(facts.planes[0].bits);
    for (int i = 0; i < facts.inputPlanes; ++i) {
        if (static_cast<uint32_t>(facts.planes[static_cast<std::size_t>(i)].bits) != modeBits) {
            return "mode " + describeMode(plan.mode) + " mixes pixel widths, which the filter does not take";
        }
    }
    plan.pixelBits = modeBits;
    if (f.width == 0 || f.height == 0) return "the page is empty (width or height 0)";
    // Has to precede the computation of the offset, where the limit minus a larger width would
    // wrap to a huge value.
    if (f.width > widestLine(modeBits)) {
        return "the page is " + std::to_string(f.width) + " pixels wide; at " + std::to_string(modeBits) +
               " bits per pixel the printer takes at most " + std::to_string(widestLine(modeBits));
    }
    if (f.height > static_cast<uint32_t>(INT32_MAX)) return "the page has too many lines";
    // The offset shrinks so that the line stays within what the mode takes.
    plan.leftOffset = std::min(leftOffset, widestLine(modeBits) - f.width);
    // The blank pixels count too: an offset of 5 and a width of 10 at 2 bits make 30 bits, thus 4
    // bytes.
    plan.planeLineBytes = ((plan.leftOffset + f.width) * modeBits + 7) / 8;
    plan.channelLineBytes =
        f.order == ColorOrder::Banded ? f.bytesPerLine / static_cast<uint32_t>(plan.channels) : f.bytesPerLine;
    return {};
}

// Which raster channel feeds each plane. Black goes to the first black plane
// (K, or k when the mode has no K); a second black plane stays blank. Empty
// when every channel has a plane.
std::string mapChannels(const RasterFormat& f, PagePlan& plan) {
    bool blackPlaced = false;
    bool usedChannel[4] = {false, false, false, false};
    for (int i = 0; i < plan.inputPlanes; ++i) {
        PlanePlan& p = plan.planes[static_cast<std::size_t>(i)];
        p.channel = channelOf(f.colorSpace, p.ink);
        if (p.ink == Ink::Black) {
            // Both black planes get the same channel from channelOf; without this the black would
            // be printed twice.
            if (blackPlaced) p.channel = -1;
            blackPlaced = true;
        }
        if (p.channel >= 0) usedChannel[p.channel] = true;
    }
    for (int c = 0; c < plan.channels; ++c) {
        // A channel without a plane would silently lose its ink, so the page is refused. The
        // reverse is allowed: a K raster in a colour mode leaves the other planes blank.
        if (!usedChannel[c]) {
            return "mode " + describeMode(plan.mode) + " has no plane for the " + colorSpaceName(f.colorSpace) +
                   " raster's channel " + std::to_string(c) + " (a black-only mode takes K, W or sW rasters)";
        }
    }
    return {};
}

// Whether a plane of the mode prints fewer levels than a raster of `bits`
// bits per colour has values.
bool fewerLevelsThanValues(const ModeFacts& facts, uint32_t bits) {
    for (int i = 0; i < facts.inputPlanes; ++i) {
        // Levels include 0 for no ink, so a plane with 3 levels cannot hold the 4 values of a
        // 2-bit raster.
        if (static_cast<uint32_t>(facts.planes[static_cast<std::size_t>(i)].levels) < (1u << bits)) return true;
    }
    return false;
}

// The level of every raster value on each plane, by the policy.
void fillLevelTables(const RasterFormat& f, LevelPolicy policy, PagePlan& plan) {
    // The depth is at most 4 bits here, as levelOf with its 16 entries requires: planPage has
    // already sent off pages whose depth differs from the mode's, and widestLine rules out deeper
    // modes.
    const uint32_t top = (1u << f.bitsPerColor) - 1;
    const bool inverted = invertedSpace(f.colorSpace);
    for (int i = 0; i < plan.inputPlanes; ++i) {
        PlanePlan& p = plan.planes[static_cast<std::size_t>(i)];
        const uint32_t topLevel = p.levels > 0 ? p.levels - 1u : 0u;
        p.levelOf.fill(-1);
        for (uint32_t v = 0; v <= top; ++v) {
            // Turns luminance into an amount of ink: in a 2-bit W raster, 0 (black) becomes 3 and
            // 3 (white) becomes 0.
            const uint32_t ink = inverted ? top - v : v;
            int32_t level = -1;
            switch (policy) {
                // For a 2-bit raster on a plane with 3 levels, the values 0 to 3 become 0, 1, 2,
                // 2.
                case LevelPolicy::Clamp: level = static_cast<int32_t>(std::min(ink, topLevel)); break;
                // Adding `top` before dividing by twice `top` rounds to the nearest level. Scale
                // pages with too few levels on a plane are halftoned instead, so distinct values
                // keep distinct levels here.
                case LevelPolicy::Scale: level = static_cast<int32_t>((2 * ink * topLevel + top) / (2 * top)); break;
                // The -1 does not fail the planning; the page is refused only when convertLine
                // meets such a value in a line.
                case LevelPolicy::Strict: level = ink <= topLevel ? static_cast<int32_t>(ink) : -1; break;
            }
            p.levelOf[v] = static_cast<int16_t>(level);
        }
    }
}

}  // namespace

// Works in steps that build on each other: mode facts, raster checks, placement, then either the
// contone choice or the channel map and level tables. After a failure the plan is only partly
// filled and must not be used. The format and mode passed in must not refer into `plan`, which is
// reset before they are read.
bool planPage(const RasterFormat& f, const ModeSettings& mode, LevelPolicy policy, PagePlan& plan, std::string* why,
              uint32_t leftOffset) {
    auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    plan = PagePlan{};
    plan.format = f;
    plan.mode = mode;
    plan.policy = policy;

    const ModeFacts* facts = findModeFacts(mode);
    if (facts == nullptr) return fail("mode " + describeMode(mode) + " is not a print mode of this printer");
    plan.modeRow = facts->row;
    plan.planeConfig = static_cast<uint16_t>(facts->planeConfig);
    plan.inputPlanes = facts->inputPlanes;
    for (int i = 0; i < plan.inputPlanes; ++i) {
        PlanePlan& p = plan.planes[static_cast<std::size_t>(i)];
        const InputPlaneFacts& plane = facts->planes[static_cast<std::size_t>(i)];
        p.letter = plane.ink;
        p.ink = inkOfLetter(p.letter);
        p.levels = static_cast<uint16_t>(plane.levels);
    }
    plan.channels = channelCount(f.colorSpace);
    if (std::string problem = rasterProblem(f, plan.channels); !problem.empty()) return fail(problem);
    // Also sets plan.pixelBits, with which the halftone decision below compares the raster's
    // depth.
    if (std::string problem = placeOnLine(f, *facts, leftOffset, plan); !problem.empty()) return fail(problem);

    // A raster at another depth than the mode's, or in RGB, is taken as
    // contone and halftoned for the mode's planes. So is one at the mode's
    // depth spread over a plane of fewer levels than the depth has values:
    // the rasteriser's dither, mapped value for value onto fewer levels,
    // would lose its tone, which diffusion onto the levels keeps.
    plan.halftone = f.bitsPerColor != plan.pixelBits || plan.channels == 3 ||
                    (policy == LevelPolicy::Scale && fewerLevelsThanValues(*facts, f.bitsPerColor));
    if (plan.halftone) {
        const bool colourMode = facts->hasInk('C');
        // One-channel rasters, and any raster in a mode without cyan, are reduced to gray;
        // otherwise the channel count chooses between RGB and CMYK.
        plan.contone = plan.channels == 1 || !colourMode ? ContoneSpace::Gray
                       : plan.channels == 3              ? ContoneSpace::RGB
                                                         : ContoneSpace::CMYK;
        return true;
    }
    // Reached only by pages printed value for value. A CMYK raster that gets here in a black-only
    // mode is refused, whereas one at another depth has already been accepted as gray.
    if (std::string problem = mapChannels(f, plan); !problem.empty()) return fail(problem);
    fillLevelTables(f, policy, plan);
    return true;
}

// The views point into the caller's line buffers, which must outlive them. Entries beyond
// plan.channels keep a null pointer.
std::array<ChannelView, 4> channelViews(const PagePlan& plan, const uint8_t* line,
                                        std::span<const uint8_t* const> planarLines) {
    std::array<ChannelView, 4> views{};
    const RasterFormat& f = plan.format;
    for (int c = 0; c < plan.channels; ++c) {
        ChannelView& v = views[static_cast<std::size_t>(c)];
        switch (f.order) {
            // In chunked 2-bit CMYK, channel 2 starts at bit 4 and recurs every 8 bits.
            case ColorOrder::Chunked: v = {line, static_cast<uint32_t>(c) * f.bitsPerColor, f.bitsPerPixel}; break;
            case ColorOrder::Banded:
                v = {line + static_cast<std::size_t>(c) * plan.channelLineBytes, 0, f.bitsPerColor};
                break;
            case ColorOrder::Planar:
                // A channel with no line passed gets a null view: convertLine leaves its plane
                // blank and contoneLine reads its samples as 0.
                v = {static_cast<std::size_t>(c) < planarLines.size() ? planarLines[static_cast<std::size_t>(c)]
                                                                      : nullptr,
                     0, f.bitsPerColor};
                break;
        }
    }
    return views;
}

// Needs a plan that is not halftoned, as only then are channels and level tables filled. Writes
// one byte per pixel from the raster's first pixel on; plan.leftOffset is not applied here.
bool convertLine(const PagePlan& plan, const std::array<ChannelView, 4>& views, std::span<std::vector<uint8_t>> out,
                 std::span<bool> inked, LevelFault* fault) {
    const uint32_t bits = plan.pixelBits;
    const uint32_t width = plan.format.width;
    for (int i = 0; i < plan.inputPlanes; ++i) {
        const PlanePlan& p = plan.planes[static_cast<std::size_t>(i)];
        uint8_t* dst = out[static_cast<std::size_t>(i)].data();
        // Clearing first is what leaves a plane without a channel blank, and it removes the
        // previous line from a reused buffer.
        std::fill_n(dst, width, uint8_t{0});
        bool any = false;
        const ChannelView* view = p.channel >= 0 ? &views[static_cast<std::size_t>(p.channel)] : nullptr;
        if (view != nullptr && view->data != nullptr) {
            uint32_t bit = view->firstBit;
            for (uint32_t x = 0; x < width; ++x, bit += view->strideBits) {
                const uint32_t value = readBits(view->data, bit, bits);
                const int16_t level = p.levelOf[value];
                if (level < 0) {
                    // Reports the value as it stands in the raster, before any inversion for W or
                    // sW.
                    if (fault) *fault = {i, x, value};
                    return false;
                }
                dst[x] = static_cast<uint8_t>(level);
                any = any || level != 0;
            }
        }
        // Judged by levels and not raster values, so a white W line, all top values, counts as
        // having no ink.
        inked[static_cast<std::size_t>(i)] = any;
    }
    return true;
}

// Meant for halftoned plans, since planPage chooses plan.contone only for those. `out` needs 1, 3
// or 4 bytes per pixel, stored side by side; gray and RGB are light with 255 as white, CMYK is ink
// with 0 as none.
void contoneLine(const PagePlan& plan, const std::array<ChannelView, 4>& views, uint8_t* out) {
    const RasterFormat& f = plan.format;
    const uint32_t bits = f.bitsPerColor;
    const uint32_t top = bits >= 8 ? 255 : (1u << bits) - 1;
    // One raster sample as 8 bits: the high byte of a 16-bit sample (in the
    // machine's order, as libcups hands it over), small depths spread out.
    auto sample = [&](int channel, uint32_t x) -> uint32_t {
        const ChannelView& v = views[static_cast<std::size_t>(channel)];
        if (v.data == nullptr) return 0;
        const uint64_t bit = v.firstBit + uint64_t{x} * v.strideBits;
        if (bits == 16) {
            uint16_t word;
            // Copied bytewise because the line pointer need not be aligned for a 16-bit read.
            std::memcpy(&word, v.data + (bit >> 3), sizeof word);
            return word >> 8;
        }
        if (bits == 8) return v.data[bit >> 3];
        // The top value divides 255 evenly at 1, 2 and 4 bits, so the spread is exact: a 2-bit 2
        // becomes 2 * 255 / 3 = 170.
        return readBits(v.data, static_cast<uint32_t>(bit), bits) * 255 / top;
    };
    const bool light = invertedSpace(f.colorSpace) || plan.channels == 3;
    const bool kFirst = f.colorSpace == kSpaceKcmy;
    for (uint32_t x = 0; x < f.width; ++x) {
        if (plan.contone == ContoneSpace::Gray) {
            // Starts at paper white, which the four-channel case dims ink by ink: a cyan of 128
            // alone leaves 255 * 127 / 255 = 127, and a full black leaves 0. All four channels are
            // treated alike, so KCMY needs no reordering there.
            uint32_t lightness = 255;
            if (plan.channels == 1) {
                // K counts ink, so it is complemented into light; W and sW are light already.
                lightness = light ? sample(0, x) : 255 - sample(0, x);
            } else if (plan.channels == 3) {
                // The weights add up to 256, so white stays 255, and the 128 rounds to nearest.
                lightness = (sample(0, x) * 77 + sample(1, x) * 150 + sample(2, x) * 29 + 128) >> 8;
            } else {
                // What is left of the light through every ink.
                for (int c = 0; c < 4; ++c) lightness = lightness * (255 - sample(c, x)) / 255;
            }
            out[x] = static_cast<uint8_t>(lightness);
        } else if (plan.contone == ContoneSpace::RGB) {
            for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(sample(c, x));
        } else {
            // Rotates KCMY into CMYK: output 0 takes channel 1 (cyan) and output 3 takes channel 0
            // (black).
            for (int c = 0; c < 4; ++c) out[4 * x + c] = static_cast<uint8_t>(sample(kFirst ? (c + 1) % 4 : c, x));
        }
    }
}

}  // namespace inkband::filter
