// The web pages of what the printers printed, beside PAPPL's own: a list of
// every printer's completed jobs (/inkband/jobs, linked from the navigation
// bar), each job's page with its summary and a picture of every page as the
// printer received it (/inkband/job?printer=P&job=J), and the pictures
// (/inkband/page.png?printer=P&job=J&page=N). Plain HTML, no script: the
// pages work in any browser, and behind the web interface's password when
// one is set.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printerapp {

// Keeps previews under `spoolDirectory` and adds the pages, the link and a
// timer that removes the previews of jobs that are gone.
void addPreviewPages(pappl_system_t* system, const std::string& spoolDirectory);

}  // namespace inkband::printerapp
