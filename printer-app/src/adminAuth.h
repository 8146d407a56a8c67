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
    std::string stateFile;     // where a made-up first password is written beside
};

// Call after the state is loaded. With no password known, one is made up
// and written, readable by the server's user only, to STATE-FILE.password.
// False when the password file given cannot be read.
bool setUpAdministration(pappl_system_t* system, const AdminSettings& settings);

}  // namespace inkband::printerapp
