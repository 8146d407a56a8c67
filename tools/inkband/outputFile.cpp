#include "outputFile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace inkband::tool {

namespace {

// The temporary file a terminating signal removes (one at a time).
char gTempPath[4096];

extern "C" void removeTempAndDie(int sig) {
  if (gTempPath[0] != '\0') unlink(gTempPath);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void guardTemp(const std::string& path) {
  if (path.size() >= sizeof gTempPath) return;
  std::memcpy(gTempPath, path.c_str(), path.size() + 1);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, removeTempAndDie);
}

void unguardTemp() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, SIG_DFL);
  gTempPath[0] = '\0';
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(std::string_view path, std::string& error) {
  if (path == "-") {
    toStdout_ = true;
    file_ = stdout;
    name_ = "standard output";
    return true;
  }
  name_ = std::string(path);
  std::string pattern = name_ + ".part-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = name_ + ": cannot create a file next to it: " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file 0600; give it the usual permissions.
  const mode_t mask = umask(0);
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
  if (toStdout_) {
    file_ = nullptr;
    if (failed_) error = name_ + ": write error: " + std::strerror(writeErrno_);
    return !failed_;
  }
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
  if (std::rename(tempName_.c_str(), name_.c_str()) != 0) {
    error = name_ + ": cannot rename " + tempName_ + " to it: " + std::strerror(errno);
    abandon();
    return false;
  }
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
  if (!tempName_.empty()) {
    std::remove(tempName_.c_str());
    tempName_.clear();
    unguardTemp();
  }
}

}  // namespace inkband::tool
