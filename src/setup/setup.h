// Job and page set-up.
#pragma once

#include "context/context.h"

namespace inkband {

// Limits that page set-up enforces so that no band can outgrow its block:
// 16 records of a line of at most kMaxLineBytes bytes, with the block header,
// always fit in kBlockCapacity bytes.
constexpr int32_t kMaxLineBytes = 3869;
constexpr int32_t kMaxLineWidth = 32767;

// Bytes of a line of `lineWidth` pixels of 8 >> shift bits.
constexpr int32_t lineBytes(int16_t shift, uint16_t lineWidth) {
    return ((8 >> shift) * static_cast<int32_t>(lineWidth) + 7) / 8;
}

// The job's own work of OutputInitTwo, after its call-order check.
int16_t setUpJob(OutputContext& ctx, const JobSettings* settings, int16_t settingsVersion);

// The page's (or form's) own work of OutputInitPart, after its check.
int16_t setUpPage(OutputContext& ctx, const JobSettings* settings);

}  // namespace inkband
