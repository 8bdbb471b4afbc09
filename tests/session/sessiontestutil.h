#pragma once
// Helpers of the session tests: raw sockets and a gate for reports, plus the
// room member of tests/support/mediaparticipant.h (its signalling client,
// recording listener and sinks) under this namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "mediaparticipant.h"
#include "roomserver/roomserver.h"
#include "wait.h"

namespace sessiontest {

using rtcimp::SignalChannel;
using rtcimp::SignalSession;
using zmttest::Client;
using zmttest::packetBytes;
using zmttest::Participant;
using zmttest::RecordingListener;
using zmttest::rep;
using zmttest::Report;
using zmttest::Sinks;

inline std::string frameHeader(uint32_t n) {
  std::string h(4, '\0');
  h[0] = static_cast<char>((n >> 24) & 0xFF);
  h[1] = static_cast<char>((n >> 16) & 0xFF);
  h[2] = static_cast<char>((n >> 8) & 0xFF);
  h[3] = static_cast<char>(n & 0xFF);
  return h;
}

// Holds a report (or any thread) inside pass() until the test opens it.
class Gate {
 public:
  // Blocks until open(); the first caller marks the gate entered.
  void pass() {
    std::unique_lock<std::mutex> lk(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
  }
  bool entered() const {
    std::lock_guard<std::mutex> g(mu_);
    return entered_;
  }
  bool waitEntered(int timeoutMs = 5000) const { return zmttest::waitUntil([this] { return entered(); }, timeoutMs); }
  void open() {
    {
      std::lock_guard<std::mutex> g(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// A TCP socket on 127.0.0.1 under the test's control.
class RawSocket {
 public:
  RawSocket() { fd_ = ::socket(AF_INET, SOCK_STREAM, 0); }
  explicit RawSocket(int fd) : fd_(fd) {}
  ~RawSocket() { close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  // Binds to an ephemeral port; the port.
  int bind() {
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 0;
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool listen(int backlog) { return ::listen(fd_, backlog) == 0; }
  bool connectTo(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  // The next connection of a listening socket (blocks); null on failure.
  std::unique_ptr<RawSocket> accept() {
    int fd = ::accept(fd_, nullptr, nullptr);
    return fd < 0 ? nullptr : std::make_unique<RawSocket>(fd);
  }
  // Reads and drops everything until the peer closes; the bytes read.
  size_t drain() {
    char buf[65536];
    size_t total = 0;
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return total;
      total += static_cast<size_t>(n);
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A port that nothing listens on (bound once, then released).
inline int unusedPort() {
  RawSocket s;
  return s.bind();
}

}  // namespace sessiontest
