#include "livecast/livecastimp.h"

#include <mutex>
#include <utility>

#include "imaudio.h"
#include "imscreen.h"
#include "izmtengine.h"
#include "livecast/easyroomimp.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/obtaingate.h"
#include "zmtengine/zmtengineimp.h"

#define LIVECAST_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::LivecastImp")

namespace qorin {
namespace zmt {

using rtcbase::LS_INFO;
using rtcimp::LivecastImp;

namespace {

std::mutex g_castIdMutex;
// Never destroyed: getLivecastId hands out a reference to it.
std::string& castIdStorage() {
  static auto* id = new std::string("r2");
  return *id;
}

std::mutex g_instanceMutex;
rtcbase::scoped_refptr<LivecastImp>& holder() {
  static auto* h = new rtcbase::scoped_refptr<LivecastImp>();
  return *h;
}

}  // namespace

int ILivecast::setLivecastId(const std::string castId) {
  ZMT_RETURN_IF_FAILED_AS("qorin::zmt::ILivecast::setLivecastId", rtcimp::InputStringArgValid(castId));
  ZMT_LOG_FOR(LS_INFO, "qorin::zmt::ILivecast::setLivecastId") << "castId=" << castId;
  std::lock_guard<std::mutex> g(g_castIdMutex);
  castIdStorage() = castId;
  return 0;
}

const std::string& ILivecast::getLivecastId() {
  std::lock_guard<std::mutex> g(g_castIdMutex);
  return castIdStorage();
}

ILivecast* ILivecast::Instance() {
  // The check and the making are one step against the engine's end
  // (zmtcommon/obtaingate.h): a broadcaster made here is the one the end's
  // turn releases.
  rtcimp::ObtainGate::Obtaining obtaining;
  IZMTEngine* engine = IZMTEngine::Instance();
  if (!engine || !engine->isWorking()) {
    ZMT_LOG_FOR(LS_INFO, "qorin::zmt::ILivecast::Instance") << "ZMTEngine is not initialized.";
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_instanceMutex);
  if (!holder()) holder() = new rtcbase::RefCountedAfterCallbacks<LivecastImp>();
  return holder().get();
}

void ILivecast::release() {
  rtcbase::scoped_refptr<LivecastImp> taken;
  {
    std::lock_guard<std::mutex> g(g_instanceMutex);
    taken = holder();
    holder() = nullptr;
    // Decided with the singleton: a broadcaster made from now on joins a
    // caster room of its own, not the one this end leaves and releases.
    if (taken) taken->retireRoom();
  }
  // Outside the lock: the end's teardown may ask for Instance.
  if (taken) taken->end();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using qorin::zmt::AudioParams;
using qorin::zmt::IEasyRoom;
using qorin::zmt::IMAudio;
using qorin::zmt::IZMTEngine;
using qorin::zmt::LivecastStatus;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {

std::string currentCastId() {
  std::lock_guard<std::mutex> g(qorin::zmt::g_castIdMutex);
  return qorin::zmt::castIdStorage();
}

// The caster room's look-up and scheduling under way in this process. Their
// answers carry fixed call ids and reach whichever broadcaster exists then,
// so at most one of each is asked at a time: a road that finds one under way
// takes its answer (asking again when the caster id has changed meanwhile).
struct CasterRequests {
  std::mutex mutex;
  bool queryInFlight = false;
  std::string queryCastId;
  bool scheduleInFlight = false;
  std::string scheduleCastId;
};
CasterRequests& casterRequests() {
  static auto* r = new CasterRequests();
  return *r;
}

// The sound a room can mix: its rates, one or two channels (the mono mix is
// doubled for two).
bool RoomCanGive(const AudioParams& a) {
  return (a.sampleRate == 16000 || a.sampleRate == 44100 || a.sampleRate == 48000) &&
         (a.channel == 1 || a.channel == 2);
}

// Leaves m_castLock when it was taken.
class CastLockGuard {
 public:
  explicit CastLockGuard(CriticalSection* lock, bool taken) : lock_(taken ? lock : nullptr) {}
  ~CastLockGuard() {
    if (lock_) lock_->Leave();
  }
  CastLockGuard(const CastLockGuard&) = delete;
  CastLockGuard& operator=(const CastLockGuard&) = delete;

 private:
  CriticalSection* lock_;
};

}  // namespace

rtcbase::scoped_refptr<LivecastImp> LivecastImp::instance() {
  std::lock_guard<std::mutex> g(qorin::zmt::g_instanceMutex);
  return qorin::zmt::holder();
}

LivecastImp::LivecastImp()
    : SimpleRoom(currentCastId(), false, false),
      m_castLock(new CriticalSection()),
      m_mediaLivecast(this),
      m_previewRender(this),
      m_mixerRender(this) {
  // The caster room subscribes to nobody by itself and has no screen module.
  m_autoSubscribe = false;
  m_useScreen = false;
  ZMT_LOG_FOR(LS_INFO, "rtcimp::LivecastImp::LivecastImp") << " this=" << this;
}

LivecastImp::~LivecastImp() {
  ZMT_LOG_FOR(LS_INFO, "rtcimp::LivecastImp::~LivecastImp") << " this=" << this;
  m_mediaLivecast.uninit();
  // Gone in the release's teardown already, unless that never ran.
  dropCapturer();
  delete m_castLock;
}

void LivecastImp::dropCapturer() {
  FakeVideoCapturer* capturer = nullptr;
  {
    // No preview frame is on its way to the capturer once this is held.
    std::lock_guard<std::mutex> g(m_captureMutex);
    capturer = m_fakeCapturer;
    m_fakeCapturer = nullptr;
  }
  // Its uses end, and a call of it into this object (a start or stop, on a
  // session's thread) is waited out: none follows.
  FakeVideoCapturer::Destroy(capturer);
}

// ---------------------------------------------------------------- listener

void LivecastImp::setListener(IListener* listener) {
  CritScope scope(&m_listenerLock);
  m_listener.replace(listener);
}

void LivecastImp::clearListener() {
  CritScope scope(&m_listenerLock);
  m_listener.replace(nullptr);
  m_poster.reset();
}

void LivecastImp::postToMain(std::function<void()> fn) {
  CritScope scope(&m_listenerLock);
  m_poster.post(rtcbase::RtThread::mainThread(), std::move(fn));
}

template <class Call>
void LivecastImp::callListener(Call&& call) {
  std::function<void()> bound;
  {
    CritScope scope(&m_listenerLock);
    bound = m_listener.bindCall([&call](IListener* l) { call(l); });
  }
  // Outside every lock: the listener may call the broadcaster.
  if (bound) bound();
}

void LivecastImp::postStatus() {
  rtcbase::scoped_refptr<LivecastImp> self(this);
  // The status it has when the call runs.
  postToMain([self] {
    self->callListener([&self](IListener* l) { l->onLivecastStatus(LivecastStatus(self->m_status.load())); });
  });
}

void LivecastImp::callError(int code) {
  // Posted to the main thread like every other listener call: the failure
  // may be seen on a REST completion thread, the calls thread, the caller's
  // thread or the encode thread.
  rtcbase::scoped_refptr<LivecastImp> self(this);
  std::string text = IZMTEngine::getErrorMessage(code);
  postToMain([self, code, text = std::move(text)] {
    self->callListener([code, &text](IListener* l) { l->onLivecastError(code, text); });
  });
}

// ---------------------------------------------------------------- caster room

int LivecastImp::inTurn(const char* what, std::function<int()> fn, std::function<int()> check, bool needsRoom) {
  rtcbase::scoped_refptr<LivecastImp> self(this);
  std::function<int()> call = [self, what, fn = std::move(fn), needsRoom] {
    if (needsRoom && self->deferWhileJoining(fn, [self, what](int result) {
          LIVECAST_LOG(LS_WARNING) << what << " kept for the caster room failed: " << result << " this=" << self.get();
          self->callError(result);
        }))
      return 0;
    return fn();
  };
  if (m_mediaLivecast.isEncodeThread() && m_sequence.busy()) {
    if (check) {
      if (const int refused = check()) return refused;
    }
    m_sequence.post([call = std::move(call)] { call(); });
    return 0;
  }
  return m_sequence.inTurn(what, std::move(call), std::move(check), [self, what](int result) {
    LIVECAST_LOG(LS_WARNING) << what << " queued from a render call failed: " << result << " this=" << self.get();
    self->callError(result);
  });
}

void LivecastImp::settleDeferred(int result) {
  std::vector<DeferredCall> kept = takeDeferred();
  if (kept.empty()) return;
  rtcbase::scoped_refptr<LivecastImp> self(this);
  for (DeferredCall& call : kept) {
    if (result != 0) {
      call.failed(result);
      continue;
    }
    // In turn, never waited for here (a listener call, or the road's report).
    m_sequence.post([self, call] {
      const int rv = call.body();
      if (rv != 0) call.failed(rv);
    });
  }
}

int LivecastImp::init(IListener* listener) {
  const CallHold hold(this);
  return inTurn("init", [this, listener] { return initInTurn(listener); });
}

int LivecastImp::initInTurn(IListener* listener) {
  IZMTEngine* engine = IZMTEngine::Instance();
  if (!engine || !engine->isWorking()) {
    LIVECAST_LOG(LS_ERROR) << "IZMTEngine not Initialized, pls init first." << " this=" << this;
    // An end of the engine decided and not yet run ends this broadcaster: 1015.
    return ZMTEngineImp::notWorkingAnswer();
  }
  const std::string castId = currentCastId();
  uint64_t road = 0;
  {
    CritScope scope(m_lock);
    if (m_status.load() > 0) {
      LIVECAST_LOG(LS_WARNING) << "is in init, pls wait... m_status=" << m_status.load() << " this=" << this;
      return 0;
    }
    if (castId.empty()) {
      LIVECAST_LOG(LS_ERROR) << "invalid empty livecastId. pls setLivecastId first." << " this=" << this;
      return kWrongState;
    }
    LIVECAST_LOG(LS_INFO) << "listener=" << static_cast<void*>(listener) << " this=" << this;
    setListener(listener);
    m_status.store(1);
    m_roadStep.store(kJoining);
    road = ++m_road;
  }
  bool appManaged = true;
  engine->getOption(qorin::zmt::eo_livecast_app_room, &appManaged);
  if (appManaged) {
    LIVECAST_LOG(LS_INFO) << ". app mananger room, room id as casterid. casterId = " << castId << " this=" << this;
    return joinInRoom(road, 0, castId);
  }
  LIVECAST_LOG(LS_INFO) << ". query room now... casterId = " << castId << " this=" << this;
  return queryCasterRoom(road);
}

bool LivecastImp::roadIsCurrent(uint64_t road) const { return m_road.load() == road && m_status.load() == 1; }

int LivecastImp::queryCasterRoom(uint64_t road) {
  const std::string castId = currentCastId();
  CasterRequests& requests = casterRequests();
  unsigned int callId = kQueryCallId;
  return askCasterService(road, kAwaitingQuery, &requests.queryInFlight, &requests.queryCastId, castId,
                          "a look-up is under way; its answer serves. casterId = ", "getRoomByAppRoomId failed. ret=",
                          [&] { return IZMTEngine::Instance()->getRoomByAppRoomId(callId, castId, &onCasterRoomQueried); });
}

int LivecastImp::askCasterService(uint64_t road, int step, bool* inFlight, std::string* askedFor,
                                  const std::string& castId, const char* underWay, const char* failed,
                                  const std::function<int()>& ask) {
  CasterRequests& requests = casterRequests();
  {
    std::lock_guard<std::mutex> g(requests.mutex);
    m_roadStep.store(step);
    if (*inFlight) {
      LIVECAST_LOG(LS_INFO) << underWay << castId << " this=" << this;
      return 0;
    }
    *inFlight = true;
    *askedFor = castId;
  }
  const int rv = ask();
  if (rv != 0) {
    {
      std::lock_guard<std::mutex> g(requests.mutex);
      *inFlight = false;
    }
    LIVECAST_LOG(LS_ERROR) << failed << rv << " this=" << this;
    CritScope scope(m_lock);
    if (roadIsCurrent(road)) onInitFailed(rv);
  }
  return rv;
}

rtcbase::scoped_refptr<LivecastImp> LivecastImp::takeCasterAnswer(bool* inFlight, const std::string* askedForSlot,
                                                                   int step, uint64_t* road) {
  std::string askedFor;
  {
    CasterRequests& requests = casterRequests();
    std::lock_guard<std::mutex> g(requests.mutex);
    *inFlight = false;
    askedFor = *askedForSlot;
  }
  rtcbase::scoped_refptr<LivecastImp> self = instance();
  if (!self) return nullptr;
  *road = self->m_road.load();
  if (!self->roadIsCurrent(*road) || self->m_roadStep.load() != step) return nullptr;
  // Asked for by an earlier road, for another caster id: this road's room is
  // looked up afresh.
  if (askedFor != currentCastId()) {
    self->queryCasterRoom(*road);
    return nullptr;
  }
  return self;
}

void LivecastImp::onCasterRoomQueried(unsigned int callId, int result, const qorin::zmt::RoomInfo& info) {
  if (callId != kQueryCallId) return;
  CasterRequests& requests = casterRequests();
  uint64_t road = 0;
  rtcbase::scoped_refptr<LivecastImp> self =
      takeCasterAnswer(&requests.queryInFlight, &requests.queryCastId, kAwaitingQuery, &road);
  if (!self) return;
  if (result == 0) {
    self->joinInRoom(road, 0, info.roomId);
  } else {
    self->scheduleRoom(road, result);
  }
}

int LivecastImp::scheduleRoom(uint64_t road, int preResult) {
  const std::string castId = currentCastId();
  if (preResult != 404) {
    LIVECAST_LOG(LS_ERROR) << "preResult failed. preResult=" << preResult << " this=" << this;
    CritScope scope(m_lock);
    if (roadIsCurrent(road)) onInitFailed(preResult);
    return preResult;
  }
  LIVECAST_LOG(LS_INFO) << "need scheduleRoom casterId = " << castId << " this=" << this;
  qorin::zmt::RoomInfo info;
  info.setModeBits(qorin::zmt::rm_mcu);
  info.roomName = "live room";
  info.appRoomId = castId;
  info.ownerId = castId;
  info.hostId = castId;
  info.maxAttendee = 5;
  info.maxAudio = 5;
  info.maxVideo = 5;
  CasterRequests& requests = casterRequests();
  unsigned int callId = kScheduleCallId;
  return askCasterService(road, kAwaitingSchedule, &requests.scheduleInFlight, &requests.scheduleCastId, castId,
                          "a scheduling is under way; its answer serves. casterId = ", "scheduleRoom failed. ret=",
                          [&] { return IZMTEngine::Instance()->scheduleRoom(callId, info, &onCasterRoomScheduled); });
}

void LivecastImp::onCasterRoomScheduled(unsigned int callId, int result, const std::string& roomId) {
  if (callId != kScheduleCallId) return;
  CasterRequests& requests = casterRequests();
  uint64_t road = 0;
  rtcbase::scoped_refptr<LivecastImp> self =
      takeCasterAnswer(&requests.scheduleInFlight, &requests.scheduleCastId, kAwaitingSchedule, &road);
  if (self) self->joinInRoom(road, result, roomId);
}

int LivecastImp::joinInRoom(uint64_t road, int preResult, const std::string& roomId) {
  // Under the room lock, so that an uninit meanwhile either comes first (and
  // the road is stale) or finds the join it must undo.
  CritScope scope(m_lock);
  if (!roadIsCurrent(road)) return 0;
  m_roadStep.store(kJoining);
  if (preResult != 0) {
    LIVECAST_LOG(LS_ERROR) << "preResult failed. preResult=" << preResult << " this=" << this;
    onInitFailed(preResult);
    return preResult;
  }
  const std::string castId = currentCastId();
  LIVECAST_LOG(LS_INFO) << "room has scheduled. join now. casterId = " << castId << " this=" << this;
  qorin::zmt::User user = IZMTEngine::Instance()->getUserInfo();
  if (user.userId.empty()) {
    user.userId = castId;
    user.userName = "main caster";
  }
  // A room kept from an earlier road with another id goes back first.
  qorin::zmt::IRoom* r = room();
  if (r && r->getRoomId() != roomId) dropCasterRoom();
  m_roomId = roomId;
  const int rv = SimpleRoom::join(user, std::string());
  if (rv != 0) {
    LIVECAST_LOG(LS_ERROR) << "join failed. ret=" << rv << " this=" << this;
    onInitFailed(rv);
  }
  return rv;
}

void LivecastImp::onInitFailed(int code) {
  m_status.store(0);
  callError(code);
  settleDeferred(code);
}

void LivecastImp::onJoinResult(int result) {
  // An earlier road's join, cut off by its uninit: not this road's.
  if (!countJoinResult()) return;
  joinAnswered(result);
  if (m_status.load() != 1) return;  // not this road's (uninit came first)
  if (result != 0) {
    LIVECAST_LOG(LS_ERROR) << "livecast: join room failed. result=" << result << " this=" << this;
    int expected = 1;
    if (m_status.compare_exchange_strong(expected, 0)) {
      callError(result);
      settleDeferred(result);
    }
    return;
  }
  // The room's mixed sound as it comes, not regrouped into frames.
  bool buffered = false;
  if (qorin::zmt::IRoom* r = room()) r->setOption(qorin::zmt::ro_flag_7, &buffered);
  int expected = 1;
  if (!m_status.compare_exchange_strong(expected, 2)) return;
  LIVECAST_LOG(LS_INFO) << "livecast ready for cast." << " this=" << this;
  postStatus();
  settleDeferred(0);
}

void LivecastImp::onLeaveIndication(int reason, const std::string& fromId) {
  SimpleRoom::onLeaveIndication(reason, fromId);
  LIVECAST_LOG(LS_WARNING) << "left the caster room. reason=" << reason << ",fromId=" << fromId << " this=" << this;
  // Said at once (this is a listener call: the main thread): the uninit that
  // follows forgets the listener, and with it any call posted to it.
  const std::string text = IZMTEngine::getErrorMessage(reason);
  callListener([reason, &text](IListener* l) { l->onLivecastError(reason, text); });
  if (m_sequence.busy()) {
    // Calls queued before (a teardown from a render) may be giving this very
    // room back: the uninit queues behind them and this call does not wait.
    rtcbase::scoped_refptr<LivecastImp> self(this);
    m_sequence.post([self] { self->uninitInTurn(); });
    return;
  }
  uninit();
}

void LivecastImp::onOpenMicrophoneResult(int result) {
  if (result != 0) return;
  // The caster's microphone stays muted in the caster room.
  if (IMAudio* audio = getMAudio()) audio->muteMicrophone();
}

SimpleRoom::TakenRoom LivecastImp::endRoadLocked() {
  ++m_road;
  m_status.store(0);
  clearListener();
  return takeRoomLocked();
}

void LivecastImp::dropCasterRoom() {
  // One caller takes the room; a second one finds none.
  TakenRoom taken;
  {
    CritScope scope(m_lock);
    taken = takeRoomLocked();
  }
  giveBack(taken);
}

int LivecastImp::uninit() {
  const CallHold hold(this);
  // A publication still connecting is cut at once, so the uninit does not
  // wait behind a slow server.
  m_mediaLivecast.cutConnect();
  if (AppRenderCall::inside()) {
    // From inside the main render: stopping the preview or the attached
    // room's mix waits for the thread that delivers the pictures, this one.
    // The render and the listener hear nothing more from now on; the rest
    // runs in the broadcaster's turn.
    LIVECAST_LOG(LS_INFO) << "uninit from inside a render call: queued" << " this=" << this;
    {
      CritScope f(&m_frameLock);
      m_mainRender = nullptr;
    }
    clearListener();
  }
  const int rv = inTurn("uninit", [this] {
    uninitInTurn();
    return 0;
  });
  // After the turn (and after the caller's own, in the engine's uninit): a
  // listener call under way may be waiting for a turn. Once this returns no
  // call of the listener runs (but from inside a render call).
  m_listener.waitAfterTurn();
  return rv;
}

void LivecastImp::end() {
  LIVECAST_LOG(LS_INFO) << "released" << " this=" << this;
  m_mediaLivecast.cutConnect();
  // Decided at once: the main render and the listener hear nothing more, and
  // every later call answers 1015; the uninit runs in its turn.
  {
    CritScope f(&m_frameLock);
    m_mainRender = nullptr;
  }
  clearListener();
  rtcbase::scoped_refptr<LivecastImp> self(this);
  m_sequence.end("release", [self] {
    self->uninitInTurn();
    // The capturer calls this object back from a session's thread (the
    // attached room's publication stopping after the uninit): it lets go
    // here, while this object is whole. Its last reference may go on any
    // thread once the teardown has run.
    self->dropCapturer();
    return 0;
  });
  m_listener.waitAfterTurn();
}

void LivecastImp::uninitInTurn() {
  // Calls kept for the road end with it.
  for (DeferredCall& call : takeDeferred()) call.failed(kWrongState);
  bool noRoom = false;
  {
    CritScope scope(m_lock);
    if (!room()) {
      noRoom = true;
      // The look-up or scheduling may be under way: it ends here.
      if (m_status.load() == 1) {
        LIVECAST_LOG(LS_INFO) << "caster room road ended. m_status=" << m_status.load() << " this=" << this;
        ++m_road;
        m_status.store(0);
      }
    }
  }
  if (noRoom) {
    // A room attached without the caster room still uses this object (its
    // mixed pictures come here, its camera is this object's capturer): it
    // is let go of before the end, as with the caster room.
    const bool taken = enterCastLock();
    CastLockGuard guard(m_castLock, taken);
    if (taken && m_dialog.load()) detachRoomLocked();
    return;
  }
  LIVECAST_LOG(LS_INFO) << "m_status=" << m_status.load() << " this=" << this;
  if (m_isPreviewing.load()) stopPreviewInTurn();
  unpublishInTurn();
  {
    const bool taken = enterCastLock();
    CastLockGuard guard(m_castLock, taken);
    if (taken && m_dialog.load()) detachRoomLocked();
    // What an ended publication left (also from the encode thread itself).
    if (taken) endPublicationLocked();
  }
  m_mediaLivecast.uninit();
  m_status.store(0);
  {
    CritScope f(&m_frameLock);
    m_mainRender = nullptr;
  }
  // The road, the room and the listener end together under the lock: an init
  // on another thread meanwhile either came before (and is undone here) or
  // comes after (and obtains a room and keeps a listener of its own). A join
  // of a road that was current before waits for the lock above, so the room
  // it obtained is the one taken here; later roads are stale.
  TakenRoom room;
  {
    CritScope scope(m_lock);
    room = endRoadLocked();
  }
  // Outside the lock: clearing the room's listeners waits for a call of
  // theirs under way, and this object's calls take the lock.
  giveBack(room);
  SimpleRoom::release();
}

// ---------------------------------------------------------------- preview, screen

int LivecastImp::startPreview() {
  const CallHold hold(this);
  return inTurn("startPreview", [this] { return startPreviewInTurn(); }, nullptr, true);
}

int LivecastImp::startPreviewInTurn() {
  const int rv = SimpleRoom::previewCamera(&m_previewRender);
  if (rv == 0) m_isPreviewing.store(true);
  return rv;
}

int LivecastImp::stopPreview() {
  const CallHold hold(this);
  return inTurn("stopPreview", [this] { return stopPreviewInTurn(); });
}

int LivecastImp::stopPreviewInTurn() {
  m_isPreviewing.store(false);
  return SimpleRoom::unpreviewCamera();
}

int LivecastImp::switchCamera() {
  const CallHold hold(this);
  return inTurn("switchCamera", [this] { return SimpleRoom::switchCamera(); }, nullptr, true);
}

int LivecastImp::setVideoParams(const CameraCapability& params) {
  const CallHold hold(this);
  return inTurn("setVideoParams", [this, params] { return SimpleRoom::setVideoParams(params); });
}

int LivecastImp::setAudioParams(const AudioParams& params) {
  const CallHold hold(this);
  return inTurn("setAudioParams", [this, params] { return SimpleRoom::setAudioParams(params); });
}

int LivecastImp::setVideoSource(FakeVideoCapturer* source) {
  const CallHold hold(this);
  return inTurn("setVideoSource", [this, held = FakeVideoCapturer::Hold(source)] {
    return SimpleRoom::setVideoSource(held.get());
  });
}

int LivecastImp::setAudioSource(FakeAudioCapturer* source) {
  const CallHold hold(this);
  return inTurn("setAudioSource", [this, source] { return SimpleRoom::setAudioSource(source); });
}

int LivecastImp::setOption(qorin::zmt::RoomOption option, const std::string& value) {
  const CallHold hold(this);
  return inTurn("setOption", [this, option, value] { return SimpleRoom::setOption(option, value); });
}

int LivecastImp::captureImage(const std::string& filePath, int param) {
  const CallHold hold(this);
  CritScope f(&m_frameLock);
  if (!m_mainRender) {
    ZMT_LOG_FAILED("IsNullPointer(m_mainRender)");
    return kWrongState;
  }
  return m_mainRender->CaptureImage(filePath, param);
}

int LivecastImp::shareScreen(bool isOn) {
  const CallHold hold(this);
  return inTurn("shareScreen", [this, isOn] { return shareScreenInTurn(isOn); });
}

int LivecastImp::shareScreenInTurn(bool isOn) {
  LIVECAST_LOG(LS_INFO) << "isOn=" << isOn << " this=" << this;
  qorin::zmt::IMScreen* screen = nullptr;
  {
    CritScope scope(m_lock);
    screen = m_screen;
  }
  if (!isWorking() || !screen) {
    LIVECAST_LOG(LS_WARNING) << "invalid status. m_screen=" << static_cast<void*>(screen)
                             << ",m_status=" << m_status.load() << " this=" << this;
    return kWrongState;
  }
  if (!isOn) return screen->unpreviewScreen();
  std::vector<qorin::zmt::ScreenWindow> windows;
  screen->getScreenWindows(windows);
  if (windows.empty()) {
    LIVECAST_LOG(LS_WARNING) << "no screen windows can been share." << " this=" << this;
    return kDeviceOccupied;
  }
  return screen->previewScreen(windows.front(), &m_previewRender);
}

int LivecastImp::setVideoMixerDataListener(IVideoRender* render) {
  const CallHold hold(this);
  if (m_sequence.ended()) return kWrongState;
  LIVECAST_LOG(LS_INFO) << "render=" << static_cast<void*>(render) << " this=" << this;
  // The render keeps its last picture from the start, so captureImage finds
  // one as soon as pictures flow (a render without capture answers 1004).
  if (render) render->EnableCapture(true);
  // Once held, no frame is on its way to the old render. The end is decided
  // before its teardown lets go of the render under this lock: asked again
  // here, a render either comes before and goes with it, or is refused.
  CritScope f(&m_frameLock);
  if (render && m_sequence.ended()) return kWrongState;
  m_mainRender = render;
  return 0;
}

// ---------------------------------------------------------------- publication

bool LivecastImp::enterCastLock() {
  if (!m_mediaLivecast.isEncodeThread()) {
    m_castLock->Enter();
    return true;
  }
  // A listener on the encode thread: whoever holds the lock may be stopping
  // this very thread, and then has set the pipeline's status to 0 first.
  for (;;) {
    if (m_castLock->TryEnter()) return true;
    if (m_mediaLivecast.status() == 0) return false;
    rtcbase::RtThread::sleepMs(1);
  }
}

int LivecastImp::publisRTMP(const std::string pushUrl) {
  const CallHold hold(this);
  return inTurn(
      "publisRTMP", [this, pushUrl] { return publishInTurn(pushUrl); }, [pushUrl] { return InputStringArgValid(pushUrl); },
      true);
}

int LivecastImp::publishInTurn(const std::string& pushUrl) {
  if (m_status.load() > 2) return 0;
  LIVECAST_LOG(LS_INFO) << "begin... m_status=" << m_status.load() << ",pushUrl=" << flv::RedactRtmpUrl(pushUrl)
                        << " this=" << this;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(pushUrl));
  const AudioParams audio = getAudioParams();
  if (!RoomCanGive(audio)) {
    LIVECAST_LOG(LS_ERROR) << "the room cannot give this sound. channel=" << audio.channel
                           << ",sampleRate=" << audio.sampleRate << " this=" << this;
    return kIllegalArgument;
  }
  const bool taken = enterCastLock();
  CastLockGuard guard(m_castLock, taken);
  if (!taken) return kWrongState;
  if (m_status.load() > 2) return 0;
  if (m_status.load() != 2) {
    LIVECAST_LOG(LS_WARNING) << "not ready for cast. m_status=" << m_status.load() << " this=" << this;
    return kWrongState;
  }
  // What a publication that ended by itself left.
  endPublicationLocked();

  bool startedPreview = false;
  if (!m_isPreviewing.load()) {
    const int rv = startPreviewInTurn();
    if (rv != 0) {
      LIVECAST_LOG(LS_ERROR) << "startPreview failed. ret=" << rv << " this=" << this;
      return rv;
    }
    startedPreview = true;
  }
  m_pushUrl = pushUrl;
  const bool hwPriority = IZMTEngine::Instance()->getOption(qorin::zmt::eo_video_hw_encoder_priority) == "true";
  MediaEncParams params;
  params.video = getVideoParams();
  // Until the first picture gives its own size: the preview's default.
  if (params.video.width <= 0 || params.video.height <= 0) params.video = CameraCapability(640, 360, 20);
  if (params.video.maxFPS <= 0) params.video.maxFPS = 20;
  params.audio = {audio.channel, audio.sampleRate, audio.bitrate};
  int rv = m_mediaLivecast.init(m_pushUrl, params, hwPriority);
  if (rv != 0) {
    LIVECAST_LOG(LS_ERROR) << "Mediacaster init failed. ret=" << rv << " this=" << this;
    if (startedPreview) stopPreviewInTurn();
    return rv;
  }
  if (!m_dialog.load()) {
    if (IMAudio* a = getMAudio()) {
      rv = a->setMixerDataListener(&m_mediaLivecast, audio.sampleRate);
      if (rv != 0) {
        LIVECAST_LOG(LS_WARNING) << "no audio. audio setMixerDataListener failed. ret=" << rv << " this=" << this;
        // Nothing of this call stays running.
        m_mediaLivecast.uninit();
        if (startedPreview) stopPreviewInTurn();
        return rv;
      }
    }
  }
  m_publicationOpen = true;
  m_publication.fetch_add(1);
  m_status.store(3);
  {
    CritScope f(&m_frameLock);
    m_isPublishing.store(true);
  }
  postStatus();
  return 0;
}

bool LivecastImp::endPublicationLocked() {
  if (!m_publicationOpen) return false;
  m_publicationOpen = false;
  {
    CritScope f(&m_frameLock);
    m_isPublishing.store(false);
  }
  if (m_dialog.load()) detachRoomLocked();
  if (IMAudio* a = getMAudio()) a->setMixerDataListener(nullptr, getAudioParams().sampleRate);
  m_mediaLivecast.uninit();
  return true;
}

int LivecastImp::unpublish() {
  const CallHold hold(this);
  // A publication still connecting holds the publication's lock and its turn:
  // its connect is cut at once, so the stop does not wait for a slow server.
  m_mediaLivecast.cutConnect();
  return inTurn("unpublish", [this] { return unpublishInTurn(); });
}

int LivecastImp::unpublishInTurn() {
  const bool taken = enterCastLock();
  CastLockGuard guard(m_castLock, taken);
  if (!taken || !m_publicationOpen) {
    LIVECAST_LOG(LS_INFO) << "livecast has stopPublish." << " this=" << this;
    return 0;
  }
  LIVECAST_LOG(LS_INFO) << "m_status=" << m_status.load() << " this=" << this;
  endPublicationLocked();
  int expected = 3;
  m_status.compare_exchange_strong(expected, 2);
  postStatus();
  return 0;
}

void LivecastImp::finishEndedPublication(uint64_t publication) {
  const bool taken = enterCastLock();
  CastLockGuard guard(m_castLock, taken);
  if (!taken || publication != m_publication.load() || !m_publicationOpen) return;
  endPublicationLocked();
}

// ---------------------------------------------------------------- getters, the mute

int LivecastImp::getStatus() {
  const CallHold hold(this);
  return m_sequence.ended() ? 0 : m_status.load();
}

CameraCapability LivecastImp::getVideoParams() {
  const CallHold hold(this);
  return SimpleRoom::getVideoParams();
}

AudioParams LivecastImp::getAudioParams() {
  const CallHold hold(this);
  return SimpleRoom::getAudioParams();
}

std::string LivecastImp::getOption(qorin::zmt::RoomOption option) {
  const CallHold hold(this);
  return SimpleRoom::getOption(option);
}

bool LivecastImp::hasAttachedRoom() {
  const CallHold hold(this);
  return !m_sequence.ended() && m_dialog.load() != nullptr;
}

bool LivecastImp::isAudioMuted() {
  const CallHold hold(this);
  return !m_sequence.ended() && m_mediaLivecast.isAudioMuted();
}

int LivecastImp::muteAudio() {
  const CallHold hold(this);
  return setAudioMute(true);
}

int LivecastImp::unmuteAudio() {
  const CallHold hold(this);
  return setAudioMute(false);
}

// ---------------------------------------------------------------- pipeline reports

int LivecastImp::setAudioMute(bool mute) {
  // Its end is decided at once: the old pointer no longer changes the
  // sound of a broadcast that is being torn down.
  if (m_sequence.ended()) {
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::LivecastImp::setAudioMute: released, mute=" << mute << " this=" << this;
    return kWrongState;
  }
  return m_mediaLivecast.setAudioMute(mute) ? 1 : 0;
}

void LivecastImp::onPipelineStats(int fps, int kbps) {
  rtcbase::scoped_refptr<LivecastImp> self(this);
  postToMain([self, fps, kbps] { self->callListener([fps, kbps](IListener* l) { l->onPublishStats(fps, kbps); }); });
}

void LivecastImp::releaseOnMainThread(rtcbase::scoped_refptr<LivecastImp> self) {
  // Never destroyed: closures may be queued on the main thread until the end.
  static auto* invoker = new rtcbase::RtAsyncInvoker();
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  if (!main) return;
  // The reference itself travels, not a holder: a holder's copies made here
  // could be the last ones and end the object on this thread, after the
  // main thread has run the closure.
  LivecastImp* reference = self.release();
  invoker->DoInvoke(main, [reference] { reference->Release(); });
}

void LivecastImp::onPipelineError(int code) {
  LIVECAST_LOG(LS_WARNING) << "rtmp connection lost, reconnecting. code=" << code << " this=" << this;
  // The report is posted to the main thread, where a listener may release the
  // broadcaster: the last reference must not go on this thread, which its end
  // stops.
  rtcbase::scoped_refptr<LivecastImp> self(this);
  callError(code);
  releaseOnMainThread(std::move(self));
}

void LivecastImp::onPipelineRecovered() {
  LIVECAST_LOG(LS_INFO) << "rtmp connection back." << " this=" << this;
  if (m_status.load() == 3) postStatus();
}

void LivecastImp::onPipelineEnded(int code) {
  LIVECAST_LOG(LS_WARNING) << "publication ended. code=" << code << " this=" << this;
  rtcbase::scoped_refptr<LivecastImp> keep(this);
  int expected = 3;
  if (m_status.compare_exchange_strong(expected, 2)) {
    m_isPublishing.store(false);
    // Status 2 is announced before the error; the rest of the ending waits
    // for the main thread: this thread may not take the publication's lock.
    postStatus();
    rtcbase::scoped_refptr<LivecastImp> self(this);
    const uint64_t publication = m_publication.load();
    postToMain([self, publication] { self->finishEndedPublication(publication); });
  }
  callError(code);
  releaseOnMainThread(std::move(keep));
}

// ---------------------------------------------------------------- attached room

int LivecastImp::attachRoom(IEasyRoom* dialog) {
  const CallHold hold(this);
  return inTurn(
      "attachRoom", [this, dialog] { return attachRoomInTurn(dialog); }, [dialog] { return InputPointArgValid(dialog); },
      true);
}

int LivecastImp::attachRoomInTurn(IEasyRoom* dialog) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(dialog));
  LIVECAST_LOG(LS_INFO) << "attach room begin... m_dialog=" << static_cast<void*>(m_dialog.load())
                        << ",dialog=" << static_cast<void*>(dialog) << " this=" << this;
  const AudioParams audio = getAudioParams();
  if (!RoomCanGive(audio)) {
    LIVECAST_LOG(LS_ERROR) << "the room cannot give this sound. channel=" << audio.channel
                           << ",sampleRate=" << audio.sampleRate << " this=" << this;
    return kIllegalArgument;
  }
  const bool taken = enterCastLock();
  CastLockGuard guard(m_castLock, taken);
  if (!taken) return kWrongState;
  if (m_dialog.load()) {
    LIVECAST_LOG(LS_WARNING) << "livecast has attach room. m_dialog=" << static_cast<void*>(m_dialog.load())
                             << " this=" << this;
    return kWrongState;
  }
  // Only the SDK's own easy rooms: the broadcaster holds a reference to
  // the room it is attached to.
  auto* imp = dynamic_cast<EasyRoomImp*>(dialog);
  if (!imp) {
    LIVECAST_LOG(LS_WARNING) << "not an easy room of IEasyRoom::obtain." << " this=" << this;
    return kIllegalArgument;
  }
  if (!dialog->isWorking()) {
    LIVECAST_LOG(LS_WARNING) << "dialog room is not ready." << " this=" << this;
    return kIllegalArgument;
  }
  m_dialogRef = imp;
  {
    CritScope f(&m_frameLock);
    m_dialog.store(dialog);
  }
  if (IMAudio* a = getMAudio()) {
    const int rv = a->setMixerDataListener(nullptr, audio.sampleRate);
    if (rv != 0) {
      LIVECAST_LOG(LS_WARNING) << "caster setMixerDataListener null failed. ret=" << rv << " this=" << this;
    }
  }
  int rv = dialog->setVideoMixerDataListener(&m_mixerRender);
  if (rv != 0) {
    LIVECAST_LOG(LS_ERROR) << "room setVideoMixerDataListener failed. ret=" << rv << " this=" << this;
    return rv;
  }
  FakeVideoCapturer* capturer = nullptr;
  {
    std::lock_guard<std::mutex> g(m_captureMutex);
    if (!m_fakeCapturer) m_fakeCapturer = FakeVideoCapturer::Create(this, false);
    capturer = m_fakeCapturer;
  }
  rv = dialog->setVideoSource(capturer);
  if (rv != 0) {
    LIVECAST_LOG(LS_ERROR) << "room setVideoSource failed. ret=" << rv << " this=" << this;
    return rv;
  }
  rv = dialog->setAudioMixerDataListener(&m_mediaLivecast, audio.sampleRate);
  if (rv != 0) {
    LIVECAST_LOG(LS_ERROR) << "room setAudioMixerDataListener failed. ret=" << rv << " this=" << this;
    return rv;
  }
  rv = dialog->publishCamera();
  if (rv != 0) {
    LIVECAST_LOG(LS_ERROR) << "room publishCamera failed. ret=" << rv << " this=" << this;
    return rv;
  }
  rv = dialog->publishMicrophone();
  if (rv != 0) {
    LIVECAST_LOG(LS_ERROR) << "room publishMicrophone failed. ret=" << rv << " this=" << this;
    return rv;
  }
  LIVECAST_LOG(LS_INFO) << "attach room success. dialog=" << static_cast<void*>(dialog) << " this=" << this;
  return 0;
}

int LivecastImp::detachRoom() {
  const CallHold hold(this);
  return inTurn("detachRoom", [this]() -> int {
    const bool taken = enterCastLock();
    CastLockGuard guard(m_castLock, taken);
    if (!taken) return kWrongState;
    return detachRoomLocked();
  });
}

int LivecastImp::detachRoomLocked() {
  IEasyRoom* dialog = m_dialog.load();
  if (!dialog) {
    LIVECAST_LOG(LS_WARNING) << "livecast has detach room." << " this=" << this;
    return kWrongState;
  }
  LIVECAST_LOG(LS_INFO) << "detach room begin... m_dialog=" << static_cast<void*>(dialog) << " this=" << this;
  const int rate = getAudioParams().sampleRate;
  int rv = dialog->unpublishMicrophone();
  if (rv != 0) {
    LIVECAST_LOG(LS_WARNING) << "room unpublishMicrophone failed. ret=" << rv << " this=" << this;
  }
  rv = SimpleRoom::publishMicrophone();
  if (rv != 0) {
    LIVECAST_LOG(LS_WARNING) << "caster publishMicrophone failed. ret=" << rv << " this=" << this;
  }
  rv = dialog->unpublishCamera();
  if (rv != 0) {
    LIVECAST_LOG(LS_WARNING) << "room unpublishCamera failed. ret=" << rv << " this=" << this;
  }
  rv = dialog->setVideoSource(nullptr);
  if (rv != 0) {
    LIVECAST_LOG(LS_WARNING) << "room setVideoSource failed. ret=" << rv << " this=" << this;
  }
  rv = dialog->setAudioMixerDataListener(nullptr, rate);
  if (rv != 0) {
    LIVECAST_LOG(LS_WARNING) << "room setAudioMixerDataListener failed. ret=" << rv << " this=" << this;
  }
  rv = dialog->setVideoMixerDataListener(nullptr);
  if (rv != 0) {
    LIVECAST_LOG(LS_WARNING) << "room setVideoMixerDataListener failed. ret=" << rv << " this=" << this;
  }
  {
    CritScope f(&m_frameLock);
    m_dialog.store(nullptr);
  }
  // A room the application released meanwhile ends here.
  m_dialogRef = nullptr;
  rv = 0;
  if (IMAudio* a = getMAudio()) {
    rv = a->setMixerDataListener(&m_mediaLivecast, rate);
    if (rv != 0) {
    LIVECAST_LOG(LS_WARNING) << "caster setMixerDataListener failed. ret=" << rv << " this=" << this;
  }
  }
  LIVECAST_LOG(LS_INFO) << "detach room end." << " this=" << this;
  return rv;
}

// ---------------------------------------------------------------- render hooks

int LivecastImp::preview_SetSize(int width, int height) {
  LIVECAST_LOG(LS_INFO) << "status:" << m_status.load() << "width=" << width << ",height=" << height << " this=" << this;
  CritScope f(&m_frameLock);
  if (m_dialog.load()) return 1;
  const int rv = m_mediaLivecast.SetSize(width, height);
  if (!m_mainRender) return rv;
  int told = 0;
  CallAppRender([&] { told = m_mainRender->SetSize(width, height); });
  return told;
}

int LivecastImp::preview_RenderFrame(const IVideoFrame* frame) {
  if (!frame) return 0;
  {
    CritScope f(&m_frameLock);
    if (!m_dialog.load()) {
      if (m_isPublishing.load()) m_mediaLivecast.RenderFrame(frame);
      if (m_mainRender) CallAppRender([&] { m_mainRender->RenderFrame(frame); });
      return 0;
    }
  }
  // Into the attached room as its camera; outside m_frameLock, which the
  // attached room's mix thread may be waiting for meanwhile.
  std::lock_guard<std::mutex> g(m_captureMutex);
  if (!m_fakeCapturer) return 0;
  uint32_t length = 0;
  const uint8_t* data = EasyRoomImp::contiguousI420(*frame, m_captureBuffer, &length);
  // Width x height x 3/2 for even sizes: what an I420 picture holds.
  m_captureFrameSize = length;
  m_fakeCapturer->inputCapturedFrame(frame->GetTimeStamp(), FOURCC_I420, static_cast<int>(frame->GetWidth()),
                                     static_cast<int>(frame->GetHeight()), data, m_captureFrameSize,
                                     frame->GetRotation(), false);
  return 0;
}

int LivecastImp::mixer_SetSize(int width, int height) {
  LIVECAST_LOG(LS_INFO) << "status:" << m_status.load() << "width=" << width << ",height=" << height << " this=" << this;
  CritScope f(&m_frameLock);
  if (!m_dialog.load()) return 0;
  const int rv = m_mediaLivecast.SetSize(width, height);
  if (!m_mainRender) return rv;
  int told = 0;
  CallAppRender([&] { told = m_mainRender->SetSize(width, height); });
  return told;
}

int LivecastImp::mixer_RenderFrame(const IVideoFrame* frame) {
  if (!frame) return 0;
  CritScope f(&m_frameLock);
  if (!m_dialog.load()) return 0;
  if (m_isPublishing.load()) m_mediaLivecast.RenderFrame(frame);
  if (m_mainRender) CallAppRender([&] { m_mainRender->RenderFrame(frame); });
  return 0;
}

}  // namespace rtcimp
