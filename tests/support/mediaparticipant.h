#pragma once
// A member of a room on a room server at 127.0.0.1, with both of its
// sessions: a signalling client that joins the room, and a stream session set
// up from the invitation answer, whose sinks record every report. Free of any
// test framework: a step that fails is kept as the reason ok() is false, for
// the caller to check (the tests assert on it, bench/media_peer prints it).
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "recorder.h"
#include "room_cmd.pb.h"
#include "wait.h"
#include "zmtbase/signalsession.h"
#include "zmtbase/streamsession.h"
#include "zmttypes.h"

namespace zmttest {

inline std::string packetBytes(room_pdu::RoomPduType type, int src, int dst, const std::string& body) {
  room_pdu::Packet p;
  p.set_type(type);
  p.set_priority(0);
  p.set_src(src);
  p.set_dst(dst);
  p.set_body(body);
  return p.SerializePartialAsString();
}

// A signalling listener that records every report; waits use real time.
class RecordingListener : public rtcimp::SignalChannel::Listener {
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

  void OnStateChange(rtcimp::SignalChannel* channel, int state) override {
    ++active_;
    if (onState) onState(channel, state);
    Report r;
    r.state = state;
    log_.add(r);
    --active_;
  }

  void OnReceive(rtcimp::SignalChannel* channel, const char* data, int length) override {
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
    return waitUntil(pred, timeoutMs);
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
  std::function<void(rtcimp::SignalChannel*, int)> onState;
  std::function<void(rtcimp::SignalChannel*, const Frame&)> onFrame;

 private:
  static bool isState(const Report& r) { return !r.isFrame; }
  static bool isFrame(const Report& r) { return r.isFrame; }

  Recorder<Report> log_;
  std::atomic<int> active_{0};
};

// A signalling session joined to a room server on 127.0.0.1 (the in-process
// fixture or the program).
class Client {
 public:
  explicit Client(const std::string& room = "room1") : roomId(room) {
    session = rtcimp::SignalSession::Create(room, "token", "{\"client\":\"test\"}", false);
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
  rtcbase::scoped_refptr<rtcimp::SignalSession> session;
  int node = 0;
  // The room the invitations name.
  std::string roomId;
};

// One report of the stream session's sinks.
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
  void onRemotePublishAudio(int n, const std::string& id) override { add(rep("remotePubAudio", 0, n, id)); }
  void onRemoteUnpublishAudio(int n, const std::string& id) override { add(rep("remoteUnpubAudio", 0, n, id)); }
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
  const Recorder<Report>& log() const { return log_; }
  std::vector<Report> of(const std::string& what) const { return log_.where(named(what)); }
  std::vector<int> states() const {
    std::vector<int> out;
    for (auto& r : of("state")) out.push_back(r.result);
    return out;
  }
  bool waitFor(const std::string& what, size_t count = 1, int timeoutMs = 5000) const {
    return log_.waitCount(count, named(what), timeoutMs);
  }

  // Runs inside a report before it is recorded; may be set while reports run.
  class Hook {
   public:
    Hook& operator=(std::function<void(const Report&)> f) {
      std::lock_guard<std::mutex> g(mu_);
      f_ = std::move(f);
      return *this;
    }
    void operator()(const Report& r) const {
      std::function<void(const Report&)> f;
      {
        std::lock_guard<std::mutex> g(mu_);
        f = f_;
      }
      if (f) f(r);
    }

   private:
    mutable std::mutex mu_;
    std::function<void(const Report&)> f_;
  };
  Hook onReport;

 private:
  static Recorder<Report>::Match named(const std::string& what) {
    return [what](const Report& r) { return r.what == what; };
  }
  void add(const Report& r) {
    onReport(r);
    log_.add(r);
  }
  Recorder<Report> log_;
};

// One participant: a signalling session joined to the server, and a stream
// session set up from the invitation answer on the channel's thread, in the
// order the room uses: init with the node and room token of the answer, the
// media connection to the server's port, connect, the channel. The
// constructor runs every step; ok() tells whether all of them succeeded.
class Participant {
 public:
  // token: the access token of the invitation (a room ticket for a server
  // that checks them).
  Participant(int port, const std::string& userId, const std::string& room = "room1",
              const std::string& token = "token")
      : client(room) {
    manager = rtcimp::StreamSessionManager::Create();
    manager->createSession(stream);
    stream->setAudioSink(&sinks);
    stream->setVideoSink(&sinks);
    stream->setScreenSink(&sinks);
    client.listener.onFrame = [this, port, room](rtcimp::SignalChannel* ch, const RecordingListener::Frame& f) {
      if (f.packet.type() != room_pdu::INVITE_ROOM_REP1) return;
      room_pdu::InviteRoomRep1 rep;
      rep.ParsePartialFromString(f.packet.body());
      if (rep.result() != 0) return;
      stream->init(rep.node_id(), rep.room_tocken(), true, false, "active", "uf", "pw", "", "udp", "ISAC");
      stream->setSignalInfo("roomId=" + room + ",state=2,server=127.0.0.1:" + std::to_string(port), false);
      stream->connect(&sinks, false);
      stream->setSignalChannel(ch);
    };
    if (!client.connect(port)) {
      fail("no signalling connection to 127.0.0.1:" + std::to_string(port));
      return;
    }
    node = client.join(userId, token);
    if (node <= 0) {
      fail(node < 0 ? "join refused with " + std::to_string(-node) : "no answer to the join");
      return;
    }
    if (!sinks.waitFor("state", 2)) {
      fail("the stream session reported no connection");
      return;
    }
    if (stream->state() != rtcimp::stream_connected) fail("stream session state " + std::to_string(stream->state()));
  }
  ~Participant() {
    stream->setAudioSink(nullptr);
    stream->setVideoSink(nullptr);
    stream->setScreenSink(nullptr);
    stream->close();
  }
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  // Every step of the constructor succeeded; otherwise failure() says which did not.
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Tells the room this participant leaves; false when it could not be sent.
  bool leave() {
    room_pdu::UserMsg msg;
    msg.set_node_id(node);
    msg.set_opt(room_pdu::leave);
    msg.set_opt_node_id(node);
    return stream->sendMessage(room_pdu::USER_MSG, 0, node, 0, msg.SerializeAsString()) == 0;
  }

  Sinks sinks;
  Client client;
  rtcbase::scoped_refptr<rtcimp::StreamSessionManager> manager;
  rtcbase::scoped_refptr<rtcimp::StreamSession> stream;
  int node = 0;

 private:
  void fail(const std::string& why) { failure_ = why; }

  std::string failure_;
};

}  // namespace zmttest
