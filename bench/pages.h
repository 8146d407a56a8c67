// The pages the benchmarks run on: plane lines built once, before timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/output.h"

namespace inkband::bench {

// A mode and a page in it: every line's plane lines, line y's plane p at
// bytes + (y * planes + p) * lineBytes.
struct PageCase {
    std::string page;  // file name without .pam.xz, or a synthetic page
    std::string mode;  // short label of the mode
    int planeConfig = 0;
    int16_t modeCode = 0;
    int16_t options[5] = {0, 0, 0, 0, 0};  // modeOption1..5
    int bits = 1;                          // bits per pixel of the input planes
    int planes = 1;                        // input planes
    int width = 0;                         // pixels
    int height = 0;
    int lineBytes = 0;
    bool shared = false;  // a page of the shared corpus
    bool blank = false;   // a page with no ink
    bool photo = false;   // a photograph (a page whose file name begins with "photo")
    std::vector<uint8_t> bytes;

    uint8_t* line(int y, int p) { return bytes.data() + (static_cast<std::size_t>(y) * planes + p) * lineBytes; }
    std::size_t planeBytes() const { return bytes.size(); }
    std::string name() const { return page + "/" + mode; }
};

JobSettings settingsOf(const PageCase& c);

// One line set per line of the case, pointing into its plane lines (or,
// with `nullPlanes`, with every plane null).
std::vector<RasterLineSet> lineSetsOf(PageCase& c, bool nullPlanes = false);

// Every fitting case of every PAM page in the folder (or the given files),
// then the pages with no ink. Messages go to stderr.
std::vector<PageCase> loadCases(const std::vector<std::string>& files, bool shared);

// The .pam and .pam.xz files of a folder, sorted.
std::vector<std::string> pamFilesIn(const std::string& folder);

}  // namespace inkband::bench
