// Administration behind a password: every IPP operation and web page that
// changes something asks for HTTP Basic authentication, checked against the
// salted hash PAPPL keeps in the state (the web interface's security page
// changes it). Or, by the administrator's choice, a PAM service.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printerapp {

struct AdminSettings {
    std::string authService;   // a PAM service (given to papplSystemCreate); empty for the password
    std::string passwordFile;  // the password to set, read at start; may be empty
};

// Call after the state is loaded. With no password file and no password in
// the state, one is made up and shown once on standard error. False when
// the password file given cannot be read.
bool setUpAdministration(pappl_system_t* system, const AdminSettings& settings);

}  // namespace inkband::printerapp
