// inkband job layer: one print job through the output module.
//
// The three programs of the project (the inkband tool, the print-system
// filter and the printer application) each read pages in their own way; what
// they do with a page's lines is the same, and it lives here. A JobWriter
// takes a mode's facts and a byte sink, and then pages of lines in one of two
// forms:
//
//   levels   one byte per pixel and input plane, the plane's level (0 = no
//            ink), in the mode's plane order: the page is already at the
//            mode's planes;
//   contone  one line of gray, RGB or CMYK samples of 8 or 16 bits, which the
//            writer separates into the mode's inks and halftones to their
//            levels (inkband/halftone.h).
//
// Everything else is the writer's: it packs levels into plane lines of the
// mode's bits per pixel, passes lines without ink over, makes the module's
// calls in their order, writes every chunk list to the sink before the call
// that completes it, and checks every status. A failure becomes one Failure
// (below) naming what failed; the writer makes no further call but closing
// the handle.
//
// A job, call by call:
//
//     JobWriter writer(*findModeFacts(settings), sink);
//     for each page:
//         writer.beginPage(layout);          // OutputOpen and OutputInitTwo on
//                                            // the first page; OutputInitPart
//         for each line, top to bottom:
//             writer.writeLevels(y, planes); // or writeContone(y, samples):
//                                            // OutputProduceThree, the chunks
//                                            // to the sink, OutputCompleteThree
//                                            // (lines without ink: no call)
//         writer.endPage();                  // OutputFlushThree, the chunks,
//                                            // OutputCompleteThree, sink.endPage
//     writer.close();                        // OutputClose (also on destruction)
//
// Every call returns false once the job has failed; failure() says why.
// Nothing of a page counts as printed (pagesPrinted) until endPage returned
// true for it.
//
// Ownership and threads: the caller's line buffers are read during the call
// only. A writer is used from one thread at a time; writers share nothing and
// may run side by side. With queueLines the writer halftones and codes on a
// thread of its own, lines behind the caller, and calls the sink from there;
// the caller's thread separates contone lines before it queues them.
// The variant mode (forms, OutputFormFeedThree) is not driven by the writer.
//
// What callers may therefore not assume: a writer may keep copies of lines
// past the call that gave them, so a failure caused by one line may be
// reported by a later call of the same page, at the latest by endPage.

#ifndef INKBAND_JOB_H
#define INKBAND_JOB_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inkband/facts/modeFacts.h"
#include "inkband/halftone.h"
#include "inkband/output.h"

namespace inkband::job {

// ---- Where the stream goes ------------------------------------------------------

// The printer connection, a file, a pipe. The writer hands it the chunks of
// the module in stream order.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all of `bytes`; false, with `error` set to one line, when they
    // cannot go out. The writer then fails and writes nothing more.
    virtual bool write(std::span<const std::uint8_t> bytes, std::string& error) = 0;
    // A page's last bytes were written: a sink that buffers passes them on.
    virtual bool endPage(std::string& error) {
        (void)error;
        return true;
    }
};

// ---- The module's entry points ---------------------------------------------------

// The calls a writer makes. The defaults are the library's exports; a program
// that loads the module at run time fills in what it found, and a test can
// put a call in between that fails.
struct ModuleCalls {
    std::int16_t (*open)(OutputHandle* handle) = OutputOpen;
    std::int16_t (*initJob)(OutputHandle* handle, const JobSettings* settings, std::int16_t version) = OutputInitTwo;
    std::int16_t (*initPage)(OutputHandle* handle, const JobSettings* settings) = OutputInitPart;
    std::int16_t (*produce)(OutputHandle* handle, RasterLineSet* lines, ChunkList** list) = OutputProduceThree;
    std::int16_t (*complete)(OutputHandle* handle) = OutputCompleteThree;
    std::int16_t (*flush)(OutputHandle* handle, ChunkList** list) = OutputFlushThree;
    void (*close)(OutputHandle* handle) = OutputClose;
};

// The settings record that sets a job or a page up in `mode`, for lines of
// `lineWidth` pixels (every other byte zero, the normal mode).
JobSettings jobSettings(const ModeSettings& mode, std::uint16_t lineWidth);

// ---- A page -------------------------------------------------------------------------

enum class LineForm {
    Levels,   // writeLevels: one byte per pixel and input plane
    Contone,  // writeContone: samples, separated and halftoned
};

// The samples of a contone page.
struct ContoneFormat {
    halftone::Space space = halftone::Space::Gray;  // Gray, RGB (light) or CMYK (ink)
    int bitsPerSample = 8;                          // 8 or 16 (native-endian uint16_t)
    // Samples run 0 .. maxval and are stretched to the full range of their
    // bits; 0 means the full range (255 or 65535).
    std::uint32_t maxval = 0;
    // Only the black planes (K and k) are halftoned; the others stay blank.
    bool blackOnly = false;
    // The input's own colour profile, if it has one (halftone::Options).
    std::vector<std::uint8_t> embeddedProfile;
    // A gray or RGB page printed with one black plane and the built-in
    // separation goes to that plane's levels without error diffusion while
    // its lines hold only black (0, every sample) and white (maxval), which
    // diffusion prints as the top level and no ink; at its first other pixel
    // the page is diffused from there on. The stream is the same either way;
    // false diffuses every line.
    bool straightToLevels = true;
};

// The pixels of every line that the module must not print: `leftSkip` at
// the start and `rightSkip` at the end of the line.
struct Margins {
    std::uint16_t leftSkip = 0;
    std::uint16_t rightSkip = 0;
};

struct PageLayout {
    // The mode of the page; null: the writer's. The job is set up in the mode
    // of its first page; later pages may print in other modes.
    const ModeFacts* mode = nullptr;
    // Pixels of every line the module takes (JobSettings.lineWidth), at most
    // the mode's maxWidth.
    std::uint32_t lineWidth = 0;
    // The line's pixels that a write gives: `pixels` of them, starting at
    // pixel `firstPixel`; the pixels before and after are blank.
    // firstPixel + pixels <= lineWidth.
    std::uint32_t firstPixel = 0;
    std::uint32_t pixels = 0;
    // Never printed, on every line (the blank pixels before firstPixel are
    // outside the printed span as well). leftSkip + rightSkip <= lineWidth.
    Margins margins;
    LineForm form = LineForm::Levels;
    // Levels pages: the levels a plane may be given.
    enum class LevelRange {
        PlaneLevels,  // 0 .. the plane's top level (its levels - 1)
        PixelBits,    // anything the plane's bits hold, passed on as it is
    } levelRange = LevelRange::PlaneLevels;
    ContoneFormat contone;  // contone pages only
};

// ---- Failures --------------------------------------------------------------------------

struct Failure {
    enum class Kind {
        None,
        Module,    // an entry point returned a failure: `call` and `status`
        Sink,      // the sink refused bytes: `text` is its message
        Level,     // a level above what its plane takes: `plane`, `pixel`, `level`, `top`
        Halftone,  // the halftoner cannot take the page: `text` is its message
        Usage,     // a call the writer does not take now, or a layout it cannot print
    };
    Kind kind = Kind::None;
    int page = 0;             // the page being printed, from 1; 0 before the first
    std::int32_t line = -1;   // the line's number on the page; -1 outside a line
    const char* call = "";    // Module: "OutputProduceThree", ...
    std::int16_t status = 0;  // Module: the status returned
    int plane = -1;           // Level: the input plane, from 0
    std::uint32_t pixel = 0;  // Level: the pixel of the line, from 0
    unsigned level = 0;       // Level: the level given
    unsigned top = 0;         // Level: the highest level the plane takes
    // One line, without the page and the line: "OutputProduceThree failed:
    // OUT_ERR_NO_MEMORY", the sink's or the halftoner's message, ...
    std::string text;
};

// ---- The writer ---------------------------------------------------------------------------

class JobWriter {
public:
    // Nothing is called before the first beginPage. `mode` and `sink` must
    // outlive the writer; `halftoning` applies to every contone page.
    JobWriter(const ModeFacts& mode, ByteSink& sink, const halftone::Options& halftoning = {},
              const ModuleCalls& calls = {});
    ~JobWriter();
    JobWriter(const JobWriter&) = delete;
    JobWriter& operator=(const JobWriter&) = delete;

    // Starts a page: on the first page OutputOpen and OutputInitTwo, then
    // OutputInitPart with the page's mode and lineWidth. A page in progress
    // is a usage failure.
    bool beginPage(const PageLayout& layout);

    // The line numbered `line` (from 0 at the top of the sheet; each line
    // below the one before) of a levels page: planes[p] holds layout.pixels
    // levels of input plane p, or is null for a plane without ink. A level
    // above its plane's top level
    // (or beyond its bits, as layout.levelRange says) fails the job
    // (Failure::Kind::Level). `margins` overrides the page's for this line.
    bool writeLevels(std::int32_t line, std::span<const std::uint8_t* const> planes);
    bool writeLevels(std::int32_t line, std::span<const std::uint8_t* const> planes, const Margins& margins);

    // The line numbered `line` of a contone page: layout.pixels pixels of 1,
    // 3 or 4 samples. Give every line of the page, white ones too: the error
    // diffusion carries down the lines in the order they are given.
    bool writeContone(std::int32_t line, const void* samples);

    // With a line queue, within a contone page: the memory the next line is
    // queued in (layout.pixels pixels of samples), waiting for room as
    // writeContone does. A caller that reads the line into it and gives it
    // to writeContone saves the writer a copy. Empty otherwise (no queue,
    // a levels page, or the job failed).
    std::span<std::uint8_t> contoneRoom();

    // Ends the page: OutputFlushThree, the chunks, OutputCompleteThree and
    // the sink's endPage. A page cut short (lines not given) ends as well.
    bool endPage();

    // Releases the handle (OutputClose); true unless the job failed. Also
    // done by the destructor.
    bool close();

    // From the next page on, hands each line a write gives (a copy of it) to
    // a thread of the writer's own, which halftones, packs and codes it and
    // writes its chunks to the sink, while the caller reads the next lines;
    // up to `lines` lines wait between the two (the copies: that many lines
    // of samples or levels, and of a contone page's separated values, 4 to
    // 32 bytes a pixel). Once a contone page's halftoner is in place the
    // write separates the line on the caller's thread and the writer's
    // thread only diffuses it; a white line is passed over as white paper.
    // 0, the default, does all of it within the call. The stream is the same either way. With a queue the
    // sink is called from that thread (one call at a time, each done before
    // beginPage, endPage or close returns), and a failure caused by a line
    // is reported by a later call, at the latest by endPage. Call it between
    // pages; false within a page (a usage failure).
    bool queueLines(std::size_t lines);

    bool failed() const { return failure_.kind != Failure::Kind::None; }
    const Failure& failure() const { return failure_; }
    // Pages whose endPage returned true.
    int pagesPrinted() const { return pagesPrinted_; }

private:
    struct Page;
    struct Queue;
    struct QueuedLine;

    bool fail(Failure::Kind kind, std::string text);
    bool moduleFailed(const char* call, std::int16_t status);
    bool startJob(const JobSettings& settings);
    bool prepareContone(const PageLayout& layout, const ModeFacts& mode);
    bool levelsLine(std::int32_t line, std::span<const std::uint8_t* const> planes, const Margins& margins);
    bool contoneLine(std::int32_t line, const void* samples, QueuedLine* queued = nullptr);
    const void* stretchedSamples(const void* samples, std::vector<std::uint8_t>& room) const;
    bool isWhiteLine(const void* samples, const halftone::Halftoner& halftoner) const;
    bool queuedLine(QueuedLine& queued);
    void drain();
    bool sendLine(std::int32_t line, const Margins& margins);
    bool writeChunks(const ChunkList* list);
    bool straightLine(const void* samples);
    bool leaveStraightPath();
    bool readyHalftoner();
    void takeMadeHalftoner();
    bool usable(const char* what, bool wantPage);

    const ModeFacts& mode_;
    ByteSink& sink_;
    halftone::Options halftoning_;
    ModuleCalls calls_;
    OutputHandle handle_ = nullptr;
    bool opened_ = false;
    bool jobSetUp_ = false;
    bool inPage_ = false;
    int pageNumber_ = 0;
    int pagesPrinted_ = 0;
    std::int32_t lastLine_ = -1;
    Failure failure_;
    // Where a failure is recorded: failure_, or, while the queue's thread
    // works on a page, a record of that thread's (taken over by drain()).
    Failure* record_ = &failure_;
    std::unique_ptr<Page> page_;
    std::unique_ptr<Queue> queue_;
};

}  // namespace inkband::job

#endif
