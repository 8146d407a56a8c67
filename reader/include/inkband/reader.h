// inkband stream reader
//
// Reads a printer command stream, as the output module writes it, back into
// commands, checks it strictly against the stream format (doc/stream-format.md)
// and rebuilds every page: for each plane, the bytes of each raster line.
//
// The reader is written from the stream format alone and shares no code with
// the module that writes the stream, so that it can check that module.
//
// The reader does no input or output and keeps no global state. It never reads
// outside the bytes it is given and never fails on any input: every fault of the
// stream becomes a Violation (byte offset and a sentence), and reading goes on
// where it safely can. Memory stays bounded on absurd input: skipped bands cost
// nothing, and the number of kept line slots is capped (ReadOptions).
//
// Simple use:
//
//     auto report = inkband::reader::readStream(bytes);
//     if (!report.ok()) { for (auto& v : report.violations) ... }
//     const auto* cyan = report.pages[0].plane(0x43);
//     std::vector<uint8_t> line = cyan->line(17, width);   // zero-padded
//
// To check one line record on its own (round trips of the coder):
//
//     std::vector<uint8_t> line;
//     bool ok = inkband::reader::decodeSingleRecord(record, line, &error);

#ifndef INKBAND_READER_H
#define INKBAND_READER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::reader {

// ---------------------------------------------------------------------------
// Line records

// Decodes the line record that starts at bytes[pos].
// A record is 00, then run-length tokens, then the end byte 80. A count byte k
// of 00..7F is followed by k + 1 literal bytes; 81..FF by one byte v, standing
// for 257 - k copies of v; a count byte 80 ends the record.
// `bytes` bounds the record: a token that runs past its end is a truncated
// record (pass the raster block's data to check a record against its block).
// On success: returns true, `line` holds the decoded bytes (byte 0 first, as many
// as the record codes; empty for a blank record) and `pos` is one past the 80.
// On failure: returns false, `pos` is the offset of the faulty byte or of the
// token that runs past the end, `line` holds the bytes decoded up to there and,
// if `error` is not null, *error is a plain sentence about the fault.
// Never reads outside `bytes`; `pos` beyond bytes.size() is a failure.
bool decodeLineRecord(std::span<const std::uint8_t> bytes, std::size_t& pos, std::vector<std::uint8_t>& line,
                      std::string* error = nullptr);

// Decodes `record`, which must be exactly one line record: true when it decodes
// and its end byte 80 is the last byte of `record`. `line` and `error` as above.
bool decodeSingleRecord(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& line,
                        std::string* error = nullptr);

// `line` as exactly `width` bytes: cut after `width` bytes or padded with zeros.
// A line record never codes the bytes after the last inked one, so absent bytes
// and zero bytes are the same thing.
std::vector<std::uint8_t> lineAtWidth(std::span<const std::uint8_t> line, std::size_t width);

// True when `a` and `b` hold the same bytes, absent bytes counting as zeros.
bool sameLineBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// ---------------------------------------------------------------------------
// Plane identifiers

// True for the nine plane identifiers of an ink set: 43 4D 59 4B 6B (C M Y K k)
// and C3 CD D9 EB (C M Y k of the second dot size, bit 7 set).
bool isPlaneIdentifier(std::uint8_t id);

// Short name of a plane identifier: "C", "M", "Y", "K", "k", "C'", "M'", "Y'",
// "k'"; "?" for any other byte. The string is static.
std::string_view planeName(std::uint8_t id);

// The plane identifier of an ink, which is its letter: 'C', 'M', 'Y', 'K' or
// 'k'; with `secondDotSize`, the eight-plane configuration's second plane of
// that ink, the letter with bit 7 set (C, M, Y and k only). 0 for anything
// else, which is no plane.
std::uint8_t planeIdentifier(char ink, bool secondDotSize = false);

// True for the four identifiers of the second dot size (C3 CD D9 EB), which
// only the eight-plane configuration sends.
bool isSecondDotSize(std::uint8_t id);

// ---------------------------------------------------------------------------
// Commands

enum class CommandKind : std::uint8_t {
    PageStart,     // ESC ( I, 1B 28 49 01 00 01: first command of a page header
    BandHeight,    // ESC ( J, 1B 28 4A 01 00 nn: second command, nn lines per band
    InkSet,        // ESC ( L, 1B 28 4C n 00 id...: the planes of each following band
    RasterBlock,   // ESC ( F, 1B 28 46 lo hi, then lo + 256 hi bytes of line records
    VerticalSkip,  // ESC ( e, 1B 28 65 02 00 hi lo: skip hi * 256 + lo bands
    FormFeed,      // 0C: end of the page
    Unknown,       // an ESC ( command of another letter, or bytes that form no command
    Truncated,     // a command cut off by the end of the stream
};

// Name of a command kind, for listings ("page start", "raster block", ...).
std::string_view commandKindName(CommandKind kind);

inline constexpr std::size_t kMaxInkSetPlanes = 8;

// One command of the stream, in stream order. Commands cover the stream
// without gaps: each one begins where the one before it ends.
struct Command {
    CommandKind kind = CommandKind::Unknown;
    std::size_t offset = 0;         // offset of its first byte in the stream
    std::size_t size = 0;           // its bytes, header, parameters and data included
    std::uint8_t letter = 0;        // the letter of an ESC ( command, else 0
    std::uint32_t paramLength = 0;  // the 16-bit length of an ESC ( command
    // PageStart: the parameter byte. BandHeight: the band height. VerticalSkip:
    // the band count. RasterBlock: the data length (equal to paramLength).
    std::uint32_t value = 0;
    // InkSet: the plane identifiers as sent (at most kMaxInkSetPlanes kept).
    std::array<std::uint8_t, kMaxInkSetPlanes> ids{};
    std::uint8_t idCount = 0;
    // RasterBlock only:
    int plane = -1;                // identifier of its plane, -1 when no ink set names one
    std::int64_t band = -1;        // band position on its page, -1 outside a page
    std::uint32_t records = 0;     // line records found in its data
    std::uint32_t inkedLines = 0;  // records that decode to at least one nonzero byte
    // Index into StreamReport::pages of the page it belongs to, -1 outside a page.
    std::int64_t page = -1;
};

// ---------------------------------------------------------------------------
// Pages

// One plane of a page.
struct PlanePage {
    std::uint8_t id = 0;
    // lines[n] holds the decoded bytes of raster line n of the page,
    // n = band * bandHeight + record index. Blank lines and lines not sent are
    // empty, and the vector ends after the last line that decoded to any byte
    // (or earlier, when a reader limit was reached: see StreamReport::limits).
    // Records past the band height of a block are counted but not kept.
    std::vector<std::vector<std::uint8_t>> lines;
    std::uint32_t blocks = 0;      // raster blocks of this plane on the page
    std::uint64_t blockBytes = 0;  // their bytes, 5-byte headers included
    std::uint64_t inkedLines = 0;  // records with at least one nonzero byte
    // Bytes of its widest line, up to the last nonzero byte: with the page's
    // width in pixels it tells the bits per pixel.
    std::size_t widestLine = 0;

    // Line n at exactly `width` bytes (zeros for a line not sent).
    std::vector<std::uint8_t> line(std::size_t n, std::size_t width) const;
};

struct Page {
    std::size_t offset = 0;          // offset of its ESC ( I
    int bandHeight = 0;              // from ESC ( J; 0 when missing
    std::uint64_t bandsSent = 0;     // bands sent, incomplete ones included
    std::uint64_t bandsSkipped = 0;  // sum of its vertical skip counts
    std::uint64_t endBand = 0;       // band position at its end
    std::int64_t lastSentBand = -1;  // position of its last band sent, -1 if none
    bool endedByFormFeed = false;
    // Every plane sent on the page, in order of first appearance.
    std::vector<PlanePage> planes;

    // The plane with identifier `id`, or null when it was not sent on the page.
    const PlanePage* plane(std::uint8_t id) const;
    // Raster lines up to the end of the last band sent: (lastSentBand + 1) * bandHeight.
    std::uint64_t lineCount() const;
};

// ---------------------------------------------------------------------------
// Reading a stream

struct Violation {
    std::size_t offset = 0;  // offset in the stream of the faulty byte or command
    std::string message;     // one plain sentence
};

struct ReadOptions {
    // Keep the decoded lines of every page (PlanePage::lines). Off, the reader
    // still decodes and checks every record but keeps only the counts.
    bool keepLines = true;
    // Most line slots (entries of all PlanePage::lines together) kept for the
    // whole stream; past it, further lines are not kept and a note goes to
    // StreamReport::limits. A page of 16000 lines in 8 planes takes 128000.
    std::size_t maxLineSlots = std::size_t{1} << 21;
};

struct StreamReport {
    std::vector<Command> commands;
    std::vector<Violation> violations;  // faults of the stream, in stream order
    std::vector<Violation> limits;      // reader limits reached; not faults
    std::vector<Page> pages;

    // True when the stream has no violation.
    bool ok() const { return violations.empty(); }
};

// Reads, checks and rebuilds the whole stream. Never fails: faults are in the
// report's violations. The report owns all it holds; `stream` is not kept.
StreamReport readStream(std::span<const std::uint8_t> stream, const ReadOptions& options = {});

}  // namespace inkband::reader

#endif
