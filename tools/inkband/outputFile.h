// Output that appears whole or not at all. A file is written under a
// temporary name next to its final name (NAME.part-XXXXXX) and renamed over
// it only by commit(); abandon(), the destructor and a terminating signal
// remove the temporary file, so no partly written file ever carries the
// final name and an older file of that name stays as it was.
//
// A symbolic link is followed: its final target is the file replaced, and
// the link stays. A path that exists and is not a regular file (a device, a
// FIFO, a socket) cannot be replaced, so it is written directly, as standard
// output is ("-"); neither can be taken back, so a failure there is reported
// by the exit status only.

#ifndef INKBAND_TOOL_OUTPUTFILE_H
#define INKBAND_TOOL_OUTPUTFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace inkband::tool {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` ("-": standard output). False with `error` set on failure.
    bool open(std::string_view path, std::string& error);
    // Appends bytes; false (and failed()) on a write error.
    bool write(const void* data, std::size_t n);
    bool failed() const { return failed_; }
    // Flushes, closes and gives the file its final name.
    bool commit(std::string& error);
    // Removes the temporary file (nothing for standard output).
    void abandon();
    std::FILE* stream() { return file_; }
    const std::string& name() const { return name_; }

private:
    std::FILE* file_ = nullptr;
    bool toStdout_ = false;
    bool direct_ = false;  // a device, FIFO or socket: written in place
    bool failed_ = false;
    int writeErrno_ = 0;
    std::string name_;
    std::string finalName_;  // name_ with its links followed
    std::string tempName_;
};

// Flushes standard output; false, with a message naming `program`
// ("inkband dump"), when anything written to it was lost. A pipe whose
// reader went away (`inkband modes | head`) is no failure worth a message:
// the program ends by SIGPIPE as others do (endIfReaderGone).
bool standardOutputWritten(const char* program);

// Ends the program by SIGPIPE, without a word, when standard output is a
// pipe nobody reads any more (`writeErrno` EPIPE, or the pipe says so);
// returns otherwise.
void endIfReaderGone(int writeErrno);

}  // namespace inkband::tool

#endif
