// The print-mode table: 4320 rows, one per combination of the six mode
// settings, generated at compile time from the compact description below.
//
// A row is chosen by six coordinates, each the position of a settings field's
// value in that field's list of values:
//
//   row = ((((m * 3 + o1) * 2 + o2) * 3 + o3) * 3 + o4) * 4 + o5
//       = 216 m + 72 o1 + 36 o2 + 12 o3 + 4 o4 + o5
//
// Only 303 rows are supported and they hold one of 13 contents. Every other
// row holds 0 in every field except ternaryKind, which is 1.
#pragma once

#include <array>
#include <cstdint>

#include "inkband/output.h"

namespace inkband {

struct PlaneMode {
    uint16_t levelCount;  // pixel values the plane carries, 2..8
    uint16_t pixelCode;   // bits per pixel in the low 5 bits: 1, 2 or 4 (0 taken as 4)
};

struct ModeRecord {
    PlaneMode planeModes[5];
    uint16_t planeConfig;  // 0: not supported, else 1..5
    uint16_t linesPerBand;
    uint16_t ternaryKind;  // 2 and 3 name the ternary rules, any other value none
};

constexpr int MODE_ROWS = 4320;

// The configuration that prints each of its four input planes as two dot
// planes: eight planes in the stream, split from 4-bit levels.
constexpr int kEightPlaneConfig = 5;
constexpr bool isEightPlaneConfig(int planeConfig) { return planeConfig == kEightPlaneConfig; }

// The six values that select a row, in the settings fields' own terms.
struct ModeSettings {
    int16_t modeCode;
    int16_t modeOption1;
    int16_t modeOption2;
    int16_t modeOption3;
    int16_t modeOption4;
    int16_t modeOption5;
};

// ---- Coordinates ------------------------------------------------------------

// The values each coordinate field may hold; a value's position in its list
// is the coordinate.
inline constexpr std::array<int16_t, 20> kModeCodes{0,  28, 16, 27, 7,  18, 8,  31, 32,  42,
                                                    50, 51, 54, 63, 68, 70, 71, 72, 160, 162};
inline constexpr std::array<int16_t, 3> kModeOption1Values{0, 1, 2};
inline constexpr std::array<int16_t, 2> kModeOption2Values{0, 1};
inline constexpr std::array<int16_t, 3> kModeOption3Values{1, 2, 4};
inline constexpr std::array<int16_t, 3> kModeOption4Values{0, 1, 2};
inline constexpr std::array<int16_t, 4> kModeOption5Values{15, 10, 5, 0};

namespace modes {

template <std::size_t N>
constexpr int coordinateOf(const std::array<int16_t, N>& values, int16_t value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (values[i] == value) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace modes

// The row the settings select, or -1 when a field holds a value not listed
// for it.
constexpr int modeRowIndex(const ModeSettings& s) {
    const int m = modes::coordinateOf(kModeCodes, s.modeCode);
    const int o1 = modes::coordinateOf(kModeOption1Values, s.modeOption1);
    const int o2 = modes::coordinateOf(kModeOption2Values, s.modeOption2);
    const int o3 = modes::coordinateOf(kModeOption3Values, s.modeOption3);
    const int o4 = modes::coordinateOf(kModeOption4Values, s.modeOption4);
    const int o5 = modes::coordinateOf(kModeOption5Values, s.modeOption5);
    if (m < 0 || o1 < 0 || o2 < 0 || o3 < 0 || o4 < 0 || o5 < 0) return -1;
    return ((((m * 3 + o1) * 2 + o2) * 3 + o3) * 3 + o4) * 4 + o5;
}

// The row a settings record selects, or -1 (the six fields are read as
// signed 16-bit values).
constexpr int modeRowIndex(const JobSettings& settings) {
    return modeRowIndex(ModeSettings{settings.modeCode, settings.modeOption1, settings.modeOption2,
                                     settings.modeOption3, settings.modeOption4, settings.modeOption5});
}

// Writes the six mode fields into a settings record; its other fields keep
// what they hold.
constexpr void writeModeSettings(const ModeSettings& mode, JobSettings& settings) {
    settings.modeCode = mode.modeCode;
    settings.modeOption1 = mode.modeOption1;
    settings.modeOption2 = mode.modeOption2;
    settings.modeOption3 = mode.modeOption3;
    settings.modeOption4 = mode.modeOption4;
    settings.modeOption5 = mode.modeOption5;
}

// The six field values of a row; false (and `out` untouched) for a row
// outside 0 .. MODE_ROWS - 1.
constexpr bool modeSettingsForRow(int row, ModeSettings& out) {
    if (row < 0 || row >= MODE_ROWS) return false;
    out.modeOption5 = kModeOption5Values[static_cast<std::size_t>(row % 4)];
    row /= 4;
    out.modeOption4 = kModeOption4Values[static_cast<std::size_t>(row % 3)];
    row /= 3;
    out.modeOption3 = kModeOption3Values[static_cast<std::size_t>(row % 3)];
    row /= 3;
    out.modeOption2 = kModeOption2Values[static_cast<std::size_t>(row % 2)];
    row /= 2;
    out.modeOption1 = kModeOption1Values[static_cast<std::size_t>(row % 3)];
    row /= 3;
    out.modeCode = kModeCodes[static_cast<std::size_t>(row)];
    return true;
}

// ---- Contents -----------------------------------------------------------------

// What a supported row holds besides linesPerBand 16 and ternaryKind 1: its
// plane configuration and, per input plane, levelCount / pixelCode. Planes a
// configuration does not take hold 0/0.
struct ModeContent {
    uint16_t planeConfig;
    PlaneMode planeModes[5];
};

// Contents 1 to 13, at index content - 1.
inline constexpr std::array<ModeContent, 13> kModeContents{{
    //  config   plane 0  plane 1  plane 2  plane 3  plane 4
    /*  1 */ {1, {{2, 1}, {2, 1}, {2, 1}, {2, 1}, {0, 0}}},
    /*  2 */ {1, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, {0, 0}}},
    /*  3 */ {1, {{5, 4}, {5, 4}, {4, 4}, {4, 4}, {0, 0}}},
    /*  4 */ {1, {{6, 4}, {6, 4}, {4, 4}, {4, 4}, {0, 0}}},
    /*  5 */ {2, {{2, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    /*  6 */ {2, {{3, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    /*  7 */ {2, {{4, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    /*  8 */ {3, {{2, 1}, {2, 1}, {2, 1}, {2, 1}, {0, 0}}},
    /*  9 */ {3, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, {0, 0}}},
    /* 10 */ {3, {{6, 4}, {6, 4}, {4, 4}, {4, 4}, {0, 0}}},
    /* 11 */ {4, {{3, 2}, {3, 2}, {2, 2}, {3, 2}, {3, 2}}},
    /* 12 */ {4, {{6, 4}, {6, 4}, {4, 4}, {4, 4}, {4, 4}}},
    /* 13 */ {5, {{8, 4}, {8, 4}, {8, 4}, {5, 4}, {0, 0}}},
}};

// ---- Supported combinations ---------------------------------------------------

namespace modes {

// A set of modeOption1..4 combinations: for each field, the values it may
// take, as a bit mask over the field value (all values are below 8).
struct OptionSet {
    uint8_t option1;
    uint8_t option2;
    uint8_t option3;
    uint8_t option4;
};

template <typename... V>
constexpr uint8_t oneOf(V... values) {
    return static_cast<uint8_t>(((1u << values) | ...));
}

constexpr bool inMask(uint8_t mask, int16_t value) { return value >= 0 && value < 8 && ((mask >> value) & 1u) != 0; }

// modeOption5 value -> content; content 0 marks an unused slot.
struct Option5Content {
    int16_t modeOption5;
    uint8_t content;
};

// Up to six mode codes sharing a rule; -1 marks an unused slot.
using ModeCodeList = std::array<int16_t, 6>;

template <typename... C>
constexpr ModeCodeList codes(C... modeCodes) {
    static_assert(sizeof...(C) >= 1 && sizeof...(C) <= 6, "a rule names one to six mode codes");
    ModeCodeList list{-1, -1, -1, -1, -1, -1};
    std::size_t n = 0;
    ((list[n++] = static_cast<int16_t>(modeCodes)), ...);
    return list;
}

// Every combination of `options` for each of `modeCodes` is supported, with
// the content that its modeOption5 value names; other modeOption5 values
// are not.
struct ModeRule {
    ModeCodeList modeCodes;
    OptionSet options;
    std::array<Option5Content, 3> contents;
};

// modeOption1 0; modeOption2 0 or 1; modeOption3 1 or 4; modeOption4 0 or 1.
inline constexpr OptionSet P{oneOf(0), oneOf(0, 1), oneOf(1, 4), oneOf(0, 1)};
// As P with modeOption2 0 only.
inline constexpr OptionSet Q{oneOf(0), oneOf(0), oneOf(1, 4), oneOf(0, 1)};

// The supported combinations. A combination no rule names is not supported.
inline constexpr ModeRule kModeRules[] = {
    // modeCode                      options  modeOption5 -> content
    {codes(28, 42, 50, 54, 63, 68), P, {{{10, 3}, {5, 4}}}},
    {codes(51), P, {{{10, 3}, {5, 4}, {0, 13}}}},
    {codes(27), P, {{{10, 3}, {5, 3}}}},
    {codes(160), P, {{{5, 4}}}},
    {codes(162), P, {{{5, 2}}}},
    {codes(16), Q, {{{10, 3}, {5, 4}}}},
    {codes(18), Q, {{{5, 4}}}},
    {codes(31, 32), Q, {{{5, 3}}}},

    // 7, 70, 71, 72 and 8: modeOption1 0; modeOption5 10 and 5 give the same
    // content. With modeOption2 1 only 7, 70, 71, 72.
    //                        option1    option2    option3      option4
    {codes(7, 70, 71, 72, 8), {oneOf(0), oneOf(0), oneOf(1), oneOf(0, 1)}, {{{10, 2}, {5, 2}}}},
    {codes(7, 70, 71, 72, 8), {oneOf(0), oneOf(0), oneOf(2), oneOf(2)}, {{{10, 6}, {5, 6}}}},
    {codes(7, 70, 71, 72, 8), {oneOf(0), oneOf(0), oneOf(4), oneOf(0)}, {{{10, 11}, {5, 11}}}},
    {codes(7, 70, 71, 72, 8), {oneOf(0), oneOf(0), oneOf(4), oneOf(1)}, {{{10, 6}, {5, 6}}}},
    {codes(7, 70, 71, 72), {oneOf(0), oneOf(1), oneOf(1, 4), oneOf(0, 1)}, {{{10, 2}, {5, 2}}}},

    // 0: all of modeOption1's values with modeOption2 0; with modeOption2 1
    // only modeOption1 0 and modeOption5 10.
    //         option1       option2    option3      option4
    {codes(0), {oneOf(0, 1, 2), oneOf(0), oneOf(1), oneOf(0, 1)}, {{{15, 1}, {10, 2}, {5, 4}}}},
    {codes(0), {oneOf(0, 1, 2), oneOf(0), oneOf(2), oneOf(2)}, {{{15, 5}, {10, 6}, {5, 7}}}},
    {codes(0), {oneOf(0), oneOf(0), oneOf(4), oneOf(0)}, {{{15, 8}, {10, 9}, {5, 10}}}},
    {codes(0), {oneOf(0), oneOf(0), oneOf(4), oneOf(1)}, {{{15, 5}, {10, 6}, {5, 7}}}},
    {codes(0), {oneOf(1, 2), oneOf(0), oneOf(4), oneOf(0, 1)}, {{{15, 8}, {10, 11}, {5, 12}}}},
    {codes(0), {oneOf(0), oneOf(1), oneOf(1, 4), oneOf(0, 1)}, {{{10, 2}}}},
};

inline constexpr ModeRecord kUnsupportedRecord{{}, 0, 0, 1};

constexpr ModeRecord recordForContent(int content) {
    const ModeContent& c = kModeContents[static_cast<std::size_t>(content - 1)];
    ModeRecord r{{}, c.planeConfig, 16, 1};
    for (int i = 0; i < 5; ++i) r.planeModes[i] = c.planeModes[i];
    return r;
}

// Calls visit(row, content) for every combination a rule names, rule by rule.
template <typename Visit>
constexpr void forEachRuleRow(Visit&& visit) {
    for (const ModeRule& rule : kModeRules) {
        for (int16_t modeCode : rule.modeCodes) {
            if (modeCode < 0) continue;
            for (int16_t o1 : kModeOption1Values) {
                if (!inMask(rule.options.option1, o1)) continue;
                for (int16_t o2 : kModeOption2Values) {
                    if (!inMask(rule.options.option2, o2)) continue;
                    for (int16_t o3 : kModeOption3Values) {
                        if (!inMask(rule.options.option3, o3)) continue;
                        for (int16_t o4 : kModeOption4Values) {
                            if (!inMask(rule.options.option4, o4)) continue;
                            for (const Option5Content& pick : rule.contents) {
                                if (pick.content == 0) continue;
                                visit(modeRowIndex(ModeSettings{modeCode, o1, o2, o3, o4, pick.modeOption5}),
                                      pick.content);
                            }
                        }
                    }
                }
            }
        }
    }
}

constexpr std::array<ModeRecord, MODE_ROWS> buildModeTable() {
    std::array<ModeRecord, MODE_ROWS> table{};
    for (ModeRecord& r : table) r = kUnsupportedRecord;
    forEachRuleRow([&table](int row, int content) {
        if (row >= 0 && row < MODE_ROWS) table[static_cast<std::size_t>(row)] = recordForContent(content);
    });
    return table;
}

// Whether every rule is well formed: its codes and modeOption5 values are
// listed, its contents exist, and no two rules name the same row.
constexpr bool rulesAreSound() {
    std::array<bool, MODE_ROWS> named{};
    bool sound = true;
    for (const ModeRule& rule : kModeRules) {
        for (int16_t modeCode : rule.modeCodes) {
            if (modeCode >= 0 && coordinateOf(kModeCodes, modeCode) < 0) sound = false;
        }
        for (const Option5Content& pick : rule.contents) {
            if (static_cast<std::size_t>(pick.content) > kModeContents.size()) sound = false;
            if (pick.content != 0 && coordinateOf(kModeOption5Values, pick.modeOption5) < 0) sound = false;
        }
    }
    if (!sound) return false;
    forEachRuleRow([&](int row, int) {
        if (row < 0 || row >= MODE_ROWS || named[static_cast<std::size_t>(row)]) {
            sound = false;
        } else {
            named[static_cast<std::size_t>(row)] = true;
        }
    });
    return sound;
}

static_assert(rulesAreSound(), "a mode rule names an unknown value or a row twice");

}  // namespace modes

inline constexpr std::array<ModeRecord, MODE_ROWS> ModeTable = modes::buildModeTable();

// ---- Lookups ------------------------------------------------------------------

// The record of a row; the unsupported record for a row outside the table.
constexpr const ModeRecord& modeRecord(int row) {
    if (row < 0 || row >= MODE_ROWS) return modes::kUnsupportedRecord;
    return ModeTable[static_cast<std::size_t>(row)];
}

// 1 when input plane `plane` of a record (or of row `row`) is packed five
// pixels to a byte: ternaryKind 2 with a 2-bit three-level plane, or
// ternaryKind 3 with a 4-bit plane of 5 or 6 levels. 0 otherwise, also for a
// row or plane outside the table.
constexpr int16_t isTernaryPlane(const ModeRecord& r, int plane) {
    if (plane < 0 || plane >= 5) return 0;
    const PlaneMode& p = r.planeModes[plane];
    const unsigned code = p.pixelCode & 0x1Fu;
    if (r.ternaryKind == 2 && code == 2 && p.levelCount == 3) return 1;
    if (r.ternaryKind == 3 && code == 4 && (p.levelCount == 5 || p.levelCount == 6)) return 1;
    return 0;
}

constexpr int16_t isTernaryPlane(int row, int plane) { return isTernaryPlane(modeRecord(row), plane); }

// log2 of pixels per byte for a pixel code (low 5 bits): 1 -> 3, 2 -> 2,
// 4 and 0 -> 1; -1 for any other code.
constexpr int16_t pixelShiftForCode(uint16_t pixelCode) {
    switch (pixelCode & 0x1Fu) {
        case 1: return 3;
        case 2: return 2;
        case 0:
        case 4: return 1;
        default: return -1;
    }
}

}  // namespace inkband
