// The bytes of an input file, decompressed as they are read.

#ifndef INKBAND_TOOL_BYTESOURCE_H
#define INKBAND_TOOL_BYTESOURCE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::tool {

// A file (or standard input) read through a decompressor chosen by its first
// bytes: 1F 8B gzip, FD 37 7A 58 5A 00 xz, anything else plain. Concatenated
// gzip members and xz streams are read one after the other.
class ByteSource {
public:
    ByteSource();
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Opens `path` ("-": standard input). False with `error` set on failure.
    bool open(std::string_view path, std::string& error);
    // Reads an open stream, which stays the caller's, after `taken`: the
    // bytes already read from it.
    bool open(std::FILE* file, std::string& error, std::vector<std::uint8_t> taken = {});
    // Up to `n` bytes into `out`; 0 at the end of the data or on an error.
    std::size_t read(std::uint8_t* out, std::size_t n);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // "gzip", "xz" or "plain".
    std::string_view format() const;

private:
    struct Decoder;
    bool start(std::string& error);
    bool fillRaw();

    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    bool rawEnd_ = false;
    std::vector<std::uint8_t> raw_;
    std::size_t rawPos_ = 0;
    std::unique_ptr<Decoder> decoder_;
    std::string error_;
};

}  // namespace inkband::tool

#endif
