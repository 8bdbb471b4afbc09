#pragma once
// The calls an owner makes into a render it may replace at any time (the
// easy room's mixed picture), made outside the owner's locks: the render is
// the application's (or another SDK object's) and may call any SDK function
// from inside its call, another object's render setter included, which takes
// that object's lock. Holding the owner's lock across the call would order
// the two objects' locks one way on this thread and the other way on the
// thread that calls the other object's render.
//
// The owner reads its render under its lock and begins the call there, so a
// replacement made under the same lock is never followed by a call into the
// replaced render that began after it. After replacing it (and outside that
// lock) the owner waits out a call into a replaced render that is under way
// on another thread: outside render calls only. Inside one, the call waited
// for may itself be a render call that waits for this one's object; the
// render's next replacement made outside render calls (or the owner's end)
// waits for it instead, as ListenerSlot does for listeners.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ivideorender.h"
#include "zmtbase/threadwait.h"

namespace rtcimp {

class RenderCalls {
 public:
  // One call under way (or none, for a null render); ends when it goes.
  class Call {
   public:
    Call() = default;
    Call(Call&& other) noexcept : calls_(other.calls_), render_(other.render_) { other.calls_ = nullptr; }
    Call& operator=(Call&& other) noexcept {
      if (this != &other) {
        end();
        calls_ = other.calls_;
        render_ = other.render_;
        other.calls_ = nullptr;
      }
      return *this;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { end(); }

    qorin::zmt::IVideoRender* render() const { return calls_ ? render_ : nullptr; }
    // The call has returned: a replacement no longer waits for it.
    void end() {
      if (calls_) calls_->finish(render_);
      calls_ = nullptr;
    }

   private:
    friend class RenderCalls;
    Call(RenderCalls* calls, qorin::zmt::IVideoRender* render) : calls_(calls), render_(render) {}
    RenderCalls* calls_ = nullptr;
    qorin::zmt::IVideoRender* render_ = nullptr;
  };

  RenderCalls() = default;
  RenderCalls(const RenderCalls&) = delete;
  RenderCalls& operator=(const RenderCalls&) = delete;

  // A call into render by this thread begins; under the owner's lock, with
  // render just read there. Null: no call.
  Call begin(qorin::zmt::IVideoRender* render) {
    if (!render) return Call();
    std::lock_guard<std::mutex> g(mu_);
    under_.emplace_back(render, std::this_thread::get_id());
    return Call(this, render);
  }

  // After a replacement, outside the owner's lock: returns once no call into
  // a render other than current runs on another thread. From inside a render
  // call it returns at once (see above).
  void waitOutReplaced(qorin::zmt::IVideoRender* current) {
    if (rtcbase::InsideRenderCall()) return;
    if (!rtcbase::MayWaitForOtherThread("a call into a replaced render", rtcbase::WaitFor::kCallUnderWay)) return;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(mu_);
    ended_.wait(lk, [&] {
      return std::none_of(under_.begin(), under_.end(),
                          [&](const Under& u) { return u.first != current && u.second != self; });
    });
  }

 private:
  using Under = std::pair<qorin::zmt::IVideoRender*, std::thread::id>;

  void finish(qorin::zmt::IVideoRender* render) {
    {
      std::lock_guard<std::mutex> g(mu_);
      const Under mine(render, std::this_thread::get_id());
      auto it = std::find(under_.begin(), under_.end(), mine);
      if (it != under_.end()) under_.erase(it);
    }
    ended_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable ended_;
  std::vector<Under> under_;  // one entry per call under way; guarded by mu_
};

}  // namespace rtcimp
