#include "modeInfo.h"

#include "inkband/reader.h"

#include <charconv>
#include <cstdint>

namespace inkband::tool {

namespace {

// Inks of the input planes and of the printed planes, per configuration.
constexpr std::array<std::array<std::string_view, 5>, 6> kInputInks{{
    {},
    {"C", "M", "Y", "k", ""},
    {"K", "", "", "", ""},
    {"C", "M", "Y", "K", ""},
    {"C", "M", "Y", "K", "k"},
    {"C", "M", "Y", "k", ""},
}};

// Planes handed over per line, per configuration.
constexpr std::array<int, 6> kInputPlaneCounts{0, 4, 1, 4, 5, 4};

// Longest plane line in bytes that the page set-up takes.
constexpr int kMaxLineBytes = 3869;

int contentOf(const ModeRecord& r) {
  for (std::size_t c = 0; c < kModeContents.size(); ++c) {
    const ModeContent& mc = kModeContents[c];
    bool same = mc.planeConfig == r.planeConfig;
    for (int p = 0; p < 5 && same; ++p) {
      same = mc.planeModes[p].levelCount == r.planeModes[p].levelCount &&
             mc.planeModes[p].pixelCode == r.planeModes[p].pixelCode;
    }
    if (same) return static_cast<int>(c) + 1;
  }
  return 0;
}

std::vector<ModeInfo> buildModes() {
  std::vector<ModeInfo> modes;
  for (int row = 0; row < MODE_ROWS; ++row) {
    const ModeRecord& r = modeRecord(row);
    if (r.planeConfig < 1 || r.planeConfig > 5) continue;
    ModeInfo m;
    m.row = row;
    m.content = contentOf(r);
    modeSettingsForRow(row, m.settings);
    m.planeConfig = r.planeConfig;
    m.inputPlanes = kInputPlaneCounts[r.planeConfig];
    for (int p = 0; p < m.inputPlanes; ++p) {
      const int shift = pixelShiftForCode(r.planeModes[p].pixelCode);
      m.planes[static_cast<std::size_t>(p)] = {kInputInks[r.planeConfig][static_cast<std::size_t>(p)],
                                               shift > 0 ? 8 >> shift : 0, r.planeModes[p].levelCount};
      if (m.planes[static_cast<std::size_t>(p)].bits > m.maxBits) m.maxBits = m.planes[static_cast<std::size_t>(p)].bits;
    }
    for (int p = 0; p < m.inputPlanes; ++p) m.outputPlanes.push_back(m.planes[static_cast<std::size_t>(p)].ink);
    if (m.planeConfig == 5) {
      for (std::string_view second : {"C'", "M'", "Y'", "k'"}) m.outputPlanes.push_back(second);
    }
    // Configuration 5 prints 4-bit codes whatever the input.
    const int widestBits = m.planeConfig == 5 ? 4 : m.maxBits;
    m.maxWidth = widestBits > 0 ? kMaxLineBytes * 8 / widestBits : 0;
    modes.push_back(m);
  }
  return modes;
}

}  // namespace

const std::vector<ModeInfo>& supportedModes() {
  static const std::vector<ModeInfo> modes = buildModes();
  return modes;
}

std::string settingsText(const ModeSettings& s) {
  return std::to_string(s.modeCode) + "," + std::to_string(s.modeOption1) + "," + std::to_string(s.modeOption2) +
         "," + std::to_string(s.modeOption3) + "," + std::to_string(s.modeOption4) + "," +
         std::to_string(s.modeOption5);
}

std::string inksText(const ModeInfo& m) {
  std::string text;
  for (int p = 0; p < m.inputPlanes; ++p) {
    if (p) text += ' ';
    text += m.planes[static_cast<std::size_t>(p)].ink;
  }
  return text;
}

std::string planesText(const ModeInfo& m) {
  std::string text;
  for (int p = 0; p < m.inputPlanes; ++p) {
    const PlaneFormat& f = m.planes[static_cast<std::size_t>(p)];
    if (p) text += ", ";
    text += std::string(f.ink) + " " + std::to_string(f.bits) + "-bit 0.." + std::to_string(f.levels - 1);
  }
  return text;
}

const ModeInfo* findMode(std::string_view text, std::string& error) {
  std::array<int, 6> v{};
  std::size_t n = 0;
  std::size_t pos = 0;
  const std::string quoted = "'" + std::string(text) + "'";
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view item = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    int value = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size() || n == v.size() ||
        value < INT16_MIN || value > INT16_MAX) {
      error = "mode " + quoted +
              ": expected six comma-separated integers: modeCode,modeOption1,modeOption2,modeOption3,"
              "modeOption4,modeOption5 (see 'inkband modes')";
      return nullptr;
    }
    v[n++] = value;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (n != v.size()) {
    error = "mode " + quoted + ": expected six values (modeCode,modeOption1,...,modeOption5), got " +
            std::to_string(n);
    return nullptr;
  }
  const ModeSettings s{static_cast<std::int16_t>(v[0]), static_cast<std::int16_t>(v[1]),
                       static_cast<std::int16_t>(v[2]), static_cast<std::int16_t>(v[3]),
                       static_cast<std::int16_t>(v[4]), static_cast<std::int16_t>(v[5])};
  const int row = modeRowIndex(s);
  for (const ModeInfo& m : supportedModes()) {
    if (m.row == row) return &m;
  }
  error = "mode " + quoted + " is not a supported print mode (see 'inkband modes')";
  return nullptr;
}

JobSettings jobSettings(const ModeInfo& m, std::uint16_t lineWidth) {
  JobSettings s{};
  s.modeCode = m.settings.modeCode;
  s.modeOption1 = m.settings.modeOption1;
  s.modeOption2 = m.settings.modeOption2;
  s.modeOption3 = m.settings.modeOption3;
  s.modeOption4 = m.settings.modeOption4;
  s.modeOption5 = m.settings.modeOption5;
  s.variantMode = 0;
  s.lineWidth = lineWidth;
  return s;
}

std::string planeFileName(std::uint8_t id) {
  if (!inkband::reader::isPlaneIdentifier(id)) {
    static const char* hex = "0123456789ABCDEF";
    return std::string("x") + hex[id >> 4] + hex[id & 15];
  }
  // The second planes are C' M' Y' k' in listings, C2 M2 Y2 k2 in file names.
  std::string name(inkband::reader::planeName(id));
  if (name.back() == '\'') name.back() = '2';
  return name;
}

}  // namespace inkband::tool
