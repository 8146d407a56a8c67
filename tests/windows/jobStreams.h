/* Whole print jobs driven through the public entry points, the same on
 * every platform: the Linux caller links the library, the Windows caller
 * reaches the DLL through GetProcAddress. Each job's printer stream goes to
 * <dir>/<job>.bin, the statuses that were not OK and a summary to
 * <dir>/<job>.log; both files must come out byte for byte the same on every
 * platform. */
#ifndef INKBAND_JOB_STREAMS_H
#define INKBAND_JOB_STREAMS_H

#include "inkband/output.h"

typedef struct InkbandEntryPoints {
    int16_t (*open)(OutputHandle *handle);
    void (*close)(OutputHandle *handle);
    int16_t (*initTwo)(OutputHandle *handle, const JobSettings *settings, int16_t version);
    int16_t (*initPart)(OutputHandle *handle, const JobSettings *settings);
    int16_t (*produceThree)(OutputHandle *handle, RasterLineSet *lineSet, ChunkList **outList);
    int16_t (*completeThree)(OutputHandle *handle);
    int16_t (*flushThree)(OutputHandle *handle, ChunkList **outList);
} InkbandEntryPoints;

/* Runs every job, writing its files into dir (which must exist). The
 * module's answers, right or wrong, only go into the files; the result is
 * the number of files that could not be written. */
int runAllJobs(const InkbandEntryPoints *api, const char *dir);

#endif
