/*
 * Reads raw bytes in chunks, picks a decoder from the first few and hands out decoded bytes on
 * demand. Both forms of open() end in start(), which has to succeed before read() is used. The
 * plain copy and the two decoders share raw_: fillRaw() refills it only once rawPos_ has reached
 * its end, and each reader moves rawPos_ by what it consumed. A failure while reading is kept in
 * error_, and from then on read() returns 0.
 */
#include "byteSource.h"

#include <lzma.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace inkband::tool {

namespace {

constexpr std::size_t kRawChunk = std::size_t{1} << 16;
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{128} << 20;

enum class Format { Plain, Gzip, Xz };

}  // namespace

// The ready flags are set only after a library's init succeeded, so the destructor ends just the
// state that exists.
struct ByteSource::Decoder {
    Format format = Format::Plain;
    z_stream z{};
    bool zReady = false;
    lzma_stream x = LZMA_STREAM_INIT;
    bool xReady = false;
    // Set once the last gzip member or xz stream has ended; later reads return 0 without calling
    // the decoder again.
    bool finished = false;

    ~Decoder() {
        if (zReady) inflateEnd(&z);
        if (xReady) lzma_end(&x);
    }
};

ByteSource::ByteSource() : decoder_(std::make_unique<Decoder>()) {}

ByteSource::~ByteSource() {
    // Standard input and a stream passed in by the caller stay open.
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
        // In text mode Windows would turn CR LF into LF and stop at a 1A byte, which ruins
        // compressed data.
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
    return start(error);
}

bool ByteSource::open(std::FILE* file, std::string& error, std::vector<std::uint8_t> taken) {
    file_ = file;
    ownsFile_ = false;
    // These bytes become the first chunk, so they take part in the format check and are decoded
    // ahead of the rest of the file.
    raw_ = std::move(taken);
    rawPos_ = 0;
    return start(error);
}

bool ByteSource::start(std::string& error) {
    raw_.reserve(kRawChunk);
    if (!fillRaw()) {
        error = error_;
        return false;
    }
    // Fill enough to see a 6-byte magic even from a pipe that delivers little.
    while (raw_.size() < 6 && !rawEnd_) {
        const std::size_t had = raw_.size();
        raw_.resize(kRawChunk);
        const std::size_t got = std::fread(raw_.data() + had, 1, kRawChunk - had, file_);
        raw_.resize(had + got);
        if (got == 0) rawEnd_ = true;
    }
    Decoder& d = *decoder_;
    if (raw_.size() >= 2 && raw_[0] == 0x1F && raw_[1] == 0x8B) {
        d.format = Format::Gzip;
        // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer.
        if (inflateInit2(&d.z, 15 + 16) != Z_OK) {
            error = "cannot start the gzip decoder";
            return false;
        }
        d.zReady = true;
    } else if (raw_.size() >= 6 && std::memcmp(raw_.data(),
                                               "\xFD"
                                               "7zXZ\0",
                                               6) == 0) {
        d.format = Format::Xz;
        // The dictionary size comes from the file's header: a limit keeps a few
        // bytes from asking for gigabytes (xz -9 needs 65 MiB).
        if (lzma_stream_decoder(&d.x, kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
            error = "cannot start the xz decoder";
            return false;
        }
        d.xReady = true;
    }
    return true;
}

// Refills raw_ when it is used up. False on a read error.
bool ByteSource::fillRaw() {
    // Also true at the end of the input, so callers must compare rawPos_ with raw_.size() to tell
    // the end from fresh data.
    if (rawPos_ < raw_.size() || rawEnd_) return true;
    raw_.resize(kRawChunk);
    const std::size_t got = std::fread(raw_.data(), 1, kRawChunk, file_);
    raw_.resize(got);
    rawPos_ = 0;
    // A short chunk is still handed out; only an empty one marks the end.
    if (got < kRawChunk) {
        if (std::ferror(file_)) {
            error_ = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) rawEnd_ = true;
    }
    return true;
}

std::size_t ByteSource::read(std::uint8_t* out, std::size_t n) {
    if (failed() || n == 0) return 0;
    Decoder& d = *decoder_;
    if (d.format == Format::Plain) {
        std::size_t done = 0;
        while (done < n) {
            // What was copied before the error is still returned; the caller learns of the error
            // from failed().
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
            if (rawPos_ == raw_.size()) {
                // Output is still wanted and no member has ended, so missing input means a
                // truncated file.
                error_ = "the gzip data ends early";
                break;
            }
            d.z.next_in = raw_.data() + rawPos_;
            d.z.avail_in = static_cast<uInt>(raw_.size() - rawPos_);
            const int ret = inflate(&d.z, Z_NO_FLUSH);
            // avail_in is what inflate left over: with 65536 bytes in raw_ and 100 left, rawPos_
            // becomes 65436.
            rawPos_ = raw_.size() - d.z.avail_in;
            if (ret == Z_STREAM_END) {
                // Another member may follow; trailing zero bytes are padding.
                if (!fillRaw()) break;
                // Padding may run across chunks, so the buffer is refilled whenever a zero was its
                // last byte.
                while (rawPos_ < raw_.size() && raw_[rawPos_] == 0) {
                    ++rawPos_;
                    if (!fillRaw()) break;
                }
                if (rawPos_ == raw_.size()) {
                    d.finished = true;
                    break;
                }
                // Readies the decoder for the next member, whose output continues in the same
                // buffer.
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
        // With LZMA_CONCATENATED the decoder cannot know that no further stream follows, so it
        // reports the end only after LZMA_FINISH.
        const lzma_ret ret = lzma_code(&d.x, rawEnd_ ? LZMA_FINISH : LZMA_RUN);
        rawPos_ = raw_.size() - d.x.avail_in;
        if (ret == LZMA_STREAM_END) {
            d.finished = true;
            break;
        }
        // No progress is possible and no input will come. Before the end of the input the same
        // code only means that more bytes are needed.
        if (ret == LZMA_BUF_ERROR && rawEnd_) {
            error_ = "the xz data ends early";
            break;
        }
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) {
            if (ret == LZMA_DATA_ERROR || ret == LZMA_FORMAT_ERROR)
                error_ = "corrupt xz data";
            else if (ret == LZMA_MEMLIMIT_ERROR)
                error_ = "the xz data needs more than " + std::to_string(kXzMemoryLimit >> 20) + " MiB to decode";
            else if (ret == LZMA_MEM_ERROR)
                error_ = "out of memory decoding xz data";
            else
                error_ = "xz decoding failed";
            break;
        }
    }
    // Includes bytes decoded before an error in this same call.
    return n - d.x.avail_out;
}

}  // namespace inkband::tool
