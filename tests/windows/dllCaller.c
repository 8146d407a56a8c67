/* Loads inkband.dll at run time, as a driver does, checks that every entry
 * point resolves by name and by its ordinal to the same address, that the
 * six unsupported ones answer OUT_ERR_UNSUPPORTED, and runs the jobs
 * through the resolved pointers.
 *   inkband_dll_caller.exe <path of inkband.dll> <output directory> */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "jobStreams.h"

/* The exports in alphabetical order: ordinal i + 1 for name i. */
static const char *const kExports[] = {"OutputClose",        "OutputComplete",  "OutputCompleteThree", "OutputFlush",
                                       "OutputFlushThree",   "OutputFormFeed",  "OutputFormFeedThree", "OutputInit",
                                       "OutputInitPart",     "OutputInitTwo",   "OutputOpen",          "OutputProduce",
                                       "OutputProduceThree", "OutputProduceTwo"};
/* The cast lets int loop counters compare with it directly; it is still a constant expression, so
   it can size the entry array in main. */
#define EXPORT_COUNT ((int)(sizeof kExports / sizeof kExports[0]))

static const char *const kUnsupported[] = {"OutputInit",     "OutputComplete", "OutputFlush",
                                           "OutputFormFeed", "OutputProduce",  "OutputProduceTwo"};

typedef int16_t (*UnsupportedCall)(OutputHandle *handle);
typedef int16_t (*OpenCall)(OutputHandle *handle);
typedef void (*CloseCall)(OutputHandle *handle);
typedef int16_t (*InitTwoCall)(OutputHandle *handle, const JobSettings *settings, int16_t version);
typedef int16_t (*InitPartCall)(OutputHandle *handle, const JobSettings *settings);
typedef int16_t (*ProduceThreeCall)(OutputHandle *handle, RasterLineSet *lineSet, ChunkList **outList);
typedef int16_t (*CompleteThreeCall)(OutputHandle *handle);
typedef int16_t (*FlushThreeCall)(OutputHandle *handle, ChunkList **outList);

/* GetProcAddress hands out FARPROC; the detour through void (*)(void) is
 * the sanctioned way to another function pointer type. */
#define AS(type, proc) ((type)(void (*)(void))(proc))

static FARPROC byName(HMODULE module, const char *name) { return GetProcAddress(module, name); }

static FARPROC byOrdinal(HMODULE module, int ordinal) { return GetProcAddress(module, MAKEINTRESOURCEA(ordinal)); }

/* Like mkdir -p; path uses backslashes. */
static int makeDirectories(char *path) {
    for (char *c = path + 1;; ++c) {
        if (*c == '\\' || *c == '\0') {
            const char end = *c;
            *c = '\0';
            if (c[-1] != ':' && !CreateDirectoryA(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
            *c = end;
            if (end == '\0') return 0;
        }
    }
}

static void toBackslashes(char *path) {
    for (char *c = path; *c != '\0'; ++c)
        if (*c == '/') *c = '\\';
}

static int indexOf(const char *name) {
    for (int i = 0; i < EXPORT_COUNT; ++i)
        if (strcmp(kExports[i], name) == 0) return i;
    return -1;
}

int main(int argc, char **argv) {
    char path[MAX_PATH];
    char dir[MAX_PATH];
    /* Slot i belongs to kExports[i], so indexOf turns a name into its slot. */
    FARPROC entry[EXPORT_COUNT];
    InkbandEntryPoints api;
    HMODULE module;
    int failures = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: %s <inkband.dll> <output directory>\n", argv[0]);
        return 2;
    }
    /* LoadLibrary wants backslashes. */
    snprintf(path, sizeof path, "%s", argv[1]);
    toBackslashes(path);
    snprintf(dir, sizeof dir, "%s", argv[2]);
    toBackslashes(dir);
    if (makeDirectories(dir) != 0) {
        fprintf(stderr, "cannot make %s: error %lu\n", dir, (unsigned long)GetLastError());
        return 2;
    }
    module = LoadLibraryA(path);
    if (module == NULL) {
        fprintf(stderr, "LoadLibraryA(%s) failed: error %lu\n", path, (unsigned long)GetLastError());
        return 3;
    }

    /* An export adds at most one failure: when the name is missing, the ordinal result is not
       looked at. */
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        FARPROC named = byName(module, kExports[i]);
        FARPROC numbered = byOrdinal(module, i + 1);
        entry[i] = named;
        if (named == NULL) {
            fprintf(stderr, "%s: not exported by name\n", kExports[i]);
            failures++;
        } else if (numbered != named) {
            fprintf(stderr, "%s: ordinal %d resolves %s\n", kExports[i], i + 1,
                    numbered == NULL ? "to nothing" : "to another entry point");
            failures++;
        }
    }
    /* With 14 names this asks for ordinal 15, which must resolve to nothing. It catches an export
       numbered next in the module but absent from kExports. */
    if (byOrdinal(module, EXPORT_COUNT + 1) != NULL) {
        fprintf(stderr, "ordinal %d is exported\n", EXPORT_COUNT + 1);
        failures++;
    }
    /* Stops before anything is called, as entry may hold null pointers here. The exit codes are 2
       for arguments or directory, 3 for loading, 4 for exports and 1 for failures in the calls
       below. */
    if (failures != 0) return 4;

    for (size_t i = 0; i < sizeof kUnsupported / sizeof kUnsupported[0]; ++i) {
        OutputHandle handle = NULL;
        UnsupportedCall call = AS(UnsupportedCall, entry[indexOf(kUnsupported[i])]);
        const int16_t status = call(&handle);
        if (status != OUT_ERR_UNSUPPORTED) {
            fprintf(stderr, "%s: status %d, expected %d\n", kUnsupported[i], status, OUT_ERR_UNSUPPORTED);
            failures++;
        }
    }

    /* OutputFormFeedThree is resolved and compared above, but no job calls it, so it is not handed
       on here. */
    api.open = AS(OpenCall, entry[indexOf("OutputOpen")]);
    api.close = AS(CloseCall, entry[indexOf("OutputClose")]);
    api.initTwo = AS(InitTwoCall, entry[indexOf("OutputInitTwo")]);
    api.initPart = AS(InitPartCall, entry[indexOf("OutputInitPart")]);
    api.produceThree = AS(ProduceThreeCall, entry[indexOf("OutputProduceThree")]);
    api.completeThree = AS(CompleteThreeCall, entry[indexOf("OutputCompleteThree")]);
    api.flushThree = AS(FlushThreeCall, entry[indexOf("OutputFlushThree")]);
    /* The jobs get the directory as typed, not the backslash copy, and add file names after a
       forward slash. It must exist by now, since fopen creates no directories. */
    failures += runAllJobs(&api, argv[2]);

    /* The pointers in api lead into the module, so it may be released only after the last job has
       returned. */
    FreeLibrary(module);
    return failures == 0 ? 0 : 1;
}
