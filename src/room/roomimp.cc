// RoomImp: construction, teardown, modules and the small getters.
#include "room/roomimp.h"

#include <array>
#include <memory>

#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "chat/chatimp.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "localrecorder/localrecordimp.h"
#include "room/roommanager.h"
#include "screen/screendeviceimp.h"
#include "screen/screenimp.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/apprendercall.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/nullobjects.h"
#include "zmtcommon/threadcopy.h"
#include "zmtcommon/zmttostring.h"
#include "zmtengine/zmtengineimp.h"

#define ROOM_LOG(sev) ZMT_LOG(sev) << "rtcimp::RoomImp::" << __func__ << ": "

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

const char* ClientStateToString(int state) {
  static const char* const kNames[] = {"cs_init", "cs_joining", "cs_joinComplete", "cs_leave", "cs_rejoining"};
  return state >= 0 && state < 5 ? kNames[state] : "Error";
}

const char* ConnectionStatusToString(int status) {
  static const char* const kNames[] = {"init", "connecting", "connected", "connectFailed"};
  return status >= 0 && status < 4 ? kNames[status] : "Error";
}

ConnectionStatus SignalStateToConnectionStatus(int state) {
  switch (state) {
    case signal_connecting:
    case signal_reconnecting:
      return qorin::zmt::cn_connecting;
    case signal_connected:
      return qorin::zmt::cn_connected;
    case signal_failed:
      return qorin::zmt::cn_connectFailed;
    default:
      return qorin::zmt::cn_init;
  }
}

std::string ParseMcuAddress(const std::string& address, McuAddress* out) {
  // A path ends the address; the brackets of an IPv6 host hold no '/'.
  return rtcbase::ParseHostPort(address.substr(0, address.find('/')), 80, out);
}

namespace {
template <class M>
void destroy(AtomicPtr<M>& slot) {
  delete slot.get();
  slot = nullptr;
}
}  // namespace

RoomImp::RoomImp(IListener* listener, const std::string& roomId, const std::string& userId)
    : m_roomId(roomId), m_userId(userId), m_link(std::make_shared<RoomLink>(this)) {
  m_listener.replace(listener);
  ZMT_LOG(LS_INFO) << "room construction: roomId=" << roomId << ",userId=" << userId << " this=" << this;
}

RoomImp::~RoomImp() {
  ZMT_LOG(LS_INFO) << "room destructor: begin roomId=" << m_roomId << " this=" << this;
  // Nothing when the engine's uninit ended the room before.
  end();
  m_engine = nullptr;
  destroy(m_userManager);
  destroy(m_video);
  destroy(m_cameraDevice);
  destroy(m_audio);
  destroy(m_audioDevice);
  destroy(m_screen);
  destroy(m_screenDevice);
  destroy(m_chat);
  destroy(m_deviceIdManager);
  destroy(m_localRecord);
  uninitModule();
  ZMT_LOG(LS_INFO) << "room destructor: end" << " this=" << this;
}

void RoomImp::end() {
  // On the work thread, after every call of the room's sequence still queued.
  // (Rooms end by their release and by the engine's uninit, never from inside
  // a render call: both are queued there.) The first end, this or the
  // release, runs its teardown; a later one waits for it and answers 1015.
  m_sequence.end("teardown", [this] {
    teardownOnWork();
    return 0;
  });
}

void RoomImp::teardownOnWork() {
  endReports();
  ClearPendingWork();
  leave(0);
  // What the modules keep across a leave for the next join (the mixed-audio
  // render) goes with the room: nothing the application gave the room is
  // called once its end has returned.
  if (AudioImp* audio = m_audio) audio->endData();
  // No session report or lookup answer enters the room from now on; calls
  // still queued answer 1015.
  m_link->detach();
  ClearPendingWork();
  m_sequence.close();
}

void RoomImp::init(ZMTEngineImp* engine, scoped_refptr<StreamSessionManager> manager, RtThread* workThread,
                   RtThread* signalThread) {
  m_engine = engine ? engine : static_cast<ZMTEngineImp*>(qorin::zmt::IZMTEngine::Instance());
  {
    CritScope scope(&m_sessionLock);
    m_sessionManager = manager ? manager : newManagerLocked();
  }
  // The room's turns run on its work thread, and the engine's end waits for
  // them there (closeAllRoom) while it holds the engine's turn, which a
  // listener call may be waiting for on the signal thread: that thread, which
  // a module takes when given none, would then never run the turn.
  initModule(workThread ? workThread : RtThread::sdkThread(), signalThread);
  m_sequence.setThread(this->workThread());
}

void RoomImp::OnThreadDestroyedSignal(RtThread* thread) {
  ModuleInternal::OnThreadDestroyedSignal(thread);
  m_sequence.setThread(workThread());
}

void RoomImp::release() {
  const CallHold hold(this);
  // From now on IRoom::obtain makes a fresh room for this id and user, and
  // every later call of this room and its modules answers 1015 (isWorking
  // false), also from inside the callback that released it; its memory
  // stays until that callback has returned and the released-memory grace
  // has passed (RefCountedAfterCallbacks).
  retire();
  m_released = true;
  if (AppRenderCall::inside()) {
    // The application hears nothing more from now on, as after a release
    // that waited.
    endReports();
  }
  // The teardown in its turn, after the calls made before (from inside a
  // render call: queued). The registry's reference keeps the room until it
  // has run: the engine's uninit meanwhile ends the room after it.
  m_sequence.end("release", [this] {
    releaseOnWork();
    return 0;
  });
}

// Outside render calls the room's and the modules' calls check their state
// and arguments in their own order (the answers callers know); from inside a
// render call the argument check answers at once, before the call is queued.
int RoomImp::callOnWork(const char* what, std::function<int()> fn, std::function<int()> argumentCheck,
                        CallSequence::Report failed) {
  if (!AppRenderCall::inside()) argumentCheck = nullptr;
  return m_sequence.inTurn(what, std::move(fn), std::move(argumentCheck), std::move(failed));
}

void RoomImp::releaseOnWork() {
  ROOM_LOG(LS_INFO) << "roomId=" << m_roomId << " begin " << " this=" << this;
  // The end's own teardown (the release is the room's end: a later end
  // finds it ended and runs none), then the registry lets go.
  teardownOnWork();
  // The room may die inside closeRoom: nothing of it is touched afterwards.
  RoomManager::instance()->closeRoom(this);
  ZMT_LOG(LS_INFO) << "rtcimp::RoomImp::release: end";
}

void RoomImp::endReports() {
  {
    CritScope scope(m_lock);
    m_listener.replace(nullptr);
    m_listenerCalls.reset();
  }
  endOutcomes();
  ModuleInternal* modules[] = {m_chat,   m_userManager, m_audio,         m_audioDevice, m_video,
                               m_cameraDevice, m_screen, m_screenDevice, m_localRecord};
  for (ModuleInternal* module : modules)
    if (module) module->endOutcomes();
}

int RoomImp::setListener(IListener* listener) {
  const CallHold hold(this);
  // Calls queued for a previous listener are not delivered; the same listener
  // set again keeps them.
  return setSlotListener("rtcimp::RoomImp::setListener: room", m_listener, listener);
}

void RoomImp::setRetainedListener(IListener* listener, std::shared_ptr<void> keep) {
  setRetainedSlotListener("rtcimp::RoomImp::setListener: room", m_listener, listener, std::move(keep));
}

void RoomImp::ClearPendingWork() {
  RtThread* work = workThread();
  RtThread* signal = signalThread();
  if (work) work->Clear(this);
  if (signal) signal->Clear(this);
  if (m_invoker) {
    if (work && signal) m_invoker->Clear(work);
    if (work && signal) m_invoker->Clear(signal);
    m_invoker->Clear();
  }
  CritScope scope(m_lock);
  m_listenerCalls.reset();
}

void RoomImp::postWork(std::function<void()> fn, int delayMs) { postTo(workThread(), std::move(fn), delayMs); }

// ------------------------------------------------------------ modules

template <class M, class Make>
M* RoomImp::moduleOf(AtomicPtr<M>& slot, Make make) {
  if (M* module = slot) return module;
  CritScope scope(&m_moduleLock);
  if (!slot) {
    slot = make();
    m_modulesInitialised = true;
  }
  return slot;
}

UserManagerImp* RoomImp::getUserManager() {
  return moduleOf(m_userManager, [this] {
    auto* users = new UserManagerImp();
    users->Init(this, workThread(), signalThread());
    return users;
  });
}

ChatImp* RoomImp::getChat() {
  return moduleOf(m_chat, [this] {
    auto* chat = new ChatImp();
    chat->init(this, workThread(), signalThread());
    return chat;
  });
}

// A media module comes with its device module, which is published first.
template <class M, class D>
M* RoomImp::mediaModuleOf(AtomicPtr<M>& slot, AtomicPtr<D>& deviceSlot) {
  return moduleOf(slot, [&] {
    auto* module = new M();
    auto* device = new D();
    module->init(this, streamSessionRef().get(), device, workThread(), signalThread());
    device->init(this, module, workThread(), signalThread());
    deviceSlot = device;
    return module;
  });
}

AudioImp* RoomImp::getAudio() { return mediaModuleOf(m_audio, m_audioDevice); }

AudioDeviceImp* RoomImp::getAudioDevice() {
  getAudio();
  return m_audioDevice;
}

VideoImp* RoomImp::getVideo() { return mediaModuleOf(m_video, m_cameraDevice); }

CameraDeviceImp* RoomImp::getCameraDevice() {
  getVideo();
  return m_cameraDevice;
}

ScreenImp* RoomImp::getScreen() { return mediaModuleOf(m_screen, m_screenDevice); }

ScreenDeviceImp* RoomImp::getScreenDevice() {
  getScreen();
  return m_screenDevice;
}

LocalRecordImp* RoomImp::getLocalRecord() {
  return moduleOf(m_localRecord, [this] {
    auto* record = new LocalRecordImp();
    record->init(this, streamSessionRef().get(), workThread(), signalThread());
    return record;
  });
}

DeviceIdCompatibilityManager* RoomImp::getDeviceIdCompatibilityManager() {
  if (DeviceIdCompatibilityManager* ids = m_deviceIdManager) return ids;
  CritScope scope(&m_moduleLock);
  if (!m_deviceIdManager) m_deviceIdManager = new DeviceIdCompatibilityManager();
  return m_deviceIdManager;
}

StreamSession* RoomImp::getStreamSession() {
  CritScope scope(&m_sessionLock);
  if (!m_sessionManager) m_sessionManager = newManagerLocked();
  if (!m_streamSession) {
    ZMT_LOG(LS_WARNING) << "Create a default stream session.Please set MCU/P2P before." << " this=" << this;
    m_sessionManager->createSession(m_streamSession);
    ++m_streamGeneration;
    m_modulesInitialised = true;
  }
  return m_streamSession.get();
}

scoped_refptr<StreamSessionManager> RoomImp::newManagerLocked() {
  return m_makeManager ? m_makeManager() : StreamSessionManager::Create();
}

void RoomImp::useStreamSessionManagers(StreamSessionManagerMaker make) {
  CritScope scope(&m_sessionLock);
  m_makeManager = std::move(make);
  m_sessionManager = newManagerLocked();
}

scoped_refptr<StreamSession> RoomImp::streamSessionRef() {
  CritScope scope(&m_sessionLock);
  return m_streamSession;
}

scoped_refptr<SignalSession> RoomImp::signalSessionRef() {
  CritScope scope(&m_sessionLock);
  return m_signalSession;
}

scoped_refptr<StreamSessionManager> RoomImp::managerRef(bool create) {
  CritScope scope(&m_sessionLock);
  if (!m_sessionManager && create) m_sessionManager = newManagerLocked();
  return m_sessionManager;
}

void RoomImp::InitAllModules() {
  managerRef(true);
  RtThread* work = workThread();
  RtThread* signal = signalThread();
  CritScope scope(&m_moduleLock);
  if (ChatImp* chat = m_chat) chat->init(this, work, signal);
  if (UserManagerImp* users = m_userManager) users->Init(this, work, signal);
  if (AudioImp* audio = m_audio) audio->init(this, nullptr, m_audioDevice, work, signal);
  if (AudioDeviceImp* device = m_audioDevice) device->init(this, m_audio, work, signal);
  if (VideoImp* video = m_video) video->init(this, nullptr, m_cameraDevice, work, signal);
  if (CameraDeviceImp* device = m_cameraDevice) device->init(this, m_video, work, signal);
  if (ScreenImp* screen = m_screen) screen->init(this, nullptr, m_screenDevice, work, signal);
  if (ScreenDeviceImp* device = m_screenDevice) device->init(this, m_screen, work, signal);
  if (LocalRecordImp* record = m_localRecord) record->init(this, nullptr, work, signal);
  m_modulesInitialised = true;
  ++m_moduleInitCount;
}

void RoomImp::UnInitAllModules() {
  ROOM_LOG(LS_INFO) << "uninit room begin..." << " this=" << this;
  closeStreamSession(true);
  {
    CritScope scope(&m_sessionLock);
    m_sessionManager = nullptr;
  }
  if (ChatImp* chat = m_chat) chat->uninit();
  if (UserManagerImp* users = m_userManager) users->UnInit();
  if (AudioImp* audio = m_audio) audio->uninit();
  if (AudioDeviceImp* device = m_audioDevice) device->uninit();
  if (VideoImp* video = m_video) video->uninit();
  if (CameraDeviceImp* device = m_cameraDevice) device->uninit();
  if (ScreenImp* screen = m_screen) screen->uninit();
  if (ScreenDeviceImp* device = m_screenDevice) device->uninit();
  if (LocalRecordImp* record = m_localRecord) record->uninit();
  m_modulesInitialised = false;
  ROOM_LOG(LS_INFO) << "uninit room end." << " this=" << this;
}

void RoomImp::closeStreamSession(bool drop) {
  scoped_refptr<StreamSession> session;
  {
    CritScope scope(&m_sessionLock);
    session = m_streamSession;
    if (drop) {
      m_streamSession = nullptr;
      ++m_streamGeneration;
    }
  }
  // A session prepared for the next invitation ends with the room's too.
  if (drop) takeNextStreamSession(nullptr);
  if (!session) return;
  session->stop();
  session->close();
}

// ------------------------------------------------------------ small operations

int RoomImp::notImplemented() {
  const CallHold hold(this);
  return kNotImplemented;
}

int RoomImp::updateRoomStatus(RoomStatus status) {
  const CallHold hold(this);
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ROOM_LOG(LS_INFO) << "status" << RoomStatusToString(status) << " this=" << this;
  return kNotImplemented;
}

RoomStatus RoomImp::getRoomStatus() {
  const CallHold hold(this);
  return roomInfoCopy().status;
}

const std::string& RoomImp::getRoomId() {
  const CallHold hold(this);
  // A per-thread copy: the answer outlives a release on another thread.
  return threadCopy(m_roomId);
}

const std::string& RoomImp::getAppRoomId() {
  const CallHold hold(this);
  return threadCopy(roomInfoCopy().appRoomId);
}

const std::string& RoomImp::getRoomName() {
  const CallHold hold(this);
  return threadCopy(roomInfoCopy().roomName);
}

const std::string& RoomImp::getRoomTopic() {
  const CallHold hold(this);
  return threadCopy(roomInfoCopy().topic);
}

const RoomInfo& RoomImp::getRoomInfo() {
  const CallHold hold(this);
  return threadCopy(roomInfoCopy());
}

RoomInfo RoomImp::roomInfoCopy() {
  CritScope scope(&m_infoLock);
  return m_roomInfo;
}

void RoomImp::setRoomInfo(const RoomInfo& info) {
  CritScope scope(&m_infoLock);
  m_roomInfo = info;
}

std::string RoomImp::userId() {
  CritScope scope(&m_infoLock);
  return m_userId;
}

std::string RoomImp::userName() {
  CritScope scope(&m_infoLock);
  return m_userName;
}

std::string RoomImp::toSelfDeviceId(const std::string& deviceId) {
  const CallHold hold(this);
  const std::string prefix = userId() + "_";
  if (prefix.size() > 1 && deviceId.compare(0, prefix.size(), prefix) == 0) return deviceId;
  return prefix + deviceId;
}

bool RoomImp::isWorking() {
  const CallHold hold(this);
  return !m_released.load() && !hasEnded() && joinedAndConnected();
}

bool RoomImp::joinedAndConnected() {
  return m_clientState.load() == cs_joinComplete && m_connectionState.load() == qorin::zmt::cn_connected;
}

bool RoomImp::isJoined() { return m_clientState.load() == cs_joinComplete; }

int RoomImp::isRoomWorking() {
  if (joinedAndConnected()) return kOk;
  ROOM_LOG(LS_INFO) << "Room is not join completed." << " this=" << this;
  return kWrongState;
}

int RoomImp::getSelfNodeId() { return getUserManager()->selfNodeId(); }

bool RoomImp::isOperatorNode(int nodeId) {
  if (nodeId == 0) return true;
  if (nodeId < 0 || nodeId == getSelfNodeId()) return false;
  User user;
  if (!getUserManager()->findUserByNodeId(nodeId, &user) || !user.isValid()) return false;
  const RoomInfo info = roomInfoCopy();
  return (!info.hostId.empty() && user.userId == info.hostId) ||
         (!info.ownerId.empty() && user.userId == info.ownerId) || getUserManager()->isHostUser(user.userId);
}

bool RoomImp::selfMayOrderOthers() {
  const std::string self = getUserManager()->selfIdCopy();
  if (self.empty()) return false;
  const RoomInfo info = roomInfoCopy();
  return self == info.hostId || self == info.ownerId || getUserManager()->isHostUser(self);
}

bool RoomImp::engineIsWorking() { return m_engine && m_engine->isWorking(); }

}  // namespace rtcimp
