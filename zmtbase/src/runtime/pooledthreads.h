#pragma once
// Threads for work that holds a thread for a while (the I/O loop of one
// connection, for instance) and would otherwise start a thread of its own
// each time: a task runs on an idle pooled thread, or on a new one when none
// is idle; a thread that stays idle for kIdleSeconds ends.
//
// Tasks run at once, each on its own thread, never queued behind another.
// A task is destroyed on its thread when it returns, before that thread
// takes other work. Pooled threads are never joined: a task must not rely on
// anything that static destruction at process exit takes away.
#include <cstddef>
#include <functional>

namespace rtcbase {

class PooledThreads {
 public:
  static constexpr int kIdleSeconds = 30;

  static void Run(std::function<void()> task);
  // Threads waiting for work now.
  static size_t Idle();
};

}  // namespace rtcbase
