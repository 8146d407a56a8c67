// Instruction counts of the produce path, for callgrind: stable figures on a
// busy machine, where the timings of inkband_bench are not.
//
//   valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no
//       --callgrind-out-file=OUT inkband_count [PAM files...]
//
// Every case runs a whole page through the shipped library's entry points
// (every line produced and completed, then the flush) and ends in a
// callgrind dump whose description is "CASE UNITS UNIT": the dump's
// instruction count divided by UNITS is the figure per UNIT (line set, or
// input plane byte). The cases: a page of line sets whose planes are all
// null and a page of all-zero plane lines (per line set), then every
// photograph (pages named photo-*, or every PAM file given) in each mode
// it fits (per input byte). Outside callgrind the client requests do
// nothing and the program only checks that every case runs.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inkband/output.h"
#include "pages.h"

namespace inkband::bench {
namespace {

bool gFailed = false;

// One page through the entry points, counted, then dumped as `label`.
void countPage(PageCase& c, bool nullPlanes, const std::string& label) {
    const JobSettings settings = settingsOf(c);
    OutputHandle h = nullptr;
    std::vector<RasterLineSet> sets = lineSetsOf(c, nullPlanes);
    bool ok = OutputOpen(&h) == OUT_OPEN_OK && OutputInitTwo(&h, &settings, OUT_SETTINGS_VERSION) == OUT_OK &&
              OutputInitPart(&h, &settings) == OUT_OK;
    ChunkList* list = nullptr;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (RasterLineSet& s : sets) {
        ok = ok && OutputProduceThree(&h, &s, &list) == OUT_OK;
        ok = ok && OutputCompleteThree(&h) == OUT_OK;
    }
    ok = ok && OutputFlushThree(&h, &list) == OUT_OK;
    ok = ok && OutputCompleteThree(&h) == OUT_OK;
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(label.c_str());
    OutputClose(&h);
    if (!ok) {
        std::fprintf(stderr, "%s: the page does not run through the entry points\n", c.name().c_str());
        gFailed = true;
    }
}

}  // namespace
}  // namespace inkband::bench

int main(int argc, char** argv) {
    using namespace inkband::bench;
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) {
        for (const std::string& f : pamFilesIn(INKBAND_CORPUS_DIR))
            if (std::filesystem::path(f).filename().string().rfind("photo", 0) == 0) files.push_back(f);
    }
    std::vector<PageCase> cases = loadCases(files, false);
    CALLGRIND_START_INSTRUMENTATION;
    for (PageCase& c : cases) {
        const std::string lines = std::to_string(c.height);
        if (c.blank) {
            countPage(c, true, "null-planes/" + c.mode + " " + lines + " line-set");
            countPage(c, false, c.name() + " " + lines + " line-set");
        } else {
            countPage(c, false, c.name() + " " + std::to_string(c.planeBytes()) + " byte");
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    return gFailed ? 1 : 0;
}
