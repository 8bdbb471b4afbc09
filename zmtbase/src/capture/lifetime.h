#pragma once
// How the base layer's media objects end while other threads call into them.
// Three rules, each kept by one piece here:
//
//   Callbacks hold what they call. A call that an SDK thread (a capture, the
//   decoding, the compositor, a dying render's thread) makes into an object
//   passes that object's CallGate; the owner closes the gate before the
//   object goes, and the close returns only once no such call is inside (as
//   WebRTC's PendingTaskSafetyFlag, with the wait a teardown needs). Sinks
//   on a SinkSet are the same: RemoveSink waits for a call to that sink.
//
//   Nothing is destroyed on the thread of a call it is making. A media call
//   (a render call, a capture's or the compositor's tick, a decoding step, a
//   stream session's report) that drops the last reference of an object
//   made with RefCountedOffMediaCalls hands the destruction to the release
//   thread, which makes no media or render call: a teardown there may wait
//   for every one of them, the call that dropped the reference included.
//
//   An ended object outlives the callbacks under way when it went. Every
//   media call, render call and listener call is a CallbackUnderWay; an
//   object made with RefCountedAfterCallbacks (zmtbase/aftercallbacks.h) is
//   deleted once every callback under way at its last Release has returned,
//   on the release thread when one still ran then (runtime/releasework.h:
//   the release thread, which the base library's end waits for).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/releasework.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/threadwait.h"

namespace rtcbase {

// Marks the calling thread as inside a media call while it lives (scopes
// nest), which is a callback under way.
class MediaCallScope {
 public:
  MediaCallScope();
  ~MediaCallScope();
  MediaCallScope(const MediaCallScope&) = delete;
  MediaCallScope& operator=(const MediaCallScope&) = delete;

 private:
  CallbackUnderWay underWay_;
};

// Inside a MediaCallScope or a render call (zmtbase/apprendercall.h).
bool InsideMediaCall();

// RefCountedObject (zmtbase/refcount.h) for a RefCountInterface T, whose
// last Release, made inside a media call, hands the delete to the release
// thread.
template <class T>
class RefCountedOffMediaCalls : public T {
 public:
  template <class... Args>
  explicit RefCountedOffMediaCalls(Args&&... args) : T(std::forward<Args>(args)...) {}
  int AddRef() const override { return ++refs_; }
  bool TryAddRef() const override { return IncrementUnlessGone(refs_); }
  int Release() const override {
    const int left = --refs_;
    if (left != 0) return left;
    if (InsideMediaCall()) {
      RunOnReleaseThread([this] { delete this; });
    } else {
      delete this;
    }
    return 0;
  }

 protected:
  ~RefCountedOffMediaCalls() override = default;

 private:
  mutable std::atomic<int> refs_{0};
};

// The calls other threads make into one object, and its owner's one way to
// end them. Any thread may enter and close; a thread may enter again while
// inside (each pass counts).
class CallGate {
 public:
  // Holds the gate open for one call; false when the gate was closed.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->leave();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class CallGate;
    explicit Pass(CallGate* gate) : gate_(gate) {}
    CallGate* gate_;
  };

  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // A pass unless the gate is closed.
  Pass enter();
  // No call enters from now on. Returns once no call that entered on another
  // thread is inside; calls of the caller's own thread (the closer may be one
  // of them) are not waited for. Every close waits so, the first and the
  // later ones. A wait is logged (verbose) as "<what> <who>: waits for
  // <n> call(s) under way", and asked of the one check of cross-thread waits
  // first (zmtbase/threadwait.h) as waitFor says: for kOtherThread, inside a
  // render call it does not wait; calls into a render or sink, which never
  // wait for an SDK thread themselves, are waited for with kCallUnderWay.
  // True for the close that closed the gate.
  bool close(const char* what, const void* who, WaitFor waitFor = WaitFor::kOtherThread);
  bool isClosed() const;

 private:
  void leave();

  mutable std::mutex mu_;
  std::condition_variable left_;
  bool closed_ = false;
  std::vector<std::thread::id> inside_;  // one entry per pass, guarded by mu_
};

}  // namespace rtcbase
