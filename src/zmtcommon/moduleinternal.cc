#include "zmtcommon/moduleinternal.h"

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
  for (RtThread** t : {&m_mainThread, &m_workThread, &m_signalThread}) {
    if (*t) {
      (*t)->SignalThreadDestroyed.disconnect(this);
      *t = nullptr;
    }
  }
  delete m_invoker;
  m_invoker = nullptr;
  delete m_lock;
  m_lock = nullptr;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::~ModuleInternal this=" << this;
}

void ModuleInternal::initModule(RtThread* workThread, RtThread* signalThread) {
  if (isModuleInited()) return;
  m_mainThread = RtThread::mainThread();
  m_workThread = workThread ? workThread : m_mainThread;
  m_signalThread = signalThread ? signalThread : m_mainThread;
  if (m_signalThread && m_signalThread != m_mainThread) m_signalThread->Start();
  if (m_workThread && m_workThread != m_mainThread) m_workThread->Start();
  if (m_mainThread) m_mainThread->SignalThreadDestroyed.connect(this, &ModuleInternal::OnThreadDestroyedSignal);
  if (m_workThread && m_workThread != m_mainThread)
    m_workThread->SignalThreadDestroyed.connect(this, &ModuleInternal::OnThreadDestroyedSignal);
  if (m_signalThread && m_signalThread != m_mainThread)
    m_signalThread->SignalThreadDestroyed.connect(this, &ModuleInternal::OnThreadDestroyedSignal);
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::initModule sdk threads: mainThread=" << m_mainThread
                            << ",workThread=" << m_workThread << ",signalThread=" << m_signalThread
                            << " this=" << this;
}

void ModuleInternal::uninitModule() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::uninitModule this=" << this;
  if (m_invoker) {
    if (m_signalThread) m_invoker->Clear(m_signalThread);
    if (m_workThread) m_invoker->Clear(m_workThread);
    if (m_mainThread) m_invoker->Clear(m_mainThread);
    m_invoker->Clear();
  }
  for (RtThread** t : {&m_mainThread, &m_workThread, &m_signalThread}) {
    if (*t) {
      (*t)->SignalThreadDestroyed.disconnect(this);
      *t = nullptr;
    }
  }
}

bool ModuleInternal::isModuleInited() const {
  return m_mainThread != nullptr || m_workThread != nullptr || m_signalThread != nullptr;
}

bool ModuleInternal::sendToWork(const std::function<int()>& fn, int* result) {
  RtThread* work = nullptr;
  {
    CritScope scope(m_lock);
    work = m_workThread;
  }
  if (!work || work->isCurrent()) return false;
  bool ran = false;
  int rv = work->Send([&]() -> int {
    ran = true;
    return fn();
  });
  if (!ran) return false;
  *result = rv;
  return true;
}

void ModuleInternal::setWorkThread(RtThread* thread) {
  if (thread) m_workThread = thread;
}

void ModuleInternal::setSignalThread(RtThread* thread) {
  if (thread) m_signalThread = thread;
}

void ModuleInternal::OnThreadDestroyedSignal(RtThread* thread) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ModuleInternal::OnThreadDestroyedSignal destroyedThread=" << thread
                            << " this=" << this;
  if (m_mainThread == thread) m_mainThread = nullptr;
  if (m_signalThread == thread) m_signalThread = nullptr;
  if (m_workThread == thread) m_workThread = nullptr;
}

}  // namespace rtcimp
