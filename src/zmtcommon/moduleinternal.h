#pragma once
// Base of every engine object that owns threads and reports to a listener.
#include <functional>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include "zmtbase/apprendercall.h"
#include "zmtbase/criticalsection.h"
#include "zmtcommon/listenerposter.h"
#include "zmtcommon/listenerslot.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/sigslot.h"

namespace rtcimp {

using rtcbase::RtAsyncInvoker;
using rtcbase::RtThread;

namespace detail {
template <class T, class = void>
struct Streamable : std::false_type {};
template <class T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <class T>
void logArg(std::ostream& os, const T& v) {
  if constexpr (Streamable<T>::value) {
    os << ", " << v;
  } else {
    os << ", {..}";
  }
}
}  // namespace detail

class ModuleInternal : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  ModuleInternal();
  ~ModuleInternal() override;
  ModuleInternal(const ModuleInternal&) = delete;
  ModuleInternal& operator=(const ModuleInternal&) = delete;

  // Binds the object to its threads; null ones become the main thread.
  void initModule(RtThread* workThread, RtThread* signalThread);
  // Forgets the threads (under the lock), then drops pending closures and
  // waits for one that runs on another thread (RtAsyncInvoker::Clear): call
  // it without holding the module's lock. The listener calls queued are
  // dropped, the outcomes not (postOutcome).
  void uninitModule();
  bool isModuleInited() const;
  void setWorkThread(RtThread* thread);
  void setSignalThread(RtThread* thread);
  virtual void OnThreadDestroyedSignal(RtThread* thread);

  // The thread pointers are written and read under the lock.
  RtThread* mainThread() const;
  RtThread* workThread() const;
  RtThread* signalThread() const;
  CriticalSection* lock() const { return m_lock; }
  // Under the lock: the thread the listener's calls go to, also between an
  // unbinding and the next binding (the signal thread bound last, until it
  // ends); null before any binding.
  RtThread* listenerThreadLocked() const { return m_listenerThread; }

  // The object's end (its release, or the engine's uninit that frees it): the
  // outcomes queued and every later one are dropped, for good, and from now
  // on its setListener refuses a listener (setSlotListener). Never waits.
  void endOutcomes();

 protected:
  // The CallBack_ pattern: under the lock, binds the listener read from
  // listenerField to copies of args and queues the call on the signal thread.
  // Nothing is posted without a signal thread or a listener.
  template <class L, class LBase, class... MArgs, class... Args>
  void postCallback(const char* name, L* const& listenerField, void (LBase::*method)(MArgs...),
                    Args&&... args) {
    CritScope scope(m_lock);
    L* listener = listenerField;
    if (rtcbase::RtLogMessage::Loggable(rtcbase::LS_INFO)) {
      rtcbase::RtLogMessage msg(__FILE__, __LINE__, rtcbase::LS_INFO);
      msg.stream() << name << " listener=" << static_cast<const void*>(listener);
      (detail::logArg(msg.stream(), args), ...);
    }
    if (m_signalThread && listener) {
      m_listenerCalls.post(m_signalThread,
                           rtcbase::RtBind(method, static_cast<LBase*>(listener), std::forward<Args>(args)...));
    }
  }

  // The same for a listener kept in a ListenerSlot: the call runs only while
  // that listener is still the slot's (see listenerslot.h).
  template <class L, class LBase, class... MArgs, class... Args>
  void postCallback(const char* name, ListenerSlot<L>& slot, void (LBase::*method)(MArgs...), Args&&... args) {
    CritScope scope(m_lock);
    if (rtcbase::RtLogMessage::Loggable(rtcbase::LS_INFO)) {
      rtcbase::RtLogMessage msg(__FILE__, __LINE__, rtcbase::LS_INFO);
      msg.stream() << name << " listener=" << static_cast<const void*>(slot.get());
      (detail::logArg(msg.stream(), args), ...);
    }
    if (m_signalThread && slot.get()) {
      m_listenerCalls.post(m_signalThread, slot.bind(method, std::forward<Args>(args)...));
    }
  }
  // The same for a call written as fn(listener).
  template <class L, class F>
  void postCallbackTo(const char* name, ListenerSlot<L>& slot, F fn) {
    CritScope scope(m_lock);
    ZMT_LOG(rtcbase::LS_INFO) << name << " listener=" << static_cast<const void*>(slot.get()) << " this=" << this;
    if (m_signalThread && slot.get()) m_listenerCalls.post(m_signalThread, slot.bindCall(std::move(fn)));
  }

  // The outcome of a call the object accepted (it answered 0): every such
  // call is reported exactly once (zmtcallbacks.h). Queued like postCallback
  // with a slot, but on the listener thread the object was bound to last,
  // also once uninitModule has unbound it (a leave unbinds a room's modules,
  // and the calls queued behind it fail in their turn), and never dropped by
  // uninitModule or dropListenerCalls. It reaches the listener unless that
  // listener was replaced (setListener) before its turn, or the object's
  // outcomes were ended (endOutcomes: its release, the engine's uninit).
  template <class L, class LBase, class... MArgs, class... Args>
  void postOutcome(const char* name, ListenerSlot<L>& slot, void (LBase::*method)(MArgs...), Args&&... args) {
    CritScope scope(m_lock);
    if (rtcbase::RtLogMessage::Loggable(rtcbase::LS_INFO)) {
      rtcbase::RtLogMessage msg(__FILE__, __LINE__, rtcbase::LS_INFO);
      msg.stream() << name << " listener=" << static_cast<const void*>(slot.get());
      (detail::logArg(msg.stream(), args), ...);
    }
    postOutcomeLocked(name, slot.bind(method, std::forward<Args>(args)...));
  }
  // The same for an outcome written as fn(listener).
  template <class L, class F>
  void postOutcomeTo(const char* name, ListenerSlot<L>& slot, F fn) {
    CritScope scope(m_lock);
    ZMT_LOG(rtcbase::LS_INFO) << name << " listener=" << static_cast<const void*>(slot.get()) << " this=" << this;
    postOutcomeLocked(name, slot.bindCall(std::move(fn)));
  }
  // The same for a call that reaches no listener slot (a join's callback).
  void postOutcomeCall(const char* name, std::function<void()> call) {
    CritScope scope(m_lock);
    postOutcomeLocked(name, std::move(call));
  }
  // Replaces the slot's listener under the lock, withdrawing the calls queued
  // for a different previous one; logs "<what> m_listener=<old>,listener=<new>".
  // The module's own clearing (leave, release, uninit) uses this form: it
  // never waits, since it may run while a listener call waits for it.
  // Answers the previous listener.
  template <class L>
  L* replaceListener(const char* what, ListenerSlot<L>& slot, L* listener) {
    CritScope scope(m_lock);
    L* old = slot.replace(listener);
    ZMT_LOG(rtcbase::LS_INFO) << what << " m_listener=" << static_cast<const void*>(old)
                              << ",listener=" << static_cast<const void*>(listener) << " this=" << this;
    return old;
  }
  // The application's setListener, by the rule in listenerslot.h: replaces
  // the listener; outside render calls, when another listener was replaced
  // (or one replaced from inside a render call was not waited for yet),
  // waits for a call of the slot that runs on another thread now. From
  // inside a render call it never waits. Once the object's end has ended its
  // reports (endOutcomes, under the same lock) a listener is refused: 1015,
  // nothing changes; one set before is the end's to let go. Else 0.
  template <class L>
  int setSlotListener(const char* what, ListenerSlot<L>& slot, L* listener) {
    L* old = nullptr;
    if (!slot.assignUnlessEnded(m_lock, listener, AppRenderCall::inside(), &old, [this] { return m_outcomesEnded; })) {
      ZMT_LOG(rtcbase::LS_INFO) << what << " listener=" << static_cast<const void*>(listener)
                                << " refused: the object has ended this=" << this;
      return rtcbase::result::kWrongState;
    }
    ZMT_LOG(rtcbase::LS_INFO) << what << " m_listener=" << static_cast<const void*>(old)
                              << ",listener=" << static_cast<const void*>(listener) << " this=" << this;
    return rtcbase::result::kOk;
  }
  // An SDK object's listener (RetainedListenerHost): replaced, never waited
  // for; refused as above once the object has ended.
  template <class L>
  void setRetainedSlotListener(const char* what, ListenerSlot<L>& slot, L* listener, std::shared_ptr<void> keep) {
    CritScope scope(m_lock);
    if (listener && m_outcomesEnded) {
      ZMT_LOG(rtcbase::LS_INFO) << what << " listener=" << static_cast<const void*>(listener)
                                << " refused: the object has ended this=" << this;
      return;
    }
    L* old = slot.replaceRetained(listener, std::move(keep));
    ZMT_LOG(rtcbase::LS_INFO) << what << " m_listener=" << static_cast<const void*>(old)
                              << ",listener=" << static_cast<const void*>(listener) << " this=" << this;
  }

  // Queues a listener call on the signal thread (under the lock, like
  // postCallback). Listener calls are never waited for: a listener may leave
  // or release its room from inside its call. dropListenerCalls, and
  // uninitModule, drop those still queued; one already running may finish.
  void postListenerCall(std::function<void()> call) {
    CritScope scope(m_lock);
    m_listenerCalls.post(m_signalThread, std::move(call));
  }
  void dropListenerCalls() {
    CritScope scope(m_lock);
    m_listenerCalls.reset();
  }

  // Queues a closure of this object on a thread; dropped by uninitModule.
  void postTo(RtThread* thread, std::function<void()> fn, int delayMs = 0) {
    if (!thread) return;
    if (delayMs > 0) {
      m_invoker->DoInvokeDelay(delayMs, thread, std::move(fn));
    } else {
      m_invoker->DoInvoke(thread, std::move(fn));
    }
  }

  RtAsyncInvoker* m_invoker;
  ListenerPoster m_listenerCalls;  // guarded by m_lock
  RtThread* m_mainThread;
  RtThread* m_workThread;
  RtThread* m_signalThread;
  CriticalSection* m_lock;

 private:
  // Under the lock: call (none without a listener) on the listener thread.
  void postOutcomeLocked(const char* name, std::function<void()> call);
  // Under the lock: thread's end reaches OnThreadDestroyedSignal (once).
  void watchThread(RtThread* thread);

  // The outcomes (postOutcome): uninitModule keeps them. Guarded by m_lock.
  ListenerPoster m_outcomes;
  bool m_outcomesEnded = false;
  // The signal thread bound last; an unbinding keeps it, its end clears it.
  RtThread* m_listenerThread = nullptr;
  // The threads whose end this object hears of.
  std::vector<RtThread*> m_watched;
};

}  // namespace rtcimp
