#pragma once
// LivecastImp: the broadcaster singleton behind ILivecast. A SimpleRoom that
// joins the caster room, previews the caster's camera and hands pictures and
// sound to its MediaLivecast pipeline; with an easy room attached it hands on
// that room's mix instead and feeds the caster's preview into that room
// through a fake capturer.
//
// Locks:
//   - m_lock (SimpleRoom's): the room and module pointers, as there; held by
//     init and uninit. No listener call is made under it.
//   - m_castLock: the publication and the attachment (publisRTMP, unpublish,
//     attachRoom, detachRoom, captureImage); held across the RTMP connect. A
//     call from the pipeline's encode thread takes it only when no other
//     thread holds it while stopping that very thread.
//   - m_frameLock: what the render hooks read (the main render, the attached
//     room, the publishing flag); held while a frame is handed on, so a
//     render taken away gets nothing once the call that took it has returned.
//   - m_listenerLock: the application's listener slot (ListenerSlot, the
//     rule of every listener) and the poster of its calls; calls are made
//     outside it, and uninit waits for one under way on another thread.
//     Every listener call is posted to the main thread (m_poster), but the
//     error of a leave, which is itself a listener call on that thread.
// The encode thread never takes m_lock, m_castLock or m_frameLock.
//
// Calls: init, uninit, the preview, screen, publication and attachment calls
// and the setters run in the broadcaster's one CallSequence, one at a time:
// from inside a render call they are queued and answer 0 at once (a bad
// argument still answered at once; a failure in their turn reported as
// onLivecastError), and a later call - from the render or from any thread -
// runs after them; calls made at the same time on two threads run one after
// the other. The main render (setVideoMixerDataListener), captureImage and
// the audio mute act at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ilivecast.h"
#include "livecast/medialivecast.h"
#include "livecast/simpleroom.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/refcount.h"
#include "zmtbase/videorender.h"
#include "zmtcommon/callsequence.h"
#include "zmtcommon/listenerposter.h"
#include "zmtcommon/listenerslot.h"

namespace rtcimp {

class EasyRoomImp;

class LivecastImp : public SimpleRoom,
                    public qorin::zmt::ILivecast,
                    public IVideoEncodedDataListener,
                    public FakeVideoCapturer::Listener,
                    public MediaLivecast::Owner {
 public:
  using IListener = qorin::zmt::IMLivecast::IListener;

  // The call ids of the caster room's look-up and scheduling.
  static constexpr unsigned int kQueryCallId = 111110;
  static constexpr unsigned int kScheduleCallId = 111111;

  // The singleton, with a reference (null when there is none).
  static rtcbase::scoped_refptr<LivecastImp> instance();
  // ILivecast::release, under the singleton's lock (SimpleRoom::retireRoom).
  using SimpleRoom::retireRoom;
  // ILivecast::release, after the singleton was taken: the end decided at
  // once (the main render and the listener hear nothing more, later calls
  // answer 1015), the uninit run in its turn. Outside render calls it returns
  // once no listener call runs (in the engine's uninit: once that uninit has
  // left its turn).
  void end();

  // ---- ILivecast ----
  // Each begins with a CallHold (zmtcommon/callhold.h): ILivecast::release
  // on another thread never frees this object under a call of the
  // application.
  int init(IListener* listener) override;
  int uninit() override;
  // 0 once released.
  int getStatus() override;
  int setVideoMixerDataListener(IVideoRender* render) override;
  int setVideoParams(const CameraCapability& params) override;
  CameraCapability getVideoParams() override;
  int setAudioParams(const AudioParams& params) override;
  AudioParams getAudioParams() override;
  int setVideoSource(FakeVideoCapturer* source) override;
  int setAudioSource(FakeAudioCapturer* source) override;
  int startPreview() override;
  int stopPreview() override;
  int switchCamera() override;
  // Once released: false, and the mute answers 1015 without acting.
  bool isAudioMuted() override;
  int muteAudio() override;
  int unmuteAudio() override;
  int captureImage(const std::string& filePath, int param) override;
  int shareScreen(bool isOn) override;
  int publisRTMP(const std::string pushUrl) override;
  int unpublish() override;
  int setOption(qorin::zmt::RoomOption option, const std::string& value) override;
  std::string getOption(qorin::zmt::RoomOption option) override;
  // False once released.
  bool hasAttachedRoom() override;
  int attachRoom(qorin::zmt::IEasyRoom* dialog) override;
  int detachRoom() override;

  // ---- SimpleRoom's listener callbacks ----
  void onJoinResult(int result) override;
  void onLeaveIndication(int reason, const std::string& fromId) override;
  void onOpenMicrophoneResult(int result) override;

  // ---- IVideoEncodedDataListener: not used ----
  void onVideoEncodedData(const uint8_t*, uint32_t, int64_t, bool, int) override {}
  // ---- FakeVideoCapturer::Listener ----
  bool onCapturerStarted(const CameraCapability&) override { return true; }
  void onCapturerStopped() override {}

  // ---- MediaLivecast::Owner (encode thread) ----
  void onPipelineStats(int fps, int kbps) override;
  void onPipelineError(int code) override;
  void onPipelineRecovered() override;
  void onPipelineEnded(int code) override;

  // For tests: the pipeline (its reconnection policy), the caster room and
  // the one order of calls.
  MediaLivecast& pipeline() { return m_mediaLivecast; }
  qorin::zmt::IRoom* casterRoom() const { return room(); }
  CallSequence& sequence() { return m_sequence; }

 protected:
  LivecastImp();
  ~LivecastImp() override;

  int preview_SetSize(int width, int height) override;
  int preview_RenderFrame(const IVideoFrame* frame) override;
  int mixer_SetSize(int width, int height) override;
  int mixer_RenderFrame(const IVideoFrame* frame) override;

 private:
  // The caster-room road. Each step checks that it still belongs to the
  // current init (the road's generation) and that the status is 1.
  int queryCasterRoom(uint64_t road);
  int scheduleRoom(uint64_t road, int preResult);
  // One request of its kind to the conference service at a time in the
  // process: the road waits at step for its answer, and one already under way
  // serves (its answer is taken). ask sends it; a refusal at once frees the
  // slot (inFlight, askedFor: under the requests' lock) and ends the road.
  int askCasterService(uint64_t road, int step, bool* inFlight, std::string* askedFor, const std::string& castId,
                       const char* underWay, const char* failed, const std::function<int()>& ask);
  int joinInRoom(uint64_t road, int preResult, const std::string& roomId);
  // muteAudio and unmuteAudio: at once, 1; 1015 once released.
  int setAudioMute(bool mute);
  // The bodies of the calls, run in their turn of m_sequence.
  int initInTurn(IListener* listener);
  void uninitInTurn();
  // Destroys the injection capturer, if any; no call of it reaches this
  // object once this returns.
  void dropCapturer();
  int startPreviewInTurn();
  int stopPreviewInTurn();
  int shareScreenInTurn(bool isOn);
  int publishInTurn(const std::string& pushUrl);
  int unpublishInTurn();
  int attachRoomInTurn(qorin::zmt::IEasyRoom* dialog);
  // Runs fn (holding copies of what it uses and a reference to this object)
  // in the broadcaster's turn; check's refusal is answered at once, and a
  // call queued from a render that fails is reported as onLivecastError. A
  // call on the encode thread finding calls queued (which may stop that
  // thread) is queued and does not wait.
  // needsRoom: the call needs the ready caster room; made while the road to
  // it is under way (status 1) it is kept and runs once ready.
  int inTurn(const char* what, std::function<int()> fn, std::function<int()> check = nullptr,
             bool needsRoom = false);
  // The kept calls at the road's outcome: run in turn (0), or failed.
  void settleDeferred(int result);
  // SimpleRoom: the caster room's road is under way.
  bool joinUnderWay() override { return m_status.load() == 1; }
  bool roadIsCurrent(uint64_t road) const;
  static void onCasterRoomQueried(unsigned int callId, int result, const qorin::zmt::RoomInfo& info);
  static void onCasterRoomScheduled(unsigned int callId, int result, const std::string& roomId);
  // The answer to a caster-service request frees its slot; the broadcaster
  // (and its road) comes back when the answer serves the road waiting at
  // step, null otherwise.
  static rtcbase::scoped_refptr<LivecastImp> takeCasterAnswer(bool* inFlight, const std::string* askedForSlot, int step,
                                                              uint64_t* road);
  // Status 0 and the error reported (the road failed).
  void onInitFailed(int code);

  // Ends an open publication: the attached room detached, the caster room's
  // sound off the pipeline, the pipeline stopped. Caller holds m_castLock.
  // True when there was one.
  bool endPublicationLocked();
  // Posted after the pipeline ended itself.
  void finishEndedPublication(uint64_t publication);
  int detachRoomLocked();
  // Takes m_castLock, or gives up (false) on the encode thread while another
  // thread stops the pipeline.
  bool enterCastLock();
  // Leaves the caster room and gives it back, the modules no longer listening.
  void dropCasterRoom();
  // Takes the caster room, the road and the listener off this object; under
  // m_lock. The room is given back afterwards, outside the lock.
  TakenRoom endRoadLocked();

  // Listener calls, outside every lock of ours.
  template <class Call>
  void callListener(Call&& call);
  void setListener(IListener* listener);
  // Clears the listener (its queued calls dropped).
  void clearListener();
  // Posts fn to the main thread (dropped by clearListener).
  void postToMain(std::function<void()> fn);
  // Announces the status it then has, on the main thread.
  void postStatus();
  // Posts onLivecastError (with the code's text) to the main thread.
  void callError(int code);
  // Drops the reference on the main thread (the encode thread's reports).
  static void releaseOnMainThread(rtcbase::scoped_refptr<LivecastImp> self);

  CriticalSection m_listenerLock;
  ListenerSlot<IListener> m_listener;  // under m_listenerLock
  ListenerPoster m_poster;             // under m_listenerLock

  CriticalSection* m_castLock;
  CriticalSection m_frameLock;
  IVideoRender* m_mainRender = nullptr;  // under m_frameLock
  MediaLivecast m_mediaLivecast;
  std::string m_pushUrl;
  std::atomic<int> m_status{0};
  PreviewVideoRender m_previewRender;
  MixerVideoRender m_mixerRender;
  std::atomic<qorin::zmt::IEasyRoom*> m_dialog{nullptr};
  // The attached room, held (under m_castLock) until it is detached: the
  // application may release it meanwhile.
  rtcbase::scoped_refptr<EasyRoomImp> m_dialogRef;
  // The injection into an attached room: created on the first attachRoom,
  // destroyed by the release's teardown (or with this object); fed under m_captureMutex (never taken with
  // another lock of ours).
  std::mutex m_captureMutex;
  FakeVideoCapturer* m_fakeCapturer = nullptr;
  uint32_t m_captureFrameSize = 0;
  std::vector<uint8_t> m_captureBuffer;
  std::atomic<bool> m_isPreviewing{false};
  std::atomic<bool> m_isPublishing{false};
  // Under m_castLock: a publication started and not ended yet, and its number.
  bool m_publicationOpen = false;
  std::atomic<uint64_t> m_publication{0};
  // The caster-room road of the current init; uninit moves it on.
  std::atomic<uint64_t> m_road{0};
  // The answer the road waits for.
  enum RoadStep : int { kJoining = 0, kAwaitingQuery = 1, kAwaitingSchedule = 2 };
  std::atomic<int> m_roadStep{kJoining};
  // The calls one at a time, in the order made: an uninit gives its room
  // back before a later init obtains the room of that id again.
  CallSequence m_sequence{"broadcaster", {nullptr, CallSequence::Runs::kOnCaller, CallSequence::Turns::kOneAtATime}};
};

}  // namespace rtcimp
