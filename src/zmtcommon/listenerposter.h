#pragma once
// Listener calls posted to a thread without anyone ever waiting for them.
//
// An RtAsyncInvoker waits, when cleared, for a closure of its own that runs on
// another thread. For a listener call that is a trap: a listener that leaves
// or releases the room from inside the call waits for the work thread, which
// may at that moment be clearing the module (a leave uninitialises the
// modules) and so would wait for the listener. Calls posted here go through one
// invoker that lives as long as the process; an owner drops its queued calls
// by reset(), which never waits. A call bound to a listener runs only if no
// reset came between its post and its turn, so the owner resets whenever the
// listener may go away (a new listener, leave, release, uninit).
// ModuleInternal holds one for every module's listener calls.
#include <functional>

#include "zmtbase/aftercallbacks.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/safetyflag.h"

namespace rtcimp {

class ListenerPoster {
 public:
  // post and reset are called under the owner's lock (the one that guards
  // its listener).
  void post(rtcbase::RtThread* thread, std::function<void()> call) {
    if (!thread) return;
    invoker().DoInvoke(thread, [alive = m_safety.flag(), call = std::move(call)] {
      if (!alive->alive()) return;
      // A listener call: what it ends stays in memory until it has returned
      // (zmtbase/aftercallbacks.h).
      rtcbase::CallbackUnderWay listenerCall;
      call();
    });
  }
  void reset() { m_safety.reset(); }

 private:
  static rtcbase::RtAsyncInvoker& invoker() {
    static auto* shared = new rtcbase::RtAsyncInvoker();
    return *shared;
  }

  rtcbase::SafetyFlag m_safety;
};

}  // namespace rtcimp
