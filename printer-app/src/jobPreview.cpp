#include "jobPreview.h"

#include "inkband/reader.h"
#include "inkband/render.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

namespace inkband::printerapp {
namespace {

namespace fs = std::filesystem;
namespace rd = inkband::reader;
namespace rn = inkband::render;

// A job's stream on its way to the device, copied to a file of its preview.
struct Copy {
    int jobId = 0;
    std::FILE* file = nullptr;
    std::size_t bytes = 0;
    bool tooLarge = false;
    const NamedMode* mode = nullptr;
    std::uint32_t sheetWidth = 0, sheetHeight = 0;
};

// A completed job's copy waiting to be drawn.
struct Waiting {
    int printerId = 0;
    Copy copy;
};
using JobKey = std::pair<int, int>;  // printer id, job id

std::mutex gMutex;
std::string gRoot;            // guarded by gMutex once jobs run
std::map<int, Copy> gCopies;  // by printer id: a printer prints one job at a time
// Previews are drawn after their jobs completed, one at a time, on a thread
// of their own; at most kMaxWaitingPreviews wait. All guarded by gMutex.
std::deque<Waiting> gWaiting;
std::optional<JobKey> gDrawing;
bool gStopping = false;
std::condition_variable gWork;   // a copy waits, or the server ends
std::condition_variable gDrawn;  // a preview was made

fs::path previewDir(int printerId, int jobId) {
    return fs::path(gRoot) / ("p" + std::to_string(printerId) + "-j" + std::to_string(jobId));
}

int printerIdOf(pappl_job_t* job) { return papplPrinterGetID(papplJobGetPrinter(job)); }

void closeCopy(Copy& c) {
    if (c.file != nullptr) std::fclose(c.file);
    c.file = nullptr;
}

// Writes `text` as `path`, through a temporary name, so that readers never
// see half a file.
bool writeWhole(const fs::path& path, const std::string& text) {
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    return !ec;
}

// Whether the server is ending: a preview being drawn stops at its next page.
bool stopped() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gStopping;
}

// The stream's pages drawn into dir/page-N.png; a line per page for the
// summary ("page SENT SKIPPED WIDTH HEIGHT"). The note says what was left out.
void drawPages(const fs::path& dir, const std::vector<std::uint8_t>& stream, const Copy& c,
               const rd::StreamReport& report, std::string& pages, std::string& note) {
    const ModeFacts* mode = findModeFacts(c.mode->settings);
    rn::PictureOptions options;
    options.width = c.sheetWidth;
    options.height = c.sheetHeight;
    options.atLeast = true;
    rn::StreamPictures pictures;
    std::string error;
    const bool opened = pictures.open(stream, mode, options, error);
    if (!opened) note = "The stream could not be drawn: " + error;
    for (std::size_t n = 0; n < report.pages.size(); ++n) {
        if (stopped()) return;
        std::pair<std::uint32_t, std::uint32_t> size{0, 0};
        if (opened && n < static_cast<std::size_t>(kMaxPreviewPages)) {
            rn::Picture pic;
            std::string png;
            const rn::Sink sink = [&](const void* data, std::size_t length) {
                png.append(static_cast<const char*>(data), length);
                return true;
            };
            if (!pictures.page(n, pic, error) ||
                !rn::writeInkPreview(pic, kPreviewWidth, kPreviewHeight, sink, size, error) ||
                !writeWhole(dir / ("page-" + std::to_string(n + 1) + ".png"), png)) {
                size = {0, 0};
                if (note.empty()) note = "Page " + std::to_string(n + 1) + " could not be drawn: " + error;
            }
        } else if (opened && note.empty()) {
            note = "Only the first " + std::to_string(kMaxPreviewPages) + " pages are drawn.";
        }
        const rd::Page& p = report.pages[n];
        pages += "page " + std::to_string(p.bandsSent) + " " + std::to_string(p.bandsSkipped) + " " +
                 std::to_string(size.first) + " " + std::to_string(size.second) + "\n";
    }
}

void makePreview(const fs::path& dir, const Copy& c) {
    std::string pages, note;
    std::uint64_t sent = 0, skipped = 0, pageCount = 0;
    if (c.tooLarge) {
        note = "The stream is larger than " + std::to_string(kMaxCopiedBytes >> 20) + " MiB: no pictures are drawn.";
    } else {
        std::vector<std::uint8_t> stream(c.bytes);
        std::FILE* f = std::fopen((dir / "stream.prn").c_str(), "rb");
        const bool read = f != nullptr && std::fread(stream.data(), 1, stream.size(), f) == stream.size();
        if (f != nullptr) std::fclose(f);
        if (!read) {
            note = "The copy of the stream could not be read back.";
        } else {
            rd::ReadOptions countsOnly;
            countsOnly.keepLines = false;
            const rd::StreamReport report = rd::readStream(stream, countsOnly);
            pageCount = report.pages.size();
            for (const rd::Page& p : report.pages) {
                sent += p.bandsSent;
                skipped += p.bandsSkipped;
            }
            drawPages(dir, stream, c, report, pages, note);
        }
    }
    std::error_code ec;
    if (stopped()) {  // half a preview is none
        fs::remove_all(dir, ec);
        return;
    }
    fs::remove(dir / "stream.prn", ec);
    std::ostringstream s;
    s << "mode " << c.mode->name << " (" << c.mode->description << ")\n"
      << "note " << note << "\n"
      << "bytes " << c.bytes << "\npages " << pageCount << "\nsent " << sent << "\nskipped " << skipped << "\n"
      << pages;
    writeWhole(dir / "summary", s.str());
}

bool pending(const JobKey& key) {
    if (gDrawing == key) return true;
    for (const Waiting& w : gWaiting)
        if (JobKey{w.printerId, w.copy.jobId} == key) return true;
    return false;
}

void drawWaiting() {
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        gWork.wait(lock, [] { return gStopping || !gWaiting.empty(); });
        if (gStopping) break;
        const Waiting w = gWaiting.front();
        gWaiting.pop_front();
        gDrawing = JobKey{w.printerId, w.copy.jobId};
        const fs::path dir = previewDir(w.printerId, w.copy.jobId);
        lock.unlock();
        makePreview(dir, w.copy);
        lock.lock();
        gDrawing.reset();
        gDrawn.notify_all();
    }
    // The server ends: copies not drawn leave nothing behind.
    for (const Waiting& w : gWaiting) {
        std::error_code ec;
        fs::remove_all(previewDir(w.printerId, w.copy.jobId), ec);
    }
    gWaiting.clear();
    gDrawn.notify_all();
}

// The drawing thread, started with the first completed job and ended by
// stopPreviews (or, if the program ends another way, as it ends).
struct Drawer {
    std::thread thread;
    ~Drawer() { stopPreviews(); }
};
Drawer gDrawer;  // guarded by gMutex; ends before the state above

// A whole number from a directory name's field, or -1.
int numberOf(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(text.c_str());
}

}  // namespace

void setPreviewDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRoot = directory;
    std::error_code ec;
    fs::create_directories(gRoot, ec);
}

void previewStart(pappl_job_t* job, const pappl_pr_options_t& options, const NamedMode& mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gRoot.empty()) return;
    const int printerId = printerIdOf(job);
    const auto old = gCopies.find(printerId);
    if (old != gCopies.end()) {  // a job that never reached its end: no preview
        closeCopy(old->second);
        std::error_code ec;
        fs::remove_all(previewDir(printerId, old->second.jobId), ec);
        gCopies.erase(old);
    }
    Copy c;
    c.jobId = papplJobGetID(job);
    c.mode = &mode;
    const auto pixels = [](int hundredthsMm, int dpi) {
        return static_cast<std::uint32_t>(std::max(0L, static_cast<long>(hundredthsMm) * dpi / 2540));
    };
    c.sheetWidth = pixels(options.media.size_width, options.printer_resolution[0]);
    c.sheetHeight = pixels(options.media.size_length, options.printer_resolution[1]);
    const fs::path dir = previewDir(printerId, c.jobId);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    c.file = std::fopen((dir / "stream.prn").c_str(), "wb");
    if (c.file == nullptr) return;
    gCopies[printerId] = c;
}

void previewRecord(pappl_job_t* job, std::span<const std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto it = gCopies.find(printerIdOf(job));
    if (it == gCopies.end() || it->second.jobId != papplJobGetID(job)) return;
    Copy& c = it->second;
    c.bytes += bytes.size();
    if (c.tooLarge) return;
    if (c.bytes > kMaxCopiedBytes || std::fwrite(bytes.data(), 1, bytes.size(), c.file) != bytes.size()) {
        c.tooLarge = c.bytes > kMaxCopiedBytes;
        closeCopy(c);
        std::error_code ec;
        fs::remove(previewDir(it->first, c.jobId) / "stream.prn", ec);
        if (!c.tooLarge) gCopies.erase(it);  // a failed copy: no preview
    }
}

void previewFinish(pappl_job_t* job, bool completed) {
    Copy c;
    fs::path dir;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        const auto it = gCopies.find(printerIdOf(job));
        if (it == gCopies.end() || it->second.jobId != papplJobGetID(job)) return;
        c = it->second;
        dir = previewDir(it->first, c.jobId);
        gCopies.erase(it);
    }
    const bool copied = c.file != nullptr && std::fclose(c.file) == 0;
    c.file = nullptr;
    // Nothing sent is nothing to show (a job that ended before its first
    // page), and a server that is ending draws nothing more.
    bool drop = !completed || c.bytes == 0 || (!copied && !c.tooLarge), queued = false;
    if (!drop) {
        std::lock_guard<std::mutex> lock(gMutex);
        drop = gStopping;
        if (!drop && gWaiting.size() < kMaxWaitingPreviews) {
            if (!gDrawer.thread.joinable()) gDrawer.thread = std::thread(drawWaiting);
            gWaiting.push_back({printerIdOf(job), c});
            gWork.notify_one();
            queued = true;
        }
    }
    if (drop) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        return;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The preview of the stream as printed is drawn in %s.", dir.c_str());
    // With every place in the queue taken, the job draws its own preview
    // before it completes, as a busy server's jobs then wait their turn:
    // every completed job keeps its preview, and no more copies wait.
    if (!queued) makePreview(dir, c);
}

PreviewSummary readPreview(int printerId, int jobId) {
    {
        std::unique_lock<std::mutex> lock(gMutex);
        gDrawn.wait_for(lock, kPreviewWait, [&] { return !pending({printerId, jobId}); });
    }
    PreviewSummary s;
    std::ifstream in(previewDir(printerId, jobId) / "summary");
    std::string key;
    while (in >> key) {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        std::istringstream v(rest);
        if (key == "mode")
            s.mode = rest;
        else if (key == "note")
            s.note = rest;
        else if (key == "bytes")
            v >> s.bytes;
        else if (key == "pages")
            v >> s.pages;
        else if (key == "sent")
            v >> s.bandsSent;
        else if (key == "skipped")
            v >> s.bandsSkipped;
        else if (key == "page") {
            PreviewSummary::Page p;
            v >> p.bandsSent >> p.bandsSkipped >> p.width >> p.height;
            s.perPage.push_back(p);
        }
        s.made = true;
    }
    return s;
}

std::string previewPicture(int printerId, int jobId, std::size_t page) {
    const fs::path path = previewDir(printerId, jobId) / ("page-" + std::to_string(page) + ".png");
    std::error_code ec;
    return page >= 1 && fs::is_regular_file(path, ec) ? path.string() : std::string();
}

void prunePreviews(pappl_system_t* system) {
    std::string root;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        root = gRoot;
    }
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return;
    std::vector<std::pair<fs::path, JobKey>> stale;
    for (const fs::directory_entry& e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        const std::size_t dash = name.find("-j");
        const int printerId = name.size() > 1 && name[0] == 'p' ? numberOf(name.substr(1, dash - 1)) : -1;
        const int jobId = dash != std::string::npos ? numberOf(name.substr(dash + 2)) : -1;
        pappl_printer_t* printer =
            printerId > 0 ? papplSystemFindPrinter(system, nullptr, printerId, nullptr) : nullptr;
        if (printer == nullptr || jobId <= 0 || papplPrinterFindJob(printer, jobId) == nullptr)
            stale.push_back({e.path(), {printerId, jobId}});
    }
    // One waiting to be drawn goes at a later look.
    std::lock_guard<std::mutex> lock(gMutex);
    for (const auto& [path, key] : stale)
        if (!pending(key)) fs::remove_all(path, ec);
}

void stopPreviews() {
    std::thread drawer;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gStopping = true;
        drawer = std::move(gDrawer.thread);
    }
    gWork.notify_all();
    if (drawer.joinable()) drawer.join();
}

}  // namespace inkband::printerapp
