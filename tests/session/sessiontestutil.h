#pragma once
// Helpers of the session tests: a recording channel listener, a client that
// joins the fixture room server over a real signalling session, raw sockets,
// the stream session's sinks as a recorder, and a participant with both sessions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recorder.h"
#include "room_cmd.pb.h"
#include "roomserver/roomserver.h"
#include "wait.h"
#include "zmtbase/signalsession.h"
#include "zmtbase/streamsession.h"
#include "zmttypes.h"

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

// Records every report (zmttest::Recorder); waits use real time (network
// timing, zmttest::waitUntil).
class RecordingListener : public SignalChannel::Listener {
 public:
  struct Frame {
    std::string bytes;
    room_pdu::Packet packet;
  };
  // One report: a state, or a frame.
  struct Report {
    bool isFrame = false;
    int state = 0;
    Frame frame;
  };

  void OnStateChange(SignalChannel* channel, int state) override {
    ++active_;
    if (onState) onState(channel, state);
    Report r;
    r.state = state;
    log_.add(r);
    --active_;
  }

  void OnReceive(SignalChannel* channel, const char* data, int length) override {
    ++active_;
    Report r;
    r.isFrame = true;
    r.frame.bytes.assign(data, static_cast<size_t>(length));
    r.frame.packet.ParsePartialFromString(r.frame.bytes);
    if (onFrame) onFrame(channel, r.frame);
    log_.add(r);
    --active_;
  }

  std::vector<int> states() const {
    std::vector<int> out;
    for (auto& r : log_.where(isState)) out.push_back(r.state);
    return out;
  }
  std::vector<Frame> frames() const {
    std::vector<Frame> out;
    for (auto& r : log_.where(isFrame)) out.push_back(r.frame);
    return out;
  }
  std::vector<room_pdu::Packet> packetsOfType(int type) const {
    std::vector<room_pdu::Packet> out;
    for (auto& r : log_.where([type](const Report& r) { return r.isFrame && r.frame.packet.type() == type; }))
      out.push_back(r.frame.packet);
    return out;
  }
  // Reports recorded so far.
  int calls() const { return static_cast<int>(log_.size()); }
  // Reports running right now.
  int active() const { return active_.load(); }

  bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000) const {
    return zmttest::waitUntil(pred, timeoutMs);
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
    return log_.waitCount(count, [type](const Report& r) { return r.isFrame && r.frame.packet.type() == type; },
                          timeoutMs);
  }

  // Runs inside a report, on the session's thread, before it is recorded.
  std::function<void(SignalChannel*, int)> onState;
  std::function<void(SignalChannel*, const Frame&)> onFrame;

 private:
  static bool isState(const Report& r) { return !r.isFrame; }
  static bool isFrame(const Report& r) { return r.isFrame; }

  zmttest::Recorder<Report> log_;
  std::atomic<int> active_{0};
};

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

// ---- the stream session ----

struct Report {
  std::string what;
  int result = 0;
  int node = 0;
  std::string id;
  uint32_t options = 0;
  qorin::zmt::AudioInfo levels;  // "level" reports
};

inline Report rep(const std::string& what, int result = 0, int node = 0, const std::string& id = "", uint32_t options = 0) {
  Report r;
  r.what = what;
  r.result = result;
  r.node = node;
  r.id = id;
  r.options = options;
  return r;
}

// Every sink of the session, recording each report.
class Sinks : public rtcimp::ConnectionSink,
              public rtcimp::ConnectionAudioSink,
              public rtcimp::ConnectionVideoSink,
              public rtcimp::ConnectionScreenSink {
 public:
  void onStateChange(int state) override { add(rep("state", state)); }
  void onPublishAudio(int r, const int& n, const std::string& id) override { add(rep("pubAudio", r, n, id)); }
  void onUnpublishAudio(int r, const int& n, const std::string& id) override { add(rep("unpubAudio", r, n, id)); }
  void onSubscriptionAudio(int r, const int& n, const std::string& id) override { add(rep("subAudio", r, n, id)); }
  void onUnSubscriptionAudio(int r, const int& n, const std::string& id) override {
    add(rep("unsubAudio", r, n, id));
  }
  void onAudioLevel(const qorin::zmt::AudioInfo& info) override {
    Report r = rep("level");
    r.levels = info;
    add(r);
  }
  void onPublishVideo(int r, const int& n, const std::string& id) override { add(rep("pubVideo", r, n, id)); }
  void onUnpublishVideo(int r, const int& n, const std::string& id) override { add(rep("unpubVideo", r, n, id)); }
  void onSubscriptionVideoResult(int r, const int& n, const std::string& id) override {
    add(rep("subVideo", r, n, id));
  }
  void onUnSubscriptionVideoResult(int r, const int& n, const std::string& id) override {
    add(rep("unsubVideo", r, n, id));
  }
  void onRemotePublishVideo(const int& n, const std::string& id, const rtcimp::PublishVideoOptions& o) override {
    add(rep("remotePubVideo", 0, n, id, o.value()));
  }
  void onRemoteUnpublishVideo(const int& n, const std::string& id) override { add(rep("remoteUnpubVideo", 0, n, id)); }
  void onPublishScreen(int r, int n, const std::string& id) override { add(rep("pubScreen", r, n, id)); }
  void onUnpublishScreen(int r, int n, const std::string& id) override { add(rep("unpubScreen", r, n, id)); }
  void onSubscriptionScreenResult(int r, int n, const std::string& id) override { add(rep("subScreen", r, n, id)); }
  void onUnSubscriptionScreenResult(int r, int n, const std::string& id) override {
    add(rep("unsubScreen", r, n, id));
  }
  void onRemotePublishScreen(int n, const std::string& id) override { add(rep("remotePubScreen", 0, n, id)); }
  void onRemoteUnpublishScreen(int n, const std::string& id) override { add(rep("remoteUnpubScreen", 0, n, id)); }

  std::vector<Report> reports() const { return log_.all(); }
  const zmttest::Recorder<Report>& log() const { return log_; }
  std::vector<Report> of(const std::string& what) const { return log_.where(named(what)); }
  std::vector<int> states() const {
    std::vector<int> out;
    for (auto& r : of("state")) out.push_back(r.result);
    return out;
  }
  bool waitFor(const std::string& what, size_t count = 1, int timeoutMs = 5000) const {
    return log_.waitCount(count, named(what), timeoutMs);
  }

  // Runs inside a report before it is recorded.
  std::function<void(const Report&)> onReport;

 private:
  static zmttest::Recorder<Report>::Match named(const std::string& what) {
    return [what](const Report& r) { return r.what == what; };
  }
  void add(const Report& r) {
    if (onReport) onReport(r);
    log_.add(r);
  }
  zmttest::Recorder<Report> log_;
};

// One participant: a signalling session joined to the fixture, and a stream
// session set up from the invitation answer on the channel's thread, in the
// order the room uses: init with the node and room token of the answer, the
// media connection to the fixture's port, connect, the channel.
class Participant {
 public:
  Participant(int port, const std::string& userId, const std::string& room = "room1") : client(room) {
    manager = rtcimp::StreamSessionManager::Create();
    manager->createSession(stream);
    stream->setAudioSink(&sinks);
    stream->setVideoSink(&sinks);
    stream->setScreenSink(&sinks);
    client.listener.onFrame = [this, port, room](SignalChannel* ch, const RecordingListener::Frame& f) {
      if (f.packet.type() != room_pdu::INVITE_ROOM_REP1) return;
      room_pdu::InviteRoomRep1 rep;
      rep.ParsePartialFromString(f.packet.body());
      if (rep.result() != 0) return;
      stream->init(rep.node_id(), rep.room_tocken(), true, false, "active", "uf", "pw", "", "udp", "ISAC");
      stream->setSignalInfo("roomId=" + room + ",state=2,server=127.0.0.1:" + std::to_string(port), false);
      stream->connect(&sinks, false);
      stream->setSignalChannel(ch);
    };
    EXPECT_TRUE(client.connect(port));
    node = client.join(userId);
    EXPECT_GT(node, 0);
    EXPECT_TRUE(sinks.waitFor("state", 2));
    EXPECT_EQ(rtcimp::stream_connected, stream->state());
  }
  ~Participant() {
    stream->setAudioSink(nullptr);
    stream->setVideoSink(nullptr);
    stream->setScreenSink(nullptr);
    stream->close();
  }

  void leave() {
    room_pdu::UserMsg msg;
    msg.set_node_id(node);
    msg.set_opt(room_pdu::leave);
    msg.set_opt_node_id(node);
    EXPECT_EQ(0, stream->sendMessage(room_pdu::USER_MSG, 0, node, 0, msg.SerializeAsString()));
  }

  Sinks sinks;
  Client client;
  rtcbase::scoped_refptr<rtcimp::StreamSessionManager> manager;
  rtcbase::scoped_refptr<rtcimp::StreamSession> stream;
  int node = 0;
};

}  // namespace sessiontest
