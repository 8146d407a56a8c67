/*
 * Recognizes a document's format by its first bytes, tells from its last bytes whether it arrived
 * whole, and gives length limits for IPP string values. The three functions are independent and
 * keep no state. The completeness check reads just the end of the spooled file, so its cost does
 * not grow with the document.
 */
#include "documentCheck.h"

#include <cups/ipp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace inkband::printerapp {
namespace {

bool startsWith(const unsigned char* head, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0;
}

// The last bytes of a file (at most LIMIT); empty when it cannot be read.
std::vector<unsigned char> tailOf(const char* path, long limit, long& fileSize) {
    // A size of -1 tells a file that cannot be opened or measured from an empty one, which gives 0
    // and an empty tail. With 5000 bytes and a limit of 1024, reading starts at 3976; a file
    // shorter than the limit is read whole.
    std::vector<unsigned char> tail;
    fileSize = -1;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return tail;
    if (std::fseek(f, 0, SEEK_END) == 0) fileSize = std::ftell(f);
    if (fileSize > 0) {
        const long n = std::min(fileSize, limit);
        tail.resize(static_cast<std::size_t>(n));
        if (std::fseek(f, fileSize - n, SEEK_SET) != 0 || std::fread(tail.data(), 1, tail.size(), f) != tail.size())
            tail.clear();
    }
    std::fclose(f);
    return tail;
}

bool contains(const std::vector<unsigned char>& bytes, std::string_view needle) {
    // The cast matters where char is signed: there '\xff' is -1 and would not equal the byte 255.
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(),
                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }) != bytes.end();
}

}  // namespace

const char* sniffFormat(const unsigned char* head, std::size_t size) {
    if (startsWith(head, size, "%PDF-")) return "application/pdf";
    if (startsWith(head, size, "%!")) return "application/postscript";
    if (startsWith(head, size, "\xff\xd8\xff")) return "image/jpeg";
    if (startsWith(head, size, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (startsWith(head, size, "RaS2PwgR")) return "image/pwg-raster";
    // The length is given because the mark ends in a NUL, which a plain literal would lose.
    if (startsWith(head, size, std::string_view("UNIRAST\0", 8))) return "image/urf";
    return nullptr;
}

// Returns the reason for refusing the document, or an empty string when its closing mark is found
// or its format has no check here.
std::string incompleteDocument(const char* path, const char* format) {
    if (path == nullptr || format == nullptr) return "the job has no document";
    const std::string_view f(format);
    // How far from the end the closing mark may lie: a PDF's %%EOF within
    // its last 1024 bytes, as readers look for it; a little slack for the
    // padding some writers leave after a JPEG's or a PNG's end.
    std::string_view mark;
    long window = 64;
    if (f == "image/jpeg") {
        mark = "\xff\xd9";
    } else if (f == "image/png") {
        // The chunk's name and its CRC, which is the same in every PNG because IEND carries no
        // data.
        mark = std::string_view("IEND\xae\x42\x60\x82", 8);
    } else if (f == "application/pdf") {
        mark = "%%EOF";
        window = 1024;
    } else {
        return {};
    }
    long size = 0;
    const std::vector<unsigned char> tail = tailOf(path, window, size);
    if (size < 0) return "the spooled document cannot be read";
    if (tail.empty() || !contains(tail, mark)) {
        return "the document ends early (" + std::to_string(size) + " bytes, no end of " +
               (f == "image/jpeg"  ? "image marker"
                : f == "image/png" ? "IEND chunk"
                                   : "file marker") +
               ")";
    }
    return {};
}

// The mask strips the flag bit CUPS may set on a tag, so that the cases match. 0 means that no
// limit is given here for the tag.
std::size_t longestValue(int valueTag) {
    switch (valueTag & IPP_TAG_CUPS_MASK) {
        case IPP_TAG_NAME:
        case IPP_TAG_NAMELANG:
        case IPP_TAG_KEYWORD:
        case IPP_TAG_MIMETYPE: return 255;
        case IPP_TAG_TEXT:
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_URI:
        case IPP_TAG_URISCHEME: return 1023;
        case IPP_TAG_CHARSET:
        case IPP_TAG_LANGUAGE: return 63;
        default: return 0;
    }
}

}  // namespace inkband::printerapp
