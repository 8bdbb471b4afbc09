#pragma once
// How far apart the attempts of an automatic rejoin start: the first at once,
// then each at least delayMs after the start of the one before, a time that
// grows by factor up to maxWaitMs. A room server that is down for a few
// seconds refuses each connection at once; without the waits every attempt
// would be spent within a second. An attempt that ends later than that (its
// 10 s rejoin timeout) is followed at once. With the room's default of three
// attempts the last starts about 6 s after the loss (after 2 s and 4 s), so
// a restart of up to about 6 s is ridden out.
#include <cstdint>

namespace rtcimp {

struct RejoinPolicy {
  int firstWaitMs = 2000;
  int factor = 2;
  // Below the room's 10 s rejoin timeout: an attempt that timed out is never held back.
  int maxWaitMs = 8000;

  // The least time from the start of the last attempt to the next, given the
  // attempts already made since the room last had its media (0: the first
  // attempt, at once).
  constexpr int delayMs(int attemptsMade) const {
    if (attemptsMade <= 0) return 0;
    int64_t wait = firstWaitMs;
    for (int i = 1; i < attemptsMade && wait < maxWaitMs; ++i) wait *= factor;
    return wait < maxWaitMs ? static_cast<int>(wait) : maxWaitMs;
  }
};

}  // namespace rtcimp
