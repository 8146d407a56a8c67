// The Netpbm line reader's fast paths (samples read in place, PBM bytes
// expanded eight pixels at once, MAXVAL checked a block at a time) against a
// plain decoding of the same files: widths that end inside a block and inside
// a PBM byte, several pages, and the errors they must still find.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byteSource.h"
#include "netpbmReader.h"

namespace inkband::tool {
namespace {

struct Kind {
    const char* name;
    char magic;  // '4' PBM, '5' PGM, '6' PPM, '7' PAM
    int depth;
    unsigned maxval;
};

std::string headerOf(const Kind& k, int width, int height) {
    const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
    if (k.magic == '4') return "P4\n" + size;
    if (k.magic != '7') return std::string("P") + k.magic + "\n" + size + std::to_string(k.maxval) + "\n";
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
           std::to_string(k.depth) + "\nMAXVAL " + std::to_string(k.maxval) + "\nTUPLTYPE " +
           (k.depth == 4 ? "CMYK" : "GRAYSCALE") + "\nENDHDR\n";
}

// A file of one kind, `pages` images of width x height with samples drawn
// from a fixed sequence up to MAXVAL; `expected` gets each line's samples as
// the reader hands them over (16-bit ones native-endian).
std::string fileOf(const Kind& k, int width, int height, int pages, std::vector<std::vector<std::uint8_t>>& expected) {
    std::string file;
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    const bool wide = k.maxval > 255;
    for (int p = 0; p < pages; ++p) {
        file += headerOf(k, width, height);
        for (int y = 0; y < height; ++y) {
            std::vector<std::uint8_t> line;
            if (k.magic == '4') {
                std::vector<std::uint8_t> bytes((width + 7) / 8, 0);
                for (int x = 0; x < width; ++x) {
                    const unsigned black = next() & 1u;
                    bytes[x / 8] = static_cast<std::uint8_t>(bytes[x / 8] | black << (7 - x % 8));
                    line.push_back(static_cast<std::uint8_t>(1 - black));
                }
                // Padding bits after the last pixel are not samples.
                if (width % 8 != 0) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0xFFu >> (width % 8)));
                file.append(bytes.begin(), bytes.end());
            } else {
                for (int i = 0; i < width * k.depth; ++i) {
                    const auto v = static_cast<std::uint16_t>(next() % (k.maxval + 1));
                    if (wide) {
                        file += static_cast<char>(v >> 8);
                        file += static_cast<char>(v & 0xFF);
                        std::uint8_t native[2];
                        std::memcpy(native, &v, 2);
                        line.insert(line.end(), native, native + 2);
                    } else {
                        file += static_cast<char>(v);
                        line.push_back(static_cast<std::uint8_t>(v));
                    }
                }
            }
            expected.push_back(line);
        }
    }
    return file;
}

// Every line of every page of `file`; the error of the first failure, or "".
std::string readAll(const std::string& file, std::vector<std::vector<std::uint8_t>>& lines) {
    std::FILE* f = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
    if (f == nullptr) return "fmemopen failed";
    ByteSource source;
    std::string error;
    if (!source.open(f, error)) {
        std::fclose(f);
        return error;
    }
    NetpbmReader reader(source);
    PageFormat format;
    while (reader.nextPage(format, error)) {
        std::vector<std::uint8_t> line(std::size_t{format.width} * format.channels * format.bytesPerSample);
        for (std::uint32_t y = 0; y < format.height; ++y) {
            if (!reader.readLine(line, error)) break;
            lines.push_back(line);
        }
        if (!error.empty()) break;
    }
    std::fclose(f);
    return error;
}

const Kind kKinds[] = {
    {"PBM", '4', 1, 1},
    {"PGM 8-bit", '5', 1, 255},
    {"PGM three levels", '5', 1, 2},
    {"PGM 16-bit", '5', 1, 65535},
    {"PGM 12-bit", '5', 1, 4095},
    {"PPM", '6', 3, 255},
    {"PAM CMYK two levels", '7', 4, 1},
    {"PAM gray 16-bit", '7', 1, 1000},
};

TEST(NetpbmFastPaths, EveryKindGivesTheSamplesOfAPlainDecoding) {
    // Widths within one check block, ending inside one, and ending inside a
    // PBM byte after whole bytes.
    for (const Kind& k : kKinds) {
        for (const int width : {1, 7, 64, 200, 333}) {
            std::vector<std::vector<std::uint8_t>> expected, lines;
            const std::string file = fileOf(k, width, 3, 2, expected);
            EXPECT_EQ(readAll(file, lines), "") << k.name << " width " << width;
            EXPECT_EQ(lines, expected) << k.name << " width " << width;
        }
    }
}

TEST(NetpbmFastPaths, ASampleAboveMaxvalIsFoundWhereverItIs) {
    struct Case {
        Kind kind;
        int at;  // sample index within the second line
        const char* message;
    };
    const Case cases[] = {
        {{"PGM three levels", '5', 1, 2}, 0, "page 1, line 2: pixel 1, element 1: sample 3 is above MAXVAL 2"},
        {{"PGM three levels", '5', 1, 2}, 130, "page 1, line 2: pixel 131, element 1: sample 3 is above MAXVAL 2"},
        {{"PGM three levels", '5', 1, 2}, 199, "page 1, line 2: pixel 200, element 1: sample 3 is above MAXVAL 2"},
        {{"PAM CMYK", '7', 4, 1}, 4 * 70 + 2, "page 1, line 2: pixel 71, element 3: sample 3 is above MAXVAL 1"},
        {{"PGM 12-bit", '5', 1, 4095}, 199, "page 1, line 2: pixel 200, element 1: sample 4096 is above MAXVAL 4095"},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::uint8_t>> expected, lines;
        std::string file = fileOf(c.kind, 200, 3, 1, expected);
        const std::size_t header = headerOf(c.kind, 200, 3).size();
        const bool wide = c.kind.maxval > 255;
        const std::size_t lineBytes = 200u * c.kind.depth * (wide ? 2 : 1);
        const std::size_t at = header + lineBytes + static_cast<std::size_t>(c.at) * (wide ? 2 : 1);
        if (wide) {
            file[at] = 0x10;  // 4096
            file[at + 1] = 0;
        } else {
            file[at] = 3;
        }
        EXPECT_EQ(readAll(file, lines), c.message) << c.kind.name;
        EXPECT_EQ(lines.size(), 1u) << c.kind.name;
    }
}

TEST(NetpbmFastPaths, AFileEndingInALineSaysSo) {
    for (const Kind& k : kKinds) {
        std::vector<std::vector<std::uint8_t>> expected, lines;
        std::string file = fileOf(k, 100, 2, 1, expected);
        file.resize(file.size() - 3);
        EXPECT_EQ(readAll(file, lines), "page 1, line 2: the file ends in the middle of the image") << k.name;
        EXPECT_EQ(lines.size(), 1u) << k.name;
    }
}

}  // namespace
}  // namespace inkband::tool
