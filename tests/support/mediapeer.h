#pragma once
// One end of a media connection under the test's control: a socket on
// 127.0.0.1 that writes and reads the frames of zmtbase/mediaframe.h with
// real-time limits. Either side: connect to a room server, or wrap a
// connection a test's listener accepted (acceptMediaPeer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "waitlimits.h"
#include "zmtbase/mediaframe.h"

namespace zmttest {

class MediaPeer {
 public:
  // A frame as read, owning its payload (frame.payload is left null).
  struct Got {
    rtcbase::mediaframe::Frame frame;
    std::vector<uint8_t> payload;
  };

  // receiveBuffer > 0: the socket's receive buffer is set that small, so a
  // peer that stops reading holds back little.
  explicit MediaPeer(int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  }
  // An accepted connection.
  static std::unique_ptr<MediaPeer> adopt(int fd) { return std::unique_ptr<MediaPeer>(new MediaPeer(fd, true)); }
  ~MediaPeer() { close(); }
  MediaPeer(const MediaPeer&) = delete;
  MediaPeer& operator=(const MediaPeer&) = delete;

  bool connect(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }

  bool sendBytes(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  bool send(const rtcbase::mediaframe::Frame& f) {
    const std::string bytes = rtcbase::mediaframe::encode(f);
    return !bytes.empty() && sendBytes(bytes);
  }

  // The magic and a Hello.
  bool hello(const std::string& room, int node, const std::string& token) {
    rtcbase::mediaframe::Frame f;
    f.type = rtcbase::mediaframe::kHello;
    f.room = room;
    f.node = node;
    f.token = token;
    return sendBytes(std::string(rtcbase::mediaframe::kMagic, rtcbase::mediaframe::kMagicBytes) +
                     rtcbase::mediaframe::encode(f));
  }
  // hello, then the Welcome's result (-1 when none came).
  int join(const std::string& room, int node, const std::string& token, int timeoutMs = 5000) {
    Got g;
    if (!hello(room, node, token) || !readType(rtcbase::mediaframe::kWelcome, &g, timeoutMs)) return -1;
    return g.frame.result;
  }

  // A request with its own number; 0 when it could not be sent.
  uint32_t request(rtcbase::mediaframe::FrameType type, int node, uint32_t stream, int kind, int streamType,
                   const std::string& device) {
    rtcbase::mediaframe::Frame f;
    f.type = type;
    f.request = ++requests_;
    f.node = node;
    f.stream = stream;
    f.kind = static_cast<uint8_t>(kind);
    f.streamType = static_cast<uint8_t>(streamType);
    f.deviceId = device;
    return send(f) ? f.request : 0;
  }
  // The request's Result (frames before it are dropped); -1 when none came.
  int answer(uint32_t request, uint32_t* stream = nullptr, int timeoutMs = 5000) {
    Got g;
    while (readType(rtcbase::mediaframe::kResult, &g, timeoutMs)) {
      if (g.frame.request != request) continue;
      if (stream) *stream = g.frame.stream;
      return g.frame.result;
    }
    return -1;
  }

  bool media(int node, uint32_t stream, uint32_t sequence, bool key, size_t size) {
    std::vector<uint8_t> payload(size, static_cast<uint8_t>(sequence));
    return sendBytes(
        rtcbase::mediaframe::encodeMedia(node, stream, key, sequence, 1000 + sequence, payload.data(), size));
  }

  // Reads the first four bytes raw (the magic, on the server side). Limits
  // are a plain build's (waitlimits.h).
  bool readMagic(std::string* magic, int timeoutMs = 5000) {
    const auto deadline = waitDeadline(timeoutMs);
    magic->clear();
    while (magic->size() < rtcbase::mediaframe::kMagicBytes) {
      char c;
      if (!waitReadable(deadline) || ::recv(fd_, &c, 1, 0) != 1) return false;
      magic->push_back(c);
    }
    return true;
  }

  // The next frame; false on timeout, close or malformed bytes.
  bool read(Got* out, int timeoutMs = 5000) { return readBefore(out, waitDeadline(timeoutMs)); }
  // The next frame of the type; others before it are dropped.
  bool readType(rtcbase::mediaframe::FrameType type, Got* out, int timeoutMs = 5000) {
    const auto deadline = waitDeadline(timeoutMs);
    for (;;) {
      if (!readBefore(out, deadline)) return false;
      if (out->frame.type == type) return true;
    }
  }
  // Every whole frame that can be read without waiting.
  std::vector<Got> readAvailable() {
    std::vector<Got> out;
    Got g;
    while (read(&g, 0)) out.push_back(g);
    return out;
  }

  // Until the other side has closed (what comes before is dropped).
  bool waitClosed(int timeoutMs = 5000) {
    const auto deadline = waitDeadline(timeoutMs);
    char buf[65536];
    for (;;) {
      if (!waitReadable(deadline)) return false;
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  MediaPeer(int fd, bool) : fd_(fd) {}

  bool readBefore(Got* out, WaitClock::time_point deadline) {
    for (;;) {
      rtcbase::mediaframe::Frame f;
      const auto st = reader_.next(&f);
      if (st == rtcbase::mediaframe::FrameReader::kFrame) {
        out->payload.assign(f.payload, f.payload + f.payloadSize);
        f.payload = nullptr;
        out->frame = f;
        return true;
      }
      if (st == rtcbase::mediaframe::FrameReader::kMalformed) return false;
      if (!waitReadable(deadline) || !fill()) return false;
    }
  }
  bool waitReadable(WaitClock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
      if (r > 0) return true;
      if (r == 0 || errno != EINTR) return false;
    }
  }
  bool fill() {
    uint8_t buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    reader_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  rtcbase::mediaframe::FrameReader reader_;
  uint32_t requests_ = 0;
};

// A listener on 127.0.0.1 that plays the server for one client at a time.
class MediaListener {
 public:
  MediaListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~MediaListener() { ::close(fd_); }
  MediaListener(const MediaListener&) = delete;
  MediaListener& operator=(const MediaListener&) = delete;

  int port() const { return port_; }
  // The next connection within timeoutMs (a plain build's); null when none came.
  std::unique_ptr<MediaPeer> accept(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, scaledMs(timeoutMs)) <= 0) return nullptr;
    const int fd = ::accept(fd_, nullptr, nullptr);
    return fd < 0 ? nullptr : MediaPeer::adopt(fd);
  }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace zmttest
