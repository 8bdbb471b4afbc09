#pragma once
// SIGINT and SIGTERM, taken by the bot's own loop rather than by a handler.
// Both are blocked in every thread (the mask is set before the SDK starts a
// thread, and threads inherit it), so a signal waits, pending, until the loop
// asks for it: no handler runs on whichever thread the signal lands on.
#include <signal.h>

namespace zmtbot {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM on the calling thread, to be inherited by every
  // thread it starts afterwards; call it before any thread is started. False
  // when the mask could not be set.
  bool block();
  // The first stop signal that has arrived, or 0; never waits. Called on the
  // thread that blocked them.
  int taken();

 private:
  sigset_t set_;
  int taken_ = 0;
};

}  // namespace zmtbot
