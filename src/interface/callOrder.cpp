#include "interface/callOrder.h"

namespace inkband {
namespace {

constexpr uint32_t kRefused = 0xFF00;  // OUT_ERR_SEQUENCE
constexpr uint32_t kNever = 0xFFFF;    // OUT_ERR_GENERAL
constexpr CallTransition end(uint32_t result = kRefused) { return {-1, 0, result}; }
constexpr CallTransition to(int16_t from, int16_t toState) { return {from, toState, 0}; }

constexpr CallTransition kNormalRecords[] = {
    /* 0 */ to(0, 1), end(),
    /* 1 */ to(1, 2), end(),
    /* 2 */ end(),
    /* 3 */ to(2, 3), end(),
    /* 4 */ to(3, 4), end(),
    /* 5 */ to(4, 3), to(5, 6), to(7, 2), end(),
    /* 6 */ to(3, 7), to(6, 7), end(),
    /* 7 */ to(3, 5), to(6, 5), end(),
    /* 8, 9 */ end(kNever),
    /* 10 */ to(2, 0), end(),
};

constexpr CallTransition kVariantRecords[] = {
    /* 0 */ to(8, 9), end(),
    /* 1 */ to(9, 10), end(),
    /* 2 */ end(),
    /* 3 */ to(10, 11), end(),
    /* 4 */ to(11, 12), end(),
    /* 5 */ to(12, 11), to(13, 14), to(15, 10), to(17, 18), to(16, 19), end(),
    /* 6 */ to(10, 16), to(18, 16), end(),
    /* 7 */ to(10, 17), to(18, 17), end(),
    /* 8 */ to(11, 15), to(14, 15), end(),
    /* 9 */ to(11, 13), to(14, 13), end(),
    /* 10 */ to(9, 8), to(19, 8), end(),
};

// Finds the record of the operation's list for the current state, or the
// list's final record.
const CallTransition* findTransition(const CallState& callState, int operation) {
    const CallOrderTable& table = callState.table == 0 ? normalCallOrder : variantCallOrder;
    const CallTransition* record = table.records + table.startIndex[operation];
    while (record->from != -1 && record->from != callState.state) ++record;
    return record;
}

}  // namespace

const CallOrderTable normalCallOrder{kNormalRecords, {0, 2, 4, 5, 7, 9, 13, 16, 19, 19, 20}};
const CallOrderTable variantCallOrder{kVariantRecords, {0, 2, 4, 5, 7, 9, 15, 18, 21, 24, 27}};

int16_t checkCallOrder(const CallState* callState, int operation) {
    if (callState == nullptr || operation < 0 || operation >= kOperations) return OUT_ERR_GENERAL;
    return static_cast<int16_t>(findTransition(*callState, operation)->result & 0xFFFFu);
}

int16_t advanceCallOrder(CallState* callState, int operation) {
    if (callState == nullptr || operation < 0 || operation >= kOperations) return OUT_ERR_GENERAL;
    const CallTransition* record = findTransition(*callState, operation);
    if (record->from == -1) return OUT_ERR_GENERAL;
    callState->state = record->to;
    return OUT_OK;
}

int16_t enterVariantOrder(CallState* callState, const JobSettings* settings) {
    if (callState == nullptr || callState->state != 1) return OUT_ERR_GENERAL;
    if (settings != nullptr && settings->variantMode == 1) {
        callState->state = 9;
        callState->table = 1;
    }
    return OUT_OK;
}

}  // namespace inkband
