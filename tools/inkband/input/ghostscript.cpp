// PDF and PostScript documents rendered by Ghostscript, run as a separate
// program (no shell) that writes one PNM image per page to a pipe; pages are
// read from the pipe as they come, so only a line is ever held here. The
// pnmraw device picks per page the smallest form that holds it exactly: a
// black and white page comes as PBM, a gray one as PGM, a coloured one as
// PPM. Ghostscript's messages go to an unlinked temporary file, read back
// when it fails. A PDF whose page content is damaged stops Ghostscript
// (-dPDFSTOPONERROR) rather than print what it could make of it; one whose
// cross-reference table it can rebuild still prints.

#include "readers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace inkband::tool::input {

namespace {

// Ghostscript keeps a page in bands of this many bytes rather than whole.
constexpr const char* kMaxBitmap = "-dMaxBitmap=16000000";

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

// What Ghostscript said went wrong, in a line.
std::string ghostscriptComplaint(int fd) {
    std::string text;
    const off_t size = lseek(fd, 0, SEEK_END);
    const off_t from = std::max<off_t>(0, size - 8192);
    if (size > 0 && lseek(fd, from, SEEK_SET) == from) {
        text.resize(static_cast<std::size_t>(size - from));
        const ssize_t n = pread(fd, text.data(), text.size(), from);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // The first line says most: later ones dump the interpreter's stacks.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t a = line.find_first_not_of(" *\t\r");
        if (a == std::string::npos) continue;
        line = line.substr(a, line.find_last_not_of(" \t\r") + 1 - a);
        if (line.rfind("Error: ", 0) == 0) line.erase(0, 7);
        return line;
    }
    return {};
}

class GhostscriptPages final : public PageSource {
public:
    GhostscriptPages(const char* kind, pid_t pid, std::FILE* pages, int messages)
        : kind_(kind), pid_(pid), pages_(pages), messages_(messages) {}
    ~GhostscriptPages() override {
        std::fclose(pages_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
        close(messages_);
    }

    bool nextPage(PageFormat& format, std::string& error) override {
        if (failed_) return fail(error, failure_);
        while (row_ < height_) {
            if (std::fread(raw_.data(), 1, raw_.size(), pages_) != raw_.size()) return fail(error, "");
            ++row_;
        }
        int c = std::fgetc(pages_);
        while (c != EOF && std::isspace(c)) c = std::fgetc(pages_);
        if (c == EOF) return finish(error);
        ++page_;
        const int type = std::fgetc(pages_);
        if (c != 'P' || (type != '4' && type != '5' && type != '6'))
            return fail(error, "Ghostscript wrote no PNM image");
        type_ = type;
        std::uint32_t maxval = 255;
        if (!number(width_) || !number(height_) || (type_ != '4' && !number(maxval)) ||
            !std::isspace(std::fgetc(pages_)) || maxval != 255)
            return fail(error, "Ghostscript wrote an unexpected PNM header");
        if (width_ == 0 || height_ == 0 || width_ > kMaxPictureWidth || height_ > kMaxPictureHeight)
            return fail(error, "a page of " + std::to_string(width_) + " x " + std::to_string(height_) +
                                   " pixels at this resolution; at most " + std::to_string(kMaxPictureWidth) + " x " +
                                   std::to_string(kMaxPictureHeight) + " are taken");
        format = PageFormat{};
        format.width = width_;
        format.height = height_;
        format.channels = type_ == '6' ? 3 : 1;
        format.meaning = Meaning::Light;
        format.maxval = 255;
        format.bytesPerSample = 1;
        format.xdpi = xdpi_;
        format.ydpi = ydpi_;
        raw_.resize(type_ == '4' ? (std::size_t{width_} + 7) / 8 : std::size_t{width_} * format.channels);
        row_ = 0;
        return true;
    }

    bool readLine(std::span<std::uint8_t> line, std::string& error) override {
        const std::size_t lineBytes = std::size_t{width_} * (type_ == '6' ? 3 : 1);
        if (row_ >= height_ || line.size() < lineBytes) {
            error = onPage(page_, "no such line");
            return false;
        }
        if (std::fread(raw_.data(), 1, raw_.size(), pages_) != raw_.size()) return fail(error, "");
        ++row_;
        if (type_ != '4') {
            std::memcpy(line.data(), raw_.data(), lineBytes);
            return true;
        }
        for (std::size_t x = 0; x < width_; ++x) line[x] = ((raw_[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
        return true;
    }

    void setResolution(int xdpi, int ydpi) {
        xdpi_ = xdpi;
        ydpi_ = ydpi;
    }

private:
    bool number(std::uint32_t& value) {
        int c = std::fgetc(pages_);
        while (c != EOF && (std::isspace(c) || c == '#')) {
            if (c == '#')
                while (c != EOF && c != '\n') c = std::fgetc(pages_);
            c = std::fgetc(pages_);
        }
        if (c == EOF || !std::isdigit(c)) return false;
        std::uint64_t v = 0;
        while (c != EOF && std::isdigit(c)) {
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > 0xFFFFFFFFu) return false;
            c = std::fgetc(pages_);
        }
        if (c != EOF) std::ungetc(c, pages_);
        value = static_cast<std::uint32_t>(v);
        return true;
    }

    // Ghostscript has stopped writing: it finished or failed.
    bool finish(std::string& error) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = 0;
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (clean && page_ > 0) return false;
        ++page_;
        std::string complaint = ghostscriptComplaint(messages_);
        if (complaint.empty())
            complaint = clean ? "the " + kind_ + " has no pages"
                              : "Ghostscript stopped (" +
                                    (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                       : "signal " + std::to_string(WTERMSIG(status))) +
                                    ")";
        else
            complaint = "Ghostscript cannot render the " + kind_ + ": " + complaint;
        return fail(error, complaint);
    }

    // An empty `what` means the image data ended early: Ghostscript's own
    // message, once it has exited, says why.
    bool fail(std::string& error, std::string what) {
        if (what.empty()) {
            if (pid_ > 0) {
                int status = 0;
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
                pid_ = 0;
            }
            const std::string complaint = ghostscriptComplaint(messages_);
            what = "the page ends early" + (complaint.empty() ? std::string() : ": Ghostscript: " + complaint);
        }
        failed_ = true;
        failure_ = what;
        error = onPage(std::max(page_, 1), what);
        return false;
    }

    std::string kind_;
    pid_t pid_;
    std::FILE* pages_;
    int messages_;
    int xdpi_ = 0, ydpi_ = 0;
    int page_ = 0;
    int type_ = 0;
    std::uint32_t width_ = 0, height_ = 0, row_ = 0;
    std::vector<std::uint8_t> raw_;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace

std::unique_ptr<PageSource> openGhostscript(int fd, const char* kind, int xdpi, int ydpi, std::string& error) {
    const std::string gs = findProgram("gs");
    if (gs.empty()) {
        close(fd);
        error = std::string("a ") + kind + " but Ghostscript is not installed: apt-get install ghostscript";
        return nullptr;
    }
    if (xdpi <= 0 || ydpi <= 0) {
        close(fd);
        error = "no resolution to render the " + std::string(kind) + " at";
        return nullptr;
    }
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/inkband-gs-XXXXXX";
    const int messages = mkostemp(name.data(), O_CLOEXEC);
    int pipeFds[2] = {-1, -1};
    if (messages < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = "cannot start Ghostscript: " + std::string(std::strerror(errno));
        if (messages >= 0) {
            unlink(name.c_str());
            close(messages);
        }
        close(fd);
        return nullptr;
    }
    unlink(name.c_str());

    const std::string resolution = "-r" + std::to_string(xdpi) + "x" + std::to_string(ydpi);
    // The document comes in on standard input as a regular file, opened by
    // name so that PDF can seek; PostScript's own output goes to the messages.
    const char* argv[] = {"gs",
                          "-q",
                          "-dSAFER",
                          "-dBATCH",
                          "-dNOPAUSE",
                          "-dNOPROMPT",
                          "-dPDFSTOPONERROR",
                          "-sDEVICE=pnmraw",
                          resolution.c_str(),
                          kMaxBitmap,
                          "-sstdout=%stderr",
                          "-sOutputFile=-",
                          "-f",
                          "/dev/stdin",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, messages, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, gs.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    close(fd);
    if (spawned != 0) {
        close(pipeFds[0]);
        close(messages);
        error = "cannot start Ghostscript (" + gs + "): " + std::strerror(spawned);
        return nullptr;
    }
    std::FILE* pages = fdopen(pipeFds[0], "rb");
    if (!pages) {
        close(pipeFds[0]);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(messages);
        error = "cannot read from Ghostscript";
        return nullptr;
    }
    auto source = std::make_unique<GhostscriptPages>(kind, pid, pages, messages);
    source->setResolution(xdpi, ydpi);
    return source;
}

}  // namespace inkband::tool::input
