#pragma once
// When the tries of an automatic rejoin start. The room makes at most its
// maxRejoin option's number of attempts; an attempt lasts attemptMs from its
// start, and while it lasts a server that refuses the connection (a room
// server restarting refuses each one at once) is tried again every retryMs.
// With the room's defaults (three attempts of 12 s) a server that is back
// within 35 s of the loss is ridden out, longer than the 30 s a room server
// keeps a dropped member by default; a server that returns is found within
// retryMs. A try that timed out (the server took the connection but gave no
// answer or no media within the room's 10 s) ends its attempt: the next one
// starts at once.
#include <cstdint>

namespace rtcimp {

struct RejoinPolicy {
  int attemptMs = 12000;
  int retryMs = 1000;

  struct Step {
    bool sameAttempt;  // a further try of the attempt under way (it does not count as one)
    int waitMs;        // from now to the try
  };

  // What follows when the last try failed sinceStartMs after its attempt
  // began (timedOut: by the room's timeout), given the attempts already made
  // since the room last had its media (0: the first attempt, at once).
  constexpr Step next(int attemptsMade, int64_t sinceStartMs, bool timedOut = false) const {
    if (attemptsMade <= 0 || timedOut) return {false, 0};
    if (sinceStartMs < 0) sinceStartMs = 0;
    if (sinceStartMs + retryMs < attemptMs) return {true, retryMs};
    return {false, sinceStartMs < attemptMs ? static_cast<int>(attemptMs - sinceStartMs) : 0};
  }
};

}  // namespace rtcimp
