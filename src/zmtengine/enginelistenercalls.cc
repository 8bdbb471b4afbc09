#include "zmtengine/enginelistenercalls.h"

#include <thread>
#include <utility>

#include "zmtbase/aftercallbacks.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/threadwait.h"

namespace rtcimp {

namespace {

// Never cleared or destroyed: a step never waits for another one, and the
// queue outlives every engine.
rtcbase::RtAsyncInvoker& stepInvoker() {
  static auto* invoker = new rtcbase::RtAsyncInvoker();
  return *invoker;
}

}  // namespace

EngineListenerCalls& EngineListenerCalls::instance() {
  static auto* calls = new EngineListenerCalls();
  return *calls;
}

void EngineListenerCalls::post(rtcbase::RtThread* thread, Kind kind, std::function<void()> call) {
  if (!thread || !call) return;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_calls.push_back(Entry{thread, kind, m_decision, std::move(call)});
  }
  stepInvoker().DoInvoke(thread, [this, thread] { runNext(thread); });
}

void EngineListenerCalls::postResult(rtcbase::RtThread* thread, uint64_t decision, std::function<void()> call) {
  if (!thread || !call) return;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_calls.push_back(Entry{thread, Kind::kResult, decision, std::move(call)});
  }
  stepInvoker().DoInvoke(thread, [this, thread] { runNext(thread); });
}

uint64_t EngineListenerCalls::supersede() {
  std::lock_guard<std::mutex> g(m_mutex);
  return ++m_decision;
}

bool EngineListenerCalls::isLatest(uint64_t decision) {
  std::lock_guard<std::mutex> g(m_mutex);
  return decision == m_decision;
}

bool EngineListenerCalls::takeLocked(rtcbase::RtThread* thread, Entry* out, uint64_t upTo) {
  for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
    if (it->thread != thread || it->decision > upTo) continue;
    *out = std::move(*it);
    m_calls.erase(it);
    return true;
  }
  return false;
}

EngineListenerCalls::Turn::Turn(EngineListenerCalls* calls) : m_calls(calls) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(calls->m_mutex);
  calls->m_turnFree.wait(g, [&] { return calls->m_turnDepth == 0 || calls->m_turnThread == me; });
  calls->m_turnThread = me;
  ++calls->m_turnDepth;
}

EngineListenerCalls::Turn::~Turn() {
  {
    std::lock_guard<std::mutex> g(m_calls->m_mutex);
    if (--m_calls->m_turnDepth > 0) return;
    m_calls->m_turnThread = std::thread::id();
  }
  m_calls->m_turnFree.notify_all();
}

void EngineListenerCalls::runNext(rtcbase::RtThread* thread) {
  Turn turn(this);
  Entry next;
  bool superseded = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Run already by end(): nothing left for this step.
    if (!takeLocked(thread, &next)) return;
    superseded = next.kind == Kind::kResult && next.decision != m_decision;
  }
  // A superseded init's outcome is dropped.
  if (superseded) return;
  rtcbase::CallbackUnderWay listenerCall;
  next.call();
}

void EngineListenerCalls::end(uint64_t decision) {
  rtcbase::RtThread* here = rtcbase::RtThread::Current();
  std::deque<Entry> dropped;
  {
    // Taken throughout: no call starts on another thread meanwhile, and one
    // running there now is waited for first (outside render calls only).
    if (!rtcbase::MayWaitForOtherThread("an engine's uninit waiting for a running listener call")) return;
    Turn turn(this);
    for (;;) {
      Entry next;
      {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!here || !takeLocked(here, &next, decision)) break;
      }
      if (next.kind == Kind::kResult) {
        dropped.push_back(std::move(next));
      } else {
        next.call();
      }
    }
    std::lock_guard<std::mutex> g(m_mutex);
    std::deque<Entry> kept;
    // Kept: a callback's answer, and what was posted after a later decision.
    for (Entry& e : m_calls) {
      const bool keep = e.kind == Kind::kCallback || e.decision > decision;
      (keep ? kept : dropped).push_back(std::move(e));
    }
    m_calls.swap(kept);
  }
  // What the dropped calls hold goes outside the locks.
  dropped.clear();
}

size_t EngineListenerCalls::queued() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_calls.size();
}

}  // namespace rtcimp
