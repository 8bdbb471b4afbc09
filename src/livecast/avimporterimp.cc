#include "livecast/avimporterimp.h"

#include <mutex>
#include <utility>

#include "izmtengine.h"
#include "livecast/easyroomimp.h"
#include "livecast/easyroommanager.h"
#include "zmtrecord/restfulclient.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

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

}  // namespace

void AVImporterManager::setEngineListener(qorin::zmt::IAVImporter::EngineListener* listener) {
  engineForwarder().set(listener);
}

// ------------------------------------------------------------------- lifecycle

AVImporterImp::AVImporterImp(const std::string& roomId) : m_lock(new CriticalSection()), m_roomId(roomId) {
  m_room = qorin::zmt::IRoom::obtain(roomId);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "roomId:" << roomId << ",m_room=" << static_cast<void*>(m_room)
                                           << " this=" << this;
}

AVImporterImp::~AVImporterImp() {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_room=" << static_cast<void*>(m_room) << " this=" << this;
  // Not cleaned up (the registry went first): the capturer is still ours.
  FakeVideoCapturer::Destroy(m_fakeVideoCapturer);
  delete m_lock;
}

void AVImporterImp::leave(int reason) {
  CritScope scope(m_lock);
  if (!m_room) return;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "reason=" << reason << " this=" << this;
  if (m_video) {
    m_video->setListener(nullptr);
    m_video = nullptr;
  }
  FakeVideoCapturer* video = nullptr;
  FakeAudioCapturer* audio = nullptr;
  {
    // Waits for an input in progress; later inputs find no capturer.
    CritScope inputs(&m_inputLock);
    std::swap(video, m_fakeVideoCapturer);
    std::swap(audio, m_fakeAudioCapturer);
  }
  FakeVideoCapturer::Destroy(video);
  if (m_audio) {
    m_audio->setListener(nullptr);
    m_audio = nullptr;
  }
  if (audio) audio->enable(false);
  m_room->leave(reason);
}

void AVImporterImp::cleanup() {
  CritScope scope(m_lock);
  if (!m_room) return;
  m_audio = nullptr;
  m_video = nullptr;
  leave(0);
  m_room->release();
  m_room = nullptr;
  m_sink = nullptr;
  m_roomId.clear();
}

int AVImporterImp::release() {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << " this=" << this;
  // Taken out of the registry first (its cleanup runs there), so that no
  // look-up reads the room id while cleanup empties it.
  if (AVImporterManager::hasInstance()) AVImporterManager::Instance()->remove(this);
  cleanup();
  Release();  // the reference obtain gave; this may be the last
  return 0;
}

// ----------------------------------------------------------------- operations

int AVImporterImp::setListener(Sink* sink) {
  CritScope scope(m_lock);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_sink=" << static_cast<void*>(m_sink)
                                           << ",sink=" << static_cast<void*>(sink) << " this=" << this;
  ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::setListener", (nullptr == m_room), 1015);
  m_sink = sink;
  m_room->setListener(this);
  return 0;
}

bool AVImporterImp::isWorking() {
  CritScope scope(m_lock);
  return m_room && m_room->isWorking();
}

int AVImporterImp::join(const User& user) {
  CritScope scope(m_lock);
  ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::join", (nullptr == m_room), 1015);
  if (m_room->isWorking()) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "room is joinned. userId=" << user.userId << ",name=" << user.userName
                                             << " this=" << this;
    return 0;
  }
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "userId=" << user.userId << ",name=" << user.userName
                                           << " this=" << this;
  m_camera.id = user.userId;
  m_camera.name = user.userName;
  return m_room->join(user, std::string(), nullptr);
}

int AVImporterImp::enableAudio(bool enable) {
  CritScope scope(m_lock);
  ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::enableAudio", (nullptr == m_room), 1015);
  if (enable == m_audioEnabled) return 0;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "enable=" << enable << " this=" << this;
  m_audioEnabled = enable;
  if (!m_audio) {
    m_audio = qorin::zmt::IMAudio::getAudio(m_room);
    if (m_audio) m_audio->setListener(this);
  }
  FakeAudioCapturer* taken = nullptr;
  {
    CritScope inputs(&m_inputLock);
    if (!m_fakeAudioCapturer) taken = m_fakeAudioCapturer = FakeAudioCapturer::Instance();
  }
  if (taken) taken->enable(true);
  if (m_audio && m_room->isWorking()) {
    if (enable) {
      m_audio->openMicrophone();
    } else {
      m_audio->closeMicrophone();
    }
  }
  return 0;
}

int AVImporterImp::enableVideo(bool enable) {
  CritScope scope(m_lock);
  ZMT_FAIL_IF_AS("rtcimp::AVImporterImp::enableVideo", (nullptr == m_room), 1015);
  if (enable == m_videoEnabled) return 0;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "enable=" << enable << " this=" << this;
  m_videoEnabled = enable;
  if (!m_video) {
    m_video = qorin::zmt::IMVideo::getVideo(m_room);
    if (m_video) m_video->setListener(this);
  }
  FakeVideoCapturer* capturer = nullptr;
  {
    CritScope inputs(&m_inputLock);
    // A raw-picture capturer: the publication encodes what it delivers, so
    // both inputs reach the room (H.264 decoded first). A capturer made for
    // H.264 would publish only what comes in encoded.
    if (!m_fakeVideoCapturer) m_fakeVideoCapturer = FakeVideoCapturer::Create(nullptr, FOURCC_I420, false);
    capturer = m_fakeVideoCapturer;
  }
  if (m_video && m_room->isWorking()) {
    const int ret = enable && capturer ? m_video->publishLocalCamera(m_camera, capturer)
                                       : m_video->unpublishLocalCamera(m_camera.id);
    if (ret != 0) {
      ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "pub or unpub LocalCamera failed. ret=" << ret << " this=" << this;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------- inputs

int AVImporterImp::audio_inputPCMFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                       unsigned int length) {
  CritScope inputs(&m_inputLock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::audio_inputPCMFrame", InputPointArgValid(m_fakeAudioCapturer));
  return m_fakeAudioCapturer->inputCapturedFrame(static_cast<int64_t>(timestampNs), sampleRate, channels, data,
                                                 length);
}

int AVImporterImp::audio_inputAACFrame(uint64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                       unsigned int length, int hasAdts) {
  CritScope inputs(&m_inputLock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::audio_inputAACFrame", InputPointArgValid(m_fakeAudioCapturer));
  return m_fakeAudioCapturer->inputAACFrame(static_cast<int64_t>(timestampNs), sampleRate, channels, data, length,
                                            hasAdts);
}

int AVImporterImp::video_inputRAWFrame(int64_t timestampNs, uint32_t fourcc, int width, int height,
                                       const uint8_t* data, uint32_t length, int rotation, bool stampArrival) {
  CritScope inputs(&m_inputLock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::video_inputRAWFrame", InputPointArgValid(m_fakeVideoCapturer));
  return m_fakeVideoCapturer->inputCapturedFrame(timestampNs, static_cast<FourCC>(fourcc), width, height, data,
                                                 length, rotation, stampArrival);
}

int AVImporterImp::video_input264Frame(int64_t timestampNs, const uint8_t* data, uint32_t length, int width,
                                       int height, bool keyFrame) {
  CritScope inputs(&m_inputLock);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::AVImporterImp::video_input264Frame", InputPointArgValid(m_fakeVideoCapturer));
  return m_fakeVideoCapturer->inputEncodedFrame(timestampNs, data, length, width, height, keyFrame);
}

// ------------------------------------------------------------------- callbacks

void AVImporterImp::reportError(int code) {
  rtcbase::scoped_refptr<AVImporterImp> keep(this);
  CritScope scope(m_lock);
  if (m_sink) m_sink->onError(code);
}

void AVImporterImp::onJoinResult(int result) {
  rtcbase::scoped_refptr<AVImporterImp> keep(this);
  CritScope scope(m_lock);
  if (m_sink) m_sink->onJoinResult(result);
  if (result != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "result:" << result << " this=" << this;
    return;
  }
  if (!m_room) return;  // released from inside the listener's call
  bool hasAudio = false;
  FakeVideoCapturer* video = nullptr;
  {
    CritScope inputs(&m_inputLock);
    hasAudio = m_fakeAudioCapturer != nullptr;
    video = m_fakeVideoCapturer;
  }
  if (m_audioEnabled && hasAudio && m_audio) {
    const int ret = m_audio->openMicrophone();
    if (ret != 0) {
      ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "openMicrophone failed. ret=" << ret << " this=" << this;
      if (m_sink) m_sink->onError(1081);
    }
  }
  if (m_videoEnabled && video && m_video) {
    const int ret = m_video->publishLocalCamera(m_camera, video);
    if (ret != 0) {
      ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "publishLocalCamera failed. ret=" << ret << " this=" << this;
      if (m_sink) m_sink->onError(1080);
    }
  }
}

void AVImporterImp::onLeaveIndication(int reason, const std::string& fromId) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "reason=" << reason << ",fromId=" << fromId << " this=" << this;
  rtcbase::scoped_refptr<AVImporterImp> keep(this);
  leave(reason);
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
  std::lock_guard<std::mutex> claim(rtcimp::roomClaimMutex());
  if (rtcimp::EasyRoomManager::hasInstance() &&
      rtcimp::EasyRoomManager::Instance()->holdsRoom(rtcbase::TrimString(roomId))) {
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
