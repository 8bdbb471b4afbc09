// The stream session's life, its media connection, and the sinks its reports
// go to.
#include <atomic>
#include <memory>

#include "codec/avlibraries.h"
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/threadwait.h"

namespace rtcimp {

namespace {
// close's runs of what its stop queued: a report queues at most a few more.
constexpr int kMaxClosingPasses = 8;
}  // namespace

StreamSessionImp::StreamSessionImp(int mode, std::unique_ptr<MediaTransport> transport)
    : mode_(mode), transport_(std::move(transport)), invoker_(this) {
  thread_ = new rtcbase::RtThread();
  thread_->SetName("zmt stream session");
  thread_->Start();
  media_.reset(new SessionMedia([this](const MediaId& m, int uses) { onLocalSourceEnded(m, uses); }));
  SessionNetMedia::Handlers handlers;
  handlers.streamEnded = [this](const MediaId& m) { post([this, m] { onSubscriptionEnded(m); }); };
  handlers.levels = [this](const rtcbase::AudioLevels& levels) { post([this, levels] { reportLevels(levels); }); };
  net_.reset(new SessionNetMedia(media_.get(), transport_.get(), std::move(handlers)));
  recorders_ = std::make_unique<SessionRecorders>(net_.get());
  ZMT_LOG(2) << "StreamSession: created mode=" << mode << " this=" << this;
}

StreamSessionImp::~StreamSessionImp() {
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

int StreamSessionImp::init(int nodeId, const std::string& roomToken, bool mcu, bool dtls, const std::string& setup,
                           const std::string& iceUfrag, const std::string& icePwd, const std::string& fingerprint,
                           const std::string& transport, const std::string& audioCodec) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return kWrongState;
  node_ = nodeId;
  room_token_ = roomToken;
  mcu_ = mcu;
  dtls_ = dtls;
  setup_ = setup;
  ice_ufrag_ = iceUfrag;
  ice_pwd_ = icePwd;
  fingerprint_ = fingerprint;
  transport_name_ = transport;
  audio_codec_ = audioCodec;
  ZMT_LOG(2) << "StreamSession: init nodeId=" << nodeId << " mcu=" << mcu << " dtls=" << dtls
             << " transport=" << transport << " codec=" << audioCodec << " this=" << this;
  return kOk;
}

int StreamSessionImp::setSignalInfo(const std::string& info, bool flag) {
  std::lock_guard<std::mutex> g(mu_);
  signal_info_ = info;
  signal_flag_ = flag;
  return kOk;
}

int StreamSessionImp::addIceServer(const IceServer&) {
  std::lock_guard<std::mutex> g(mu_);
  ++ice_servers_;
  return kOk;
}

int StreamSessionImp::setRemoteCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) {
  if (candidate.empty()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return kWrongState;
  candidates_.push_back(sdpMid + "|" + std::to_string(sdpMLineIndex) + "|" + candidate);
  return kOk;
}

int StreamSessionImp::connect(ConnectionSink* sink, bool flag) { return startConnection("connect", sink, flag); }

int StreamSessionImp::rejoin(ConnectionSink* sink, bool flag) { return startConnection("rejoin", sink, flag); }

int StreamSessionImp::reconnect() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || !connected_once_) return kWrongState;
  }
  runConnection();
  return kOk;
}

int StreamSessionImp::stop() {
  std::vector<std::shared_ptr<Publication>> own;
  std::vector<std::shared_ptr<Subscription>> subs;
  std::vector<std::unique_ptr<QueuedPublish>> cut;  // released outside the lock
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& p : publications_) own.push_back(p.second);
    // A publish queued behind an unpublish is answered 1016 after it, as a
    // request that waited for the server.
    for (auto& o : outgoing_) {
      if (!o.second.next) continue;
      cut.push_back(std::move(o.second.next));
      o.second.answers.push_back({true, kNetworkFailure});
    }
    for (auto& s : subscriptions_) subs.push_back(s.second);
    subscriptions_.clear();
    previews_.clear();
    state_ = stream_init;
    attempt_.clear();
  }
  // Each publication ends through its one end step: senders, capture, the room told.
  for (auto& pub : own) pub->end(Publication::kStopped);
  for (auto& sub : subs) sub->stop();
  // Requests still waiting for the server are answered 1016 on the session thread.
  transport_->disconnect();
  net_->stopAll();
  media_->stopAll();
  ZMT_LOG(2) << "StreamSession: stop this=" << this;
  return kOk;
}

int StreamSessionImp::close() {
  rtcbase::scoped_refptr<SignalChannel> channel;
  std::shared_ptr<ChannelTap> tap;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kOk;
  }
  stop();
  // What the stop answered (the requests still waiting for the server) is
  // queued on the session thread: it reaches the sinks before they go, and
  // so does what those reports queue in turn (an unpublish that waited for
  // its publish's answer). After the stop nothing else queues reports.
  if (!thread_->isCurrent() && rtcbase::MayWaitForOtherThread("StreamSession: close runs what its stop queued")) {
    for (int pass = 0; pass < kMaxClosingPasses; ++pass) {
      const uint64_t before = posts_.load(std::memory_order_acquire);
      runQueued();
      if (posts_.load(std::memory_order_acquire) == before) break;
    }
  }
  net_->detachHandlers();
  std::map<MediaId, Outgoing> outgoing;  // released outside the lock
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    outgoing.swap(outgoing_);
    alive_.clear();
    state_ = stream_init;
    channel = channel_;
    channel_ = nullptr;
    tap = tap_;
    tap_.reset();
    conn_sink_ = nullptr;
    audio_sink_ = nullptr;
    video_sink_ = nullptr;
    screen_sink_ = nullptr;
  }
  // No capture's end reaches this session any more, and no call runs into a
  // render it was given (each one under way is waited for).
  media_->close();
  recorders_->stopAll();
  if (channel && tap) channel->removeListener(tap.get());
  if (tap) tap->detach();  // waits for a frame being handed over right now
  // Wait for a report that is running now; the queued ones see the flag cleared.
  if (!thread_->isCurrent()) thread_->Send([] { return 0; });
  endThreads();
  ZMT_LOG(2) << "StreamSession: close this=" << this;
  return kOk;
}

void StreamSessionImp::endThreads() {
  // The close is the session's end: its threads end with it rather than with
  // its last reference, which a report, a render's call or a late caller may
  // drop later, on whatever thread. Nothing posted runs after the close
  // (alive_ is cleared), so the session's thread has no more work. A link
  // that a reconnection made after the stop's disconnect ends here too; none
  // starts after the close (runConnection).
  transport_->disconnect();
  net_->endThreads();
  if (thread_->isCurrent()) {
    // Inside a report: the loop ends once that report returns.
    thread_->Stop();
    return;
  }
  if (!rtcbase::MayWaitForOtherThread("StreamSession: its thread ends with the close")) {
    // Inside a render call nothing waits for an SDK thread: the destructor
    // joins it (elsewhere, capture/lifetime.h).
    return;
  }
  invoker_.Clear();
  thread_->Stop();
}

void StreamSessionImp::runQueued() {
  // A marker queued behind what is queued now; the caller waits for it by
  // sends, which the loop runs in their place in the queue, so the caller
  // serves sends made to it meanwhile (RtThread::Send), as close's own last
  // send does. A send that returns before the marker ran was served by a
  // session thread itself waiting in a send: the caller sends again.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  invoker_.DoInvoke(thread_, [ran] { ran->store(true, std::memory_order_release); });
  while (!ran->load(std::memory_order_acquire)) {
    if (thread_->Send([] { return 0; }) != 0) return;  // the thread takes no work any more
  }
}

int StreamSessionImp::state() const {
  std::lock_guard<std::mutex> g(mu_);
  return state_;
}

int StreamSessionImp::setAudioCodec(const std::string& name) {
  std::lock_guard<std::mutex> g(mu_);
  audio_codec_ = name;
  return kOk;
}

// ---- sinks ----

template <class Sink>
void StreamSessionImp::setSink(Sink* StreamSessionImp::*member, SinkSlot slot, Sink* sink) {
  std::unique_lock<std::mutex> lk(mu_);
  Sink* old = this->*member;
  this->*member = closed_ ? nullptr : sink;
  // What was heard before this sink was set reaches it, after whatever the
  // session's thread reports now.
  if (sink && !closed_ && sink != old && slot != slot_connection) {
    const int kind = slot == slot_audio ? media_audio : slot == slot_video ? media_video : media_screen;
    lk.unlock();
    post([this, kind] { reportUnreported(kind); });
    lk.lock();
  }
  // On the session's thread the report under way is the caller's own (or
  // none): waiting there would never end.
  if (!old || old == sink || thread_->isCurrent()) return;
  if (!rtcbase::MayWaitForOtherThread("StreamSession: a report to the replaced sink")) return;
  report_done_.wait(lk, [&] { return reporting_slot_ != slot || reporting_sink_ != static_cast<const void*>(old); });
}

void StreamSessionImp::setAudioSink(ConnectionAudioSink* sink) {
  setSink(&StreamSessionImp::audio_sink_, slot_audio, sink);
}

void StreamSessionImp::setVideoSink(ConnectionVideoSink* sink) {
  setSink(&StreamSessionImp::video_sink_, slot_video, sink);
}

void StreamSessionImp::setScreenSink(ConnectionScreenSink* sink) {
  setSink(&StreamSessionImp::screen_sink_, slot_screen, sink);
}

// ---- connection ----

void StreamSessionImp::reportOutcome(bool own, bool start, int result, const MediaId& media) {
  post([this, own, start, result, media] {
    if (own) {
      reportOwn(start, result, media);
    } else {
      reportSubscription(start, result, media);
    }
  });
}

void StreamSessionImp::forceState(int state) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    state_ = state;
    attempt_.clear();  // the transport's later word on the attempt is overruled
  }
  reportState(state);
}

void StreamSessionImp::reportState(int state) {
  post([this, state] {
    toSink(&StreamSessionImp::conn_sink_, slot_connection, [state](ConnectionSink* s) { s->onStateChange(state); });
  });
}

int StreamSessionImp::startConnection(const char* op, ConnectionSink* sink, bool flag) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
    conn_sink_ = sink;
    conn_flag_ = flag;
    connected_once_ = true;
  }
  ZMT_LOG(2) << "StreamSession: " << op << " flag=" << flag << " this=" << this;
  runConnection();
  return kOk;
}

// 1 now; then what the transport reports, on the session thread.
void StreamSessionImp::runConnection() {
  std::shared_ptr<const rtcbase::SafetyFlag::Flag> attempt;
  MediaTransportParams params;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    state_ = stream_connecting;
    attempt_.reset();
    attempt = attempt_.flag();
    params.nodeId = node_;
    params.roomToken = room_token_;
    params.signalInfo = signal_info_;
    params.transport = transport_name_;
  }
  reportState(stream_connecting);
  transport_->connect(params, [this, attempt](int state) {
    post([this, attempt, state] { onTransportState(attempt, state); });
  });
}

void StreamSessionImp::askServer(const std::vector<ServerRequest>& requests,
                                 std::function<void(int result, const std::vector<uint32_t>& streams)> done) {
  struct Pending {
    size_t left = 0;
    int result = kOk;
    std::vector<uint32_t> streams;
  };
  if (requests.empty()) {
    done(kOk, {});
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->left = requests.size();
  auto finish = std::make_shared<std::function<void(int, const std::vector<uint32_t>&)>>(std::move(done));
  for (const ServerRequest& request : requests) {
    // The answers are counted on the session thread, one at a time.
    request([this, pending, finish](int result, uint32_t stream) {
      post([pending, finish, result, stream] {
        if (result == kOk) {
          pending->streams.push_back(stream);
        } else if (pending->result == kOk) {
          pending->result = result;
        }
        if (--pending->left == 0) (*finish)(pending->result, pending->streams);
      });
    });
  }
}

void StreamSessionImp::onTransportState(const std::shared_ptr<const rtcbase::SafetyFlag::Flag>& attempt, int state) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!attempt->alive() || state_ == state) return;
    state_ = state;
  }
  // libavcodec starts loading once the media link is up, so that the first
  // remote picture does not wait for it, and not before: while the loader
  // maps it, it holds a lock that every thread's start takes (glibc's TLS
  // setup), and by now the join's threads run (this session's, the link's
  // and its resolver's).
  if (state == stream_connected) rtcbase::OpenAvCodecSoon();
  toSink(&StreamSessionImp::conn_sink_, slot_connection, [state](ConnectionSink* s) { s->onStateChange(state); });
}

}  // namespace rtcimp
