// inkband: tools for the printer command streams of the output module.
//
// main() only dispatches: the first argument names a subcommand, found in the
// table below, which gets the remaining arguments. To add a subcommand, write
// its run and usage functions in a file of their own, declare them in
// commands.h and add a row to kSubcommands.

#include "commands.h"
#include "outputFile.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::tool {
namespace {

struct Subcommand {
    std::string_view name;
    std::string_view summary;
    int (*run)(Args);
    void (*usage)();
};

constexpr Subcommand kSubcommands[] = {
    {"dump", "list and check the commands of a printer stream", runDump, printDumpUsage},
    {"modes", "list the supported print modes", runModes, printModesUsage},
    {"print", "print pictures, documents and Netpbm pages to a printer stream", runPrint, printPrintUsage},
    {"render", "render the pages of a printer stream as PNG or PAM images", runRender, printRenderUsage},
};

const Subcommand* findSubcommand(std::string_view name) {
    for (const Subcommand& s : kSubcommands) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

void printUsage(std::FILE* out) {
    std::fputs(
        "usage: inkband <command> [arguments]\n"
        "       inkband help [command]\n"
        "       inkband --version\n\ncommands:\n",
        out);
    for (const Subcommand& s : kSubcommands) {
        std::fprintf(out, "  %-8.*s %.*s\n", static_cast<int>(s.name.size()), s.name.data(),
                     static_cast<int>(s.summary.size()), s.summary.data());
    }
}

int help(Args args) {
    if (args.empty()) {
        printUsage(stdout);
        return 0;
    }
    const Subcommand* s = findSubcommand(args[0]);
    if (s == nullptr) {
        std::fprintf(stderr, "inkband: unknown command '%.*s'\n", static_cast<int>(args[0].size()), args[0].data());
        return 2;
    }
    s->usage();
    return 0;
}

}  // namespace
}  // namespace inkband::tool

namespace {

int dispatch(inkband::tool::Args args) {
    using namespace inkband::tool;
    if (args.empty()) {
        printUsage(stderr);
        return 2;
    }
    const std::string_view name = args[0];
    const Args rest = args.subspan(1);
    if (name == "help" || name == "--help" || name == "-h") return help(rest);
    if (name == "--version" || name == "version") {
        std::printf("inkband %s\n", INKBAND_VERSION);
        return 0;
    }
    const Subcommand* s = findSubcommand(name);
    if (s == nullptr) {
        std::fprintf(stderr, "inkband: unknown command '%.*s' (see 'inkband help')\n", static_cast<int>(name.size()),
                     name.data());
        return 2;
    }
    for (const std::string_view a : rest) {
        if (a == "--") break;
        if (a == "--version") {
            std::printf("inkband %s\n", INKBAND_VERSION);
            return 0;
        }
    }
    return s->run(rest);
}

}  // namespace

int main(int argc, char** argv) {
    // Writes to a closed pipe fail with EPIPE: a pipe whose reader went away
    // ends the program quietly (endIfReaderGone), any other loss is reported.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const int status = dispatch(args);
    // Listings, help and streams to standard output: lost output is a failure.
    const std::string program =
        "inkband" +
        (!args.empty() && inkband::tool::findSubcommand(args[0]) != nullptr ? " " + std::string(args[0]) : "");
    if (status == 0 && !inkband::tool::standardOutputWritten(program.c_str())) return 1;
    return status;
}
