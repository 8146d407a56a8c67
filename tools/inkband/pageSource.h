// The pages `inkband print` reads: a document, page by page and line by line,
// whatever its file format, and where a picture goes on the paper.

#ifndef INKBAND_TOOL_PAGESOURCE_H
#define INKBAND_TOOL_PAGESOURCE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace inkband::tool {

enum class Meaning { Light, Ink };  // Light: gray/RGB lightness, 0 = black; Ink: CMYK ink amount, 0 = no ink

struct PageFormat {
    uint32_t width = 0, height = 0;
    int channels = 0;  // 1 gray, 3 RGB, 4 CMYK (5: C M Y K k, ink, from the Netpbm reader only)
    Meaning meaning = Meaning::Light;
    uint32_t maxval = 255;            // samples run 0..maxval
    int bytesPerSample = 1;           // 1, or 2 (16-bit samples as native-endian uint16_t in the line)
    double xdpi = 0, ydpi = 0;        // 0: not known (the job's resolution applies)
    std::vector<uint8_t> iccProfile;  // the input's embedded profile, if any
    int orientation = 1;              // how the stored rows are turned (TIFF/EXIF 1..8); 1 once applied
};

// A document, page by page and line by line: never more than a few lines held.
class PageSource {
public:
    virtual ~PageSource() = default;
    // Starts the next page: true with `format` set; false at the end (error empty) or on failure (error set:
    // one line naming the page and the problem; the caller adds the file name).
    virtual bool nextPage(PageFormat& format, std::string& error) = 0;
    // The page's next line, width * channels samples of bytesPerSample bytes, into `line`.
    virtual bool readLine(std::span<uint8_t> line, std::string& error) = 0;
    // Between nextPage and the page's first line: the page is wanted at no
    // less than `width` x `height` pixels, and a reader that gives it smaller
    // at less cost (a JPEG decoded at a scale) may do so; `format` then says
    // how its lines come, its resolution scaled with it. By default the page
    // stays as it is.
    virtual void reduceTo(uint32_t width, uint32_t height, PageFormat& format) {
        (void)width;
        (void)height;
        (void)format;
    }
};

// What a document or picture may cost before it is refused; each is an
// option of `print` (options.h) for the rare file that needs more.
struct DocumentLimits {
    uint64_t pagePixels = uint64_t{1} << 28;  // --max-pixels: pixels decoded or rendered for one page
    // --max-document-pixels: all pages' pixels, decoded and printed (each counted on its own); 32 A4 pages at 360 dpi
    uint64_t documentPixels = 400'000'000;
    uint64_t pictureMemory = uint64_t{256} << 20;  // --max-picture-memory: a picture held whole (JPEG, PNG, turns)
    int renderSeconds = 15;                        // --render-seconds: Ghostscript's processor time
    uint64_t renderMemory = uint64_t{512} << 20;   // --render-memory: Ghostscript's address space
};

// Where a picture goes on the page, and the limits of the job.
struct Geometry {
    double paperWidthPt = 595.0, paperHeightPt = 842.0;  // --paper: A4 (default), Letter, or WxH with a unit
    int xdpi = 360, ydpi = 360;                          // --resolution
    // Auto: pictures and documents fitted and centred, Netpbm pixel for pixel.
    enum class Fit { Auto, Fit, None } fit = Fit::Auto;
    // What Ghostscript is asked for, for documents: colour pages (RGB), gray
    // pages (for modes that print black only: a third of the bytes, and
    // Ghostscript makes them faster), or, with Auto, gray when a first look
    // at the document's first page finds no colour on it and colour else.
    enum class Render { Colour, Gray, Auto } render = Render::Colour;
    // Threads that fit pictures to the paper; 0: one for each processor the
    // process may run on, at most 4.
    int threads = 0;
    // Ghostscript children that render a PDF's pages in turn; 0: one for
    // each processor the process may run on but one, at most 3.
    int renderers = 0;
    DocumentLimits limits;
};

}  // namespace inkband::tool

#endif
