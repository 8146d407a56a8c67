// inkband render: the stream reader's reconstruction of each page, as PNG
// images or as PAM levels.
//
// The stream names the planes of each band but not their pixel format, so
// the mode comes from -m (the eight planes of configuration 5 name their mode
// on their own). The page width is --width or the longest line seen; the
// height is --height or the lines up to the end of the page's last band
// sent (blank bands at the foot of a page are never sent).
//
// Ink simulation of the PNG image, subtractive on white paper: each ink
// covers a fraction c of a pixel, level / (levels - 1) of its plane. Cyan
// takes c of the red light, magenta of the green, yellow of the blue, K and k
// of all three; several inks multiply: R = 255 (1 - cC)(1 - cK)(1 - ck), and
// so on. In configuration 5 an ink's two planes add: c = (code + code') / 20,
// at most 1, where the codes are the 4-bit values of the two planes (0..10).

#include "commands.h"
#include "input.h"
#include "modeInfo.h"
#include "outputFile.h"

#include "inkband/reader.h"
#include "stream/commands.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace inkband::tool {

namespace rd = inkband::reader;

namespace {

// The planes each configuration prints, by identifier, in stream order.
std::vector<std::uint8_t> planeIds(int config) {
  const auto ids = inkband::planeIdentifiers(config);
  return {ids.begin(), ids.end()};
}

const char* tupleType(int config) {
  switch (config) {
    case 1: return "CMYK";  // the fourth element is the k plane
    case 2: return "GRAYSCALE";
    case 3: return "CMYK";
    case 4: return "CMYKk";
    default: return "CMYk_C'M'Y'k'";
  }
}

constexpr int kSecondPlaneCodeScale = 20;  // configuration 5: (code + code') / 20
constexpr int kMaxSecondPlaneCode = 10;    // highest code a level table gives

struct PlaneView {
  std::uint8_t id = 0;
  int bits = 0;
  int maxValue = 0;                  // highest value a pixel may hold
  const rd::PlanePage* page = nullptr;  // null: not sent on the page
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<PlaneView> planes;
  // value of pixel x of line y of plane p
  unsigned value(std::size_t p, int y, int x) const {
    const PlaneView& v = planes[p];
    if (v.page == nullptr || y >= static_cast<int>(v.page->lines.size())) return 0;
    const std::vector<std::uint8_t>& line = v.page->lines[static_cast<std::size_t>(y)];
    const int perByte = 8 / v.bits;
    const std::size_t byte = static_cast<std::size_t>(x / perByte);
    if (byte >= line.size()) return 0;
    const int shift = 8 - v.bits * (x % perByte + 1);
    return (line[byte] >> shift) & ((1u << v.bits) - 1u);
  }
  // Values of line y of plane p, `width` of them.
  void decodeRow(std::size_t p, int y, std::vector<std::uint8_t>& out) const {
    out.assign(static_cast<std::size_t>(width), 0);
    const PlaneView& v = planes[p];
    if (v.page == nullptr || y >= static_cast<int>(v.page->lines.size())) return;
    const std::vector<std::uint8_t>& line = v.page->lines[static_cast<std::size_t>(y)];
    const std::size_t perByte = 8 / static_cast<std::size_t>(v.bits);
    const unsigned bits = static_cast<unsigned>(v.bits);
    const unsigned mask = (1u << bits) - 1u;
    const std::size_t n = out.size();
    const std::size_t bytes = std::min(line.size(), (n + perByte - 1) / perByte);
    const std::uint8_t* in = line.data();
    std::uint8_t* o = out.data();
    for (std::size_t b = 0; b < bytes; ++b) {
      const unsigned byte = in[b];
      if (byte == 0) continue;
      const std::size_t first = b * perByte;
      const std::size_t count = std::min(perByte, n - first);
      for (std::size_t k = 0; k < count; ++k) {
        o[first + k] = static_cast<std::uint8_t>((byte >> (8 - bits * static_cast<unsigned>(k + 1))) & mask);
      }
    }
  }
};

struct Options {
  std::string_view out;
  std::string_view modeText;
  std::string_view stream;
  bool planes = false;
  bool pam = false;
  bool quiet = false;
  int width = 0;
  int height = 0;
};

bool parseCount(std::string_view text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 1000000) return false;
  value = v;
  return true;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string withoutExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1)) return std::string(path.substr(0, dot));
  return std::string(path);
}

// libpng reports errors by longjmp; this keeps the message.
struct PngError {
  std::jmp_buf jump;
  std::string message;
};

extern "C" void pngFail(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  e->message = message;
  std::longjmp(e->jump, 1);
}

extern "C" void pngWarn(png_structp, png_const_charp) {}

// Writes `height` rows that `rowAt(y, row)` fills; `channels` 1 (gray) or 3.
template <typename RowFn>
bool writePng(const std::string& path, int width, int height, int channels, RowFn rowAt, std::string& error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  PngError e;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, pngFail, pngWarn);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    error = path + ": cannot start the PNG writer";
    return false;
  }
  std::vector<png_byte> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
  if (setjmp(e.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    error = path + ": " + e.message;
    return false;
  }
  png_init_io(png, out.stream());
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    rowAt(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.commit(error);
}

}  // namespace

void printRenderUsage() {
  std::fputs(
      "usage: inkband render [-m MODE] [-o OUT] [--planes | --pam] [--width N] [--height N] [-q] STREAM\n"
      "  Rebuilds each page of a printer stream with the stream reader and writes it\n"
      "  as images. STREAM '-' is standard input. The stream does not carry the\n"
      "  pixel format: give the mode it was printed with (-m, as for 'inkband print';\n"
      "  a stream of the eight-plane configuration needs none).\n"
      "  default   one PNG per page that shows the inks on white paper: each ink\n"
      "            covers level/(levels-1) of a pixel; C takes red, M green, Y blue,\n"
      "            K and k all light; in the eight-plane configuration an ink's two\n"
      "            planes add, (code + code')/20\n"
      "  --planes  one grayscale PNG per plane and page, black = the plane's highest\n"
      "            level (code 10 for the eight planes), white = no ink\n"
      "  --pam     one PAM file with one image per page; each tuple element is a\n"
      "            plane's exact pixel value, so 'inkband print' then 'render --pam'\n"
      "            gives back the input (with --width and --height of the input).\n"
      "            MAXVAL is the mode's highest level. For the eight-plane\n"
      "            configuration the elements are the eight planes' 4-bit codes\n"
      "            C M Y k C' M' Y' k' (MAXVAL 15)\n"
      "  -o OUT    output name, default STREAM without its extension; BASE is OUT\n"
      "            without a .png or .pam ending. Files: BASE-p1.png, BASE-p2.png ...\n"
      "            (a single page with OUT ending in .png: OUT itself);\n"
      "            --planes: BASE-p1-C.png, BASE-p1-M.png ... (planes C M Y K k,\n"
      "            second planes C2 M2 Y2 k2); --pam: BASE.pam ('-o -': standard output)\n"
      "  --width N   page width in pixels, default the longest line seen\n"
      "  --height N  page height in lines, default the end of the last band sent\n"
      "  -q        do not list the files written on standard output\n"
      "exit status: 0 done, 1 a stream with violations or one that the mode does not\n"
      "fit, or a write error, 2 usage error\n",
      stdout);
}

int runRender(Args args) {
  Options o;
  bool haveStream = false;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool takesValue = a == "-o" || a == "-m" || a == "--width" || a == "--height";
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && takesValue) {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "inkband render: %.*s needs a value\n", static_cast<int>(a.size()), a.data());
        return 2;
      }
      const std::string_view v = args[++i];
      if (a == "-o") {
        o.out = v;
      } else if (a == "-m") {
        o.modeText = v;
      } else if (!parseCount(v, a == "--width" ? o.width : o.height)) {
        std::fprintf(stderr, "inkband render: %.*s takes a number from 1 to 1000000\n", static_cast<int>(a.size()),
                     a.data());
        return 2;
      }
    } else if (!optionsDone && a == "--planes") {
      o.planes = true;
    } else if (!optionsDone && a == "--pam") {
      o.pam = true;
    } else if (!optionsDone && (a == "-q" || a == "--quiet")) {
      o.quiet = true;
    } else if (!optionsDone && (a == "--help" || a == "-h")) {
      printRenderUsage();
      return 0;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "inkband render: unknown option '%.*s'\n", static_cast<int>(a.size()), a.data());
      return 2;
    } else if (haveStream) {
      std::fputs("inkband render: only one stream is read\n", stderr);
      return 2;
    } else {
      o.stream = a;
      haveStream = true;
    }
  }
  if (!haveStream) {
    std::fputs("inkband render: no stream given (see 'inkband help render')\n", stderr);
    return 2;
  }
  if (o.planes && o.pam) {
    std::fputs("inkband render: --planes and --pam exclude each other\n", stderr);
    return 2;
  }
  if (o.out.empty() && o.stream == "-") {
    std::fputs("inkband render: reading standard input needs -o OUT\n", stderr);
    return 2;
  }
  if (o.out == "-" && !o.pam) {
    std::fputs("inkband render: only --pam can go to standard output\n", stderr);
    return 2;
  }
  const ModeInfo* mode = nullptr;
  if (!o.modeText.empty()) {
    std::string error;
    mode = findMode(o.modeText, error);
    if (mode == nullptr) {
      std::fprintf(stderr, "inkband render: %s\n", error.c_str());
      return 2;
    }
  }

  const std::string name = o.stream == "-" ? std::string("standard input") : std::string(o.stream);
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "inkband render: %s: %s\n", name.c_str(), what.c_str());
    return 1;
  };
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!readInput(o.stream, bytes, error)) {
    std::fprintf(stderr, "inkband render: %s\n", error.c_str());
    return 1;
  }
  const rd::StreamReport report = rd::readStream(bytes);
  if (!report.ok()) {
    const std::size_t shown = std::min<std::size_t>(report.violations.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
      std::fprintf(stderr, "inkband render: %s: 0x%08zx: %s\n", name.c_str(), report.violations[i].offset,
                   report.violations[i].message.c_str());
    }
    return fail(std::to_string(report.violations.size()) + " violation" +
                (report.violations.size() == 1 ? "" : "s") + " of the stream format; nothing rendered");
  }
  if (!report.limits.empty()) return fail(report.limits.front().message + "; nothing rendered");
  if (report.pages.empty()) return fail("no page in the stream");

  if (mode == nullptr) {
    bool eight = false;
    for (const rd::Page& p : report.pages)
      for (const rd::PlanePage& pp : p.planes) eight = eight || (pp.id & 0x80) != 0;
    if (eight) {
      for (const ModeInfo& m : supportedModes()) {
        if (m.planeConfig == 5) {
          mode = &m;
          break;
        }
      }
    }
    if (mode == nullptr) {
      return fail("the stream does not say how many bits a pixel has; give the mode it was printed with (-m MODE)");
    }
  }
  const std::vector<std::uint8_t> ids = planeIds(mode->planeConfig);
  const bool eight = mode->planeConfig == 5;

  // ---- Pages as images ----------------------------------------------------
  std::vector<Image> images;
  int longest = 0;
  for (std::size_t n = 0; n < report.pages.size(); ++n) {
    const rd::Page& page = report.pages[n];
    Image img;
    for (std::size_t p = 0; p < ids.size(); ++p) {
      PlaneView v;
      v.id = ids[p];
      v.bits = eight ? 4 : mode->planes[p].bits;
      v.maxValue = eight ? 15 : mode->planes[p].levels - 1;
      v.page = page.plane(ids[p]);
      img.planes.push_back(v);
    }
    for (const rd::PlanePage& pp : page.planes) {
      if (std::find(ids.begin(), ids.end(), pp.id) == ids.end()) {
        return fail("page " + std::to_string(n + 1) + " has plane " + std::string(rd::planeName(pp.id)) + ", which mode " +
                    settingsText(mode->settings) + " does not print");
      }
    }
    for (const PlaneView& v : img.planes) {
      if (v.page == nullptr) continue;
      for (const auto& line : v.page->lines) {
        longest = std::max(longest, static_cast<int>(line.size() * 8 / static_cast<std::size_t>(v.bits)));
      }
    }
    img.height = o.height > 0 ? o.height : std::max<int>(1, static_cast<int>(page.lineCount()));
    images.push_back(std::move(img));
  }
  const int width = o.width > 0 ? o.width : std::max(1, longest);
  for (std::size_t n = 0; n < images.size(); ++n) {
    Image& img = images[n];
    img.width = width;
    // Everything the stream holds must lie on the page and within the mode.
    for (std::size_t p = 0; p < img.planes.size(); ++p) {
      const PlaneView& v = img.planes[p];
      if (v.page == nullptr) continue;
      const int perByte = 8 / v.bits;
      for (std::size_t y = 0; y < v.page->lines.size(); ++y) {
        const auto& line = v.page->lines[y];
        const int pixels = static_cast<int>(line.size()) * perByte;
        for (int x = 0; x < pixels; ++x) {
          if (line[static_cast<std::size_t>(x / perByte)] == 0) {
            x += perByte - 1 - x % perByte;  // the whole byte is blank
            continue;
          }
          const unsigned value = img.value(p, static_cast<int>(y), x);
          if (value == 0) continue;
          if (x < width && static_cast<int>(y) < img.height && static_cast<int>(value) <= v.maxValue) continue;
          const std::string where = "page " + std::to_string(n + 1) + ", line " + std::to_string(y + 1) +
                                    ", plane " + std::string(rd::planeName(v.id)) + ", pixel " + std::to_string(x + 1);
          if (x >= width) return fail(where + ": ink right of the page width " + std::to_string(width) + " (--width)");
          if (static_cast<int>(y) >= img.height)
            return fail(where + ": ink below the page height " + std::to_string(img.height) + " (--height)");
          if (static_cast<int>(value) > v.maxValue)
            return fail(where + ": value " + std::to_string(value) + ", but mode " + settingsText(mode->settings) +
                        " carries 0.." + std::to_string(v.maxValue) + " on that plane");
        }
      }
    }
  }

  // ---- Output -------------------------------------------------------------------
  std::string base;
  if (!o.out.empty()) {
    base = std::string(o.out);
    if (endsWith(base, ".png") || endsWith(base, ".pam")) base.resize(base.size() - 4);
  } else {
    base = withoutExtension(o.stream);
  }
  std::vector<std::string> written;
  if (o.pam) {
    const std::string path = o.out == "-" ? std::string("-") : (endsWith(o.out, ".pam") ? std::string(o.out) : base + ".pam");
    OutputFile out;
    if (!out.open(path, error)) return fail(error);
    int maxval = 0;
    for (const PlaneView& v : images.front().planes) maxval = std::max(maxval, v.maxValue);
    std::vector<std::uint8_t> row;
    for (const Image& img : images) {
      const std::string header = "P7\nWIDTH " + std::to_string(img.width) + "\nHEIGHT " + std::to_string(img.height) +
                                 "\nDEPTH " + std::to_string(img.planes.size()) + "\nMAXVAL " + std::to_string(maxval) +
                                 "\nTUPLTYPE " + tupleType(mode->planeConfig) + "\nENDHDR\n";
      out.write(header.data(), header.size());
      const std::size_t d = img.planes.size();
      row.assign(static_cast<std::size_t>(img.width) * d, 0);
      std::vector<std::uint8_t> values;
      for (int y = 0; y < img.height; ++y) {
        for (std::size_t p = 0; p < d; ++p) {
          img.decodeRow(p, y, values);
          const std::uint8_t* from = values.data();
          std::uint8_t* to = row.data() + p;
          for (std::size_t x = 0, n = values.size(); x < n; ++x) to[x * d] = from[x];
        }
        if (!out.write(row.data(), row.size())) break;
      }
    }
    if (!out.commit(error)) return fail(error);
    if (path != "-") written.push_back(path);
  } else {
    const bool single = images.size() == 1 && !o.planes && endsWith(o.out, ".png");
    for (std::size_t n = 0; n < images.size(); ++n) {
      const Image& img = images[n];
      const std::string pageBase = base + "-p" + std::to_string(n + 1);
      if (o.planes) {
        for (std::size_t p = 0; p < img.planes.size(); ++p) {
          const PlaneView& v = img.planes[p];
          const int full = eight ? kMaxSecondPlaneCode : std::max(1, v.maxValue);
          const std::string path = pageBase + "-" + planeFileName(v.id) + ".png";
          const bool ok = writePng(
              path, img.width, img.height, 1,
              [&](int y, png_byte* row) {
                std::vector<std::uint8_t> values;
                img.decodeRow(p, y, values);
                for (int x = 0; x < img.width; ++x) {
                  const int value = std::min<int>(values[static_cast<std::size_t>(x)], full);
                  row[x] = static_cast<png_byte>(255 - value * 255 / full);
                }
              },
              error);
          if (!ok) return fail(error);
          written.push_back(path);
        }
      } else {
        const std::string path = single ? std::string(o.out) : pageBase + ".png";
        // Per plane: which light it takes (bit 0 red, 1 green, 2 blue) and
        // in configuration 5 the plane its code adds to.
        const bool ok = writePng(
            path, img.width, img.height, 3,
            [&](int y, png_byte* row) {
              std::vector<std::vector<std::uint8_t>> values(img.planes.size());
              for (std::size_t p = 0; p < img.planes.size(); ++p) img.decodeRow(p, y, values[p]);
              for (int x = 0; x < img.width; ++x) {
                const auto ux = static_cast<std::size_t>(x);
                int rgb[3] = {255, 255, 255};
                const std::size_t inks = eight ? 4 : img.planes.size();
                for (std::size_t p = 0; p < inks; ++p) {
                  int cover = 0;  // 0..255
                  if (eight) {
                    const int sum = values[p][ux] + values[p + 4][ux];
                    cover = std::min(255, sum * 255 / kSecondPlaneCodeScale);
                  } else {
                    const int full = std::max(1, img.planes[p].maxValue);
                    cover = std::min(255, values[p][ux] * 255 / full);
                  }
                  if (cover == 0) continue;
                  const std::uint8_t id = img.planes[p].id;
                  const int takes = id == 0x43 ? 1 : id == 0x4D ? 2 : id == 0x59 ? 4 : 7;
                  for (int c = 0; c < 3; ++c)
                    if (takes & (1 << c)) rgb[c] = rgb[c] * (255 - cover) / 255;
                }
                for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<png_byte>(rgb[c]);
              }
            },
            error);
        if (!ok) return fail(error);
        written.push_back(path);
      }
    }
  }
  if (!o.quiet) {
    for (const std::string& w : written) std::printf("%s\n", w.c_str());
  }
  return 0;
}

}  // namespace inkband::tool
