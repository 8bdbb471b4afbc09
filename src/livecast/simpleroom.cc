#include "livecast/simpleroom.h"

#include <algorithm>
#include <mutex>
#include <ostream>

#include "icameradevice.h"
#include "izmtengine.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "usermanager/usermanagerimp.h"
#include "video/cameradeviceimp.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/listenerslot.h"
#include "zmtcommon/nullobjects.h"
#include "zmtcommon/obtaingate.h"

namespace rtcimp {

namespace {

constexpr const char* kScope = "rtcimp::SimpleRoom";

struct CapPrinter {
  const CameraCapability& cap;
};
std::ostream& operator<<(std::ostream& os, const CapPrinter& p) {
  return os << "cap:[" << "width = " << p.cap.width << ",height = " << p.cap.height << ",maxFPS = " << p.cap.maxFPS
            << ",rotation = " << p.cap.rotation << "],";
}

struct AudioPrinter {
  const AudioParams& params;
};
std::ostream& operator<<(std::ostream& os, const AudioPrinter& p) {
  return os << "audioParams:[" << "channel=" << p.params.channel << ",sampleRate=" << p.params.sampleRate
            << ",bitrate=" << p.params.bitrate << "],";
}

// The main stream of a camera to preview or publish: that capability, H.264.
void setMainStream(Camera& camera, const CameraCapability& cap) {
  camera.publishOptions.setStreamOptions(qorin::zmt::st_main, cap, qorin::zmt::h264);
}

std::mutex& afterRoomJoinMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::function<void()>& afterRoomJoinForTest() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

std::function<void()>& afterRoomObtainedForTest() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

void runHookOnce(std::function<void()>& slot) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(afterRoomJoinMutex());
    hook.swap(slot);
  }
  if (hook) hook();
}

}  // namespace

void SimpleRoom::setAfterRoomJoinForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(afterRoomJoinMutex());
  afterRoomJoinForTest() = std::move(hook);
}

void SimpleRoom::setAfterRoomObtainedForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(afterRoomJoinMutex());
  afterRoomObtainedForTest() = std::move(hook);
}

// ---------------------------------------------------------------------- renders

SimpleRoom::Task_AttachRender::Task_AttachRender(const std::string& vid, IVideoRender* render)
    : Task(kAttachRender, vid), m_render(render) {
  if (m_render) m_render->AddDestroyNotify(this);
}

SimpleRoom::Task_AttachRender::~Task_AttachRender() {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_render) m_render->RemoveDestroyNotify(this);
}

bool SimpleRoom::Task_AttachRender::withRender(const std::function<void(IVideoRender*)>& attach) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (!m_render) return false;
  attach(m_render);
  return true;
}

void SimpleRoom::Task_AttachRender::onDestroy(qorin::zmt::DestroyNotify*) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_render = nullptr;
}

SimpleRoom::PreviewVideoRender::PreviewVideoRender(SimpleRoom* room) : m_room(room) {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::SimpleRoom::PreviewVideoRender::PreviewVideoRender") << " this=" << this;
}
SimpleRoom::PreviewVideoRender::~PreviewVideoRender() {
  NotifyDestroy();  // its users let go while it is whole
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::SimpleRoom::PreviewVideoRender::~PreviewVideoRender") << " this=" << this;
}
int SimpleRoom::PreviewVideoRender::SetSize(int width, int height) { return m_room->preview_SetSize(width, height); }
void SimpleRoom::PreviewVideoRender::RenderFrame(const IVideoFrame* frame) { m_room->preview_RenderFrame(frame); }

SimpleRoom::MixerVideoRender::MixerVideoRender(SimpleRoom* room) : m_room(room) {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::SimpleRoom::MixerVideoRender::MixerVideoRender") << " this=" << this;
}
SimpleRoom::MixerVideoRender::~MixerVideoRender() {
  NotifyDestroy();  // its users let go while it is whole
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::SimpleRoom::MixerVideoRender::~MixerVideoRender") << " this=" << this;
}
int SimpleRoom::MixerVideoRender::SetSize(int width, int height) { return m_room->mixer_SetSize(width, height); }
void SimpleRoom::MixerVideoRender::RenderFrame(const IVideoFrame* frame) { m_room->mixer_RenderFrame(frame); }

// ------------------------------------------------------------------- lifecycle

SimpleRoom::SimpleRoom(const std::string& roomId, bool openAudio, bool openVideo)
    : m_invoker(new rtcbase::RtAsyncInvoker(this)),
      m_lock(new CriticalSection()),
      m_stateLock(new CriticalSection()),
      m_roomId(roomId),
      m_openAudio(openAudio),
      m_openVideo(openVideo) {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "roomId:" << roomId << ",m_room=" << static_cast<void*>(room())
                                           << ",openAudio:" << openAudio << ",openVideo:" << openVideo
                                           << " this=" << this;
  qorin::zmt::IZMTEngine::Instance()->getOption(qorin::zmt::eo_camera_capability_default, &m_videoParams);
}

std::shared_ptr<void> SimpleRoom::selfReference() {
  rtcbase::scoped_refptr<SimpleRoom> self(this);
  return std::shared_ptr<void>(static_cast<void*>(this), [self](void*) mutable { self = nullptr; });
}

SimpleRoom::~SimpleRoom() {
  qorin::zmt::IRoom* r = room();
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_room=" << static_cast<void*>(r) << " this=" << this;
  if (r) r->release();
  delete m_invoker;
  delete m_lock;
  delete m_stateLock;
}

void SimpleRoom::release() {
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << " this=" << this;
  leave(0);
  // Outside the lock: clearing waits for a closure running elsewhere, which
  // may want the lock.
  m_invoker->Clear();
  CritScope scope(m_lock);
  m_vcapturer = nullptr;
  m_acapturer = nullptr;
}

// ------------------------------------------------------------------ parameters

int SimpleRoom::setVideoSource(FakeVideoCapturer* capturer) {
  CritScope scope(m_lock);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_vcapturer=" << static_cast<void*>(m_vcapturer.get())
                                           << ",vcapturer=" << static_cast<void*>(capturer) << " this=" << this;
  if (capturer == m_vcapturer.get()) return 0;
  // A running preview or publication keeps its source.
  m_vcapturer = FakeVideoCapturer::Hold(capturer);
  return 0;
}

int SimpleRoom::setAudioSource(FakeAudioCapturer* capturer) {
  CritScope scope(m_lock);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "m_acapturer=" << static_cast<void*>(m_acapturer)
                                           << ",acapturer=" << static_cast<void*>(capturer) << " this=" << this;
  if (!capturer) {
    if (m_acapturer) {
      m_acapturer->enable(false);
      m_acapturer = nullptr;
    }
    return 0;
  }
  m_acapturer = capturer;
  m_acapturer->enable(true);
  return 0;
}

int SimpleRoom::setVideoParams(const CameraCapability& params) {
  CritScope scope(m_lock);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << CapPrinter{params} << " this=" << this;
  CritScope state(m_stateLock);
  m_videoParams = params;
  return 0;
}

int SimpleRoom::setAudioParams(const AudioParams& params) {
  CritScope scope(m_lock);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << AudioPrinter{params} << " this=" << this;
  CritScope state(m_stateLock);
  m_audioParams = params;
  return 0;
}

CameraCapability SimpleRoom::getVideoParams() {
  CritScope state(m_stateLock);
  return m_videoParams;
}

AudioParams SimpleRoom::getAudioParams() {
  CritScope state(m_stateLock);
  return m_audioParams;
}

bool SimpleRoom::usedFakeVideo() {
  CritScope scope(m_lock);
  return m_vcapturer != nullptr;
}

bool SimpleRoom::usedFakeAudio() {
  CritScope scope(m_lock);
  return m_acapturer != nullptr;
}

bool SimpleRoom::isWorking() {
  qorin::zmt::IRoom* r = room();
  return r && r->isWorking();
}

qorin::zmt::IMAudio* SimpleRoom::getMAudio() {
  CritScope state(m_stateLock);
  return m_audio;
}

qorin::zmt::IMVideo* SimpleRoom::getMVideo() {
  CritScope state(m_stateLock);
  return m_video;
}

// ------------------------------------------------------------------ join, leave

int SimpleRoom::join(const qorin::zmt::User& user, const std::string& password, bool* joinedAlready) {
  CritScope scope(m_lock);
  qorin::zmt::IRoom* r = room();
  if (r && releasedByAnotherHolder()) {
    // Its release is decided (the registry no longer lists it, its listener
    // is gone): joined again, it would join unlisted and never report. It
    // goes back like any room this object gives back; its memory goes with
    // the last reference, and the join obtains a room of its own below.
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "room=" << static_cast<void*>(r)
                                             << " was released by another holder: a room of its own instead"
                                             << " this=" << this;
    TakenRoom taken = takeRoomLocked();
    giveBack(taken);
    r = nullptr;
  }
  if (!r) {
    // The obtaining and the room's retirement are one step against the
    // getters (the gate, which IRoom::obtain and ILivecast::Instance take
    // first) and against retireRoom (m_roomMu): a room listed here is
    // retired before any other getter can find it when this object's end
    // was decided, so a broadcaster made after that end never shares the
    // room the end gives back.
    ObtainGate::Obtaining obtaining;
    std::unique_lock<std::mutex> retiring(m_roomMu);
    if (m_roomRetired) {
      // A call queued before the end, run after it: the room this id now
      // names belongs to whoever obtains it next.
      ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "ended: no room is obtained for it" << " this=" << this;
      return 1015;
    }
    // Held from here on: another holder of the same room may release it on
    // another thread at any time.
    rtcbase::scoped_refptr<RoomImp> held = RoomManager::instance()->obtainRoom(m_roomId, std::string());
    r = held.get();
    if (!r) {
      ZMT_LOG_FAILED_AS("rtcimp::SimpleRoom::join", "(nullptr == m_room)");
      return 1015;
    }
    retiring.unlock();
    runHookOnce(afterRoomObtainedForTest());
    bool ended = false;
    {
      CritScope state(m_stateLock);
      std::lock_guard<std::mutex> g(m_roomMu);
      ended = m_roomRetired;
      if (ended) {
        // Ended meanwhile: the room goes back unjoined (retired at once, so
        // no getter finds it), and no join of this ended object reaches the
        // server beside the next holder's.
        static_cast<RoomImp*>(r)->retire();
      } else {
        m_room.store(r);
        m_roomHold = rtcbase::scoped_refptr<rtcbase::RefCountInterface>(held);
      }
    }
    if (ended) {
      ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "ended while obtaining: the room goes back" << " this=" << this;
      r->release();
      return 1015;
    }
    SetRetainedListener<qorin::zmt::IRoom::IListener>(r, this, selfReference());
  }
  if (r->isWorking()) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "room is joinned. userId=" << user.userId << ",name=" << user.userName
                                             << " this=" << this;
    if (joinedAlready) *joinedAlready = true;
    return 0;
  }
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "userId=" << user.userId << ",name=" << user.userName
                                           << " this=" << this;
  // Retained listeners: their calls hold this object, so taking them off
  // (a leave, which may run while one of their calls waits for it) never
  // waits for a running call.
  // Each module is got outside m_stateLock and stored under it.
  const auto store = [this](auto*& slot, auto* module) {
    CritScope state(m_stateLock);
    slot = module;
  };
  if (!m_userManager) {
    store(m_userManager, qorin::zmt::IMUserManager::getUserManager(r));
    SetRetainedListener<qorin::zmt::IMUserManager::IListener>(m_userManager, this, selfReference());
  }
  if (!m_audio) {
    store(m_audio, qorin::zmt::IMAudio::getAudio(r));
    SetRetainedListener<qorin::zmt::IMAudio::IListener>(m_audio, this, selfReference());
  }
  if (!m_video) {
    store(m_video, qorin::zmt::IMVideo::getVideo(r));
    SetRetainedListener<qorin::zmt::IMVideo::IListener>(m_video, this, selfReference());
  }
  if (m_useScreen) {
    store(m_screen, qorin::zmt::IMScreen::getScreen(r));
    SetRetainedListener<qorin::zmt::IMScreen::IListener>(m_screen, this, selfReference());
  }
  m_publishedVIDs.clear();
  r->setOption(qorin::zmt::ro_audio_codec, std::string("opus"));
  m_joining = true;
  {
    // Counted before the room's join: its answer may reach onJoinResult on
    // the signal thread before the join returns here.
    CritScope state(m_stateLock);
    ++m_joinsOwed;
  }
  const int result = r->join(user, password, nullptr);
  runHookOnce(afterRoomJoinForTest());
  if (result != 0) {
    // Refused at once: no answer comes for it.
    uncountJoin();
    m_joining = false;
    leave(0);
  } else if (r->isWorking()) {
    // Joined already: answered at once (onJoinResult(0) follows).
    m_joining = false;
  }
  return result;
}

bool SimpleRoom::deferWhileJoining(std::function<int()> body, std::function<void(int)> failed) {
  CritScope scope(m_lock);
  if (!joinUnderWay()) return false;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "kept until the join is answered" << " this=" << this;
  m_deferred.push_back(DeferredCall{std::move(body), std::move(failed)});
  return true;
}

std::vector<SimpleRoom::DeferredCall> SimpleRoom::takeDeferred() {
  CritScope scope(m_lock);
  std::vector<DeferredCall> taken;
  taken.swap(m_deferred);
  return taken;
}

int SimpleRoom::leave(int reason) { return leaveRoom(room(), reason); }

namespace {

// The modules stop reporting. Their listener was retained: no call of it
// starts from now on, and one running keeps this object alive, so nothing
// waits for it (it may be a listener call that waits for this leave).
void unlistenModules(const SimpleRoom::TakenRoom& t) {
  SetRetainedListener<qorin::zmt::IMVideo::IListener>(t.video, nullptr, nullptr);
  SetRetainedListener<qorin::zmt::IMAudio::IListener>(t.audio, nullptr, nullptr);
  SetRetainedListener<qorin::zmt::IMScreen::IListener>(t.screen, nullptr, nullptr);
  SetRetainedListener<qorin::zmt::IMUserManager::IListener>(t.userManager, nullptr, nullptr);
}

}  // namespace

int SimpleRoom::leaveRoom(qorin::zmt::IRoom* r, int reason) {
  m_joining = false;
  if (!r) return 0;
  {
    // Results still to come for joins made before: the leave overtook them.
    CritScope state(m_stateLock);
    m_joinsOverLeft += m_joinsOwed;
    m_joinsOwed = 0;
  }
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "reason=" << reason << " this=" << this;
  {
    CritScope scope(m_lock);
    takeModulesLocked();
  }
  // The modules keep this listener: the outcomes of the calls made before
  // the leave (the requests it cuts off are reported 1016) still come, once
  // each. Nothing else is reported once the leave has unbound the modules;
  // the room's release (giveBack) ends them for good.
  return r->leave(reason);
}

SimpleRoom::TakenRoom SimpleRoom::takeRoomLocked() {
  TakenRoom taken = takeModulesLocked();
  CritScope state(m_stateLock);
  std::lock_guard<std::mutex> g(m_roomMu);
  taken.room = m_room.exchange(nullptr);
  taken.hold = std::move(m_roomHold);
  return taken;
}

bool SimpleRoom::releasedByAnotherHolder() {
  std::lock_guard<std::mutex> g(m_roomMu);
  qorin::zmt::IRoom* r = m_room.load();
  return r && !m_roomRetired && static_cast<RoomImp*>(r)->isRetired();
}

void SimpleRoom::retireRoom() {
  std::lock_guard<std::mutex> g(m_roomMu);
  m_roomRetired = true;
  if (qorin::zmt::IRoom* r = m_room.load()) static_cast<RoomImp*>(r)->retire();
}

SimpleRoom::TakenRoom SimpleRoom::takeModulesLocked() {
  TakenRoom taken;
  {
    // A getter under way has returned before the modules go.
    CritScope state(m_stateLock);
    std::swap(taken.video, m_video);
    std::swap(taken.audio, m_audio);
    std::swap(taken.screen, m_screen);
    std::swap(taken.userManager, m_userManager);
  }
  m_localVID.clear();
  m_publishedVIDs.clear();
  clearTasks();
  return taken;
}

void SimpleRoom::giveBack(TakenRoom& taken) {
  qorin::zmt::IRoom* r = taken.room;
  if (!r) return;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "room=" << static_cast<void*>(r) << " this=" << this;
  unlistenModules(taken);
  // Kept until the release is decided; the room's memory may go with it.
  rtcbase::scoped_refptr<rtcbase::RefCountInterface> hold = std::move(taken.hold);
  taken = TakenRoom();
  r->leave(0);
  SetRetainedListener<qorin::zmt::IRoom::IListener>(r, nullptr, nullptr);
  {
    // No result of this room comes any more.
    CritScope state(m_stateLock);
    m_joinsOwed = 0;
    m_joinsOverLeft = 0;
  }
  r->release();
}

void SimpleRoom::uncountJoin() {
  CritScope state(m_stateLock);
  if (m_joinsOwed > 0) {
    --m_joinsOwed;
  } else if (m_joinsOverLeft > 0) {
    --m_joinsOverLeft;
  }
}

bool SimpleRoom::countJoinResult() {
  CritScope state(m_stateLock);
  ++m_joinResultsHeard;
  if (m_joinsOverLeft > 0) {
    --m_joinsOverLeft;
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "the result of a join made before a leave" << " this=" << this;
    return false;
  }
  if (m_joinsOwed > 0) --m_joinsOwed;
  if (m_joinsOwed == 0) return true;
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "an earlier join's result; joins still answered: " << m_joinsOwed
                                           << " this=" << this;
  return false;
}

void SimpleRoom::onJoinResult(int result) {
  if (countJoinResult()) joinAnswered(result);
}

void SimpleRoom::joinAnswered(int result) {
  m_joining = false;
  if (result != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_ERROR, kScope) << "result:" << result << " this=" << this;
    return;
  }
  CritScope scope(m_lock);
  if (m_openAudio && m_audio) m_audio->openMicrophone();
  if (m_openVideo && m_video) m_video->publishLocalCamera();
}

void SimpleRoom::onLeaveIndication(int reason, const std::string& fromId) { leave(reason); }

// ------------------------------------------------------------------ microphone

int SimpleRoom::publishMicrophone() {
  ZMT_FAIL_IF_AS("rtcimp::SimpleRoom::publishMicrophone", !isWorking(), 1015);
  CritScope scope(m_lock);
  if (m_acapturer) {
    m_acapturer->enable(true);
  } else {
    // The shared fake source off, so that the real microphone is heard.
    FakeAudioCapturer::Instance()->enable(false);
  }
  if (!m_audio) return 1015;
  return m_audio->openMicrophone();
}

int SimpleRoom::unpublishMicrophone() {
  CritScope scope(m_lock);
  if (!m_audio) return 1015;
  return m_audio->closeMicrophone();
}

// ---------------------------------------------------------------------- camera

Camera SimpleRoom::getLocalCamera() {
  qorin::zmt::IMVideo* video = getMVideo();
  if (!video) {
    ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << "m_video is empty." << " this=" << this;
    return g_emptyCamera;
  }
  qorin::zmt::ICameraDevice* cameras = video->getCameraDevice();
  if (!cameras) {
    ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << "getCameraDevice failed." << " this=" << this;
    return g_emptyCamera;
  }
  const Camera camera = static_cast<CameraDeviceImp*>(cameras)->defaultCameraCopy();
  if (!camera.isValid()) {
    ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << "getDefaultCamera failed, no available camera." << " this=" << this;
    return g_emptyCamera;
  }
  return camera;
}

Camera SimpleRoom::getPublishCamera() {
  if (usedFakeVideo()) return Camera("fakeCameraId", "fake Camera");
  Camera camera = getLocalCamera();
  if (camera.isValid()) setMainStream(camera, CameraCapability(640, 360, 20));
  return camera;
}

int SimpleRoom::previewCamera(IVideoRender* render) {
  ZMT_FAIL_IF_AS("rtcimp::SimpleRoom::previewCamera", !isWorking(), 1015);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "render:" << static_cast<void*>(render)
                                           << ",usedFake:" << usedFakeVideo() << " this=" << this;
  CritScope scope(m_lock);
  Camera publishCam = getPublishCamera();
  ZMT_FAIL_IF_AS("rtcimp::SimpleRoom::previewCamera", !publishCam.isValid(), 1011);
  if (!m_video) return 1015;
  if (m_videoParams.isValid()) setMainStream(publishCam, m_videoParams);
  const int ret = m_vcapturer ? m_video->previewLocalCamera(publishCam, m_vcapturer.get(), render)
                              : m_video->previewLocalCamera(static_cast<const Camera&>(publishCam), render);
  if (ret == 0) m_localVID = publishCam.id;
  return ret;
}

int SimpleRoom::unpreviewCamera() {
  CritScope scope(m_lock);
  if (!m_video) return 1015;
  return m_video->unpreviewLocalCamera();
}

int SimpleRoom::publishCamera() {
  ZMT_FAIL_IF_AS("rtcimp::SimpleRoom::publishCamera", !isWorking(), 1015);
  ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "usedFake:" << usedFakeVideo() << " this=" << this;
  CritScope scope(m_lock);
  Camera publishCam = getPublishCamera();
  ZMT_FAIL_IF_AS("rtcimp::SimpleRoom::publishCamera", !publishCam.isValid(), 1011);
  if (!m_video) return 1015;
  if (m_videoParams.isValid()) setMainStream(publishCam, m_videoParams);
  const int ret = m_vcapturer ? m_video->publishLocalCamera(publishCam, m_vcapturer.get())
                              : m_video->publishLocalCamera(static_cast<const Camera&>(publishCam));
  if (ret == 0) m_localVID = publishCam.id;
  return ret;
}

int SimpleRoom::unpublishCamera() {
  CritScope scope(m_lock);
  const std::string published = m_localVID;
  m_localVID.clear();
  if (!m_video) return 1015;
  // A camera fed by the video source is published under an id of its own,
  // which the default camera's unpublish would leave published.
  if (m_vcapturer && !published.empty()) return m_video->unpublishLocalCamera(published);
  return m_video->unpublishLocalCamera();
}

int SimpleRoom::switchCamera() {
  ZMT_FAIL_IF_AS("rtcimp::SimpleRoom::switchCamera", !isWorking(), 1015);
  qorin::zmt::IMVideo* video = getMVideo();
  qorin::zmt::ICameraDevice* cameras = video ? video->getCameraDevice() : nullptr;
  if (!cameras) return 1015;
  std::vector<Camera> list;
  cameras->getLocalCameras(list);
  if (list.size() < 2) {
    ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "less than one camera, cann't switch camera." << " this=" << this;
    return 0;
  }
  const std::string current = static_cast<CameraDeviceImp*>(cameras)->defaultCameraCopy().id;
  std::string target;
  bool met = false;
  for (const Camera& c : list) {
    if (met) {
      target = c.id;
      break;
    }
    met = c.id == current;
  }
  if (met && target.empty()) {  // the current one was last: wrap
    for (const Camera& c : list) {
      if (c.id != current) {
        target = c.id;
        break;
      }
    }
  }
  if (target.empty()) {
    ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << "switch2Id is empty. cann't switch camera." << " this=" << this;
    return 0;
  }
  const int ret = video->switchLocalCamera(current, target);
  if (ret != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << "switchLocalCamera failed. ret=" << ret << " this=" << this;
  } else {
    CritScope scope(m_lock);
    m_localVID = target;
  }
  return ret;
}

// ---------------------------------------------------------------------- renders

const std::string& SimpleRoom::getSelfUserId() {
  CritScope state(m_stateLock);
  if (!m_userManager) return g_emptyString;
  return m_userManager->getSelfUserId();
}

std::string SimpleRoom::selfUserIdCopy() {
  CritScope state(m_stateLock);
  if (!m_userManager) return std::string();
  return static_cast<UserManagerImp*>(m_userManager)->selfIdCopy();
}

std::string SimpleRoom::getPublishedVID(const std::string& userId) {
  if (!isWorking()) {
    ZMT_LOG_FAILED_AS("rtcimp::SimpleRoom::getPublishedVID", "!isWorking()");
    return std::string();
  }
  CritScope scope(m_lock);
  if (userId == selfUserIdCopy()) return m_localVID;
  if (!m_video) return std::string();
  for (const std::string& vid : m_publishedVIDs)
    if (m_video->getOwnerId(vid) == userId) return vid;
  return std::string();
}

bool SimpleRoom::hasPublishedVID(const std::string& vid) {
  CritScope scope(m_lock);
  return std::find(m_publishedVIDs.begin(), m_publishedVIDs.end(), vid) != m_publishedVIDs.end();
}

int SimpleRoom::attachRender(const std::string& userId, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED_AS("rtcimp::SimpleRoom::attachRender", InputStringArgValid(userId));
  ZMT_RETURN_IF_FAILED_AS("rtcimp::SimpleRoom::attachRender", InputPointArgValid(render));
  ZMT_FAIL_IF_AS("rtcimp::SimpleRoom::attachRender", !isWorking(), 1015);
  CritScope scope(m_lock);
  const std::string vid = getPublishedVID(userId);
  ZMT_RETURN_IF_FAILED_AS("rtcimp::SimpleRoom::attachRender", InputStringArgValid(vid));
  if (!m_video) return 1015;
  if (m_video->isSelfDevice(vid)) return m_video->attachRender(vid, render);
  const int rv = m_video->subscribe(vid);
  if (rv == rtcbase::kAlreadyDone) {
    // Subscribed already, or a subscription is on its way (one a detach left
    // pending): the render goes on now, or with that subscription's answer.
    if (m_video->isCameraSubscribed(vid)) return m_video->attachRender(vid, render);
    addTask(new Task_AttachRender(vid, render));
    return 0;
  }
  if (rv == 0) addTask(new Task_AttachRender(vid, render));
  return rv;
}

int SimpleRoom::detachRender(const std::string& userId) {
  ZMT_RETURN_IF_FAILED_AS("rtcimp::SimpleRoom::detachRender", InputStringArgValid(userId));
  std::string vid;
  {
    CritScope scope(m_lock);
    vid = getPublishedVID(userId);
  }
  return detachUnsubVideo(vid);
}

int SimpleRoom::detachUnsubVideo(const std::string& vid) {
  ZMT_RETURN_IF_FAILED_AS("rtcimp::SimpleRoom::detachUnsubVideo", InputStringArgValid(vid));
  for (Task* t : takeTasks(Task::kAttachRender, vid)) delete t;
  qorin::zmt::IMVideo* video = getMVideo();
  if (!video) return 0;
  video->detachRender(vid);
  if (!video->isSelfDevice(vid) && video->isCameraSubscribed(vid)) video->unsubscribe(vid);
  return 0;
}

void SimpleRoom::onSubscribeResult(int result, const std::string& fromId) {
  // Every render that waited for this subscription (attachRender may have
  // been called more than once for the user meanwhile).
  const std::vector<Task*> tasks = takeTasks(Task::kAttachRender, fromId);
  if (result != 0 || tasks.empty()) {
    ZMT_LOG_MEMBER(rtcbase::LS_WARNING, kScope) << "sub but no render. fromId:" << fromId << ",result:" << result
                                                << " this=" << this;
  }
  for (Task* task : tasks) {
    auto* attach = static_cast<Task_AttachRender*>(task);
    const bool alive = result != 0 || attach->withRender([&](IVideoRender* render) {
      CritScope scope(m_lock);
      if (m_video) m_video->attachRender(fromId, render);
    });
    if (!alive) {
      ZMT_LOG_MEMBER(rtcbase::LS_INFO, kScope) << "the render went before the subscription. fromId:" << fromId
                                               << " this=" << this;
    }
    delete task;
  }
}

void SimpleRoom::onPublishCameraNotify(const Camera& camera) {
  if (!m_autoSubscribe) return;
  CritScope scope(m_lock);
  if (m_video && !m_video->isSelfDevice(camera.id)) m_video->subscribe(camera.id);
}

void SimpleRoom::onUnpublishCameraNotify(const Camera& camera) {
  qorin::zmt::IMVideo* video = getMVideo();
  if (video && video->isCameraSubscribed(camera.id)) detachUnsubVideo(camera.id);
}

void SimpleRoom::onPublishScreenNotify(const qorin::zmt::ScreenWindow& screen) {
  if (!m_autoSubscribe) return;
  CritScope scope(m_lock);
  if (m_screen && !m_screen->isSelfDevice(screen.id)) m_screen->subscribe(screen.id);
}

void SimpleRoom::onUnpublishScreenNotify(const qorin::zmt::ScreenWindow& screen) {
  CritScope scope(m_lock);
  if (m_screen && m_screen->isScreenSubscribed(screen.id)) m_screen->unsubscribe(screen.id);
}

// ------------------------------------------------------------------- options, tasks

int SimpleRoom::setOption(qorin::zmt::RoomOption option, const std::string& value) {
  CritScope scope(m_lock);
  qorin::zmt::IRoom* r = room();
  if (!r) return 1015;
  return r->setOption(option, value);
}

std::string SimpleRoom::getOption(qorin::zmt::RoomOption option) {
  CritScope state(m_stateLock);
  qorin::zmt::IRoom* r = room();
  if (!r) return std::string();
  return r->getOption(option);
}

void SimpleRoom::addTask(Task* task) {
  if (!task) return;
  CritScope scope(m_lock);
  m_tasks.push_back(task);
}

SimpleRoom::Task* SimpleRoom::takeTask(int type, const std::string& vid) {
  CritScope scope(m_lock);
  for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
    if ((*it)->type() == type && (*it)->vid() == vid) {
      Task* task = *it;
      m_tasks.erase(it);
      return task;
    }
  }
  return nullptr;
}

std::vector<SimpleRoom::Task*> SimpleRoom::takeTasks(int type, const std::string& vid) {
  std::vector<Task*> taken;
  CritScope scope(m_lock);
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    if ((*it)->type() == type && (*it)->vid() == vid) {
      taken.push_back(*it);
      it = m_tasks.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void SimpleRoom::clearTasks() {
  CritScope scope(m_lock);
  for (Task* t : m_tasks) delete t;
  m_tasks.clear();
}

}  // namespace rtcimp
