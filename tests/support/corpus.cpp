/*
 * Decides which halftoned pages the corpus tests cover and which modes and stream hashes go with
 * them. Page names come from a fixed list merged with the table at INKBAND_CORPUS_STREAMS, from
 * which pinnedStreams also takes whole rows. The corpus folder is listed separately, to tell
 * whether it holds pages, to find unlisted ones and, in a one-page-per-format build, to prefer
 * pages that exist. Neither table nor folder is cached, so a later call sees changes to them.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/sha256.h"

namespace inkband::test {

namespace {

// The pages scripts/make-corpus writes.
const char* const kRegeneratedPages[] = {"man-gs-p1-k1.pam.xz", "man-gs-p1-k2l3.pam.xz", "photo-portrait-cmyk1.pam.xz",
                                         "photo-portrait-cmyk2l3.pam.xz", "photo-portrait-cmyk4l8.pam.xz"};

std::vector<std::string> pagesInFolder() {
    std::vector<std::string> names;
    const std::string dir = corpusDir();
    if (dir.empty()) return names;
    std::error_code error;
    // Given an error_code, the iterator ends at once for a folder that cannot be opened, instead
    // of throwing. Entries come in no specified order.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        const auto endsWith = [&](const std::string& tail) {
            return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (endsWith(".pam.xz") || endsWith(".pam")) names.push_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::string> corpusPages() {
    // The set drops repeats, since a page may have several table rows, and keeps the names sorted.
    // Without a readable table just the fixed list remains.
    std::set<std::string> names(std::begin(kRegeneratedPages), std::end(kRegeneratedPages));
    std::ifstream table(INKBAND_CORPUS_STREAMS);
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string pageSha, file;
        if (fields >> pageSha >> file) names.insert(file);
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> corpusPagesToPrint() {
    const std::vector<std::string> all = corpusPages();
#ifdef INKBAND_CORPUS_ONE_PAGE_PER_FORMAT
    // The pixel format is the name's last part: "man-gs-p1-k2l3.pam.xz" is k2l3.
    const auto format = [](const std::string& name) {
        const std::string stem = name.substr(0, name.find(".pam"));
        return stem.substr(stem.rfind('-') + 1);
    };
    const std::vector<std::string> present = pagesInFolder();
    const auto isPresent = [&](const std::string& name) {
        return std::find(present.begin(), present.end(), name) != present.end();
    };
    std::vector<std::string> chosen;
    for (const std::string& name : all) {
        const auto sameFormat = [&](const std::string& other) { return format(other) == format(name); };
        const auto taken = std::find_if(chosen.begin(), chosen.end(), sameFormat);
        // The first page of a format takes the slot, and a later one replaces it only if the
        // slot's page is absent and the later one present. With pages a, b and c of one format and
        // only b and c in the folder, b is chosen; with none there, a stays.
        if (taken == chosen.end())
            chosen.push_back(name);
        else if (!isPresent(*taken) && isPresent(name))
            *taken = name;
    }
    return chosen;
#else
    return all;
#endif
}

bool corpusPresent() { return !pagesInFolder().empty(); }

std::vector<std::string> unlistedCorpusPages() {
    const std::vector<std::string> listed = corpusPages();
    std::vector<std::string> unlisted;
    for (const std::string& name : pagesInFolder())
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) unlisted.push_back(name);
    std::sort(unlisted.begin(), unlisted.end());
    return unlisted;
}

std::string corpusCaseName(const ::testing::TestParamInfo<std::string>& info) {
    // GoogleTest wants unique names of letters, digits and underscores, so two pages must differ
    // in more than punctuation or extension.
    std::string name = info.param.substr(0, info.param.find(".pam"));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string fileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    Sha256 sha;
    char buffer[1 << 16];
    // The last read falls short and fails, yet gcount still tells how many bytes it got: a file of
    // 70000 bytes is hashed as 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        sha.update(reinterpret_cast<const uint8_t*>(buffer), static_cast<std::size_t>(in.gcount()));
    return sha.hex();
}

std::span<const CorpusMode> corpusModes() {
    static const CorpusMode kModes[] = {
        {"k1", "k-1bit", {0, 0, 0, 2, 2, 15}},
        {"k2l3", "k-2bit", {0, 0, 0, 2, 2, 10}},
        {"cmyk1", "cmyk-1bit", {0, 0, 0, 4, 0, 15}},
        {"cmyk2l3", "cmyk-2bit", {0, 0, 0, 4, 0, 10}},
        {"cmyk4l8", "eight-planes", {51, 0, 0, 1, 0, 0}},
    };
    return kModes;
}

std::vector<PinnedStream> pinnedStreams() {
    std::vector<PinnedStream> rows;
    std::ifstream in(INKBAND_CORPUS_STREAMS);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        // Columns are split at white space, so no field may contain any. A row cut short is kept,
        // with its remaining fields empty or 0.
        PinnedStream row;
        fields >> row.pageSha >> row.file >> row.mode >> row.bytes >> row.streamSha;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace inkband::test
