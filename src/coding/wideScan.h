// Wide scans over line bytes: the searches that the extent scan, the line
// coder and the dot-level separation spend their time in.
//
// Every operation comes in three builds that give the same results: a
// portable one that looks at eight bytes at a time, one with 16-byte SSE2
// compares (the x86-64 baseline) and one with 32-byte AVX2 compares, taken
// only when the processor and the operating system support it. The plain
// entry points choose the widest build that the processor runs; the builds
// are also callable one by one, so that tests can compare each of them with
// the byte loops they replace. None of them reads a byte outside the range
// it is given, and none keeps state.
#pragma once

#include <cstdint>

namespace inkband {

// The kinds of build; `available` tells which ones this processor runs.
enum class WideBuild : int { Portable = 0, Sse2 = 1, Avx2 = 2 };
bool wideBuildAvailable(WideBuild build);
// The build the plain entry points use: the widest one the processor runs,
// chosen on the first call.
WideBuild wideBuildInUse();

// Index of the first nonzero byte of data[begin .. end - 1], or end.
int32_t firstNonzeroByte(const uint8_t* data, int32_t begin, int32_t end);
// Index of the last nonzero byte of data[begin .. end - 1], or begin - 1.
int32_t lastNonzeroByte(const uint8_t* data, int32_t begin, int32_t end);
// The same two scans of the build in use, to call directly where they run
// for plane after plane.
using ExtentScan = int32_t (*)(const uint8_t* data, int32_t begin, int32_t end);
ExtentScan firstNonzeroScanInUse();
ExtentScan lastNonzeroScanInUse();
// The first j >= from with in[j] != v, or n.
int32_t runEnd(const uint8_t* in, int32_t from, int32_t n, uint8_t v);

// One input line through two byte tables at once: outA[x] = tableA[in[x]]
// and outB[x] = tableB[in[x]] for x in first .. n - 1, and outA, outB 0 for
// x below first. Both tables map 0 to 0. The tables come with the nibble
// form of the same mapping for the wide builds: table[x] ==
// high[x >> 4] | low[x & 15] for every x (so each table maps the two
// halves of a byte on their own). On return, the first and the last
// nonzero byte of each output line, or -1 and -1 for a line of zeros.
struct ByteTablePair {
    const uint8_t* tableA;  // 256 entries
    const uint8_t* tableB;
    const uint8_t* highA;  // 16 entries each
    const uint8_t* lowA;
    const uint8_t* highB;
    const uint8_t* lowB;
};
struct MappedExtent {
    int32_t first;
    int32_t last;
};
void mapThroughTables(const uint8_t* in, int32_t first, int32_t n, const ByteTablePair& tables, uint8_t* outA,
                      uint8_t* outB, MappedExtent& extentA, MappedExtent& extentB);

// The builds one by one (a build that this processor does not run must not
// be called; `wideBuildAvailable` tells).
int32_t firstNonzeroByteIn(WideBuild build, const uint8_t* data, int32_t begin, int32_t end);
int32_t lastNonzeroByteIn(WideBuild build, const uint8_t* data, int32_t begin, int32_t end);
int32_t runEndIn(WideBuild build, const uint8_t* in, int32_t from, int32_t n, uint8_t v);
void mapThroughTablesIn(WideBuild build, const uint8_t* in, int32_t first, int32_t n, const ByteTablePair& tables,
                        uint8_t* outA, uint8_t* outB, MappedExtent& extentA, MappedExtent& extentB);

}  // namespace inkband
