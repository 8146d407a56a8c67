// The inkband tool end to end: print -> dump --check -> render --pam gives
// back the input pages, for a mode of every table content and for corpus
// pages; bad input gives one message and leaves no stream behind.

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "banding/separation.h"
#include "setup/modeTable.h"
#include "support/pam.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Running the tool ----------------------------------------------------

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Bytes readBytes(const fs::path& p) {
    const std::string s = readText(p);
    return Bytes(s.begin(), s.end());
}

void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs the tool in `dir`; stdinFile and stdoutFile redirect when not empty.
ToolRun runTool(const fs::path& dir, const std::vector<std::string>& args, const std::string& stdinFile = "",
            const std::string& stdoutFile = "") {
    std::string cmd = "cd " + quote(dir.string()) + " && " + quote(INKBAND_TOOL);
    for (const std::string& a : args) cmd += " " + quote(a);
    if (!stdinFile.empty()) cmd += " < " + quote(stdinFile);
    cmd += " > " + quote(stdoutFile.empty() ? ".stdout" : stdoutFile) + " 2> .stderr";
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    r.out = stdoutFile.empty() ? readText(dir / ".stdout") : std::string();
    r.err = readText(dir / ".stderr");
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return r;
}

fs::path freshDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = fs::path(INKBAND_TOOLS_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Writing PAM pages ---------------------------------------------------

enum class Packing { Plain, Gzip, Xz };

Bytes pamBytes(const std::vector<inkband::test::PamPage>& pages, const std::string& tupltype = "") {
    Bytes out;
    for (const auto& p : pages) {
        std::string h = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) + "\nDEPTH " +
                        std::to_string(p.depth) + "\nMAXVAL " + std::to_string(p.maxval) + "\n";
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
        Bytes out(lzma_stream_buffer_bound(plain.size()));
        std::size_t pos = 0;
        EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, plain.data(), plain.size(), out.data(), &pos,
                                          out.size()),
                  LZMA_OK);
        out.resize(pos);
        return out;
    }
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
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
                if (rng() % 3 == 0) page.samples[(static_cast<std::size_t>(y) * width + x) * page.depth + p] =
                    static_cast<uint8_t>(rng() % static_cast<unsigned>(levels[p]));
            }
    }
    return page;
}

// The mode of a content: the first supported row that holds it.
std::string modeOfContent(int content, std::vector<int>& levels, int& config) {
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
        for (int p = 0; p < 5 && c.planeModes[p].levelCount > 0; ++p) levels.push_back(c.planeModes[p].levelCount);
        return std::to_string(s.modeCode) + "," + std::to_string(s.modeOption1) + "," + std::to_string(s.modeOption2) +
               "," + std::to_string(s.modeOption3) + "," + std::to_string(s.modeOption4) + "," +
               std::to_string(s.modeOption5);
    }
    return {};
}

// The rendered page holds the input's levels (or, in configuration 5, the
// two codes of each level) within the input's area and nothing outside it.
// Its height may be shorter where the input's foot is blank: blank bands at
// the foot of a page are never sent.
void expectSamePage(const inkband::test::PamPage& in, const inkband::test::PamPage& back, int config, int page) {
    const int outDepth = config == 5 ? 8 : in.depth;
    ASSERT_EQ(back.depth, outDepth) << "page " << page;
    ASSERT_EQ(back.width, in.width) << "page " << page;
    const int height = std::max(in.height, back.height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < back.width; ++x)
            for (int j = 0; j < outDepth; ++j) {
                unsigned want = 0;
                if (y < in.height) {
                    const unsigned level = in.sample(x, y, config == 5 ? j % 4 : j);
                    want = config == 5 ? inkband::levelCode(j, level) : level;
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
        std::string m;
        int content = 0, config = 0;
        fields >> m >> content >> config;
        EXPECT_EQ(m, mode) << "row " << row;
        EXPECT_EQ(config, r.planeConfig) << "row " << row;
        EXPECT_NE(json.out.find("\"mode\": \"" + mode + "\""), std::string::npos) << mode;
    }
    EXPECT_EQ(supported, 303);
    EXPECT_EQ(lines.size(), 303u);
    EXPECT_NE(text.out.find("51,0,0,1,0,0        13      5      7738     C M Y k C' M' Y' k'      C 4/8  M 4/8  Y 4/8  k 4/5"),
              std::string::npos);
}

// ---- print -> dump --check -> render --pam, one mode per content ---------

class ToolRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(ToolRoundTrip, RenderGivesBackThePages) {
    const int content = GetParam();
    const fs::path dir = freshDir();
    std::vector<int> levels;
    int config = 0;
    const std::string mode = modeOfContent(content, levels, config);
    ASSERT_FALSE(mode.empty());
    const int width = 150 + 7 * content;  // odd widths leave partial bytes
    const std::vector<inkband::test::PamPage> pages{randomPage(width, 70, levels, 100u + content),
                                                   randomPage(width, 37, levels, 200u + content)};
    const Packing packing = static_cast<Packing>(content % 3);
    const std::string in = std::string("in.pam") + (packing == Packing::Gzip ? ".gz" : packing == Packing::Xz ? ".xz" : "");
    writeBytes(dir / in, packed(pamBytes(pages), packing));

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
    std::vector<std::string> render{"render", "--pam", "--width", std::to_string(width), "-o", "back.pam", "s.prn"};
    if (config != 5) render.insert(render.begin() + 1, {"-m", mode});
    const ToolRun back = runTool(dir, render);
    ASSERT_EQ(back.status, 0) << back.err;
    std::vector<inkband::test::PamPage> got;
    std::string error;
    ASSERT_TRUE(inkband::test::readPamFile((dir / "back.pam").string(), got, error)) << error;
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t n = 0; n < pages.size(); ++n) expectSamePage(pages[n], got[n], config, static_cast<int>(n) + 1);
}

INSTANTIATE_TEST_SUITE_P(Contents, ToolRoundTrip, ::testing::Range(1, 14),
                         [](const auto& info) { return "content" + std::to_string(info.param); });

TEST(ToolPrint, PicksTheFirstModeThatFitsAndHeightIsExact) {
    const fs::path dir = freshDir();
    // Levels 0..2 on C M Y k: content 1 (1 bit) and content 2 (Y two levels) do not fit.
    std::vector<inkband::test::PamPage> pages{randomPage(99, 40, {3, 3, 3, 3}, 7)};
    writeBytes(dir / "in.pam", pamBytes(pages, "CMYK"));
    const ToolRun print = runTool(dir, {"print", "-o", "s.prn", "in.pam"});
    ASSERT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(print.err, "inkband print: mode 0,0,0,1,0,5 (configuration 1: C 4-bit 0..5, M 4-bit 0..5, Y 4-bit 0..3, k 4-bit 0..3)\n");
    const ToolRun back = runTool(dir, {"render", "-m", "0,0,0,1,0,5", "--pam", "--width", "99", "--height", "40", "-o",
                                   "back.pam", "s.prn"});
    ASSERT_EQ(back.status, 0) << back.err;
    Bytes want = pamBytes(pages, "CMYK");
    const Bytes got = readBytes(dir / "back.pam");
    // Same samples; the header differs only in MAXVAL (the mode's, 5).
    const std::string w(want.begin(), want.end());
    std::string g(got.begin(), got.end());
    const std::size_t at = g.find("MAXVAL 5\n");
    ASSERT_NE(at, std::string::npos);
    g.replace(at, 9, "MAXVAL 2\n");
    ASSERT_EQ(g.size(), w.size());
    for (std::size_t i = 0; i < w.size(); ++i) ASSERT_EQ(g[i], w[i]) << "first difference at byte " << i;
}

// ---- Corpus pages --------------------------------------------------------

// Compares the xz-compressed file with a plain one, byte by byte.
void expectSameAsXz(const fs::path& xzFile, const fs::path& plainFile) {
    const Bytes packedIn = readBytes(xzFile);
    std::ifstream plain(plainFile, std::ios::binary);
    lzma_stream s = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_stream_decoder(&s, UINT64_MAX, 0), LZMA_OK);
    s.next_in = packedIn.data();
    s.avail_in = packedIn.size();
    std::vector<uint8_t> a(1 << 20);
    std::vector<char> b(1 << 20);
    std::size_t offset = 0;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        s.next_out = a.data();
        s.avail_out = a.size();
        ret = lzma_code(&s, LZMA_FINISH);
        const std::size_t n = a.size() - s.avail_out;
        plain.read(b.data(), static_cast<std::streamsize>(n));
        const std::size_t got = static_cast<std::size_t>(plain.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= got || static_cast<uint8_t>(b[i]) != a[i]) {
                lzma_end(&s);
                FAIL() << plainFile << ": first difference at byte " << offset + i;
            }
        }
        offset += n;
    }
    lzma_end(&s);
    ASSERT_EQ(ret, LZMA_STREAM_END);
    EXPECT_EQ(plain.peek(), EOF) << plainFile << " is longer than the input (" << offset << " bytes)";
}

struct CorpusCase {
    const char* file;
    const char* mode;  // the mode print picks for it
};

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

INSTANTIATE_TEST_SUITE_P(Pages, ToolCorpus,
                         ::testing::Values(CorpusCase{"man-gs-p1-k1.pam.xz", "0,0,0,2,2,15"},
                                           CorpusCase{"man-gs-p1-cmyk1.pam.xz", "0,0,0,1,0,15"},
                                           CorpusCase{"man-xz-last-k1.pam.xz", "0,0,0,2,2,15"},
                                           CorpusCase{"man-xz-last-cmyk1.pam.xz", "0,0,0,1,0,15"}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             n = n.substr(0, n.find('.'));
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// ---- Bad input -----------------------------------------------------------

inkband::test::PamPage flatPage(int width, int height, int depth, int maxval, uint8_t level = 1) {
    inkband::test::PamPage p;
    p.width = width;
    p.height = height;
    p.depth = depth;
    p.maxval = maxval;
    p.samples.assign(static_cast<std::size_t>(width) * height * depth, level);
    return p;
}

struct BadCase {
    const char* name;
    Bytes input;                  // written to in.pam (empty name: no file)
    std::vector<std::string> args;  // after "print"
    int status;
    const char* message;          // expected in the one line on stderr
};

std::vector<BadCase> badCases() {
    const Bytes good = pamBytes({flatPage(40, 20, 4, 1)});
    Bytes truncated(good.begin(), good.end() - 40 * 4 * 5 - 17);
    Bytes xz = packed(good, Packing::Xz);
    xz.resize(xz.size() / 2);
    Bytes badSecond = pamBytes({flatPage(40, 20, 4, 1), flatPage(40, 20, 4, 2, 0)});
    badSecond[badSecond.size() - 40 * 4 * 3 + 5] = 2;  // page 2, line 18, pixel 2, plane 2
    Bytes levelHigh = good;
    levelHigh[levelHigh.size() - 40 * 4 * 16 + 3] = 1;
    Bytes aboveMaxval = good;
    aboveMaxval[aboveMaxval.size() - 1] = 2;
    Bytes level2 = pamBytes({flatPage(40, 20, 4, 2, 0)});
    level2[level2.size() - 40 * 4 * 16 + 8 * 4 + 3] = 2;  // line 5, pixel 9, plane 4
    const std::vector<std::string> m1{"-m", "0,0,0,1,0,15", "-o", "out.prn", "in.pam"};
    const std::vector<std::string> autoMode{"-o", "out.prn", "in.pam"};
    return {
        {"truncated", truncated, autoMode, 1, "in.pam: page 1, line 15: the file ends in the middle of the image"},
        {"truncated_xz", xz, autoMode, 1, "in.pam: page 1: the xz data ends early"},
        {"wrong_magic", Bytes{'P', '6', '\n', '4', ' ', '4', '\n'}, autoMode, 1, "in.pam: page 1: a Netpbm P6 image, not a PAM (P7) image"},
        {"not_netpbm", Bytes{'G', 'I', 'F', '8', '9', 'a'}, autoMode, 1, "in.pam: page 1: not a PAM image: it starts with 'GIF'"},
        {"empty", Bytes{}, autoMode, 1, "in.pam: page 1: the file is empty"},
        {"header_without_depth", Bytes{'P', '7', '\n', 'E', 'N', 'D', 'H', 'D', 'R', '\n'}, autoMode, 1, "header: no WIDTH line"},
        {"depth", pamBytes({flatPage(40, 20, 3, 1)}), m1, 1, "in.pam: page 1: DEPTH 3, but mode 0,0,0,1,0,15 takes 4 planes (C M Y k)"},
        {"level", level2, m1, 1, "in.pam: page 1, line 5: level 2 at pixel 9 of plane 4 (k): mode 0,0,0,1,0,15 carries levels 0..1 on that plane"},
        {"level_on_page_2", badSecond, m1, 1, "in.pam: page 2, line 18: level 2 at pixel 2 of plane 2 (M)"},
        {"no_mode_fits", pamBytes({flatPage(40, 20, 4, 7, 7)}), autoMode, 1, "in.pam: page 1, line 1: no supported print mode takes 4 planes with levels up to 7 7 7 7"},
        {"above_maxval", aboveMaxval, autoMode, 1, "in.pam: page 1, line 20: pixel 40, element 4: sample 2 is above MAXVAL 1"},
        {"missing_file", Bytes{}, {"-o", "out.prn", "no-such.pam"}, 1, "no-such.pam: No such file or directory"},
        {"unknown_mode", good, {"-m", "1,0,0,1,0,10", "-o", "out.prn", "in.pam"}, 2, "mode '1,0,0,1,0,10' is not a supported print mode"},
        {"malformed_mode", good, {"-m", "0,0,0", "-o", "out.prn", "in.pam"}, 2, "expected a mode name"},
        {"too_wide_1bit", pamBytes({flatPage(30953, 1, 4, 1)}), m1, 1, "in.pam: page 1: WIDTH 30953 is wider than mode 0,0,0,1,0,15 takes (at most 30952 pixels at 1 bits)"},
        {"too_wide_4bit", pamBytes({flatPage(7739, 1, 4, 1)}), {"-m", "0,0,0,1,0,5", "-o", "out.prn", "in.pam"}, 1, "WIDTH 7739 is wider than mode 0,0,0,1,0,5 takes (at most 7738 pixels at 4 bits)"},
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

    // The same to standard output: nothing written, the same status.
    std::vector<std::string> piped{"print"};
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] == "-o") ++i;
        else piped.push_back(c.args[i]);
    }
    const ToolRun p = runTool(dir, piped, "", "piped.prn");
    EXPECT_EQ(p.status, c.status) << p.err;
    EXPECT_EQ(fs::file_size(dir / "piped.prn"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolBadInput, ::testing::ValuesIn(badCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- render --------------------------------------------------------------

// Width and height from a PNG's IHDR.
std::pair<unsigned, unsigned> pngSize(const fs::path& p) {
    const Bytes b = readBytes(p);
    if (b.size() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return {0, 0};
    auto be = [&](std::size_t i) { return unsigned(b[i]) << 24 | unsigned(b[i + 1]) << 16 | unsigned(b[i + 2]) << 8 | b[i + 3]; };
    return {be(16), be(20)};
}

TEST(ToolRender, NamesItsFilesAndRefusesWhatDoesNotFit) {
    const fs::path dir = freshDir();
    writeBytes(dir / "two.pam", pamBytes({randomPage(90, 40, {2, 2, 2, 2}, 1), randomPage(90, 20, {2, 2, 2, 2}, 2)}));
    writeBytes(dir / "one.pam", pamBytes({randomPage(90, 40, {2}, 3)}));
    ASSERT_EQ(runTool(dir, {"print", "-q", "-m", "0,0,0,1,0,15", "-o", "two.prn", "two.pam"}).status, 0);
    ASSERT_EQ(runTool(dir, {"print", "-q", "-m", "0,0,0,2,2,15", "-o", "one.prn", "one.pam"}).status, 0);

    ToolRun r = runTool(dir, {"render", "-m", "0,0,0,2,2,15", "-o", "one.png", "one.prn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one.png\n");
    // The longest line (whole bytes) and the bands sent: this page's lines
    // 17..40 are blank.
    EXPECT_EQ(pngSize(dir / "one.png"), (std::pair<unsigned, unsigned>{88, 16}));

    r = runTool(dir, {"render", "-m", "0,0,0,1,0,15", "--width", "100", "--height", "40", "two.prn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "two-p1.png\ntwo-p2.png\n");
    EXPECT_EQ(pngSize(dir / "two-p2.png"), (std::pair<unsigned, unsigned>{100, 40}));

    r = runTool(dir, {"render", "-m", "0,0,0,1,0,15", "--planes", "-o", "pl", "two.prn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pl-p1-C.png\npl-p1-M.png\npl-p1-Y.png\npl-p1-k.png\npl-p2-C.png\npl-p2-M.png\npl-p2-Y.png\npl-p2-k.png\n");
    EXPECT_EQ(pngSize(dir / "pl-p2-k.png").first, 96u);  // 12 bytes of 1-bit pixels

    struct Refusal {
        std::vector<std::string> args;
        const char* message;
    };
    Bytes cut = readBytes(dir / "two.prn");
    cut.resize(cut.size() - 3);
    writeBytes(dir / "cut.prn", cut);
    const std::vector<Refusal> refusals{
        {{"render", "two.prn"}, "two.prn: the stream does not say how many bits a pixel has"},
        {{"render", "-m", "0,0,0,2,2,15", "two.prn"}, "two.prn: page 1 has plane C, which mode 0,0,0,2,2,15 does not print"},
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

}  // namespace
