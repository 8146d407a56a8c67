/*
 * Numbers each thread's allocation requests and refuses the one whose number matches a stored
 * target.
 */
#include "context/allocSeam.h"

namespace inkband {
namespace {

thread_local int64_t failAt = 0;
thread_local int64_t requests = 0;
thread_local int64_t live = 0;

}  // namespace

// The target is an absolute number: after 5 requests, n = 2 refuses request 7.
void allocSeamFailAt(int64_t n) { failAt = n > 0 ? requests + n : 0; }

int64_t allocSeamRequests() { return requests; }
int64_t allocSeamLive() { return live; }

void allocSeamReset() {
    failAt = 0;
    requests = 0;
    live = 0;
}

bool allocSeamAllows() {
    ++requests;
    return requests != failAt;
}

void allocSeamTrack(int delta) { live += delta; }

}  // namespace inkband
