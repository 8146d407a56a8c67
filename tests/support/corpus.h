// The real halftoned pages: the shared corpus beside the clone, or the set
// scripts/make-corpus regenerates under build/corpus.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pam.h"

namespace inkband::test {

// The page files of the corpus folder, sorted; one empty name when there are
// none, so that a test stands for the missing corpus.
std::vector<std::string> corpusPages();

// A test name for a page file: "man-gs-p1-k1.pam.xz" gives "man_gs_p1_k1".
std::string corpusCaseName(const ::testing::TestParamInfo<std::string>& info);

// True under CI=true, where a test that cannot run fails instead of skipping.
bool underCi();

// The SHA-256 of a whole file, empty when it cannot be read.
std::string fileSha256(const std::string& path);

}  // namespace inkband::test

// Ends the test when the page is missing: a skip, or a failure under CI.
#define INKBAND_REQUIRE_CORPUS_PAGE(name)                                                              \
    do {                                                                                             \
        if ((name).empty()) {                                                                        \
            if (::inkband::test::underCi()) FAIL() << "no corpus pages: run scripts/make-corpus";   \
            GTEST_SKIP() << "no corpus pages: run scripts/make-corpus, or put the shared corpus at " \
                         << INKBAND_CORPUS_DIR;                                                      \
        }                                                                                            \
    } while (false)
