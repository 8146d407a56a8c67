// inkband-printer-app: an IPP Everywhere printer application that prints
// through the output module.
//
// The server subcommand takes these -o options (all optional):
//   listen-hostname=HOST  listen on HOST (default: localhost, the loopback
//                         addresses only; '*' for every address) and name it
//                         in printer URIs
//   server-port=N         the port (0 or missing: one is chosen)
//   spool-directory=DIR   job files
//   state-file=FILE       printers and settings, kept between runs
//   log-file=FILE         '-' for standard error, 'syslog'
//   log-level=LEVEL       debug, info, warn, error or fatal
//   port-file=FILE        written with the port once the server listens
//   admin-password-file=FILE
//                         the administration password, set from the first
//                         line of FILE at every start (without it, the first
//                         start makes one up and shows it on standard error)
//   auth-service=SERVICE  a PAM service for administration instead

#include "adminAuth.h"
#include "drivers.h"
#include "jobGuard.h"
#include "jobPreview.h"
#include "papplFixes.h"
#include "pdfFilter.h"
#include "previewPages.h"
#include "rasterFilter.h"
#include "stateFile.h"

#include <pappl/pappl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace inkband::printerapp {
namespace {

constexpr const char* kName = "inkband-printer-app";
constexpr const char* kVersion = INKBAND_VERSION;
constexpr const char* kFooter =
    "inkband printer application " INKBAND_VERSION ": prints through the inkband output module.";

std::string gStateFile;

std::string option(int count, cups_option_t* options, const char* name, const std::string& fallback) {
    const char* v = cupsGetOption(name, count, options);
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string userDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

pappl_loglevel_t logLevel(const std::string& name) {
    if (name == "debug") return PAPPL_LOGLEVEL_DEBUG;
    if (name == "warn") return PAPPL_LOGLEVEL_WARN;
    if (name == "error") return PAPPL_LOGLEVEL_ERROR;
    if (name == "fatal") return PAPPL_LOGLEVEL_FATAL;
    return PAPPL_LOGLEVEL_INFO;
}

// After every change (every job's end is one), the state is saved and the
// memory the jobs freed goes back to the system.
bool saveState(pappl_system_t* system, void* /*data*/) {
    const bool saved = saveStateFile(system, gStateFile);
    malloc_trim(0);
    return saved;
}

pappl_system_t* systemCallback(int count, cups_option_t* options, void* /*data*/) {
    const bool root = getuid() == 0;
    const std::string uid = std::to_string(getuid());
    const std::string spool =
        option(count, options, "spool-directory",
               root ? std::string("/var/spool/") + kName : userDirectory() + "/" + kName + uid + ".d");
    gStateFile =
        option(count, options, "state-file",
               root ? std::string("/var/lib/") + kName + ".state" : userDirectory() + "/" + kName + uid + ".state");
    const std::string logFile = option(count, options, "log-file", root ? "syslog" : "-");
    const std::string host = option(count, options, "listen-hostname", "localhost");
    const int port = std::atoi(option(count, options, "server-port", "0").c_str());
    const AdminSettings admin{option(count, options, "auth-service", ""),
                              option(count, options, "admin-password-file", "")};

    pappl_system_t* system = papplSystemCreate(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                                   PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY,
                                               "inkband printer application", port, "_print,_universal", spool.c_str(),
                                               logFile.c_str(), logLevel(option(count, options, "log-level", "info")),
                                               admin.authService.empty() ? nullptr : admin.authService.c_str(), false);
    if (system == nullptr) return nullptr;

    const bool everywhere = host == "*";
    if (!everywhere && host != "localhost") papplSystemSetHostName(system, host.c_str());
    if (!papplSystemAddListeners(system, everywhere ? nullptr : host.c_str())) {
        std::fprintf(stderr, "%s: cannot listen on %s port %d\n", kName, everywhere ? "any address" : host.c_str(),
                     port);
        papplSystemDelete(system);
        return nullptr;
    }
    const auto drivers = papplDrivers();
    // The drivers must be known before the saved printers are loaded.
    papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(), nullptr, printerCreated,
                                 driverCallback, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", guardedPdfFilter, nullptr);
    papplSystemAddMIMEFilter(system, kSpooledRaster, "image/pwg-raster", guardedRasterFilter, nullptr);
    papplSystemSetMIMECallback(system, pdfMimeType, nullptr);
    const std::vector<JobKey> interrupted = abortInterruptedJobs(system, gStateFile);
    papplSystemLoadState(system, gStateFile.c_str());
    explainInterruptedJobs(system, interrupted);
    startLoadedJobs(system);
    papplSystemSetSaveCallback(system, saveState, nullptr);
    addPreviewPages(system, spool);
    if (!setUpAdministration(system, admin)) {
        papplSystemDelete(system);
        return nullptr;
    }

    const std::string portFile = option(count, options, "port-file", "");
    if (!portFile.empty()) {
        const std::string temporary = portFile + ".new";
        if (FILE* f = std::fopen(temporary.c_str(), "w")) {
            std::fprintf(f, "%d\n", papplSystemGetHostPort(system));
            const bool written = std::fclose(f) == 0;
            if (!written || std::rename(temporary.c_str(), portFile.c_str()) != 0) std::remove(temporary.c_str());
        }
    }
    return system;
}

}  // namespace
}  // namespace inkband::printerapp

int main(int argc, char* argv[]) {
    using namespace inkband::printerapp;
    // A client that goes away while the server writes to it must end that
    // client's connection, not the server: writes then fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // PAPPL runs every client and every job on a thread of its own; a few
    // malloc arenas, not one per thread, keep a long-running server small.
    mallopt(M_ARENA_MAX, 2);
    if (!installPapplFixes()) return 1;
    const auto drivers = papplDrivers();
    const int status = papplMainloop(argc, argv, kVersion, kFooter, static_cast<int>(drivers.size()), drivers.data(),
                                     nullptr, driverCallback, nullptr, nullptr, systemCallback, nullptr, nullptr);
    stopPreviews();
    return status;
}
