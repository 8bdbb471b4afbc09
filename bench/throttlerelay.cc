/*
 * Relays TCP connections from a loopback port to targetPort_ on the same host, limiting the
 * client-to-server direction to a rate that can change while running. acceptLoop() pairs each
 * client with a new server connection and starts two pump() threads, one per direction. Throttling
 * works by reading late: unread bytes fill the receive buffer and TCP then slows the sender. The
 * descriptors stay open until stop() has joined the threads.
 */
#include "throttlerelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zmtbench {

namespace {

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ThrottleRelay::ThrottleRelay(int targetPort, int recvBuffer) : targetPort_(targetPort), recvBuffer_(recvBuffer) {}

ThrottleRelay::~ThrottleRelay() { stop(); }

int ThrottleRelay::start() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return 0;
  int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Accepted sockets take the listener's buffer size.
  setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &recvBuffer_, sizeof(recvBuffer_));
  // The port stays zero, so the kernel picks a free one, which getsockname reads back for the
  // caller; a return of 0 means failure.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listenFd_, 8) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return 0;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
  return ntohs(addr.sin_port);
}

void ThrottleRelay::stop() {
  if (stop_.exchange(true)) return;
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  // The acceptor goes first, so that fds_ and pumps_ can no longer grow while they are walked
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : pumps_) t.join();
  // Closed only after the joins; otherwise a pump could touch a descriptor number already reused
  // elsewhere.
  for (int fd : fds_) close(fd);
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void ThrottleRelay::acceptLoop() {
  pthread_setname_np(pthread_self(), "bench-relay");
  while (!stop_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(client);
      if (server >= 0) close(server);
      continue;
    }
    int on = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::lock_guard<std::mutex> g(mutex_);
    fds_.push_back(client);
    fds_.push_back(server);
    pumps_.emplace_back([this, client, server] { pump(client, server, true); });
    pumps_.emplace_back([this, client, server] { pump(server, client, false); });
  }
}

void ThrottleRelay::pump(int from, int to, bool throttled) {
  pthread_setname_np(pthread_self(), "bench-relay");
  // Small reads so a limited rate is kept within a few milliseconds.
  char buf[2048];
  double credit = 0;  // bytes that may go now
  int64_t last = nowUs();
  while (!stop_.load()) {
    // Read anew on each pass, so a new rate takes effect at once; zero means unlimited.
    const int kbps = throttled ? rateKbps_.load() : 0;
    size_t want = sizeof(buf);
    if (kbps > 0) {
      const int64_t now = nowUs();
      // At 800 kbit/s, 10 ms (10000 us) earn 10000 * 800 / 8000 = 1000 bytes.
      credit += (now - last) * kbps / 8000.0;  // kbit/s = bytes per ms / 8 * 1000
      last = now;
      // Caps what an idle spell can save up, so the burst after it is at most 4096 bytes.
      if (credit > 4096) credit = 4096;
      // A fraction of a byte would make want 0, and recv would then return 0 as if the peer had
      // closed.
      if (credit < 1) {
        usleep(2000);
        continue;
      }
      want = credit < sizeof(buf) ? static_cast<size_t>(credit) : sizeof(buf);
    } else {
      // Keeps unlimited time from counting as credit once a limit is set.
      last = nowUs();
      credit = 0;
    }
    pollfd p{from, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(from, buf, want, 0);
    if (n <= 0) break;
    if (kbps > 0) credit -= static_cast<double>(n);
    ssize_t off = 0;
    while (off < n) {
      const ssize_t w = send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (w <= 0) return;
      off += w;
    }
    if (throttled) forwarded_.fetch_add(static_cast<uint64_t>(n));
  }
  // Passes on the end of the stream as a half-close, so the opposite direction can still finish.
  shutdown(to, SHUT_WR);
}

}  // namespace zmtbench
