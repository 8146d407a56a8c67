// The real halftoned pages: the shared corpus beside the clone, or the set
// scripts/make-corpus regenerates under build/corpus.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/job.h"
#include "support/pam.h"

namespace inkband::test {

// The page files a corpus may hold: those of the shared corpus, whose streams
// are pinned, and those scripts/make-corpus writes. A fixed list, so that the
// tests CTest knows do not depend on what the folder held at build time.
std::vector<std::string> corpusPages();

// The pages this build's corpus tests print: every page of corpusPages(), or
// in a sanitizer build (INKBAND_CORPUS_ONE_PAGE_PER_FORMAT) one page of each
// pixel format, the first of the folder's pages in name order. The Release
// suite prints them all; the sanitizers, ten times slower, look for faults
// that any page of a format shows.
std::vector<std::string> corpusPagesToPrint();

// True when the corpus folder holds at least one page.
bool corpusPresent();

// Every page file in the corpus folder that corpusPages() does not name.
std::vector<std::string> unlistedCorpusPages();

// A test name for a page file: "man-gs-p1-k1.pam.xz" gives "man_gs_p1_k1".
std::string corpusCaseName(const ::testing::TestParamInfo<std::string>& info);

// True under CI=true, where a test that cannot run fails instead of skipping.
bool underCi();

// The SHA-256 of a whole file, empty when it cannot be read.
std::string fileSha256(const std::string& path);

// The modes a page of each pixel format prints in: a page whose file name
// holds "-VARIANT.pam" prints in each mode of its variant.
struct CorpusMode {
    const char* variant;
    const char* label;  // the mode column of corpusStreams.tsv
    ModeChoice mode;
};
std::span<const CorpusMode> corpusModes();

// One stream of corpusStreams.tsv: the page file's own hash, so that a
// regenerated page, which differs, is not held to it.
struct PinnedStream {
    std::string pageSha;
    std::string file;
    std::string mode;
    std::size_t bytes = 0;
    std::string streamSha;
};
std::vector<PinnedStream> pinnedStreams();

}  // namespace inkband::test

// Ends the test when the page is not there: a skip, or when there is no
// corpus at all and CI=true, a failure.
#define INKBAND_REQUIRE_CORPUS_PAGE(name)                                                               \
    do {                                                                                                \
        if (!::inkband::test::corpusPresent()) {                                                        \
            if (::inkband::test::underCi()) FAIL() << "no corpus pages in " << INKBAND_CORPUS_DIR;      \
            GTEST_SKIP() << "no corpus pages in " << INKBAND_CORPUS_DIR << ": run scripts/make-corpus"; \
        }                                                                                               \
        if (!std::filesystem::exists(std::filesystem::path(::inkband::test::corpusDir()) / (name)))     \
            GTEST_SKIP() << (name) << " is not in this corpus";                                         \
    } while (false)
