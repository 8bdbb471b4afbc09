// RoomImp: join, rejoin and leave; the signalling and stream session
// reports; the server's rejoin and close orders; the join timers.
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "localrecorder/localrecordimp.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "screen/screendeviceimp.h"
#include "screen/screenimp.h"
#include "usermanager/usermanagerimp.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtbase/rttime.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/jsonread.h"
#include "zmtcommon/pduconvert.h"
#include "zmtengine/zmtengineimp.h"
#include "zmtengine/zmtversion.h"
#include "zmtrecord/restfulclient.h"

#define ROOM_LOG(sev) ZMT_LOG(sev) << "rtcimp::RoomImp::" << __func__ << ": "

namespace rtcimp {

using qorin::zmt::cn_connected;
using qorin::zmt::cn_connectFailed;
using qorin::zmt::cn_connecting;
using qorin::zmt::cn_init;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_VERBOSE;
using rtcbase::LS_WARNING;

namespace {

// A closed signalling session may still run a report that began before it was
// closed; its relay stays alive until the session's thread has ended.
void retireSignalSession(scoped_refptr<SignalSession> session, std::shared_ptr<SignalChannel::Listener> relay) {
  using Entry = std::pair<scoped_refptr<SignalSession>, std::shared_ptr<SignalChannel::Listener>>;
  static std::mutex mu;
  static auto* retired = new std::vector<Entry>();
  std::vector<Entry> ended;  // released after the lock
  std::lock_guard<std::mutex> g(mu);
  for (auto it = retired->begin(); it != retired->end();) {
    if (it->first->waitClosed(0)) {
      ended.push_back(std::move(*it));
      it = retired->erase(it);
    } else {
      ++it;
    }
  }
  retired->emplace_back(std::move(session), std::move(relay));
}

bool engineBoolOption(ZMTEngineImp* engine, qorin::zmt::EngineOption option, bool fallback) {
  bool value = fallback;
  if (!engine || engine->getOption(option, &value) != 0) return fallback;
  return value;
}

bool userIdIsInvalid(const std::string& userId) {
  return userId.empty() || userId.find('{') != std::string::npos || userId.find('}') != std::string::npos;
}

}  // namespace

// Reports of the signalling session, on its thread: posted to the work thread.
// After the own leave whatever the channel still brings (the others'
// departures when everybody leaves at once, the channel's own end) is
// dropped in the ordinary course: logged at info.
class RoomImp::SignalRelay : public SignalChannel::Listener {
 public:
  explicit SignalRelay(std::shared_ptr<RoomLink> link) : link_(std::move(link)) {}

  void OnStateChange(SignalChannel* channel, int state) override {
    link_->with([&](RoomImp* room) {
      if (room->m_clientState.load() == cs_leave) {
        ZMT_LOG(LS_INFO) << "rtcimp::RoomImp::OnStateChange: Drop state." << " this=" << room;
        return;
      }
      room->postWork([room, channel, state] { room->handleSignalState(channel, state); });
    });
  }

  void OnReceive(SignalChannel* channel, const char* data, int length) override {
    std::string bytes(data, static_cast<size_t>(std::max(length, 0)));
    link_->with([&](RoomImp* room) {
      if (room->m_clientState.load() == cs_leave) {
        room_pdu::Packet packet;
        packet.ParsePartialFromString(bytes);
        ZMT_LOG(LS_INFO) << "rtcimp::RoomImp::OnReceive: Drop receive data.type=" << packet.type()
                         << " this=" << room;
        return;
      }
      room->postWork([room, channel, bytes = std::move(bytes)] {
        if (channel != static_cast<SignalChannel*>(room->signalSessionRef().get())) return;
        room->handlePacket(bytes);
      });
    });
  }

 private:
  std::shared_ptr<RoomLink> link_;
};

// ------------------------------------------------------------ join

int RoomImp::join(const User& user, const std::string& password, JoinResultCallback callback,
                  const std::string& token) {
  const CallHold hold(this);
  ROOM_LOG(LS_INFO) << " use oemToken. userName=" << user.userName << ",userId=" << user.userId << " this=" << this;
  if (m_engine) m_engine->setToken(token);
  return join(user, password, callback);
}

int RoomImp::join(const User& user, const std::string& password, JoinResultCallback callback) {
  const CallHold hold(this);
  return callOnWork(
      "join", [this, user, password, callback] { return joinOnWork(user, password, callback); },
      [user] { return InputUserIdArgValid(user.userId); },
      [this, callback](int result) { reportJoinFailure(callback, result); });
}

void RoomImp::reportJoinFailure(JoinResultCallback callback, int result) {
  ROOM_LOG(LS_WARNING) << "a join queued from a render call failed: " << result << " this=" << this;
  // Its own outcome: a join under way meanwhile keeps its own.
  answerJoin(callback, result);
}

int RoomImp::joinOnWork(const User& given, const std::string& password, JoinResultCallback callback) {
  User user = given;
  user.userId = rtcbase::TrimString(user.userId);
  user.userName = rtcbase::TrimString(user.userName);
  const RoomOptions options = optionsCopy();
  ROOM_LOG(LS_INFO) << "roomId=" << m_roomId << ",userName=" << user.userName << ",userId=" << user.userId
                    << ",maxcon=" << options.maxConnect << ",timecon=" << options.connectTimeoutMs
                    << ",maxrej=" << options.maxRejoin << ",autorej=" << options.autoRejoin << " this=" << this;
  if (!engineIsWorking()) {
    ROOM_LOG(LS_ERROR) << "zmt engine not init." << " this=" << this;
    // An end of the engine decided and not yet run ends this room: 1015.
    return ZMTEngineImp::notWorkingAnswer();
  }
  const int state = m_clientState.load();
  if (state == cs_joining || state == cs_rejoining) {
    ROOM_LOG(LS_INFO) << "room is joining, wait several minutes." << " this=" << this;
    // Answered with the outcome of the join or rejoin under way.
    CritScope scope(m_lock);
    m_joinsWaiting.push_back(callback);
    return kOk;
  }
  if (state == cs_joinComplete) {
    ROOM_LOG(LS_INFO) << "room allready joined complete, do not reuse this function." << " this=" << this;
    answerJoin(callback, kOk);
    return kOk;
  }
  const McuConfig config = m_engine->getServerConfig();
  if (!config.isCluster && config.roomServerUri.empty()) {
    ROOM_LOG(LS_ERROR) << "zmt engine mcu url is empty." << " this=" << this;
    return kNotInitialized;
  }
  if (userIdIsInvalid(user.userId)) {
    ZMT_LOG_FAILED("!UserIdIsInvalid(user.userId)");
    return kIllegalArgument;
  }
  {
    const std::string roomUserId = userId();
    if (!roomUserId.empty() && roomUserId != user.userId) {
      ROOM_LOG(LS_WARNING) << "invalid userId. room.userId=" << roomUserId << ",user.userId=" << user.userId
                           << " this=" << this;
    }
  }
  if (user.userName.empty()) {
    // A user without a display name is shown by its id: an ordinary choice.
    ROOM_LOG(LS_INFO) << "user.username is empty, so assign userid to username. " << " this=" << this;
    user.userName = user.userId;
  }
  // Before anything of the join: calls kept earlier and due run first.
  keepModuleCalls();
  // A leave, also one before any join or after a failed one, unbound the
  // modules: the join binds them again.
  if (state == cs_leave || !m_modulesInitialised.load()) InitAllModules();
  m_clientState = cs_joining;
  {
    CritScope scope(m_lock);
    m_joinResultReported = false;
  }
  {
    CritScope scope(&m_infoLock);
    m_userId = user.userId;
    m_userName = user.userName;
    m_userData = user.userData;
    m_password = password;
  }
  User self = user;
  m_mcuAccessToken.clear();

  getChat();
  getCameraDevice()->LoadCameraDevice(user.userId);
  getAudioDevice()->LoadAudioDevice(user.userId);
  getDeviceIdCompatibilityManager();
  if (getCameraDevice()->GetLocalCameraCount() > 0) self.status.setBits(qorin::zmt::UserStatus::kHasCamera);
  if (getAudioDevice()->GetLocalMicrophoneCount() > 0) self.status.setBits(qorin::zmt::UserStatus::kHasMicrophone);
  getUserManager()->SetSelf(self);
  getScreen();
  {
    CritScope scope(m_lock);
    m_joinCallback = callback;
  }
  const int rv = connectWithTimer(kJoinTimeoutMs, kJoinTimeout);
  if (rv != 0) {
    // Returned here, so never reported again; the room can be joined anew.
    CritScope scope(m_lock);
    m_joinCallback = nullptr;
  }
  return rv;
}

int RoomImp::connectWithTimer(int timeoutMs, uint32_t timer) {
  // Armed before connecting, so its time counts from before the invitation.
  removeJoinTimers();
  workThread()->PostDelayed(timeoutMs, this, timer);
  const int rv = GetMcuAndConnect();
  if (rv != 0) {
    ROOM_LOG(LS_ERROR) << "connect failed at once, result=" << rv << " this=" << this;
    removeJoinTimers();
    m_clientState = cs_init;
    releaseModuleCalls();
  }
  return rv;
}

void RoomImp::removeJoinTimers() {
  if (RtThread* work = workThread()) {
    work->Clear(this, kJoinTimeout);
    work->Clear(this, kRejoinTimeout);
  }
}

int RoomImp::GetMcuAndConnect() {
  // Reports and retries of an earlier attempt are dropped.
  if (m_invoker) {
    if (RtThread* work = workThread()) m_invoker->Clear(work);
    m_invoker->Clear();
  }
  const McuConfig config = m_engine->getServerConfig();
  if (config.isCluster) {
    if (m_mcuRequest) {
      m_mcuRequest->cancel();
      m_engine->removeRequest(m_mcuRequest);
    }
    m_mcuRequest = nullptr;
    std::shared_ptr<RoomLink> link = m_link;
    return m_engine->getMcuInCluster(m_roomId, &m_mcuRequest, [link](RtHttpRequest* request) {
      scoped_refptr<RtHttpRequest> answer(request);
      link->with([&](RoomImp* room) { room->postWork([room, answer] { room->handleMcuAnswer(answer); }); });
    });
  }
  m_mcuAddress = config.roomServerUri;
  return Connect2SignalServer();
}

void RoomImp::handleMcuAnswer(scoped_refptr<RtHttpRequest> request) {
  if (!request) {
    ROOM_LOG(LS_ERROR) << " Assert failed: " << "request";
    return;
  }
  if (request != m_mcuRequest) {
    // An answer of a lookup that was replaced or cancelled.
    m_engine->removeRequest(request);
    return;
  }
  int result = kFailed;
  Json::Value root;
  if (request->isSuccessful() && parseJsonObject(request->response(), &root)) {
    JsonReader reader(root);
    int32_t ret = 0;
    if (!reader.requiredInt32("ret", &ret)) {
      ROOM_LOG(LS_ERROR) << "answer without an integer ret, respcontent=" << RestFulClient::redactBody(request->response())
                         << " this=" << this;
      result = kGetMcuFailed;
    } else if (ret != 0) {
      result = ret;
      ROOM_LOG(LS_ERROR) << "request.path=" << RestFulClient::redactPath(request->path())
                         << ", errMsg=" << reader.text("msg") << " this=" << this;
    } else {
      const std::string addr = reader.text("addr");
      if (addr.empty() || !reader.ok()) {
        ROOM_LOG(LS_ERROR) << "Json Mcu :" << addr << " respcontent; "
                           << RestFulClient::redactBody(request->response()) << " this=" << this;
        m_engine->removeRequest(request);
        m_mcuRequest = nullptr;
        iJoinFailed(kMcuUrlEmpty);
        return;
      }
      m_mcuAddress = addr;
      if (m_mcuAccessToken.empty()) m_mcuAccessToken = reader.text("access_token");
      result = Connect2SignalServer();
    }
  } else {
    const int scode = request->getSCode();
    result = (scode == 400 || scode == 401) ? kUnauthorized
             : (scode == 404 || scode == 612) ? kRoomNotFound
                                               : kGetMcuFailed;
    ROOM_LOG(LS_ERROR) << "request failed or response parse failed. scode=" << scode
                       << ",respcontent=" << RestFulClient::redactBody(request->response()) << " this=" << this;
  }
  m_engine->removeRequest(request);
  if (request == m_mcuRequest) m_mcuRequest = nullptr;
  if (result != 0) iJoinFailed(result);
}

std::string RoomImp::GetAccessToken() {
  if (!m_mcuAccessToken.empty()) return m_mcuAccessToken;
  if (!m_engine) return std::string();
  // The room server admits the ticket the service named for it.
  const std::string ticket = m_engine->getServerConfig().roomTicket;
  return ticket.empty() ? m_engine->getAccessToken() : ticket;
}

int RoomImp::Connect2SignalServer() {
  ROOM_LOG(LS_INFO) << "mcu=" << m_mcuAddress << " this=" << this;
  if (signalSessionRef()) iSyncCloseSignalSession();
  const bool flag = engineBoolOption(m_engine, qorin::zmt::eo_signal_session_flag, true);
  scoped_refptr<SignalSession> session = SignalSession::Create(m_roomId, GetAccessToken(), GetClientVersion(), flag);
  if (!session) {
    ROOM_LOG(LS_ERROR) << "Create signalserver session failed, maybe out or memory." << " this=" << this;
    return kOutOfMemory;
  }
  auto relay = std::make_shared<SignalRelay>(m_link);
  session->addListener(relay.get());
  const RoomOptions options = optionsCopy();
  session->setMaxConnectCount(options.maxConnect);
  session->setConnectTimeout(options.connectTimeoutMs);
  {
    CritScope scope(&m_sessionLock);
    m_signalSession = session;
    m_signalRelay = relay;
  }
  // The media session of an earlier connection (a rejoin's) ends with the
  // invitation answer; until then it must not speak on the new connection,
  // where its withdrawals and announcements would pass for the new session's.
  if (scoped_refptr<StreamSession> stream = streamSessionRef()) stream->setSignalChannel(nullptr);
  McuAddress address;
  const std::string wrong = ParseMcuAddress(m_mcuAddress, &address);
  if (!wrong.empty()) {
    ROOM_LOG(LS_ERROR) << "the room-server address " << m_mcuAddress << " is malformed: " << wrong
                       << " this=" << this;
    return kSignalConnectFailed;
  }
  if (session->connect(address.host, address.port) != 0) {
    ROOM_LOG(LS_ERROR) << "Connect signalserver session failed, addr=" << address.host << ", port=" << address.port
                       << " this=" << this;
    return kSignalConnectFailed;
  }
  return kOk;
}

void RoomImp::iSyncCloseSignalSession() {
  scoped_refptr<SignalSession> session;
  std::shared_ptr<SignalRelay> relay;
  {
    CritScope scope(&m_sessionLock);
    session = std::move(m_signalSession);
    relay = std::move(m_signalRelay);
  }
  takeNextStreamSession(nullptr);  // closes a session prepared for this channel
  if (!session) return;
  session->removeListener(relay.get());
  session->close();
  // A failure that ended the attempts stays visible after its session is gone.
  if (m_connectionState.load() != cn_connectFailed) m_connectionState = cn_init;
  retireSignalSession(session, relay);
}

void RoomImp::iAsynCloseSignalSession() {
  if (!workThread() || !m_invoker) {
    ROOM_LOG(LS_WARNING) << "invalid workThread." << " this=" << this;
    return;
  }
  postWork([this] { iSyncCloseSignalSession(); });
}

void RoomImp::handleSignalState(SignalChannel* channel, int state) {
  if (m_clientState.load() == cs_leave) {
    ROOM_LOG(LS_INFO) << "Drop state." << " this=" << this;
    return;
  }
  scoped_refptr<SignalSession> session = signalSessionRef();
  if (!session || channel != static_cast<SignalChannel*>(session.get())) return;  // a closed session's report
  ConnectionStatus status = SignalStateToConnectionStatus(state);
  if (status == m_connectionState.load()) return;
  ROOM_LOG(LS_INFO) << "status old:" << ConnectionStatusToString(m_connectionState.load())
                    << " new:" << ConnectionStatusToString(status) << " signal=" << state << " this=" << this;
  if (state >= signal_connecting && state <= signal_reconnecting) {
    if (scoped_refptr<StreamSession> stream = streamSessionRef())
      stream->setSignalInfo(session->sessionInfo(), session->sessionFlag());
  }
  const int clientState = m_clientState.load();
  if (status == cn_connected && (clientState == cs_joining || clientState == cs_rejoining)) SendInviteRequest();
  if (status == cn_connectFailed && (clientState == cs_joinComplete || clientState == cs_rejoining) &&
      optionsCopy().autoRejoin) {
    iAsynCloseSignalSession();
    RejoinPolicy::Step step;
    if (canRejoin(&step)) {
      status = cn_connecting;
      iAsynReJoin(step);
    }
  }
  m_connectionState = status;
  if (clientState == cs_joinComplete && (status == cn_connecting || status == cn_connected))
    CallBack_onConnectionStatus(status);
  if (status == cn_connectFailed && (clientState == cs_joining || clientState == cs_rejoining))
    iJoinFailed(kNetworkFailure);
}

int RoomImp::SendInviteRequest() {
  ROOM_LOG(LS_INFO) << "roomId= " << m_roomId << " this=" << this;
  prepareNextStreamSession();
  return SendPacket(room_pdu::INVITE_ROOM_REQ1, BuildInviteRequest());
}

void RoomImp::prepareNextStreamSession() {
  scoped_refptr<SignalSession> signal = signalSessionRef();
  scoped_refptr<StreamSessionManager> manager = managerRef(true);
  scoped_refptr<StreamSession> next;
  if (signal && manager) manager->createSession(next);
  if (next) next->setSignalChannel(signal.get());
  scoped_refptr<StreamSession> replaced;
  {
    CritScope scope(&m_sessionLock);
    replaced = m_nextStreamSession;
    m_nextStreamSession = next;
    m_nextStreamChannel = next ? signal.get() : nullptr;
  }
  if (replaced) replaced->close();
}

scoped_refptr<StreamSession> RoomImp::takeNextStreamSession(SignalChannel* channel) {
  scoped_refptr<StreamSession> next;
  bool onChannel;
  {
    CritScope scope(&m_sessionLock);
    next = m_nextStreamSession;
    onChannel = channel && m_nextStreamChannel == channel;
    m_nextStreamSession = nullptr;
    m_nextStreamChannel = nullptr;
  }
  if (next && !onChannel) {
    next->close();
    next = nullptr;
  }
  return next;
}

std::string RoomImp::BuildInviteRequest() {
  room_pdu::InviteRoomReq1 req;
  if (m_clientState.load() == cs_rejoining) req.set_node_id(getSelfNodeId());
  req.set_id(0);
  req.set_room_id(m_roomId);
  req.set_is_dtls(optionsCopy().dtls);
  req.set_version(GetVersionBase());
  req.set_access_tocken(GetAccessToken());
  {
    CritScope scope(&m_infoLock);
    req.set_user_id(m_userId);
    req.set_user_name(m_userName);
    req.set_user_data(m_userData);
    req.set_password(m_password);
  }
  return req.SerializePartialAsString();
}

void RoomImp::HandleOpenResponse(const std::string& body) {
  room_pdu::OpenRep rep;
  if (!rep.ParseFromString(body)) {
    ROOM_LOG(LS_WARNING) << "malformed open response, size=" << body.size() << " this=" << this;
    iJoinFailed(kMcuConnectionFailure);
    return;
  }
  if (rep.result() != 0) {
    ROOM_LOG(LS_ERROR) << "join failed. open response failed. result=" << rep.result() << " this=" << this;
    iJoinFailed(rep.result());
    return;
  }
  ROOM_LOG(LS_ERROR) << "no error: ping TimeOut=" << rep.ping_timeout() << ",Interval=" << rep.ping_interval()
                     << "; serverVer=" << rep.version() << ",signalToken length=" << rep.signal_tocken().size()
                     << " this=" << this;
  const int rv = SendInviteRequest();
  if (rv != 0) {
    ROOM_LOG(LS_ERROR) << "join failed, send invite failed. result=" << rv << " this=" << this;
    iJoinFailed(rv);
  }
}

void RoomImp::HandleInviteResponse(const std::string& body) {
  room_pdu::InviteRoomRep1 rep;
  if (!rep.ParseFromString(body)) {
    ROOM_LOG(LS_WARNING) << "malformed invitation answer, size=" << body.size() << " this=" << this;
    iJoinFailed(kMcuConnectionFailure);
    return;
  }
  if (rep.result() != 0) {
    if (m_clientState.load() == cs_joining) {
      ROOM_LOG(LS_ERROR) << "Join failed, result =" << rep.result() << ",errMsg=" << rep.description()
                         << " this=" << this;
    } else {
      ROOM_LOG(LS_ERROR) << "ReJoin failed, result =" << rep.result() << " this=" << this;
    }
    iJoinFailed(rep.result());
    return;
  }
  if (!rep.has_node_id() || rep.node_id() < 1) {
    ROOM_LOG(LS_WARNING) << "invitation answer without a node id" << " this=" << this;
    iJoinFailed(kMcuConnectionFailure);
    return;
  }
  m_roomToken = rep.room_tocken();
  const bool rejoined = m_clientState.load() == cs_rejoining;
  UserManagerImp* users = getUserManager();
  users->SetSelfNodeId(rep.node_id());
  RoomInfo info;
  RoomInfoFromPdu(info, rep.room_info());
  setRoomInfo(info);
  ROOM_LOG(LS_INFO) << "Invite Success. roominfo: appid=" << info.appRoomId << ",mode=" << info.roomMode
                    << ",maxusers=" << info.maxAttendee << " userinfo: nodeid=" << rep.node_id() << " this=" << this;
  setupStreamSession(rep.node_id(), rep.setup(), rep.ice_ufrag(), rep.ice_pwd(), rep.finger_print());
  iJoinSuccess(kOk);
  const std::string data = users->GetUserData(userId());
  if (!data.empty()) users->UpdateSelfUserDataInternal(data);
  announceOwnDevices();
  // The new session publishes what the one before it did.
  if (rejoined) {
    if (VideoImp* video = m_video) video->restoreAfterRejoin();
    if (AudioImp* audio = m_audio) audio->restoreAfterRejoin();
    if (ScreenImp* screen = m_screen) screen->restoreAfterRejoin();
  }
}

void RoomImp::setupStreamSession(int nodeId, const std::string& setup, const std::string& iceUfrag,
                                 const std::string& icePwd, const std::string& fingerprint) {
  const RoomOptions options = optionsCopy();
  const bool mcu = roomInfoCopy().isMcu();
  const std::string transport = engineBoolOption(m_engine, qorin::zmt::eo_data_channel_tcp, false) ? "tcp" : "udp";
  const std::string print = options.dtls ? fingerprint : std::string();
  scoped_refptr<SignalSession> signal = signalSessionRef();
  bool listening = false;
  if (scoped_refptr<StreamSessionManager> manager = managerRef(false)) {
    manager->setMode(mcu ? 1 : 2);
    // The session prepared with the invitation has heard the channel since.
    scoped_refptr<StreamSession> fresh = takeNextStreamSession(signal.get());
    listening = fresh != nullptr;
    if (!fresh) manager->createSession(fresh);
    // The previous session ends before the new one reports anything.
    closeStreamSession(true);
    {
      CritScope scope(&m_sessionLock);
      m_streamSession = fresh;
      ++m_streamGeneration;
    }
    if (fresh && signal) fresh->setSignalInfo(signal->sessionInfo(), signal->sessionFlag());
    if (AudioImp* audio = m_audio) audio->setStreamSession(fresh.get());
    if (VideoImp* video = m_video) video->setStreamSession(fresh.get());
    if (ScreenImp* screen = m_screen) screen->setStreamSession(fresh.get());
    if (LocalRecordImp* record = m_localRecord) record->setStreamSession(fresh.get());
  }
  scoped_refptr<StreamSession> session = streamSessionRef();
  if (!session) return;
  // Once per invitation answer, with the answer's values.
  session->init(nodeId, m_roomToken, mcu, options.dtls, setup, iceUfrag, icePwd, print, transport, options.audioCodec);
  const McuConfig config = m_engine->getServerConfig();
  for (const IceServer& server : config.iceServers) session->addIceServer(server);
  if (m_clientState.load() == cs_rejoining) {
    session->rejoin(this, options.streamFlag);
  } else {
    session->connect(this, options.streamFlag);
  }
  // Attaching again would leave a gap in what it hears.
  if (!listening) session->setSignalChannel(signal.get());
  session->enableStats(options.statsEnabled);
}

void RoomImp::announceOwnDevices() {
  if (!signalSessionRef()) return;
  CameraDeviceImp* cameras = m_cameraDevice;
  VideoImp* video = m_video;
  if (cameras && video) {
    ROOM_LOG(LS_INFO) << "Update Camera to server." << " this=" << this;
    std::vector<qorin::zmt::Camera> own;
    cameras->GetLocalCamerasIntenal(own);
    for (const auto& camera : own) {
      std::string body;
      video->BuildAddWebcamMsg(camera, &body);
      SendPacket(room_pdu::ADD_WEBCAM_MSG, body);
    }
  }
  AudioDeviceImp* microphones = m_audioDevice;
  AudioImp* audio = m_audio;
  if (microphones && audio) {
    const qorin::zmt::Microphone mic = microphones->GetDefaultMicrophoneInternal();
    if (mic.isValid()) {
      ROOM_LOG(LS_INFO) << "Update Microphone to server." << " this=" << this;
      std::string body;
      audio->BuildAddSpeakerMsg(mic, &body);
      SendPacket(room_pdu::ADD_SPEAKER_MSG, body);
    }
  }
  ScreenImp* screen = m_screen;
  ScreenDeviceImp* windows = m_screenDevice;
  if (screen && windows) {
    ROOM_LOG(LS_INFO) << "Update Screen to server" << " this=" << this;
    std::vector<qorin::zmt::ScreenWindow> published;
    windows->GetPublishedScreens(published);
    for (const auto& window : published) {
      if (!screen->isSelfDevice(window.id)) continue;
      std::string body;
      screen->BuildAddDesktopMsg(window, &body);
      if (!body.empty()) SendPacket(room_pdu::ADD_DESKTOP_MSG, body);
    }
  }
}

void RoomImp::iJoinSuccess(int result) {
  removeJoinTimers();
  m_clientState = cs_joinComplete;
  awaitMemberList();
  if (engineBoolOption(m_engine, qorin::zmt::eo_camera_frontback, false)) {
    getCameraDevice()->setDefaultCamera(static_cast<qorin::zmt::CameraType>(optionsCopy().cameraType));
  }
  bool reported = false;
  {
    CritScope scope(m_lock);
    reported = m_joinResultReported;
  }
  if (reported) {
    CallBack_onConnectionStatus(static_cast<ConnectionStatus>(m_connectionState.load()));
    answerWaitingJoins(result);
  } else {
    CallBack_onJoinResult(result);
  }
}

void RoomImp::iJoinFailed(int code) {
  removeJoinTimers();
  const int state = m_clientState.load();
  if (state == cs_joinComplete || state == cs_init || state == cs_leave) {
    ROOM_LOG(LS_WARNING) << "invalid clientState:" << ClientStateToString(state)
                         << ",connectionState=" << ConnectionStatusToString(m_connectionState.load())
                         << " this=" << this;
    return;
  }
  iAsynCloseSignalSession();
  closeStreamSession(false);
  takeNextStreamSession(nullptr);  // closes the one prepared for the failed answer
  bool reported = false;
  {
    CritScope scope(m_lock);
    reported = m_joinResultReported;
  }
  if (reported) {
    m_connectionState = cn_connectFailed;
    CallBack_onConnectionStatus(cn_connectFailed);
    answerWaitingJoins(code);
  } else {
    m_clientState = cs_init;
    releaseModuleCalls();
    CallBack_onJoinResult(code);
  }
}

void RoomImp::onStateChange(int state) {
  const uint64_t generation = m_streamGeneration.load();
  m_link->with([&](RoomImp* room) {
    room->postWork([room, generation, state] { room->handleStreamState(generation, state); });
  });
}

void RoomImp::handleStreamState(uint64_t generation, int state) {
  if (generation != m_streamGeneration.load()) return;  // an earlier session's report
  const int clientState = m_clientState.load();
  if (clientState == cs_leave || clientState == cs_init) {
    ROOM_LOG(LS_INFO) << "room is not joining. stream session: state=" << state << " this=" << this;
    return;
  }
  // While a rejoin is under way the session of the last answer is on its way
  // out: its late reports neither arm the check nor count as a success.
  if (clientState != cs_joinComplete) return;
  RtThread* work = workThread();
  switch (state) {
    case stream_connecting:
      m_streamUp = false;
      work->Clear(this, kStreamCheck);
      work->PostDelayed(kStreamCheckMs, this, kStreamCheck);
      // Logged once the check is armed: the line tells that its 10 s run.
      ROOM_LOG(LS_INFO) << "stream session start connecting..." << " this=" << this;
      break;
    case stream_connected:
      ROOM_LOG(LS_INFO) << "stream session connect success." << " this=" << this;
      work->Clear(this, kStreamCheck);
      m_streamUp = true;
      // A rejoin counts as a success only once its media flows.
      m_rejoinCount = 0;
      break;
    default:
      // Media that flowed and stopped is not reconnected by the session: the
      // check rejoins, a moment later, so that an order the server sent
      // before it closed the media (a kick) is taken first.
      if (m_streamUp) {
        m_streamUp = false;
        work->Clear(this, kStreamCheck);
        work->PostDelayed(kStreamLostCheckMs, this, kStreamCheck);
      }
      // Logged once the check is armed, as above.
      ROOM_LOG(LS_WARNING) << "stream session connect failed." << " this=" << this;
      break;
  }
}

void RoomImp::CheckingStreamSessionState() {
  scoped_refptr<StreamSession> session = streamSessionRef();
  if (session && session->state() == stream_connected) return;
  ROOM_LOG(LS_WARNING) << "stream session connect failed. video/audio data send/receive failed." << " this=" << this;
  iSyncCloseSignalSession();
  RejoinPolicy::Step step;
  if (canRejoin(&step, true)) {
    ROOM_LOG(LS_INFO) << "auto rejoin now." << " this=" << this;
    iAsynReJoin(step);
    return;
  }
  closeStreamSession(false);
  if (m_clientState.load() != cs_joining && m_connectionState.load() != cn_connectFailed) {
    m_connectionState = cn_connectFailed;
    CallBack_onConnectionStatus(cn_connectFailed);
  }
  // The join's outcome unless it had one, and the joins waiting for it.
  CallBack_onJoinResult(kStreamConnectionTimeout);
}

bool RoomImp::canRejoin(RejoinPolicy::Step* step, bool timedOut) {
  const RejoinPolicy::Step next =
      kRejoinPolicy.next(m_rejoinCount.load(), CRtTimeValue::Time() - m_rejoinStartMs.load(), timedOut);
  const int maxRejoin = optionsCopy().maxRejoin;
  if (!next.sameAttempt && maxRejoin >= 0 && m_rejoinCount.load() >= maxRejoin) return false;
  *step = next;
  return true;
}

void RoomImp::iAsynReJoin(RejoinPolicy::Step step) {
  if (!workThread() || !m_invoker) {
    ROOM_LOG(LS_WARNING) << "invalid workThread." << " this=" << this;
    return;
  }
  // The rejoin replaces the media session: a check of the current one,
  // armed when its media was heard ending, would start a second attempt.
  workThread()->Clear(this, kStreamCheck);
  // A try that waits for its turn: the timers of the failed one go, so it
  // is not retried twice.
  if (step.waitMs > 0) {
    removeJoinTimers();
    ROOM_LOG(LS_INFO) << "next rejoin " << (step.sameAttempt ? "try" : "attempt") << " in " << step.waitMs << " ms"
                      << " this=" << this;
  }
  const bool same = step.sameAttempt;
  postWork([this, same] { iSycnReJoin(same); }, step.waitMs);
}

void RoomImp::iSycnReJoin(bool sameAttempt) {
  const RoomOptions options = optionsCopy();
  ROOM_LOG(LS_INFO) << "rejoinCount=" << m_rejoinCount.load() << ",max=" << options.maxRejoin
                    << ",autorej=" << options.autoRejoin << ",retry=" << sameAttempt << " this=" << this;
  if (!sameAttempt) {
    ++m_rejoinCount;
    m_rejoinStartMs = CRtTimeValue::Time();
  }
  if (UserManagerImp* users = m_userManager) users->KeepUsersForRejoin(kKeepUsersMs);
  m_clientState = cs_rejoining;
  // A failed try is followed when its timer fires (and not by a media check
  // armed while this try waited for its turn).
  removeJoinTimers();
  workThread()->Clear(this, kStreamCheck);
  workThread()->PostDelayed(kRejoinTimeoutMs, this, kRejoinTimeout);
  GetMcuAndConnect();
}

int RoomImp::reJoin() {
  const CallHold hold(this);
  return callOnWork("reJoin", [this] { return reJoinOnWork(); }, nullptr,
                    [this](int result) { reportJoinFailure(nullptr, result); });
}

int RoomImp::reJoinOnWork() {
  ROOM_LOG(LS_INFO) << "m_clientState=" << ClientStateToString(m_clientState.load()) << " this=" << this;
  const int state = m_clientState.load();
  if (state == cs_init) {
    ROOM_LOG(LS_ERROR) << "please call join method instead of rejoin." << " this=" << this;
    return kWrongState;
  }
  // A join under way whose outcome is owed: it is restarted here, and this
  // reJoin hears its outcome too.
  bool owed = false;
  {
    CritScope scope(m_lock);
    owed = (state == cs_joining || state == cs_rejoining) && !m_joinResultReported;
    m_joinResultReported = false;
  }
  if (state == cs_joinComplete && m_connectionState.load() == cn_connected) {
    ROOM_LOG(LS_INFO) << "room allready joined complete, do not call rejoin." << " this=" << this;
    CallBack_onJoinResult(kOk);
    return kOk;
  }
  // Before anything of the join: calls kept earlier and due run first.
  keepModuleCalls();
  // A leave, also one before any join or after a failed one, unbound the
  // modules: the join binds them again, and lists the own cameras and
  // microphones again as a join does (the leave emptied the lists).
  if (state == cs_leave || !m_modulesInitialised.load()) {
    InitAllModules();
    const std::string self = userId();
    getCameraDevice()->LoadCameraDevice(self);
    getAudioDevice()->LoadAudioDevice(self);
  }
  m_clientState = cs_joining;
  const int rv = connectWithTimer(kJoinTimeoutMs, kJoinTimeout);
  if (rv != 0) {
    // This reJoin answers rv; the joins it restarted hear it.
    if (owed) CallBack_onJoinResult(rv);
  } else if (owed) {
    CritScope scope(m_lock);
    m_joinsWaiting.push_back(nullptr);
  }
  return rv;
}

int RoomImp::reConnect() {
  const CallHold hold(this);
  return callOnWork("reConnect", [this] { return reConnectOnWork(); });
}

int RoomImp::reConnectOnWork() {
  ROOM_LOG(LS_INFO) << "m_clientState=" << ClientStateToString(m_clientState.load())
                    << ",m_connectionState=" << ConnectionStatusToString(m_connectionState.load()) << " this=" << this;
  int result = kWrongState;
  scoped_refptr<StreamSession> stream = streamSessionRef();
  if (stream && m_clientState.load() == cs_joinComplete) result = stream->reconnect();
  scoped_refptr<SignalSession> signal = signalSessionRef();
  if (signal && m_connectionState.load() == cn_connected) result = signal->reconnect();
  return result;
}

// ------------------------------------------------------------ leave

int RoomImp::leave(int reason) {
  const CallHold hold(this);
  return callOnWork("leave", [this, reason] { return leaveOnWork(reason); });
}

int RoomImp::leaveOnWork(int reason) {
  const int state = m_clientState.load();
  if (state == cs_init || state == cs_leave) {
    ROOM_LOG(LS_INFO) << "room has leaved. m_clientState=" << ClientStateToString(state) << " this=" << this;
    if (m_modulesInitialised.load()) UnInitAllModules();
    return kOk;
  }
  ROOM_LOG(LS_INFO) << "roomId=" << m_roomId << ",user " << userName() << " leave from " << roomInfoCopy().roomName
                    << " this=" << this;
  // Local recordings end first, while their streams still flow: each file
  // is finished by the time leave returns, never cut off by the teardown.
  if (scoped_refptr<StreamSession> stream = streamSessionRef()) {
    const int stopped = stream->stopRecorderAll();
    ROOM_LOG(stopped == kOk ? LS_INFO : LS_WARNING) << "stopRecorderAll when leave. result=" << stopped
                                                    << " this=" << this;
  }
  if (AudioImp* audio = m_audio) {
    if (audio->getMicrophoneStatus() > qorin::zmt::ds_ready) {
      ROOM_LOG(LS_INFO) << "closeMicrophone when leave." << " this=" << this;
      audio->closeMicrophoneAtLeave();
    }
  }
  // The injected microphone is process-wide: it does not stay on after the room.
  if (FakeAudioCapturer::hasUsedCapturer()) FakeAudioCapturer::Instance()->enable(false);
  ROOM_LOG(LS_INFO) << "begin, reason=" << reason << " this=" << this;
  m_clientState = cs_leave;
  // A join or rejoin the leave cuts off is answered 1015 (not joined), and
  // so are the joins waiting for it.
  if (state == cs_joining || state == cs_rejoining) CallBack_onJoinResult(kWrongState);
  if (m_mcuRequest) {
    m_mcuRequest->cancel();
    m_engine->removeRequest(m_mcuRequest);
    m_mcuRequest = nullptr;
  }
  scoped_refptr<SignalSession> signal = signalSessionRef();
  bool leaveQueued = false;
  if (state == cs_joining || state == cs_rejoining) {
    ROOM_LOG(LS_WARNING) << "Leave while joining or rejoining." << " this=" << this;
  } else if (state == cs_joinComplete) {
    room_pdu::UserMsg msg;
    const int self = getSelfNodeId();
    msg.set_node_id(self);
    msg.set_reason(0);
    msg.set_opt(room_pdu::leave);
    msg.set_opt_node_id(self);
    // Closing the signalling session below sends what is queued first. The
    // server then ends this member's media connection.
    if (scoped_refptr<StreamSession> stream = streamSessionRef()) {
      stream->expectServerEnd();
      leaveQueued = stream->sendMessage(room_pdu::USER_MSG, 0, self, 0, msg.SerializePartialAsString()) == kOk;
    }
  }
  iSyncCloseSignalSession();
  // The session writes on a thread of its own: a process that ends right
  // after leave returns would otherwise take the queued leave with it.
  if (leaveQueued && signal && !signal->waitClosed(kLeaveFlushWaitMs)) {
    ROOM_LOG(LS_WARNING) << "the leave was not written within " << kLeaveFlushWaitMs << " ms" << " this=" << this;
  }
  UnInitAllModules();
  ClearPendingWork();
  m_leavePending = false;
  // Calls kept for a join the leave ended run after it, as after any leave.
  releaseModuleCalls();
  ROOM_LOG(LS_INFO) << "end" << " this=" << this;
  return kOk;
}

// ------------------------------------------------------------ server orders

void RoomImp::HandleRejoinFromServer(const std::string& body, int src) {
  ROOM_LOG(LS_INFO) << "srcNodeId=" << src << ",body size=" << body.size() << " this=" << this;
  iAsynCloseSignalSession();
  m_rejoinCount = 0;
  iAsynReJoin(kRejoinPolicy.next(0, 0));
  m_connectionState = cn_connecting;
  CallBack_onConnectionStatus(cn_connecting);
}

void RoomImp::HandleCloseFromServer(const std::string& body, int src) {
  room_pdu::CloseRoomMsg msg;
  if (!msg.ParseFromString(body)) {
    ROOM_LOG(LS_WARNING) << "malformed close room message dropped, size=" << body.size() << " this=" << this;
    return;
  }
  if (msg.room_id() != m_roomId) {
    ROOM_LOG(LS_ERROR) << "Receive a closeroommsg, but it's not mine. the msg.room_id=" << msg.room_id()
                       << ",my room_id=" << m_roomId << " this=" << this;
    return;
  }
  if (m_clientState.load() == cs_leave) {
    ROOM_LOG(LS_WARNING) << "Receive a closeroommsg msg from server, in leaving/kickingout state." << " this=" << this;
    return;
  }
  leaveAndIndicate(kRoomClosed, std::string());
}

void RoomImp::KickoutByServer(int reason, const User& by) {
  if (m_clientState.load() == cs_leave) {
    ROOM_LOG(LS_WARNING) << "Receive a kickout msg from server, in leaving/kickingout state." << " this=" << this;
    return;
  }
  ROOM_LOG(LS_INFO) << "kickout by server. result=" << reason << ",fromId=" << by.userId << " this=" << this;
  // Not from inside the participant list's handler: on the next turn.
  m_leavePending = true;
  const std::string fromId = by.userId;
  postWork([this, reason, fromId] { leaveAndIndicate(reason, fromId); });
}

void RoomImp::KickoutByOthers(int reason, const User& by) {
  if (m_clientState.load() == cs_leave) {
    ROOM_LOG(LS_WARNING) << "Receive a kickout msg in leaving/kickingout state." << " this=" << this;
    return;
  }
  ROOM_LOG(LS_INFO) << "kickout by someone. result=" << reason << ",fromId=" << by.userId << " this=" << this;
  room_pdu::UserMsg msg;
  const int self = getSelfNodeId();
  msg.set_node_id(self);
  msg.set_reason(0);
  msg.set_opt(room_pdu::kickoff);
  if (scoped_refptr<StreamSession> stream = streamSessionRef())
    stream->sendMessage(room_pdu::USER_MSG, 0, self, 0, msg.SerializePartialAsString());
  m_leavePending = true;
  const std::string fromId = by.userId;
  postWork([this, reason, fromId] { leaveAndIndicate(reason, fromId); });
}

void RoomImp::leaveAndIndicate(int reason, const std::string& fromId) {
  ROOM_LOG(LS_INFO) << "result=" << reason << ",fromId=" << fromId << " this=" << this;
  leave(reason);
  CallBack_onLeaveIndication(reason, fromId);
}

void RoomImp::OnMessage(rtcbase::RtMessage* msg) {
  if (!msg) return;
  switch (msg->message_id) {
    case kJoinTimeout:
      iJoinFailed(kTimeout);
      break;
    case kRejoinTimeout: {
      RejoinPolicy::Step step;
      if (canRejoin(&step, true)) {
        iAsynCloseSignalSession();
        iAsynReJoin(step);
      } else {
        iJoinFailed(kTimeout);
      }
      break;
    }
    case kStreamCheck:
      CheckingStreamSessionState();
      break;
    case kKeptCallsDue:
      releaseModuleCalls();
      break;
    default:
      break;
  }
  delete msg->pdata;
  msg->pdata = nullptr;
}

}  // namespace rtcimp
