/*
 * Decodes Netpbm images one line at a time from a byte source. nextPage reads past what is left of
 * the current image, takes the magic number and header, matches the tuple type against a table and
 * fills in the page's format; readLine then delivers one line per call until height_ lines are
 * read. Input goes through one buffer: get and peek take single bytes of headers and plain
 * samples, while readRaw and readInto first use up what the buffer holds and then read directly
 * from the source. Failures of the input go through fail, which words the error and ends the page.
 */
#include "netpbmReader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace inkband::tool {

namespace {

// This and the next limit bound a PAM header: 4096 bytes for one line, 65536 for the whole header
// with its comments and blank lines.
constexpr std::size_t kMaxHeaderLine = 4096;
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 16;
// The step by which readRaw grows raw_, and the piece size in which skipRestOfPage reads past a
// line.
constexpr std::size_t kRawChunk = std::size_t{1} << 16;

// Takes an int so that the -1 of get() can be passed in; it counts as no space, which ends the
// loops that skip white space at the end of the data.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Makes text from the file fit for an error message: at most 40 bytes, with bytes outside
// printable ASCII written as hex. A newline, 0x0A, becomes \x0A, from 0 in the high four bits and
// 10 in the low four.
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

// What a tuple type holds: the channels of the page, its meaning, and
// whether one more element, alpha, follows them.
struct TupleKind {
    std::string_view name;
    // Elements per pixel in the file. It equals `channels`, plus one where `alpha` is set;
    // readLine relies on this when it drops the last element.
    std::uint32_t depth;
    int channels;
    Meaning meaning;
    bool alpha;
};

// Names are compared exactly, case included, which is what tells CMYK from CMYKk.
constexpr TupleKind kTupleKinds[] = {
    {"BLACKANDWHITE", 1, 1, Meaning::Light, false},
    {"GRAYSCALE", 1, 1, Meaning::Light, false},
    {"RGB", 3, 3, Meaning::Light, false},
    {"BLACKANDWHITE_ALPHA", 2, 1, Meaning::Light, true},
    {"GRAYSCALE_ALPHA", 2, 1, Meaning::Light, true},
    {"RGB_ALPHA", 4, 3, Meaning::Light, true},
    {"CMYK", 4, 4, Meaning::Ink, false},
    {"CMYKk", 5, 5, Meaning::Ink, false},
};

// The eight lightness samples (1 white, 0 black) of each PBM byte, pixel 0
// in its top bit.
struct BitLightness {
    std::uint8_t bytes[256][8];
};

constexpr BitLightness makeBitLightness() {
    BitLightness t{};
    // Byte 0xA0, bits 1010 0000, gives 0 1 0 1 1 1 1 1: the shift by 7 - k takes the top bit
    // first, and the xor turns PBM's 1 for black into lightness 0.
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) t.bytes[b][k] = static_cast<std::uint8_t>(((b >> (7 - k)) & 1) ^ 1);
    return t;
}

constexpr BitLightness kBitLightness = makeBitLightness();

// Samples are checked in blocks of a fixed size, whose loops the compiler
// makes wide at every optimisation level, and the rest one by one.
constexpr std::size_t kCheckBlock = 64;

// The index of the first of `n` samples above `maxval`, or n. The largest
// sample is found first, without an early exit.
std::size_t firstAbove(const std::uint8_t* p, std::size_t n, std::uint8_t maxval) {
    // An 8-bit sample cannot exceed 255, so there is nothing to scan.
    if (maxval == 255) return n;
    std::uint8_t largest = 0;
    std::size_t i = 0;
    // With n = 150 the blocks start at 0 and 64, and the loop after this one takes samples 128 to
    // 149.
    for (; i + kCheckBlock <= n; i += kCheckBlock) {
        std::uint8_t block = 0;
        for (std::size_t k = 0; k < kCheckBlock; ++k) block = std::max(block, p[i + k]);
        largest = std::max(largest, block);
    }
    for (; i < n; ++i) largest = std::max(largest, p[i]);
    if (largest <= maxval) return n;
    // Reached only when a sample above maxval exists, so the search needs no bound.
    i = 0;
    while (p[i] <= maxval) ++i;
    return i;
}

// Puts `n` big-endian 16-bit samples in place into native order; returns
// the index of the first above `maxval`, or n.
std::size_t nativeWideSamples(std::uint8_t* p, std::size_t n, std::uint32_t maxval) {
    std::uint16_t largest = 0;
    // Converts sample i, stores it back and returns it. memcpy is used because p need not be
    // aligned for 16-bit access. On a little-endian machine the file bytes 01 02 load as 0x0201
    // and are stored as 0x0102, which is 258.
    const auto swap = [&](std::size_t i) {
        std::uint16_t v = 0;
        std::memcpy(&v, p + 2 * i, 2);
        if constexpr (std::endian::native == std::endian::little) v = static_cast<std::uint16_t>(v << 8 | v >> 8);
        std::memcpy(p + 2 * i, &v, 2);
        return v;
    };
    std::size_t i = 0;
    // Each sample must pass through swap exactly once, since a second pass would reverse the bytes
    // again. That is why the largest value is gathered in the same pass.
    for (; i + kCheckBlock <= n; i += kCheckBlock) {
        std::uint16_t block = 0;
        for (std::size_t k = 0; k < kCheckBlock; ++k) block = std::max(block, swap(i + k));
        largest = std::max(largest, block);
    }
    for (; i < n; ++i) largest = std::max(largest, swap(i));
    if (largest <= maxval) return n;
    // The samples are in native order by now and are loaded without swapping. One above maxval is
    // known to exist, so the loop ends at it.
    for (i = 0;; ++i) {
        std::uint16_t v = 0;
        std::memcpy(&v, p + 2 * i, 2);
        if (v > maxval) return i;
    }
}

}  // namespace

int NetpbmReader::get() {
    // The buffer is refilled only once it is used up. A read of no bytes is the end of the data or
    // a failure; both give -1, and source_.failed() tells them apart.
    if (pos_ == end_) {
        end_ = source_.read(buffer_.data(), buffer_.size());
        pos_ = 0;
        if (end_ == 0) return -1;
    }
    return buffer_[pos_++];
}

int NetpbmReader::peek() {
    const int c = get();
    // Stepping back is possible because get() has just taken this byte from buffer_, so pos_ is at
    // least 1.
    if (c >= 0) --pos_;
    return c;
}

// Returns false if the data ends first. A width claimed in a header does not make raw_ large by
// itself, because it grows by one chunk only after the chunk before has arrived: n = 150000 is
// read as 65536, 65536 and 18928 bytes.
bool NetpbmReader::readRaw(std::size_t n) {
    raw_.clear();
    while (raw_.size() < n) {
        const std::size_t had = raw_.size();
        const std::size_t want = std::min(n - had, kRawChunk);
        raw_.resize(had + want);
        std::size_t done = 0;
        // Bytes that get() has already buffered come before whatever the source delivers next, so
        // they must be used first to keep the file's order.
        if (pos_ < end_) {
            done = std::min(want, end_ - pos_);
            std::memcpy(raw_.data() + had, buffer_.data() + pos_, done);
            pos_ += done;
        }
        while (done < want) {
            const std::size_t got = source_.read(raw_.data() + had + done, want - done);
            if (got == 0) return false;
            done += got;
        }
    }
    return true;
}

// Like readRaw, but into memory of the caller's, which must have room for n bytes. On false, part
// of it may have been written.
bool NetpbmReader::readInto(std::uint8_t* out, std::size_t n) {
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

// Always returns false, so callers can return its result. A failed source takes precedence over
// `what`, since a read error would otherwise look like a file cut short.
bool NetpbmReader::fail(std::string& error, const std::string& what) {
    std::string where = "page " + std::to_string(page_ > 0 ? page_ : 1);
    // line_ counts the lines finished, so the faulty one is line_ + 1. The position must be taken
    // before inPage_ is cleared below; after that readLine refuses until nextPage has begun
    // another page.
    if (inPage_) where += ", line " + std::to_string(line_ + 1);
    error = where + ": " + (source_.failed() ? source_.error() : what);
    inPage_ = false;
    return false;
}

bool NetpbmReader::skipRestOfPage(std::string& error) {
    // A page the caller left early: its remaining lines are read past, a
    // line's samples at a time for the plain formats, in chunks otherwise.
    const std::size_t lineBytes = encoding_ == Encoding::Bits ? (std::size_t{width_} + 7) / 8
                                                              : std::size_t{width_} * depth_ * (maxval_ > 255 ? 2 : 1);
    // Counts in line_ itself, so that an error met while skipping names the right line. Skipped
    // samples are not compared with MAXVAL.
    for (; line_ < height_; ++line_) {
        if (encoding_ == Encoding::Raw || encoding_ == Encoding::Bits) {
            for (std::size_t left = lineBytes; left > 0;) {
                const std::size_t n = std::min(left, kRawChunk);
                // raw_ serves only as a place to put the bytes; each call overwrites the piece
                // before.
                if (!readRaw(n)) return fail(error, "the file ends in the middle of the image");
                left -= n;
            }
            continue;
        }
        for (std::size_t i = 0; i < std::size_t{width_} * depth_; ++i) {
            std::uint32_t v = 0;
            if (!readPlainSample(v, error)) return false;
        }
    }
    inPage_ = false;
    return true;
}

// False with an empty `error` means that no further image follows; false with text in it is a
// failure. `format` is set only on success.
bool NetpbmReader::nextPage(PageFormat& format, std::string& error) {
    error.clear();
    if (inPage_ && !skipRestOfPage(error)) return false;
    if (page_ > 0) {
        // White space is skipped only between images, so the first must start at the file's first
        // byte. peek leaves the next image's 'P' in place for the magic number.
        int c = peek();
        while (c >= 0 && isSpace(c)) {
            get();
            c = peek();
        }
        if (c < 0) {
            // The empty text is not shown, because fail takes the source's own message here.
            if (source_.failed()) return fail(error, "");
            return false;
        }
    }
    ++page_;
    std::uint8_t magic[2] = {0, 0};
    std::size_t got = 0;
    for (; got < 2; ++got) {
        const int c = get();
        if (c < 0) break;
        magic[got] = static_cast<std::uint8_t>(c);
    }
    if (source_.failed()) return fail(error, "");
    if (got == 0 && page_ == 1) return fail(error, "the file is empty");
    if (got < 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') {
        return fail(error, "not a Netpbm image: it starts with '" +
                               printable(std::string_view(reinterpret_cast<const char*>(magic), got)) +
                               "'; PNM (P1-P6) and PAM (P7) are read");
    }
    const char kind = static_cast<char>(magic[1]);
    if (!(kind == '7' ? readHeaderPam(error) : readHeaderPnm(kind, error))) return false;

    const TupleKind* tuple = nullptr;
    std::string_view type = tupleType_;
    // Only the local view gets the default, so tupleType() still reports "" for a PAM header
    // without the line. At another DEPTH the view stays empty, matches no table entry and leads to
    // the DEPTH message below.
    if (type.empty() && kind == '7') type = depth_ == 1 ? "GRAYSCALE" : depth_ == 3 ? "RGB" : "";
    for (const TupleKind& k : kTupleKinds) {
        if (k.name == type) tuple = &k;
    }
    if (tuple == nullptr) {
        return fail(error, tupleType_.empty()
                               ? "DEPTH " + std::to_string(depth_) + " without a TUPLTYPE; say what the samples are (" +
                                     "TUPLTYPE CMYK for ink, RGB_ALPHA, GRAYSCALE_ALPHA)"
                               : "TUPLTYPE '" + printable(tupleType_) +
                                     "' is not one that is printed (BLACKANDWHITE, GRAYSCALE, RGB, their _ALPHA forms, "
                                     "CMYK, CMYKk)");
    }
    if (tuple->depth != depth_) {
        return fail(error, "DEPTH " + std::to_string(depth_) + ", but TUPLTYPE " + std::string(tuple->name) + " has " +
                               std::to_string(tuple->depth) + " element" + (tuple->depth == 1 ? "" : "s"));
    }
    // The prefix test covers the _ALPHA form too.
    if (type.starts_with("BLACKANDWHITE") && maxval_ != 1) {
        return fail(error, "MAXVAL " + std::to_string(maxval_) + ", but a BLACKANDWHITE image has MAXVAL 1");
    }
    alpha_ = tuple->alpha;
    // The format describes the lines readLine delivers, not the file: `channels` leaves alpha out.
    // MAXVAL 255 still gives one byte a sample, 256 gives two.
    format_ = PageFormat{};
    format_.width = width_;
    format_.height = height_;
    format_.channels = tuple->channels;
    format_.meaning = tuple->meaning;
    format_.maxval = maxval_;
    format_.bytesPerSample = maxval_ > 255 ? 2 : 1;
    format = format_;
    // Set only after every header check has passed, so a refused header leaves no page to read
    // lines from.
    inPage_ = true;
    line_ = 0;
    return true;
}

bool NetpbmReader::readHeaderPam(std::string& error) {
    width_ = height_ = depth_ = maxval_ = 0;
    tupleType_.clear();
    encoding_ = Encoding::Raw;
    // The rest of the magic line must be blank.
    int c = get();
    if (!isSpace(c)) return fail(error, "header: unexpected text after P7");
    while (c >= 0 && c != '\n') {
        if (!isSpace(c)) return fail(error, "header: unexpected text after P7");
        c = get();
    }
    bool haveW = false, haveH = false, haveD = false, haveM = false;
    // Starts at 3 for 'P', '7' and the newline; each line then adds its length and its newline.
    std::size_t headerBytes = 3;
    int lineNo = 1;
    std::string line;
    for (;;) {
        line.clear();
        ++lineNo;
        c = get();
        while (c >= 0 && c != '\n') {
            line += static_cast<char>(c);
            // Checked as each byte arrives, so a header without newlines stops at its 4097th byte
            // instead of filling memory.
            if (line.size() > kMaxHeaderLine) {
                return fail(error, "header: line " + std::to_string(lineNo) + " is longer than " +
                                       std::to_string(kMaxHeaderLine) + " bytes");
            }
            c = get();
        }
        headerBytes += line.size() + 1;
        // This comes before the line is looked at, so ENDHDR itself must end in a newline. The
        // image's first byte is the one after that newline.
        if (c < 0) return fail(error, "header: the data ends before ENDHDR");
        if (headerBytes > kMaxHeaderBytes) {
            return fail(error, "header: longer than " + std::to_string(kMaxHeaderBytes) + " bytes without ENDHDR");
        }
        const std::string_view text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        std::size_t split = 0;
        while (split < text.size() && !isSpace(static_cast<unsigned char>(text[split]))) ++split;
        const std::string_view key = text.substr(0, split);
        const std::string_view value = trim(text.substr(split));
        if (key == "ENDHDR") {
            if (!value.empty()) return fail(error, "header: text after ENDHDR");
            break;
        }
        if (key == "TUPLTYPE") {
            // Several TUPLTYPE lines join with a blank between them, so this key, unlike the four
            // numeric ones, may be repeated.
            if (!tupleType_.empty()) tupleType_ += ' ';
            tupleType_ += value;
            continue;
        }
        // The chain below picks the member to fill, its flag and its upper limit by key; a null
        // `field` afterwards means that the key is unknown.
        std::uint32_t* field = nullptr;
        bool* seen = nullptr;
        std::uint32_t hi = 0;
        if (key == "WIDTH")
            field = &width_, seen = &haveW, hi = kNetpbmMaxWidth;
        else if (key == "HEIGHT")
            field = &height_, seen = &haveH, hi = kNetpbmMaxHeight;
        else if (key == "DEPTH")
            field = &depth_, seen = &haveD, hi = 16;
        else if (key == "MAXVAL")
            field = &maxval_, seen = &haveM, hi = 65535;
        if (field == nullptr) return fail(error, "header: unknown line '" + printable(text) + "'");
        if (*seen) return fail(error, "header: " + std::string(key) + " given twice");
        long long v = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // The number must take up the whole value, so '12a' is refused here. '-5' does parse, and
        // is then refused by the range check.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
            return fail(error, "header: " + std::string(key) + " '" + printable(value) + "' is not a number");
        }
        if (v < 1 || v > hi) {
            return fail(error, "header: " + std::string(key) + " " + std::to_string(v) + " is outside 1.." +
                                   std::to_string(hi));
        }
        *field = static_cast<std::uint32_t>(v);
        *seen = true;
    }
    const char* missing = !haveW ? "WIDTH" : !haveH ? "HEIGHT" : !haveD ? "DEPTH" : !haveM ? "MAXVAL" : nullptr;
    if (missing != nullptr) return fail(error, std::string("header: no ") + missing + " line");
    return true;
}

// A header number of a PNM file, after white space and comments.
bool NetpbmReader::readPnmNumber(std::uint32_t lo, std::uint32_t hi, const char* what, std::uint32_t& value,
                                 std::string& error) {
    // `c` is always one byte ahead of what has been examined. In a comment the inner loop stops at
    // the newline, and the get() after it goes on to the next line.
    int c = get();
    for (;;) {
        if (c == '#') {
            while (c >= 0 && c != '\n') c = get();
        } else if (!isSpace(c)) {
            break;
        }
        c = get();
    }
    if (c < '0' || c > '9') return fail(error, std::string("header: no ") + what);
    std::uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so v is at most `hi` before the next multiplication and a long
        // run of digits cannot overflow.
        if (v > hi) return fail(error, std::string("header: ") + what + " is above " + std::to_string(hi));
        c = get();
    }
    if (v < lo)
        return fail(error,
                    std::string("header: ") + what + " " + std::to_string(v) + " is below " + std::to_string(lo));
    // One white space character ends the number (and, after the last, the header).
    if (c >= 0 && !isSpace(c)) return fail(error, std::string("header: ") + what + " is not a number");
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool NetpbmReader::readHeaderPnm(char kind, std::string& error) {
    tupleType_.clear();
    if (!readPnmNumber(1, kNetpbmMaxWidth, "width", width_, error)) return false;
    if (!readPnmNumber(1, kNetpbmMaxHeight, "height", height_, error)) return false;
    const bool bits = kind == '1' || kind == '4';
    maxval_ = 1;
    // The bitmap kinds have no maxval in their header. Asking for one would take image data for a
    // number, so they keep the 1 set above.
    if (!bits && !readPnmNumber(1, 65535, "maxval", maxval_, error)) return false;
    const bool colour = kind == '3' || kind == '6';
    depth_ = colour ? 3 : 1;
    tupleType_ = bits ? "BLACKANDWHITE" : colour ? "RGB" : "GRAYSCALE";
    // The order of the tests matters: '1' is gone by the time kind <= '3' is tested, which leaves
    // '2' and '3' for Plain and '5' and '6' for Raw.
    encoding_ = kind == '1'   ? Encoding::PlainBits
                : kind == '4' ? Encoding::Bits
                : kind <= '3' ? Encoding::Plain
                              : Encoding::Raw;
    return true;
}

bool NetpbmReader::readPlainSample(std::uint32_t& value, std::string& error) {
    int c = get();
    while (isSpace(c) || c == '#') {
        if (c == '#') {
            while (c >= 0 && c != '\n') c = get();
        }
        c = get();
    }
    if (c < '0' || c > '9')
        return fail(error, c < 0 ? "the file ends in the middle of the image" : "a sample is not a number");
    if (encoding_ == Encoding::PlainBits) {
        value = static_cast<std::uint32_t>(c - '0');  // one digit each, white space optional
        return true;
    }
    std::uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        // The value is held at 1048576, which a long run of digits cannot overflow and which is
        // still above the largest MAXVAL, 65535, so the caller's check refuses it.
        v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(c - '0'), 1u << 20);
        c = get();
    }
    if (c >= 0 && !isSpace(c)) {
        // The byte after the number has been taken. A '#' is put back so that the next call sees
        // the start of the comment and skips it.
        if (c == '#')
            --pos_;
        else
            return fail(error, "a sample is not a number");
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool NetpbmReader::readLine(std::span<std::uint8_t> line, std::string& error) {
    error.clear();
    // True after a page's last line as well as after a failure, so a caller must stop at height
    // lines.
    if (!inPage_) {
        error = "internal: no page to read a line of";
        return false;
    }
    const std::size_t width = width_;
    const std::size_t depth = depth_;
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    const bool wide = format_.bytesPerSample == 2;
    if (line.size() < width * channels * (wide ? 2 : 1)) {
        error = "internal: line buffer too small";
        return false;
    }
    const std::size_t sampleBytes = wide ? 2 : 1;
    // Without alpha, depth equals channels, so the size check above also covers the width * depth
    // samples read here.
    if (encoding_ == Encoding::Raw && !alpha_) {
        // The file's samples are the line's, in the same order: read in
        // place, then put in native order and checked against MAXVAL.
        const std::size_t samples = width * depth;
        if (!readInto(line.data(), samples * sampleBytes))
            return fail(error, "the file ends in the middle of the image");
        const std::size_t above = wide ? nativeWideSamples(line.data(), samples, maxval_)
                                       : firstAbove(line.data(), samples, static_cast<std::uint8_t>(maxval_));
        if (above < samples) {
            std::uint32_t v = line[above];
            if (wide) {
                std::uint16_t v16 = 0;
                std::memcpy(&v16, line.data() + 2 * above, 2);
                v = v16;
            }
            // The index counts samples, not bytes: in an RGB line, index 7 is pixel 3, element 2.
            return fail(error, "pixel " + std::to_string(above / depth + 1) + ", element " +
                                   std::to_string(above % depth + 1) + ": sample " + std::to_string(v) +
                                   " is above MAXVAL " + std::to_string(maxval_));
        }
        // Closing the page with its last line means that nextPage has nothing to skip.
        if (++line_ == height_) inPage_ = false;
        return true;
    }
    if (encoding_ == Encoding::Bits) {
        // Eight pixels a file byte, 1 black: each byte gives eight
        // lightness samples at once.
        if (!readRaw((width + 7) / 8)) return fail(error, "the file ends in the middle of the image");
        // Width 13 takes two file bytes: the first gives pixels 0 to 7 through the table, the loop
        // after it takes pixels 8 to 12 from the top five bits of the second, and the three
        // padding bits are ignored.
        const std::size_t whole = width / 8;
        for (std::size_t i = 0; i < whole; ++i) std::memcpy(line.data() + 8 * i, &kBitLightness.bytes[raw_[i]], 8);
        for (std::size_t x = 8 * whole; x < width; ++x)
            line[x] = static_cast<std::uint8_t>(1u - ((raw_[x / 8] >> (7 - x % 8)) & 1u));
        if (++line_ == height_) inPage_ = false;
        return true;
    }
    switch (encoding_) {
        case Encoding::Raw:
            if (!readRaw(width * depth * sampleBytes)) return fail(error, "the file ends in the middle of the image");
            break;
        case Encoding::Bits:
            if (!readRaw((width + 7) / 8)) return fail(error, "the file ends in the middle of the image");
            break;
        default: break;
    }
    std::uint32_t element[16];
    for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t e = 0; e < depth; ++e) {
            std::uint32_t v = 0;
            const std::size_t i = x * depth + e;
            switch (encoding_) {
                case Encoding::Raw: v = wide ? (std::uint32_t{raw_[2 * i]} << 8 | raw_[2 * i + 1]) : raw_[i]; break;
                case Encoding::Bits: v = 1u - ((raw_[x / 8] >> (7 - x % 8)) & 1u); break;  // 1 is black
                case Encoding::PlainBits:
                    if (!readPlainSample(v, error)) return false;
                    // Must come before the inversion: readPlainSample returns digits up to 9 here,
                    // and 1u - v would wrap around for 2 or more.
                    if (v > 1) return fail(error, "pixel " + std::to_string(x + 1) + ": a PBM sample is 0 or 1");
                    v = 1u - v;
                    break;
                case Encoding::Plain:
                    if (!readPlainSample(v, error)) return false;
                    break;
            }
            // Alpha is checked along with the other elements, which keeps maxval_ - a below from
            // going under zero.
            if (v > maxval_) {
                return fail(error, "pixel " + std::to_string(x + 1) + ", element " + std::to_string(e + 1) +
                                       ": sample " + std::to_string(v) + " is above MAXVAL " + std::to_string(maxval_));
            }
            element[e] = v;
        }
        if (alpha_) {
            // Composited on white paper: the colour where alpha covers, white elsewhere.
            const std::uint64_t a = element[depth - 1];
            for (std::size_t e = 0; e + 1 < depth; ++e) {
                // Adding maxval_ / 2 rounds to nearest. Sample 100 with alpha 128 at MAXVAL 255
                // gives (12800 + 32385 + 127) / 255 = 177; alpha 0 gives 255, and alpha 255 leaves
                // the sample as it is.
                element[e] = static_cast<std::uint32_t>(
                    (element[e] * a + std::uint64_t{maxval_} * (maxval_ - a) + maxval_ / 2) / maxval_);
            }
        }
        // Copying only `channels` elements drops alpha, which is the last one.
        for (std::size_t e = 0; e < channels; ++e) {
            const std::size_t o = x * channels + e;
            if (wide) {
                const auto v16 = static_cast<std::uint16_t>(element[e]);
                std::memcpy(line.data() + 2 * o, &v16, 2);
            } else {
                line[o] = static_cast<std::uint8_t>(element[e]);
            }
        }
    }
    if (++line_ == height_) inPage_ = false;
    return true;
}

}  // namespace inkband::tool
