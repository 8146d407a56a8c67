/*
 * Reads a PAM file, plain or xz-compressed, into one record per page; a file may hold several
 * pages one after another. The file is loaded whole, unpacked in memory if it starts with the xz
 * mark, and then walked header by header, with pos moving past each page's samples. Apart from
 * this, corpusDir names the folder the corpus pages are looked for in.
 */
#include "support/pam.h"

#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace inkband::test {
namespace {

bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool unxz(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return false;
    out.resize(in.size() * 8 + 4096);
    stream.next_in = in.data();
    stream.avail_in = in.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        // The first size is a guess, 12096 bytes for 1000 packed ones, and is doubled whenever it
        // fills up. resize may move the buffer, so next_out is worked out again from data().
        if (stream.avail_out == 0) {
            const std::size_t used = out.size();
            out.resize(used * 2);
            stream.next_out = out.data() + used;
            stream.avail_out = out.size() - used;
        }
        // With LZMA_CONCATENATED the decoder reports the end only under LZMA_FINISH. Input cut
        // short ends the loop with an error code, and unxz returns false.
        ret = lzma_code(&stream, LZMA_FINISH);
    }
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return ret == LZMA_STREAM_END;
}

}  // namespace

// Pages are appended to the vector, and those read before a bad one stay there when false is
// returned. An empty file gives true and no pages.
bool readPamFile(const std::string& path, std::vector<PamPage>& pages, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    if (bytes.size() > 6 && bytes[0] == 0xFD && bytes[1] == '7' && bytes[2] == 'z') {
        std::vector<uint8_t> plain;
        if (!unxz(bytes, plain)) {
            error = "cannot decompress " + path;
            return false;
        }
        bytes.swap(plain);
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end =
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find("ENDHDR\n", pos);
        if (end == std::string::npos || bytes[pos] != 'P' || bytes[pos + 1] != '7') {
            error = "no PAM header at byte " + std::to_string(pos);
            return false;
        }
        std::istringstream header(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(pos) + 2,
                                              bytes.begin() + static_cast<std::ptrdiff_t>(end)));
        PamPage page;
        std::string key;
        // A key not known here, such as the # of a comment, has the rest of its line dropped.
        while (header >> key) {
            if (key == "WIDTH")
                header >> page.width;
            else if (key == "HEIGHT")
                header >> page.height;
            else if (key == "DEPTH")
                header >> page.depth;
            else if (key == "MAXVAL")
                header >> page.maxval;
            else if (key == "TUPLTYPE") {
                std::string type;
                header >> type;
                page.lightness = type == "GRAYSCALE";
            } else
                std::getline(header, key);
        }
        pos = end + 7;
        const std::size_t size = static_cast<std::size_t>(page.width) * page.height * page.depth;
        // Samples are read as one byte each, so a maxval above 255 is refused. A 64 by 2 page of
        // depth 4 needs 512 bytes after its header.
        if (page.maxval > 255 || size == 0 || bytes.size() - pos < size) {
            error = "bad or truncated PAM page";
            return false;
        }
        page.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
        pos += size;
        pages.push_back(std::move(page));
    }
    return true;
}

std::string corpusDir() {
#ifdef INKBAND_CORPUS_DIR
    if (std::filesystem::is_directory(INKBAND_CORPUS_DIR)) return INKBAND_CORPUS_DIR;
#endif
    return {};
}

}  // namespace inkband::test
