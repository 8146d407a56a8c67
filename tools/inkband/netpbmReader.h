// Netpbm images as pages: PAM (P7) and the PNM formats, PBM (P1, P4), PGM
// (P2, P5) and PPM (P3, P6), from a plain, gzip- or xz-compressed file, one
// image after another as Netpbm reads a multi-image file (white space, then
// the end of the file or the next image).
//
// Samples keep Netpbm's meaning of each tuple type. BLACKANDWHITE, GRAYSCALE
// and RGB are light, 0 = black (PBM's 1 = black becomes lightness 0); CMYK is
// ink, 0 = no ink, and so is CMYKk, the tool's own five inks C M Y K k. The
// _ALPHA forms of the light types are composited on white paper, so a page
// never carries alpha. An image without TUPLTYPE is GRAYSCALE at DEPTH 1 and
// RGB at DEPTH 3, as Netpbm takes it.
//
// The reader is strict: every PAM header line is a known keyword or a
// comment, WIDTH, HEIGHT, DEPTH and MAXVAL each appear once within their
// limits, and a sample above MAXVAL is an error. It holds one line at most,
// and that only as its bytes arrive.

#ifndef INKBAND_TOOL_NETPBMREADER_H
#define INKBAND_TOOL_NETPBMREADER_H

#include "byteSource.h"
#include "pageSource.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace inkband::tool {

// Limits of what the reader accepts.
inline constexpr std::uint32_t kNetpbmMaxWidth = 1u << 20;
inline constexpr std::uint32_t kNetpbmMaxHeight = 1u << 24;

class NetpbmReader final : public PageSource {
public:
    explicit NetpbmReader(ByteSource& source) : source_(source) {}

    bool nextPage(PageFormat& format, std::string& error) override;
    bool readLine(std::span<std::uint8_t> line, std::string& error) override;
    // The tuple type of the current page as its header gives it, "" when none.
    const std::string& tupleType() const { return tupleType_; }

private:
    enum class Encoding { Raw, Plain, Bits, PlainBits };

    int get();   // next byte or -1
    int peek();  // next byte without taking it, or -1
    bool fail(std::string& error, const std::string& what);
    bool readHeaderPam(std::string& error);
    bool readHeaderPnm(char kind, std::string& error);
    bool readPnmNumber(std::uint32_t lo, std::uint32_t hi, const char* what, std::uint32_t& value, std::string& error);
    bool readRaw(std::size_t n);                      // n file bytes into raw_, grown as they arrive
    bool readInto(std::uint8_t* out, std::size_t n);  // n file bytes into out
    bool readPlainSample(std::uint32_t& value, std::string& error);
    bool skipRestOfPage(std::string& error);

    ByteSource& source_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(std::size_t{1} << 16);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    int page_ = 0;            // pages begun
    std::uint32_t line_ = 0;  // lines of the current page read
    bool inPage_ = false;

    // The current image as its file gives it.
    std::uint32_t width_ = 0, height_ = 0, depth_ = 0, maxval_ = 0;
    std::string tupleType_;
    Encoding encoding_ = Encoding::Raw;
    bool alpha_ = false;  // the last element is alpha, composited on white
    PageFormat format_;
    std::vector<std::uint8_t> raw_;  // one line of file bytes
};

}  // namespace inkband::tool

#endif
