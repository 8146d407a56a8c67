// Netpbm PAM pages for tests, plain or xz-compressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inkband::test {

struct PamPage {
    int width = 0;
    int height = 0;
    int depth = 0;
    int maxval = 0;
    bool lightness = false;        // GRAYSCALE: a sample is paper lightness, MAXVAL no ink
    std::vector<uint8_t> samples;  // height rows of width tuples of depth bytes

    uint8_t sample(int x, int y, int plane) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * depth + plane];
    }
    // The ink level at the pixel, 0 for none, whatever the tuple type.
    unsigned ink(int x, int y, int plane) const {
        const unsigned v = sample(x, y, plane);
        return lightness ? static_cast<unsigned>(maxval) - v : v;
    }
};

// Reads every page of the file; false with a message in `error` on failure.
bool readPamFile(const std::string& path, std::vector<PamPage>& pages, std::string& error);

// The corpus folder, or empty when it is not there.
std::string corpusDir();

}  // namespace inkband::test
