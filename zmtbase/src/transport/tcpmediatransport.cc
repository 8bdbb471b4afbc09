#include "tcpmediatransport.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "runtime/sparethreads.h"
#include "runtime/threadstarter.h"
#include "transport/closeonexecconnect.h"
#include "zmtbase/hostport.h"
#include "zmtbase/mediaframe.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/streamsession.h"

namespace rtcimp {

namespace mf = rtcbase::mediaframe;
using asio::ip::tcp;

namespace {

constexpr size_t kMaxSignalInfoBytes = 4096;
constexpr size_t kReadChunkBytes = 64 * 1024;
// Frames taken into one write.
constexpr size_t kWriteBatchFrames = 64;
constexpr size_t kWriteBatchBytes = 1024 * 1024;

}  // namespace

bool parseSignalInfo(const std::string& info, MediaServerAddress* out) {
  if (info.size() > kMaxSignalInfoBytes) return false;
  MediaServerAddress a;
  std::string server;
  size_t pos = 0;
  while (pos <= info.size()) {
    size_t end = info.find(',', pos);
    if (end == std::string::npos) end = info.size();
    const std::string item = info.substr(pos, end - pos);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) {
      const std::string key = item.substr(0, eq);
      if (key == "roomId") a.roomId = item.substr(eq + 1);
      if (key == "server") server = item.substr(eq + 1);
    }
    pos = end + 1;
  }
  rtcbase::HostPort where;
  if (a.roomId.empty() || !rtcbase::ParseHostPort(server, 0, &where).empty()) return false;
  a.host = where.host;
  a.port = where.port;
  *out = a;
  return true;
}

// The receiver, shared by the transport and its connections' threads. Its
// lock is held during each call, so setReceiver waits for a call in flight.
struct ReceiverSlot {
  std::recursive_mutex mu;
  MediaTransport::Receiver* receiver = nullptr;
};

// One connection: its socket and thread. Calls from any thread queue frames;
// the thread writes them, reads the server's frames and reports.
class MediaLink : public std::enable_shared_from_this<MediaLink> {
 public:
  using StateReport = MediaTransport::StateReport;
  using ResultReport = MediaTransport::ResultReport;

  MediaLink(const MediaTransportParams& params, const MediaServerAddress& address, StateReport report,
            std::shared_ptr<ReceiverSlot> slot, const TcpMediaTransportOptions& options)
      : node_(params.nodeId),
        address_(address),
        report_(std::move(report)),
        slot_(std::move(slot)),
        options_(options),
        work_(asio::make_work_guard(io_)),
        socket_(io_),
        resolver_(io_),
        timer_(io_),
        buffer_(kReadChunkBytes) {
    mf::Frame hello;
    hello.type = mf::kHello;
    hello.room = address.roomId;
    hello.node = params.nodeId;
    hello.token = params.roomToken;
    std::string first = mf::encode(hello);
    if (!first.empty()) first.insert(0, mf::kMagic, mf::kMagicBytes);
    hello_ = std::move(first);
  }

  ~MediaLink() {
    // Joined or detached by shutdown; a link that never started has no thread.
    if (thread_.joinable()) thread_.detach();
  }

  void start() {
    const bool greeted = !hello_.empty();
    if (greeted) {
      push(std::move(hello_), false);
    } else {
      // A room id or token too long to frame.
      ZMT_LOG(3) << "MediaTransport: cannot frame the greeting of room " << address_.roomId << " this=" << this;
    }
    // The thread is made by the base library's thread starter: a rejoin or a
    // reconnection starts a link on a room's work thread, which must not wait
    // for a thread's start (it waits while a library loads).
    auto self = shared_from_this();
    rtcbase::RunOnThreadStarter([self, greeted] { self->startThread(greeted); });
  }

  // No report, result or receiver call follows its return (unless it runs on
  // the link's thread, where it comes between two calls). Pending requests are
  // answered 1016 on the caller's thread. A thread not yet begun never
  // begins; its start is not waited for.
  void shutdown() {
    std::map<uint32_t, Pending> pending;
    std::thread thread;
    {
      std::unique_lock<std::mutex> lk(mu_);
      if (cancelled_) return;
      cancelled_ = true;
      pending.swap(pending_);
      // A thread that runs has been started: the starter hands it over next.
      threadHandedOver_.wait(lk, [this] { return threadHanded_ || !threadRuns_; });
      thread = std::move(thread_);
    }
    // Not holding the link: a thread that already ran out of work never runs it.
    asio::post(io_, [this] { closeAll(); });
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    for (auto& p : pending) p.second.done(kNetworkFailure, p.second.stream);
  }

  void expectEnd() { end_expected_ = true; }

  // A request frame; its number (and for own streams, the node) is set here.
  void request(mf::Frame f, uint32_t failStream, ResultReport done) {
    if (f.type == mf::kPublish || f.type == mf::kUnpublish) f.node = node_;
    int code = kNetworkFailure;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!cancelled_ && !ended_) {
        if (++next_request_ == 0) ++next_request_;
        f.request = next_request_;
        std::string bytes = mf::encode(f);
        if (!bytes.empty()) {
          pending_[f.request] = Pending{done, failStream};
          pushLocked(std::move(bytes), false);
          return;
        }
        code = kIllegalArgument;  // a device id too long to frame
      }
    }
    done(code, failStream);
  }

  void control(const mf::Frame& f) {
    std::string bytes = mf::encode(f);
    if (!bytes.empty()) push(std::move(bytes), false);
  }

  bool media(uint32_t stream, bool keyFrame, uint32_t sequence, int64_t captureNs, const uint8_t* data,
             size_t size) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (cancelled_ || ended_ || !welcomed_) {
        ++stats_.mediaDropped;
        return false;
      }
    }
    std::string bytes = mf::encodeMedia(node_, stream, keyFrame, sequence, captureNs, data, size);
    if (bytes.empty()) {
      std::lock_guard<std::mutex> g(mu_);
      ++stats_.mediaDropped;
      return false;
    }
    return push(std::move(bytes), true);
  }

  MediaTransportStats stats() const {
    std::lock_guard<std::mutex> g(mu_);
    return stats_;
  }

  // The server said it ends each new video subscription's kept frames with a notice.
  bool marksCatchUp() const { return marks_catch_up_; }

 private:
  struct Pending {
    ResultReport done;
    uint32_t stream = 0;
  };

  bool push(std::string bytes, bool isMedia) {
    std::lock_guard<std::mutex> g(mu_);
    return pushLocked(std::move(bytes), isMedia);
  }

  // Media beyond the queue's bound is dropped; control frames always go in.
  bool pushLocked(std::string bytes, bool isMedia) {
    if (cancelled_ || ended_) {
      if (isMedia) ++stats_.mediaDropped;
      return false;
    }
    if (isMedia && queued_bytes_ + bytes.size() > options_.sendQueueBytes) {
      ++stats_.mediaDropped;
      return false;
    }
    queued_bytes_ += bytes.size();
    queue_.push_back(std::move(bytes));
    if (connected_ && !writing_) {
      writing_ = true;
      auto self = shared_from_this();
      asio::post(io_, [self] { self->writeNext(); });
    }
    return true;
  }

  bool live() const {
    std::lock_guard<std::mutex> g(mu_);
    return !cancelled_;
  }

  void report(int state) {
    if (report_ && live()) report_(state);
  }

  // ---- the link's thread ----

  void beginConnect() {
    if (!live()) return;
    armTimer(options_.connectTimeoutMs, "connect timed out");
    auto self = shared_from_this();
    // An address needs no lookup: asio's resolver would start a thread of its
    // own for it, whose start waits while a library loads, and which would
    // live as long as the link does, past the end of the session that ended it.
    asio::error_code numeric;
    const asio::ip::address address = asio::ip::make_address(address_.host, numeric);
    if (!numeric) {
      const auto results = tcp::resolver::results_type::create(tcp::endpoint(address, address_.port), address_.host,
                                                               std::to_string(address_.port));
      AsyncConnectCloseOnExec(socket_, results,
                              [self](const asio::error_code& ec, const tcp::endpoint&) { self->onConnected(ec); });
      return;
    }
    resolver_.async_resolve(address_.host, std::to_string(address_.port),
                            [self](const asio::error_code& ec, tcp::resolver::results_type results) {
                              if (self->done_) return;
                              if (ec) {
                                self->fail("cannot resolve the server: " + ec.message());
                                return;
                              }
                              AsyncConnectCloseOnExec(self->socket_, results,
                                                      [self](const asio::error_code& ec2, const tcp::endpoint&) {
                                                        self->onConnected(ec2);
                                                      });
                            });
  }

  void onConnected(const asio::error_code& ec) {
    if (done_) return;
    if (ec) {
      fail("cannot connect: " + ec.message());
      return;
    }
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    ZMT_LOG(2) << "MediaTransport: connected to " << address_.host << ":" << address_.port << " room "
               << address_.roomId << " node " << node_ << " this=" << this;
    armTimer(options_.welcomeTimeoutMs, "no welcome in time");
    {
      std::lock_guard<std::mutex> g(mu_);
      connected_ = true;
      writing_ = true;
    }
    writeNext();
    readNext();
    if (options_.afterConnect) options_.afterConnect();
  }

  // One deadline at a time: arming or disarming makes the earlier one stale.
  // A cancel cannot take back an expiry already queued, so each expiry
  // checks that its deadline is still the current one.
  void armTimer(int ms, const char* what) {
    const uint64_t deadline = ++deadline_;
    timer_.expires_after(std::chrono::milliseconds(ms));
    auto self = shared_from_this();
    timer_.async_wait([self, what, deadline](const asio::error_code& ec) {
      if (!ec && !self->done_ && deadline == self->deadline_) self->fail(what);
    });
  }
  void disarmTimer() {
    ++deadline_;
    timer_.cancel();
  }

  void writeNext() {
    if (done_) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      inflight_.clear();
      size_t bytes = 0;
      while (!queue_.empty() && inflight_.size() < kWriteBatchFrames && bytes < kWriteBatchBytes) {
        bytes += queue_.front().size();
        inflight_.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (inflight_.empty()) {
        writing_ = false;
        return;
      }
    }
    std::vector<asio::const_buffer> buffers;
    for (const std::string& s : inflight_) buffers.push_back(asio::buffer(s));
    auto self = shared_from_this();
    asio::async_write(socket_, buffers, [self](const asio::error_code& ec, size_t written) {
      if (self->done_) return;
      if (ec) {
        self->fail("write failed: " + ec.message());
        return;
      }
      {
        std::lock_guard<std::mutex> g(self->mu_);
        self->queued_bytes_ -= written;
        self->stats_.framesSent += self->inflight_.size();
        self->stats_.bytesSent += written;
      }
      self->writeNext();
    });
  }

  void readNext() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& ec, size_t n) {
      if (self->done_) return;
      if (ec) {
        self->fail(ec == asio::error::eof ? "closed by the server" : "read failed: " + ec.message());
        return;
      }
      self->reader_.append(self->buffer_.data(), n);
      if (self->takeFrames()) self->readNext();
    });
  }

  // False when the connection ended.
  bool takeFrames() {
    mf::Frame f;
    for (;;) {
      if (done_) return false;
      const mf::FrameReader::Status st = reader_.next(&f);
      if (st == mf::FrameReader::kNeedMore) return true;
      if (st == mf::FrameReader::kMalformed) {
        fail("malformed bytes from the server");
        return false;
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        ++stats_.framesReceived;
        stats_.bytesReceived += reader_.frameSize();
      }
      if (!handle(f)) return false;
    }
  }

  // False when the frame ended the connection.
  bool handle(const mf::Frame& f) {
    bool welcomed;
    {
      std::lock_guard<std::mutex> g(mu_);
      welcomed = welcomed_;
    }
    if (!welcomed) {
      if (f.type != mf::kWelcome) {
        fail(std::string("a ") + mf::typeName(f.type) + " frame before the welcome");
        return false;
      }
      if (f.result != kOk) {
        fail("refused with " + std::to_string(f.result));
        return false;
      }
      disarmTimer();
      {
        std::lock_guard<std::mutex> g(mu_);
        welcomed_ = true;
      }
      ZMT_LOG(2) << "MediaTransport: welcomed in room " << address_.roomId << " as node " << node_ << " this=" << this;
      report(stream_connected);
      return true;
    }
    switch (f.type) {
      case mf::kResult:
        if (f.request == mf::kNoticeRequest) {
          notice(f);
        } else {
          result(f);
        }
        return true;
      case mf::kMedia: {
        MediaPacket p;
        p.node = f.node;
        p.stream = f.stream;
        p.keyFrame = f.keyFrame;
        p.sequence = f.sequence;
        p.captureNs = f.captureNs;
        p.data = f.payload;
        p.size = f.payloadSize;
        deliver([&p](MediaTransport::Receiver* r) { r->onMedia(p); });
        return true;
      }
      case mf::kKeyRequest: {
        const uint32_t stream = f.stream;
        deliver([stream](MediaTransport::Receiver* r) { r->onKeyRequest(stream); });
        return true;
      }
      case mf::kStreamEnded: {
        const int node = f.node;
        const uint32_t stream = f.stream;
        deliver([node, stream](MediaTransport::Receiver* r) { r->onStreamEnded(node, stream); });
        return true;
      }
      default:
        fail(std::string("an unexpected ") + mf::typeName(f.type) + " frame");
        return false;
    }
  }

  // A notice of the server (zmtbase/mediaframe.h); one not known is ignored.
  void notice(const mf::Frame& f) {
    switch (f.result) {
      case mf::kNoticeMarksCatchUp:
        marks_catch_up_ = true;
        break;
      case mf::kNoticeCatchUpEnd: {
        const int node = f.node;
        const uint32_t stream = f.stream;
        deliver([node, stream](MediaTransport::Receiver* r) { r->onCatchUpEnd(node, stream); });
        break;
      }
      default:
        ZMT_LOG(3) << "MediaTransport: notice " << f.result << " ignored this=" << this;
        break;
    }
  }

  void result(const mf::Frame& f) {
    Pending p;
    bool cancelled;
    {
      std::lock_guard<std::mutex> g(mu_);
      // A shutdown has answered what was pending already.
      cancelled = cancelled_;
      auto it = pending_.find(f.request);
      if (it == pending_.end()) {
        p.done = nullptr;
      } else {
        p = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (!p.done) {
      ZMT_LOG(cancelled ? 1 : 3) << "MediaTransport: result " << f.result << " for unknown request " << f.request
                                 << " ignored this=" << this;
      return;
    }
    p.done(f.result, f.stream);
  }

  template <class F>
  void deliver(F call) {
    std::lock_guard<std::recursive_mutex> g(slot_->mu);
    if (slot_->receiver && live()) call(slot_->receiver);
  }

  // Ends the connection: reports 4 once, then answers what is pending 1016
  // (a shutdown inside the report has answered them already).
  void fail(const std::string& why) {
    if (done_) return;
    done_ = true;
    bool cancelled;
    {
      std::lock_guard<std::mutex> g(mu_);
      ended_ = true;
      cancelled = cancelled_;
      queue_.clear();
      queued_bytes_ = 0;
    }
    closeSockets();
    if (!cancelled) {
      const bool expected = end_expected_.load();
      ZMT_LOG(expected ? 2 : 3) << "MediaTransport: connection to room " << address_.roomId << " ended: " << why
                                << (expected ? " (the member left)" : "") << " this=" << this;
    }
    report(stream_failed);
    std::map<uint32_t, Pending> pending;
    {
      std::lock_guard<std::mutex> g(mu_);
      pending.swap(pending_);
    }
    for (auto& p : pending) p.second.done(kNetworkFailure, p.second.stream);
  }

  // On the thread starter: the link's thread, unless the link was shut down
  // first. The thread connects only once it has passed its gate, so that a
  // shutdown finds it handed over whenever it runs; shut down before, it
  // returns at the gate (let go here, or joined by the shutdown).
  void startThread(bool greeted) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (cancelled_) return;
    }
    auto self = shared_from_this();
    std::thread thread = rtcbase::MakeNamedThread("zmt media link", [self, greeted] {
      {
        std::lock_guard<std::mutex> g(self->mu_);
        if (self->cancelled_) return;
        self->threadRuns_ = true;
      }
      if (greeted) {
        asio::post(self->io_, [self] { self->beginConnect(); });
      } else {
        asio::post(self->io_, [self] { self->fail("bad greeting"); });
      }
      self->io_.run();
    });
    pthread_setname_np(thread.native_handle(), "zmt media link");
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!cancelled_ || threadRuns_) thread_ = std::move(thread);
      threadHanded_ = true;
    }
    threadHandedOver_.notify_all();
    if (thread.joinable()) thread.detach();  // shut down meanwhile: it returns at the gate
  }

  // After shutdown: everything closes, and the thread runs out of work.
  void closeAll() {
    done_ = true;
    {
      std::lock_guard<std::mutex> g(mu_);
      ended_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    }
    closeSockets();
  }

  void closeSockets() {
    asio::error_code ignored;
    disarmTimer();
    resolver_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    work_.reset();
  }

  const int node_;
  const MediaServerAddress address_;
  const StateReport report_;
  const std::shared_ptr<ReceiverSlot> slot_;
  const TcpMediaTransportOptions options_;

  // The link's thread only.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::socket socket_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  std::vector<uint8_t> buffer_;
  mf::FrameReader reader_;
  std::vector<std::string> inflight_;
  bool done_ = false;
  uint64_t deadline_ = 0;  // the current deadline of timer_
  std::string hello_;
  std::thread thread_;

  std::atomic<bool> end_expected_{false};  // the member leaves: the server ends the connection
  std::atomic<bool> marks_catch_up_{false};

  mutable std::mutex mu_;
  std::condition_variable threadHandedOver_;
  bool threadRuns_ = false;    // the thread passed its gate: it connects and runs the link
  bool threadHanded_ = false;  // the starter is done with the thread (in thread_, or let go)
  bool cancelled_ = false;     // shut down by the transport
  bool ended_ = false;      // failed or shut down: nothing more is queued
  bool connected_ = false;  // the socket is connected: writes may start
  bool welcomed_ = false;
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  uint32_t next_request_ = 0;
  std::map<uint32_t, Pending> pending_;
  MediaTransportStats stats_;
};

TcpMediaTransport::TcpMediaTransport(TcpMediaTransportOptions options)
    : options_(options), slot_(std::make_shared<ReceiverSlot>()) {}

TcpMediaTransport::~TcpMediaTransport() { disconnect(); }

std::shared_ptr<MediaLink> TcpMediaTransport::link() const {
  std::lock_guard<std::mutex> g(mu_);
  return link_;
}

void TcpMediaTransport::connect(const MediaTransportParams& params, StateReport report) {
  disconnect();
  MediaServerAddress address;
  if (!parseSignalInfo(params.signalInfo, &address) || params.nodeId <= 0) {
    ZMT_LOG(4) << "MediaTransport: no room and server in the signal info, or no node; cannot connect this=" << this;
    {
      std::lock_guard<std::mutex> g(mu_);
      link_.reset();
    }
    if (report) report(stream_failed);
    return;
  }
  auto fresh = std::make_shared<MediaLink>(params, address, std::move(report), slot_, options_);
  std::shared_ptr<MediaLink> old;
  {
    std::lock_guard<std::mutex> g(mu_);
    old = std::move(link_);
    link_ = fresh;
  }
  if (old) old->shutdown();
  fresh->start();
}

void TcpMediaTransport::expectEnd() {
  if (auto l = link()) l->expectEnd();
}

void TcpMediaTransport::disconnect() {
  if (auto l = link()) l->shutdown();
}

void TcpMediaTransport::setReceiver(Receiver* receiver) {
  std::lock_guard<std::recursive_mutex> g(slot_->mu);
  slot_->receiver = receiver;
}

void TcpMediaTransport::publish(uint32_t stream, int kind, int streamType, const std::string& deviceId,
                                ResultReport done) {
  mf::Frame f;
  f.type = mf::kPublish;
  f.stream = stream;
  f.kind = static_cast<uint8_t>(kind);
  f.streamType = static_cast<uint8_t>(streamType);
  f.deviceId = deviceId;
  auto l = link();
  if (!l) {
    done(kNetworkFailure, stream);
    return;
  }
  if (kind < 1 || kind > 3 || streamType < 0 || streamType > 2) {
    done(kIllegalArgument, stream);
    return;
  }
  l->request(std::move(f), stream, std::move(done));
}

void TcpMediaTransport::unpublish(uint32_t stream, ResultReport done) {
  auto l = link();
  if (!l) {
    done(kNetworkFailure, stream);
    return;
  }
  mf::Frame f;
  f.type = mf::kUnpublish;
  f.stream = stream;
  l->request(std::move(f), stream, std::move(done));
}

void TcpMediaTransport::subscribe(int node, int kind, int streamType, const std::string& deviceId,
                                  ResultReport done) {
  subscription(mf::kSubscribe, node, kind, streamType, deviceId, std::move(done));
}

void TcpMediaTransport::unsubscribe(int node, int kind, int streamType, const std::string& deviceId,
                                    ResultReport done) {
  subscription(mf::kUnsubscribe, node, kind, streamType, deviceId, std::move(done));
}

void TcpMediaTransport::subscription(uint8_t type, int node, int kind, int streamType, const std::string& deviceId,
                                     ResultReport done) {
  auto l = link();
  if (!l) {
    done(kNetworkFailure, 0);
    return;
  }
  if (kind < 1 || kind > 3 || streamType < 0 || streamType > 2) {
    done(kIllegalArgument, 0);
    return;
  }
  mf::Frame f;
  f.type = static_cast<mf::FrameType>(type);
  f.node = node;
  f.kind = static_cast<uint8_t>(kind);
  f.streamType = static_cast<uint8_t>(streamType);
  f.deviceId = deviceId;
  l->request(std::move(f), 0, std::move(done));
}

bool TcpMediaTransport::sendMedia(uint32_t stream, bool keyFrame, uint32_t sequence, int64_t captureNs,
                                  const uint8_t* data, size_t size) {
  auto l = link();
  return l && l->media(stream, keyFrame, sequence, captureNs, data, size);
}

void TcpMediaTransport::requestKeyFrame(int node, uint32_t stream) {
  auto l = link();
  if (!l) return;
  mf::Frame f;
  f.type = mf::kKeyRequest;
  f.node = node;
  f.stream = stream;
  l->control(f);
}

MediaTransportStats TcpMediaTransport::stats() const {
  auto l = link();
  return l ? l->stats() : MediaTransportStats();
}

bool TcpMediaTransport::marksCatchUpEnds() const {
  auto l = link();
  return l && l->marksCatchUp();
}

namespace {

class TcpMediaTransportFactoryImp : public MediaTransportFactory {
 public:
  std::unique_ptr<MediaTransport> create() override { return std::make_unique<TcpMediaTransport>(); }
};

}  // namespace

std::shared_ptr<MediaTransportFactory> TcpMediaTransportFactory() {
  return std::make_shared<TcpMediaTransportFactoryImp>();
}

}  // namespace rtcimp
