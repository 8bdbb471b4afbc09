#pragma once
// Helpers of the session tests: raw sockets and a gate for reports, plus the
// room member of tests/support/mediaparticipant.h (its signalling client,
// recording listener and sinks) under this namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gate.h"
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

using zmttest::Gate;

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
  // Reads and drops everything until the peer closes; the bytes read, also
  // counted into progress as they come when given.
  size_t drain(std::atomic<size_t>* progress = nullptr) {
    char buf[65536];
    size_t total = 0;
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return total;
      total += static_cast<size_t>(n);
      if (progress) *progress = total;
    }
  }
  // Reads everything until the peer closes; the bytes read.
  std::string readUntilClosed() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  bool sendAll(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // The socket's pending error (ECONNRESET after a reset), 0 without one.
  int pendingError() {
    int err = 0;
    socklen_t len = sizeof(err);
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The room packets of a byte stream of length-prefixed frames.
inline std::vector<room_pdu::Packet> packetsIn(const std::string& bytes) {
  std::vector<room_pdu::Packet> out;
  size_t off = 0;
  while (off + 4 <= bytes.size()) {
    const uint32_t n = (static_cast<uint32_t>(static_cast<uint8_t>(bytes[off])) << 24) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(bytes[off + 1])) << 16) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(bytes[off + 2])) << 8) |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[off + 3]));
    if (off + 4 + n > bytes.size()) break;
    room_pdu::Packet p;
    p.ParsePartialFromArray(bytes.data() + off + 4, static_cast<int>(n));
    out.push_back(p);
    off += 4 + n;
  }
  return out;
}

// A port that nothing listens on (bound once, then released).
inline int unusedPort() {
  RawSocket s;
  return s.bind();
}

}  // namespace sessiontest
