#pragma once
// A signalling peer on a plain blocking socket: it writes and reads the room
// server's frames (4-byte length, one room_pdu::Packet) as a test scripts
// them, including frames the SDK would never send, and may stop reading. It
// also speaks the text lines of the member-count query.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "room_cmd.pb.h"

namespace serverstest {

class RawSignal {
 public:
  RawSignal() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~RawSignal() { close(); }
  RawSignal(const RawSignal&) = delete;
  RawSignal& operator=(const RawSignal&) = delete;

  bool connect(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // A small receive buffer: a peer that stops reading holds back little.
  void shrinkReceiveBuffer() {
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }

  static std::string header(uint32_t n) {
    std::string h(4, '\0');
    h[0] = static_cast<char>((n >> 24) & 0xFF);
    h[1] = static_cast<char>((n >> 16) & 0xFF);
    h[2] = static_cast<char>((n >> 8) & 0xFF);
    h[3] = static_cast<char>(n & 0xFF);
    return h;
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
  bool send(room_pdu::RoomPduType type, int src, int dst, const std::string& body) {
    room_pdu::Packet p;
    p.set_type(type);
    p.set_priority(0);
    p.set_src(src);
    p.set_dst(dst);
    p.set_body(body);
    const std::string bytes = p.SerializeAsString();
    return sendBytes(header(static_cast<uint32_t>(bytes.size())) + bytes);
  }

  // The next packet; false when none came in time or the connection ended.
  // The server's ping is answered as the SDK answers it (unless answerPings
  // is off), and returned like any packet.
  bool read(room_pdu::Packet* p, int timeoutMs = 5000) {
    std::string h, body;
    if (!readExactly(4, &h, timeoutMs)) return false;
    const uint32_t n = (uint32_t(uint8_t(h[0])) << 24) | (uint32_t(uint8_t(h[1])) << 16) |
                       (uint32_t(uint8_t(h[2])) << 8) | uint32_t(uint8_t(h[3]));
    if (!readExactly(n, &body, timeoutMs)) return false;
    if (!p->ParsePartialFromString(body)) return false;
    if (answerPings && p->type() == room_pdu::PING && p->src() == 0) send(room_pdu::PONG, node, 0, std::string());
    return true;
  }
  bool answerPings = true;
  // Reads until a packet of type comes.
  bool readType(int type, room_pdu::Packet* p, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!read(p, left(deadline))) return false;
      if (p->type() == type) return true;
    }
    return false;
  }

  // Sends an invitation and reads its answer: the node, -(refusal code), or 0.
  int join(const std::string& room, const std::string& user, const std::string& ticket, int nodeId = 0) {
    room_pdu::InviteRoomReq1 req;
    req.set_id(0);
    req.set_room_id(room);
    req.set_version("test");
    req.set_access_tocken(ticket);
    req.set_user_id(user);
    req.set_user_name("name-" + user);
    if (nodeId) req.set_node_id(nodeId);
    if (!send(room_pdu::INVITE_ROOM_REQ1, node, 0, req.SerializeAsString())) return 0;
    room_pdu::Packet p;
    if (!readType(room_pdu::INVITE_ROOM_REP1, &p)) return 0;
    room_pdu::InviteRoomRep1 rep;
    rep.ParsePartialFromString(p.body());
    if (rep.result() != 0) return -rep.result();
    node = rep.node_id();
    roomToken = rep.room_tocken();
    return node;
  }

  // True once the server has closed the connection; what it still sent is
  // read and dropped, or kept in *received.
  bool waitClosed(int timeoutMs = 5000, std::string* received = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left(deadline)) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return true;
      if (received) received->append(buf, static_cast<size_t>(n));
    }
    return false;
  }

  // The next text line the server sent, without its '\n' (the member-count
  // query's lines); false when none came in time.
  bool readLine(std::string* line, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    line->clear();
    std::string c;
    while (readExactly(1, &c, left(deadline))) {
      if (c[0] == '\n') return true;
      *line += c;
    }
    return false;
  }

  int node = 0;
  std::string roomToken;

 private:
  static int left(std::chrono::steady_clock::time_point deadline) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  }
  bool readExactly(size_t n, std::string* out, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    out->resize(n);
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left(deadline)) <= 0) return false;
      const ssize_t r = ::recv(fd_, &(*out)[got], n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  int fd_;
};

}  // namespace serverstest
