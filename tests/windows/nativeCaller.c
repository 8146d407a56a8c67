/* Runs the jobs against the library it is linked with.
 *   inkband_job_streams_native <output directory> */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "jobStreams.h"

/* mkdir -p */
static int makeDirectories(const char *dir) {
    char path[1024];
    snprintf(path, sizeof path, "%s", dir);
    /* Starts at the second character so that a leading slash is not cut to an empty path. Each
       slash becomes a terminator for one mkdir and is then put back: out/a makes out, then out/a. */
    for (char *c = path + 1;; ++c) {
        if (*c == '/' || *c == '\0') {
            const char end = *c;
            *c = '\0';
            /* Parents that exist already are fine. */
            if (mkdir(path, 0777) != 0 && errno != EEXIST) return -1;
            if (end == '\0') return 0;
            *c = end;
        }
    }
}

int main(int argc, char **argv) {
    /* Filled by position, in the field order of InkbandEntryPoints. */
    InkbandEntryPoints api = {OutputOpen,         OutputClose,         OutputInitTwo,   OutputInitPart,
                              OutputProduceThree, OutputCompleteThree, OutputFlushThree};
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    if (makeDirectories(argv[1]) != 0) {
        fprintf(stderr, "cannot make %s: %s\n", argv[1], strerror(errno));
        return 2;
    }
    return runAllJobs(&api, argv[1]) == 0 ? 0 : 1;
}
