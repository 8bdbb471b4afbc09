#pragma once
// The stream session. One class, defined by concern across the
// streamsession_*.cc files named at each section below.
//
// Threads and locks: every public operation may come from any thread and
// takes mu_ only briefly. Outcomes and other participants' publications are
// handled on the session's own thread (post), and each report reads its sink
// under mu_ and calls it outside any lock (toSink). Each own publication and
// each subscription has one owner object (publication.h, subscription.h)
// that carries it from the request to its end.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/lifetime.h"
#include "channeltap.h"
#include "publication.h"
#include "remotepublications.h"
#include "sessionmedia.h"
#include "sessionnetmedia.h"
#include "sessionrecorders.h"
#include "subscription.h"
#include "room_cmd.pb.h"
#include "transport/mediatransport.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/safetyflag.h"
#include "zmtbase/streamsession.h"
#include "zmttypes.h"

namespace rtcbase {
class RtThread;
}  // namespace rtcbase

namespace rtcimp {

// The loss rate of a session's or a stream's counters, in percent.
uint32_t LossRate(const SessionNetMedia::Totals& totals);

class StreamSessionImp : public StreamSession {
 public:
  StreamSessionImp(int mode, std::unique_ptr<MediaTransport> transport);
  ~StreamSessionImp() override;

  // ---- connection: streamsession_connection.cc ----
  int init(int nodeId, const std::string& roomToken, bool mcu, bool dtls, const std::string& setup,
           const std::string& iceUfrag, const std::string& icePwd, const std::string& fingerprint,
           const std::string& transport, const std::string& audioCodec) override;
  int setSignalInfo(const std::string& info, bool flag) override;
  int addIceServer(const IceServer& server) override;
  int setRemoteCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) override;
  int connect(ConnectionSink* sink, bool flag) override;
  int rejoin(ConnectionSink* sink, bool flag) override;
  int reconnect() override;
  int stop() override;
  int close() override;
  int state() const override;
  int setAudioCodec(const std::string& name) override;
  void setAudioSink(ConnectionAudioSink* sink) override;
  void setVideoSink(ConnectionVideoSink* sink) override;
  void setScreenSink(ConnectionScreenSink* sink) override;
  // Makes state() answer state and reports it (the test hooks' forceState).
  void forceState(int state);
  // Reports the outcome of a publish (or unpublish), subscribe (or
  // unsubscribe) of media on the session's thread, as the session's own
  // requests do (the test hooks' scripted results).
  void reportOutcome(bool own, bool start, int result, const MediaId& media);
  // What the session's recorders read (the media sent and received).
  RecorderFeed* recorderFeed() { return net_.get(); }

  // ---- the room's signalling channel: streamsession_signal.cc ----
  int setSignalChannel(SignalChannel* channel) override;
  int sendMessage(int type, int priority, int src, int dst, const std::string& body) override;
  void expectServerEnd() override;

  // ---- statistics and options: streamsession_stats.cc ----
  int enableStats(bool enable) override;
  const qorin::zmt::RoomStats& getRoomStats() override;
  const qorin::zmt::MediaStats& getMediaStats(const std::string& deviceId) override;
  const qorin::zmt::MediaStats& getAudioStats() override;
  int setOption(int option, const void* value) override;
  int getOption(int option, void* value) override;

  // ---- publishing: streamsession_publish.cc ----
  using StreamSession::publishCamera;
  int publishCamera(const MediaId& media, const qorin::zmt::Camera& camera, bool muted) override;
  int publishFakeCamera(const MediaId& media, const qorin::zmt::VideoDevice& device,
                        FakeVideoCapturer* capturer) override;
  using StreamSession::publishMicrophone;
  int publishMicrophone(const MediaId& media, bool muted) override;
  int unpublish(const MediaId& media) override;
  int switchScreen(const MediaId& from, const MediaId& to) override;
  int setBitrateRange(const MediaId& media, int minBps, int maxBps) override;
  int setCaptureCapability(const MediaId& media, int reserved, qorin::zmt::CameraCapability capability) override;
  int getRealCaptureCapability(const MediaId& media, qorin::zmt::CameraCapability& capability) override;
  int muteVideo(const MediaId& media, bool mute) override;
  int ownStanding(const MediaId& media, bool* muted) override;
  int switchMedia(const MediaId& from, const MediaId& to) override;
  int setExcludedWindows(const std::vector<qorin::zmt::WindowId>& windows) override;
  int setStreamExcludedWindows(const MediaId& media, const std::vector<qorin::zmt::WindowId>& windows) override;
  int setAnnotationCapture(const MediaId& media, AnnotationCapture* capture) override;

  // ---- subscribing: streamsession_subscribe.cc ----
  int subscribeVideo(const MediaId& media, qorin::zmt::StreamType stream) override;
  int subscribeAudio(const MediaId& media) override;
  int unsubscribe(const MediaId& media) override;
  bool isSubscribed(const MediaId& media) override;
  int getSubscribedStreams(std::vector<MediaId>& out, const std::string& kind) override;
  int getSubscribedMedias(std::vector<MediaId>& out, const std::string& kind) override;

  // ---- preview and render: streamsession_render.cc ----
  int previewCamera(const MediaId& media, PublishVideoOptions options, qorin::zmt::IVideoRender* render,
                    FakeVideoCapturer* capturer) override;
  int unpreviewCamera(const MediaId& media) override;
  bool isInPreview(const MediaId& media) override;
  bool isPreviewing(const MediaId& media) override;
  bool isPublished(const MediaId& media) override;
  int attachRender(const MediaId& media, qorin::zmt::IVideoRender* render) override;
  int detachRender(qorin::zmt::IVideoRender* render) override;
  int detachMediaRender(const MediaId& media) override;
  qorin::zmt::IVideoRender* getRender(const MediaId& media) override;

  // ---- audio: streamsession_audio.cc ----
  int muteAudio(const MediaId& media, bool mute) override;
  int setSpeakerMute(bool mute) override;
  int enableAudioLevel(bool enable) override;
  int getAudioLevelNodeId(const std::string& entryId) override;
  int subscribeRemoteAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                               const qorin::zmt::AudioCodecInst& codec) override;
  int subscribeLocalAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                              const qorin::zmt::AudioCodecInst& codec) override;
  int subscribeMixedAudioData(const std::string& userId, IAudioDataListener* listener,
                              const qorin::zmt::AudioCodecInst& codec) override;
  int unsubscribeRemoteAudioData(const MediaId& media, const std::string& userId) override;
  int unsubscribeLocalAudioData(const std::string& userId) override;
  int unsubscribeMixedAudioData(const std::string& userId) override;

  // ---- video mixer: streamsession_mixer.cc ----
  int setMixerDataListener(qorin::zmt::IVideoRender* render) override;
  int setMixerMainVideo(const MediaId& media) override;
  int setMixerVideoSize(int width, int height, const std::string& background) override;
  int addMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) override;
  int addMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) override;
  int updateMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) override;
  int updateMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) override;
  int removeMixerOverlayVideo(const MediaId& media) override;
  int clearMixerVideos() override;

  // ---- local recording: streamsession_recorder.cc ----
  int createRecorder(void* streamOut, std::string& recorderId, bool continueDecode) override;
  int createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) override;
  int selectVideo4Recorder(const std::string& recorderId, const MediaId& media) override;
  int selectAudio4Recorder(const std::string& recorderId, const MediaId& media) override;
  int selectAllAudio4Recorder(const std::string& recorderId) override;
  int selectAllAudioWithoutMe4Recorder(const std::string& recorderId) override;
  int stopRecorder(const std::string& recorderId) override;
  int stopRecorderAll() override;

 private:
  // Which sink a report is calling.
  enum SinkSlot : int { slot_none, slot_connection, slot_audio, slot_video, slot_screen };

  friend class Publication;
  friend class Subscription;

  // ---- reporting and connection helpers: streamsession_connection.cc ----
  // Queues f on the session thread, where it runs unless the session closed.
  // It runs as a media call: a report that lets go of the session's last
  // reference has the session destroyed elsewhere (capture/lifetime.h).
  // Waits until the session thread has run what is queued there now (any
  // thread but that one).
  void runQueued();
  // The close's last step: the session's own thread, its playout's and its
  // decoding thread end (waited for, off the session's thread and outside
  // render calls).
  void endThreads();
  template <class F>
  void post(F f) {
    std::shared_ptr<const rtcbase::SafetyFlag::Flag> alive;
    {
      std::lock_guard<std::mutex> g(mu_);
      alive = alive_.flag();
    }
    posts_.fetch_add(1, std::memory_order_acq_rel);
    invoker_.DoInvoke(thread_, [alive, f] {
      rtcbase::MediaCallScope report;
      if (alive->alive()) f();
    });
  }
  // Runs f with the sink registered in member when the report's turn comes,
  // if any; while f runs, a setter replacing that sink waits (setSink).
  template <class Sink, class F>
  void toSink(Sink* StreamSessionImp::*member, SinkSlot slot, const F& f) {
    Sink* sink;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return;
      sink = this->*member;
      if (!sink) return;
      reporting_slot_ = slot;
      reporting_sink_ = sink;
    }
    f(sink);
    {
      std::lock_guard<std::mutex> g(mu_);
      reporting_slot_ = slot_none;
      reporting_sink_ = nullptr;
    }
    report_done_.notify_all();
  }
  // toSink with the sink of a stream's kind: audio (1), video (2) or screen (3).
  template <class A, class V, class S>
  void toKindSink(int kind, const A& audio, const V& video, const S& screen) {
    switch (kind) {
      case media_audio:
        toSink(&StreamSessionImp::audio_sink_, slot_audio, audio);
        break;
      case media_video:
        toSink(&StreamSessionImp::video_sink_, slot_video, video);
        break;
      case media_screen:
        toSink(&StreamSessionImp::screen_sink_, slot_screen, screen);
        break;
      default:
        break;
    }
  }
  template <class Sink>
  void setSink(Sink* StreamSessionImp::*member, SinkSlot slot, Sink* sink);
  void reportState(int state);
  int startConnection(const char* op, ConnectionSink* sink, bool flag);
  void runConnection();
  void onTransportState(const std::shared_ptr<const rtcbase::SafetyFlag::Flag>& attempt, int state);

  // ---- the room's signalling channel: streamsession_signal.cc ----
  // A frame of the channel (from its tap, on the channel's thread).
  void onChannelFrame(const char* data, int length);
  // When a member list arrived: the own broadcasts counted then
  // (broadcasts_), and whether it is the list of the own join (the one the
  // server sends right after its invitation answer).
  struct ListHeard {
    uint64_t broadcasts = 0;
    bool joinList = false;
  };
  void handlePacket(const room_pdu::Packet& p, const ListHeard& heard);
  void handlePublication(const room_pdu::Packet& p, int self);
  void handleSubscription(const room_pdu::Packet& p);
  void handleMemberList(const room_pdu::Packet& p, int self, const ListHeard& heard);
  void handleMemberLeft(const room_pdu::Packet& p, int self);
  // The member at node left: its streams go, and the subscriptions to them end.
  void memberLeft(int node);
  // Tells the room (dst 0) or one node about an own stream, or asks its owner.
  void announce(room_pdu::RoomPduType type, const MediaId& media, uint32_t options, int dst);
  // Every own publication to the whole room, each counted as broadcast anew.
  void announceAll();
  // To one node that a member list named, heard when heardAt own broadcasts
  // were counted: the publications broadcast before that. One broadcast
  // later reached the node already (the server seated it before it told
  // this session, so before that broadcast arrived).
  void announceTo(int dst, uint64_t heardAt);

  // ---- publishing: streamsession_publish.cc ----
  using StartCapture = int (*)(StreamSessionImp*, const MediaId&, uint32_t, FakeVideoCapturer*);
  // A new publication of media: 1021 when media has one already or one is
  // queued (nothing is touched), else the capture's failure, or 0 and the
  // server is asked. While the application's unpublish of media is under way
  // the publish is queued behind it (see Outgoing). Muted, the capture
  // starts muted (see muted_).
  int startPublish(const char* op, const MediaId& media, uint32_t options, StartCapture start,
                   FakeVideoCapturer* capturer, bool muted);
  // Starts the capture of pub (new, in publications_) and asks the server.
  int startPublication(const char* op, const MediaId& media, const std::shared_ptr<Publication>& pub,
                       StartCapture start);
  // muted_ for a publication of media that starts now (under mu_).
  void setPublishMutedLocked(const MediaId& media, bool muted);
  // A publish made while the publication of its stream was on its way out.
  struct QueuedPublish {
    const char* op;
    uint32_t options;
    StartCapture start;
    FakeVideoCapturer::Held capturer;
    bool muted;
  };
  // An own publication that the application unpublished, from that call
  // until its report, and the calls on its stream made meanwhile: the last
  // call wins, and every call is reported once, in the order made, after
  // that report. A publish is queued (next) and starts then; an unpublish
  // cancels the queued publish (reported 1015) and is answered as the
  // outgoing publication's end is. Session thread and caller: under mu_.
  struct Outgoing {
    std::shared_ptr<Publication> owner;
    // The reports owed before next starts, in call order: publish (true) or
    // unpublish, and its result (kEndsResult: the end's own).
    std::vector<std::pair<bool, int>> answers;
    std::unique_ptr<QueuedPublish> next;
  };
  static constexpr int kEndsResult = -1;
  // What waited for the end of an outgoing publication.
  struct Followers {
    MediaId media;
    Outgoing out;
    std::shared_ptr<Publication> pub;  // the queued publish's publication, taken
  };
  // Session thread, as the application's unpublish of pub is reported: what
  // waited for it is taken before that report (a queued publish becomes
  // media's publication then), and runs after it (runFollowers, with the
  // report's result).
  Followers takeFollowers(const Publication* pub);
  void runFollowers(const Followers& followers, int result);
  // The streams a publication sends: (stream type, capability) for video
  // (each stream of the options word; the main one when it names none),
  // one entry for audio. Under mu_.
  std::vector<std::pair<int, qorin::zmt::CameraCapability>> sendStreamsFor(const MediaId& media, uint32_t options);
  void reportOwn(bool publish, int result, const MediaId& media);
  int moveOwn(const MediaId& from, const MediaId& to);
  int setMuted(const MediaId& media, bool mute);
  // Under mu_: the own publication of media, when published.
  bool ownPublishedLocked(const MediaId& media) const;
  std::vector<std::shared_ptr<Publication>> publishedLocked() const;

  // ---- subscribing: streamsession_subscribe.cc ----
  int startSubscribe(const MediaId& media, int stream);
  // A subscription ended at the server (its publisher unpublished or left).
  void onSubscriptionEnded(const MediaId& media);
  // Sends several requests to the server; done runs on the session thread
  // once all have answered, with the first failure (or 0) and the streams
  // of the requests that succeeded.
  using ServerRequest = std::function<void(MediaTransport::ResultReport)>;
  void askServer(const std::vector<ServerRequest>& requests,
                 std::function<void(int result, const std::vector<uint32_t>& streams)> done);
  void reportSubscription(bool subscribe, int result, const MediaId& media);
  // Another participant's publication (or its end) to the module's sink.
  void reportRemote(bool publish, const MediaId& media, uint32_t options);
  // The publications of kind (audio, video or screen) heard while no sink was set,
  // to the sink set now (each once).
  void reportUnreported(int kind);
  // Under mu_: whether media is subscribed at the server now.
  bool subscribedLocked(const MediaId& media) const;
  // The subscription owner forgets itself once nothing is left of it.
  void dropSubscription(const Subscription* sub);

  // ---- audio: streamsession_audio.cc ----
  int removeTap(const std::string& key);
  void reportLevels(const rtcbase::AudioLevels& levels);

  // ---- local media: streamsession_media.cc ----
  // The capability an own video stream runs at: the one set for it, else the
  // main stream's of options, else 640x480 at 15 frames per second.
  qorin::zmt::CameraCapability captureCapabilityFor(const MediaId& media, uint32_t options);
  // Starts the capture a publication of media needs (see SessionMedia).
  int startOwnMedia(const MediaId& media, uint32_t options, FakeVideoCapturer* capturer, int use);
  static int startPublishedMedia(StreamSessionImp* self, const MediaId& media, uint32_t options,
                                 FakeVideoCapturer* capturer);
  // A published stream's capture has started muted or not: it follows a mute
  // made meanwhile, which found no stream to act on.
  void applyMuteMadeWhileStarting(const MediaId& media, bool startedMuted);
  void stopOwnMedia(const MediaId& media, int use);
  // A source ended under an own stream: its preview and publication end,
  // the publication reported as an unpublish.
  void onLocalSourceEnded(const MediaId& media, int uses);

  // ---- video mixer: streamsession_mixer.cc ----
  int putOverlay(const MediaId& media, int zorder, const std::function<int()>& apply);

  // ---- local recording: streamsession_recorder.cc ----
  bool isClosed() const;

  const int mode_;
  const std::unique_ptr<MediaTransport> transport_;
  rtcbase::RtThread* thread_;
  rtcbase::RtAsyncInvoker invoker_;

  mutable std::mutex mu_;
  // Cleared by close: no posted closure runs afterwards.
  rtcbase::SafetyFlag alive_;
  // How many closures post has queued: close runs them until none follows.
  std::atomic<uint64_t> posts_{0};

  // connection
  bool closed_ = false;
  int state_ = stream_init;
  bool connected_once_ = false;
  // Renewed for each connection attempt: reports of an older one are dropped.
  rtcbase::SafetyFlag attempt_;
  ConnectionSink* conn_sink_ = nullptr;
  bool conn_flag_ = false;
  ConnectionAudioSink* audio_sink_ = nullptr;
  ConnectionVideoSink* video_sink_ = nullptr;
  ConnectionScreenSink* screen_sink_ = nullptr;
  // The report running now (session thread) and the setters waiting for it.
  SinkSlot reporting_slot_ = slot_none;
  const void* reporting_sink_ = nullptr;
  std::condition_variable report_done_;
  int node_ = 0;
  // Own publications broadcast to the room so far (Publication::broadcastAt).
  uint64_t broadcasts_ = 0;
  // An invitation answer passed on the channel: the member list that comes
  // next is the join's (channel thread).
  bool join_list_next_ = false;
  std::string room_token_;
  bool mcu_ = false;
  bool dtls_ = false;
  std::string setup_;
  std::string ice_ufrag_;
  std::string ice_pwd_;
  std::string fingerprint_;
  std::string transport_name_;
  std::string audio_codec_;
  std::string signal_info_;
  bool signal_flag_ = false;
  int ice_servers_ = 0;
  std::vector<std::string> candidates_;

  // signalling channel
  rtcbase::scoped_refptr<SignalChannel> channel_;
  std::shared_ptr<ChannelTap> tap_;

  // statistics and options
  bool stats_enabled_ = false;
  int option11_ = 0;
  bool option12_ = false;

  // publications and subscriptions: one owner each (until it ends)
  std::map<MediaId, std::shared_ptr<Publication>> publications_;
  // The publications on their way out at the application's word (Outgoing).
  std::map<MediaId, Outgoing> outgoing_;
  RemotePublications remote_;  // other participants' streams
  std::set<MediaId> unreported_;  // of remote_: heard while their kind had no sink
  std::map<MediaId, std::shared_ptr<Subscription>> subscriptions_;
  std::map<MediaId, std::set<int>> subscribers_;
  // Muted streams: subscriptions, and own publications from their publish
  // call on (their capture starts muted; startOwnMedia reads it).
  std::set<MediaId> muted_;
  std::map<MediaId, std::pair<int, int>> bitrates_;
  std::map<MediaId, qorin::zmt::CameraCapability> capabilities_;
  std::vector<qorin::zmt::WindowId> excluded_;
  std::map<MediaId, std::vector<qorin::zmt::WindowId>> stream_excluded_;
  std::map<MediaId, AnnotationCapture*> annotation_;
  uint32_t next_stream_ = 1;

  // previews; renders, local media and the mixer live in media_
  std::map<MediaId, uint32_t> previews_;
  std::unique_ptr<SessionMedia> media_;
  // What travels the media connection (after media_: it goes first).
  std::unique_ptr<SessionNetMedia> net_;

  // audio
  bool speaker_muted_ = false;
  bool audio_level_ = false;

  // local recording: the recorders read the session's RecorderFeed (net_, set by the constructor)
  std::unique_ptr<SessionRecorders> recorders_;
};

}  // namespace rtcimp
