#include "livecast/easyroomimp.h"

#include <memory>
#include <utility>

#include "imaudio.h"
#include "imusermanager.h"
#include "izmtengine.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroommanager.h"
#include "livecast/vmixerlayout.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/nullobjects.h"
#include "zmtcommon/obtaingate.h"

namespace qorin {
namespace zmt {

IEasyRoom* IEasyRoom::obtain(const std::string& roomId) {
  // The check and the listing are one step against the engine's end
  // (zmtcommon/obtaingate.h): an easy room made here is in the registry the
  // end's turn destroys.
  rtcimp::ObtainGate::Obtaining obtaining;
  if (!IZMTEngine::Instance()->isWorking()) {
    ZMT_LOG(rtcbase::LS_INFO) << "qorin::zmt::IEasyRoom::obtain: ZMTEngine is not initialized.";
    return nullptr;
  }
  const std::string id = rtcbase::TrimString(roomId);
  std::lock_guard<std::mutex> claim(rtcimp::roomClaimMutex());
  const std::shared_ptr<rtcimp::AVImporterManager> importers = rtcimp::AVImporterManager::existingInstance();
  if (!id.empty() && importers && importers->holdsRoom(id)) {
    ZMT_LOG(rtcbase::LS_WARNING) << "qorin::zmt::IEasyRoom::obtain: an importer has the room " << id;
    return nullptr;
  }
  // The registry keeps its reference; the caller gets none of its own.
  return rtcimp::EasyRoomManager::Instance()->obtain(id).get();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

namespace {
constexpr const char* kScope = "rtcimp::EasyRoomImp";
}  // namespace

EasyRoomImp::EasyRoomImp(const std::string& roomId)
    : SimpleRoom(roomId, false, false), m_previewRender(this), m_mixerRender(this), m_mixerLock(new CriticalSection()) {
  m_autoSubscribe = false;
  // Read without the room lock: the registry constructs rooms under its own
  // lock, and a listener call holding the room lock may release into it.
  m_mixerWidth = m_videoParams.width;
  m_mixerHeight = m_videoParams.height;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "roomId:" << roomId << " this=" << this;
}

EasyRoomImp::~EasyRoomImp() {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "roomId:" << m_roomId << " this=" << this;
  // An object that never left its registry (the engine going away first)
  // still owns these.
  delete m_mixerlot;
  FakeVideoCapturer::Destroy(m_fakeCapturer);
  delete m_mixerLock;
}

// ------------------------------------------------------------------- lifecycle

int EasyRoomImp::inTurn(const char* what, std::function<int()> body, std::function<int()> check, int operation,
                        bool needsRoom) {
  rtcbase::scoped_refptr<EasyRoomImp> self(this);
  return m_sequence.inTurn(
      what,
      [self, body = std::move(body), operation, needsRoom] {
        if (needsRoom && self->deferWhileJoining(body, [self, operation](int result) {
              self->reportFailure(operation, result, "a call held until the join was answered");
            }))
          return 0;
        return body();
      },
      std::move(check),
      [self, operation](int result) { self->reportFailure(operation, result, "a call queued from a render call"); });
}

void EasyRoomImp::settleDeferred(int result) {
  std::vector<DeferredCall> kept = takeDeferred();
  if (kept.empty()) return;
  rtcbase::scoped_refptr<EasyRoomImp> self(this);
  for (DeferredCall& call : kept) {
    if (result != 0) {
      call.failed(result);
      continue;
    }
    // In turn, behind whatever was queued meanwhile; never waited for here
    // (this is a listener call).
    m_sequence.post([self, call] {
      const int rv = call.body();
      if (rv != 0) call.failed(rv);
    });
  }
}

void EasyRoomImp::reportFailure(int operation, int result, const char* what) {
  ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << what << " failed: operation=" << operation << ",result=" << result
                                              << " this=" << this;
  onSignalThread([this, operation, result] {
    report([&](AppListener* l) { l->onOperationResult(operation, result); });
  });
}

void EasyRoomImp::onSignalThread(std::function<void()> fn) {
  rtcbase::scoped_refptr<EasyRoomImp> self(this);
  CritScope state(m_stateLock);
  m_reports.post(rtcbase::RtThread::mainThread(), [self, fn = std::move(fn)] { fn(); });
}

void EasyRoomImp::stopReporting() {
  {
    CritScope state(m_stateLock);
    m_released = true;
    // No listener call starts from now on, and the reports on their way are
    // dropped.
    m_appListener.replace(nullptr);
    m_reports.reset();
    m_joinCallbacks.clear();
  }
  dropMixRender();
}

void EasyRoomImp::cleanup() {
  rtcbase::scoped_refptr<EasyRoomImp> self(this);
  stopReporting();
  // The first end runs the teardown; after a release, this waits for the
  // release's.
  m_sequence.end("cleanup", [self] {
    self->cleanupInTurn();
    return 0;
  });
  // After the turn (this may run in the engine's uninit, whose turn a
  // listener call under way may be waiting for).
  m_appListener.waitAfterTurn();
}

void EasyRoomImp::cleanupInTurn() {
  if (room()) {
    leaveInTurn(0);
    SimpleRoom::release();
  }
  TakenRoom taken;
  {
    CritScope scope(m_lock);
    // The room goes back now: the engine's uninit frees every room after
    // the registry's cleanups, and this object may outlive them.
    taken = takeRoomLocked();
    delete m_mixerlot;
    m_mixerlot = nullptr;
  }
  {
    CritScope state(m_stateLock);
    m_appListener.replace(nullptr);
    m_joinCallbacks.clear();
  }
  giveBack(taken);
  FakeVideoCapturer* capturer = nullptr;
  {
    CritScope mix(m_mixerLock);
    m_videoMixerDataListener = nullptr;
    m_mixerVideoPublished = false;
    std::swap(capturer, m_fakeCapturer);
  }
  m_mixCalls.waitOutReplaced(nullptr);
  // Outside the lock: it ends the publication that uses it.
  FakeVideoCapturer::Destroy(capturer);
}

void EasyRoomImp::dropMixRender() {
  {
    CritScope mix(m_mixerLock);
    m_videoMixerDataListener = nullptr;
  }
  m_mixCalls.waitOutReplaced(nullptr);
}

void EasyRoomImp::release() {
  const CallHold hold(this);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << (AppRenderCall::inside() ? "from inside a render call" : "")
                                           << " this=" << this;
  // Held across the call: the registry's reference goes in the teardown.
  rtcbase::scoped_refptr<EasyRoomImp> self(this);
  stopReporting();
  // Unreachable at once: obtain gives another object for the id once the
  // teardown has given the room back (null until then).
  EasyRoomManager::retireIfRegistered(this);
  m_sequence.end("release", [self] {
    self->cleanupInTurn();
    EasyRoomManager::forgetIfRegistered(self.get());
    return 0;
  });
  // Once this returns no listener call runs (but from inside a render call,
  // where it never waits).
  m_appListener.waitAfterTurn();
}

int EasyRoomImp::setListener(AppListener* listener) {
  const CallHold hold(this);
  AppListener* old = nullptr;
  // The rule of every setListener (listenerslot.h): outside render calls it
  // returns once no call of the replaced listener runs on another thread.
  // The release is decided under the same lock it lets go of the listener
  // under (stopReporting): a listener either comes before and goes with it,
  // or is refused.
  if (!m_appListener.assignUnlessEnded(m_stateLock, listener, AppRenderCall::inside(), &old,
                                       [this] { return m_released.load(); }))
    return 1015;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_listener=" << static_cast<void*>(old)
                                           << ",listener=" << static_cast<void*>(listener) << " this=" << this;
  return 0;
}

int EasyRoomImp::join(const User& user, qorin::zmt::JoinResultCallback callback) {
  const CallHold hold(this);
  rtcbase::scoped_refptr<EasyRoomImp> self(this);
  return m_sequence.inTurn(
      "join",
      [self, user, callback] {
        // Kept before the room's join: its outcome may come before it returns.
        // A join made while another is under way is answered with that
        // one's outcome (the room answers each of its joins once).
        {
          CritScope state(self->m_stateLock);
          self->m_joinCallbacks.push_back(callback);
        }
        bool joinedAlready = false;
        const int rv = self->SimpleRoom::join(user, std::string(), &joinedAlready);
        if (rv != 0 || joinedAlready) {
          // Answered here (or, queued, reported below; joined already, as
          // below): the room owes this join nothing. Joins run one at a time,
          // so its entry is the last.
          CritScope state(self->m_stateLock);
          if (!self->m_joinCallbacks.empty()) self->m_joinCallbacks.pop_back();
        }
        if (rv == 0 && joinedAlready) {
          // Joined already: answered again, once, as a room's join made
          // while joined is; to this join's callback.
          EasyRoomImp* room = self.get();
          room->onSignalThread([room, callback] {
            if (callback) {
              callback(room->m_roomId, 0);
            } else {
              room->report([](AppListener* l) { l->onJoinResult(0); });
            }
          });
        }
        return rv;
      },
      [user] { return InputUserIdArgValid(user.userId); },
      [self, callback](int result) {
        ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << "a join queued from a render call failed: " << result
                                                    << " this=" << self.get();
        EasyRoomImp* room = self.get();
        room->onSignalThread([room, callback, result] {
          if (callback) {
            callback(room->m_roomId, result);
          } else {
            room->report([&](AppListener* l) { l->onJoinResult(result); });
          }
        });
      });
}

int EasyRoomImp::leave(int reason) {
  const CallHold hold(this);
  if (AppRenderCall::inside()) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "leave from inside a render call: queued" << " this=" << this;
    dropMixRender();
  }
  return inTurn("leave", [this, reason] { return leaveInTurn(reason); });
}

int EasyRoomImp::leaveInTurn(int reason) {
  // Calls kept for a join under way end with it.
  for (DeferredCall& call : takeDeferred()) call.failed(1015);
  {
    CritScope mix(m_mixerLock);
    m_mixerVideoPublished = false;
    m_videoMixerDataListener = nullptr;
  }
  m_mixCalls.waitOutReplaced(nullptr);
  {
    CritScope scope(m_lock);
    if (m_mixerVideoSubbed) mixerVideo_subornot();
    // A room without a layout has nothing placed: an ordinary leave.
    if (m_mixerlot) m_mixerlot->clearVideos();
  }
  const int ret = SimpleRoom::leave(reason);
  forgetMixRegistration();
  return ret;
}

void EasyRoomImp::forgetMixRegistration() {
  // The media session that held the mix render ends with the room; the next
  // join's session gets it anew.
  CritScope scope(m_lock);
  m_mixerVideoSubbed = false;
}

// -------------------------------------------------------------------- forwards

int EasyRoomImp::kickoutUser(int reason, const std::string& userId) {
  const CallHold hold(this);
  return inTurn(
      "kickoutUser",
      [this, reason, userId] {
        qorin::zmt::IRoom* r = room();
        return r ? r->kickoutUser(reason, userId) : 1015;
      },
      [userId] { return InputStringArgValid(userId); });
}

namespace {

// The data travel as a copy: a send queued from inside a render call runs
// after the caller's buffer may have gone. Refused at once as the room
// refuses it: no data, or none to send.
int dataCheck(bool given, const std::string& bytes) {
  return given ? InputStringArgValid(bytes) : InputPointArgValid(nullptr);
}

}  // namespace

int EasyRoomImp::sendPublicData(const char* data, uint32_t len) {
  const CallHold hold(this);
  const bool given = data != nullptr;
  std::string copy = given ? std::string(data, len) : std::string();
  return inTurn(
      "sendPublicData",
      [this, copy] {
        qorin::zmt::IRoom* r = room();
        return r ? r->sendPublicData(copy.data(), static_cast<uint32_t>(copy.size())) : 1015;
      },
      [given, copy] { return dataCheck(given, copy); });
}

int EasyRoomImp::sendPrivateData(const char* data, uint32_t len, const std::string& toUserId) {
  const CallHold hold(this);
  const bool given = data != nullptr;
  std::string copy = given ? std::string(data, len) : std::string();
  return inTurn(
      "sendPrivateData",
      [this, copy, toUserId] {
        qorin::zmt::IRoom* r = room();
        return r ? r->sendPrivateData(copy.data(), static_cast<uint32_t>(copy.size()), toUserId) : 1015;
      },
      [given, copy, toUserId] {
        if (const int rv = dataCheck(given, copy)) return rv;
        return InputStringArgValid(toUserId);
      });
}

// The getters read under the state lock alone (simpleroom.h): they answer
// at once, also from inside a render call. Once released (m_released, set
// under that lock) they answer as before any join.
const qorin::zmt::RoomInfo& EasyRoomImp::getRoomInfo() {
  const CallHold hold(this);
  CritScope state(m_stateLock);
  qorin::zmt::IRoom* r = m_released.load() ? nullptr : room();
  return r ? r->getRoomInfo() : g_emptyRoomInfo;
}

const qorin::zmt::User& EasyRoomImp::getSelfUser() {
  const CallHold hold(this);
  CritScope state(m_stateLock);
  return m_userManager && !m_released.load() ? m_userManager->getSelfUser() : g_emptyUser;
}

const std::string& EasyRoomImp::getSelfUserId() {
  const CallHold hold(this);
  if (m_released.load()) return g_emptyString;
  return SimpleRoom::getSelfUserId();
}

int EasyRoomImp::getParticipantsCount() {
  const CallHold hold(this);
  CritScope state(m_stateLock);
  return m_userManager && !m_released.load() ? static_cast<int>(m_userManager->getParticipantsCount()) : 0;
}

int EasyRoomImp::getParticipants(uint32_t begin, uint32_t& count, std::vector<User>& users) {
  const CallHold hold(this);
  CritScope state(m_stateLock);
  return m_userManager && !m_released.load() ? m_userManager->getParticipants(begin, count, users) : 1015;
}

int EasyRoomImp::setVideoParams(const CameraCapability& params) {
  const CallHold hold(this);
  return inTurn("setVideoParams", [this, params] {
    {
      CritScope scope(m_lock);
      m_mixerWidth = params.width;
      m_mixerHeight = params.height;
    }
    return SimpleRoom::setVideoParams(params);
  });
}

int EasyRoomImp::setAudioParams(const AudioParams& params) {
  const CallHold hold(this);
  return inTurn("setAudioParams", [this, params] { return SimpleRoom::setAudioParams(params); });
}

int EasyRoomImp::setVideoSource(FakeVideoCapturer* capturer) {
  const CallHold hold(this);
  return inTurn("setVideoSource", [this, capturer] { return SimpleRoom::setVideoSource(capturer); });
}

int EasyRoomImp::setAudioSource(FakeAudioCapturer* capturer) {
  const CallHold hold(this);
  return inTurn("setAudioSource", [this, capturer] { return SimpleRoom::setAudioSource(capturer); });
}

int EasyRoomImp::publishMicrophone() {
  const CallHold hold(this);
  return inTurn("publishMicrophone", [this] { return SimpleRoom::publishMicrophone(); }, nullptr, 2, true);
}

int EasyRoomImp::unpublishMicrophone() {
  const CallHold hold(this);
  return inTurn("unpublishMicrophone", [this] { return SimpleRoom::unpublishMicrophone(); }, nullptr, 1);
}

int EasyRoomImp::previewCamera(IVideoRender* render) {
  const CallHold hold(this);
  return inTurn("previewCamera", [this, render] { return SimpleRoom::previewCamera(render); }, nullptr,
                kQueuedCallFailed, true);
}

int EasyRoomImp::unpreviewCamera() {
  const CallHold hold(this);
  return inTurn("unpreviewCamera", [this] { return SimpleRoom::unpreviewCamera(); });
}

int EasyRoomImp::publishCamera() {
  const CallHold hold(this);
  return inTurn("publishCamera", [this] { return publishCameraInTurn(); }, nullptr, 3, true);
}

int EasyRoomImp::unpublishCamera() {
  const CallHold hold(this);
  return inTurn("unpublishCamera", [this] { return unpublishCameraInTurn(); }, nullptr, 4);
}

int EasyRoomImp::attachRender(const std::string& userId, IVideoRender* render) {
  const CallHold hold(this);
  return inTurn(
      "attachRender", [this, userId, render] { return SimpleRoom::attachRender(userId, render); },
      [userId, render] {
        if (const int rv = InputStringArgValid(userId)) return rv;
        return InputPointArgValid(render);
      },
      5, true);
}

int EasyRoomImp::detachRender(const std::string& userId) {
  const CallHold hold(this);
  return inTurn(
      "detachRender", [this, userId] { return SimpleRoom::detachRender(userId); },
      [userId] { return InputStringArgValid(userId); }, 6);
}

int EasyRoomImp::switchCamera() {
  const CallHold hold(this);
  return inTurn("switchCamera", [this] { return SimpleRoom::switchCamera(); }, nullptr, kQueuedCallFailed, true);
}

bool EasyRoomImp::ismuteMicrophone() {
  const CallHold hold(this);
  // Held across the module's getter: a leave meanwhile takes the module only
  // once it has answered.
  CritScope state(m_stateLock);
  if (!m_audio || m_released.load()) {
    ZMT_LOG_FAILED_AS("rtcimp::EasyRoomImp::ismuteMicrophone", "(nullptr ==getMAudio())");
    return false;
  }
  return m_audio->ismuteMicrophone();
}

int EasyRoomImp::muteMicrophone() {
  const CallHold hold(this);
  return inTurn("muteMicrophone", [this] {
    qorin::zmt::IMAudio* audio = getMAudio();
    ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::muteMicrophone", (nullptr == audio), 1015);
    return audio->muteMicrophone();
  });
}

int EasyRoomImp::unmuteMicrophone() {
  const CallHold hold(this);
  return inTurn("unmuteMicrophone", [this] {
    qorin::zmt::IMAudio* audio = getMAudio();
    ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::unmuteMicrophone", (nullptr == audio), 1015);
    return audio->unmuteMicrophone();
  });
}

int EasyRoomImp::setAudioMixerDataListener(qorin::zmt::IAudioRender* listener, int sampleRate) {
  const CallHold hold(this);
  return inTurn(
      "setAudioMixerDataListener",
      [this, listener, sampleRate] {
        ZMT_FAIL_IF_AS("rtcimp::EasyRoomImp::setAudioMixerDataListener", !isWorking(), 1015);
        qorin::zmt::IMAudio* audio = getMAudio();
        if (!audio) return 1015;
        return audio->setMixerDataListener(listener, sampleRate);
      },
      nullptr, kQueuedCallFailed, true);
}

int EasyRoomImp::enableStats(bool enable) {
  const CallHold hold(this);
  return inTurn("enableStats", [this, enable] {
    CritScope scope(m_lock);
    qorin::zmt::IRoom* r = room();
    return r ? r->enableStats(enable) : 1015;
  });
}

const qorin::zmt::RoomStats& EasyRoomImp::getRoomStats() {
  const CallHold hold(this);
  CritScope state(m_stateLock);
  qorin::zmt::IRoom* r = m_released.load() ? nullptr : room();
  return r ? r->getRoomStats() : qorin::zmt::g_emptyRoomStats;
}

int EasyRoomImp::setOption(int option, const std::string& value) {
  const CallHold hold(this);
  return inTurn("setOption", [this, option, value] {
    if (option == qorin::zmt::eo_livecast_app_room) return setMixerVideoPublished(value == "true");
    return SimpleRoom::setOption(static_cast<qorin::zmt::RoomOption>(option), value);
  });
}

std::string EasyRoomImp::getOption(int option) {
  const CallHold hold(this);
  if (option == qorin::zmt::eo_livecast_app_room) return isMixerVideoPubConfig() ? "true" : "false";
  return SimpleRoom::getOption(static_cast<qorin::zmt::RoomOption>(option));
}

int EasyRoomImp::preview_SetSize(int width, int height) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "width=" << width << ",height=" << height << " this=" << this;
  return 0;
}

// ------------------------------------------------------------- listener reports

template <class Report>
void EasyRoomImp::report(Report&& call) {
  // Declared first: a release inside the call ends the object only once the
  // call has returned.
  rtcbase::scoped_refptr<EasyRoomImp> keep(this);
  std::function<void()> bound;
  {
    CritScope state(m_stateLock);
    if (m_released.load()) return;
    bound = m_appListener.bindCall([&call](AppListener* l) { call(l); });
  }
  // Outside the lock: the listener may call the room, release included.
  if (bound) bound();
}

void EasyRoomImp::reportJoinResult(int result) {
  rtcbase::scoped_refptr<EasyRoomImp> keep(this);
  qorin::zmt::JoinResultCallback callback = nullptr;
  {
    CritScope state(m_stateLock);
    if (m_released.load()) return;
    if (!m_joinCallbacks.empty()) {
      callback = m_joinCallbacks.front();
      m_joinCallbacks.pop_front();
    }
  }
  if (callback) {
    callback(m_roomId, result);
    return;
  }
  report([&](AppListener* l) { l->onJoinResult(result); });
}

void EasyRoomImp::onJoinResult(int result) {
  // Every join's result goes to that join; only the latest join's changes
  // the room's state and settles the calls kept for it.
  const bool latest = countJoinResult();
  if (latest) joinAnswered(result);
  reportJoinResult(result);
  if (latest) settleDeferred(result);
}

void EasyRoomImp::onLeaveIndication(int reason, const std::string& fromId) {
  SimpleRoom::onLeaveIndication(reason, fromId);
  forgetMixRegistration();
  report([&](AppListener* l) { l->onLeaveIndication(reason, fromId); });
}

void EasyRoomImp::onPublicData(const char* data, uint32_t len, const std::string& fromId) {
  report([&](AppListener* l) { l->onPublicData(data, len, fromId); });
}

void EasyRoomImp::onPrivateData(const char* data, uint32_t len, const std::string& fromId) {
  report([&](AppListener* l) { l->onPrivateData(data, len, fromId); });
}

void EasyRoomImp::onConnectionStatus(qorin::zmt::ConnectionStatus status) {
  report([&](AppListener* l) { l->onConnectionStatus(status); });
}

void EasyRoomImp::onUserJoinNotify(const User& user) {
  report([&](AppListener* l) { l->onUserJoinNotify(user); });
}

void EasyRoomImp::onUserLeaveNotify(const User& user) {
  report([&](AppListener* l) { l->onUserLeaveNotify(user); });
}

void EasyRoomImp::onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) {
  report([&](AppListener* l) { l->onMicrophoneStatusNotify(status, fromId); });
}

void EasyRoomImp::onCloseMicrophoneResult(int result) {
  report([&](AppListener* l) { l->onOperationResult(1, result); });
}

void EasyRoomImp::onOpenMicrophoneResult(int result) {
  report([&](AppListener* l) { l->onOperationResult(2, result); });
}

void EasyRoomImp::onCameraStatusNotify(qorin::zmt::DeviceStatus status, const std::string& deviceId) {
  std::string owner = deviceId;
  {
    CritScope scope(m_lock);
    if (status == qorin::zmt::ds_published && !hasPublishedVID(deviceId))
      m_publishedVIDs.insert(m_publishedVIDs.begin(), deviceId);
    if (m_video) owner = m_video->getOwnerId(deviceId);
  }
  report([&](AppListener* l) { l->onCameraStatusNotify(status, owner); });
}

void EasyRoomImp::onPublishLocalResult(int result, const std::string& deviceId) {
  runPendingTasks(result, deviceId);
  report([&](AppListener* l) { l->onOperationResult(3, result); });
}

void EasyRoomImp::onUnpublishLocalResult(int result, const std::string& deviceId) {
  report([&](AppListener* l) { l->onOperationResult(4, result); });
}

void EasyRoomImp::onSubscribeResult(int result, const std::string& fromId) {
  SimpleRoom::onSubscribeResult(result, fromId);
  runPendingTasks(result, fromId);
  report([&](AppListener* l) { l->onOperationResult(5, result); });
}

void EasyRoomImp::onUnsubscribeResult(int result, const std::string& fromId) {
  report([&](AppListener* l) { l->onOperationResult(6, result); });
}

}  // namespace rtcimp
