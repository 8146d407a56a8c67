/*
 * Turns PAM pages into the packed plane lines and settings that the benchmarks feed to the output
 * module. loadCases reads each file, tries its first page against a table of modes and builds one
 * case per match: makeCase sets the geometry and mode, then fillLines, which depends on that
 * geometry, allocates and packs the samples. settingsOf and lineSetsOf later derive the module's
 * inputs from a finished case. The line sets point into the case's own buffer, so the case must
 * outlive them.
 */
#include "pages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "inkband/facts/modeTable.h"
#include "support/pam.h"

namespace inkband::bench {
namespace {

// A page fits a row when its depth is equal and its MAXVAL lies in minMax..maxMax, so one page can
// fit several rows. Four planes with MAXVAL 3 give c1-2bit and c3-2bit; with MAXVAL 5 they give
// c5-8plane and c1-4bit.
struct ModeFit {
    int depth;   // PAM planes
    int maxMax;  // highest MAXVAL it takes
    int minMax;  // lowest MAXVAL it is meant for
    const char* label;
    int planeConfig;
    int bits;
    int16_t modeCode;
    int16_t options[5];
};

// The modes each kind of page runs in: K pages in configuration 2, CMYK
// pages in configurations 1 and 3, 4-bit CMYK pages in configuration 5 and
// in a 4-bit four-plane mode.
constexpr ModeFit kFits[] = {
    {1, 1, 1, "c2-1bit", 2, 1, 0, {0, 0, 2, 2, 15}},    {1, 3, 2, "c2-2bit", 2, 2, 0, {0, 0, 2, 2, 10}},
    {4, 1, 1, "c1-1bit", 1, 1, 0, {0, 0, 1, 0, 15}},    {4, 1, 1, "c3-1bit", 3, 1, 0, {0, 0, 4, 0, 15}},
    {4, 3, 2, "c1-2bit", 1, 2, 0, {0, 0, 1, 0, 10}},    {4, 3, 2, "c3-2bit", 3, 2, 0, {0, 0, 4, 0, 10}},
    {4, 15, 4, "c5-8plane", 5, 4, 51, {0, 0, 1, 0, 0}}, {4, 15, 4, "c1-4bit", 1, 4, 0, {0, 0, 1, 0, 5}},
};

void fillLines(PageCase& c, const test::PamPage* pam) {
    // Rounds up to whole bytes: 4958 pixels take 620 bytes at 1 bit and 2479 at 4 bits.
    c.lineBytes = (c.width * c.bits + 7) / 8;
    // The zero fill matters twice: the packing below only ORs in nonzero levels, and a page
    // without a PAM source is complete at this point.
    c.bytes.assign(static_cast<std::size_t>(c.lineBytes) * c.planes * c.height, 0);
    if (pam == nullptr) return;
    const int perByte = 8 / c.bits;
    const int mask = (1 << c.bits) - 1;
    for (int y = 0; y < c.height; ++y) {
        for (int p = 0; p < c.planes; ++p) {
            uint8_t* line = c.line(y, p);
            for (int x = 0; x < c.width; ++x) {
                const unsigned v = pam->ink(x, y, p) & mask;
                // The leftmost pixel goes into the top bits. At 2 bits, pixel 5 is in byte 5 / 4 =
                // 1 with shift 8 - 2 * 2 = 4, so level 3 becomes 0x30. The mask above keeps a
                // level from spilling into its neighbour.
                if (v != 0) line[x / perByte] |= static_cast<uint8_t>(v << (8 - c.bits * (x % perByte + 1)));
            }
        }
    }
}

PageCase makeCase(const std::string& page, const ModeFit& fit, int width, int height, bool shared) {
    PageCase c;
    c.page = page;
    c.mode = fit.label;
    c.planeConfig = fit.planeConfig;
    c.modeCode = fit.modeCode;
    std::copy(std::begin(fit.options), std::end(fit.options), c.options);
    c.bits = fit.bits;
    c.planes = fit.depth;
    c.width = width;
    c.height = height;
    c.shared = shared;
    return c;
}

}  // namespace

JobSettings settingsOf(const PageCase& c) {
    JobSettings s;
    // Clearing has to come first, since it would wipe the mode settings and the line width.
    std::memset(&s, 0, sizeof s);
    writeModeSettings({c.modeCode, c.options[0], c.options[1], c.options[2], c.options[3], c.options[4]}, s);
    s.lineWidth = static_cast<uint16_t>(c.width);
    return s;
}

// Planes past c.planes stay zeroed. The pointers hold until c.bytes is reallocated or destroyed;
// with nullPlanes the width is still set and only the data pointer is null.
std::vector<RasterLineSet> lineSetsOf(PageCase& c, bool nullPlanes) {
    std::vector<RasterLineSet> sets(static_cast<std::size_t>(c.height));
    for (int y = 0; y < c.height; ++y) {
        RasterLineSet& s = sets[static_cast<std::size_t>(y)];
        std::memset(&s, 0, sizeof s);
        s.lineNumber = y;
        for (int p = 0; p < c.planes; ++p)
            s.lines[p] = PlaneLine{nullPlanes ? nullptr : c.line(y, p), static_cast<uint16_t>(c.width), 0, 0, 0};
    }
    return sets;
}

std::vector<std::string> pamFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    // The error code overloads report through this variable instead of throwing, so a missing
    // folder yields an empty list.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const auto endsWith = [&](const char* tail) {
            const std::size_t n = std::strlen(tail);
            return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
        };
        if (endsWith(".pam.xz") || endsWith(".pam")) files.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting keeps the order of the cases the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<PageCase> loadCases(const std::vector<std::string>& files, bool shared) {
    std::vector<PageCase> cases;
    // Size of the no-ink pages when no file can be read; otherwise they take the size of the last
    // page read, even one that fitted no mode.
    int width = 4958, height = 7017;
    for (const std::string& file : files) {
        std::vector<test::PamPage> pams;
        std::string error;
        if (!test::readPamFile(file, pams, error) || pams.empty()) {
            std::fprintf(stderr, "skipping %s: %s\n", file.c_str(), error.c_str());
            continue;
        }
        const test::PamPage& pam = pams[0];
        std::string page = std::filesystem::path(file).filename().string();
        // Cuts at the first ".pam", so "photo1.pam.xz" becomes "photo1"; a name without it is kept
        // whole.
        page = page.substr(0, page.find(".pam"));
        int fitted = 0;
        for (const ModeFit& fit : kFits) {
            if (pam.depth != fit.depth || pam.maxval > fit.maxMax || pam.maxval < fit.minMax) continue;
            PageCase c = makeCase(page, fit, pam.width, pam.height, shared);
            c.photo = page.rfind("photo", 0) == 0;
            fillLines(c, &pam);
            cases.push_back(std::move(c));
            ++fitted;
        }
        if (fitted == 0) std::fprintf(stderr, "skipping %s: no mode fits it\n", file.c_str());
        width = pam.width;
        height = pam.height;
    }
    // Pages with no ink, in a one-plane and a four-plane mode.
    for (const ModeFit* fit : {&kFits[0], &kFits[2]}) {
        // The rows are picked by position, c2-1bit and c1-1bit, so reordering kFits changes which
        // modes the no-ink pages run in.
        PageCase c = makeCase("no-ink", *fit, width, height, false);
        c.blank = true;
        fillLines(c, nullptr);
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace inkband::bench
