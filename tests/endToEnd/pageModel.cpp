/*
 * Builds both sides of an end-to-end check: lines of pixels to feed a Job, and the bytes each
 * output plane must then hold. randomPage makes the input and expectedPrint derives the answer
 * from that same input, without looking at the stream. produceAll feeds the lines to the job, and
 * comparePage reads the finished stream back and sets it against the expectation in both
 * directions. All of them take pixel depth from the mode record, so page, expectation and job must
 * share one mode.
 */
#include "endToEnd/pageModel.h"

#include <algorithm>
#include <cstring>

#include "banding/separation.h"
#include "inkband/facts/commands.h"
#include "inkband/reader.h"

namespace inkband::test {

// For each content, takes the first table row whose plane configuration, level counts and pixel
// codes all match. A content that no row matches adds no entry, so the result can be shorter than
// the content table.
std::vector<ContentMode> contentModes() {
    std::vector<ContentMode> modes;
    for (int c = 0; c < static_cast<int>(kModeContents.size()); ++c) {
        const ModeContent& content = kModeContents[c];
        for (int row = 0; row < MODE_ROWS; ++row) {
            const ModeRecord& record = modeRecord(row);
            bool same = record.planeConfig == content.planeConfig;
            for (int p = 0; p < 5 && same; ++p)
                same = record.planeModes[p].levelCount == content.planeModes[p].levelCount &&
                       record.planeModes[p].pixelCode == content.planeModes[p].pixelCode;
            if (!same) continue;
            ContentMode mode{c + 1, {}, record};
            modeSettingsForRow(row, mode.settings);
            modes.push_back(mode);
            break;
        }
    }
    return modes;
}

ModeChoice choiceOf(const ModeSettings& s) {
    return {s.modeCode, s.modeOption1, s.modeOption2, s.modeOption3, s.modeOption4, s.modeOption5};
}

// The low five bits of the pixel code give the depth, with 0 meaning 4 bits: codes 0 and 32 both
// yield 4, and 34 yields 2. Callers divide 8 by the result, so it must divide a byte evenly.
int pixelBits(const ModeRecord& record, int plane) {
    const int code = record.planeModes[plane].pixelCode & 31;
    return code == 0 ? 4 : code;
}

int inputPlanes(const ModeRecord& record) { return record.planeConfig == 4 ? 5 : record.planeConfig == 2 ? 1 : 4; }

// With 2-bit pixels, x = 5 lands in byte 1 with shift 8 - 2 * 2 = 4, so bits 5 and 4. The value
// must fit in `bits`, or it spills into the pixel to its left.
void setPixel(ByteVector& bytes, int x, int bits, unsigned value) {
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    bytes[x / perByte] = static_cast<uint8_t>(bytes[x / perByte] | (value << shift));
}

namespace {

// Needs at least two levels, since ink values are drawn from 1 to levels - 1.
PlaneInput randomPlane(const ModeRecord& record, int plane, uint16_t lineWidth, std::mt19937& random) {
    PlaneInput input;
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) return input;  // null data
    const int bits = pixelBits(record, plane);
    const unsigned levels = record.planeModes[plane].levelCount;
    // One plane in four may be narrower than the line, down to about half: a width of 100 gives 50
    // to 100.
    input.width = static_cast<uint16_t>(random() % 4 == 0 ? lineWidth - random() % (lineWidth / 2 + 1) : lineWidth);
    if (input.width == 0) input.width = lineWidth;
    const std::size_t bytes = (static_cast<std::size_t>(input.width) * bits + 7) / 8;
    input.bytes.assign(bytes, 0);
    if (random() % 3 == 0) input.leftSkip = static_cast<uint16_t>(random() % (input.width + 1));
    // Drawn from what the left skip leaves, so the two skips never add up to more than the width;
    // when they equal it, the span is empty.
    if (random() % 3 == 0) input.rightSkip = static_cast<uint16_t>(random() % (input.width - input.leftSkip + 1));
    // Density from sparse dots to solid runs; ink also outside the span.
    const unsigned density = kind < 4 ? 2 : kind < 7 ? 30 : 95;
    const bool runs = random() % 2 == 0;
    unsigned value = 1 + random() % (levels - 1);
    for (int x = 0; x < input.width; ++x) {
        // In a run the previous value is kept seven times in eight, so neighbours tend to share a
        // level; density still decides whether each pixel gets ink.
        if (runs && random() % 8 != 0) {
            if (random() % 100 < density) setPixel(input.bytes, x, bits, value);
            continue;
        }
        value = 1 + random() % (levels - 1);
        if (random() % 100 < density) setPixel(input.bytes, x, bits, value);
    }
    return input;
}

// Walks every pixel the bytes can hold, padding included. For 1-bit pixels with width 10, left
// skip 3 and right skip 2, pixels 3 to 7 stay and 8 to 15 are cleared.
void clearOutsideSpan(ByteVector& bytes, const PlaneInput& input, int bits) {
    for (int x = 0; x < static_cast<int>(bytes.size() * 8 / bits); ++x) {
        if (x >= input.leftSkip && x < input.width - input.rightSkip) continue;
        const int perByte = 8 / bits;
        const int shift = 8 - bits * (x % perByte + 1);
        bytes[x / perByte] = static_cast<uint8_t>(bytes[x / perByte] & ~(((1u << bits) - 1) << shift));
    }
}

}  // namespace

PageOfLines randomPage(const ModeRecord& record, uint16_t lineWidth, std::mt19937& random) {
    PageOfLines page;
    int32_t line = static_cast<int32_t>(random() % 3 == 0 ? random() % 200 : 0);
    const int count = 5 + static_cast<int>(random() % 60);
    for (int k = 0; k < count; ++k) {
        InputLine input;
        input.lineNumber = line;
        for (int p = 0; p < inputPlanes(record); ++p) input.planes.push_back(randomPlane(record, p, lineWidth, random));
        page.lines.push_back(std::move(input));
        const unsigned step = static_cast<unsigned>(random() % 20);
        // Each branch advances by at least 1, so line numbers strictly increase and none repeats.
        // The last one moves 16 or more lines, which always leaves the current 16-line band.
        line += step < 12   ? 1
                : step < 17 ? 1 + static_cast<int32_t>(random() % 20)
                            : 16 + static_cast<int32_t>(random() % 400);
    }
    return page;
}

PlanePrint expectedPrint(const ModeRecord& record, const PageOfLines& page) {
    PlanePrint print;
    const auto ids = planeIdentifiers(record.planeConfig);
    for (const InputLine& line : page.lines) {
        for (std::size_t p = 0; p < line.planes.size(); ++p) {
            const PlaneInput& input = line.planes[p];
            // Null data leaves no entry, so comparePage accepts only blank output there. A plane
            // with bytes but an empty span still gets an entry, all zeros.
            if (input.bytes.empty()) continue;
            const int bits = pixelBits(record, static_cast<int>(p));
            ByteVector masked = input.bytes;
            clearOutsideSpan(masked, input, bits);
            if (!isEightPlaneConfig(record.planeConfig)) {
                print[ids[p]][line.lineNumber] = masked;
                continue;
            }
            // Each input plane feeds two output planes, p and p + 4, each through its own table.
            // The tables are indexed by a whole byte, so the pixels packed in it are converted
            // together.
            for (int j : {static_cast<int>(p), static_cast<int>(p) + 4}) {
                ByteVector out(masked.size(), 0);
                for (std::size_t x = 0; x < masked.size(); ++x) out[x] = SeparationTables[j][masked[x]];
                print[ids[j]][line.lineNumber] = out;
            }
        }
    }
    return print;
}

// Works on its own copy of the page, so the caller can still derive the expected print from the
// original afterwards.
bool produceAll(Job& job, PageOfLines page, std::string& error) {
    for (InputLine& line : page.lines) {
        const int16_t status = job.produce(line.lineNumber, line.planes);
        if (status != OUT_OK || job.lastCompleteStatus() != OUT_OK) {
            error = "line " + std::to_string(line.lineNumber) + ": status " + std::to_string(status);
            return false;
        }
    }
    return true;
}

std::string comparePage(const ByteVector& stream, std::size_t index, const PlanePrint& want, std::size_t width) {
    const reader::StreamReport report = reader::readStream(stream);
    if (!report.ok())
        return "stream fails the check at byte " + std::to_string(report.violations[0].offset) + ": " +
               report.violations[0].message;
    if (index >= report.pages.size()) return "page " + std::to_string(index) + " missing";
    const reader::Page& page = report.pages[index];
    if (page.bandHeight != 16) return "band height " + std::to_string(page.bandHeight);
    for (const auto& [id, lines] : want) {
        const reader::PlanePage* plane = page.plane(id);
        for (const auto& [n, bytes] : lines) {
            // A plane absent from the page counts as blank, so it agrees with an expected line of
            // zeros. Here `width` is a count of bytes.
            const ByteVector got =
                plane == nullptr ? ByteVector(width, 0) : plane->line(static_cast<std::size_t>(n), width);
            if (!reader::sameLineBytes(got, bytes))
                return "plane " + std::string(reader::planeName(id)) + " line " + std::to_string(n) + ": " +
                       firstDifference(reader::lineAtWidth(got, width), reader::lineAtWidth(bytes, width));
        }
    }
    // Nothing is printed that was not handed over.
    for (const reader::PlanePage& plane : page.planes) {
        const auto found = want.find(plane.id);
        for (std::size_t n = 0; n < plane.lines.size(); ++n) {
            // Blank lines are skipped because a plane may hold them between or around the lines
            // handed over; only ink on an unexpected line is an error.
            if (std::all_of(plane.lines[n].begin(), plane.lines[n].end(), [](uint8_t b) { return b == 0; })) continue;
            if (found == want.end() || found->second.count(static_cast<int32_t>(n)) == 0)
                return "plane " + std::string(reader::planeName(plane.id)) + " line " + std::to_string(n) +
                       " printed but never handed over";
        }
    }
    return {};
}

}  // namespace inkband::test
