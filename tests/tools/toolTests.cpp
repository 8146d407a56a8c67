// The inkband tool end to end: print -> dump --check -> render --pam gives
// back the input pages, for a mode of every table content and for corpus
// pages; bad input gives one message and leaves no stream behind.

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "banding/separation.h"
#include "inkband/facts/modeFacts.h"
#include "inkband/facts/modeTable.h"
#include "support/pam.h"
#include "tools/toolRun.h"

namespace fs = std::filesystem;

namespace {

using namespace inkband::tooltest;

// ---- Writing PAM pages ---------------------------------------------------

enum class Packing { Plain, Gzip, Xz };

// Writes the pages one after another, each with its own header, as a multi-page PAM stream.
// Samples are copied as raw bytes, so for a MAXVAL above 255 the caller must already have laid out
// two bytes for each sample. The order of the header lines matters: the round trip compares these
// bytes with what render writes.
Bytes pamBytes(const std::vector<inkband::test::PamPage>& pages, const std::string& tupltype = "") {
    Bytes out;
    for (const auto& p : pages) {
        std::string h = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) + "\nDEPTH " +
                        std::to_string(p.depth) + "\nMAXVAL " + std::to_string(p.maxval) + "\n";
        // Leaving the line out gives a header with no tuple type, which the no_tupltype case
        // needs.
        if (!tupltype.empty()) h += "TUPLTYPE " + tupltype + "\n";
        h += "ENDHDR\n";
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), p.samples.begin(), p.samples.end());
    }
    return out;
}

Bytes packed(const Bytes& plain, Packing packing) {
    if (packing == Packing::Plain) return plain;
    if (packing == Packing::Xz) {
        // The bound is large enough for any input of this size, so a single encode call can't run
        // out of room. `pos` then holds the bytes really used, and the buffer is cut to them.
        Bytes out(lzma_stream_buffer_bound(plain.size()));
        std::size_t pos = 0;
        EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, plain.data(), plain.size(), out.data(), &pos,
                                          out.size()),
                  LZMA_OK);
        out.resize(pos);
        return out;
    }
    z_stream z{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own format.
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is asked after deflateInit2 because the bound depends on the settings of the
    // stream. With the whole output fitting, one deflate call with Z_FINISH must reach
    // Z_STREAM_END, and no loop is needed.
    Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + 64);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A page of random levels below `levels[p]`, with blank bands, blank lines
// and blank margins, so that the module skips bands and trims lines.
inkband::test::PamPage randomPage(int width, int height, const std::vector<int>& levels, unsigned seed) {
    std::mt19937 rng(seed);
    inkband::test::PamPage page;
    page.width = width;
    page.height = height;
    page.depth = static_cast<int>(levels.size());
    page.maxval = *std::max_element(levels.begin(), levels.end()) - 1;
    page.samples.assign(static_cast<std::size_t>(width) * height * page.depth, 0);
    for (int y = 0; y < height; ++y) {
        if ((y >= 16 && y < 48) || y % 7 == 3) continue;  // two blank bands, blank lines
        const int left = static_cast<int>(rng() % 24);
        const int right = width - static_cast<int>(rng() % 24);
        for (int x = left; x < right; ++x)
            for (int p = 0; p < page.depth; ++p) {
                // Some lines carry one plane only, as black text does.
                if (y % 5 == 1 && p != page.depth - 1) continue;
                if (rng() % 3 == 0)
                    page.samples[(static_cast<std::size_t>(y) * width + x) * page.depth + p] =
                        static_cast<uint8_t>(rng() % static_cast<unsigned>(levels[p]));
            }
    }
    return page;
}

// A page with one value in every sample. The value isn't checked against maxval or against the
// levels of a mode, which lets the bad-input cases fill a page with a level that one plane can't
// carry.
inkband::test::PamPage flatPage(int width, int height, int depth, int maxval, uint8_t level = 1) {
    inkband::test::PamPage p;
    p.width = width;
    p.height = height;
    p.depth = depth;
    p.maxval = maxval;
    p.samples.assign(static_cast<std::size_t>(width) * height * depth, level);
    return p;
}

// The mode of a content: the first supported row that holds it.
std::string modeOfContent(int content, std::vector<int>& levels, int& config) {
    // Contents are numbered from 1 and the table from 0. `levels` and `config` are written only
    // when a row is found.
    const inkband::ModeContent& c = inkband::kModeContents[static_cast<std::size_t>(content - 1)];
    for (int row = 0; row < inkband::MODE_ROWS; ++row) {
        const inkband::ModeRecord& r = inkband::modeRecord(row);
        bool same = r.planeConfig == c.planeConfig;
        for (int p = 0; p < 5 && same; ++p)
            same = r.planeModes[p].levelCount == c.planeModes[p].levelCount &&
                   r.planeModes[p].pixelCode == c.planeModes[p].pixelCode;
        if (!same) continue;
        inkband::ModeSettings s{};
        inkband::modeSettingsForRow(row, s);
        config = c.planeConfig;
        levels.clear();
        // Planes are listed until the first with no levels, at most five, so the length of
        // `levels` becomes the DEPTH of the page that randomPage makes.
        for (int p = 0; p < 5 && c.planeModes[p].levelCount > 0; ++p) levels.push_back(c.planeModes[p].levelCount);
        return std::to_string(s.modeCode) + "," + std::to_string(s.modeOption1) + "," + std::to_string(s.modeOption2) +
               "," + std::to_string(s.modeOption3) + "," + std::to_string(s.modeOption4) + "," +
               std::to_string(s.modeOption5);
    }
    // No row holds this content. The caller must check for the empty string, because `levels` is
    // then still empty too and randomPage can't work with that.
    return {};
}

// The rendered page holds the input's levels (or, in configuration 5, the
// two codes of each level) within the input's area and nothing outside it.
// Its height may be shorter where the input's foot is blank: blank bands at
// the foot of a page are never sent.
void expectSamePage(const inkband::test::PamPage& in, const inkband::test::PamPage& back, int config, int page) {
    const int outDepth = inkband::isEightPlaneConfig(config) ? 8 : in.depth;
    ASSERT_EQ(back.depth, outDepth) << "page " << page;
    ASSERT_EQ(back.width, in.width) << "page " << page;
    const int height = std::max(in.height, back.height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < back.width; ++x)
            for (int j = 0; j < outDepth; ++j) {
                unsigned want = 0;
                if (y < in.height) {
                    const unsigned level = in.sample(x, y, inkband::isEightPlaneConfig(config) ? j % 4 : j);
                    want = inkband::isEightPlaneConfig(config) ? inkband::levelCode(j, level) : level;
                }
                const unsigned got = y < back.height ? back.sample(x, y, j) : 0;
                if (got != want) {
                    const std::size_t offset = (static_cast<std::size_t>(y) * back.width + x) * outDepth + j;
                    FAIL() << "page " << page << ": first difference at sample offset " << offset << " (line " << y + 1
                           << ", pixel " << x + 1 << ", plane " << j + 1 << "): rendered " << got << ", expected "
                           << want;
                }
            }
}

// ---- modes ---------------------------------------------------------------

TEST(ToolModes, ListsEverySupportedRowOnce) {
    const fs::path dir = freshDir();
    const ToolRun text = runTool(dir, {"modes"});
    const ToolRun json = runTool(dir, {"modes", "--json"});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::string> lines;
    std::istringstream in(text.out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') lines.push_back(l);
    int supported = 0;
    std::size_t next = 0;
    for (int row = 0; row < inkband::MODE_ROWS; ++row) {
        const inkband::ModeRecord& r = inkband::modeRecord(row);
        if (r.planeConfig == 0) continue;
        ++supported;
        inkband::ModeSettings s{};
        inkband::modeSettingsForRow(row, s);
        const std::string mode = std::to_string(s.modeCode) + "," + std::to_string(s.modeOption1) + "," +
                                 std::to_string(s.modeOption2) + "," + std::to_string(s.modeOption3) + "," +
                                 std::to_string(s.modeOption4) + "," + std::to_string(s.modeOption5);
        ASSERT_LT(next, lines.size());
        std::istringstream fields(lines[next++]);
        std::string m, name;
        int content = 0, config = 0;
        fields >> m >> name >> content >> config;
        EXPECT_EQ(m, mode) << "row " << row;
        const inkband::NamedMode* named = inkband::namedModeOf(s);
        EXPECT_EQ(name, named != nullptr ? std::string(named->name) : "-") << "row " << row;
        EXPECT_EQ(config, r.planeConfig) << "row " << row;
        EXPECT_NE(json.out.find("\"mode\": \"" + mode + "\""), std::string::npos) << mode;
    }
    EXPECT_EQ(supported, 303);
    EXPECT_EQ(lines.size(), 303u);
    EXPECT_NE(text.out.find(
                  "51,0,0,1,0,0        Photo8   13      5      7738     C M Y k C' M' Y' k'      C 4/8  M 4/8  Y 4/8  "
                  "k 4/5"),
              std::string::npos);
}

// ---- print -> dump --check -> render --pam, one mode per content ---------

class ToolRoundTrip : public ::testing::TestWithParam<int> {};

// The tuple type print reads a page of a configuration's planes as, and its
// samples: gray pages are lightness, so the black level is MAXVAL - sample.
std::string tupleTypeOf(int config) { return config == 2 ? "GRAYSCALE" : config == 4 ? "CMYKk" : "CMYK"; }

// Turns ink levels into lightness and back, since applying it twice restores the page: with MAXVAL
// 2, levels 0, 1, 2 become 2, 1, 0. No sample may exceed maxval, or the subtraction wraps. The
// page is taken by value, so the caller's own copy keeps its ink levels.
inkband::test::PamPage asLightness(inkband::test::PamPage page) {
    for (uint8_t& v : page.samples) v = static_cast<uint8_t>(page.maxval - v);
    return page;
}

TEST_P(ToolRoundTrip, RenderGivesBackThePages) {
    const int content = GetParam();
    const fs::path dir = freshDir();
    std::vector<int> levels;
    int config = 0;
    const std::string mode = modeOfContent(content, levels, config);
    ASSERT_FALSE(mode.empty());
    const int width = 150 + 7 * content;  // odd widths leave partial bytes
    std::vector<inkband::test::PamPage> pages{randomPage(width, 70, levels, 100u + content),
                                              randomPage(width, 70, levels, 200u + content)};
    if (config == 2)
        for (auto& p : pages) p = asLightness(p);
    const Bytes input = pamBytes(pages, tupleTypeOf(config));
    const Packing packing = static_cast<Packing>(content % 3);
    const std::string in = std::string("in.pam") + (packing == Packing::Gzip ? ".gz"
                                                    : packing == Packing::Xz ? ".xz"
                                                                             : "");
    writeBytes(dir / in, packed(input, packing));

    // Odd contents go through standard input and output.
    const bool viaPipes = content % 2 == 1;
    const ToolRun print = viaPipes ? runTool(dir, {"print", "-q", "-m", mode, "-"}, in, "s.prn")
                                   : runTool(dir, {"print", "-m", mode, "-o", "s.prn", in});
    ASSERT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(print.err, "");
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{in, "s.prn"}));

    const ToolRun dump = runTool(dir, {"dump", "--check", "--summary", "s.prn"});
    ASSERT_EQ(dump.status, 0) << dump.out << dump.err;
    EXPECT_NE(dump.out.find("summary: 2 pages, 0 violations"), std::string::npos) << dump.out;

    // The eight planes name their mode; the others need -m.
    std::vector<std::string> render{"render", "--pam",    "--width", std::to_string(width), "--height", "70",
                                    "-o",     "back.pam", "s.prn"};
    if (config != 5) render.insert(render.begin() + 1, {"-m", mode});
    const ToolRun back = runTool(dir, render);
    ASSERT_EQ(back.status, 0) << back.err;
    if (config != 5) {
        // The same meanings written back: the input, byte for byte.
        const Bytes got = readBytes(dir / "back.pam");
        ASSERT_EQ(got.size(), input.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], input[i]) << "first difference at byte " << i;
        return;
    }
    std::vector<inkband::test::PamPage> got;
    std::string error;
    ASSERT_TRUE(inkband::test::readPamFile((dir / "back.pam").string(), got, error)) << error;
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t n = 0; n < pages.size(); ++n) expectSamePage(pages[n], got[n], config, static_cast<int>(n) + 1);
}

// The end of Range is exclusive, so this runs contents 1 to 13. A content added to the table is
// not tested until this end is raised with it.
INSTANTIATE_TEST_SUITE_P(Contents, ToolRoundTrip, ::testing::Range(1, 14),
                         [](const auto& info) { return "content" + std::to_string(info.param); });

// Without -m the first page chooses: the mode whose levels its samples are,
// a mode of the K black for CMYK, or for contone pages the 1-bit mode of
// their inks.
TEST(ToolPrint, ChoosesTheModeFromTheImage) {
    const fs::path dir = freshDir();
    struct Case {
        const char* tupltype;
        int depth, maxval;
        const char* notice;  // the mode named on standard error, or the refusal
        int status;
    };
    const Case cases[] = {
        {"GRAYSCALE", 1, 1, "mode 0,0,0,2,2,15 (K1) (configuration 2: K 1-bit 0..1)", 0},
        {"GRAYSCALE", 1, 2, "mode 0,0,0,2,2,10 (K2) (configuration 2: K 2-bit 0..2)", 0},
        {"BLACKANDWHITE", 1, 1, "mode 0,0,0,2,2,15 (K1)", 0},
        {"CMYK", 4, 1,
         "mode 0,0,0,4,0,15 (CMYK1) (configuration 3: C 1-bit 0..1, M 1-bit 0..1, Y 1-bit 0..1, K 1-bit 0..1)", 0},
        {"CMYK", 4, 2, "mode 0,0,0,4,0,10 (CMYK2)", 0},
        {"CMYK", 4, 7, "mode 51,0,0,1,0,0 (Photo8)", 0},
        {"CMYKk", 5, 5, "mode 0,1,0,4,0,5 (CMYK-k4)", 0},
        {"GRAYSCALE", 1, 255, "mode 0,0,0,2,2,15 (K1)", 0},
        {"GRAYSCALE_ALPHA", 2, 65535, "mode 0,0,0,2,2,15 (K1)", 0},
        {"RGB", 3, 255, "mode 0,0,0,4,0,15 (CMYK1)", 0},
        {"RGB_ALPHA", 4, 100, "mode 0,0,0,4,0,15 (CMYK1)", 0},
        {"CMYK", 4, 255, "mode 0,0,0,4,0,15 (CMYK1)", 0},
        {"CMYKk", 5, 255, "a CMYKk image with MAXVAL 255 is contone, and halftoning takes gray, RGB or CMYK", 1},
    };
    for (const Case& c : cases) {
        inkband::test::PamPage page;
        page.width = 30;
        page.height = 5;
        page.depth = c.depth;
        page.maxval = c.maxval;
        page.samples.assign(30 * 5 * static_cast<std::size_t>(c.depth) * (c.maxval > 255 ? 2 : 1), 0);
        for (std::size_t i = 0; i < page.samples.size(); i += 7) page.samples[i] = 1;
        writeBytes(dir / "in.pam", pamBytes({page}, c.tupltype));
        const ToolRun r = runTool(dir, {"print", "-o", "s.prn", "in.pam"});
        EXPECT_EQ(r.status, c.status) << c.tupltype << " " << c.maxval << ": " << r.err;
        EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        fs::remove(dir / "s.prn");
    }
}

// Contone pages are halftoned to the mode's levels: a uniform patch prints
// about its darkness in ink, paper white prints nothing, and the same input
// gives the same stream twice.
TEST(ToolPrint, ContonePagesAreHalftoned) {
    const fs::path dir = freshDir();
    struct Patch {
        const char* tupltype;
        int depth;
        uint8_t value;
        const char* mode;
        double darkness;  // of each ink plane
    };
    const Patch patches[] = {
        {"GRAYSCALE", 1, 64, "K2", 1 - 64 / 255.0},
        {"GRAYSCALE", 1, 255, "K1", 0.0},
        {"CMYK", 4, 51, "CMYK1", 0.2},
        {"CMYK", 4, 0, "CMYK4", 0.0},
    };
    for (const Patch& patch : patches) {
        inkband::test::PamPage page = flatPage(120, 96, patch.depth, 255, patch.value);
        writeBytes(dir / "in.pam", pamBytes({page}, patch.tupltype));
        ASSERT_EQ(runTool(dir, {"print", "-q", "-m", patch.mode, "-o", "a.prn", "in.pam"}).status, 0);
        ASSERT_EQ(runTool(dir, {"print", "-q", "-m", patch.mode, "-o", "b.prn", "in.pam"}).status, 0);
        EXPECT_EQ(readBytes(dir / "a.prn"), readBytes(dir / "b.prn")) << patch.mode;
        const ToolRun back = runTool(
            dir, {"render", "-m", patch.mode, "--pam", "--width", "120", "--height", "96", "-o", "back.pam", "a.prn"});
        ASSERT_EQ(back.status, 0) << back.err;
        std::vector<inkband::test::PamPage> got;
        std::string error;
        ASSERT_TRUE(inkband::test::readPamFile((dir / "back.pam").string(), got, error)) << error;
        ASSERT_EQ(got.size(), 1u);
        const bool gray = patch.depth == 1;
        double sum = 0;
        for (uint8_t v : got[0].samples) sum += gray ? got[0].maxval - v : v;
        const double mean = sum / static_cast<double>(got[0].samples.size()) / got[0].maxval;
        if (patch.darkness == 0) {
            EXPECT_EQ(sum, 0) << patch.mode << ": paper white prints no ink";
        } else {
            EXPECT_NEAR(mean, patch.darkness, 0.03) << patch.mode;
        }
    }
}

// Two pages of black text and shapes, no colour and no gray.
constexpr char kBlackPages[] = R"(%!PS
/Helvetica findfont 30 scalefont setfont
0 setgray 10 10 40 40 rectfill 60 40 moveto (inkband) show showpage
0 setgray 4 setlinewidth 20 20 moveto 180 80 lineto stroke 30 60 moveto (page 2) show showpage
)";

// Documents come from Ghostscript as the mode needs them. Without -m a
// first look at the first page chooses: K1 when it has no colour (the pages
// then come as gray), CMYK1 when it has; a mode of black planes takes gray
// pages. Black and white pages print the same stream through gray pages as
// through the colour pages Ghostscript makes of them, given as a PPM file.
TEST(ToolPrint, DocumentsComeAsTheirModeNeedsThem) {
    const fs::path dir = freshDir();
    const std::string paper = "--paper=200x100pt";
    writeBytes(dir / "black.ps", Bytes(std::begin(kBlackPages), std::end(kBlackPages) - 1));
    const std::string colour = "%!PS\n0 setgray 10 10 50 50 rectfill 1 0 0 setrgbcolor 80 10 50 50 rectfill showpage\n";
    writeBytes(dir / "colour.ps", Bytes(colour.begin(), colour.end()));
    const std::string pages =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r144 -dDEVICEWIDTHPOINTS=200 "
        "-dDEVICEHEIGHTPOINTS=100 -dFIXEDMEDIA -dFitPage -sOutputFile=" +
        quote((dir / "black.ppm").string()) + " " + quote((dir / "black.ps").string());
    ASSERT_EQ(std::system(pages.c_str()), 0) << pages;

    const ToolRun chosen = runTool(dir, {"print", "-r", "144", paper, "-o", "auto.prn", "black.ps"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_NE(chosen.err.find("mode 0,0,0,2,2,15 (K1)"), std::string::npos) << chosen.err;
    for (const char* mode : {"K1", "K2"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(runTool(dir, {"print", "-q", "-m", mode, "-r", "144", paper, "-o", "gray.prn", "black.ps"}).status,
                  0);
        ASSERT_EQ(runTool(dir, {"print", "-q", "-m", mode, "-o", "rgb.prn", "black.ppm"}).status, 0);
        const Bytes gray = readBytes(dir / "gray.prn");
        EXPECT_GT(gray.size(), 200u);
        EXPECT_TRUE(gray == readBytes(dir / "rgb.prn"));
        if (std::string_view(mode) == "K1") {
            EXPECT_TRUE(gray == readBytes(dir / "auto.prn"));
        }
    }
    const ToolRun inColour = runTool(dir, {"print", "-r", "144", paper, "-o", "colour.prn", "colour.ps"});
    ASSERT_EQ(inColour.status, 0) << inColour.err;
    EXPECT_NE(inColour.err.find("mode 0,0,0,4,0,15 (CMYK1)"), std::string::npos) << inColour.err;
}

// Netpbm's own polarity: a black-on-white PBM prints black where its bits
// are 1, in every encoding, and alpha is composited on white paper.
TEST(ToolPrint, NetpbmMeaningsOfEveryFormat) {
    const fs::path dir = freshDir();
    // 12 x 2: bits 1010 0101 1111 on line 1, 0000 1111 0011 on line 2 (1 = black).
    const std::string bits[2] = {"101001011111", "000011110011"};
    std::string plain = "P1\n# comment\n12 2\n";
    for (const auto& line : bits) plain += line + "\n";
    const Bytes pbmPlain(plain.begin(), plain.end());
    Bytes pbmRaw{'P', '4', '\n', '1', '2', ' ', '2', '\n', 0xA5, 0xF0, 0x0F, 0x30};
    std::string pgm = "P2 12 2 1\n";
    for (const auto& line : bits)
        for (char b : line) pgm += b == '1' ? "0 " : "1 ";
    // GRAYSCALE_ALPHA: black everywhere, opaque where the bit is 1, so the rest is paper.
    inkband::test::PamPage alpha;
    alpha.width = 12;
    alpha.height = 2;
    alpha.depth = 2;
    alpha.maxval = 1;
    for (const auto& line : bits)
        for (char b : line) alpha.samples.insert(alpha.samples.end(), {0, static_cast<uint8_t>(b == '1')});
    inkband::test::PamPage want;
    want.width = 12;
    want.height = 2;
    want.depth = 1;
    want.maxval = 1;
    for (const auto& line : bits)
        for (char b : line) want.samples.push_back(b == '1' ? 0 : 1);
    const Bytes wantBytes = pamBytes({want}, "GRAYSCALE");
    const std::pair<const char*, Bytes> inputs[] = {{"plain.pbm", pbmPlain},
                                                    {"raw.pbm", pbmRaw},
                                                    {"plain.pgm", Bytes(pgm.begin(), pgm.end())},
                                                    {"alpha.pam", pamBytes({alpha}, "GRAYSCALE_ALPHA")},
                                                    {"bw.pam", pamBytes({want}, "BLACKANDWHITE")}};
    for (const auto& [name, bytes] : inputs) {
        writeBytes(dir / name, bytes);
        const ToolRun print = runTool(dir, {"print", "-q", "-m", "K1", "-o", "s.prn", name});
        ASSERT_EQ(print.status, 0) << name << ": " << print.err;
        const ToolRun back =
            runTool(dir, {"render", "-m", "K1", "--pam", "--width", "12", "--height", "2", "-o", "back.pam", "s.prn"});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(readBytes(dir / "back.pam"), wantBytes) << name;
    }
}

// ---- Corpus pages --------------------------------------------------------

// Compares the xz-compressed file with a plain one, byte by byte.
void expectSameAsXz(const fs::path& xzFile, const fs::path& plainFile) {
    const Bytes packedIn = readBytes(xzFile);
    std::ifstream plain(plainFile, std::ios::binary);
    lzma_stream s = LZMA_STREAM_INIT;
    // No memory limit, and no flag for concatenated streams, so decoding ends with the first xz
    // stream.
    ASSERT_EQ(lzma_stream_decoder(&s, UINT64_MAX, 0), LZMA_OK);
    s.next_in = packedIn.data();
    s.avail_in = packedIn.size();
    // Both sides are compared in pieces of 1 MiB, so neither page has to be held in memory
    // unpacked.
    std::vector<uint8_t> a(1 << 20);
    std::vector<char> b(1 << 20);
    std::size_t offset = 0;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        s.next_out = a.data();
        s.avail_out = a.size();
        // All the input is handed over at once, so the action is LZMA_FINISH from the first call.
        // If the compressed file ended early, the decoder would return an error, the loop would
        // stop, and the check for LZMA_STREAM_END below would fail.
        ret = lzma_code(&s, LZMA_FINISH);
        const std::size_t n = a.size() - s.avail_out;
        plain.read(b.data(), static_cast<std::streamsize>(n));
        const std::size_t got = static_cast<std::size_t>(plain.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            // A plain file that is too short counts as a difference at its first lacking byte. The
            // cast matters where char is signed, as a byte above 127 would otherwise never compare
            // equal.
            if (i >= got || static_cast<uint8_t>(b[i]) != a[i]) {
                // FAIL returns at once, so the decoder is freed before it.
                lzma_end(&s);
                FAIL() << plainFile << ": first difference at byte " << offset + i;
            }
        }
        offset += n;
    }
    lzma_end(&s);
    ASSERT_EQ(ret, LZMA_STREAM_END);
    // The loop reads only as many plain bytes as were decoded, so anything that follows them has
    // to be looked for here.
    EXPECT_EQ(plain.peek(), EOF) << plainFile << " is longer than the input (" << offset << " bytes)";
}

struct CorpusCase {
    const char* file;
    const char* mode;  // the mode print picks for it
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of CorpusCase.
// It shows the file name in place of a dump of the struct's bytes. The PrintTo for BadCase works
// the same way.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

class ToolCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(ToolCorpus, PrintPicksTheModeAndRenderGivesBackTheFile) {
    const std::string corpus = inkband::test::corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "no corpus at " << INKBAND_CORPUS_DIR;
    const fs::path dir = freshDir();
    const fs::path in = fs::path(corpus) / GetParam().file;
    if (!fs::exists(in)) GTEST_SKIP() << "a page of the shared corpus only, not regenerated: " << in;
    const ToolRun print = runTool(dir, {"print", "-o", "s.prn", in.string()});
    ASSERT_EQ(print.status, 0) << print.err;
    EXPECT_NE(print.err.find(std::string("mode ") + GetParam().mode + " "), std::string::npos) << print.err;
    const ToolRun dump = runTool(dir, {"dump", "--check", "--summary", "s.prn"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const ToolRun back = runTool(dir, {"render", "-m", GetParam().mode, "--pam", "--width", "4958", "--height", "7017",
                                       "-o", "back.pam", "s.prn"});
    ASSERT_EQ(back.status, 0) << back.err;
    expectSameAsXz(in, dir / "back.pam");
    fs::remove_all(dir);
}

// Every case in the Release suite; under the sanitizers one page of each
// pixel format (the first of its mode), as in the module's corpus tests.
std::vector<CorpusCase> toolCorpusCases() {
    const std::vector<CorpusCase> all = {{"man-gs-p1-k1.pam.xz", "0,0,0,2,2,15"},
                                         {"man-gs-p1-cmyk1.pam.xz", "0,0,0,4,0,15"},
                                         {"man-xz-last-k1.pam.xz", "0,0,0,2,2,15"},
                                         {"man-xz-last-cmyk1.pam.xz", "0,0,0,4,0,15"},
                                         {"man-xz-last-cmyk2l3.pam.xz", "0,0,0,4,0,10"}};
#ifdef INKBAND_TOOLS_SANITIZED
    std::vector<CorpusCase> chosen;
    for (const CorpusCase& c : all) {
        const auto sameMode = [&](const CorpusCase& other) { return std::string(other.mode) == c.mode; };
        if (std::none_of(chosen.begin(), chosen.end(), sameMode)) chosen.push_back(c);
    }
    return chosen;
#else
    return all;
#endif
}

INSTANTIATE_TEST_SUITE_P(Pages, ToolCorpus, ::testing::ValuesIn(toolCorpusCases()), [](const auto& info) {
    std::string n = info.param.file;
    n = n.substr(0, n.find('.'));
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
});

// ---- Bad input -----------------------------------------------------------

struct BadCase {
    const char* name;
    Bytes input;                    // written to in.pam (empty name: no file)
    std::vector<std::string> args;  // after "print"
    int status;
    const char* message;  // expected in the one line on stderr
};

std::vector<BadCase> badCases() {
    const Bytes good = pamBytes({flatPage(40, 20, 4, 1)}, "CMYK");
    Bytes truncated(good.begin(), good.end() - 40 * 4 * 5 - 17);
    Bytes xz = packed(good, Packing::Xz);
    xz.resize(xz.size() / 2);
    const std::vector<inkband::test::PamPage> twoPages{flatPage(40, 20, 4, 2), flatPage(40, 20, 4, 2, 0)};
    Bytes badSecond = pamBytes(twoPages, "CMYK");
    badSecond[badSecond.size() - 40 * 4 * 3 + 4 + 2] = 2;  // page 2, line 18, pixel 2, plane 3
    Bytes aboveMaxval = good;
    aboveMaxval[aboveMaxval.size() - 1] = 2;
    Bytes level2 = pamBytes({flatPage(40, 20, 4, 2, 0)}, "CMYK");
    level2[level2.size() - 40 * 4 * 16 + 8 * 4 + 2] = 2;  // line 5, pixel 9, plane 3
    const std::vector<std::string> m1{"-m", "0,0,0,1,0,15", "-o", "out.prn", "in.pam"};
    const std::vector<std::string> m2{"-m", "CMY-k2", "-o", "out.prn", "in.pam"};
    const std::vector<std::string> autoMode{"-o", "out.prn", "in.pam"};
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    return {
        {"truncated", truncated, autoMode, 1, "in.pam: page 1, line 15: the file ends in the middle of the image"},
        {"truncated_xz", xz, autoMode, 1, "the xz data ends early"},
        {"wrong_magic", text("P8\n4 4\n"), autoMode, 1, "in.pam: page 1: not a Netpbm image: it starts with 'P8'"},
        {"not_netpbm", text("GIF89a"), autoMode, 1, "in.pam: page 1: not a Netpbm image: it starts with 'GI'"},
        {"empty", Bytes{}, autoMode, 1, "in.pam: page 1: the file is empty"},
        {"header_without_width", text("P7\nENDHDR\n"), autoMode, 1, "in.pam: page 1: header: no WIDTH line"},
        {"pnm_header_cut", text("P6\n4 4\n"), autoMode, 1, "in.pam: page 1: header: no maxval"},
        {"no_tupltype", pamBytes({flatPage(4, 2, 4, 1)}), autoMode, 1, "DEPTH 4 without a TUPLTYPE"},
        {"unknown_tupltype", pamBytes({flatPage(4, 2, 1, 1)}, "DENSITY"), autoMode, 1,
         "TUPLTYPE 'DENSITY' is not one that is printed"},
        {"tupltype_depth", pamBytes({flatPage(4, 2, 3, 1)}, "CMYK"), autoMode, 1,
         "DEPTH 3, but TUPLTYPE CMYK has 4 elements"},
        {"cmykk_contone", pamBytes({flatPage(40, 20, 5, 3)}, "CMYKk"), autoMode, 1,
         "in.pam: page 1: a CMYKk image with MAXVAL 3 is contone"},
        {"level", level2, m2, 1,
         "in.pam: page 1, line 5: level 2 at pixel 9 of plane 3 (Y): mode 0,0,0,1,0,10 (CMY-k2) carries levels 0..1 on "
         "that plane"},
        {"level_on_page_2", badSecond, m2, 1, "in.pam: page 2, line 18: level 2 at pixel 2 of plane 3 (Y)"},
        {"level_above_plane", pamBytes({flatPage(40, 20, 4, 7, 7)}, "CMYK"), autoMode, 1,
         "in.pam: page 1, line 1: level 7 at pixel 1 of plane 4 (k): mode 51,0,0,1,0,0 (Photo8) carries levels 0..4"},
        {"above_maxval", aboveMaxval, autoMode, 1,
         "in.pam: page 1, line 20: pixel 40, element 4: sample 2 is above MAXVAL 1"},
        {"missing_file", Bytes{}, {"-o", "out.prn", "no-such.pam"}, 1, "no-such.pam: No such file or directory"},
        {"unknown_mode",
         good,
         {"-m", "1,0,0,1,0,10", "-o", "out.prn", "in.pam"},
         2,
         "mode '1,0,0,1,0,10' is not a supported print mode"},
        {"malformed_mode", good, {"-m", "0,0,0", "-o", "out.prn", "in.pam"}, 2, "expected a mode name"},
        {"bad_paper", good, {"--paper", "B9", "-o", "out.prn", "in.pam"}, 2, "--paper 'B9'"},
        {"fit_netpbm", good, {"--fit", "-o", "out.prn", "in.pam"}, 1, "a Netpbm image is a device raster"},
        {"too_wide_1bit", pamBytes({flatPage(30953, 1, 4, 1)}, "CMYK"), m1, 1,
         "in.pam: page 1: WIDTH 30953 is wider than mode 0,0,0,1,0,15 (CMY-k1) takes (at most 30952 pixels at 1 bits)"},
        {"too_wide_4bit",
         pamBytes({flatPage(7739, 1, 4, 5)}, "CMYK"),
         {"-m", "0,0,0,1,0,5", "-o", "out.prn", "in.pam"},
         1,
         "WIDTH 7739 is wider than mode 0,0,0,1,0,5 (CMY-k4) takes (at most 7738 pixels at 4 bits)"},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ToolBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(ToolBadInput, OneMessageAndNoStream) {
    const BadCase& c = GetParam();
    const fs::path dir = freshDir();
    const bool hasInput = std::string(c.name) != "missing_file";
    if (hasInput) writeBytes(dir / "in.pam", c.input);
    // An older stream of the same name stays as it was.
    writeBytes(dir / "out.prn", Bytes{'o', 'l', 'd'});
    std::vector<std::string> args{"print"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = runTool(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readText(dir / "out.prn"), "old");
    std::vector<std::string> want{"out.prn"};
    if (hasInput) want.insert(want.begin(), "in.pam");
    EXPECT_EQ(filesIn(dir), want);

    // The same to standard output, which streams as pages go out: the
    // same status and message.
    std::vector<std::string> piped{"print"};
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] == "-o")
            ++i;
        else
            piped.push_back(c.args[i]);
    }
    const ToolRun p = runTool(dir, piped, "", "piped.prn");
    EXPECT_EQ(p.status, c.status) << p.err;
    EXPECT_EQ(p.err, r.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolBadInput, ::testing::ValuesIn(badCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- render --------------------------------------------------------------

TEST(ToolRender, NamesItsFilesAndRefusesWhatDoesNotFit) {
    const fs::path dir = freshDir();
    const std::vector<inkband::test::PamPage> two{randomPage(90, 40, {2, 2, 2, 2}, 1),
                                                  randomPage(90, 20, {2, 2, 2, 2}, 2)};
    const inkband::test::PamPage one = randomPage(90, 40, {2}, 3);
    writeBytes(dir / "two.pam", pamBytes(two, "CMYK"));
    writeBytes(dir / "one.pam", pamBytes({asLightness(one)}, "GRAYSCALE"));
    // A picture's size is its ink's: the rightmost inked pixel and the last inked line of its page.
    const auto inkExtent = [](const std::vector<inkband::test::PamPage>& pages) {
        unsigned right = 0, foot = 0;
        for (const auto& p : pages)
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    for (int j = 0; j < p.depth; ++j)
                        if (p.sample(x, y, j) != 0) {
                            right = std::max(right, unsigned(x + 1));
                            foot = std::max(foot, unsigned(y + 1));
                        }
        return std::pair<unsigned, unsigned>{right, foot};
    };
    ASSERT_EQ(runTool(dir, {"print", "-q", "-m", "0,0,0,1,0,15", "-o", "two.prn", "two.pam"}).status, 0);
    ASSERT_EQ(runTool(dir, {"print", "-q", "-m", "0,0,0,2,2,15", "-o", "one.prn", "one.pam"}).status, 0);

    ToolRun r = runTool(dir, {"render", "-m", "0,0,0,2,2,15", "--crop", "-o", "one.png", "one.prn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one-p1.png\n");
    EXPECT_EQ(pngSize(dir / "one-p1.png"), inkExtent({one}));

    r = runTool(dir, {"render", "-m", "0,0,0,1,0,15", "--width", "100", "--height", "40", "two.prn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "two-p1.png\ntwo-p2.png\n");
    EXPECT_EQ(pngSize(dir / "two-p2.png"), (std::pair<unsigned, unsigned>{100, 40}));

    r = runTool(dir, {"render", "-m", "0,0,0,1,0,15", "--planes", "--crop", "-o", "pl", "two.prn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "pl-p1-C.png\npl-p1-M.png\npl-p1-Y.png\npl-p1-k.png\npl-p2-C.png\npl-p2-M.png\npl-p2-Y.png\npl-p2-k.png\n");
    EXPECT_EQ(pngSize(dir / "pl-p2-k.png"), inkExtent({two[1]}));

    struct Refusal {
        std::vector<std::string> args;
        const char* message;
    };
    Bytes cut = readBytes(dir / "two.prn");
    cut.resize(cut.size() - 3);
    writeBytes(dir / "cut.prn", cut);
    const std::vector<Refusal> refusals{
        {{"render", "two.prn"}, "two.prn: the stream does not say how many bits a pixel has"},
        {{"render", "-m", "0,0,0,2,2,15", "two.prn"},
         "two.prn: page 1 has plane C, which mode 0,0,0,2,2,15 does not print"},
        {{"render", "-m", "0,0,0,1,0,15", "--width", "50", "two.prn"}, "ink right of the page width 50"},
        {{"render", "-m", "0,0,0,1,0,15", "cut.prn"}, "violation"},
        {{"render", "-m", "0,0,0,1,0,15", "missing.prn"}, "missing.prn: No such file or directory"},
    };
    const std::vector<std::string> before = filesIn(dir);
    for (const Refusal& f : refusals) {
        r = runTool(dir, f.args);
        EXPECT_EQ(r.status, 1) << f.message;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(filesIn(dir), before);
}

// ---- Limits: bad input costs no more than its size -------------------------

namespace limits {

struct Measured {
    int status = -1;
    std::string err;
    long peakKb = 0;
};

// Runs the tool directly (no shell) in `dir`, with standard input and output
// from and to the files named (empty: /dev/null), and measures the child
// alone through wait4. Large buffers of the test must be freed before: a
// forked child starts with the test's resident pages. With `cpuSeconds`, the
// child is killed past that much processor time (its status then tells).
Measured runMeasured(const fs::path& dir, const std::vector<std::string>& args, const std::string& in = "",
                     const std::string& out = "", rlim_t cpuSeconds = 0) {
    std::vector<std::string> argvStore{INKBAND_TOOL};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string inPath = in.empty() ? "/dev/null" : (dir / in).string();
    const std::string outPath = out.empty() ? "/dev/null" : out[0] == '/' ? out : (dir / out).string();
    const std::string errPath = (dir / ".stderr").string();
    // fork, not posix_spawn: a child sharing the test's memory until exec
    // would report the test's own peak as its own.
    const std::string dirPath = dir.string();
    Measured m;
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit cpu{cpuSeconds, cpuSeconds};
        if (cpuSeconds > 0 && setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(126);
        const int fin = open(inPath.c_str(), O_RDONLY);
        const int fout = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int ferr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fin < 0 || fout < 0 || ferr < 0 || chdir(dirPath.c_str()) != 0) _exit(126);
        dup2(fin, 0);
        dup2(fout, 1);
        dup2(ferr, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return m;
    int raw = 0;
    rusage usage{};
    wait4(pid, &raw, 0, &usage);
    m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    m.peakKb = usage.ru_maxrss;
    m.err = readText(dir / ".stderr");
    return m;
}

// Keeps the low 8 bits of each value, so callers split larger numbers into bytes themselves.
void put(Bytes& b, std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
}

// A black-only stream: page start, band height 16, ink set K, then for each
// band a raster block of 16 records, the first `first`, the others blank,
// and vertical skips of `skip` bands between the bands.
Bytes kStream(const Bytes& first, int bands, int skip) {
    Bytes s;
    put(s,
        {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x10, 0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B});
    for (int b = 0; b < bands; ++b) {
        if (b > 0 && skip > 0) put(s, {0x1B, 0x28, 0x65, 0x02, 0x00, skip >> 8, skip & 0xFF});
        Bytes data = first;
        for (int r = 1; r < 16; ++r) put(data, {0x00, 0x80});
        put(s, {0x1B, 0x28, 0x46, static_cast<int>(data.size() & 0xFF), static_cast<int>(data.size() >> 8)});
        s.insert(s.end(), data.begin(), data.end());
    }
    return s;
}

// A record of `tokens` runs of 128 bytes of FF: 1024 pixels of ink each.
Bytes wideRecord(int tokens) {
    // The record is 2 * tokens + 2 bytes long however wide the line becomes, so under 2 KB
    // describes nearly a million pixels.
    Bytes r{0x00};
    for (int i = 0; i < tokens; ++i) put(r, {0x81, 0xFF});
    r.push_back(0x80);
    return r;
}

// A header with no samples behind it, so the size a page claims and the size of its file can be
// far apart.
std::string pamHeader(long width, long height) {
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
           "\nDEPTH 4\nMAXVAL 1\nTUPLTYPE CMYK\nENDHDR\n";
}

}  // namespace limits

// The inputs that once cost gigabytes and minutes: each is refused (or done)
// with one line, in little memory and processor time (the child is killed
// past 20 s of it). The bounds are generous, far below the old figures, and
// no wall time is read.
TEST(ToolLimits, BadInputCostsLittle) {
    using namespace limits;
    const fs::path dir = freshDir();
    struct Case {
        const char* name;
        Bytes input;  // written to "in"
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string h1 = pamHeader(30952, 1 << 24), h2 = pamHeader(30952, 200000);
    const std::vector<Case> cases{
        // 976 runs of FF: 999424 pixels on one line, and skips to a page of a million lines.
        {"wide_line_and_skips",
         kStream(wideRecord(976), 3, 32767),
         {"render", "-m", "K1", "-o", "out.png", "in"},
         1,
         "page 1, line 1, plane K, pixel 30953: ink beyond the widest line the module produces (30952 pixels at 1 "
         "bits)"},
        {"wide_line_pam",
         kStream(wideRecord(976), 41, 0),
         {"render", "-m", "K1", "--pam", "-o", "-", "in"},
         1,
         "ink beyond the widest line the module produces"},
        // Ink 32767 * 16 * 2 lines down: past the tallest page.
        {"tall_page",
         kStream(Bytes{0x00, 0x00, 0x80, 0x80}, 3, 32767),
         {"render", "-m", "K1", "-o", "out.png", "in"},
         1,
         "page 1: ink below the tallest page rendered, 32768 lines (--max-height)"},
        {"header_2_24_lines",
         Bytes(h1.begin(), h1.end()),
         {"print", "-o", "out.prn", "in"},
         1,
         "in: page 1, line 1: the file ends in the middle of the image"},
        {"header_200000_lines",
         Bytes(h2.begin(), h2.end()),
         {"print", "-o", "out.prn", "in"},
         1,
         "in: page 1, line 1: the file ends in the middle of the image"},
        {"empty_stream_check", Bytes{}, {"dump", "--check", "in"}, 1, "inkband dump: in: no page in the stream"},
    };
    for (const Case& c : cases) {
        writeBytes(dir / "in", c.input);
        const Measured m = runMeasured(dir, c.args, "", "stdout", 20);
        EXPECT_EQ(m.status, c.status) << c.name << ": " << m.err;
        EXPECT_NE(m.err.find(c.message), std::string::npos) << c.name << ": " << m.err;
        EXPECT_EQ(std::count(m.err.begin(), m.err.end(), '\n'), 1) << c.name << ": " << m.err;
        EXPECT_LT(m.peakKb, 200 * 1024) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out-p1.png") || fs::exists(dir / "out.prn")) << c.name;
        EXPECT_LT(fs::file_size(dir / "stdout"), 1024u) << c.name;
    }

    // With a taller limit the same tall page renders, one pixel wide: its
    // size is the ink's, the skips add lines but no work.
    writeBytes(dir / "in", kStream(Bytes{0x00, 0x00, 0x80, 0x80}, 2, 4000));
    const Measured tall =
        runMeasured(dir, {"render", "-q", "-m", "K1", "--crop", "--max-height", "70000", "-o", "tall.png", "in"});
    EXPECT_EQ(tall.status, 0) << tall.err;
    EXPECT_EQ(pngSize(dir / "tall-p1.png"), (std::pair<unsigned, unsigned>{1, 4002 * 16 - 15}));

    // Four blank A4 pages at 600 dpi, xz-compressed: streamed, not held.
    {
        inkband::test::PamPage white;
        white.width = 4958;
        white.height = 7017;
        white.depth = 1;
        white.maxval = 1;
        white.samples.assign(std::size_t{4958} * 7017, 1);
        writeBytes(dir / "blank.pam.xz", packed(pamBytes({white, white, white, white}, "GRAYSCALE"), Packing::Xz));
    }
    const Measured blank = runMeasured(dir, {"print", "-q", "-o", "blank.prn", "blank.pam.xz"});
    EXPECT_EQ(blank.status, 0) << blank.err;
#ifndef INKBAND_TOOLS_SANITIZED
    EXPECT_LT(blank.peakKb, 64 * 1024);
#endif
    const ToolRun dump = runTool(dir, {"dump", "--check", "--summary", "blank.prn"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("summary: 4 pages, 0 violations"), std::string::npos) << dump.out;
}

// Every program fails with a message when its output is lost.
TEST(ToolLimits, LostOutputIsAFailure) {
    using namespace limits;
    const fs::path dir = freshDir();
    writeBytes(dir / "in.pam", pamBytes({flatPage(40, 20, 4, 1)}, "CMYK"));
    ASSERT_EQ(runTool(dir, {"print", "-q", "-o", "s.prn", "in.pam"}).status, 0);
    const std::vector<std::vector<std::string>> commands{{"modes"},
                                                         {"modes", "--json"},
                                                         {"dump", "s.prn"},
                                                         {"dump", "--summary", "s.prn"},
                                                         {"help"},
                                                         {"print", "-q", "in.pam"},
                                                         {"render", "-m", "CMYK1", "--pam", "-o", "-", "s.prn"},
                                                         {"--version"}};
    for (const auto& args : commands) {
        const Measured m = runMeasured(dir, args, "", "/dev/full");
        EXPECT_EQ(m.status, 1) << args[0] << ": " << m.err;
        EXPECT_NE(m.err.find("write error"), std::string::npos) << args[0] << ": " << m.err;
        EXPECT_EQ(std::count(m.err.begin(), m.err.end(), '\n'), 1) << m.err;
    }
    // A pipe whose reader went away is not worth a message: the tool ends
    // by SIGPIPE, as other programs do (141 in the shell).
    const std::string cmd = "cd " + quote(dir.string()) + " && (" + quote(INKBAND_TOOL) +
                            " modes --json 2>.pipe-err; echo \"status $?\" >&2) 2>.pipe | true";
    std::system(cmd.c_str());
    EXPECT_EQ(readText(dir / ".pipe"), "status 141\n");
    EXPECT_EQ(readText(dir / ".pipe-err"), "");
}

// -o: a regular file through a temporary and a rename; a device or FIFO is
// written where it is and stays what it is; a symbolic link is followed and
// its target replaced, the link kept.
TEST(ToolOutput, DevicesFifosAndLinks) {
    const fs::path dir = freshDir();
    writeBytes(dir / "in.pam", pamBytes({flatPage(40, 20, 4, 1)}, "CMYK"));
    ASSERT_EQ(runTool(dir, {"print", "-q", "-o", "want.prn", "in.pam"}).status, 0);
    const Bytes want = readBytes(dir / "want.prn");
    ASSERT_FALSE(want.empty());

    // Links: to a file, to a file not there yet, through a relative chain.
    fs::create_directory(dir / "sub");
    writeBytes(dir / "sub" / "old.prn", Bytes{'o', 'l', 'd'});
    fs::create_symlink("sub/old.prn", dir / "link.prn");
    fs::create_symlink("new.prn", dir / "sub" / "dangling.prn");
    fs::create_symlink("sub/dangling.prn", dir / "chain.prn");
    for (const char* out : {"link.prn", "chain.prn"}) {
        const ToolRun r = runTool(dir, {"print", "-q", "-o", out, "in.pam"});
        ASSERT_EQ(r.status, 0) << out << ": " << r.err;
        EXPECT_TRUE(fs::is_symlink(dir / out)) << out;
    }
    EXPECT_EQ(readBytes(dir / "sub" / "old.prn"), want);
    EXPECT_EQ(readBytes(dir / "sub" / "new.prn"), want);
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "dangling.prn"));
    EXPECT_EQ(filesIn(dir / "sub"), (std::vector<std::string>{"dangling.prn", "new.prn", "old.prn"}));

    // A FIFO: read by the test while the tool writes, and still a FIFO.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    Bytes got;
    std::thread reader([&] { got = readBytes(dir / "fifo"); });
    const ToolRun toFifo = runTool(dir, {"print", "-q", "-o", "fifo", "in.pam"});
    reader.join();
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_EQ(got, want);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

    // Private device nodes: a null device takes the stream, a full one
    // fails it; both stay devices. mknod needs privilege.
    const bool nodes = mknod((dir / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 &&
                       mknod((dir / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    if (!nodes) {
        if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
            FAIL() << "mknod is not permitted";
        GTEST_SKIP() << "mknod is not permitted here: device nodes untested";
    }
    const ToolRun toNull = runTool(dir, {"print", "-q", "-o", "null", "in.pam"});
    EXPECT_EQ(toNull.status, 0) << toNull.err;
    const ToolRun toFull = runTool(dir, {"print", "-q", "-o", "full", "in.pam"});
    EXPECT_EQ(toFull.status, 1);
    EXPECT_NE(toFull.err.find("full: write error: No space left on device"), std::string::npos) << toFull.err;
    for (const char* node : {"null", "full"}) EXPECT_TRUE(fs::is_character_file(dir / node)) << node;
    EXPECT_EQ(filesIn(dir),
              (std::vector<std::string>{"chain.prn", "fifo", "full", "in.pam", "link.prn", "null", "sub", "want.prn"}));
}

}  // namespace
