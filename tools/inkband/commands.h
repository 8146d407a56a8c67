// The subcommands of the inkband tool.
//
// Each subcommand is one function in a file of its own, called by the
// dispatcher in main.cpp with the arguments after its name. It returns the
// process exit status: 0 success, 1 failure (bad input, failed check), 2 usage
// error. Subcommands write results to stdout and errors to stderr, and catch
// nothing: the library they call reports failures by value.

#ifndef INKBAND_TOOL_COMMANDS_H
#define INKBAND_TOOL_COMMANDS_H

#include <span>
#include <string_view>

namespace inkband::tool {

using Args = std::span<const std::string_view>;

// inkband dump [--check] [FILE|-]
int runDump(Args args);
void printDumpUsage();

// inkband modes [--json]
int runModes(Args args);
void printModesUsage();

// inkband print [-m MODE] [-o OUT] [-q] [IN|-]
int runPrint(Args args);
void printPrintUsage();

// inkband render [-m MODE] [-o OUT] [--planes|--pam] [--paper P] [-r DPI] [--width N] [--height N] [--crop] STREAM
int runRender(Args args);
void printRenderUsage();

}  // namespace inkband::tool

#endif
