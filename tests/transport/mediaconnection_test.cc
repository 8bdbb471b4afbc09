// The media connection over real TCP: the client transport against the
// in-process room server (and a scripted peer where the server must misbehave),
// and the room-server program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "deployment.h"
#include "mediapeer.h"
#include "recorder.h"
#include "roomserver/roomserver.h"
#include "sessiontestutil.h"
#include "transport/tcpmediatransport.h"
#include "wait.h"
#include "zmtbase/mediaframe.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/streamsession.h"

namespace {

namespace mf = rtcbase::mediaframe;
using rtcimp::MediaPacket;
using rtcimp::MediaTransport;
using rtcimp::MediaTransportParams;
using rtcimp::TcpMediaTransport;
using rtcimp::TcpMediaTransportOptions;
using zmttest::MediaPeer;
using zmttest::waitUntil;

constexpr int kAudio = 1, kCamera = 2;
constexpr int kMain = 0, kAssist1 = 1;
// Length, type, node, stream, flags, sequence and capture time of a Media frame.
constexpr uint64_t kMediaFrameOverhead = 4 + 1 + 4 + 4 + 1 + 4 + 8;

std::string signalInfo(const std::string& room, int port) {
  return "roomId=" + room + ",state=2,server=127.0.0.1:" + std::to_string(port);
}

// What a receiver was given: 'm' media, 'k' a key request, 'e' a stream end.
struct Delivery {
  // A fourth mark, 'c', stands for the end of a stream's catch-up run. Fields that a kind of
  // delivery does not carry keep their zeros, so a key request has node 0.
  char what = 0;
  int node = 0;
  uint32_t stream = 0;
  bool key = false;
  uint32_t sequence = 0;
  int64_t captureNs = 0;
  size_t size = 0;
  std::thread::id thread;
};

// Logs what the transport hands over, on whichever thread it does so. The hooks are plain function
// objects without a lock, so set them before the delivery that should run them can arrive.
class RecordingReceiver : public MediaTransport::Receiver {
 public:
  // A delivery that carries no packet: a stream's end or its catch-up's end.
  void addMark(char what, int node, uint32_t stream) {
    Delivery d;
    d.what = what;
    d.node = node;
    d.stream = stream;
    add(d);
  }
  // Keeps the packet's numbers and its size but not the payload. The entry is logged before the
  // hook runs, so a hook that disconnects the transport still leaves its own packet in the log.
  void onMedia(const MediaPacket& p) override {
    Delivery d;
    d.what = 'm';
    d.node = p.node;
    d.stream = p.stream;
    d.key = p.keyFrame;
    d.sequence = p.sequence;
    d.captureNs = p.captureNs;
    d.size = p.size;
    add(d);
    if (onMediaHook) onMediaHook(p);
  }
  void onKeyRequest(uint32_t stream) override {
    Delivery d;
    d.what = 'k';
    d.stream = stream;
    add(d);
    if (onKeyHook) onKeyHook(stream);
  }
  void onStreamEnded(int node, uint32_t stream) override { addMark('e', node, stream); }
  void onCatchUpEnd(int node, uint32_t stream) override { addMark('c', node, stream); }

  // Stream 0 means no filter here: of('m') returns the media of all streams together, of('m', 3)
  // only that of stream 3.
  std::vector<Delivery> of(char what, uint32_t stream = 0) const {
    return log.where([what, stream](const Delivery& d) { return d.what == what && (!stream || d.stream == stream); });
  }
  // The count is a running total over the whole log, not a number of new arrivals. After ten
  // frames of stream 3, waiting for the next one means asking for eleven.
  bool waitFor(char what, size_t count, uint32_t stream = 0, int timeoutMs = 5000) const {
    return log.waitCount(
        count, [what, stream](const Delivery& d) { return d.what == what && (!stream || d.stream == stream); },
        timeoutMs);
  }

  zmttest::Recorder<Delivery> log;
  std::function<void(const MediaPacket&)> onMediaHook;
  std::function<void(uint32_t)> onKeyHook;

 private:
  // The thread id is taken here, inside the callback, so that it names the thread the transport
  // called on and not the one that later reads the log.
  void add(Delivery d) {
    d.thread = std::this_thread::get_id();
    log.add(d);
  }
};

// The initial -1 differs from success and from the error codes the tests expect, so a check on the
// result also fails when no answer came in time.
struct Answer {
  int result = -1;
  uint32_t stream = 0;
};

// A client's transport with its recorders. The transport goes first.
class Endpoint {
 public:
  // The receiver is set before any connect, so there is no moment at which a delivery could arrive
  // with nobody to take it.
  explicit Endpoint(TcpMediaTransportOptions options = TcpMediaTransportOptions()) : transport(options) {
    transport.setReceiver(&receiver);
  }

  void connect(const std::string& info, int node, const std::string& token) {
    MediaTransportParams params;
    params.nodeId = node;
    params.roomToken = token;
    params.signalInfo = info;
    // The parameters say udp, yet the tests expect this transport to connect over TCP all the
    // same; the value must not make it refuse.
    params.transport = "udp";
    transport.connect(params, [this](int state) { states.add(state); });
  }
  // A state already recorded satisfies this at once. To wait for a second connect on the same
  // endpoint, clear the recorded states first, or the earlier connect answers for it.
  bool waitState(int state, int timeoutMs = 5000) const {
    return states.waitCount(1, [state](int s) { return s == state; }, timeoutMs);
  }

  using Request = std::function<void(MediaTransport::ResultReport)>;
  // Runs a request and waits for its answer (result -1: none came).
  static Answer ask(const Request& request) {
    // The recorder is shared with the callback because the wait may give up after five seconds
    // while the request is still open. A late answer then writes to a recorder that the callback
    // keeps alive, not to a dead stack frame.
    auto got = std::make_shared<zmttest::Recorder<Answer>>();
    request([got](int result, uint32_t stream) { got->add(Answer{result, stream}); });
    return got->waitNth(1, nullptr, 5000);
  }
  Answer publish(uint32_t stream, int kind, int streamType, const std::string& device) {
    return ask([&](MediaTransport::ResultReport r) { transport.publish(stream, kind, streamType, device, r); });
  }
  Answer unpublish(uint32_t stream) {
    return ask([&](MediaTransport::ResultReport r) { transport.unpublish(stream, r); });
  }
  Answer subscribe(int node, int kind, int streamType, const std::string& device) {
    return ask([&](MediaTransport::ResultReport r) { transport.subscribe(node, kind, streamType, device, r); });
  }
  Answer unsubscribe(int node, int kind, int streamType, const std::string& device) {
    return ask([&](MediaTransport::ResultReport r) { transport.unsubscribe(node, kind, streamType, device, r); });
  }
  // The capture time and the payload both follow from the sequence, so a receiver can check them
  // without being told: sequence 3 is captured at 1003 and its payload bytes are all 3. Returns
  // false when the transport does not take the frame.
  bool send(uint32_t stream, uint32_t sequence, bool key, size_t size) {
    std::vector<uint8_t> payload(size, static_cast<uint8_t>(sequence));
    return transport.sendMedia(stream, key, sequence, 1000 + sequence, payload.data(), payload.size());
  }

  // Members are destroyed in reverse order of declaration. With the transport last, it is gone
  // before the recorders its callbacks write to; moving it up would let a late callback reach a
  // destroyed recorder.
  zmttest::Recorder<int> states;
  RecordingReceiver receiver;
  TcpMediaTransport transport;
};

class MediaConnectionTest : public ::testing::Test {
 protected:
  struct Member {
    int node = 0;
    std::string token;
  };

  void SetUp() override {
    port = server.start();
    ASSERT_NE(0, port);
  }

  // Adds a member to the room without any signalling client and fetches the token for that room
  // and node. Nodes are numbered per room, so the first member of "r2" has the same node as the
  // first of "r1"; the token is what tells them apart.
  Member member(const std::string& room = "r1") {
    Member m;
    m.node = server.addScriptedMember(room, zmtserver::RoomServer::Member());
    m.token = server.roomToken(room, m.node);
    return m;
  }

  // The check is an EXPECT because an ASSERT returns without a value and so cannot stand in a
  // function that returns one. On a failed connect the caller still gets the endpoint, and its
  // next request fails.
  std::unique_ptr<Endpoint> connected(const Member& m, const std::string& room = "r1") {
    auto e = std::make_unique<Endpoint>();
    e->connect(signalInfo(room, port), m.node, m.token);
    EXPECT_TRUE(e->waitState(rtcimp::stream_connected));
    return e;
  }

  zmtserver::RoomServer server;
  int port = 0;
};

TEST_F(MediaConnectionTest, WelcomedWithTheTokenTheServerGaveThatMember) {
  Member a = member();
  EXPECT_EQ(32u, a.token.size());
  EXPECT_NE(a.token, member().token);
  auto e = connected(a);
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, e->states.all());
  const int conn = server.mediaConnectionOf("r1", a.node);
  ASSERT_NE(0, conn);
  EXPECT_EQ(std::vector<int>{conn}, server.mediaConnections());
  EXPECT_EQ(1u, server.mediaTotals().accepted);
  EXPECT_EQ(2u, e->transport.stats().framesReceived);  // the Welcome and its notice
  EXPECT_TRUE(e->transport.marksCatchUpEnds());
  EXPECT_EQ(1u, server.mediaCounters(conn).framesIn);  // the Hello
  // The signalling side does not count it.
  EXPECT_EQ(0, server.connectionCount());
}

TEST_F(MediaConnectionTest, RefusedOrImpossibleConnectionsReportFourOnce) {
  Member a = member();
  Member b = member();
  Member other = member("r2");  // node 1 of another room
  // With equal node numbers the row that uses the other room's token differs from a good connect
  // in the token alone, so its refusal shows that a token is bound to its room.
  ASSERT_EQ(a.node, other.node);
  struct Row {
    const char* name;
    std::string info;
    int node;
    std::string token;
    bool refusedByServer;
  };
  const std::string good = signalInfo("r1", port);
  // The first five rows reach the server and are turned down there. The last four end on the
  // client's side: a key is missing, 70000 is above the highest TCP port 65535, or nobody listens.
  const Row rows[] = {
      {"wrong token", good, a.node, std::string(32, '0'), true},
      {"another member's token", good, a.node, b.token, true},
      {"the token of another room", good, a.node, other.token, true},
      {"no token", good, a.node, "", true},
      {"a node not in the room", good, 77, a.token, true},
      {"info without a server", "roomId=r1,state=2", a.node, a.token, false},
      {"info without a room", "state=2,server=127.0.0.1:" + std::to_string(port), a.node, a.token, false},
      {"a bad port", "roomId=r1,server=127.0.0.1:70000", a.node, a.token, false},
      {"a port nothing listens on", signalInfo("r1", sessiontest::unusedPort()), a.node, a.token, false},
  };
  // The expected running total of the server's refusals. It climbs to 5 over the first five rows
  // and must stay at 5 for the rest, which shows that those never got as far as a token check.
  uint64_t refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Endpoint e;
    e.connect(row.info, row.node, row.token);
    ASSERT_TRUE(e.waitState(rtcimp::stream_failed));
    if (row.refusedByServer) ++refused;
    EXPECT_TRUE(waitUntil([&] { return server.mediaTotals().refusedToken == refused; }));
    // Disconnecting first makes the list compared next final. A failure reported twice, or another
    // state caused by the disconnect itself, would show up as a second entry.
    e.transport.disconnect();
    EXPECT_EQ(std::vector<int>{rtcimp::stream_failed}, e.states.all());
    EXPECT_EQ(rtcbase::kNetworkFailure, e.publish(1, kCamera, kMain, "cam").result);
  }
  EXPECT_EQ(0u, server.mediaTotals().accepted);
  EXPECT_TRUE(waitUntil([&] { return server.mediaConnections().empty(); }));
}

TEST_F(MediaConnectionTest, MediaReachesOnlySubscribersOfThatStreamUntilTheyUnsubscribe) {
  Member p = member(), s0 = member(), s1 = member(), s2 = member();
  auto pub = connected(p);
  auto none = connected(s0);
  auto assist = connected(s1);
  auto mainAndAudio = connected(s2);
  // The publisher picks the stream numbers. Subscribers ask by node, kind, stream type and device
  // instead and learn the number from the answer, so streams 1 and 2, which share the device
  // "cam", are told apart by stream type only.
  ASSERT_EQ(0, pub->publish(1, kCamera, kMain, "cam").result);
  ASSERT_EQ(0, pub->publish(2, kCamera, kAssist1, "cam").result);
  ASSERT_EQ(0, pub->publish(3, kAudio, kMain, "mic").result);
  EXPECT_EQ(rtcbase::kNotFound, assist->subscribe(p.node, kCamera, kMain, "nocam").result);
  Answer a = assist->subscribe(p.node, kCamera, kAssist1, "cam");
  EXPECT_EQ(0, a.result);
  EXPECT_EQ(2u, a.stream);
  EXPECT_EQ(1u, mainAndAudio->subscribe(p.node, kCamera, kMain, "cam").stream);
  EXPECT_EQ(3u, mainAndAudio->subscribe(p.node, kAudio, kMain, "mic").stream);

  const uint32_t frames = 10;
  for (uint32_t seq = 1; seq <= frames; ++seq) {
    ASSERT_TRUE(pub->send(1, seq, seq == 1, 1200));
    ASSERT_TRUE(pub->send(2, seq, seq == 1, 300));
    ASSERT_TRUE(pub->send(3, seq, false, 60));
  }
  ASSERT_TRUE(assist->receiver.waitFor('m', frames));
  ASSERT_TRUE(mainAndAudio->receiver.waitFor('m', 2 * frames));
  // Each video subscription's kept run (none here) was marked ended before its media.
  const auto firstTwo = assist->receiver.log.all();
  ASSERT_LE(2u, firstTwo.size());
  EXPECT_EQ('c', firstTwo[0].what);
  EXPECT_EQ(p.node, firstTwo[0].node);
  EXPECT_EQ(2u, firstTwo[0].stream);
  EXPECT_EQ('m', firstTwo[1].what);
  EXPECT_EQ(1u, mainAndAudio->receiver.of('c').size()) << "one for the camera, none for the microphone";
  auto got = assist->receiver.of('m');
  ASSERT_EQ(frames, got.size());
  for (uint32_t i = 0; i < frames; ++i) {
    EXPECT_EQ(p.node, got[i].node);
    EXPECT_EQ(2u, got[i].stream);
    EXPECT_EQ(i + 1, got[i].sequence);
    EXPECT_EQ(300u, got[i].size);
    EXPECT_EQ(1000 + i + 1, got[i].captureNs);
    EXPECT_EQ(i == 0, got[i].key);
    EXPECT_NE(std::this_thread::get_id(), got[i].thread);
  }
  EXPECT_EQ(frames, mainAndAudio->receiver.of('m', 1).size());
  EXPECT_EQ(frames, mainAndAudio->receiver.of('m', 3).size());
  // Everything was forwarded by now; the member subscribed to nothing got none.
  EXPECT_EQ(0u, server.mediaCounters(server.mediaConnectionOf("r1", s0.node)).mediaOut);
  EXPECT_TRUE(none->receiver.log.all().empty());
  // The frame overhead adds up to 26 bytes, so ten frames of 300 bytes make 10 * 326 = 3260. Any
  // frame of the other two streams sent to this subscriber would break the equality.
  EXPECT_EQ(frames * (kMediaFrameOverhead + 300), server.mediaCounters(server.mediaConnectionOf("r1", s1.node)).mediaBytesOut);

  // Unsubscribed, the main stream stops; the audio after it still comes.
  EXPECT_EQ(0, mainAndAudio->unsubscribe(p.node, kCamera, kMain, "cam").result);
  ASSERT_TRUE(pub->send(1, frames + 1, true, 1200));
  ASSERT_TRUE(pub->send(3, frames + 1, false, 60));
  // The camera frame was sent before this audio frame on the same connection. Once audio frame 11
  // has arrived, a forwarded camera frame would be in the log as well, so the count below needs no
  // waiting time.
  ASSERT_TRUE(mainAndAudio->receiver.waitFor('m', frames + 1, 3));
  EXPECT_EQ(frames, mainAndAudio->receiver.of('m', 1).size());
  // Unpublished, the assist stream ends for its subscriber.
  EXPECT_EQ(0, pub->unpublish(2).result);
  ASSERT_TRUE(assist->receiver.waitFor('e', 1));
  EXPECT_EQ(p.node, assist->receiver.of('e')[0].node);
  EXPECT_EQ(2u, assist->receiver.of('e')[0].stream);
  // The first unpublish removed the stream, so a second one finds nothing. The repeat gets an
  // error as its answer and is not silently accepted.
  EXPECT_EQ(rtcbase::kNotFound, pub->unpublish(2).result);
}

TEST_F(MediaConnectionTest, PublicationsAndMediaOfAnotherNodeAreDroppedAndCounted) {
  Member a = member(), b = member(), c = member();
  auto victim = connected(b);
  ASSERT_EQ(0, victim->publish(1, kCamera, kMain, "cam").result);
  auto watcher = connected(c);
  ASSERT_EQ(0, watcher->subscribe(b.node, kCamera, kMain, "cam").result);

  // A raw peer is used because it can put any node number into a frame, while the client
  // transport's calls take no node for what they publish or send.
  MediaPeer forger;
  ASSERT_TRUE(forger.connect(port));
  ASSERT_EQ(0, forger.join("r1", a.node, a.token));
  const int conn = server.mediaConnectionOf("r1", a.node);
  EXPECT_EQ(rtcbase::kIllegalArgument, forger.answer(forger.request(mf::kPublish, b.node, 9, kCamera, kMain, "x")));
  ASSERT_TRUE(forger.media(b.node, 1, 99, true, 100));
  // One drop is the publication, which also got an error answer, and the other is the media frame,
  // which gets none. Waiting for both also ensures that the forged frame has been dealt with
  // before the real one is sent.
  EXPECT_TRUE(waitUntil([&] { return server.mediaCounters(conn).foreignDropped == 2; }));
  // Its own publication still works: the connection stays.
  EXPECT_EQ(0, forger.answer(forger.request(mf::kPublish, a.node, 9, kCamera, kMain, "x")));
  ASSERT_TRUE(victim->send(1, 1, true, 50));
  ASSERT_TRUE(watcher->receiver.waitFor('m', 1));
  // The forged frame carried sequence 99 and went out first. Had it been forwarded, it would be in
  // this log ahead of frame 1.
  for (const Delivery& d : watcher->receiver.of('m')) EXPECT_EQ(1u, d.sequence);
}

TEST_F(MediaConnectionTest, GarbageClosesThatConnectionOnly) {
  Member p = member(), s = member(), g = member();
  auto pub = connected(p);
  auto sub = connected(s);
  ASSERT_EQ(0, pub->publish(1, kCamera, kMain, "cam").result);
  ASSERT_EQ(0, sub->subscribe(p.node, kCamera, kMain, "cam").result);

  mf::Frame hello;
  hello.type = mf::kHello;
  hello.room = "r1";
  hello.node = g.node;
  hello.token = g.token;
  mf::Frame welcome;
  welcome.type = mf::kWelcome;
  mf::Frame publish;
  publish.type = mf::kPublish;
  publish.node = g.node;
  publish.kind = kCamera;
  publish.deviceId = "cam";
  struct Row {
    const char* name;
    bool helloFirst;
    std::string bytes;
  };
  // The byte strings are given with explicit lengths because they hold zero bytes; built from the
  // bare literal, a string would end at the first zero and most rows would send nothing.
  const Row rows[] = {
      {"a zero length", true, std::string(4, '\0')},
      {"a length over 4 MiB", true, std::string("\x00\x40\x00\x01", 4) + std::string(64, 'x')},
      {"an unknown type", true, std::string("\x00\x00\x00\x01\x7f", 5)},
      {"a truncated publication", true, std::string("\x00\x00\x00\x03\x03\x00\x00", 7)},
      {"a frame only the server sends", true, mf::encode(welcome)},
      {"a second hello", true, mf::encode(hello)},
      {"no hello first", false, mf::encode(publish)},
  };
  // The counters run for the life of the server, so the rows are judged by the difference from
  // this snapshot.
  const auto before = server.mediaTotals();
  uint32_t seq = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaPeer bad;
    ASSERT_TRUE(bad.connect(port));
    if (row.helloFirst) {
      ASSERT_EQ(0, bad.join("r1", g.node, g.token));
      ASSERT_TRUE(bad.sendBytes(row.bytes));
    } else {
      // No join here, so the magic bytes are sent by hand. Without them the server could object to
      // the missing magic, and the row would not show that a publication before the Hello is
      // refused.
      ASSERT_TRUE(bad.sendBytes(std::string(mf::kMagic, mf::kMagicBytes) + row.bytes));
    }
    EXPECT_TRUE(bad.waitClosed());
    // The others carry on.
    ++seq;
    // One frame per row goes through after the bad peer is closed, and the subscriber's total must
    // equal the number of rows so far. A row that disturbed these two connections fails here under
    // its own name.
    ASSERT_TRUE(pub->send(1, seq, seq == 1, 100));
    ASSERT_TRUE(sub->receiver.waitFor('m', seq));
  }
  const auto after = server.mediaTotals();
  // Some rows count as malformed and others as protocol errors. The sum must be exactly 7, one for
  // each row, whichever of the two counters a row falls under.
  EXPECT_EQ(7u, (after.malformed - before.malformed) + (after.protocolErrors - before.protocolErrors));
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, pub->states.all());
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, sub->states.all());
}

TEST_F(MediaConnectionTest, AConnectionLostAfterTheWelcomeReportsFourOnceAndDoesNotComeBack) {
  Member a = member();
  auto e = connected(a);
  const int conn = server.mediaConnectionOf("r1", a.node);
  ASSERT_TRUE(server.dropMediaConnection(conn));
  ASSERT_TRUE(e->waitState(rtcimp::stream_failed));
  // Once the failure has been reported, requests are answered with the network error at once and
  // media is refused. Neither is kept for a later connection.
  EXPECT_EQ(rtcbase::kNetworkFailure, e->publish(1, kCamera, kMain, "cam").result);
  EXPECT_FALSE(e->send(1, 1, true, 10));
  EXPECT_TRUE(server.waitForMediaClosed(conn));
  e->transport.disconnect();
  EXPECT_EQ((std::vector<int>{rtcimp::stream_connected, rtcimp::stream_failed}), e->states.all());
  EXPECT_EQ(0, server.mediaConnectionOf("r1", a.node));
  // Only a new connect opens another; the member's token still admits it.
  e->states.clear();
  e->connect(signalInfo("r1", port), a.node, a.token);
  EXPECT_TRUE(e->waitState(rtcimp::stream_connected));
}

// The slow subscriber is a raw socket with a small receive buffer that stops
// reading after its subscription; the fast one gets each frame before the next
// is sent.
TEST(MediaConnectionSlowSubscriber, SlowsNoOneAndResumesAtAKeyFrame) {
  zmtserver::RoomServer server;
  zmtserver::MediaRelayLimits limits;
  // Eight payloads of 8 KiB alone come to 64 KiB, so the frame limit and the byte limit are
  // reached at about the same point. The socket buffers have to fill first, which is why many more
  // than eight frames may be sent before the first drop.
  limits.queueFrames = 8;
  limits.queueBytes = 64 * 1024;
  limits.keyRequestIntervalMs = 100;  // key frames stay rare: the publisher sends one only when asked
  ASSERT_TRUE(server.setMediaLimits(limits));
  const int port = server.start();
  ASSERT_NE(0, port);
  auto add = [&] { return server.addScriptedMember("r1", zmtserver::RoomServer::Member()); };
  const int p = add(), f = add(), s = add();

  Endpoint pub, fast;
  std::atomic<bool> keyWanted{false};
  // Runs on the transport's thread while the test's thread reads the flag, hence the atomic.
  pub.receiver.onKeyHook = [&](uint32_t) { keyWanted = true; };
  pub.connect(signalInfo("r1", port), p, server.roomToken("r1", p));
  fast.connect(signalInfo("r1", port), f, server.roomToken("r1", f));
  ASSERT_TRUE(pub.waitState(rtcimp::stream_connected));
  ASSERT_TRUE(fast.waitState(rtcimp::stream_connected));
  ASSERT_EQ(0, pub.publish(1, kCamera, kMain, "cam").result);
  ASSERT_EQ(0, fast.subscribe(p, kCamera, kMain, "cam").result);
  MediaPeer slow(4096);
  ASSERT_TRUE(slow.connect(port));
  ASSERT_EQ(0, slow.join("r1", s, server.roomToken("r1", s)));
  ASSERT_EQ(0, slow.answer(slow.request(mf::kSubscribe, p, 0, kCamera, kMain, "cam")));
  const int slowConn = server.mediaConnectionOf("r1", s);
  const int fastConn = server.mediaConnectionOf("r1", f);

  uint32_t seq = 0;
  // Sequences start at 1, so a dummy entry at index 0 lets keys[sequence] be read directly.
  std::vector<bool> keys(1, false);
  auto sendOne = [&]() -> bool {
    ++seq;
    // The exchange reads and clears the request in one step, so one request yields one key frame
    // and none that arrives in between is lost. For the first frame the test stops at seq == 1 and
    // leaves a pending request for the second.
    const bool key = seq == 1 || keyWanted.exchange(false);
    keys.push_back(key);
    // Waiting for the fast subscriber paces the sender, so that subscriber's queue cannot fill up.
    // Any drop on its connection would then be the slow one's doing.
    return pub.send(1, seq, key, 8 * 1024) && fast.receiver.waitFor('m', seq);
  };
  // Until the slow one's queue overflows; the fast one gets each frame meanwhile.
  while (server.mediaCounters(slowConn).videoDropped == 0) {
    // A bound for the case that the server never drops: the test fails after 20000 frames and does
    // not loop for ever.
    ASSERT_LT(seq, 20000u);
    ASSERT_TRUE(sendOne());
  }
  // It reads again; frames keep coming until one arrives after the gap.
  std::vector<MediaPeer::Got> got;
  // Looks only for a jump in the sequence, such as 41, 42, 57. Whether the frame after the jump is
  // a key frame is checked once the loop is over, for every gap that was received.
  auto gapClosedByKey = [&] {
    for (size_t i = 1; i < got.size(); ++i)
      if (got[i].frame.sequence != got[i - 1].frame.sequence + 1) return true;
    return false;
  };
  const auto deadline = zmttest::waitDeadline(20000);
  while (!gapClosedByKey()) {
    ASSERT_LT(zmttest::WaitClock::now(), deadline);
    // Frames must keep going out while the slow peer reads. The publisher makes a key frame only
    // inside sendOne, and without a key frame the slow subscriber's video does not resume.
    ASSERT_TRUE(sendOne());
    for (auto& g : slow.readAvailable())
      if (g.frame.type == mf::kMedia) got.push_back(g);
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(1u, got[0].frame.sequence);
  for (size_t i = 1; i < got.size(); ++i) {
    // Strictly rising sequences rule out repeats and reordering; gaps are allowed, but the frame
    // after one has to be a key frame.
    ASSERT_GT(got[i].frame.sequence, got[i - 1].frame.sequence);
    if (got[i].frame.sequence != got[i - 1].frame.sequence + 1) {
      EXPECT_TRUE(got[i].frame.keyFrame) << "frame " << got[i].frame.sequence << " follows a gap";
    }
    EXPECT_EQ(keys[got[i].frame.sequence], got[i].frame.keyFrame);
  }
  // The fast one lost nothing, in order.
  auto all = fast.receiver.of('m');
  ASSERT_EQ(seq, all.size());
  for (uint32_t i = 0; i < seq; ++i) EXPECT_EQ(i + 1, all[i].sequence);
  const auto fc = server.mediaCounters(fastConn);
  EXPECT_EQ(0u, fc.videoDropped + fc.waitingKeyDropped);
  EXPECT_GT(server.mediaCounters(server.mediaConnectionOf("r1", p)).keyRequestsSent, 1u);
}

// A scripted server for what the room server never does.
class ScriptedServerTest : public ::testing::Test {
 protected:
  // Connects e and reads its greeting on the server side.
  std::unique_ptr<MediaPeer> accept(Endpoint& e, const std::string& token = "secret-token") {
    // The connect only starts the connection, so the same thread can go on to accept it. On return
    // the client has sent its greeting but has no Welcome; each test decides what it gets next.
    e.connect(signalInfo("r9", listener.port()), 5, token);
    auto peer = listener.accept();
    if (!peer) return nullptr;
    std::string magic;
    MediaPeer::Got hello;
    // The magic stands in front of the first frame and is not a frame itself. After it and the
    // Hello have been read, the peer is at a frame boundary and can read requests one by one.
    if (!peer->readMagic(&magic) || magic != "ZMTM" || !peer->read(&hello)) return nullptr;
    greeting = hello.frame;
    return peer;
  }
  static std::string welcome(int result) {
    mf::Frame w;
    w.type = mf::kWelcome;
    w.result = result;
    return mf::encode(w);
  }

  zmttest::MediaListener listener;
  mf::Frame greeting;
};

TEST_F(ScriptedServerTest, TheGreetingNamesRoomNodeAndTokenAndAWelcomeMustComeInTime) {
  TcpMediaTransportOptions options;
  options.welcomeTimeoutMs = 200;
  Endpoint e(options);
  auto peer = accept(e, "tok-123");
  ASSERT_TRUE(peer);
  EXPECT_EQ(mf::kHello, greeting.type);
  EXPECT_EQ("r9", greeting.room);
  EXPECT_EQ(5, greeting.node);
  EXPECT_EQ("tok-123", greeting.token);
  ASSERT_TRUE(e.waitState(rtcimp::stream_failed));
  EXPECT_TRUE(peer->waitClosed());
  e.transport.disconnect();
  EXPECT_EQ(std::vector<int>{rtcimp::stream_failed}, e.states.all());
}

// The Welcome and the expiry of its deadline become ready together (the
// connection's thread is held until both are there): the expiry, taken after
// the Welcome, must not end the welcomed connection.
TEST_F(ScriptedServerTest, AWelcomeReadAsItsDeadlineExpiresKeepsTheConnection) {
  constexpr int kWelcomeMs = 30;
  // Declared before the endpoint because the hook refers to it from the connection's thread, so it
  // must outlive the transport.
  std::atomic<bool> welcomeSent{false};
  TcpMediaTransportOptions options;
  options.welcomeTimeoutMs = kWelcomeMs;
  options.afterConnect = [&] {
    // Both conditions are needed. Without the elapsed time the Welcome would be read well before
    // the deadline; without the flag the deadline could expire alone, and the connection would
    // rightly fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWelcomeMs);
    waitUntil([&] { return welcomeSent.load() && std::chrono::steady_clock::now() > deadline; }, 5000,
              zmttest::sleepStep);
  };
  Endpoint e(options);
  auto peer = accept(e);
  ASSERT_TRUE(peer);
  // The bytes go out before the flag is raised, so the hook cannot let the thread go while the
  // Welcome is still unsent.
  ASSERT_TRUE(peer->sendBytes(welcome(0)));
  welcomeSent = true;
  ASSERT_TRUE(e.waitState(rtcimp::stream_connected));
  // A request answered afterwards: the connection lives on.
  zmttest::Recorder<Answer> answers;
  // Called on the transport directly, since this thread must also play the server. The endpoint's
  // own publish would block for the answer that is only sent further down.
  e.transport.publish(3, kAudio, kMain, "mic", [&](int result, uint32_t stream) { answers.add(Answer{result, stream}); });
  MediaPeer::Got request;
  ASSERT_TRUE(peer->readType(mf::kPublish, &request));
  mf::Frame result;
  result.type = mf::kResult;
  // An answer finds its request by this number alone, so it is copied from the frame just read.
  result.request = request.frame.request;
  result.result = 0;
  result.node = 5;
  result.stream = 3;
  ASSERT_TRUE(peer->send(result));
  EXPECT_EQ(0, answers.waitNth(1).result);
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, e.states.all());
  e.transport.disconnect();
}

TEST_F(ScriptedServerTest, MalformedOrUnexpectedBytesFromTheServerEndTheConnection) {
  mf::Frame hello;
  hello.type = mf::kHello;
  hello.room = "r9";
  hello.node = 1;
  std::vector<uint8_t> payload(10, 1);
  struct Row {
    const char* name;
    bool welcomeFirst;
    std::string bytes;
  };
  // The oversized length comes without a body, so the client has to judge by the four length
  // bytes: 0x00400001 is 4194305, one above 4 MiB. A client that waited for the body first would
  // never fail here.
  const Row rows[] = {
      {"a zero length", true, std::string(4, '\0')},
      {"a length over 4 MiB", true, std::string("\x00\x40\x00\x01", 4)},
      {"an unknown type", true, std::string("\x00\x00\x00\x01\x7f", 5)},
      {"a truncated result", true, std::string("\x00\x00\x00\x03\x07\x00\x00", 7)},
      {"a frame only clients send", true, mf::encode(hello)},
      {"a second welcome", true, welcome(0)},
      {"media before the welcome", false, mf::encodeMedia(1, 1, true, 1, 0, payload.data(), payload.size())},
      {"a refusal", false, welcome(401)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Endpoint e;
    auto peer = accept(e);
    ASSERT_TRUE(peer);
    if (row.welcomeFirst) {
      ASSERT_TRUE(peer->sendBytes(welcome(0)));
      ASSERT_TRUE(e.waitState(rtcimp::stream_connected));
    }
    ASSERT_TRUE(peer->sendBytes(row.bytes));
    ASSERT_TRUE(e.waitState(rtcimp::stream_failed));
    EXPECT_TRUE(peer->waitClosed());
    e.transport.disconnect();
    // A refusal and media before the Welcome must lead straight to the failure, with no connected
    // state in between. The other rows were welcomed and show both states.
    std::vector<int> expected;
    if (row.welcomeFirst) expected.push_back(rtcimp::stream_connected);
    expected.push_back(rtcimp::stream_failed);
    EXPECT_EQ(expected, e.states.all());
  }
}

// Notices (Results for request 0): the one that says runs are marked, a
// run's end to the receiver, and one not known ignored; the connection stays.
// A server that sends no such notice (an older one) marks nothing.
TEST_F(ScriptedServerTest, NoticesOfTheServerAreTakenAndUnknownOnesIgnored) {
  // A notice travels in a Result frame: the request field holds the reserved number and the result
  // field says which notice it is, not whether something succeeded.
  auto notice = [](int which, int node, uint32_t stream) {
    mf::Frame f;
    f.type = mf::kResult;
    f.request = mf::kNoticeRequest;
    f.result = which;
    f.node = node;
    f.stream = stream;
    return mf::encode(f);
  };
  Endpoint e;
  auto peer = accept(e);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->sendBytes(welcome(0)));
  ASSERT_TRUE(e.waitState(rtcimp::stream_connected));
  EXPECT_FALSE(e.transport.marksCatchUpEnds());
  // The unknown notice goes first, so the arrival of the other two shows that it was skipped.
  // Since frames are taken in order, the catch-up end reaching the receiver also means the marking
  // notice was handled, and it can be checked without a wait.
  ASSERT_TRUE(peer->sendBytes(notice(99, 0, 0) + notice(mf::kNoticeMarksCatchUp, 0, 0) +
                              notice(mf::kNoticeCatchUpEnd, 4, 7)));
  ASSERT_TRUE(e.receiver.waitFor('c', 1));
  EXPECT_TRUE(e.transport.marksCatchUpEnds());
  const auto got = e.receiver.of('c');
  EXPECT_EQ(4, got[0].node);
  EXPECT_EQ(7u, got[0].stream);
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, e.states.all());
  e.transport.disconnect();
}

TEST_F(ScriptedServerTest, RequestsPendingAtDisconnectGet1016BeforeItReturns) {
  Endpoint e;
  auto peer = accept(e);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->sendBytes(welcome(0)));
  ASSERT_TRUE(e.waitState(rtcimp::stream_connected));
  // A result nobody asked for is ignored.
  mf::Frame stray;
  stray.type = mf::kResult;
  stray.request = 999;
  ASSERT_TRUE(peer->send(stray));

  zmttest::Recorder<Answer> answers;
  auto record = [&](int result, uint32_t stream) { answers.add(Answer{result, stream}); };
  e.transport.publish(7, kCamera, kMain, "cam", record);
  e.transport.publish(8, kAudio, kMain, "mic", record);
  e.transport.subscribe(3, kCamera, kAssist1, "cam", record);
  std::vector<uint32_t> requests;
  // Reading all three requests on the server's side proves that they were sent and are waiting for
  // answers before the disconnect.
  for (int i = 0; i < 3; ++i) {
    MediaPeer::Got g;
    ASSERT_TRUE(peer->read(&g));
    requests.push_back(g.frame.request);
  }
  // Request numbers count up from 1 on a connection, which keeps 0 free for notices.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), requests);
  // The first is answered; the others wait.
  mf::Frame result;
  result.type = mf::kResult;
  result.request = 1;
  result.stream = 7;
  ASSERT_TRUE(peer->send(result));
  // The first answer must have arrived before the disconnect, or that request could be failed
  // along with the other two.
  ASSERT_TRUE(answers.waitCount(1));
  e.transport.disconnect();
  // Read without waiting, because the disconnect has to deliver the failures before it returns.
  auto got = answers.all();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(0, got[0].result);
  EXPECT_EQ(7u, got[0].stream);
  std::vector<uint32_t> streams;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(rtcbase::kNetworkFailure, got[i].result);
    streams.push_back(got[i].stream);
  }
  std::sort(streams.begin(), streams.end());
  // The order of the failures is not fixed, so they are sorted first. The failed publication gives
  // back its stream 8, while the subscription never learned a stream and reports 0.
  EXPECT_EQ((std::vector<uint32_t>{0, 8}), streams);
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, e.states.all());
  // Nothing follows, whatever the server still sends.
  peer->sendBytes(welcome(0) + std::string(4, '\0'));
  EXPECT_TRUE(peer->waitClosed());
  EXPECT_EQ(3u, answers.size());
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, e.states.all());
}

TEST_F(ScriptedServerTest, MediaBeyondTheSendQueueIsDroppedAndCountedWhileRequestsStillQueue) {
  TcpMediaTransportOptions options;
  // Four payloads of 64 KiB fill this limit. The sockets between the two ends take some data as
  // well, so the loop below may need more frames than that to reach the first refusal.
  options.sendQueueBytes = 256 * 1024;
  Endpoint e(options);
  auto peer = accept(e);
  ASSERT_TRUE(peer);
  // Not welcomed yet: dropped.
  EXPECT_FALSE(e.send(1, 1, true, 100));
  EXPECT_EQ(1u, e.transport.stats().mediaDropped);
  ASSERT_TRUE(peer->sendBytes(welcome(0)));
  ASSERT_TRUE(e.waitState(rtcimp::stream_connected));
  // The server reads nothing more: sends never block, the queue fills, media goes.
  uint32_t seq = 1;
  while (e.send(1, ++seq, false, 64 * 1024)) ASSERT_LT(seq, 100000u);
  // One drop is the frame sent before the Welcome, the other is the frame that ended the loop.
  // Every frame in between was accepted.
  EXPECT_EQ(2u, e.transport.stats().mediaDropped);
  auto answer = std::make_shared<zmttest::Recorder<Answer>>();
  // The request is queued although media was just refused for lack of room. It stays unanswered
  // until the disconnect, which fails it and hands back stream 1.
  e.transport.unpublish(1, [answer](int result, uint32_t stream) { answer->add(Answer{result, stream}); });
  EXPECT_EQ(0u, answer->size());  // queued, not refused
  e.transport.disconnect();
  ASSERT_EQ(1u, answer->size());
  EXPECT_EQ(rtcbase::kNetworkFailure, answer->all()[0].result);
  EXPECT_EQ(1u, answer->all()[0].stream);
}

TEST_F(MediaConnectionTest, NoReceiverCallFollowsDisconnectAlsoFromInsideOne) {
  Member p = member(), a = member(), b = member(), c = member();
  auto pub = connected(p);
  ASSERT_EQ(0, pub->publish(1, kCamera, kMain, "cam").result);
  auto inside = connected(a);
  auto outside = connected(b);
  auto marker = connected(c);
  for (auto* e : {inside.get(), outside.get(), marker.get()})
    ASSERT_EQ(0, e->subscribe(p.node, kCamera, kMain, "cam").result);

  // Inside a call: the first one holds the thread until the next frames wait
  // in the socket together (after the Welcome, its notice, the answer and the
  // end of its empty kept run, six frames were handed out), so the second
  // call's disconnect comes between frames of one read.
  const int insideConn = server.mediaConnectionOf("r1", a.node);
  std::atomic<int> calls{0};
  inside->receiver.onMediaHook = [&](const MediaPacket&) {
    const int n = ++calls;
    if (n == 1) {
      EXPECT_TRUE(waitUntil([&] { return server.mediaCounters(insideConn).framesOut >= 4 + 6; }));
    } else if (n == 2) {
      // This runs on the thread that makes the receiver calls, so a disconnect that waited for
      // that thread to finish would wait for itself. The frames still to come from the same read
      // must not be delivered after it.
      inside->transport.disconnect();
    }
  };
  {
    zmttest::Watchdog dog(10, "disconnect inside a receiver call");
    for (uint32_t seq = 1; seq <= 6; ++seq) ASSERT_TRUE(pub->send(1, seq, seq == 1, 500));
    ASSERT_TRUE(marker->receiver.waitFor('m', 6));
    ASSERT_TRUE(waitUntil([&] { return calls >= 2; }));
  }

  // From another thread while media flows.
  std::atomic<bool> stop{false};
  // The last sequence sent. Frames 1 to 6 are already out, so the sender goes on with 7 and the
  // numbers stay equal to the marker's count of received frames.
  std::atomic<uint32_t> sent{6};
  std::thread sender([&] {
    while (!stop) {
      const uint32_t seq = sent + 1;
      if (!pub->send(1, seq, false, 500)) break;
      sent = seq;
      // The sender waits until the marker has each frame before the next one goes out, so it does
      // not outrun the server's queues. If a wait fails, the thread ends, so the join cannot hang.
      if (!marker->receiver.waitFor('m', seq)) break;
    }
  });
  {
    zmttest::Watchdog dog(10, "disconnect");
    // Nine is the first six frames and three from the sender thread, so media is known to be
    // flowing when the disconnect is called.
    ASSERT_TRUE(outside->receiver.waitFor('m', 9));
    outside->transport.disconnect();
  }
  const size_t atReturn = outside->receiver.log.size();
  // At least five more frames have to pass through the server after the disconnect returned. With
  // 12 sent so far, the marker must reach 17; only then does an unchanged log mean that deliveries
  // really stopped.
  const uint32_t later = sent + 5;
  EXPECT_TRUE(marker->receiver.waitFor('m', later));
  stop = true;
  sender.join();
  EXPECT_EQ(atReturn, outside->receiver.log.size());
  EXPECT_EQ(2u, inside->receiver.of('m').size());
  EXPECT_EQ(3u, inside->receiver.log.size()) << "the two pictures and the end of the kept run before them";
  // A disconnect that the client asked for is not reported as a failure, neither from inside a
  // receiver call nor from another thread.
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, inside->states.all());
  EXPECT_EQ(std::vector<int>{rtcimp::stream_connected}, outside->states.all());
}

// ---- the room-server program ----

// The room token of the client's latest admission.
std::string tokenOf(const sessiontest::Client& c) {
  // With no such reply received, the message stays empty and so does the returned token. The
  // partial parse also accepts a body in which required fields are missing.
  room_pdu::InviteRoomRep1 rep;
  auto list = c.listener.packetsOfType(room_pdu::INVITE_ROOM_REP1);
  if (!list.empty()) rep.ParsePartialFromString(list.back().body());
  return rep.room_tocken();
}

TEST(RoomServerProgram, TakesMediaConnectionsOnItsPrintedPort) {
  zmttest::TicketSecretFile secret;
  zmttest::ChildProcess program;
  // Port 0 lets the system choose a free port, and the number actually in use comes back from the
  // started program. Signalling clients and media connections then share that one port.
  const int port = zmttest::startListening(program, {ZMT_ROOMSERVER_PROGRAM, "--port", "0", "--media-queue-frames",
                                                      "64", "--ticket-secret-file", secret.path()});
  ASSERT_GT(port, 0) << program.failure();

  sessiontest::Client alice("r1"), bob("r1");
  ASSERT_TRUE(alice.connect(port));
  ASSERT_TRUE(bob.connect(port));
  ASSERT_GT(alice.join("alice", secret.issue("r1", "alice")), 0);
  ASSERT_GT(bob.join("bob", secret.issue("r1", "bob")), 0);
  const std::string info = signalInfo("r1", port);
  Endpoint a, b, forged;
  // Uses bob's node with alice's token. It must fail, and it must not keep bob's own connection,
  // started right after it, from being admitted.
  forged.connect(info, bob.node, tokenOf(alice));
  a.connect(info, alice.node, tokenOf(alice));
  b.connect(info, bob.node, tokenOf(bob));
  ASSERT_TRUE(forged.waitState(rtcimp::stream_failed));
  ASSERT_TRUE(a.waitState(rtcimp::stream_connected));
  ASSERT_TRUE(b.waitState(rtcimp::stream_connected));
  ASSERT_EQ(0, a.publish(1, kAudio, kMain, "mic").result);
  ASSERT_EQ(1u, b.subscribe(alice.node, kAudio, kMain, "mic").stream);
  ASSERT_TRUE(a.send(1, 1, false, 80));
  ASSERT_TRUE(b.receiver.waitFor('m', 1));
  EXPECT_EQ(80u, b.receiver.of('m')[0].size);
  EXPECT_EQ(alice.node, b.receiver.of('m')[0].node);

  // A clean exit, given the time a loaded machine (and the sanitizer's exit
  // checks) may need: stop() would kill it after a second.
  ASSERT_TRUE(program.signal(SIGTERM));
  EXPECT_EQ(0, program.wait(10000));
  // The server's exit ends the media connection from the far side, and the client reports that as
  // a failure just as it does for a dropped connection.
  EXPECT_TRUE(a.waitState(rtcimp::stream_failed));
}

}  // namespace
