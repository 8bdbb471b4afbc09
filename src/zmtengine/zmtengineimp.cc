#include "zmtengine/zmtengineimp.h"

#include <cstdlib>
#include <functional>
#include <thread>

#include "izmtlive.h"
#include "livecast/easyroommanager.h"
#include "livecast/livecastimp.h"
#include "room/roommanager.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtengine/zmtversion.h"
#include "zmtrecord/zmtoutgoingimp.h"
#include "zmtrecord/zmtrecordimp.h"

#define ENGINE_LOG(sev) ZMT_LOG(sev) << "rtcimp::ZMTEngineImp::" << __func__ << ": "

// The failure line naming the public operation an internal step serves, with
// the condition written as text.
#define ENGINE_FAIL_TEXT(name, cond, text, code)                                                     \
  do {                                                                                               \
    if (cond) {                                                                                      \
      ZMT_LOG(::rtcbase::LS_ERROR) << __FILE__ << ":" << __LINE__ << ", " << (name) << " Failed: " \
                                   << (text);                                                        \
      return (code);                                                                                 \
    }                                                                                                \
  } while (0)
#define ENGINE_FAIL_AS(name, cond, code) ENGINE_FAIL_TEXT(name, cond, #cond, code)

namespace qorin {
namespace zmt {

namespace {
rtcimp::ZMTEngineImp* g_engine = nullptr;
}  // namespace

IZMTEngine* IZMTEngine::Instance() {
  if (!g_engine) g_engine = new rtcimp::ZMTEngineImp();
  return g_engine;
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_VERBOSE;
using rtcbase::LS_WARNING;

namespace {

constexpr int kBadArgument = 1008;
constexpr int kNotOffered = 1004;
constexpr int kWrongStatus = 1015;
constexpr int kOemRefused = 602;

// The server URL parses into a usable binding.
bool isUsableServerUrl(const std::string& url) {
  if (url.empty()) return false;
  RestFulClient probe;
  return probe.initRestFul(url, nullptr) == 0;
}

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

ZMTEngineImp::ZMTEngineImp() : m_listener(nullptr), m_initResultPending(false), m_timerGeneration(0) {
  ENGINE_LOG(LS_INFO) << "SDK_VER = " << GetVersionBase() << " this=" << this;
  initOptionDefaults();
}

ZMTEngineImp::~ZMTEngineImp() {
  // No completion may run on a half-destroyed engine.
  stopCompletions();
  ENGINE_LOG(LS_INFO) << "this=" << this;
}

void ZMTEngineImp::release() {
  ENGINE_LOG(LS_INFO) << "this=" << this;
  uninit();
  if (qorin::zmt::g_engine == this) qorin::zmt::g_engine = nullptr;
  delete this;
}

bool ZMTEngineImp::isWorking() { return isAuthing(); }

void ZMTEngineImp::setThreads() {
  rtcbase::InitZmtBase();
  rtcbase::RtLogMessage::log2ServerEnabled(true);
  CritScope scope(m_lock);
  // Bound explicitly: the threads InitializeThread made, else the base
  // library's SDK thread and main thread.
  RtThread* work = m_ownWorkThread ? m_ownWorkThread.get() : RtThread::sdkThread();
  RtThread* signal = m_ownSignalThread ? m_ownSignalThread.get() : RtThread::mainThread();
  initModule(work, signal);
}

int ZMTEngineImp::beginInit(const char* name) {
  {
    CritScope scope(m_lock);
    m_status = Status_initing;
  }
  setThreads();
  ENGINE_FAIL_AS(name, !workThread(), kIllegalArgument);
  ENGINE_FAIL_AS(name, !signalThread(), kIllegalArgument);
  return kOk;
}

int ZMTEngineImp::runOnWork(const std::function<int()>& fn) {
  int rv = 0;
  if (sendToWork(fn, &rv)) return rv;
  return fn();
}

int ZMTEngineImp::init(IListener* listener, const std::string& serverUri, const std::string& accessKey,
                       const std::string& secretKey) {
  ENGINE_LOG(LS_INFO) << " listener = " << static_cast<const void*>(listener)
                      << ",severuri = " << RestFulClient::redactPath(serverUri) << ", accessKey = " << accessKey
                      << " this=" << this;
  // Every argument is checked before a working engine is torn down.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(listener));
  if (accessKey.empty()) {
    ENGINE_LOG(LS_ERROR) << "accessKey is empty." << " this=" << this;
    return kBadArgument;
  }
  if (secretKey.empty()) {
    ENGINE_LOG(LS_ERROR) << "secretKey is empty." << " this=" << this;
    return kBadArgument;
  }
  ZMT_FAIL_IF(!isUsableServerUrl(serverUri), kBadArgument);

  if (m_status.load() > Status_idle) uninit();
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
  return runOnWork([&]() { return AuthRestFulClient::initRestFul(serverUri, accessKey, secretKey); });
}

int ZMTEngineImp::init(IListener* listener, const std::string& serverUri, const std::string& token) {
  // The token itself is never logged.
  ENGINE_LOG(LS_INFO) << " listener = " << static_cast<const void*>(listener)
                      << ",severuri = " << RestFulClient::redactPath(serverUri)
                      << ", token length = " << token.size() << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputPointArgValid(listener));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(token));
  ZMT_FAIL_IF(!isUsableServerUrl(serverUri), kBadArgument);

  if (m_status.load() > Status_idle) uninit();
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
  ENGINE_LOG(LS_INFO) << " listener = " << static_cast<const void*>(listener)
                      << ",serverurl = " << RestFulClient::redactPath(serverUrl) << ", oemName = " << oemName
                      << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(serverUrl));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(oemName));
  ZMT_FAIL_IF(!isUsableServerUrl(serverUrl), kBadArgument);

  if (m_status.load() > Status_idle) uninit();
  const char* accepted = std::getenv(kOemPartnerEnv);
  if (!accepted || !*accepted || oemName != accepted) {
    ENGINE_LOG(LS_ERROR) << " no such oem partner. oemName = " << oemName << " this=" << this;
    return kOemRefused;
  }
  if (const int rv = beginInit("rtcimp::ZMTEngineImp::initWithOEM")) return rv;
  ZMT_RETURN_IF_FAILED(runOnWork([&]() { return RestFulClient::initRestFul(serverUrl, nullptr); }));
  CritScope scope(m_lock);
  m_listener = listener;
  m_mcuConfig.roomServerUri = serverUrl;
  m_mcuConfig.isCluster = true;
  m_status = Status_working;
  return 0;
}

int ZMTEngineImp::uninit() {
  ENGINE_LOG(LS_INFO) << "ZMTEngineImp begin..." << " this=" << this;
  {
    CritScope scope(m_lock);
    if (m_status.load() == Status_idle) {
      ENGINE_LOG(LS_WARNING) << "ZMTEngine is already uninitialized." << " this=" << this;
      return 0;
    }
    m_status = Status_idle;
    m_initResultPending = false;
    m_mcuConfig.clear();
    m_roomCallbacks.clear();
    ++m_timerGeneration;
  }
  runOnWork([this]() { return AuthRestFulClient::uninitRestFul(); });
  UninitInternal();
  ENGINE_LOG(LS_INFO) << "ZMTEngineImp end." << " this=" << this;
  return 0;
}

void ZMTEngineImp::UninitInternal() {
  ENGINE_LOG(LS_VERBOSE) << "begin" << " this=" << this;
  {
    CritScope scope(m_lock);
    m_listener = nullptr;
    const void* owner = m_invoker->owner();
    if (m_workThread) m_workThread->ClearInvoke(owner);
    if (m_mainThread) m_mainThread->ClearInvoke(owner);
    if (m_signalThread) m_signalThread->ClearInvoke(owner);
  }
  // Outside the lock: it waits for a closure of the engine running now, which may take the lock.
  uninitModule();
  qorin::zmt::ILivecast::release();
  qorin::zmt::IZMTLive::release();
  qorin::zmt::IZMTRecord::release();
  qorin::zmt::IZMTOutgoing::release();
  EasyRoomManager::destroyInstance();
  RoomManager::instance()->closeAllRoom();
  RoomManager::destroyInstance();
  rtcbase::RtLogMessage::log2ServerEnabled(false);
  rtcbase::UninitZmtBase();
  // The threads of InitializeThread end with the init they served. The one
  // this call may run on (a release inside a listener call) is joined from
  // another thread once the call has returned.
  std::unique_ptr<RtThread> own[2];
  {
    CritScope scope(m_lock);
    own[0] = std::move(m_ownWorkThread);
    own[1] = std::move(m_ownSignalThread);
  }
  for (std::unique_ptr<RtThread>& thread : own) {
    if (thread && thread->isCurrent()) std::thread([t = std::move(thread)]() mutable { t.reset(); }).detach();
    thread.reset();
  }
  ENGINE_LOG(LS_VERBOSE) << "end" << " this=" << this;
}

// ------------------------------------------- authentication and server info

void ZMTEngineImp::onAuthenticate(int result) {
  CritScope scope(m_lock);
  if (result != 0) {
    ENGINE_LOG(LS_WARNING) << "authentication Failed, onInitResult = " << result << " this=" << this;
    if (m_listener && m_initResultPending) {
      CallBack_onInitResult(result);
      m_initResultPending = false;
    }
    return;
  }
  if (m_initResultPending) {
    ENGINE_LOG(LS_INFO) << "authentication Success, getMcuConfig from server." << " this=" << this;
    // Posted, never sent: this completion holds the engine lock.
    postTo(m_workThread, [this]() { getMcuConfigFromServer(); });
  }
}

int ZMTEngineImp::getMcuConfigFromServer() {
  int rv = 0;
  if (sendToWork([this]() { return getMcuConfigFromServer(); }, &rv)) return rv;
  {
    CritScope scope(m_lock);
    if (m_status.load() != Status_initing) {
      ENGINE_LOG(LS_WARNING) << "Engine is in invalid status." << " this=" << this;
      return kWrongStatus;
    }
  }
  const unsigned int callId = generateCallId();
  RestPath path("/sdk/config/serverinfo");
  path.add("client_info", buildClientInfo("access_tocken", getAccessToken()));
  ENGINE_LOG(LS_INFO) << "callId=" << callId << ",path=" << redactPath(path) << " this=" << this;
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, [this](RtHttpRequest* r) { onGetMcuConfig_Response(r); });
}

void ZMTEngineImp::onGetMcuConfig_Response(RtHttpRequest* request) {
  CritScope scope(m_lock);
  if (m_status.load() != Status_initing) {
    ZMT_LOG_FAILED("m_status != Status_initing");
    return;
  }
  if (!request) {
    ZMT_LOG_REQUEST_ASSERT("rtcimp::ZMTEngineImp::onGetMcuConfig_Response");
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
  removeRequest(request);
  if (result != 0) {
    ENGINE_LOG(LS_ERROR) << "get mcu config failed, uninit. result=" << result << " this=" << this;
  } else {
    m_mcuConfig = fresh;
    m_status = Status_working;
    ENGINE_LOG(LS_INFO) << "get mcu config success. mcuUrl=" << m_mcuConfig.roomServerUri << " this=" << this;
  }
  ENGINE_LOG(LS_INFO) << "result=" << result << ",cluster=" << fresh.isCluster << " this=" << this;
  if (m_listener && m_initResultPending) {
    CallBack_onInitResult(result);
    m_initResultPending = false;
  }
}

void ZMTEngineImp::UpdateTokenTimer() {
  uint64_t gen = 0;
  {
    CritScope scope(m_lock);
    gen = m_timerGeneration;
  }
  tokenTimerFired(gen);
}

void ZMTEngineImp::tokenTimerFired(uint64_t gen) {
  ZMT_LOG(LS_INFO) << "rtcimp::ZMTEngineImp::UpdateTokenTimer: this=" << this;
  bool refresh = false;
  {
    CritScope scope(&m_optionLock);
    refresh = m_options.tokenRefresh;
  }
  CritScope scope(m_lock);
  if (gen != m_timerGeneration) return;
  if (refresh && !m_initResultPending && isWorking()) {
    postTo(m_workThread, [this]() { authenticate(); });
  }
  postTo(m_workThread, [this, gen]() { tokenTimerFired(gen); }, kTokenRefreshMs);
}

int ZMTEngineImp::setToken(const std::string& token) {
  ENGINE_LOG(LS_INFO) << "token length = " << token.size() << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(token));
  setAccessToken(token);
  return 0;
}

// ------------------------------------------------------------ listener

void ZMTEngineImp::CallBack_onInitResult(int result) {
  postCallback("rtcimp::ZMTEngineImp::CallBack_onInitResult", m_listener, &IListener::onInitResult, result);
}

void ZMTEngineImp::CallBack_onRoomInfo(unsigned int callId, int result, const RoomInfo& info) {
  postCallback("rtcimp::ZMTEngineImp::CallBack_onRoomInfo", m_listener, &IListener::onRoomInfo, callId, result,
               info);
}

void ZMTEngineImp::CallBack_onScheduleRoom(unsigned int callId, int result, const std::string& roomId) {
  postCallback("rtcimp::ZMTEngineImp::CallBack_onScheduleRoom", m_listener, &IListener::onScheduleRoom, callId,
               result, roomId);
}

void ZMTEngineImp::CallBack_onCancelRoom(unsigned int callId, int result, const std::string& roomId) {
  postCallback("rtcimp::ZMTEngineImp::CallBack_onCancelRoom", m_listener, &IListener::onCancelRoom, callId,
               result, roomId);
}

void ZMTEngineImp::CallBack_onGetUsersCount(unsigned int callId, int result, unsigned int count,
                                            const std::string& roomId) {
  postCallback("rtcimp::ZMTEngineImp::CallBack_onGetUsersCount", m_listener, &IListener::onGetUsersCount, callId,
               result, count, roomId);
}

// ------------------------------------------------------------ room REST

int ZMTEngineImp::getRoomByRoomId(unsigned int& callId, const std::string& roomId, RoomInfoCallback func) {
  ENGINE_LOG(LS_INFO) << "callId=" << callId << ",roomId=" << roomId << " this=" << this;
  RoomCallback cb;
  cb.callId = callId;
  cb.roomInfo = func;
  return startCallbackRequest(RoomOp::kGetById, callId, roomId, nullptr, cb);
}

int ZMTEngineImp::getRoomByRoomId(unsigned int& callId, const std::string& roomId) {
  return startRoomRequest(RoomOp::kGetById, callId, roomId, nullptr);
}

int ZMTEngineImp::getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId, RoomInfoCallback func) {
  ENGINE_LOG(LS_INFO) << "callId=" << callId << ",appRoomId=" << appRoomId << " this=" << this;
  RoomCallback cb;
  cb.callId = callId;
  cb.roomInfo = func;
  return startCallbackRequest(RoomOp::kGetByAppId, callId, appRoomId, nullptr, cb);
}

int ZMTEngineImp::getRoomByAppRoomId(unsigned int& callId, const std::string& appRoomId) {
  return startRoomRequest(RoomOp::kGetByAppId, callId, appRoomId, nullptr);
}

int ZMTEngineImp::findRooms(unsigned int& callId, const std::string& filter) {
  ENGINE_LOG(LS_INFO) << "callId=" << callId << ",filter=" << filter << " this=" << this;
  return kNotOffered;
}

int ZMTEngineImp::scheduleRoom(unsigned int& callId, const RoomInfo& info, ScheduleRoomCallback func) {
  ENGINE_LOG(LS_INFO) << "callId=" << callId << ",roomInfo: appid=" << info.appRoomId << " this=" << this;
  RoomCallback cb;
  cb.callId = callId;
  cb.schedule = func;
  return startCallbackRequest(RoomOp::kSchedule, callId, info.appRoomId, &info, cb);
}

int ZMTEngineImp::scheduleRoom(unsigned int& callId, const RoomInfo& info) {
  return startRoomRequest(RoomOp::kSchedule, callId, info.appRoomId, &info);
}

int ZMTEngineImp::cancelRoom(unsigned int& callId, const std::string& roomId) {
  return startRoomRequest(RoomOp::kCancel, callId, roomId, nullptr);
}

int ZMTEngineImp::getUsersCount(unsigned int& callId, const std::string& roomId) {
  return startRoomRequest(RoomOp::kUsersCount, callId, roomId, nullptr);
}

bool ZMTEngineImp::hasUsedCallId(unsigned int callId) {
  CritScope scope(m_lock);
  for (const RoomCallback& cb : m_roomCallbacks)
    if (cb.callId == callId) return true;
  return false;
}

bool ZMTEngineImp::takeRoomCallback(unsigned int callId, bool schedule, RoomCallback* out) {
  CritScope scope(m_lock);
  for (auto it = m_roomCallbacks.begin(); it != m_roomCallbacks.end(); ++it) {
    if (it->callId != callId) continue;
    if (schedule ? !it->schedule : !it->roomInfo) continue;
    *out = *it;
    m_roomCallbacks.erase(it);
    return true;
  }
  return false;
}

int ZMTEngineImp::startCallbackRequest(RoomOp op, unsigned int callId, const std::string& id, const RoomInfo* info,
                                       const RoomCallback& cb) {
  const char* name = roomOpName(static_cast<int>(op));
  ENGINE_FAIL_AS(name, (0 == callId), kBadArgument);
  {
    CritScope scope(m_lock);
    ENGINE_FAIL_AS(name, hasUsedCallId(callId), kBadArgument);
    ENGINE_FAIL_TEXT(name, (!cb.roomInfo && !cb.schedule), "(NULL == func)", kBadArgument);
    // Registered before the request starts, so the answer always finds it.
    m_roomCallbacks.push_back(cb);
  }
  unsigned int requestId = callId;
  const int rv = startRoomRequest(op, requestId, id, info);
  if (rv != 0) {
    RoomCallback dropped;
    takeRoomCallback(callId, cb.schedule != nullptr, &dropped);
  }
  return rv;
}

int ZMTEngineImp::startRoomRequest(RoomOp op, unsigned int& callId, const std::string& id, const RoomInfo* info) {
  int rv = 0;
  if (sendToWork([&]() { return startRoomRequest(op, callId, id, info); }, &rv)) return rv;
  const char* name = roomOpName(static_cast<int>(op));
  switch (op) {
    case RoomOp::kGetByAppId:
      ZMT_LOG(LS_INFO) << name << ": appRoomId=" << id << " this=" << this;
      break;
    case RoomOp::kSchedule:
      ZMT_LOG(LS_INFO) << name << ": roomInfo: appid=" << info->appRoomId << ",mode=" << info->roomMode
                       << ",maxade=" << info->maxAttendee << " this=" << this;
      break;
    default:
      ZMT_LOG(LS_INFO) << name << ": roomId=" << id << " this=" << this;
      break;
  }
  ENGINE_FAIL_AS(name, (InputStringArgValid(id) != 0), kBadArgument);
  ENGINE_FAIL_AS(name, !isWorking(), kWrongStatus);
  if (callId == 0) callId = generateCallId();

  const std::string token = getAccessToken();
  std::function<void(RtHttpRequest*)> handler;
  std::string path;
  switch (op) {
    case RoomOp::kGetById:
      path = RestPath("/rtc/room/get").add("access_tocken", token).add("room_id", id).str();
      handler = [this](RtHttpRequest* r) { onRoomInfo_Response(r); };
      break;
    case RoomOp::kGetByAppId:
      path = RestPath("/rtc/room/get_by_room_extend_id").add("access_tocken", token).add("room_extend_id", id).str();
      handler = [this](RtHttpRequest* r) { onRoomInfo_Response(r); };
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
      handler = [this](RtHttpRequest* r) { onScheduleRoom_Response(r); };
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
  ZMT_LOG(LS_INFO) << name << ": callId=" << callId << ",path=" << redactPath(path) << " this=" << this;
  scoped_refptr<RtHttpRequest> request = createRequest(path, callId);
  return startRequest(request, std::move(handler));
}

bool ZMTEngineImp::takeRoomAnswer(const char* name, RtHttpRequest* request,
                                  const std::function<void(const JsonReader&)>& read, unsigned int* callId,
                                  int* result) {
  if (!isWorking()) {
    ZMT_LOG(LS_ERROR) << __FILE__ << ":" << __LINE__ << ", " << name << " Failed: " << "!isWorking()";
    return false;
  }
  if (!request) {
    ZMT_LOG_REQUEST_ASSERT(name);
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
  removeRequest(request);
  return true;
}

void ZMTEngineImp::onRoomInfo_Response(RtHttpRequest* request) {
  RoomCallback cb;
  bool toCallback = false;
  unsigned int callId = 0;
  int result = 0;
  RoomInfo info;
  {
    CritScope scope(m_lock);
    if (!takeRoomAnswer("rtcimp::ZMTEngineImp::onRoomInfo_Response", request,
                        [&info](const JsonReader& r) { info = roomInfoFromAnswer(r); }, &callId, &result))
      return;
    if (result != 0) info = RoomInfo();
    toCallback = takeRoomCallback(callId, false, &cb);
    if (!toCallback && m_listener) CallBack_onRoomInfo(callId, result, info);
  }
  // Outside the engine lock: the callback may call the engine again.
  if (toCallback) cb.roomInfo(callId, result, info);
}

void ZMTEngineImp::onScheduleRoom_Response(RtHttpRequest* request) {
  RoomCallback cb;
  bool toCallback = false;
  unsigned int callId = 0;
  int result = 0;
  std::string roomId;
  {
    CritScope scope(m_lock);
    if (!takeRoomAnswer("rtcimp::ZMTEngineImp::onScheduleRoom_Response", request,
                        [&roomId](const JsonReader& r) { roomId = r.text("room_id"); }, &callId, &result))
      return;
    if (result != 0) roomId.clear();
    toCallback = takeRoomCallback(callId, true, &cb);
    if (!toCallback && m_listener) CallBack_onScheduleRoom(callId, result, roomId);
  }
  if (toCallback) cb.schedule(callId, result, roomId);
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
  int rv = 0;
  if (sendToWork([&]() { return getMcuInCluster(roomId, request, completion); }, &rv)) return rv;
  const std::string params = getOption(qorin::zmt::eo_mcu_params);
  ENGINE_LOG(LS_INFO) << "roomId=" << roomId << ",mcuRegion=" << params << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(roomId));
  ZMT_FAIL_IF(!isWorking(), kWrongStatus);
  RestPath path("/sdk/get_mcu");
  path.add("access_token", getAccessToken()).add("room_id", roomId).add("options", params);
  const unsigned int callId = generateCallId();
  ENGINE_LOG(LS_INFO) << "callId=" << callId << ",path=" << redactPath(path) << " this=" << this;
  scoped_refptr<RtHttpRequest> created = createRequest(path, callId);
  if (request) *request = created;
  return startRequest(created, std::move(completion));
}

}  // namespace rtcimp
