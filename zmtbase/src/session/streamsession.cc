/*
 * Keeps the books on one participant's streams in a room and trades publication messages about
 * them over a signalling channel. Public calls check their arguments and either change the state
 * under mu_ right away or post the work to the session's thread, which updates the maps, sends a
 * message and then reports to a sink. Frames from the channel take the same road: the tap hands
 * them over, onChannelFrame picks the relevant ones and handlePacket treats them on that thread.
 * Neither a sink nor a channel is called with mu_ held, so both may call back in.
 */
#include "zmtbase/streamsession.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "room_cmd.pb.h"
#include "sessioninternal.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/streamsessionhooks.h"

namespace rtcimp {

namespace {

using qorin::zmt::AudioCodecInst;
using qorin::zmt::CameraCapability;
using qorin::zmt::IVideoRender;
using qorin::zmt::MediaStats;
using qorin::zmt::RoomStats;

// Exact, lower-case names only; any other text gives media_none, which getSubscribedStreams
// refuses.
int kindOfText(const std::string& kind) {
  if (kind == "audio") return media_audio;
  if (kind == "video") return media_video;
  if (kind == "screen") return media_screen;
  return media_none;
}

// Inverse of kindOfMediaType for audio, video and screen; other values fall back to video in both
// directions.
room_pdu::MediaType mediaTypeOfKind(int kind) {
  switch (kind) {
    case media_audio:
      return room_pdu::audio;
    case media_screen:
      return room_pdu::desktop;
    default:
      return room_pdu::video;
  }
}

int kindOfMediaType(int type) {
  switch (type) {
    case room_pdu::audio:
      return media_audio;
    case room_pdu::desktop:
      return media_screen;
    default:
      return media_video;
  }
}

// True when a test has fixed the result of this operation, and only then is code to be read. Most
// callers return it at once, before checking arguments or changing state.
bool scripted(const char* op, int* code) { return StreamSessionTestHooks::scriptedResult(op, code); }

class StreamSessionImp;

// Listens on a signalling channel for a stream session. The channel may call
// it for a while after removeListener, so the tap outlives the session: it is
// kept by the channel (or, for a foreign channel, for good) and only forgets
// its session when that closes.
class ChannelTap : public SignalChannel::Listener {
 public:
  explicit ChannelTap(StreamSessionImp* session) : session_(session) {}
  void detach() {
    // OnReceive holds this lock for its whole call, so when detach returns no frame is inside the
    // session and later ones find null.
    std::lock_guard<std::mutex> g(mu_);
    session_ = nullptr;
  }
  void OnStateChange(SignalChannel*, int) override {}
  void OnReceive(SignalChannel* channel, const char* data, int length) override;

 private:
  std::mutex mu_;
  StreamSessionImp* session_;
};

class StreamSessionImp : public StreamSession {
 public:
  explicit StreamSessionImp(int mode) : mode_(mode), invoker_(this) {
    thread_ = new rtcbase::RtThread();
    thread_->SetName("zmt stream session");
    thread_->Start();
    ZMT_LOG(2) << "StreamSession: created mode=" << mode << " this=" << this;
  }

  // Off the session's thread the loop is stopped first and its object deleted after that. On it,
  // deleting would destroy the thread object whose loop is still running this very call.
  ~StreamSessionImp() override {
    close();
    if (thread_->isCurrent()) {
      // The last reference went inside a report: the loop ends once that report
      // returns, and its thread object is left to it.
      thread_->Stop();
      ZMT_LOG(3) << "StreamSession: released on its own thread this=" << this;
    } else {
      invoker_.Clear();
      thread_->Stop();
      delete thread_;
    }
    ZMT_LOG(2) << "StreamSession: destroyed this=" << this;
  }

  // Forced state of the test hooks.
  void forceState(int state) {
    {
      // A closed session keeps its state and reports nothing. The lock is released before the
      // report is queued.
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return;
      state_ = state;
    }
    reportState(state);
  }

  // ---- connection ----

  int init(int nodeId, const std::string& roomToken, bool mcu, bool dtls, const std::string& setup,
           const std::string& iceUfrag, const std::string& icePwd, const std::string& fingerprint,
           const std::string& transport, const std::string& audioCodec) override {
    int code;
    if (scripted("init", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    // 0 stands for no node id yet: announce then sends nothing, and startPublish accepts streams
    // of any node.
    node_ = nodeId;
    room_token_ = roomToken;
    mcu_ = mcu;
    dtls_ = dtls;
    setup_ = setup;
    ice_ufrag_ = iceUfrag;
    ice_pwd_ = icePwd;
    fingerprint_ = fingerprint;
    transport_ = transport;
    audio_codec_ = audioCodec;
    ZMT_LOG(2) << "StreamSession: init nodeId=" << nodeId << " mcu=" << mcu << " dtls=" << dtls
               << " transport=" << transport << " codec=" << audioCodec << " this=" << this;
    return kSessionOk;
  }

  int setSignalInfo(const std::string& info, bool flag) override {
    int code;
    if (scripted("setSignalInfo", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    signal_info_ = info;
    signal_flag_ = flag;
    return kSessionOk;
  }

  int addIceServer(const IceServer&) override {
    int code;
    if (scripted("addIceServer", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    ++ice_servers_;
    return kSessionOk;
  }

  int setRemoteCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) override {
    int code;
    if (scripted("setRemoteCandidate", &code)) return code;
    if (candidate.empty()) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    // One line per candidate, in order of arrival: mid "audio" with index 0 becomes "audio|0|" and
    // the candidate text.
    candidates_.push_back(sdpMid + "|" + std::to_string(sdpMLineIndex) + "|" + candidate);
    return kSessionOk;
  }

  int setSignalChannel(SignalChannel* channel) override {
    int code;
    if (scripted("setSignalChannel", &code)) return code;
    rtcbase::scoped_refptr<SignalChannel> old;
    std::shared_ptr<ChannelTap> oldTap;
    std::shared_ptr<ChannelTap> tap;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Once closed there is no channel left to remove, so null succeeds while a real channel is
      // refused.
      if (closed_) return channel ? kWrongState : kSessionOk;
      // Setting the same channel again must not register a second tap or announce everything
      // twice.
      if (channel_.get() == channel) return kSessionOk;
      old = channel_;
      oldTap = tap_;
      channel_ = channel;
      if (channel) tap_ = std::make_shared<ChannelTap>(this);
      tap = tap_;
    }
    // Unregister first, then detach: a frame that still slips through either finishes before
    // detach returns or finds no session. All channel calls here come after mu_ is released.
    if (old) old->removeListener(oldTap.get());
    if (oldTap) oldTap->detach();
    if (channel) {
      // The tap must be kept before it is registered, because the channel may call it from then
      // on, even after this session has gone.
      keepTap(channel, tap);
      channel->addListener(tap.get());
      // Whoever listens on the new channel learns of the own publications again.
      announceAll(0);
    }
    return kSessionOk;
  }

  // connect and rejoin share one path and differ in the operation name given to the hooks and the
  // log.
  int connect(ConnectionSink* sink, bool flag) override { return startConnection("connect", sink, flag); }
  int rejoin(ConnectionSink* sink, bool flag) override { return startConnection("rejoin", sink, flag); }

  int reconnect() override {
    int code;
    if (scripted("reconnect", &code)) return code;
    {
      std::lock_guard<std::mutex> g(mu_);
      // There must have been a connect or rejoin, whose sink and flag are used again. stop does
      // not reset this, so a stopped session may reconnect.
      if (closed_ || !connected_once_) return kWrongState;
    }
    runConnection();
    return kSessionOk;
  }

  int stop() override {
    int code;
    if (scripted("stop", &code)) return code;
    std::vector<std::pair<MediaId, uint32_t>> own;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Copied first, because announce takes mu_ itself and the mutex is not recursive. remote_
      // stays, so the streams of others are still known after a stop.
      for (auto& p : published_) own.push_back({p.first, p.second});
      published_.clear();
      subscribed_.clear();
      previews_.clear();
      // Also voids a connection result still in the queue, since runConnection applies one only
      // while the state is stream_connecting. No state report is made for a stop.
      if (state_ != stream_init) state_ = stream_init;
    }
    for (auto& p : own) announce(room_pdu::UNPUB_ROOM_RESOURCE_MSG, p.first, p.second, 0);
    ZMT_LOG(2) << "StreamSession: stop this=" << this;
    return kSessionOk;
  }

  // Waits for a report that is running, except when called from inside one, where it would wait
  // for itself. Afterwards no sink is called any more, so a caller outside the session's thread
  // may free its sinks once this returns.
  int close() override {
    rtcbase::scoped_refptr<SignalChannel> channel;
    std::shared_ptr<ChannelTap> tap;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kSessionOk;
    }
    // Must come before channel_ is cleared, or the unpublish messages would have no way out.
    stop();
    {
      std::lock_guard<std::mutex> g(mu_);
      closed_ = true;
      state_ = stream_init;
      channel = channel_;
      channel_ = nullptr;
      tap = tap_;
      tap_.reset();
      // Queued work stops at closed_, and toSink finds no sink.
      conn_sink_ = nullptr;
      audio_sink_ = nullptr;
      video_sink_ = nullptr;
      screen_sink_ = nullptr;
    }
    if (channel && tap) channel->removeListener(tap.get());
    if (tap) tap->detach();  // waits for a frame being handed over right now
    // Wait for a report that is running now; the queued ones see closed_.
    if (!thread_->isCurrent()) thread_->Send([] { return 0; });
    ZMT_LOG(2) << "StreamSession: close this=" << this;
    return kSessionOk;
  }

  int state() const override {
    std::lock_guard<std::mutex> g(mu_);
    return state_;
  }

  int setAudioCodec(const std::string& name) override {
    int code;
    if (scripted("setAudioCodec", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    audio_codec_ = name;
    return kSessionOk;
  }

  int sendMessage(int type, int priority, int src, int dst, const std::string& body) override {
    int code;
    if (scripted("sendMessage", &code)) return code;
    rtcbase::scoped_refptr<SignalChannel> channel;
    {
      std::lock_guard<std::mutex> g(mu_);
      channel = channel_;
    }
    if (!channel) return kNetworkFailure;
    if (src < 0 || dst < 0 || body.empty()) return kIllegalArgument;
    // The number is cast to the protobuf enum below, so only values that the enum defines may
    // pass.
    if (!room_pdu::RoomPduType_IsValid(type)) return kIllegalArgument;
    room_pdu::Packet p;
    p.set_type(static_cast<room_pdu::RoomPduType>(type));
    p.set_priority(priority);
    p.set_src(src);
    p.set_dst(dst);
    p.set_body(body);
    // The partial form does not insist on required fields being set, unlike the plain one.
    std::string bytes = p.SerializePartialAsString();
    // The channel's own result is returned, so a frame refused by a full queue shows up here.
    return channel->send(bytes.data(), static_cast<int>(bytes.size()));
  }

  // ---- statistics and options ----

  int enableStats(bool enable) override {
    int code;
    if (scripted("enableStats", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    stats_enabled_ = enable;
    return kSessionOk;
  }

  const RoomStats& getRoomStats() override {
    // The counts are taken at the moment of the call. The reference points at a member that the
    // next call fills again, so copy the values to compare two moments.
    std::lock_guard<std::mutex> g(mu_);
    room_stats_.publishCount = static_cast<int>(published_.size());
    room_stats_.subscribeCount = static_cast<int>(subscribed_.size());
    room_stats_.transport = transport_;
    return room_stats_;
  }

  const MediaStats& getMediaStats(const std::string& deviceId) override {
    std::lock_guard<std::mutex> g(mu_);
    // Points into a map and holds only while mu_ is locked. An own stream wins over a subscribed
    // one with the same id.
    const MediaId* found = nullptr;
    for (auto& p : published_)
      if (p.first.id == deviceId) found = &p.first;
    for (auto& s : subscribed_)
      if (!found && s.first.id == deviceId) found = &s.first;
    // An unknown id gives one shared empty record, and no entry is made in media_stats_ for it.
    if (!found) return empty_media_stats_;
    MediaStats& st = media_stats_[deviceId];  // a map keeps its elements in place
    st.mediaId = found->toString();
    return st;
  }

  const MediaStats& getAudioStats() override {
    std::lock_guard<std::mutex> g(mu_);
    // Cleared first, so the id of a stream that was unpublished since the last call does not
    // remain. With several own audio streams the last in map order is shown.
    audio_stats_.mediaId.clear();
    for (auto& p : published_)
      if (p.first.kind == media_audio) audio_stats_.mediaId = p.first.toString();
    audio_stats_.codecName = audio_codec_;
    return audio_stats_;
  }

  int setOption(int option, const void* value) override {
    // The option decides what value must point to: an int for stream_option11, a bool for
    // stream_option12. The compiler cannot check this through void*, and getOption writes through
    // the same types.
    if (!value) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    if (option == stream_option11) {
      option11_ = *static_cast<const int*>(value);
      return kSessionOk;
    }
    if (option == stream_option12) {
      option12_ = *static_cast<const bool*>(value);
      return kSessionOk;
    }
    return kNotImplemented;
  }

  int getOption(int option, void* value) override {
    if (!value) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    if (option == stream_option11) {
      *static_cast<int*>(value) = option11_;
      return kSessionOk;
    }
    if (option == stream_option12) {
      *static_cast<bool*>(value) = option12_;
      return kSessionOk;
    }
    return kNotImplemented;
  }

  // ---- sinks ----

  void setAudioSink(ConnectionAudioSink* sink) override {
    std::lock_guard<std::mutex> g(mu_);
    // A queued report uses the sink set when its turn comes. One that has already read the old
    // pointer may still call it after this returns, so the old sink must outlive that call. The
    // two setters below work the same way.
    audio_sink_ = closed_ ? nullptr : sink;
  }
  void setVideoSink(ConnectionVideoSink* sink) override {
    std::lock_guard<std::mutex> g(mu_);
    video_sink_ = closed_ ? nullptr : sink;
  }
  void setScreenSink(ConnectionScreenSink* sink) override {
    std::lock_guard<std::mutex> g(mu_);
    screen_sink_ = closed_ ? nullptr : sink;
  }

  // ---- publishing ----

  int publishCamera(const MediaId& media, const qorin::zmt::Camera& camera) override {
    if (media.kind != media_video) return kIllegalArgument;
    return startPublish("publishCamera", media, camera.publishOptions.value());
  }

  int publishFakeCamera(const MediaId& media, const qorin::zmt::VideoDevice& device,
                        FakeVideoCapturer* capturer) override {
    if (media.kind != media_video && media.kind != media_screen) return kIllegalArgument;
    if (!capturer) return kIllegalArgument;
    return startPublish("publishFakeCamera", media, device.publishOptions.value());
  }

  int publishMicrophone(const MediaId& media) override {
    // A screen stream is accepted here as well; its result then goes to the screen sink, because
    // reportOwn goes by the kind.
    if (media.kind != media_audio && media.kind != media_screen) return kIllegalArgument;
    return startPublish("publishMicrophone", media, 0);
  }

  // The return value only says that the request was accepted. Whether the stream was published at
  // all, kSessionOk or kNotFound, comes later through the sink of its kind.
  int unpublish(const MediaId& media) override {
    if (!media.isValid() || media.kind < media_audio || media.kind > media_screen) return kIllegalArgument;
    int forced = 0;
    // The script is read now, not when the queued work runs, so it belongs to this call even if
    // the hooks change in between.
    bool isScripted = scripted("unpublish", &forced);
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kWrongState;
    }
    post([this, media, isScripted, forced] {
      int result = forced;
      uint32_t options = 0;
      bool was = false;
      // A scripted result is only reported: published_ stays as it is and no message goes out,
      // since was remains false.
      if (!isScripted) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = published_.find(media);
        if (it != published_.end()) {
          was = true;
          // Taken before the entry goes, because the message to the room carries the options too.
          options = it->second;
          published_.erase(it);
        }
        result = was ? kSessionOk : kNotFound;
      }
      if (was) announce(room_pdu::UNPUB_ROOM_RESOURCE_MSG, media, options, 0);
      reportOwn(false, result, media);
    });
    return kSessionOk;
  }

  int switchScreen(const MediaId& from, const MediaId& to) override {
    int code;
    if (scripted("switchScreen", &code)) return code;
    // Both ends must be screen streams; switchMedia is the same for two video streams.
    if (!from.isValid() || !to.isValid() || from.kind != media_screen || to.kind != media_screen) return kIllegalArgument;
    return moveOwn(from, to);
  }

  int setBitrateRange(const MediaId& media, int minBps, int maxBps) override {
    int code;
    if (scripted("setBitrateRange", &code)) return code;
    // Both limits may be equal, and 0 to 0 passes. The range is stored whether or not the stream
    // is published, so it can be set beforehand.
    if (!media.isValid() || minBps < 0 || maxBps < minBps) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    bitrates_[media] = {minBps, maxBps};
    return kSessionOk;
  }

  int setCaptureCapability(const MediaId& media, int, CameraCapability capability) override {
    int code;
    if (scripted("setCaptureCapability", &code)) return code;
    if (!media.isValid()) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    capabilities_[media] = capability;
    return kSessionOk;
  }

  // Answers with what setCaptureCapability stored for this stream. With nothing stored it returns
  // kNotFound and leaves capability untouched.
  int getRealCaptureCapability(const MediaId& media, CameraCapability& capability) override {
    int code;
    if (scripted("getRealCaptureCapability", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    auto it = capabilities_.find(media);
    if (it == capabilities_.end()) return kNotFound;
    capability = it->second;
    return kSessionOk;
  }

  int muteVideo(const MediaId& media, bool mute) override { return setMuted("muteVideo", media, mute); }

  int switchMedia(const MediaId& from, const MediaId& to) override {
    int code;
    if (scripted("switchMedia", &code)) return code;
    if (!from.isValid() || !to.isValid() || from.kind != media_video || to.kind != media_video) return kIllegalArgument;
    return moveOwn(from, to);
  }

  // ---- subscribing ----

  int subscribeVideo(const MediaId& media, qorin::zmt::StreamType stream) override {
    if (media.kind != media_video) return kIllegalArgument;
    return startSubscribe("subscribeVideo", media, static_cast<int>(stream));
  }

  int subscribeAudio(const MediaId& media) override {
    if (media.kind != media_audio && media.kind != media_screen) return kIllegalArgument;
    return startSubscribe("subscribeAudio", media, 0);
  }

  // Runs like unpublish, with the outcome in a later report, but the message goes to the node that
  // owns the stream and not to the whole room.
  int unsubscribe(const MediaId& media) override {
    if (!media.isValid() || media.kind < media_audio || media.kind > media_screen) return kIllegalArgument;
    int forced = 0;
    bool isScripted = scripted("unsubscribe", &forced);
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kWrongState;
    }
    post([this, media, isScripted, forced] {
      int result = forced;
      bool was = false;
      if (!isScripted) {
        std::lock_guard<std::mutex> g(mu_);
        // erase returns the number of entries removed, so a second unsubscribe reports kNotFound
        // and sends nothing.
        was = subscribed_.erase(media) > 0;
        result = was ? kSessionOk : kNotFound;
      }
      if (was) announce(room_pdu::UNSUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
      reportSubscription(false, result, media);
    });
    return kSessionOk;
  }

  bool isSubscribed(const MediaId& media) override {
    std::lock_guard<std::mutex> g(mu_);
    return subscribed_.count(media) > 0;
  }

  int getSubscribedStreams(std::vector<MediaId>& out, const std::string& kind) override {
    // Matches are appended and out is not cleared, so one vector can collect several kinds.
    int k = kindOfText(kind);
    if (k == media_none) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    for (auto& s : subscribed_)
      if (s.first.kind == k) out.push_back(s.first);
    return kSessionOk;
  }

  int getSubscribedMedias(std::vector<MediaId>& out, const std::string& kind) override {
    return getSubscribedStreams(out, kind);
  }

  // ---- preview and render ----

  int previewCamera(const MediaId& media, PublishVideoOptions options, IVideoRender* render,
                    FakeVideoCapturer* capturer) override {
    int code;
    if (scripted("previewCamera", &code)) return code;
    if (!media.isValid() || (media.kind != media_video && media.kind != media_screen)) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    previews_[media] = options.value();
    // A null render leaves an earlier one attached to this stream in place.
    if (render) renders_[media] = render;
    return kSessionOk;
  }

  int unpreviewCamera(const MediaId& media) override {
    int code;
    if (scripted("unpreviewCamera", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    // Only the preview entry goes; the render stays until one of the detach calls.
    return previews_.erase(media) > 0 ? kSessionOk : kNotFound;
  }

  bool isInPreview(const MediaId& media) override {
    std::lock_guard<std::mutex> g(mu_);
    return previews_.count(media) > 0;
  }

  bool isPreviewing(const MediaId& media) override {
    std::lock_guard<std::mutex> g(mu_);
    // Narrower than isInPreview: a camera that is previewed and also published is in preview but
    // not previewing.
    return previews_.count(media) > 0 && published_.count(media) == 0;
  }

  bool isPublished(const MediaId& media) override {
    std::lock_guard<std::mutex> g(mu_);
    // Covers own streams and those that other participants have announced.
    return published_.count(media) > 0 || remote_.count(media) > 0;
  }

  int attachRender(const MediaId& media, IVideoRender* render) override {
    int code;
    if (scripted("attachRender", &code)) return code;
    if (!media.isValid() || !render) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    // A stream has one render, so a new one replaces the old. The pointer is not owned: whoever
    // attached it must detach it before freeing it.
    renders_[media] = render;
    return kSessionOk;
  }

  int detachRender(IVideoRender* render) override {
    int code;
    if (scripted("detachRender", &code)) return code;
    if (!render) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    bool found = false;
    // One render may serve several streams, so the whole map is searched. erase returns the next
    // element, since the erased iterator must not be advanced.
    for (auto it = renders_.begin(); it != renders_.end();) {
      if (it->second == render) {
        it = renders_.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found ? kSessionOk : kNotFound;
  }

  int detachMediaRender(const MediaId& media) override {
    int code;
    if (scripted("detachMediaRender", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    return renders_.erase(media) > 0 ? kSessionOk : kNotFound;
  }

  IVideoRender* getRender(const MediaId& media) override {
    std::lock_guard<std::mutex> g(mu_);
    auto it = renders_.find(media);
    return it == renders_.end() ? nullptr : it->second;
  }

  // ---- screen capture ----

  int setExcludedWindows(const std::vector<qorin::zmt::WindowId>& windows) override {
    int code;
    if (scripted("setExcludedWindows", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    excluded_ = windows;
    return kSessionOk;
  }

  int setStreamExcludedWindows(const MediaId& media, const std::vector<qorin::zmt::WindowId>& windows) override {
    int code;
    if (scripted("setStreamExcludedWindows", &code)) return code;
    if (!media.isValid()) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    stream_excluded_[media] = windows;
    return kSessionOk;
  }

  int setAnnotationCapture(const MediaId& media, AnnotationCapture* capture) override {
    int code;
    if (scripted("setAnnotationCapture", &code)) return code;
    if (!media.isValid()) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    // Null removes the entry instead of storing a null pointer.
    if (capture) {
      annotation_[media] = capture;
    } else {
      annotation_.erase(media);
    }
    return kSessionOk;
  }

  // ---- audio ----

  int muteAudio(const MediaId& media, bool mute) override { return setMuted("muteAudio", media, mute); }

  int setSpeakerMute(bool mute) override {
    int code;
    if (scripted("setSpeakerMute", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    speaker_muted_ = mute;
    return kSessionOk;
  }

  int enableAudioLevel(bool enable) override {
    int code;
    if (scripted("enableAudioLevel", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    audio_level_ = enable;
    return kSessionOk;
  }

  // Own streams are searched before subscribed ones. 0 means that no audio stream has this id.
  int getAudioLevelNodeId(const std::string& entryId) override {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& p : published_)
      if (p.first.kind == media_audio && p.first.id == entryId) return p.first.nodeId;
    for (auto& s : subscribed_)
      if (s.first.kind == media_audio && s.first.id == entryId) return s.first.nodeId;
    return 0;
  }

  int subscribeRemoteAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                               const AudioCodecInst&) override {
    // The prefix keeps the three sorts of listener apart in one map: user "7" may have "remote:7",
    // "local:7" and "mixed:7" at once. The stream is not part of the key, so a second remote
    // subscription for the same user replaces the first.
    return addTap("subscribeRemoteAudioData", "remote:" + userId, listener);
  }
  int subscribeLocalAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                              const AudioCodecInst&) override {
    return addTap("subscribeLocalAudioData", "local:" + userId, listener);
  }
  int subscribeMixedAudioData(const std::string& userId, IAudioDataListener* listener,
                              const AudioCodecInst&) override {
    return addTap("subscribeMixedAudioData", "mixed:" + userId, listener);
  }
  int unsubscribeRemoteAudioData(const MediaId&, const std::string& userId) override {
    return removeTap("unsubscribeRemoteAudioData", "remote:" + userId);
  }
  int unsubscribeLocalAudioData(const std::string& userId) override {
    return removeTap("unsubscribeLocalAudioData", "local:" + userId);
  }
  int unsubscribeMixedAudioData(const std::string& userId) override {
    return removeTap("unsubscribeMixedAudioData", "mixed:" + userId);
  }

  // ---- video mixer ----

  int setMixerDataListener(IVideoRender* render) override {
    int code;
    if (scripted("setMixerDataListener", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    mixer_render_ = render;
    return kSessionOk;
  }
  int setMixerMainVideo(const MediaId& media) override {
    int code;
    if (scripted("setMixerMainVideo", &code)) return code;
    if (!media.isValid()) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    mixer_main_ = media;
    return kSessionOk;
  }
  int setMixerVideoSize(int width, int height, const std::string& background) override {
    int code;
    if (scripted("setMixerVideoSize", &code)) return code;
    if (width <= 0 || height <= 0) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    mixer_width_ = width;
    mixer_height_ = height;
    mixer_background_ = background;
    return kSessionOk;
  }
  int addMixerOverlayVideo(const MediaId& media, int zorder, float, float, float, float) override {
    return putOverlay("addMixerOverlayVideo", media, zorder, true);
  }
  int addMixerOverlayVideoPixel(const MediaId& media, int zorder, int, int, int, int) override {
    return putOverlay("addMixerOverlayVideoPixel", media, zorder, true);
  }
  int updateMixerOverlayVideo(const MediaId& media, int zorder, float, float, float, float) override {
    return putOverlay("updateMixerOverlayVideo", media, zorder, false);
  }
  int updateMixerOverlayVideoPixel(const MediaId& media, int zorder, int, int, int, int) override {
    return putOverlay("updateMixerOverlayVideoPixel", media, zorder, false);
  }
  int removeMixerOverlayVideo(const MediaId& media) override {
    int code;
    if (scripted("removeMixerOverlayVideo", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    return overlays_.erase(media) > 0 ? kSessionOk : kNotFound;
  }
  int clearMixerVideos() override {
    int code;
    if (scripted("clearMixerVideos", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    overlays_.clear();
    // The main video goes too, while the size and background of the mixer stay.
    mixer_main_ = MediaId();
    return kSessionOk;
  }

  // ---- local recording ----

  int createRecorder(void* streamOut, std::string& recorderId, bool) override {
    int code;
    if (scripted("createRecorder", &code)) return code;
    if (!streamOut) return kIllegalArgument;
    return newRecorder(recorderId);
  }
  int createRecorder(const std::string& filePath, std::string& recorderId, bool) override {
    // Both forms of createRecorder ask the hooks under the same name, so one script covers both.
    int code;
    if (scripted("createRecorder", &code)) return code;
    if (filePath.empty()) return kIllegalArgument;
    return newRecorder(recorderId);
  }
  int selectVideo4Recorder(const std::string& recorderId, const MediaId& media) override {
    return selectFor("selectVideo4Recorder", recorderId, media.isValid());
  }
  int selectAudio4Recorder(const std::string& recorderId, const MediaId& media) override {
    return selectFor("selectAudio4Recorder", recorderId, media.isValid());
  }
  int selectAllAudio4Recorder(const std::string& recorderId) override {
    return selectFor("selectAllAudio4Recorder", recorderId, true);
  }
  int selectAllAudioWithoutMe4Recorder(const std::string& recorderId) override {
    return selectFor("selectAllAudioWithoutMe4Recorder", recorderId, true);
  }
  int stopRecorder(const std::string& recorderId) override {
    int code;
    if (scripted("stopRecorder", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    return recorders_.erase(recorderId) > 0 ? kSessionOk : kNotFound;
  }
  int stopRecorderAll() override {
    int code;
    if (scripted("stopRecorderAll", &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    recorders_.clear();
    return kSessionOk;
  }

  // A frame of the channel (from its tap, on the channel's thread): the other
  // sessions' publication messages and the membership changes are handled on
  // the session's own thread.
  void onChannelFrame(const char* data, int length) {
    room_pdu::Packet p;
    // The first test is a number range and relies on the enum keeping the publish, unpublish,
    // subscribe and unsubscribe messages next to each other. Bytes that do not parse are dropped
    // without a report.
    bool wanted = p.ParsePartialFromArray(data, length) &&
                  ((p.type() >= room_pdu::PUB_ROOM_RESOURCE_MSG && p.type() <= room_pdu::UNSUB_ROOM_RESOURCE_MSG) ||
                   p.type() == room_pdu::USER_INFO_MSG || p.type() == room_pdu::USER_MSG);
    // The parsed packet is copied into the task, because data belongs to the channel and is only
    // good during this call.
    if (wanted) post([this, p] { handlePacket(p); });
  }

 private:
  struct Overlay {
    int zorder = 0;
  };

  static void keepTap(SignalChannel* channel, const std::shared_ptr<ChannelTap>& tap) {
    // A session channel keeps the tap for as long as its own thread can call it.
    if (RetainForReports(channel, tap)) return;
    static std::mutex mu;
    // Allocated and not deleted, so that no destructor at program exit frees a tap which a channel
    // thread might still call.
    static auto* kept = new std::vector<std::shared_ptr<ChannelTap>>();  // a foreign channel: kept for good
    std::lock_guard<std::mutex> g(mu);
    kept->push_back(tap);
  }

  // Queues f on the session thread, where it runs unless the session closed.
  template <class F>
  void post(F f) {
    // f runs without mu_ and has to lock for itself. If close sets closed_ just after the check,
    // it still waits for this f before it returns.
    invoker_.DoInvoke(thread_, [this, f] {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_) return;
      }
      f();
    });
  }

  // Runs f with the sink registered when the report's turn comes, if any.
  template <class Sink, class F>
  void toSink(Sink* StreamSessionImp::*member, const F& f) {
    // The member pointer lets one function serve all four sinks. The sink is called after the lock
    // is released, so it may use the session again without a deadlock.
    Sink* sink;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return;
      sink = this->*member;
    }
    if (sink) f(sink);
  }

  void reportState(int state) {
    // The value is carried along, so each change is reported as it was, even if state_ has moved
    // on before the report runs.
    post([this, state] {
      toSink(&StreamSessionImp::conn_sink_, [state](ConnectionSink* s) { s->onStateChange(state); });
    });
  }

  int startConnection(const char* op, ConnectionSink* sink, bool flag) {
    int code;
    if (scripted(op, &code)) return code;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kWrongState;
      // Set before runConnection, so the first stream_connecting already reaches the new sink.
      // Null is accepted and means no reports.
      conn_sink_ = sink;
      conn_flag_ = flag;
      connected_once_ = true;
    }
    ZMT_LOG(2) << "StreamSession: " << op << " flag=" << flag << " this=" << this;
    runConnection();
    return kSessionOk;
  }

  // 1 now; then 2 (or 4, or nothing, as the hooks say) on the session thread.
  void runConnection() {
    int mode = StreamSessionTestHooks::connectMode();
    {
      std::lock_guard<std::mutex> g(mu_);
      state_ = stream_connecting;
      // Makes results of earlier runs stale. If connect (1) is followed by reconnect (2) before
      // the thread gets to the first result, that one compares 1 with 2 and returns, and a single
      // stream_connected is reported.
      ++connect_gen_;
    }
    reportState(stream_connecting);
    if (mode == StreamSessionTestHooks::cm_never) return;
    int target = mode == StreamSessionTestHooks::cm_fail ? stream_failed : stream_connected;
    uint64_t gen;
    {
      std::lock_guard<std::mutex> g(mu_);
      gen = connect_gen_;
    }
    post([this, target, gen] {
      {
        std::lock_guard<std::mutex> g(mu_);
        // The state test catches a stop or a forced state that came between without a new run.
        if (gen != connect_gen_ || state_ != stream_connecting) return;
        state_ = target;
      }
      // This is already the session's thread, so the sink is called directly instead of being
      // queued again.
      toSink(&StreamSessionImp::conn_sink_, [target](ConnectionSink* s) { s->onStateChange(target); });
    });
  }

  int startPublish(const char* op, const MediaId& media, uint32_t options) {
    if (!media.isValid()) return kIllegalArgument;
    int forced = 0;
    bool isScripted = scripted(op, &forced);
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kWrongState;
      // A stream under another node's id would be ignored by the receivers, who compare the owner
      // with the sender.
      if (node_ != 0 && media.nodeId != node_) return kIllegalArgument;  // only own streams
    }
    ZMT_LOG(2) << "StreamSession: " << op << " " << media.toString() << " this=" << this;
    post([this, media, options, isScripted, forced] {
      // Unlike unpublish, a scripted success goes the full way: the stream is recorded and
      // announced. Only a scripted failure leaves published_ alone.
      int result = isScripted ? forced : kSessionOk;
      if (result == kSessionOk) {
        {
          std::lock_guard<std::mutex> g(mu_);
          // Publishing the same stream again replaces its options and announces them anew.
          published_[media] = options;
        }
        announce(room_pdu::PUB_ROOM_RESOURCE_MSG, media, options, 0);
      }
      // Comes after the map and the message, so a sink that calls isPublished from its callback
      // sees the stream.
      reportOwn(true, result, media);
    });
    return kSessionOk;
  }

  // The kind picks the sink, whatever call started the stream. Runs on the session's thread
  // without mu_.
  void reportOwn(bool publish, int result, const MediaId& media) {
    int node = media.nodeId;
    const std::string& id = media.id;
    switch (media.kind) {
      case media_audio:
        toSink(&StreamSessionImp::audio_sink_, [&](ConnectionAudioSink* s) {
          publish ? s->onPublishAudio(result, node, id) : s->onUnpublishAudio(result, node, id);
        });
        break;
      case media_video:
        toSink(&StreamSessionImp::video_sink_, [&](ConnectionVideoSink* s) {
          publish ? s->onPublishVideo(result, node, id) : s->onUnpublishVideo(result, node, id);
        });
        break;
      case media_screen:
        toSink(&StreamSessionImp::screen_sink_, [&](ConnectionScreenSink* s) {
          publish ? s->onPublishScreen(result, node, id) : s->onUnpublishScreen(result, node, id);
        });
        break;
      default:
        break;
    }
  }

  int startSubscribe(const char* op, const MediaId& media, int stream) {
    if (!media.isValid()) return kIllegalArgument;
    int forced = 0;
    bool isScripted = scripted(op, &forced);
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kWrongState;
    }
    ZMT_LOG(2) << "StreamSession: " << op << " " << media.toString() << " stream=" << stream << " this=" << this;
    post([this, media, stream, isScripted, forced] {
      int result = forced;
      if (!isScripted) {
        std::lock_guard<std::mutex> g(mu_);
        // Only streams announced by others can be subscribed. Looking here and not in the call
        // lets publication messages queued before it count.
        result = remote_.count(media) ? kSessionOk : kNotFound;
      }
      if (result == kSessionOk) {
        {
          // A second lock is enough: remote_ changes only on this thread, so the stream cannot
          // vanish between the two. The lock must end before announce takes it.
          std::lock_guard<std::mutex> g(mu_);
          subscribed_[media] = stream;
        }
        // Goes to the owner alone, who keeps the list of subscribers for its stream.
        announce(room_pdu::SUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
      }
      reportSubscription(true, result, media);
    });
    return kSessionOk;
  }

  // Same choice by kind as reportOwn, for the results of subscribe and unsubscribe.
  void reportSubscription(bool subscribe, int result, const MediaId& media) {
    int node = media.nodeId;
    const std::string& id = media.id;
    switch (media.kind) {
      case media_audio:
        toSink(&StreamSessionImp::audio_sink_, [&](ConnectionAudioSink* s) {
          subscribe ? s->onSubscriptionAudio(result, node, id) : s->onUnSubscriptionAudio(result, node, id);
        });
        break;
      case media_video:
        toSink(&StreamSessionImp::video_sink_, [&](ConnectionVideoSink* s) {
          subscribe ? s->onSubscriptionVideoResult(result, node, id) : s->onUnSubscriptionVideoResult(result, node, id);
        });
        break;
      case media_screen:
        toSink(&StreamSessionImp::screen_sink_, [&](ConnectionScreenSink* s) {
          subscribe ? s->onSubscriptionScreenResult(result, node, id)
                    : s->onUnSubscriptionScreenResult(result, node, id);
        });
        break;
      default:
        break;
    }
  }

  void reportRemote(bool publish, const MediaId& media, uint32_t options) {
    int node = media.nodeId;
    const std::string& id = media.id;
    // Remote audio causes no report here, though remote_ holds it and subscribeAudio can find it.
    // The options are passed on for video only.
    if (media.kind == media_video) {
      toSink(&StreamSessionImp::video_sink_, [&](ConnectionVideoSink* s) {
        publish ? s->onRemotePublishVideo(node, id, PublishVideoOptions(options)) : s->onRemoteUnpublishVideo(node, id);
      });
    } else if (media.kind == media_screen) {
      toSink(&StreamSessionImp::screen_sink_, [&](ConnectionScreenSink* s) {
        publish ? s->onRemotePublishScreen(node, id) : s->onRemoteUnpublishScreen(node, id);
      });
    }
  }

  // Moves an own publication or preview to another device.
  int moveOwn(const MediaId& from, const MediaId& to) {
    // The stored options move along under the new id. One of the two maps is enough for success;
    // kNotFound means that from was neither published nor previewed.
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    bool moved = false;
    auto p = published_.find(from);
    if (p != published_.end()) {
      published_[to] = p->second;
      published_.erase(from);
      moved = true;
    }
    auto v = previews_.find(from);
    if (v != previews_.end()) {
      previews_[to] = v->second;
      previews_.erase(from);
      moved = true;
    }
    return moved ? kSessionOk : kNotFound;
  }

  int setMuted(const char* op, const MediaId& media, bool mute) {
    int code;
    if (scripted(op, &code)) return code;
    if (!media.isValid()) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    // Own and subscribed streams can both be muted, others not. Muting twice is the same as once,
    // because muted_ is a set.
    if (!published_.count(media) && !subscribed_.count(media)) return kNotFound;
    if (mute) {
      muted_.insert(media);
    } else {
      muted_.erase(media);
    }
    return kSessionOk;
  }

  int addTap(const char* op, const std::string& key, IAudioDataListener* listener) {
    int code;
    if (scripted(op, &code)) return code;
    if (!listener) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    taps_[key] = listener;
    return kSessionOk;
  }

  int removeTap(const char* op, const std::string& key) {
    int code;
    if (scripted(op, &code)) return code;
    std::lock_guard<std::mutex> g(mu_);
    return taps_.erase(key) > 0 ? kSessionOk : kNotFound;
  }

  int putOverlay(const char* op, const MediaId& media, int zorder, bool add) {
    int code;
    if (scripted(op, &code)) return code;
    // Layers run from 0 to 10, both included.
    if (!media.isValid() || zorder < 0 || zorder > 10) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    // An update needs an existing overlay, while adding one that is already there just changes its
    // layer.
    if (!add && !overlays_.count(media)) return kNotFound;
    overlays_[media].zorder = zorder;
    return kSessionOk;
  }

  int newRecorder(std::string& recorderId) {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    // The counter is not set back when recorders stop, so ids are not used twice: after recorder1
    // and recorder2 are stopped, the next is recorder3.
    recorderId = "recorder" + std::to_string(++recorder_count_);
    recorders_.insert(recorderId);
    return kSessionOk;
  }

  // The caller passes its own argument check as valid, so that a scripted result still comes
  // before it.
  int selectFor(const char* op, const std::string& recorderId, bool valid) {
    int code;
    if (scripted(op, &code)) return code;
    if (!valid) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    return recorders_.count(recorderId) ? kSessionOk : kNotFound;
  }

  // Tells the room (dst 0) or one node about an own stream, or asks its owner.
  void announce(room_pdu::RoomPduType type, const MediaId& media, uint32_t options, int dst) {
    rtcbase::scoped_refptr<SignalChannel> channel;
    int node;
    {
      // The copied reference keeps the channel alive through the send below, even if another
      // thread replaces it or closes the session meanwhile.
      std::lock_guard<std::mutex> g(mu_);
      channel = channel_;
      node = node_;
    }
    // Without a channel or a node id the message is skipped, not stored. Publications stay in
    // published_, and setSignalChannel announces them when a channel arrives.
    if (!channel || node == 0) return;
    room_pdu::RoomResourceInfo info;
    info.set_resource_id(media.id);
    info.set_owner_id(media.nodeId);
    room_pdu::MediaStream* stream = info.mutable_stream();
    stream->set_stream_name(media.id);
    stream->set_type(mediaTypeOfKind(media.kind));
    // The message field is signed. The receiver casts back to uint32_t, so all 32 bits survive
    // even when the top one is set.
    info.set_publishqualities(static_cast<int32_t>(options));
    std::string body;
    switch (type) {
      case room_pdu::PUB_ROOM_RESOURCE_MSG: {
        room_pdu::PubRoomResourceMsg msg;
        *msg.mutable_info() = info;
        body = msg.SerializePartialAsString();
        break;
      }
      case room_pdu::UNPUB_ROOM_RESOURCE_MSG: {
        room_pdu::UnpubRoomResourceMsg msg;
        *msg.mutable_info() = info;
        body = msg.SerializePartialAsString();
        break;
      }
      case room_pdu::SUB_ROOM_RESOURCE_MSG: {
        room_pdu::SubRoomResourceMsg msg;
        *msg.mutable_info() = info;
        // Must equal the sender set as src below, because the owner drops a subscription whose two
        // node ids differ.
        msg.set_sub_node_id(node);
        body = msg.SerializePartialAsString();
        break;
      }
      case room_pdu::UNSUB_ROOM_RESOURCE_MSG: {
        room_pdu::UnsubRoomResourceMsg msg;
        *msg.mutable_info() = info;
        msg.set_sub_node_id(node);
        body = msg.SerializePartialAsString();
        break;
      }
      default:
        return;
    }
    room_pdu::Packet p;
    p.set_type(type);
    p.set_priority(0);
    p.set_src(node);
    p.set_dst(dst);
    p.set_body(body);
    std::string bytes = p.SerializePartialAsString();
    int rv = channel->send(bytes.data(), static_cast<int>(bytes.size()));
    // A failed send is logged and nothing more: the local maps keep the change, and the sink still
    // hears success.
    if (rv != 0) {
      ZMT_LOG(3) << "StreamSession: publication message type=" << type << " not sent, rv=" << rv;
    }
  }

  // Every own publication, to one node (or the whole room with 0).
  void announceAll(int dst) {
    std::vector<std::pair<MediaId, uint32_t>> own;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Collected first, since announce locks mu_ for every message.
      for (auto& p : published_) own.push_back({p.first, p.second});
    }
    for (auto& p : own) announce(room_pdu::PUB_ROOM_RESOURCE_MSG, p.first, p.second, dst);
  }

  void handlePacket(const room_pdu::Packet& p) {
    int self;
    {
      std::lock_guard<std::mutex> g(mu_);
      self = node_;
    }
    switch (p.type()) {
      case room_pdu::PUB_ROOM_RESOURCE_MSG:
      case room_pdu::UNPUB_ROOM_RESOURCE_MSG: {
        room_pdu::PubRoomResourceMsg msg;  // both carry the info as field 1
        msg.ParsePartialFromString(p.body());
        const room_pdu::RoomResourceInfo& info = msg.info();
        // Only the owner speaks for its streams.
        if (info.owner_id() != p.src() || p.src() == 0 || p.src() == self || info.resource_id().empty()) return;
        // The wire type is mapped back to a kind, so the same id sent as audio and as video gives
        // two separate streams.
        MediaId media(info.owner_id(), info.resource_id(), kindOfMediaType(info.stream().type()));
        uint32_t options = static_cast<uint32_t>(info.publishqualities());
        bool publish = p.type() == room_pdu::PUB_ROOM_RESOURCE_MSG;
        {
          std::lock_guard<std::mutex> g(mu_);
          if (publish) {
            // A repeated publication updates the options and is reported again.
            remote_[media] = options;
          } else {
            // An unpublish for a stream that is not known, or a second one, ends here without a
            // report.
            if (remote_.erase(media) == 0) return;
            // A subscription cannot outlast its stream. The sink learns of it through the
            // unpublish report and gets no separate unsubscription result.
            subscribed_.erase(media);
          }
        }
        reportRemote(publish, media, options);
        break;
      }
      case room_pdu::SUB_ROOM_RESOURCE_MSG:
      case room_pdu::UNSUB_ROOM_RESOURCE_MSG: {
        room_pdu::SubRoomResourceMsg msg;  // both carry info and sub_node_id as fields 1 and 2
        msg.ParsePartialFromString(p.body());
        // A node may subscribe or unsubscribe for itself only.
        if (msg.sub_node_id() != p.src()) return;
        MediaId media(msg.info().owner_id(), msg.info().resource_id(), kindOfMediaType(msg.info().stream().type()));
        std::lock_guard<std::mutex> g(mu_);
        // Requests about streams that are not published from here are ignored.
        if (!published_.count(media)) return;
        if (p.type() == room_pdu::SUB_ROOM_RESOURCE_MSG) {
          // A set, so a node that subscribes twice is counted once and one unsubscribe removes it.
          subscribers_[media].insert(p.src());
        } else {
          subscribers_[media].erase(p.src());
        }
        break;
      }
      case room_pdu::USER_INFO_MSG: {
        // Members that just arrived learn of the own publications.
        room_pdu::UserInfoMsg msg;
        msg.ParsePartialFromString(p.body());
        // Each listed member gets its own copy of all publications: 2 streams and 3 members make 6
        // messages. Node 0 must be skipped because as a destination it would mean the whole room.
        for (auto& u : msg.user())
          if (u.node_id() != 0 && u.node_id() != self) announceAll(u.node_id());
        break;
      }
      case room_pdu::USER_MSG: {
        // A member that left takes its streams with it.
        room_pdu::UserMsg msg;
        msg.ParsePartialFromString(p.body());
        // The notice must come from the member it speaks of, and one about this session's own node
        // is ignored.
        if (msg.node_id() != p.src() || p.src() == 0 || p.src() == self) return;
        if (msg.opt() != room_pdu::leave && msg.opt() != room_pdu::kickoff) return;
        std::vector<std::pair<MediaId, uint32_t>> gone;
        {
          std::lock_guard<std::mutex> g(mu_);
          for (auto it = remote_.begin(); it != remote_.end();) {
            if (it->first.nodeId == p.src()) {
              // Copied before the entry is erased, both for the reports below and because
              // it->first is gone after that.
              gone.push_back(*it);
              subscribed_.erase(it->first);
              it = remote_.erase(it);
            } else {
              ++it;
            }
          }
        }
        // The sinks are called once the map is complete and the lock is free, so a callback sees
        // none of the departed member's streams.
        for (auto& m : gone) reportRemote(false, m.first, m.second);
        break;
      }
      default:
        break;
    }
  }

  const int mode_;
  // A plain pointer because the destructor does not delete it in every case.
  rtcbase::RtThread* thread_;
  rtcbase::RtAsyncInvoker invoker_;

  // Guards the fields below. It is not recursive, so a method that holds it must not call
  // announce, post's tasks or toSink.
  mutable std::mutex mu_;
  bool closed_ = false;
  int state_ = stream_init;
  bool connected_once_ = false;
  // Number of the latest connection run; see runConnection.
  uint64_t connect_gen_ = 0;
  ConnectionSink* conn_sink_ = nullptr;
  bool conn_flag_ = false;
  ConnectionAudioSink* audio_sink_ = nullptr;
  ConnectionVideoSink* video_sink_ = nullptr;
  ConnectionScreenSink* screen_sink_ = nullptr;
  rtcbase::scoped_refptr<SignalChannel> channel_;
  std::shared_ptr<ChannelTap> tap_;

  int node_ = 0;
  std::string room_token_;
  bool mcu_ = false;
  bool dtls_ = false;
  std::string setup_;
  std::string ice_ufrag_;
  std::string ice_pwd_;
  std::string fingerprint_;
  std::string transport_;
  std::string audio_codec_;
  std::string signal_info_;
  bool signal_flag_ = false;
  int ice_servers_ = 0;
  std::vector<std::string> candidates_;

  bool stats_enabled_ = false;
  int option11_ = 0;
  bool option12_ = false;
  RoomStats room_stats_;
  std::map<std::string, MediaStats> media_stats_;
  MediaStats audio_stats_;
  // Returned by reference for unknown ids, so it has to live as long as the session.
  const MediaStats empty_media_stats_;

  std::map<MediaId, uint32_t> published_;  // own streams and their publish options
  // Changed by handlePacket alone, on the session's thread; other threads only read it.
  std::map<MediaId, uint32_t> remote_;     // other participants' streams
  std::map<MediaId, int> subscribed_;      // stream type for video
  // For each own stream, the ids of the nodes that subscribed to it.
  std::map<MediaId, std::set<int>> subscribers_;
  std::map<MediaId, uint32_t> previews_;
  // Not owned, like the listeners in taps_ and the captures in annotation_.
  std::map<MediaId, IVideoRender*> renders_;
  std::set<MediaId> muted_;
  std::map<MediaId, std::pair<int, int>> bitrates_;
  std::map<MediaId, CameraCapability> capabilities_;
  bool speaker_muted_ = false;
  bool audio_level_ = false;
  std::map<std::string, IAudioDataListener*> taps_;
  std::vector<qorin::zmt::WindowId> excluded_;
  std::map<MediaId, std::vector<qorin::zmt::WindowId>> stream_excluded_;
  std::map<MediaId, AnnotationCapture*> annotation_;
  IVideoRender* mixer_render_ = nullptr;
  MediaId mixer_main_;
  int mixer_width_ = 0;
  int mixer_height_ = 0;
  std::string mixer_background_;
  std::map<MediaId, Overlay> overlays_;
  std::set<std::string> recorders_;
  int recorder_count_ = 0;
};

void ChannelTap::OnReceive(SignalChannel*, const char* data, int length) {
  // Held during the call so that detach can wait for it. This stays short, because onChannelFrame
  // only parses and queues; no sink runs under this lock.
  std::lock_guard<std::mutex> g(mu_);
  if (session_) session_->onChannelFrame(data, length);
}

class StreamSessionManagerImp : public StreamSessionManager {
 public:
  int setMode(int mode) override {
    if (mode != 1 && mode != 2) return kIllegalArgument;
    std::lock_guard<std::mutex> g(mu_);
    // Applies to sessions created from now on; existing ones keep the mode they were built with.
    mode_ = mode;
    return kSessionOk;
  }

  int mode() const override {
    std::lock_guard<std::mutex> g(mu_);
    return mode_;
  }

  int createSession(rtcbase::scoped_refptr<StreamSession>& session) override {
    // RefCountedObject supplies the reference count, and the assignment takes the first reference.
    // A session that was in the variable before is released by it.
    session = new rtcbase::RefCountedObject<StreamSessionImp>(mode());
    return kSessionOk;
  }

 private:
  mutable std::mutex mu_;
  int mode_ = 1;
};

}  // namespace

rtcbase::scoped_refptr<StreamSessionManager> StreamSessionManager::Create() {
  return rtcbase::make_ref_counted<StreamSessionManagerImp>();
}

bool StreamSessionTestHooks::forceState(StreamSession* session, int state) {
  // Null or another implementation of StreamSession gives false and changes nothing. True does not
  // promise a change: a closed session ignores the forced state.
  auto* imp = dynamic_cast<StreamSessionImp*>(session);
  if (!imp) return false;
  imp->forceState(state);
  return true;
}

}  // namespace rtcimp
