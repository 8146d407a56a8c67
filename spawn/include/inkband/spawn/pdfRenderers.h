// The Ghostscript children that render a PDF's pages for a reader that
// takes them in order, page by page.
//
// The first child renders the job's pages from the first at once, as a
// single child would. Meanwhile the document's pages are counted; at the
// start of the job's second page the count is taken, and when at least two
// pages follow the next one, up to kMostRenderers more children render
// them side by side, child k taking every n-th page and holding its next
// page whole ahead of its turn. The first child gives the pages up to
// there and is stopped once its last one is read. Each child waits on its
// pipe until its page is read, so no more than a page and a pipe's worth
// of each is held, and the pages are pixel for pixel those of one child.

#ifndef INKBAND_SPAWN_PDFRENDERERS_H
#define INKBAND_SPAWN_PDFRENDERERS_H

#include "inkband/spawn/boundedChild.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace inkband::spawn {

class PdfRenderers {
public:
    struct Settings {
        std::vector<std::string> device;  // every child's device arguments (startGhostscript)
        int firstPage = 0, lastPage = 0;  // the job's pages of the document; 0: from the first, to the last
        int renderers = 0;                // children side by side at most; 0: pdfRenderers()
        bool share = true;                // false: the first child renders every page (PostScript)
    };

    PdfRenderers() = default;
    PdfRenderers(const PdfRenderers&) = delete;
    PdfRenderers& operator=(const PdfRenderers&) = delete;
    ~PdfRenderers();

    // Starts the first child on the document open on `fd` (kept by the
    // caller; it is duplicated for the count and the later children).
    bool start(int fd, const Settings& settings, const ChildLimits& limits, std::function<bool()> cancelled,
               std::string& error);
    // The child that gives the job's page `page` (from 1), asked for at the
    // start of each page in turn and, at the end, of the page after the last.
    BoundedChild& childFor(int page);
    // The children that end with the document, besides the one whose output
    // ended where the next page would start.
    std::vector<BoundedChild*> othersAtTheEnd(const BoundedChild& ended);
    // How many children render side by side (0: only the first child).
    std::size_t sideBySide() const { return shared_.size(); }

    void stop(Stop reason);
    void cancel();
    bool cancelled() const;

private:
    void share(int page);

    Settings settings_;
    ChildLimits limits_;
    std::function<bool()> cancelled_;
    int most_ = 1;  // children side by side at most
    int fd_ = -1;
    std::future<int> count_;
    BoundedChild first_;
    std::vector<std::unique_ptr<BoundedChild>> shared_;
    int sharedFrom_ = 0;  // the job's first page from the children side by side; 0: none
    bool decided_ = false;
};

}  // namespace inkband::spawn

#endif
