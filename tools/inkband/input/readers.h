// The readers behind openDocument. Each reads from a file descriptor it
// takes over (closing it when done) and gives its pages pixel for pixel.

#ifndef INKBAND_TOOL_INPUT_READERS_H
#define INKBAND_TOOL_INPUT_READERS_H

#include "pageSource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

namespace inkband::tool::input {

// Largest picture side taken; a line of the widest fits in a few megabytes.
inline constexpr std::uint32_t kMaxPictureWidth = 1u << 18;
inline constexpr std::uint32_t kMaxPictureHeight = 1u << 20;

// Each refuses a page of more than limits.pagePixels pixels, and holds no
// more than limits.pictureMemory bytes of it.
std::unique_ptr<PageSource> openPng(int fd, const DocumentLimits& limits, std::string& error);
std::unique_ptr<PageSource> openJpeg(int fd, const DocumentLimits& limits, std::string& error);
std::unique_ptr<PageSource> openTiff(int fd, const DocumentLimits& limits, std::string& error);

// Pages turned upright as their orientation says (PageFormat::orientation,
// the TIFF and EXIF values 1 to 8, as image viewers show them). A mirror is
// done line by line; a turn or a flip holds the page whole, at most
// `memory` bytes.
std::unique_ptr<PageSource> upright(std::unique_ptr<PageSource> pages, std::uint64_t memory);

// Refuses, in one line naming the limit, a page of `pixels` pixels past the
// page limit, or one that takes `counted` (all pages so far) past the
// document's; "" when it is within both.
std::string pixelLimitBroken(std::uint64_t pixels, std::uint64_t& counted, const DocumentLimits& limits);

// Renders a PDF or PostScript document (`kind` names it in messages) with
// Ghostscript at the job's resolution, fitted to its paper unless
// `geometry.fit` is None. The document is read from `fd`, which must be a
// regular file.
std::unique_ptr<PageSource> openGhostscript(int fd, const char* kind, const Geometry& geometry, std::string& error);

// Each page of `pictures` scaled to fit the paper of `geometry`, centred,
// with white (no ink) around it.
std::unique_ptr<PageSource> fitToPaper(std::unique_ptr<PageSource> pictures, const Geometry& geometry);

// A `Reader` (constructed from a stdio stream it owns, with ready() false
// when its decoder could not be made) over `fd`.
template <class Reader>
std::unique_ptr<PageSource> readThroughStdio(int fd, const char* format, const DocumentLimits& limits,
                                             std::string& error) {
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        error = "cannot read the file";
        return nullptr;
    }
    auto reader = std::make_unique<Reader>(file, limits);
    if (!reader->ready()) {
        error = std::string("out of memory for the ") + format + " reader";
        return nullptr;
    }
    return reader;
}

// "page N: " + what, the form of every page-level message.
std::string onPage(int page, const std::string& what);

// `pixels` pixels of `channels` samples and one alpha sample after them
// (samples of `bytesPerSample` bytes, native order, 0..maxval) laid on white:
// `channels` samples each into `out`. `in` and `out` may be the same.
void layOnWhite(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, int channels, int bytesPerSample,
                std::uint32_t maxval);

}  // namespace inkband::tool::input

#endif
