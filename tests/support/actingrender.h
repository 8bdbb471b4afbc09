#pragma once
// A render whose first picture runs an action inside its RenderFrame (a
// teardown of what feeds it, say), then counts the pictures that still come
// after that call returned. Thread-safe.
//
// A render is fed from the moment it is set, possibly before the call that
// set it returned; an action that ends the object setting it would then make
// that call fail. Made with kWhenArmed, it lets pictures pass untouched until
// arm(), called once the setting calls returned.
#include <atomic>
#include <functional>
#include <utility>

#include "iroom.h"
#include "ivideorender.h"

namespace zmttest {

class ActingRender : public qorin::zmt::IVideoRender {
 public:
  enum Start { kAtOnce, kWhenArmed };
  explicit ActingRender(std::function<void()> action, Start start = kAtOnce)
      : action_(std::move(action)), armed_(start == kAtOnce) {}
  ~ActingRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  // The next picture runs the action.
  void arm() { armed_.store(true); }
  // Arms the render when the scope that sets it ends (also on a failed
  // assertion's early return).
  class ArmedAtScopeEnd {
   public:
    explicit ArmedAtScopeEnd(ActingRender* render) : render_(render) {}
    ~ArmedAtScopeEnd() { render_->arm(); }
    ArmedAtScopeEnd(const ArmedAtScopeEnd&) = delete;
    ArmedAtScopeEnd& operator=(const ArmedAtScopeEnd&) = delete;

   private:
    ActingRender* render_;
  };
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    if (!frame || !armed_.load()) return;
    if (returned_.load()) {
      ++after_;
      return;
    }
    if (started_.exchange(true)) return;
    action_();
    returned_.store(true);
  }
  bool returned() const { return returned_.load(); }
  int picturesAfter() const { return after_.load(); }

 private:
  std::function<void()> action_;
  std::atomic<bool> armed_;
  std::atomic<bool> started_{false};
  std::atomic<bool> returned_{false};
  std::atomic<int> after_{0};
};

// The action of a render that leaves (answer: the leave's result) or
// releases (answer: 0) room from inside its call.
inline std::function<void()> RoomTeardown(qorin::zmt::IRoom* room, bool release, std::atomic<int>* answer) {
  return [room, release, answer] {
    if (release) {
      room->release();
      answer->store(0);
    } else {
      answer->store(room->leave(0));
    }
  };
}

}  // namespace zmttest
