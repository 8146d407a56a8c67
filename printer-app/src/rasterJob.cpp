// One job runs through one module handle: OutputOpen and OutputInitTwo on
// the first page, per page OutputInitPart, one OutputProduceThree (and
// OutputCompleteThree) per line with ink, OutputFlushThree and
// OutputCompleteThree; OutputClose at the end of the job or when it fails.
// Each chunk list is written to the device before the completion call.
//
// The raster's top left corner is the top left corner of the medium; what
// lies past the medium or in its margins is not printed. A job keeps a few
// lines per plane, never a page.

#include "rasterJob.h"

#include "drivers.h"

#include "inkband/halftone.h"
#include "inkband/output.h"
#include "setup/modeFacts.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace inkband::printerapp {
namespace {

struct JobState {
    const NamedMode* named = nullptr;
    const ModeFacts* facts = nullptr;
    OutputHandle handle = nullptr;
    bool jobSetUp = false;
    JobSettings settings{};

    // The page being printed.
    std::unique_ptr<halftone::Halftoner> halftoner;
    uint32_t width = 0;  // pixels of each line that are printed
    uint16_t leftSkip = 0;
    uint16_t rightSkip = 0;
    unsigned firstLine = 0;
    unsigned endLine = 0;
    std::vector<int> targetPlane;              // input plane of each halftoned plane
    std::vector<std::vector<uint8_t>> levels;  // per halftoned plane, one byte per pixel
    std::vector<uint8_t*> levelRows;
    std::vector<std::vector<uint8_t>> packed;  // per input plane
};

JobState* stateOf(pappl_job_t* job) { return static_cast<JobState*>(papplJobGetData(job)); }

void endState(pappl_job_t* job) {
    JobState* s = stateOf(job);
    if (s == nullptr) return;
    OutputClose(&s->handle);
    delete s;
    papplJobSetData(job, nullptr);
}

bool writeChunks(pappl_device_t* device, const ChunkList* list) {
    if (list == nullptr) return true;
    for (int i = 0; i < list->count; ++i) {
        if (papplDeviceWrite(device, list->entries[i].data, list->entries[i].length) < 0) return false;
    }
    return true;
}

// Writes the chunks of a producing call, then completes it.
bool sendAndComplete(pappl_job_t* job, pappl_device_t* device, JobState& s, const ChunkList* list, const char* where) {
    if (!writeChunks(device, list)) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Writing to the printer failed %s.", where);
    }
    const int16_t status = OutputCompleteThree(&s.handle);
    if (status != OUT_OK) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The output module failed %s (status %d).", where,
                         status);
    }
    return true;
}

const char* spaceName(unsigned space) {
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW: return "gray";
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB: return "sRGB";
        case CUPS_CSPACE_ADOBERGB: return "AdobeRGB";
        case CUPS_CSPACE_K: return "black";
        case CUPS_CSPACE_CMY: return "CMY";
        case CUPS_CSPACE_CMYK: return "CMYK";
        default: return "an unknown colour space";
    }
}

int pixelsOf(int hundredthsMm, unsigned dpi) { return static_cast<int>(static_cast<long>(hundredthsMm) * dpi / 2540); }
int marginPixels(int hundredthsMm, unsigned dpi) {
    return static_cast<int>((static_cast<long>(hundredthsMm) * dpi + 2539) / 2540);
}

const Family* familyOf(pappl_job_t* job) {
    const char* name = papplPrinterGetDriverName(papplJobGetPrinter(job));
    return name != nullptr ? findFamily(name) : nullptr;
}

// The job's inkband-mode, or the printer's default when the job has none.
std::string modeValue(pappl_job_t* job, const pappl_pr_options_t* options) {
    if (const char* v = cupsGetOption(kModeAttribute, options->num_vendor, options->vendor)) return v;
    std::string value;
    if (ipp_t* attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job))) {
        const std::string name = std::string(kModeAttribute) + "-default";
        if (ipp_attribute_t* a = ippFindAttribute(attrs, name.c_str(), IPP_TAG_ZERO)) {
            if (const char* v = ippGetString(a, 0, nullptr)) value = v;
        }
        ippDelete(attrs);
    }
    return value;
}

}  // namespace

bool refuseJob(pappl_job_t* job, pappl_jreason_t reason, const char* message, ...) {
    char text[512];
    va_list ap;
    va_start(ap, message);
    std::vsnprintf(text, sizeof text, message, ap);
    va_end(ap);
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text);
    papplJobSetMessage(job, "%s", text);
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
    endState(job);
    return false;
}

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/) {
    endState(job);
    const Family* family = familyOf(job);
    if (family == nullptr) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The printer has no inkband driver.");
    }
    const std::string value = modeValue(job, options);
    const NamedMode* named = findNamedMode(value);
    if (named == nullptr || !familyHasMode(*family, *named)) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                         "The printer has no print mode '%s' (see %s-supported).", value.c_str(), kModeAttribute);
    }
    auto s = std::make_unique<JobState>();
    s->named = named;
    s->facts = findModeFacts(named->settings);
    if (OutputOpen(&s->handle) != OUT_OPEN_OK) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The output module could not be opened.");
    }
    writeModeSettings(named->settings, s->settings);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing in mode %.*s (%.*s).", static_cast<int>(named->name.size()),
                named->name.data(), static_cast<int>(named->description.size()), named->description.data());
    papplJobSetData(job, s.release());
    return true;
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/, unsigned page) {
    JobState* s = stateOf(job);
    if (s == nullptr) return false;
    const cups_page_header2_t& h = options->header;
    const bool gray = h.cupsColorSpace == CUPS_CSPACE_SW || h.cupsColorSpace == CUPS_CSPACE_W;
    const bool rgb = h.cupsColorSpace == CUPS_CSPACE_SRGB || h.cupsColorSpace == CUPS_CSPACE_RGB;
    if (h.cupsBitsPerColor != 8 || (!gray && !rgb) || h.cupsColorOrder != CUPS_ORDER_CHUNKED ||
        h.cupsBitsPerPixel != (gray ? 8u : 24u)) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                         "Page %u is %s at %u bits per colour; the printer takes 8-bit gray or sRGB.", page,
                         spaceName(h.cupsColorSpace), h.cupsBitsPerColor);
    }
    const unsigned xdpi = h.HWResolution[0];
    const unsigned ydpi = h.HWResolution[1];
    const auto offered = resolutions();
    if (xdpi != ydpi || std::find(offered.begin(), offered.end(), static_cast<int>(xdpi)) == offered.end()) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                         "Page %u has a resolution of %ux%u dpi, which the printer does not print.", page, xdpi, ydpi);
    }
    const unsigned bytesPerPixel = gray ? 1 : 3;
    if (h.cupsWidth == 0 || h.cupsHeight == 0 ||
        h.cupsBytesPerLine != static_cast<unsigned long long>(h.cupsWidth) * bytesPerPixel) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "Page %u has a malformed raster header.", page);
    }

    const pappl_media_col_t& media = options->media;
    const int mediaWidth = media.size_width > 0 ? pixelsOf(media.size_width, xdpi) : static_cast<int>(h.cupsWidth);
    const int mediaLines = media.size_length > 0 ? pixelsOf(media.size_length, ydpi) : static_cast<int>(h.cupsHeight);
    const int width = std::min(static_cast<int>(h.cupsWidth), mediaWidth);
    if (width <= 0 || width > s->facts->maxWidth) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                         "Page %u is %d pixels wide on the medium; mode %.*s prints at most %d.", page, width,
                         static_cast<int>(s->named->name.size()), s->named->name.data(), s->facts->maxWidth);
    }
    s->width = static_cast<uint32_t>(width);
    const int left = std::min(marginPixels(media.left_margin, xdpi), width);
    const int rightEdge = mediaWidth - marginPixels(media.right_margin, xdpi);
    const int right = std::clamp(width - rightEdge, 0, width - left);
    s->leftSkip = static_cast<uint16_t>(left);
    s->rightSkip = static_cast<uint16_t>(right);
    s->firstLine = static_cast<unsigned>(marginPixels(media.top_margin, ydpi));
    s->endLine = static_cast<unsigned>(
        std::clamp(mediaLines - marginPixels(media.bottom_margin, ydpi), 0, static_cast<int>(h.cupsHeight)));

    // Gray pages, monochrome jobs and black-only modes print with the black planes.
    const bool blackOnly = gray || options->print_color_mode == PAPPL_COLOR_MODE_MONOCHROME || !s->named->colour;
    std::vector<halftone::PlaneTarget> targets;
    s->targetPlane.clear();
    for (int p = 0; p < s->facts->inputPlanes; ++p) {
        const InputPlaneFacts& plane = s->facts->planes[static_cast<std::size_t>(p)];
        if (blackOnly && plane.ink != 'K' && plane.ink != 'k') continue;
        targets.push_back({plane.ink, plane.levels});
        s->targetPlane.push_back(p);
    }
    std::string error;
    const halftone::InputFormat format{gray ? halftone::Space::Gray : halftone::Space::RGB, 8, s->width};
    s->halftoner = halftone::Halftoner::create(format, targets, halftone::Options{}, error);
    if (!s->halftoner) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "Page %u cannot be halftoned: %s.", page,
                         error.c_str());
    }
    s->halftoner->startPage();
    s->levels.assign(targets.size(), std::vector<uint8_t>(s->width));
    s->levelRows.clear();
    for (auto& row : s->levels) s->levelRows.push_back(row.data());
    s->packed.assign(static_cast<std::size_t>(s->facts->inputPlanes), {});
    for (int p = 0; p < s->facts->inputPlanes; ++p) {
        const int bits = s->facts->planes[static_cast<std::size_t>(p)].bits;
        s->packed[static_cast<std::size_t>(p)].assign((s->width * static_cast<uint32_t>(bits) + 7) / 8, 0);
    }

    s->settings.lineWidth = static_cast<uint16_t>(s->width);
    int16_t status = OUT_OK;
    if (!s->jobSetUp) {
        status = OutputInitTwo(&s->handle, &s->settings, OUT_SETTINGS_VERSION);
        if (status != OUT_OK) {
            return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The output module refused the job (status %d).",
                             status);
        }
        s->jobSetUp = true;
    }
    status = OutputInitPart(&s->handle, &s->settings);
    if (status != OUT_OK) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                         "The output module refused page %u (status %d).", page, status);
    }
    return true;
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device, unsigned y,
                     const unsigned char* line) {
    JobState* s = stateOf(job);
    if (s == nullptr) return false;
    if (y < s->firstLine || y >= s->endLine) return true;
    // Every printed line goes through the halftoner, white ones too: the
    // error it carries down the page belongs to the next line.
    s->halftoner->processLine(line, s->levelRows);
    RasterLineSet set{};
    set.lineNumber = static_cast<int32_t>(y);
    bool any = false;
    for (int p = 0; p < s->facts->inputPlanes; ++p) {
        set.lines[p].width = static_cast<uint16_t>(s->width);
        set.lines[p].leftSkip = s->leftSkip;
        set.lines[p].rightSkip = s->rightSkip;
    }
    for (std::size_t t = 0; t < s->targetPlane.size(); ++t) {
        const std::vector<uint8_t>& levels = s->levels[t];
        if (std::all_of(levels.begin(), levels.end(), [](uint8_t v) { return v == 0; })) continue;
        const int p = s->targetPlane[t];
        std::vector<uint8_t>& bytes = s->packed[static_cast<std::size_t>(p)];
        halftone::packLevels(levels.data(), s->width, s->facts->planes[static_cast<std::size_t>(p)].bits, bytes.data());
        set.lines[p].data = bytes.data();
        any = true;
    }
    if (!any) return true;
    ChunkList* list = nullptr;
    const int16_t status = OutputProduceThree(&s->handle, &set, &list);
    if (status != OUT_OK) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The output module refused line %u (status %d).", y,
                         status);
    }
    return sendAndComplete(job, device, *s, list, "within a page");
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device, unsigned /*page*/) {
    JobState* s = stateOf(job);
    if (s == nullptr) return false;
    ChunkList* list = nullptr;
    const int16_t status = OutputFlushThree(&s->handle, &list);
    if (status != OUT_OK) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The output module failed to end the page (status %d).",
                         status);
    }
    if (!sendAndComplete(job, device, *s, list, "at the end of a page")) return false;
    papplDeviceFlush(device);
    return true;
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
    const bool ok = stateOf(job) != nullptr;
    endState(job);
    papplDeviceFlush(device);
    return ok;
}

}  // namespace inkband::printerapp
