#pragma once
// A module's listener together with the calls queued for it.
//
// The one rule of every module's setListener (the application's):
// - a listener that was replaced (by another one or by null) gets no call
//   that begins after setListener returned, and setting the listener that is
//   already set loses nothing;
// - called outside SDK callbacks (and not from inside the listener's own
//   call), it also returns only once no call of a replaced listener runs on
//   another thread, so the application may free that listener then;
// - called from inside a render call (zmtbase/apprendercall.h) it replaces at
//   once and does not wait: the listener call it would wait for may itself
//   wait for the work thread, which may wait for this render. The replaced
//   listener may still be inside a call on the signal thread; the next
//   setListener made outside callbacks (any listener, the same or null)
//   waits for that call, and so tells the application when it may free it;
// - a first listener, or the same one again with no such replacement
//   outstanding, never waits: a caller may hold a lock a running call takes.
//
// A call posted for the listener reaches it only while that listener is still
// the module's when the call's turn comes on the signal thread: replacing the
// listener withdraws every call still queued for the old one.
//
// The SDK's own objects that listen to a module (the easy room and the
// broadcaster listen to their room's modules) set a retained listener: each
// call holds a reference to it, so replacing it never waits (it is not the
// application's to free, and its own teardown may run while one of its calls
// waits for that teardown's object). RetainedListenerHost is how they reach
// a module's slot.
//
// The slot is read and written under the owner's lock; the calls go through
// the module's ListenerPoster (ModuleInternal::postCallback with a slot),
// which uninitModule resets as well, or are made at once by the owner
// (ListenerSlot::bindCall, then the call outside the owner's lock).
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "zmtbase/aftercallbacks.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/safetyflag.h"
#include "zmtbase/threadwait.h"
#include "zmtcommon/callsequence.h"

namespace rtcimp {

template <class L>
class ListenerSlot {
 public:
  ListenerSlot() = default;
  ListenerSlot(const ListenerSlot&) = delete;
  ListenerSlot& operator=(const ListenerSlot&) = delete;

  // Under the owner's lock.
  L* get() const { return m_listener; }

  // Stores listener and answers the previous one; calls queued for a
  // different previous listener will not be delivered. Under the owner's lock.
  L* replace(L* listener) {
    L* old = m_listener;
    if (old != listener) m_generation.reset();
    m_listener = listener;
    m_keep = nullptr;
    return old;
  }

  // Stores an SDK object's listener whose calls hold keep (see above); never
  // owes a wait. Under the owner's lock.
  L* replaceRetained(L* listener, std::shared_ptr<void> keep) {
    L* old = replace(listener);
    m_keep = listener ? std::move(keep) : nullptr;
    return old;
  }

  // The application's setListener (the rule above): replace, and answer
  // whether the caller must then wait (waitForRunningCall, after letting go
  // of the owner's lock). insideRender: the caller is inside a render call.
  // *previous gets the previous listener. Under the owner's lock.
  bool set(L* listener, bool insideRender, L** previous) {
    // A retained listener's calls keep it alive: nothing to wait for.
    const bool oldIsApps = m_keep == nullptr;
    L* old = replace(listener);
    if (previous) *previous = old;
    const bool replacedApps = old && old != listener && oldIsApps;
    if (insideRender) {
      if (replacedApps) m_waitOwed = true;
      return false;
    }
    const bool wait = replacedApps || m_waitOwed;
    m_waitOwed = false;
    return wait;
  }

  // The whole setListener of an owner that guards the slot with lock: set
  // under the lock, then, outside it, the wait set asked for. *previous gets
  // the replaced listener.
  void assign(CriticalSection* lock, L* listener, bool insideRender, L** previous = nullptr) {
    assignUnlessEnded(lock, listener, insideRender, previous, [] { return false; });
  }

  // The same for an owner whose end lets go of the slot's listener under
  // lock, after deciding the end: ended (asked under lock) tells whether the
  // end was decided. A listener given once it was is refused (false, nothing
  // changes); one set before is the end's to let go. Null is always taken.
  template <class Ended>
  bool assignUnlessEnded(CriticalSection* lock, L* listener, bool insideRender, L** previous, Ended ended) {
    bool wait = false;
    {
      CritScope hold(lock);
      if (listener && ended()) return false;
      wait = set(listener, insideRender, previous);
    }
    if (wait) waitForRunningCall();
    return true;
  }

  // The call of method on the current listener with copies of args, which
  // does nothing once the listener has been replaced; empty without a
  // listener. Under the owner's lock.
  template <class LBase, class... MArgs, class... Args>
  std::function<void()> bind(void (LBase::*method)(MArgs...), Args&&... args) const {
    if (!m_listener) return nullptr;
    return guarded(rtcbase::RtBind(method, static_cast<LBase*>(m_listener), std::forward<Args>(args)...));
  }

  // The same for a call written as fn(listener).
  template <class F>
  std::function<void()> bindCall(F fn) const {
    if (!m_listener) return nullptr;
    return guarded([listener = m_listener, fn = std::move(fn)] { fn(listener); });
  }

  // Returns once no call bound here runs any more, unless the caller is the
  // thread running it (a listener replacing itself). Called after replace,
  // without the owner's lock: a running call may need it. Never inside a
  // render call (the one check of cross-thread waits refuses it there).
  void waitForRunningCall() const { waitOut(m_running); }

  // waitForRunningCall, made by the caller once it has left every turn of a
  // call sequence (CallSequence::waitAfterTurn): a teardown that replaced the
  // listener in its turn never waits there for a listener call (that call may
  // be waiting for the turn); the caller that waits for the teardown does,
  // before it returns to the application. Nobody waits when nobody waits for
  // the teardown (it was queued from a render call).
  void waitAfterTurn() const {
    CallSequence::waitAfterTurn([running = m_running] { waitOut(running); });
  }

 private:
  static void waitOut(const std::shared_ptr<std::recursive_mutex>& running) {
    if (!rtcbase::MayWaitForOtherThread("waiting for a running listener call")) return;
    std::lock_guard<std::recursive_mutex> hold(*running);
  }

  template <class C>
  std::function<void()> guarded(C call) const {
    return [current = m_generation.flag(), running = m_running, keep = m_keep, call = std::move(call)] {
      std::lock_guard<std::recursive_mutex> hold(*running);
      if (!current->alive()) return;
      // What the listener ends from inside the call stays in memory until it
      // has returned (zmtbase/aftercallbacks.h).
      rtcbase::CallbackUnderWay listenerCall;
      call();
    };
  }

  L* m_listener = nullptr;
  // A retained listener's reference (null for the application's listeners).
  std::shared_ptr<void> m_keep;
  // A replacement made inside a render call has not been waited for.
  bool m_waitOwed = false;
  rtcbase::SafetyFlag m_generation;
  // Held while a call bound here runs; shared with the calls, which may
  // outlive the slot.
  std::shared_ptr<std::recursive_mutex> m_running = std::make_shared<std::recursive_mutex>();
};

// What a module offers the SDK's own objects: its listener slot set to a
// retained listener (ListenerSlot::replaceRetained); never waits. Null clears.
template <class L>
class RetainedListenerHost {
 public:
  virtual void setRetainedListener(L* listener, std::shared_ptr<void> keep) = 0;

 protected:
  ~RetainedListenerHost() = default;
};

// Sets object's listener as a retained one when object offers it (an SDK
// module), else through setListener. False when object is null.
template <class L, class M>
bool SetRetainedListener(M* object, L* listener, std::shared_ptr<void> keep) {
  if (!object) return false;
  if (auto* host = dynamic_cast<RetainedListenerHost<L>*>(object)) {
    host->setRetainedListener(listener, std::move(keep));
  } else {
    object->setListener(listener);
  }
  return true;
}

}  // namespace rtcimp
