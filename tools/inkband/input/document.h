// Opening the files users have as pages to print: PNG, JPEG and TIFF
// pictures, and PDF and PostScript documents rendered by Ghostscript.

#ifndef INKBAND_TOOL_INPUT_DOCUMENT_H
#define INKBAND_TOOL_INPUT_DOCUMENT_H

#include "pageSource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace inkband::tool {

// Opens `path` ("-": standard input) by its first bytes, `head` (at least the
// first 1024 bytes, or the whole file if shorter). For standard input `head`
// must be all that was read from it so far: the rest is read after it.
//
// A picture (PNG, JPEG, TIFF; a TIFF may hold several pages) is turned upright
// by its orientation and scaled to fit the paper and centred, white outside,
// unless `geometry.fit` is None: then each page is the picture's own pixels.
// A PDF or PostScript document is rendered by Ghostscript at the job's
// resolution, one page after another, each fitted to the paper (None: at its
// own size). Everything is read within `geometry.limits`.
//
// Returns null with `error` empty for a file that is none of these, and null
// with `error` set (one sentence) for one that is but cannot be read.
std::unique_ptr<PageSource> openDocument(const std::string& path, std::span<const std::uint8_t> head,
                                         const Geometry& geometry, std::string& error);

}  // namespace inkband::tool

#endif
