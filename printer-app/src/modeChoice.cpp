/*
 * Turns a job's options into one print mode of its family. chooseMode takes the job's own mode
 * value, or the default from the printer's driver attributes, and looks it up by name; an empty
 * value or kAutoMode goes to modeForQuality, which picks by position among the family's modes
 * sorted by depth. addModeAttributes writes the default that chooseMode later reads back through
 * the printer.
 */
#include "modeChoice.h"

#include <algorithm>
#include <vector>

namespace inkband::printerapp {
namespace {

// Changes A to Z alone, whatever the locale; other bytes pass through as they are.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The family's named modes from the fewest levels to the most (table order
// among equals).
std::vector<const NamedMode*> modesByDepth(const Family& family) {
    std::vector<const NamedMode*> modes;
    for (const NamedMode& m : kNamedModes) {
        if (familyHasMode(family, m)) modes.push_back(&m);
    }
    // The comparison dereferences what findModeFacts returns, so a mode added to kNamedModes needs
    // settings it knows.
    std::stable_sort(modes.begin(), modes.end(), [](const NamedMode* a, const NamedMode* b) {
        return findModeFacts(a->settings)->maxBits < findModeFacts(b->settings)->maxBits;
    });
    return modes;
}

// The job's inkband-mode, or the printer's default when the job has none.
std::string modeValue(pappl_job_t* job, const pappl_pr_options_t& options) {
    if (const char* v = cupsGetOption(kModeAttribute, options.num_vendor, options.vendor)) return v;
    std::string value;
    if (ipp_t* attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job))) {
        const std::string name = std::string(kModeAttribute) + "-default";
        if (ipp_attribute_t* a = ippFindAttribute(attrs, name.c_str(), IPP_TAG_ZERO)) {
            // Copied into a string of its own, because ippDelete below frees the text v points at.
            if (const char* v = ippGetString(a, 0, nullptr)) value = v;
        }
        ippDelete(attrs);
    }
    return value;
}

}  // namespace

const NamedMode* modeForQuality(const Family& family, ipp_quality_t quality, pappl_content_t content) {
    const std::vector<const NamedMode*> modes = modesByDepth(family);
    if (modes.empty()) return nullptr;
    // With four modes top is 3: draft takes index 0, normal 3 / 2 = 1 and high 3. A photo moves
    // these to 1, 2 and 3, as high has no step above it.
    const std::size_t top = modes.size() - 1;
    // Draft the fewest levels, high the most, normal the middle (the lower
    // one of two); a photo one step more, where there is one.
    std::size_t at = quality == IPP_QUALITY_DRAFT ? 0 : quality == IPP_QUALITY_HIGH ? top : top / 2;
    if (content == PAPPL_CONTENT_PHOTO) at = std::min(top, at + 1);
    return modes[at];
}

const NamedMode* chooseMode(pappl_job_t* job, const Family& family, const pappl_pr_options_t& options,
                            std::string& error) {
    const std::string value = modeValue(job, options);
    if (value.empty() || facts::sameIgnoringCase(value, kAutoMode))
        return modeForQuality(family, options.print_quality, options.print_content_optimize);
    const NamedMode* named = findNamedMode(value);
    // A mode that exists but belongs to another family is refused with the same message as an
    // unknown name.
    if (named == nullptr || !familyHasMode(family, *named)) {
        error = "The printer has no print mode '" + value + "' (see " + kModeAttribute + "-supported).";
        return nullptr;
    }
    return named;
}

void addModeAttributes(ipp_t* attrs, const Family& family) {
    std::vector<std::string> names{std::string(kAutoMode)};
    for (const NamedMode& m : kNamedModes) {
        if (familyHasMode(family, m)) names.push_back(lowered(m.name));
    }
    std::vector<const char*> values;
    // These pointers lead into the strings of names, so names must be complete first: growing it
    // could move them.
    for (const std::string& n : names) values.push_back(n.c_str());
    const std::string supported = std::string(kModeAttribute) + "-supported";
    const std::string dflt = std::string(kModeAttribute) + "-default";
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(), static_cast<int>(values.size()), nullptr,
                  values.data());
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, dflt.c_str(), nullptr, std::string(kAutoMode).c_str());
}

}  // namespace inkband::printerapp
