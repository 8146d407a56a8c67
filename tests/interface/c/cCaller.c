/* A plain C caller of the public header: one blank page of the first mode,
 * its stream printed in hex. Exits non-zero when a call answers otherwise
 * than documented. */
#include <stdio.h>
#include <string.h>

#include "inkband/output.h"

static int expect(const char *what, int16_t got, int16_t want) {
    if (got == want) return 0;
    fprintf(stderr, "%s: status %d, expected %d\n", what, got, want);
    return 1;
}

static void printList(const ChunkList *list) {
    for (int i = 0; i < list->count; ++i) {
        for (uint32_t k = 0; k < list->entries[i].length; ++k)
            printf("%02X%s", list->entries[i].data[k], k + 1 < list->entries[i].length ? " " : "\n");
    }
}

int main(void) {
    OutputHandle handle = NULL;
    JobSettings settings;
    ChunkList *list = NULL;
    int failures = 0;

    memset(&settings, 0, sizeof settings);
    settings.modeCode = 0;
    settings.modeOption3 = 1;
    settings.modeOption5 = 10;
    settings.lineWidth = 100;

    failures += expect("OutputInit", OutputInit(NULL), OUT_ERR_UNSUPPORTED);
    failures += expect("OutputOpen", OutputOpen(&handle), OUT_OPEN_OK);
    failures += expect("OutputInitTwo", OutputInitTwo(&handle, &settings, OUT_SETTINGS_VERSION), OUT_OK);
    failures += expect("OutputInitPart", OutputInitPart(&handle, &settings), OUT_OK);
    failures += expect("OutputFlushThree", OutputFlushThree(&handle, &list), OUT_OK);
    if (list != NULL) printList(list);
    failures += expect("OutputCompleteThree", OutputCompleteThree(&handle), OUT_OK);
    failures += expect("OutputFormFeedThree", OutputFormFeedThree(&handle, &list, 0), OUT_ERR_GENERAL);
    OutputClose(&handle);
    return failures == 0 ? 0 : 1;
}
