// Telling the input formats apart by their first bytes, and opening each.

#include "document.h"

#include "readers.h"

#include "inkband/spawn/boundedChild.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace inkband::tool {

namespace input {

// Libraries' and Ghostscript's words come through as one printable line.
std::string onPage(int page, const std::string& what) {
    return "page " + std::to_string(page) + ": " + spawn::printableLine(what, 400);
}

// Returns an empty string while both limits hold. `counted` is the caller's running total across
// pages; a page over its own limit is refused before being added. With a document limit of 100,
// pages of 60 and 50 pixels bring it to 110, so the second is refused.
std::string pixelLimitBroken(std::uint64_t pixels, std::uint64_t& counted, const DocumentLimits& limits) {
    if (pixels > limits.pagePixels)
        return "a page of " + std::to_string(pixels) + " pixels, over the limit of " +
               std::to_string(limits.pagePixels) + " (--max-pixels)";
    counted += pixels;
    if (counted > limits.documentPixels)
        return "the pages so far have " + std::to_string(counted) + " pixels, over the document's limit of " +
               std::to_string(limits.documentPixels) + " (--max-document-pixels)";
    return {};
}

}  // namespace input

namespace {

enum class Kind { Unknown, Png, Jpeg, Tiff, Pdf, PostScript };

bool startsWith(std::span<const std::uint8_t> head, std::string_view magic) {
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

// The sv literals keep their zero bytes in the length: "II*\0"sv compares four bytes, where a
// plain C string would end after three. Signatures fixed at the start are tried before the looser
// search for a PDF header.
Kind kindOf(std::span<const std::uint8_t> head) {
    using namespace std::string_view_literals;
    if (startsWith(head, "\x89PNG\r\n\x1a\n"sv)) return Kind::Png;
    if (startsWith(head, "\xFF\xD8\xFF"sv)) return Kind::Jpeg;
    if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv) || startsWith(head, "II+\0"sv) ||
        startsWith(head, "MM\0+"sv))
        return Kind::Tiff;
    if (startsWith(head, "%!"sv) || startsWith(head, "\xC5\xD0\xD3\xC6"sv)) return Kind::PostScript;
    // A PDF may have a few bytes of anything before its header.
    const std::string_view text(reinterpret_cast<const char*>(head.data()), std::min<std::size_t>(head.size(), 1024));
    // The whole marker must lie within the first 1024 bytes, so it can start at offset 1019 at the
    // latest.
    if (text.find("%PDF-") != std::string_view::npos) return Kind::Pdf;
    return Kind::Unknown;
}

// Standard input copied to an unlinked temporary file: libtiff and
// Ghostscript's PDF reader need to seek.
int spoolStandardInput(std::span<const std::uint8_t> head, std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/inkband-input-XXXXXX";
    // mkostemp writes the chosen name over the X's, hence the mutable buffer.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot make a temporary file for standard input: " + std::string(std::strerror(errno));
        return -1;
    }
    // With its name gone, the file lasts only as long as its descriptor, so no later path has to
    // delete it.
    unlink(name.c_str());
    auto writeAll = [fd](const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            // write may take fewer bytes than asked, so the loop moves on by what was taken and
            // retries when a signal interrupts it.
            const ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    };
    // These bytes have already been consumed from standard input, so they must go in ahead of the
    // rest.
    bool ok = writeAll(head.data(), head.size());
    std::uint8_t buffer[1 << 16];
    while (ok) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        if (n == 0) {
            ok = !std::ferror(stdin);
            break;
        }
        ok = writeAll(buffer, n);
    }
    // Writing left the offset at the end of the file; rewinding lets a reader start at the first
    // byte.
    if (!ok || lseek(fd, 0, SEEK_SET) != 0) {
        error = "cannot copy standard input to a temporary file: " + std::string(std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<PageSource> openDocument(const std::string& path, std::span<const std::uint8_t> head,
                                         const Geometry& geometry, std::string& error) {
    // Callers tell an unknown format from a failed open by whether `error` is empty, so an old
    // message must not survive.
    error.clear();
    const Kind kind = kindOf(head);
    // Decided before spooling, so for an unknown format nothing beyond `head` has been taken from
    // standard input.
    if (kind == Kind::Unknown) return nullptr;

    int fd = -1;
    if (path == "-") {
        fd = spoolStandardInput(head, error);
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) error = std::strerror(errno);
    }
    if (fd < 0) return nullptr;

    std::unique_ptr<PageSource> pictures;
    switch (kind) {
        // Ghostscript's pages return directly: its device arguments already fit them to the paper,
        // so they skip the turning and scaling below. openGhostscript closes `fd` itself, whether
        // it succeeds or fails.
        case Kind::Pdf: return input::openGhostscript(fd, "PDF", geometry, error);
        case Kind::PostScript: return input::openGhostscript(fd, "PostScript", geometry, error);
        case Kind::Png: pictures = input::openPng(fd, geometry.limits, error); break;
        case Kind::Jpeg: pictures = input::openJpeg(fd, geometry.limits, error); break;
        case Kind::Tiff: pictures = input::openTiff(fd, geometry.limits, error); break;
        case Kind::Unknown: break;
    }
    if (!pictures) return nullptr;
    // Turning comes before fitting because a quarter turn swaps width and height: a 3000 x 2000
    // picture becomes 2000 x 3000, and the scale must be worked out from that shape.
    pictures = input::upright(std::move(pictures), geometry.limits.pictureMemory);
    if (geometry.fit == Geometry::Fit::None) return pictures;
    return input::fitToPaper(std::move(pictures), geometry);
}

}  // namespace inkband::tool

namespace inkband::tool::input {

// Each input pixel is `channels` colour samples followed by alpha, and the output drops the alpha.
// Colours must not be premultiplied, and `maxval`, which stands for white, must not be zero
// because blend divides by it.
void layOnWhite(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, int channels, int bytesPerSample,
                std::uint32_t maxval) {
    const std::uint64_t max = maxval;
    // Weighted mean of sample and white, rounded to nearest by adding max / 2. With max 255, v 100
    // and a 128: (12800 + 32385 + 127) / 255 = 177. Alpha at max gives v back; alpha 0 gives
    // white.
    auto blend = [max](std::uint64_t v, std::uint64_t a) { return (v * a + max * (max - a) + max / 2) / max; };
    if (bytesPerSample == 1) {
        for (std::size_t i = 0; i < pixels; ++i, in += channels + 1, out += channels) {
            // An alpha above max would make the unsigned max - a wrap around.
            const std::uint64_t a = std::min<std::uint64_t>(in[channels], max);
            for (int c = 0; c < channels; ++c)
                out[c] = static_cast<std::uint8_t>(blend(std::min<std::uint64_t>(in[c], max), a));
        }
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i, in += 2 * (channels + 1), out += 2 * channels) {
        // Room for four colour samples and alpha, so `channels` may be at most 4. Copying through
        // this array avoids 16-bit access to byte buffers that may not be aligned for it.
        std::uint16_t s[5];
        std::memcpy(s, in, 2 * static_cast<std::size_t>(channels + 1));
        const std::uint64_t a = std::min<std::uint64_t>(s[channels], max);
        for (int c = 0; c < channels; ++c)
            s[c] = static_cast<std::uint16_t>(blend(std::min<std::uint64_t>(s[c], max), a));
        std::memcpy(out, s, 2 * static_cast<std::size_t>(channels));
    }
}

}  // namespace inkband::tool::input
