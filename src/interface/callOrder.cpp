/*
 * Looks up moves of the call-order table: checkCallOrder only asks, while advanceCallOrder also
 * stores the new state.
 */
#include "interface/callOrder.h"

namespace inkband {

int16_t checkCallOrder(const CallState* callState, int operation) {
    if (callState == nullptr || operation < 0 || operation >= kOperations) return OUT_ERR_GENERAL;
    const int16_t move = callOrderMove(*callState, operation);
    return move < 0 ? move : OUT_OK;
}

int16_t advanceCallOrder(CallState* callState, int operation) {
    if (callState == nullptr || operation < 0 || operation >= kOperations) return OUT_ERR_GENERAL;
    const int16_t move = callOrderMove(*callState, operation);
    // Any refusal becomes the general error: operation 4 in state 1 gives OUT_ERR_SEQUENCE from
    // checkCallOrder but OUT_ERR_GENERAL here.
    if (move < 0) return OUT_ERR_GENERAL;
    callState->state = move;
    return OUT_OK;
}

int16_t enterVariantOrder(CallState* callState, const JobSettings* settings) {
    if (callState == nullptr || callState->state != 1) return OUT_ERR_GENERAL;
    if (settings != nullptr && settings->variantMode == 1) {
        // State and table change together, since the normal table has no move out of state 9.
        callState->state = 9;
        callState->table = 1;
    }
    return OUT_OK;
}

}  // namespace inkband
