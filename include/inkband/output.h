/*
 * inkband output module: halftoned raster lines in, printer command stream out.
 *
 * The module turns the raster lines of a print job into the printer's byte
 * stream. It performs no I/O: every call that produces bytes hands back a
 * ChunkList, a list of (address, length) pieces that the caller writes to the
 * printer connection in order. The module never writes outside its own
 * buffers, whatever the input; the only caller memory it writes is the line
 * data of the eight-plane modes (see OutputProduceThree).
 *
 * Print modes: the six mode fields of JobSettings select a print mode. Which
 * modes are supported, which ink each input plane of a mode is, and how many
 * bits and levels its pixels have is listed in doc/modes.md (the same table
 * that `inkband modes` prints).
 *
 * Call order of a job in the normal mode (one handle per job):
 *
 *     OutputHandle h = NULL;
 *     OutputOpen(&h);                              -> OUT_OPEN_OK
 *     OutputInitTwo(&h, &settings, 528);           -> OUT_OK
 *     for each page:
 *         OutputInitPart(&h, &settings);           -> OUT_OK
 *         for each raster line that carries anything, in increasing order:
 *             OutputProduceThree(&h, &lines, &list); write the chunks;
 *             OutputCompleteThree(&h);
 *         OutputFlushThree(&h, &list);              write the chunks;
 *         OutputCompleteThree(&h);                  page buffers released
 *     OutputClose(&h);
 *
 * Call order of a job in the variant mode (JobSettings.variantMode == 1),
 * which prints forms instead of pages:
 *
 *     OutputOpen(&h);
 *     OutputInitTwo(&h, &settings, 528);
 *     for each form:
 *         OutputInitPart(&h, &settings);           (variantMode 1 again)
 *         for each raster line: OutputProduceThree, write, OutputCompleteThree;
 *         OutputFormFeedThree(&h, &list, formLines); write the chunks;
 *         OutputCompleteThree(&h);
 *     OutputFlushThree(&h, &list);                  (an empty list)
 *     OutputCompleteThree(&h);                      page buffers released
 *     OutputClose(&h);
 *
 * Chunks stay valid until the next OutputCompleteThree or OutputClose on the
 * same handle; write them out before making either call. Calls on one handle
 * must not overlap; different handles share nothing and may be used from
 * different threads at the same time.
 *
 * Statuses are signed 16-bit values; a status is a failure exactly when its
 * bit 15 is set (it is negative). A failed call changes nothing that a retry
 * would see: the same call may be made again.
 */
#ifndef INKBAND_OUTPUT_H
#define INKBAND_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(INKBAND_BUILDING)
#define INKBAND_API __declspec(dllexport)
#else
#define INKBAND_API
#endif
#elif defined(__GNUC__)
#define INKBAND_API __attribute__((visibility("default")))
#else
#define INKBAND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ---------------------------------------------------------- */

/** Success. */
#define OUT_OK ((int16_t)0)
/** OutputOpen: the handle was opened. */
#define OUT_OPEN_OK ((int16_t)512)
/** OutputOpen: no handle address was given, or memory was short. */
#define OUT_ERR_OPEN ((int16_t)-32256)
/** The handle holds no context; an unsupported entry point; a settings
 *  version other than 528; settings the print-mode table does not support;
 *  a line set or line the module refuses (see OutputProduceThree); a form
 *  feed outside the variant mode. */
#define OUT_ERR_UNSUPPORTED ((int16_t)-128)
/** Memory was short for a page buffer, a control buffer or the chunk list.
 *  Nothing changed; the call may be retried. */
#define OUT_ERR_NO_MEMORY ((int16_t)-108)
/** The call is not allowed in the current call-order state. */
#define OUT_ERR_SEQUENCE ((int16_t)-256)
/** The call is allowed in no state of the job's mode (OutputFormFeedThree in
 *  the normal mode), or OutputInitTwo was called a second time. */
#define OUT_ERR_GENERAL ((int16_t)-1)

/** The name of a status ("OUT_ERR_SEQUENCE"), or "unknown status" for a
 *  value that is none of the above. Compiled into the caller: the library
 *  exports nothing for it. */
static inline const char *OutputStatusName(int16_t status) {
    switch (status) {
        case OUT_OK: return "OUT_OK";
        case OUT_OPEN_OK: return "OUT_OPEN_OK";
        case OUT_ERR_OPEN: return "OUT_ERR_OPEN";
        case OUT_ERR_UNSUPPORTED: return "OUT_ERR_UNSUPPORTED";
        case OUT_ERR_NO_MEMORY: return "OUT_ERR_NO_MEMORY";
        case OUT_ERR_SEQUENCE: return "OUT_ERR_SEQUENCE";
        case OUT_ERR_GENERAL: return "OUT_ERR_GENERAL";
        default: return "unknown status";
    }
}

/** The settings version OutputInitTwo accepts. */
#define OUT_SETTINGS_VERSION ((int16_t)528)

/* ---- Line width limits ------------------------------------------------- */

/** The widest plane line page set-up accepts, in bytes: 16 worst-case line
 *  records of it fit one raster block. */
#define OUT_MAX_LINE_BYTES 3869
/** The widest line in pixels for plane lines of `bits` bits per pixel
 *  (1, 2 or 4): 30952, 15476 and 7738. A mode's limit is that of its widest
 *  pixels (the "maxwidth" column of doc/modes.md); the eight-plane modes
 *  print 4-bit lines, so their limit is OUT_MAX_LINE_WIDTH(4). Both macros
 *  are checked against the module's own limit when the module is built. */
#define OUT_MAX_LINE_WIDTH(bits) (OUT_MAX_LINE_BYTES * 8 / (bits))

/* ---- Caller-visible records (little-endian, 64-bit) -------------------- */

/** The caller's handle variable. OutputOpen stores the address of a new
 *  output context in it; every other call reads it. The context is opaque:
 *  its layout is the module's own. (A pointer, as a void * handle was: the
 *  ABI is the same.) */
typedef struct OutputContext *OutputHandle;

/** One piece of the printer stream: `length` bytes from `data`. */
typedef struct ChunkEntry {
    const uint8_t *data; /* offset 0 */
    uint32_t length;     /* offset 8, always below 65536 */
    uint32_t reserved;   /* offset 12, zero */
} ChunkEntry;

/** The list a producing call hands back: entries 0 .. count - 1, to be
 *  written in order. The same record is handed out by every producing call
 *  of a handle; it and the bytes it points to belong to the module. */
typedef struct ChunkList {
    int16_t count;       /* offset 0 */
    uint8_t reserved[6]; /* offset 2, zero */
    ChunkEntry *entries; /* offset 8 */
} ChunkList;

/** One input plane's raster line. `data` may be null when the plane has
 *  nothing on the line.
 *
 *  Pixel format: each pixel has the bits per pixel that the mode gives the
 *  plane (1, 2 or 4; doc/modes.md), so a byte holds 8, 4 or 2 pixels. Pixel
 *  0 is in the most significant bits of byte 0, the next pixel in the next
 *  lower bits, and so on; a pixel's value is its level, 0 being no ink.
 *
 *  The span that may carry ink is pixels leftSkip .. width - rightSkip - 1;
 *  pixels outside it are never printed. width, leftSkip and rightSkip must
 *  be below 32768, leftSkip + rightSkip must not exceed width, and width must
 *  not exceed the page's lineWidth (the JobSettings.lineWidth given to
 *  OutputInitPart).
 *
 *  Buffer rule: `data` must hold the bytes up to the one holding pixel
 *  width - rightSkip - 1, that is (width - rightSkip - 1) * bits / 8 + 1
 *  bytes (rounded down before adding 1); the module reads no byte past it
 *  and none when the span is empty. */
typedef struct PlaneLine {
    uint8_t *data;      /* offset 0 */
    uint16_t width;     /* offset 8, pixels */
    uint16_t leftSkip;  /* offset 10 */
    uint16_t rightSkip; /* offset 12 */
    uint16_t reserved;  /* offset 14, not read */
} PlaneLine;

/** A raster line of the page: its number (from 0 at the top of the page)
 *  and one PlaneLine per input plane of the mode (at most 5). */
typedef struct RasterLineSet {
    int32_t lineNumber;  /* offset 0 */
    uint8_t reserved[4]; /* offset 4, not read */
    PlaneLine lines[5];  /* offset 8 + 16 * i */
} RasterLineSet;

/** Job and page settings. The six mode fields select a row of the built-in
 *  print-mode table; only the named fields are read, the reserved bytes are
 *  ignored. */
typedef struct JobSettings {
    uint8_t reserved0[2];
    int16_t modeCode; /* offset 2: 0, 7, 8, 16, 18, 27, 28, 31, 32, 42,
                         50, 51, 54, 63, 68, 70, 71, 72, 160, 162 */
    uint8_t reserved4[12];
    int16_t modeOption4; /* offset 16: 0, 1, 2 */
    uint8_t reserved18[8];
    int16_t variantMode; /* offset 26: 1 selects the variant mode */
    uint8_t reserved28[66];
    int16_t modeOption5; /* offset 94: 15, 10, 5, 0 */
    uint8_t reserved96[8];
    int16_t modeOption3; /* offset 104: 1, 2, 4 */
    int16_t modeOption2; /* offset 106: 0, 1 */
    int16_t modeOption1; /* offset 108: 0, 1, 2 */
    uint8_t reserved110[18];
    uint16_t lineWidth; /* offset 128: pixels per raster line of the page
                           (read by OutputInitPart, not OutputInitTwo) */
} JobSettings;

/* ---- Entry points ------------------------------------------------------ */

/** Creates a context and stores its address in *handle.
 *  Returns OUT_OPEN_OK, or OUT_ERR_OPEN when handle is null or memory is
 *  short (then *handle is null and nothing stays allocated). */
INKBAND_API int16_t OutputOpen(OutputHandle *handle);

/** Releases everything the context holds. A null *handle (or handle) is
 *  ignored. *handle keeps its value; do not pass it again. */
INKBAND_API void OutputClose(OutputHandle *handle);

/** Sets the job up, once per handle. settingsVersion must be 528.
 *  Returns OUT_OK; OUT_ERR_UNSUPPORTED for a null handle, context or
 *  settings, another version, or a mode the table does not support;
 *  OUT_ERR_GENERAL when called a second time. In the variant mode the handle
 *  has entered the variant call order even when the call fails. */
INKBAND_API int16_t OutputInitTwo(OutputHandle *handle, const JobSettings *settings, int16_t settingsVersion);

/** Sets a page (or, in the variant mode, a form) up and makes its buffers.
 *  Returns OUT_OK; OUT_ERR_UNSUPPORTED for a null settings record, a mode the
 *  table does not support, a lineWidth of 32768 or more or too wide for the
 *  mode's raster blocks (1-bit: 30952, 2-bit: 15476, 4-bit: 7738 pixels), or
 *  a variantMode other than the job's; OUT_ERR_NO_MEMORY when a buffer
 *  cannot be had (nothing is left half made); OUT_ERR_SEQUENCE out of order. */
INKBAND_API int16_t OutputInitPart(OutputHandle *handle, const JobSettings *settings);

/** Takes one raster line in and stores the address of the chunk list in
 *  *outList: usually empty, the page header on the first line of a page,
 *  a finished band and vertical skips when the line starts a later band.
 *  Lines must come in strictly increasing lineNumber, none negative.
 *  The caller's line data is only read, except in the eight-plane modes
 *  (the modes that print 8 planes, doc/modes.md): there every input plane
 *  with a nonempty span is written in its bytes 0 .. the byte of its last
 *  span pixel, the bytes before the span and the pixels outside the span in
 *  its edge bytes becoming 0; the span's pixels keep their values.
 *  Returns OUT_OK; OUT_ERR_UNSUPPORTED for a null lineSet or outList, a
 *  negative or non-increasing lineNumber, or a line that breaks the rules of
 *  PlaneLine (nothing changed, the next correct line is accepted);
 *  OUT_ERR_NO_MEMORY when a control buffer cannot be had (nothing changed);
 *  OUT_ERR_SEQUENCE when not allowed now (*outList is not written). */
INKBAND_API int16_t OutputProduceThree(OutputHandle *handle, RasterLineSet *lineSet, ChunkList **outList);

/** Finishes what the last producing call left pending, once its chunks are
 *  written: commits the line, moves a new band into place, or at the end of
 *  a page releases the page buffers. Returns OUT_OK or OUT_ERR_SEQUENCE. */
INKBAND_API int16_t OutputCompleteThree(OutputHandle *handle);

/** Ends a page: the page header when no line was produced, then the last
 *  band when it has ink. In the variant mode, ends the job with an empty
 *  list. Returns OUT_OK, OUT_ERR_UNSUPPORTED (null outList),
 *  OUT_ERR_NO_MEMORY or OUT_ERR_SEQUENCE. */
INKBAND_API int16_t OutputFlushThree(OutputHandle *handle, ChunkList **outList);

/** Variant mode only: ends a form of `lines` raster lines. Sends the page
 *  header when no line was produced on the form, the form's band when it
 *  lies wholly within the first `lines` lines (its index is below
 *  lines / 16), and the form feed byte 0C. A band that reaches past the
 *  form's length is not printed: pass the length rounded up to a multiple
 *  of 16 to print every line. The completion that follows clears the form's
 *  bands; the page buffers stay for the next form.
 *  Returns OUT_OK; OUT_ERR_GENERAL in the normal mode (in every state);
 *  OUT_ERR_UNSUPPORTED for a null outList; OUT_ERR_NO_MEMORY (nothing
 *  changed); OUT_ERR_SEQUENCE. */
INKBAND_API int16_t OutputFormFeedThree(OutputHandle *handle, ChunkList **outList, int32_t lines);

/** Unsupported entry points: they read nothing and return OUT_ERR_UNSUPPORTED. */
INKBAND_API int16_t OutputInit(OutputHandle *handle);
INKBAND_API int16_t OutputComplete(OutputHandle *handle);
INKBAND_API int16_t OutputFlush(OutputHandle *handle);
INKBAND_API int16_t OutputFormFeed(OutputHandle *handle);
INKBAND_API int16_t OutputProduce(OutputHandle *handle);
INKBAND_API int16_t OutputProduceTwo(OutputHandle *handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout pins ------------------------------------------------------- */

#ifdef __cplusplus
#define INKBAND_STATIC_ASSERT static_assert
#else
#define INKBAND_STATIC_ASSERT _Static_assert
#endif

INKBAND_STATIC_ASSERT(sizeof(void *) == 8, "the records are laid out for 64-bit callers");
INKBAND_STATIC_ASSERT(sizeof(ChunkEntry) == 16, "ChunkEntry is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(ChunkEntry, data) == 0, "ChunkEntry.data");
INKBAND_STATIC_ASSERT(offsetof(ChunkEntry, length) == 8, "ChunkEntry.length");
INKBAND_STATIC_ASSERT(sizeof(ChunkList) == 16, "ChunkList is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(ChunkList, count) == 0, "ChunkList.count");
INKBAND_STATIC_ASSERT(offsetof(ChunkList, entries) == 8, "ChunkList.entries");
INKBAND_STATIC_ASSERT(sizeof(PlaneLine) == 16, "PlaneLine is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(PlaneLine, data) == 0, "PlaneLine.data");
INKBAND_STATIC_ASSERT(offsetof(PlaneLine, width) == 8, "PlaneLine.width");
INKBAND_STATIC_ASSERT(offsetof(PlaneLine, leftSkip) == 10, "PlaneLine.leftSkip");
INKBAND_STATIC_ASSERT(offsetof(PlaneLine, rightSkip) == 12, "PlaneLine.rightSkip");
INKBAND_STATIC_ASSERT(sizeof(RasterLineSet) == 88, "RasterLineSet is 88 bytes");
INKBAND_STATIC_ASSERT(offsetof(RasterLineSet, lineNumber) == 0, "RasterLineSet.lineNumber");
INKBAND_STATIC_ASSERT(offsetof(RasterLineSet, lines) == 8, "RasterLineSet.lines");
INKBAND_STATIC_ASSERT(sizeof(JobSettings) == 130, "JobSettings is 130 bytes");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, modeCode) == 2, "JobSettings.modeCode");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, modeOption4) == 16, "JobSettings.modeOption4");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, variantMode) == 26, "JobSettings.variantMode");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, modeOption5) == 94, "JobSettings.modeOption5");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, modeOption3) == 104, "JobSettings.modeOption3");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, modeOption2) == 106, "JobSettings.modeOption2");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, modeOption1) == 108, "JobSettings.modeOption1");
INKBAND_STATIC_ASSERT(offsetof(JobSettings, lineWidth) == 128, "JobSettings.lineWidth");

#endif /* INKBAND_OUTPUT_H */
