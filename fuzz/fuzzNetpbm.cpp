// Fuzz target: any bytes as the file `inkband print` reads, through the
// decompressor and the Netpbm reader, page by page and line by line as print
// takes them. Besides no crash, hang or leak: every page's format is one
// print knows, no sample is above MAXVAL, and the reader's memory follows
// the bytes that arrived (libFuzzer's -rss_limit_mb and -timeout, and the
// replay's budget, hold it to that).
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzzSupport.h"
#include "inkband/facts/modeFacts.h"
#include "netpbmReader.h"

namespace tool = inkband::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    tool::ByteSource bytes;
    std::string error;
    if (bytes.open(file, error)) {
        tool::NetpbmReader reader(bytes);
        std::vector<uint8_t> line;
        tool::PageFormat f;
        for (int page = 0; page < 16 && reader.nextPage(f, error); ++page) {
            FUZZ_CHECK(error.empty());
            FUZZ_CHECK(f.channels == 1 || f.channels == 3 || f.channels == 4 || f.channels == 5);
            FUZZ_CHECK((f.meaning == tool::Meaning::Ink) ==
                       (f.channels >= 4 && reader.tupleType().starts_with("CMYK")));
            FUZZ_CHECK(f.maxval >= 1 && f.maxval <= 65535 && f.bytesPerSample == (f.maxval > 255 ? 2 : 1));
            FUZZ_CHECK(f.width >= 1 && f.height >= 1);
            // Print takes pages no wider than the widest line; the others are read past.
            if (f.width > static_cast<uint32_t>(inkband::kMaxAcceptedWidth)) continue;
            line.assign(std::size_t{f.width} * static_cast<std::size_t>(f.channels) *
                            static_cast<std::size_t>(f.bytesPerSample),
                        0);
            bool ok = true;
            for (uint32_t y = 0; y < f.height && ok; ++y) {
                ok = reader.readLine(line, error);
                for (std::size_t i = 0; ok && i < line.size() / static_cast<std::size_t>(f.bytesPerSample); ++i) {
                    uint32_t v = line[i];
                    if (f.bytesPerSample == 2) {
                        uint16_t v16;
                        std::memcpy(&v16, line.data() + 2 * i, 2);
                        v = v16;
                    }
                    FUZZ_CHECK(v <= f.maxval);
                }
            }
            if (!ok) {
                FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
                break;
            }
            // Pages left after the first line leave the reader to skip the rest.
            if ((size & 3) == 1) break;
        }
        FUZZ_CHECK(error.find('\n') == std::string::npos);
    }
    std::fclose(file);
    return 0;
}
