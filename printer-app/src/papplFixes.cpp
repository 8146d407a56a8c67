/*
 * Defines functions under the names of PAPPL's own, so that PAPPL's calls arrive here first, and
 * hands nearly all of them on through pointers to the originals. installPapplFixes fills those
 * pointers and has to run before PAPPL does any work. A print request is checked in
 * _papplJobValidateDocumentAttributes, its received file is handed over in _papplJobSubmitFile,
 * and _papplPrinterCheckJobs starts jobs one check at a time. Along the way the hooks tell the
 * document tracking when a receipt begins and ends. The remaining functions adjust printer
 * attributes, authorization and device listing.
 */
#include "papplFixes.h"

#include "documentCheck.h"
#include "families.h"
#include "fileDevice.h"
#include "jobGuard.h"
#include "rasterFilter.h"
#include "stateFile.h"

#include <pappl/pappl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Declared by hand for startLoadedJobs. The call there reaches the definition further down, with
// its lock and its wait, and not PAPPL's function directly.
extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer);

namespace inkband::printerapp {
namespace {

// RTLD_NEXT skips the definition in this program and finds the one in the libraries loaded after
// it; a plain lookup would return the function here, which would then call itself for ever. The
// result is null when the name is missing. The cast is unchecked, so F has to match PAPPL's
// signature exactly.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using CheckJobs = void (*)(pappl_printer_t*);
using ValidateDocument = bool (*)(pappl_client_t*);
using SubmitFile = void (*)(pappl_job_t*, const char*);
using FlushDocument = void (*)(pappl_client_t*);
using CopyJobAttributes = void (*)(pappl_job_t*, pappl_client_t*, cups_array_t*);
using CopyPrinterAttributes = void (*)(pappl_printer_t*, pappl_client_t*, cups_array_t*, const char*);
using AuthorizedForGroup = http_status_t (*)(pappl_client_t*, bool, const char*, gid_t);
using Respond = bool (*)(pappl_client_t*, http_status_t, const char*, const char*, time_t, size_t);
using ConfigChanged = void (*)(pappl_system_t*);
using DeviceList = bool (*)(pappl_devtype_t, pappl_device_cb_t, void*, pappl_deverror_cb_t, void*);

// Null until installPapplFixes sets them, before the main loop starts, and only read from then on,
// so the threads share them without a lock.
CheckJobs gCheckJobs = nullptr;
ValidateDocument gValidateDocument = nullptr;
SubmitFile gSubmitFile = nullptr;
FlushDocument gFlushDocument = nullptr;
CopyJobAttributes gCopyJobAttributes = nullptr;
CopyPrinterAttributes gCopyPrinterAttributes = nullptr;
AuthorizedForGroup gAuthorizedForGroup = nullptr;
ConfigChanged gConfigChanged = nullptr;
Respond gRespond = nullptr;
DeviceList gDeviceList = nullptr;

// One lock for the checks of all printers. It is held through the wait for the job's thread as
// well, so a second check cannot come in while a job just started still looks pending.
std::mutex gCheckMutex;

// The id of the job a check will start: the printer's first pending job,
// when it is not stopped and prints no other job; 0 when none.
int jobToStart(pappl_printer_t* printer) {
    if (papplPrinterGetState(printer) == IPP_PSTATE_STOPPED) return 0;
    struct Search {
        int pending = 0;
        bool processing = false;
    } search;
    // Starts at the first active job (index 1) with no limit on their number (0). The walk goes
    // through to the end because a processing job may come after a pending one.
    papplPrinterIterateActiveJobs(
        printer,
        [](pappl_job_t* job, void* data) {
            auto* s = static_cast<Search*>(data);
            const ipp_jstate_t state = papplJobGetState(job);
            if (state == IPP_JSTATE_PROCESSING) s->processing = true;
            if (s->pending == 0 && state == IPP_JSTATE_PENDING) s->pending = papplJobGetID(job);
        },
        &search, 1, 0);
    // With job 7 processing and job 8 pending this is 0; with 8 and 9 pending and none processing
    // it is 8.
    return search.processing ? 0 : search.pending;
}

// Returns false in every case, so that a check can answer the client and fail in one statement.
// The message goes through "%s" because it can hold text from the request, where a percent sign
// would otherwise be read as a format.
bool refuse(pappl_client_t* client, ipp_status_t status, const std::string& message) {
    papplClientRespondIPP(client, status, "%s", message.c_str());
    papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "Refused: %s", message.c_str());
    return false;
}

// Values longer than their syntax allows never reach a file name or a log.
bool valuesWithinLimits(pappl_client_t* client) {
    ipp_t* request = papplClientGetRequest(client);
    for (ipp_attribute_t* a = ippFirstAttribute(request); a != nullptr; a = ippNextAttribute(request)) {
        // A limit of 0 means there is nothing to measure for this kind of value. The length is
        // counted in octets, not characters, and a value of exactly the limit passes.
        const std::size_t limit = longestValue(ippGetValueTag(a));
        if (limit == 0) continue;
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* v = ippGetString(a, i, nullptr);
            if (v != nullptr && std::strlen(v) > limit) {
                return refuse(client, IPP_STATUS_ERROR_REQUEST_VALUE,
                              std::string("The value of '") + (ippGetName(a) ? ippGetName(a) : "") +
                                  "' is longer than " + std::to_string(limit) + " octets.");
            }
        }
    }
    return true;
}

bool modeSupported(pappl_client_t* client) {
    ipp_attribute_t* a = ippFindAttribute(papplClientGetRequest(client), kModeAttribute, IPP_TAG_ZERO);
    // A request that leaves the mode out passes; chooseMode then uses the printer's default.
    if (a == nullptr) return true;
    const char* value = ippGetString(a, 0, nullptr);
    const char* driver = papplPrinterGetDriverName(papplClientGetPrinter(client));
    const Family* family = driver != nullptr ? findFamily(driver) : nullptr;
    const NamedMode* named = value != nullptr ? findNamedMode(value) : nullptr;
    if (ippGetCount(a) == 1 && family != nullptr && named != nullptr && familyHasMode(*family, *named)) return true;
    // Returns the attribute to the client as unsupported; refuse then supplies the message that
    // names the value.
    papplClientRespondIPPUnsupported(client, a);
    return refuse(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                  std::string("The printer has no print mode '") + (value ? value : "") + "' (see " + kModeAttribute +
                      "-supported).");
}

// Raster is spooled and printed on the job's thread, as every other format.
void spoolRaster(ipp_t* request) {
    // Either way the request ends up with kSpooledRaster as its detected format, the type for
    // which main.cpp registers guardedRasterFilter. An existing value is overwritten, so that the
    // attribute does not appear twice.
    if (ipp_attribute_t* a = ippFindAttribute(request, "document-format-detected", IPP_TAG_MIMETYPE))
        ippSetString(request, &a, 0, kSpooledRaster);
    else
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_MIMETYPE, "document-format-detected", nullptr, kSpooledRaster);
}

// The spooled raster's media type is the server's own: not offered. (The
// attribute is made again: libcups' ippDeleteValues does not take a last
// value off.)
void hideSpooledRaster(pappl_client_t* client) {
    ipp_t* response = papplClientGetResponse(client);
    ipp_attribute_t* a = ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE);
    if (a == nullptr || !ippContainsString(a, kSpooledRaster)) return;
    // Holds copies, not pointers: the old values are freed with the attribute below, before the
    // new list is added.
    std::vector<std::string> kept;
    for (int i = 0; i < ippGetCount(a); ++i) {
        const char* v = ippGetString(a, i, nullptr);
        if (v != nullptr && std::strcmp(v, kSpooledRaster) != 0) kept.emplace_back(v);
    }
    // Filled only once kept is complete, since its strings could move while it grows.
    std::vector<const char*> values;
    for (const std::string& v : kept) values.push_back(v.c_str());
    ippDeleteAttribute(response, a);
    ippAddStrings(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                  static_cast<int>(values.size()), nullptr, values.data());
}

// The driver attributes come as a copy that the caller has to delete. A printer without a list
// counts as listing nothing, so formatMatches refuses every format for it.
bool formatListed(pappl_printer_t* printer, const std::string& format) {
    ipp_t* attrs = papplPrinterGetDriverAttributes(printer);
    const bool listed =
        ippContainsString(ippFindAttribute(attrs, "document-format-supported", IPP_TAG_MIMETYPE), format.c_str());
    ippDelete(attrs);
    return listed;
}

// The document's format against the printer's list, and its first bytes
// against its format, for the requests that carry one.
bool formatMatches(pappl_client_t* client) {
    ipp_t* request = papplClientGetRequest(client);
    // The detected format counts before the declared one. With neither in the request the format
    // is application/octet-stream, which passes only if the printer lists it.
    const char* detected =
        ippGetString(ippFindAttribute(request, "document-format-detected", IPP_TAG_MIMETYPE), 0, nullptr);
    const char* declared = ippGetString(ippFindAttribute(request, "document-format", IPP_TAG_MIMETYPE), 0, nullptr);
    const std::string format = detected ? detected : declared ? declared : "application/octet-stream";
    // PAPPL 1.3.1 looks for the list in the wrong attributes and takes any
    // format.
    if (!formatListed(papplClientGetPrinter(client), format)) {
        return refuse(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                      "The printer does not read " + format + " (see document-format-supported).");
    }
    // Other operations that are validated here bring no document bytes to look at, so the check of
    // the list is all they get.
    const ipp_op_t op = papplClientGetOperation(client);
    if (op != IPP_OP_PRINT_JOB && op != IPP_OP_SEND_DOCUMENT) return true;
    const bool raster = format == "image/pwg-raster" || format == "image/urf";
    if (const char* c = ippGetString(ippFindAttribute(request, "compression", IPP_TAG_ZERO), 0, nullptr)) {
        // The bytes to peek at are compressed ones; the spooled file is
        // checked when it is read.
        if (std::strcmp(c, "none") != 0) {
            if (raster) spoolRaster(request);
            return true;
        }
    }
    unsigned char head[64] = {};
    // Peeking leaves the bytes in the connection, so the document is still received whole
    // afterwards. At most 64 bytes are looked at. An error or an empty document gives n <= 0,
    // which is refused like an unknown format.
    const ssize_t n = httpPeek(papplClientGetHTTP(client), reinterpret_cast<char*>(head), sizeof head);
    const char* sniffed = n > 0 ? sniffFormat(head, static_cast<std::size_t>(n)) : nullptr;
    if (sniffed == nullptr) {
        return refuse(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                      "The document's format is not one the printer reads (its first bytes show none).");
    }
    // The names must be equal: a document sent as application/pdf for which sniffFormat answers
    // image/urf is refused, although the printer may read both.
    if (format != sniffed) {
        return refuse(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                      "The document is sent as " + format + " but its first bytes show " + sniffed + ".");
    }
    // Done after the checks, because it overwrites the format the request came with.
    if (raster) spoolRaster(request);
    return true;
}

// Only the connection counts and nothing is sent. A socket file left behind by a daemon that has
// ended refuses the connection, so testing that the file exists would not be enough.
bool dnssdDaemonAnswers() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "/run/avahi-daemon/socket");
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Copies the mode attributes from the driver's set into the response. It does nothing when the
// response already has the supported modes, so they are not listed twice.
void addVendorAttributes(pappl_printer_t* printer, pappl_client_t* client) {
    ipp_t* response = papplClientGetResponse(client);
    const std::string supported = std::string(kModeAttribute) + "-supported";
    if (ippFindAttribute(response, supported.c_str(), IPP_TAG_ZERO) != nullptr) return;
    ipp_t* driver = papplPrinterGetDriverAttributes(printer);
    if (driver == nullptr) return;
    for (const std::string& name : {supported, std::string(kModeAttribute) + "-default"}) {
        // The last argument, 0, asks for a full copy, so the response keeps its values after the
        // driver's attributes are deleted.
        if (ipp_attribute_t* a = ippFindAttribute(driver, name.c_str(), IPP_TAG_ZERO)) ippCopyAttribute(response, a, 0);
    }
    ippDelete(driver);
}

}  // namespace

// Succeeds only when all ten functions were found. With one missing, main ends the program at
// once; otherwise the first call through the null pointer would crash the running server. A new
// hook that passes its call on needs its pointer both set and tested here.
bool installPapplFixes() {
    gCheckJobs = next<CheckJobs>("_papplPrinterCheckJobs");
    gValidateDocument = next<ValidateDocument>("_papplJobValidateDocumentAttributes");
    gSubmitFile = next<SubmitFile>("_papplJobSubmitFile");
    gFlushDocument = next<FlushDocument>("_papplClientFlushDocumentData");
    gCopyJobAttributes = next<CopyJobAttributes>("_papplJobCopyAttributesNoLock");
    gCopyPrinterAttributes = next<CopyPrinterAttributes>("_papplPrinterCopyAttributesNoLock");
    gAuthorizedForGroup = next<AuthorizedForGroup>("_papplClientIsAuthorizedForGroup");
    gDeviceList = next<DeviceList>("papplDeviceList");
    gConfigChanged = next<ConfigChanged>("_papplSystemConfigChanged");
    gRespond = next<Respond>("papplClientRespond");
    if (gRespond && gConfigChanged && gAuthorizedForGroup && gCheckJobs && gValidateDocument && gSubmitFile &&
        gFlushDocument && gCopyJobAttributes && gCopyPrinterAttributes && gDeviceList)
        return true;
    std::fprintf(stderr, "inkband-printer-app: this PAPPL lacks a function the server steps in front of\n");
    return false;
}

// Called while the system is still being set up, after the saved state is loaded, so it leaves the
// checks to a timer that runs with the system. The timer repeats for as long as the server runs.
void startLoadedJobs(pappl_system_t* system) {
    papplSystemAddTimerCallback(
        system, 0, 60,
        [](pappl_system_t* s, void*) {
            std::vector<pappl_printer_t*> printers;
            // Only collects the pointers. The list travels through the data argument because a
            // lambda passed as a C callback cannot capture.
            papplSystemIteratePrinters(
                s,
                [](pappl_printer_t* p, void* list) { static_cast<std::vector<pappl_printer_t*>*>(list)->push_back(p); },
                &printers);
            // Outside the system's lock: a check takes the printer's.
            for (pappl_printer_t* p : printers) _papplPrinterCheckJobs(p);
            return true;  // and again each minute (PAPPL leaks a timer that ends)
        },
        nullptr);
}

}  // namespace inkband::printerapp

using namespace inkband::printerapp;

extern "C" {

void _papplPrinterCheckJobs(pappl_printer_t* printer) {
    std::lock_guard lock(gCheckMutex);
    // Looked up before PAPPL's check, since afterwards the job may already have left the pending
    // state and there would be no id to wait for.
    const int pending = jobToStart(printer);
    gCheckJobs(printer);
    if (pending == 0) return;
    // Until the job's thread has taken it (at most 2 s, for a printer that
    // started nothing after all, e.g. one being deleted).
    for (int i = 0; i < 2000; ++i) {
        pappl_job_t* job = papplPrinterFindJob(printer, pending);
        // The wait ends when the job is gone or has left the pending state, whatever its new state
        // is. Returning earlier would release the lock while the next check could still find the
        // same job pending.
        if (job == nullptr || papplJobGetState(job) != IPP_JSTATE_PENDING) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool _papplJobValidateDocumentAttributes(pappl_client_t* client) {
    documentAbortEnds();
    // When PAPPL's own validation fails, its result is passed on and none of the checks below run.
    if (!gValidateDocument(client)) return false;
    // Stops at the first check that fails, so the client gets one refusal. Lengths come first,
    // before the later checks put values into messages and the log.
    if (!valuesWithinLimits(client) || !modeSupported(client) || !formatMatches(client)) return false;
    const ipp_op_t op = papplClientGetOperation(client);
    // The receipt begins only when all checks have passed and the operation carries a document;
    // _papplJobSubmitFile ends it.
    if (op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT) documentReceiptBegins();
    return true;
}

void _papplJobSubmitFile(pappl_job_t* job, const char* filename) {
    documentReceiptEnds();
    const std::string cut = incompleteDocument(filename, papplJobGetFormat(job));
    // A cut document is still submitted, with the reason noted on the job. The mark has to come
    // before gSubmitFile, because submitting can start the job on its own thread.
    if (!cut.empty()) markBadDocument(job, cut);
    gSubmitFile(job, filename);
    // An accepted job is in the next save, not only once it has ended.
    gConfigChanged(papplPrinterGetSystem(papplJobGetPrinter(job)));
}

void _papplClientFlushDocumentData(pappl_client_t* client) {
    // The tracking is told only after the flush has taken the rest of the document off the
    // connection.
    gFlushDocument(client);
    documentFlushed();
}

void _papplJobCopyAttributesNoLock(pappl_job_t* job, pappl_client_t* client, cups_array_t* ra) {
    // Ended here as well as at the start of validation and in papplClientRespond, each time before
    // the call is passed on.
    documentAbortEnds();
    gCopyJobAttributes(job, client, ra);
}

void _papplPrinterCopyAttributesNoLock(pappl_printer_t* printer, pappl_client_t* client, cups_array_t* ra,
                                       const char* format) {
    // PAPPL has to fill the response first: the steps below edit what it wrote there.
    gCopyPrinterAttributes(printer, client, ra, format);
    hideSpooledRaster(client);
    // A printer created while the server runs keeps printer-id 0 in its
    // attributes (PAPPL numbers it afterwards); the command line's delete
    // asks for it.
    ipp_t* response = papplClientGetResponse(client);
    // Corrected only where the response has it, so a client that did not ask for printer-id does
    // not get it.
    if (ipp_attribute_t* id = ippFindAttribute(response, "printer-id", IPP_TAG_INTEGER))
        ippSetInteger(response, &id, 0, papplPrinterGetID(printer));
    // Whole groups are expanded to the standard names only.
    if (ra != nullptr && cupsArrayFind(ra, const_cast<char*>("printer-make-and-model")) != nullptr)
        addVendorAttributes(printer, client);
}

http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t* client, bool allowRemote, const char* group,
                                               gid_t groupId) {
    // Printing, from any address, as without an authentication callback;
    // administration (allowRemote false) through the callback.
    if (allowRemote && group == nullptr) return HTTP_STATUS_CONTINUE;
    // Anything else gets PAPPL's own decision, which includes printing when it is restricted to a
    // group (allowRemote true and group set).
    return gAuthorizedForGroup(client, allowRemote, group, groupId);
}

bool papplClientRespond(pappl_client_t* client, http_status_t code, const char* contentCoding, const char* type,
                        time_t lastModified, size_t length) {
    documentAbortEnds();
    return gRespond(client, code, contentCoding, type, lastModified, length);
}

// The one function here that does not pass its call on: addFileScheme takes the place of PAPPL's
// own registration.
void _papplDeviceAddFileScheme(void) { addFileScheme(); }

bool papplDeviceList(pappl_devtype_t types, pappl_device_cb_t cb, void* data, pappl_deverror_cb_t err_cb,
                     void* err_data) {
    // Clears only the DNS-SD bit, so a request for USB and DNS-SD devices still lists the USB
    // ones. The daemon is tried at each listing, so one that starts later is used without
    // restarting the server.
    if ((types & PAPPL_DEVTYPE_DNS_SD) != 0 && !dnssdDaemonAnswers())
        types = static_cast<pappl_devtype_t>(types & ~PAPPL_DEVTYPE_DNS_SD);
    return gDeviceList(types, cb, data, err_cb, err_data);
}

}  // extern "C"
