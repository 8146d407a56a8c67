/* A plain C caller of the public header: one blank page of the first mode,
 * its stream printed in hex. Exits non-zero when a call answers otherwise
 * than documented. */
#include <stdio.h>
#include <string.h>

#include "inkband/output.h"

/* Returns 1 for a mismatch and 0 otherwise, so main can add the results up and carry on after a
   failure. Messages go to stderr, which leaves stdout holding the hex alone. */
static int expect(const char *what, int16_t got, int16_t want) {
    if (got == want) return 0;
    fprintf(stderr, "%s: %s (%d), expected %s\n", what, OutputStatusName(got), got, OutputStatusName(want));
    return 1;
}

/* The header's status names, compiled as C. */
static int checkStatusNames(void) {
    /* The statuses are spelled as numbers, not as the header's constants, so a constant that
       changes its value shows up here. The last row is a code that has no name of its own. */
    static const struct {
        int16_t status;
        const char *name;
    } names[] = {
        {0, "OUT_OK"},
        {512, "OUT_OPEN_OK"},
        {-32256, "OUT_ERR_OPEN"},
        {-128, "OUT_ERR_UNSUPPORTED"},
        {-108, "OUT_ERR_NO_MEMORY"},
        {-256, "OUT_ERR_SEQUENCE"},
        {-1, "OUT_ERR_GENERAL"},
        {1, "unknown status"},
    };
    int failures = 0;
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (strcmp(OutputStatusName(names[i].status), names[i].name) != 0) {
            fprintf(stderr, "status %d is named %s, expected %s\n", names[i].status, OutputStatusName(names[i].status),
                    names[i].name);
            ++failures;
        }
    }
    return failures;
}

/* Each entry becomes one line of text: the last byte is followed by a newline instead of a space.
   An entry of length 0 prints nothing, not even an empty line. */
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

    /* Clears the fields that are not set below, since a local struct in C starts with
       indeterminate values. */
    memset(&settings, 0, sizeof settings);
    settings.modeCode = 0;
    settings.modeOption3 = 1;
    settings.modeOption5 = 10;
    settings.lineWidth = 100;

    failures += checkStatusNames();
    failures += expect("OutputInit", OutputInit(NULL), OUT_ERR_UNSUPPORTED);
    failures += expect("OutputOpen", OutputOpen(&handle), OUT_OPEN_OK);
    failures += expect("OutputInitTwo", OutputInitTwo(&handle, &settings, OUT_SETTINGS_VERSION), OUT_OK);
    failures += expect("OutputInitPart", OutputInitPart(&handle, &settings), OUT_OK);
    failures += expect("OutputFlushThree", OutputFlushThree(&handle, &list), OUT_OK);
    if (list != NULL) printList(list);
    failures += expect("OutputCompleteThree", OutputCompleteThree(&handle), OUT_OK);
    /* The completed flush has closed the page, and in this mode a form feed is refused whatever
       the state. */
    failures += expect("OutputFormFeedThree", OutputFormFeedThree(&handle, &list, 0), OUT_ERR_GENERAL);
    OutputClose(&handle);
    /* The count is reduced to 0 or 1 because many systems keep only the low eight bits of an exit
       status, where 256 failures would read as success. */
    return failures == 0 ? 0 : 1;
}
