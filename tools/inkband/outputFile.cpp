/*
 * Writes a program's output to one of three places that open() chooses: standard output, an
 * existing special file written in place, or a temporary file beside the resolved target. write()
 * remembers the first failure and refuses further data, so commit() can still report it. The
 * temporary name is held twice: in the object, for abandon(), and in a process-wide buffer, for
 * the signal handler and endIfReaderGone(), which end the process without running destructors. A
 * second temporary file opened meanwhile would overwrite that buffer.
 */
#include "outputFile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inkband::tool {

namespace {

// The temporary file a terminating signal removes (one at a time).
char gTempPath[4096];

// Resetting the action before raising the signal again makes the process die by that same signal,
// so the parent sees the real cause.
extern "C" void removeTempAndDie(int sig) {
    if (gTempPath[0] != '\0') unlink(gTempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void guardTemp(const std::string& path) {
    if (path.size() >= sizeof gTempPath) return;
    std::memcpy(gTempPath, path.c_str(), path.size() + 1);
    // SIGPIPE is ignored by main(): a closed pipe is a write error like any other.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removeTempAndDie);
}

void unguardTemp() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
    gTempPath[0] = '\0';
}

// The file `path` names once every symbolic link on the way is followed
// (a dangling link names the file it would point to). False with `error` set
// on a loop or an unreadable link.
bool followLinks(const std::string& path, std::string& target, std::string& error) {
    target = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        // Some file systems report size 0 for a link, hence the 4096. The extra byte shows
        // truncation: a 5-byte link gets a 6-byte buffer, and a result that fills the buffer is
        // refused.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            error = path + ": cannot read the link " + target;
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        const std::size_t slash = target.find_last_of('/');
        // A relative link counts from its own directory: out/a pointing to b gives out/b, while a
        // link to /tmp/b replaces the whole path.
        target = link.front() == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    error = path + ": too many levels of symbolic links";
    return false;
}

// Whether standard output is a pipe whose reader has gone: a write failed
// with EPIPE, or the pipe reports the error now.
bool readerGone(int writeErrno) {
    if (writeErrno == EPIPE) return true;
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

}  // namespace

void endIfReaderGone(int writeErrno) {
    if (!readerGone(writeErrno)) return;
    // What a program does when nobody reads on: it ends by SIGPIPE, silently.
    if (gTempPath[0] != '\0') unlink(gTempPath);
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    // Reached only if the raised signal did not end the process; the status is the one a shell
    // shows for that death.
    _exit(128 + SIGPIPE);
}

bool standardOutputWritten(const char* program) {
    // Cleared so that an error left by an earlier write, with nothing wrong in this flush, is not
    // printed with an unrelated reason.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    endIfReaderGone(errno);
    std::fprintf(stderr, "%s: standard output: write error%s%s\n", program, errno != 0 ? ": " : "",
                 errno != 0 ? std::strerror(errno) : "");
    return false;
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(std::string_view path, std::string& error) {
    if (path == "-") {
        toStdout_ = true;
        file_ = stdout;
        name_ = "standard output";
        return true;
    }
    name_ = std::string(path);
    std::string target;
    if (!followLinks(name_, target, error)) return false;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = name_ + ": is a directory";
            return false;
        }
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (file_ == nullptr) {
            error = name_ + ": " + std::strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        direct_ = true;
        return true;
    }
    finalName_ = target;
    // Staying in the target's directory keeps the later rename within one file system, where it
    // replaces the old file in one step.
    std::string pattern = target + ".part-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = name_ + ": cannot create a file next to it: " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file 0600; give it the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives 0666
    // & ~022 = 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    tempName_ = pattern;
    guardTemp(tempName_);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        error = name_ + ": " + std::strerror(errno);
        close(fd);
        abandon();
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, std::size_t n) {
    if (failed_ || file_ == nullptr) return false;
    if (n != 0 && std::fwrite(data, 1, n, file_) != n) {
        failed_ = true;
        writeErrno_ = errno;
        if (toStdout_) endIfReaderGone(writeErrno_);
    }
    return !failed_;
}

bool OutputFile::commit(std::string& error) {
    if (file_ == nullptr) {
        error = name_ + ": not open";
        return false;
    }
    if (!failed_ && std::fflush(file_) != 0) {
        failed_ = true;
        writeErrno_ = errno;
    }
    if (toStdout_ && failed_) endIfReaderGone(writeErrno_);
    if (toStdout_ || direct_) {
        // fclose stands before the failed_ test so that the stream is closed even after an earlier
        // error, whose errno is then kept.
        if (direct_ && std::fclose(file_) != 0 && !failed_) {
            failed_ = true;
            writeErrno_ = errno;
        }
        file_ = nullptr;
        if (failed_) error = name_ + ": write error: " + std::strerror(writeErrno_);
        return !failed_;
    }
    // The data is sent to disk before the rename, so that a crash does not leave the final name on
    // missing contents. EINVAL means the file cannot be synchronised, which is not a write error.
    if (!failed_ && fsync(fileno(file_)) != 0 && errno != EINVAL) {
        failed_ = true;
        writeErrno_ = errno;
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (!failed_ && closed != 0) {
        failed_ = true;
        writeErrno_ = errno;
    }
    if (failed_) {
        error = name_ + ": write error: " + std::strerror(writeErrno_);
        abandon();
        return false;
    }
    if (std::rename(tempName_.c_str(), finalName_.c_str()) != 0) {
        error = name_ + ": cannot rename " + tempName_ + " to it: " + std::strerror(errno);
        abandon();
        return false;
    }
    // An empty name tells abandon(), and so the destructor, that nothing is left to remove.
    tempName_.clear();
    unguardTemp();
    return true;
}

void OutputFile::abandon() {
    if (toStdout_) {
        file_ = nullptr;
        return;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempName_.empty() && !direct_) {
        std::remove(tempName_.c_str());
        tempName_.clear();
        unguardTemp();
    }
}

}  // namespace inkband::tool
