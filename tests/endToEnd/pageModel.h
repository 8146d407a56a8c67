// Pages of raster lines for end-to-end tests, and what the printer must
// receive for them.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "inkband/facts/modeTable.h"
#include "support/job.h"

namespace inkband::test {

// One supported mode of each of the table's 13 contents.
struct ContentMode {
    int content;  // 1..13
    ModeSettings settings;
    ModeRecord record;
};
std::vector<ContentMode> contentModes();

ModeChoice choiceOf(const ModeSettings& settings);

struct InputLine {
    int32_t lineNumber = 0;
    std::vector<PlaneInput> planes;  // one per input plane
};

struct PageOfLines {
    std::vector<InputLine> lines;  // in increasing line number
};

// Bits per pixel of input plane i of the mode.
int pixelBits(const ModeRecord& record, int plane);
int inputPlanes(const ModeRecord& record);
// ORs `value` into pixel x of a line of `bits`-bit pixels (the first pixel
// in the high bits of its byte).
void setPixel(ByteVector& bytes, int x, int bits, unsigned value);

// A random page: lines at random positions (gaps of many bands, lines at
// every sub-line, null planes, empty and partial spans, ink outside spans).
PageOfLines randomPage(const ModeRecord& record, uint16_t lineWidth, std::mt19937& random);

// What each output plane must print, by identifier: lines by number, each
// the plane's bytes (pixels outside the span cleared; in the eight-plane
// configuration, through the level tables).
using PlanePrint = std::map<uint8_t, std::map<int32_t, ByteVector>>;
PlanePrint expectedPrint(const ModeRecord& record, const PageOfLines& page);

// Runs the page's lines through the job (produce and complete each) and
// returns false with a message on a status other than OUT_OK.
bool produceAll(Job& job, PageOfLines page, std::string& error);

// Compares the reader's reconstruction of page `index` of `stream` with the
// expected print; empty when they agree.
std::string comparePage(const ByteVector& stream, std::size_t index, const PlanePrint& want, std::size_t width);

}  // namespace inkband::test
