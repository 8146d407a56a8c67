// The wide scans and the stretch-at-a-time coder against the byte loops
// they replace: every build of every scan, many random lines at the coder's
// limits, every span position, and the shared corpus pages.
#include "coding/wideScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "banding/separation.h"
#include "coding/byteMatch.h"
#include "coding/extent.h"
#include "coding/runLength.h"
#include "context/context.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/modes.h"
#include "support/reference/reference.h"

namespace inkband {

namespace {

using test::Bytes;
using test::bytesMatch;

// The scan tests loop over this list, so a build that the processor can't run is passed over
// without a failure. Portable comes first.
std::vector<WideBuild> availableBuilds() {
    std::vector<WideBuild> builds;
    for (WideBuild b : {WideBuild::Portable, WideBuild::Sse2, WideBuild::Avx2})
        if (wideBuildAvailable(b)) builds.push_back(b);
    return builds;
}

const char* nameOf(WideBuild b) {
    switch (b) {
        case WideBuild::Portable: return "portable";
        case WideBuild::Sse2: return "sse2";
        default: return "avx2";
    }
}

// Half the draws take one of the three listed values, so equal neighbours are frequent in lines
// built from it; the other half may be any byte, the three values included.
uint8_t pick(std::mt19937& rng) {
    static constexpr uint8_t kValues[] = {0x00, 0x80, 0xFF};
    return rng() % 2 == 0 ? kValues[rng() % 3] : static_cast<uint8_t>(rng());
}

// Runs of 1 to 300 bytes of 00, 80, FF or any value, and literals of 120 to
// 130 distinct bytes followed by a pair or a run: the places where the
// coder's decisions change.
Bytes codingLine(std::mt19937& rng, size_t bytes) {
    Bytes line;
    while (line.size() < bytes) {
        switch (rng() % 8) {
            case 0: {
                const int singles = 120 + static_cast<int>(rng() % 11);
                uint8_t v = pick(rng);
                // The step from one byte to the next is 1 to 250, never a multiple of 256, so
                // neighbours always differ even when the value wraps. A larger modulus such as 256
                // could produce a step of 256 and with it an unplanned pair.
                for (int k = 0; k < singles; ++k) line.push_back(v = static_cast<uint8_t>(v + 1 + rng() % 250));
                // Two to four copies of v + 1, which differs from the last single: two copies
                // close the literal with a pair, three or four with a run.
                line.insert(line.end(), 2 + rng() % 3, static_cast<uint8_t>(v + 1));
                break;
            }
            case 1: line.insert(line.end(), 1 + rng() % 300, pick(rng)); break;
            // Lengths 126 to 131 lie on both sides of 128, the longest run that one repeat can
            // hold.
            case 2: line.insert(line.end(), 126 + rng() % 6, pick(rng)); break;
            // Five of the eight draws land here, so short pieces dominate. Two pieces drawn in a
            // row may share a value and then merge into one longer run.
            default: line.insert(line.end(), 1 + rng() % 3, pick(rng)); break;
        }
    }
    // The loop leaves at least the wanted number of bytes, so this only cuts and never pads with
    // zeros. The cut can fall inside a run or a literal, which varies how the span ends.
    line.resize(bytes);
    return line;
}

// The fast coder writes into room for exactly maxCodedSize bytes, followed
// by guard bytes: it may use the room past its code, never the guard (and
// the input is a heap copy of exactly its size, so that the sanitizers see
// any read past it).
// Every build of the coder that this processor runs is checked.
::testing::AssertionResult codesAlike(const Bytes& line) {
    constexpr uint8_t kGuard = 0xEE;
    constexpr size_t kGuardBytes = 64;
    // The coder takes a 16-bit length, so a line handed to this helper must stay below 65536
    // bytes.
    const uint16_t n = static_cast<uint16_t>(line.size());
    const size_t room = static_cast<size_t>(maxCodedSize(n));
    const Bytes input(line);
    // The costliest input for the code is a lone byte, which takes a count and itself; twice the
    // input therefore holds the reference code.
    Bytes plain(2 * line.size() + 8, kGuard);
    plain.resize(encodeRunLengthReference(plain.data(), input.data(), n));
    for (CoderBuild build : {CoderBuild::Windows, CoderBuild::Compress}) {
        if (!coderBuildAvailable(build)) continue;
        const char* name = build == CoderBuild::Windows ? "window coder" : "compress coder";
        Bytes fast(room + kGuardBytes, kGuard);
        const uint16_t a = encodeRunLengthIn(build, fast.data(), input.data(), n);
        for (size_t i = room; i < fast.size(); ++i)
            if (fast[i] != kGuard) return ::testing::AssertionFailure() << name << " wrote past the room, at " << i;
        fast.resize(a);
        // The code must equal the reference byte for byte, not merely decode to the same line, so
        // a different but equally short split of literals and repeats fails too.
        if (::testing::AssertionResult same = bytesMatch(plain, fast); !same) return same << " (" << name << ")";
    }
    return ::testing::AssertionSuccess();
}

// Each round computes the four answers with plain loops over a random part of a random line, then
// asks the build for the same four. The generator isn't restarted between builds, so each build
// sees lines of its own.
TEST(WideScan, EveryBuildFindsWhatTheByteLoopsFind) {
    std::mt19937 rng(7);
    for (WideBuild build : availableBuilds()) {
        SCOPED_TRACE(nameOf(build));
        for (int round = 0; round < 3000; ++round) {
            const int32_t size = 1 + static_cast<int32_t>(rng() % 200);
            // Exactly `size` bytes on the heap: a read past either end is
            // caught by the sanitizers.
            std::vector<uint8_t> data(static_cast<size_t>(size), 0);
            const int marks = static_cast<int>(rng() % 4);
            const uint8_t runValue = pick(rng);
            // About a third of the bytes are runValue, a third are 0 and a third come from pick,
            // so triples and runs of runValue turn up often in short spans.
            for (auto& byte : data) byte = rng() % 3 == 0 ? runValue : (rng() % 2 == 0 ? 0 : pick(rng));
            // Every third round the line is all zeros but for at most three marks, which makes the
            // two nonzero scans travel far. With no marks they must report that nothing was found.
            if (round % 3 == 0) {
                std::fill(data.begin(), data.end(), 0);
                for (int k = 0; k < marks; ++k) data[rng() % size] = static_cast<uint8_t>(1 + rng() % 255);
            }
            // The begin may equal the size, and the end may equal the begin, so empty spans are
            // drawn as well.
            const int32_t begin = static_cast<int32_t>(rng() % (size + 1));
            const int32_t end = begin + static_cast<int32_t>(rng() % (size - begin + 1));
            const uint8_t* d = data.data();

            // Ends up at `end` when the span is empty or all zero.
            int32_t first = begin;
            while (first < end && d[first] == 0) ++first;
            // Ends up at begin - 1 when the span is empty or all zero, which is -1 for a span that
            // starts at 0. The index must therefore stay signed.
            int32_t last = end - 1;
            while (last >= begin && d[last] == 0) --last;
            // Looks for the first place where three equal bytes start, all three inside the span.
            int32_t triple = begin;
            while (triple + 2 < end && !(d[triple] == d[triple + 1] && d[triple + 1] == d[triple + 2])) ++triple;
            // Without a triple the loop stops two places early, and the answer must be `end`. In a
            // span 0..5 it stops at 3, and 3 + 2 >= 5 turns that into 5; a triple in bytes 2..4
            // stops it at 2, which is kept.
            if (triple + 2 >= end) triple = end;
            // One past the last byte of the run that starts at `begin`, or `begin` itself if the
            // first byte is another value.
            int32_t run = begin;
            while (run < end && d[run] == runValue) ++run;

            ASSERT_EQ(firstNonzeroByteIn(build, d, begin, end), first) << begin << ".." << end;
            ASSERT_EQ(lastNonzeroByteIn(build, d, begin, end), last) << begin << ".." << end;
            ASSERT_EQ(findTripleIn(build, d, begin, end), triple) << begin << ".." << end;
            ASSERT_EQ(runEndIn(build, d, begin, end, runValue), run) << begin << ".." << end;
        }
    }
}

TEST(WideScan, EveryBuildMapsThroughTablesLikeTheByteLoop) {
    // Two of the separation's tables: the nibble forms are the tables'
    // entries for one nibble with the other 0.
    const uint8_t* a = SeparationTables[0].data();
    const uint8_t* b = SeparationTables[7].data();
    uint8_t highA[16], lowA[16], highB[16], lowB[16];
    for (int v = 0; v < 16; ++v) {
        highA[v] = a[v << 4];
        lowA[v] = a[v];
        highB[v] = b[v << 4];
        lowB[v] = b[v];
    }
    const ByteTablePair tables{a, b, highA, lowA, highB, lowB};
    std::mt19937 rng(11);
    for (WideBuild build : availableBuilds()) {
        SCOPED_TRACE(nameOf(build));
        for (int round = 0; round < 2000; ++round) {
            const int32_t n = static_cast<int32_t>(rng() % 150);
            Bytes in(static_cast<size_t>(n));
            // Half the bytes are 0. The others take any value in odd rounds, but stay below 0x60
            // in even ones, where the high nibble is 0 to 5.
            for (auto& byte : in) byte = rng() % 2 == 0 ? 0 : static_cast<uint8_t>(rng() % (round % 2 ? 256 : 0x60));
            const int32_t first = n == 0 ? 0 : static_cast<int32_t>(rng() % (n + 1));
            // The outputs start as 0xEE while the expected lines start as 0, so the mapper itself
            // has to clear the bytes before `first`; leaving them alone fails the comparison.
            Bytes outA(in.size(), 0xEE), outB(in.size(), 0xEE);
            Bytes wantA(in.size(), 0), wantB(in.size(), 0);
            // An extent of -1, -1 means that the table gave no nonzero byte. It is measured on the
            // mapped bytes, not on the input, since a nonzero input byte may map to 0 in one table
            // and not in the other.
            MappedExtent want[2] = {{-1, -1}, {-1, -1}};
            for (int32_t x = first; x < n; ++x) {
                wantA[x] = a[in[x]];
                wantB[x] = b[in[x]];
                // The first index is set once and then kept, while the last moves on with each
                // nonzero byte: output 00 05 00 07 gives first 1 and last 3.
                if (wantA[x] != 0) want[0] = {want[0].first < 0 ? x : want[0].first, x};
                if (wantB[x] != 0) want[1] = {want[1].first < 0 ? x : want[1].first, x};
            }
            MappedExtent got[2];
            mapThroughTablesIn(build, in.data(), first, n, tables, outA.data(), outB.data(), got[0], got[1]);
            ASSERT_TRUE(bytesMatch(wantA, outA)) << "round " << round;
            ASSERT_TRUE(bytesMatch(wantB, outB)) << "round " << round;
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(got[k].first, want[k].first) << "round " << round;
                ASSERT_EQ(got[k].last, want[k].last) << "round " << round;
            }
        }
    }
}

TEST(WideScanCoder, RandomLinesCodeAsByteByByte) {
    std::mt19937 rng(3);
    for (int round = 0; round < 4000; ++round) {
        // Every tenth line may be up to 3869 bytes long, the widest whose 16 worst-case records
        // fit a band block; the others stay at 700 or less to keep the test quick.
        const size_t bytes = 1 + rng() % (round % 10 == 0 ? 3869 : 700);
        const Bytes line = codingLine(rng, bytes);
        ASSERT_TRUE(codesAlike(line)) << "round " << round << ", " << bytes << " bytes";
    }
}

// Literals of every length near the limits, closed by a pair, a run or the
// end of the span, after every kind of opening: nothing, a pair, a run of
// 3, 128, 129 or 257 bytes.
TEST(WideScanCoder, LiteralLimitsAfterEveryOpening) {
    const std::vector<Bytes> openings = {
        {}, {0x80, 0x80}, Bytes(3, 0xFF), Bytes(128, 0x00), Bytes(129, 0x80), Bytes(257, 0xFF), {0x01, 0x80, 0x80}};
    const std::vector<Bytes> closings = {{}, {0x55, 0x55}, {0x55, 0x55, 0x55}, {0x55, 0x55, 0x66}, {0x66, 0x55, 0x55}};
    for (const Bytes& opening : openings) {
        for (int singles = 0; singles <= 260; ++singles) {
            for (const Bytes& closing : closings) {
                for (int pairAt = -1; pairAt < 3; ++pairAt) {
                    Bytes line = opening;
                    for (int k = 0; k < singles; ++k) {
                        line.push_back(static_cast<uint8_t>(0x10 + k % 2));
                        if (k == 124 + pairAt) line.push_back(line.back());  // a pair near 125..127
                    }
                    line.insert(line.end(), closing.begin(), closing.end());
                    if (line.empty()) continue;
                    ASSERT_TRUE(codesAlike(line)) << "opening " << opening.size() << ", singles " << singles
                                                  << ", closing " << closing.size() << ", pair at " << pairAt;
                }
            }
        }
    }
}

// The coder looks at 64 places at a time: runs of every length that start
// at every place of the first windows and end there or at the end of the
// span, between single bytes or pairs.
TEST(WideScanCoder, RunsAcrossWindowsAndAtTheEnd) {
    // The loops make 141 * 140 * 5 * 2 = 197,400 lines, so one more value in any of them costs
    // thousands of lines.
    for (int before = 0; before <= 140; ++before) {
        for (int run = 1; run <= 140; ++run) {
            // 70 bytes after the run are more than one window, so the coder has to carry on past
            // the run into a window that holds none of it.
            for (int after : {0, 1, 2, 5, 70}) {
                for (bool pairs : {false, true}) {
                    Bytes line;
                    for (int k = 0; k < before; ++k)
                        line.push_back(static_cast<uint8_t>(pairs ? 0x20 + (k / 2) % 2 : 0x20 + k % 2));
                    // 0x80 occurs neither before nor after, so the run has exactly the length
                    // drawn. Lengths above 128 need a second piece.
                    line.insert(line.end(), static_cast<size_t>(run), 0x80);
                    for (int k = 0; k < after; ++k)
                        line.push_back(static_cast<uint8_t>(pairs ? 0x30 + (k / 2) % 2 : 0x30 + k % 2));
                    ASSERT_TRUE(codesAlike(line))
                        << before << " bytes, a run of " << run << ", " << after << " bytes, pairs " << pairs;
                }
            }
        }
    }
}

// Lines of every length up to a little over four 64-byte windows, so that
// the line ends at every place of a window and of each wide move, in the
// patterns that cost the coders most or sit on their limits: alternating
// bytes, pairs, runs of exactly three, of 128 and 129, and a run or a pair
// that the line's last byte closes.
TEST(WideScanCoder, EveryLengthOfTheWorstPatterns) {
    const struct {
        const char* name;
        uint8_t (*at)(int k, int length);
    } patterns[] = {
        {"alternating", [](int k, int) { return static_cast<uint8_t>(k % 2 ? 0xAA : 0x55); }},
        {"pairs", [](int k, int) { return static_cast<uint8_t>(0x30 + (k / 2) % 2); }},
        {"runs of three", [](int k, int) { return static_cast<uint8_t>(0x80 + (k / 3) % 2); }},
        {"runs of 128", [](int k, int) { return static_cast<uint8_t>((k / 128) % 2 ? 0xFF : 0x00); }},
        {"runs of 129", [](int k, int) { return static_cast<uint8_t>((k / 129) % 2 ? 0xFF : 0x00); }},
        {"singles, then a run to the end",
         [](int k, int length) { return k + 3 >= length ? uint8_t{0x77} : static_cast<uint8_t>(k % 2); }},
        {"singles, then a pair at the end",
         [](int k, int length) { return k + 2 >= length ? uint8_t{0x77} : static_cast<uint8_t>(k % 2); }},
        {"a run, then one last byte",
         [](int k, int length) { return k + 1 == length ? uint8_t{0x01} : uint8_t{0x00}; }},
    };
    for (const auto& pattern : patterns) {
        for (int length = 1; length <= 300; ++length) {
            Bytes line(static_cast<size_t>(length));
            for (int k = 0; k < length; ++k) line[static_cast<size_t>(k)] = pattern.at(k, length);
            ASSERT_TRUE(codesAlike(line)) << pattern.name << ", " << length << " bytes";
        }
    }
}

// The longest spans: 32768 bytes (a line of 65535 four-bit pixels) of
// random segments, of alternating bytes and of pairs, and 65535 bytes of
// one run and of runs with a last byte, so that the coders' masks reach
// their last words.
TEST(WideScanCoder, LongestSpans) {
    std::mt19937 rng(11);
    Bytes alternating(32768), pairs(32768);
    for (size_t k = 0; k < alternating.size(); ++k) {
        alternating[k] = static_cast<uint8_t>(k % 2 ? 0xAA : 0x55);
        pairs[k] = static_cast<uint8_t>(0x30 + (k / 2) % 2);
    }
    Bytes run(65535, 0x80), runThenLast(65535, 0x80);
    runThenLast.back() = 0x01;
    Bytes runsOf129(65535);
    for (size_t k = 0; k < runsOf129.size(); ++k) runsOf129[k] = static_cast<uint8_t>((k / 129) % 2 ? 0xFF : 0x00);
    EXPECT_TRUE(codesAlike(codingLine(rng, 32768))) << "random segments";
    EXPECT_TRUE(codesAlike(alternating)) << "alternating";
    EXPECT_TRUE(codesAlike(pairs)) << "pairs";
    EXPECT_TRUE(codesAlike(run)) << "one run";
    EXPECT_TRUE(codesAlike(runThenLast)) << "a run, then one last byte";
    EXPECT_TRUE(codesAlike(runsOf129)) << "runs of 129";
}

// Stretches of nothing but pairs, up to two and a half windows long, at the
// start of the span or after a run, closed by the end, by a run, or by a
// single byte and a run: the leading pairs end where the stretch does.
TEST(WideScanCoder, StretchesOfPairsOnly) {
    for (bool afterRun : {false, true}) {
        for (int pairs = 1; pairs <= 80; ++pairs) {
            for (int closing = 0; closing < 3; ++closing) {
                Bytes line = afterRun ? Bytes(5, 0x77) : Bytes{};
                // Neighbouring pairs alternate between 0x30 and 0x31; with equal values they would
                // merge into one long run.
                for (int k = 0; k < pairs; ++k) line.insert(line.end(), 2, static_cast<uint8_t>(0x30 + k % 2));
                // Closing 0 ends the span after the pairs, 1 adds a run of three, and 2 puts a
                // single byte between the pairs and that run.
                if (closing == 2) line.push_back(0x55);
                if (closing >= 1) line.insert(line.end(), 3, 0x99);
                ASSERT_TRUE(codesAlike(line))
                    << "after a run " << afterRun << ", " << pairs << " pairs, closing " << closing;
            }
        }
    }
}

// Stretches of 120 to 131 bytes with a pair at every place, at every
// offset from the start of the span, closed by a run or by the end.
TEST(WideScanCoder, PairsAtEveryPlaceOfLongStretches) {
    for (int offset = 0; offset <= 66; ++offset) {
        for (int length = 120; length <= 131; ++length) {
            for (int pairAt = 0; pairAt + 1 < length; ++pairAt) {
                for (int closing : {0, 3}) {
                    Bytes line(static_cast<size_t>(offset), 0x00);
                    if (offset > 0) line.insert(line.end(), 2, 0x01);  // a run, then the stretch
                    for (int k = 0; k < length; ++k)
                        line.push_back(k == pairAt + 1 ? line.back() : static_cast<uint8_t>(0x40 + k % 3));
                    line.insert(line.end(), static_cast<size_t>(closing), 0x99);
                    ASSERT_TRUE(codesAlike(line)) << "offset " << offset << ", length " << length << ", pair at "
                                                  << pairAt << ", closing " << closing;
                }
            }
        }
    }
}

// Spans that start and end at every pixel position of every pixel width.
TEST(WideScanExtent, EverySpanPositionAsByteByByte) {
    std::mt19937 rng(5);
    // The shift is the power of two of the pixels in a byte: 1 for two pixels, 2 for four, 3 for
    // eight.
    for (int16_t shift = 1; shift <= 3; ++shift) {
        for (int round = 0; round < 400; ++round) {
            const int bytes = 1 + static_cast<int>(rng() % 90);
            Bytes line(static_cast<size_t>(bytes), 0);
            const int marks = static_cast<int>(rng() % 3);
            // Each mark is a single bit, so where a span begins or ends inside a byte, the result
            // depends on exactly which pixels of that byte are counted.
            for (int k = 0; k < marks; ++k) line[rng() % bytes] = static_cast<uint8_t>(1u << (rng() % 8));
            const int pixels = bytes << shift;
            // Both skips advance by 1 to 5 pixels, drawn anew at each step, so positions inside a
            // byte are met across the 400 rounds, not in each one. Skips that add up to the full
            // width leave an empty span.
            for (int left = 0; left <= pixels; left += 1 + static_cast<int>(rng() % 5)) {
                for (int right = 0; left + right <= pixels; right += 1 + static_cast<int>(rng() % 5)) {
                    const LineView view{line.data(), static_cast<uint16_t>(pixels), static_cast<uint16_t>(left),
                                        static_cast<uint16_t>(right)};
                    // Both pairs start from the same odd value, so if one scan sets an output and
                    // the other leaves it alone, the comparison notices.
                    int32_t f1 = -7, l1 = -7, f2 = -7, l2 = -7;
                    const int16_t s1 = findInkedBytes(view, shift, f1, l1);
                    const int16_t s2 = findInkedBytesReference(view, shift, f2, l2);
                    ASSERT_EQ(s1, s2) << "shift " << shift << " span " << left << ", " << right;
                    ASSERT_EQ(f1, f2) << "shift " << shift << " span " << left << ", " << right;
                    ASSERT_EQ(l1, l2) << "shift " << shift << " span " << left << ", " << right;
                }
            }
        }
    }
}

// Two eight-plane pages side by side, one separated by the wide path and
// one by the plain one.
struct SeparationPair {
    test::Job fast, plain;
    uint16_t width;
    // Both jobs get identical settings, and the job is set up before its page. EXPECT is used
    // because the ASSERT macros return from the function and can't stand in a constructor.
    explicit SeparationPair(uint16_t lineWidth) : width(lineWidth) {
        const JobSettings settings = test::makeSettings(test::modeOfConfig(5), lineWidth);
        for (test::Job* job : {&fast, &plain}) {
            EXPECT_EQ(job->initJob(settings), OUT_OK);
            EXPECT_EQ(job->initPage(settings), OUT_OK);
        }
    }
    static OutputContext& context(test::Job& job) { return *static_cast<OutputContext*>(*job.handle()); }

    // Separates the four lines both ways and compares every result.
    ::testing::AssertionResult compare(const std::vector<Bytes>& lines, const std::vector<PlaneLine>& geometry,
                                       int32_t lineNumber) {
        // Each path works on its own copy of the lines, so nothing one of them writes into its
        // input can reach the other.
        std::vector<Bytes> inFast = lines, inPlain = lines;
        RasterLineSet a{}, b{};
        a.lineNumber = b.lineNumber = lineNumber;
        for (int i = 0; i < 4; ++i) {
            a.lines[i] = geometry[i];
            b.lines[i] = geometry[i];
            // The pointer in `geometry` only tells whether the line is present: null stays null,
            // and any other value is replaced by the path's own copy.
            a.lines[i].data = geometry[i].data == nullptr ? nullptr : inFast[i].data();
            b.lines[i].data = geometry[i].data == nullptr ? nullptr : inPlain[i].data();
        }
        OutputContext& cf = context(fast);
        OutputContext& cp = context(plain);
        // Points each view at a row buffer of its own context before separating; the planes are
        // compared from these buffers below.
        for (int j = 0; j < 8; ++j) {
            cf.lineViews[j].data = cf.rowBuffers[j];
            cp.lineViews[j].data = cp.rowBuffers[j];
        }
        separateDotPlanes(cf, a);
        separateDotPlanesReference(cp, b);
        // The two copies are compared with each other, not with the original lines: a separation
        // may change its input as long as both paths change it alike.
        for (int i = 0; i < 4; ++i) {
            auto same = bytesMatch(inPlain[i], inFast[i]);
            if (!same) return same << " (caller's line " << i << ")";
        }
        for (int j = 0; j < 8; ++j) {
            const LineState& f = cf.planes[j].current;
            const LineState& p = cp.planes[j].current;
            if (f.status != p.status || f.firstByte != p.firstByte || f.lastByte != p.lastByte ||
                f.subLine != p.subLine || f.bandIndex != p.bandIndex)
                return ::testing::AssertionFailure()
                       << "plane " << j << ": status " << f.status << "/" << p.status << ", bytes " << f.firstByte
                       << ".." << f.lastByte << " / " << p.firstByte << ".." << p.lastByte;
            const LineView& vf = cf.lineViews[j];
            const LineView& vp = cp.lineViews[j];
            if (vf.width != vp.width || vf.leftSkip != vp.leftSkip || vf.rightSkip != vp.rightSkip)
                return ::testing::AssertionFailure() << "plane " << j << ": line views differ";
            // Two pixels to a byte, rounded up, and one byte more: 152 for a width of 301. The
            // width is the page's, not the current line's, so bytes beyond a narrower line,
            // including leftovers of earlier calls, must agree too.
            const size_t n = (width + 1u) / 2 + 1;
            auto same = bytesMatch(Bytes(cp.rowBuffers[j], cp.rowBuffers[j] + n), cf.rowBuffers[j], n);
            if (!same) return same << " (row buffer " << j << ")";
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(WideScanSeparation, RandomLinesAndSpansAsPlaneByPlane) {
    std::mt19937 rng(13);
    // One pair serves all rounds, so whatever a context keeps from one line to the next carries
    // over in both alike. A failure in a late round may therefore depend on the rounds before it.
    SeparationPair pair(301);
    for (int round = 0; round < 3000; ++round) {
        const uint16_t width = static_cast<uint16_t>(1 + rng() % 301);
        std::vector<Bytes> lines(4);
        std::vector<PlaneLine> geometry(4);
        for (int i = 0; i < 4; ++i) {
            lines[i].assign((width + 1u) / 2, 0);
            // A byte is filled with a chance of density / 4: 0 leaves the line blank, 3 fills
            // about three quarters of it.
            const int density = static_cast<int>(rng() % 4);
            for (auto& byte : lines[i])
                if (static_cast<int>(rng() % 4) < density) byte = static_cast<uint8_t>(rng());
            // The left skip may take the whole width, and the right one at most what remains, so
            // the two never overlap but may leave no pixel between them.
            const uint16_t left = static_cast<uint16_t>(rng() % (width + 1));
            const uint16_t right = static_cast<uint16_t>(rng() % (width - left + 1));
            // About one line in eight is absent, given as a null pointer with its width and skips
            // still set.
            geometry[i] = PlaneLine{rng() % 8 == 0 ? nullptr : lines[i].data(), width, left, right, 0};
        }
        ASSERT_TRUE(pair.compare(lines, geometry, round)) << "round " << round;
    }
}

// Plane lines of a corpus page at b bits per pixel.
std::vector<Bytes> planeLines(const test::PamPage& pam, int plane, int bits) {
    std::vector<Bytes> lines(static_cast<size_t>(pam.height));
    const int perByte = 8 / bits;
    for (int y = 0; y < pam.height; ++y) {
        Bytes& line = lines[static_cast<size_t>(y)];
        line.assign((static_cast<size_t>(pam.width) * bits + 7) / 8, 0);
        for (int x = 0; x < pam.width; ++x) {
            const unsigned v = pam.ink(x, y, plane);
            // The leftmost pixel goes into the top bits. At 2 bits per pixel, x = 5 is the second
            // pixel of byte 1 and is shifted by 8 - 2 * 2 = 4. The OR relies on the line having
            // been cleared first.
            if (v != 0) line[x / perByte] |= static_cast<uint8_t>(v << (8 - bits * (x % perByte + 1)));
        }
    }
    return lines;
}

class WideScanCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(WideScanCorpus, EveryPlaneLineAsByteByByte) {
    const std::string& name = GetParam();
    INKBAND_REQUIRE_CORPUS_PAGE(name);
    std::vector<test::PamPage> pams;
    std::string error;
    ASSERT_TRUE(test::readPamFile((std::filesystem::path(test::corpusDir()) / name).string(), pams, error)) << error;
    const test::PamPage& pam = pams.at(0);
    // Picks the narrowest of 1, 2 or 4 bits that holds the page's levels, for a maxval up to 15.
    const int bits = pam.maxval == 1 ? 1 : pam.maxval <= 3 ? 2 : 4;
    // The shift follows from the bits: 1 bit is eight pixels a byte, so 3; 2 bits is four, so 2; 4
    // bits is two, so 1.
    const int16_t shift = static_cast<int16_t>(bits == 1 ? 3 : bits == 2 ? 2 : 1);
    std::vector<std::vector<Bytes>> planes;
    for (int p = 0; p < pam.depth; ++p) planes.push_back(planeLines(pam, p, bits));
    for (int p = 0; p < pam.depth; ++p) {
        for (int y = 0; y < pam.height; ++y) {
            const Bytes& line = planes[p][static_cast<size_t>(y)];
            // The view takes a non-const pointer, hence the cast. Zero skips make the span the
            // whole line.
            const LineView view{const_cast<uint8_t*>(line.data()), static_cast<uint16_t>(pam.width), 0, 0};
            int32_t f1, l1, f2, l2;
            const int16_t s1 = findInkedBytes(view, shift, f1, l1);
            ASSERT_EQ(s1, findInkedBytesReference(view, shift, f2, l2)) << "plane " << p << " line " << y;
            ASSERT_EQ(f1, f2) << "plane " << p << " line " << y;
            ASSERT_EQ(l1, l2) << "plane " << p << " line " << y;
            ASSERT_TRUE(codesAlike(line)) << "plane " << p << " line " << y;
        }
    }
    // The separation takes four lines of two pixels per byte, so only pages with four planes at 4
    // bits go through it.
    if (pam.depth == 4 && bits == 4) {
        // One pair for the whole page, with lines given in page order and y as their number, so
        // state carried between lines is compared as well.
        SeparationPair pair(static_cast<uint16_t>(pam.width));
        for (int y = 0; y < pam.height; ++y) {
            std::vector<Bytes> lines(4);
            std::vector<PlaneLine> geometry(4);
            for (int i = 0; i < 4; ++i) {
                lines[i] = planes[i][static_cast<size_t>(y)];
                geometry[i] = PlaneLine{lines[i].data(), static_cast<uint16_t>(pam.width), 0, 0, 0};
            }
            ASSERT_TRUE(pair.compare(lines, geometry, y)) << "line " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, WideScanCorpus, ::testing::ValuesIn(test::corpusPagesToPrint()), test::corpusCaseName);

}  // namespace
}  // namespace inkband
