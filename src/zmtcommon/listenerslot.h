#pragma once
// A module's listener together with the calls queued for it.
//
// A call posted for the listener reaches it only while that listener is still
// the module's when the call's turn comes on the signal thread: replacing the
// listener (with another one or with null) withdraws every call still queued
// for the old one, so an application that switches or clears its listener
// never hears a report meant for the previous one, and may free the old
// listener once the replacement has returned on the signal thread. Setting
// the listener that is already set withdraws nothing.
//
// The slot is read and written under the owner's module lock; the calls go
// through the module's ListenerPoster (ModuleInternal::postCallback with a
// slot), which uninitModule resets as well.
#include <functional>
#include <utility>

#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/safetyflag.h"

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
    return old;
  }

  // The call of method on the current listener with copies of args, which
  // does nothing once the listener has been replaced; empty without a
  // listener. Under the owner's lock.
  template <class LBase, class... MArgs, class... Args>
  std::function<void()> bind(void (LBase::*method)(MArgs...), Args&&... args) const {
    if (!m_listener) return nullptr;
    return [current = m_generation.flag(),
            call = rtcbase::RtBind(method, static_cast<LBase*>(m_listener), std::forward<Args>(args)...)] {
      if (current->alive()) call();
    };
  }

 private:
  L* m_listener = nullptr;
  rtcbase::SafetyFlag m_generation;
};

}  // namespace rtcimp
