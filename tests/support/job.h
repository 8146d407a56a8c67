// Test helpers: settings records and a job driven through the public ABI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/facts/modeTable.h"
#include "inkband/output.h"

namespace inkband::test {

using ByteVector = std::vector<uint8_t>;

struct ModeChoice {
    int16_t modeCode = 0;
    int16_t option1 = 0;
    int16_t option2 = 0;
    int16_t option3 = 1;
    int16_t option4 = 0;
    int16_t option5 = 10;

    ModeSettings settings() const { return {modeCode, option1, option2, option3, option4, option5}; }
};

JobSettings makeSettings(const ModeChoice& mode, uint16_t lineWidth, int16_t variantMode = 0);

// One chunk list flattened: the chunks' bytes, one vector per entry.
std::vector<ByteVector> chunksOf(const ChunkList* list);
ByteVector concat(const std::vector<ByteVector>& chunks);

// A plane line for the line set: the bytes stay owned by the caller.
struct PlaneInput {
    ByteVector bytes;  // empty: data null
    uint16_t width = 0;
    uint16_t leftSkip = 0;
    uint16_t rightSkip = 0;
};

// Drives one handle through the documented call order, collecting every
// chunk in order. Each call's status is checked by the caller of the
// helper (the helpers return it).
class Job {
public:
    Job();
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    OutputHandle* handle() { return &handle_; }
    int16_t openStatus() const { return openStatus_; }

    int16_t initJob(const JobSettings& settings);
    int16_t initPage(const JobSettings& settings);
    // OutputProduceThree and, when it succeeded, OutputCompleteThree.
    int16_t produce(int32_t lineNumber, std::vector<PlaneInput>& planes);
    int16_t produce(RasterLineSet& lineSet);
    // OutputFlushThree and, when it succeeded, OutputCompleteThree.
    int16_t flush();
    // OutputFormFeedThree and, when it succeeded, OutputCompleteThree.
    int16_t formFeed(int32_t lines);
    void close();

    // Every chunk of every successful producing call, in order.
    const ByteVector& stream() const { return stream_; }
    // The chunks of the last successful producing call.
    const std::vector<ByteVector>& lastChunks() const { return lastChunks_; }
    // The status of the OutputCompleteThree of the last producing call.
    int16_t lastCompleteStatus() const { return lastComplete_; }

private:
    int16_t collect(int16_t status, ChunkList* list);

    OutputHandle handle_ = nullptr;
    int16_t openStatus_ = 0;
    bool open_ = false;
    ByteVector stream_;
    std::vector<ByteVector> lastChunks_;
    int16_t lastComplete_ = 0;
};

std::string hex(const ByteVector& bytes);
ByteVector fromHex(const std::string& text);

// Empty when equal, else where and how the two first differ.
std::string firstDifference(const ByteVector& got, const ByteVector& want);

}  // namespace inkband::test
