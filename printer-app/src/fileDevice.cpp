/*
 * Implements PAPPL's file scheme: opening picks one of three ways to write by what the path is,
 * writing keeps the first error, and closing decides whether a temporary file gets its final name.
 * The state of each open device hangs on PAPPL's device pointer and is also listed in gOpen, which
 * lets the functions called for any device recognise their own. A job must be attached before the
 * close, since its final state settles the rename.
 */
#include "fileDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inkband::printerapp {
namespace {

constexpr std::size_t kLongestName = 200;

struct FileDevice {
    int fd = -1;
    std::string temporary;  // empty when the device is written in place
    std::string final;
    int error = 0;  // the first failed write's errno
    pappl_job_t* job = nullptr;
};

// The devices of this scheme that are open; a device's data pointer is only
// taken for ours when it is listed here.
std::mutex gMutex;
std::set<FileDevice*> gOpen;

FileDevice* ours(pappl_device_t* device) {
    auto* d = static_cast<FileDevice*>(papplDeviceGetData(device));
    std::lock_guard lock(gMutex);
    // The pointer is only compared, not followed, until it is found in the list, because another
    // scheme's device may hold data of a different type.
    return gOpen.count(d) != 0 ? d : nullptr;
}

bool openFile(pappl_device_t* device, const char* uri, const char* name) {
    char scheme[32], userpass[32], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host, sizeof host,
                        &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        papplDeviceError(device, "Bad device URI '%s'.", uri);
        return false;
    }
    std::string ext = "prn";
    // For a resource of /tmp/out?ext=pcl the path is cut to /tmp/out and the extension becomes
    // pcl. An option part that contains a slash is ignored and prn stays.
    if (char* options = std::strchr(resource, '?')) {
        *options++ = '\0';
        if (std::strncmp(options, "ext=", 4) == 0 && std::strchr(options, '/') == nullptr) ext = options + 4;
    }
    auto d = std::make_unique<FileDevice>();
    struct stat info {};
    const bool exists = stat(resource, &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        d->final = std::string(resource) + "/" + fileNameOf(name) + "." + fileNameOf(ext.c_str());
        // The temporary file lies in the same directory as the final one, so the rename stays
        // within one file system. mkostemp replaces the six X characters in place.
        d->temporary = std::string(resource) + "/." + fileNameOf(name) + ".XXXXXX";
        d->fd = mkostemp(d->temporary.data(), O_CLOEXEC);
        // mkostemp creates the file readable by its owner only; this lets others read the finished
        // file.
        if (d->fd >= 0) fchmod(d->fd, 0644);
    } else if (exists && S_ISCHR(info.st_mode)) {
        d->fd = open(resource, O_WRONLY | O_EXCL | O_CLOEXEC);
    } else {
        // A regular file is appended to, so later jobs follow earlier ones, and a missing file is
        // created.
        d->fd = open(resource, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    if (d->fd < 0) {
        papplDeviceError(device, "Unable to create a file in '%s': %s", resource, std::strerror(errno));
        return false;
    }
    {
        std::lock_guard lock(gMutex);
        gOpen.insert(d.get());
    }
    // Ownership passes to the device here; closeFile takes it back and deletes it.
    papplDeviceSetData(device, d.release());
    return true;
}

ssize_t writeFile(pappl_device_t* device, const void* buffer, size_t bytes) {
    FileDevice* d = ours(device);
    if (d == nullptr || d->fd < 0) return -1;
    // After one failed write nothing more is written, so the file never continues past a gap.
    if (d->error != 0) return -1;
    const auto* p = static_cast<const char*>(buffer);
    size_t left = bytes;
    while (left > 0) {
        const ssize_t n = write(d->fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is recorded as a full disk.
            d->error = n < 0 ? errno : ENOSPC;
            papplDeviceError(device, "Unable to write the stream: %s", std::strerror(d->error));
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(bytes);
}

void closeFile(pappl_device_t* device) {
    FileDevice* d = ours(device);
    if (d == nullptr) return;
    {
        std::lock_guard lock(gMutex);
        // Taken off the list before the delete, so ours no longer accepts this pointer.
        gOpen.erase(d);
    }
    papplDeviceSetData(device, nullptr);
    const bool closed = close(d->fd) == 0;
    // A device with no job attached counts as not completed, and its temporary file is removed. A
    // failed rename removes it too.
    if (!d->temporary.empty()) {
        // The job's state is final by now: PAPPL closes the device after it.
        const bool completed =
            closed && d->error == 0 && d->job != nullptr && papplJobGetState(d->job) == IPP_JSTATE_COMPLETED;
        if (!completed || std::rename(d->temporary.c_str(), d->final.c_str()) != 0) unlink(d->temporary.c_str());
    }
    delete d;
}

}  // namespace

void addFileScheme() {
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, openFile, closeFile, nullptr, writeFile, nullptr,
                         nullptr);
}

void fileDeviceAttach(pappl_device_t* device, pappl_job_t* job) {
    if (FileDevice* d = ours(device)) d->job = job;
}

std::string fileDeviceError(pappl_device_t* device) {
    FileDevice* d = ours(device);
    return d != nullptr && d->error != 0 ? std::strerror(d->error) : "";
}

std::string fileDeviceCommit(pappl_device_t* device) {
    FileDevice* d = ours(device);
    if (d == nullptr) return "";
    // EINVAL and EROFS are what fsync gives for files that cannot be synced, such as some
    // character devices, so they do not count as failures.
    if (d->error == 0 && fsync(d->fd) != 0 && errno != EINVAL && errno != EROFS) d->error = errno;
    return d->error != 0 ? std::strerror(d->error) : "";
}

std::string fileNameOf(const char* jobName) {
    std::string out;
    for (const char* p = jobName != nullptr ? jobName : ""; *p != '\0' && out.size() < kLongestName; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Each refused byte becomes one underscore: "../a" turns into "_._a", and a two-byte UTF-8
        // letter into two underscores.
        out += c < ' ' || c >= 0x7f || c == '/' || (out.empty() && c == '.') ? '_' : static_cast<char>(c);
    }
    return out.empty() ? "job" : out;
}

}  // namespace inkband::printerapp
