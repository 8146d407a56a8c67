// The call-order state machine every handle carries: for each of its two
// tables, every state and every operation, one entry that is either the
// state the operation moves to or the refusal.
#pragma once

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
constexpr int kCallStates = 20;  // states 0..19; any other state refuses every operation

// moves[operation][state][table]: the to-state (>= 0), or the refusal
// status (negative). Row kCallStates answers for every state outside 0..19.
// An entry point's operation is a constant, so its rows are at a fixed
// place, and the two tables' entries for a state lie side by side.
struct CallMoves {
    int16_t moves[kOperations][kCallStates + 1][2];
};

namespace callOrderTables {

struct Move {
    int16_t operation, from, to;
};

// The allowed moves of each table; every other operation is refused.
constexpr Move kNormalMoves[] = {
    {0, 0, 1}, {1, 1, 2}, {3, 2, 3}, {4, 3, 4}, {5, 4, 3}, {5, 5, 6},
    {5, 7, 2}, {6, 3, 7}, {6, 6, 7}, {7, 3, 5}, {7, 6, 5}, {10, 2, 0},
};

constexpr Move kVariantMoves[] = {
    {0, 8, 9},   {1, 9, 10},  {3, 10, 11}, {4, 11, 12}, {5, 12, 11}, {5, 13, 14}, {5, 15, 10},
    {5, 17, 18}, {5, 16, 19}, {6, 10, 16}, {6, 18, 16}, {7, 10, 17}, {7, 18, 17}, {8, 11, 15},
    {8, 14, 15}, {9, 11, 13}, {9, 14, 13}, {10, 9, 8},  {10, 19, 8},
};

// The normal table has no operations 8 and 9: they fail as a general
// error there rather than as a call out of order.
constexpr int16_t refusalOf(int table, int operation) {
    return table == 0 && (operation == 8 || operation == 9) ? OUT_ERR_GENERAL : OUT_ERR_SEQUENCE;
}

constexpr CallMoves buildCallMoves() {
    CallMoves t{};
    for (int table = 0; table < 2; ++table)
        for (int state = 0; state <= kCallStates; ++state)
            for (int operation = 0; operation < kOperations; ++operation)
                t.moves[operation][state][table] = refusalOf(table, operation);
    for (const Move& m : kNormalMoves) t.moves[m.operation][m.from][0] = m.to;
    for (const Move& m : kVariantMoves) t.moves[m.operation][m.from][1] = m.to;
    return t;
}

}  // namespace callOrderTables

// Built at compile time and defined here, so that reading it is one load
// (no indirection through the library's symbol table).
inline constexpr CallMoves kCallMoves = callOrderTables::buildCallMoves();

// The entry for an operation (0..kOperations-1) in the current state.
inline int16_t callOrderMove(const CallState& callState, int operation) {
    const unsigned state = static_cast<uint16_t>(callState.state);
    const unsigned row = state < kCallStates ? state : kCallStates;
    return kCallMoves.moves[operation][row][callState.table != 0 ? 1 : 0];
}

// 0 when the operation is allowed in the current state, else the refusal.
int16_t checkCallOrder(const CallState* callState, int operation);
// Moves to the operation's to-state: 0, or -1 when the operation is refused.
int16_t advanceCallOrder(CallState* callState, int operation);
// First step of OutputInitTwo: -1 unless in state 1; enters the variant
// table (state 9) when the settings ask for the variant mode.
int16_t enterVariantOrder(CallState* callState, const JobSettings* settings);

inline bool isFailure(int16_t status) { return (static_cast<uint16_t>(status) & 0x8000u) != 0; }

}  // namespace inkband
