// Reading Netpbm PAM (P7) images from a plain, gzip- or xz-compressed file,
// one image after another, as Netpbm reads a multi-image file: after an
// image, white space and then either the end of the file or the next image.
//
// The reader is strict: every header line must be a known keyword or a
// comment, WIDTH, HEIGHT, DEPTH and MAXVAL must each appear once within their
// limits, and a sample above MAXVAL is an error. Errors are one sentence;
// the caller adds the file name and the page.

#ifndef INKBAND_TOOL_PAMREADER_H
#define INKBAND_TOOL_PAMREADER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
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
  // Up to `n` bytes into `out`; 0 at the end of the data or on an error.
  std::size_t read(std::uint8_t* out, std::size_t n);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // "gzip", "xz" or "plain".
  std::string_view format() const;

 private:
  struct Decoder;
  bool fillRaw();

  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  bool rawEnd_ = false;
  std::vector<std::uint8_t> raw_;
  std::size_t rawPos_ = 0;
  std::unique_ptr<Decoder> decoder_;
  std::string error_;
};

struct PamHeader {
  int width = 0;
  int height = 0;
  int depth = 0;
  int maxval = 0;
  std::string tupltype;
};

// Limits of what the reader accepts.
inline constexpr int kPamMaxWidth = 1 << 20;
inline constexpr int kPamMaxHeight = 1 << 24;
inline constexpr int kPamMaxDepth = 16;

class PamReader {
 public:
  explicit PamReader(ByteSource& source) : source_(source) {}

  enum class Next { Image, End, Error };
  // Reads the header of the next image. End when the data ends (after white
  // space) where an image could start; an empty source is an Error.
  Next nextHeader(PamHeader& header, std::string& error);
  // Reads one row of the current image: width * depth samples, tuple by
  // tuple. False with `error` set when the data ends early or a sample is
  // above MAXVAL.
  bool readRow(std::span<std::uint16_t> samples, std::string& error);

 private:
  int get();   // next byte or -1
  int peek();  // next byte without taking it, or -1
  bool readExact(std::uint8_t* out, std::size_t n);

  ByteSource& source_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(std::size_t{1} << 16);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool sawImage_ = false;
  PamHeader current_;
  std::vector<std::uint8_t> rowBytes_;
};

}  // namespace inkband::tool

#endif
