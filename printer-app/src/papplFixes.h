// Where the server steps in front of PAPPL 1.3: a few of the library's own
// functions, which it calls through its symbol table, are defined here too
// and reach PAPPL's after doing what the printer application needs first.
//
//   _papplPrinterCheckJobs   one at a time, each waiting until the job it
//                            started has left the pending state: PAPPL starts
//                            a job's thread and only that thread marks the
//                            job as processing, so two checks in between ran
//                            one job on two threads.
//   _papplJobValidateDocumentAttributes
//                            refuses, before a job is accepted, a document
//                            whose first bytes are not its format, a print
//                            mode the printer lacks, and text values longer
//                            than IPP allows; gives raster the spooled type of
//                            rasterFilter.h.
//   _papplJobSubmitFile      marks a spooled document that arrived cut, and
//                            has the state saved with the new job in it.
//   _papplClientFlushDocumentData, _papplJobCopyAttributesNoLock,
//   papplClientRespond       with the two above, bracket the step in which a
//                            client thread gives up a document with the
//                            printer's and then the system's lock, which a
//                            state save takes the other way round
//                            (stateFile.h).
//   _papplPrinterCopyAttributesNoLock
//                            adds the vendor attributes to the groups that
//                            stand for them (all, printer-description), and
//                            hides the spooled raster type, and gives a new
//                            printer its printer-id.
//   _papplClientIsAuthorizedForGroup
//                            lets printing through without a password (with
//                            an authentication callback set, PAPPL asks it
//                            for every request), administration not.
//   _papplDeviceAddFileScheme
//                            the file: device of fileDevice.h.
//   papplDeviceList          leaves DNS-SD out when no daemon answers, where
//                            PAPPL's browser would abort the server.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printerapp {

// Looks up PAPPL's own functions; false (with a message) when one is missing.
bool installPapplFixes();

// Once the server runs, and each minute: starts pending jobs, such as the
// ones the state brought back (PAPPL 1.3.1 looks for them only when a job
// arrives or ends).
void startLoadedJobs(pappl_system_t* system);

}  // namespace inkband::printerapp
