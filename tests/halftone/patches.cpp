/*
 * Feeds a page to a Halftoner one line at a time and gathers the levels it writes, plane by plane.
 * A uniform patch is built as a single line that the page routine repeats down the height. A
 * refused configuration records a test failure and yields no planes, so callers check for that
 * before reading any.
 */
#include "patches.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace inkband::halftone::test {

namespace {

int channelsOf(Space s) { return s == Space::Gray ? 1 : s == Space::RGB ? 3 : 4; }

}  // namespace

double Printed::mean(std::size_t p) const {
    double sum = 0;
    for (uint8_t v : planes.at(p)) sum += v;
    return sum / static_cast<double>(planes.at(p).size());
}

// Needs a plane with at least one pixel, as the iterator is dereferenced unchecked; at() throws
// when there is no plane p.
int Printed::highest(std::size_t p) const { return *std::max_element(planes.at(p).begin(), planes.at(p).end()); }

Printed printPage(const InputFormat& in, const std::vector<PlaneTarget>& planes, const std::vector<uint16_t>& samples,
                  uint32_t height, const Options& options) {
    Printed printed;
    std::string error;
    auto halftoner = Halftoner::create(in, planes, options, error);
    if (!halftoner) {
        ADD_FAILURE() << "refused: " << error;
        return printed;
    }
    printed.width = in.width;
    printed.height = height;
    printed.planes.assign(planes.size(), std::vector<uint8_t>(std::size_t{in.width} * height));
    const std::size_t lineSamples = std::size_t{in.width} * static_cast<std::size_t>(channelsOf(in.space));
    std::vector<uint8_t> line(lineSamples * (in.bitsPerSample == 16 ? 2 : 1));
    std::vector<uint8_t*> out(planes.size());
    for (uint32_t y = 0; y < height; ++y) {
        // Exactly one line of samples is reused for every row; otherwise there must be height *
        // lineSamples of them.
        const std::size_t from = (samples.size() == lineSamples ? 0 : y * lineSamples);
        for (std::size_t i = 0; i < lineSamples; ++i) {
            const uint16_t s = samples[from + i];
            if (in.bitsPerSample == 16) {
                std::memcpy(line.data() + 2 * i, &s, 2);
            } else {
                // Keeps the low byte only, so 8-bit samples must be given as 0 to 255.
                line[i] = static_cast<uint8_t>(s);
            }
        }
        // Aimed afresh at row y of each plane for every line.
        for (std::size_t p = 0; p < planes.size(); ++p) out[p] = printed.planes[p].data() + std::size_t{y} * in.width;
        halftoner->processLine(line.data(), out);
    }
    return printed;
}

Printed printUniform(const InputFormat& in, const std::vector<PlaneTarget>& planes, const std::vector<uint16_t>& pixel,
                     uint32_t height, const Options& options) {
    std::vector<uint16_t> line;
    // The pixel needs one value per channel: three for RGB at width 64 make 192, the line length
    // printPage recognises and repeats.
    for (uint32_t x = 0; x < in.width; ++x) line.insert(line.end(), pixel.begin(), pixel.end());
    return printPage(in, planes, line, height, options);
}

}  // namespace inkband::halftone::test
