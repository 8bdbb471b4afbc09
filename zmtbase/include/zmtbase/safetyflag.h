#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// An alive flag for posted work. The owner keeps a SafetyFlag; each closure it
// posts captures flag() and returns at once when the flag has been cleared:
//
//   invoker_.DoInvoke(thread, [alive = safety_.flag(), this] {
//     if (!alive->alive()) return;
//     reportState(s);
//   });
//
// Clear (or destroy) the SafetyFlag on the thread the closures run on, or
// while holding the lock they take, so no closure is between its check and
// its use of the owner.
#include <atomic>
#include <memory>

namespace rtcbase {

class SafetyFlag {
 public:
  class Flag {
   public:
    bool alive() const { return alive_.load(std::memory_order_acquire); }

   private:
    friend class SafetyFlag;
    std::atomic<bool> alive_{true};
  };

  SafetyFlag() : flag_(std::make_shared<Flag>()) {}
  ~SafetyFlag() { clear(); }
  SafetyFlag(const SafetyFlag&) = delete;
  SafetyFlag& operator=(const SafetyFlag&) = delete;

  // flag(), clear() and reset() are called on one thread or under the owner's lock.
  // The flag that closures posted from now on capture.
  std::shared_ptr<const Flag> flag() const { return flag_; }
  // Every closure that captured the current flag returns without acting.
  void clear() { flag_->alive_.store(false, std::memory_order_release); }
  // Clears the current flag and starts a new one (the owner starts afresh:
  // closures posted before stay dead, later ones run).
  void reset() {
    clear();
    flag_ = std::make_shared<Flag>();
  }

 private:
  std::shared_ptr<Flag> flag_;
};

}  // namespace rtcbase
