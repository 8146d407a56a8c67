// Line records, line comparison and plane identifiers.

#include "inkband/reader.h"

#include "record.h"
#include "text.h"

#include <algorithm>

namespace inkband::reader {

namespace {

// Expands the run-length coded bytes of line records and answers small questions about lines,
// planes and pages. decodeRecord does the decoding and names the kind of fault; decodeLineRecord
// reduces that to a bool, and decodeSingleRecord also demands that nothing follows the record. The
// helpers for padding and comparing lines take a missing tail as zero bytes, so lines may be
// stored short. One table, in planeName, decides which plane identifiers exist, and the other
// identifier functions ask it.
constexpr std::uint8_t kRecordStart = 0x00;
constexpr std::uint8_t kRecordEnd = 0x80;

bool fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

RecordFault fault(RecordFault kind, std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return kind;
}

}  // namespace

// Reads one record from pos, token by token. 00 02 AA BB CC FE 11 80 gives AA BB CC 11 11 11:
// count 02 is a literal of 3 bytes, and FE repeats its byte 257 - 254 = 3 times. After a fault,
// line still holds what was decoded before it.
RecordFault decodeRecord(std::span<const std::uint8_t> bytes, std::size_t& pos, std::vector<std::uint8_t>& line,
                         std::string* error) {
    line.clear();
    const std::size_t end = bytes.size();
    if (pos >= end) {
        return fault(RecordFault::NoStart, error, "truncated line record: no byte left where a record should start");
    }
    if (bytes[pos] != kRecordStart) {
        return fault(RecordFault::NoStart, error, "a line record must start with 00, found " + hexByte(bytes[pos]));
    }
    std::size_t p = pos + 1;
    while (p < end) {
        const std::uint8_t count = bytes[p];
        if (count == kRecordEnd) {
            pos = p + 1;
            return RecordFault::None;
        }
        if (count < kRecordEnd) {
            // A literal: count + 1 bytes follow.
            const std::size_t n = std::size_t{count} + 1;
            // p is below end here, so end - (p + 1) cannot wrap below zero.
            if (end - (p + 1) < n) {
                pos = p;
                return fault(RecordFault::Truncated, error,
                             "truncated line record: the literal of " + std::to_string(n) +
                                 " bytes runs past the end by " + std::to_string(n - (end - (p + 1))) + " bytes");
            }
            line.insert(line.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p + 1),
                        bytes.begin() + static_cast<std::ptrdiff_t>(p + 1 + n));
            p += 1 + n;
        } else {
            // A repeat: 257 - count copies of the next byte.
            if (end - (p + 1) < 1) {
                pos = p;
                return fault(RecordFault::Truncated, error,
                             "truncated line record: the repeat " + hexByte(count) + " has no byte to repeat");
            }
            line.insert(line.end(), std::size_t{257} - count, bytes[p + 1]);
            p += 2;
        }
    }
    // A missing end byte leaves pos at the end, while a cut token leaves it on the count byte;
    // readRasterBlock chooses the offset it reports by this difference.
    pos = end;
    return fault(RecordFault::Truncated, error, "truncated line record: it ends without its end byte 80");
}

bool decodeLineRecord(std::span<const std::uint8_t> bytes, std::size_t& pos, std::vector<std::uint8_t>& line,
                      std::string* error) {
    return decodeRecord(bytes, pos, line, error) == RecordFault::None;
}

bool decodeSingleRecord(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& line, std::string* error) {
    std::size_t pos = 0;
    if (!decodeLineRecord(record, pos, line, error)) return false;
    // For 00 80 00 decoding stops with pos 2 of 3, so the extra byte makes the call fail although
    // the record itself is well formed.
    if (pos != record.size()) {
        return fail(error, "the line record ends at byte " + std::to_string(pos - 1) + " of " +
                               std::to_string(record.size()) + "; bytes follow its end byte 80");
    }
    return true;
}

// Pads with zeros or cuts on the right: 05 06 07 becomes 05 06 07 00 00 at width 5 and 05 06 at
// width 2.
std::vector<std::uint8_t> lineAtWidth(std::span<const std::uint8_t> line, std::size_t width) {
    std::vector<std::uint8_t> out(width, 0);
    std::copy_n(line.begin(), std::min(width, line.size()), out.begin());
    return out;
}

bool sameLineBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // With the longer line in a, the shared part is compared first and the rest of a must be zero.
    // So 01 02 equals 01 02 00, and an empty line equals any line of zeros.
    if (a.size() < b.size()) std::swap(a, b);
    if (!std::equal(b.begin(), b.end(), a.begin())) return false;
    return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(b.size()), a.end(),
                       [](std::uint8_t v) { return v == 0; });
}

bool isPlaneIdentifier(std::uint8_t id) { return planeName(id) != "?"; }

std::uint8_t planeIdentifier(char ink, bool secondDotSize) {
    const auto id = static_cast<std::uint8_t>(static_cast<unsigned char>(ink) | (secondDotSize ? 0x80u : 0u));
    // An ink that already has its high bit set is refused, as it would pass for a second dot size
    // without being asked for. 'C' with the second size gives 43 | 80 = C3; 'K' gives CB, which
    // the table lacks, so the result is 0.
    return ink != '\0' && (static_cast<unsigned char>(ink) & 0x80u) == 0 && isPlaneIdentifier(id) ? id : 0;
}

bool isSecondDotSize(std::uint8_t id) { return (id & 0x80u) != 0 && isPlaneIdentifier(id); }

std::string_view planeName(std::uint8_t id) {
    switch (id) {
        case 0x43: return "C";
        case 0x4D: return "M";
        case 0x59: return "Y";
        case 0x4B: return "K";
        case 0x6B: return "k";
        case 0xC3: return "C'";
        case 0xCD: return "M'";
        case 0xD9: return "Y'";
        case 0xEB: return "k'";
        default: return "?";
    }
}

std::string_view commandKindName(CommandKind kind) {
    switch (kind) {
        case CommandKind::PageStart: return "page start";
        case CommandKind::BandHeight: return "band height";
        case CommandKind::InkSet: return "ink set";
        case CommandKind::RasterBlock: return "raster block";
        case CommandKind::VerticalSkip: return "vertical skip";
        case CommandKind::FormFeed: return "form feed";
        case CommandKind::Unknown: return "unknown";
        case CommandKind::Truncated: return "truncated";
    }
    return "unknown";
}

std::vector<std::uint8_t> PlanePage::line(std::size_t n, std::size_t width) const {
    // Lines past the stored ones are blank, which lets the stream reader store no slots for them.
    if (n >= lines.size()) return std::vector<std::uint8_t>(width, 0);
    return lineAtWidth(lines[n], width);
}

const PlanePage* Page::plane(std::uint8_t id) const {
    for (const PlanePage& p : planes) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::uint64_t Page::lineCount() const {
    if (lastSentBand < 0 || bandHeight <= 0) return 0;
    // Bands count from 0, so a last sent band of 2 with 24 lines per band gives 72 lines. Skips
    // after that band add nothing.
    return (static_cast<std::uint64_t>(lastSentBand) + 1) * static_cast<std::uint64_t>(bandHeight);
}

}  // namespace inkband::reader
