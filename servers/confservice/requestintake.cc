#include "confservice/requestintake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>

#include "common/listensocket.h"
#include "confservice/requestframe.h"

namespace zmtserver {

namespace {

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
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client gone
    // before its answer would otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_up_ref(tls_);
  }
  std::promise<void> running;
  std::future<void> runs = running.get_future();
  thread_ = std::thread([this, &running] {
    running.set_value();
    run();
  });
  runs.wait();
}

RequestIntake::~RequestIntake() { stop(); }

void RequestIntake::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  waiting_.clear();
  byAge_.clear();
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
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) return;
      if (fd == listenFd_) {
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
  }
}

int RequestIntake::msUntilNextEvent(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  if (options_.deadlineMs > 0 && !byAge_.empty()) next = waiting_.at(byAge_.front()).deadline;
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
        if (!byAge_.empty()) {
          refuse(byAge_.front(), "503 Service Unavailable", "The service has too many connections.");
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
      refuse(byAge_.front(), "503 Service Unavailable", "The service has too many connections.");
    } else {
      limitLogged_ = false;
    }
    std::string address;
    int port = 0;
    addressOf(addr, &address, &port);
    Waiting w;
    // Over TLS, its session is made once the client speaks (progress): a
    // silent connection costs no more than over plain TCP.
    w.connection.reset(new ArrivedRequest(fd, nullptr, address, port));
    w.deadline = options_.deadlineMs > 0 ? Clock::now() + std::chrono::milliseconds(options_.deadlineMs)
                                         : Clock::time_point::max();
    w.handshaken = tls_ == nullptr;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) != 0) continue;  // w closes it
    w.events = EPOLLIN;
    w.order = byAge_.insert(byAge_.end(), fd);
    waiting_.emplace(fd, std::move(w));
    // What came with the connection is there already.
    progress(fd);
  }
}

void RequestIntake::watch(Waiting& w, uint32_t events) {
  if (w.events == events) return;
  epoll_event e{};
  e.events = events;
  e.data.fd = w.connection->fd_;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, w.connection->fd_, &e) == 0) w.events = events;
}

std::unique_ptr<ArrivedRequest> RequestIntake::release(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return nullptr;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  byAge_.erase(it->second.order);
  std::unique_ptr<ArrivedRequest> connection = std::move(it->second.connection);
  waiting_.erase(it);
  return connection;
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
  if (it == waiting_.end()) return;
  Waiting& w = it->second;
  ArrivedRequest& c = *w.connection;
  auto peer = [&c] { return hostPort(c.peerAddress_, c.peerPort_); };
  if (!w.handshaken) {
    if (!c.ssl_) {
      char byte;
      const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (n <= 0) {
        release(fd);
        return;
      }
      c.ssl_ = SSL_new(tls_);
      if (!c.ssl_ || SSL_set_fd(c.ssl_, fd) != 1) {
        release(fd);
        return;
      }
      SSL_set_accept_state(c.ssl_);
    }
    ERR_clear_error();
    const int r = SSL_do_handshake(c.ssl_);
    if (r != 1) {
      const int error = SSL_get_error(c.ssl_, r);
      if (error == SSL_ERROR_WANT_READ) {
        watch(w, EPOLLIN);
      } else if (error == SSL_ERROR_WANT_WRITE) {
        watch(w, EPOLLOUT);
      } else {
        // A client that closed without a word is no news; one that spoke
        // something else than TLS, or refused the certificate, is.
        if (error == SSL_ERROR_SSL && logger_) logger_("closed peer=" + peer() + " reason=\"TLS handshake failed\"");
        release(fd);
      }
      return;
    }
    w.handshaken = true;
  }
  char chunk[16 * 1024];
  for (;;) {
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
    c.bytes_.append(chunk, static_cast<size_t>(n));
    const RequestFrame frame = frameRequest(c.bytes_, options_.maxHeadBytes, options_.maxBodyBytes);
    if (frame.kind == RequestFrame::kComplete) {
      c.bytes_.resize(frame.length);
      handOver_(release(fd));
      return;
    }
    if (frame.kind == RequestFrame::kRefused) {
      if (logger_)
        logger_("refused peer=" + peer() + " status=" + std::to_string(frame.status) + " reason=\"" + frame.reason +
                "\"");
      const char* status = frame.status == 400   ? "400 Bad Request"
                           : frame.status == 411 ? "411 Length Required"
                           : frame.status == 413 ? "413 Content Too Large"
                                                 : "431 Request Header Fields Too Large";
      refuse(fd, status, std::string("The service refuses ") + frame.reason + ".");
      return;
    }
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
  }
}

void RequestIntake::expire(Clock::time_point now) {
  while (!byAge_.empty()) {
    const int fd = byAge_.front();
    const Waiting& w = waiting_.at(fd);
    if (w.deadline > now) return;
    if (logger_)
      logger_("closed peer=" + hostPort(w.connection->peerAddress_, w.connection->peerPort_) +
              " reason=\"no whole request within " + std::to_string(options_.deadlineMs) + " ms\"");
    refuse(fd, "408 Request Timeout",
           "The request did not arrive within " + std::to_string(options_.deadlineMs) + " ms.");
  }
}

}  // namespace zmtserver
