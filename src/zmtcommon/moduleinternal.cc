/*
 * Ties an object to a main, a work and a signal thread and governs how long calls queued through
 * it stay deliverable. Binding fills the thread pointers under the lock, and the posting helpers
 * read them under that same lock, so unbinding stops new listener calls at once. Outcomes take a
 * separate path through m_listenerThread, which outlasts an unbinding and is cut off by
 * endOutcomes or by that thread's end.
 */
#include "zmtcommon/moduleinternal.h"

#include <algorithm>

namespace rtcimp {

ModuleInternal::ModuleInternal()
    : m_invoker(new RtAsyncInvoker(this)),
      m_mainThread(nullptr),
      m_workThread(nullptr),
      m_signalThread(nullptr),
      m_lock(new CriticalSection()) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::ModuleInternal this=" << this;
}

ModuleInternal::~ModuleInternal() {
  // Waits for a thread-destroyed report running on another thread: it uses the lock.
  disconnect_all();
  m_mainThread = m_workThread = m_signalThread = nullptr;
  // The invoker goes before the lock, since closures queued on it may take that lock.
  delete m_invoker;
  m_invoker = nullptr;
  delete m_lock;
  m_lock = nullptr;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::~ModuleInternal this=" << this;
}

void ModuleInternal::initModule(RtThread* workThread, RtThread* signalThread) {
  CritScope scope(m_lock);
  // A bound object keeps its threads until uninitModule. This check takes m_lock a second time, so
  // the lock has to be recursive.
  if (isModuleInited()) return;
  m_mainThread = RtThread::mainThread();
  m_workThread = workThread ? workThread : m_mainThread;
  m_signalThread = signalThread ? signalThread : m_mainThread;
  if (m_signalThread && m_signalThread != m_mainThread) m_signalThread->Start();
  if (m_workThread && m_workThread != m_mainThread) m_workThread->Start();
  // Roles may share a thread: with a null workThread the list is main, main, signal, and
  // watchThread connects main just once.
  for (RtThread* t : {m_mainThread, m_workThread, m_signalThread}) watchThread(t);
  if (m_signalThread) m_listenerThread = m_signalThread;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::initModule sdk threads: mainThread=" << m_mainThread
                            << ",workThread=" << m_workThread << ",signalThread=" << m_signalThread
                            << " this=" << this;
}

void ModuleInternal::uninitModule() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::uninitModule this=" << this;
  {
    // From here on nothing is posted: postCallback reads the threads under the lock.
    CritScope scope(m_lock);
    m_listenerCalls.reset();
    m_mainThread = m_workThread = m_signalThread = nullptr;
    // The listener thread stays, for the outcomes still owed: its end is
    // still heard of.
    std::vector<RtThread*> kept;
    for (RtThread* t : m_watched) {
      if (t == m_listenerThread) {
        // The entry stays along with its connection, so binding the same thread again finds it and
        // does not connect twice.
        kept.push_back(t);
      } else {
        t->SignalThreadDestroyed.disconnect(this);
      }
    }
    m_watched.swap(kept);
  }
  // Runs after the lock is released: a closure being waited for may itself need m_lock.
  m_invoker->Clear();
}

bool ModuleInternal::isModuleInited() const {
  CritScope scope(m_lock);
  return m_mainThread != nullptr || m_workThread != nullptr || m_signalThread != nullptr;
}

RtThread* ModuleInternal::mainThread() const {
  CritScope scope(m_lock);
  return m_mainThread;
}

RtThread* ModuleInternal::workThread() const {
  CritScope scope(m_lock);
  return m_workThread;
}

RtThread* ModuleInternal::signalThread() const {
  CritScope scope(m_lock);
  return m_signalThread;
}

void ModuleInternal::setWorkThread(RtThread* thread) {
  CritScope scope(m_lock);
  if (thread) m_workThread = thread;
}

void ModuleInternal::setSignalThread(RtThread* thread) {
  CritScope scope(m_lock);
  if (!thread) return;
  m_signalThread = thread;
  m_listenerThread = thread;
  watchThread(thread);
}

void ModuleInternal::OnThreadDestroyedSignal(RtThread* thread) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::OnThreadDestroyedSignal destroyedThread=" << thread
                            << " this=" << this;
  CritScope scope(m_lock);
  // One thread can hold several roles, so every pointer is compared rather than stopping at the
  // first match.
  if (m_mainThread == thread) m_mainThread = nullptr;
  if (m_signalThread == thread) m_signalThread = nullptr;
  if (m_workThread == thread) m_workThread = nullptr;
  if (m_listenerThread == thread) m_listenerThread = nullptr;
  // Without this, a new thread created at the same address would look already watched and never be
  // connected.
  m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), thread), m_watched.end());
}

void ModuleInternal::watchThread(RtThread* thread) {
  if (!thread || std::find(m_watched.begin(), m_watched.end(), thread) != m_watched.end()) return;
  thread->SignalThreadDestroyed.connect(this, &ModuleInternal::OnThreadDestroyedSignal);
  m_watched.push_back(thread);
}

void ModuleInternal::postOutcomeLocked(const char* name, std::function<void()> call) {
  if (!call) return;
  if (m_outcomesEnded || !m_listenerThread) {
    ZMT_LOG(rtcbase::LS_INFO) << name << ": not reported, "
                              << (m_outcomesEnded ? "the object has ended" : "no listener thread") << " this=" << this;
    return;
  }
  m_outcomes.post(m_listenerThread, std::move(call));
}

void ModuleInternal::endOutcomes() {
  CritScope scope(m_lock);
  // The reset drops just what is queued now; the flag turns away later outcomes, and nothing sets
  // it back, not even a new initModule.
  m_outcomesEnded = true;
  m_outcomes.reset();
}

}  // namespace rtcimp
