// Hostile documents and pictures through `inkband print`: each input is made
// here (a few bytes to a few KB) and printed by the tool in a process of its
// own, watched with wait4. Each case checks the exit status, a message of one
// printable line naming the limit or the fault, the peak memory of the tool
// and Ghostscript, that no file is left outside the output and no process
// behind. Wall times are recorded, not asserted; a watchdog ends a run that
// hangs. Limits are set small where a default would only cost time.

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr long kBudgetKb = 512 * 1024;
constexpr int kWatchdogSeconds = 120;

fs::path workDir(const std::string& name) {
    const fs::path d = fs::path(INKBAND_HOSTILE_WORK_DIR) / name;
    fs::remove_all(d);
    fs::create_directories(d / "tmp");
    return d;
}

void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void be16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void be32(Bytes& b, std::uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
void le16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// ---- Making the inputs --------------------------------------------------

// A JPEG's markers up to its first scan, which is all a reader needs to
// know what decoding would cost: `sof` 0xC0 baseline, 0xC2 progressive,
// 0xCA progressive arithmetic.
Bytes jpegHeader(unsigned sof, unsigned width, unsigned height, int components) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB};
    be16(b, 67);
    b.push_back(0);
    for (int i = 0; i < 64; ++i) b.push_back(1);
    b.insert(b.end(), {0xFF, static_cast<std::uint8_t>(sof)});
    be16(b, static_cast<unsigned>(8 + 3 * components));
    b.push_back(8);
    be16(b, height);
    be16(b, width);
    b.push_back(static_cast<std::uint8_t>(components));
    for (int c = 0; c < components; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    if (sof == 0xC0 || sof == 0xC2) {
        // One Huffman table for DC (class 0) and AC (class 1): a single code of length 1 for symbol 0.
        for (std::uint8_t cls : {0x00, 0x10}) {
            b.insert(b.end(), {0xFF, 0xC4});
            be16(b, 2 + 1 + 16 + 1);
            b.push_back(cls);
            b.push_back(1);
            for (int i = 1; i < 16; ++i) b.push_back(0);
            b.push_back(0);
        }
    }
    b.insert(b.end(), {0xFF, 0xDA});
    be16(b, static_cast<unsigned>(6 + 2 * components));
    b.push_back(static_cast<std::uint8_t>(components));
    for (int c = 0; c < components; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0});
    b.insert(b.end(), {0, static_cast<std::uint8_t>(sof == 0xC0 ? 63 : 0), 0});
    for (int i = 0; i < 64; ++i) b.push_back(0);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

void pngChunk(Bytes& png, const char* type, const Bytes& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

Bytes deflated(const Bytes& in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9);
    out.resize(size);
    return out;
}

// A 1 x 1 gray PNG carrying `textBytes` of zTXt (zeros, compressed) and
// `unknownBytes` of a chunk nobody knows.
Bytes pngWithBaggage(std::size_t textBytes, std::size_t unknownBytes) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    be32(ihdr, 1);
    be32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    pngChunk(png, "IHDR", ihdr);
    Bytes z = text("Comment");
    z.insert(z.end(), {0, 0});
    const Bytes packed = deflated(Bytes(textBytes, 'x'));
    z.insert(z.end(), packed.begin(), packed.end());
    for (int i = 0; i < 4; ++i) pngChunk(png, "zTXt", z);
    pngChunk(png, "quIt", Bytes(unknownBytes, 7));
    pngChunk(png, "IDAT", deflated(Bytes{0, 128}));
    pngChunk(png, "IEND", {});
    return png;
}

// A little-endian TIFF of one gray directory per entry of `sizes`, every
// strip of every page pointing at the same few bytes.
Bytes tiffPages(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes, std::uint32_t rowsPerStrip) {
    Bytes b = {'I', 'I', 42, 0};
    le32(b, 8);
    const std::uint32_t data = 0;  // patched below: where the shared block starts
    (void)data;
    struct Entry {
        unsigned tag, type;
        std::uint32_t count, value;
    };
    std::vector<std::size_t> nextLinks;
    for (std::size_t page = 0; page < sizes.size(); ++page) {
        const auto [w, h] = sizes[page];
        const std::uint32_t strips = (h + rowsPerStrip - 1) / rowsPerStrip;
        const std::uint32_t ifd = static_cast<std::uint32_t>(b.size());
        if (page > 0) std::memcpy(b.data() + nextLinks.back(), &ifd, 4);
        const int count = 9;
        const std::uint32_t after = ifd + 2 + 12 * count + 4;  // the strip arrays follow the directory
        const std::uint32_t offsets = after, counts = after + 4 * strips, block = after + 8 * strips;
        const std::vector<Entry> entries = {
            {256, 4, 1, w},
            {257, 4, 1, h},
            {258, 3, 1, 8},
            {259, 3, 1, 1},
            {262, 3, 1, 1},
            {273, 4, strips, strips == 1 ? block : offsets},
            {277, 3, 1, 1},
            {278, 4, 1, rowsPerStrip},
            {279, 4, strips, strips == 1 ? std::min<std::uint32_t>(w * rowsPerStrip, 978) : counts},
        };
        le16(b, count);
        for (const Entry& e : entries) {
            le16(b, e.tag);
            le16(b, e.type);
            le32(b, e.count);
            if (e.type == 3 && e.count == 1) {
                le16(b, e.value);
                le16(b, 0);
            } else {
                le32(b, e.value);
            }
        }
        nextLinks.push_back(b.size());
        le32(b, 0);
        if (strips > 1) {
            for (std::uint32_t s = 0; s < strips; ++s) le32(b, block);
            for (std::uint32_t s = 0; s < strips; ++s) le32(b, std::min<std::uint32_t>(w * rowsPerStrip, 978));
        }
        b.insert(b.end(), 978, 0x80);
    }
    return b;
}

// Forms drawing the one before ten times, `depth` deep: 10^depth rectangles in a KB or two.
Bytes nestedFormsPdf(int depth) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const int firstForm = 5;
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << "
        "/F" +
        std::to_string(depth) + " " + std::to_string(firstForm + depth) + " 0 R >> >> >>");
    auto stream = [](const std::string& dict, const std::string& body) {
        return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
    };
    objects.push_back(stream("", "/F" + std::to_string(depth) + " Do"));
    for (int level = 0; level <= depth; ++level) {
        std::string body;
        std::string resources;
        if (level == 0) {
            body = "0.5 0 0.5 rg 10 10 50 50 re f";
        } else {
            for (int i = 0; i < 10; ++i) body += "/G Do ";
            resources = " /Resources << /XObject << /G " + std::to_string(firstForm + level - 1) + " 0 R >> >>";
        }
        objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]" + resources, body));
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return text(pdf);
}

// ---- Running the tool -------------------------------------------------

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string message;
    long peakKb = 0;
    double seconds = 0;
    bool watchdog = false;
};

// The pids of our live children (the test is their subreaper).
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    std::istringstream in(readText("/proc/self/task/" + std::to_string(gettid()) + "/children"));
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
}

// Runs `inkband print -q -o DIR/out.prn ARGS... DIR/INPUT` with TMPDIR=DIR/tmp.
// `whileRunning` is called once the tool has started (with its pid).
ToolRun print(const fs::path& dir, const std::string& input, const std::vector<std::string>& args,
              const std::function<void(pid_t)>& whileRunning = {}) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> argv = {INKBAND_TOOL, "print", "-q", "-o", (dir / "out.prn").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((dir / input).string());
    int err[2];
    if (pipe(err) != 0) return {};
    const std::string tmp = "TMPDIR=" + (dir / "tmp").string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        putenv(const_cast<char*>(tmp.c_str()));
        std::vector<char*> a;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    close(err[1]);
    ToolRun run;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;) run.message.append(chunk, n);
    });
    if (whileRunning) whileRunning(pid);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kWatchdogSeconds)) {
            run.watchdog = true;
            kill(pid, SIGKILL);
        }
        usleep(5000);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reader.join();
    close(err[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKb = usage.ru_maxrss;
    if (!run.message.empty() && run.message.back() == '\n') run.message.pop_back();
    return run;
}

// Nothing left: no process (orphans come to the test as their subreaper),
// nothing in the tool's TMPDIR, no output file and nothing beside the input.
void expectNothingLeft(const fs::path& dir, const std::string& input, bool outputWanted) {
    // A child killed with its parent is gone in a moment; reap what came to us.
    for (int i = 0; i < 200 && !children().empty(); ++i) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        if (!children().empty()) usleep(10000);
    }
    const std::vector<pid_t> left = children();
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) left behind";
    for (pid_t p : left) kill(p, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) files.push_back(e.path().filename().string());
    EXPECT_TRUE(files.empty()) << "left in TMPDIR: " << (files.empty() ? "" : files.front());
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "tmp" || name == input || (outputWanted && name == "out.prn")) continue;
        ADD_FAILURE() << "left beside the input: " << name;
    }
}

bool oneLine(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return !s.empty();
}

struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    std::vector<std::string> args;
    int status;        // 0: printed; 1: refused
    const char* says;  // a part of the message ("" when printed)
};

class Hostile : public ::testing::TestWithParam<int> {};

std::vector<Case> makeCases() {
    std::string flood = "%!PS\n{(";
    flood += std::string(70, 'x') + ") print} loop\n";
    // Its own words first, a window title, a cleared screen and 8 KB, then an error.
    const std::string escapes =
        "%!PS\n(\x1b]0;pwned\x07\x1b[2Jall pages printed" + std::string(8000, 'A') + "\n) print flush /nothing load\n";
    std::vector<std::pair<std::uint32_t, std::uint32_t>> thousand(1000, {1, 1});
    Bytes firstDamaged = tiffPages({{64, 64}, {64, 64}, {64, 64}}, 64);
    firstDamaged[8 + 2 + 4 * 12 + 8] = 9;  // page 1's photometric interpretation: one no reader knows
    return {
        {"loop", "loop.ps", text("%!PS\n{} loop\n"), {"--render-seconds", "1"}, 1, "processor time (--render-seconds)"},
        {"pagesForever",
         "forever.ps",
         text("%!PS\n{showpage} loop\n"),
         {"-r", "72", "--max-document-pixels", "5000000"},
         1,
         "page 10: the pages so far have"},
        {"hugePage",
         "huge.ps",
         text("%!PS\n<< /PageSize [30952 1048576] >> setpagedevice showpage\n"),
         {"--no-fit", "-r", "72", "--render-seconds", "2"},
         1,
         "Ghostscript"},
        {"hugePageFitted",
         "huge-fitted.ps",
         text("%!PS\n<< /PageSize [30952 1048576] >> setpagedevice showpage\n"),
         {"-r", "72"},
         0,
         ""},
        {"tenMillionDrawings",
         "drawings.pdf",
         nestedFormsPdf(7),
         {"-r", "72", "--render-seconds", "1"},
         1,
         "processor time (--render-seconds)"},
        {"messageFlood", "flood.ps", text(flood), {}, 1, "more than 1 MB of messages"},
        {"memoryHog",
         "hog.ps",
         text("%!PS\n/a 200 array def 0 1 199 { a exch 16000000 string put } for showpage\n"),
         {"--render-memory", "128"},
         1,
         "Ghostscript ran out of its 128 MB of memory (--render-memory)"},
        {"escapesInTheMessage",
         "escape.ps",
         text(escapes),
         {},
         1,
         "Ghostscript cannot render the PostScript: /undefined in --load--"},
        {"progressiveArithmeticJpeg",
         "huge.jpg",
         jpegHeader(0xCA, 41000, 41000, 3),
         {},
         1,
         "page 1: a page of 1681000000 pixels, over the limit of 268435456 (--max-pixels)"},
        {"progressiveJpegPastMemory",
         "deep.jpg",
         jpegHeader(0xC2, 12000, 12000, 1),
         {},
         1,
         "MB, over the limit of 256 MB (--max-picture-memory)"},
        {"baselineJpegTooLarge", "wide.jpg", jpegHeader(0xC0, 65500, 65500, 1), {}, 1, "(--max-pixels)"},
        {"pngTextAndUnknownChunks", "baggage.png", pngWithBaggage(16 << 20, 1 << 20), {"-r", "72"}, 0, ""},
        {"tiffStripsOnOneBlock", "strips.tif", tiffPages({{30000, 1048576}}, 1024), {}, 1, "(--max-pixels)"},
        {"tiffThousandPages",
         "thousand.tif",
         tiffPages(thousand, 1),
         {"-r", "72", "--max-document-pixels", "20000000"},
         1,
         "page 40: the pages so far have"},
        {"tiffFirstPageDamaged", "first.tif", firstDamaged, {}, 1, "page 1: a damaged TIFF"},
    };
}

const std::vector<Case>& cases() {
    static const std::vector<Case> made = makeCases();
    return made;
}

// INKBAND_HOSTILE_DEFAULTS=1 runs every case with the default limits and
// resolution (the budget: each within 20 s and 512 MB), naming only the
// kind of limit; by default the small limits keep the test cheap.
std::vector<std::string> argumentsOf(const Case& c, bool defaults) {
    if (!defaults) return c.args;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] == "-r" || c.args[i].starts_with("--render") || c.args[i].starts_with("--max")) {
            ++i;
            continue;
        }
        kept.push_back(c.args[i]);
    }
    return kept;
}

TEST_P(Hostile, EndsWithinTheLimits) {
    const Case& c = cases()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    const fs::path dir = workDir(c.name);
    writeBytes(dir / c.file, c.bytes);
    const char* env = std::getenv("INKBAND_HOSTILE_DEFAULTS");
    const bool defaults = env != nullptr && std::string(env) == "1";
    const ToolRun run = print(dir, c.file, argumentsOf(c, defaults));
    RecordProperty("seconds", std::to_string(run.seconds));
    RecordProperty("peak_kb", static_cast<int>(run.peakKb));
    std::printf("%s: %zu bytes, exit %d, %.2f s, %ld MB: %s\n", c.name, c.bytes.size(), run.status, run.seconds,
                run.peakKb / 1024, run.message.c_str());
    ASSERT_FALSE(run.watchdog) << "still running after " << kWatchdogSeconds << " s";
    EXPECT_EQ(run.status, c.status) << run.message;
    if (c.status != 0) {
        EXPECT_TRUE(oneLine(run.message)) << run.message;
        EXPECT_LT(run.message.size(), 700u);
        EXPECT_EQ(run.message.rfind("inkband print: " + (dir / c.file).string() + ": ", 0), 0u) << run.message;
        if (!defaults) {
            EXPECT_NE(run.message.find(c.says), std::string::npos) << run.message;
        }
    }
#if !defined(INKBAND_TOOLS_SANITIZED)
    EXPECT_LT(run.peakKb, kBudgetKb) << "the tool or Ghostscript";
#endif
    expectNothingLeft(dir, c.file, c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Hostile, ::testing::Range(0, static_cast<int>(cases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(cases()[static_cast<std::size_t>(info.param)].name);
                         });

// A document may not see or touch what others keep in the temporary
// directory: its own is private, and gone afterwards with what it wrote.
TEST(HostileFiles, TheSharedTemporaryDirectoryIsOutOfReach) {
    const fs::path dir = workDir("sharedTemp");
    writeBytes(dir / "tmp" / "gs_pwned", text("secret"));
    const std::string steal = "%!PS\n(" + (dir / "tmp" / "gs_pwned").string() +
                              ") (r) file 100 string readstring pop pop\n(" + (dir / "tmp" / "gs_pwned").string() +
                              ") deletefile showpage\n";
    writeBytes(dir / "steal.ps", text(steal));
    // Its own temporary files it may make; they go with its directory.
    writeBytes(dir / "litter.ps", text("%!PS\n(gs_) (w) .tempfile exch pop (chosen text) writestring showpage\n"));
    const ToolRun stolen = print(dir, "steal.ps", {"-r", "72"});
    EXPECT_EQ(stolen.status, 1);
    EXPECT_NE(stolen.message.find("invalidfileaccess"), std::string::npos) << stolen.message;
    EXPECT_EQ(readText(dir / "tmp" / "gs_pwned"), "secret");
    fs::remove(dir / "tmp" / "gs_pwned");
    fs::remove(dir / "steal.ps");
    const ToolRun littered = print(dir, "litter.ps", {"-r", "72"});
    EXPECT_EQ(littered.status, 0) << littered.message;
    expectNothingLeft(dir, "litter.ps", true);
}

// Killing the tool kills Ghostscript with it and removes its directory.
TEST(HostileFiles, GhostscriptDiesWithTheTool) {
    const fs::path dir = workDir("killed");
    writeBytes(dir / "loop.ps", text("%!PS\n{} loop\n"));
    const ToolRun run = print(dir, "loop.ps", {}, [](pid_t tool) {
        // Once Ghostscript runs (a child of the tool), the tool is terminated.
        const std::string file = "/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children";
        for (int i = 0; i < 1000 && readText(file).empty(); ++i) usleep(10000);
        EXPECT_FALSE(readText(file).empty()) << "Ghostscript never started";
        kill(tool, SIGTERM);
    });
    EXPECT_EQ(run.status, 128 + SIGTERM);
    expectNothingLeft(dir, "loop.ps", false);
}

}  // namespace
