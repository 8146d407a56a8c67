// The stream checks: every kind of violation at the offset where it lies, and
// well-formed streams that must pass.

#include "inkband/reader.h"
#include "streamBuilder.h"

#include <gtest/gtest.h>

namespace inkband::reader::test {
namespace {

// Each entry starts on a new line, so the list can follow straight after the text of a failed
// expectation.
std::string listViolations(const StreamReport& r) {
    std::string out;
    for (const Violation& v : r.violations) out += "\n  " + std::to_string(v.offset) + ": " + v.message;
    return out.empty() ? std::string("\n  (none)") : out;
}

// One broken stream, with the offset at which a violation is expected and a piece of its message.
// The message is matched as a substring, so the rest of its wording is free to change.
struct ViolationCase {
    const char* name;
    Bytes stream;
    std::size_t offset;
    const char* message;
};

// Pages of 2-line bands keep the streams short; H is 12 bytes long.
std::vector<ViolationCase> violationCases() {
    // Two commands of five prefix bytes and one parameter each, so whatever follows H starts at
    // byte 12.
    const Bytes H = pageHeader(2);
    const Bytes K = inkSet(hex("4B"));  // 6 bytes
    // Two records, each closed by 80: a literal of the one byte 5A, then a blank line. With its
    // five-byte prefix B takes 11 bytes, so in H, K, B, H, B the second B starts at 12 + 6 + 11 +
    // 12 = 41.
    const Bytes B = block({hex("00 00 5A 80"), hex("00 80")});
    // After H and K a block starts at 18 and its data at 23. In "literal past block end" the blank
    // record takes 23 and 24, the next record starts at 25, and its control byte 05, a literal of
    // 6, lies at 26. An incomplete band is expected where it is broken off, not at its ink set:
    // with two planes and one block B that is 12 + 7 + 11 = 30. Changing H, K or B moves these
    // offsets.
    return {
        // Commands that are not commands.
        {"unknown byte", cat({H, hex("55 56")}), 12, "byte 55 starts no command"},
        {"ESC without (", cat({H, hex("1B 41")}), 12, "not 28"},
        {"unknown letter", cat({H, hex("1B 28 5A 01 00 00")}), 12, "unknown command: ESC ( Z"},
        {"truncated header", cat({H, hex("1B 28 46 02")}), 12, "truncated command"},
        {"lone ESC at the end", cat({H, hex("1B")}), 12, "truncated command"},
        {"truncated parameters", cat({H, K, hex("1B 28 46 06 00 00 80")}), 18, "truncated command"},
        // Parameter lengths.
        {"ESC ( I of 2 bytes", cat({hex("1B 28 49 02 00 01 01"), esc('J', {2})}), 0, "ESC ( I takes 1"},
        {"ESC ( I parameter", cat({hex("1B 28 49 01 00 02"), esc('J', {2})}), 5, "must be 01"},
        {"ESC ( J of 0 bytes", hex("1B 28 49 01 00 01 1B 28 4A 00 00"), 6, "ESC ( J takes 1"},
        {"ESC ( e of 1 byte", cat({H, hex("1B 28 65 01 00 05")}), 12, "ESC ( e takes 2"},
        {"empty ink set", cat({H, hex("1B 28 4C 00 00")}), 12, "names 1 to 8 planes"},
        {"ink set of 9", cat({H, inkSet(hex("43 4D 59 4B 6B C3 CD D9 EB"))}), 12, "names 1 to 8 planes"},
        // Raster blocks and their records.
        {"block length too long", cat({H, K, hex("1B 28 46 06 00 00 80 00 80"), skip(1)}), 27,
         "raster block length does not match its records"},
        {"block length too short", cat({H, K, hex("1B 28 46 03 00 00 80 00 80")}), 25, "truncated line record"},
        {"literal past block end", cat({H, K, hex("1B 28 46 06 00 00 80 00 05 11 22")}), 26,
         "literal of 6 bytes runs past"},
        {"repeat past block end", cat({H, K, hex("1B 28 46 04 00 00 80 00 FE")}), 26, "no byte to repeat"},
        {"record start not 00", cat({H, K, hex("1B 28 46 04 00 01 80 00 80")}), 23, "must start with 00"},
        {"too few records", cat({H, K, blankBlock(1)}), 18, "holds 1 line records; a band of this page has 2"},
        {"too many records", cat({H, K, blankBlock(3)}), 18, "holds 3 line records; a band of this page has 2"},
        // Skips.
        {"skip of 0", cat({H, skip(0)}), 12, "skip of 0 bands"},
        {"skip above 32767", cat({H, skip(32768)}), 12, "skip of 32768 bands"},
        // Bands against their ink set.
        {"fewer blocks than planes", cat({H, inkSet(hex("43 4D 59 4B")), emptyBlock(), emptyBlock(), skip(1)}), 31,
         "band incomplete: the ink set at 0xc names 4 planes, only 2"},
        {"band cut by the end", cat({H, inkSet(hex("4B 6B")), B}), 30, "band incomplete"},
        {"band cut by a page header", cat({H, inkSet(hex("4B 6B")), B, H}), 30, "band incomplete"},
        {"ink set without blocks", cat({H, K, inkSet(hex("6B")), B}), 18,
         "ink set at 0xc is followed by no raster block"},
        {"ink set at the end", cat({H, K}), 18, "followed by no raster block"},
        {"block before an ink set", cat({H, B}), 12, "before any ink set"},
        {"page header resets the ink set", cat({H, K, B, H, B}), 41, "before any ink set"},
        {"block before a page header", B, 0, "raster block outside a page"},
        {"block after a form feed", cat({H, K, B, formFeed(), B}), 30, "raster block after a form feed"},
        {"ink set after a form feed", cat({H, formFeed(), K}), 13, "ink set after a form feed"},
        {"skip outside a page", skip(1), 0, "vertical skip outside a page"},
        {"form feed before any page", formFeed(), 0, "form feed outside a page"},
        {"two form feeds", cat({H, formFeed(), formFeed()}), 13, "form feed after a form feed"},
        // Plane identifiers.
        {"unknown plane identifier", cat({H, inkSet(hex("51")), B}), 17, "unknown plane identifier 51"},
        {"plane named twice", cat({H, inkSet(hex("4B 4B")), B, B}), 18, "4B appears twice"},
        // The page header.
        {"band height 0", hex("1B 28 49 01 00 01 1B 28 4A 01 00 00"), 11, "band height 0"},
        {"ESC ( I without ESC ( J", cat({esc('I', {1}), K, B}), 0, "not followed by ESC ( J"},
        {"ESC ( J alone", cat({H, esc('J', {16})}), 12, "ESC ( J outside a page header"},
    };
}

TEST(StreamCheck, ReportsEachViolationAtItsOffset) {
    for (const ViolationCase& c : violationCases()) {
        const StreamReport r = readStream(c.stream);
        bool found = false;
        for (const Violation& v : r.violations) {
            // Offset and text must fit the same violation. Others in the report are ignored, as
            // one broken command may lead to further violations.
            found = found || (v.offset == c.offset && v.message.find(c.message) != std::string::npos);
        }
        // EXPECT rather than ASSERT, so that one failing case does not keep the remaining ones
        // from running.
        EXPECT_TRUE(found) << c.name << ": expected at " << c.offset << " \"" << c.message
                           << "\", got:" << listViolations(r) << "\n  stream: " << toHex(c.stream);
        EXPECT_FALSE(r.ok()) << c.name;
    }
}

TEST(StreamCheck, AcceptsWellFormedStreams) {
    struct ValidCase {
        const char* name;
        Bytes stream;
    };
    const Bytes H = pageHeader(2);
    // One record for each line of the 2-line band, as a block that is not empty must have.
    const Bytes inked = block({hex("00 00 5A 80"), hex("00 80")});
    // Several cases sit on a limit. 32767 is the longest skip one command may ask for, and the
    // eight-plane case has one inked, six empty and one blank block, eight in all. In "80 as data"
    // the 80 after FD is the byte to repeat, and the first 80 after 01 01 belongs to a literal of
    // two bytes, so only the last 80 of each record ends it.
    const ValidCase cases[] = {
        {"empty stream", {}},
        {"page header alone", pageHeader(16)},
        {"page header and form feed, twice", cat({H, formFeed(), H, formFeed()})},
        {"skips at the foot of a page", cat({H, inkSet(hex("4B")), inked, skip(32767), skip(1)})},
        {"eight planes, blank blocks empty",
         cat({H, inkSet(hex("43 4D 59 6B C3 CD D9 EB")), inked, emptyBlock(), emptyBlock(), emptyBlock(), emptyBlock(),
              emptyBlock(), emptyBlock(), blankBlock(2)})},
        {"ink set kept over bands and skips",
         cat({H, inkSet(hex("4B 6B")), inked, inked, skip(3), inked, emptyBlock()})},
        {"80 as data", cat({H, inkSet(hex("4B")), block({hex("00 FD 80 80"), hex("00 01 01 80 80")})})},
        {"pages without form feed", cat({H, inkSet(hex("4B")), inked, H, inkSet(hex("4B")), inked})},
    };
    for (const ValidCase& c : cases) {
        const StreamReport r = readStream(c.stream);
        EXPECT_TRUE(r.ok()) << c.name << ":" << listViolations(r);
    }
}

// A byte that starts no command must still be listed: the closing 77 becomes an Unknown entry, so
// the commands cover the whole stream.
TEST(StreamCheck, ListsCommandsWithTheirParameters) {
    const Bytes stream = cat({pageHeader(16), skip(300), inkSet(hex("43 4D 59 4B")), formFeed(), hex("77")});
    const StreamReport r = readStream(stream);
    // pageHeader() yields two commands and the other parts one each. This is an ASSERT because the
    // code below indexes up to commands[5].
    ASSERT_EQ(r.commands.size(), 6u);
    const CommandKind kinds[] = {CommandKind::PageStart, CommandKind::BandHeight, CommandKind::VerticalSkip,
                                 CommandKind::InkSet,    CommandKind::FormFeed,   CommandKind::Unknown};
    // Running sum of the sizes, which shows that the commands follow each other without gaps: they
    // start at 0, 6, 12, 19, 28 and 29, and the stream ends at 30.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.commands[i].kind, kinds[i]) << i;
        EXPECT_EQ(r.commands[i].offset, offset) << i;
        offset += r.commands[i].size;
    }
    EXPECT_EQ(offset, stream.size());
    EXPECT_EQ(r.commands[1].value, 16u);
    // The parameter bytes are 01 2C; taken low byte first they would give 11265.
    EXPECT_EQ(r.commands[2].value, 300u) << "the skip count is big-endian";
    EXPECT_EQ(r.commands[3].idCount, 4);
    EXPECT_EQ(r.commands[3].ids[3], 0x4B);
}

}  // namespace
}  // namespace inkband::reader::test
