/*
 * Loads a whole input into memory under a fixed size cap. readInput takes either standard input or
 * a path opened by openForReading, whose nameless error it prefixes with the path, and both routes
 * end in the same read loop. The caller's vector is emptied first and may hold a partial read
 * after a failure.
 */
#include "input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace inkband::tool {

namespace {

bool readAll(std::FILE* f, std::string_view name, std::vector<std::uint8_t>& bytes, std::string& error) {
    unsigned char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
        // The vector never grows past the cap, so this subtraction cannot wrap; exactly
        // kMaxInputBytes still passes.
        if (got > kMaxInputBytes - bytes.size()) {
            error = std::string(name) + ": larger than " + std::to_string(kMaxInputBytes) + " bytes";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A short count means end of input or a failure; ferror tells them apart.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(f)) {
        error = std::string(name) + ": read error";
        return false;
    }
    return true;
}

}  // namespace

std::FILE* openForReading(std::string_view path, std::string& error) {
    std::FILE* f = std::fopen(std::string(path).c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // On Linux fopen opens a directory for reading, and only the first read would fail.
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        error = "is a directory";
        return nullptr;
    }
    return f;
}

bool readInput(std::string_view path, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    if (path == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return readAll(stdin, "standard input", bytes, error);
    }
    const std::string name(path);
    std::FILE* f = openForReading(path, error);
    if (f == nullptr) {
        error = name + ": " + error;
        return false;
    }
    const bool ok = readAll(f, name, bytes, error);
    std::fclose(f);
    return ok;
}

}  // namespace inkband::tool
