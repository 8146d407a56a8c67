// Writes a small CMYK test chart as a Netpbm PAM page of ink levels for the
// print mode 0,0,0,1,0,5 (planes C M Y k; C and M levels 0..5, Y and k 0..3):
// a title in text-like strokes, a ramp per ink, blank bands, overlapping
// discs of the three colours, and fine strokes. Everything is made from
// formulas and a 4x4 ordered dither, so the page is the same on every run.
//
//     inkband_chart [OUT.pam]      (standard output without OUT)

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kDepth = 4;
constexpr std::array<int, kDepth> kTop{5, 5, 3, 3};  // highest level of C M Y k

// 5x7 glyphs, one row per string, '#' inked.
struct Glyph {
    char c;
    std::array<std::string_view, 7> rows;
};
constexpr Glyph kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'M', {"#   #", "## ##", "# # #", "#   #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
};

constexpr std::array<std::array<int, 4>, 4> kBayer{{{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};

struct Page {
    std::vector<std::uint8_t> samples = std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * kDepth, 0);
    void ink(int x, int y, int plane, int level) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
        std::uint8_t& s = samples[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * kDepth +
                                  static_cast<std::size_t>(plane)];
        if (level > s) s = static_cast<std::uint8_t>(level);
    }
    // A tone t in 0..1 as a dithered level of the plane.
    void tone(int x, int y, int plane, double t) {
        const double scaled = t * kTop[static_cast<std::size_t>(plane)];
        const int base = static_cast<int>(std::floor(scaled));
        const double threshold =
            (kBayer[static_cast<std::size_t>(y & 3)][static_cast<std::size_t>(x & 3)] + 0.5) / 16.0;
        ink(x, y, plane, std::min(kTop[static_cast<std::size_t>(plane)], base + (scaled - base > threshold ? 1 : 0)));
    }
};

void text(Page& page, int x0, int y0, int scale, std::string_view s, int plane) {
    for (const char c : s) {
        for (const Glyph& g : kFont) {
            if (g.c != c) continue;
            for (int r = 0; r < 7; ++r)
                for (int col = 0; col < 5; ++col)
                    if (g.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)] == '#')
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                page.ink(x0 + col * scale + dx, y0 + r * scale + dy, plane,
                                         kTop[static_cast<std::size_t>(plane)]);
        }
        x0 += 6 * scale;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Page page;
    // Title (lines 16..43) in k.
    text(page, 24, 16, 4, "INKBAND TEST CHART", 3);
    // Ramps, one per ink, 24 lines each from line 64, then a blank band.
    for (int plane = 0; plane < kDepth; ++plane)
        for (int y = 64 + plane * 28; y < 64 + plane * 28 + 24; ++y)
            for (int x = 24; x < kWidth - 24; ++x) page.tone(x, y, plane, (x - 24) / double(kWidth - 49));
    // Lines 176..207 stay blank. Discs of C, M and Y overlapping (208..343).
    const int cx[3] = {200, 260, 230};
    const int cy[3] = {255, 255, 300};
    for (int y = 208; y < 352; ++y)
        for (int x = 120; x < 340; ++x)
            for (int p = 0; p < 3; ++p) {
                const double d = std::hypot(x - cx[p], y - cy[p]);
                if (d < 44) page.tone(x, y, p, d < 36 ? 1.0 : 0.5);
            }
    // Fine strokes: verticals, diagonals and a dotted rule in k, beside the discs.
    for (int i = 0; i < 12; ++i)
        for (int y = 220; y < 340; ++y) page.ink(380 + i * 6, y, 3, 1 + i % 3);
    for (int i = 0; i < 10; ++i)
        for (int t = 0; t < 100; ++t) page.ink(470 + i * 12 + t / 4, 230 + t, 3, 3);
    for (int x = 380; x < kWidth - 24; x += 3) page.ink(x, 346, 3, 3);
    // A cyan-and-yellow frame around everything; the foot (352..399) has only it.
    for (int x = 8; x < kWidth - 8; ++x) {
        page.ink(x, 4, 0, 5);
        page.ink(x, kHeight - 5, 2, 3);
    }

    std::FILE* out = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 5\nTUPLTYPE CMYK\nENDHDR\n", kWidth, kHeight, kDepth);
    const bool ok = std::fwrite(page.samples.data(), 1, page.samples.size(), out) == page.samples.size();
    if ((out != stdout ? std::fclose(out) : std::fflush(out)) != 0 || !ok) {
        std::fputs("inkband_chart: write error\n", stderr);
        return 1;
    }
    return 0;
}
