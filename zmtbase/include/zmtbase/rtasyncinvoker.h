#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Fire-and-forget closures on a thread's loop, cleared as a group.
#include <cstdint>
#include <functional>
#include <tuple>
#include <utility>

namespace rtcbase {

class RtThread;

class RtAsyncInvoker {
 public:
  // owner tags the closures so RtThread::ClearInvoke(owner) can drop them too.
  explicit RtAsyncInvoker(const void* owner = nullptr) : owner_(owner) {}
  RtAsyncInvoker(const RtAsyncInvoker&) = delete;
  RtAsyncInvoker& operator=(const RtAsyncInvoker&) = delete;
  // Clears on every thread (below).
  ~RtAsyncInvoker();

  void DoInvoke(RtThread* thread, std::function<void()> closure, uint32_t id = 0);
  void DoInvokeDelay(int delayMs, RtThread* thread, std::function<void()> closure,
                     uint32_t id = 0);
  // Runs closure once the base clock reaches dueUs (at once when it has).
  // Schedules that keep to their own times use this: a delay read off the
  // clock could start late when the clock moves before it is posted.
  void DoInvokeAt(int64_t dueUs, RtThread* thread, std::function<void()> closure, uint32_t id = 0);
  // Drops the closures queued on thread (on every thread without one), then
  // waits until no closure of this invoker runs there any more, what it
  // captured destroyed too. A closure running on the caller's own thread is
  // not waited for: the caller may be that closure. The caller must not hold
  // a lock that a running closure may wait for.
  void Clear(RtThread* thread);
  void Clear();
  const void* owner() const { return owner_; }

 private:
  const void* owner_;
};

// Binds a member call to an object and to copies of its arguments.
template <class T, class R, class... MArgs, class... Args>
std::function<void()> RtBind(R (T::*method)(MArgs...), T* object, Args&&... args) {
  return [method, object, bound = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() {
    std::apply([&](const auto&... a) { (object->*method)(a...); }, bound);
  };
}

}  // namespace rtcbase
