#pragma once
// EasyRoomImp: the easy room. A SimpleRoom that reports to one application
// listener, with the room's mixed picture behind IMVideoMixer and, with
// option 1000, that picture published as the user's camera "mixervid"
// through an injected capturer.
//
// easyroomimp.cc: obtain, the forwards, listener forwarding, cleanup.
// easyroom_mixer.cc: the mixer face, deferred placements, publishing the
// camera or the mix, and the mixed-frame hooks.
//
// Calls: every call of the application but the getters and setListener runs
// in the room's one sequence (m_sequence), one at a time: from inside a render
// call it is queued and answers 0 at once (a bad argument is still answered
// at once), and a later call runs after it, so calls made from a render end
// in the state of the last one, as from any thread. A queued call that fails
// when its turn comes is reported to the listener (the join's onJoinResult,
// the operation's onOperationResult). A call that needs the joined room,
// made while the join is under way, is held until the join is answered
// (SimpleRoom::deferWhileJoining) and then runs in turn, or fails with the
// join's code.
//
// Release (and the registry's cleanup in the engine's uninit) decides the end
// at once: the listener and the mix render hear nothing more, obtain no
// longer hands this object out, every later call answers 1015, isWorking
// false, and the getters their values of a room never joined. The memory
// stays until every callback under way when the last reference went has
// returned (the registry makes it RefCountedAfterCallbacks), so a render or
// listener call that released it may go on calling it; every public method
// (of the mixer too) begins with a CallHold (zmtcommon/callhold.h), so a
// release on another thread never frees it under a call either. The
// teardown (leave, the room given back) runs in its turn, never waiting for
// a listener call there; the caller that waits for it then waits for a
// listener call under way (ListenerSlot::waitAfterTurn).
//
// Locks: the room lock (SimpleRoom's m_lock) guards the layout and is held
// across the module calls of a turn, which may wait (for a picture in flight
// to a render, say). The state lock (SimpleRoom's m_stateLock) guards the
// listener slot, its reports and the join callback, and is what the getters
// read under: setListener, release's decision and the getters, which answer
// at once from inside a render call too, never wait for the room lock's
// holder. No listener call and no join callback is made under either: a
// listener may call the room, release included, and the calls of the room's
// modules hold a reference to this object (their listener is set retained),
// so a release from inside one is safe.
// m_mixerLock guards the mixed-frame path (the application's mix render, the
// capturer, the frame buffer); the frame hooks take only it, and it is never
// taken to wait for the room lock's holders. It is not held across a call
// into the mix render or the capturer (rendercalls.h): a setter that
// replaces the render waits, outside it and outside render calls, for a
// call into the replaced render under way on another thread.
#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ieasyroom.h"
#include "livecast/rendercalls.h"
#include "livecast/simpleroom.h"
#include "zmtbase/fakecapturer.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/listenerposter.h"
#include "zmtcommon/listenerslot.h"

namespace rtcimp {

class VMixerLayout;

class EasyRoomImp : public qorin::zmt::IEasyRoom,
                    public qorin::zmt::IMVideoMixer,
                    public FakeVideoCapturer::Listener,
                    public SimpleRoom {
 public:
  using User = qorin::zmt::User;
  using AppListener = qorin::zmt::IEasyRoom::IListener;

  // A placement waiting for its video: type 3 set main, type 2 add (the
  // automatic form, or the manual one with its rectangle).
  class Task_SetMainVideo : public Task {
   public:
    explicit Task_SetMainVideo(const std::string& vid) : Task(kSetMainVideo, vid) {}
  };
  class Task_AddSubVideo : public Task {
   public:
    Task_AddSubVideo(const std::string& vid, bool isAuto, int zorder, float x, float y, float w, float h)
        : Task(kAddSubVideo, vid), isAuto(isAuto), zorder(zorder), x(x), y(y), w(w), h(h) {}
    const bool isAuto;
    const int zorder;
    const float x, y, w, h;
  };

  explicit EasyRoomImp(const std::string& roomId);
  ~EasyRoomImp() override;

  // The registry's end of this object: decided at once, then, in the room's
  // order of calls, the room left and given back, the listener, the layout
  // and the mix's capturer dropped (after a release: that release's
  // teardown). Outside render calls it returns once no listener call runs
  // any more (in the engine's uninit: once that uninit has left its turn).
  // Harmless when repeated.
  void cleanup();
  // The room's one order of calls (see above).
  CallSequence& sequence() { return m_sequence; }

  // The operation numbers of onOperationResult for the calls that have none
  // of their own, queued from inside a render call (or held during a join)
  // and failed in their turn.
  static constexpr int kQueuedCallFailed = 7;

  // ---- IEasyRoom ----
  void release() override;
  int setListener(AppListener* listener) override;
  int join(const User& user, qorin::zmt::JoinResultCallback callback) override;
  // False once released.
  bool isWorking() override {
    const CallHold hold(this);
    return !m_released.load() && SimpleRoom::isWorking();
  }
  int leave(int reason) override;
  int kickoutUser(int reason, const std::string& userId) override;
  int sendPublicData(const char* data, uint32_t len) override;
  int sendPrivateData(const char* data, uint32_t len, const std::string& toUserId) override;
  const std::string& getRoomId() override {
    const CallHold hold(this);
    return m_roomId;
  }
  const qorin::zmt::RoomInfo& getRoomInfo() override;
  const User& getSelfUser() override;
  const std::string& getSelfUserId() override;
  int getParticipantsCount() override;
  int getParticipants(uint32_t begin, uint32_t& count, std::vector<User>& users) override;
  int setVideoParams(const CameraCapability& params) override;
  CameraCapability getVideoParams() override {
    const CallHold hold(this);
    return SimpleRoom::getVideoParams();
  }
  int setAudioParams(const AudioParams& params) override;
  AudioParams getAudioParams() override {
    const CallHold hold(this);
    return SimpleRoom::getAudioParams();
  }
  int setVideoSource(FakeVideoCapturer* capturer) override;
  int setAudioSource(FakeAudioCapturer* capturer) override;
  int publishMicrophone() override;
  int unpublishMicrophone() override;
  int previewCamera(IVideoRender* render) override;
  int unpreviewCamera() override;
  int publishCamera() override;
  int unpublishCamera() override;
  int attachRender(const std::string& userId, IVideoRender* render) override;
  int detachRender(const std::string& userId) override;
  int switchCamera() override;
  bool ismuteMicrophone() override;
  int muteMicrophone() override;
  int unmuteMicrophone() override;
  int setAudioMixerDataListener(qorin::zmt::IAudioRender* listener, int sampleRate) override;
  int setVideoMixerDataListener(IVideoRender* render) override;
  qorin::zmt::IMVideoMixer* getVideoMixer() override {
    const CallHold hold(this);
    return this;
  }
  int enableStats(bool enable) override;
  const qorin::zmt::RoomStats& getRoomStats() override;
  int setOption(int option, const std::string& value) override;
  std::string getOption(int option) override;

  // ---- IMVideoMixer ----
  int setMixerTypeaSize(int type, int width, int height) override;
  int setScaleType(int scale) override;
  int setBackgroud(const std::string& background) override;
  void clearSubVideos() override;
  int setMainVideo(const std::string& userId) override;
  int autoLayoutParams(bool isTopdown, float w, float h, float x_begin, float y_begin) override;
  int addSubVideo(const std::string& userId, int zorder, float x, float y, float w, float h) override;
  int addSubVideo(const std::string& userId) override;
  int updateSubVideo(const std::string& userId, int zorder, float x, float y, float w, float h) override;
  void removeSubVideo(const std::string& userId) override;

  // Option 1000: the mix published as "mixervid"; 1015 while working.
  int setMixerVideoPublished(bool published);
  bool isMixerVideoPubConfig() const { return m_mixerVideoPubConfig.load(); }
  bool isMixerVideoOutSubbed() const { return m_videoMixerDataListener.load() != nullptr; }
  // The mix's capturer (for tests); null without option 1000.
  FakeVideoCapturer* mixerCapturer();
  VMixerLayout* layout() { return m_mixerlot; }

  // The frame's planes as one contiguous I420 picture: the frame's own
  // memory when its planes already lie so, else a copy into buffer (resized
  // only when the size changes). *length: its bytes.
  static const uint8_t* contiguousI420(const IVideoFrame& frame, std::vector<uint8_t>& buffer, uint32_t* length);

  // ---- FakeVideoCapturer::Listener ----
  bool onCapturerStarted(const CameraCapability& capability) override { return true; }
  void onCapturerStopped() override {}

  // ---- listener callbacks reported to the application ----
  void onJoinResult(int result) override;
  void onLeaveIndication(int reason, const std::string& fromId) override;
  void onPublicData(const char* data, uint32_t len, const std::string& fromId) override;
  void onPrivateData(const char* data, uint32_t len, const std::string& fromId) override;
  void onConnectionStatus(qorin::zmt::ConnectionStatus status) override;
  void onUserJoinNotify(const User& user) override;
  void onUserLeaveNotify(const User& user) override;
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override;
  void onOpenMicrophoneResult(int result) override;
  void onCloseMicrophoneResult(int result) override;
  void onCameraStatusNotify(qorin::zmt::DeviceStatus status, const std::string& deviceId) override;
  void onPublishLocalResult(int result, const std::string& deviceId) override;
  void onUnpublishLocalResult(int result, const std::string& deviceId) override;
  void onSubscribeResult(int result, const std::string& fromId) override;
  void onUnsubscribeResult(int result, const std::string& fromId) override;

  std::string getPublishedVID(const std::string& userId) override;

 protected:
  int preview_SetSize(int width, int height) override;
  int preview_RenderFrame(const IVideoFrame* frame) override { return 0; }
  int mixer_SetSize(int width, int height) override;
  int mixer_RenderFrame(const IVideoFrame* frame) override;

 private:
  // Reports to the application listener: bound under the state lock, called
  // outside it (setListener waits for such a call), holding a reference to
  // this object for the call.
  template <class Report>
  void report(Report&& call);

  // Runs body (a call with copies of its arguments) in the room's turn,
  // holding a reference to this object. check: the argument check, answered
  // at once. operation: the onOperationResult number a failure of a call
  // queued from a render is reported with.
  // needsRoom: the call needs the joined room; made while the join is under
  // way, it is kept and runs once joined (SimpleRoom::deferWhileJoining).
  int inTurn(const char* what, std::function<int()> body, std::function<int()> check = nullptr,
             int operation = kQueuedCallFailed, bool needsRoom = false);
  // The kept calls at the join's outcome: run in turn (0), or failed.
  void settleDeferred(int result);
  // onOperationResult(operation, result) for a queued or held call that
  // failed, on the signal thread; what says which kind, for the log line.
  void reportFailure(int operation, int result, const char* what);
  // Runs fn on the signal thread, holding a reference to this object.
  void onSignalThread(std::function<void()> fn);
  // The join's outcome: its callback (taken), else the listener's onJoinResult.
  void reportJoinResult(int result);

  // The end decided: the listener, its queued reports, the join's callback
  // and the mix render are dropped at once; later calls answer 1015.
  void stopReporting();
  // The bodies of the calls, run in their turn of m_sequence.
  void cleanupInTurn();
  int leaveInTurn(int reason);
  int publishCameraInTurn();
  int unpublishCameraInTurn();
  int setMixerTypeaSizeInTurn(int type, int width, int height);
  int setMixRenderInTurn(IVideoRender* render, IVideoRender* previous);
  // What a leave or an end does at once (also from inside a render call):
  // the mix render gets nothing more once the call has returned.
  void dropMixRender();

  // The video is one this client previews or publishes, or has subscribed.
  bool isVideoReady(const std::string& vid);
  int d_setMainVideo(const std::string& vid);
  int d_addSubVideo(const std::string& vid);
  int d_addSubVideo(const std::string& vid, int zorder, float x, float y, float w, float h);
  int d_updateSubVideo(const std::string& vid, int zorder, float x, float y, float w, float h);
  void d_removeSubVideo(const std::string& vid);
  // Runs the placements that waited for the video's publication or
  // subscription (result 0), or drops them.
  void runPendingTasks(int result, const std::string& vid);
  // Registers m_mixerRender with the video module while someone wants the
  // mix, unregisters it when nobody does. Under the room lock.
  int mixerVideo_subornot();
  // After the room has left: the mix render is no longer registered.
  void forgetMixRegistration();
  // Hands one mixed frame to the capturer (outside m_mixerLock).
  void feedCapturer(FakeVideoCapturer* capturer, const IVideoFrame* frame);

  // The application's listener; guarded by the state lock.
  ListenerSlot<AppListener> m_appListener;
  // Reports of queued calls to the signal thread; guarded by the state lock.
  ListenerPoster m_reports;
  // Released (or cleaned up), the teardown on its way or done: the
  // application's listener hears nothing more.
  std::atomic<bool> m_released{false};
  // The callbacks of the joins the room owes an outcome, in the order made
  // (the room answers them in that order); null: the listener's.
  std::deque<qorin::zmt::JoinResultCallback> m_joinCallbacks;
  PreviewVideoRender m_previewRender;
  MixerVideoRender m_mixerRender;
  VMixerLayout* m_mixerlot = nullptr;
  std::atomic<IVideoRender*> m_videoMixerDataListener{nullptr};
  Camera m_mixerCamera;
  bool m_mixerVideoSubbed = false;
  std::atomic<bool> m_mixerVideoPubConfig{false};
  std::atomic<bool> m_mixerVideoPublished{false};
  CriticalSection* m_mixerLock;
  FakeVideoCapturer* m_fakeCapturer = nullptr;
  // The calls into m_videoMixerDataListener under way.
  RenderCalls m_mixCalls;
  int m_mixerWidth = 0;
  int m_mixerHeight = 0;
  // Contiguous copy of a mixed frame whose planes are apart; sized per
  // picture size, so the frame path allocates only when the size changes.
  std::vector<uint8_t> m_frameBuffer;
  CallSequence m_sequence{"easy room", {nullptr, CallSequence::Runs::kOnCaller, CallSequence::Turns::kOneAtATime}};
};

}  // namespace rtcimp
