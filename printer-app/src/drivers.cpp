/*
 * Builds the list of printer drivers from the family table and fills in what each driver can do
 * when PAPPL asks for it. The driver name links everything: the list, the driver callback and the
 * supplies callback each look up a family by it. The callback derives colour support and usable
 * resolutions from the named modes that share the family's plane configuration, then hands PAPPL
 * the raster callbacks that do the printing. The list is built once at program start.
 */
#include "drivers.h"

#include "jobGuard.h"
#include "modeChoice.h"
#include "rasterJob.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace inkband::printerapp {
namespace {

// Media offered, all at most 8.5 inches wide: 6120 pixels at 720 dpi, within
// the widest line of every mode.
constexpr const char* kMedia[] = {
    "iso_a4_210x297mm",   "na_letter_8.5x11in", "na_legal_8.5x14in",        "iso_a5_148x210mm", "iso_b5_176x250mm",
    "na_index-4x6_4x6in", "na_5x7_5x7in",       "na_number-10_4.125x9.5in", "iso_dl_110x220mm",
};
// 8.5 inches times 2540 hundredths of a millimetre per inch. The resolution check in
// driverCallback relies on this number, so a wider entry in kMedia needs a larger value here.
constexpr int kWidestMediaHundredthsMm = 21590;
constexpr int kMarginHundredthsMm = 318;  // 9 points on every side

// The names and descriptions are pointers into the family table, not copies. They stay valid
// because that table holds string literals.
std::array<pappl_pr_driver_t, kFamilyCount> makeDrivers() {
    std::array<pappl_pr_driver_t, kFamilyCount> d{};
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i].name = families()[i].driverName;
        d[i].description = families()[i].description;
        d[i].device_id = nullptr;
        d[i].extension = nullptr;
    }
    return d;
}

// Filled during static initialisation. This does not depend on the order in which source files are
// initialised, because the family table it reads is constexpr and so is ready beforehand.
std::array<pappl_pr_driver_t, kFamilyCount> gDrivers = makeDrivers();

// Changes only the ASCII letters A to Z, so the result does not vary with the locale.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Null when the mode has no facts. The callers below dereference the result without a test, which
// holds because they first skip every mode that fails familyHasMode.
const ModeFacts* factsOf(const NamedMode& mode) { return findModeFacts(mode.settings); }

// The family's default: the mode with the most levels on its planes.
const NamedMode* defaultMode(const Family& family) {
    // The comparison is strict, so of several modes with equal maxBits the first in kNamedModes
    // wins: with 1, 2 and 2 bits the second mode is chosen. The result is null when the family has
    // no mode.
    const NamedMode* best = nullptr;
    for (const NamedMode& m : kNamedModes) {
        if (!familyHasMode(family, m)) continue;
        if (best == nullptr || factsOf(m)->maxBits > factsOf(*best)->maxBits) best = &m;
    }
    return best;
}

// Fills a whole media description from a PWG size name. The memset clears what the column held
// before, so fields not set here are zero. A name PAPPL does not know keeps its text but gets a
// width and length of 0.
void setMedia(pappl_media_col_t& col, const char* name) {
    const pwg_media_t* pwg = pwgMediaForPWG(name);
    std::memset(&col, 0, sizeof col);
    std::snprintf(col.size_name, sizeof col.size_name, "%s", name);
    col.size_width = pwg != nullptr ? pwg->width : 0;
    col.size_length = pwg != nullptr ? pwg->length : 0;
    col.left_margin = col.right_margin = col.top_margin = col.bottom_margin = kMarginHundredthsMm;
    std::snprintf(col.source, sizeof col.source, "main");
    std::snprintf(col.type, sizeof col.type, "stationery");
}

// One ink cartridge per ink of the family; the printer does not report
// levels, so they are unknown.
std::vector<pappl_supply_t> suppliesOf(const Family& family) {
    std::vector<pappl_supply_t> supplies;
    // One supply is added per ink letter, in the order inputInks gives them.
    for (const char ink : inputInks(family.planeConfig)) {
        pappl_supply_t s{};
        const char* name = "Black";
        switch (ink) {
            case 'C':
                s.color = PAPPL_SUPPLY_COLOR_CYAN;
                name = "Cyan";
                break;
            case 'M':
                s.color = PAPPL_SUPPLY_COLOR_MAGENTA;
                name = "Magenta";
                break;
            case 'Y':
                s.color = PAPPL_SUPPLY_COLOR_YELLOW;
                name = "Yellow";
                break;
            case 'k':
                s.color = PAPPL_SUPPLY_COLOR_BLACK;
                // With plane configuration 4 the family has both K and k, so the small k needs a
                // name of its own. K itself falls to the default case and keeps the initial name
                // Black.
                name = family.planeConfig == 4 ? "Second black" : "Black";
                break;
            default: s.color = PAPPL_SUPPLY_COLOR_BLACK; break;
        }
        std::snprintf(s.description, sizeof s.description, "%s ink (%c)", name, ink);
        s.is_consumed = true;
        s.level = -1;
        s.type = PAPPL_SUPPLY_TYPE_INK_CARTRIDGE;
        supplies.push_back(s);
    }
    return supplies;
}

}  // namespace

std::span<pappl_pr_driver_t> papplDrivers() { return gDrivers; }

void printerCreated(pappl_printer_t* printer, void* /*data*/) {
    const char* name = papplPrinterGetDriverName(printer);
    const Family* family = name != nullptr ? findFamily(name) : nullptr;
    // A printer whose driver name matches no family is left without supplies from here.
    if (family == nullptr) return;
    std::vector<pappl_supply_t> supplies = suppliesOf(*family);
    papplPrinterSetSupplies(printer, static_cast<int>(supplies.size()), supplies.data());
}

// Fills the driver data for one family. It returns false, which refuses the driver, when the name
// is unknown, the family has no mode, or no resolution fits its modes.
bool driverCallback(pappl_system_t* system, const char* driverName, const char* /*deviceUri*/, const char* /*deviceId*/,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* /*context*/) {
    const Family* family = driverName != nullptr ? findFamily(driverName) : nullptr;
    if (family == nullptr) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No driver named '%s'.", driverName ? driverName : "");
        return false;
    }
    std::vector<std::string> modeNames;
    // Ends as the smallest maxWidth among the family's modes, never above kMaxAcceptedWidth. The
    // resolutions are offered for the printer as a whole while the mode is chosen per job, so each
    // resolution must suit the narrowest mode.
    int narrowest = kMaxAcceptedWidth;
    bool colour = false;
    for (const NamedMode& m : kNamedModes) {
        if (!familyHasMode(*family, m)) continue;
        modeNames.push_back(lowered(m.name));
        narrowest = std::min(narrowest, factsOf(m)->maxWidth);
        // One colour mode is enough to make the whole family a colour printer.
        colour = colour || m.colour;
    }
    const NamedMode* fallback = defaultMode(*family);
    if (modeNames.empty() || fallback == nullptr) return false;

    // PAPPL's field is a plain void pointer, hence the cast. It points into the constexpr family
    // table, so nothing may write through it or free it.
    data->extension = const_cast<Family*>(family);
    // Job start, page end and job end go through the guards in jobGuard, which tie the job to its
    // device and turn write failures into job failures. Page start and line writing go straight to
    // the raster code.
    data->rstartjob_cb = guardedStartJob;
    data->rstartpage_cb = rasterStartPage;
    data->rwriteline_cb = rasterWriteLine;
    data->rendpage_cb = guardedEndPage;
    data->rendjob_cb = guardedEndJob;

    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", family->description);
    data->has_supplies = true;
    data->ppm = 8;
    data->ppm_color = colour ? 5 : 0;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
    data->color_supported = colour ? PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_COLOR
                                   : PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = colour ? PAPPL_COLOR_MODE_AUTO : PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // PAPPL's own conversion to other raster types is not used: the driver
    // separates and halftones these itself. A black printer lists gray only:
    // PAPPL refuses colour raster on a printer without colour.
    data->raster_types =
        colour ? PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8 : PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;

    data->num_resolution = 0;
    // The width in pixels is 21590 * dpi / 2540, giving 2550 at 300 dpi, 3060 at 360 and 6120 at
    // 720. If the narrowest mode took 6000 pixels, 720 dpi would be left out and the other two
    // kept.
    for (const int dpi : resolutions()) {
        // Only resolutions at which the widest medium fits every mode's line.
        if (static_cast<long>(kWidestMediaHundredthsMm) * dpi / 2540 > narrowest) continue;
        data->x_resolution[data->num_resolution] = dpi;
        data->y_resolution[data->num_resolution] = dpi;
        ++data->num_resolution;
    }
    if (data->num_resolution == 0) return false;
    // Takes the second resolution kept, or the first when only one is left. With 300, 360 and 720
    // all kept the default is 360 dpi, so the order of the table in families.cpp matters.
    data->x_default = data->y_default = data->x_resolution[std::min(1, data->num_resolution - 1)];

    data->borderless = false;
    data->left_right = kMarginHundredthsMm;
    data->bottom_top = kMarginHundredthsMm;
    data->num_media = static_cast<int>(std::size(kMedia));
    // Stores the pointers themselves, which stay valid because kMedia is static.
    for (int i = 0; i < data->num_media; ++i) data->media[i] = kMedia[i];
    data->num_source = 1;
    data->source[0] = "main";
    // The first entry of kMedia is the default, so moving it changes the default size. The ready
    // medium is copied from it on the next line and must come after this call.
    setMedia(data->media_default, kMedia[0]);
    data->media_ready[0] = data->media_default;
    data->num_type = 2;
    // setMedia gives the default medium the type stationery and the source main, so both words
    // must stay in the lists offered here.
    data->type[0] = "stationery";
    data->type[1] = "photographic";

    data->num_vendor = 1;
    data->vendor[0] = kModeAttribute;
    // A new attribute set is made only when the caller passed none; otherwise the attributes below
    // are added to the caller's set.
    if (*attrs == nullptr) *attrs = ippNew();
    addModeAttributes(*attrs, *family);
    // What PAPPL leaves out: one rendering of colour, no preferred-attributes
    // in job responses, and for the back of a sheet (never printed: no
    // duplex) the raster as it comes.
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-supported", nullptr,
                 "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-default", nullptr,
                 "auto");
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "pwg-raster-document-sheet-back", nullptr,
                 "normal");
    return true;
}

}  // namespace inkband::printerapp
