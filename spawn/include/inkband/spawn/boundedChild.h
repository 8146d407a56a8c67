// A program run on input nobody vouches for, as a child that cannot outlive
// or outgrow what it was given:
//
// - its own temporary directory, made for the run (TMPDIR, TEMP and TMP name
//   it, nothing else is shared) and removed with everything in it afterwards;
// - processor time (RLIMIT_CPU), address space (RLIMIT_AS), the size of any
//   file it writes (RLIMIT_FSIZE) and the wall time spent waiting for it;
// - its messages (standard error) kept up to a few kilobytes and stopped
//   past a cap, never written to a file;
// - its own process group, killed with SIGKILL when the parent thread dies
//   (PR_SET_PDEATHSIG) and, when it is stopped, SIGTERM to the group and
//   SIGKILL after a grace period;
// - a cancel hook: a predicate polled while waiting for output, and cancel(),
//   which another thread may call.
//
// Its standard output is a pipe read through read(); standard input is the
// file descriptor given, or /dev/null. Every other descriptor is closed.

#ifndef INKBAND_SPAWN_BOUNDEDCHILD_H
#define INKBAND_SPAWN_BOUNDEDCHILD_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace inkband::spawn {

struct ChildLimits {
    int cpuSeconds = 15;                                 // processor time; 0: none
    int waitSeconds = 18;                                // wall time spent waiting for output; 0: none
    std::uint64_t memoryBytes = std::uint64_t{1} << 30;  // address space; 0: none
    std::uint64_t fileBytes = std::uint64_t{256} << 20;  // any one file it writes; 0: none
    std::size_t messageBytes = std::size_t{1} << 20;     // messages beyond this stop the child
    int graceMilliseconds = 500;                         // from SIGTERM to SIGKILL
};

// Why a child ended before its output did.
enum class Stop { None, Cancelled, WaitTime, CpuTime, Memory, FileSize, Messages, Output };

class BoundedChild {
public:
    BoundedChild() = default;
    BoundedChild(const BoundedChild&) = delete;
    BoundedChild& operator=(const BoundedChild&) = delete;
    ~BoundedChild();  // stops the child if it runs, removes the temporary directory

    // Runs `program` (a path) with `args` (args[0] is its name) and the
    // parent's environment without `dropEnvironment` prefixes; `inputFd`
    // (kept by the caller; -1: /dev/null) as standard input. False with
    // `error` set (one line) when it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& args, int inputFd, const ChildLimits& limits,
               std::string& error, const std::vector<std::string>& dropEnvironment = {});

    // Polled at least every 100 ms while waiting for output; true cancels.
    void setCancelCheck(std::function<bool()> check) { cancelCheck_ = std::move(check); }
    // Kills the child's group at once; safe from any thread.
    void cancel();

    // Up to `size` bytes of the child's output: the count, 0 at its end, -1
    // when the child was stopped (stopReason() says why) or reading failed.
    long read(void* buffer, std::size_t size);
    // Exactly `size` bytes, or false (the output ended or the child stopped).
    bool readAll(void* buffer, std::size_t size);
    // One byte, or -1 at the end or on a stop.
    int readByte();
    // Puts back the byte readByte() just gave.
    void unreadByte() {
        if (begin_ > 0) --begin_;
    }

    // The caller stops the child for a reason of its own (Stop::Output: its
    // output broke a limit).
    void stop(Stop reason);
    // Waits for the child to end (after its output ended): true when it
    // exited with status 0. Idempotent.
    bool finish();

    Stop stopReason() const { return stop_; }
    // After finish(): how it ended, e.g. "exit status 1", "signal 9".
    std::string endText() const;
    int exitStatus() const { return exitStatus_; }  // -1: killed by a signal
    // The first line of its messages that says something (and starts with
    // `prefix`), printable ASCII only, at most `most` characters ("" when
    // there is none).
    std::string firstMessageLine(std::size_t most = 200, std::string_view prefix = {}) const;
    const std::string& temporaryDirectory() const { return tempDir_; }
    const ChildLimits& limits() const { return limits_; }
    // For a program of its own (the tool): SIGTERM, SIGINT and SIGHUP, where
    // they would end it unhandled, first kill every running child's group and
    // remove its directory, then end it as they would have.
    static void cleanUpWhenTerminated();

    // What the child did to be stopped, e.g. "used up its 15 s of processor time".
    std::string stopText() const;

private:
    bool fill();
    // Reads up to `size` bytes of output into `to`, waiting as the limits
    // allow: the count, 0 at its end or on a stop.
    long fill(std::uint8_t* to, std::size_t size);
    void drainMessages(bool wait);
    void killGroup(int signal);
    void reap();
    void removeTemporaryDirectory();

    ChildLimits limits_;
    void* slot_ = nullptr;  // this child among those cleaned up on a termination signal
    std::atomic<pid_t> pid_{0};
    int out_ = -1, err_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool outputEnded_ = false;
    std::string messages_;
    std::size_t messageTotal_ = 0;
    std::string tempDir_;
    std::function<bool()> cancelCheck_;
    std::atomic<bool> cancelled_{false};
    std::chrono::steady_clock::duration waited_{};
    Stop stop_ = Stop::None;
    bool reaped_ = false;
    int exitStatus_ = -1, signal_ = 0;
    double cpuUsed_ = 0;
};

// Makes `text` one line of printable ASCII: control characters, escape
// sequences and bytes above 126 become spaces (runs of them one), cut at
// `most` characters with "..." after.
std::string printableLine(std::string_view text, std::size_t most);

}  // namespace inkband::spawn

#endif
