#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// What an ended object's memory outlives: the SDK's callbacks under way.
//
// An application may end an object (a release, the engine's uninit) from
// inside a callback, its own or another object's, and go on calling that
// object in the same callback; so may any other callback under way at that
// moment on another thread. The ended object answers those calls as ended
// (1015), and its memory must still be there: it is freed only once every
// callback that was under way when its last reference went has returned.
// Callbacks that begin later do not hold it back, so it is freed however
// busy the media threads stay.
//
// A callback here is every call the SDK makes into the application or into
// its own media objects from its threads: a listener call (marked where it is
// dispatched: the listener slots, the posted listener calls, the engine's
// listener calls; the C interface's callbacks run inside them), a render
// call (AppRenderCall) and a media call (a capture's or the compositor's
// tick, a decoding step, a stream session's report). Each is a
// CallbackUnderWay for its length.
//
// Nothing waits here: a free that must wait for callbacks is handed to the
// release thread when the last of them returns, on the thread that returns
// it, which never waits for it either. A free still waiting for callbacks
// when the process exits is left to the process's end.
//
// An object the application ends (RefCountedAfterCallbacks below) outlives
// more: a call that another thread entered before the end, or at the same
// moment, may not have read anything of the object yet (its reference
// included). Its memory therefore waits out a grace after the callbacks
// (kReleasedMemoryGraceMs) before it goes; what the end tears down (threads,
// sockets, media) goes at once, as before.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "zmtbase/refcount.h"

namespace rtcbase {

// Marks one SDK callback under way on the calling thread for its lifetime
// (scopes nest; each counts).
class CallbackUnderWay {
 public:
  CallbackUnderWay();
  ~CallbackUnderWay();
  CallbackUnderWay(const CallbackUnderWay&) = delete;
  CallbackUnderWay& operator=(const CallbackUnderWay&) = delete;

 private:
  // The period the callback began in (see RunAfterCallbacks).
  uint64_t began_;
};

// Runs work once no callback under way now, on any thread, is still running:
// at once on the caller's thread when none is (the caller is not inside one
// either), else on the release thread once the last of them has returned.
// Returns at once in either case but the first.
void RunAfterCallbacks(std::function<void()> work);

// How long a released object's memory outlives its last reference: long
// enough that no thread still stands at the entry of one of its calls (a
// call entered before the release, preempted before its first statement).
// Timed on the base clock (zmtbase/clock.h), by the release thread.
constexpr int64_t kReleasedMemoryGraceMs = 5000;

// Runs free on the release thread once kReleasedMemoryGraceMs of the base
// clock have passed (counted anew from the moment a test puts another clock
// in place, so never shorter), or at the process's exit, on the exiting
// thread, whichever comes first. The base library's own end waits for no
// grace, but no grace's free runs while its threads end. Returns at once.
void FreeAfterGrace(std::function<void()> free);

// How many frees wait out their grace or are running (tests): 0 once every
// free handed over so far has run.
size_t FreesInGrace();

// RefCountedObject (refcount.h) for an object the application ends and may
// still call: from inside the callback it ended it in, or from another
// thread that entered a call at the same moment (a room, an easy room, the
// broadcaster, an importer). Its last Release hands the delete to
// RunAfterCallbacks, and that delete waits out the grace besides
// (FreeAfterGrace): the object stays whole, answering as ended, until
// then. A call takes its reference with TryAddRef, which fails once the
// count has reached 0: the call then goes on without one, inside the grace,
// and answers from the object's own ended state. A plain AddRef at 0 (a
// reference taken by a call that found the object before its end, and given
// back meanwhile) hands the delete over again with its own last Release: one
// delete is handed over at a time, and it is handed to the grace only while
// no reference is held.
template <class T>
class RefCountedAfterCallbacks : public T {
 public:
  template <class... Args>
  explicit RefCountedAfterCallbacks(Args&&... args) : T(std::forward<Args>(args)...) {}
  int AddRef() const { return ++ref_count_; }
  bool TryAddRef() const { return IncrementUnlessGone(ref_count_); }
  int Release() const {
    const int left = --ref_count_;
    if (left == 0) handOver();
    return left;
  }
  bool HasOneRef() const { return ref_count_.load() == 1; }
  int RefCount() const { return ref_count_.load(); }

 protected:
  virtual ~RefCountedAfterCallbacks() = default;

 private:
  // Far below any count: a reference taken after the delete was handed to
  // the grace is a fault of its taker, never a second delete.
  static constexpr int kDeleting = -(1 << 30);

  void handOver() const {
    if (!handedOver_.exchange(true)) RunAfterCallbacks([this] { deleteUnlessHeld(); });
  }

  void deleteUnlessHeld() const {
    int none = 0;
    if (ref_count_.compare_exchange_strong(none, kDeleting)) {
      FreeAfterGrace([this] { delete this; });
      return;
    }
    // Held again (a call's own reference, kept past the callbacks waited
    // for): its last Release hands the delete over, or, if it came between
    // the two steps here, this does.
    handedOver_ = false;
    if (ref_count_.load() == 0) handOver();
  }

  mutable std::atomic<int> ref_count_{0};
  mutable std::atomic<bool> handedOver_{false};
};

// The deleter of a shared_ptr whose object is such an object (a cloud
// service): the delete goes through RunAfterCallbacks.
struct DeleteAfterCallbacks {
  template <class T>
  void operator()(T* object) const {
    RunAfterCallbacks([object] { delete object; });
  }
};

}  // namespace rtcbase
