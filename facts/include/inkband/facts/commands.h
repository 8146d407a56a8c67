// The printer commands the module emits, as constant byte templates.
// Every ESC ( x command is ESC, '(', a letter, a 16-bit little-endian
// parameter length and that many parameter bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace inkband {

template <std::size_t N>
using Bytes = std::array<uint8_t, N>;

// ESC ( F with data length 0: an empty raster block.
constexpr Bytes<5> kEmptyRasterBlock{0x1B, 0x28, 0x46, 0x00, 0x00};
constexpr int kBlockHeaderSize = 5;         // ESC ( F lo hi
constexpr int32_t kBlockCapacity = 0xF400;  // 62464 bytes: every band block and hold buffer
// ESC ( I 01, then ESC ( J with the band height in the last byte.
constexpr Bytes<12> kPageHeader{0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x00};
constexpr int kPageHeaderBandHeightAt = 11;
// ESC ( e with a 16-bit big-endian band count in the last two bytes.
constexpr Bytes<7> kVerticalSkip{0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x00};
constexpr int32_t kMaxSkipPiece = 32767;
constexpr uint8_t kFormFeed = 0x0C;

// Ink-set commands: ESC ( L with one plane identifier per raster block that
// follows in each band. The longest is the eight-plane one, 13 bytes.
struct InkSetCommand {
    uint8_t length;
    Bytes<13> bytes;
};

constexpr InkSetCommand kInkSetUpperK{6, {0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B}};
constexpr InkSetCommand kInkSetLowerK{6, {0x1B, 0x28, 0x4C, 0x01, 0x00, 0x6B}};
constexpr InkSetCommand kInkSetBothK{7, {0x1B, 0x28, 0x4C, 0x02, 0x00, 0x4B, 0x6B}};
constexpr InkSetCommand kInkSetCMYK{9, {0x1B, 0x28, 0x4C, 0x04, 0x00, 0x43, 0x4D, 0x59, 0x4B}};
constexpr InkSetCommand kInkSetCMYk{9, {0x1B, 0x28, 0x4C, 0x04, 0x00, 0x43, 0x4D, 0x59, 0x6B}};
constexpr InkSetCommand kInkSetCMYKk{10, {0x1B, 0x28, 0x4C, 0x05, 0x00, 0x43, 0x4D, 0x59, 0x4B, 0x6B}};
constexpr InkSetCommand kInkSetEightPlanes{
    13, {0x1B, 0x28, 0x4C, 0x08, 0x00, 0x43, 0x4D, 0x59, 0x6B, 0xC3, 0xCD, 0xD9, 0xEB}};
constexpr InkSetCommand kInkSetNone{0, {}};

// What each plane configuration prints: the identifiers of its planes, its
// K plane and k plane (-1: none) and its ink-set command for all planes.
struct PlaneConfigInfo {
    int16_t planeCount;
    int16_t inputPlaneCount;
    int8_t upperK;
    int8_t lowerK;
    InkSetCommand inkSetAll;
};

constexpr std::array<PlaneConfigInfo, 6> kPlaneConfigs{{
    {0, 0, -1, -1, kInkSetNone},
    {4, 4, -1, 3, kInkSetCMYk},         // C M Y k
    {1, 1, 0, -1, kInkSetUpperK},       // K
    {4, 4, 3, -1, kInkSetCMYK},         // C M Y K
    {5, 5, 3, 4, kInkSetCMYKk},         // C M Y K k
    {8, 4, -1, 3, kInkSetEightPlanes},  // C M Y k, then their second planes
}};

// The plane identifiers of a configuration in plane order: the parameter
// bytes of its ink-set command for all planes.
inline std::span<const uint8_t> planeIdentifiers(int planeConfig) {
    if (planeConfig < 0 || planeConfig >= static_cast<int>(kPlaneConfigs.size())) return {};
    const PlaneConfigInfo& config = kPlaneConfigs[static_cast<std::size_t>(planeConfig)];
    return {config.inkSetAll.bytes.data() + 5, static_cast<std::size_t>(config.planeCount)};
}

}  // namespace inkband
