#include "livecast/avimporterimp.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "izmtengine.h"
#include "livecast/easyroomimp.h"
#include "livecast/easyroommanager.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "zmtrecord/restfulclient.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtbase/threadcopy.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/obtaingate.h"

namespace rtcimp {

namespace {

constexpr const char* kScope = "rtcimp::AVImporterImp";

// The engine's listener for IAVImporter::initEngine. It lives as long as the
// process: the engine keeps its listener until it is uninitialised, which
// comes after the importer registry is gone.
class EngineResultForwarder : public qorin::zmt::IZMTEngine::IListener {
 public:
  void set(qorin::zmt::IAVImporter::EngineListener* listener) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_engineListener = listener;
  }
  // Passed on once per initEngine.
  void onInitResult(int result) override {
    qorin::zmt::IAVImporter::EngineListener* listener = nullptr;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      std::swap(listener, m_engineListener);
    }
    if (listener) listener->onInitResult(result);
  }
  void onUninitResult(int) override {}
  void onRoomInfo(unsigned int, int, const qorin::zmt::RoomInfo&) override {}
  void onRoomInfos(unsigned int, int, const std::vector<qorin::zmt::RoomInfo>&) override {}
  void onScheduleRoom(unsigned int, int, const std::string&) override {}
  void onCancelRoom(unsigned int, int, const std::string&) override {}
  void onGetUsersCount(unsigned int, int, unsigned int, const std::string&) override {}

 private:
  std::mutex m_mutex;
  qorin::zmt::IAVImporter::EngineListener* m_engineListener = nullptr;
};

EngineResultForwarder& engineForwarder() {
  static auto* forwarder = new EngineResultForwarder();
  return *forwarder;
}

// The room IRoom::obtain hands out for roomId (the oldest of the id, else a
// new one), with a reference taken under the room registry's lock: the room
// may be shared (the application's room of that id, an importer still
// ending), and another holder's release or the engine's uninit must not free
// it under this importer's calls.
rtcbase::scoped_refptr<RoomImp> obtainRoom(const std::string& roomId) {
  return RoomManager::instance()->obtainRoom(roomId, std::string());
}

}  // namespace

void AVImporterManager::setEngineListener(qorin::zmt::IAVImporter::EngineListener* listener) {
  engineForwarder().set(listener);
}

// ------------------------------------------------------------------- lifecycle

AVImporterImp::AVImporterImp(const std::string& roomId) : m_lock(new CriticalSection()), m_roomId(roomId) {
  m_room = obtainRoom(roomId);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "roomId:" << roomId << ",m_room=" << static_cast<void*>(m_room.get())
                                           << " this=" << this;
}

AVImporterImp::~AVImporterImp() {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_room=" << static_cast<void*>(m_room.get()) << " this=" << this;
  // Not cleaned up (the registry went first): the capturer is still ours.
  FakeVideoCapturer::Destroy(m_fakeVideoCapturer);
  delete m_lock;
}

std::shared_ptr<void> AVImporterImp::selfReference() {
  rtcbase::scoped_refptr<AVImporterImp> self(this);
  return std::shared_ptr<void>(static_cast<void*>(this), [self](void*) mutable { self = nullptr; });
}

int AVImporterImp::inTurn(const char* what, std::function<int()> body, std::function<int()> check,
                          CallSequence::Report failed) {
  rtcbase::scoped_refptr<AVImporterImp> self(this);
  return m_sequence.inTurn(what, [self, body = std::move(body)] { return body(); }, std::move(check),
                           std::move(failed));
}

int AVImporterImp::roomCheck(const char* what) {
  CritScope scope(m_lock);
  if (m_room) return 0;
  ZMT_LOG_FAILED_AS(what, "(nullptr == m_room)");
  return 1015;
}

void AVImporterImp::leaveInTurn(int reason) {
  rtcbase::scoped_refptr<RoomImp> room;
  qorin::zmt::IMAudio* audio = nullptr;
  qorin::zmt::IMVideo* video = nullptr;
  {
    CritScope scope(m_lock);
    if (!m_room) return;
    room = m_room;
    m_publishedForJoin = false;
    std::swap(audio, m_audio);
    std::swap(video, m_video);
  }
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::AVImporterImp::leave") << "reason=" << reason << " this=" << this;
  // Retained listeners: taking them off never waits for a call of theirs.
  SetRetainedListener<qorin::zmt::IMVideo::IListener>(video, nullptr, nullptr);
  SetRetainedListener<qorin::zmt::IMAudio::IListener>(audio, nullptr, nullptr);
  FakeVideoCapturer* videoCapturer = nullptr;
  FakeAudioCapturer* audioCapturer = nullptr;
  {
    // Waits for an input in progress; later inputs find no capturer.
    CritScope inputs(&m_inputLock);
    std::swap(videoCapturer, m_fakeVideoCapturer);
    std::swap(audioCapturer, m_fakeAudioCapturer);
  }
  FakeVideoCapturer::Destroy(videoCapturer);
  if (audioCapturer) audioCapturer->enable(false);
  room->leave(reason);
}

void AVImporterImp::cleanupInTurn() {
  leaveInTurn(0);
  rtcbase::scoped_refptr<RoomImp> room;
  {
    CritScope scope(m_lock);
    room = std::move(m_room);
    m_sink.replace(nullptr);
    m_roomId.clear();
  }
  if (!room) return;
  SetRetainedListener<qorin::zmt::IRoom::IListener>(room.get(), nullptr, nullptr);
  room->release();
  // The reference goes here, after the room's release has returned: the last
  // one when nobody else holds the room.
}

void AVImporterImp::stopReporting() {
  CritScope scope(m_lock);
  m_released = true;
  m_sink.replace(nullptr);
}

void AVImporterImp::cleanup() {
  rtcbase::scoped_refptr<AVImporterImp> self(this);
  stopReporting();
  // The first end runs the teardown; after a release, this waits for the
  // release's.
  m_sequence.end("cleanup", [self] {
    self->cleanupInTurn();
    return 0;
  });
  m_sink.waitAfterTurn();
}

int AVImporterImp::release() {
  const CallHold hold(this);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << " this=" << this;
  // The teardown's own reference: it may run after this call has returned.
  rtcbase::scoped_refptr<AVImporterImp> self(this);
  stopReporting();
  // Unreachable at once: obtain gives another importer for the id once the
  // teardown has given the room back (null until then). A later release
  // (another reference's) waits for that teardown.
  AVImporterManager::retireIfRegistered(this);
  m_sequence.end("release", [self] {
    self->cleanupInTurn();
    AVImporterManager::forgetIfRegistered(self.get());
    return 0;
  });
  // Once this returns no listener call runs (but from inside a render call).
  m_sink.waitAfterTurn();
  Release();  // the reference obtain gave; the call's hold keeps the object until it returns
  return 0;
}

// ----------------------------------------------------------------- operations

const std::string& AVImporterImp::getRoomId() {
  const CallHold hold(this);
  std::string id;
  {
    CritScope scope(m_lock);
    // Empty from the release on, also while the teardown a render call's
    // release queued has not run yet (the registry keeps the id until then).
    if (!m_released.load()) id = m_roomId;
  }
  return threadCopy(id);
}

int AVImporterImp::setListener(Sink* sink) {
  const CallHold hold(this);
  bool wait = false;
  rtcbase::scoped_refptr<RoomImp> room;
  bool listenRoom = false;
  {
    CritScope scope(m_lock);
    // Asked under the lock the release lets go of the listener under
    // (stopReporting): a listener either comes before and goes with it, or
    // is refused.
    if (m_released.load()) return 1015;
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_sink=" << static_cast<void*>(m_sink.get())
                                             << ",sink=" << static_cast<void*>(sink) << " this=" << this;
    ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::setListener", (nullptr == m_room), 1015);
    // The rule of every setListener (listenerslot.h).
    wait = m_sink.set(sink, AppRenderCall::inside(), nullptr);
    room = m_room;
    listenRoom = !m_roomListened;
    m_roomListened = true;
  }
  // The room reports to this object from the first listener on; its calls
  // hold this object (a retained listener), so taking it off never waits.
  if (listenRoom) SetRetainedListener<qorin::zmt::IRoom::IListener>(room.get(), this, selfReference());
  if (wait) m_sink.waitForRunningCall();
  return 0;
}

bool AVImporterImp::isWorking() {
  const CallHold hold(this);
  CritScope scope(m_lock);
  return !m_released.load() && m_room && m_room->isWorking();
}

int AVImporterImp::join(const User& user) {
  const CallHold hold(this);
  rtcbase::scoped_refptr<AVImporterImp> self(this);
  return inTurn(
      "join", [this, user] { return joinInTurn(user); }, [this] { return roomCheck("rtcimp::AVImporterImp::join"); },
      // A join queued from a render call was answered 0: its failure is its
      // outcome, as the room's own join reports it.
      [self](int result) {
        ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope)
            << "a join queued from a render call failed: " << result << " this=" << self.get();
        self->report([result](Sink* sink) { sink->onJoinResult(result); });
      });
}

int AVImporterImp::joinInTurn(const User& user) {
  rtcbase::scoped_refptr<RoomImp> room;
  bool listenRoom = false;
  {
    CritScope scope(m_lock);
    room = m_room;
    if (room) {
      m_camera.id = user.userId;
      m_camera.name = user.userName;
      listenRoom = !m_roomListened;
      m_roomListened = true;
    }
  }
  if (listenRoom) SetRetainedListener<qorin::zmt::IRoom::IListener>(room.get(), this, selfReference());
  // The room stays while this turn runs: only the teardown, in its own turn,
  // gives it back, and the reference holds it against its other holders.
  ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::join", (nullptr == room), 1015);
  if (room->isWorking()) {
    ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::AVImporterImp::join")
        << "room is joinned. userId=" << user.userId << ",name=" << user.userName << " this=" << this;
    // The room answers this join too (0 again), as every join of its own.
    return room->join(user, std::string(), nullptr);
  }
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::AVImporterImp::join")
      << "userId=" << user.userId << ",name=" << user.userName << " this=" << this;
  return room->join(user, std::string(), nullptr);
}

int AVImporterImp::enableAudio(bool enable) {
  const CallHold hold(this);
  return inTurn("enableAudio", [this, enable] { return enableAudioInTurn(enable); },
                [this] { return roomCheck("rtcimp::AVImporterImp::enableAudio"); });
}

int AVImporterImp::enableAudioInTurn(bool enable) {
  rtcbase::scoped_refptr<RoomImp> room;
  qorin::zmt::IMAudio* audio = nullptr;
  bool listen = false;
  {
    CritScope scope(m_lock);
    ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::enableAudio", (nullptr == m_room), 1015);
    if (enable == m_audioEnabled) return 0;
    ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::AVImporterImp::enableAudio") << "enable=" << enable << " this=" << this;
    m_audioEnabled = enable;
    room = m_room;
    if (!m_audio) {
      m_audio = qorin::zmt::IMAudio::getAudio(m_room.get());
      listen = m_audio != nullptr;
    }
    audio = m_audio;
  }
  if (listen) SetRetainedListener<qorin::zmt::IMAudio::IListener>(audio, this, selfReference());
  FakeAudioCapturer* taken = nullptr;
  {
    CritScope inputs(&m_inputLock);
    if (!m_fakeAudioCapturer) taken = m_fakeAudioCapturer = FakeAudioCapturer::Instance();
  }
  if (taken) taken->enable(true);
  if (audio && room->isWorking()) {
    if (enable) {
      audio->openMicrophone();
    } else {
      audio->closeMicrophone();
    }
  }
  return 0;
}

int AVImporterImp::enableVideo(bool enable) {
  const CallHold hold(this);
  return inTurn("enableVideo", [this, enable] { return enableVideoInTurn(enable); },
                [this] { return roomCheck("rtcimp::AVImporterImp::enableVideo"); });
}

int AVImporterImp::enableVideoInTurn(bool enable) {
  rtcbase::scoped_refptr<RoomImp> room;
  qorin::zmt::IMVideo* video = nullptr;
  bool listen = false;
  Camera camera;
  {
    CritScope scope(m_lock);
    ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::enableVideo", (nullptr == m_room), 1015);
    if (enable == m_videoEnabled) return 0;
    ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::AVImporterImp::enableVideo") << "enable=" << enable << " this=" << this;
    m_videoEnabled = enable;
    room = m_room;
    if (!m_video) {
      m_video = qorin::zmt::IMVideo::getVideo(m_room.get());
      listen = m_video != nullptr;
    }
    video = m_video;
    camera = m_camera;
  }
  if (listen) SetRetainedListener<qorin::zmt::IMVideo::IListener>(video, this, selfReference());
  FakeVideoCapturer* capturer = nullptr;
  {
    CritScope inputs(&m_inputLock);
    // A raw-picture capturer: the publication encodes what it delivers, so
    // both inputs reach the room (H.264 decoded first). A capturer made for
    // H.264 would publish only what comes in encoded.
    if (!m_fakeVideoCapturer) m_fakeVideoCapturer = FakeVideoCapturer::Create(nullptr, FOURCC_I420, false);
    capturer = m_fakeVideoCapturer;
  }
  if (video && room->isWorking()) {
    const int ret = enable && capturer ? video->publishLocalCamera(camera, capturer)
                                       : video->unpublishLocalCamera(camera.id);
    if (ret != 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::AVImporterImp::enableVideo")
          << "pub or unpub LocalCamera failed. ret=" << ret << " this=" << this;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------- inputs

FakeVideoCapturer* AVImporterImp::videoInput() const { return m_released.load() ? nullptr : m_fakeVideoCapturer; }

FakeAudioCapturer* AVImporterImp::audioInput() const { return m_released.load() ? nullptr : m_fakeAudioCapturer; }

int AVImporterImp::audio_inputPCMFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                       unsigned int length) {
  const CallHold hold(this);
  CritScope inputs(&m_inputLock);
  FakeAudioCapturer* capturer = audioInput();
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::audio_inputPCMFrame", InputPointArgValid(capturer));
  return capturer->inputCapturedFrame(static_cast<int64_t>(timestampNs), sampleRate, channels, data, length);
}

int AVImporterImp::audio_inputAACFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                       unsigned int length, int hasAdts) {
  const CallHold hold(this);
  CritScope inputs(&m_inputLock);
  FakeAudioCapturer* capturer = audioInput();
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::audio_inputAACFrame", InputPointArgValid(capturer));
  return capturer->inputAACFrame(static_cast<int64_t>(timestampNs), sampleRate, channels, data, length, hasAdts);
}

int AVImporterImp::video_inputRAWFrame(int64_t timestampNs, uint32_t fourcc, int width, int height,
                                       const uint8_t* data, uint32_t length, int rotation, bool stampArrival) {
  const CallHold hold(this);
  CritScope inputs(&m_inputLock);
  FakeVideoCapturer* capturer = videoInput();
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::video_inputRAWFrame", InputPointArgValid(capturer));
  return capturer->inputCapturedFrame(timestampNs, static_cast<FourCC>(fourcc), width, height, data, length,
                                      rotation, stampArrival);
}

int AVImporterImp::video_input264Frame(int64_t timestampNs, const uint8_t* data, uint32_t length, int width,
                                       int height, bool keyFrame) {
  const CallHold hold(this);
  CritScope inputs(&m_inputLock);
  FakeVideoCapturer* capturer = videoInput();
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::video_input264Frame", InputPointArgValid(capturer));
  return capturer->inputEncodedFrame(timestampNs, data, length, width, height, keyFrame);
}

// ------------------------------------------------------------------- callbacks

void AVImporterImp::report(const std::function<void(Sink*)>& call) {
  // Declared first: a release inside the call ends the object only once the
  // call has returned.
  rtcbase::scoped_refptr<AVImporterImp> keep(this);
  std::function<void()> bound;
  {
    CritScope scope(m_lock);
    if (m_released.load()) return;
    bound = m_sink.bindCall([&call](Sink* sink) { call(sink); });
  }
  // Outside the lock: the listener may call the importer, or wait for a
  // thread that does.
  if (bound) bound();
}

void AVImporterImp::reportError(int code) {
  report([code](Sink* sink) { sink->onError(code); });
}

void AVImporterImp::onJoinResult(int result) {
  report([result](Sink* sink) { sink->onJoinResult(result); });
  if (result != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "result:" << result << " this=" << this;
    return;
  }
  {
    // Every join is answered: a join made while joining or joined hears the
    // same join's result, whose media are published already.
    CritScope scope(m_lock);
    if (m_publishedForJoin) return;
    m_publishedForJoin = true;
  }
  // The enabled media, in turn (released from inside the listener's call:
  // 1015, nothing is published).
  inTurn("publish once joined", [this] {
    publishInTurn();
    return 0;
  });
}

void AVImporterImp::publishInTurn() {
  qorin::zmt::IMAudio* audio = nullptr;
  qorin::zmt::IMVideo* video = nullptr;
  Camera camera;
  {
    CritScope scope(m_lock);
    if (!m_room) return;
    if (m_audioEnabled) audio = m_audio;
    if (m_videoEnabled) video = m_video;
    camera = m_camera;
  }
  bool hasAudio = false;
  FakeVideoCapturer* capturer = nullptr;
  {
    CritScope inputs(&m_inputLock);
    hasAudio = m_fakeAudioCapturer != nullptr;
    capturer = m_fakeVideoCapturer;
  }
  // Reported once the media calls are over: the listener may release the
  // importer from inside its call, and that release runs its teardown at
  // once (nested in this turn), which takes the capturers and gives the room
  // and its modules back.
  std::vector<int> errors;
  if (audio && hasAudio) {
    const int ret = audio->openMicrophone();
    if (ret != 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::AVImporterImp::onJoinResult")
          << "openMicrophone failed. ret=" << ret << " this=" << this;
      errors.push_back(1081);
    }
  }
  if (video && capturer) {
    const int ret = video->publishLocalCamera(camera, capturer);
    if (ret != 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::AVImporterImp::onJoinResult")
          << "publishLocalCamera failed. ret=" << ret << " this=" << this;
      errors.push_back(1080);
    }
  }
  for (int code : errors) reportError(code);
}

void AVImporterImp::onLeaveIndication(int reason, const std::string& fromId) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "reason=" << reason << ",fromId=" << fromId << " this=" << this;
  // The media stopped and the room left in turn, then reported: the
  // listener finds the inputs refused.
  inTurn("leave", [this, reason] {
    leaveInTurn(reason);
    return 0;
  });
  reportError(1082);
}

void AVImporterImp::onConnectionStatus(qorin::zmt::ConnectionStatus status) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "status=" << status << " this=" << this;
  if (status == qorin::zmt::cn_connectFailed) reportError(1016);
}

void AVImporterImp::onOpenMicrophoneResult(int result) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "result=" << result << " this=" << this;
  if (result != 0) reportError(1081);
}

void AVImporterImp::onPublishLocalResult(int result, const std::string& deviceId) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "result=" << result << ",fromId=" << deviceId << " this=" << this;
  if (result != 0) reportError(1080);
}

}  // namespace rtcimp

// ---------------------------------------------------------------------- statics

namespace qorin {
namespace zmt {

int IAVImporter::initEngine(EngineListener* listener, const std::string& serverUri, const std::string& accessKey,
                            const std::string& secretKey) {
  // A start the engine takes tears a working engine down, which frees the
  // rooms the importers joined: the importers end first, as in uninitEngine.
  if (!accessKey.empty() && !secretKey.empty() && rtcimp::RestFulClient::isUsableServerUrl(serverUri) &&
      IZMTEngine::Instance()->isWorking())
    rtcimp::AVImporterManager::destroyInstance();
  rtcimp::AVImporterManager::setEngineListener(listener);
  return IZMTEngine::Instance()->init(&rtcimp::engineForwarder(), serverUri, accessKey, secretKey);
}

int IAVImporter::uninitEngine() {
  rtcimp::AVImporterManager::destroyInstance();
  return IZMTEngine::Instance()->uninit();
}

bool IAVImporter::isEngineWorking() { return IZMTEngine::Instance()->isWorking(); }

IAVImporter* IAVImporter::obtain(const std::string& roomId) {
  if (rtcimp::InputStringArgValid(roomId) != 0) {
    ZMT_LOG_FAILED_AS("qorin::zmt::IAVImporter::obtain", "rtcimp::InputStringArgValid(roomId)");
    return nullptr;
  }
  // Against the engine's end (zmtcommon/obtaingate.h): an importer made with
  // a room is listed where that end's turn finds it.
  rtcimp::ObtainGate::Obtaining obtaining;
  std::lock_guard<std::mutex> claim(rtcimp::roomClaimMutex());
  const std::shared_ptr<rtcimp::EasyRoomManager> easyRooms = rtcimp::EasyRoomManager::existingInstance();
  if (easyRooms && easyRooms->holdsRoom(rtcbase::TrimString(roomId))) {
    ZMT_LOG(rtcbase::LS_WARNING) << "qorin::zmt::IAVImporter::obtain: an easy room has the room "
                                 << rtcbase::TrimString(roomId);
    return nullptr;
  }
  rtcbase::scoped_refptr<rtcimp::AVImporterImp> importer = rtcimp::AVImporterManager::Instance()->obtain(roomId);
  if (!importer) return nullptr;
  importer->AddRef();  // the caller's, given back by release
  return importer.get();
}

}  // namespace zmt
}  // namespace qorin
