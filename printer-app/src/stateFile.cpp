/*
 * Saves the system's state by way of a temporary file, and repairs a saved state whose jobs were
 * cut off in the middle. Saves and client threads giving up a document keep apart through a gate:
 * one mutex and condition variable over gSaving and gAborting, while two thread-local flags tell
 * where a client thread stands in its upload. Each side announces itself under the mutex and waits
 * for the other for at most kGateWait, then goes ahead regardless. At startup,
 * abortInterruptedJobs edits the file before it is loaded, and explainInterruptedJobs uses its
 * result afterwards.
 */
#include "stateFile.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace inkband::printerapp {
namespace {

// A save and a client thread giving up a document never overlap: each side
// waits for the other (a bounded wait, should a path hold a lock the other
// side needs).
std::mutex gGateMutex;
std::condition_variable gGate;
// Threads now giving up a document; changed only under gGateMutex, at most once per thread, as
// tAborting guards it.
int gAborting = 0;
bool gSaving = false;
thread_local bool tReceiving = false;  // within a document upload
thread_local bool tAborting = false;   // giving one up
constexpr auto kGateWait = std::chrono::seconds(3);

// A thread that ends within the step still counts itself out.
struct AbortMark {
    ~AbortMark() { documentAbortEnds(); }
};
thread_local AbortMark tMark;

bool syncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    // close comes first in the test so that the descriptor is released even when fsync failed.
    return close(fd) == 0 && ok;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "state" gives ".", "/state" gives "/", and "/var/lib/state" gives "/var/lib".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// One "Job" line's options, quoted as PAPPL writes them.
std::string jobLine(int count, cups_option_t* options) {
    std::string line = "Job";
    for (int i = 0; i < count; ++i) {
        line += ' ';
        line += options[i].name;
        line += "=\"";
        for (const char* p = options[i].value; *p != '\0'; ++p) {
            // A value a"b is written as a\"b, so that cupsParseOptions reads the same value back.
            if (*p == '\\' || *p == '"') line += '\\';
            line += *p;
        }
        line += '"';
    }
    return line;
}

}  // namespace

void documentReceiptBegins() {
    (void)&tMark;  // constructs the thread's mark, whose destructor counts it out
    // Clears a mark left by an earlier request on this thread; it also resets tReceiving, so it
    // has to come before the next line.
    documentAbortEnds();
    tReceiving = true;
}

void documentReceiptEnds() { tReceiving = false; }

void documentFlushed() {
    // A flush after the upload has ended is no abort, and a second flush within one abort must not
    // raise the count again.
    if (!tReceiving || tAborting) return;
    tReceiving = false;
    std::unique_lock lock(gGateMutex);
    tAborting = true;
    // Counted before waiting, so that a save arriving meanwhile holds back; the wait releases the
    // mutex, which lets the running save clear gSaving.
    ++gAborting;
    gGate.wait_for(lock, kGateWait, [] { return !gSaving; });
}

void documentAbortEnds() {
    tReceiving = false;
    if (!tAborting) return;
    std::lock_guard lock(gGateMutex);
    tAborting = false;
    --gAborting;
    gGate.notify_all();
}

bool saveStateFile(pappl_system_t* system, const std::string& path) {
    // Not while a client thread is in the step that takes the locks the
    // other way round; it lasts microseconds.
    {
        std::unique_lock lock(gGateMutex);
        gGate.wait_for(lock, kGateWait, [] { return gAborting == 0; });
        // Set under the same lock as the test of gAborting, so no abort can slip in between. The
        // mutex is then released, because holding it through the save would make documentFlushed
        // block without its time limit.
        gSaving = true;
    }
    const std::string temporary = path + ".new";
    const bool saved = papplSystemSaveState(system, temporary.c_str());
    {
        std::lock_guard lock(gGateMutex);
        gSaving = false;
        gGate.notify_all();
    }
    // The order matters: the new file must be on disk before the rename puts it in place of the
    // old one. Any failure stops the chain with the old state untouched.
    if (!saved || !syncPath(temporary, O_RDONLY) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state to '%s': %s", path.c_str(),
                 std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    // The rename itself lives in the directory, which needs its own sync to survive a power loss;
    // failure here does not fail the save.
    syncPath(directoryOf(path), O_RDONLY | O_DIRECTORY);
    return true;
}

std::vector<JobKey> abortInterruptedJobs(pappl_system_t* system, const std::string& path) {
    std::vector<JobKey> ids;
    // The id from the latest Printer line, which the Job lines after it belong to.
    int printer = 0;
    std::ifstream in(path);
    if (!in) return ids;
    std::ostringstream out;
    std::string line;
    bool changed = false;
    while (std::getline(in, line)) {
        if (line.rfind("<Printer ", 0) == 0) {
            cups_option_t* options = nullptr;
            // Drops the 9 characters of "<Printer " and the closing bracket: "<Printer id=1>" has
            // 14 characters, and the 4 from position 9 are "id=1".
            const int count = cupsParseOptions(line.substr(9, line.size() - 10).c_str(), 0, &options);
            const char* id = cupsGetOption("id", count, options);
            printer = id != nullptr ? std::atoi(id) : 0;
            cupsFreeOptions(count, options);
        } else if (line.rfind("Job ", 0) == 0) {
            cups_option_t* options = nullptr;
            int count = cupsParseOptions(line.c_str() + 4, 0, &options);
            const char* state = cupsGetOption("state", count, options);
            const char* id = cupsGetOption("id", count, options);
            if (state != nullptr && std::atoi(state) == IPP_JSTATE_PROCESSING && id != nullptr) {
                const char* reasons = cupsGetOption("state_reasons", count, options);
                // Reasons are bits, so the new one is added to those already saved.
                const long r = (reasons != nullptr ? std::atol(reasons) : 0) | PAPPL_JREASON_ABORTED_BY_SYSTEM;
                count = cupsAddIntegerOption("state", IPP_JSTATE_ABORTED, count, &options);
                count = cupsAddIntegerOption("state_reasons", static_cast<int>(r), count, &options);
                count = cupsAddIntegerOption("completed", static_cast<int>(std::time(nullptr)), count, &options);
                // id is still valid here: the calls above replace the values of other options, not
                // this one.
                ids.push_back({printer, std::atoi(id)});
                line = jobLine(count, options);
                changed = true;
            }
            cupsFreeOptions(count, options);
        }
        out << line << '\n';
    }
    in.close();
    // With nothing interrupted, the file is left as it is.
    if (!changed) return ids;
    const std::string temporary = path + ".new";
    {
        std::ofstream f(temporary, std::ios::trunc);
        f << out.str();
        f.flush();
        if (!f) {
            papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to rewrite the state '%s'.", path.c_str());
            return {};
        }
    }
    if (!syncPath(temporary, O_RDONLY) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        // No jobs are reported when the rewrite did not take effect, since the file still lists
        // them as processing.
        return {};
    }
    return ids;
}

void explainInterruptedJobs(pappl_system_t* system, const std::vector<JobKey>& jobs) {
    for (const JobKey& key : jobs) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, key.printer, nullptr);
        pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, key.job) : nullptr;
        // A job or printer that is not found after loading is skipped.
        if (job == nullptr) continue;
        papplJobSetMessage(job, "The server stopped during the job.");
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Aborted: the server stopped during the job.");
    }
}

}  // namespace inkband::printerapp
