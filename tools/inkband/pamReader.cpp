/*
 * Reads PAM images from a file or standard input, unpacking gzip or xz on the way. The byte source
 * recognises the compression from the first bytes and delivers plain data through one read call,
 * whatever the format. The image reader buffers that data, parses a header, then hands out samples
 * row by row. The caller alternates between the two: a header, all rows of that image, then the
 * next header, because both consume the same stream position. A read result of zero means either
 * the end or a failure, and the source's error state tells them apart.
 */
#include "pamReader.h"

#include <lzma.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace inkband::tool {

namespace {

constexpr std::size_t kRawChunk = std::size_t{1} << 16;
// The two header limits bound the memory and time spent on input that never reaches a line end or
// ENDHDR.
constexpr std::size_t kMaxHeaderLine = 4096;
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 16;

enum class Format { Plain, Gzip, Xz };

}  // namespace

struct ByteSource::Decoder {
  Format format = Format::Plain;
  z_stream z{};
  // The ready flags record which library state was really initialised, so the destructor ends only
  // that one.
  bool zReady = false;
  lzma_stream x = LZMA_STREAM_INIT;
  bool xReady = false;
  bool finished = false;

  ~Decoder() {
    if (zReady) inflateEnd(&z);
    if (xReady) lzma_end(&x);
  }
};

ByteSource::ByteSource() : decoder_(std::make_unique<Decoder>()) {}

ByteSource::~ByteSource() {
  // Standard input is only borrowed and stays open.
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

std::string_view ByteSource::format() const {
  switch (decoder_->format) {
    case Format::Gzip: return "gzip";
    case Format::Xz: return "xz";
    default: return "plain";
  }
}

bool ByteSource::open(std::string_view path, std::string& error) {
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file_ = stdin;
    ownsFile_ = false;
  } else {
    const std::string name(path);
    file_ = std::fopen(name.c_str(), "rb");
    if (file_ == nullptr) {
      error = std::strerror(errno);
      return false;
    }
    ownsFile_ = true;
  }
  raw_.reserve(kRawChunk);
  if (!fillRaw()) {
    error = error_;
    return false;
  }
  // Fill enough to see a 6-byte magic even from a pipe that delivers little.
  while (raw_.size() < 6 && !rawEnd_) {
    // fillRaw() does nothing while unread bytes remain, so this loop appends behind them. The
    // bytes examined here stay in raw_ with rawPos_ unmoved, and the decoder therefore still
    // receives the magic.
    const std::size_t had = raw_.size();
    raw_.resize(kRawChunk);
    const std::size_t got = std::fread(raw_.data() + had, 1, kRawChunk - had, file_);
    raw_.resize(had + got);
    if (got == 0) rawEnd_ = true;
  }
  Decoder& d = *decoder_;
  if (raw_.size() >= 2 && raw_[0] == 0x1F && raw_[1] == 0x8B) {
    d.format = Format::Gzip;
    // 15 allows the largest deflate window, and adding 16 makes zlib expect a gzip wrapper instead
    // of its own.
    if (inflateInit2(&d.z, 15 + 16) != Z_OK) {
      error = "cannot start the gzip decoder";
      return false;
    }
    d.zReady = true;
  } else if (raw_.size() >= 6 && std::memcmp(raw_.data(), "\xFD" "7zXZ\0", 6) == 0) {
    d.format = Format::Xz;
    // UINT64_MAX sets no practical memory limit. With LZMA_CONCATENATED, several xz streams in a
    // row decode as one, and the end is reported only after LZMA_FINISH has been given.
    if (lzma_stream_decoder(&d.x, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      error = "cannot start the xz decoder";
      return false;
    }
    d.xReady = true;
  }
  return true;
}

// Refills raw_ when it is used up. False on a read error.
bool ByteSource::fillRaw() {
  // Unread bytes are kept, since the refill below overwrites the buffer. After the end, raw_ is
  // empty and rawPos_ equals its size, which is how callers recognise that no input is left.
  if (rawPos_ < raw_.size() || rawEnd_) return true;
  raw_.resize(kRawChunk);
  const std::size_t got = std::fread(raw_.data(), 1, kRawChunk, file_);
  raw_.resize(got);
  rawPos_ = 0;
  if (got < kRawChunk) {
    if (std::ferror(file_)) {
      error_ = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    // A short read alone does not count as the end; only a read that brings nothing does.
    if (got == 0) rawEnd_ = true;
  }
  return true;
}

// May return fewer bytes than asked. Bytes produced before an error are still returned, and the
// next call gives 0 because the error state persists.
std::size_t ByteSource::read(std::uint8_t* out, std::size_t n) {
  if (failed() || n == 0) return 0;
  Decoder& d = *decoder_;
  if (d.format == Format::Plain) {
    std::size_t done = 0;
    while (done < n) {
      if (!fillRaw()) return done;
      if (rawPos_ == raw_.size()) break;
      const std::size_t take = std::min(n - done, raw_.size() - rawPos_);
      std::memcpy(out + done, raw_.data() + rawPos_, take);
      rawPos_ += take;
      done += take;
    }
    return done;
  }
  if (d.finished) return 0;
  if (d.format == Format::Gzip) {
    d.z.next_out = out;
    d.z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT32_MAX));
    while (d.z.avail_out > 0) {
      if (!fillRaw()) break;
      // Input running out here means the member is incomplete, because a proper end is handled
      // below at Z_STREAM_END.
      if (rawPos_ == raw_.size()) {
        error_ = "the gzip data ends early";
        break;
      }
      d.z.next_in = raw_.data() + rawPos_;
      d.z.avail_in = static_cast<uInt>(raw_.size() - rawPos_);
      const int ret = inflate(&d.z, Z_NO_FLUSH);
      // What inflate left unread stays for the next round: of 100 bytes with 30 left over, rawPos_
      // becomes 70.
      rawPos_ = raw_.size() - d.z.avail_in;
      if (ret == Z_STREAM_END) {
        // Another member may follow; trailing zero bytes are padding.
        if (!fillRaw()) break;
        while (rawPos_ < raw_.size() && raw_[rawPos_] == 0) {
          ++rawPos_;
          if (!fillRaw()) break;
        }
        if (rawPos_ == raw_.size()) {
          d.finished = true;
          break;
        }
        // A non-zero byte is taken as the start of another member. The reset keeps the output
        // position, so its data follows on directly; if the bytes are not gzip, the next inflate
        // call reports corrupt data.
        inflateReset(&d.z);
      } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
        error_ = std::string("corrupt gzip data") + (d.z.msg ? std::string(": ") + d.z.msg : std::string());
        break;
      }
    }
    return n - d.z.avail_out;
  }
  d.x.next_out = out;
  d.x.avail_out = n;
  while (d.x.avail_out > 0) {
    if (!fillRaw()) break;
    d.x.next_in = raw_.data() + rawPos_;
    d.x.avail_in = raw_.size() - rawPos_;
    // rawEnd_ is set by an empty read, so the last data usually goes in with LZMA_RUN and a
    // further call without input finishes the stream.
    const lzma_ret ret = lzma_code(&d.x, rawEnd_ ? LZMA_FINISH : LZMA_RUN);
    rawPos_ = raw_.size() - d.x.avail_in;
    if (ret == LZMA_STREAM_END) {
      d.finished = true;
      break;
    }
    // No progress after the end of the input means truncated data; before that it merely calls for
    // more input.
    if (ret == LZMA_BUF_ERROR && rawEnd_) {
      error_ = "the xz data ends early";
      break;
    }
    if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) {
      error_ = ret == LZMA_DATA_ERROR || ret == LZMA_FORMAT_ERROR ? "corrupt xz data"
               : ret == LZMA_MEM_ERROR                           ? "out of memory decoding xz data"
                                                                 : "xz decoding failed";
      break;
    }
  }
  return n - d.x.avail_out;
}

// ---------------------------------------------------------------------------

int PamReader::get() {
  if (pos_ == end_) {
    end_ = source_.read(buffer_.data(), buffer_.size());
    pos_ = 0;
    // -1 stands for the end as well as for a failure, so callers that care ask source_.failed().
    if (end_ == 0) return -1;
  }
  return buffer_[pos_++];
}

int PamReader::peek() {
  const int c = get();
  // Stepping back is valid because get() has just advanced pos_ within the current buffer; at -1
  // nothing was taken.
  if (c >= 0) --pos_;
  return c;
}

// Bytes already buffered by header parsing come first, or the row would start too late. The rest
// goes straight into the caller's memory, repeating short reads until the source gives 0.
bool PamReader::readExact(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  if (pos_ < end_) {
    done = std::min(n, end_ - pos_);
    std::memcpy(out, buffer_.data() + pos_, done);
    pos_ += done;
  }
  while (done < n) {
    const std::size_t got = source_.read(out + done, n - done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

namespace {

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Makes file content fit for an error message: at most 40 bytes, with anything outside printable
// ASCII escaped, so byte 0x1F appears as \x1F.
std::string printable(std::string_view s) {
  std::string out;
  for (const char ch : s.substr(0, 40)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (s.size() > 40) out += "...";
  return out;
}

}  // namespace

// Parsing starts at the current stream position and skips no rows, so every row of the previous
// image must have been read first.
PamReader::Next PamReader::nextHeader(PamHeader& header, std::string& error) {
  // White space is skipped only between images; before the first one it makes the magic check
  // fail.
  if (sawImage_) {
    int c = peek();
    while (c >= 0 && isSpace(c)) {
      get();
      c = peek();
    }
    if (c < 0) {
      if (source_.failed()) {
        error = source_.error();
        return Next::Error;
      }
      return Next::End;
    }
  }
  std::uint8_t magic[3] = {0, 0, 0};
  std::size_t got = 0;
  for (; got < 3; ++got) {
    const int c = get();
    if (c < 0) break;
    magic[got] = static_cast<std::uint8_t>(c);
  }
  // Testing for a failure first keeps a read or decoding error from being reported as an empty
  // file or a wrong magic.
  if (source_.failed()) {
    error = source_.error();
    return Next::Error;
  }
  if (got == 0 && !sawImage_) {
    error = "the file is empty";
    return Next::Error;
  }
  if (got < 3 || magic[0] != 'P' || magic[1] != '7' || !isSpace(magic[2])) {
    const std::string seen = printable(std::string_view(reinterpret_cast<const char*>(magic), got));
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
      error = "a Netpbm P" + std::string(1, static_cast<char>(magic[1])) +
              " image, not a PAM (P7) image; convert it with pamtopam";
    } else {
      error = "not a PAM image: it starts with '" + seen + "', not 'P7'";
    }
    return Next::Error;
  }
  PamHeader h;
  bool haveW = false, haveH = false, haveD = false, haveM = false, ended = false;
  // The three magic bytes already count towards the header limit.
  std::size_t headerBytes = 3;
  int lineNo = 1;
  if (magic[2] != '\n') {
    // The rest of the magic line must be blank.
    int c = get();
    while (c >= 0 && c != '\n') {
      if (!isSpace(c)) {
        error = "header: unexpected text after P7";
        return Next::Error;
      }
      c = get();
    }
  }
  std::string line;
  while (!ended) {
    line.clear();
    ++lineNo;
    int c = get();
    while (c >= 0 && c != '\n') {
      line += static_cast<char>(c);
      if (line.size() > kMaxHeaderLine) {
        error = "header: line " + std::to_string(lineNo) + " is longer than " + std::to_string(kMaxHeaderLine) +
                " bytes";
        return Next::Error;
      }
      c = get();
    }
    headerBytes += line.size() + 1;
    // This comes before the line is parsed, so even ENDHDR is refused without its newline.
    if (c < 0) {
      error = source_.failed() ? source_.error() : "header: the data ends before ENDHDR";
      return Next::Error;
    }
    if (headerBytes > kMaxHeaderBytes) {
      error = "header: longer than " + std::to_string(kMaxHeaderBytes) + " bytes without ENDHDR";
      return Next::Error;
    }
    const std::string_view text = trim(line);
    // Blank and comment lines are skipped, but their bytes have already been counted against the
    // header limit.
    if (text.empty() || text[0] == '#') continue;
    std::size_t split = 0;
    while (split < text.size() && !isSpace(static_cast<unsigned char>(text[split]))) ++split;
    const std::string_view key = text.substr(0, split);
    const std::string_view value = trim(text.substr(split));
    if (key == "ENDHDR") {
      if (!value.empty()) {
        error = "header: text after ENDHDR";
        return Next::Error;
      }
      ended = true;
      continue;
    }
    if (key == "TUPLTYPE") {
      // Repeated TUPLTYPE lines are joined with a space: "A" followed by "B" gives "A B".
      if (!h.tupltype.empty()) h.tupltype += ' ';
      h.tupltype += value;
      continue;
    }
    // Each numeric keyword selects its target, its seen flag and its upper limit, so one block
    // below checks them all. A field left null marks an unknown keyword.
    int* field = nullptr;
    bool* seen = nullptr;
    long long lo = 1, hi = 0;
    if (key == "WIDTH") field = &h.width, seen = &haveW, hi = kPamMaxWidth;
    else if (key == "HEIGHT") field = &h.height, seen = &haveH, hi = kPamMaxHeight;
    else if (key == "DEPTH") field = &h.depth, seen = &haveD, hi = kPamMaxDepth;
    else if (key == "MAXVAL") field = &h.maxval, seen = &haveM, hi = 65535;
    if (field == nullptr) {
      error = "header: unknown line '" + printable(text) + "'";
      return Next::Error;
    }
    if (*seen) {
      error = "header: " + std::string(key) + " given twice";
      return Next::Error;
    }
    long long v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // A number too large for long long also ends here, since from_chars reports it through ec. A
    // leading plus sign is not accepted either.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
      error = "header: " + std::string(key) + " '" + printable(value) + "' is not a number";
      return Next::Error;
    }
    if (v < lo || v > hi) {
      error = "header: " + std::string(key) + " " + std::to_string(v) + " is outside 1.." + std::to_string(hi);
      return Next::Error;
    }
    *field = static_cast<int>(v);
    *seen = true;
  }
  const char* missing = !haveW ? "WIDTH" : !haveH ? "HEIGHT" : !haveD ? "DEPTH" : !haveM ? "MAXVAL" : nullptr;
  if (missing != nullptr) {
    error = std::string("header: no ") + missing + " line";
    return Next::Error;
  }
  // State and result are set only after the whole header has passed, so a failed call leaves the
  // caller's header unchanged. readRow() takes its dimensions from current_.
  sawImage_ = true;
  current_ = h;
  header = h;
  return Next::Image;
}

bool PamReader::readRow(std::span<std::uint16_t> samples, std::string& error) {
  const std::size_t count = static_cast<std::size_t>(current_.width) * static_cast<std::size_t>(current_.depth);
  // Samples take two bytes as soon as MAXVAL passes 255, so 256 already doubles the row size.
  const std::size_t bytesPerSample = current_.maxval > 255 ? 2 : 1;
  if (samples.size() < count) {
    error = "internal: row buffer too small";
    return false;
  }
  rowBytes_.resize(count * bytesPerSample);
  if (!readExact(rowBytes_.data(), rowBytes_.size())) {
    error = source_.failed() ? source_.error() : "the file ends in the middle of the image";
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Two-byte samples are stored high byte first: 0x01 0x2C gives 300 on any host.
    const std::uint16_t v = bytesPerSample == 2
                                ? static_cast<std::uint16_t>(rowBytes_[2 * i] << 8 | rowBytes_[2 * i + 1])
                                : rowBytes_[i];
    if (v > current_.maxval) {
      // Positions are counted from 1: at DEPTH 3, index 7 is pixel 3, element 2. Samples before
      // the bad one have already been stored in the caller's row.
      error = "pixel " + std::to_string(i / static_cast<std::size_t>(current_.depth) + 1) + ", element " +
              std::to_string(i % static_cast<std::size_t>(current_.depth) + 1) + ": sample " + std::to_string(v) +
              " is above MAXVAL " + std::to_string(current_.maxval);
      return false;
    }
    samples[i] = v;
  }
  return true;
}

}  // namespace inkband::tool
