// Shared helpers of the fuzz targets: reading typed values off the input
// and stopping loudly when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace inkband::fuzz {

// Aborts with a message, so that libFuzzer (and the replay binary) keep the
// input and report it.
[[noreturn]] inline void failInvariant(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) ::inkband::fuzz::failInvariant(__FILE__, __LINE__, #condition); \
    } while (0)

// Reads values from the front of the input; past its end every value is 0.
class ByteSource {
public:
    ByteSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // A value in 0 .. n - 1 (n > 0).
    uint32_t below(uint32_t n) { return n <= 256 ? u8() % n : u16() % n; }

    // Up to `n` raw bytes (fewer near the end); the count is returned.
    std::size_t take(uint8_t* out, std::size_t n) {
        std::size_t k = 0;
        while (k < n && pos_ < size_) out[k++] = data_[pos_++];
        return k;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace inkband::fuzz
