/*
 * Checks the table that turns six mode settings into a row number and a mode record. Spot cases
 * worked out by hand fix the numbering and the contents, a sweep over all rows checks the shape of
 * each record, and a round trip from row to settings and back shows that no two rows share
 * settings. Lookups go through ModeSettings and through a JobSettings filled by jobSettingsOf, so
 * both paths are held to the same row. A planeConfig of 0 marks a row as unsupported, and the
 * counts and the sweep both rely on that mark.
 */
#include "inkband/facts/modeTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "inkband/facts/commands.h"

namespace inkband {
namespace {

// These run at compile time, so they also require the three functions to stay usable in constant
// expressions. Row 1 comes from modeOption5 10 standing second in the order 15, 10, 5, 0 while the
// other settings stand first in theirs.
static_assert(modeRowIndex(ModeSettings{0, 0, 0, 1, 0, 10}) == 1);
static_assert(modeRecord(1).planeConfig == 1);
static_assert(pixelShiftForCode(2) == 2);

ModeSettings settingsOf(int16_t modeCode, int16_t o1, int16_t o2, int16_t o3, int16_t o4, int16_t o5) {
    return ModeSettings{modeCode, o1, o2, o3, o4, o5};
}

JobSettings jobSettingsOf(const ModeSettings& s) {
    JobSettings js;
    // In a zeroed record, a lookup that depended on a field writeModeSettings leaves alone would
    // see a plausible 0. With this fill a 16-bit field reads as -23131, which selects no row.
    std::memset(&js, 0xA5, sizeof js);  // fields not read hold noise
    writeModeSettings(s, js);
    return js;
}

std::string describe(const ModeSettings& s) {
    return "modeCode " + std::to_string(s.modeCode) + " options (" + std::to_string(s.modeOption1) + "," +
           std::to_string(s.modeOption2) + "," + std::to_string(s.modeOption3) + "," + std::to_string(s.modeOption4) +
           ") modeOption5 " + std::to_string(s.modeOption5);
}

bool isSupported(const ModeRecord& r) { return r.planeConfig != 0; }

TEST(ModeTable, SupportedRowsPerModeCode) {
    const std::map<int16_t, int> expected{{28, 16}, {42, 16}, {50, 16}, {54, 16}, {63, 16}, {68, 16}, {51, 24},
                                          {27, 16}, {160, 8}, {162, 8}, {16, 8},  {18, 4},  {31, 4},  {32, 4},
                                          {7, 18},  {70, 18}, {71, 18}, {72, 18}, {8, 10},  {0, 49}};
    std::map<int16_t, int> counted;
    int total = 0;
    for (int row = 0; row < MODE_ROWS; ++row) {
        if (!isSupported(ModeTable[static_cast<std::size_t>(row)])) continue;
        ModeSettings s{};
        // The row number alone does not show its modeCode, so the settings are recovered from it
        // before counting.
        ASSERT_TRUE(modeSettingsForRow(row, s));
        ++counted[s.modeCode];
        ++total;
    }
    for (int16_t code : kModeCodes) {
        const auto it = expected.find(code);
        ASSERT_NE(it, expected.end()) << "modeCode " << code;
        // Indexing the map inserts a zero for a code that had no supported row, so such a code
        // fails the comparison instead of being passed over.
        EXPECT_EQ(counted[code], it->second) << "modeCode " << code;
    }
    // The expected counts add up to 303 as well, so a supported row counted under a code outside
    // kModeCodes would make this total differ.
    EXPECT_EQ(total, 303);
}

// Each case: settings, the row they select (-1: none), and the content of
// that row (0: not supported), with the content's fields written out.
struct SpotCase {
    ModeSettings settings;
    // Written in the cases as a sum of strides, so that a wrong row can be traced to one setting.
    int row;
    uint16_t planeConfig;  // 0: not supported
    PlaneMode planes[5];
};

TEST(ModeTable, SpotRows) {
    const PlaneMode none{0, 0};
    // A modeCode's position counts 216 rows, modeOption1 72, modeOption2 36, modeOption3 12 for
    // each place in 1, 2, 4, modeOption4 4, and modeOption5 one for each place in 15, 10, 5, 0.
    // Settings (51, 0, 1, 4, 1, 0) thus give 11 * 216 + 36 + 24 + 4 + 3 = 2443. Positions follow
    // the table's own code order, not the numeric one: 28 is at 1 and 16 at 2.
    const SpotCase cases[] = {
        // content 2
        {settingsOf(0, 0, 0, 1, 0, 10), 1, 1, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, none}},
        // content 1
        {settingsOf(0, 0, 0, 1, 0, 15), 0, 1, {{2, 1}, {2, 1}, {2, 1}, {2, 1}, none}},
        // content 13
        {settingsOf(51, 0, 0, 1, 0, 0), 11 * 216 + 3, 5, {{8, 4}, {8, 4}, {8, 4}, {5, 4}, none}},
        {settingsOf(51, 0, 1, 4, 1, 0), 11 * 216 + 36 + 24 + 4 + 3, 5, {{8, 4}, {8, 4}, {8, 4}, {5, 4}, none}},
        // content 7
        {settingsOf(0, 0, 0, 2, 2, 5), 12 + 8 + 2, 2, {{4, 4}, none, none, none, none}},
        // content 9 and 10: modeOption1 0, modeOption3 4, modeOption4 0
        {settingsOf(0, 0, 0, 4, 0, 10), 24 + 1, 3, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, none}},
        {settingsOf(0, 0, 0, 4, 0, 5), 24 + 2, 3, {{6, 4}, {6, 4}, {4, 4}, {4, 4}, none}},
        // content 5 with modeOption3 4, modeOption4 1
        {settingsOf(0, 0, 0, 4, 1, 15), 24 + 4, 2, {{2, 1}, none, none, none, none}},
        // content 11 and 12: modeOption1 1 or 2, modeOption3 4
        {settingsOf(0, 1, 0, 4, 1, 10), 72 + 24 + 4 + 1, 4, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, {3, 2}}},
        {settingsOf(0, 2, 0, 4, 0, 5), 144 + 24 + 2, 4, {{6, 4}, {6, 4}, {4, 4}, {4, 4}, {4, 4}}},
        // content 8 for modeOption1 2
        {settingsOf(0, 2, 0, 4, 0, 15), 144 + 24, 3, {{2, 1}, {2, 1}, {2, 1}, {2, 1}, none}},
        // modeOption2 1 gives only modeOption5 10
        {settingsOf(0, 0, 1, 4, 1, 10), 36 + 24 + 4 + 1, 1, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, none}},
        {settingsOf(0, 0, 1, 4, 1, 5), 36 + 24 + 4 + 2, 0, {}},
        {settingsOf(0, 1, 1, 1, 0, 10), 72 + 36 + 1, 0, {}},
        // content 3 and 4
        {settingsOf(28, 0, 0, 1, 0, 10), 216 + 1, 1, {{5, 4}, {5, 4}, {4, 4}, {4, 4}, none}},
        {settingsOf(68, 0, 1, 4, 1, 5), 14 * 216 + 36 + 24 + 4 + 2, 1, {{6, 4}, {6, 4}, {4, 4}, {4, 4}, none}},
        {settingsOf(27, 0, 0, 4, 0, 5), 3 * 216 + 24 + 2, 1, {{5, 4}, {5, 4}, {4, 4}, {4, 4}, none}},
        {settingsOf(162, 0, 1, 1, 1, 5), 19 * 216 + 36 + 4 + 2, 1, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, none}},
        // 7, 70, 71, 72 and 8
        {settingsOf(7, 0, 0, 2, 2, 10), 4 * 216 + 12 + 8 + 1, 2, {{3, 2}, none, none, none, none}},
        {settingsOf(72, 0, 0, 4, 0, 5), 17 * 216 + 24 + 2, 4, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, {3, 2}}},
        {settingsOf(70, 0, 0, 4, 1, 5), 15 * 216 + 24 + 4 + 2, 2, {{3, 2}, none, none, none, none}},
        {settingsOf(71, 0, 1, 4, 0, 10), 16 * 216 + 36 + 24 + 1, 1, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, none}},
        {settingsOf(8, 0, 0, 1, 1, 5), 6 * 216 + 4 + 2, 1, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, none}},
        {settingsOf(8, 0, 1, 1, 0, 10), 6 * 216 + 36 + 1, 0, {}},
        {settingsOf(7, 0, 0, 1, 0, 15), 4 * 216, 0, {}},
        {settingsOf(7, 1, 0, 1, 0, 10), 4 * 216 + 72 + 1, 0, {}},
        // inside the table but not supported
        {settingsOf(16, 0, 1, 1, 0, 10), 2 * 216 + 36 + 1, 0, {}},
        {settingsOf(28, 0, 0, 1, 0, 15), 216, 0, {}},
        {settingsOf(51, 0, 0, 2, 0, 10), 11 * 216 + 12 + 1, 0, {}},
        {settingsOf(160, 0, 0, 1, 0, 10), 18 * 216 + 1, 0, {}},
        {settingsOf(162, 2, 1, 4, 2, 0), MODE_ROWS - 1, 0, {}},
        // outside the table
        {settingsOf(1, 0, 0, 1, 0, 10), -1, 0, {}},
        {settingsOf(0, 0, 0, 3, 0, 10), -1, 0, {}},
        {settingsOf(0, 0, 0, 1, 0, 20), -1, 0, {}},
        {settingsOf(-1, 0, 0, 1, 0, 10), -1, 0, {}},
        {settingsOf(0, 3, 0, 1, 0, 10), -1, 0, {}},
        {settingsOf(0, -1, 0, 1, 0, 10), -1, 0, {}},
        {settingsOf(0, 0, 2, 1, 0, 10), -1, 0, {}},
        {settingsOf(0, 0, 0, 0, 0, 10), -1, 0, {}},
        {settingsOf(0, 0, 0, 1, 3, 10), -1, 0, {}},
        {settingsOf(0, 0, 0, 1, -1, 10), -1, 0, {}},
        {settingsOf(0, 0, 0, 1, 0, -32768), -1, 0, {}},
        {settingsOf(static_cast<int16_t>(0x8000 | 28), 0, 0, 1, 0, 10), -1, 0, {}},
    };
    // The last case sets the top bit of modeCode 28, which makes it -32740. It must select no row,
    // so the high bits of a modeCode count, unlike those of a pixel code.
    for (const SpotCase& c : cases) {
        SCOPED_TRACE(describe(c.settings));
        const int row = modeRowIndex(jobSettingsOf(c.settings));
        ASSERT_EQ(row, c.row);
        EXPECT_EQ(modeRowIndex(c.settings), row);
        // A case outside the table has no record of its own to compare; what modeRecord returns
        // for such rows is checked separately.
        if (row < 0) continue;
        const ModeRecord& r = modeRecord(row);
        EXPECT_EQ(r.planeConfig, c.planeConfig);
        EXPECT_EQ(r.ternaryKind, 1);
        // Unsupported rows carry a band height of 0, while ternaryKind is 1 in both kinds of row.
        EXPECT_EQ(r.linesPerBand, c.planeConfig == 0 ? 0 : 16);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(r.planeModes[i].levelCount, c.planes[i].levelCount) << "plane " << i;
            EXPECT_EQ(r.planeModes[i].pixelCode, c.planes[i].pixelCode) << "plane " << i;
        }
    }
}

// Every row is either the unsupported record or a well-formed mode: band
// height 16, planes up to the configuration's input plane count carrying
// 2..8 levels in a pixel format the set-up accepts, the others empty.
TEST(ModeTable, EveryRowIsUnsupportedOrWellFormed) {
    for (int row = 0; row < MODE_ROWS; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const ModeRecord& r = ModeTable[static_cast<std::size_t>(row)];
        // The addresses must match: modeRecord hands out the table's own entry, not a copy or its
        // fallback for rows outside the table.
        ASSERT_EQ(&modeRecord(row), &r);
        EXPECT_EQ(r.ternaryKind, 1);
        if (!isSupported(r)) {
            EXPECT_EQ(r.linesPerBand, 0);
            for (const PlaneMode& p : r.planeModes) {
                EXPECT_EQ(p.levelCount, 0);
                EXPECT_EQ(p.pixelCode, 0);
            }
            continue;
        }
        // This has to end the test on failure, because planeConfig is used as an index into
        // kPlaneConfigs just below.
        ASSERT_LE(r.planeConfig, 5);
        EXPECT_EQ(r.linesPerBand, 16);
        const int inputPlanes = kPlaneConfigs[r.planeConfig].inputPlaneCount;
        for (int i = 0; i < 5; ++i) {
            const PlaneMode& p = r.planeModes[i];
            // Configuration 5 has four input planes although it prints eight, so its fifth entry
            // must be empty as well.
            if (i < inputPlanes) {
                EXPECT_GE(p.levelCount, 2) << "plane " << i;
                EXPECT_LE(p.levelCount, 8) << "plane " << i;
                EXPECT_NE(pixelShiftForCode(p.pixelCode), -1) << "plane " << i;
                // A pixel has 8 >> shift bits. Pixel code 2 has shift 2, so 2 bits and at most 4
                // levels; code 1 has shift 3, so 1 bit and at most 2 levels.
                EXPECT_LE(p.levelCount, 1 << (8 >> pixelShiftForCode(p.pixelCode)))
                    << "plane " << i << ": more levels than its pixel holds";
            } else {
                EXPECT_EQ(p.levelCount, 0) << "plane " << i;
                EXPECT_EQ(p.pixelCode, 0) << "plane " << i;
            }
        }
    }
}

TEST(ModeTable, RowsOutsideTheTableReadAsUnsupported) {
    for (int row : {-1, MODE_ROWS, MODE_ROWS + 1000}) {
        const ModeRecord& r = modeRecord(row);
        EXPECT_EQ(r.planeConfig, 0) << "row " << row;
        EXPECT_EQ(r.ternaryKind, 1) << "row " << row;
        // The sevens are a marker: a refused row must leave the caller's settings untouched, which
        // the check of modeCode samples.
        ModeSettings s{7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(modeSettingsForRow(row, s)) << "row " << row;
        EXPECT_EQ(s.modeCode, 7) << "row " << row;
        EXPECT_EQ(isTernaryPlane(row, 0), 0) << "row " << row;
    }
}

TEST(ModeTable, SettingsSelectTheirRow) {
    // Plain numbers here, independent of the strides used in the spot cases. The entry for row 22
    // is 12 for modeOption3 2, 8 for modeOption4 2 and 2 for modeOption5 5.
    const std::pair<ModeSettings, int> rows[] = {
        {{0, 0, 0, 1, 0, 15}, 0},    {{0, 0, 0, 1, 0, 10}, 1},    {{0, 0, 0, 2, 2, 5}, 22},
        {{0, 1, 0, 4, 0, 10}, 97},   {{28, 0, 0, 1, 0, 15}, 216}, {{51, 0, 0, 1, 0, 0}, 2379},
        {{51, 0, 1, 4, 1, 0}, 2443}, {{72, 1, 0, 2, 1, 5}, 3762}, {{162, 2, 1, 4, 2, 0}, 4319},
    };
    for (const auto& [settings, row] : rows) {
        EXPECT_EQ(modeRowIndex(settings), row) << describe(settings);
        EXPECT_EQ(modeRowIndex(jobSettingsOf(settings)), row) << describe(settings);
    }
}

TEST(ModeTable, EveryRowRoundTripsThroughItsSettings) {
    for (int row = 0; row < MODE_ROWS; ++row) {
        ModeSettings s{};
        ASSERT_TRUE(modeSettingsForRow(row, s)) << "row " << row;
        // Getting the same row back for each row makes the mapping one to one. Unsupported rows
        // take part too, since they have settings like the others.
        ASSERT_EQ(modeRowIndex(s), row) << describe(s);
        ASSERT_EQ(modeRowIndex(jobSettingsOf(s)), row) << describe(s);
    }
}

TEST(ModeTable, NoPlaneOfAnyRowIsTernary) {
    for (int row = 0; row < MODE_ROWS; ++row) {
        for (int plane = 0; plane < 5; ++plane) {
            // This follows from ternaryKind being 1 throughout the table. The rule itself can
            // therefore be tried only on records built by hand, as the next test does.
            ASSERT_EQ(isTernaryPlane(row, plane), 0) << "row " << row << " plane " << plane;
        }
    }
}

TEST(ModeTable, TernaryRule) {
    struct Case {
        uint16_t ternaryKind;
        uint16_t levelCount;
        uint16_t pixelCode;
        int16_t ternary;
    };
    // Kind 2 accepts exactly 3 levels with pixel code 2, and kind 3 accepts 5 or 6 levels with
    // pixel code 4. Only the low five bits of the code count, so 0x22 acts as 2 and 0xFFE4 as 4.
    // Code 0 is not ternary under kind 3, although pixelShiftForCode gives it the same shift as
    // code 4.
    const Case cases[] = {
        {2, 3, 2, 1}, {2, 3, 0x22, 1}, {2, 2, 2, 0},      {2, 4, 2, 0}, {2, 5, 4, 0}, {2, 3, 4, 0},
        {3, 5, 4, 1}, {3, 6, 4, 1},    {3, 6, 0xFFE4, 1}, {3, 4, 4, 0}, {3, 7, 4, 0}, {3, 5, 0, 0},
        {3, 3, 2, 0}, {1, 3, 2, 0},    {1, 5, 4, 0},      {0, 3, 2, 0}, {4, 3, 2, 0},
    };
    for (const Case& c : cases) {
        for (int plane = 0; plane < 5; ++plane) {
            // Starting from empty planes leaves one plane filled in at a time, so a result can
            // come only from the plane asked about.
            ModeRecord r{{}, 1, 16, c.ternaryKind};
            r.planeModes[plane] = PlaneMode{c.levelCount, c.pixelCode};
            EXPECT_EQ(isTernaryPlane(r, plane), c.ternary) << "kind " << c.ternaryKind << " levels " << c.levelCount
                                                           << " code " << c.pixelCode << " plane " << plane;
            // the other planes are empty and never ternary
            EXPECT_EQ(isTernaryPlane(r, (plane + 1) % 5), 0);
        }
    }
    // Each of the five planes would be ternary here, so a 0 for plane -1 or 5 can come only from
    // the range check on the plane number.
    const ModeRecord r{{{3, 2}, {3, 2}, {3, 2}, {3, 2}, {3, 2}}, 4, 16, 2};
    EXPECT_EQ(isTernaryPlane(r, -1), 0);
    EXPECT_EQ(isTernaryPlane(r, 5), 0);
}

TEST(ModeTable, PixelShiftForCode) {
    // The low five bits pick the format and higher bits are ignored: 0x21 reads as 1 and 0x20 as
    // 0. Bit 4 still counts, so 16 is refused rather than read as 0. Refusal is -1, because 0 is
    // itself a valid shift, that of 8 bits per pixel.
    const std::pair<uint16_t, int16_t> cases[] = {
        {1, 3},   {2, 2},   {4, 1},    {0, 1},    {3, -1},     {5, -1},     {8, -1},
        {16, -1}, {31, -1}, {0x21, 3}, {0x20, 1}, {0xFFE2, 2}, {0xFFE4, 1}, {0xFFFF, -1},
    };
    for (const auto& [code, shift] : cases) {
        EXPECT_EQ(pixelShiftForCode(code), shift) << "code " << code;
    }
}

}  // namespace
}  // namespace inkband
