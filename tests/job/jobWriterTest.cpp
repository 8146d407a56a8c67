// The job layer, once for every program: pages of levels give the pinned
// golden and corpus streams, contone pages print their tone on the right
// planes, blank lines and pages cost no call, and every failure (a status of
// any call, the sink, a level, a misuse) ends the job with one error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "golden/goldenJobs.h"
#include "inkband/job.h"
#include "inkband/reader.h"
#include "packLevels.h"
#include "support/corpus.h"
#include "support/pam.h"
#include "support/sha256.h"

namespace inkband::job {
namespace {

using test::ByteVector;

// The stream in memory; refuses the bytes that would take it past failAt.
class MemorySink : public ByteSink {
public:
    bool write(std::span<const std::uint8_t> bytes, std::string& error) override {
        if (stream.size() + bytes.size() > failAt) {
            error = "no space left on the device";
            return false;
        }
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool endPage(std::string&) override {
        ++pagesEnded;
        return true;
    }
    ByteVector stream;
    std::size_t failAt = SIZE_MAX;
    int pagesEnded = 0;
};

std::size_t planeOf(const ModeFacts& mode, char ink) {
    for (int p = 0; p < mode.inputPlanes; ++p)
        if (mode.planes[static_cast<std::size_t>(p)].ink == ink) return static_cast<std::size_t>(p);
    ADD_FAILURE() << "no plane " << ink;
    return 0;
}

const ModeFacts& modeNamed(std::string_view name) {
    const ModeFacts* mode = parseMode(name);
    EXPECT_NE(mode, nullptr) << name;
    return mode != nullptr ? *mode : kSupportedModes[0];
}

// Level rows of a page, one byte per pixel and plane, and their pointers.
struct LevelRows {
    LevelRows(int planes, std::uint32_t width) : rows(static_cast<std::size_t>(planes), ByteVector(width)) {
        for (auto& r : rows) pointers.push_back(r.data());
    }
    std::vector<ByteVector> rows;
    std::vector<const std::uint8_t*> pointers;
};

// Appends a sample of `bits` (8, or 16 in native order) to a line.
void appendSample(ByteVector& line, std::uint32_t v, int bits) {
    if (bits != 16) {
        line.push_back(static_cast<std::uint8_t>(v));
        return;
    }
    const auto word = static_cast<std::uint16_t>(v);
    line.insert(line.end(), reinterpret_cast<const std::uint8_t*>(&word),
                reinterpret_cast<const std::uint8_t*>(&word) + 2);
}

// The writer's line queue: none (everything within the call), one line, a few.
constexpr std::size_t kQueues[] = {0, 1, 3};

PageLayout levelsPage(std::uint32_t width) {
    PageLayout layout;
    layout.lineWidth = width;
    layout.pixels = width;
    return layout;
}

// ---- Levels pages give the pinned streams -------------------------------------------

class GoldenThroughWriter : public ::testing::TestWithParam<test::GoldenJob> {};

TEST_P(GoldenThroughWriter, GivesTheCheckedInStream) {
    const test::GoldenJob& g = GetParam();
    const ModeFacts* mode = findModeFacts(g.mode.settings());
    ASSERT_NE(mode, nullptr);
    std::ifstream in(test::goldenPath(g), std::ios::binary);
    ASSERT_TRUE(in) << test::goldenPath(g);
    const ByteVector want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::size_t queue : kQueues) {
        SCOPED_TRACE("queue " + std::to_string(queue));
        MemorySink sink;
        JobWriter writer(*mode, sink);
        ASSERT_TRUE(writer.queueLines(queue));
        LevelRows levels(mode->inputPlanes, g.width);
        for (const std::vector<std::int32_t>& page : g.pages) {
            ASSERT_TRUE(writer.beginPage(levelsPage(g.width))) << writer.failure().text;
            for (std::int32_t y : page) {
                for (int p = 0; p < mode->inputPlanes; ++p) {
                    for (int x = 0; x < g.width; ++x)
                        levels.rows[static_cast<std::size_t>(p)][static_cast<std::size_t>(x)] =
                            static_cast<std::uint8_t>(test::levelAt(*mode, p, y, x));
                }
                const Margins margins{static_cast<std::uint16_t>(y % 5), static_cast<std::uint16_t>(y % 3)};
                ASSERT_TRUE(writer.writeLevels(y, levels.pointers, margins)) << writer.failure().text;
            }
            ASSERT_TRUE(writer.endPage()) << writer.failure().text;
        }
        EXPECT_TRUE(writer.close());
        EXPECT_EQ(writer.pagesPrinted(), static_cast<int>(g.pages.size()));
        EXPECT_EQ(sink.pagesEnded, static_cast<int>(g.pages.size()));
        EXPECT_EQ(test::firstDifference(sink.stream, want), "") << g.name;
    }
}

std::vector<test::GoldenJob> normalGoldenJobs() {
    std::vector<test::GoldenJob> jobs;
    for (const test::GoldenJob& g : test::goldenJobs())
        if (g.variant == 0) jobs.push_back(g);
    return jobs;
}

INSTANTIATE_TEST_SUITE_P(Jobs, GoldenThroughWriter, ::testing::ValuesIn(normalGoldenJobs()),
                         [](const ::testing::TestParamInfo<test::GoldenJob>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

class CorpusThroughWriter : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusThroughWriter, GivesThePinnedStreams) {
    const std::string& name = GetParam();
    INKBAND_REQUIRE_CORPUS_PAGE(name);
    const std::string path = (std::filesystem::path(test::corpusDir()) / name).string();
    const std::string pageSha = test::fileSha256(path);
    std::vector<test::PamPage> pams;
    std::string error;
    ASSERT_TRUE(test::readPamFile(path, pams, error)) << error;
    const test::PamPage& pam = pams.at(0);
    const auto width = static_cast<std::uint32_t>(pam.width);
    const std::vector<test::PinnedStream> pinned = test::pinnedStreams();
    const bool isPinned =
        std::any_of(pinned.begin(), pinned.end(), [&](const test::PinnedStream& p) { return p.pageSha == pageSha; });
    int compared = 0;
    for (const test::CorpusMode& c : test::corpusModes()) {
        if (name.find(std::string("-") + c.variant + ".pam") == std::string::npos) continue;
        SCOPED_TRACE(c.label);
        const ModeFacts* mode = findModeFacts(c.mode.settings());
        ASSERT_NE(mode, nullptr);
#ifdef INKBAND_CORPUS_ONE_PAGE_PER_FORMAT
        // Under the sanitizers a page goes once, through the queue; the Release
        // suite prints it both ways.
        for (const std::size_t queue : {std::size_t{3}}) {
#else
        for (const std::size_t queue : {std::size_t{0}, std::size_t{3}}) {
#endif
            SCOPED_TRACE("queue " + std::to_string(queue));
            MemorySink sink;
            JobWriter writer(*mode, sink);
            ASSERT_TRUE(writer.queueLines(queue));
            // Some pages hold levels above their planes' top level in these modes.
            PageLayout layout = levelsPage(width);
            layout.levelRange = PageLayout::LevelRange::PixelBits;
            ASSERT_TRUE(writer.beginPage(layout)) << writer.failure().text;
            LevelRows levels(mode->inputPlanes, width);
            for (int y = 0; y < pam.height; ++y) {
                for (int p = 0; p < pam.depth; ++p) {
                    for (int x = 0; x < pam.width; ++x)
                        levels.rows[static_cast<std::size_t>(p)][static_cast<std::size_t>(x)] =
                            static_cast<std::uint8_t>(pam.ink(x, y, p));
                }
                ASSERT_TRUE(writer.writeLevels(y, levels.pointers)) << writer.failure().text;
            }
            ASSERT_TRUE(writer.endPage()) << writer.failure().text;
            const std::string streamSha = test::sha256Hex(sink.stream.data(), sink.stream.size());
            for (const test::PinnedStream& want : pinned) {
                if (want.pageSha != pageSha || want.mode != c.label) continue;
                EXPECT_EQ(sink.stream.size(), want.bytes);
                EXPECT_EQ(streamSha, want.streamSha);
                ++compared;
            }
        }
    }
    if (isPinned) {
        EXPECT_GT(compared, 0) << "no pinned stream of " << name << " compared";
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, CorpusThroughWriter, ::testing::ValuesIn(test::corpusPagesToPrint()),
                         test::corpusCaseName);

// ---- Contone pages ----------------------------------------------------------------------

// The mean level of every plane of the stream's first page over `lines`
// lines of `width` pixels, per plane identifier.
std::map<char, double> meanLevels(const ByteVector& stream, const ModeFacts& mode, std::uint32_t width, int lines) {
    const reader::StreamReport report = reader::readStream(stream);
    EXPECT_TRUE(report.ok());
    std::map<char, double> means;
    if (report.pages.empty()) return means;
    for (int p = 0; p < mode.inputPlanes; ++p) {
        const InputPlaneFacts& plane = mode.planes[static_cast<std::size_t>(p)];
        const reader::PlanePage* got = report.pages[0].plane(static_cast<std::uint8_t>(plane.ink));
        double sum = 0;
        if (got != nullptr) {
            const std::size_t bytes = (std::size_t{width} * static_cast<std::size_t>(plane.bits) + 7) / 8;
            for (int y = 0; y < lines; ++y) {
                const std::vector<std::uint8_t> line = got->line(static_cast<std::size_t>(y), bytes);
                for (std::uint32_t x = 0; x < width; ++x) {
                    const unsigned shift = 8 - static_cast<unsigned>(plane.bits) * (x % (8u / plane.bits) + 1);
                    sum += (line[x * plane.bits / 8] >> shift) & ((1u << plane.bits) - 1);
                }
            }
        }
        means[plane.ink] = sum / (double(width) * lines);
    }
    return means;
}

struct ContoneCase {
    const char* what;
    const char* mode;
    halftone::Space space;
    int bits;
    std::uint32_t maxval;
    bool blackOnly;
    std::vector<std::uint32_t> pixel;  // the samples of every pixel
    std::map<char, double> darkness;   // per ink: mean level / top level
};

TEST(ContonePages, PrintTheirToneOnTheirPlanes) {
    const ContoneCase cases[] = {
        {"cyan half",
         "CMYK2",
         halftone::Space::CMYK,
         8,
         0,
         false,
         {128, 0, 0, 0},
         {{'C', 0.5}, {'M', 0}, {'Y', 0}, {'K', 0}}},
        {"16-bit gray, MAXVAL 1000", "K2", halftone::Space::Gray, 16, 1000, false, {750}, {{'K', 0.25}}},
        {"8-bit gray, MAXVAL 3", "K1", halftone::Space::Gray, 8, 3, false, {1}, {{'K', 2.0 / 3}}},
        {"colour, black only",
         "CMYK1",
         halftone::Space::RGB,
         8,
         0,
         true,
         {102, 153, 204},
         {{'C', 0}, {'M', 0}, {'Y', 0}, {'K', 0.44}}},  // the colour's grey
        {"colour", "CMYK1", halftone::Space::RGB, 8, 0, false, {255, 255, 0}, {{'C', 0}, {'M', 0}, {'Y', 1}, {'K', 0}}},
    };
    constexpr std::uint32_t kWidth = 96;
    constexpr int kLines = 96;
    for (const ContoneCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ModeFacts& mode = modeNamed(c.mode);
        MemorySink sink;
        JobWriter writer(mode, sink);
        PageLayout layout = levelsPage(kWidth);
        layout.form = LineForm::Contone;
        layout.contone = {c.space, c.bits, c.maxval, c.blackOnly, {}};
        ASSERT_TRUE(writer.beginPage(layout)) << writer.failure().text;
        std::vector<std::uint8_t> line;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            for (std::uint32_t v : c.pixel) {
                appendSample(line, v, c.bits);
            }
        }
        for (int y = 0; y < kLines; ++y) ASSERT_TRUE(writer.writeContone(y, line.data())) << writer.failure().text;
        ASSERT_TRUE(writer.endPage()) << writer.failure().text;
        const std::map<char, double> means = meanLevels(sink.stream, mode, kWidth, kLines);
        for (const auto& [ink, darkness] : c.darkness) {
            const std::size_t p = planeOf(mode, ink);
            const int top = mode.planes[p].levels - 1;
            EXPECT_NEAR(means.at(ink) / top, darkness, 0.03) << ink;
        }
    }
}

// A gray or RGB page of black and white lines (samples 0 and 255 at 8 bits,
// 0 and 1000 at 16), and, from line `grayFrom` on, mid grey in places and,
// in RGB, cyan (black and white samples, but not grey).
std::vector<std::uint8_t> grayLine(int y, std::uint32_t width, int bits, int grayFrom,
                                   halftone::Space space = halftone::Space::Gray) {
    std::vector<std::uint8_t> line;
    const bool rgb = space == halftone::Space::RGB;
    for (std::uint32_t x = 0; x < width; ++x) {
        const bool ink = ((x / 7 + static_cast<std::uint32_t>(y) / 5) % 3 == 0) || (x * y) % 11 == 1;
        const bool gray = y >= grayFrom && x % 13 == 5;
        const bool cyan = rgb && y >= grayFrom + 7 && x % 17 == 3;
        const std::uint32_t white = bits == 16 ? 1000 : 255;
        const std::uint32_t v = gray ? white / 2 : ink ? 0 : white;
        for (int channel = 0; channel < (rgb ? 3 : 1); ++channel) {
            const std::uint32_t sample = cyan ? (channel == 0 ? 0 : white) : v;
            appendSample(line, sample, bits);
        }
    }
    return line;
}

// The lines of each page of contoneStream: four bands, so that a page can
// turn gray in the middle of its third (kGrayPart).
constexpr int kContoneLines = 64;
constexpr int kGrayPart = 40;

// Two pages; `placed`: the second one's pixels from pixel 16 on, an odd
// number of them, within margins.
ByteVector contoneStream(const ModeFacts& mode, halftone::Space space, int bits, int grayFrom, bool straight,
                         std::size_t queue = 0, bool placed = false) {
    constexpr std::uint32_t kWidth = 200;
    MemorySink sink;
    JobWriter writer(mode, sink);
    EXPECT_TRUE(writer.queueLines(queue));
    PageLayout layout = levelsPage(kWidth);
    layout.form = LineForm::Contone;
    layout.contone.space = space;
    layout.contone.bitsPerSample = bits;
    layout.contone.maxval = bits == 16 ? 1000 : 0;
    layout.contone.straightToLevels = straight;
    for (int page = 0; page < 2; ++page) {
        if (placed && page == 1) {
            layout.firstPixel = 16;
            layout.pixels = 173;
            layout.margins = {20, 13};
        }
        EXPECT_TRUE(writer.beginPage(layout));
        for (int y = 0; y < kContoneLines; ++y)
            EXPECT_TRUE(writer.writeContone(y, grayLine(y, layout.pixels, bits, grayFrom, space).data()));
        EXPECT_TRUE(writer.endPage());
    }
    return sink.stream;
}

// Black and white contone pages, gray or RGB, are taken to levels without
// diffusion (in modes of one black plane): the same stream as through
// diffusion, also for a page that turns gray or coloured part way, and as
// the page given as levels.
TEST(ContonePages, BlackAndWhiteGiveTheStreamOfDiffusion) {
    using halftone::Space;
    for (const char* name : {"K1", "K2", "CMYK1", "CMYK4", "CMY-k2", "CMYK-k2", "Photo8"}) {
        SCOPED_TRACE(name);
        const ModeFacts& mode = modeNamed(name);
        for (const Space space : {Space::Gray, Space::RGB}) {
            for (const int bits : {8, 16}) {
                for (const int grayFrom : {1000, kGrayPart, 0}) {
                    SCOPED_TRACE(std::string(space == Space::RGB ? "RGB " : "gray ") + std::to_string(bits) +
                                 "-bit, gray from line " + std::to_string(grayFrom));
                    const ByteVector straight = contoneStream(mode, space, bits, grayFrom, true);
                    EXPECT_EQ(test::firstDifference(straight, contoneStream(mode, space, bits, grayFrom, false)), "");
                    EXPECT_EQ(test::firstDifference(straight, contoneStream(mode, space, bits, grayFrom, true, 3)), "");
                    EXPECT_EQ(test::firstDifference(contoneStream(mode, space, bits, grayFrom, true, 0, true),
                                                    contoneStream(mode, space, bits, grayFrom, false, 0, true)),
                              "")
                        << "placed within margins";
                }
            }
        }
        // The same black and white page as levels.
        MemorySink viaLevels;
        JobWriter levels(mode, viaLevels);
        const std::size_t black = planeOf(mode, mode.hasInk('K') ? 'K' : 'k');
        LevelRows rows(mode.inputPlanes, 200);
        for (int page = 0; page < 2; ++page) {
            ASSERT_TRUE(levels.beginPage(levelsPage(200)));
            for (int y = 0; y < kContoneLines; ++y) {
                const std::vector<std::uint8_t> gray = grayLine(y, 200, 8, 1000);
                for (std::uint32_t x = 0; x < 200; ++x)
                    rows.rows[black][x] = gray[x] == 0 ? static_cast<std::uint8_t>(mode.planes[black].levels - 1) : 0;
                ASSERT_TRUE(levels.writeLevels(y, rows.pointers));
            }
            ASSERT_TRUE(levels.endPage());
        }
        if (std::string_view(name) != "CMYK-k2") {
            for (const Space space : {Space::Gray, Space::RGB})
                EXPECT_EQ(test::firstDifference(contoneStream(mode, space, 8, 1000, true), viaLevels.stream), "");
        }
    }
}

// The writer's packing gives halftone::packLevels' bytes: every width up to
// a few words past the eight-pixel steps, every level a byte holds (masked),
// each plane depth.
TEST(PlaneLines, PackLikeTheHalftonersPacking) {
    std::uint32_t seed = 99;
    ByteVector levels(77);
    for (std::uint8_t& v : levels) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    for (const int bits : {1, 2, 4}) {
        for (std::uint32_t width = 0; width <= levels.size(); ++width) {
            ByteVector ours(40, 0xEE), theirs(40, 0xEE);
            EXPECT_EQ(packPlaneLine(levels.data(), width, bits, ours.data()),
                      halftone::packLevels(levels.data(), width, bits, theirs.data()));
            EXPECT_EQ(ours, theirs) << bits << " bits, " << width << " pixels";
        }
    }
}

// ---- The line queue ---------------------------------------------------------------------------

// A job of contone pages in `mode`: three pages of pseudo-random samples,
// the second narrower (a new halftoner), placed from pixel 5 with margins.
ByteVector queuedContoneStream(const ModeFacts& mode, halftone::Space space, int bits, std::size_t queue) {
    MemorySink sink;
    JobWriter writer(mode, sink);
    EXPECT_TRUE(writer.queueLines(queue));
    const int channels = space == halftone::Space::Gray ? 1 : space == halftone::Space::RGB ? 3 : 4;
    std::uint32_t seed = 12345;
    for (int page = 0; page < 3; ++page) {
        PageLayout layout = levelsPage(page == 1 ? 150 : 300);
        layout.firstPixel = 5;
        layout.pixels -= 9;
        layout.margins = {3, 2};
        layout.form = LineForm::Contone;
        layout.contone.space = space;
        layout.contone.bitsPerSample = bits;
        layout.contone.maxval = bits == 16 ? 1000 : 200;
        EXPECT_TRUE(writer.beginPage(layout)) << writer.failure().text;
        std::vector<std::uint8_t> line(std::size_t{layout.pixels} * static_cast<std::size_t>(channels * bits / 8));
        for (int y = 0; y < 90; ++y) {
            for (std::size_t i = 0; i < line.size(); ++i) {
                seed = seed * 1103515245u + 12345u;
                // Smooth tone with noise, blank bands, and the lines' own pattern.
                line[i] =
                    y % 30 < 4
                        ? 0
                        : static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(y) * 3 + (seed >> 28)) % 200);
            }
            // Every other line is made in the queue's own memory, where there is a queue.
            const std::span<std::uint8_t> room = y % 2 == 1 ? writer.contoneRoom() : std::span<std::uint8_t>{};
            EXPECT_EQ(room.size(), queue > 0 && y % 2 == 1 ? line.size() : 0u);
            if (!room.empty()) std::copy(line.begin(), line.end(), room.begin());
            EXPECT_TRUE(writer.writeContone(y, room.empty() ? line.data() : room.data())) << writer.failure().text;
            std::fill(line.begin(), line.end(), std::uint8_t{0xA5});  // the writer holds a copy, not the line
        }
        EXPECT_TRUE(writer.endPage()) << writer.failure().text;
    }
    EXPECT_TRUE(writer.close());
    return sink.stream;
}

// Lines halftoned and coded on the queue's thread give the stream of the
// writer doing it within the calls, byte for byte, whatever the queue's length.
TEST(LineQueue, GivesTheStreamOfTheCallsAlone) {
    const struct {
        const char* mode;
        halftone::Space space;
        int bits;
    } cases[] = {
        {"CMYK2", halftone::Space::RGB, 8},    {"CMYK1", halftone::Space::CMYK, 16},
        {"CMYK-k4", halftone::Space::Gray, 8}, {"Photo8", halftone::Space::RGB, 16},
        {"K2", halftone::Space::Gray, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", " + std::to_string(c.bits) + "-bit");
        const ModeFacts& mode = modeNamed(c.mode);
        const ByteVector alone = queuedContoneStream(mode, c.space, c.bits, 0);
        EXPECT_GT(reader::readStream(alone).pages.size(), 0u);
        for (const std::size_t queue : {std::size_t{1}, std::size_t{3}, std::size_t{64}})
            EXPECT_EQ(test::firstDifference(queuedContoneStream(mode, c.space, c.bits, queue), alone), "")
                << "queue " << queue;
    }
    // Black and white lines, then gray ones: the halftoner made on the side
    // is taken up on the queue's thread.
    for (const char* name : {"K1", "CMYK1"}) {
        const ModeFacts& mode = modeNamed(name);
        EXPECT_EQ(test::firstDifference(contoneStream(mode, halftone::Space::Gray, 8, kGrayPart, true, 3, true),
                                        contoneStream(mode, halftone::Space::Gray, 8, kGrayPart, true, 0, true)),
                  "")
            << name;
    }
}

// A page of white lines (at the top, where a page of one black plane
// starts on the black and white path, in the middle and at the foot),
// lines of smooth tone with white paper beside it, and a line whose only
// ink is its last sample: `lines` of them, pixels of `channels` samples of
// `bits`, white at `white`.
std::vector<ByteVector> pageWithWhite(std::uint32_t width, int channels, int bits, std::uint32_t white, int lines) {
    std::vector<ByteVector> page;
    const auto samples = width * static_cast<std::uint32_t>(channels);
    for (int y = 0; y < lines; ++y) {
        ByteVector line;
        const bool paper = y < 9 || (y >= 40 && y < 46) || y >= lines - 7;
        for (std::uint32_t i = 0; i < samples; ++i) {
            const std::uint32_t x = i / static_cast<std::uint32_t>(channels);
            std::uint32_t v = white;
            if (!paper && x % 50 >= 4) v = (i * 37 + static_cast<std::uint32_t>(y) * 11) % (white + 1);
            if (y == 45 && i + 1 == samples) v = white == 0 ? 9 : white - 9;
            appendSample(line, v, bits);
        }
        page.push_back(std::move(line));
    }
    return page;
}

// A contone page through the writer gives the levels of the halftoner's
// processLine run on every line, given to the writer as levels: white
// lines passed over, lines separated on the caller's thread ahead of their
// diffusion on the queue's, a page leaving the black and white path, and
// samples stretched from their MAXVAL, with any length of queue.
TEST(LineQueue, ContoneLevelsAreTheHalftonersOwnLineByLine) {
    const struct {
        const char* mode;
        halftone::Space space;
        int bits;
        std::uint32_t maxval;  // 0: the full range
    } cases[] = {
        {"CMYK1", halftone::Space::RGB, 8, 0},     // starts on the black and white path
        {"CMYK2", halftone::Space::CMYK, 8, 0},    // white is no ink
        {"K2", halftone::Space::Gray, 16, 1000},   // stretched
        {"Photo8", halftone::Space::RGB, 16, 0},   // eight lanes
        {"CMYK-k4", halftone::Space::Gray, 8, 0},  // two blacks: diffused from the first line
    };
    constexpr std::uint32_t kWidth = 130;
    constexpr int kLines = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const ModeFacts& mode = modeNamed(c.mode);
        const int channels = c.space == halftone::Space::Gray ? 1 : c.space == halftone::Space::RGB ? 3 : 4;
        const std::uint32_t full = c.bits == 16 ? 65535 : 255;
        const std::uint32_t top = c.maxval == 0 ? full : c.maxval;
        const std::vector<ByteVector> page =
            pageWithWhite(kWidth, channels, c.bits, c.space == halftone::Space::CMYK ? 0 : top, kLines);

        // The halftoner alone, every line through processLine, samples
        // stretched to the full range as the writer does.
        std::vector<halftone::PlaneTarget> targets;
        for (int p = 0; p < mode.inputPlanes; ++p)
            targets.push_back(
                {mode.planes[static_cast<std::size_t>(p)].ink, mode.planes[static_cast<std::size_t>(p)].levels});
        std::string error;
        auto halftoner = halftone::Halftoner::create({c.space, c.bits, kWidth}, targets, {}, error);
        ASSERT_TRUE(halftoner) << error;
        MemorySink viaLevels;
        JobWriter levels(mode, viaLevels);
        ASSERT_TRUE(levels.beginPage(levelsPage(kWidth)));
        LevelRows rows(mode.inputPlanes, kWidth);
        std::vector<std::uint8_t*> out;
        for (auto& r : rows.rows) out.push_back(r.data());
        for (int y = 0; y < kLines; ++y) {
            ByteVector line = page[static_cast<std::size_t>(y)];
            for (std::size_t i = 0; i < line.size() / (c.bits / 8); ++i) {
                if (c.bits == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, line.data() + 2 * i, 2);
                    v = static_cast<std::uint16_t>((std::uint32_t{v} * full + top / 2) / top);
                    std::memcpy(line.data() + 2 * i, &v, 2);
                } else {
                    line[i] = static_cast<std::uint8_t>((std::uint32_t{line[i]} * full + top / 2) / top);
                }
            }
            halftoner->processLine(line.data(), out);
            ASSERT_TRUE(levels.writeLevels(y, rows.pointers)) << levels.failure().text;
        }
        ASSERT_TRUE(levels.endPage());
        EXPECT_GT(reader::readStream(viaLevels.stream).pages.size(), 0u);

        for (const std::size_t queue : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
            MemorySink sink;
            JobWriter writer(mode, sink);
            ASSERT_TRUE(writer.queueLines(queue));
            PageLayout layout = levelsPage(kWidth);
            layout.form = LineForm::Contone;
            layout.contone.space = c.space;
            layout.contone.bitsPerSample = c.bits;
            layout.contone.maxval = c.maxval;
            ASSERT_TRUE(writer.beginPage(layout));
            for (int y = 0; y < kLines; ++y)
                ASSERT_TRUE(writer.writeContone(y, page[static_cast<std::size_t>(y)].data())) << writer.failure().text;
            ASSERT_TRUE(writer.endPage()) << writer.failure().text;
            EXPECT_EQ(test::firstDifference(sink.stream, viaLevels.stream), "") << "queue " << queue;
        }
    }
}

// ---- Lines and pages without ink -----------------------------------------------------------

// Counts the producing calls a job makes.
int gProduced = 0;
std::int16_t countingProduce(OutputHandle* h, RasterLineSet* lines, ChunkList** list) {
    ++gProduced;
    return OutputProduceThree(h, lines, list);
}

TEST(BlankLines, CostNoCallAndPagesOfThemPrintAsEmptyPages) {
    const ModeFacts& mode = modeNamed("CMYK2");
    ModuleCalls calls;
    calls.produce = countingProduce;
    constexpr std::uint32_t kWidth = 64;
    // Ink only in the margins, or in no plane: no line goes to the module.
    MemorySink blank, empty;
    JobWriter writer(mode, blank, {}, calls);
    PageLayout layout = levelsPage(kWidth);
    layout.margins = {8, 8};
    LevelRows rows(mode.inputPlanes, kWidth);
    gProduced = 0;
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(writer.beginPage(layout));
        rows.rows[1][3] = 2;           // left margin
        rows.rows[2][kWidth - 1] = 1;  // right margin
        for (int y = 0; y < 40; ++y) ASSERT_TRUE(writer.writeLevels(y, rows.pointers)) << writer.failure().text;
        const std::vector<const std::uint8_t*> none(4, nullptr);
        for (int y = 100; y < 140; ++y) ASSERT_TRUE(writer.writeLevels(y, none)) << writer.failure().text;
        ASSERT_TRUE(writer.endPage());
    }
    EXPECT_EQ(gProduced, 0);
    JobWriter nothing(mode, empty);
    for (int page = 0; page < 2; ++page) ASSERT_TRUE(nothing.beginPage(layout) && nothing.endPage());
    EXPECT_EQ(blank.stream, empty.stream);
    EXPECT_FALSE(empty.stream.empty());
    EXPECT_EQ(reader::readStream(empty.stream).pages.size(), 2u);
}

// ---- Failures ---------------------------------------------------------------------------------

// A module whose call `call` returns `status` the `nth` time it is made.
struct Fault {
    std::string_view call;
    std::int16_t status = 0;
    int nth = 1;
    int seen = 0;
};
Fault gFault;

std::int16_t faultOf(std::string_view call) {
    if (call != gFault.call || ++gFault.seen != gFault.nth) return OUT_OK;
    return gFault.status;
}

ModuleCalls faultyModule() {
    ModuleCalls c;
    c.open = [](OutputHandle* h) {
        const std::int16_t s = faultOf("OutputOpen");
        return s != OUT_OK ? s : OutputOpen(h);
    };
    c.initJob = [](OutputHandle* h, const JobSettings* s, std::int16_t v) {
        const std::int16_t f = faultOf("OutputInitTwo");
        return f != OUT_OK ? f : OutputInitTwo(h, s, v);
    };
    c.initPage = [](OutputHandle* h, const JobSettings* s) {
        const std::int16_t f = faultOf("OutputInitPart");
        return f != OUT_OK ? f : OutputInitPart(h, s);
    };
    c.produce = [](OutputHandle* h, RasterLineSet* l, ChunkList** list) {
        const std::int16_t f = faultOf("OutputProduceThree");
        return f != OUT_OK ? f : OutputProduceThree(h, l, list);
    };
    c.complete = [](OutputHandle* h) {
        const std::int16_t f = faultOf("OutputCompleteThree");
        return f != OUT_OK ? f : OutputCompleteThree(h);
    };
    c.flush = [](OutputHandle* h, ChunkList** list) {
        const std::int16_t f = faultOf("OutputFlushThree");
        return f != OUT_OK ? f : OutputFlushThree(h, list);
    };
    return c;
}

// Two pages of the golden K1 job's kind of lines, through `writer`; stops at
// the first call that fails and returns how many pages went out.
int printTwoPages(JobWriter& writer, const ModeFacts& mode) {
    constexpr std::uint32_t kWidth = 90;
    LevelRows rows(mode.inputPlanes, kWidth);
    for (int page = 0; page < 2; ++page) {
        if (!writer.beginPage(levelsPage(kWidth))) return page;
        for (int y = 0; y < 70; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x)
                rows.rows[0][x] = static_cast<std::uint8_t>(test::levelAt(mode, 0, y, static_cast<int>(x)));
            if (!writer.writeLevels(y, rows.pointers)) return page;
        }
        if (!writer.endPage()) return page;
    }
    return 2;
}

TEST(Failures, AStatusOfAnyCallEndsTheJobWithOneErrorNamingIt) {
    const struct {
        const char* call;
        std::int16_t status;
        int nth;
        int pagesOut;
        const char* text;
    } cases[] = {
        {"OutputOpen", OUT_ERR_OPEN, 1, 0, "OutputOpen failed: OUT_ERR_OPEN"},
        {"OutputInitTwo", OUT_ERR_UNSUPPORTED, 1, 0, "OutputInitTwo failed: OUT_ERR_UNSUPPORTED"},
        {"OutputInitPart", OUT_ERR_NO_MEMORY, 2, 1, "OutputInitPart failed: OUT_ERR_NO_MEMORY"},
        {"OutputProduceThree", OUT_ERR_NO_MEMORY, 30, 0, "OutputProduceThree failed: OUT_ERR_NO_MEMORY"},
        {"OutputCompleteThree", OUT_ERR_SEQUENCE, 1, 0, "OutputCompleteThree failed: OUT_ERR_SEQUENCE"},
        {"OutputFlushThree", OUT_ERR_GENERAL, 2, 1, "OutputFlushThree failed: OUT_ERR_GENERAL"},
        {"OutputFlushThree", -7, 1, 0, "OutputFlushThree failed: unknown status"},
    };
    const ModeFacts& mode = modeNamed("K1");
    for (const std::size_t queue : kQueues) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) + ", queue " + std::to_string(queue));
            gFault = {c.call, c.status, c.nth, 0};
            MemorySink sink;
            JobWriter writer(mode, sink, {}, faultyModule());
            ASSERT_TRUE(writer.queueLines(queue));
            EXPECT_EQ(printTwoPages(writer, mode), c.pagesOut);
            EXPECT_EQ(writer.pagesPrinted(), c.pagesOut);
            const Failure& f = writer.failure();
            EXPECT_EQ(f.kind, Failure::Kind::Module);
            EXPECT_STREQ(f.call, c.call);
            EXPECT_EQ(f.status, c.status);
            EXPECT_EQ(f.text, c.text);
            EXPECT_EQ(f.page, c.pagesOut + 1);
            // Nothing more is called or written; closing reports the failure.
            const std::size_t written = sink.stream.size();
            const int seen = gFault.seen;
            EXPECT_FALSE(writer.beginPage(levelsPage(90)));
            EXPECT_FALSE(writer.endPage());
            EXPECT_EQ(gFault.seen, seen);
            EXPECT_EQ(sink.stream.size(), written);
            EXPECT_EQ(writer.failure().text, c.text);
            EXPECT_FALSE(writer.close());
        }
    }
    gFault = {};
}

TEST(Failures, TheSinkFailingMidPageLeavesThatPageUnprinted) {
    const ModeFacts& mode = modeNamed("K1");
    MemorySink whole;
    JobWriter reference(mode, whole);
    ASSERT_EQ(printTwoPages(reference, mode), 2);
    const std::size_t all = whole.stream.size();
    // In the page header, well into each page, in the last band of the job.
    for (const std::size_t queue : kQueues) {
        for (const std::size_t failAt : {std::size_t{5}, all / 4, all * 3 / 4, all - 3}) {
            SCOPED_TRACE(std::to_string(failAt) + ", queue " + std::to_string(queue));
            MemorySink sink;
            sink.failAt = failAt;
            JobWriter writer(mode, sink);
            ASSERT_TRUE(writer.queueLines(queue));
            const int pages = printTwoPages(writer, mode);
            EXPECT_LT(pages, 2);
            EXPECT_EQ(writer.pagesPrinted(), pages);
            EXPECT_EQ(sink.pagesEnded, pages);
            EXPECT_EQ(writer.failure().kind, Failure::Kind::Sink);
            EXPECT_EQ(writer.failure().text, "no space left on the device");
            EXPECT_EQ(writer.failure().page, pages + 1);
            EXPECT_FALSE(writer.close());
        }
    }
}

TEST(Failures, ALevelAboveItsPlaneNamesPlanePixelAndLine) {
    const ModeFacts& mode = modeNamed("CMY-k2");
    for (const std::size_t queue : kQueues) {
        SCOPED_TRACE("queue " + std::to_string(queue));
        MemorySink sink;
        JobWriter writer(mode, sink);
        ASSERT_TRUE(writer.queueLines(queue));
        ASSERT_TRUE(writer.beginPage(levelsPage(20)));
        LevelRows rows(mode.inputPlanes, 20);
        ASSERT_TRUE(writer.writeLevels(0, rows.pointers));
        rows.rows[2][7] = 2;  // Y carries 0..1 in this mode
        // Through a queue the line fails on the queue's thread: a later call says so.
        if (queue == 0) {
            EXPECT_FALSE(writer.writeLevels(3, rows.pointers));
        } else {
            // The line was copied at the call: what the caller does with its rows afterwards does not count.
            const bool taken = writer.writeLevels(3, rows.pointers);
            rows.rows[2][7] = 0;
            if (taken) writer.writeLevels(4, rows.pointers);
            EXPECT_FALSE(writer.endPage());
        }
        const Failure& f = writer.failure();
        EXPECT_EQ(f.kind, Failure::Kind::Level);
        EXPECT_EQ(f.line, 3);
        EXPECT_EQ(f.plane, 2);
        EXPECT_EQ(f.pixel, 7u);
        EXPECT_EQ(f.level, 2u);
        EXPECT_EQ(f.top, 1u);
        EXPECT_EQ(f.text, "level 2 at pixel 7 of plane 2: the plane takes levels 0..1");
    }
}

TEST(Failures, MisuseIsRefusedBeforeTheModuleSeesIt) {
    const ModeFacts& mode = modeNamed("K1");
    LevelRows rows(1, 16);
    rows.rows[0][0] = 1;
    const struct {
        const char* what;
        std::function<bool(JobWriter&)> run;
    } cases[] = {
        {"a line outside a page", [&](JobWriter& w) { return w.writeLevels(0, rows.pointers); }},
        {"lines out of order",
         [&](JobWriter& w) {
             return w.beginPage(levelsPage(16)) && w.writeLevels(5, rows.pointers) && w.writeLevels(5, rows.pointers) &&
                    w.endPage();
         }},
        {"contone on a levels page",
         [&](JobWriter& w) { return w.beginPage(levelsPage(16)) && w.writeContone(0, rows.rows[0].data()); }},
        {"a line wider than the mode takes", [&](JobWriter& w) { return w.beginPage(levelsPage(30953)); }},
        {"pixels past the line",
         [&](JobWriter& w) {
             PageLayout l = levelsPage(16);
             l.firstPixel = 1;
             return w.beginPage(l);
         }},
        {"a page within a page",
         [&](JobWriter& w) { return w.beginPage(levelsPage(16)) && w.beginPage(levelsPage(16)); }},
        {"a queue set within a page", [&](JobWriter& w) { return w.beginPage(levelsPage(16)) && w.queueLines(2); }},
    };
    for (const std::size_t queue : kQueues) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", queue " + std::to_string(queue));
            MemorySink sink;
            JobWriter writer(mode, sink);
            ASSERT_TRUE(writer.queueLines(queue));
            EXPECT_FALSE(c.run(writer));
            EXPECT_EQ(writer.failure().kind, Failure::Kind::Usage);
            EXPECT_EQ(writer.failure().text.find('\n'), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace inkband::job
