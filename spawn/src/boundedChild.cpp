/*
 * Runs a program in its own process group under resource limits and passes its standard output to
 * the caller through a pipe. start() makes the directory, the pipes and the process; the reading
 * calls go through fill(), which also empties the message pipe and calls stop() when a limit or a
 * cancel strikes. stop() and finish() end the group, and reap() settles the exit status and the
 * reason, of which the first one recorded in stop_ stays. A fixed table of slots, shared by all
 * instances, lets a signal handler find running children and their directories without locks or
 * allocation.
 */
#include "inkband/spawn/boundedChild.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace inkband::spawn {

namespace {

// Messages past this size are still read and counted against messageBytes, but not stored.
constexpr std::size_t kKeptMessageBytes = 8192;
constexpr int kPollMilliseconds = 100;
constexpr int kPipeBytes = 1 << 20;

// An empty TMPDIR counts as unset; otherwise the directory would be made in the file system root.
std::string temporaryRoot() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// The children running now and their directories, for a program killed by a
// termination signal (cleanUpWhenTerminated): written before a slot is
// marked used, read by the handler.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<pid_t> pid{0};
    char dir[512] = {};
};
// When every slot is taken a further child still starts, but the termination handler does not know
// of it.
constexpr int kSlots = 16;
Slot slots[kSlots];

// The swap of pid from 0 to -1 lets one thread win the slot; the path is copied next, and used is
// set last because the handler looks at it first. A path of more than 511 characters leaves no
// room for its terminator and gets no slot.
Slot* claimSlot(const std::string& dir) {
    if (dir.size() >= sizeof Slot::dir) return nullptr;
    for (Slot& s : slots) {
        bool expected = false;
        if (s.pid.load() != 0 || s.used.load()) continue;
        // Claimed by a pid of -1 until the path is in place.
        pid_t none = 0;
        if (!s.pid.compare_exchange_strong(none, -1)) continue;
        std::memcpy(s.dir, dir.c_str(), dir.size() + 1);
        s.used.compare_exchange_strong(expected, true);
        return &s;
    }
    return nullptr;
}

void releaseSlot(Slot* s) {
    if (s == nullptr) return;
    // used is cleared before pid, since a pid of 0 opens the slot to a new owner, who then
    // rewrites dir.
    s->used = false;
    s->pid = 0;
}

// The record that getdents64 fills in: name runs on past its one declared character to a
// terminating zero, and reclen, not the size of this struct, leads to the next record.
struct LinuxDirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Only async-signal-safe calls: the directory's entries, then itself.
void removeFlatDirectory(const char* dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[4096];
    // A pass reads the entries to the end; another follows while the last one removed any.
    for (int pass = 0; pass < 64; ++pass) {
        bool removed = false;
        lseek(fd, 0, SEEK_SET);
        for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                const bool dot = e->name[0] == '.' && (e->name[1] == 0 || (e->name[1] == '.' && e->name[2] == 0));
                // Names are resolved against the open descriptor, so no path has to be built here;
                // with flags of 0, unlinkat() removes files and links but not directories.
                if (!dot && unlinkat(fd, e->name, 0) == 0) removed = true;
                at += e->reclen;
            }
        }
        if (!removed) break;
    }
    close(fd);
    rmdir(dir);
}

// Holds SIGTERM, SIGINT and SIGHUP back on this thread while it lives.
class TerminationHeld {
public:
    // A signal that arrives meanwhile stays pending and is delivered when the destructor restores
    // the earlier mask.
    TerminationHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~TerminationHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    TerminationHeld(const TerminationHeld&) = delete;
    TerminationHeld& operator=(const TerminationHeld&) = delete;

private:
    sigset_t old_;
};

void onTermination(int signal) {
    for (Slot& s : slots) {
        if (!s.used.load()) continue;
        const pid_t pid = s.pid.load();
        // A slot claimed before its process exists holds -1, and kill() with -1 would reach every
        // process this user may signal; in that case just the directory is removed.
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        removeFlatDirectory(s.dir);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    // The signal is blocked while its own handler runs, so this one acts on return, by then with
    // the default action: the program's parent sees a death by that signal.
    raise(signal);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;  // on with the rest
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(const char* program, char* const* argv, char* const* envp, int in, int out, int err,
                              pid_t parent, const ChildLimits& limits) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    setpgid(0, 0);
    auto limit = [](int resource, std::uint64_t soft, std::uint64_t hard) {
        const rlimit r{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
        setrlimit(resource, &r);
    };
    // The soft limit sends SIGXCPU and the hard one, a second later, SIGKILL: with cpuSeconds 15,
    // a child that ignores the first at 15 s is killed at 16 s.
    if (limits.cpuSeconds > 0)
        limit(RLIMIT_CPU, static_cast<std::uint64_t>(limits.cpuSeconds),
              static_cast<std::uint64_t>(limits.cpuSeconds) + 1);
    if (limits.memoryBytes > 0) limit(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
    if (limits.fileBytes > 0) limit(RLIMIT_FSIZE, limits.fileBytes, limits.fileBytes);
    limit(RLIMIT_CORE, 0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals and the signal mask survive execve(), so both are reset; a child that
    // inherited an ignored SIGTERM would sit out the whole grace period in stop().
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXCPU, SIGXFSZ}) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in < 0) in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    // Where close_range() is refused, as on a kernel without it, the descriptors are closed one by
    // one up to 65535.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 65536; ++fd) close(fd);
    execve(program, argv, envp);
    _exit(127);
}

}  // namespace

// Unprintable bytes just set `space`, and the space itself is written when the next printable
// character comes, so runs shrink to one and none leads the line: "a\t\tb" becomes "a b". The cut
// happens at the first character too many, so "abcd" with `most` 3 gives "abc...", three
// characters more than `most`.
std::string printableLine(std::string_view text, std::size_t most) {
    std::string line;
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            // A terminal's control sequence: parameters up to its final byte.
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
            space = true;
            continue;
        }
        if (c < 0x20 || c > 0x7E) {
            space = true;
            continue;
        }
        if (space && !line.empty() && line.back() != ' ') line += ' ';
        space = false;
        if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += static_cast<char>(c);
        if (line.size() > most) {
            line.resize(most);
            return line + "...";
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The child is ended and reaped before its directory is removed, so that it does not go on writing
// there. A reason already recorded is passed on again; without one the child counts as cancelled.
BoundedChild::~BoundedChild() {
    if (pid_.load() > 0 && !reaped_) stop(stop_ == Stop::None ? Stop::Cancelled : stop_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    removeTemporaryDirectory();
}

bool BoundedChild::start(const std::string& program, const std::vector<std::string>& args, int inputFd,
                         const ChildLimits& limits, std::string& error,
                         const std::vector<std::string>& dropEnvironment) {
    limits_ = limits;
    std::string dir = temporaryRoot() + "/inkband-child-XXXXXX";
    {
        // A termination signal waits until the directory is among those
        // cleaned up: one made before its slot would be left behind.
        const TerminationHeld held;
        if (!mkdtemp(dir.data())) {
            error = "cannot make a temporary directory: " + std::string(std::strerror(errno));
            return false;
        }
        tempDir_ = dir;
        slot_ = claimSlot(tempDir_);
    }

    // Everything the child needs is made before fork.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        // The inherited values are left out, not just followed by new ones, because with
        // duplicates it is up to the program which one it finds.
        bool drop = v.starts_with("TMPDIR=") || v.starts_with("TEMP=") || v.starts_with("TMP=");
        for (const std::string& prefix : dropEnvironment) drop = drop || v.starts_with(prefix);
        if (!drop) env.emplace_back(v);
    }
    for (const char* name : {"TMPDIR=", "TEMP=", "TMP="}) env.push_back(name + tempDir_);
    std::vector<char*> envp, argv;
    // The pointers are taken once `env` is complete: a later push_back could move the strings and
    // leave them dangling.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy(args);
    for (std::string& a : argCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of programs that other threads start, where a stray write end
    // would hold back the end of the output.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        error = "cannot make a pipe: " + std::string(std::strerror(errno));
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) close(fd);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        becomeChild(program.c_str(), argv.data(), envp.data(), inputFd, outPipe[1], errPipe[1], parent, limits);
    // While the parent held a write end of its own, read() would not see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        error = "cannot start " + program + ": " + std::strerror(errno);
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    setpgid(pid, pid);  // the child does it too; whichever runs first
    pid_ = pid;
    // Replaces the -1 of claimSlot(), so from here on the handler kills the child as well.
    if (slot_ != nullptr) static_cast<Slot*>(slot_)->pid = pid;
    out_ = outPipe[0];
    err_ = errPipe[0];
    // A larger pipe lets the child write on while the reader works on what
    // came before (at most the system's pipe-max-size; a refusal keeps the
    // default).
    fcntl(out_, F_SETPIPE_SZ, kPipeBytes);
    // drainMessages() reads until nothing is left, and on a blocking pipe its last read would
    // hang.
    fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
    buffer_.resize(1 << 16);
    return true;
}

// Touches nothing but atomics, as the thread that reads may be at work; that thread turns
// cancelled_ into a stop reason, in fill() or reap().
void BoundedChild::cancel() {
    cancelled_ = true;
    const pid_t pid = pid_.load();
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
}

void BoundedChild::killGroup(int signal) {
    const pid_t pid = pid_.load();
    // Once the child is reaped, the system may give its pid to another process.
    if (pid <= 0 || reaped_) return;
    kill(-pid, signal);
    kill(pid, signal);
}

// Reads what is there without blocking: with `wait` a poll of zero timeout comes first, without it
// the caller has already polled. At the end of the messages err_ becomes -1, which makes later
// calls do nothing.
void BoundedChild::drainMessages(bool wait) {
    if (err_ < 0) return;
    char chunk[4096];
    for (;;) {
        if (wait) {
            pollfd p{err_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
        }
        const ssize_t n = ::read(err_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) {
                close(err_);
                err_ = -1;
            }
            return;
        }
        const std::size_t room = kKeptMessageBytes - std::min(kKeptMessageBytes, messages_.size());
        messages_.append(chunk, std::min(room, static_cast<std::size_t>(n)));
        messageTotal_ += static_cast<std::size_t>(n);
        if (messageTotal_ > limits_.messageBytes && stop_ == Stop::None) {
            // stop() calls back into this method, but stop_ is set by then, so it does not recurse
            // further.
            stop(Stop::Messages);
            return;
        }
    }
}

// Returns 0 both at the end and on a stop; callers tell them apart by stop_. Resetting begin_ and
// end_ first keeps unreadByte() from stepping back into old bytes after a read that went past the
// buffer.
long BoundedChild::fill(std::uint8_t* to, std::size_t size) {
    begin_ = end_ = 0;
    while (!outputEnded_ && stop_ == Stop::None) {
        if (cancelled_ || (cancelCheck_ && cancelCheck_())) {
            stop(Stop::Cancelled);
            break;
        }
        // waited_ adds up the time spent in poll() over all calls and is not reset when output
        // comes; time the caller spends on the data does not count.
        if (limits_.waitSeconds > 0 && waited_ >= std::chrono::seconds(limits_.waitSeconds)) {
            stop(Stop::WaitTime);
            break;
        }
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const auto before = std::chrono::steady_clock::now();
        const int ready = poll(fds, err_ >= 0 ? 2 : 1, kPollMilliseconds);
        waited_ += std::chrono::steady_clock::now() - before;
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // Messages are emptied while output is awaited; otherwise a child blocked on a full
        // message pipe would never get to its output.
        if (fds[1].revents != 0) drainMessages(false);
        if (stop_ != Stop::None) break;
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(out_, to, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputEnded_ = true;
            if (cancelled_) stop_ = Stop::Cancelled;  // its output ended as it was killed
            break;
        }
        return static_cast<long>(n);
    }
    return 0;
}

bool BoundedChild::fill() {
    const long n = fill(buffer_.data(), buffer_.size());
    end_ = static_cast<std::size_t>(n);
    return n > 0;
}

long BoundedChild::read(void* buffer, std::size_t size) {
    // A large read goes from the pipe to the caller's memory at once.
    if (begin_ == end_ && size >= buffer_.size() / 2) {
        const long n = fill(static_cast<std::uint8_t*>(buffer), size);
        return n > 0 ? n : stop_ != Stop::None ? -1 : 0;
    }
    if (begin_ == end_ && !fill()) return stop_ != Stop::None ? -1 : 0;
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(buffer, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<long>(n);
}

// On false, part of `buffer` may already be overwritten.
bool BoundedChild::readAll(void* buffer, std::size_t size) {
    auto* to = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const long n = read(to, size);
        if (n <= 0) return false;
        to += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int BoundedChild::readByte() {
    if (begin_ == end_ && !fill()) return -1;
    return buffer_[begin_++];
}

// Keeps the first reason, then sends SIGTERM and looks every 10 ms for the child's end until the
// grace period is over. SIGKILL follows even after a prompt exit, for processes left in the group.
void BoundedChild::stop(Stop reason) {
    if (stop_ == Stop::None) stop_ = reason;
    if (pid_.load() <= 0 || reaped_) return;
    killGroup(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.graceMilliseconds);
    siginfo_t info{};
    while (std::chrono::steady_clock::now() < deadline) {
        info.si_pid = 0;
        // WNOWAIT leaves the ended child unreaped, so its pid stays taken and the SIGKILL below
        // cannot hit a stranger.
        if (waitid(P_PID, static_cast<id_t>(pid_.load()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            break;
        // A child blocked on writing messages could not act on SIGTERM in time, so they are read
        // on.
        drainMessages(true);
        usleep(10000);
    }
    killGroup(SIGKILL);
    reap();
}

bool BoundedChild::finish() {
    if (!reaped_ && pid_.load() > 0) {
        // Its output has ended; it exits, or is stopped after the grace period.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.graceMilliseconds) +
                              std::chrono::seconds(1);
        siginfo_t info{};
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            info.si_pid = 0;
            ended = waitid(P_PID, static_cast<id_t>(pid_.load()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid != 0;
            drainMessages(true);
            if (!ended) usleep(5000);
        }
        if (!ended) stop(Stop::WaitTime);
        killGroup(SIGKILL);  // anything left in its group
        reap();
    }
    drainMessages(true);
    return stop_ == Stop::None && exitStatus_ == 0;
}

// Waits for the child without a time limit, so callers make sure first that it has ended or been
// sent SIGKILL. What ended it is worked out here, unless a reason is already recorded.
void BoundedChild::reap() {
    const pid_t pid = pid_.load();
    if (pid <= 0 || reaped_) return;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    reaped_ = true;
    cpuUsed_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (cancelled_ && stop_ == Stop::None) stop_ = Stop::Cancelled;
    if (WIFEXITED(status)) {
        exitStatus_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        signal_ = WTERMSIG(status);
        exitStatus_ = -1;
        if (stop_ == Stop::None) {
            // A child that outlasts SIGXCPU dies of a plain SIGKILL; its measured time, such as 16
            // s against a limit of 15, still shows the cause.
            if (signal_ == SIGXCPU || (limits_.cpuSeconds > 0 && cpuUsed_ >= limits_.cpuSeconds)) stop_ = Stop::CpuTime;
            if (signal_ == SIGXFSZ) stop_ = Stop::FileSize;
        }
    }
    // The last messages must be in before they are searched below.
    drainMessages(true);
    if (stop_ == Stop::None && exitStatus_ != 0) {
        // An allocation refused under the address-space limit.
        if (messages_.find("VMerror") != std::string::npos || messages_.find("out of memory") != std::string::npos)
            stop_ = Stop::Memory;
    }
}

std::string BoundedChild::endText() const {
    if (!reaped_) return "still running";
    if (exitStatus_ >= 0) return "exit status " + std::to_string(exitStatus_);
    return "signal " + std::to_string(signal_);
}

std::string BoundedChild::stopText() const {
    // Rounds down: 1 << 30 bytes read "1024 MB", and anything under 1 MB is given in KB.
    auto mb = [](std::uint64_t bytes) {
        return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes >> 10) + " KB";
    };
    switch (stop_) {
        case Stop::None: return {};
        case Stop::Cancelled: return "cancelled";
        case Stop::WaitTime: return "gave no output for " + std::to_string(limits_.waitSeconds) + " s";
        case Stop::CpuTime: return "used up its " + std::to_string(limits_.cpuSeconds) + " s of processor time";
        case Stop::Memory: return "ran out of its " + mb(limits_.memoryBytes) + " of memory";
        case Stop::FileSize: return "wrote a file larger than " + mb(limits_.fileBytes);
        case Stop::Messages: return "wrote more than " + mb(limits_.messageBytes) + " of messages";
        case Stop::Output: return "its output broke a limit";
    }
    return {};
}

// Each line is made printable and cut first, then leading spaces and asterisks are skipped before
// `prefix` is compared: "**** Error: x" with the prefix "Error: " gives "Error: x".
std::string BoundedChild::firstMessageLine(std::size_t most, std::string_view prefix) const {
    std::size_t start = 0;
    while (start < messages_.size()) {
        std::size_t end = messages_.find('\n', start);
        if (end == std::string::npos) end = messages_.size();
        const std::string line = printableLine(std::string_view(messages_).substr(start, end - start), most);
        start = end + 1;
        const std::size_t a = line.find_first_not_of(" *");
        if (a != std::string::npos && line.compare(a, prefix.size(), prefix) == 0) return line.substr(a);
    }
    return {};
}

void BoundedChild::cleanUpWhenTerminated() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        // A signal that is ignored or has a handler already is left as it is.
        if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction handler {};
        handler.sa_handler = onTermination;
        sigemptyset(&handler.sa_mask);
        sigaction(signal, &handler, nullptr);
    }
}

void BoundedChild::removeTemporaryDirectory() {
    releaseSlot(static_cast<Slot*>(slot_));
    slot_ = nullptr;
    if (tempDir_.empty()) return;
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
    // FTW_PHYS keeps the walk from following links out of it.
    nftw(tempDir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    tempDir_.clear();
}

}  // namespace inkband::spawn
