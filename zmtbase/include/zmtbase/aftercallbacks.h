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
// it, which never waits for it either. A free still waiting when the process
// exits is left to the process's end.
#include <atomic>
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

// RefCountedObject (refcount.h) whose last Release hands the delete to
// RunAfterCallbacks: an object the application ends and may still call from
// inside the callback it ended it in (a room, an easy room, the broadcaster,
// an importer). Such a call may take a reference of its own and give it back
// meanwhile (the count goes to 0 again): one delete is handed over at a time,
// and it deletes only while no reference is held; a reference still held
// then hands the delete over again with its own last Release.
template <class T>
class RefCountedAfterCallbacks : public T {
 public:
  template <class... Args>
  explicit RefCountedAfterCallbacks(Args&&... args) : T(std::forward<Args>(args)...) {}
  int AddRef() const { return ++ref_count_; }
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
  // Far below any count: a reference taken after the delete began is a
  // fault of its taker, never a second delete.
  static constexpr int kDeleting = -(1 << 30);

  void handOver() const {
    if (!handedOver_.exchange(true)) RunAfterCallbacks([this] { deleteUnlessHeld(); });
  }

  void deleteUnlessHeld() const {
    int none = 0;
    if (ref_count_.compare_exchange_strong(none, kDeleting)) {
      delete this;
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
