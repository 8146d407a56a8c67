#include "pdfFilter.h"

#include "rasterJob.h"

#include <cups/raster.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace inkband::printerapp {
namespace {

// Ghostscript, started without a shell, writing raster to a pipe.
class Renderer {
public:
    ~Renderer() { stop(); }

    bool start(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            errno = rc;
            return false;
        }
        fd_ = fds[0];
        return true;
    }
    int fd() const { return fd_; }

    // Waits for the renderer; its exit status, or -1 when it did not exit.
    int finish() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (pid_ < 0) return -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        finish();
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

bool isCanceled(pappl_job_t* job, Renderer& renderer) {
    if (!papplJobIsCanceled(job)) return false;
    renderer.stop();
    return true;
}

}  // namespace

const char* pdfMimeType(const unsigned char* header, size_t size, void* /*data*/) {
    return size >= 5 && std::memcmp(header, "%PDF-", 5) == 0 ? "application/pdf" : nullptr;
}

bool pdfFilter(pappl_job_t* job, pappl_device_t* device, void* /*data*/) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(printer, &driver);
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, driver.ppm_color > 0);
    if (options == nullptr) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The job's options could not be read.");
    }
    struct OptionsGuard {
        pappl_pr_options_t* o;
        ~OptionsGuard() { papplJobDeletePrintOptions(o); }
    } guard{options};

    const bool rgb = options->header.cupsColorSpace == CUPS_CSPACE_SRGB;
    const int xdpi = options->printer_resolution[0];
    const int ydpi = options->printer_resolution[1];
    const long widthPt = static_cast<long>(options->media.size_width) * 72 / 2540;
    const long lengthPt = static_cast<long>(options->media.size_length) * 72 / 2540;
    std::vector<std::string> args = {"gs",
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-dNOINTERPOLATE",
                                     "-sstdout=%stderr",
                                     "-sDEVICE=pwgraster",
                                     "-r" + std::to_string(xdpi) + "x" + std::to_string(ydpi),
                                     "-dDEVICEWIDTHPOINTS=" + std::to_string(widthPt),
                                     "-dDEVICEHEIGHTPOINTS=" + std::to_string(lengthPt),
                                     "-dFIXEDMEDIA",
                                     "-dPDFFitPage",
                                     rgb ? "-dcupsColorSpace=19" : "-dcupsColorSpace=18",
                                     "-dcupsBitsPerColor=8",
                                     "-sOutputFile=%stdout"};
    if (papplJobGetAttribute(job, "page-ranges") != nullptr && options->first_page > 0) {
        args.push_back("-dFirstPage=" + std::to_string(options->first_page));
        if (options->last_page >= options->first_page)
            args.push_back("-dLastPage=" + std::to_string(options->last_page));
    }
    const char* document = papplJobGetFilename(job);
    if (document == nullptr) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The job has no document file.");
    }
    args.push_back("-f");
    args.push_back(document);

    Renderer renderer;
    if (!renderer.start(args)) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Ghostscript could not be started: %s.",
                         std::strerror(errno));
    }
    cups_raster_t* raster = cupsRasterOpen(renderer.fd(), CUPS_RASTER_READ);
    if (raster == nullptr) {
        // Ghostscript wrote no raster at all: it could not read the document.
        const int exitStatus = renderer.finish();
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                         "Ghostscript could not read the document (exit status %d, no pages).", exitStatus);
    }
    struct RasterGuard {
        cups_raster_t* r;
        ~RasterGuard() { cupsRasterClose(r); }
    } rasterGuard{raster};

    unsigned page = 0;
    std::vector<unsigned char> line;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(raster, &header)) {
        if (isCanceled(job, renderer)) return true;
        ++page;
        options->header = header;
        if (page == 1 && !rasterStartJob(job, options, device)) return false;
        if (!rasterStartPage(job, options, device, page)) return false;
        line.assign(header.cupsBytesPerLine, 0);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if ((y & 255) == 0 && isCanceled(job, renderer)) {
                rasterEndJob(job, options, device);
                return true;
            }
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                renderer.stop();
                rasterEndJob(job, options, device);
                return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                                 "Ghostscript stopped within page %u of the document.", page);
            }
            if (!rasterWriteLine(job, options, device, y, line.data())) return false;
        }
        if (!rasterEndPage(job, options, device, page)) return false;
        papplJobSetImpressionsCompleted(job, 1);
    }
    const int exitStatus = renderer.finish();
    if (page == 0 || exitStatus != 0) {
        if (page > 0) rasterEndJob(job, options, device);
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                         "Ghostscript could not read the document (exit status %d, %u pages).", exitStatus, page);
    }
    return rasterEndJob(job, options, device);
}

}  // namespace inkband::printerapp
