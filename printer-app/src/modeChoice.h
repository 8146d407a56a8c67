// Which print mode a job prints in. A job that names one in inkband-mode
// gets it; every other job (and one that names "auto") gets the mode that
// the standard job attributes choose, which every IPP client offers:
// print-quality picks the depth within the driver's modes (draft the fewest
// levels, high the most), print-content-optimize=photo one step more, and
// print-color-mode monochrome prints with the black planes alone (as does
// a gray page under auto). doc/administration.md has the table per driver.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <string_view>

#include "families.h"

namespace inkband::printerapp {

// The inkband-mode value that leaves the choice to the standard attributes;
// the printers' default.
inline constexpr std::string_view kAutoMode = "auto";

// The mode of a family that a print quality and content choose.
const NamedMode* modeForQuality(const Family& family, ipp_quality_t quality, pappl_content_t content);

// The job's mode: its inkband-mode (or the printer's inkband-mode-default)
// when it names one, else that of its print-quality and
// print-content-optimize. Null, with `error` set to a message for the user,
// when the named mode is unknown or not the family's.
const NamedMode* chooseMode(pappl_job_t* job, const Family& family, const pappl_pr_options_t& options,
                            std::string& error);

// inkband-mode-supported ("auto" and the family's modes, lowercased) and
// inkband-mode-default ("auto") into a driver's attributes.
void addModeAttributes(ipp_t* attrs, const Family& family);

}  // namespace inkband::printerapp
