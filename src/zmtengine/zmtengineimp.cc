#include "zmtengine/zmtengineimp.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "livecast/avimporterimp.h"
#include "livecast/easyroommanager.h"
#include "livecast/livecastimp.h"
#include "room/roommanager.h"
#include "zmtbase/avcodecsoon.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"
#include "zmtbase/apprendercall.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/obtaingate.h"
#include "zmtengine/zmtversion.h"
#include "zmtrecord/requestcontext.h"
#include "zmtrecord/restservice.h"

namespace qorin {
namespace zmt {

namespace {
std::mutex g_engineMutex;
rtcimp::ZMTEngineImp* g_engine = nullptr;  // guarded by g_engineMutex
}  // namespace

IZMTEngine* IZMTEngine::Instance() {
  std::lock_guard<std::mutex> g(g_engineMutex);
  if (!g_engine) g_engine = new rtcimp::ZMTEngineImp();
  return g_engine;
}

namespace {

// Released engines, torn down and kept for the process: a pointer that
// another thread took from Instance() before the release may still be used
// at any time, and such a call answers 1015 rather than reaching freed
// memory. What an engine keeps once torn down is small. Guarded by
// g_engineMutex.
std::vector<rtcimp::ZMTEngineImp*>& keptEngines() {
  static auto* kept = new std::vector<rtcimp::ZMTEngineImp*>();
  return *kept;
}

// Takes engine out of Instance() when it is the one handed out: the next
// Instance() builds a fresh engine.
void TakeOutOfInstance(rtcimp::ZMTEngineImp* engine) {
  std::lock_guard<std::mutex> g(g_engineMutex);
  if (g_engine == engine) g_engine = nullptr;
}

void KeepReleasedEngine(rtcimp::ZMTEngineImp* engine) {
  std::lock_guard<std::mutex> g(g_engineMutex);
  keptEngines().push_back(engine);
}

}  // namespace

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_VERBOSE;
using rtcbase::LS_WARNING;


namespace {

// The engines' one sequence of calls: every engine of the process, so that a
// fresh engine's calls run after the teardown of the one released before it.
// Never destroyed: a teardown may be queued until the process ends.
CallSequence& engineTurns() {
  static auto* turns = new CallSequence("engine");
  return *turns;
}

// The inits and ends (init, uninit, release) of every engine, in the order
// of their decisions: each is decided and queued here in one step under
// decisionMutex, then awaited, so they run one at a time in decision order
// whichever threads decided them. Only they wait here: a room request or a
// cloud service's teardown, which objects the uninit ends may make while it
// waits for them, never waits for an init or an end.
CallSequence& decidedTurns() {
  static auto* turns = new CallSequence("engine's init and end");
  return *turns;
}

// The inits and ends decided, of every engine, whose turn has not ended
// (ZMTEngineImp::TurnCount): while one is, the objects the engines made are
// ones that turn ends (notWorkingAnswer).
std::atomic<int>& turnsDecided() {
  static auto* n = new std::atomic<int>(0);
  return *n;
}

std::mutex& decisionMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// What a decided turn answers the caller that waits for it; a caller that
// could not wait (a render call, or a wait the thread guard refused) leaves
// it, and the turn reports its own failure.
struct TurnAnswer {
  std::mutex mutex;
  bool done = false;
  bool left = false;
  int result = 0;
};

// The room request a listed request carries, for the answer its end gives.
struct RoomRequestKind {
  int op = 0;
  bool callbackForm = false;
};

const char* roomOpName(int op) {
  static const char* const kNames[] = {"rtcimp::ZMTEngineImp::getRoomByRoomId",
                                       "rtcimp::ZMTEngineImp::getRoomByAppRoomId",
                                       "rtcimp::ZMTEngineImp::scheduleRoom", "rtcimp::ZMTEngineImp::cancelRoom",
                                       "rtcimp::ZMTEngineImp::getUsersCount"};
  return kNames[op];
}

// The service's room mode number of the mode word's two flags.
int roomModeNumber(const RoomInfo& info) {
  if (info.isMcu()) return info.isFreeMode() ? 1 : 2;
  return info.isFreeMode() ? 3 : 4;
}

// The room of a lookup answer.
RoomInfo roomInfoFromAnswer(const JsonReader& r) {
  RoomInfo info;
  info.roomId = r.text("room_id");
  info.topic = r.text("topic");
  info.roomName = info.topic;
  info.appRoomId = r.text("room_extend_id");
  info.ownerId = r.text("owner_id");
  info.hostId = r.text("host_id");
  info.hostPassword = r.text("host_password");
  info.maxAttendee = r.int32("attendee_max");
  info.maxAudio = r.int32("max_audio");
  info.maxVideo = r.int32("max_video");
  switch (r.int32("room_mode")) {
    case 1:
      info.setModeBits(qorin::zmt::rm_mcu);
      info.setModeBits(qorin::zmt::rm_free);
      break;
    case 2:
      info.setModeBits(qorin::zmt::rm_mcu);
      info.setModeBits(qorin::zmt::rm_host);
      break;
    case 3:
      info.setModeBits(qorin::zmt::rm_p2p);
      info.setModeBits(qorin::zmt::rm_free);
      break;
    case 4:
      info.setModeBits(qorin::zmt::rm_p2p);
      info.setModeBits(qorin::zmt::rm_host);
      break;
    default:
      break;
  }
  return info;
}

}  // namespace

int InitializeThread(bool createWorkThread, bool createSignalThread) {
  auto* engine = static_cast<ZMTEngineImp*>(IZMTEngine::Instance());
  CritScope scope(engine->m_lock);
  // The threads of a working engine do not change under it.
  ZMT_FAIL_IF(engine->status() != RestFulClient::Status_idle, kWrongState);
  if (createWorkThread && !engine->m_ownWorkThread) {
    engine->m_ownWorkThread.reset(new RtThread());
    engine->m_ownWorkThread->SetName("zmtengine_workthread");
    engine->m_ownWorkThread->Start();
  }
  if (createWorkThread) RtThread::setSdkThread(engine->m_ownWorkThread.get());
  if (createSignalThread && !engine->m_ownSignalThread) {
    engine->m_ownSignalThread.reset(new RtThread());
    engine->m_ownSignalThread->SetName("zmtengine_signalthread");
    engine->m_ownSignalThread->Start();
  }
  return kOk;
}

// ------------------------------------------------------------ lifecycle

// Counts a decided call from its decision to the end of its turn, also for
// a turn that is dropped unrun.
// The process-wide count goes up first and down last, so that whoever finds
// an engine not working by its own count finds the process-wide one too.
struct ZMTEngineImp::TurnCount {
  explicit TurnCount(std::atomic<int>& n) : count(n) {
    ++turnsDecided();
    ++count;
  }
  ~TurnCount() { end(); }
  void end() {
    if (ended.exchange(true)) return;
    --count;
    --turnsDecided();
  }
  std::atomic<int>& count;
  std::atomic<bool> ended{false};
};

ZMTEngineImp::ZMTEngineImp() : m_listener(nullptr), m_initResultPending(false) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "SDK_VER = " << GetVersionBase() << " this=" << this;
  initOptionDefaults();
}

ZMTEngineImp::~ZMTEngineImp() {
  // No completion may run on a half-destroyed engine.
  stopCompletions();
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
}

void ZMTEngineImp::release() {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "this=" << this;
  bool again = false;
  std::shared_ptr<TurnCount> counted;
  {
    // Decided against the getters that make what the end frees.
    ObtainGate::Deciding deciding;
    counted = std::make_shared<TurnCount>(m_endsPending);
    again = m_released.exchange(true);
  }
  if (again) {
    ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "released already" << " this=" << this;
    return;
  }
  // Decided at once: Instance() gives a fresh engine from now on, and this
  // one's later calls answer 1015 (m_released; the count ends with the turn).
  qorin::zmt::TakeOutOfInstance(this);
  // The teardown in its turn (from inside a render call: queued), after the
  // calls queued before it. The torn-down engine is kept, never freed: its
  // later calls, from any thread, answer 1015. A release's turn is never
  // skipped.
  qorin::zmt::KeepReleasedEngine(this);
  uint64_t decision = 0;
  decidedTurn(
      "release",
      [this, counted = std::move(counted)](uint64_t) {
        const int rv = uninitNow();
        endOwnThreads();
        counted->end();
        return rv;
      },
      nullptr, &decision);
  if (AppRenderCall::inside()) return;
  EngineListenerCalls::instance().end(decision);
}

bool ZMTEngineImp::isWorking() {
  return !m_released.load() && m_endsPending.load() == 0 && m_initsPending.load() == 0 && isAuthing();
}

int ZMTEngineImp::notWorkingAnswer() { return turnsDecided().load() > 0 ? kWrongState : kNotInitialized; }

int ZMTEngineImp::RunInTurn(const char* what, std::function<int()> fn) {
  return engineTurns().inTurn(what, std::move(fn));
}

int ZMTEngineImp::decidedTurn(const char* what, std::function<int(uint64_t decision)> turn,
                              std::function<void(uint64_t decision, int result)> failed, uint64_t* decided) {
  // The cloud services are out of their getters at once; their teardown
  // follows now, or (inside a render call) queued ahead of this turn.
  ReleaseCloudServices(ListenerEnd::kAsSetListener);
  auto answer = std::make_shared<TurnAnswer>();
  uint64_t decision = 0;
  uint64_t ticket = 0;
  {
    // An earlier init's outcome, queued or still to come, no longer answers;
    // the turn is queued in the order of the decision.
    std::lock_guard<std::mutex> g(decisionMutex());
    decision = EngineListenerCalls::instance().supersede();
    ticket = decidedTurns().queue([this, what, decision, caller = RtThread::Current(), turn = std::move(turn),
                                   failed = std::move(failed), answer] {
      // In the engines' sequence as every call: behind the calls queued
      // before it there. Any thread waiting for its turn may run it, so the
      // turn is told which thread the call was made on (endOwnThreads).
      const int result = engineTurns().inTurn(what, [this, &turn, decision, caller] {
        {
          CritScope scope(m_lock);
          m_turnCaller = caller;
        }
        const int rv = turn(decision);
        CritScope scope(m_lock);
        m_turnCaller = nullptr;
        return rv;
      });
      std::lock_guard<std::mutex> g(answer->mutex);
      if (!answer->left) {
        answer->result = result;
        answer->done = true;
        return;
      }
      if (result != kOk && failed) failed(decision, result);
    });
  }
  if (decided) *decided = decision;
  runDecidedHook(what);
  decidedTurns().await(ticket);
  std::lock_guard<std::mutex> g(answer->mutex);
  if (answer->done) return answer->result;
  answer->left = true;
  return kOk;
}

int ZMTEngineImp::checkNotReleased(const char* name) const {
  if (!m_released.load()) return kOk;
  ZMT_LOG_FAILED_AS(name, "the engine was released");
  return kWrongState;
}

void ZMTEngineImp::setThreads() {
  rtcbase::RtLogMessage::log2ServerEnabled(true);
  CritScope scope(m_lock);
  // Bound explicitly: the threads InitializeThread made, else the base
  // library's SDK thread and main thread.
  RtThread* work = m_ownWorkThread ? m_ownWorkThread.get() : RtThread::sdkThread();
  RtThread* signal = m_ownSignalThread ? m_ownSignalThread.get() : RtThread::mainThread();
  initModule(work, signal);
}

namespace {

// Guards both test hooks.
std::mutex g_initStartedHookMutex;
std::function<void()>& initStartedHook() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

std::function<void(const char*)>& decidedHook() {
  static auto* hook = new std::function<void(const char*)>();
  return *hook;
}

}  // namespace

void ZMTEngineImp::setDecidedHook(std::function<void(const char* what)> hook) {
  std::lock_guard<std::mutex> g(g_initStartedHookMutex);
  decidedHook() = std::move(hook);
}

void ZMTEngineImp::runDecidedHook(const char* what) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard<std::mutex> g(g_initStartedHookMutex);
    hook = decidedHook();
  }
  if (hook) hook(what);
}

void ZMTEngineImp::setInitStartedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_initStartedHookMutex);
  initStartedHook() = std::move(hook);
}

void ZMTEngineImp::runInitStartedHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(g_initStartedHookMutex);
    hook = initStartedHook();
  }
  if (hook) hook();
}

int ZMTEngineImp::beginInit(const char* name) {
  {
    // The base library is held with the status, under the lock under which
    // uninitNow gives it back: an uninit running beside this init (the
    // engine's turns may) gives back only a count this init took, never the
    // application's (its own main loop and SDK thread would stop under it,
    // and the next start would make whichever thread called it the main
    // thread, which nobody pumps).
    CritScope scope(m_lock);
    if (!m_holdsBase) {
      rtcbase::InitZmtBase();
      m_holdsBase = true;
    }
    m_status = Status_initing;
  }
  runInitStartedHook();
  switchOffInjectedMicrophone();
  setThreads();
  // Before any join can start a library's loading: a call a render queues
  // later runs there without waiting for the thread's start.
  CallSequence::startCallsThread();
  ZMT_FAIL_IF_AS(name, !workThread(), kIllegalArgument);
  ZMT_FAIL_IF_AS(name, !signalThread(), kIllegalArgument);
  return kOk;
}

int ZMTEngineImp::runOnWork(const std::function<int()>& fn) {
  RtThread* work = workThread();
  if (!work || work->isCurrent()) return fn();
  bool ran = false;
  const int rv = work->Send([&]() -> int {
    ran = true;
    return fn();
  });
  if (ran) return rv;
  // The thread took no work (it is ending): here, but never on a render
  // thread, whose calls come here only in their turn.
  return AppRenderCall::inside() ? kWrongState : fn();
}

int ZMTEngineImp::inTurn(const char* what, std::function<int()> fn, CallSequence::Report failed) {
  return engineTurns().inTurn(what, std::move(fn), nullptr, std::move(failed));
}

int ZMTEngineImp::initTurn(const char* what, std::function<int()> init, IListener* listener,
                           IListener* failureListener) {
  // Counted first: isWorking answers false from here on, so IRoom::obtain
  // and IEasyRoom::obtain hand out nothing that the init's turn frees (an
  // obtain under way lists its object first: the init's turn ends it).
  std::shared_ptr<TurnCount> counted;
  {
    ObtainGate::Deciding deciding;
    counted = std::make_shared<TurnCount>(m_initsPending);
  }
  if (listener) {
    // The init's listener from its decision on. A request a render call
    // queues meanwhile is accepted (an init is to come) and may run beside
    // the turn, which another thread runs: refused while the engine is not
    // working, or ended by the turn, it is answered here, never to nobody.
    CritScope scope(m_lock);
    m_listener = listener;
  }
  std::function<void(uint64_t, int)> failed;
  if (failureListener) {
    failed = [this, failureListener](uint64_t decision, int result) {
      reportInitFailure(failureListener, decision, result);
    };
  }
  return decidedTurn(
      what,
      [this, counted = std::move(counted), init = std::move(init)](uint64_t decision) -> int {
        // Turns run in decision order. The latest decision holds: an init
        // decided before it does nothing (its outcome is superseded, never
        // reported), since the later decision's turn comes next and would
        // end what this one starts. Nothing is taken for it: no base count,
        // no status.
        if (!EngineListenerCalls::instance().isLatest(decision)) {
          ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "init superseded before its turn" << " this=" << this;
          counted->end();
          return kOk;
        }
        // The working engine ends first. The decision's count ends with it:
        // from here on isWorking answers by the engine's own status, and the
        // init's answer (onInitResult, which may come before init returns)
        // meets the new engine working.
        if (m_status.load() > Status_idle) uninitNow(/*keepListener=*/true);
        {
          CritScope scope(m_lock);
          m_initDecision = decision;
        }
        counted->end();
        const int rv = init();
        // An application that makes an engine will use media: libavcodec
        // loads from here on, so that no first picture waits for it. After
        // the init's own threads (the engine's, the HTTP engine's): their
        // starts would wait for the loading; the join's take spares.
        if (rv == kOk) rtcbase::OpenAvCodecSoon();
        return rv;
      },
      std::move(failed));
}

void ZMTEngineImp::reportInitFailure(IListener* listener, uint64_t decision, int result) {
  ZMT_LOG_MEMBER(LS_WARNING, kLogScope) << "an init queued from a render call failed: " << result << " this=" << this;
  RtThread* signal = signalThread();
  if (!signal) signal = RtThread::mainThread();
  EngineListenerCalls::instance().postResult(signal, decision, [listener, result] { listener->onInitResult(result); });
}

int ZMTEngineImp::init(IListener* listener, const std::string& serverUri, const std::string& accessKey,
                       const std::string& secretKey) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << " listener = " << static_cast<const void*>(listener)
                                     << ",severuri = " << RestFulClient::redactPath(serverUri)
                                     << ", accessKey = " << accessKey << " this=" << this;
  ZMT_RETURN_IF_FAILED(checkNotReleased("rtcimp::ZMTEngineImp::init"));
  // Every argument is checked before a working engine is torn down, and
  // answered at once wherever the call comes from.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(listener));
  if (accessKey.empty()) {
    ZMT_LOG_MEMBER(LS_ERROR, kLogScope) << "accessKey is empty." << " this=" << this;
    return kIllegalArgument;
  }
  if (secretKey.empty()) {
    ZMT_LOG_MEMBER(LS_ERROR, kLogScope) << "secretKey is empty." << " this=" << this;
    return kIllegalArgument;
  }
  ZMT_FAIL_IF(!RestFulClient::isUsableServerUrl(serverUri), kIllegalArgument);
  return initTurn(
      "init", [this, listener, serverUri, accessKey, secretKey] { return initWithKeys(listener, serverUri, accessKey, secretKey); },
      listener, listener);
}

int ZMTEngineImp::initWithKeys(IListener* listener, const std::string& serverUri, const std::string& accessKey,
                               const std::string& secretKey) {
  if (const int rv = beginInit("rtcimp::ZMTEngineImp::init")) return rv;
  {
    CritScope scope(m_lock);
    m_listener = listener;
    m_initResultPending = true;
  }
  {
    CritScope scope(&m_optionLock);
    m_options.tokenRefresh = true;
  }
  UpdateTokenTimer();
  // Here, not on the work thread: the authentication request is listed
  // under the engine's lock, under which uninitNow ends it.
  return AuthRestFulClient::initRestFul(serverUri, accessKey, secretKey);
}

int ZMTEngineImp::init(IListener* listener, const std::string& serverUri, const std::string& token) {
  // The token itself is never logged.
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << " listener = " << static_cast<const void*>(listener)
                                     << ",severuri = " << RestFulClient::redactPath(serverUri)
                                     << ", token length = " << token.size() << " this=" << this;
  ZMT_RETURN_IF_FAILED(checkNotReleased("rtcimp::ZMTEngineImp::init"));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(listener));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(token));
  ZMT_FAIL_IF(!RestFulClient::isUsableServerUrl(serverUri), kIllegalArgument);
  return initTurn(
      "init", [this, listener, serverUri, token] { return initWithToken(listener, serverUri, token); }, listener,
      listener);
}

int ZMTEngineImp::initWithToken(IListener* listener, const std::string& serverUri, const std::string& token) {
  if (const int rv = beginInit("rtcimp::ZMTEngineImp::init")) return rv;
  ZMT_RETURN_IF_FAILED(runOnWork([&]() { return RestFulClient::initRestFul(serverUri, nullptr); }));
  {
    CritScope scope(m_lock);
    m_listener = listener;
    m_initResultPending = true;
  }
  setAccessToken(token);
  return getMcuConfigFromServer();
}

int ZMTEngineImp::initWithOEM(IListener* listener, const std::string& serverUrl, const std::string& oemName) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << " listener = " << static_cast<const void*>(listener)
                                     << ",serverurl = " << RestFulClient::redactPath(serverUrl)
                                     << ", oemName = " << oemName << " this=" << this;
  ZMT_RETURN_IF_FAILED(checkNotReleased("rtcimp::ZMTEngineImp::initWithOEM"));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(serverUrl));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(oemName));
  ZMT_FAIL_IF(!RestFulClient::isUsableServerUrl(serverUrl), kIllegalArgument);
  return initTurn("initWithOEM",
                  [this, listener, serverUrl, oemName] { return initWithPartner(listener, serverUrl, oemName); },
                  listener);
}

int ZMTEngineImp::initWithPartner(IListener* listener, const std::string& serverUrl, const std::string& oemName) {
  const char* accepted = std::getenv(kOemPartnerEnv);
  if (!accepted || !*accepted || oemName != accepted) {
    ZMT_LOG_MEMBER(LS_ERROR, kLogScope) << " no such oem partner. oemName = " << oemName << " this=" << this;
    return kAuthenticationFailed;
  }
  if (const int rv = beginInit("rtcimp::ZMTEngineImp::initWithOEM")) return rv;
  ZMT_RETURN_IF_FAILED(runOnWork([&]() { return RestFulClient::initRestFul(serverUrl, nullptr); }));
  CritScope scope(m_lock);
  m_listener = listener;
  {
    CritScope config(&m_optionLock);
    m_mcuConfig.roomServerUri = serverUrl;
    m_mcuConfig.isCluster = true;
  }
  m_status = Status_working;
  return 0;
}

int ZMTEngineImp::uninit() {
  ZMT_RETURN_IF_FAILED(checkNotReleased("rtcimp::ZMTEngineImp::uninit"));
  // Counted first: isWorking answers false from here on (an obtain under
  // way lists its object first: the uninit's turn ends it).
  std::shared_ptr<TurnCount> counted;
  {
    ObtainGate::Deciding deciding;
    counted = std::make_shared<TurnCount>(m_endsPending);
  }
  uint64_t decision = 0;
  const int rv = decidedTurn(
      "uninit",
      [this, counted = std::move(counted)](uint64_t decision) -> int {
        // As for an init (initTurn): an uninit decided before the latest
        // decision does nothing; it must not end an init decided after it.
        if (!EngineListenerCalls::instance().isLatest(decision)) {
          ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "uninit superseded before its turn" << " this=" << this;
          counted->end();
          return kOk;
        }
        const int result = uninitNow();
        counted->end();
        return result;
      },
      nullptr, &decision);
  if (!AppRenderCall::inside()) EngineListenerCalls::instance().end(decision);
  return rv;
}

void ZMTEngineImp::endRequestsLocked() {
  // Ended under the engine lock: an answer handler (under the same lock)
  // either took its request before, and answered, or finds it unlisted.
  std::vector<scoped_refptr<RtHttpRequest>> ended = endRequests();
  for (const scoped_refptr<RtHttpRequest>& request : ended) {
    std::unique_ptr<RoomRequestKind> kind = TakeRequestContext<RoomRequestKind>(request.get());
    if (!kind) continue;  // the authentication, the server information
    const auto op = static_cast<RoomOp>(kind->op);
    const unsigned int callId = static_cast<unsigned int>(request->callID());
    ZMT_LOG_FOR(LS_INFO, roomOpName(kind->op)) << "ended before its answer: callId=" << callId << " this=" << this;
    if (!kind->callbackForm) {
      reportRoomRequestFailure(op, callId, kWrongState);
      continue;
    }
    RoomCallback cb;
    if (!takeRoomCallback(nullptr, callId, op == RoomOp::kSchedule, &cb)) continue;
    RtThread* signal = m_signalThread ? m_signalThread : RtThread::mainThread();
    EngineListenerCalls::instance().post(signal, EngineListenerCalls::Kind::kCallback, [cb, callId] {
      if (cb.roomInfo) cb.roomInfo(callId, kWrongState, RoomInfo());
      if (cb.schedule) cb.schedule(callId, kWrongState, std::string());
    });
  }
}

int ZMTEngineImp::uninitNow(bool keepListener) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "ZMTEngineImp begin..." << " this=" << this;
  bool heldBase = false;
  {
    CritScope scope(m_lock);
    if (m_status.load() == Status_idle) {
      // An uninit before the release, or a second one: nothing is left to do
      // but let go of the listener an init decided meanwhile had set.
      ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "ZMTEngine is already uninitialized." << " this=" << this;
      if (!keepListener) m_listener = nullptr;
      return 0;
    }
    m_status = Status_idle;
    heldBase = std::exchange(m_holdsBase, false);
    m_initResultPending = false;
    {
      CritScope config(&m_optionLock);
      m_mcuConfig.clear();
    }
    // Every request this init started is over: a room request is answered
    // (1015) now, and a late answer of any is dropped.
    endRequestsLocked();
    m_roomCallbacks.clear();
    m_tokenTimerSafety.reset();
    AuthRestFulClient::uninitRestFul();
  }
  UninitInternal(heldBase, keepListener);
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "ZMTEngineImp end." << " this=" << this;
  return 0;
}

void ZMTEngineImp::switchOffInjectedMicrophone() {
  // The injected microphone is process-wide: an earlier init or room of the
  // process may have left it on, and it never outlives the init it served.
  if (FakeAudioCapturer::hasUsedCapturer() && FakeAudioCapturer::Instance()->isEnabled()) {
    ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "injected microphone switched off" << " this=" << this;
    FakeAudioCapturer::Instance()->enable(false);
  }
}

void ZMTEngineImp::UninitInternal(bool heldBase, bool keepListener) {
  ZMT_LOG_MEMBER(LS_VERBOSE, kLogScope) << "begin" << " this=" << this;
  {
    CritScope scope(m_lock);
    if (!keepListener) m_listener = nullptr;
    const void* owner = m_invoker->owner();
    if (m_workThread) m_workThread->ClearInvoke(owner);
    if (m_mainThread) m_mainThread->ClearInvoke(owner);
    if (m_signalThread) m_signalThread->ClearInvoke(owner);
  }
  // Outside the lock: it waits for a closure of the engine running now, which may take the lock.
  uninitModule();
  qorin::zmt::ILivecast::release();
  // Out of their getters since the decision; a turn never waits for their
  // listeners.
  ReleaseCloudServices(ListenerEnd::kNeverWaits);
  // The importers, the broadcaster and the easy rooms hold rooms that
  // closeAllRoom frees: they end first, each in its sequence after the calls
  // it had queued (from inside its renders), which run while every room they
  // use still exists; their pointers are dead once this returns
  // (zmtcallbacks.h).
  AVImporterManager::destroyInstance();
  EasyRoomManager::destroyInstance();
  RoomManager::instance()->closeAllRoom();
  // A call queued meanwhile (a render still running above) finds its room
  // given back; the calls thread ends with the init it served when it is
  // idle (this may run in a listener call that a call running there waits
  // for: never waited for here).
  CallSequence::stopCallsThreadWhenIdle();
  switchOffInjectedMicrophone();
  rtcbase::RtLogMessage::log2ServerEnabled(false);
  if (heldBase) rtcbase::UninitZmtBase();
  endOwnThreads();
  ZMT_LOG_MEMBER(LS_VERBOSE, kLogScope) << "end" << " this=" << this;
}

void ZMTEngineImp::endOwnThreads() {
  // The threads of InitializeThread end with the init they served (or with
  // the release, when none came). The one the ending call was made on (a
  // release inside a listener call) is joined by the base library's thread
  // reaper once that call has returned, whether the turn runs there or on
  // another thread that waits for a turn (the caller waits for this turn's
  // answer: joined here, neither would go on). No thread is started for it:
  // a start waits while a library loads.
  std::unique_ptr<RtThread> own[2];
  RtThread* caller = nullptr;
  {
    CritScope scope(m_lock);
    own[0] = std::move(m_ownWorkThread);
    own[1] = std::move(m_ownSignalThread);
    caller = m_turnCaller;
  }
  for (std::unique_ptr<RtThread>& thread : own) {
    if (thread && (thread->isCurrent() || thread.get() == caller)) RtThread::Retire(std::move(thread));
    thread.reset();
  }
}

// ------------------------------------------- authentication and server info

void ZMTEngineImp::onAuthenticate(int result) {
  CritScope scope(m_lock);
  if (result != 0) {
    ZMT_LOG_MEMBER(LS_WARNING, kLogScope) << "authentication Failed, onInitResult = " << result << " this=" << this;
    if (m_listener && m_initResultPending) {
      CallBack_onInitResult(result);
      m_initResultPending = false;
    }
    return;
  }
  if (m_initResultPending) {
    ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "authentication Success, getMcuConfig from server." << " this=" << this;
    // Posted, never sent: this completion holds the engine lock.
    postTo(m_workThread, [this]() { getMcuConfigFromServer(); });
  }
}

int ZMTEngineImp::getMcuConfigFromServer() {
  RtThread* work = workThread();
  if (work && !work->isCurrent()) return runOnWork([this]() { return getMcuConfigFromServer(); });
  {
    CritScope scope(m_lock);
    if (m_status.load() != Status_initing) {
      ZMT_LOG_MEMBER(LS_WARNING, kLogScope) << "Engine is in invalid status." << " this=" << this;
      return kWrongState;
    }
  }
  const unsigned int callId = generateCallId();
  RestPath path("/sdk/config/serverinfo");
  path.add("client_info", buildClientInfo("access_tocken", getAccessToken()));
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",path=" << redactPath(path) << " this=" << this;
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onGetMcuConfig_Response(r); });
}

void ZMTEngineImp::onGetMcuConfig_Response(RtHttpRequest* request) {
  CritScope scope(m_lock);
  if (!request) {
    ZMT_LOG_ASSERT_FAILED("rtcimp::ZMTEngineImp::onGetMcuConfig_Response", "request");
    return;
  }
  // The answer of an init that an uninit ended belongs to no init any more.
  if (!takeRequest(request) || m_status.load() != Status_initing) {
    ZMT_LOG_FAILED("an ended request, or m_status != Status_initing");
    return;
  }
  McuConfig fresh;
  RestAnswer answer;
  int result = readAnswer(request, "ret", "msg", &answer);
  if (result == 0) {
    JsonReader reader(answer.root);
    JsonReader roomServer = reader.object("room_server");
    fresh.roomServerUri = roomServer.text("uri");
    fresh.roomServerProtocol = roomServer.text("protocol");
    fresh.roomTicket = roomServer.text("ticket");
    fresh.isCluster = reader.boolean("is_cluster");
    for (const JsonReader& ice : reader.objects("ice_servers")) {
      IceServer server;
      server.url = ice.text("url");
      server.credential = ice.text("credential");
      server.username = ice.text("username");
      fresh.iceServers.push_back(server);
    }
    fresh.restUri = reader.text("rest_uri");
    if (!reader.ok()) {
      result = answerTypeFailed(request, reader);
      fresh = McuConfig();
    }
  }
  if (result != 0) {
    ZMT_LOG_MEMBER(LS_ERROR, kLogScope) << "get mcu config failed, uninit. result=" << result << " this=" << this;
  } else {
    {
      CritScope config(&m_optionLock);
      m_mcuConfig = fresh;
    }
    m_status = Status_working;
    ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "get mcu config success. mcuUrl=" << m_mcuConfig.roomServerUri
                                       << " this=" << this;
  }
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "result=" << result << ",cluster=" << fresh.isCluster << " this=" << this;
  if (m_listener && m_initResultPending) {
    CallBack_onInitResult(result);
    m_initResultPending = false;
  }
}

void ZMTEngineImp::UpdateTokenTimer() {
  std::shared_ptr<const rtcbase::SafetyFlag::Flag> alive;
  {
    CritScope scope(m_lock);
    alive = m_tokenTimerSafety.flag();
  }
  tokenTimerFired(alive);
}

void ZMTEngineImp::tokenTimerFired(const std::shared_ptr<const rtcbase::SafetyFlag::Flag>& alive) {
  ZMT_LOG_FOR(LS_INFO, "rtcimp::ZMTEngineImp::UpdateTokenTimer") << "this=" << this;
  bool refresh = false;
  {
    CritScope scope(&m_optionLock);
    refresh = m_options.tokenRefresh;
  }
  CritScope scope(m_lock);
  if (!alive->alive()) return;
  if (refresh && !m_initResultPending && isWorking()) {
    postTo(m_workThread, [this]() { authenticate(); });
  }
  postTo(m_workThread, [this, alive]() { tokenTimerFired(alive); }, kTokenRefreshMs);
}

int ZMTEngineImp::setToken(const std::string& token) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "token length = " << token.size() << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(token));
  setAccessToken(token);
  return 0;
}

// ------------------------------------------------------------ listener

template <class... MArgs, class... Args>
void ZMTEngineImp::postToListener(EngineListenerCalls::Kind kind, const char* name,
                                  void (IListener::*method)(MArgs...), Args&&... args) {
  CritScope scope(m_lock);
  if (rtcbase::RtLogMessage::Loggable(LS_INFO)) {
    rtcbase::RtLogMessage msg(__FILE__, __LINE__, LS_INFO);
    msg.stream() << name << " listener=" << static_cast<const void*>(m_listener);
    (detail::logArg(msg.stream(), args), ...);
  }
  if (!m_listener) return;
  // Between an init's decision and its binding (an init's turn runs beside
  // a request a render call queued, and unbinds the engine first) there is
  // no signal thread: the answer goes where the listener's calls went last.
  RtThread* thread = m_signalThread ? m_signalThread : listenerThreadLocked();
  if (!thread) thread = RtThread::mainThread();
  if (!thread) return;
  auto call = rtcbase::RtBind(method, m_listener, std::forward<Args>(args)...);
  if (kind == EngineListenerCalls::Kind::kResult) {
    // The outcome of the init whose turn is the latest: dropped if another
    // init, an uninit or a release is decided before it runs.
    EngineListenerCalls::instance().postResult(thread, m_initDecision, std::move(call));
    return;
  }
  EngineListenerCalls::instance().post(thread, kind, std::move(call));
}

void ZMTEngineImp::CallBack_onInitResult(int result) {
  postToListener(EngineListenerCalls::Kind::kResult, "rtcimp::ZMTEngineImp::CallBack_onInitResult",
                 &IListener::onInitResult, result);
}

void ZMTEngineImp::CallBack_onRoomInfo(unsigned int callId, int result, const RoomInfo& info) {
  postToListener(EngineListenerCalls::Kind::kAnswer, "rtcimp::ZMTEngineImp::CallBack_onRoomInfo",
                 &IListener::onRoomInfo, callId, result, info);
}

void ZMTEngineImp::CallBack_onScheduleRoom(unsigned int callId, int result, const std::string& roomId) {
  postToListener(EngineListenerCalls::Kind::kAnswer, "rtcimp::ZMTEngineImp::CallBack_onScheduleRoom",
                 &IListener::onScheduleRoom, callId, result, roomId);
}

void ZMTEngineImp::CallBack_onCancelRoom(unsigned int callId, int result, const std::string& roomId) {
  postToListener(EngineListenerCalls::Kind::kAnswer, "rtcimp::ZMTEngineImp::CallBack_onCancelRoom",
                 &IListener::onCancelRoom, callId, result, roomId);
}

void ZMTEngineImp::CallBack_onGetUsersCount(unsigned int callId, int result, unsigned int count,
                                            const std::string& roomId) {
  postToListener(EngineListenerCalls::Kind::kAnswer, "rtcimp::ZMTEngineImp::CallBack_onGetUsersCount",
                 &IListener::onGetUsersCount, callId, result, count, roomId);
}

// ------------------------------------------------------------ room REST

int ZMTEngineImp::getRoomByRoomId(unsigned int& callId, const std::string& roomId, RoomInfoCallback func) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomId=" << roomId << " this=" << this;
  RoomCallback cb;
  cb.callId = callId;
  cb.roomInfo = func;
  return callbackRequestInTurn(RoomOp::kGetById, callId, roomId, nullptr, cb);
}

int ZMTEngineImp::getRoomByRoomId(unsigned int& callId, const std::string& roomId) {
  return roomRequestInTurn(RoomOp::kGetById, callId, roomId, nullptr);
}

int ZMTEngineImp::getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId, RoomInfoCallback func) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",appRoomId=" << appRoomId << " this=" << this;
  RoomCallback cb;
  cb.callId = callId;
  cb.roomInfo = func;
  return callbackRequestInTurn(RoomOp::kGetByAppId, callId, appRoomId, nullptr, cb);
}

int ZMTEngineImp::getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId) {
  return roomRequestInTurn(RoomOp::kGetByAppId, callId, appRoomId, nullptr);
}

int ZMTEngineImp::findRooms(unsigned int& callId, const std::string& filter) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",filter=" << filter << " this=" << this;
  return kNotImplemented;
}

int ZMTEngineImp::scheduleRoom(unsigned int& callId, const RoomInfo& info, ScheduleRoomCallback func) {
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",roomInfo: appid=" << info.appRoomId
                                     << " this=" << this;
  RoomCallback cb;
  cb.callId = callId;
  cb.schedule = func;
  return callbackRequestInTurn(RoomOp::kSchedule, callId, info.appRoomId, &info, cb);
}

int ZMTEngineImp::scheduleRoom(unsigned int& callId, const RoomInfo& info) {
  return roomRequestInTurn(RoomOp::kSchedule, callId, info.appRoomId, &info);
}

int ZMTEngineImp::cancelRoom(unsigned int& callId, const std::string& roomId) {
  return roomRequestInTurn(RoomOp::kCancel, callId, roomId, nullptr);
}

int ZMTEngineImp::getUsersCount(unsigned int& callId, const std::string& roomId) {
  return roomRequestInTurn(RoomOp::kUsersCount, callId, roomId, nullptr);
}

int ZMTEngineImp::checkRoomRequest(RoomOp op, const std::string& id) {
  const char* name = roomOpName(static_cast<int>(op));
  ZMT_RETURN_IF_FAILED(checkNotReleased(name));
  // An uninit decided and not run yet ends the engine first, and an engine
  // that is not working with no init to come answers nothing: the request is
  // refused now rather than accepted and then lost.
  ZMT_FAIL_IF_AS(name, m_endsPending.load() > 0, kWrongState);
  ZMT_FAIL_IF_AS(name, !isWorking() && m_initsPending.load() == 0, kWrongState);
  ZMT_FAIL_IF_AS(name, (InputStringArgValid(id) != 0), kIllegalArgument);
  return kOk;
}

void ZMTEngineImp::reportRoomRequestFailure(RoomOp op, unsigned int callId, int result) {
  CritScope scope(m_lock);
  if (!m_listener) return;
  switch (op) {
    case RoomOp::kGetById:
    case RoomOp::kGetByAppId:
      CallBack_onRoomInfo(callId, result, RoomInfo());
      break;
    case RoomOp::kSchedule:
      CallBack_onScheduleRoom(callId, result, std::string());
      break;
    case RoomOp::kCancel:
      CallBack_onCancelRoom(callId, result, std::string());
      break;
    case RoomOp::kUsersCount:
      CallBack_onGetUsersCount(callId, result, 0, std::string());
      break;
  }
}

int ZMTEngineImp::roomRequestInTurn(RoomOp op, unsigned int& callId, const std::string& id, const RoomInfo* given) {
  ZMT_RETURN_IF_FAILED(checkRoomRequest(op, id));
  if (!AppRenderCall::inside()) {
    // The caller waits: the request may write the call id it gives.
    return inTurn(roomOpName(static_cast<int>(op)),
                  [this, op, &callId, &id, given] { return startRoomRequest(op, callId, id, given); });
  }
  // Queued: the call id is given now, so the caller has it, and the request
  // holds copies of what it sends.
  if (callId == 0) callId = generateCallId();
  const unsigned int id0 = callId;
  std::shared_ptr<RoomInfo> info = given ? std::make_shared<RoomInfo>(*given) : nullptr;
  return inTurn(
      roomOpName(static_cast<int>(op)),
      [this, op, id0, id, info] {
        unsigned int assigned = id0;
        return startRoomRequest(op, assigned, id, info.get());
      },
      [this, op, id0](int result) {
        ZMT_LOG_FOR(LS_WARNING, roomOpName(static_cast<int>(op)))
            << "a request queued from a render call failed: callId=" << id0 << ",result=" << result
            << " this=" << this;
        reportRoomRequestFailure(op, id0, result);
      });
}

int ZMTEngineImp::callbackRequestInTurn(RoomOp op, unsigned int callId, const std::string& id, const RoomInfo* given,
                                        const RoomCallback& cb) {
  const char* name = roomOpName(static_cast<int>(op));
  ZMT_FAIL_IF_AS(name, (0 == callId), kIllegalArgument);
  if (!cb.roomInfo && !cb.schedule) {
    ZMT_LOG_FAILED_AS(name, "(NULL == func)");
    return kIllegalArgument;
  }
  ZMT_RETURN_IF_FAILED(checkRoomRequest(op, id));
  std::shared_ptr<RoomInfo> info = given ? std::make_shared<RoomInfo>(*given) : nullptr;
  return inTurn(
      name, [this, op, callId, id, info, cb] { return startCallbackRequest(op, callId, id, info.get(), cb); },
      [cb, callId](int result) {
        // Its own callback hears it, as it hears an answer.
        if (cb.roomInfo) cb.roomInfo(callId, result, RoomInfo());
        if (cb.schedule) cb.schedule(callId, result, std::string());
      });
}

bool ZMTEngineImp::hasUsedCallId(unsigned int callId) {
  CritScope scope(m_lock);
  for (const RoomCallback& cb : m_roomCallbacks)
    if (cb.callId == callId) return true;
  return false;
}

bool ZMTEngineImp::takeRoomCallback(const char* name, unsigned int callId, bool schedule, RoomCallback* out) {
  CritScope scope(m_lock);
  for (auto it = m_roomCallbacks.begin(); it != m_roomCallbacks.end(); ++it) {
    if (it->callId != callId) continue;
    if (schedule ? !it->schedule : !it->roomInfo) continue;
    *out = *it;
    m_roomCallbacks.erase(it);
    return true;
  }
  if (name) {
    ZMT_LOG_FOR(LS_WARNING, name) << "no callback registered for callId=" << callId << " this=" << this;
  }
  return false;
}

int ZMTEngineImp::startCallbackRequest(RoomOp op, unsigned int callId, const std::string& id, const RoomInfo* info,
                                       const RoomCallback& cb) {
  const char* name = roomOpName(static_cast<int>(op));
  ZMT_FAIL_IF_AS(name, (0 == callId), kIllegalArgument);
  {
    CritScope scope(m_lock);
    ZMT_FAIL_IF_AS(name, hasUsedCallId(callId), kIllegalArgument);
    if (!cb.roomInfo && !cb.schedule) {
      ZMT_LOG_FAILED_AS(name, "(NULL == func)");
      return kIllegalArgument;
    }
    // Registered before the request starts, so the answer always finds it.
    m_roomCallbacks.push_back(cb);
  }
  unsigned int requestId = callId;
  const int rv = startRoomRequest(op, requestId, id, info, AnswerForm::kCallback);
  if (rv != 0) {
    RoomCallback dropped;
    takeRoomCallback(nullptr, callId, cb.schedule != nullptr, &dropped);
  }
  return rv;
}

int ZMTEngineImp::startRoomRequest(RoomOp op, unsigned int& callId, const std::string& id, const RoomInfo* info,
                                   AnswerForm form) {
  RtThread* work = workThread();
  if (work && !work->isCurrent()) {
    return runOnWork([&]() { return startRoomRequest(op, callId, id, info, form); });
  }
  const char* name = roomOpName(static_cast<int>(op));
  switch (op) {
    case RoomOp::kGetByAppId:
      ZMT_LOG_FOR(LS_INFO, name) << "appRoomId=" << id << " this=" << this;
      break;
    case RoomOp::kSchedule:
      ZMT_LOG_FOR(LS_INFO, name) << "roomInfo: appid=" << info->appRoomId << ",mode=" << info->roomMode
                                 << ",maxade=" << info->maxAttendee << " this=" << this;
      break;
    default:
      ZMT_LOG_FOR(LS_INFO, name) << "roomId=" << id << " this=" << this;
      break;
  }
  ZMT_FAIL_IF_AS(name, (InputStringArgValid(id) != 0), kIllegalArgument);
  ZMT_FAIL_IF_AS(name, !isWorking(), kWrongState);
  if (callId == 0) callId = generateCallId();

  const std::string token = getAccessToken();
  std::function<void(RtHttpRequest*)> handler;
  std::string path;
  switch (op) {
    case RoomOp::kGetById:
      path = RestPath("/rtc/room/get").add("access_tocken", token).add("room_id", id).str();
      handler = [this, form](RtHttpRequest* r) { onRoomInfo_Response(r, form); };
      break;
    case RoomOp::kGetByAppId:
      path = RestPath("/rtc/room/get_by_room_extend_id").add("access_tocken", token).add("room_extend_id", id).str();
      handler = [this, form](RtHttpRequest* r) { onRoomInfo_Response(r, form); };
      break;
    case RoomOp::kSchedule: {
      const int64_t start = info->startTime;
      path = RestPath("/rtc/room/create")
                 .add("access_tocken", token)
                 .add("topic", info->roomName)
                 .add("room_extend_id", info->appRoomId)
                 .add("password", info->password)
                 .add("owner_id", info->ownerId)
                 .add("host_id", info->hostId)
                 .add("start_time", start)
                 .add("end_time", start + info->duration)
                 .add("room_mode", static_cast<int64_t>(roomModeNumber(*info)))
                 .add("max_audio", static_cast<int64_t>(info->maxAudio))
                 .add("max_video", static_cast<int64_t>(info->maxVideo))
                 .add("attendee_max", static_cast<int64_t>(info->maxAttendee))
                 .add("host_password", info->hostPassword)
                 .str();
      handler = [this, form](RtHttpRequest* r) { onScheduleRoom_Response(r, form); };
      break;
    }
    case RoomOp::kCancel:
      path = RestPath("/rtc/room/del").add("access_tocken", token).add("room_id", id).str();
      handler = [this](RtHttpRequest* r) { onCancelRoom_Response(r); };
      break;
    case RoomOp::kUsersCount:
      path = RestPath("/rtc/room/get_user_number").add("access_tocken", token).add("room_id", id).str();
      handler = [this](RtHttpRequest* r) { onGetUsersCount_Response(r); };
      break;
  }
  ZMT_LOG_FOR(LS_INFO, name) << "callId=" << callId << ",path=" << redactPath(path) << " this=" << this;
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  AttachRequestContext(request.get(), RoomRequestKind{static_cast<int>(op), form == AnswerForm::kCallback});
  return startRequest(request, std::move(handler));
}

bool ZMTEngineImp::takeRoomAnswer(const char* name, RtHttpRequest* request,
                                  const std::function<void(const JsonReader&)>& read, unsigned int* callId,
                                  int* result) {
  if (!isWorking()) {
    ZMT_LOG_FAILED_AS(name, "!isWorking()");
    return false;
  }
  if (!request) {
    ZMT_LOG_ASSERT_FAILED(name, "request");
    return false;
  }
  // An ended request was answered (1015) by its end.
  if (!takeRequest(request)) {
    ZMT_LOG_FAILED_AS(name, "the request was ended");
    return false;
  }
  *callId = static_cast<unsigned int>(request->callID());
  RestAnswer answer;
  *result = readAnswer(request, "ret", "msg", &answer);
  if (*result == 0) {
    JsonReader reader(answer.root);
    read(reader);
    if (!reader.ok()) *result = answerTypeFailed(request, reader);
  }
  return true;
}

void ZMTEngineImp::onRoomInfo_Response(RtHttpRequest* request, AnswerForm form) {
  const char* name = "rtcimp::ZMTEngineImp::onRoomInfo_Response";
  RoomCallback cb;
  unsigned int callId = 0;
  int result = 0;
  RoomInfo info;
  {
    CritScope scope(m_lock);
    if (!takeRoomAnswer(name, request, [&info](const JsonReader& r) { info = roomInfoFromAnswer(r); }, &callId,
                        &result))
      return;
    if (result != 0) info = RoomInfo();
    if (form == AnswerForm::kListener) {
      if (m_listener) CallBack_onRoomInfo(callId, result, info);
      return;
    }
    if (!takeRoomCallback(name, callId, false, &cb)) return;
  }
  // Outside the engine lock: the callback may call the engine again.
  cb.roomInfo(callId, result, info);
}

void ZMTEngineImp::onScheduleRoom_Response(RtHttpRequest* request, AnswerForm form) {
  const char* name = "rtcimp::ZMTEngineImp::onScheduleRoom_Response";
  RoomCallback cb;
  unsigned int callId = 0;
  int result = 0;
  std::string roomId;
  {
    CritScope scope(m_lock);
    if (!takeRoomAnswer(name, request, [&roomId](const JsonReader& r) { roomId = r.text("room_id"); }, &callId,
                        &result))
      return;
    if (result != 0) roomId.clear();
    if (form == AnswerForm::kListener) {
      if (m_listener) CallBack_onScheduleRoom(callId, result, roomId);
      return;
    }
    if (!takeRoomCallback(name, callId, true, &cb)) return;
  }
  cb.schedule(callId, result, roomId);
}

void ZMTEngineImp::onCancelRoom_Response(RtHttpRequest* request) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  std::string roomId;
  if (!takeRoomAnswer("rtcimp::ZMTEngineImp::onCancelRoom_Response", request,
                      [&roomId](const JsonReader& r) { roomId = r.text("room_id"); }, &callId, &result))
    return;
  if (result != 0) roomId.clear();
  if (m_listener) CallBack_onCancelRoom(callId, result, roomId);
}

void ZMTEngineImp::onGetUsersCount_Response(RtHttpRequest* request) {
  CritScope scope(m_lock);
  unsigned int callId = 0;
  int result = 0;
  unsigned int count = 0;
  std::string roomId;
  auto read = [&count, &roomId](const JsonReader& r) {
    std::vector<JsonReader> rooms = r.objects("user_count_list");
    if (rooms.empty()) return;
    count = rooms[0].uint32("user_count");
    roomId = rooms[0].text("room_id");
  };
  if (!takeRoomAnswer("rtcimp::ZMTEngineImp::onGetUsersCount_Response", request, read, &callId, &result)) return;
  if (result != 0) {
    count = 0;
    roomId.clear();
  }
  if (m_listener) CallBack_onGetUsersCount(callId, result, count, roomId);
}

int ZMTEngineImp::getMcuInCluster(const std::string& roomId, rtcbase::scoped_refptr<RtHttpRequest>* request,
                                  RtHttpRequest::Completion completion) {
  RtThread* work = workThread();
  if (work && !work->isCurrent()) return runOnWork([&]() { return getMcuInCluster(roomId, request, completion); });
  const std::string params = getOption(qorin::zmt::eo_mcu_params);
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "roomId=" << roomId << ",mcuRegion=" << params << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(roomId));
  ZMT_FAIL_IF(!isWorking(), kWrongState);
  RestPath path("/sdk/get_mcu");
  path.add("access_token", getAccessToken()).add("room_id", roomId).add("options", params);
  const unsigned int callId = generateCallId();
  ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "callId=" << callId << ",path=" << redactPath(path) << " this=" << this;
  scoped_refptr<RtHttpRequest> created = createRequest(path, callId);
  if (request) *request = created;
  return startRequest(created, std::move(completion));
}

}  // namespace rtcimp
