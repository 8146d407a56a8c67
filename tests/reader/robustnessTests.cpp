// Any bytes at all: the reader must stay in bounds, account for every byte and
// report the broken streams. Fixed seeds keep the runs repeatable.

#include "inkband/reader.h"
#include "streamBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace inkband::reader::test {
namespace {

// What must hold for every input: the commands cover the stream without gaps,
// violations lie inside it (or at its end), kept lines lie inside their page.
void expectConsistent(const StreamReport& r, std::size_t size, const std::string& what) {
    std::size_t offset = 0;
    for (const Command& c : r.commands) {
        ASSERT_EQ(c.offset, offset) << what;
        ASSERT_GT(c.size, 0u) << what;
        offset += c.size;
    }
    ASSERT_EQ(offset, size) << what;
    for (const Violation& v : r.violations) {
        ASSERT_LE(v.offset, size) << what;
        ASSERT_FALSE(v.message.empty()) << what;
    }
    for (const Page& page : r.pages) {
        for (const PlanePage& plane : page.planes) ASSERT_LE(plane.lines.size(), page.lineCount()) << what;
    }
}

Bytes validStream() {
    const Bytes blank = hex("00 80");
    return cat({pageHeader(2), skip(1), inkSet(hex("43 4D 59 4B")), block({hex("00 02 12 34 34 FD 56 80"), blank}),
                emptyBlock(), blankBlock(2), block({blank, hex("00 81 AA 02 AA BB CC 80")}), skip(300),
                inkSet(hex("4B 6B")), block({hex("00 FF AA 00 BB 80"), hex("00 00 5A 80")}), emptyBlock(), formFeed(),
                pageHeader(2), inkSet(hex("6B")), block({blank, hex("00 81 00 00 5A 80")})});
}

TEST(Robustness, EveryTruncationIsReadAndCutCommandsAreReported) {
    const Bytes full = validStream();
    const StreamReport whole = readStream(full);
    ASSERT_TRUE(whole.ok());
    std::set<std::size_t> boundaries = {full.size()};
    for (const Command& c : whole.commands) boundaries.insert(c.offset);

    for (std::size_t n = 0; n <= full.size(); ++n) {
        const StreamReport r = readStream(std::span(full).first(n));
        expectConsistent(r, n, "prefix of " + std::to_string(n) + " bytes");
        if (!boundaries.count(n)) {
            EXPECT_FALSE(r.ok()) << "a prefix of " << n << " bytes cuts a command";
        }
    }
}

TEST(Robustness, RandomBytesNeverBreakTheReader) {
    std::mt19937 rng(20240611);
    // Pieces of real commands make random streams get further than noise would.
    const Bytes pieces[] = {pageHeader(16),    pageHeader(2),   inkSet(hex("43 4D 59 4B")),
                            inkSet(hex("4B")), hex("1B 28 46"), hex("1B 28 65 02 00"),
                            hex("00 80"),      hex("00 81 00"), hex("0C"),
                            hex("1B 28"),      hex("7F"),       hex("FF FF")};
    ReadOptions tight;
    tight.maxLineSlots = 64;
    for (int i = 0; i < 3000; ++i) {
        Bytes s;
        const std::size_t parts = rng() % 24;
        for (std::size_t p = 0; p < parts; ++p) {
            if (rng() % 2) {
                const Bytes& piece = pieces[rng() % std::size(pieces)];
                s.insert(s.end(), piece.begin(), piece.end());
            } else {
                for (std::size_t k = rng() % 6; k > 0; --k) s.push_back(static_cast<std::uint8_t>(rng()));
            }
        }
        const StreamReport r = readStream(s, i % 2 ? tight : ReadOptions{});
        expectConsistent(r, s.size(), "random stream " + std::to_string(i) + ": " + toHex(s));
    }
}

TEST(Robustness, DamagedStreamsAreReported) {
    std::mt19937 rng(7);
    const Bytes full = validStream();
    int reported = 0;
    const int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        Bytes s = full;
        for (std::size_t k = 1 + rng() % 3; k > 0; --k) s[rng() % s.size()] = static_cast<std::uint8_t>(rng());
        const StreamReport r = readStream(s);
        expectConsistent(r, s.size(), "damaged stream " + std::to_string(i) + ": " + toHex(s));
        if (!r.ok()) ++reported;
    }
    // Most single-byte damage lands in line data, which any value may hold;
    // damage to commands and record structure must show in most rounds.
    EXPECT_GT(reported, rounds / 2);
}

}  // namespace
}  // namespace inkband::reader::test
