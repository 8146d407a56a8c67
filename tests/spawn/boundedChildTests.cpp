// The bounded child with small shell programs: each limit stops the child
// and is named, a child that ignores SIGTERM is killed after the grace
// period, cancel() from another thread ends a wait, the private temporary
// directory is the child's TMPDIR and is gone afterwards, and messages come
// back as one printable line.

#include "inkband/spawn/boundedChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

using inkband::spawn::BoundedChild;
using inkband::spawn::ChildLimits;
using inkband::spawn::printableLine;
using inkband::spawn::Stop;

// Runs `script` under /bin/sh; its output is read to the end.
struct Ran {
    std::string output;
    Stop stop = Stop::None;
    bool ok = false;
    std::string said, temp;
};

Ran run(const std::string& script, ChildLimits limits, const std::function<void(BoundedChild&)>& meanwhile = {}) {
    BoundedChild child;
    std::string error;
    Ran r;
    // The argument list includes argv[0], so "sh" comes first, followed by -c and the script.
    if (!child.start("/bin/sh", {"sh", "-c", script}, -1, limits, error)) {
        ADD_FAILURE() << error;
        return r;
    }
    // Copied now because the directory goes away with the child, while the returned path is still
    // needed for comparison.
    r.temp = child.temporaryDirectory();
    std::thread other;
    // An empty std::function tests false, so no thread is started unless the caller passes
    // something to do. The thread works on the same child that this one is reading from.
    if (meanwhile) other = std::thread([&] { meanwhile(child); });
    char buffer[4096];
    // The loop ends on 0, the end of the output, and on a negative result, which a stopped child
    // gives.
    for (long n; (n = child.read(buffer, sizeof buffer)) > 0;) r.output.append(buffer, static_cast<std::size_t>(n));
    // Joined before finish() so that the other thread can no longer use the child, and because
    // destroying a std::thread that is still joinable ends the program.
    if (other.joinable()) other.join();
    // The reason and the message line are read after finish(), when the child's end is settled.
    r.ok = child.finish();
    r.stop = child.stopReason();
    r.said = child.firstMessageLine();
    return r;
}

TEST(BoundedChild, OutputMessagesAndItsOwnTemporaryDirectory) {
    ChildLimits limits;
    const Ran r = run("echo out; echo \"said this\" >&2; echo \"$TMPDIR\"; touch \"$TMPDIR/litter\"", limits);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stop, Stop::None);
    EXPECT_EQ(r.output, "out\n" + r.temp + "\n");
    EXPECT_EQ(r.said, "said this");
    EXPECT_NE(r.temp.find("inkband-child-"), std::string::npos);
}

TEST(BoundedChild, TheDirectoryIsGoneAfterwards) {
    std::string temp;
    {
        BoundedChild child;
        std::string error;
        ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", "mkdir \"$TMPDIR/d\"; touch \"$TMPDIR/d/f\""}, -1, {}, error));
        temp = child.temporaryDirectory();
        char b;
        // The script prints nothing, so this read waits until the output closes and returns 0;
        // both files have been made by then.
        EXPECT_EQ(child.read(&b, 1), 0);
        EXPECT_TRUE(child.finish());
        // The directory outlives finish() and is removed only when the child object goes out of
        // scope.
        EXPECT_TRUE(std::filesystem::exists(temp + "/d/f"));
    }
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(BoundedChild, EachLimitStopsTheChildAndIsNamed) {
    struct Case {
        const char* name;
        const char* script;
        ChildLimits limits;
        Stop stop;
        const char* text;
    };
    ChildLimits cpu, wait, messages, files;
    cpu.cpuSeconds = 1;
    wait.waitSeconds = 1;
    messages.messageBytes = 64 << 10;
    files.fileBytes = 1 << 20;
    // None of the scripts writes to standard output, so each one stays silent until its limit
    // acts. The file case asks for 2000000 bytes against a limit of 1048576, and exec puts head in
    // the shell's place, so the limit is met by the child itself.
    const Case cases[] = {
        {"processor", "while :; do :; done", cpu, Stop::CpuTime, "used up its 1 s of processor time"},
        {"waiting", "sleep 100", wait, Stop::WaitTime, "gave no output for 1 s"},
        {"messages", "while :; do echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx >&2; done", messages, Stop::Messages,
         "wrote more than 64 KB of messages"},
        {"file", "exec head -c 2000000 /dev/zero > \"$TMPDIR/big\"", files, Stop::FileSize,
         "wrote a file larger than 1 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedChild child;
        std::string error;
        ChildLimits limits = c.limits;
        // The silent scripts would also run into the waiting limit; 30 seconds leaves time for the
        // intended limit to act first.
        if (c.stop != Stop::WaitTime) limits.waitSeconds = 30;
        ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", c.script}, -1, limits, error));
        char b;
        // Either result is accepted: 0 if the output closes because the child ended, or a negative
        // value if the reader stopped it.
        EXPECT_LE(child.read(&b, 1), 0);
        EXPECT_FALSE(child.finish());
        EXPECT_EQ(child.stopReason(), c.stop) << child.endText();
        EXPECT_EQ(child.stopText(), c.text);
    }
}

// A child that ignores SIGTERM, and its own child, end with SIGKILL after the grace period.
TEST(BoundedChild, IgnoringSigtermDoesNotHelp) {
    ChildLimits limits;
    limits.waitSeconds = 1;
    limits.graceMilliseconds = 200;
    // An ignored signal stays ignored in processes started afterwards, so the background sleep
    // does not react to SIGTERM either. The reported reason must remain the waiting limit, even
    // though SIGKILL is what ends them.
    const Ran r = run("trap '' TERM; sleep 100 & trap '' TERM; while :; do sleep 1; done", limits);
    EXPECT_EQ(r.stop, Stop::WaitTime);
    EXPECT_FALSE(r.ok);
}

TEST(BoundedChild, CancelFromAnotherThreadEndsTheWait) {
    ChildLimits limits;
    const Ran r = run("sleep 100", limits, [](BoundedChild& child) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        child.cancel();
    });
    EXPECT_EQ(r.stop, Stop::Cancelled);
    // The predicate, polled while waiting.
    BoundedChild child;
    std::string error;
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", "sleep 100"}, -1, limits, error));
    int polls = 0;
    // The predicate answers false twice and true on the third call, so the read can end this way
    // only if it keeps asking while it waits.
    child.setCancelCheck([&polls] { return ++polls > 2; });
    char b;
    EXPECT_EQ(child.read(&b, 1), -1);
    EXPECT_EQ(child.stopReason(), Stop::Cancelled);
}

TEST(BoundedChild, MessagesBecomeOnePrintableLine) {
    struct Case {
        std::string in, out;
    };
    // Control and non-ASCII bytes act as blanks, runs of blanks become one, and the ends are
    // trimmed. The sequence ESC [2J disappears whole, but after ESC ] only the escape byte goes
    // and its text stays. The cut adds three dots beyond the limit, so 300 letters become 203
    // characters.
    const Case cases[] = {
        {"plain words", "plain words"},
        {"two\nlines", "two lines"},
        {"\x1b]0;title\x07\x1b[2Jall pages printed", "]0;title all pages printed"},
        {"bytes \xC3\xA9 \xFF and\ttabs  ", "bytes and tabs"},
        {std::string(300, 'a'), std::string(200, 'a') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(printableLine(c.in, 200), c.out) << c.in;
}

}  // namespace
