#include "inkband/spawn/pdfRenderers.h"

#include "inkband/spawn/ghostscript.h"

#include <algorithm>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace inkband::spawn {

PdfRenderers::~PdfRenderers() {
    if (count_.valid()) count_.wait();
    if (fd_ >= 0) close(fd_);
}

bool PdfRenderers::start(int fd, const Settings& settings, const ChildLimits& limits, std::function<bool()> cancelled,
                         std::string& error) {
    settings_ = settings;
    limits_ = limits;
    cancelled_ = std::move(cancelled);
    std::vector<std::string> args = settings.device;
    if (settings.firstPage > 0) {
        args.push_back("-dFirstPage=" + std::to_string(settings.firstPage));
        if (settings.lastPage >= settings.firstPage) args.push_back("-dLastPage=" + std::to_string(settings.lastPage));
    }
    first_.setCancelCheck(cancelled_);
    if (!startGhostscript(first_, args, fd, limits, error)) return false;
    most_ = settings.renderers > 0 ? std::min(settings.renderers, kMostRenderers) : pdfRenderers();
    if (settings.share && most_ > 1) fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    decided_ = true;
    if (fd_ >= 0) {
        const int counted = fd_;
        try {
            count_ = std::async(std::launch::async, [counted, limits] { return pdfPageCount(counted, limits); });
            decided_ = false;
        } catch (const std::system_error&) {
            // No thread for the count: the first child renders every page.
        }
    }
    return true;
}

// At the start of the job's page `page`: the pages from `page` + 1 on go to
// children side by side, when the count allows.
void PdfRenderers::share(int page) {
    decided_ = true;
    const int pages = count_.get();
    const int first = std::max(settings_.firstPage, 1);
    const int last = settings_.lastPage >= first ? std::min(pages, settings_.lastPage) : pages;
    const int from = first + page;  // the document's page of the job's page + 1
    const int n = std::min(most_, last - from + 1);
    if (n < 2 || pages > kMostSharedPages) return;
    // The device's own -dMaxBitmap gives way to one that holds a page whole.
    std::vector<std::string> args;
    for (const std::string& arg : settings_.device)
        if (arg.rfind("-dMaxBitmap=", 0) != 0) args.push_back(arg);
    args.push_back(aheadBitmapArgument(limits_));
    for (int k = 0; k < n; ++k) {
        auto child = std::make_unique<BoundedChild>();
        child->setCancelCheck(cancelled_);
        std::vector<std::string> own = args;
        own.push_back(pageListArgument(from, last, k, n));
        std::string error;
        // Children that cannot start leave the pages to the first.
        if (!startGhostscript(*child, own, fd_, limits_, error)) {
            shared_.clear();
            return;
        }
        shared_.push_back(std::move(child));
    }
    sharedFrom_ = page + 1;
}

BoundedChild& PdfRenderers::childFor(int page) {
    if (!decided_ && page >= 2) share(page);
    if (sharedFrom_ == 0 || page < sharedFrom_) return first_;
    // The first child's pages are all read: it would render on for nothing.
    if (page == sharedFrom_) first_.stop(Stop::Output);
    return *shared_[static_cast<std::size_t>(page - sharedFrom_) % shared_.size()];
}

std::vector<BoundedChild*> PdfRenderers::othersAtTheEnd(const BoundedChild& ended) {
    std::vector<BoundedChild*> others;
    for (auto& child : shared_)
        if (child.get() != &ended) others.push_back(child.get());
    return others;
}

void PdfRenderers::stop(Stop reason) {
    first_.stop(reason);
    for (auto& child : shared_) child->stop(reason);
}

void PdfRenderers::cancel() {
    first_.cancel();
    for (auto& child : shared_) child->cancel();
}

bool PdfRenderers::cancelled() const {
    if (first_.stopReason() == Stop::Cancelled) return true;
    return std::any_of(shared_.begin(), shared_.end(),
                       [](const auto& child) { return child->stopReason() == Stop::Cancelled; });
}

}  // namespace inkband::spawn
