// PDF and PostScript documents rendered by Ghostscript, a bounded child
// (inkband/spawn/ghostscript.h) that writes one Netpbm image per page to a
// pipe; pages are read from the pipe as they come, so only a line is ever
// held here. Pages come as colour (ppmraw) or, for modes that print black
// only, as gray (pgmraw): a device that picks gray or colour for each page
// by what it believes the page holds gets pages with transparency wrong (red
// comes out black), so the choice is made here, from the mode or from a
// first look at the first page in colour at a low resolution. Unless told
// to print pages at their own size, each page is fitted to the paper and
// centred, as pictures are. A PDF whose page content is damaged stops
// Ghostscript (-dPDFSTOPONERROR) rather than print what it could make of
// it; one whose cross-reference table it can rebuild still prints. Every
// page's pixels count against the page and document limits before its
// first line is read. A PDF of several pages is rendered by up to three
// children side by side from its third page on (spawn::PdfRenderers).

#include "readers.h"

#include "inkband/spawn/ghostscript.h"
#include "inkband/spawn/pdfRenderers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace inkband::tool::input {

namespace {

// Ghostscript keeps a page in bands of this many bytes rather than whole.
constexpr const char* kMaxBitmap = "-dMaxBitmap=16000000";

// A number of a Netpbm header, after white space and comments.
bool headerNumber(spawn::BoundedChild& child, std::uint32_t& value) {
    int c = child.readByte();
    while (c != -1 && (std::isspace(c) || c == '#')) {
        if (c == '#')
            while (c != -1 && c != '\n') c = child.readByte();
        c = child.readByte();
    }
    if (c == -1 || !std::isdigit(c)) return false;
    std::uint64_t v = 0;
    while (c != -1 && std::isdigit(c)) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFu) return false;
        c = child.readByte();
    }
    if (c != -1) child.unreadByte();
    value = static_cast<std::uint32_t>(v);
    return true;
}

spawn::ChildLimits renderLimits(const DocumentLimits& limits) {
    spawn::ChildLimits child;
    child.cpuSeconds = limits.renderSeconds;
    // Waiting counts only when Ghostscript sits idle too: its processor time comes first.
    child.waitSeconds = limits.renderSeconds + 3;
    child.memoryBytes = limits.renderMemory;
    return child;
}

// Pages as Ghostscript's children write them (spawn::PdfRenderers: one
// child, or for a PDF of several pages, more side by side from the third
// page on), read from each in turn.
class GhostscriptPages final : public PageSource {
public:
    GhostscriptPages(const char* kind, const Geometry& geometry, bool gray)
        : kind_(kind), geometry_(geometry), channels_(gray ? 1 : 3) {}

    bool start(const std::vector<std::string>& device, int fd, bool pdf, std::string& why) {
        spawn::PdfRenderers::Settings settings;
        settings.device = device;
        settings.renderers = geometry_.renderers;
        settings.share = pdf;
        return children_.start(fd, settings, renderLimits(geometry_.limits), {}, why);
    }

    bool nextPage(PageFormat& format, std::string& error) override {
        if (failed_) return fail(error, failure_);
        while (row_ < height_) {
            if (!child().readAll(raw_.data(), raw_.size())) return fail(error, "");
            ++row_;
        }
        row_ = height_ = 0;
        current_ = &children_.childFor(page_ + 1);
        spawn::BoundedChild& child = *current_;
        int c = child.readByte();
        while (c != -1 && std::isspace(c)) c = child.readByte();
        if (c == -1) return finish(error);
        ++page_;
        if (c != 'P' || child.readByte() != (channels_ == 1 ? '5' : '6'))
            return fail(error, "Ghostscript wrote no PPM image");
        std::uint32_t maxval = 0;
        if (!headerNumber(child, width_) || !headerNumber(child, height_) || !headerNumber(child, maxval) ||
            !std::isspace(child.readByte()) || maxval != 255)
            return fail(error, "Ghostscript wrote an unexpected PPM header");
        const std::uint64_t pixels = std::uint64_t{width_} * height_;
        const DocumentLimits& limits = geometry_.limits;
        if (width_ == 0 || height_ == 0 || width_ > kMaxPictureWidth || height_ > kMaxPictureHeight)
            return stopOutput(error, "a page of " + std::to_string(width_) + " x " + std::to_string(height_) +
                                         " pixels at this resolution; at most " + std::to_string(kMaxPictureWidth) +
                                         " x " + std::to_string(kMaxPictureHeight) + " are taken");
        if (pixels > limits.pagePixels)
            return stopOutput(error, "a page of " + std::to_string(pixels) + " pixels, over the limit of " +
                                         std::to_string(limits.pagePixels) + " (--max-pixels)");
        documentPixels_ += pixels;
        if (documentPixels_ > limits.documentPixels)
            return stopOutput(error, "the pages so far have " + std::to_string(documentPixels_) +
                                         " pixels, over the document's limit of " +
                                         std::to_string(limits.documentPixels) + " (--max-document-pixels)");
        format = PageFormat{};
        format.width = width_;
        format.height = height_;
        format.channels = channels_;
        format.meaning = Meaning::Light;
        format.maxval = 255;
        format.bytesPerSample = 1;
        format.xdpi = geometry_.xdpi;
        format.ydpi = geometry_.ydpi;
        raw_.resize(std::size_t{width_} * static_cast<std::size_t>(channels_));
        return true;
    }

    bool readLine(std::span<std::uint8_t> line, std::string& error) override {
        if (failed_) return fail(error, failure_);
        if (row_ >= height_ || line.size() < raw_.size()) {
            error = onPage(page_, "no such line");
            return false;
        }
        if (!child().readAll(line.data(), raw_.size())) return fail(error, "");
        ++row_;
        return true;
    }

private:
    // The child of the page being read.
    spawn::BoundedChild& child() { return current_ != nullptr ? *current_ : children_.childFor(1); }

    // What stopped a child, with the option that sets the limit it ran into.
    static std::string trouble(spawn::BoundedChild& child) {
        std::string said = spawn::ghostscriptTrouble(child);
        switch (child.stopReason()) {
            case spawn::Stop::CpuTime:
            case spawn::Stop::WaitTime: said += " (--render-seconds)"; break;
            case spawn::Stop::Memory: said += " (--render-memory)"; break;
            default: break;
        }
        return said;
    }

    // The child of the next page has stopped writing: the document ended, or
    // it failed. Every other child has ended there too, and well.
    bool finish(std::string& error) {
        spawn::BoundedChild* troubled = current_;
        std::string trouble = this->trouble(*troubled);
        for (spawn::BoundedChild* other : children_.othersAtTheEnd(*troubled)) {
            if (!trouble.empty()) break;
            int c = other->readByte();
            while (c != -1 && std::isspace(c)) c = other->readByte();
            if (c != -1) return fail(error, "Ghostscript's renderers disagree on the number of pages");
            troubled = other;
            trouble = this->trouble(*troubled);
        }
        if (trouble.empty() && page_ > 0) return false;
        ++page_;
        if (trouble.empty()) return fail(error, "the " + kind_ + " has no pages");
        if (troubled->stopReason() != spawn::Stop::None) return fail(error, trouble);
        return fail(error, "Ghostscript cannot render the " + kind_ + ": " + trouble);
    }

    bool stopOutput(std::string& error, const std::string& what) {
        children_.stop(spawn::Stop::Output);
        return fail(error, what);
    }

    // An empty `what` means the image data ended early: what stopped
    // Ghostscript, once it has ended, says why.
    bool fail(std::string& error, std::string what) {
        if (what.empty()) {
            const std::string trouble = this->trouble(child());
            what = "the page ends early" + (trouble.empty() ? std::string() : ": " + trouble);
        }
        if (!failed_) children_.stop(spawn::Stop::Output);
        failed_ = true;
        failure_ = what;
        error = onPage(std::max(page_, 1), what);
        return false;
    }

    spawn::PdfRenderers children_;
    spawn::BoundedChild* current_ = nullptr;
    std::string kind_;
    Geometry geometry_;
    int channels_ = 3;
    int page_ = 0;
    std::uint32_t width_ = 0, height_ = 0, row_ = 0;
    std::uint64_t documentPixels_ = 0;
    std::vector<std::uint8_t> raw_;
    bool failed_ = false;
    std::string failure_;
};

// The device arguments for pages of `device` at `xdpi` x `ydpi`.
std::vector<std::string> deviceArguments(const char* device, int xdpi, int ydpi, const Geometry& geometry) {
    std::vector<std::string> args = {"-dPDFSTOPONERROR", std::string("-sDEVICE=") + device,
                                     "-r" + std::to_string(xdpi) + "x" + std::to_string(ydpi), kMaxBitmap};
    if (geometry.fit != Geometry::Fit::None) {
        // The paper, whatever the document asks for; each page scaled to fit it and centred.
        auto points = [](double pt) { return std::to_string(std::max(1L, std::lround(pt))); };
        args.insert(args.end(),
                    {"-dDEVICEWIDTHPOINTS=" + points(geometry.paperWidthPt),
                     "-dDEVICEHEIGHTPOINTS=" + points(geometry.paperHeightPt), "-dFIXEDMEDIA", "-dFitPage"});
    }
    return args;
}

// The first look: the first page in colour at a low resolution, fitted to
// the paper. Whether its every pixel is neutral (red, green and blue the
// same); false too when the look cannot be had (the document's own run
// then says why). The pixels read are bounded whatever the page's size.
class FirstLook {
public:
    static constexpr int kDpi = 72;
    static constexpr std::uint64_t kMostBytes = std::uint64_t{3} << 23;  // 8 Mi pixels

    bool start(int fd, const Geometry& geometry) {
        Geometry paper = geometry;
        paper.fit = Geometry::Fit::Fit;
        std::vector<std::string> args = deviceArguments("ppmraw", kDpi, kDpi, paper);
        args.insert(args.end(), {"-dFirstPage=1", "-dLastPage=1"});
        std::string ignored;
        return spawn::startGhostscript(child_, args, fd, renderLimits(geometry.limits), ignored);
    }

    bool neutral() {
        std::uint32_t w = 0, h = 0, maxval = 0;
        if (child_.readByte() != 'P' || child_.readByte() != '6' || !headerNumber(child_, w) ||
            !headerNumber(child_, h) || !headerNumber(child_, maxval) || !std::isspace(child_.readByte()) ||
            maxval != 255 || std::uint64_t{w} * h * 3 > kMostBytes)
            return false;
        std::vector<std::uint8_t> row(std::size_t{w} * 3);
        for (std::uint32_t y = 0; y < h; ++y) {
            if (!child_.readAll(row.data(), row.size())) return false;
            std::uint8_t other = 0;
            for (std::size_t i = 0; i < row.size(); i += 3)
                other |= static_cast<std::uint8_t>((row[i] ^ row[i + 1]) | (row[i] ^ row[i + 2]));
            if (other != 0) return false;
        }
        return true;
    }

private:
    spawn::BoundedChild child_;
};

}  // namespace

std::unique_ptr<PageSource> openGhostscript(int fd, const char* kind, const Geometry& geometry, std::string& error) {
    if (geometry.xdpi <= 0 || geometry.ydpi <= 0) {
        close(fd);
        error = "no resolution to render the " + std::string(kind) + " at";
        return nullptr;
    }
    // Killed by a signal, the tool takes Ghostscript and its directory with it.
    spawn::BoundedChild::cleanUpWhenTerminated();
    // A PDF's pages are independent of each other, so several children may
    // render them; PostScript's pages are a program's output, rendered in one.
    const bool pdf = std::strcmp(kind, "PDF") == 0;
    const auto render = [&](bool gray, std::string& why) {
        auto source = std::make_unique<GhostscriptPages>(kind, geometry, gray);
        const std::vector<std::string> device =
            deviceArguments(gray ? "pgmraw" : "ppmraw", geometry.xdpi, geometry.ydpi, geometry);
        if (!source->start(device, fd, pdf, why)) source.reset();
        return source;
    };
    std::string why;
    std::unique_ptr<GhostscriptPages> source;
    if (geometry.render == Geometry::Render::Auto) {
        // The look and the gray pages start side by side; colour found on
        // the first page starts the document again in colour.
        FirstLook look;
        const bool looking = look.start(fd, geometry);
        source = render(true, why);
        if (source && !(looking && look.neutral())) {
            source.reset();
            source = render(false, why);
        }
    } else {
        source = render(geometry.render == Geometry::Render::Gray, why);
    }
    close(fd);
    if (!source) {
        error = why.rfind("Ghostscript is not installed", 0) == 0
                    ? std::string("a ") + kind + " but Ghostscript is not installed: apt-get install ghostscript"
                    : "cannot start Ghostscript: " + why;
        return nullptr;
    }
    return source;
}

}  // namespace inkband::tool::input
