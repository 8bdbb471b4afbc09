#include "confservice/requestintake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>

#include "common/listensocket.h"
#include "confservice/requestframe.h"
#include "confservice/workerpool.h"

namespace zmtserver {

namespace {

// What one connection's reads take in one turn of the thread, at most.
constexpr size_t kTurnBytes = 64 * 1024;

// ms after now; max(): never, for 0.
std::chrono::steady_clock::time_point after(std::chrono::steady_clock::time_point now, int ms) {
  return ms > 0 ? now + std::chrono::milliseconds(ms) : std::chrono::steady_clock::time_point::max();
}

// "HTTP/1.1 <status>" with a short text body, closing the connection.
std::string answerText(const std::string& status, const std::string& words) {
  const std::string body = words + "\n";
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void addressOf(const sockaddr_storage& addr, std::string* address, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    *port = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    *port = ntohs(v6->sin6_port);
  }
  *address = text;
}

}  // namespace

// ----------------------------------------------------------- ArrivedRequest

ArrivedRequest::ArrivedRequest(int fd, SSL* ssl, std::string peerAddress, int peerPort)
    : fd_(fd), ssl_(ssl), peerAddress_(std::move(peerAddress)), peerPort_(peerPort) {}

ArrivedRequest::~ArrivedRequest() {
  if (ssl_) {
    // A close_notify if the socket takes it now; the client may be gone.
    if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  ::close(fd_);
}

bool ArrivedRequest::write(const char* data, size_t size, int timeoutMs) {
  // Waits until the socket is ready for events, up to timeoutMs.
  auto ready = [&](short events) {
    pollfd p{fd_, events, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n == 1;
  };
  size_t done = 0;
  while (done < size) {
    const size_t part = std::min<size_t>(size - done, INT_MAX);
    if (ssl_) {
      ERR_clear_error();
      const int n = SSL_write(ssl_, data + done, static_cast<int>(part));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      // The same write is made again once the socket is ready, as TLS wants.
      if (error == SSL_ERROR_WANT_WRITE ? !ready(POLLOUT) : error == SSL_ERROR_WANT_READ ? !ready(POLLIN) : true)
        return false;
    } else {
      const ssize_t n = ::send(fd_, data + done, part, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || !ready(POLLOUT)) {
        return false;
      }
    }
  }
  return true;
}

// ------------------------------------------------------------ RequestIntake

RequestIntake::RequestIntake(int listenFd, SSL_CTX* tls, Options options, HandOver handOver, Logger logger)
    : options_(options), handOver_(std::move(handOver)), logger_(std::move(logger)), listenFd_(listenFd), tls_(tls) {
  auto fail = [&](const char* step) {
    const std::string why = std::string(step) + ": " + std::strerror(errno);
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    ::close(listenFd_);
    throw std::runtime_error(why);
  };
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) fail("epoll_create1");
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) fail("eventfd");
  const int flags = ::fcntl(listenFd_, F_GETFL);
  if (flags < 0 || ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");
  for (int fd : {listenFd_, wakeFd_}) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) != 0) fail("epoll_ctl");
  }
  if (tls_) {
    // A handshake step never waits for its client: a thread a core is as
    // many as do work at once.
    const size_t threads = options_.handshakeThreads > 0 ? options_.handshakeThreads
                                                         : std::max(1u, std::thread::hardware_concurrency());
    try {
      handshakes_ = std::make_unique<WorkerPool>(threads, "conf handshake");
    } catch (const std::system_error&) {
      fail("handshake threads");
    }
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client gone
    // before its answer would otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_up_ref(tls_);
  }
  std::promise<void> running;
  std::future<void> runs = running.get_future();
  thread_ = std::thread([this, &running] {
    pthread_setname_np(pthread_self(), "conf intake");
    running.set_value();
    run();
  });
  runs.wait();
}

RequestIntake::~RequestIntake() { stop(); }

void RequestIntake::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // Steps under way end before their connections go.
  if (handshakes_) handshakes_->shutdown();
  stepped_.clear();
  waiting_.clear();
  byAge_.clear();
  deadlines_.clear();
  byHeld_.clear();
  heldTotal_ = 0;
  heldBytes_ = 0;
  for (int* fd : {&listenFd_, &epollFd_, &wakeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (tls_) SSL_CTX_free(tls_);
  tls_ = nullptr;
}

void RequestIntake::run() {
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epollFd_, events, 64, msUntilNextEvent(Clock::now()));
    if (n < 0 && errno != EINTR) {
      if (logger_) logger_(std::string("intake stopped reason=\"epoll_wait: ") + std::strerror(errno) + "\"");
      return;
    }
    // The steps back, first: a connection's event may follow its step.
    takeStepped();
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        uint64_t count;
        (void)::read(wakeFd_, &count, sizeof count);
        if (stopping_) return;
        takeStepped();
      } else if (fd == listenFd_) {
        acceptAll();
      } else {
        progress(fd);
      }
    }
    const Clock::time_point now = Clock::now();
    if (acceptPaused_ && now >= acceptPausedUntil_) {
      acceptPaused_ = false;
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = listenFd_;
      ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &e);
    }
    expire(now);
    trimAfterEpisode();
  }
}

int RequestIntake::msUntilNextEvent(Clock::time_point now) const {
  Clock::time_point next = deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first;
  if (acceptPaused_ && acceptPausedUntil_ < next) next = acceptPausedUntil_;
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // Rounded up: waking before the deadline would only wait again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void RequestIntake::acceptAll() {
  for (;;) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // No descriptor left: the connection waiting longest gives up its own.
        const int oldest = oldestIdle();
        if (oldest >= 0) {
          refuse(oldest, "503 Service Unavailable", "The service has too many connections.");
          continue;
        }
        // Every descriptor is with a request being answered: accept again
        // a little later, rather than spin on a listener that stays readable.
        if (logger_) logger_(std::string("limit-reached what=descriptors error=\"") + std::strerror(errno) + "\"");
        acceptPaused_ = true;
        acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(10);
        epoll_event e{};
        e.data.fd = listenFd_;
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &e);
      }
      return;
    }
    if (waiting_.size() >= options_.maxWaiting && !byAge_.empty()) {
      if (!limitLogged_ && logger_)
        logger_("limit-reached what=\"waiting connections\" limit=" + std::to_string(options_.maxWaiting));
      limitLogged_ = true;
      const int oldest = oldestIdle();
      if (oldest < 0) {
        // Every one waiting is in a handshake step: the newcomer goes.
        ::close(fd);
        continue;
      }
      refuse(oldest, "503 Service Unavailable", "The service has too many connections.");
    } else {
      limitLogged_ = false;
    }
    // A connection that a handshake thread handed over may have had this
    // descriptor: its step is back by now.
    if (waiting_.count(fd) != 0) takeStepped();
    std::string address;
    int port = 0;
    addressOf(addr, &address, &port);
    Waiting w;
    // Over TLS, its session is made once the client speaks (progress): a
    // silent connection costs no more than over plain TCP.
    w.connection.reset(new ArrivedRequest(fd, nullptr, address, port));
    w.handshaken = tls_ == nullptr;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) != 0) continue;  // w closes it
    w.events = EPOLLIN;
    w.order = byAge_.insert(byAge_.end(), fd);
    Waiting& in = waiting_.emplace(fd, std::move(w)).first->second;
    // Over TLS, the handshake's bound runs until it has ended, then the
    // request's deadline.
    setDeadline(fd, in, after(Clock::now(), tls_ ? options_.handshakeDeadlineMs : options_.deadlineMs));
    // What came with the connection is there already.
    progress(fd);
  }
}

void RequestIntake::watch(Waiting& w, uint32_t events) {
  if (w.events == events) return;
  epoll_event e{};
  e.events = events;
  e.data.fd = w.connection->fd_;
  if (::epoll_ctl(epollFd_, w.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, w.connection->fd_, &e) == 0)
    w.events = events;
}

void RequestIntake::setDeadline(int fd, Waiting& w, Clock::time_point deadline) {
  deadlines_.erase({w.deadline, fd});
  w.deadline = deadline;
  deadlines_.emplace(deadline, fd);
}

bool RequestIntake::hold(int fd, Waiting& w, size_t held) {
  if (held == w.held) return true;
  const std::string words = "The service holds too many unfinished requests.";
  while (heldTotal_ - w.held + held > options_.maxHeldBytes) {
    if (!heldLimitLogged_ && logger_)
      logger_("limit-reached what=\"held request bytes\" limit=" + std::to_string(options_.maxHeldBytes));
    heldLimitLogged_ = true;
    trimDue_ = true;
    auto most = byHeld_.rbegin();
    if (most != byHeld_.rend() && most->second == fd) ++most;
    if (most == byHeld_.rend() || most->first <= held) {
      refuse(fd, "503 Service Unavailable", words);
      return false;
    }
    refuse(most->second, "503 Service Unavailable", words);
  }
  if (w.held > 0) byHeld_.erase({w.held, fd});
  heldTotal_ = heldTotal_ - w.held + held;
  w.held = held;
  if (held > 0) byHeld_.emplace(held, fd);
  heldBytes_ = heldTotal_;
  if (heldTotal_ > options_.maxHeldBytes / 2) trimDue_ = true;
  return true;
}

int RequestIntake::oldestIdle() const {
  for (int fd : byAge_)
    if (!waiting_.at(fd).stepping) return fd;
  return -1;
}

std::unique_ptr<ArrivedRequest> RequestIntake::release(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return nullptr;
  // Never one that is stepping: its handshake thread has it.
  Waiting& w = it->second;
  if (w.events != 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  byAge_.erase(w.order);
  deadlines_.erase({w.deadline, fd});
  if (w.held > 0) {
    byHeld_.erase({w.held, fd});
    heldTotal_ -= w.held;
    heldBytes_ = heldTotal_;
  }
  std::unique_ptr<ArrivedRequest> connection = std::move(w.connection);
  waiting_.erase(it);
  return connection;  // null for one a handshake thread handed over
}

void RequestIntake::refuse(int fd, const std::string& status, const std::string& words) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  const bool canAnswer = it->second.handshaken;
  std::unique_ptr<ArrivedRequest> connection = release(fd);
  if (!canAnswer || status.empty()) return;
  // Without waiting: what the socket takes now.
  const std::string answer = answerText(status, words);
  if (connection->ssl_) {
    ERR_clear_error();
    SSL_write(connection->ssl_, answer.data(), static_cast<int>(answer.size()));
  } else {
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

void RequestIntake::progress(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end() || it->second.stepping) return;
  Waiting& w = it->second;
  ArrivedRequest& c = *w.connection;
  if (!w.handshaken) {
    if (c.ssl_) {
      step(fd, w, true);
      return;
    }
    // Its TLS session is made once it speaks: a silent connection costs no
    // more than over plain TCP.
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      release(fd);
      return;
    }
    step(fd, w, false);
    return;
  }
  char chunk[16 * 1024];
  size_t turn = 0;
  for (;;) {
    // TLS may hold bytes read already, which epoll would not tell of.
    if (turn >= kTurnBytes && !(c.ssl_ && SSL_has_pending(c.ssl_))) {
      watch(w, EPOLLIN);
      return;
    }
    ssize_t n = 0;
    if (c.ssl_) {
      ERR_clear_error();
      const int r = SSL_read(c.ssl_, chunk, sizeof chunk);
      if (r <= 0) {
        const int error = SSL_get_error(c.ssl_, r);
        if (error == SSL_ERROR_WANT_READ) {
          watch(w, EPOLLIN);
        } else if (error == SSL_ERROR_WANT_WRITE) {
          watch(w, EPOLLOUT);
        } else {
          release(fd);  // closed, or broken: nobody to answer
        }
        return;
      }
      n = r;
    } else {
      n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(w, EPOLLIN);
        return;
      }
      if (n <= 0) {
        release(fd);
        return;
      }
    }
    turn += static_cast<size_t>(n);
    c.bytes_.append(chunk, static_cast<size_t>(n));
    if (!absorb(fd, w)) return;
  }
}

bool RequestIntake::absorb(int fd, Waiting& w) {
  ArrivedRequest& c = *w.connection;
  const RequestFrame frame = frameRequest(c.bytes_, options_.maxHeadBytes, options_.maxBodyBytes);
  if (frame.kind == RequestFrame::kComplete) {
    c.bytes_.resize(frame.length);
    handOver_(release(fd));
    return false;
  }
  if (frame.kind == RequestFrame::kRefused) {
    if (logger_)
      logger_("refused peer=" + hostPort(c.peerAddress_, c.peerPort_) + " status=" + std::to_string(frame.status) +
              " reason=\"" + frame.reason + "\"");
    const char* status = frame.status == 400   ? "400 Bad Request"
                         : frame.status == 411 ? "411 Length Required"
                         : frame.status == 413 ? "413 Content Too Large"
                                               : "431 Request Header Fields Too Large";
    refuse(fd, status, std::string("The service refuses ") + frame.reason + ".");
    return false;
  }
  if (!hold(fd, w, std::max(c.bytes_.size(), frame.length))) return false;
  // Its whole request, in one piece from the start.
  if (frame.length > c.bytes_.capacity()) c.bytes_.reserve(frame.length);
  if (frame.wantsContinue && !w.continued) {
    w.continued = true;
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (c.ssl_) {
      ERR_clear_error();
      SSL_write(c.ssl_, kContinue, sizeof kContinue - 1);
    } else {
      (void)::send(fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
  return true;
}

void RequestIntake::step(int fd, Waiting& w, bool underWay) {
  w.stepping = true;
  if (w.events != 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  w.events = 0;
  // The job owns the connection until it is back (a job holds what it
  // captures by copy: the pointer, taken back at once).
  ArrivedRequest* connection = w.connection.release();
  auto job = [this, fd, connection] {
    Stepped done = runStep(fd, std::unique_ptr<ArrivedRequest>(connection));
    std::unique_ptr<ArrivedRequest> handed;
    if (done.outcome == Stepped::kHandedOver) handed = std::move(done.connection);
    bool waits = false;
    {
      std::lock_guard<std::mutex> g(steppedMutex_);
      // Watched again with the step back in the same hold of the lock: the
      // intake, taking the steps back once epoll has spoken, finds it.
      if (done.outcome == Stepped::kWaits) {
        epoll_event e{};
        e.events = done.events;
        e.data.fd = fd;
        waits = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) == 0;
        if (!waits) done.outcome = Stepped::kFailed;
      }
      stepped_.push_back(std::move(done));
    }
    // After the step is back: the intake forgets the descriptor before it
    // can be closed and taken again.
    if (handed) handOver_(std::move(handed));
    // A step that waits for its client is taken back with its next event.
    if (!waits) {
      const uint64_t one = 1;
      while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
  };
  // A handshake under way goes ahead of those still to begin, so that a
  // burst of clients is answered one after another rather than all late.
  if (underWay) {
    handshakes_->enqueueFirst(std::move(job));
  } else {
    handshakes_->enqueue(std::move(job));
  }
}

RequestIntake::Stepped RequestIntake::runStep(int fd, std::unique_ptr<ArrivedRequest> connection) {
  Stepped done{fd, Stepped::kFailed, 0, false, std::move(connection)};
  ArrivedRequest& c = *done.connection;
  if (stopping_) return done;
  if (!c.ssl_) {
    c.ssl_ = SSL_new(tls_);
    if (!c.ssl_ || SSL_set_fd(c.ssl_, fd) != 1) return done;
    SSL_set_accept_state(c.ssl_);
  }
  ERR_clear_error();
  const int r = SSL_do_handshake(c.ssl_);
  if (r != 1) {
    const int error = SSL_get_error(c.ssl_, r);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      done.outcome = Stepped::kWaits;
      done.events = error == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT;
    } else {
      done.notTls = error == SSL_ERROR_SSL;
    }
    return done;
  }
  done.outcome = Stepped::kEnded;
  // The request mostly comes with the handshake's last flight: one record
  // of it is read here, and handed on when it is the whole request.
  char chunk[16 * 1024];
  const int n = SSL_read(c.ssl_, chunk, sizeof chunk);
  if (n > 0) {
    c.bytes_.assign(chunk, static_cast<size_t>(n));
    const RequestFrame frame = frameRequest(c.bytes_, options_.maxHeadBytes, options_.maxBodyBytes);
    if (frame.kind == RequestFrame::kComplete) {
      c.bytes_.resize(frame.length);
      done.outcome = Stepped::kHandedOver;
    }
  }
  ERR_clear_error();
  return done;
}

void RequestIntake::takeStepped() {
  std::vector<Stepped> done;
  {
    std::lock_guard<std::mutex> g(steppedMutex_);
    if (stepped_.empty()) return;
    done.swap(stepped_);
  }
  for (Stepped& s : done) {
    auto it = waiting_.find(s.fd);
    if (it == waiting_.end() || !it->second.stepping) continue;  // never
    Waiting& w = it->second;
    w.stepping = false;
    w.connection = std::move(s.connection);
    switch (s.outcome) {
      case Stepped::kWaits:
        w.events = s.events;
        break;
      case Stepped::kHandedOver:
        release(s.fd);
        break;
      case Stepped::kEnded:
        w.handshaken = true;
        // The request's own deadline runs from here.
        setDeadline(s.fd, w, after(Clock::now(), options_.deadlineMs));
        watch(w, EPOLLIN);
        // What came with the handshake's end, then what TLS holds already.
        if (w.connection->bytes_.empty() || absorb(s.fd, w)) progress(s.fd);
        break;
      case Stepped::kFailed:
        // A client that closed without a word is no news; one that spoke
        // something else than TLS, or refused the certificate, is.
        if (s.notTls && logger_)
          logger_("closed peer=" + hostPort(w.connection->peerAddress_, w.connection->peerPort_) +
                  " reason=\"TLS handshake failed\"");
        release(s.fd);
        break;
    }
  }
}

void RequestIntake::expire(Clock::time_point now) {
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const int fd = deadlines_.begin()->second;
    Waiting& w = waiting_.at(fd);
    if (w.stepping) {
      // Its step may be back, ended or not; if it is still under way, it
      // is looked at again in a moment.
      takeStepped();
      auto again = waiting_.find(fd);
      if (again != waiting_.end() && again->second.stepping)
        setDeadline(fd, again->second, now + std::chrono::milliseconds(1));
      continue;
    }
    if (w.handshaken) {
      // What it has sent meanwhile is read first: its event may have come
      // after this turn's, and its request be whole. (w stays valid while
      // the connection waits.)
      progress(fd);
      if (waiting_.count(fd) == 0) continue;
    }
    const bool handshaking = !w.handshaken;
    const int ms = handshaking ? options_.handshakeDeadlineMs : options_.deadlineMs;
    if (logger_)
      logger_("closed peer=" + hostPort(w.connection->peerAddress_, w.connection->peerPort_) + " reason=\"no " +
              (handshaking ? "TLS handshake" : "whole request") + " within " + std::to_string(ms) + " ms\"");
    refuse(fd, "408 Request Timeout", "The request did not arrive within " + std::to_string(ms) + " ms.");
  }
}

void RequestIntake::trimAfterEpisode() {
  if (!trimDue_ || heldTotal_ > options_.maxHeldBytes / 16) return;
  trimDue_ = false;
  heldLimitLogged_ = false;
#ifdef __GLIBC__
  // The buffers freed stay with the allocator otherwise, hundreds of
  // megabytes after a flood of unfinished bodies.
  malloc_trim(0);
#endif
}

}  // namespace zmtserver
