// The inkband tool as people use it from a shell: what is not a stream or
// not a file is refused with one line, and render draws the whole sheet a
// stream was printed for. (A reader that goes away: ToolLimits.LostOutputIsAFailure.)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/toolRun.h"

namespace {

using namespace inkband::tooltest;

// A GRAYSCALE page of `width` x `height` at MAXVAL 1 (so K1, sample for
// sample): black (0) where inked(x, y), white elsewhere.
template <typename Inked>
Bytes grayPage(int width, int height, Inked inked) {
    const std::string h = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                          "\nDEPTH 1\nMAXVAL 1\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    Bytes b(h.begin(), h.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.push_back(inked(x, y) ? 0 : 1);
    return b;
}

TEST(ToolCommandLine, WhatIsNoStreamOrNoFileIsRefused) {
    const fs::path dir = freshDir();
    writeBytes(dir / "text.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\f', '\n'});
    writeBytes(dir / "empty", Bytes{});
    fs::create_directory(dir / "folder");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases{
        {{"dump", "text.txt"}, "inkband dump: text.txt: not a printer stream: no command of the stream format in it"},
        {{"dump", "--summary", "empty"}, "inkband dump: empty: not a printer stream"},
        {{"dump", "folder"}, "inkband dump: folder: is a directory"},
        {{"print", "folder"}, "inkband print: folder: is a directory"},
        {{"render", "-m", "K1", "folder"}, "inkband render: folder: is a directory"},
    };
    for (const Case& c : cases) {
        const ToolRun r = runTool(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A page is drawn on the sheet it was printed for, not cropped to its ink:
// print's sheet (A4 at 360 dpi) by default, growing where a device raster
// reaches past it; --paper and -r as given, refusing ink past them; --crop
// for the ink alone.
TEST(ToolRenderSheet, TheWholeSheetShowsWhereThePageLies) {
    const fs::path dir = freshDir();
    // A 40 x 30 page with one black pixel at (30, 20): its ink is 31 x 21.
    writeBytes(dir / "small.pam", grayPage(40, 30, [](int x, int y) { return x == 30 && y == 20; }));
    // Wider than A4 at 360 dpi (2975 pixels): ink at pixel 3000 of line 1.
    writeBytes(dir / "wide.pam", grayPage(3001, 2, [](int x, int y) { return x == 3000 && y == 0; }));
    for (const char* name : {"small", "wide"}) {
        const std::string stream = std::string(name) + ".prn";
        ASSERT_EQ(runTool(dir, {"print", "-q", "-m", "K1", "-o", stream, std::string(name) + ".pam"}).status, 0);
    }
    struct Case {
        std::vector<std::string> args;
        std::pair<unsigned, unsigned> size;
    };
    const std::vector<Case> cases{
        {{"small.prn"}, {2975, 4210}},
        {{"--paper", "Letter", "-r", "300", "small.prn"}, {2550, 3300}},
        {{"--paper", "100x50mm", "-r", "150x300", "small.prn"}, {591, 591}},
        {{"-r", "72", "--height", "100", "small.prn"}, {595, 100}},
        {{"--crop", "small.prn"}, {31, 21}},
        {{"wide.prn"}, {3001, 4210}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"render", "-q", "-m", "K1", "-o", "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = runTool(dir, args);
        ASSERT_EQ(r.status, 0) << c.args.front() << ": " << r.err;
        EXPECT_EQ(pngSize(dir / "out-p1.png"), c.size) << c.args.front();
        fs::remove(dir / "out-p1.png");
    }
    const ToolRun past = runTool(dir, {"render", "-m", "K1", "--paper", "A4", "wide.prn"});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("pixel 3001: ink right of the page width 2975"), std::string::npos) << past.err;
    const ToolRun both = runTool(dir, {"render", "-m", "K1", "--crop", "--paper", "A4", "small.prn"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"small.pam", "small.prn", "wide.pam", "wide.prn"}));
}

}  // namespace
