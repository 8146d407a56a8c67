// Fuzz target: any line bytes and span go through the line record coder and
// come back unchanged through the stream reader's record decoder.
//
// Input: a mode byte, the first coded byte (16 bits), then the bytes of the
// span (firstByte .. lastByte). The bytes before firstByte hold a filler that
// must not reach the record: a record codes them as zeros.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "coding/extent.h"
#include "coding/runLength.h"
#include "fuzzSupport.h"
#include "inkband/facts/commands.h"
#include "inkband/reader.h"
#include "stream/rasterBlock.h"
#include "support/reference/reference.h"

using inkband::fuzz::ByteSource;

namespace {

constexpr int32_t kMaxLineBytes = 32767;  // positions are signed 16-bit

// A raster block of exactly the room the record may take, so that any write
// past the bound hits the end of the heap block.
struct Block {
    explicit Block(int32_t room)
        : size(inkband::kBlockHeaderSize + room), bytes(new uint8_t[static_cast<std::size_t>(size)]) {
        node.start = bytes.get();
        node.cur = bytes.get();
        node.next = nullptr;
        node.capacity = size;
        node.savedLength = 0;
        inkband::startEmptyBlock(node);
    }
    int32_t size;
    std::unique_ptr<uint8_t[]> bytes;
    inkband::BufferNode node{};
};

void checkLineRecord(uint8_t mode, int32_t first, const std::vector<uint8_t>& span) {
    const int32_t count = static_cast<int32_t>(span.size());
    const int32_t last = first + count - 1;
    const bool blank = (mode & 1) != 0 || count == 0;

    std::vector<uint8_t> line(static_cast<std::size_t>(last + 1 > 0 ? last + 1 : 1), 0xA5);
    if (!span.empty()) std::memcpy(line.data() + first, span.data(), span.size());

    inkband::LineState state{};
    state.status = blank ? inkband::OUT_LINE_BLANK : inkband::OUT_LINE_INKED;
    state.firstByte = blank ? 0 : first;
    state.lastByte = blank ? 0 : last;

    const int32_t room = blank ? 2 : inkband::maxLineRecordSize(last + 1);
    Block block(room);
    inkband::appendLineRecord(state, block.node, line.data());

    const std::ptrdiff_t written = block.node.cur - block.node.start - inkband::kBlockHeaderSize;
    FUZZ_CHECK(written >= 2 && written <= room);
    FUZZ_CHECK(inkband::blockLength(block.node) == static_cast<uint32_t>(written));

    std::vector<uint8_t> decoded;
    std::string error;
    const std::span<const uint8_t> record(block.node.start + inkband::kBlockHeaderSize,
                                          static_cast<std::size_t>(written));
    FUZZ_CHECK(inkband::reader::decodeSingleRecord(record, decoded, &error));
    if (blank) {
        FUZZ_CHECK(written == 2 && decoded.empty());
        return;
    }
    std::vector<uint8_t> want(static_cast<std::size_t>(first), 0);
    want.insert(want.end(), span.begin(), span.end());
    FUZZ_CHECK(decoded == want);
}

// encodeRunLength alone, wrapped in 00 .. 80: its output must decode to its
// input byte for byte and stay within the record bound.
void checkRunLength(const std::vector<uint8_t>& bytes) {
    const int32_t count = static_cast<int32_t>(bytes.size());
    const int32_t room = inkband::maxLineRecordSize(count);
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<std::size_t>(room)]);
    out[0] = 0x00;
    const uint16_t coded = inkband::encodeRunLength(out.get() + 1, bytes.data(), static_cast<uint16_t>(count));
    FUZZ_CHECK(static_cast<int32_t>(coded) + 2 <= room);
    out[1 + coded] = 0x80;
    std::vector<uint8_t> decoded;
    FUZZ_CHECK(inkband::reader::decodeSingleRecord(
        std::span<const uint8_t>(out.get(), static_cast<std::size_t>(coded) + 2), decoded));
    FUZZ_CHECK(decoded == bytes);
    // The fast coder writes exactly what the byte-by-byte one writes.
    std::unique_ptr<uint8_t[]> plain(new uint8_t[static_cast<std::size_t>(room)]);
    const uint16_t plainCoded =
        inkband::encodeRunLengthReference(plain.get(), bytes.data(), static_cast<uint16_t>(count));
    FUZZ_CHECK(plainCoded == coded);
    FUZZ_CHECK(std::equal(plain.get(), plain.get() + plainCoded, out.get() + 1));
}

// encodeZeroRun of 1..32767 zeros: 2 * ceil(n / 128) bytes that decode to n zeros.
void checkZeroRun(int16_t n) {
    const int32_t size = 2 * ((n + 127) / 128);
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<std::size_t>(size) + 2]);
    out[0] = 0x00;
    const uint16_t coded = inkband::encodeZeroRun(out.get() + 1, n);
    FUZZ_CHECK(coded == size);
    out[1 + coded] = 0x80;
    std::vector<uint8_t> decoded;
    FUZZ_CHECK(inkband::reader::decodeSingleRecord(
        std::span<const uint8_t>(out.get(), static_cast<std::size_t>(coded) + 2), decoded));
    FUZZ_CHECK(decoded == std::vector<uint8_t>(static_cast<std::size_t>(n), 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ByteSource in(data, size);
    const uint8_t mode = in.u8();
    const uint16_t firstRaw = in.u16();
    std::vector<uint8_t> span(in.remaining());
    in.take(span.data(), span.size());
    if (span.size() > static_cast<std::size_t>(kMaxLineBytes)) span.resize(kMaxLineBytes);

    // Short spans get a widened copy now and then: long runs of one byte
    // take shapes that a short input cannot spell out.
    if ((mode & 6) == 6 && !span.empty()) {
        const std::size_t times = 1 + (mode >> 3);
        std::vector<uint8_t> wide;
        for (uint8_t b : span) wide.insert(wide.end(), times * 16, b);
        if (wide.size() > static_cast<std::size_t>(kMaxLineBytes)) wide.resize(kMaxLineBytes);
        span.swap(wide);
    }

    const int32_t count = static_cast<int32_t>(span.size());
    const int32_t first = count == 0 ? 0 : static_cast<int32_t>(firstRaw % (kMaxLineBytes - count + 1));
    checkLineRecord(mode, first, span);
    checkRunLength(span);
    checkZeroRun(static_cast<int16_t>(1 + firstRaw % kMaxLineBytes));
    return 0;
}
