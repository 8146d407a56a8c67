// Running the inkband tool in the tool's tests: a fresh directory per test,
// the tool run there by the shell with its output and errors collected, and
// the files it leaves read back.

#ifndef INKBAND_TESTS_TOOLS_TOOLRUN_H
#define INKBAND_TESTS_TOOLS_TOOLRUN_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace inkband::tooltest {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

struct ToolRun {
    // Stays -1 until the shell has been run.
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text: an inner quote closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline Bytes readBytes(const fs::path& p) {
    const std::string s = readText(p);
    return Bytes(s.begin(), s.end());
}

inline void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs the tool in `dir`; stdinFile and stdoutFile redirect when not empty.
inline ToolRun runTool(const fs::path& dir, const std::vector<std::string>& args, const std::string& stdinFile = "",
                       const std::string& stdoutFile = "") {
    // The shell changes directory, not the test process, so relative names in the arguments and
    // redirections resolve in `dir`.
    std::string cmd = "cd " + quote(dir.string()) + " && " + quote(INKBAND_TOOL);
    for (const std::string& a : args) cmd += " " + quote(a);
    if (!stdinFile.empty()) cmd += " < " + quote(stdinFile);
    cmd += " > " + quote(stdoutFile.empty() ? ".stdout" : stdoutFile) + " 2> .stderr";
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    // A tool killed by a signal still arrives as a normal shell exit of 128 plus the signal
    // number; plain 128 means the shell itself did not exit normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    r.out = stdoutFile.empty() ? readText(dir / ".stdout") : std::string();
    r.err = readText(dir / ".stderr");
    // Both captures lie in `dir`, so they go before a test lists it with filesIn.
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return r;
}

// Call only while a test is running, since the name comes from the current test; a second call in
// the same test empties the directory again.
inline fs::path freshDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized names contain slashes, which would otherwise nest directories.
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = fs::path(INKBAND_TOOLS_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Width and height from a PNG's IHDR.
inline std::pair<unsigned, unsigned> pngSize(const fs::path& p) {
    const Bytes b = readBytes(p);
    // The height ends at byte 23, hence 24 bytes; a missing or short file gives {0, 0}.
    if (b.size() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return {0, 0};
    // Big-endian: bytes 00 00 01 2C give 300.
    auto be = [&](std::size_t i) {
        return unsigned(b[i]) << 24 | unsigned(b[i + 1]) << 16 | unsigned(b[i + 2]) << 8 | b[i + 3];
    };
    return {be(16), be(20)};
}

}  // namespace inkband::tooltest

#endif
