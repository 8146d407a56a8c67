// Reading a subcommand's input file or standard input into memory.

#ifndef INKBAND_TOOL_INPUT_H
#define INKBAND_TOOL_INPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::tool {

// Largest input read: streams of a page are a few megabytes.
inline constexpr std::size_t kMaxInputBytes = std::size_t{1} << 30;

// Opens the file `path` for reading in binary mode. On failure returns null
// and sets `error` to what is wrong ("No such file or directory", "is a
// directory"), without the name.
std::FILE* openForReading(std::string_view path, std::string& error);

// Reads all of `path` ("-" for standard input, in binary mode) into `bytes`.
// On failure returns false and sets `error` to a sentence naming the file.
bool readInput(std::string_view path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace inkband::tool

#endif
