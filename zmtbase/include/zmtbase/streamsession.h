#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The room's media stream session and its manager. The session connects to
// the room server's media port (zmtbase/mediaframe.h), publishes the own
// cameras, screens and microphone, subscribes to other participants' streams,
// decodes, renders and plays them, reports outcomes through the sinks, and
// exchanges publication messages with the other participants' sessions over
// the room's signalling channel.
//
// Threads, and what each callback may call:
//   - Sink reports (ConnectionSink, ConnectionAudioSink, ConnectionVideoSink,
//     ConnectionScreenSink) run on the session's own thread, one at a time.
//     They may call any operation of the session (a report is never made
//     under one of its locks); they must not wait for a thread that calls
//     close or a sink setter of this session, which wait for the report.
//   - RenderFrame (and SetSize) of a render attached to another participant's
//     stream runs on the session's decoding thread, where the pictures are
//     decoded; of a render attached to an own stream (preview), on that
//     capture's thread; of the mixer's output render, on the mixer's thread.
//     IAudioDataListener::onAudioData runs on the session's playout thread,
//     every 20 ms. These are render calls (zmtbase/apprendercall.h): they
//     never wait for another SDK thread (the room queues the calls that
//     would), and whatever takes their object off waits for a call to it
//     under way on another thread, so that the object may be destroyed once
//     that has returned: detachRender, detachMediaRender, attachRender that
//     replaces a render, unsubscribe*AudioData, and close, which lets go of
//     every render, tap and the mixer's output render. Inside the callback
//     itself (or inside any render call) they do not wait. So a callback
//     must not wait for a thread that takes its own object off or closes
//     the session; and a preview's render must not wait for the thread that
//     stops its capture (stop, unpreviewCamera and unpublish stop it and wait
//     for the capture's thread). setMixerDataListener never waits (see
//     below).
//   - The end of an own stream's source (a capturer destroyed, a window
//     closed) reaches the session on the source's thread (the application's
//     thread that destroys a capturer); close waits for one under way, and
//     none reaches the session afterwards.
//   - The session is released from any thread, inside any callback too: a
//     release that drops its last reference inside a render call, a sink
//     report, a capture's or the mixer's tick or a decoding step has the
//     session destroyed on the base layer's release thread once it may wait
//     for that call, never under the call itself. Close it (the room does,
//     from its work thread) for what waits on the caller's side.
//   - Operations may be called from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zmtbase/mediaid.h"
#include "zmtbase/refcount.h"
#include "zmtbase/signalsession.h"
#include "zmtbase/videooptions.h"
#include "zmtcoretypes.h"

// The SDK's records that the operations below take or give (zmttypes.h).
namespace qorin {
namespace zmt {
class IVideoRender;
struct AudioInfo;
struct AudioCodecInst;
struct Camera;
struct VideoDevice;
class RoomStats;
class MediaStats;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

struct IceServer;
class FakeVideoCapturer;
class AnnotationCapture;

// The most publications of one other participant (node) that a session keeps
// track of: cameras, screens and microphones together. A publication message
// beyond it is dropped and logged until some of that node's streams go.
constexpr int kMaxRemotePublicationsPerNode = 32;

// States of a stream session (state() and ConnectionSink::onStateChange).
enum StreamState : int {
  stream_init = 0,
  stream_connecting = 1,
  stream_connected = 2,
  stream_disconnected = 3,
  stream_failed = 4,
};

// Options of setOption/getOption.
enum StreamOption : int {
  stream_option11 = 11,  // an int
  stream_option12 = 12,  // a bool
};

// Every report of the sinks below runs on the stream session's thread, never
// inside a call on the session and never under one of its locks. A report
// reaches a sink only while it is the registered sink: once a setter has
// replaced it (with another sink or null) no report begins for it, even one
// already queued. Called off the session's thread, a setter that replaces a
// sink also waits for a report to that sink running at that moment, so the
// sink may be destroyed once the setter has returned; never call it from a
// thread such a report waits for (it would wait for ever). Inside a report, on
// the session's own thread, a setter cannot wait and does not: the report
// under way is the caller's. close waits for any report. Node ids are the
// stream owner's; device ids are as the owner announced them.
// (The sinks run on the session's thread: see Threads at the top.)
class ConnectionSink {
 public:
  // StreamState: 1 connecting, then 2 connected, or 3 and 4 failed.
  virtual void onStateChange(int state) = 0;
  // Further connection events of the session (none are defined yet).
  virtual void onConnectionEvent(int /*event*/, const std::string& /*detail*/) {}

 protected:
  virtual ~ConnectionSink() = default;
};

class ConnectionAudioSink {
 public:
  virtual void onPublishAudio(int result, const int& nodeId, const std::string& deviceId) = 0;
  virtual void onUnpublishAudio(int result, const int& nodeId, const std::string& deviceId) = 0;
  virtual void onSubscriptionAudio(int result, const int& nodeId, const std::string& deviceId) = 0;
  virtual void onUnSubscriptionAudio(int result, const int& nodeId, const std::string& deviceId) = 0;
  // Only while level reports are enabled (enableAudioLevel).
  virtual void onAudioLevel(const qorin::zmt::AudioInfo& info) = 0;
  // Another participant opened (published) or closed a microphone.
  virtual void onRemotePublishAudio(int /*nodeId*/, const std::string& /*deviceId*/) {}
  virtual void onRemoteUnpublishAudio(int /*nodeId*/, const std::string& /*deviceId*/) {}

 protected:
  virtual ~ConnectionAudioSink() = default;
};

class ConnectionVideoSink {
 public:
  virtual void onPublishVideo(int result, const int& nodeId, const std::string& deviceId) = 0;
  virtual void onUnpublishVideo(int result, const int& nodeId, const std::string& deviceId) = 0;
  virtual void onSubscriptionVideoResult(int result, const int& nodeId, const std::string& deviceId) = 0;
  virtual void onUnSubscriptionVideoResult(int result, const int& nodeId, const std::string& deviceId) = 0;
  // Another participant published or unpublished a camera.
  virtual void onRemotePublishVideo(const int& nodeId, const std::string& deviceId,
                                    const PublishVideoOptions& options) = 0;
  virtual void onRemoteUnpublishVideo(const int& nodeId, const std::string& deviceId) = 0;

 protected:
  virtual ~ConnectionVideoSink() = default;
};

class ConnectionScreenSink {
 public:
  virtual void onPublishScreen(int result, int nodeId, const std::string& deviceId) = 0;
  virtual void onUnpublishScreen(int result, int nodeId, const std::string& deviceId) = 0;
  virtual void onSubscriptionScreenResult(int result, int nodeId, const std::string& deviceId) = 0;
  virtual void onUnSubscriptionScreenResult(int result, int nodeId, const std::string& deviceId) = 0;
  // Another participant published or unpublished a screen or window.
  virtual void onRemotePublishScreen(int nodeId, const std::string& deviceId) = 0;
  virtual void onRemoteUnpublishScreen(int nodeId, const std::string& deviceId) = 0;

 protected:
  virtual ~ConnectionScreenSink() = default;
};

// PCM taps of subscribeRemoteAudioData and its kin: 20 ms at a time, on the
// session's playout thread (see Threads at the top).
class IAudioDataListener {
 public:
  virtual void onAudioData(int32_t value, int64_t timestampNs, const void* data, unsigned length) = 0;

 protected:
  virtual ~IAudioDataListener() = default;
};

// Conventions of every operation: the int result is 0 when the session took
// the request; else 1008 for an invalid MediaId, kind or argument, 1011 for an
// unknown stream, recorder or render, 1015 after close, 1021 when the state
// asked for holds already or is on its way (a publish of media published or
// being published, a subscribe to the stream type subscribed or asked for
// last, an unsubscribe of a stream being unsubscribed), answered at once
// without touching anything. Publish, unpublish, subscribe and
// unsubscribe report their outcome later, each call once, through the sink
// of the stream's kind (audio 1, video 2, screen 3), once the room server has
// answered over the media connection (1016 without one, or when stop came
// first; a subscription of a stream not published: 1011); no other operation
// reports.
//
// Each own publication has one owner from its publish to its end. unpublish,
// stop and the end of its source (a capturer destroyed, a window closed) end
// it the same way: at the server, its senders, its capture (unless a preview
// keeps it) and the room's announcement. A source's end is reported as an
// unpublish with 0; stop reports nothing. An unpublish (or a source's end)
// while the publish waits for the server is done once the publish is
// reported. A failed publish undoes only what it started.
//
// The last call wins. A publish made while the application's unpublish of
// the same stream is under way answers 0 and starts once that unpublish is
// reported; its outcome comes as usual (1016 when stop comes first). An
// unpublish made while such a publish waits cancels it: the publish is
// reported 1015, the unpublish as the first one is. Every call is reported
// once, in the order made (one publish waits at most; another answers 1021).
//
// Subscribe and unsubscribe calls of one stream run one after another, in
// the order called: an unsubscribe while the subscribe waits for the server
// ends what that subscribe made. Subscribing another stream type of a
// subscribed video replaces the subscription at the server (the new one
// first; when it fails, the old one stays). A subscription that the server
// ends (its publisher unpublished or left, by its own word or the server's)
// is reported as an unsubscription with 0. That report comes over the media
// connection and the room's word of the unpublication (onRemoteUnpublish*)
// over the signalling one, so either may be reported first: a subscriber
// that must know its subscription gone waits for the unsubscription. A
// stream is named by its MediaId: the own streams with the node id given to
// init, other participants' streams with their owner's node id.
class StreamSession : public rtcbase::RefCountInterface {
 public:
  // ---- connection (the room) ----
  virtual int init(int nodeId, const std::string& roomToken, bool mcu, bool dtls, const std::string& setup,
                   const std::string& iceUfrag, const std::string& icePwd, const std::string& fingerprint,
                   const std::string& transport, const std::string& audioCodec) = 0;
  virtual int setSignalInfo(const std::string& info, bool flag) = 0;
  virtual int addIceServer(const IceServer& server) = 0;
  virtual int setRemoteCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) = 0;
  // The channel that sendMessage and the publication messages use (null: none).
  // The session also listens on it for other participants' publications, and
  // for members coming and going, read by the participant list's rules
  // (zmtbase/membership.h): member lists from the server only (src 0), a
  // member's departure from the server or that member itself.
  virtual int setSignalChannel(SignalChannel* channel) = 0;
  // Both report 1 through sink, then what the media connection to the server
  // of setSignalInfo reports: 2 once it is accepted, or 4 (refused, failed,
  // no server named). A connection lost later reports 4 and stays so (no
  // reconnect of its own). The flag is kept and not read.
  virtual int connect(ConnectionSink* sink, bool flag) = 0;
  virtual int rejoin(ConnectionSink* sink, bool flag) = 0;
  // Connects again, reporting as connect does to the sink of the last connect
  // or rejoin; 1015 before one.
  virtual int reconnect() = 0;
  // Ends the media: the media connection is dropped (state 0, no report), the
  // own publications are withdrawn (the room told), subscriptions dropped;
  // requests still waiting for the server are reported 1016. Renders stay
  // attached; taps end, each waiting for its call under way, and the own
  // captures stop (see Threads above).
  virtual int stop() = 0;
  // Stops and detaches from the channel, for good. The requests the stop
  // answers 1016 are reported to the sinks before close returns (unless it is
  // called on the session's own thread): every publish, unpublish, subscribe
  // and unsubscribe the session took is reported once, also when close came
  // first. Returns once nothing runs
  // into what the session was given on another thread: no sink report
  // (unless called on the session's own thread), no capture's end, render
  // call (renders, previews, the mixer's output render) or tap call under way;
  // nothing is reported, rendered or tapped afterwards, so all of them may be
  // freed once it has returned. Afterwards attachRender, previews and
  // setMixerDataListener with a render answer 1015. Inside a render call it
  // cannot wait (zmtbase/threadwait.h): make it outside one.
  virtual int close() = 0;
  // StreamState.
  virtual int state() const = 0;
  virtual int setAudioCodec(const std::string& name) = 0;
  // Frames a room_pdu Packet and sends it over the channel; 1016 without one,
  // 1008 for an unknown type, a negative node id or an empty body, else the
  // channel's answer.
  virtual int sendMessage(int type, int priority, int src, int dst, const std::string& body) = 0;
  // The member is leaving the room: the server will end the media connection,
  // and that end is no fault.
  virtual void expectServerEnd() = 0;

  // ---- statistics and options (the room) ----
  virtual int enableStats(bool enable) = 0;
  // Each answer is a copy of the calling thread's own: no other caller
  // refills it, and it outlives the session (zmtbase/threadcopy.h: valid
  // until the same thread has asked for eight more of its type).
  // packetsLost counts own packets not sent and gaps in received streams;
  // lossRate is the percentage of received packets missing (of those
  // expected), or without anything received, of own packets not sent.
  virtual const qorin::zmt::RoomStats& getRoomStats() = 0;
  virtual const qorin::zmt::MediaStats& getMediaStats(const std::string& deviceId) = 0;
  virtual const qorin::zmt::MediaStats& getAudioStats() = 0;
  // Options 11 (an int) and 12 (a bool); 1004 for any other, 1008 for a null value.
  virtual int setOption(int option, const void* value) = 0;
  virtual int getOption(int option, void* value) = 0;

  // ---- sinks ----
  virtual void setAudioSink(ConnectionAudioSink* sink) = 0;
  virtual void setVideoSink(ConnectionVideoSink* sink) = 0;
  virtual void setScreenSink(ConnectionScreenSink* sink) = 0;

  // ---- publishing ----
  // A camera; the record's publish options give its streams. Published
  // muted, the capture is muted from its start, before anything is sent: its
  // streams carry black pictures only, until muteVideo(media, false).
  virtual int publishCamera(const MediaId& media, const qorin::zmt::Camera& camera, bool muted) = 0;
  int publishCamera(const MediaId& media, const qorin::zmt::Camera& camera) {
    return publishCamera(media, camera, false);
  }
  // A camera (kind 2) or screen (kind 3) fed by an injected capturer.
  virtual int publishFakeCamera(const MediaId& media, const qorin::zmt::VideoDevice& device,
                                FakeVideoCapturer* capturer) = 0;
  // A device the session captures itself: a microphone (kind 1) or a screen
  // or window (kind 3). Published muted, it sends silence (black pictures)
  // from its first unit on, until muteAudio (muteVideo) unmutes it.
  virtual int publishMicrophone(const MediaId& media, bool muted) = 0;
  int publishMicrophone(const MediaId& media) { return publishMicrophone(media, false); }
  virtual int unpublish(const MediaId& media) = 0;
  // Exchanges the published window from for to.
  virtual int switchScreen(const MediaId& from, const MediaId& to) = 0;
  virtual int setBitrateRange(const MediaId& media, int minBps, int maxBps) = 0;
  virtual int setCaptureCapability(const MediaId& media, int reserved, qorin::zmt::CameraCapability capability) = 0;
  // The capability set for the stream (left as it is when none was set).
  virtual int getRealCaptureCapability(const MediaId& media, qorin::zmt::CameraCapability& capability) = 0;
  // An own publication may be muted from its publish call on (before the
  // server's answer): its streams then start with black pictures (silence for
  // muteAudio). A device that must never be seen or heard is published muted
  // instead (publishCamera, publishMicrophone): a mute called after the
  // publish may come after the server's answer started the sending. 1011 for
  // a stream neither published here nor subscribed. While a publish waits
  // behind its stream's unpublish, the mute is that publish's: it starts so.
  virtual int muteVideo(const MediaId& media, bool mute) = 0;
  // The own publication of media that stands: one not asked to end, or the
  // publish queued behind the end of the one before (the last call wins).
  // 0 and whether it is muted; 1011 when none stands.
  virtual int ownStanding(const MediaId& media, bool* muted) = 0;
  // Moves the own camera's publication (or preview) from one camera to another.
  virtual int switchMedia(const MediaId& from, const MediaId& to) = 0;

  // ---- subscribing ----
  // Subscribed already to another stream type of media: that subscription
  // is replaced (see the conventions above). A new video subscription starts
  // with the run the room server kept (the latest key frame and those after
  // it): it is decoded, and where the server marks its end
  // (MediaTransport::marksCatchUpEnds) a render and the mixer get its newest
  // picture first, none of the older ones. A render and the mixer never get
  // a picture of a remote stream older than one they got of it (capture
  // time), across an unsubscribe and a subscribe or a change of stream type
  // too; a new publication of it (heard anew, or its streams ended) starts
  // afresh. Recorders get every unit decoded, the run included.
  virtual int subscribeVideo(const MediaId& media, qorin::zmt::StreamType stream) = 0;
  // A stream without a stream choice: microphones (kind 1) and screens (kind 3).
  virtual int subscribeAudio(const MediaId& media) = 0;
  virtual int unsubscribe(const MediaId& media) = 0;
  virtual bool isSubscribed(const MediaId& media) = 0;
  // Appends the subscribed streams of a kind: "audio", "video" or "screen".
  virtual int getSubscribedStreams(std::vector<MediaId>& out, const std::string& kind) = 0;
  virtual int getSubscribedMedias(std::vector<MediaId>& out, const std::string& kind) = 0;

  // ---- preview and render ----
  virtual int previewCamera(const MediaId& media, PublishVideoOptions options, qorin::zmt::IVideoRender* render,
                            FakeVideoCapturer* capturer) = 0;
  virtual int unpreviewCamera(const MediaId& media) = 0;
  // In preview (whether or not also published).
  virtual bool isInPreview(const MediaId& media) = 0;
  // In preview and not published.
  virtual bool isPreviewing(const MediaId& media) = 0;
  // Own or remote.
  virtual bool isPublished(const MediaId& media) = 0;
  // One render per stream: a second replaces the first. A render destroyed
  // while attached is dropped (its destruction waits for a frame under way
  // to it on another thread). 1015 once closed.
  virtual int attachRender(const MediaId& media, qorin::zmt::IVideoRender* render) = 0;
  // Both return once no frame reaches the render any more (they wait for one
  // being rendered on another thread; see Threads at the top).
  virtual int detachRender(qorin::zmt::IVideoRender* render) = 0;
  virtual int detachMediaRender(const MediaId& media) = 0;
  virtual qorin::zmt::IVideoRender* getRender(const MediaId& media) = 0;
  virtual int switchRender(qorin::zmt::IVideoRender* /*from*/, qorin::zmt::IVideoRender* /*to*/) { return -1; }
  virtual bool isCameraWait(const MediaId& /*media*/, const std::string& /*param*/) { return false; }
  virtual bool isCameraOngoing(const MediaId& /*media*/, const std::string& /*param*/) { return false; }

  // ---- screen capture ----
  virtual int setExcludedWindows(const std::vector<qorin::zmt::WindowId>& windows) = 0;
  virtual int setStreamExcludedWindows(const MediaId& media, const std::vector<qorin::zmt::WindowId>& windows) = 0;
  virtual int setAnnotationCapture(const MediaId& media, AnnotationCapture* capture) = 0;

  // ---- audio ----
  virtual int muteAudio(const MediaId& media, bool mute) = 0;
  virtual int setSpeakerMute(bool mute) = 0;
  virtual int enableAudioLevel(bool enable) = 0;
  // The node id behind a level entry's id; 0 when unknown.
  virtual int getAudioLevelNodeId(const std::string& entryId) = 0;
  virtual int subscribeRemoteAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                                       const qorin::zmt::AudioCodecInst& codec) = 0;
  virtual int subscribeLocalAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                                      const qorin::zmt::AudioCodecInst& codec) = 0;
  virtual int subscribeMixedAudioData(const std::string& userId, IAudioDataListener* listener,
                                      const qorin::zmt::AudioCodecInst& codec) = 0;
  // Each returns once no call reaches the listener any more (it waits for
  // one running on the playout thread, unless called from inside it).
  virtual int unsubscribeRemoteAudioData(const MediaId& media, const std::string& userId) = 0;
  virtual int unsubscribeLocalAudioData(const std::string& userId) = 0;
  virtual int unsubscribeMixedAudioData(const std::string& userId) = 0;

  // ---- video mixer (the nine operations of the video module, in its order) ----
  // The render of the mixed picture (null: none). Never waits for a picture
  // being handed to the render it replaces: none begins for it once this
  // has returned, and a render that dies meanwhile waits in its destruction
  // for that one picture. 1015 for a render once closed.
  virtual int setMixerDataListener(qorin::zmt::IVideoRender* render) = 0;
  virtual int setMixerMainVideo(const MediaId& media) = 0;
  virtual int setMixerVideoSize(int width, int height, const std::string& background) = 0;
  virtual int addMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) = 0;
  virtual int addMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) = 0;
  virtual int updateMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) = 0;
  virtual int updateMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) = 0;
  virtual int removeMixerOverlayVideo(const MediaId& media) = 0;
  virtual int clearMixerVideos() = 0;

  // ---- local recording ----
  // A recorder ("recorder<n>", held in recorderId on return) writes an .mp4
  // or .flv file (another extension: 1008; a file that cannot be made: 1001;
  // no file left), or hands packets to streamOut: the application's receiver,
  // an rtcbase::RecordPacketSink* (zmtbase/recorder.h) passed as void*;
  // null: 1008. continueDecode re-encodes the video at one size, so a change
  // of the selected video keeps one stream. 1015 once the session is closed.
  // selectVideo4Recorder records an own published or subscribed video stream
  // from its next key frame (a subscribed one: every unit received from it
  // on, the kept run of a new subscription too); the audio selections record one stream (the
  // own microphone included), everything, or everything but the own
  // microphone, mixed, as AAC. Unknown recorder, or a stream neither own nor
  // subscribed: 1011. stopRecorder finishes the file and returns after the
  // last packet was handed on (inside a packet call it returns at once);
  // nothing follows it. close stops every recorder.
  virtual int createRecorder(void* streamOut, std::string& recorderId, bool continueDecode) = 0;
  virtual int createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) = 0;
  virtual int selectVideo4Recorder(const std::string& recorderId, const MediaId& media) = 0;
  virtual int selectAudio4Recorder(const std::string& recorderId, const MediaId& media) = 0;
  virtual int selectAllAudio4Recorder(const std::string& recorderId) = 0;
  virtual int selectAllAudioWithoutMe4Recorder(const std::string& recorderId) = 0;
  virtual int stopRecorder(const std::string& recorderId) = 0;
  virtual int stopRecorderAll() = 0;

 protected:
  ~StreamSession() override = default;
};

class StreamSessionManager : public rtcbase::RefCountInterface {
 public:
  static rtcbase::scoped_refptr<StreamSessionManager> Create();

  // 1 MCU room, 2 otherwise; 1008 for any other value.
  virtual int setMode(int mode) = 0;
  virtual int mode() const = 0;
  // A new session in the current mode; 0.
  virtual int createSession(rtcbase::scoped_refptr<StreamSession>& session) = 0;

 protected:
  ~StreamSessionManager() override = default;
};

}  // namespace rtcimp
