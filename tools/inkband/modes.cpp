// inkband modes: every supported print mode, one per line, or as JSON.

#include "commands.h"
#include "modeText.h"
#include "options.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace inkband::tool {

// Goes to stdout, unlike this command's error messages, and runModes then ends with status 0.
void printModesUsage() {
    std::fputs(
        "usage: inkband modes [--json]\n"
        "  Lists every supported print mode, one per line, in print-mode table order:\n"
        "  the six settings values that select it, written as 'inkband print -m' takes\n"
        "  them (modeCode,modeOption1,modeOption2,modeOption3,modeOption4,modeOption5,\n"
        "  the JobSettings fields of those names), its name for the twelve modes that\n"
        "  have one (-m takes it too, ignoring case; '-' for the others), the table\n"
        "  content it holds (1..13),\n"
        "  the plane configuration, the widest line it takes, the planes printed, and\n"
        "  each input plane in order as INK BITS/LEVELS (pixel values 0..LEVELS-1).\n"
        "  --json  one JSON array of objects with the same facts\n",
        stdout);
}

namespace {

// The name a mode is offered by, or an empty view.
std::string_view nameOf(const ModeSettings& settings) {
    // The pointer is null for a mode without a name. The JSON turns the empty view into null and
    // the table turns it into '-', so both test empty() first.
    const NamedMode* named = namedModeOf(settings);
    return named != nullptr ? named->name : std::string_view{};
}

}  // namespace

// Returns the exit status: 0 after a listing or the help text, 2 for an option parseOptions
// refuses or for an operand. Arguments are checked before the first line is printed, so a refused
// call leaves stdout empty.
int runModes(Args args) {
    enum { kJson, kHelp };
    static constexpr OptionSpec kModesOptions[] = {{"json", 0, false, kJson}, {"help", 'h', false, kHelp}};
    bool json = false;
    std::vector<std::string_view> operands;
    // The callback's 0 for --help comes back as `parsed` and ends the command at once, so `--help
    // --bogus` prints the usage and the later argument is not looked at. kOptionNext means that
    // parsing reached the end.
    const int parsed = parseOptions(
        "inkband modes", args, kModesOptions,
        [&](int id, std::string_view) {
            if (id == kHelp) {
                printModesUsage();
                return 0;
            }
            json = true;
            return kOptionNext;
        },
        operands);
    if (parsed != kOptionNext) return parsed;
    if (!operands.empty()) {
        std::fprintf(stderr, "inkband modes: unknown argument '%.*s'\n", static_cast<int>(operands[0].size()),
                     operands[0].data());
        return 2;
    }
    const auto& modes = kSupportedModes;
    if (json) {
        std::fputs("[\n", stdout);
        for (std::size_t i = 0; i < modes.size(); ++i) {
            const ModeFacts& m = modes[i];
            const std::vector<std::string_view> printed = outputPlanes(m);
            const ModeSettings& s = m.settings;
            // Leaves the object open inside outputPlanes; the two loops and the closing printf
            // below complete it. The strings built in the argument list live until printf returns,
            // which keeps their c_str() pointers valid.
            std::printf(
                "  {\"mode\": \"%s\", \"name\": %s, \"modeCode\": %d, \"modeOption1\": %d, \"modeOption2\": %d, "
                "\"modeOption3\": %d, \"modeOption4\": %d, \"modeOption5\": %d, \"row\": %d, \"content\": %d, "
                "\"planeConfig\": %d, \"maxWidth\": %d, \"outputPlanes\": [",
                settingsText(s).c_str(), nameOf(s).empty() ? "null" : ("\"" + std::string(nameOf(s)) + "\"").c_str(),
                s.modeCode, s.modeOption1, s.modeOption2, s.modeOption3, s.modeOption4, s.modeOption5, m.row, m.content,
                m.planeConfig, m.maxWidth);
            for (std::size_t p = 0; p < printed.size(); ++p) {
                std::printf("%s\"%.*s\"", p ? ", " : "", static_cast<int>(printed[p].size()), printed[p].data());
            }
            std::fputs("], \"inputPlanes\": [", stdout);
            for (int p = 0; p < m.inputPlanes; ++p) {
                const InputPlaneFacts& f = m.planes[static_cast<std::size_t>(p)];
                std::printf("%s{\"ink\": \"%c\", \"bits\": %d, \"levels\": %d}", p ? ", " : "", f.ink, f.bits,
                            f.levels);
            }
            // JSON allows no comma after the last element, so only an object with a successor gets
            // one.
            std::printf("]}%s\n", i + 1 < modes.size() ? "," : "");
        }
        std::fputs("]\n", stdout);
        return 0;
    }
    // The two characters '# ' and the 17-wide first column add up to the 19 of the rows below. The
    // other widths are the same in both formats and must be changed together.
    std::printf("# %-17s %-8s %-7s %-6s %-8s %-24s %s\n", "mode (-m)", "name", "content", "config", "maxwidth",
                "planes printed", "input planes (ink bits/levels)");
    for (const ModeFacts& m : modes) {
        std::string printed;
        for (std::string_view plane : outputPlanes(m)) printed += (printed.empty() ? "" : " ") + std::string(plane);
        std::string inputs;
        for (int p = 0; p < m.inputPlanes; ++p) {
            const InputPlaneFacts& f = m.planes[static_cast<std::size_t>(p)];
            // Two blanks part the planes because each has a blank inside: 4 bits and 6 levels for
            // both C and M give `C 4/6  M 4/6`.
            inputs +=
                (p ? "  " : "") + std::string(1, f.ink) + " " + std::to_string(f.bits) + "/" + std::to_string(f.levels);
        }
        const std::string_view name = nameOf(m.settings);
        std::printf("%-19s %-8s %-7d %-6d %-8d %-24s %s\n", settingsText(m.settings).c_str(),
                    name.empty() ? "-" : std::string(name).c_str(), m.content, m.planeConfig, m.maxWidth,
                    printed.c_str(), inputs.c_str());
    }
    return 0;
}

}  // namespace inkband::tool
