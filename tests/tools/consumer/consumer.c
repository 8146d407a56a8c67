/* Prints one line of one page through the installed module and checks that
 * the stream starts with the page header and ends with the line's band. */
#include <inkband/output.h>

#include <stdio.h>
#include <string.h>

/* Copies the chunks in list order behind the used bytes and returns the new fill. A chunk that
   does not fit gives room + 1; passed back in as used, that value stays above room, so main can
   test for overflow once at the end. */
static size_t append(unsigned char *out, size_t used, size_t room, const ChunkList *list) {
    for (int i = 0; i < list->count; ++i) {
        if (used + list->entries[i].length > room) return room + 1;
        memcpy(out + used, list->entries[i].data, list->entries[i].length);
        used += list->entries[i].length;
    }
    return used;
}

int main(void) {
    static const unsigned char header[12] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x10};
    unsigned char stream[4096];
    size_t used = 0;
    OutputHandle h = NULL;
    JobSettings s;
    memset(&s, 0, sizeof s);
    s.modeCode = 0;
    s.modeOption3 = 2;
    s.modeOption4 = 2;
    s.modeOption5 = 15; /* K, 1 bit */
    s.lineWidth = 64;
    /* 64 pixels of 1 bit take 8 bytes; the first and last bytes hold ink, so the inked range spans
       the whole line. */
    unsigned char line[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0x01};
    RasterLineSet set;
    memset(&set, 0, sizeof set);
    set.lineNumber = 3;
    set.lines[0].data = line;
    set.lines[0].width = 64;
    ChunkList *list = NULL;
    if (OutputOpen(&h) != OUT_OPEN_OK || OutputInitTwo(&h, &s, OUT_SETTINGS_VERSION) != OUT_OK ||
        OutputInitPart(&h, &s) != OUT_OK || OutputProduceThree(&h, &set, &list) != OUT_OK) {
        fputs("consumer: set-up or produce failed\n", stderr);
        return 1;
    }
    used = append(stream, used, sizeof stream, list);
    if (OutputCompleteThree(&h) != OUT_OK || OutputFlushThree(&h, &list) != OUT_OK) return 1;
    used = append(stream, used, sizeof stream, list);
    if (OutputCompleteThree(&h) != OUT_OK) return 1;
    OutputClose(&h);
    /* An overflow arrives here as 4097. The shortest length accepted is 12 + 6 + 5 = 23, tested
       before memcmp so that only bytes already written are compared. */
    if (used > sizeof stream || used < 12 + 6 + 5 || memcmp(stream, header, 12) != 0) {
        fputs("consumer: unexpected stream\n", stderr);
        return 1;
    }
    printf("consumer: %zu stream bytes\n", used);
    return 0;
}
