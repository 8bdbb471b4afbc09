#include "zmtrecord/restservice.h"

#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtengine/zmtengineimp.h"
#include "zmtrecord/requestcontext.h"

namespace rtcimp {

using rtcbase::LS_INFO;

RestService::RestService(const char* logScope)
    : m_logScope(logScope), m_sequence(logScope, {nullptr, CallSequence::Runs::kOnThread}) {
  ZMT_LOG(LS_INFO) << m_logScope << " created this=" << this;
}

RestService::~RestService() {
  // The service's own destructor unbound it already: answers use its members.
  uninitService();
  ZMT_LOG(LS_INFO) << m_logScope << " destroyed this=" << this;
}

int RestService::initService(qorin::zmt::IZMTEngine* engine, const char* name) {
  if (InputPointArgValid(engine) != 0) {
    ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");
    return kIllegalArgument;
  }
  m_zmtengine = static_cast<ZMTEngineImp*>(engine);
  return initRestFul(m_zmtengine->getServerConfig().restUri, m_zmtengine);
}

int RestService::uninitService() {
  // The operations queued from renders run (their requests are cancelled
  // below), and no later one runs: they use this object.
  m_sequence.finish();
  m_sequence.close();
  // Then no completion may start any more, and one under way has ended: it
  // uses this object and may post to the listener.
  stopCompletions();
  uninitRestFul();
  {
    CritScope scope(m_lock);
    const void* owner = m_invoker->owner();
    if (m_workThread) m_workThread->ClearInvoke(owner);
    if (m_mainThread) m_mainThread->ClearInvoke(owner);
    if (m_signalThread) m_signalThread->ClearInvoke(owner);
    m_listenerCalls.reset();
  }
  // Outside the lock: it waits for a closure of this object under way, which may take it.
  uninitModule();
  return 0;
}

void RestService::retire(bool mayWait) {
  if (m_retired.exchange(true)) return;
  ZMT_LOG(LS_INFO) << m_logScope << " retired this=" << this;
  endListener(mayWait);
}

int RestService::checkNotRetired(const char* name) {
  if (!m_retired.load()) return kOk;
  ZMT_LOG_FAILED_AS(name, "the service was released");
  return kWrongState;
}

void RestService::bindThreadsTo(const std::function<bool()>& listening) {
  std::lock_guard<std::mutex> order(m_bindOrder);
  bool unbind = false;
  {
    CritScope scope(m_lock);
    const bool wanted = listening();
    if (wanted && !isModuleInited()) initModule(RtThread::sdkThread(), RtThread::mainThread());
    unbind = !wanted && isModuleInited();
  }
  // Outside the lock: it waits for a closure of this object under way, which
  // may take it. Such a closure never sets a listener, so m_bindOrder is safe
  // to hold.
  if (unbind) uninitModule();
  // The operations run on the work thread while bound, else on the caller's.
  m_sequence.setThread(workThread());
}

int RestService::inTurn(const char* name, unsigned int& callId, bool assignCallId,
                        std::function<int(unsigned int&)> op, std::function<int()> check,
                        std::function<void(unsigned int, int)> failed) {
  if (const int refused = checkNotRetired(name)) return refused;
  if (check) {
    if (const int refused = check()) {
      ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");
      return refused;
    }
  }
  if (!AppRenderCall::inside()) {
    // The caller waits: op may write the call id it gives out.
    return m_sequence.inTurn(name, [&op, &callId] { return op(callId); });
  }
  if (assignCallId && callId == 0) callId = generateCallId();
  const unsigned int given = callId;
  CallSequence::Report report;
  if (failed) report = [failed = std::move(failed), given](int result) { failed(given, result); };
  return m_sequence.inTurn(
      name,
      [op = std::move(op), given] {
        unsigned int id = given;
        return op(id);
      },
      nullptr, std::move(report));
}

int RestService::notOffered(const char* name, unsigned int callId, const std::string& details) {
  ZMT_LOG_FOR(LS_INFO, name) << "callId=" << callId << details << " this=" << this;
  if (const int refused = checkNotRetired(name)) return refused;
  return kNotImplemented;
}

int RestService::workingRoomsNotOffered(const char* operation, unsigned int callId, unsigned int begin,
                                        unsigned int count) {
  const std::string name = std::string(m_logScope) + "::" + operation;
  return notOffered(name.c_str(), callId, ",begindex = " + std::to_string(begin) + ",ncount = " + std::to_string(count));
}

int RestService::publishedVideosNotOffered(const char* operation, unsigned int callId, const std::string& roomId) {
  const std::string name = std::string(m_logScope) + "::" + operation;
  return notOffered(name.c_str(), callId, ",roomId=" + roomId);
}

scoped_refptr<RtHttpRequest> RestService::startIdRequest(const char* path, unsigned int& callId, bool assignCallId,
                                                         const std::string& id) {
  if (assignCallId && callId == 0) callId = generateCallId();
  scoped_refptr<RtHttpRequest> request = createRequest(idPath(path, id), callId);
  AttachRequestContext(request.get(), id);
  return request;
}

int RestService::checkWorking(const char* name) { return checkWorkingFor(m_zmtengine, name); }

int RestService::checkIdRequest(const char* name, unsigned int callId, const char* idName, const std::string& id) {
  ZMT_LOG_FOR(LS_INFO, name) << "callId=" << callId << "," << idName << "=" << id << " this=" << this;
  if (InputStringArgValid(id) != 0) {
    ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");
    return kIllegalArgument;
  }
  return checkWorking(name);
}

int RestService::checkPageRequest(const char* name, unsigned int callId, unsigned int begin, unsigned int count,
                                  const std::string& filter) {
  ZMT_LOG_FOR(LS_INFO, name) << "callId=" << callId << ",begindex=" << begin << ",ncount=" << count
                             << ",filter=" << filter << " this=" << this;
  if (count == 0) {
    ZMT_LOG_FAILED_AS(name, "ncount <= 0");
    return kIllegalArgument;
  }
  return checkWorking(name);
}

RestPath RestService::tokenPath(const char* path) {
  RestPath full(path);
  full.add("accessToken", getAccessToken());
  return full;
}

RestPath RestService::idPath(const char* path, const std::string& id) {
  RestPath full = tokenPath(path);
  full.add("id", id);
  return full;
}

RestPath RestService::pagePath(const char* path, unsigned int begin, unsigned int count, const std::string& filter) {
  RestPath full = tokenPath(path);
  full.add("begin", static_cast<int64_t>(begin)).add("count", static_cast<int64_t>(count)).add("filter", filter);
  return full;
}

bool RestService::takeAnswer(const char* name, RtHttpRequest* request, bool onlyWhileWorking,
                             const std::function<void(const JsonReader& data)>& readData, unsigned int* callId,
                             int* result) {
  if (!request) {
    ZMT_LOG_ASSERT_FAILED(name, "request");
    return false;
  }
  if (!takeRequest(request)) {
    // The service's teardown ended the request: its answer goes nowhere.
    ZMT_LOG_FAILED_AS(name, "the request was ended");
    return false;
  }
  if (onlyWhileWorking && !isAuthing()) {
    // The engine stopped working, or the service was unbound.
    ZMT_LOG_FAILED_AS(name, "!isAuthing()");
    return false;
  }
  ZMT_LOG_FOR(LS_INFO, name) << "callId=" << request->callID() << " this=" << this;
  *callId = static_cast<unsigned int>(request->callID());
  RestAnswer answer;
  *result = readAnswer(request, "result", "err", &answer);
  if (*result == 0 && readData) {
    JsonReader root(answer.root);
    readData(root.object("data"));
    if (!root.ok()) *result = answerTypeFailed(request, root);
  }
  return true;
}

void QueueServiceTeardown(std::function<void()> teardown) {
  ZMTEngineImp::RunInTurn("teardown of a cloud service", [teardown = std::move(teardown)] {
    teardown();
    return 0;
  });
}

namespace {

// Every holder made so far; holders are never destroyed.
std::mutex g_holdersMutex;
std::vector<ServiceHolderBase*>& holders() {
  static auto* all = new std::vector<ServiceHolderBase*>();
  return *all;
}

}  // namespace

void ServiceHolderBase::enlist() {
  std::lock_guard<std::mutex> g(g_holdersMutex);
  holders().push_back(this);
}

void ReleaseCloudServices(ListenerEnd end) {
  std::vector<ServiceHolderBase*> all;
  {
    std::lock_guard<std::mutex> g(g_holdersMutex);
    all = holders();
  }
  for (ServiceHolderBase* holder : all) holder->release(end);
}

}  // namespace rtcimp
