/*
 * Runs one signalling connection over TCP on an asio loop of its own, each message travelling as a
 * 4-byte length and its bytes. Calls from any thread check and change the state under mu_, then
 * post the socket work to that loop, which resolves, connects with retries, reads, writes the
 * queue and reports to the listeners. Network handlers carry the generation they were started
 * under and give up once gen_ has moved on, so a cancelled step cannot disturb its successor. The
 * session object is a counted handle; the core behind it lives on until its thread has finished
 * the close.
 */
#include "zmtbase/signalsession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "runtime/pooledthreads.h"
#include "transport/closeonexecconnect.h"
#include "sessioninternal.h"
#include "zmtbase/hostport.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/threadwait.h"

namespace rtcimp {

namespace {

constexpr int kDefaultMaxConnectCount = 3;
// With both defaults, a server that does not answer is reported as failed after 3 x 5000 ms and
// two pauses of 100 ms, about 15.2 s.
constexpr int kDefaultConnectTimeoutMs = 5000;
// Pause between two attempts of one connect.
constexpr int kRetryPauseMs = 100;
// How long close waits for queued frames to leave before it drops them.
constexpr int kFlushLimitMs = 2000;
// How long a closed session then waits for the peer to close its side.
constexpr int kLingerMs = 2000;

using Clock = std::chrono::steady_clock;

std::string endpointText(const asio::ip::tcp::endpoint& ep) {
  std::ostringstream os;
  os << ep.address().to_string() << ":" << ep.port();
  return os.str();
}

class SignalSessionImp;

// A reference to the session taken for one report, or none when its last
// reference has already gone.
rtcbase::scoped_refptr<SignalChannel> referTo(SignalSessionImp* owner);

// Everything that the session's thread touches. The thread keeps the core
// alive while it runs, so the session object can go away (even from inside a
// report) without waiting for it.
class SignalCore : public std::enable_shared_from_this<SignalCore> {
 public:
  // The work guard keeps io_.run() from returning while nothing is pending; finalClose releases
  // it. io_ is declared before the guard, socket, resolver and timers because they are all built
  // from it.
  SignalCore(SignalSessionImp* owner, const std::string& roomId, bool flag)
      : owner_(owner),
        room_id_(roomId),
        flag_(flag),
        work_(asio::make_work_guard(io_)),
        socket_(io_),
        resolver_(io_),
        connect_timer_(io_),
        retry_timer_(io_),
        flush_timer_(io_) {}

  // The session's thread comes from the pool: a join does not start one.
  void startThread() {
    // The captured pointer keeps the core alive, so handlers on the loop may capture a plain this.
    // shared_from_this needs an existing shared_ptr, so the constructor cannot start the thread
    // itself.
    rtcbase::PooledThreads::Run([self = shared_from_this()] {
      self->io_.run();
      {
        // Set under the lock, so a waiter cannot check the flag, miss the notification and then
        // sleep.
        std::lock_guard<std::mutex> g(self->done_mu_);
        self->done_ = true;
      }
      self->done_cv_.notify_all();
    });
  }

  bool waitDone(int timeoutMs) {
    std::unique_lock<std::mutex> lk(done_mu_);
    // Refused inside a render call: whether it has ended now, without waiting.
    if (!rtcbase::MayWaitForOtherThread("SignalSession::waitClosed: the session thread's end")) timeoutMs = 0;
    return done_cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), [this] { return done_; });
  }

  // Keeps object alive as long as the core (and so its thread) lives.
  void retain(std::shared_ptr<void> object) {
    std::lock_guard<std::mutex> g(mu_);
    retained_.push_back(std::move(object));
  }

  // ---- calls from any thread ----

  void addListener(SignalChannel::Listener* l) {
    if (!l) return;
    std::lock_guard<std::mutex> g(mu_);
    // A second registration is ignored, so one report reaches a listener once.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
  }

  void removeListener(SignalChannel::Listener* l) {
    // Does not wait for a call under way. A call that has passed the check in deliver can still
    // reach l after this returns, so the listener must stay valid for that long.
    std::lock_guard<std::mutex> g(mu_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
  }

  void setMaxConnectCount(int count) {
    // Read after each failed attempt, so a change also counts for a connect under way: lowered to
    // 2 during the second attempt, it makes that attempt the last.
    std::lock_guard<std::mutex> g(mu_);
    max_count_ = count < 1 ? 1 : count;
  }

  void setConnectTimeout(int ms) {
    {
      std::lock_guard<std::mutex> g(mu_);
      timeout_ms_ = ms < 1 ? 1 : ms;
    }
    asio::post(io_, [this] { retime(); });
  }

  int maxConnectCount() const {
    std::lock_guard<std::mutex> g(mu_);
    return max_count_;
  }

  int connectTimeout() const {
    std::lock_guard<std::mutex> g(mu_);
    return timeout_ms_;
  }

  int connect(const std::string& host, int port) {
    if (host.empty() || port < 1 || port > 65535) return kIllegalArgument;
    {
      std::lock_guard<std::mutex> g(mu_);
      // The state changes here and not on the loop, so a second connect is refused at once, before
      // the first has even begun. A failed session may connect again.
      if (closed_ || state_ == signal_connecting || state_ == signal_connected) return kWrongState;
      host_ = host;
      port_ = port;
      state_ = signal_connecting;
    }
    asio::post(io_, [this] { beginAttempts(); });
    return kOk;
  }

  int reconnect() {
    {
      std::lock_guard<std::mutex> g(mu_);
      // Unlike connect, this is allowed in any state but closed, and a live connection is given up
      // for the new one. It needs the host of an earlier connect.
      if (closed_ || host_.empty()) return kWrongState;
      state_ = signal_connecting;
    }
    asio::post(io_, [this] {
      dropConnection();
      beginAttempts();
    });
    return kOk;
  }

  int send(const char* data, int length) {
    if (!data || length <= 0 || length > kSignalMaxFrameBytes) return kIllegalArgument;
    auto frame = std::make_shared<std::string>();
    // The header holds the payload length, highest byte first: 300 bytes give 0, 0, 1, 44 (256 +
    // 44) and a frame of 304 bytes.
    frame->resize(4 + static_cast<size_t>(length));
    uint32_t n = static_cast<uint32_t>(length);
    (*frame)[0] = static_cast<char>((n >> 24) & 0xFF);
    (*frame)[1] = static_cast<char>((n >> 16) & 0xFF);
    (*frame)[2] = static_cast<char>((n >> 8) & 0xFF);
    (*frame)[3] = static_cast<char>(n & 0xFF);
    std::copy(data, data + length, frame->begin() + 4);
    bool kick = false;
    size_t waiting = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kWrongState;
      // Nothing is stored for a later connection: a frame is refused until one is up.
      if (!connected_) return kNetworkFailure;
      if (queued_bytes_ + frame->size() > static_cast<size_t>(kSignalMaxQueuedBytes)) {
        waiting = queued_bytes_;
      } else {
        queued_bytes_ += frame->size();
        queue_.push_back(std::move(frame));
        // asio allows one composed write at a time on a socket. Only the step from idle to writing
        // starts writeNext, which then takes later frames from the queue by itself.
        if (!writing_) {
          writing_ = true;
          kick = true;
        }
      }
    }
    if (waiting > 0) {
      ZMT_LOG(3) << "SignalSession: send queue full (" << waiting << " bytes wait to be written), frame of " << length
                 << " bytes dropped this=" << this;
      return kNetworkFailure;
    }
    if (kick) asio::post(io_, [this] { writeNext(); });
    return kOk;
  }

  // Takes effect at once for callers and listeners, while the socket goes later on the loop:
  // flushing takes up to 2000 ms and waiting for the peer another 2000 ms, so about 4 s at most.
  // waitDone shows the real end.
  int close() {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return kOk;
      closed_ = true;
      state_ = signal_init;
      owner_ = nullptr;
    }
    asio::post(io_, [this] { beginClose(); });
    return kOk;
  }

  int state() const {
    std::lock_guard<std::mutex> g(mu_);
    return state_;
  }

  std::string sessionInfo() const {
    std::lock_guard<std::mutex> g(mu_);
    std::ostringstream os;
    os << "roomId=" << room_id_ << ",state=" << state_ << ",server=" << rtcbase::JoinHostPort(host_, port_);
    if (!local_.empty()) os << ",local=" << local_ << ",remote=" << remote_;
    return os.str();
  }

  bool flag() const { return flag_; }

 private:
  // ---- session thread only ----

  void report(int state) {
    deliver([state](SignalChannel* ch, SignalChannel::Listener* l) { l->OnStateChange(ch, state); });
  }

  // Calls f for every listener that is still registered when its turn comes;
  // the lock is never held during a call. Each call holds a reference to the
  // session, so a listener may drop (or wait for another thread to drop) the
  // last one of its own and still use the channel until it returns.
  template <class F>
  void deliver(const F& f) {
    // A copy, so a listener may add or remove listeners during its call without upsetting this
    // loop.
    std::vector<SignalChannel::Listener*> snapshot;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return;
      snapshot = listeners_;
    }
    for (SignalChannel::Listener* l : snapshot) {
      // Released at the end of each turn, when mu_ is free: it may be the last reference, and the
      // session's destructor takes mu_ through close.
      rtcbase::scoped_refptr<SignalChannel> ch;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_ || !owner_) return;
        if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
        // Must happen under the lock. While owner_ is set the destructor has not got through
        // close, so the object's memory is still there.
        ch = referTo(owner_);
      }
      if (!ch) return;
      f(ch.get(), l);
    }
  }

  void beginAttempts() {
    if (isClosed()) return;
    dropConnection();
    // Each connect or reconnect gets the full number of attempts, and signal_connecting is
    // reported once for all of them.
    attempt_ = 0;
    report(signal_connecting);
    startAttempt();
  }

  void startAttempt() {
    if (isClosed()) return;
    ++attempt_;
    // Example: an attempt runs as 5 and times out, attemptFailed moves gen_ to 6 and the retry
    // starts as 7. A resolver answer that still carries 5 is then ignored.
    uint64_t gen = ++gen_;
    std::string host;
    int port;
    int timeout;
    {
      std::lock_guard<std::mutex> g(mu_);
      host = host_;
      port = port_;
      timeout = timeout_ms_;
    }
    ZMT_LOG(2) << "SignalSession: connect attempt " << attempt_ << " to " << host << ":" << port
               << " timeout=" << timeout << " this=" << this;
    attempt_start_ = Clock::now();
    in_attempt_ = true;
    // One deadline covers both the name lookup and the connect.
    armConnectTimer(gen, attempt_start_ + std::chrono::milliseconds(timeout));
    auto connectTo = [this, gen](const asio::ip::tcp::resolver::results_type& results) {
      AsyncConnectCloseOnExec(socket_, results, [this, gen](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
        if (gen != gen_) return;
        if (ec) {
          attemptFailed(gen, ec.message());
          return;
        }
        connected(gen);
      });
    };
    // A numeric address needs no resolver (nor the thread asio's resolver starts).
    asio::error_code numeric;
    const asio::ip::address address = asio::ip::make_address(host, numeric);
    if (!numeric) {
      const std::string service = std::to_string(port);
      connectTo(asio::ip::tcp::resolver::results_type::create(
          asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)), host, service));
      return;
    }
    resolver_.async_resolve(host, std::to_string(port),
                            [this, gen, connectTo](const asio::error_code& ec,
                                                   const asio::ip::tcp::resolver::results_type& results) {
                              if (gen != gen_) return;
                              if (ec) {
                                attemptFailed(gen, ec.message());
                                return;
                              }
                              connectTo(results);
                            });
  }

  void armConnectTimer(uint64_t gen, Clock::time_point deadline) {
    connect_timer_.expires_at(deadline);
    connect_timer_.async_wait([this, gen](const asio::error_code& ec) {
      // Cancelling cannot stop a handler that is already queued with success. connected leaves
      // gen_ as it is, so in_attempt_ is what keeps a late timer from closing the new connection.
      if (ec || gen != gen_ || !in_attempt_) return;
      attemptFailed(gen, "timed out");
    });
  }

  // A new timeout applies to the attempt under way.
  void retime() {
    if (!in_attempt_) return;
    int timeout;
    {
      std::lock_guard<std::mutex> g(mu_);
      timeout = timeout_ms_;
    }
    // Counted from the start of the attempt: if 5000 ms becomes 1000 ms after 3 s, the deadline
    // has passed and the attempt fails at once. Setting the new expiry cancels the old wait.
    armConnectTimer(gen_, attempt_start_ + std::chrono::milliseconds(timeout));
  }

  void attemptFailed(uint64_t gen, const std::string& why) {
    if (gen != gen_) return;
    in_attempt_ = false;
    // Silences the other handlers of this attempt, such as the connect that closeSocket aborts.
    // The retry wait keeps the new number, so dropConnection can void it too.
    uint64_t next = ++gen_;
    closeSocket();
    int max;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return;
      max = max_count_;
    }
    ZMT_LOG(3) << "SignalSession: connect attempt " << attempt_ << " failed: " << why << " this=" << this;
    if (attempt_ < max) {
      retry_timer_.expires_after(std::chrono::milliseconds(kRetryPauseMs));
      retry_timer_.async_wait([this, next](const asio::error_code& ec) {
        if (ec || next != gen_) return;
        startAttempt();
      });
      return;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      // Checked again so that the state set by close is not overwritten with signal_failed.
      if (closed_) return;
      state_ = signal_failed;
    }
    ZMT_LOG(3) << "SignalSession: every attempt failed, attempts=" << attempt_ << " this=" << this;
    report(signal_failed);
  }

  void connected(uint64_t gen) {
    in_attempt_ = false;
    connect_timer_.cancel();
    asio::error_code ec;
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    std::string local = endpointText(socket_.local_endpoint(ec));
    std::string remote = endpointText(socket_.remote_endpoint(ec));
    {
      std::lock_guard<std::mutex> g(mu_);
      // The close posted meanwhile finds connected_ false and closes this socket.
      if (closed_) return;
      connected_ = true;
      state_ = signal_connected;
      local_ = local;
      remote_ = remote;
    }
    ZMT_LOG(2) << "SignalSession: connected local=" << local << " remote=" << remote << " this=" << this;
    // Started before the report, but its handler needs this same thread, so listeners hear of the
    // connection before its first frame.
    readHeader(gen);
    report(signal_connected);
  }

  void readHeader(uint64_t gen) {
    asio::async_read(socket_, asio::buffer(header_), [this, gen](const asio::error_code& ec, size_t) {
      if (gen != gen_) return;
      if (ec) {
        connectionLost(gen, ec == asio::error::eof ? "closed by peer" : ec.message());
        return;
      }
      // The casts come before the shifts, since a byte of 128 or more shifted by 24 would not fit
      // a signed int. The bytes 0, 0, 1, 44 give 300.
      uint32_t n = (static_cast<uint32_t>(header_[0]) << 24) | (static_cast<uint32_t>(header_[1]) << 16) |
                   (static_cast<uint32_t>(header_[2]) << 8) | static_cast<uint32_t>(header_[3]);
      // Checked before body_ grows, so a bad length cannot ask for a huge buffer. The connection
      // is dropped because the next frame's start is no longer known.
      if (n > static_cast<uint32_t>(kSignalMaxFrameBytes)) {
        ZMT_LOG(4) << "SignalSession: frame of " << n << " bytes is over the limit, dropping the connection this="
                   << this;
        connectionLost(gen, "frame too large");
        return;
      }
      // An empty frame is skipped without a report.
      if (n == 0) {
        readHeader(gen);
        return;
      }
      body_.resize(n);
      readBody(gen);
    });
  }

  void readBody(uint64_t gen) {
    asio::async_read(socket_, asio::buffer(&body_[0], body_.size()), [this, gen](const asio::error_code& ec, size_t) {
      if (gen != gen_) return;
      if (ec) {
        connectionLost(gen, "truncated frame");
        return;
      }
      std::string frame;
      frame.swap(body_);
      // The bytes last only for this call, so a listener that needs them later must copy them.
      // After a close deliver returns at once, and the reading goes on just to find the peer's
      // end.
      deliver([&frame](SignalChannel* ch, SignalChannel::Listener* l) {
        l->OnReceive(ch, frame.data(), static_cast<int>(frame.size()));
      });
      if (gen == gen_) readHeader(gen);
    });
  }

  void writeNext() {
    std::shared_ptr<std::string> frame;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (queue_.empty() || !connected_) {
        // Cleared under the same lock that send takes to test it, so a frame queued right after
        // this starts a new chain instead of waiting unnoticed.
        writing_ = false;
        if (flushing_) {
          // Nothing left to write: the close can finish.
        } else {
          return;
        }
      } else {
        frame = queue_.front();
        queue_.pop_front();
      }
    }
    if (!frame) {
      finishClose();
      return;
    }
    uint64_t gen = gen_;
    // The handler holds the frame because asio does not copy the buffer and needs it until the
    // write ends.
    asio::async_write(socket_, asio::buffer(*frame), [this, gen, frame](const asio::error_code& ec, size_t) {
      // A newer generation means the queue was cleared and queued_bytes_ set to 0; subtracting
      // this frame then would wrap around.
      if (gen != gen_) return;
      if (ec) {
        connectionLost(gen, ec.message());
        return;
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        queued_bytes_ -= frame->size();
      }
      writeNext();
    });
  }

  void connectionLost(uint64_t gen, const std::string& why) {
    if (gen != gen_) return;
    if (lingering_) {
      // The peer closed its side after the own close: the end.
      finalClose();
      return;
    }
    // When the connection breaks, the read and the write can both fail; the new number lets only
    // the first of them get here.
    ++gen_;
    closeSocket();
    bool wasClosed;
    {
      std::lock_guard<std::mutex> g(mu_);
      connected_ = false;
      writing_ = false;
      // Unsent frames are dropped and not carried over to the next connection.
      clearQueueLocked();
      wasClosed = closed_;
      if (!closed_) state_ = signal_failed;
    }
    if (flushing_) {
      finishClose(false);
      return;
    }
    if (wasClosed) return;
    ZMT_LOG(3) << "SignalSession: connection lost: " << why << " this=" << this;
    // There is no reconnect from here; it is left to a call of connect or reconnect.
    report(signal_failed);
  }

  // Ends the connection of this session without a report.
  void dropConnection() {
    // Cancelling does not recall handlers that are already queued; the new number makes those
    // return. state_ is left alone, as the caller has already set it.
    ++gen_;
    in_attempt_ = false;
    connect_timer_.cancel();
    retry_timer_.cancel();
    resolver_.cancel();
    closeSocket();
    std::lock_guard<std::mutex> g(mu_);
    connected_ = false;
    writing_ = false;
    clearQueueLocked();
  }

  void beginClose() {
    in_attempt_ = false;
    connect_timer_.cancel();
    retry_timer_.cancel();
    resolver_.cancel();
    bool pending;
    {
      std::lock_guard<std::mutex> g(mu_);
      // writing_ counts too: the last frame may have left queue_ while its bytes are still on
      // their way. gen_ stays the same here so that this write can finish normally.
      pending = connected_ && (writing_ || !queue_.empty());
    }
    if (!pending) {
      finishClose();
      return;
    }
    // From now on writeNext ends the close when it finds the queue empty.
    flushing_ = true;
    flush_timer_.expires_after(std::chrono::milliseconds(kFlushLimitMs));
    flush_timer_.async_wait([this](const asio::error_code& ec) {
      if (ec || finished_) return;
      ZMT_LOG(3) << "SignalSession: queued frames did not leave in time, closing this=" << this;
      finishClose(false);
    });
  }

  // The queue has left (or will not: graceful is false). A graceful close
  // half-closes for writing, so the peer gets everything and then the end,
  // and the read loop goes on (dropping what comes: the session is closed)
  // until the peer closes too or the bound passes: a late answer then meets
  // an open socket instead of a reset that would throw away what the peer has
  // not read yet.
  void finishClose(bool graceful = true) {
    if (finished_) return;
    // The drained queue, the flush limit and a lost connection can each end the flush; the first
    // one does it.
    finished_ = true;
    flushing_ = false;
    flush_timer_.cancel();
    connect_timer_.cancel();
    retry_timer_.cancel();
    resolver_.cancel();
    bool connected;
    {
      std::lock_guard<std::mutex> g(mu_);
      connected = connected_;
      writing_ = false;
      clearQueueLocked();
    }
    asio::error_code ec;
    if (graceful && connected && socket_.is_open()) {
      socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      if (!ec) {
        lingering_ = true;
        // The flush timer is free again at this point and serves for the second wait.
        flush_timer_.expires_after(std::chrono::milliseconds(kLingerMs));
        flush_timer_.async_wait([this](const asio::error_code& e) {
          if (e) return;
          ZMT_LOG(3) << "SignalSession: the peer did not close in time, closing this=" << this;
          finalClose();
        });
        return;
      }
    }
    finalClose();
  }

  void finalClose() {
    if (final_) return;
    final_ = true;
    lingering_ = false;
    // Handlers of the reads, writes and waits still open find themselves outdated.
    ++gen_;
    flush_timer_.cancel();
    asio::error_code ec;
    if (socket_.is_open()) socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    closeSocket();
    {
      std::lock_guard<std::mutex> g(mu_);
      connected_ = false;
    }
    // Lets io_.run() return once the last handlers have run; that sets done_ and wakes waitDone.
    // Without it the thread would stay in the loop for good.
    work_.reset();
  }

  // The caller holds mu_. The count also covers a frame being written, so the caller must make
  // sure that its handler no longer subtracts.
  void clearQueueLocked() {
    queue_.clear();
    queued_bytes_ = 0;
  }

  void closeSocket() {
    asio::error_code ec;
    if (socket_.is_open()) socket_.close(ec);
  }

  bool isClosed() const {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
  }

  // Guarded by mu_.
  mutable std::mutex mu_;
  SignalSessionImp* owner_;  // null once the session closed or went
  std::vector<SignalChannel::Listener*> listeners_;
  std::deque<std::shared_ptr<std::string>> queue_;
  size_t queued_bytes_ = 0;  // queue_ and the frame being written
  bool writing_ = false;
  // Follows the socket, not state_: during the flush of a close the state is already signal_init
  // while this is still true.
  bool connected_ = false;
  bool closed_ = false;
  int state_ = signal_init;
  std::string host_;
  int port_ = 0;
  int max_count_ = kDefaultMaxConnectCount;
  int timeout_ms_ = kDefaultConnectTimeoutMs;
  std::string local_;
  std::string remote_;
  std::vector<std::shared_ptr<void>> retained_;

  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;

  const std::string room_id_;
  const bool flag_;

  // Session thread only.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer connect_timer_;
  asio::steady_timer retry_timer_;
  asio::steady_timer flush_timer_;
  // Raised on the loop whenever an attempt or connection starts or ends.
  uint64_t gen_ = 0;
  int attempt_ = 0;
  bool in_attempt_ = false;
  bool flushing_ = false;
  bool finished_ = false;
  bool final_ = false;
  bool lingering_ = false;  // closed for writing, reading until the peer closes
  Clock::time_point attempt_start_;
  unsigned char header_[4] = {0, 0, 0, 0};
  std::string body_;
};

// Forwards the calls to the core and owns the reference count. The destructor is private, so
// Release is the way it ends.
class SignalSessionImp final : public SignalSession {
 public:
  SignalSessionImp(const std::string& roomId, const std::string& accessToken, const std::string& clientInfo,
                   bool flag)
      : SignalSession(roomId, clientInfo), access_token_(accessToken) {
    core_ = std::make_shared<SignalCore>(this, roomId, flag);
    core_->startThread();
    ZMT_LOG(2) << "SignalSession: created roomId=" << roomId << " flag=" << flag << " this=" << this;
  }

  // The count is the session's own (not RefCountedObject's) so that a report
  // can take a reference only while one is left: see TryAddRef.
  int AddRef() const override { return refs_.fetch_add(1) + 1; }
  int Release() const override {
    int left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // A new reference unless the last one has gone. The core calls it under its
  // lock, and the destructor takes that lock (close) before the memory goes.
  bool TryAddRef() const override { return rtcbase::IncrementUnlessGone(refs_); }

  void addListener(Listener* listener) override { core_->addListener(listener); }
  void removeListener(Listener* listener) override { core_->removeListener(listener); }
  int send(const char* data, int length) override { return core_->send(data, length); }
  int close() override {
    ZMT_LOG(2) << "SignalSession: close this=" << this;
    closed_.store(true);
    return core_->close();
  }
  bool closed() const { return closed_.load(); }
  bool waitClosed(int timeoutMs) override {
    // Without a close the thread has no reason to end, so waiting would only use up the time.
    if (!closed()) return false;
    return core_->waitDone(timeoutMs);
  }
  void retain(std::shared_ptr<void> object) { core_->retain(std::move(object)); }
  int reconnect() override {
    ZMT_LOG(2) << "SignalSession: reconnect this=" << this;
    return core_->reconnect();
  }
  int state() const override { return core_->state(); }
  std::string sessionInfo() const override { return core_->sessionInfo(); }
  bool sessionFlag() const override { return core_->flag(); }

  void setMaxConnectCount(int count) override { core_->setMaxConnectCount(count); }
  void setConnectTimeout(int timeoutMs) override { core_->setConnectTimeout(timeoutMs); }
  int maxConnectCount() const override { return core_->maxConnectCount(); }
  int connectTimeout() const override { return core_->connectTimeout(); }
  int connect(const std::string& host, int port) override {
    int rv = core_->connect(host, port);
    ZMT_LOG(2) << "SignalSession: connect host=" << host << ",port=" << port << " rv=" << rv << " this=" << this;
    return rv;
  }

 private:
  ~SignalSessionImp() override {
    // Clears the core's pointer to this object before the memory goes. It does not wait for the
    // thread: queued frames still leave through the core.
    core_->close();
    ZMT_LOG(2) << "SignalSession: destroyed this=" << this;
  }

  mutable std::atomic<int> refs_{0};
  // Kept for a server handshake; never logged.
  std::string access_token_;
  std::atomic<bool> closed_{false};
  std::shared_ptr<SignalCore> core_;
};

rtcbase::scoped_refptr<SignalChannel> referTo(SignalSessionImp* owner) {
  // The count goes up by one here and once more in ref, then down by one. It cannot reach zero in
  // between, which matters because deleting the session under mu_ would lock that mutex twice.
  if (!owner->TryAddRef()) return nullptr;
  rtcbase::scoped_refptr<SignalChannel> ref(owner);
  owner->Release();  // ref holds one now
  return ref;
}

}  // namespace

bool RetainForReports(SignalChannel* channel, std::shared_ptr<void> object) {
  // Any other kind of channel, and null, gives false; the caller must then keep the object alive
  // in another way.
  auto* imp = dynamic_cast<SignalSessionImp*>(channel);
  if (!imp) return false;
  imp->retain(std::move(object));
  return true;
}

rtcbase::scoped_refptr<SignalSession> SignalSession::Create(const std::string& roomId, const std::string& accessToken,
                                                            const std::string& clientInfo, bool flag) {
  if (roomId.empty()) {
    ZMT_LOG(4) << "SignalSession::Create: empty room id";
    return nullptr;
  }
  return rtcbase::scoped_refptr<SignalSession>(new SignalSessionImp(roomId, accessToken, clientInfo, flag));
}

}  // namespace rtcimp
