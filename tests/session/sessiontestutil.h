#pragma once
// Helpers of the session tests: a recording channel listener, a client that
// joins the fixture room server over a real signalling session, raw sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "room_cmd.pb.h"
#include "roomserver/roomserver.h"
#include "zmtbase/signalsession.h"

namespace sessiontest {

using rtcimp::SignalChannel;
using rtcimp::SignalSession;

inline std::string packetBytes(room_pdu::RoomPduType type, int src, int dst, const std::string& body) {
  room_pdu::Packet p;
  p.set_type(type);
  p.set_priority(0);
  p.set_src(src);
  p.set_dst(dst);
  p.set_body(body);
  return p.SerializePartialAsString();
}

inline std::string frameHeader(uint32_t n) {
  std::string h(4, '\0');
  h[0] = static_cast<char>((n >> 24) & 0xFF);
  h[1] = static_cast<char>((n >> 16) & 0xFF);
  h[2] = static_cast<char>((n >> 8) & 0xFF);
  h[3] = static_cast<char>(n & 0xFF);
  return h;
}

// Records every report; waits use real time (network timing).
class RecordingListener : public SignalChannel::Listener {
 public:
  struct Frame {
    std::string bytes;
    room_pdu::Packet packet;
  };

  void OnStateChange(SignalChannel* channel, int state) override {
    enter();
    if (onState) onState(channel, state);
    {
      std::lock_guard<std::mutex> g(mu_);
      states_.push_back(state);
      ++calls_;
    }
    cv_.notify_all();
    leave();
  }

  void OnReceive(SignalChannel* channel, const char* data, int length) override {
    enter();
    Frame f;
    f.bytes.assign(data, static_cast<size_t>(length));
    f.packet.ParsePartialFromString(f.bytes);
    if (onFrame) onFrame(channel, f);
    {
      std::lock_guard<std::mutex> g(mu_);
      frames_.push_back(f);
      ++calls_;
    }
    cv_.notify_all();
    leave();
  }

  std::vector<int> states() const {
    std::lock_guard<std::mutex> g(mu_);
    return states_;
  }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }
  int calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  // Reports running right now.
  int active() const { return active_.load(); }

  // pred runs without the listener's lock and may use its accessors.
  bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      std::unique_lock<std::mutex> lk(mu_);
      if (cv_.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        lk.unlock();
        return pred();
      }
    }
    return true;
  }
  bool waitForState(int state, int timeoutMs = 5000) const {
    return waitFor(
        [&] {
          auto s = states();
          return !s.empty() && s.back() == state;
        },
        timeoutMs);
  }
  bool waitForType(int type, int count = 1, int timeoutMs = 5000) const {
    return waitFor([&] { return static_cast<int>(packetsOfType(type).size()) >= count; }, timeoutMs);
  }
  std::vector<room_pdu::Packet> packetsOfType(int type) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<room_pdu::Packet> out;
    for (auto& f : frames_)
      if (f.packet.type() == type) out.push_back(f.packet);
    return out;
  }

  // Runs inside a report, on the session's thread, before it is recorded.
  std::function<void(SignalChannel*, int)> onState;
  std::function<void(SignalChannel*, const Frame&)> onFrame;

 private:
  void enter() { ++active_; }
  void leave() { --active_; }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<int> states_;
  std::vector<Frame> frames_;
  int calls_ = 0;
  std::atomic<int> active_{0};
};

// One participant speaking to the fixture over a real signalling session.
class Client {
 public:
  explicit Client(const std::string& room = "room1") : roomId(room) {
    session = SignalSession::Create(room, "token", "{\"client\":\"test\"}", false);
    session->addListener(&listener);
  }
  // The listener outlives every report: the session thread has ended first.
  ~Client() {
    if (session) {
      session->removeListener(&listener);
      session->close();
      session->waitClosed(5000);
    }
  }

  bool connect(int port) {
    if (session->connect("127.0.0.1", port) != 0) return false;
    return listener.waitForState(rtcimp::signal_connected);
  }

  // Sends an invitation to roomId as the room does (src: the node held now).
  bool sendInvite(const std::string& userId, const std::string& token = "token", const std::string& password = "",
                  int nodeId = 0) {
    room_pdu::InviteRoomReq1 req;
    req.set_id(0);
    req.set_room_id(roomId);
    req.set_version("test");
    req.set_access_tocken(token);
    req.set_user_id(userId);
    req.set_user_name("name-" + userId);
    req.set_password(password);
    req.set_user_data("data-" + userId);
    if (nodeId != 0) req.set_node_id(nodeId);
    return send(room_pdu::INVITE_ROOM_REQ1, node, 0, req.SerializePartialAsString());
  }

  // Sends the invitation and waits for the answer; the admitted node id, or
  // -(refusal code), or 0 without an answer.
  int join(const std::string& userId, const std::string& token = "token", const std::string& password = "",
           int nodeId = 0, int timeoutMs = 5000) {
    int before = static_cast<int>(listener.packetsOfType(room_pdu::INVITE_ROOM_REP1).size());
    if (!sendInvite(userId, token, password, nodeId)) return 0;
    if (!listener.waitForType(room_pdu::INVITE_ROOM_REP1, before + 1, timeoutMs)) return 0;
    room_pdu::InviteRoomRep1 rep;
    rep.ParsePartialFromString(listener.packetsOfType(room_pdu::INVITE_ROOM_REP1).back().body());
    if (rep.result() != 0) return -rep.result();
    node = rep.node_id();
    return node;
  }

  bool send(room_pdu::RoomPduType type, int src, int dst, const std::string& body) {
    std::string bytes = packetBytes(type, src, dst, body);
    return session->send(bytes.data(), static_cast<int>(bytes.size())) == 0;
  }

  RecordingListener listener;
  rtcbase::scoped_refptr<SignalSession> session;
  int node = 0;
  // The room the invitations name.
  std::string roomId;
};

// A TCP socket on 127.0.0.1 under the test's control.
class RawSocket {
 public:
  RawSocket() { fd_ = ::socket(AF_INET, SOCK_STREAM, 0); }
  ~RawSocket() { close(); }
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
