// Job and page set-up.
#pragma once

#include "context/context.h"
#include "setup/modeFacts.h"

namespace inkband {

// Page set-up refuses a line wider than kMaxLineBytes (modeFacts.h) so that no
// band can outgrow its block, and a lineWidth above kMaxLineWidth.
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
