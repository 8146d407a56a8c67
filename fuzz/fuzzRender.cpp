// Fuzz target: `inkband render`'s path from a stream to pictures and PAM
// rows. The first input byte picks the mode (or none: the stream must name
// it), the rest is the stream. Besides no crash or hang: an accepted picture
// lies within the limits (the widest line of its pixel size, the tallest
// page), its size comes from ink the stream holds, and the rows written add
// up to the PAM's size. Rows without a line sent cost no decoding, so time
// follows the ink decoded (held by -timeout and the replay's budget).
#include <vector>

#include "fuzzSupport.h"
#include "inkband/reader.h"
#include "inkband/render.h"

namespace rn = inkband::render;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto& modes = inkband::kSupportedModes;
    const inkband::ModeFacts* mode = data[0] == 0xFF ? nullptr : &modes[data[0] % modes.size()];
    const std::span<const uint8_t> stream(data + 1, size - 1);
    rn::PictureOptions options;
    options.maxHeight = 1 + (data[0] & 0x7F) * 64;
    if (data[0] & 0x80) options.width = 1 + data[size - 1] * 16u;
    rn::StreamPictures pictures;
    std::string error;
    if (!pictures.open(stream, mode, options, error)) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(mode != nullptr && pictures.pageCount() >= 1);
    const int bits = mode->lineBits;
    rn::Picture pic;
    for (std::size_t n = 0; n < pictures.pageCount(); ++n) {
        if (!pictures.page(n, pic, error)) {
            FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
            return 0;
        }
        FUZZ_CHECK(pic.width >= 1 && pic.width <= static_cast<uint32_t>(inkband::maxLineWidth(bits)));
        FUZZ_CHECK(pic.height >= 1 && pic.height <= options.maxHeight);
        // Without --width the width is that of the ink: at most the longest line decoded.
        if (options.width == 0) {
            std::size_t longest = 1;
            for (const rn::PlaneView& v : pic.planes)
                if (v.page != nullptr)
                    for (const auto& line : v.page->lines)
                        longest = std::max(longest, line.size() * 8 / static_cast<std::size_t>(v.bits));
            FUZZ_CHECK(pic.width <= longest);
        }
        // The sink only counts: the work left is the decoding of lines sent.
        const std::size_t want = std::size_t{pic.width} * pic.height * pic.planes.size();
        std::size_t written = 0;
        FUZZ_CHECK(rn::writePam(pic, *mode, [&](const void*, std::size_t size) {
            written += size;
            return true;
        }));
        FUZZ_CHECK(written >= want && written <= want + 128);  // the rows and a short header
    }
    return 0;
}
