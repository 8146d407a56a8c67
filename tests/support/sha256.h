// SHA-256 of a byte string, as lower-case hex, for pinning whole streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace inkband::test {

class Sha256 {
public:
    Sha256();
    void update(const uint8_t* bytes, std::size_t size);
    std::string hex();  // ends the digest

private:
    void block(const uint8_t* bytes);

    uint32_t state_[8];
    uint8_t pending_[64];
    std::size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

std::string sha256Hex(const uint8_t* bytes, std::size_t size);

}  // namespace inkband::test
