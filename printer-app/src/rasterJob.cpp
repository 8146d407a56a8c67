// One job is one job layer writer (inkband/job.h): it sets the job up on the
// first page, makes the module's calls for every page and line and writes
// each chunk list to the device before the call that completes it. The
// writer halftones and codes on a thread of its own, kLineQueue lines behind
// the raster's reader, and writes to the device from there.
//
// The raster's top left corner is the top left corner of the medium; what
// lies past the medium or in its margins is not printed. A job keeps a few
// lines per plane, never a page.

#include "rasterJob.h"

#include "families.h"
#include "jobPreview.h"
#include "modeChoice.h"

#include "inkband/facts/modeFacts.h"
#include "inkband/job.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkband::printerapp {
namespace {

// Lines between reading the raster and halftoning and coding it.
constexpr std::size_t kLineQueue = 16;

// The printer's device as the job's sink, set before each page begins (the
// writer's thread calls it only within a page).
class DeviceSink final : public job::ByteSink {
public:
    pappl_device_t* device = nullptr;
    pappl_job_t* job = nullptr;
    bool write(std::span<const uint8_t> bytes, std::string& error) override {
        if (papplDeviceWrite(device, bytes.data(), bytes.size()) >= 0) {
            previewRecord(job, bytes);
            return true;
        }
        error = "Writing to the printer failed.";
        return false;
    }
    bool endPage(std::string&) override {
        papplDeviceFlush(device);
        return true;
    }
};

struct JobState {
    const NamedMode* named = nullptr;
    const ModeFacts* facts = nullptr;
    DeviceSink sink;
    std::optional<job::JobWriter> writer;

    // The lines of the page being printed.
    unsigned firstLine = 0;
    unsigned endLine = 0;
};

JobState* stateOf(pappl_job_t* job) { return static_cast<JobState*>(papplJobGetData(job)); }

void endState(pappl_job_t* job) {
    JobState* s = stateOf(job);
    if (s == nullptr) return;
    delete s;
    papplJobSetData(job, nullptr);
}

// Ends the job with the writer's failure.
bool writerFailed(pappl_job_t* job, const JobState& s) {
    const job::Failure& f = s.writer->failure();
    if (f.kind == job::Failure::Kind::Sink) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "%s", f.text.c_str());
    }
    const pappl_jreason_t reason = f.kind == job::Failure::Kind::Halftone ? PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR
                                                                          : PAPPL_JREASON_ABORTED_BY_SYSTEM;
    if (f.line >= 0) return refuseJob(job, reason, "Page %d, line %d: %s.", f.page, f.line, f.text.c_str());
    return refuseJob(job, reason, "Page %d: %s.", f.page, f.text.c_str());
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
// Rounds up, so a margin never comes out narrower than asked: 423 at 600 dpi is 99.9 pixels and
// gives 100, while an exact 635 stays 150.
int marginPixels(int hundredthsMm, unsigned dpi) {
    return static_cast<int>((static_cast<long>(hundredthsMm) * dpi + 2539) / 2540);
}

const Family* familyOf(pappl_job_t* job) {
    const char* name = papplPrinterGetDriverName(papplJobGetPrinter(job));
    return name != nullptr ? findFamily(name) : nullptr;
}

}  // namespace

// Formats the text, cut to 511 characters, logs it and sets it as the job's message. It then
// deletes the JobState, so a caller must return at once and not touch its state pointer again; the
// constant false lets it do both in one statement.
bool refuseJob(pappl_job_t* job, pappl_jreason_t reason, const char* message, ...) {
    char text[512];
    va_list ap;
    va_start(ap, message);
    std::vsnprintf(text, sizeof text, message, ap);
    va_end(ap);
    // Passed through "%s" because the finished text may hold percent signs, for example from a
    // mode name given by the job.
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
    std::string unknown;
    const NamedMode* named = chooseMode(job, *family, *options, unknown);
    if (named == nullptr) return refuseJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "%s", unknown.c_str());
    auto s = std::make_unique<JobState>();
    s->named = named;
    s->facts = findModeFacts(named->settings);
    s->writer.emplace(*s->facts, s->sink);
    s->writer->queueLines(kLineQueue);
    s->sink.job = job;
    previewStart(job, *options, *named);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing in mode %.*s (%.*s).", static_cast<int>(named->name.size()),
                named->name.data(), static_cast<int>(named->description.size()), named->description.data());
    papplJobSetData(job, s.release());
    return true;
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page) {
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
    job::PageLayout layout;
    layout.lineWidth = static_cast<uint32_t>(width);
    layout.pixels = layout.lineWidth;
    const int left = std::min(marginPixels(media.left_margin, xdpi), width);
    const int rightEdge = mediaWidth - marginPixels(media.right_margin, xdpi);
    const int right = std::clamp(width - rightEdge, 0, width - left);
    layout.margins = {static_cast<uint16_t>(left), static_cast<uint16_t>(right)};
    s->firstLine = static_cast<unsigned>(marginPixels(media.top_margin, ydpi));
    s->endLine = static_cast<unsigned>(
        std::clamp(mediaLines - marginPixels(media.bottom_margin, ydpi), 0, static_cast<int>(h.cupsHeight)));

    // Gray pages, monochrome jobs and black-only modes print with the black planes.
    layout.form = job::LineForm::Contone;
    layout.contone.space = gray ? halftone::Space::Gray : halftone::Space::RGB;
    layout.contone.blackOnly = gray || options->print_color_mode == PAPPL_COLOR_MODE_MONOCHROME || !s->named->colour;
    s->sink.device = device;
    return s->writer->beginPage(layout) || writerFailed(job, *s);
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/, unsigned y,
                     const unsigned char* line) {
    JobState* s = stateOf(job);
    if (s == nullptr) return false;
    if (y < s->firstLine || y >= s->endLine) return true;
    // Every printed line goes through the halftoner, white ones too: the
    // error it carries down the page belongs to the next line.
    return s->writer->writeContone(static_cast<int32_t>(y), line) || writerFailed(job, *s);
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/, unsigned /*page*/) {
    JobState* s = stateOf(job);
    if (s == nullptr) return false;
    return s->writer->endPage() || writerFailed(job, *s);
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
    const bool ok = stateOf(job) != nullptr;
    endState(job);
    previewFinish(job, ok);
    papplDeviceFlush(device);
    return ok;
}

}  // namespace inkband::printerapp
