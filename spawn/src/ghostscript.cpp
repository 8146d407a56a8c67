/*
 * Builds the command lines for Ghostscript and runs them through BoundedChild, either to render a
 * document to standard output or to count a PDF's pages. Both look up the program on PATH and drop
 * the same environment variables. Small helpers work out how many children to use and their page
 * and bitmap arguments. ghostscriptTrouble() comes last in a run, since it finishes the child and
 * turns its end into one line.
 */
#include "inkband/spawn/ghostscript.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inkband::spawn {

std::string findGhostscript() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty entry in PATH means the current directory: ":/usr/bin" tries "./gs" first.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/gs";
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

namespace {

// GS_OPTIONS and GS_LIB would add arguments and search paths behind -dSAFER.
const std::vector<std::string> kDroppedEnvironment = {"GS_OPTIONS=", "GS_LIB=", "GS_FONTPATH="};

}  // namespace

bool startGhostscript(BoundedChild& child, const std::vector<std::string>& deviceArgs, int documentFd,
                      const ChildLimits& limits, std::string& error) {
    const std::string gs = findGhostscript();
    if (gs.empty()) {
        error = "Ghostscript is not installed: apt-get install ghostscript";
        return false;
    }
    std::vector<std::string> args = {"gs",        "-q",         "-dSAFER",          "-dBATCH",
                                     "-dNOPAUSE", "-dNOPROMPT", "-sstdout=%stderr", "-sOutputFile=-"};
    // Ghostscript takes its arguments in order, so device settings have to stand before the file
    // they apply to.
    args.insert(args.end(), deviceArgs.begin(), deviceArgs.end());
    args.insert(args.end(), {"-f", "/dev/stdin"});
    return child.start(gs, args, documentFd, limits, error, kDroppedEnvironment);
}

int pdfPageCount(int documentFd, const ChildLimits& limits) {
    const std::string gs = findGhostscript();
    if (gs.empty()) return 0;
    // Only the document may be read; the count is the one thing written.
    const std::vector<std::string> args = {"gs",          "-q",
                                           "-dSAFER",     "-dBATCH",
                                           "-dNOPAUSE",   "-dNOPROMPT",
                                           "-dNODISPLAY", "--permit-file-read=/dev/stdin",
                                           "-c",          "(/dev/stdin) (r) file runpdfbegin pdfpagecount = quit"};
    // A count that takes long leaves the document to one child.
    ChildLimits counting = limits;
    // The usual 15 s become 2 s of processor time and 3 s of waiting; a limit of 0, meaning none,
    // becomes 2 s as well.
    counting.cpuSeconds = limits.cpuSeconds > 0 ? std::min(limits.cpuSeconds, 2) : 2;
    counting.waitSeconds = counting.cpuSeconds + 1;
    BoundedChild child;
    std::string error;
    if (!child.start(gs, args, documentFd, counting, error, kDroppedEnvironment)) return 0;
    char text[16];
    std::size_t size = 0;
    for (long n; size < sizeof text && (n = child.read(text + size, sizeof text - size)) > 0;)
        size += static_cast<std::size_t>(n);
    // A full buffer is no plausible count; the stop makes finish() return false, and the result is
    // 0.
    if (size == sizeof text) child.stop(Stop::Output);
    if (!child.finish() || size < 2 || text[size - 1] != '\n') return 0;
    long pages = 0;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        // Checked before the multiplication, so the result is at most 1,000,000,009 and fits an
        // int. "12\n" has size 3, and the loop reads its two digits and leaves out the newline.
        if (text[i] < '0' || text[i] > '9' || pages > 100'000'000) return 0;
        pages = pages * 10 + (text[i] - '0');
    }
    return static_cast<int>(pages);
}

int pdfRenderers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int allowed = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    // With 8 processors this gives 3, with 2 it gives 1; a failed query counts as one processor
    // and also gives 1.
    return std::clamp(allowed - 1, 1, kMostRenderers);
}

// Pages 3 to 10 for child 1 of 3 give "-sPageList=4,7,10". When first + k lies past `last` the
// list is empty.
std::string pageListArgument(int first, int last, int k, int n) {
    std::string list = "-sPageList=";
    for (int page = first + k; page <= last; page += n) {
        if (page > first + k) list += ',';
        list += std::to_string(page);
    }
    return list;
}

std::string aheadBitmapArgument(const ChildLimits& limits) {
    constexpr std::uint64_t kMost = std::uint64_t{128} << 20;
    // A limit of 1 GB has a quarter of 256 MB, which is cut to 128 MB; a limit of 256 MB gives 64
    // MB.
    const std::uint64_t bytes = limits.memoryBytes > 0 ? std::min(limits.memoryBytes / 4, kMost) : kMost;
    return "-dMaxBitmap=" + std::to_string(bytes);
}

std::string ghostscriptTrouble(BoundedChild& child) {
    // finish() must come first, as the stop reason, the exit status and the last messages are
    // settled there.
    if (child.finish()) return {};  // it ended well, whatever it said on the way
    switch (child.stopReason()) {
        case Stop::None:
        // For a stop by the caller over its output, as for a plain failure, Ghostscript's own
        // words say more than the reason, so both go on to the messages below.
        case Stop::Output: break;
        case Stop::Cancelled: return "Ghostscript was cancelled";
        case Stop::Memory:
        case Stop::CpuTime: return "Ghostscript " + child.stopText();
        default: return "Ghostscript " + child.stopText() + " and was stopped";
    }
    // Its error line, not what the document printed before it.
    std::string said = child.firstMessageLine(200, "Error: ");
    if (said.empty()) said = child.firstMessageLine();
    if (said.rfind("Error: ", 0) == 0) said.erase(0, 7);
    if (!said.empty()) return said;
    if (child.exitStatus() != 0) return "Ghostscript stopped (" + child.endText() + ")";
    return {};
}

}  // namespace inkband::spawn
