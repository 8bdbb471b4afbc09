// The signalling session over real sockets on 127.0.0.1, against the fixture
// room server and against raw sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <set>
#include <string>
#include <vector>

#include "logcapture.h"
#include "proctasks.h"
#include "wait.h"
#include "roomserver/roomserver.h"
#include "runtime/pooledthreads.h"
#include "sessiontestutil.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/signalsession.h"

namespace {

using namespace sessiontest;
using rtcimp::kSignalMaxFrameBytes;

// Counts the attempts the session logged for one port.
int attemptsTo(const zmttest::LogCapture& logs, int port) {
  std::string to = " to 127.0.0.1:" + std::to_string(port) + " ";
  int n = 0;
  for (auto& l : logs.lines())
    if (l.find("connect attempt") != std::string::npos && l.find(to) != std::string::npos) ++n;
  return n;
}

// Starts a connect to port with the attempt count and timeout given; 0 when started.
int startConnect(Client& c, int port, int attempts, int timeoutMs) {
  c.session->setMaxConnectCount(attempts);
  c.session->setConnectTimeout(timeoutMs);
  return c.session->connect("127.0.0.1", port);
}

TEST(SignalSessionTest, CreateKeepsTheFlagAndRefusesAnEmptyRoom) {
  EXPECT_FALSE(SignalSession::Create("", "t", "c", true));
  for (bool flag : {false, true}) {
    auto s = SignalSession::Create("r", "secret-token", "info", flag);
    ASSERT_TRUE(s);
    EXPECT_EQ(flag, s->sessionFlag());
    EXPECT_EQ(rtcimp::signal_init, s->state());
    EXPECT_EQ(std::string::npos, s->sessionInfo().find("secret-token"));
    EXPECT_NE(std::string::npos, s->sessionInfo().find("roomId=r"));
  }
}

TEST(SignalSessionTest, ConnectOptionsHaveDefaultsAndFloors) {
  auto s = SignalSession::Create("r", "t", "c", false);
  EXPECT_EQ(3, s->maxConnectCount());
  EXPECT_EQ(5000, s->connectTimeout());
  s->setMaxConnectCount(0);
  s->setConnectTimeout(-5);
  EXPECT_EQ(1, s->maxConnectCount());
  EXPECT_EQ(1, s->connectTimeout());
  s->setMaxConnectCount(7);
  s->setConnectTimeout(1234);
  EXPECT_EQ(7, s->maxConnectCount());
  EXPECT_EQ(1234, s->connectTimeout());
}

TEST(SignalSessionTest, RefusesBadArgumentsAndWrongStates) {
  zmtserver::RoomServer server;
  int port = server.start();
  ASSERT_NE(0, port);
  Client c;
  auto& s = c.session;
  auto& l = c.listener;

  struct Case {
    const char* host;
    int port;
    int code;
  };
  for (const Case& c : {Case{"", port, 1008}, Case{"127.0.0.1", 0, 1008}, Case{"127.0.0.1", -1, 1008},
                        Case{"127.0.0.1", 65536, 1008}}) {
    EXPECT_EQ(c.code, s->connect(c.host, c.port)) << c.host << ":" << c.port;
  }
  char byte = 'x';
  EXPECT_EQ(1016, s->send(&byte, 1));  // not connected
  EXPECT_EQ(1015, s->reconnect());     // never connected
  EXPECT_EQ(0, s->connect("127.0.0.1", port));
  EXPECT_EQ(1015, s->connect("127.0.0.1", port));  // already connecting
  ASSERT_TRUE(l.waitForState(rtcimp::signal_connected));
  EXPECT_EQ(rtcimp::signal_connected, s->state());
  EXPECT_EQ(1015, s->connect("127.0.0.1", port));  // connected
  std::string big(kSignalMaxFrameBytes + 1, 'x');
  for (int len : {0, -1, kSignalMaxFrameBytes + 1}) EXPECT_EQ(1008, s->send(big.data(), len)) << len;
  EXPECT_EQ(1008, s->send(nullptr, 1));
  EXPECT_EQ(0, s->close());
  EXPECT_EQ(rtcimp::signal_init, s->state());
  EXPECT_EQ(1015, s->send(&byte, 1));
  EXPECT_EQ(1015, s->connect("127.0.0.1", port));
  EXPECT_EQ(1015, s->reconnect());
  EXPECT_EQ(0, s->close());  // twice is harmless
}

// The ids of the process's threads now.
std::set<std::string> threadIds() {
  const std::vector<std::string> ids = zmttest::ThreadIdsOf();
  return std::set<std::string>(ids.begin(), ids.end());
}

// A join connects a session to the room server's numeric address: it neither
// starts a thread of its own (a pooled one that an earlier session left
// serves it) nor a resolver's. A name is still resolved.
TEST(SignalSessionTest, ANumericAddressConnectsWithoutStartingAThreadAndANameIsResolved) {
  zmtserver::RoomServer server;  // its threads all start with it
  const int port = server.start();
  ASSERT_NE(0, port);
  {
    Client earlier;
    ASSERT_TRUE(earlier.connect(port));
  }
  ASSERT_TRUE(zmttest::waitUntil([] { return rtcbase::PooledThreads::Idle() >= 1; }));
  const std::set<std::string> before = threadIds();
  {
    Client c;
    ASSERT_EQ(0, c.session->connect("127.0.0.1", port));
    ASSERT_TRUE(c.listener.waitForState(rtcimp::signal_connected));
    std::vector<std::string> started;
    for (const std::string& id : threadIds())
      if (!before.count(id)) started.push_back(id);
    EXPECT_TRUE(started.empty()) << started.size() << " thread(s) started for the session";
  }
  Client named;
  ASSERT_EQ(0, named.session->connect("localhost", port));
  ASSERT_TRUE(named.listener.waitForState(rtcimp::signal_connected));
  EXPECT_NE(std::string::npos, named.session->sessionInfo().find(":" + std::to_string(port)));
}

class AttemptCountTest : public ::testing::TestWithParam<int> {};

TEST_P(AttemptCountTest, PortWithoutListenerReportsFailureAfterTheConfiguredAttempts) {
  zmttest::LogCapture logs;
  int port = unusedPort();
  Client c;
  auto& s = c.session;
  auto& l = c.listener;
  ASSERT_EQ(0, startConnect(c, port, GetParam(), 2000));
  ASSERT_TRUE(l.waitForState(rtcimp::signal_failed, 10000));
  EXPECT_EQ((std::vector<int>{rtcimp::signal_connecting, rtcimp::signal_failed}), l.states());
  EXPECT_EQ(rtcimp::signal_failed, s->state());
  EXPECT_EQ(GetParam(), attemptsTo(logs, port));
  s->removeListener(&l);
}

INSTANTIATE_TEST_SUITE_P(Counts, AttemptCountTest, ::testing::Values(1, 2, 3));

// Starts listening when the first attempt to its port has failed, from inside
// the session's own log line (so before the second attempt).
class ListenAfterFirstFailure : public rtcbase::LogSink {
 public:
  explicit ListenAfterFirstFailure(RawSocket* socket) : socket_(socket) {
    rtcbase::RtLogMessage::AddLogSink(this);
  }
  ~ListenAfterFirstFailure() override { rtcbase::RtLogMessage::RemoveLogSink(this); }
  void OnLogMessage(int, const std::string& text) override {
    if (!done_ && text.find("connect attempt 1 failed") != std::string::npos) {
      done_ = true;
      socket_->listen(8);
    }
  }

 private:
  RawSocket* socket_;
  std::atomic<bool> done_{false};
};

TEST(SignalSessionTest, ListenerThatRefusesTheFirstAttemptIsReachedOnTheSecond) {
  zmttest::LogCapture logs;
  RawSocket listener;
  int port = listener.bind();  // bound but not listening: connections are refused
  ASSERT_NE(0, port);
  ListenAfterFirstFailure opener(&listener);
  Client c;
  auto& s = c.session;
  auto& l = c.listener;
  ASSERT_EQ(0, startConnect(c, port, 2, 2000));
  ASSERT_TRUE(l.waitForState(rtcimp::signal_connected, 10000));
  EXPECT_EQ((std::vector<int>{rtcimp::signal_connecting, rtcimp::signal_connected}), l.states());
  EXPECT_EQ(2, attemptsTo(logs, port));
  EXPECT_NE(std::string::npos, s->sessionInfo().find("remote=127.0.0.1:" + std::to_string(port)));
  s->removeListener(&l);
  s->close();
}

// A listener whose accept queue is full never completes a handshake.
struct Blackhole {
  RawSocket listener;
  RawSocket filler;
  int port = 0;
  Blackhole() {
    port = listener.bind();
    listener.listen(0);
    filler.connectTo(port);  // takes the only place in the queue
  }
};

TEST(SignalSessionTest, AttemptThatTakesTooLongTimesOut) {
  zmttest::LogCapture logs;
  Blackhole hole;
  ASSERT_NE(0, hole.port);
  Client c;
  auto& s = c.session;
  auto& l = c.listener;
  ASSERT_EQ(0, startConnect(c, hole.port, 2, 150));
  ASSERT_TRUE(l.waitForState(rtcimp::signal_failed, 10000));
  EXPECT_EQ((std::vector<int>{rtcimp::signal_connecting, rtcimp::signal_failed}), l.states());
  EXPECT_EQ(2, logs.count("failed: timed out"));
  s->removeListener(&l);
}

// A new timeout, or a new attempt count, applies to the connect under way.
TEST(SignalSessionTest, ConnectOptionsChangedWhileConnectingApplyAtOnce) {
  struct Case {
    const char* name;
    int attempts;
    int timeoutMs;
    std::function<void(SignalSession*)> change;
    int maxAttemptsLogged;
  };
  const std::vector<Case> cases = {
      {"timeout", 1, 600000, [](SignalSession* s) { s->setConnectTimeout(100); }, 1},
      {"count", 100, 100, [](SignalSession* s) { s->setMaxConnectCount(1); }, 2},
  };
  for (const Case& k : cases) {
    zmttest::LogCapture logs;
    Blackhole hole;
    Client c;
    ASSERT_EQ(0, startConnect(c, hole.port, k.attempts, k.timeoutMs)) << k.name;
    ASSERT_TRUE(c.listener.waitForState(rtcimp::signal_connecting)) << k.name;
    k.change(c.session.get());
    ASSERT_TRUE(c.listener.waitForState(rtcimp::signal_failed, 10000)) << k.name;
    EXPECT_LE(attemptsTo(logs, hole.port), k.maxAttemptsLogged) << k.name;
    c.session->removeListener(&c.listener);
  }
}

TEST(SignalSessionTest, PacketsTravelBetweenTwoSessionsThroughTheServer) {
  zmtserver::RoomServer server;
  int port = server.start();
  Client a, b, c;
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(b.connect(port));
  ASSERT_TRUE(c.connect(port));
  ASSERT_EQ(1, a.join("ua"));
  ASSERT_EQ(2, b.join("ub"));
  ASSERT_EQ(3, c.join("uc"));

  room_pdu::DATA data;
  data.set_content(std::string("hello\0world", 11));
  ASSERT_TRUE(a.send(room_pdu::PUBLIC_DATA, a.node, 0, data.SerializeAsString()));
  ASSERT_TRUE(b.listener.waitForType(room_pdu::PUBLIC_DATA));
  ASSERT_TRUE(c.listener.waitForType(room_pdu::PUBLIC_DATA));
  auto got = b.listener.packetsOfType(room_pdu::PUBLIC_DATA);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(a.node, got[0].src());
  EXPECT_EQ(0, got[0].dst());
  room_pdu::DATA back;
  ASSERT_TRUE(back.ParseFromString(got[0].body()));
  EXPECT_EQ(data.content(), back.content());

  // A frame carries exactly one packet: several sends arrive as several reports.
  for (int i = 0; i < 20; ++i) {
    data.set_content("n" + std::to_string(i));
    ASSERT_TRUE(b.send(room_pdu::PRIVATE_DATA, b.node, a.node, data.SerializeAsString()));
  }
  ASSERT_TRUE(a.listener.waitForType(room_pdu::PRIVATE_DATA, 20));
  auto priv = a.listener.packetsOfType(room_pdu::PRIVATE_DATA);
  for (int i = 0; i < 20; ++i) {
    back.ParseFromString(priv[i].body());
    EXPECT_EQ("n" + std::to_string(i), back.content());
  }
  EXPECT_TRUE(c.listener.packetsOfType(room_pdu::PRIVATE_DATA).empty());
}

// The fixture server with one client connected to it (not admitted).
struct ServerWithClient {
  zmtserver::RoomServer server;
  Client client;
  int conn = 0;
  // False when the client did not get connected.
  bool start() {
    int port = server.start();
    if (port == 0 || !client.connect(port) || !server.waitForConnections(1)) return false;
    conn = server.connections().front();
    return true;
  }
};

TEST(SignalSessionTest, LargestFrameIsDeliveredAndALargerOneEndsTheConnection) {
  struct Case {
    uint32_t length;
    bool delivered;
  };
  for (const Case& c : {Case{static_cast<uint32_t>(kSignalMaxFrameBytes), true},
                        Case{static_cast<uint32_t>(kSignalMaxFrameBytes) + 1, false}}) {
    ServerWithClient sc;
    ASSERT_TRUE(sc.start());
    auto& server = sc.server;
    auto& a = sc.client;
    int conn = sc.conn;
    std::string frame = frameHeader(c.length) + std::string(c.length, 'z');
    ASSERT_TRUE(server.sendRaw(conn, frame));
    if (c.delivered) {
      ASSERT_TRUE(a.listener.waitFor([&] { return a.listener.frames().size() == 1; }));
      EXPECT_EQ(c.length, a.listener.frames()[0].bytes.size());
      EXPECT_EQ(rtcimp::signal_connected, a.session->state());
    } else {
      ASSERT_TRUE(a.listener.waitForState(rtcimp::signal_failed));
      EXPECT_TRUE(a.listener.frames().empty());
      EXPECT_TRUE(server.waitForClosed(conn));
    }
  }
}

TEST(SignalSessionTest, TruncatedFrameEndsTheConnection) {
  ServerWithClient sc;
  ASSERT_TRUE(sc.start());
  auto& server = sc.server;
  auto& a = sc.client;
  int conn = sc.conn;
  ASSERT_TRUE(server.sendRaw(conn, frameHeader(100) + std::string(10, 'q')));
  ASSERT_TRUE(server.dropConnection(conn));
  ASSERT_TRUE(a.listener.waitForState(rtcimp::signal_failed));
  EXPECT_TRUE(a.listener.frames().empty());
  EXPECT_EQ(rtcimp::signal_failed, a.session->state());
}

TEST(SignalSessionTest, ServerDroppingTheConnectionGivesFailedAndNoSilentReconnect) {
  zmtserver::RoomServer server;
  int port = server.start();
  Client a;
  ASSERT_TRUE(a.connect(port));
  ASSERT_EQ(1, a.join("ua"));
  ASSERT_TRUE(server.dropConnection(server.connectionOf("room1", 1)));
  ASSERT_TRUE(a.listener.waitForState(rtcimp::signal_failed));
  EXPECT_EQ((std::vector<int>{rtcimp::signal_connecting, rtcimp::signal_connected, rtcimp::signal_failed}),
            a.listener.states());
  char byte = 'x';
  EXPECT_EQ(1016, a.session->send(&byte, 1));
  // No second connection comes from the session on its own.
  EXPECT_FALSE(server.waitForConnections(2, 300));

  // An explicit reconnect does connect again, and the server takes a rejoin.
  ASSERT_EQ(0, a.session->reconnect());
  ASSERT_TRUE(a.listener.waitFor([&] { return a.listener.states().size() == 5; }));
  EXPECT_EQ(rtcimp::signal_connecting, a.listener.states()[3]);
  EXPECT_EQ(rtcimp::signal_connected, a.listener.states()[4]);
  EXPECT_EQ(1, a.join("ua", "token", "", 1));
}

TEST(SignalSessionTest, ReconnectWhileConnectedDropsTheOldConnectionWithoutFailure) {
  ServerWithClient sc;
  ASSERT_TRUE(sc.start());
  auto& a = sc.client;
  ASSERT_EQ(0, a.session->reconnect());
  ASSERT_TRUE(sc.server.waitForConnections(2));
  ASSERT_TRUE(a.listener.waitFor([&] { return a.listener.states().size() == 4; }));
  EXPECT_EQ((std::vector<int>{1, 2, 1, 2}), a.listener.states());
  EXPECT_TRUE(sc.server.waitForClosed(sc.conn));
}

TEST(SignalSessionTest, CloseWritesQueuedFramesFirst) {
  zmtserver::RoomServer server;
  int port = server.start();
  Client a;
  ASSERT_TRUE(a.connect(port));
  ASSERT_EQ(1, a.join("ua"));
  int conn = server.connectionOf("room1", 1);
  room_pdu::UserMsg leave;
  leave.set_node_id(1);
  leave.set_opt(room_pdu::leave);
  for (int i = 0; i < 50; ++i) {
    room_pdu::DATA d;
    d.set_content(std::string(20000, 'a' + i % 26));
    ASSERT_TRUE(a.send(room_pdu::PUBLIC_DATA, 1, 0, d.SerializeAsString()));
  }
  ASSERT_TRUE(a.send(room_pdu::USER_MSG, 1, 0, leave.SerializeAsString()));
  a.session->removeListener(&a.listener);
  ASSERT_EQ(0, a.session->close());
  ASSERT_TRUE(server.waitForPacket(conn, room_pdu::USER_MSG));
  EXPECT_EQ(50u, server.packetsOfType(conn, room_pdu::PUBLIC_DATA).size());
  EXPECT_TRUE(server.waitForClosed(conn));
  EXPECT_TRUE(server.members("room1").empty());
}

// A close writes what is queued, then half-closes and reads until the peer
// closes: an answer the peer sends after reading everything meets an open
// socket, not a reset (which would throw away what the peer had not read).
TEST(SignalSessionTest, CloseIsGracefulSoALateAnswerMeetsNoReset) {
  RawSocket server;
  const int port = server.bind();
  ASSERT_TRUE(server.listen(1));
  RecordingListener l;
  auto s = SignalSession::Create("room1", "t", "c", false);
  s->addListener(&l);
  ASSERT_EQ(0, s->connect("127.0.0.1", port));
  auto conn = server.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(l.waitForState(rtcimp::signal_connected));
  for (int i = 0; i < 20; ++i) {
    const std::string bytes = packetBytes(room_pdu::PUBLIC_DATA, 1, 0, std::string(2000, 'a' + i));
    ASSERT_EQ(0, s->send(bytes.data(), static_cast<int>(bytes.size())));
  }
  const std::string leave = packetBytes(room_pdu::USER_MSG, 1, 0, "leave");
  ASSERT_EQ(0, s->send(leave.data(), static_cast<int>(leave.size())));
  s->removeListener(&l);
  ASSERT_EQ(0, s->close());
  // Everything, then the end of the session's writing.
  const std::vector<room_pdu::Packet> got = sessiontest::packetsIn(conn->readUntilClosed());
  ASSERT_EQ(21u, got.size());
  EXPECT_EQ(room_pdu::USER_MSG, got.back().type());
  // The server's late answer, then its own end.
  const std::string late = frameHeader(5) + "hello";
  ASSERT_TRUE(conn->sendAll(late));
  conn->shutdownWrite();
  ASSERT_TRUE(s->waitClosed(5000));
  EXPECT_EQ(0, conn->pendingError()) << "the session reset the connection";
}

TEST(SignalSessionTest, ReleasingTheLastReferenceClosesTheConnection) {
  zmtserver::RoomServer server;
  int port = server.start();
  RecordingListener l;  // outlives the session's thread: the server sees the close after the last report
  {
    auto s = SignalSession::Create("room1", "t", "c", false);
    s->addListener(&l);
    ASSERT_EQ(0, s->connect("127.0.0.1", port));
    ASSERT_TRUE(l.waitForState(rtcimp::signal_connected));
    ASSERT_TRUE(server.waitForConnections(1));
  }
  EXPECT_TRUE(server.waitForClosed(server.connections().front()));
  // The last report has left the listener before it goes away.
  EXPECT_TRUE(l.waitFor([&] { return l.active() == 0; }));
}

// Reports stop for a listener that is removed, or a session that is closed,
// while a report to it is running on the session thread.
TEST(SignalSessionTest, NoReportAfterRemoveOrCloseWhileAReportIsRunning) {
  for (bool useClose : {false, true}) {
    zmtserver::RoomServer server;
    int port = server.start();
    Gate gate;
    RecordingListener other;
    Client a;
    a.listener.onFrame = [&](SignalChannel*, const RecordingListener::Frame& f) {
      if (f.packet.type() == room_pdu::PUBLIC_DATA) gate.pass();
    };
    ASSERT_TRUE(a.connect(port));
    ASSERT_EQ(1, a.join("ua"));
    int conn = server.connectionOf("room1", 1);
    if (!useClose) a.session->addListener(&other);
    ASSERT_TRUE(server.sendPacket(conn, room_pdu::PUBLIC_DATA, "first"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(server.sendPacket(conn, room_pdu::PUBLIC_DATA, "more"));
    ASSERT_TRUE(gate.waitEntered());
    int before = a.listener.calls();
    if (useClose) {
      EXPECT_EQ(0, a.session->close());  // does not wait for the running report
    } else {
      a.session->removeListener(&a.listener);
    }
    gate.open();
    if (useClose) {
      ASSERT_TRUE(server.waitForClosed(conn));  // the session thread got past the report
    } else {
      // The other listener sees everything, then the connection's end.
      ASSERT_TRUE(other.waitForType(room_pdu::PUBLIC_DATA, 6));
      ASSERT_TRUE(server.dropConnection(conn));
      ASSERT_TRUE(other.waitForState(rtcimp::signal_failed));
    }
    EXPECT_EQ(before + 1, a.listener.calls()) << (useClose ? "close" : "removeListener");
    EXPECT_EQ(1u, a.listener.packetsOfType(room_pdu::PUBLIC_DATA).size());
  }
}

// As the room does: the report waits for a work thread, which removes the
// listener and closes the session while the report is still running.
TEST(SignalSessionTest, WorkThreadMayCloseTheSessionWhileTheReportWaitsForIt) {
  zmtserver::RoomServer server;
  int port = server.start();
  rtcbase::RtThread work;
  work.Start();
  std::atomic<int> handled{0};
  // Held shut until the frame after the close order is on its way: the
  // session cannot close before the server has sent it.
  Gate gate;
  Client a;
  a.listener.onFrame = [&](SignalChannel* ch, const RecordingListener::Frame& f) {
    if (f.packet.type() != room_pdu::CLOSE_ROOM_MSG) return;
    work.Send([&] {
      gate.pass();
      a.session->removeListener(&a.listener);
      a.session->close();
      ++handled;
      return 0;
    });
  };
  ASSERT_TRUE(a.connect(port));
  ASSERT_EQ(1, a.join("ua"));
  int conn = server.connectionOf("room1", 1);
  ASSERT_TRUE(server.sendCloseRoom(conn, "room1"));
  const bool entered = gate.waitEntered();  // the report waits for the work thread
  const bool sent = server.sendPacket(conn, room_pdu::PUBLIC_DATA, "after");
  gate.open();
  ASSERT_TRUE(entered);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(server.waitForClosed(conn));
  EXPECT_EQ(1, handled.load());
  EXPECT_TRUE(a.listener.packetsOfType(room_pdu::PUBLIC_DATA).empty());
  work.Stop();
}

// Many races of removeListener against a stream of reports: once a report
// that began after the removal has reached a second listener, the removed one
// is never called again.
TEST(SignalSessionTest, RemoveListenerRacingReportsManyTimes) {
  zmtserver::RoomServer server;
  int port = server.start();
  std::mt19937 rng(42);
  for (int round = 0; round < 40; ++round) {
    RecordingListener second;
    Client a;
    ASSERT_TRUE(a.connect(port));
    ASSERT_TRUE(server.waitForConnections(round + 1));
    int conn = server.connections().back();
    a.session->addListener(&second);
    for (int i = 0; i < 30; ++i) server.sendPacket(conn, room_pdu::PUBLIC_DATA, "x", 0, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    a.session->removeListener(&a.listener);
    // A marker sent after the removal: when the second listener has it, every
    // report that could have been under way at the removal is over.
    server.sendPacket(conn, room_pdu::PUBLIC_TEXT_MSG, "marker", 0, 0);
    ASSERT_TRUE(second.waitForType(room_pdu::PUBLIC_TEXT_MSG));
    int calls = a.listener.calls();
    server.dropConnection(conn);
    ASSERT_TRUE(second.waitForState(rtcimp::signal_failed));
    EXPECT_EQ(calls, a.listener.calls());
    EXPECT_TRUE(a.listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG).empty());
    EXPECT_EQ(rtcimp::signal_connected, a.listener.states().back());
    a.session->removeListener(&second);
  }
}

// Many races of close against a stream of reports to two listeners that goes
// on through the close: frames are still arriving when close is called, from
// the test's thread or from inside a report of the first listener. Once close
// has returned, at most the report already under way runs to its end and none
// begins (the second listener does not get the frame whose report closed);
// the listeners may go once waitClosed has returned.
TEST(SignalSessionTest, CloseRacingReportsManyTimes) {
  zmtserver::RoomServer server;
  int port = server.start();
  std::mt19937 rng(7);
  size_t undelivered = 0;
  for (int round = 0; round < 40; ++round) {
    const bool fromReport = round % 2 == 1;
    auto first = std::make_unique<RecordingListener>();
    auto second = std::make_unique<RecordingListener>();
    auto session = SignalSession::Create("room1", "t", "c", false);
    session->addListener(first.get());
    session->addListener(second.get());
    ASSERT_EQ(0, session->connect("127.0.0.1", port));
    ASSERT_TRUE(second->waitForState(rtcimp::signal_connected));
    ASSERT_TRUE(server.waitForConnections(round + 1));
    int conn = server.connections().back();
    const int closeAt = 5 + static_cast<int>(rng() % 20);
    std::atomic<int> firstAtClose{-1};
    std::atomic<int> secondAtClose{-1};
    if (fromReport) {
      first->onFrame = [&](SignalChannel* ch, const RecordingListener::Frame&) {
        if (static_cast<int>(first->frames().size()) + 1 != closeAt) return;
        ch->close();
        firstAtClose = first->calls() + 1;  // this report, recorded once it returns
        secondAtClose = second->calls();
      };
    }
    // Keeps up to 20 frames in flight towards the session until told to stop.
    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
      while (!stop.load()) {
        if (sent.load() >= static_cast<size_t>(second->calls()) + 20) {
          std::this_thread::yield();
          continue;
        }
        if (!server.sendPacket(conn, room_pdu::PUBLIC_DATA, "x", 0, 0)) return;
        ++sent;
      }
    });
    if (fromReport) {
      ASSERT_TRUE(zmttest::waitUntil([&] { return secondAtClose.load() >= 0; })) << "round " << round;
    } else {
      ASSERT_TRUE(first->waitFor([&] { return first->frames().size() >= 10; }));
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
      session->close();
      firstAtClose = first->calls();
      secondAtClose = second->calls();
    }
    ASSERT_TRUE(session->waitClosed(5000));  // the session thread has ended
    stop = true;
    sender.join();
    EXPECT_TRUE(server.waitForClosed(conn));
    EXPECT_EQ(0, first->active());
    EXPECT_EQ(0, second->active());
    if (fromReport) {
      EXPECT_EQ(firstAtClose.load(), first->calls()) << "round " << round;
      EXPECT_EQ(secondAtClose.load(), second->calls()) << "round " << round;
    } else {
      // One report may have been under way when close returned.
      EXPECT_LE(first->calls() + second->calls(), firstAtClose.load() + secondAtClose.load() + 1) << "round " << round;
    }
    undelivered += sent.load() - second->frames().size();
    session = nullptr;
    first.reset();
    second.reset();
  }
  // Frames were still on their way when the sessions closed.
  EXPECT_GT(undelivered, 0u);
}

// The room's pattern: a report waits for a work thread, which closes the
// session and drops the last reference to it. The report goes on using the
// channel it was handed, which stays alive until the report returns.
TEST(SignalSessionTest, ReportKeepsItsChannelAliveWhenTheLastReferenceGoes) {
  zmtserver::RoomServer server;
  int port = server.start();
  rtcbase::RtThread work;
  work.Start();
  RecordingListener l;
  auto session = SignalSession::Create("room1", "t", "c", false);
  std::atomic<int> stateInside{-1};
  std::atomic<bool> infoInside{false};
  std::atomic<bool> reportDone{false};
  l.onFrame = [&](SignalChannel* ch, const RecordingListener::Frame& f) {
    if (f.packet.type() != room_pdu::CLOSE_ROOM_MSG) return;
    work.Send([&] {
      session->close();
      session = nullptr;
      return 0;
    });
    stateInside = ch->state();
    infoInside = ch->sessionInfo().find("roomId=room1") != std::string::npos;
    ch->removeListener(&l);
    reportDone = true;  // the last thing the report does: what it found is all set
  };
  session->addListener(&l);
  ASSERT_EQ(0, session->connect("127.0.0.1", port));
  ASSERT_TRUE(l.waitForState(rtcimp::signal_connected));
  ASSERT_TRUE(server.waitForConnections(1));
  int conn = server.connections().front();
  ASSERT_TRUE(server.sendCloseRoom(conn, "room1"));
  ASSERT_TRUE(zmttest::waitUntil([&] { return reportDone.load(); }));
  EXPECT_EQ(rtcimp::signal_init, stateInside.load());
  EXPECT_TRUE(infoInside.load());
  EXPECT_TRUE(server.waitForClosed(conn));
  EXPECT_TRUE(zmttest::waitUntil([&] { return l.active() == 0; }));
  work.Stop();
}

// A peer that stops reading: queued frames are capped, the frame beyond the
// cap is refused with 1016 and logged, the connection stays, and sends are
// taken again once the peer reads.
TEST(SignalSessionTest, SendQueueIsCappedWhileThePeerDoesNotRead) {
  zmttest::LogCapture logs;
  RawSocket server;
  int port = server.bind();
  ASSERT_NE(0, port);
  ASSERT_TRUE(server.listen(1));
  Client c;
  ASSERT_EQ(0, c.session->connect("127.0.0.1", port));
  ASSERT_TRUE(c.listener.waitForState(rtcimp::signal_connected));
  std::unique_ptr<RawSocket> peer = server.accept();
  ASSERT_TRUE(peer);
  std::string frame(kSignalMaxFrameBytes, 'q');
  // Kernel buffers take some megabytes; the queue the rest, up to its cap.
  int rv = 0;
  int taken = 0;
  for (; taken < 64; ++taken) {
    rv = c.session->send(frame.data(), static_cast<int>(frame.size()));
    if (rv != 0) break;
  }
  EXPECT_EQ(1016, rv);
  EXPECT_GE(taken, rtcimp::kSignalMaxQueuedBytes / kSignalMaxFrameBytes - 1);
  EXPECT_EQ(1, logs.count("send queue full"));
  EXPECT_EQ(rtcimp::signal_connected, c.session->state());
  std::atomic<size_t> read{0};
  std::atomic<size_t> readSoFar{0};
  std::thread reader([&] { read = peer->drain(&readSoFar); });
  EXPECT_TRUE(zmttest::waitUntil([&] { return c.session->send("x", 1) == 0; }, 10000));
  // Every frame taken reaches the reading peer. Closed only then: the close
  // waits a bounded time for what is still queued, which a slow machine may
  // need more of than that.
  const size_t sent = static_cast<size_t>(taken) * (kSignalMaxFrameBytes + 4) + 1 + 4;
  EXPECT_TRUE(zmttest::waitUntil([&] { return readSoFar.load() >= sent; }, 30000))
      << readSoFar.load() << " of " << sent << " bytes read";
  c.session->removeListener(&c.listener);
  c.session->close();
  ASSERT_TRUE(c.session->waitClosed(5000));
  reader.join();
  EXPECT_GE(read.load(), static_cast<size_t>(taken) * (kSignalMaxFrameBytes + 4));
}

}  // namespace
