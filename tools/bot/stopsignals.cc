/*
 * Polls for blocked stop signals through set_, which block() must fill first.
 */
#include "stopsignals.h"

#include <pthread.h>

#include <ctime>

namespace zmtbot {

bool StopSignals::block() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  return pthread_sigmask(SIG_BLOCK, &set_, nullptr) == 0;
}

// The zero timeout only polls; once SIGINT is kept, a later SIGTERM stays pending.
int StopSignals::taken() {
  if (taken_ != 0) return taken_;
  const timespec now{0, 0};
  const int sig = sigtimedwait(&set_, nullptr, &now);
  if (sig > 0) taken_ = sig;
  return taken_;
}

}  // namespace zmtbot
