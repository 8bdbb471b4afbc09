#pragma once
// SimpleRoom: the common base of the easy room and the broadcaster. One room
// joined through IRoom, with its user, audio, video (and optionally screen)
// modules listened to by this object; the own microphone and one camera (the
// default one or a fake camera fed by an injected capturer); renders attached
// to users' videos, subscribing them first; a short list of deferred work.
//
// Threads and locks: public operations run on the caller's thread; listener
// callbacks arrive on the engine's signal thread. m_lock (recursive) guards
// the module pointers, capturers, parameters, m_localVID, m_publishedVIDs and
// m_tasks, and is held while the room's and modules' operations are called
// (join and leave included, which wait for the engine's work thread, and
// the calls that take a render off, which wait for its picture in flight).
// What answers at once, also from inside a render call (the getters, and
// the derived classes' listener slots), reads under m_stateLock alone: the
// room and module pointers and the parameters are written under both locks
// (m_lock first), and m_stateLock is held across nothing but the modules'
// own getters, which never wait. So a getter made inside a render call never
// waits for a caller that holds m_lock while it waits for that render. The
// operations that run without it (switchCamera, getLocalCamera,
// detachUnsubVideo, the unpublish-camera callback) take a copy of the module
// pointer under it and call the module outside it. The room pointer is set
// by the first join and kept until the owner gives the room back (its
// cleanup or uninit), so that nothing holds a room the engine's uninit frees.
// The room is held by reference from the join that obtains it until it has
// been given back: another holder of the same room id releasing it, or the
// engine's end, leaves this object (and the modules, which live in the room)
// a room in memory that answers as released, until the owner gives it back
// (its uninit or cleanup) or joins again (which obtains a room of its own).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaudio.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "ieasyroom.h"
#include "iroom.h"
#include "ivideorender.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/refcount.h"

namespace rtcbase {
class RtAsyncInvoker;
}  // namespace rtcbase

namespace rtcimp {


using qorin::zmt::AudioParams;
using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::IVideoFrame;
using qorin::zmt::IVideoRender;

class SimpleRoom : public qorin::zmt::IRoom::IListener,
                   public qorin::zmt::IMUserManager::IListener,
                   public qorin::zmt::IMAudio::IListener,
                   public qorin::zmt::IMVideo::IListener,
                   public qorin::zmt::IMScreen::IListener,
                   public rtcbase::RefCountInterface {
 public:
  // Deferred work: 1 attach a render, 2 add a sub video, 3 set the main video.
  class Task {
   public:
    enum Type : int { kAttachRender = 1, kAddSubVideo = 2, kSetMainVideo = 3 };
    Task(int type, const std::string& vid) : m_type(type), m_vid(vid) {}
    virtual ~Task() = default;
    int type() const { return m_type; }
    const std::string& vid() const { return m_vid; }

   private:
    int m_type;
    std::string m_vid;
  };

  // Attach render (the application's) to the video once it is subscribed.
  // The task watches the render's end (DestroyNotify): a render destroyed
  // before the subscription's answer is forgotten, never attached.
  class Task_AttachRender : public Task, public qorin::zmt::DestroyNotify::IListener {
   public:
    Task_AttachRender(const std::string& vid, IVideoRender* render);
    ~Task_AttachRender() override;
    // Runs attach with the render while it lives (the render cannot end
    // meanwhile); false when it has gone.
    bool withRender(const std::function<void(IVideoRender*)>& attach);
    // ---- DestroyNotify::IListener ----
    void onDestroy(qorin::zmt::DestroyNotify* object) override;

   private:
    std::mutex m_mutex;
    IVideoRender* m_render;  // under m_mutex; null once it has gone
  };

  // Renders that turn the pipeline's calls into the room's hooks.
  class PreviewVideoRender : public IVideoRender {
   public:
    explicit PreviewVideoRender(SimpleRoom* room);
    ~PreviewVideoRender() override;
    int SetSize(int width, int height) override;
    void RenderFrame(const IVideoFrame* frame) override;

   private:
    SimpleRoom* m_room;
  };

  class MixerVideoRender : public IVideoRender {
   public:
    explicit MixerVideoRender(SimpleRoom* room);
    ~MixerVideoRender() override;
    int SetSize(int width, int height) override;
    void RenderFrame(const IVideoFrame* frame) override;

   private:
    SimpleRoom* m_room;
  };

  // ---- what the derived classes call ----
  int setVideoSource(FakeVideoCapturer* capturer);
  int setAudioSource(FakeAudioCapturer* capturer);
  int setVideoParams(const CameraCapability& params);
  int setAudioParams(const AudioParams& params);
  CameraCapability getVideoParams();
  AudioParams getAudioParams();
  bool isWorking();

  // Joins as user; the outcome comes as onJoinResult. 0 also when the room
  // is joined already: then nothing comes, and *joinedAlready (when given)
  // is set, for the caller to answer the call itself. A join refused at once
  // leaves again. A room kept from an earlier join that another holder has
  // released since is given back first (under m_lock, like the join's own
  // calls to the room) and a room of its own obtained.
  int join(const qorin::zmt::User& user, const std::string& password, bool* joinedAlready = nullptr);
  // Runs hook once, on the thread of the next join that asks the room, as
  // soon as the room's join has returned. Tests only.
  static void setAfterRoomJoinForTest(std::function<void()> hook);
  // Runs hook once, on the thread of the next join that obtains a room, as
  // soon as the room is obtained and before this object holds it (the
  // getters' gate is held: a getter on another thread waits). Tests only.
  static void setAfterRoomObtainedForTest(std::function<void()> hook);
  // How many join results of the room this object has heard; for tests.
  int joinResultsHeardForTest() const { return m_joinResultsHeard.load(); }
  // 0 before any join.
  int leave(int reason);
  // The same for r, which the caller has already taken from this object.
  int leaveRoom(qorin::zmt::IRoom* r, int reason);

  // The room and its modules, taken from this object together (under m_lock)
  // and given back outside the lock by giveBack. A join after the taking
  // obtains a room of its own, which the giving back does not touch.
  struct TakenRoom {
    qorin::zmt::IRoom* room = nullptr;
    // This object's reference to room, dropped once giveBack has released it.
    rtcbase::scoped_refptr<rtcbase::RefCountInterface> hold;
    qorin::zmt::IMVideo* video = nullptr;
    qorin::zmt::IMAudio* audio = nullptr;
    qorin::zmt::IMScreen* screen = nullptr;
    qorin::zmt::IMUserManager* userManager = nullptr;
  };
  // Under m_lock: this object has no room from now on.
  TakenRoom takeRoomLocked();
  // Under m_lock: the modules only (the room stays), the published and local
  // camera lists and the pending tasks cleared.
  TakenRoom takeModulesLocked();
  // Outside m_lock: the modules and the room stop reporting to this object,
  // the room leaves and is given back. Nothing of this object holds it after.
  void giveBack(TakenRoom& taken);
  int publishMicrophone();
  int unpublishMicrophone();
  int previewCamera(IVideoRender* render);
  int unpreviewCamera();
  int publishCamera();
  int unpublishCamera();
  // Switches to the next local camera (wrapping); 0 when there is no other.
  int switchCamera();
  // The user's video in render: at once for the own camera, after the
  // subscription for another user's.
  int attachRender(const std::string& userId, IVideoRender* render);
  int detachRender(const std::string& userId);
  int setOption(qorin::zmt::RoomOption option, const std::string& value);
  std::string getOption(qorin::zmt::RoomOption option);
  // Leaves, drops the derived classes' pending work and forgets the capturers.
  void release();
  // The application's getter (a per-thread copy).
  const std::string& getSelfUserId();
  // The own id by value, for the engine's own comparisons.
  std::string selfUserIdCopy();
  // A copy of the default local camera; the empty camera when there is none.
  Camera getLocalCamera();
  // The camera to preview or publish: the fake camera with an injected
  // source, else the default camera at 640x360, 20 fps, H.264.
  Camera getPublishCamera();
  bool usedFakeVideo();
  bool usedFakeAudio();
  // The video a user shows: the own camera for the own user, else the first
  // video of that user in m_publishedVIDs; "" when none or not working.
  virtual std::string getPublishedVID(const std::string& userId);
  // Detaches the video's renders and unsubscribes another user's video.
  int detachUnsubVideo(const std::string& vid);
  bool hasPublishedVID(const std::string& vid);
  // Takes ownership; null is ignored.
  void addTask(Task* task);
  // The first task of the type and video, removed (the caller deletes it);
  // null when none.
  Task* takeTask(int type, const std::string& vid);
  // Every task of the type and video, removed, in the order added.
  std::vector<Task*> takeTasks(int type, const std::string& vid);
  void clearTasks();

  // ---- IRoom::IListener ----
  void onJoinResult(int result) override;
  void onLeaveIndication(int reason, const std::string& fromId) override;
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override {}
  void onPrivateData(const char* data, uint32_t len, const std::string& fromId) override {}
  void onAppDataNotify(const std::string& key, const std::string& value) override {}
  void onRoomStatusNotify(qorin::zmt::RoomStatus status) override {}
  void onConnectionStatus(qorin::zmt::ConnectionStatus status) override {}

  // ---- IMUserManager::IListener ----
  void onUserJoinNotify(const qorin::zmt::User& user) override {}
  void onUserLeaveNotify(const qorin::zmt::User& user) override {}
  void onUserUpdateNotify(const qorin::zmt::User& user) override {}
  void onUserStatusNotify(qorin::zmt::UserStatus status, const std::string& fromId) override {}
  void onUserDataNotify(const std::string& userData, const std::string& fromId) override {}

  // ---- IMAudio::IListener ----
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override {}
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo& info) override {}
  void onOpenMicrophoneResult(int result) override {}
  void onCloseMicrophoneResult(int result) override {}

  // ---- IMVideo::IListener (and the subscription results of audio and screens) ----
  void onCameraStatusNotify(qorin::zmt::DeviceStatus status, const std::string& deviceId) override {}
  void onCameraDataNotify(int level, const std::string& description, const std::string& deviceId) override {}
  void onPublishCameraNotify(const Camera& camera) override;
  void onUnpublishCameraNotify(const Camera& camera) override;
  void onSubscribeResult(int result, const std::string& fromId) override;
  void onUnsubscribeResult(int result, const std::string& fromId) override {}
  void onPublishLocalResult(int result, const std::string& deviceId) override {}
  void onUnpublishLocalResult(int result, const std::string& deviceId) override {}

  // ---- IMScreen::IListener ----
  void onScreenStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override {}
  void onScreenDataNotify(int level, const std::string& description, const std::string& deviceId) override {}
  void onPublishScreenNotify(const qorin::zmt::ScreenWindow& screen) override;
  void onUnpublishScreenNotify(const qorin::zmt::ScreenWindow& screen) override;
  void onPublishScreenResult(int result, const std::string& fromId) override {}
  void onUnpublishScreenResult(int result, const std::string& fromId) override {}

  SimpleRoom(const SimpleRoom&) = delete;
  SimpleRoom& operator=(const SimpleRoom&) = delete;

 protected:
  SimpleRoom(const std::string& roomId, bool openAudio, bool openVideo);
  ~SimpleRoom() override;

  // The render hooks; their answers go back to the renders' callers.
  virtual int preview_SetSize(int width, int height) = 0;
  virtual int preview_RenderFrame(const IVideoFrame* frame) = 0;
  virtual int mixer_SetSize(int width, int height) = 0;
  virtual int mixer_RenderFrame(const IVideoFrame* frame) = 0;

  // A reference to this object, held by each call of the room's and the
  // modules' listeners (set retained: see listenerslot.h).
  std::shared_ptr<void> selfReference();

  // Calls that need the joined room, made (in the owner's turn) while its
  // join is under way: kept, in order, and run in the owner's turn once the
  // join has succeeded, or failed with the join's code (a leave: 1015). So
  // "join, then publishCamera" publishes once joined, from any thread.
  struct DeferredCall {
    std::function<int()> body;
    std::function<void(int)> failed;
  };
  // Keeps the call and answers true while joinUnderWay().
  bool deferWhileJoining(std::function<int()> body, std::function<void(int)> failed);
  // The calls kept so far, taken (at the join's outcome or a leave).
  std::vector<DeferredCall> takeDeferred();
  // The join this object waits for is under way: the join of SimpleRoom::join
  // started and not answered yet (the broadcaster: its caster room's road).
  virtual bool joinUnderWay() { return m_joining.load(); }
  std::atomic<bool> m_joining{false};

  // The room answers every join of this object that answered 0 once,
  // through onJoinResult, in the order made. Counts one such result: true
  // when it answers the latest join (or no join of this object's: a holder
  // sharing the room joined it); false for a join a leave overtook (cut off,
  // 1015, or answered before the leave but heard after it) or a later join
  // overtook: such a result changes no state.
  bool countJoinResult();
  // Takes back the count of a join the room refused at once.
  void uncountJoin();
  // The latest join's result: the join is no longer under way, and on
  // success the media asked for are opened.
  void joinAnswered(int result);

  // The modules, read under m_stateLock (null outside a join).
  qorin::zmt::IMAudio* getMAudio();
  qorin::zmt::IMVideo* getMVideo();
  qorin::zmt::IRoom* room() const { return m_room.load(); }
  // The room is this object's to its end: IRoom::obtain no longer hands it
  // out (nor a room this object joins later), so another object obtaining a
  // room of the same id meanwhile gets one of its own, never the room this
  // object's end leaves and releases. Any thread; waits for no call.
  void retireRoom();
  // The room held was released by another holder of its id (not by this
  // object's own end): it is never joined again.
  bool releasedByAnotherHolder();

  rtcbase::RtAsyncInvoker* m_invoker;
  CriticalSection* m_lock;
  // The lock of what answers at once (see above): taken alone or inside
  // m_lock, never the other way round, and held across no call that waits.
  CriticalSection* m_stateLock;
  std::string m_roomId;
  // This object's joins of the room held whose results are still to come
  // (countJoinResult): made since the last leave, and made before it.
  int m_joinsOwed = 0;      // guarded by m_stateLock
  int m_joinsOverLeft = 0;  // guarded by m_stateLock
  std::atomic<int> m_joinResultsHeard{0};
  bool m_openAudio;
  bool m_openVideo;
  bool m_autoSubscribe = true;
  bool m_useScreen = false;
  CameraCapability m_videoParams;
  AudioParams m_audioParams;
  // Set by a join that finds none; given back by giveBack (the owner's
  // cleanup), else by the destructor.
  std::atomic<qorin::zmt::IRoom*> m_room{nullptr};
  // This object's reference to m_room, set and taken with it.
  rtcbase::scoped_refptr<rtcbase::RefCountInterface> m_roomHold;
  // Held while m_room is set or taken (inside m_stateLock) and by retireRoom:
  // a room it retires is not given back meanwhile.
  std::mutex m_roomMu;
  bool m_roomRetired = false;  // under m_roomMu
  qorin::zmt::IMUserManager* m_userManager = nullptr;
  qorin::zmt::IMAudio* m_audio = nullptr;
  qorin::zmt::IMVideo* m_video = nullptr;
  qorin::zmt::IMScreen* m_screen = nullptr;
  std::string m_localVID;
  // Held while this room may start a stream on it (its owner may destroy it meanwhile).
  FakeVideoCapturer::Held m_vcapturer;
  FakeAudioCapturer* m_acapturer = nullptr;
  std::vector<std::string> m_publishedVIDs;
  std::vector<Task*> m_tasks;
  std::vector<DeferredCall> m_deferred;  // under m_lock
};

}  // namespace rtcimp
