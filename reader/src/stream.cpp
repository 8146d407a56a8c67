// Reading a whole stream: commands, checks and page reconstruction.
//
// The stream is a sequence of commands. A page opens with ESC ( I and ESC ( J
// (the band height); an ink set names the planes of every following band, one
// raster block per plane in the order named; vertical skips move the band
// position down; a form feed byte closes the page. Any fault becomes a
// violation and reading goes on: an ESC ( command of any letter is stepped over
// by its length, other bytes up to the next 1B 28 or 0C form one unknown run.

#include "inkband/reader.h"

#include "record.h"
#include "text.h"

#include <algorithm>
#include <limits>

namespace inkband::reader {

namespace {

// Walks the stream once and fills a StreamReport with commands, pages, violations and limits.
// StreamReader::run cuts the bytes into commands and hands the ESC ( ones to readEscCommand, which
// settles any unfinished band, opens a page if needed, records the command and calls the reader
// for its kind. Those readers share the ink set in force, the count of raster blocks in the
// current band and the band position, which together tell the plane and line a record belongs to.
// Closing a page resets this state, so an unfinished band must be settled before its page closes.
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kParen = 0x28;
constexpr std::uint8_t kFormFeed = 0x0C;
constexpr std::uint8_t kLetterPageStart = 0x49;   // I
constexpr std::uint8_t kLetterBandHeight = 0x4A;  // J
constexpr std::uint8_t kLetterInkSet = 0x4C;      // L
constexpr std::uint8_t kLetterRaster = 0x46;      // F
constexpr std::uint8_t kLetterSkip = 0x65;        // e
constexpr std::size_t kHeaderSize = 5;            // 1B 28 letter lo hi
constexpr std::uint32_t kMaxSkip = 32767;

// Shows a visible ASCII letter as itself and any other byte in hex, so a letter byte of 01 reads
// "ESC ( 01".
std::string escName(std::uint8_t letter) {
    std::string name = "ESC ( ";
    if (letter >= 0x21 && letter <= 0x7E) {
        name += static_cast<char>(letter);
    } else {
        name += hexByte(letter);
    }
    return name;
}

class StreamReader {
public:
    StreamReader(std::span<const std::uint8_t> s, const ReadOptions& options, StreamReport& report)
        : s_(s), options_(options), report_(report) {}

    void run();

private:
    enum class PageState { BeforeFirst, Open, AfterFormFeed };

    void violation(std::size_t offset, std::string message) {
        report_.violations.push_back({offset, std::move(message)});
    }

    // Appends the command and returns it for its reader to fill in. Use the reference only until
    // the next addCommand, since appending may move the stored commands. The page index comes from
    // the current state, so a page must be opened before its first command is added and closed
    // after its last.
    Command& addCommand(CommandKind kind, std::size_t offset, std::size_t size) {
        Command c;
        c.kind = kind;
        c.offset = offset;
        c.size = size;
        c.page = pageState_ == PageState::Open ? static_cast<std::int64_t>(report_.pages.size()) - 1 : -1;
        report_.commands.push_back(c);
        return report_.commands.back();
    }

    Page* openPage() { return pageState_ == PageState::Open ? &report_.pages.back() : nullptr; }

    void readUnknownRun(std::size_t start);
    void readEscCommand(std::size_t start, std::uint8_t letter, std::size_t length);
    void readPageStart(Command& c, std::span<const std::uint8_t> params);
    void readBandHeight(Command& c, std::span<const std::uint8_t> params);
    void readInkSet(Command& c, std::span<const std::uint8_t> params);
    void readRasterBlock(Command& c, std::span<const std::uint8_t> data);
    void readSkip(Command& c, std::span<const std::uint8_t> params);
    void readFormFeed(std::size_t offset);

    // Called before any command other than ESC ( J and at the end.
    void checkHeaderComplete();
    // Called before any command that is not a raster block, and at the end.
    void finishBandGroup(std::size_t offset);
    void closePage(bool byFormFeed);
    bool requirePage(std::size_t offset, std::string_view what);

    PlanePage& planeOf(Page& page, std::uint8_t id);
    void keepLine(Page& page, PlanePage& plane, std::uint64_t index, std::vector<std::uint8_t>& bytes);

    std::span<const std::uint8_t> s_;
    const ReadOptions& options_;
    StreamReport& report_;

    // BeforeFirst is also the state after a page that ended without a form feed; only the wording
    // in requirePage tells it from AfterFormFeed.
    PageState pageState_ = PageState::BeforeFirst;
    bool bandHeightDue_ = false;  // ESC ( I seen, ESC ( J must come next
    std::size_t pageStartOffset_ = 0;
    std::vector<std::uint8_t> inkSet_;  // empty: no ink set in force
    std::size_t inkSetOffset_ = 0;
    bool inkSetUsed_ = false;       // a raster block followed the ink set in force
    std::size_t blocksInBand_ = 0;  // raster blocks of the band being sent
    // Band position on the open page, from 0 at its top. It moves past each complete or broken-off
    // band and by the count of each vertical skip.
    std::uint64_t bandPos_ = 0;
    // Line slots taken by all planes of all pages; closePage does not reset it, because
    // maxLineSlots limits the whole stream.
    std::size_t slotsUsed_ = 0;
    bool limitNotedOnPage_ = false;
    // Decoding buffer reused from record to record. keepLine may swap its contents away, so it
    // must be examined before that call.
    std::vector<std::uint8_t> scratch_;
};

void StreamReader::run() {
    const std::size_t n = s_.size();
    std::size_t pos = 0;
    while (pos < n) {
        const std::uint8_t b = s_[pos];
        if (b == kFormFeed) {
            checkHeaderComplete();
            readFormFeed(pos);
            pos += 1;
            continue;
        }
        // An ESC that is the very last byte is not unknown: it falls through to the header check
        // and is reported as a truncated command of 1 byte.
        if (b != kEsc || (pos + 1 < n && s_[pos + 1] != kParen)) {
            checkHeaderComplete();
            // readUnknownRun adds exactly one command, at this index, and its size tells how far
            // to advance.
            const std::size_t before = report_.commands.size();
            readUnknownRun(pos);
            pos += report_.commands[before].size;
            continue;
        }
        // 1B 28 letter lo hi params: the shape of every ESC ( command.
        if (n - pos < kHeaderSize) {
            checkHeaderComplete();
            addCommand(CommandKind::Truncated, pos, n - pos);
            violation(pos, "truncated command: the stream ends " + std::to_string(n - pos) +
                               " bytes into the 5-byte header of an ESC ( command");
            pos = n;
            break;
        }
        const std::uint8_t letter = s_[pos + 2];
        // The length is low byte first: 02 01 means 258 parameter bytes.
        const std::size_t length = s_[pos + 3] | (std::size_t{s_[pos + 4]} << 8);
        // ESC ( J is exempt because it is what the open header waits for; readBandHeight clears
        // the flag itself. If it is cut off by the end of the stream, the check after the loop
        // still reports the header.
        if (letter != kLetterBandHeight) checkHeaderComplete();
        // At least 5 bytes are left at this point, so the subtraction cannot wrap.
        if (n - pos - kHeaderSize < length) {
            Command& c = addCommand(CommandKind::Truncated, pos, n - pos);
            c.letter = letter;
            c.paramLength = static_cast<std::uint32_t>(length);
            violation(pos, "truncated command: " + escName(letter) + " announces " + std::to_string(length) +
                               " bytes, the stream ends after " + std::to_string(n - pos - kHeaderSize));
            pos = n;
            break;
        }
        readEscCommand(pos, letter, length);
        pos += kHeaderSize + length;
    }
    checkHeaderComplete();
    // The band is settled while its page is still open, since finishBandGroup updates that page
    // and closePage clears the block count.
    finishBandGroup(n);
    if (pageState_ == PageState::Open) closePage(false);
    std::stable_sort(report_.violations.begin(), report_.violations.end(),
                     [](const Violation& a, const Violation& b) { return a.offset < b.offset; });
}

void StreamReader::readUnknownRun(std::size_t start) {
    const std::size_t n = s_.size();
    // The first byte is always taken, so a run has at least one byte and reading moves on.
    std::size_t end = start + 1;
    // Stops where run would recognise something else, including an ESC on the last byte. In 1B 41
    // 42 0C the run is 3 bytes long and the form feed is read on its own.
    while (end < n && s_[end] != kFormFeed && !(s_[end] == kEsc && (end + 1 == n || s_[end + 1] == kParen))) {
        ++end;
    }
    addCommand(CommandKind::Unknown, start, end - start);
    std::string message;
    if (s_[start] == kEsc) {
        // The byte after ESC exists here, because run sends an ESC on the last byte to the
        // truncated case instead.
        message = "unknown command: ESC (1B) is followed by " + hexByte(s_[start + 1]) + ", not 28";
    } else {
        message = "unknown command: byte " + hexByte(s_[start]) + " starts no command";
    }
    if (end - start > 1) message += " (" + std::to_string(end - start) + " bytes skipped)";
    violation(start, std::move(message));
}

void StreamReader::readEscCommand(std::size_t start, std::uint8_t letter, std::size_t length) {
    const auto body = s_.subspan(start + kHeaderSize, length);
    CommandKind kind = CommandKind::Unknown;
    switch (letter) {
        case kLetterPageStart: kind = CommandKind::PageStart; break;
        case kLetterBandHeight: kind = CommandKind::BandHeight; break;
        case kLetterInkSet: kind = CommandKind::InkSet; break;
        case kLetterRaster: kind = CommandKind::RasterBlock; break;
        case kLetterSkip: kind = CommandKind::VerticalSkip; break;
        default: break;
    }
    // This comes before the page change and before readInkSet replaces the set, so an incomplete
    // band or an unused ink set is reported with the old set's offset and plane count.
    if (kind != CommandKind::RasterBlock) finishBandGroup(start);
    // ESC ( I opens a new page, so the command belongs to it: open it first.
    if (kind == CommandKind::PageStart) {
        // A page start without a form feed before it also ends the open page.
        if (pageState_ == PageState::Open) closePage(false);
        Page page;
        page.offset = start;
        report_.pages.push_back(std::move(page));
        pageState_ = PageState::Open;
    }
    Command& c = addCommand(kind, start, kHeaderSize + length);
    c.letter = letter;
    c.paramLength = static_cast<std::uint32_t>(length);
    switch (kind) {
        case CommandKind::PageStart: readPageStart(c, body); break;
        case CommandKind::BandHeight: readBandHeight(c, body); break;
        case CommandKind::InkSet: readInkSet(c, body); break;
        case CommandKind::RasterBlock: readRasterBlock(c, body); break;
        case CommandKind::VerticalSkip: readSkip(c, body); break;
        default:
            violation(start, "unknown command: " + escName(letter) + " (1B 28 " + hexByte(letter) + "), " +
                                 std::to_string(length) + " parameter bytes skipped");
            break;
    }
}

void StreamReader::checkHeaderComplete() {
    if (!bandHeightDue_) return;
    // Clearing the flag makes a header missing its band height reported once, however many
    // commands follow.
    bandHeightDue_ = false;
    violation(pageStartOffset_, "page header: ESC ( I is not followed by ESC ( J (band height)");
}

void StreamReader::finishBandGroup(std::size_t offset) {
    Page* page = openPage();
    // A nonzero count means the band was begun but not completed, as readRasterBlock returns the
    // count to 0 on the last plane.
    if (page != nullptr && blocksInBand_ != 0) {
        violation(offset, "band incomplete: the ink set at " + hexOffset(inkSetOffset_) + " names " +
                              std::to_string(inkSet_.size()) + " planes, only " + std::to_string(blocksInBand_) +
                              " raster blocks followed");
        // The broken-off band still counts as sent and takes up its position, so the next raster
        // block starts a new band instead of adding to this one. With 2 of 4 planes sent at
        // position 5, lastSentBand becomes 5 and the position 6. The limit keeps the value within
        // the signed type.
        page->lastSentBand = static_cast<std::int64_t>(
            std::min<std::uint64_t>(bandPos_, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        page->bandsSent += 1;
        bandPos_ += 1;
    }
    blocksInBand_ = 0;
    // The set stays in force for later bands; a set with at least one raster block placed under it
    // passes this check.
    if (!inkSet_.empty() && !inkSetUsed_) {
        violation(offset, "ink set at " + hexOffset(inkSetOffset_) + " is followed by no raster block");
        inkSetUsed_ = true;  // reported once
    }
}

void StreamReader::closePage(bool byFormFeed) {
    // Needs an open page. The end position includes skips after the last sent band. The ink set is
    // dropped with the page, so the next page must name its own before its raster blocks.
    Page& page = report_.pages.back();
    page.endBand = bandPos_;
    page.endedByFormFeed = byFormFeed;
    pageState_ = byFormFeed ? PageState::AfterFormFeed : PageState::BeforeFirst;
    inkSet_.clear();
    inkSetUsed_ = false;
    blocksInBand_ = 0;
    bandPos_ = 0;
    limitNotedOnPage_ = false;
}

bool StreamReader::requirePage(std::size_t offset, std::string_view what) {
    if (pageState_ == PageState::Open) return true;
    std::string message{what};
    message += pageState_ == PageState::AfterFormFeed ? " after a form feed: a page header must come first"
                                                      : " outside a page: no page header before it";
    violation(offset, std::move(message));
    return false;
}

// Only notes the header and checks the parameter; readEscCommand has already opened the page.
void StreamReader::readPageStart(Command& c, std::span<const std::uint8_t> params) {
    pageStartOffset_ = c.offset;
    bandHeightDue_ = true;
    if (!params.empty()) c.value = params[0];
    if (params.size() != 1) {
        violation(c.offset,
                  "parameter length: ESC ( I takes 1 parameter byte, this one has " + std::to_string(params.size()));
    } else if (params[0] != 0x01) {
        violation(c.offset + kHeaderSize, "ESC ( I parameter is " + hexByte(params[0]) + ", it must be 01");
    }
}

void StreamReader::readBandHeight(Command& c, std::span<const std::uint8_t> params) {
    if (!params.empty()) c.value = params[0];
    // The flag is saved and then cleared even for a wrong parameter count, so a faulty ESC ( J is
    // not reported a second time as a missing one.
    const bool inHeader = bandHeightDue_;
    bandHeightDue_ = false;
    if (params.size() != 1) {
        violation(c.offset,
                  "parameter length: ESC ( J takes 1 parameter byte, this one has " + std::to_string(params.size()));
    }
    if (!inHeader) {
        violation(c.offset, "ESC ( J outside a page header: it must directly follow ESC ( I");
        // A stray ESC ( J leaves the page's height alone. Line indexes are band position times
        // height, so a change halfway down would shift the lines that follow.
        return;
    }
    if (params.size() != 1) return;
    if (params[0] == 0) {
        violation(c.offset + kHeaderSize, "band height 0 in ESC ( J: a band must have at least one line");
    }
    // A height of 0 is stored after its violation; readRasterBlock then keeps no lines for the
    // page.
    report_.pages.back().bandHeight = params[0];
}

void StreamReader::readInkSet(Command& c, std::span<const std::uint8_t> params) {
    // The command keeps at most kMaxInkSetPlanes identifiers for listing, while the full parameter
    // length stays in paramLength.
    c.idCount = static_cast<std::uint8_t>(std::min(params.size(), kMaxInkSetPlanes));
    std::copy_n(params.begin(), c.idCount, c.ids.begin());
    if (!requirePage(c.offset, "ink set")) return;
    if (params.empty() || params.size() > kMaxInkSetPlanes) {
        violation(c.offset,
                  "parameter length: an ink set names 1 to 8 planes, this one " + std::to_string(params.size()));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!isPlaneIdentifier(params[i])) {
            // Compares each identifier with those before it, so a repeat is reported at its later
            // place: in 43 4D 43 that is the third byte, 7 bytes after the start of the command.
            violation(c.offset + kHeaderSize + i, "unknown plane identifier " + hexByte(params[i]) + " in ink set");
        } else if (std::find(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(i), params[i]) !=
                   params.begin() + static_cast<std::ptrdiff_t>(i)) {
            violation(c.offset + kHeaderSize + i,
                      "plane identifier " + hexByte(params[i]) + " appears twice in the ink set");
        }
    }
    // The whole list takes effect even with faults, so that each following raster block still
    // matches the identifier at its place. An empty list leaves no ink set in force.
    inkSet_.assign(params.begin(), params.end());
    inkSetOffset_ = c.offset;
    inkSetUsed_ = false;
}

// Planes are added on their first placed raster block, so a page lists them in order of first use
// and a plane named but never sent is absent.
PlanePage& StreamReader::planeOf(Page& page, std::uint8_t id) {
    for (PlanePage& p : page.planes) {
        if (p.id == id) return p;
    }
    PlanePage p;
    p.id = id;
    page.planes.push_back(std::move(p));
    return page.planes.back();
}

void StreamReader::keepLine(Page& page, PlanePage& plane, std::uint64_t index, std::vector<std::uint8_t>& bytes) {
    // An empty line needs no slot, because PlanePage::line returns zeros for it.
    if (!options_.keepLines || bytes.empty()) return;
    if (index >= plane.lines.size()) {
        // Blank lines in between need slots too: with 10 lines stored, index 99 costs 90 more. An
        // index inside the stored range costs none.
        const std::uint64_t growth = index + 1 - plane.lines.size();
        // Taking the smaller value first keeps the unsigned subtraction from wrapping if the slots
        // in use exceed the limit.
        if (growth > options_.maxLineSlots - std::min(options_.maxLineSlots, slotsUsed_)) {
            if (!limitNotedOnPage_) {
                limitNotedOnPage_ = true;
                report_.limits.push_back({page.offset, "page at " + hexOffset(page.offset) + ": line " +
                                                           std::to_string(index) + " of plane " + hexByte(plane.id) +
                                                           " and some after it are not kept; the reader keeps " +
                                                           std::to_string(options_.maxLineSlots) +
                                                           " line slots in all"});
            }
            // The line is dropped but reading goes on; counts and violations do not depend on
            // stored lines.
            return;
        }
        plane.lines.resize(static_cast<std::size_t>(index + 1));
        slotsUsed_ += static_cast<std::size_t>(growth);
    }
    // Swapping avoids a copy and leaves the slot's former contents in the caller's buffer, which
    // decodeRecord clears before using it again.
    plane.lines[static_cast<std::size_t>(index)].swap(bytes);
}

void StreamReader::readRasterBlock(Command& c, std::span<const std::uint8_t> data) {
    c.value = static_cast<std::uint32_t>(data.size());
    Page* page = openPage();
    // A block is placed when a page is open and an ink set is in force. Other blocks still have
    // their records decoded and checked, but change no plane and no band position.
    const bool placed = requirePage(c.offset, "raster block") && !inkSet_.empty();
    if (page != nullptr && inkSet_.empty()) {
        violation(c.offset, "raster block before any ink set on its page");
    }
    PlanePage* plane = nullptr;
    if (placed) {
        // The index stays in range: the count returns to 0 when it reaches the set's size, and
        // finishBandGroup zeroes it before the set can change.
        const std::uint8_t id = inkSet_[blocksInBand_];
        c.plane = id;
        c.band = static_cast<std::int64_t>(
            std::min<std::uint64_t>(bandPos_, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        plane = &planeOf(*page, id);
        plane->blocks += 1;
        plane->blockBytes += c.size;
    }
    const int bandHeight = page != nullptr ? page->bandHeight : 0;

    // The data is a sequence of line records and nothing else.
    const std::size_t dataOffset = c.offset + kHeaderSize;
    std::size_t pos = 0;
    bool recordsOk = true;
    std::string error;
    while (pos < data.size()) {
        const std::size_t recordStart = pos;
        const RecordFault f = decodeRecord(data, pos, scratch_, &error);
        if (f != RecordFault::None) {
            // Suppresses the record count check below, so one broken record does not also cause a
            // count violation.
            recordsOk = false;
            // After at least one good record, a byte that starts no record suggests that the
            // announced length covers too much, so the message says so.
            if (f == RecordFault::NoStart && c.records > 0) {
                error = "raster block length does not match its records: " + error;
            } else if (f == RecordFault::Truncated) {
                error += " (the raster block ends at " + hexOffset(dataOffset + data.size()) +
                         "; does its length match its records?)";
            }
            // A record cut off by the block's end is reported where it starts.
            const std::size_t at = pos < data.size() ? pos : recordStart;
            violation(dataOffset + at, "line record " + std::to_string(c.records) + " of the raster block at " +
                                           hexOffset(c.offset) + ": " + error);
            break;
        }
        const bool inked = std::any_of(scratch_.begin(), scratch_.end(), [](std::uint8_t v) { return v != 0; });
        if (inked) c.inkedLines += 1;
        if (plane != nullptr) {
            if (inked) plane->inkedLines += 1;
            const auto last = std::find_if(scratch_.rbegin(), scratch_.rend(), [](std::uint8_t v) { return v != 0; });
            // The distance from the last nonzero byte to the front is the width in bytes: 05 00 07
            // 00 gives 3, and a line of zeros gives 0.
            plane->widestLine = std::max(plane->widestLine, static_cast<std::size_t>(scratch_.rend() - last));
            // Records beyond the band height are counted but not kept, because their indexes would
            // fall on the lines of the next band.
            if (bandHeight > 0 && c.records < static_cast<std::uint32_t>(bandHeight)) {
                keepLine(*page, *plane, bandPos_ * static_cast<std::uint64_t>(bandHeight) + c.records, scratch_);
            }
        }
        c.records += 1;
    }
    // A block without records is accepted as a plane with nothing on this band; otherwise the
    // count must equal the band height.
    if (recordsOk && c.records != 0 && page != nullptr && c.records != static_cast<std::uint32_t>(bandHeight)) {
        violation(c.offset, "raster block holds " + std::to_string(c.records) +
                                " line records; a band of this page has " + std::to_string(bandHeight) +
                                " (an empty block holds none)");
    }

    // A placed block uses up its place in the ink set even when its records are faulty, so the
    // next block still goes to the right plane. With four planes named, the fourth block completes
    // the band and moves the position down by one.
    if (placed) {
        inkSetUsed_ = true;
        blocksInBand_ += 1;
        if (blocksInBand_ == inkSet_.size()) {
            page->lastSentBand = c.band;
            page->bandsSent += 1;
            bandPos_ += 1;
            blocksInBand_ = 0;
        }
    }
}

void StreamReader::readSkip(Command& c, std::span<const std::uint8_t> params) {
    // The count is high byte first, unlike the length in the command header: 01 02 skips 258
    // bands.
    if (params.size() >= 2) c.value = (std::uint32_t{params[0]} << 8) | params[1];
    if (!requirePage(c.offset, "vertical skip")) return;
    if (params.size() != 2) {
        violation(c.offset,
                  "parameter length: ESC ( e takes 2 parameter bytes, this one has " + std::to_string(params.size()));
        // With a wrong parameter count the band position stays where it was.
        return;
    }
    if (c.value == 0) {
        violation(c.offset, "vertical skip of 0 bands: a skip counts 1 to 32767 bands");
    } else if (c.value > kMaxSkip) {
        violation(c.offset, "vertical skip of " + std::to_string(c.value) +
                                " bands: a skip counts 1 to 32767 bands, high byte first");
    }
    Page& page = report_.pages.back();
    page.bandsSkipped += c.value;
    // Counts above the limit are reported but still applied. Any band begun before the skip was
    // settled by readEscCommand, so the move starts at a band boundary.
    bandPos_ += c.value;
}

void StreamReader::readFormFeed(std::size_t offset) {
    // An unfinished band is settled first, then the form feed is recorded while the page is open
    // so that it gets that page's index, and only then is the page closed. Outside a page it is
    // still listed, with index -1.
    finishBandGroup(offset);
    addCommand(CommandKind::FormFeed, offset, 1);
    if (!requirePage(offset, "form feed")) return;
    closePage(true);
}

}  // namespace

StreamReport readStream(std::span<const std::uint8_t> stream, const ReadOptions& options) {
    StreamReport report;
    // The reader holds references to options and report, so both must outlive run. Its state
    // starts fresh for each stream.
    StreamReader reader(stream, options, report);
    reader.run();
    return report;
}

}  // namespace inkband::reader
