// The line record decoder with the kind of fault it found, for the stream reader.

#ifndef INKBAND_READER_RECORD_H
#define INKBAND_READER_RECORD_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace inkband::reader {

enum class RecordFault {
    None,       // decoded; pos is one past its end byte 80
    NoStart,    // the byte at pos is not the record start 00 (or no byte is left)
    Truncated,  // a token or the end byte 80 lies past the end of the bytes
};

// decodeLineRecord (reader.h) with the fault kind as its result.
RecordFault decodeRecord(std::span<const std::uint8_t> bytes, std::size_t& pos, std::vector<std::uint8_t>& line,
                         std::string* error);

}  // namespace inkband::reader

#endif
