/*
 * Feeds a spooled raster document to the raster callbacks, page by page and line by line, on the
 * calling thread. The job is set up at the first page, since choosing its mode needs the options,
 * and closed after the last. refuseJob drops the job's state, so a refusal returns at once without
 * rasterEndJob. A stop noticed once a page has begun leaves the loops and still closes the job.
 */
#include "rasterFilter.h"

#include "jobGuard.h"
#include "rasterJob.h"

#include <cups/raster.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace inkband::printerapp {

bool spooledRasterFilter(pappl_job_t* job, pappl_device_t* device, void* /*data*/) {
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, driver.ppm_color > 0);
    if (options == nullptr) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The job's options could not be read.");
    }
    struct Resources {
        pappl_pr_options_t* options;
        int fd = -1;
        cups_raster_t* raster = nullptr;
        // Runs on every return below; the raster stream goes before the descriptor it reads from.
        ~Resources() {
            if (raster != nullptr) cupsRasterClose(raster);
            if (fd >= 0) close(fd);
            papplJobDeletePrintOptions(options);
        }
    } r{options};
    const char* document = papplJobGetFilename(job);
    r.fd = document != nullptr ? open(document, O_RDONLY | O_CLOEXEC) : -1;
    if (r.fd < 0) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The spooled document cannot be read: %s.",
                         std::strerror(errno));
    }
    r.raster = cupsRasterOpen(r.fd, CUPS_RASTER_READ);
    if (r.raster == nullptr) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The document is not PWG or Apple raster.");
    }
    unsigned page = 0;
    std::vector<unsigned char> line;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(r.raster, &header)) {
        if (jobShouldStop(job)) break;
        ++page;
        // rasterStartPage takes the page's size, colour space and resolution from the options, so
        // each header is copied there first.
        options->header = header;
        if (page == 1 && !rasterStartJob(job, options, device)) return false;
        if (!rasterStartPage(job, options, device, page)) return false;
        line.assign(header.cupsBytesPerLine, 0);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if ((y & 255) == 0 && jobShouldStop(job)) break;
            if (cupsRasterReadPixels(r.raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                rasterEndJob(job, options, device);
                return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                                 "Page %u of the raster ends after %u of its %u lines.", page, y, header.cupsHeight);
            }
            if (!rasterWriteLine(job, options, device, y, line.data())) return false;
        }
        // Tested again because the break above leaves only the line loop: an incomplete page must
        // not be ended or counted.
        if (jobShouldStop(job)) break;
        if (!rasterEndPage(job, options, device, page) || deviceFailed(job, device, false)) return false;
        // PAPPL adds this number to the job's count, hence 1 and not the page number.
        papplJobSetImpressionsCompleted(job, 1);
    }
    if (page == 0) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The raster document has no page.");
    }
    return rasterEndJob(job, options, device);
}

bool guardedRasterFilter(pappl_job_t* job, pappl_device_t* device, void* data) {
    return guardedFilter(job, device, data, spooledRasterFilter);
}

}  // namespace inkband::printerapp
