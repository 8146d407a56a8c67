/*
 * Runs one output handle for the tests and turns chunk bytes into values they can compare. The
 * constructor opens the handle, and the caller sets it up through initJob and initPage. The
 * producing calls, produce, flush and formFeed, end in collect, which copies the chunks into the
 * job and then calls OutputCompleteThree. The hex helpers and firstDifference serve to write
 * expected bytes and report mismatches.
 */
#include "support/job.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace inkband::test {

JobSettings makeSettings(const ModeChoice& mode, uint16_t lineWidth, int16_t variantMode) {
    JobSettings settings;
    std::memset(&settings, 0, sizeof settings);
    writeModeSettings(mode.settings(), settings);
    settings.variantMode = variantMode;
    settings.lineWidth = lineWidth;
    return settings;
}

std::vector<ByteVector> chunksOf(const ChunkList* list) {
    std::vector<ByteVector> chunks;
    if (list == nullptr) return chunks;
    for (int i = 0; i < list->count; ++i)
        chunks.emplace_back(list->entries[i].data, list->entries[i].data + list->entries[i].length);
    return chunks;
}

ByteVector concat(const std::vector<ByteVector>& chunks) {
    ByteVector all;
    for (const auto& chunk : chunks) all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
}

Job::Job() {
    openStatus_ = OutputOpen(&handle_);
    open_ = openStatus_ == OUT_OPEN_OK;
}

Job::~Job() { close(); }

void Job::close() {
    // open_ is set only for OUT_OPEN_OK, so a handle that failed to open is not closed, and an
    // explicit close followed by the destructor closes once.
    if (open_) OutputClose(&handle_);
    open_ = false;
}

int16_t Job::initJob(const JobSettings& settings) { return OutputInitTwo(&handle_, &settings, OUT_SETTINGS_VERSION); }

int16_t Job::initPage(const JobSettings& settings) { return OutputInitPart(&handle_, &settings); }

int16_t Job::collect(int16_t status, ChunkList* list) {
    // A failed call is not completed and leaves the stream, last chunks and last completion status
    // as they were. On success the chunks are copied before OutputCompleteThree runs, whose own
    // status goes to lastComplete_ and not to the caller.
    if (status != OUT_OK) return status;
    lastChunks_ = chunksOf(list);
    for (const auto& chunk : lastChunks_) stream_.insert(stream_.end(), chunk.begin(), chunk.end());
    lastComplete_ = OutputCompleteThree(&handle_);
    return status;
}

int16_t Job::produce(RasterLineSet& lineSet) {
    ChunkList* list = nullptr;
    const int16_t status = OutputProduceThree(&handle_, &lineSet, &list);
    return collect(status, list);
}

int16_t Job::produce(int32_t lineNumber, std::vector<PlaneInput>& planes) {
    RasterLineSet lineSet;
    std::memset(&lineSet, 0, sizeof lineSet);
    lineSet.lineNumber = lineNumber;
    // Planes after the fifth are ignored, and lines without a plane keep the zeros of the memset.
    // The data pointers borrow from planes, so its bytes must stay in place until the call
    // returns.
    for (std::size_t i = 0; i < planes.size() && i < 5; ++i) {
        PlaneInput& plane = planes[i];
        lineSet.lines[i].data = plane.bytes.empty() ? nullptr : plane.bytes.data();
        lineSet.lines[i].width = plane.width;
        lineSet.lines[i].leftSkip = plane.leftSkip;
        lineSet.lines[i].rightSkip = plane.rightSkip;
    }
    return produce(lineSet);
}

int16_t Job::flush() {
    ChunkList* list = nullptr;
    const int16_t status = OutputFlushThree(&handle_, &list);
    return collect(status, list);
}

int16_t Job::formFeed(int32_t lines) {
    ChunkList* list = nullptr;
    const int16_t status = OutputFormFeedThree(&handle_, &list, lines);
    return collect(status, list);
}

std::string hex(const ByteVector& bytes) {
    std::string text;
    char buffer[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += buffer;
    }
    return text;
}

// Reverses hex: the text 1B 28 gives two bytes. Tokens must be set apart by white space, and each
// keeps just its low eight bits.
ByteVector fromHex(const std::string& text) {
    ByteVector bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

std::string firstDifference(const ByteVector& got, const ByteVector& want) {
    // The common part is compared first, so a wrong byte is reported ahead of a wrong length. 34
    // bytes against the same 34 plus one more give the length message.
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "first difference at byte %zu: got %02X, want %02X", i, got[i],
                          want[i]);
            return buffer;
        }
    }
    if (got.size() != want.size())
        return "lengths differ: got " + std::to_string(got.size()) + ", want " + std::to_string(want.size()) +
               " (equal up to byte " + std::to_string(n) + ")";
    return {};
}

}  // namespace inkband::test
