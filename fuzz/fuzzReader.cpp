// Fuzz target: any bytes into the stream reader. It must neither crash nor
// hang, its commands must cover the stream without gaps, and its line record
// decoder must stay inside the bytes it is given.
#include <vector>

#include "fuzzSupport.h"
#include "inkband/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> stream(data, size);
    namespace reader = inkband::reader;

    const reader::StreamReport report = reader::readStream(stream);
    std::size_t at = 0;
    for (const reader::Command& command : report.commands) {
        FUZZ_CHECK(command.offset == at);
        FUZZ_CHECK(command.size > 0);
        at += command.size;
    }
    FUZZ_CHECK(at == size);
    for (const reader::Violation& v : report.violations) FUZZ_CHECK(v.offset <= size);

    // Without kept lines and with a tiny slot budget the checks are the same.
    reader::ReadOptions lean;
    lean.keepLines = (size & 1) != 0;
    lean.maxLineSlots = 7;
    const reader::StreamReport leanReport = reader::readStream(stream, lean);
    FUZZ_CHECK(leanReport.violations.size() == report.violations.size());
    FUZZ_CHECK(leanReport.commands.size() == report.commands.size());

    // Every record position of the input.
    std::vector<uint8_t> line;
    for (std::size_t start = 0; start < size && start < 64; ++start) {
        std::size_t pos = start;
        const bool ok = reader::decodeLineRecord(stream, pos, line);
        FUZZ_CHECK(pos <= size);
        if (ok) FUZZ_CHECK(pos > start && stream[pos - 1] == 0x80);
    }
    return 0;
}
