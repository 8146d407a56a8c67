/*
 * Turns the paper and resolution texts into the points and dots per inch of a Geometry, and those
 * into a sheet size in pixels. Named papers are tried first; another size is split at the x and
 * each side goes through parseLength. When parsePaper returns false it may already have stored a
 * new width, so the Geometry should not be used after a refusal.
 */
#include "paper.h"

#include "inkband/facts/modeFacts.h"
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace inkband::tool {

namespace {

bool parseLength(std::string_view text, double& points) {
    std::size_t digits = 0;
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) ++digits;
    if (digits == 0) return false;
    const double value = std::strtod(std::string(text.substr(0, digits)).c_str(), nullptr);
    const std::string_view unit = text.substr(digits);
    // An unknown unit scales to 0, so the range check below refuses it; 210mm gives 210 * 72 /
    // 25.4, about 595.3 points.
    const double scale = unit == "mm"                   ? 72.0 / 25.4
                         : unit == "cm"                 ? 72.0 / 2.54
                         : unit == "in"                 ? 72.0
                         : unit == "pt" || unit.empty() ? 1.0
                                                        : 0.0;
    points = value * scale;
    return points >= 36.0 && points <= 72.0 * 200;  // half an inch to 200 inches
}

}  // namespace

// --paper: A4, A3, A5, Letter, Legal, or WIDTHxHEIGHT with a unit (mm, cm, in, pt).
bool parsePaper(std::string_view text, Geometry& g) {
    struct Named {
        std::string_view name;
        double w, h;
    };
    static constexpr Named kPapers[] = {
        {"A4", 595, 842}, {"A3", 842, 1191}, {"A5", 420, 595}, {"Letter", 612, 792}, {"Legal", 612, 1008}};
    for (const Named& n : kPapers) {
        if (facts::sameIgnoringCase(text, n.name)) {
            g.paperWidthPt = n.w;
            g.paperHeightPt = n.h;
            return true;
        }
    }
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    std::string_view w = text.substr(0, x), h = text.substr(x + 1);
    // "210x297mm": the unit after the height is the width's too.
    std::size_t unitAt = h.size();
    while (unitAt > 0 && !(h[unitAt - 1] >= '0' && h[unitAt - 1] <= '9') && h[unitAt - 1] != '.') --unitAt;
    // For 210x297mm the height's unit starts at index 3, and the bare 210 becomes 210mm; a width
    // with a unit of its own, as in 8.5inx11in, stays as it is.
    const std::string wWithUnit =
        std::string(w) +
        (w.find_first_not_of("0123456789.") == std::string_view::npos ? std::string(h.substr(unitAt)) : std::string());
    return parseLength(wWithUnit, g.paperWidthPt) && parseLength(h, g.paperHeightPt);
}

// --resolution: DPI or XDPIxYDPI, 72 to 2880.
bool parseResolution(std::string_view text, Geometry& g) {
    const std::size_t x = text.find('x');
    long long a = 0, b = 0;
    // Without an x, find gives npos and this substr is the whole text, so 360 sets both
    // directions.
    if (!parseNumber(text.substr(0, x), 72, 2880, a)) return false;
    b = a;
    if (x != std::string_view::npos && !parseNumber(text.substr(x + 1), 72, 2880, b)) return false;
    g.xdpi = static_cast<int>(a);
    g.ydpi = static_cast<int>(b);
    return true;
}

// A4 at 360 dpi is 595 / 72 * 360 = 2975 pixels wide.
std::uint32_t sheetWidth(const Geometry& g) {
    return static_cast<std::uint32_t>(std::lround(g.paperWidthPt / 72.0 * g.xdpi));
}

std::uint32_t sheetHeight(const Geometry& g) {
    return static_cast<std::uint32_t>(std::lround(g.paperHeightPt / 72.0 * g.ydpi));
}

}  // namespace inkband::tool
