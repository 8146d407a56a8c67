/*
 * Shows what completed jobs printed, as HTML and PNG resources of PAPPL's web interface.
 * addPreviewPages sets the preview directory and registers three callbacks that lead into each
 * other: the list links to a job's page, whose image tags fetch the pictures one by one. Each
 * request stands alone: it is authorised first, and the job and picture requests find their
 * printer and job again from the numbers in the query string. A timer prunes the stored previews,
 * as does each view of the list.
 */
#include "previewPages.h"

#include "jobPreview.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::printerapp {
namespace {

constexpr const char* kJobsPath = "/inkband/jobs";
constexpr const char* kJobPath = "/inkband/job";
constexpr const char* kPicturePath = "/inkband/page.png";
constexpr int kJobsListed = 100;   // the latest completed jobs of each printer
constexpr int kPruneSeconds = 30;  // how often previews of removed jobs are looked for

// A whole number of the query string ("printer=1&job=2"), or -1.
int queryNumber(pappl_client_t* client, std::string_view key) {
    const char* options = papplClientGetOptions(client);
    std::string_view q = options != nullptr ? options : "";
    while (!q.empty()) {
        const std::size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        // The length test drops a pair without a value and keeps pair[key.size()] within bounds.
        // For the key job, "printer=1&job=2" skips its first pair and gives 2. The first matching
        // pair decides, so a later duplicate is not looked at.
        if (pair.size() <= key.size() + 1 || pair.substr(0, key.size()) != key || pair[key.size()] != '=') continue;
        const std::string_view v = pair.substr(key.size() + 1);
        // With nine digits at most, the largest value, 999999999, fits an int. A sign is not a
        // digit, so -1 cannot come from the query itself and marks a missing or malformed number.
        if (v.size() > 9 || v.find_first_not_of("0123456789") != std::string_view::npos) return -1;
        return std::atoi(std::string(v).c_str());
    }
    return -1;
}

// Markup of our own (PAPPL's printf knows few formats: numbers are made here).
void put(pappl_client_t* client, const std::string& markup) { papplClientHTMLPuts(client, markup.c_str()); }

std::string number(std::uint64_t n) { return std::to_string(n); }

// Job and printer names and the text of a summary go through here rather than through put, which
// writes its string as markup, unchanged. Null writes nothing.
void escaped(pappl_client_t* client, const char* text) {
    if (text != nullptr) papplClientHTMLEscape(client, text, 0);
}

const char* stateName(ipp_jstate_t state) {
    switch (state) {
        case IPP_JSTATE_PENDING: return "pending";
        case IPP_JSTATE_HELD: return "held";
        case IPP_JSTATE_PROCESSING: return "printing";
        case IPP_JSTATE_STOPPED: return "stopped";
        case IPP_JSTATE_CANCELED: return "canceled";
        case IPP_JSTATE_ABORTED: return "aborted";
        case IPP_JSTATE_COMPLETED: return "completed";
    }
    return "unknown";
}

// Starts an HTML page: the response's header, then PAPPL's page header.
bool startPage(pappl_client_t* client, const char* title) {
    // Success commits the response to status 200, so a caller must settle "not found" or a refused
    // login before it; after false it writes nothing more. The length 0 leaves the size open, as
    // the page is made piece by piece.
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
    papplClientHTMLHeader(client, title, 0);
    return true;
}

bool notFound(pappl_client_t* client) {
    papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    return true;
}

// PAPPL's iterator hands its callback the job and one pointer, so the client, the printer and the
// row count travel together in this.
struct ListContext {
    pappl_client_t* client;
    pappl_printer_t* printer;
    int shown = 0;
};

void listJob(pappl_job_t* job, void* data) {
    auto* list = static_cast<ListContext*>(data);
    pappl_client_t* client = list->client;
    const int printerId = papplPrinterGetID(list->printer);
    const int jobId = papplJobGetID(job);
    // Only a completed job shows what it printed (PAPPL may end a job after its last page).
    const PreviewSummary summary =
        papplJobGetState(job) == IPP_JSTATE_COMPLETED ? readPreview(printerId, jobId) : PreviewSummary{};
    put(client, "<tr><td>" + number(jobId) + "</td><td>");
    escaped(client, papplJobGetName(job));
    put(client, std::string("</td><td>") + stateName(papplJobGetState(job)) + "</td><td>");
    if (summary.made) {
        // The ampersands are entities because the link stands inside an HTML attribute; the
        // browser sends back a plain one, which queryNumber splits on. One page reads "1 page as
        // printed", two read "2 pages as printed".
        put(client, std::string("<a href=\"") + kJobPath + "?printer=" + number(printerId) +
                        "&amp;job=" + number(jobId) + "\">" + number(summary.pages) + " page" +
                        (summary.pages == 1 ? "" : "s") + " as printed</a>");
    } else {
        papplClientHTMLPuts(client, "no preview");
    }
    papplClientHTMLPuts(client, "</td></tr>\n");
    ++list->shown;
}

void listPrinter(pappl_printer_t* printer, void* data) {
    auto* client = static_cast<pappl_client_t*>(data);
    papplClientHTMLPuts(client, "<h2 class=\"title\">");
    escaped(client, papplPrinterGetName(printer));
    papplClientHTMLPuts(client,
                        "</h2>\n<table class=\"list\" summary=\"Completed jobs\"><thead><tr><th>Job</th><th>Name</th>"
                        "<th>State</th><th>As printed</th></tr></thead><tbody>\n");
    // listJob raises shown once for each row it writes, so the count can be tested only after the
    // iteration. Still at zero, it gives the table one row across its four columns instead of an
    // empty body.
    ListContext list{client, printer};
    papplPrinterIterateCompletedJobs(printer, listJob, &list, 1, kJobsListed);
    if (list.shown == 0) papplClientHTMLPuts(client, "<tr><td colspan=\"4\">No completed jobs.</td></tr>\n");
    papplClientHTMLPuts(client, "</tbody></table>\n");
}

bool jobsPage(pappl_client_t* client, void* /*data*/) {
    // On refusal papplClientHTMLAuthorize has already sent its own answer, so nothing may follow
    // it. For the same reason it has to come before startPage.
    if (!papplClientHTMLAuthorize(client)) return true;
    pappl_system_t* system = papplClientGetSystem(client);
    prunePreviews(system);
    if (!startPage(client, "Printed jobs")) return true;
    papplClientHTMLPuts(client,
                        "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n"
                        "<h1 class=\"title\">Printed jobs</h1>\n<p>Each completed job with the stream the printer "
                        "received, read back and drawn page by page.</p>\n");
    papplSystemIteratePrinters(system, listPrinter, client);
    papplClientHTMLPuts(client, "</div></div></div>\n");
    papplClientHTMLFooter(client);
    return true;
}

// The stream's summary: mode, pages, bands, bytes.
void summaryTable(pappl_client_t* client, const PreviewSummary& s) {
    papplClientHTMLPuts(client,
                        "<table class=\"form\" id=\"summary\" summary=\"The stream\"><tbody>\n"
                        "<tr><th>Mode</th><td id=\"mode\">");
    escaped(client, s.mode.c_str());
    put(client, "</td></tr>\n<tr><th>Pages</th><td id=\"pages\">" + number(s.pages) +
                    "</td></tr>\n<tr><th>Bands sent</th><td id=\"bands-sent\">" + number(s.bandsSent) +
                    "</td></tr>\n<tr><th>Bands skipped</th><td id=\"bands-skipped\">" + number(s.bandsSkipped) +
                    "</td></tr>\n<tr><th>Bytes</th><td id=\"bytes\">" + number(s.bytes) +
                    "</td></tr>\n</tbody></table>\n");
    if (!s.note.empty()) {
        papplClientHTMLPuts(client, "<p>");
        escaped(client, s.note.c_str());
        papplClientHTMLPuts(client, "</p>\n");
    }
}

// Each page: its bands and its picture.
void pagePictures(pappl_client_t* client, const PreviewSummary& s, int printerId, int jobId) {
    // Pages are numbered from 1 while perPage counts from 0: entry 0 is requested as page=1, the
    // numbering picture relies on when it turns away 0 and below.
    for (std::size_t n = 0; n < s.perPage.size(); ++n) {
        const PreviewSummary::Page& p = s.perPage[n];
        const std::string page = number(n + 1);
        put(client, "<h2 class=\"title\">Page " + page + "</h2>\n<p>" + number(p.bandsSent) + " bands sent, " +
                        number(p.bandsSkipped) + " skipped</p>\n");
        // A width of 0 leaves out the picture but not the heading and band counts above it, so the
        // pages that follow keep their numbers.
        if (p.width == 0) continue;
        put(client, "<p><img class=\"preview\" id=\"page-" + page + "\" src=\"" + kPicturePath +
                        "?printer=" + number(printerId) + "&amp;job=" + number(jobId) + "&amp;page=" + page +
                        "\" width=\"" + number(p.width) + "\" height=\"" + number(p.height) + "\" alt=\"Page " + page +
                        " as printed\" style=\"border: 1px solid #888; display: block\"></p>\n");
    }
}

bool jobPage(pappl_client_t* client, void* /*data*/) {
    if (!papplClientHTMLAuthorize(client)) return true;
    const int printerId = queryNumber(client, "printer");
    const int jobId = queryNumber(client, "job");
    // queryNumber's -1 and the number 0 are stopped here, before PAPPL's lookup. The job is then
    // searched for within this printer, so a job number counts only together with its printer's.
    pappl_printer_t* printer =
        printerId > 0 ? papplSystemFindPrinter(papplClientGetSystem(client), nullptr, printerId, nullptr) : nullptr;
    pappl_job_t* job = printer != nullptr && jobId > 0 ? papplPrinterFindJob(printer, jobId) : nullptr;
    if (job == nullptr) return notFound(client);
    const PreviewSummary s =
        papplJobGetState(job) == IPP_JSTATE_COMPLETED ? readPreview(printerId, jobId) : PreviewSummary{};
    if (!startPage(client, "Job as printed")) return true;
    put(client, "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n<h1 class=\"title\">Job " +
                    number(jobId) + ": ");
    escaped(client, papplJobGetName(job));
    papplClientHTMLPuts(client, "</h1>\n<p>Printer ");
    escaped(client, papplPrinterGetName(printer));
    put(client, std::string(", ") + stateName(papplJobGetState(job)) + ". <a href=\"" + kJobsPath +
                    "\">All printed jobs</a></p>\n");
    if (s.made) {
        summaryTable(client, s);
        pagePictures(client, s, printerId, jobId);
    } else {
        papplClientHTMLPuts(client,
                            "<p id=\"no-preview\">No preview was kept of this job: it did not complete, or "
                            "the printer application was started again since.</p>\n");
    }
    papplClientHTMLPuts(client, "</div></div></div>\n");
    papplClientHTMLFooter(client);
    return true;
}

bool picture(pappl_client_t* client, void* /*data*/) {
    // An image request has no use for an HTML login page, so the status is checked directly:
    // HTTP_STATUS_CONTINUE means allowed, and anything else is answered with 401.
    if (papplClientIsAuthorized(client) != HTTP_STATUS_CONTINUE) {
        papplClientRespond(client, HTTP_STATUS_UNAUTHORIZED, nullptr, nullptr, 0, 0);
        return true;
    }
    const int printerId = queryNumber(client, "printer");
    const int jobId = queryNumber(client, "job");
    const int page = queryNumber(client, "page");
    pappl_printer_t* printer =
        printerId > 0 ? papplSystemFindPrinter(papplClientGetSystem(client), nullptr, printerId, nullptr) : nullptr;
    pappl_job_t* job = printer != nullptr && jobId > 0 ? papplPrinterFindJob(printer, jobId) : nullptr;
    // The address can be requested without following a link, so the state is tested here again.
    // page must be positive before the cast below, which would turn -1 into a huge number.
    if (job == nullptr || page <= 0 || papplJobGetState(job) != IPP_JSTATE_COMPLETED) return notFound(client);
    const std::string path = previewPicture(printerId, jobId, static_cast<std::size_t>(page));
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) return notFound(client);
    // The whole picture is read first because its length goes into the response header, and the
    // body written after it must have exactly that many bytes. The extra parentheses around the
    // first iterator keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, bytes.size())) return true;
    httpWrite2(papplClientGetHTTP(client), bytes.data(), bytes.size());
    return true;
}

bool pruneTimer(pappl_system_t* system, void* /*data*/) {
    prunePreviews(system);
    // True keeps the timer running; false would remove it.
    return true;
}

}  // namespace

void addPreviewPages(pappl_system_t* system, const std::string& spoolDirectory) {
    // Set before the callbacks are registered, so that no request reaches them without a
    // directory.
    setPreviewDirectory(spoolDirectory + "/inkband-previews");
    papplSystemAddResourceCallback(system, kJobsPath, "text/html", jobsPage, nullptr);
    papplSystemAddResourceCallback(system, kJobPath, "text/html", jobPage, nullptr);
    papplSystemAddResourceCallback(system, kPicturePath, "image/png", picture, nullptr);
    papplSystemAddLink(system, "Printed jobs", kJobsPath, PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
    papplSystemAddTimerCallback(system, 0, kPruneSeconds, pruneTimer, nullptr);
}

}  // namespace inkband::printerapp
