/*
 * Turns lines of gray, RGB or CMYK samples into one ink level per pixel and plane, and packs such
 * levels into bits. A line passes through an optional ICC conversion and the separation into the
 * diffuser's value layout, and the diffuser then makes levels of it. This runs in one call, or as
 * a separation that leaves the shared state unchanged, followed by a diffusion that does change
 * it. Diffusion must follow page order, because it carries the line number and the diffuser's
 * state onward, and a new page resets both.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "diffusion.h"
#include "icc.h"
#include "inkband/halftone.h"
#include "separation.h"

namespace inkband::halftone {

namespace {

std::vector<int> levelsOf(std::span<const PlaneTarget> planes) {
    std::vector<int> levels;
    for (const PlaneTarget& t : planes) levels.push_back(t.levels);
    return levels;
}

}  // namespace

struct Halftoner::State {
    InputFormat in;
    std::vector<PlaneTarget> planes;
    Separation separation;
    std::unique_ptr<IccConverter> icc;
    // Stays empty without an ICC converter. Only the constructor's probe and processLine use it;
    // separateLine brings its own buffer.
    std::vector<uint16_t> converted;
    Diffuser diffuser;
    // A line of values as the diffuser lays them out, kept here: its own
    // vector is swapped with the one diffused while that runs.
    const std::size_t valueLineSize;
    // The number handed to the diffuser for the next line. Whatever consumes lines must advance
    // it, white lines included.
    uint32_t line = 0;
    // A white line of the input format, and whether it separates to no ink
    // on every plane.
    std::vector<uint8_t> white;
    bool whiteIsPaper = false;

    State(const InputFormat& format, std::span<const PlaneTarget> targets, const Options& options,
          std::unique_ptr<IccConverter> converter)
        : in(format),
          planes(targets.begin(), targets.end()),
          separation(targets, options),
          icc(std::move(converter)),
          diffuser(levelsOf(targets), format.width, options.modulation),
          valueLineSize(diffuser.valueLineSize()) {
        // Must come before the white probe below, which already converts into this buffer.
        if (icc) converted.resize(convertedSize());
        const std::size_t channels = in.space == Space::Gray ? 1 : in.space == Space::RGB ? 3 : 4;
        const std::size_t samples = std::size_t{in.width} * channels;
        // White is no ink in CMYK and full samples otherwise; 0xFF in both bytes also makes the
        // 16-bit maximum, 65535. A 16-bit RGB line of 100 pixels takes 100 * 3 * 2 = 600 bytes.
        white.assign(samples * static_cast<std::size_t>(in.bitsPerSample / 8), in.space == Space::CMYK ? 0x00 : 0xFF);
        // Probed once here, so that nothing after separates into the
        // diffuser's values but processLine; the next line writes them again.
        separate(white.data(), converted, diffuser.values());
        const int32_t* v = diffuser.values();
        whiteIsPaper =
            std::all_of(v, v + std::size_t{in.width} * diffuser.stride(), [](int32_t value) { return value == 0; });
    }

    std::size_t convertedSize() const {
        return icc ? std::size_t{in.width} * static_cast<std::size_t>(icc->outputChannels()) : 0;
    }

    // Separates a line of the input into values laid out as the diffuser's
    // (`scratch`: the ICC path's converted line).
    void separate(const void* line, std::vector<uint16_t>& scratch, int32_t* values) const {
        // After conversion the samples are 16-bit in the converter's output space, so the input's
        // own space and depth no longer apply.
        if (icc) {
            icc->convert(line, in.width, scratch.data());
            separation.line(scratch.data(), icc->outputSpace(), 16, in.width, values, diffuser.stride());
        } else {
            separation.line(line, in.space, in.bitsPerSample, in.width, values, diffuser.stride());
        }
    }
};

namespace {

// Returns the first problem found as text, or an empty string when the request can be used.
std::string checkTargets(const InputFormat& in, std::span<const PlaneTarget> planes, const Options& options) {
    if (in.space != Space::Gray && in.space != Space::RGB && in.space != Space::CMYK) {
        return "unknown input colour space";
    }
    if (in.bitsPerSample != 8 && in.bitsPerSample != 16) {
        return std::to_string(in.bitsPerSample) + "-bit samples: only 8 and 16 bits are taken";
    }
    if (in.width == 0 || in.width > kMaxWidth) {
        return "line width " + std::to_string(in.width) + " outside 1 .. " + std::to_string(kMaxWidth);
    }
    if (planes.empty() || planes.size() > static_cast<std::size_t>(kMaxPlanes)) {
        return std::to_string(planes.size()) + " planes: a mode has 1 to 5";
    }
    std::string seen;
    for (const PlaneTarget& t : planes) {
        if (std::string_view("CMYKk").find(t.ink) == std::string_view::npos) {
            return "plane ink '" + std::string(1, t.ink) + "': not one of C M Y K k";
        }
        // Separation keeps a single plane index per ink, so a repeated ink would overwrite the
        // first. K and k count as different inks.
        if (seen.find(t.ink) != std::string::npos) return "plane ink " + std::string(1, t.ink) + " given twice";
        seen += t.ink;
        if (t.levels < 2 || t.levels > 8) {
            return "plane " + std::string(1, t.ink) + " with " + std::to_string(t.levels) + " levels: 2 .. 8 are taken";
        }
    }
    // The range tests are written as negated acceptances so that a NaN, which fails every
    // comparison, is refused too.
    if (!(options.inkLimit >= 1.0 && options.inkLimit <= 5.0)) return "ink limit outside 1.0 .. 5.0";
    if (!(options.secondBlackUpTo >= 0.05 && options.secondBlackUpTo <= 1.0)) {
        return "second black share outside 0.05 .. 1.0";
    }
    if (!(options.modulation >= 0.0 && options.modulation <= 2.0)) return "modulation outside 0 .. 2";
    return {};
}

}  // namespace

std::unique_ptr<Halftoner> Halftoner::create(const InputFormat& in, std::span<const PlaneTarget> planes,
                                             const Options& options, std::string& error) {
    error = checkTargets(in, planes, options);
    if (!error.empty()) return nullptr;
    // A null converter with an empty error means that no conversion is needed, so the error
    // decides here, not the pointer.
    std::unique_ptr<IccConverter> icc = IccConverter::create(in, options, error);
    if (!error.empty()) return nullptr;
    return std::unique_ptr<Halftoner>(new Halftoner(std::make_unique<State>(in, planes, options, std::move(icc))));
}

Halftoner::Halftoner(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because unique_ptr can destroy State only where its type is complete.
Halftoner::~Halftoner() = default;

void Halftoner::processLine(const void* line, std::span<uint8_t* const> out) {
    State& s = *state_;
    s.separate(line, s.converted, s.diffuser.values());
    s.diffuser.run(out.data(), std::min(out.size(), s.planes.size()), s.line);
    ++s.line;
}

// Only reads the shared state and leaves the line number alone, so lines may be separated ahead of
// their turn; diffuseLine gives them their place on the page.
void Halftoner::separateLine(const void* line, SeparatedLine& into) const {
    const State& s = *state_;
    if (into.values_.size() != s.valueLineSize) into.values_.assign(s.valueLineSize, 0);
    into.converted_.resize(s.convertedSize());
    s.separate(line, into.converted_, into.values_.data() + s.diffuser.valuesOffset());
}

void Halftoner::diffuseLine(SeparatedLine& line, std::span<uint8_t* const> out) {
    State& s = *state_;
    s.diffuser.run(line.values_, out.data(), std::min(out.size(), s.planes.size()), s.line);
    ++s.line;
}

bool Halftoner::whiteIsPaper() const { return state_->whiteIsPaper; }

void Halftoner::passWhiteLines(uint32_t count, std::span<uint8_t* const> out) {
    State& s = *state_;
    if (count == 0) return;
    if (!s.whiteIsPaper) {
        // White that takes ink has to be diffused line by line; `out` is overwritten each time and
        // ends with the last line's levels.
        for (uint32_t y = 0; y < count; ++y) processLine(s.white.data(), out);
        return;
    }
    s.diffuser.afterWhiteLine();
    s.line += count;
    // Clears one line per plane, a byte per pixel, whatever the count.
    for (std::size_t p = 0; p < std::min(out.size(), s.planes.size()); ++p) std::memset(out[p], 0, s.in.width);
}

void Halftoner::startPage() {
    State& s = *state_;
    s.diffuser.reset();
    s.line = 0;
}

// Packs the first pixel into the highest bits: at 2 bits, levels 1, 2, 3, 0 give 01 10 11 00, or
// 0x6C. Other depths than 1, 2 and 4 return 0 and write nothing.
std::size_t packLevels(const uint8_t* levels, uint32_t width, int bits, uint8_t* out) {
    if (bits != 1 && bits != 2 && bits != 4) return 0;
    const uint32_t perByte = 8u / static_cast<uint32_t>(bits);
    const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1u);
    // Rounds up to whole bytes: 5 pixels at 2 bits need (10 + 7) / 8 = 2.
    const std::size_t bytes = (std::size_t{width} * static_cast<std::size_t>(bits) + 7) / 8;
    for (std::size_t b = 0; b < bytes; ++b) {
        uint8_t byte = 0;
        const std::size_t firstPixel = b * perByte;
        for (uint32_t i = 0; i < perByte; ++i) {
            const std::size_t x = firstPixel + i;
            // Pixels past the width pad the last byte with zeros without reading `levels`; a level
            // too large for the depth loses its upper bits, so 5 at 2 bits becomes 1.
            const uint8_t level = x < width ? static_cast<uint8_t>(levels[x] & mask) : 0;
            byte = static_cast<uint8_t>(byte | (level << (8 - bits * static_cast<int>(i + 1))));
        }
        out[b] = byte;
    }
    return bytes;
}

}  // namespace inkband::halftone
