// inkband dump: a listing of a printer stream, command by command, with a
// summary per page, and with --check a failing exit status on any violation.

#include "commands.h"
#include "input.h"
#include "options.h"

#include "inkband/reader.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

namespace inkband::tool {

namespace rd = inkband::reader;

namespace {

// Sums for one plane over all pages; printSummary keeps one per plane id.
struct PlaneTotals {
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    std::uint64_t inkedLines = 0;
};

std::string hex2(std::uint8_t v) {
    // Two digits and the terminator, enough for any 8-bit value.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

std::string planeLabel(int id) {
    // A negative id stands for no plane, which is why the parameter is an int; it must be ruled
    // out before the cast to 8 bits.
    if (id < 0) return "(no plane)";
    const auto name = rd::planeName(static_cast<std::uint8_t>(id));
    return std::string(name) + " (" + hex2(static_cast<std::uint8_t>(id)) + ")";
}

// Only adds an s, so it suits words with a regular plural: 0 and 2 give "0 bands" and "2 bands", 1
// gives "1 band".
std::string plural(std::uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Gives the text of one listing row without offset and size, which runDump prints in front. A
// command kind without a case here is shown as a question mark.
std::string describe(const rd::Command& c, std::span<const std::uint8_t> stream) {
    switch (c.kind) {
        // Pages are stored from 0 and shown from 1, as in the summary.
        case rd::CommandKind::PageStart: return "ESC ( I  page " + std::to_string(c.page + 1) + " starts";
        case rd::CommandKind::BandHeight: return "ESC ( J  band height " + std::to_string(c.value);
        case rd::CommandKind::InkSet: {
            std::string names;
            std::string ids;
            for (std::size_t i = 0; i < c.idCount; ++i) {
                names += std::string(i ? " " : "") + std::string(rd::planeName(c.ids[i]));
                ids += std::string(i ? " " : "") + hex2(c.ids[i]);
            }
            // More parameter bytes than stored ids: the dots tell the reader that the names are
            // not the whole set.
            if (c.paramLength > c.idCount) names += " ...";
            return "ESC ( L  ink set " + (names.empty() ? std::string("(empty)") : names + " (" + ids + ")");
        }
        case rd::CommandKind::RasterBlock: {
            std::string text = "ESC ( F  raster block " + planeLabel(c.plane);
            // A negative band is left out of the text.
            if (c.band >= 0) text += ", band " + std::to_string(c.band);
            text += ", " + plural(c.records, "record") + ", " + plural(c.inkedLines, "inked line") + ", " +
                    plural(c.value, "data byte");
            return text;
        }
        case rd::CommandKind::VerticalSkip: return "ESC ( e  vertical skip of " + plural(c.value, "band");
        case rd::CommandKind::FormFeed: return "0C       form feed";
        case rd::CommandKind::Truncated:
        case rd::CommandKind::Unknown: {
            std::string text = c.kind == rd::CommandKind::Unknown ? "??       unknown:" : "!!       truncated:";
            // Shows at most 8 bytes, so 20 unknown bytes give 8 pairs and the dots. The loop also
            // stops at the end of the stream, in case the size reaches past it.
            const std::size_t shown = c.size < 8 ? c.size : 8;
            for (std::size_t i = 0; i < shown && c.offset + i < stream.size(); ++i) {
                text += " " + hex2(stream[c.offset + i]);
            }
            if (shown < c.size) text += " ...";
            return text;
        }
    }
    return "?";
}

void printSummary(const rd::StreamReport& report) {
    std::printf("\nsummary: %s, %s\n", plural(report.pages.size(), "page").c_str(),
                plural(report.violations.size(), "violation").c_str());
    // Ordered by plane id, so the totals come out in the same order whatever order the pages used
    // their planes in.
    std::map<std::uint8_t, PlaneTotals> totals;
    std::uint64_t sent = 0;
    std::uint64_t skipped = 0;
    for (std::size_t i = 0; i < report.pages.size(); ++i) {
        const rd::Page& page = report.pages[i];
        std::printf("page %zu at 0x%08zx: band height %d, %s sent, %s skipped, ends at band %" PRIu64 "%s\n", i + 1,
                    page.offset, page.bandHeight, plural(page.bandsSent, "band").c_str(),
                    plural(page.bandsSkipped, "band").c_str(), page.endBand,
                    page.endedByFormFeed ? " with a form feed" : "");
        for (const rd::PlanePage& p : page.planes) {
            // The width of 8 only pads; a longer label is printed in full and pushes the rest of
            // its line to the right.
            std::printf("  plane %-8s %s, %s, %s, widest line %s\n", planeLabel(p.id).c_str(),
                        plural(p.blocks, "block").c_str(), plural(p.blockBytes, "byte").c_str(),
                        plural(p.inkedLines, "inked line").c_str(), plural(p.widestLine, "byte").c_str());
            // The first use of an id creates an entry with zero counts, so a plane that appears on
            // just one page is summed like the others.
            PlaneTotals& t = totals[p.id];
            t.blocks += p.blocks;
            t.bytes += p.blockBytes;
            t.inkedLines += p.inkedLines;
        }
        sent += page.bandsSent;
        skipped += page.bandsSkipped;
    }
    // Printed for a report without pages as well, with zero bands and no plane lines below.
    std::printf("all pages: %s sent, %s skipped\n", plural(sent, "band").c_str(), plural(skipped, "band").c_str());
    for (const auto& [id, t] : totals) {
        std::printf("  plane %-8s %s, %s, %s\n", planeLabel(id).c_str(), plural(t.blocks, "block").c_str(),
                    plural(t.bytes, "byte").c_str(), plural(t.inkedLines, "inked line").c_str());
    }
}

// Whether the reader found any ESC ( command of the stream format (a form
// feed alone is a byte that any file may hold).
bool hasStreamCommand(const rd::StreamReport& report) {
    for (const rd::Command& c : report.commands) {
        // A truncated command does not count either: a few bytes that happen to look like the
        // start of one do not make a file a printer stream.
        if (c.kind != rd::CommandKind::Unknown && c.kind != rd::CommandKind::Truncated &&
            c.kind != rd::CommandKind::FormFeed)
            return true;
    }
    return false;
}

// Returns the exit status, so that runDump can report and leave in one statement.
int notAStream(const std::string& name) {
    std::fprintf(stderr, "inkband dump: %s: not a printer stream: no command of the stream format in it\n",
                 name.c_str());
    return 1;
}

}  // namespace

void printDumpUsage() {
    std::fputs(
        "usage: inkband dump [--check] [--summary] [FILE|-]\n"
        "  Lists the commands of a printer stream (offset, size, command, parameters)\n"
        "  and sums up each page: bands sent and skipped, blocks, bytes and the widest\n"
        "  line per plane (its bytes: with the page width in pixels, the bits per pixel).\n"
        "  Reads standard input when FILE is '-' or missing. Violations of the stream\n"
        "  format go to standard error with their offsets.\n"
        "  --check    exit with status 1 when the stream has any violation or no page\n"
        "  --summary  leave out the command listing\n"
        "exit status: 0 done, 1 unreadable input, a file with no command of the stream\n"
        "format, a write error or (with --check) violations or no page, 2 usage error\n",
        stdout);
}

int runDump(Args args) {
    enum { kCheck, kSummary, kHelp };
    static constexpr OptionSpec kDumpOptions[] = {
        {"check", 0, false, kCheck}, {"summary", 0, false, kSummary}, {"help", 'h', false, kHelp}};
    bool check = false;
    bool summaryOnly = false;
    std::vector<std::string_view> operands;
    const int parsed = parseOptions(
        "inkband dump", args, kDumpOptions,
        [&](int id, std::string_view) {
            // Every id other than kHelp and kCheck falls through to summaryOnly, so a new flag
            // needs a branch of its own here.
            if (id == kHelp) {
                printDumpUsage();
                return 0;
            }
            (id == kCheck ? check : summaryOnly) = true;
            return kOptionNext;
        },
        operands);
    // Any other value is the exit status, such as the 0 that the handler returns for help after
    // printing the usage.
    if (parsed != kOptionNext) return parsed;
    if (operands.size() > 1) {
        std::fputs("inkband dump: only one input file is read\n", stderr);
        return 2;
    }
    // No operand and a lone dash both mean standard input.
    const std::string_view path = operands.empty() ? std::string_view("-") : operands.front();

    std::vector<std::uint8_t> stream;
    std::string error;
    if (!readInput(path, stream, error)) {
        std::fprintf(stderr, "inkband dump: %s\n", error.c_str());
        return 1;
    }
    rd::ReadOptions options;
    // The listing and the summary print counts, not the contents of lines, so the reader need not
    // keep them.
    options.keepLines = false;
    const rd::StreamReport report = rd::readStream(stream, options);
    const std::string name = path == "-" ? std::string("standard input") : std::string(path);
    // A file without one command of the stream format is something else:
    // one line, not a listing of every byte that starts no command.
    if (!stream.empty() && !hasStreamCommand(report)) return notAStream(name);

    if (!summaryOnly) {
        std::printf("%-10s %6s  %s\n", "offset", "bytes", "command");
        // Carries on from command to command and is never reset, so each violation is listed once.
        // This works as a merge of two lists and puts a violation under its command only if both
        // are in order of offset.
        std::size_t v = 0;
        for (const rd::Command& c : report.commands) {
            std::printf("0x%08zx %6zu  %s\n", c.offset, c.size, describe(c, stream).c_str());
            // Takes what starts before the end of this command: for 5 bytes at offset 0x10, that
            // is any violation below 0x15.
            for (; v < report.violations.size() && report.violations[v].offset < c.offset + c.size; ++v) {
                std::printf("           ! 0x%08zx %s\n", report.violations[v].offset,
                            report.violations[v].message.c_str());
            }
        }
        // What is left lies at or beyond the end of the last command, or there were no commands at
        // all.
        for (; v < report.violations.size(); ++v) {
            std::printf("           ! 0x%08zx %s\n", report.violations[v].offset, report.violations[v].message.c_str());
        }
    }
    printSummary(report);
    // Notes go to standard output and are not part of the violation count in the summary.
    for (const rd::Violation& l : report.limits) std::printf("note: %s\n", l.message.c_str());
    // Standard output may be buffered while errors appear at once; flushing first keeps the
    // listing ahead of the violations when both go to the same place.
    std::fflush(stdout);

    // Repeats the violations with the input's name, also under --summary, where the listing that
    // shows them is left out.
    for (const rd::Violation& x : report.violations) {
        std::fprintf(stderr, "inkband dump: %s: 0x%08zx: %s\n", name.c_str(), x.offset, x.message.c_str());
    }
    // Without --check, violations are reported but do not change the exit status.
    if (check && !report.ok()) {
        std::fprintf(stderr, "inkband dump: %s: %s\n", name.c_str(),
                     plural(report.violations.size(), "violation").c_str());
        return 1;
    }
    // A stream of no page prints nothing: most often the program before it failed.
    if (check && report.pages.empty()) {
        std::fprintf(stderr, "inkband dump: %s: no page in the stream\n", name.c_str());
        return 1;
    }
    // Only empty input can still be without a command here, as other files returned before the
    // listing. It gets its summary of 0 pages first and then fails even without --check.
    if (!hasStreamCommand(report)) return notAStream(name);
    return 0;
}

}  // namespace inkband::tool
