#pragma once
// The room's video module behind IMVideo. One class, defined by concern:
//   videoimp.cc          construction, binding to the room and the session, small getters
//   video_preview.cc     preview, unpreview, bitrate, capture format, default publish options
//   video_publish.cc     publishing and unpublishing the local cameras
//   video_subscribe.cc   subscribing, unsubscribing, the default stream, a leaving participant
//   video_switch.cc      switching the local camera, capture format, camera data
//   video_commands.cc    mute, and the remote publish and unpublish commands
//   video_render.cc      renders attached to camera streams
//   video_mixer.cc       the mixed picture of the room's cameras
//   video_queries.cc     which cameras are published and subscribed
//   video_reports.cc     the media session's reports and the local plug events
//   video_announce.cc    the room's camera messages, their builders, presence bits
//   video_callbacks.cc   the listener calls
//
// Threads: the public operations that act (all but the getters and
// setMixerDataListener) run in the room's one sequence (video_order.cc):
// on the caller's thread after the room's calls queued before them, queued
// from inside a render call, kept while a join is under way; then straight
// into the camera registry and the media session. Room messages (and a leaving
// participant) arrive on the room's work thread; the session's reports on
// its thread, where those of other participants' cameras are moved to the
// work thread; plug events on the device manager's. Every listener call is
// posted to the signal thread.
//
// Locks: the module lock guards the listener and posting, and is held across
// the mixer's calls into the session (whose compositor never calls back nor
// waits for a render); m_removalLock guards the removals that wait for an
// unpublish report; m_ownMuteLock makes each change of an own camera's mute
// (the session's flag and the module's record of it) one step, and is held
// across the session's ownStanding and muteVideo, which never wait.
// Otherwise none is held while another module or the session is called. The
// camera records are the registry's (CameraDeviceImp), read as copies and
// edited under its own lock.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "imvideo.h"
#include "izmtengine.h"
#include "video/camerarenders.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/remotestreamcalls.h"
#include "zmtcommon/roommoduleinternal.h"
#include "zmtcommon/streamsessionholder.h"

// The module's member lines: "rtcimp::VideoImp::<function>: ...".
#define VIDEO_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::VideoImp")
// The same under the name of the public call a body serves.
#define VIDEO_LOG_AS(sev, name) ZMT_LOG_FOR(sev, "rtcimp::VideoImp::" name)

namespace rtcimp {

class CameraDeviceImp;
using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::CameraType;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IMVideo;
using qorin::zmt::IVideoRender;
using qorin::zmt::StreamType;
using qorin::zmt::VideoQuality;

class VideoImp : public RemoteStreamCalls<VideoImp, RoomModuleInternal<IMVideo>>,
                 public ConnectionVideoSink,
                 public RetainedListenerHost<IMVideo::IListener> {
  using Calls = RemoteStreamCalls<VideoImp, RoomModuleInternal<IMVideo>>;
  friend Calls;

 public:
  VideoImp();
  ~VideoImp() override;

  // ---- the room (work thread) ----
  // Keeps the camera registry and the session (null: none yet), registers
  // as the session's video sink, then binds to the room and threads.
  void init(RoomImp* room, StreamSession* session, CameraDeviceImp* cameraDevice, RtThread* workThread,
            RtThread* signalThread);
  // After an invitation answer: the sink moves from the kept session to this
  // one, and the renders attached to the kept one are let go.
  // A session that replaces another (a rejoin) takes over the subscriptions
  // and the renders of the other participants' cameras, once each camera is
  // heard again (RemotePublished); the own cameras come back with
  // restoreAfterRejoin.
  void setStreamSession(StreamSession* session);
  // After a rejoin's invitation answer (the new session set up): publishes
  // the own cameras that were published again; one that cannot be is told
  // unpublished.
  void restoreAfterRejoin();
  // Takes the sink off the session, lets the renders go, drops the session
  // and unbinds; the registry and the listener stay.
  void uninit();
  // 1001, 1002, 1007 and 1011 (src: the sender's node); others are ignored.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;
  // ADD_WEBCAM_MSG's body for a local camera: the own node id, the camera
  // with status init. 1008 for a null out.
  int BuildAddWebcamMsg(const Camera& camera, std::string* out);
  // A participant left (work thread): its subscribed cameras lose their
  // renders, subscriptions and overlays in the mixed picture (in that order),
  // every one of its cameras is reported none and leaves the registry.
  int CloseAllSubscriptionVideo(const std::string& userId);

  // ---- the camera registry (device manager's thread) ----
  // Announces the camera (with a session) and reports it ready.
  void OnLocalCameraPlugin(const Camera& camera);
  // camera carries the status its record had: a published camera is
  // unpublished, and its removal is announced after the unpublish report.
  void OnLocalCameraPlugout(const Camera& camera);

  // ---- IMVideo ----
  int setListener(IListener* listener) override;
  // RetainedListenerHost: an SDK object listening (the easy room, the broadcaster).
  void setRetainedListener(IListener* listener, std::shared_ptr<void> keep) override;
  int setVideoBitrate(const std::string& deviceId, int minBitrateBps, int maxBitrateBps) override;
  bool isLocalCameraInPreview(const std::string& deviceId) override;
  int previewLocalCamera(CameraType type, IVideoRender* render) override;
  int previewLocalCamera(const Camera& camera, IVideoRender* render) override;
  int previewLocalCamera(const std::string& deviceId, IVideoRender* render) override;
  int previewLocalCamera(Camera& camera, FakeVideoCapturer* capturer, IVideoRender* render) override;
  int previewLocalCamera(IVideoRender* render) override;
  int unpreviewLocalCamera(const std::string& deviceId) override;
  int unpreviewLocalCamera() override;
  int updateCaptureCapability(const std::string& deviceId, const CameraCapability& capability) override;
  int publishLocalCamera(CameraType type) override;
  int publishLocalCamera(Camera& camera, FakeVideoCapturer* capturer) override;
  int publishLocalCamera(const Camera& camera) override;
  int publishLocalCamera() override;
  int unpublishLocalCamera(const std::string& deviceId) override;
  int unpublishLocalCamera() override;
  int switchLocalCamera(const std::string& fromId, const std::string& toId) override;
  int switchToLocalCamera(CameraType type) override;
  CameraType getCurrentCameraType() override;
  CameraCapability getRealCaptureCapability(const std::string& deviceId) override;
  int updateCameraData(const std::string& deviceId, int level, const std::string& description) override;
  int muteLocalCamera(const std::string& deviceId) override;
  int unmuteLocalCamera(const std::string& deviceId) override;
  // subscribe, unsubscribe, attachRender and detachRender: RemoteStreamCalls.
  using Calls::attachRender;
  using Calls::detachRender;
  using Calls::subscribe;
  using Calls::unsubscribe;
  int subscribe(const std::string& deviceId, StreamType stream) override;
  int getPublishedCameras(std::vector<Camera>& cameras) override;
  bool isCameraPublished(const std::string& deviceId) override;
  int getSubscribedCameras(std::vector<Camera>& cameras) override;
  bool isCameraSubscribed(const std::string& deviceId) override;
  int remotecmdPublishCamera(const Camera& camera) override;
  int remotecmdUnpublishCamera(const Camera& camera) override;
  qorin::zmt::ICameraDevice* getCameraDevice() override;
  int setMixerDataListener(IVideoRender* render) override;
  int setMixerMainVideo(const std::string& deviceId) override;
  int setMixerVideoSize(int width, int height, const std::string& background) override;
  int addMixerOverlayVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h) override;
  int addMixerOverlayVideoPixel(const std::string& deviceId, int zorder, int x, int y, int w, int h) override;
  int updateMixerOverlayVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h) override;
  int updateMixerOverlayVideoPixel(const std::string& deviceId, int zorder, int x, int y, int w, int h) override;
  int removeMixerOverlayVideo(const std::string& deviceId) override;
  int clearMixerVideos() override;
  bool isCameraOngoing(const std::string& deviceId, const std::string& param) override;
  bool isCameraWait(const std::string& deviceId, const std::string& param) override;

  // ---- ConnectionVideoSink (the session's thread) ----
  void onPublishVideo(int result, const int& nodeId, const std::string& deviceId) override;
  void onUnpublishVideo(int result, const int& nodeId, const std::string& deviceId) override;
  void onSubscriptionVideoResult(int result, const int& nodeId, const std::string& deviceId) override;
  void onUnSubscriptionVideoResult(int result, const int& nodeId, const std::string& deviceId) override;
  void onRemotePublishVideo(const int& nodeId, const std::string& deviceId,
                            const PublishVideoOptions& options) override;
  void onRemoteUnpublishVideo(const int& nodeId, const std::string& deviceId) override;

  // ---- for the room and the tests ----
  CameraDeviceImp* cameraDevice() { return m_cameraDevice; }
  bool IsFrontBack() const { return m_isFrontBack; }
  // The engine options that choose the default publish options.
  struct PublishDefaults {
    CameraCapability capability;                          // option 1; used when width and height are set
    VideoQuality quality = qorin::zmt::vq_low;           // option 2
    qorin::zmt::VideoRatio ratio = qorin::zmt::vr_4_3;  // option 3
    bool assist = false;                                  // option 5
    qorin::zmt::VideoCodec codec = qorin::zmt::vp8;      // option 6
  };
  // The publish options a camera that captures device gets when it has none:
  // the capability of option 1 on the main stream, or else the main stream
  // at the quality the device offers (high falls back to normal, then low)
  // and, with assist, an assist1 stream of low quality; fitted to the device.
  static PublishVideoOptions DefaultPublishOptions(const PublishDefaults& engine, const VideoDeviceOptions& device);
  // The same with the engine's options now.
  PublishVideoOptions GetDefaultPublishOptions(const VideoDeviceOptions& device);
  // The session kept now (null before the first invitation answer and after uninit).
  rtcbase::scoped_refptr<StreamSession> streamSession() { return m_streamSession.get(); }

 private:
  // ---- the application's calls in their turn (video_order.cc) ----
  // The bodies of the public calls of the same names, which run them in the
  // room's sequence (RoomModuleInternal::callInOrder). In their files.
  int setVideoBitrate(InTurn, const std::string& deviceId, int minBitrateBps, int maxBitrateBps);
  int previewLocalCamera(InTurn, CameraType type, IVideoRender* render);
  int previewLocalCamera(InTurn, const Camera& camera, IVideoRender* render);
  int previewLocalCamera(InTurn, const std::string& deviceId, IVideoRender* render);
  int previewLocalCamera(InTurn, Camera camera, FakeVideoCapturer* capturer, IVideoRender* render);
  int previewLocalCamera(InTurn, IVideoRender* render);
  int unpreviewLocalCamera(InTurn, const std::string& deviceId);
  int unpreviewLocalCamera(InTurn);
  int updateCaptureCapability(InTurn, const std::string& deviceId, const CameraCapability& capability);
  int publishLocalCamera(InTurn, CameraType type);
  int publishLocalCamera(InTurn, Camera camera, FakeVideoCapturer* capturer);
  int publishLocalCamera(InTurn, const Camera& camera);
  int publishLocalCamera(InTurn);
  int unpublishLocalCamera(InTurn, const std::string& deviceId);
  int unpublishLocalCamera(InTurn);
  int switchLocalCamera(InTurn, const std::string& fromId, const std::string& toId);
  int switchToLocalCamera(InTurn, CameraType type);
  int updateCameraData(InTurn, const std::string& deviceId, int level, const std::string& description);
  int subscribe(InTurn, const std::string& deviceId, StreamType stream);
  int subscribe(InTurn, const std::string& deviceId);
  int unsubscribe(InTurn, const std::string& deviceId);
  int remotecmdPublishCamera(InTurn, const Camera& camera);
  int remotecmdUnpublishCamera(InTurn, const Camera& camera);
  int attachRender(InTurn, const std::string& deviceId, IVideoRender* render);
  int detachRender(InTurn, IVideoRender* render);
  int detachRender(InTurn, const std::string& deviceId);
  int setMixerMainVideo(InTurn, const std::string& deviceId);
  int setMixerVideoSize(InTurn, int width, int height, const std::string& background);
  int addMixerOverlayVideo(InTurn, const std::string& deviceId, int zorder, float x, float y, float w, float h);
  int addMixerOverlayVideoPixel(InTurn, const std::string& deviceId, int zorder, int x, int y, int w, int h);
  int updateMixerOverlayVideo(InTurn, const std::string& deviceId, int zorder, float x, float y, float w, float h);
  int updateMixerOverlayVideoPixel(InTurn, const std::string& deviceId, int zorder, int x, int y, int w, int h);
  int removeMixerOverlayVideo(InTurn, const std::string& deviceId);
  int clearMixerVideos(InTurn);
  // An injected camera as the caller's object keeps it, at once: the own id
  // form and, without any, the device's capabilities (publish: an H.264
  // capturer's stream choice too). Arguments checked first; false when refused.
  bool injectedCameraForm(Camera& camera, FakeVideoCapturer* capturer, bool publish);

  // ---- video_preview.cc ----
  int PreviewLocalCameraInternal(const Camera& camera, IVideoRender* render, FakeVideoCapturer* capturer);
  int UnpreviewLocalCameraInternal(const std::string& deviceId);
  // Registers and announces an injected camera (in the form
  // injectedCameraForm gave it) the first time its id is used.
  void prepareInjectedCamera(const Camera& camera);

  // ---- video_publish.cc ----
  int PublishLocalCameraInternal(const Camera& camera);
  int UnpublishLocalCameraInternal(const std::string& deviceId);
  // 0 while bound to the room; after the leave, 1005 logged for what: the end
  // of a preview or publication finds nothing to end.
  int endedByTheLeave(const char* what);

  // ---- video_subscribe.cc ----
  int working_getremotecamera(const std::string& deviceId);
  StreamType GetDefaultSubscibeStream(const std::string& deviceId, bool useGiven, VideoQuality quality);
  int subscribeInternal(const std::string& deviceId, StreamType stream);

  // ---- video_commands.cc ----
  int MuteLocalCameraInternal(const std::string& deviceId, bool mute);
  // Keeps which own cameras are muted, for a rejoin; the caller holds
  // m_ownMuteLock across the session's change and this.
  void noteOwnMute(const std::string& deviceId, bool mute);
  // VIDEO_INDICTION pub or unpub to the camera's owner; 1021 when the camera
  // is already published (pub) or not published (unpub), nothing sent.
  int SendRemoteCameraCommand(const char* name, const std::string& deviceId, bool publish);

  // ---- video_mixer.cc ----
  // The arguments of the overlay calls the module checks (the id, zorder 0
  // to 10, a normalised coordinate in [-1, 1]); the rest is the session's.
  static int OverlayArguments(const std::string& deviceId, int zorder);
  static int OverlayArguments(const std::string& deviceId, int zorder, float x, float y, float w, float h);
  enum MixerChecks { kMixerNeedsPublished = 1, kMixerNeedsSubscribed = 2 };
  // Under the module lock, for the operations that name a camera: logs the
  // call, then the owner (1008), the session (1015) and the checks asked for
  // (published or in preview; own or subscribed: 1015). session and media
  // receive the stream's session and name.
  int MixerCamera(const char* function, const std::string& deviceId, int checks,
                  rtcbase::scoped_refptr<StreamSession>* session, MediaId* media);

  // ---- video_reports.cc ----
  // Runs fn on the work thread (inline on it, or without one).
  void onWork(std::function<void()> fn);
  // Another participant's camera published or unpublished (work thread).
  void RemotePublished(int nodeId, const std::string& deviceId, const PublishVideoOptions& options);
  void RemoteUnpublished(int nodeId, const std::string& deviceId);
  void SendRemoveWebcamMsg(Camera camera);
  // A removal waiting for the camera's unpublish report is due (report side
  // and plug-out side meet under m_removalLock).
  void removalReported(const std::string& deviceId);
  void removalAwaited(const Camera& camera);

  // ---- video_announce.cc ----
  void HandleAddCamera(const std::string& body, int src);
  void HandleDeleteCamera(const std::string& body, int src);
  void HandleUpdateCamera(const std::string& body, int src);
  void HandleResourceIndiction(const std::string& body, int src);
  void HandlePubResourceIdc(const std::string& resourceId);
  void HandleUnpubResourceIdc(const std::string& resourceId);
  void HandleSubResourceIdc(int ownerNode, const std::string& resourceId);
  void HandleUnsubResourceIdc(const MediaId& media);
  void HandleMuteResourceIdc(const MediaId& media, bool mute);
  void BuildUpdateWebcamMsg(const Camera& camera, std::string* out);
  void BuildRemoveWebcamMsg(const std::string& deviceId, std::string* out);
  // Level and description of the registered camera: when either changes,
  // the room gets UPDATE_WEBCAM_MSG. True when the record changed.
  bool ApplyCameraData(const std::string& deviceId, int level, const std::string& description);
  // Bits 29 (has camera) and 28 (camera on) of the user's presence word.
  void UpdateUserCameraStatus(const std::string& userId);

  // ---- video_callbacks.cc ----
  void CallBack_onCameraStatusNotify(DeviceStatus status, const std::string& deviceId);
  void CallBack_onCameraDataNotify(int level, const std::string& description, const std::string& deviceId);
  void CallBack_onPublishCameraNotify(const Camera& camera);
  void CallBack_onUnpublishCameraNotify(const Camera& camera);
  void CallBack_onSubscribeResult(int result, const std::string& deviceId);
  void CallBack_onUnsubscribeResult(int result, const std::string& deviceId);
  void CallBack_onPublishLocalResult(int result, const std::string& deviceId);
  void CallBack_onUnpublishLocalResult(int result, const std::string& deviceId);
  // The one road of every listener call; postResult the one of the outcomes
  // of the application's calls (ModuleInternal::postOutcome).
  template <class... MArgs, class... Args>
  void post(const char* name, const std::string& detail, void (IListener::*method)(MArgs...), Args&&... args);
  template <class... MArgs, class... Args>
  void postResult(const char* name, const std::string& detail, void (IListener::*method)(MArgs...),
                  Args&&... args);

  // An engine option's value; fallback when the engine gives none.
  template <class T>
  static T engineOption(qorin::zmt::EngineOption option, T fallback) {
    T value = fallback;
    return qorin::zmt::IZMTEngine::Instance()->getOption(option, &value) == 0 ? value : fallback;
  }

  // ---- stream names ----
  // The own node and the id as given.
  MediaId localMedia(const std::string& deviceId);
  // The owner's node and the id as its owner announced it.
  MediaId ownerMedia(const std::string& deviceId);
  // The id of a reported stream in this client's form.
  std::string reportedId(const std::string& userId, const std::string& deviceId);

  StreamSessionHolder m_streamSession;
  ListenerSlot<IListener> m_listener;  // guarded by the module lock
  AtomicPtr<CameraDeviceImp> m_cameraDevice;
  const bool m_isFrontBack;
  const bool m_unpublishOnRemove = true;
  CameraRenders m_renders;
  // Unplugged cameras whose removal waits for their unpublish report (true),
  // or whose report came first (false).
  // What a rejoin brings back per other participant's camera (room-wide id):
  // its subscription and its renders.
  struct Restore {
    bool subscribed = false;
    StreamType stream = qorin::zmt::st_main;  // the stream the subscription took
    std::shared_ptr<RenderFanout> fanout;
  };
  std::mutex m_restoreLock;
  std::map<std::string, Restore> m_restore;  // guarded by m_restoreLock
  // Subscribed cameras by room-wide id, with the stream each took; guarded by m_restoreLock.
  std::map<std::string, StreamType> m_watched;
  // The nodes whose cameras were heard published on the session now (a new
  // session numbers the members afresh); guarded by m_restoreLock.
  std::set<int> m_heardNodes;
  // Own cameras muted now (their records stay published): a rejoin publishes them muted.
  std::set<std::string> m_mutedCameras;  // guarded by m_restoreLock
  // Held across a mute's session call and its note, and across an unpublish
  // report's reading of the publication that follows and its note: a mute of
  // a publish queued behind its camera's unpublish is then never undone in
  // the record by that unpublish's report, which comes after it.
  std::mutex m_ownMuteLock;
  // The room-wide ids of the other participants' streams renders were attached to.
  std::map<MediaId, std::string> m_renderIds;  // guarded by m_restoreLock
  // Restores id's subscription and renders on the session now (work thread).
  void restoreRemote(const std::string& id);
  // Takes render (every render when null) off the renders a rejoin still has
  // to bring back to id's camera (every camera when id is empty): true when
  // one was there.
  bool forgetRestoredRender(const std::string& id, IVideoRender* render);

  std::mutex m_removalLock;
  std::map<std::string, bool> m_removals;  // guarded by m_removalLock
};

}  // namespace rtcimp
