/* The jobs: several modes, multi-page, with pseudo-random lines that mix
 * runs, noise, blank lines, null planes, gaps inside and between bands,
 * whole blank bands and pages without lines. Everything is derived from a
 * fixed seed per job, so every platform hands the module the same calls. */
#include "jobStreams.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Sizes the per-plane arrays of a plan and the buffer table in runJob, so no job may set
   inputPlanes above it; cmykk4 uses all five. */
#define MAX_PLANES 5
#define LINES_PER_BAND 16

/* The rows of kJobs fill this by position, so a field added or moved here shifts the values of
   every row. */
typedef struct JobPlan {
    const char *name;
    int16_t modeCode;
    int16_t option1, option2, option3, option4, option5;
    int inputPlanes;
    int bits[MAX_PLANES];   /* bits per pixel of each input plane */
    /* Must be at least 2, because fillLine draws its constant from 1 .. levels - 1, and at most 1
       << bits, or setPixel would spill into the neighbouring pixel. */
    int levels[MAX_PLANES]; /* pixel values 0 .. levels - 1 */
    uint16_t lineWidth;
    int pages;
    int pageLines; /* line numbers 0 .. pageLines - 1 */
    /* Counted from 0, like the page argument of runPage. The page is still started and flushed. */
    int emptyPage; /* a page that gets no line at all, or -1 */
    uint32_t seed;
} JobPlan;

/* Changing a seed, a size or the order of random draws changes the expected files of that job.
   Seeds must not be 0, since xorshift never leaves that state. */
static const JobPlan kJobs[] = {
    {"k1", 0, 0, 0, 2, 2, 15, 1, {1}, {2}, 1440, 3, 420, 1, 0x1234567u},
    {"cmy2k", 0, 0, 0, 1, 0, 10, 4, {2, 2, 2, 2}, {3, 3, 2, 3}, 720, 2, 300, -1, 0x2468aceu},
    {"cmyk1", 0, 0, 0, 4, 0, 15, 4, {1, 1, 1, 1}, {2, 2, 2, 2}, 1203, 3, 260, 0, 0x13579bdu},
    {"cmykk4", 0, 1, 0, 4, 0, 5, 5, {4, 4, 4, 4, 4}, {6, 6, 4, 4, 4}, 601, 2, 240, -1, 0xfeed01u},
    {"eight", 51, 0, 0, 1, 0, 0, 4, {4, 4, 4, 4}, {8, 8, 8, 5}, 517, 2, 230, -1, 0xc0ffeeu},
};

/* xorshift32: small, and the same on every platform. */
static uint32_t nextRandom(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

/* A bound of 0 returns without advancing the state, while a bound of 1 also gives 0 but uses up a
   draw. Both matter for keeping the sequence the same. */
static uint32_t below(uint32_t *state, uint32_t n) { return n == 0 ? 0 : nextRandom(state) % n; }

/* Pixels are packed from the high bits down, and bits has to divide 8. With 2 bits, pixel 5 lands
   in byte 1 with shift 8 - 2 * 2 = 4. The value is ORed in, so the target must have been zeroed. */
static void setPixel(uint8_t *data, int bits, int index, unsigned value) {
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (index % perByte + 1);
    data[index / perByte] |= (uint8_t)(value << shift);
}

/* Fills one plane line of `width` pixels with segments of blank, constant
 * and noisy pixels. */
static void fillLine(uint8_t *data, int bits, int levels, int width, uint32_t *rng) {
    int x = 0;
    while (x < width) {
        /* Each segment takes its length, kind and constant from the generator before looking at
           the kind, so blank segments use up the same three draws. Kinds 0 to 3 are blank, 4 and 5
           constant, 6 and 7 noise. */
        int length = 1 + (int)below(rng, 64);
        const uint32_t kind = below(rng, 8);
        const unsigned constant = 1 + below(rng, (uint32_t)levels - 1);
        /* Clips the last segment: at pixel 1400 of 1440, a length of 64 becomes 40. */
        if (length > width - x) length = width - x;
        for (int i = 0; i < length; ++i, ++x) {
            unsigned value = 0;
            if (kind >= 4 && kind < 6)
                value = constant;
            else if (kind >= 6)
                value = below(rng, (uint32_t)levels);
            if (value != 0) setPixel(data, bits, x, value);
        }
    }
}

typedef struct JobRun {
    const InkbandEntryPoints *api;
    OutputHandle handle;
    FILE *stream;
    FILE *log;
    long calls;
    long bytes;
    long chunks;
    /* Counts trouble with the output files only; statuses from the module go to the log instead. */
    int failures;
} JobRun;

static void logStatus(JobRun *run, const char *call, int page, long line, int16_t status) {
    if (status != OUT_OK) fprintf(run->log, "page %d line %ld %s: status %d\n", page, line, call, status);
}

/* Writes the chunks of a successful producing call, then completes it. */
static void writeAndComplete(JobRun *run, const ChunkList *list, int page, long line) {
    /* A list that makes no sense is described in the log and not walked, so a wrong answer from
       the module shows up as a difference in the files. */
    if (list == NULL) {
        fprintf(run->log, "page %d line %ld: no chunk list\n", page, line);
    } else if (list->count < 0 || list->count > 110 || (list->count > 0 && list->entries == NULL)) {
        fprintf(run->log, "page %d line %ld: chunk count %d\n", page, line, list->count);
    } else {
        for (int i = 0; i < list->count; ++i) {
            const ChunkEntry *entry = &list->entries[i];
            /* A rejected chunk is left out of the byte and chunk totals too, and the ones after it
               are still written. */
            if (entry->length >= 65536u || (entry->length > 0 && entry->data == NULL)) {
                fprintf(run->log, "page %d line %ld: chunk %d length %lu\n", page, line, i,
                        (unsigned long)entry->length);
                continue;
            }
            if (entry->length > 0 && fwrite(entry->data, 1, entry->length, run->stream) != entry->length)
                run->failures++;
            run->bytes += (long)entry->length;
            run->chunks++;
        }
    }
    /* The call is completed whatever the list looked like, so the handle sees the same order of
       calls in either case. */
    run->calls++;
    logStatus(run, "OutputCompleteThree", page, line, run->api->completeThree(&run->handle));
}

static JobSettings settingsOf(const JobPlan *job) {
    JobSettings settings;
    /* Settings without a counterpart in the plan stay zero. */
    memset(&settings, 0, sizeof settings);
    settings.modeCode = job->modeCode;
    settings.modeOption1 = job->option1;
    settings.modeOption2 = job->option2;
    settings.modeOption3 = job->option3;
    settings.modeOption4 = job->option4;
    settings.modeOption5 = job->option5;
    settings.lineWidth = job->lineWidth;
    return settings;
}

/* One page: lines in increasing order with gaps; each band drawn as blank,
 * sparse or busy. */
static void runPage(JobRun *run, const JobPlan *job, int page, uint8_t *buffers[MAX_PLANES], size_t bufferSize,
                    uint32_t *rng) {
    const JobSettings settings = settingsOf(job);
    ChunkList *list = NULL;
    long line = -1;
    long band = -1;
    uint32_t bandKind = 0;
    int16_t status;

    status = run->api->initPart(&run->handle, &settings);
    run->calls++;
    logStatus(run, "OutputInitPart", page, 0, status);
    /* Leaves the generator untouched, so the next page starts from the state this one would have
       used. */
    if (status != OUT_OK) return;

    /* The page number never changes in here: the empty page skips the loop and goes straight to
       the flush, others leave through the break. */
    while (page != job->emptyPage) {
        const uint32_t step = below(rng, 100);
        RasterLineSet lineSet;
        /* Of 100 steps about 4 jump 16 to 63 lines, which can pass over whole bands, 21 move 2 to
           5 lines, and the rest go to the next line. */
        if (step < 4)
            line += LINES_PER_BAND + (long)below(rng, 3 * LINES_PER_BAND);
        else if (step < 25)
            line += 2 + (long)below(rng, 4);
        else
            line += 1;
        if (line >= job->pageLines) break;
        if (line / LINES_PER_BAND != band) {
            band = line / LINES_PER_BAND;
            bandKind = below(rng, 6); /* 0: blank band, 1: sparse, else busy */
        }

        memset(&lineSet, 0, sizeof lineSet);
        lineSet.lineNumber = (int32_t)line;
        for (int p = 0; p < job->inputPlanes; ++p) {
            PlaneLine *plane = &lineSet.lines[p];
            const uint32_t pick = below(rng, 10);
            /* Up to an eighth narrower than the job: 1440 pixels give widths from 1261 to 1440. */
            int width = job->lineWidth - (int)below(rng, job->lineWidth / 8u);
            int left = below(rng, 2) ? (int)below(rng, (uint32_t)width / 4) : 0;
            int right = below(rng, 2) ? (int)below(rng, (uint32_t)width / 4) : 0;
            /* Comes after the skips were drawn, so they were measured on the narrower width and
               each stays below a quarter of the final one. */
            if (below(rng, 16) == 0) width = job->lineWidth;
            plane->width = (uint16_t)width;
            plane->leftSkip = (uint16_t)left;
            plane->rightSkip = (uint16_t)right;
            /* Width and skips are already set, so the module gets a null plane with a plausible
               geometry. Pick 0 does this in any band, picks 1 to 5 only in a sparse one. */
            if (pick == 0 || (bandKind == 1 && pick < 6)) continue; /* data null */
            memset(buffers[p], 0, bufferSize);
            plane->data = buffers[p];
            /* Otherwise the plane has data that is all zero, a different case from the null plane
               above. */
            if (bandKind != 0 && pick != 1) fillLine(buffers[p], job->bits[p], job->levels[p], width, rng);
        }

        status = run->api->produceThree(&run->handle, &lineSet, &list);
        run->calls++;
        logStatus(run, "OutputProduceThree", page, line, status);
        if (status == OUT_OK) writeAndComplete(run, list, page, line);
    }

    /* For the empty page this follows initPart directly, and a bad status is logged with line -1. */
    status = run->api->flushThree(&run->handle, &list);
    run->calls++;
    logStatus(run, "OutputFlushThree", page, line, status);
    if (status == OUT_OK) writeAndComplete(run, list, page, line);
}

static FILE *openIn(const char *dir, const char *name, const char *suffix) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s%s", dir, name, suffix);
    /* Binary mode for the log as well: text mode on Windows would write each line feed as two
       bytes. */
    return fopen(path, "wb");
}

static int runJob(const InkbandEntryPoints *api, const JobPlan *job, const char *dir) {
    JobRun run;
    uint8_t *buffers[MAX_PLANES] = {NULL};
    /* One byte per pixel and some spare, more than the packed line needs at up to 8 bits per
       pixel. */
    const size_t bufferSize = (size_t)job->lineWidth + 16;
    const JobSettings settings = settingsOf(job);
    /* One generator runs through all pages of the job, so each page depends on the draws of those
       before it. */
    uint32_t rng = job->seed;
    int16_t status;

    memset(&run, 0, sizeof run);
    run.api = api;
    run.stream = openIn(dir, job->name, ".bin");
    run.log = openIn(dir, job->name, ".log");
    for (int p = 0; p < job->inputPlanes; ++p) buffers[p] = (uint8_t *)malloc(bufferSize);
    if (run.stream == NULL || run.log == NULL) {
        fprintf(stderr, "%s: cannot write into %s\n", job->name, dir);
        run.failures++;
    } else {
        status = api->open(&run.handle);
        /* Opening has a success code of its own, mapped to OUT_OK here to keep logStatus quiet. */
        logStatus(&run, "OutputOpen", 0, 0, status == OUT_OPEN_OK ? OUT_OK : status);
        if (status == OUT_OPEN_OK) {
            status = api->initTwo(&run.handle, &settings, OUT_SETTINGS_VERSION);
            run.calls += 2;
            logStatus(&run, "OutputInitTwo", 0, 0, status);
            if (status == OUT_OK) {
                for (int page = 0; page < job->pages; ++page) runPage(&run, job, page, buffers, bufferSize, &rng);
            }
            api->close(&run.handle);
            run.calls++;
        }
        fprintf(run.log, "%s: %ld calls, %ld chunks, %ld bytes\n", job->name, run.calls, run.chunks, run.bytes);
    }
    /* Buffered data may reach the disk only now, so a failing close counts as a failed write. */
    if (run.stream != NULL && fclose(run.stream) != 0) run.failures++;
    if (run.log != NULL && fclose(run.log) != 0) run.failures++;
    for (int p = 0; p < job->inputPlanes; ++p) free(buffers[p]);
    printf("%s: %ld calls, %ld bytes\n", job->name, run.calls, run.bytes);
    return run.failures;
}

int runAllJobs(const InkbandEntryPoints *api, const char *dir) {
    int failures = 0;
    for (size_t i = 0; i < sizeof kJobs / sizeof kJobs[0]; ++i) failures += runJob(api, &kJobs[i], dir);
    return failures;
}
