// inkband print: PAM pages in, the module's printer stream out.
//
// Every page of the input is read and checked against the print mode before
// a byte is written. Then one job runs through the module in the documented
// call order: OutputOpen, OutputInitTwo, per page OutputInitPart, one
// OutputProduceThree (and OutputCompleteThree) per line that has ink on any
// plane, OutputFlushThree and OutputCompleteThree; OutputClose. Every chunk
// is written in order.
//
// The pages are kept in memory as 4-bit samples (no mode carries more than
// eight levels), about half a byte per sample.

#include "commands.h"
#include "modeInfo.h"
#include "outputFile.h"
#include "pamReader.h"

#include "inkband/output.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace inkband::tool {

namespace {

constexpr int kMaxAnyLevel = 7;  // no mode carries more than eight levels

struct PageData {
  int width = 0;
  int height = 0;
  int depth = 0;
  std::vector<std::uint8_t> nibbles;  // height * width * depth samples, two per byte, high first
  std::vector<bool> inked;            // per line: any sample nonzero

  unsigned sample(std::size_t index) const {
    const std::uint8_t b = nibbles[index >> 1];
    return (index & 1) ? (b & 0x0Fu) : (b >> 4);
  }
};

// Where a plane's highest level was first seen.
struct LevelSeen {
  unsigned level = 0;
  int page = 0;
  int line = 0;
  int pixel = 0;
};

struct Options {
  std::string_view modeText;
  std::string_view out = "-";
  std::string_view in = "-";
  bool quiet = false;
};

class Failure {
 public:
  explicit Failure(std::string fileName) : file_(std::move(fileName)) {}
  int report(const std::string& where, const std::string& what) const {
    std::fprintf(stderr, "inkband print: %s: %s%s%s\n", file_.c_str(), where.c_str(), where.empty() ? "" : ": ",
                 what.c_str());
    return 1;
  }

 private:
  std::string file_;
};

std::string at(int page, int line = 0) {
  std::string s = "page " + std::to_string(page);
  if (line > 0) s += ", line " + std::to_string(line);
  return s;
}

std::string planeName(const ModeInfo* mode, int p) {
  std::string s = "plane " + std::to_string(p + 1);
  if (mode != nullptr && p < mode->inputPlanes) s += " (" + std::string(mode->planes[static_cast<std::size_t>(p)].ink) + ")";
  return s;
}

class Progress {
 public:
  explicit Progress(bool on) : on_(on) {}
  void show(int page, int pages, int line, int lines) {
    if (!on_ || (line % 128 != 0 && line != lines)) return;
    std::fprintf(stderr, "\rinkband print: page %d/%d, line %d/%d   ", page, pages, line, lines);
    shown_ = true;
  }
  void reading(int page, int line, int lines) {
    if (!on_ || line % 256 != 0) return;
    std::fprintf(stderr, "\rinkband print: reading page %d, line %d/%d   ", page, line, lines);
    shown_ = true;
  }
  void clear() {
    if (shown_) std::fputs("\r                                                        \r", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

// Packs line y of plane p at `bits` bits per pixel into `out`; false when the
// plane has no ink on the line.
bool packLine(const PageData& page, int y, int p, int bits, std::vector<std::uint8_t>& out) {
  const std::size_t w = static_cast<std::size_t>(page.width);
  const std::size_t d = static_cast<std::size_t>(page.depth);
  const std::size_t perByte = 8 / static_cast<std::size_t>(bits);
  out.assign((w + perByte - 1) / perByte, 0);
  std::size_t index = static_cast<std::size_t>(y) * w * d + static_cast<std::size_t>(p);
  bool any = false;
  for (std::size_t x = 0; x < w; ++x, index += d) {
    const unsigned v = page.sample(index);
    if (v == 0) continue;
    any = true;
    const unsigned shift = 8 - static_cast<unsigned>(bits) * static_cast<unsigned>(x % perByte + 1);
    out[x / perByte] = static_cast<std::uint8_t>(out[x / perByte] | (v << shift));
  }
  return any;
}

bool writeChunks(OutputFile& out, const ChunkList* list) {
  if (list == nullptr) return true;
  for (int i = 0; i < list->count; ++i) {
    if (!out.write(list->entries[i].data, list->entries[i].length)) return false;
  }
  return true;
}

std::string statusText(std::int16_t s) {
  switch (s) {
    case OUT_ERR_UNSUPPORTED: return "refused (-128)";
    case OUT_ERR_NO_MEMORY: return "out of memory (-108)";
    case OUT_ERR_SEQUENCE: return "out of order (-256)";
    case OUT_ERR_GENERAL: return "failed (-1)";
    default: return "status " + std::to_string(s);
  }
}

}  // namespace

void printPrintUsage() {
  std::fputs(
      "usage: inkband print [-m MODE] [-o OUT] [-q] [IN|-]\n"
      "  Prints the pages of a Netpbm PAM file (P7; several images in one file are\n"
      "  several pages; plain, gzip or xz) through the output module and writes the\n"
      "  printer stream to OUT (standard output when OUT is '-' or missing). Reads\n"
      "  standard input when IN is '-' or missing.\n"
      "  Each tuple element is one input plane of the mode, in the mode's plane order\n"
      "  (see 'inkband modes'), and each sample is that plane's pixel level: 0 is no\n"
      "  ink. Every page is checked before anything is written: DEPTH must be the\n"
      "  mode's number of input planes, every sample below the plane's level count,\n"
      "  WIDTH at most the mode's widest line (30952 pixels at 1 bit, 15476 at 2,\n"
      "  7738 at 4). A problem stops the tool with one line naming the file, the page\n"
      "  and the line (both counted from 1).\n"
      "  -m MODE  the six settings values modeCode,modeOption1,modeOption2,\n"
      "           modeOption3,modeOption4,modeOption5, e.g. -m 0,0,0,1,0,10; without\n"
      "           it the first mode of 'inkband modes' that takes the input's depth,\n"
      "           levels and width is used, and named on standard error\n"
      "  -o OUT   the stream file; it is written under a temporary name next to OUT\n"
      "           and renamed to OUT only when every page went out whole\n"
      "  -q       no mode notice and no progress (progress is shown only when\n"
      "           standard error is a terminal)\n"
      "exit status: 0 every page printed, 1 bad input or a failure (no OUT is left;\n"
      "an older OUT is kept), 2 usage error\n",
      stdout);
}

int runPrint(Args args) {
  Options o;
  bool haveIn = false;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && (a == "-m" || a == "--mode" || a == "-o" || a == "--output")) {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "inkband print: %.*s needs a value\n", static_cast<int>(a.size()), a.data());
        return 2;
      }
      (a == "-m" || a == "--mode" ? o.modeText : o.out) = args[++i];
    } else if (!optionsDone && (a == "-q" || a == "--quiet")) {
      o.quiet = true;
    } else if (!optionsDone && (a == "--help" || a == "-h")) {
      printPrintUsage();
      return 0;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "inkband print: unknown option '%.*s'\n", static_cast<int>(a.size()), a.data());
      return 2;
    } else if (haveIn) {
      std::fputs("inkband print: only one input file is read\n", stderr);
      return 2;
    } else {
      o.in = a;
      haveIn = true;
    }
  }

  const ModeInfo* mode = nullptr;
  if (!o.modeText.empty()) {
    std::string error;
    mode = findMode(o.modeText, error);
    if (mode == nullptr) {
      std::fprintf(stderr, "inkband print: %s\n", error.c_str());
      return 2;
    }
  }
  const std::string inName = o.in == "-" ? std::string("standard input") : std::string(o.in);
  const Failure fail(inName);
  const bool showProgress = !o.quiet && isatty(fileno(stderr)) != 0;
  Progress progress(showProgress);

  // ---- Read and check every page -------------------------------------------
  ByteSource source;
  {
    std::string error;
    if (!source.open(o.in, error)) return fail.report("", error);
  }
  PamReader reader(source);
  std::vector<PageData> pages;
  std::vector<LevelSeen> highest;  // per plane
  std::vector<std::uint16_t> row;
  for (;;) {
    const int pageNo = static_cast<int>(pages.size()) + 1;
    PamHeader h;
    std::string error;
    const PamReader::Next next = reader.nextHeader(h, error);
    if (next == PamReader::Next::End) break;
    if (next == PamReader::Next::Error) return fail.report(at(pageNo), error);
    if (mode != nullptr && h.depth != mode->inputPlanes) {
      return fail.report(at(pageNo), "DEPTH " + std::to_string(h.depth) + ", but mode " +
                                         settingsText(mode->settings) + " takes " +
                                         std::to_string(mode->inputPlanes) + " plane" +
                                         (mode->inputPlanes == 1 ? "" : "s") + " (" + inksText(*mode) + ")");
    }
    if (mode == nullptr && h.depth > 5) {
      return fail.report(at(pageNo), "DEPTH " + std::to_string(h.depth) + ": no print mode takes more than 5 planes");
    }
    if (!pages.empty() && h.depth != pages.front().depth) {
      return fail.report(at(pageNo), "DEPTH " + std::to_string(h.depth) + " differs from page 1's DEPTH " +
                                         std::to_string(pages.front().depth) + "; all pages of a job share one mode");
    }
    if (mode != nullptr && h.width > mode->maxWidth) {
      return fail.report(at(pageNo), "WIDTH " + std::to_string(h.width) + " is wider than mode " +
                                         settingsText(mode->settings) + " takes (at most " +
                                         std::to_string(mode->maxWidth) + " pixels at " +
                                         std::to_string(findModeFacts(mode->settings)->lineBits) + " bits)");
    }
    if (mode == nullptr && h.width > kMaxAcceptedWidth) {
      return fail.report(at(pageNo), "WIDTH " + std::to_string(h.width) +
                                         " is wider than any print mode takes (at most " +
                                         std::to_string(kMaxAcceptedWidth) + " pixels, at 1 bit)");
    }
    const std::size_t w = static_cast<std::size_t>(h.width);
    const std::size_t d = static_cast<std::size_t>(h.depth);
    const std::size_t samples = w * d * static_cast<std::size_t>(h.height);
    PageData page;
    page.width = h.width;
    page.height = h.height;
    page.depth = h.depth;
    page.nibbles.assign((samples + 1) / 2, 0);
    page.inked.assign(static_cast<std::size_t>(h.height), false);
    if (highest.size() < d) highest.resize(d);
    row.resize(w * d);
    std::size_t index = 0;
    for (int y = 0; y < h.height; ++y) {
      progress.reading(pageNo, y, h.height);
      if (!reader.readRow(row, error)) {
        progress.clear();
        return fail.report(at(pageNo, y + 1), error);
      }
      bool inked = false;
      for (std::size_t i = 0; i < row.size(); ++i, ++index) {
        const unsigned v = row[i];
        if (v == 0) continue;
        const int p = static_cast<int>(i % d);
        const int x = static_cast<int>(i / d);
        const unsigned limit = mode != nullptr ? mode->planes[static_cast<std::size_t>(p)].levels - 1u : kMaxAnyLevel;
        if (v > limit) {
          progress.clear();
          const std::string why =
              mode != nullptr ? "mode " + settingsText(mode->settings) + " carries levels 0.." + std::to_string(limit) +
                                    " on that plane"
                              : "no print mode carries more than levels 0.." + std::to_string(kMaxAnyLevel);
          return fail.report(at(pageNo, y + 1), "level " + std::to_string(v) + " at pixel " + std::to_string(x + 1) +
                                                    " of " + planeName(mode, p) + ": " + why);
        }
        inked = true;
        page.nibbles[index >> 1] = static_cast<std::uint8_t>(page.nibbles[index >> 1] | (v << ((index & 1) ? 0 : 4)));
        LevelSeen& seen = highest[static_cast<std::size_t>(p)];
        if (v > seen.level) seen = {v, pageNo, y + 1, x + 1};
      }
      page.inked[static_cast<std::size_t>(y)] = inked;
    }
    pages.push_back(std::move(page));
  }
  progress.clear();
  if (pages.empty()) return fail.report("", "no image");

  // ---- Choose the mode ----------------------------------------------------
  int widest = 0;
  for (const PageData& p : pages) widest = std::max(widest, p.width);
  const int depth = pages.front().depth;
  if (mode == nullptr) {
    for (const ModeInfo& m : supportedModes()) {
      if (m.inputPlanes != depth || m.maxWidth < widest) continue;
      bool fits = true;
      for (int p = 0; p < depth && fits; ++p) {
        fits = highest[static_cast<std::size_t>(p)].level < static_cast<unsigned>(m.planes[static_cast<std::size_t>(p)].levels);
      }
      if (fits) {
        mode = &m;
        break;
      }
    }
    if (mode == nullptr) {
      std::string levels;
      int worst = 0;
      for (int p = 0; p < depth; ++p) {
        levels += (p ? " " : "") + std::to_string(highest[static_cast<std::size_t>(p)].level);
        if (highest[static_cast<std::size_t>(p)].level > highest[static_cast<std::size_t>(worst)].level) worst = p;
      }
      const LevelSeen& s = highest[static_cast<std::size_t>(worst)];
      const std::string where = s.level > 0 ? at(s.page, s.line) : at(1);
      return fail.report(where, "no supported print mode takes " + std::to_string(depth) + " plane" +
                                    (depth == 1 ? "" : "s") + " with levels up to " + levels + " and lines of " +
                                    std::to_string(widest) + " pixels (level " + std::to_string(s.level) +
                                    " of plane " + std::to_string(worst + 1) + " at pixel " + std::to_string(s.pixel) +
                                    "); see 'inkband modes'");
    }
    if (!o.quiet) {
      std::fprintf(stderr, "inkband print: mode %s (configuration %d: %s)\n", settingsText(mode->settings).c_str(),
                   mode->planeConfig, planesText(*mode).c_str());
    }
  }

  // ---- Print ------------------------------------------------------------------
  OutputFile out;
  {
    std::string error;
    if (!out.open(o.out, error)) {
      std::fprintf(stderr, "inkband print: %s\n", error.c_str());
      return 1;
    }
  }
  const std::string outName = out.name();
  auto writeFailed = [&]() {
    progress.clear();
    std::string error;
    out.commit(error);  // reports the write error and removes the file
    std::fprintf(stderr, "inkband print: %s\n", error.empty() ? (outName + ": write error").c_str() : error.c_str());
    return 1;
  };
  OutputHandle handle = nullptr;
  auto moduleFailed = [&](int pageNo, int line, const char* call, std::int16_t status) {
    progress.clear();
    OutputClose(&handle);
    out.abandon();
    return fail.report(at(pageNo, line), std::string(call) + " " + statusText(status));
  };
  std::int16_t status = OutputOpen(&handle);
  if (status != OUT_OPEN_OK) return moduleFailed(1, 0, "OutputOpen", status);
  JobSettings settings = jobSettings(*mode, static_cast<std::uint16_t>(pages.front().width));
  status = OutputInitTwo(&handle, &settings, OUT_SETTINGS_VERSION);
  if (status != OUT_OK) return moduleFailed(1, 0, "OutputInitTwo", status);

  std::vector<std::vector<std::uint8_t>> lines(static_cast<std::size_t>(mode->inputPlanes));
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const PageData& page = pages[n];
    const int pageNo = static_cast<int>(n) + 1;
    settings.lineWidth = static_cast<std::uint16_t>(page.width);
    status = OutputInitPart(&handle, &settings);
    if (status != OUT_OK) return moduleFailed(pageNo, 0, "OutputInitPart", status);
    ChunkList* list = nullptr;
    for (int y = 0; y < page.height; ++y) {
      progress.show(pageNo, static_cast<int>(pages.size()), y + 1, page.height);
      if (!page.inked[static_cast<std::size_t>(y)]) continue;
      RasterLineSet set{};
      set.lineNumber = y;
      for (int p = 0; p < mode->inputPlanes; ++p) {
        std::vector<std::uint8_t>& bytes = lines[static_cast<std::size_t>(p)];
        const bool any = packLine(page, y, p, mode->planes[static_cast<std::size_t>(p)].bits, bytes);
        set.lines[p].data = any ? bytes.data() : nullptr;
        set.lines[p].width = static_cast<std::uint16_t>(page.width);
      }
      status = OutputProduceThree(&handle, &set, &list);
      if (status != OUT_OK) return moduleFailed(pageNo, y + 1, "OutputProduceThree", status);
      if (!writeChunks(out, list)) return writeFailed();
      status = OutputCompleteThree(&handle);
      if (status != OUT_OK) return moduleFailed(pageNo, y + 1, "OutputCompleteThree", status);
    }
    status = OutputFlushThree(&handle, &list);
    if (status != OUT_OK) return moduleFailed(pageNo, 0, "OutputFlushThree", status);
    if (!writeChunks(out, list)) return writeFailed();
    status = OutputCompleteThree(&handle);
    if (status != OUT_OK) return moduleFailed(pageNo, 0, "OutputCompleteThree", status);
  }
  OutputClose(&handle);
  progress.clear();
  std::string error;
  if (!out.commit(error)) {
    std::fprintf(stderr, "inkband print: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace inkband::tool
