/*
 * Keeps a per-thread depth of media calls and a per-gate list of the threads inside. Scopes raise
 * and lower the depth, which InsideMediaCall reads together with the render call state. A gate's
 * enter and leave add and remove list entries under mu_, and close waits on left_ until other
 * threads' entries are gone.
 */
#include "capture/lifetime.h"

#include <algorithm>

#include "zmtbase/rtlog.h"
#include "zmtbase/threadwait.h"

namespace rtcbase {

namespace {

int& MediaCallDepth() {
  thread_local int depth = 0;
  return depth;
}

}  // namespace

MediaCallScope::MediaCallScope() { ++MediaCallDepth(); }

MediaCallScope::~MediaCallScope() { --MediaCallDepth(); }

bool InsideMediaCall() { return MediaCallDepth() > 0 || InsideRenderCall(); }

// ---- CallGate ----

CallGate::Pass CallGate::enter() {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return Pass(nullptr);
  inside_.push_back(std::this_thread::get_id());
  return Pass(this);
}

void CallGate::leave() {
  // Notified under the lock: a closer that sees the last call gone may free
  // the gate at once, so nothing of it is touched after the unlock.
  std::lock_guard<std::mutex> g(mu_);
  // Erases one entry only, since a thread that entered twice must still count as inside until its
  // second pass ends.
  auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
  if (it != inside_.end()) inside_.erase(it);
  left_.notify_all();
}

bool CallGate::close(const char* what, const void* who, WaitFor waitFor) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(mu_);
  const bool first = !closed_;
  closed_ = true;
  auto othersInside = [&] {
    // With threads A, A and B inside, a close on A counts 1.
    return static_cast<size_t>(std::count_if(inside_.begin(), inside_.end(),
                                             [&](const std::thread::id& t) { return t != self; }));
  };
  const size_t others = othersInside();
  if (others == 0) return first;
  lk.unlock();
  // When the wait is refused, the gate stays closed but calls may still be inside.
  if (!MayWaitForOtherThread(what, waitFor)) return first;
  ZMT_LOG(LS_VERBOSE) << what << " " << who << ": waits for " << others << " call(s) under way";
  lk.lock();
  left_.wait(lk, [&] { return othersInside() == 0; });
  return first;
}

bool CallGate::isClosed() const {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

}  // namespace rtcbase
