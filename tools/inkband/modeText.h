// The print modes as the tool writes and reads them: the six settings values
// as text, the planes of a mode (ModeFacts, inkband/facts/modeFacts.h) in
// listings and file names, and a mode given with -m.

#ifndef INKBAND_TOOL_MODETEXT_H
#define INKBAND_TOOL_MODETEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inkband/facts/modeFacts.h"

namespace inkband::tool {

// "modeCode,modeOption1,modeOption2,modeOption3,modeOption4,modeOption5".
std::string settingsText(const ModeSettings& s);

// A one-letter ink name ("C", "M", "Y", "K" or "k") that lives as long as
// the program; empty for any other letter.
std::string_view inkName(char ink);

// The planes printed, in stream order: the input planes' inks, and C' M' Y'
// k' for the second planes of the eight-plane modes.
std::vector<std::string_view> outputPlanes(const ModeFacts& m);

// "C M Y k" (input planes).
std::string inksText(const ModeFacts& m);

// "C 4-bit 0..5, M 4-bit 0..5, ..." (input planes).
std::string planesText(const ModeFacts& m);

// Parses "-m" text (a mode name or six comma-separated integers in
// settingsText order) and finds the supported mode. On failure returns null
// and sets `error`.
const ModeFacts* findMode(std::string_view text, std::string& error);

}  // namespace inkband::tool

#endif
