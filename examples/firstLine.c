/* One raster line through the output module: a 64-pixel black line in the
 * 1-bit black-only mode, and the printer stream of its page in hex.
 * Build: cc firstLine.c $(pkg-config --cflags --libs inkband) */
#include <inkband/output.h>
#include <stdio.h>

static void print(const ChunkList *list) {
    for (int i = 0; i < list->count; ++i)
        for (uint32_t k = 0; k < list->entries[i].length; ++k) printf("%02X ", list->entries[i].data[k]);
}

int main(void) {
    uint8_t ink[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0x81}; /* 1 bit per pixel, pixel 0 in the top bit */
    JobSettings job = {.modeCode = 0, .modeOption3 = 2, .modeOption4 = 2, .modeOption5 = 15, .lineWidth = 64};
    RasterLineSet line = {.lineNumber = 0, .lines = {{.data = ink, .width = 64}}};
    OutputHandle h = NULL;
    ChunkList *list = NULL;
    if (OutputOpen(&h) != OUT_OPEN_OK || OutputInitTwo(&h, &job, OUT_SETTINGS_VERSION) != OUT_OK ||
        OutputInitPart(&h, &job) != OUT_OK || OutputProduceThree(&h, &line, &list) != OUT_OK)
        return 1;
    print(list); /* write the chunks, then complete */
    OutputCompleteThree(&h);
    if (OutputFlushThree(&h, &list) != OUT_OK) return 1;
    print(list);
    OutputCompleteThree(&h);
    OutputClose(&h);
    printf("\n");
    return 0;
}
