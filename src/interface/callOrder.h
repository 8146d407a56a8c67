// The call-order state machine every handle carries: two constant tables of
// transitions, one list per operation, searched from its first record.
#pragma once

#include <array>
#include <cstdint>

#include "context/context.h"

namespace inkband {

// Operation numbers of the guarded entry points.
constexpr int16_t OP_INIT_TWO = 1;
constexpr int16_t OP_INIT_PART = 3;
constexpr int16_t OP_PRODUCE = 4;
constexpr int16_t OP_COMPLETE = 5;
constexpr int16_t OP_FLUSH = 6;
constexpr int16_t OP_FORM_FEED = 8;
constexpr int kOperations = 11;

struct CallTransition {
    int16_t from;     // -1: the final record of a list
    int16_t to;
    uint32_t result;  // low 16 bits: the status of the check
};

struct CallOrderTable {
    const CallTransition* records;
    std::array<int16_t, kOperations> startIndex;
};

extern const CallOrderTable normalCallOrder;
extern const CallOrderTable variantCallOrder;

// 0 when the operation is allowed in the current state, else the refusal.
int16_t checkCallOrder(const CallState* callState, int operation);
// Moves to the operation's to-state: 0, or -1 when no record applies.
int16_t advanceCallOrder(CallState* callState, int operation);
// First step of OutputInitTwo: -1 unless in state 1; enters the variant
// table (state 9) when the settings ask for the variant mode.
int16_t enterVariantOrder(CallState* callState, const JobSettings* settings);

inline bool isFailure(int16_t status) { return (static_cast<uint16_t>(status) & 0x8000u) != 0; }

}  // namespace inkband
