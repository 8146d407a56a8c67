// Command-line options of the tool's programs, parsed by getopt_long: short
// and long forms, values as "-o X", "-oX", "--output X" or "--output=X",
// options anywhere before "--", and "-" as an operand (standard input or
// output).

#ifndef INKBAND_TOOL_OPTIONS_H
#define INKBAND_TOOL_OPTIONS_H

#include "pageSource.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::tool {

struct OptionSpec {
    const char* longName;  // without the leading "--"; null: short form only
    char shortName;        // 0: long form only
    bool takesValue;
    int id;  // handed to the callback
};

// What a callback returns: go on, stop with success (help printed), or stop
// with a usage error (message printed).
inline constexpr int kOptionNext = -1;

// Parses `args` (without the program's name); calls onOption(id, value) for
// each option in order and collects the operands. Returns kOptionNext when
// every option was taken, otherwise the exit status to end with: the
// callback's, or 2 after printing "PROGRAM: ..." for an unknown option or a
// missing value.
int parseOptions(const char* program, std::span<const std::string_view> args, std::span<const OptionSpec> specs,
                 const std::function<int(int id, std::string_view value)>& onOption,
                 std::vector<std::string_view>& operands);

// A whole number from `lo` to `hi`; false for anything else.
bool parseNumber(std::string_view text, long long lo, long long hi, long long& value);

// The limits on documents and pictures as options of `print`: their ids
// start at kLimitOptionFirst. `specs` with them added.
inline constexpr int kLimitOptionFirst = 1000;
std::vector<OptionSpec> withLimitOptions(std::span<const OptionSpec> specs);
bool isLimitOption(int id);
// Takes a limit option's value: kOptionNext, or 2 after a message.
int takeLimitOption(const char* program, int id, std::string_view value, DocumentLimits& limits);
// Their lines of the usage text.
extern const char* const kLimitOptionsUsage;

}  // namespace inkband::tool

#endif
