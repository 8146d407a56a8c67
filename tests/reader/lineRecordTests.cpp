// Decoding line records: the coder's worked examples, the literal limits and
// the faults a record can have.

#include "inkband/reader.h"
#include "streamBuilder.h"

#include <gtest/gtest.h>

namespace inkband::reader::test {
namespace {

// One decoding example: record holds the coded bytes with their start and end bytes, line the
// bytes they must decode to.
struct RecordCase {
    const char* name;
    Bytes record;
    Bytes line;  // bytes 0..lastByte
};

// d1, d2, ...: bytes that differ from their neighbours.
Bytes distinct(std::size_t n) {
    // For the lengths used here, up to 129, the values run from 01 without wrapping and stay below
    // EE, so a pair of EE put after them is the first repeated byte. A run of 128 or more also
    // puts 80 into the literal as data.
    Bytes out;
    for (std::size_t i = 1; i <= n; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

// A record around a coded span: 00, the span, 80.
Bytes record(const Bytes& coded) { return cat({hex("00"), coded, hex("80")}); }

// After the start byte, a control byte c up to 7F copies the next c + 1 bytes, one from 81 up
// repeats the next byte 257 - c times, and 80 in control position ends the record. For 300 equal
// bytes, 81 gives 128 twice and D5 (213) gives 44: 128 + 128 + 44 = 300. A literal holds at most
// 128 bytes, so 125 bytes and a pair fit in one (7E, 127 bytes), while 127 bytes and a pair need a
// second.
std::vector<RecordCase> recordCases() {
    return {
        {"blank", hex("00 80"), {}},
        {"only byte 0", hex("00 00 5A 80"), hex("5A")},
        {"zero run of 1", hex("00 00 00 00 5A 80"), hex("00 5A")},
        {"pair joins literal, repeat of 4", hex("00 02 12 34 34 FD 56 80"), hex("12 34 34 56 56 56 56")},
        {"zero run then repeat then literal", hex("00 FE 00 FE 07 00 09 80"), hex("00 00 00 07 07 07 09")},
        {"pair at start is a repeat", hex("00 FF AA 00 BB 80"), hex("AA AA BB")},
        {"repeat of 3 between literals", hex("00 02 01 02 03 FE 04 01 05 06 80"), hex("01 02 03 04 04 04 05 06")},
        {"pairs inside literal", hex("00 06 01 02 02 03 04 04 05 80"), hex("01 02 02 03 04 04 05")},
        {"300 equal bytes", hex("00 81 AA 81 AA D5 AA 80"), rep(300, 0xAA)},
        {"129 equal then literal", hex("00 81 AA 02 AA BB CC 80"), cat({rep(129, 0xAA), hex("BB CC")})},
        {"257 equal bytes", hex("00 81 AA 81 AA 00 AA 80"), rep(257, 0xAA)},
        {"zero run of 128", hex("00 81 00 00 5A 80"), cat({rep(128, 0), hex("5A")})},
        {"zero run of 130", hex("00 81 00 FF 00 00 01 80"), cat({rep(130, 0), hex("01")})},
        {"80 as repeated data", hex("00 FD 80 80"), rep(4, 0x80)},
        {"80 inside a literal", hex("00 01 01 80 80"), hex("01 80")},
        {"literal of 128", record(cat({hex("7F"), distinct(128)})), distinct(128)},
        {"literal of 129", record(cat({hex("7F"), distinct(128), hex("00 81")})), distinct(129)},
        {"125 and a pair", record(cat({hex("7E"), distinct(125), hex("EE EE")})), cat({distinct(125), hex("EE EE")})},
        {"125, a pair, two singles", record(cat({hex("7F"), distinct(125), hex("EE EE 33 00 44")})),
         cat({distinct(125), hex("EE EE 33 44")})},
        {"126 and a pair", record(cat({hex("7D"), distinct(126), hex("01 EE EE")})),
         cat({distinct(126), hex("EE EE")})},
        {"127 and a pair", record(cat({hex("7E"), distinct(127), hex("01 EE EE")})),
         cat({distinct(127), hex("EE EE")})},
    };
}

// Decodes each example twice, first as the whole input and then from the middle of a longer
// buffer.
TEST(LineRecord, DecodesEveryExample) {
    for (const RecordCase& c : recordCases()) {
        Bytes line;
        std::string error;
        ASSERT_TRUE(decodeSingleRecord(c.record, line, &error)) << c.name << ": " << error;
        EXPECT_EQ(firstDifference(c.line, line), "") << c.name;

        // The same record inside other bytes: pos moves exactly past its 80.
        const Bytes around = cat({hex("11 22"), c.record, hex("00 80")});
        // Starts behind the two leading bytes; the blank record must leave pos at 4. The bytes
        // after it are a valid record themselves, so a decoder that ran on would show in pos. line
        // still holds the first result, so this pass also shows that decoding replaces old
        // contents instead of adding to them.
        std::size_t pos = 2;
        ASSERT_TRUE(decodeLineRecord(around, pos, line, &error)) << c.name << ": " << error;
        EXPECT_EQ(pos, 2 + c.record.size()) << c.name;
        EXPECT_EQ(firstDifference(c.line, line), "") << c.name;
    }
}

TEST(LineRecord, ReportsEachFaultWhereItIs) {
    struct FaultCase {
        const char* name;
        Bytes bytes;
        // Where pos must stand after the failure: at the control byte of the token that cannot be
        // read, or at the end of the bytes when the end byte is missing.
        std::size_t pos;
        const char* message;
    };
    // In the last case the tokens FF 00 and 00 07 take offsets 1 to 4 and decode well, so pos must
    // come to rest on the 7F at 5. In the literal case 02 asks for 3 bytes and 2 are left, hence
    // "by 1".
    const FaultCase cases[] = {
        {"no bytes", {}, 0, "no byte left"},
        {"wrong start byte", hex("01 80"), 0, "must start with 00"},
        {"no end byte", hex("00 00 5A"), 3, "without its end byte 80"},
        {"start byte alone", hex("00"), 1, "without its end byte 80"},
        {"literal past the end", hex("00 02 11 22"), 1, "literal of 3 bytes runs past the end by 1"},
        {"repeat without its byte", hex("00 FE"), 1, "has no byte to repeat"},
        {"fault after good tokens", hex("00 FF 00 00 07 7F 01"), 5, "literal of 128"},
    };
    for (const FaultCase& c : cases) {
        Bytes line;
        std::string error;
        std::size_t pos = 0;
        EXPECT_FALSE(decodeLineRecord(c.bytes, pos, line, &error)) << c.name;
        EXPECT_EQ(pos, c.pos) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // Covers a start beyond the two bytes given, and a null error pointer: the call must still
    // return false without a message to write.
    std::size_t pos = 5;
    Bytes line;
    EXPECT_FALSE(decodeLineRecord(hex("00 80"), pos, line, nullptr)) << "pos past the end";

    // decodeSingleRecord wants the input to be one record and nothing more, whereas
    // decodeLineRecord stops after the 80 and leaves what follows to its caller.
    std::string error;
    EXPECT_FALSE(decodeSingleRecord(hex("00 80 00"), line, &error));
    EXPECT_NE(error.find("bytes follow its end byte"), std::string::npos) << error;
}

// lineAtWidth pads with zeros or cuts to the width; sameLineBytes compares two lines as if the
// shorter were padded, so 01 02 equals 01 02 00 00 but not 01 02 00 03.
TEST(LineRecord, WidthHelpersTreatAbsentBytesAsZeros) {
    EXPECT_EQ(lineAtWidth(hex("01 02"), 4), hex("01 02 00 00"));
    EXPECT_EQ(lineAtWidth(hex("01 02 03"), 2), hex("01 02"));
    EXPECT_EQ(lineAtWidth({}, 0), Bytes{});
    EXPECT_TRUE(sameLineBytes(hex("01 02"), hex("01 02 00 00")));
    EXPECT_TRUE(sameLineBytes(hex("00 00"), {}));
    EXPECT_FALSE(sameLineBytes(hex("01 02"), hex("01 02 00 03")));
    EXPECT_FALSE(sameLineBytes(hex("01 03"), hex("01 02")));
}

}  // namespace
}  // namespace inkband::reader::test
