// The RTMP pusher against a real nginx: connection, sequence headers, failures and
// reconnection from inside the failure report.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "livecast/rtmppusher.h"
#include "logcapture.h"
#include "recorder.h"
#include "rtmpserver/rtmpserver.h"
#include "rtmpserver/tricklingserver.h"
#include "wait.h"

namespace {

using zmttest::waitUntil;

// One failure report, recorded once the report (and its reconnect) is over.
struct Report {
  int result = 0;
  bool reconnected = false;
  int reconnectResult = -1;
};

struct Listener : rtcimp::IRtmpPusher::Listener {
  zmttest::Recorder<Report> reports;
  // When set, reconnects from inside the report, on the push thread.
  std::function<int()> reconnect;
  void onDisconnect(int result) override {
    Report r;
    r.result = result;
    if (reconnect) {
      r.reconnected = true;
      r.reconnectResult = reconnect();
    }
    reports.add(r);
  }
};

// An ADTS frame (AAC LC, 44100 Hz, mono) with a few payload bytes.
std::vector<uint8_t> adtsFrame() {
  std::vector<uint8_t> f = {0xFF, 0xF1, 0x50, 0x40, 0x00, 0x00, 0xFC, 0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};
  int len = static_cast<int>(f.size());
  f[3] |= static_cast<uint8_t>((len >> 11) & 3);
  f[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
  f[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
  return f;
}

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};

using RtmpPacketTypes = std::vector<int>;

// A pusher with its listener, and a local server that a test starts when it needs one.
class RtmpPusher : public ::testing::Test {
 protected:
  // On a free port, or on port when it is not 0.
  void startServer(int port = 0) {
    std::string error;
    ASSERT_TRUE(server.start(port, &error)) << error;
  }

  zmttest::RtmpServer server;
  Listener listener;
  rtcimp::RtmpPusher pusher{&listener};
};

TEST_F(RtmpPusher, ConnectWithoutServerFailsAndStaysIdle) {
  zmttest::LogCapture log;
  EXPECT_EQ(0, pusher.disconnect());  // never connected: nothing happens
  EXPECT_EQ(1001, pusher.connectUrl("rtmp://127.0.0.1:1/live/x"));
  EXPECT_TRUE(log.contains("RTMP_Connect failed!"));
  EXPECT_FALSE(pusher.isRunning());
  EXPECT_EQ(nullptr, pusher.queue());
  EXPECT_EQ(1001, pusher.connectUrl("not a url"));
  EXPECT_TRUE(log.contains("RTMP_SetupURL failed!"));
  // Nothing is queued or remembered before a connection.
  EXPECT_EQ(0, pusher.send264spspps(0, kSps.data(), 10, kPps.data(), 4));
  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x01};
  EXPECT_EQ(0, pusher.send264Frame(0, frame, sizeof(frame), true));
  EXPECT_EQ(0u, listener.reports.size());
}

// A server that takes the connection and never answers: the attempt ends on
// its own instead of waiting for the system's limits (a reconnection waits for it).
TEST_F(RtmpPusher, AConnectionAttemptToASilentServerEnds) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(fd, 4));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len));
  {
    zmttest::Watchdog watchdog(20, "connect to a silent server");
    EXPECT_EQ(1001, pusher.connectUrl("rtmp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/live/x"));
  }
  EXPECT_FALSE(pusher.isRunning());
  close(fd);
}

// A server that answers the handshake one byte at a time keeps every read
// alive: the connect still ends at its overall deadline.
TEST_F(RtmpPusher, AConnectToATricklingServerEndsAtItsDeadline) {
  zmttest::TricklingServer slow(100);
  ASSERT_NE(0, slow.port());
  zmttest::LogCapture log;
  pusher.setConnectDeadlineMs(1500);
  {
    zmttest::Watchdog watchdog(30, "connect to a trickling server");
    EXPECT_EQ(1001, pusher.connectUrl(slow.url()));
  }
  EXPECT_TRUE(log.contains("not connected within 1500 ms"));
  EXPECT_FALSE(pusher.isRunning());
}

// A disconnect from another thread cuts a connect under way short, in the
// TCP connect or in the handshake; a connect after that one works as before.
TEST_F(RtmpPusher, ADisconnectFromAnotherThreadCutsAConnectUnderWay) {
  zmttest::TricklingServer slow(1000);
  ASSERT_NE(0, slow.port());
  ASSERT_NO_FATAL_FAILURE(startServer());
  pusher.setConnectDeadlineMs(600000);
  zmttest::LogCapture log;
  for (int round = 0; round < 3; ++round) {
    const size_t before = slow.received();
    std::atomic<int> result{-1};
    std::thread connecting([&] { result.store(pusher.connectUrl(slow.url())); });
    // The client's first handshake message has arrived: it reads the answer.
    ASSERT_TRUE(waitUntil([&] { return slow.received() >= before + 1537; }, 10000)) << round;
    {
      zmttest::Watchdog watchdog(30, "disconnect during a connect");
      EXPECT_EQ(0, pusher.disconnect());
      connecting.join();
    }
    EXPECT_EQ(1001, result.load()) << round;
    EXPECT_FALSE(pusher.isRunning());
  }
  EXPECT_EQ(3, log.count("connect cut short by a disconnect"));
  // A disconnect only cuts the connect it met.
  ASSERT_EQ(0, pusher.connectUrl(server.url("after")));
  EXPECT_TRUE(pusher.isRunning());
}

// A closed pusher refuses every later connect: the owner's last stop cannot
// be outrun by a reconnection on another thread.
TEST_F(RtmpPusher, AClosedPusherConnectsNoMore) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_EQ(0, pusher.connectUrl(server.url("closed")));
  EXPECT_EQ(0, pusher.close());
  EXPECT_FALSE(pusher.isRunning());
  EXPECT_EQ(1001, pusher.connectUrl(server.url("closed")));
  EXPECT_FALSE(pusher.isRunning());
}

// A server that stops reading: the sends block; a disconnect unblocks the
// socket before it joins the push thread instead of waiting out the send's
// time-out and librtmp's goodbye.
TEST_F(RtmpPusher, ADisconnectFromAStalledServerDoesNotWaitForIt) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_EQ(0, pusher.connectUrl(server.url("stalled")));
  ASSERT_EQ(0, pusher.send264spspps(0, kSps.data(), 10, kPps.data(), 4));
  ASSERT_EQ(0, kill(server.pid(), SIGSTOP));
  // Big pictures until the push thread sits in a send that cannot finish:
  // the queue keeps what comes after.
  std::vector<uint8_t> big(200000, 0x11);
  big[0] = 0, big[1] = 0, big[2] = 0, big[3] = 1, big[4] = 0x65;
  int64_t ts = 0;
  const bool blocked = waitUntil(
      [&] {
        pusher.send264Frame(ts += 40, big.data(), static_cast<int>(big.size()), true);
        const uint64_t sent = pusher.sentPackets();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return pusher.queueLength() > 0 && pusher.sentPackets() == sent;
      },
      20000);
  {
    zmttest::Watchdog watchdog(8, "disconnect from a stalled server");
    EXPECT_EQ(0, pusher.disconnect());
  }
  kill(server.pid(), SIGCONT);
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(pusher.isRunning());
}

// After a send fails on the socket the push thread sends nothing more: one
// report and one failure, not one per queued packet.
TEST_F(RtmpPusher, AfterAFailedSendNothingMoreIsSentOnThatConnection) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  zmttest::LogCapture log;
  ASSERT_EQ(0, pusher.connectUrl(server.url("broken")));
  ASSERT_EQ(0, pusher.send264spspps(0, kSps.data(), 10, kPps.data(), 4));
  ASSERT_TRUE(waitUntil([&] { return pusher.sentPackets() == 1; }));
  // The server goes away; every later packet finds the connection broken.
  server.kill();
  auto frame = adtsFrame();
  int64_t ts = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        pusher.sendAacFrame(ts += 23, frame.data(), static_cast<int>(frame.size()));
        return listener.reports.size() >= 1;
      },
      10000));
  for (int i = 0; i < 200; ++i) pusher.sendAacFrame(ts += 23, frame.data(), static_cast<int>(frame.size()));
  ASSERT_TRUE(waitUntil([&] { return log.contains("nothing more is sent on this connection"); }));
  zmttest::letRealTimePass(200);  // a thread that went on would send now
  EXPECT_EQ(1u, listener.reports.size());
  EXPECT_EQ(1u, pusher.failedPackets());
  EXPECT_EQ(1, log.count("RTMP_SendPacket failed"));
  EXPECT_GT(pusher.queueLength(), 0u);  // kept for the next connection
  pusher.disconnect();
}

TEST_F(RtmpPusher, StreamKeyNeverReachesTheLog) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  zmttest::LogCapture log;
  ASSERT_EQ(0, pusher.connectUrl(server.url("k3y-s3cret-42")));
  EXPECT_TRUE(pusher.isRunning());
  EXPECT_TRUE(log.contains("strRtmpUrl=rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live"));
  EXPECT_TRUE(log.contains("use rtmp queue: drop blocked frame, calc bitrate."));
  ASSERT_TRUE(waitUntil([&] { return log.contains("Thread: push rtmp stream begin run..."); }));
  pusher.disconnect();
  EXPECT_FALSE(pusher.isRunning());
  EXPECT_TRUE(log.contains("Thread: push rtmp stream exit"));
  for (const std::string& line : log.lines()) EXPECT_EQ(std::string::npos, line.find("k3y-s3cret")) << line;
}

TEST_F(RtmpPusher, SequenceHeadersQueuedOncePerChangeAndAgainAfterReconnect) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_EQ(0, pusher.connectUrl(server.url("seq")));
  rtcimp::RtmpQueue* q = pusher.queue();
  ASSERT_NE(nullptr, q);

  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x01, 0x02};
  EXPECT_EQ(0, pusher.send264Frame(0, frame, sizeof(frame), true));
  EXPECT_EQ(0u, q->pushCount());  // dropped: no sequence header yet

  EXPECT_EQ(0, pusher.send264spspps(0, kSps.data(), 10, kPps.data(), 4));
  EXPECT_EQ(1u, q->pushCount());
  EXPECT_EQ(0, pusher.send264spspps(40, kSps.data(), 10, kPps.data(), 4));
  EXPECT_EQ(1u, q->pushCount());
  std::vector<uint8_t> pps2 = kPps;
  pps2[3] = 0x81;
  EXPECT_EQ(0, pusher.send264spspps(80, kSps.data(), 10, pps2.data(), 4));
  EXPECT_EQ(2u, q->pushCount());
  EXPECT_EQ(0, pusher.send264Frame(80, frame, sizeof(frame), true));
  EXPECT_EQ(3u, q->pushCount());

  ASSERT_EQ(0, pusher.connectUrl(server.url("seq")));  // disconnects first
  EXPECT_EQ(q, pusher.queue());                         // the queue survives
  EXPECT_EQ(0, pusher.send264Frame(120, frame, sizeof(frame), true));
  EXPECT_EQ(3u, q->pushCount());
  EXPECT_EQ(0, pusher.send264spspps(120, kSps.data(), 10, pps2.data(), 4));
  EXPECT_EQ(4u, q->pushCount());
  ASSERT_TRUE(waitUntil([&] { return q->size() == 0 && pusher.sentPackets() >= q->popCount(); }));
  EXPECT_EQ(0u, listener.reports.size());
}

TEST_F(RtmpPusher, SequenceHeaderQueuedAgainAfterTheQueueWasEmptied) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_EQ(0, pusher.connectUrl(server.url("full")));
  rtcimp::RtmpQueue* q = pusher.queue();
  ASSERT_NE(nullptr, q);
  pusher.disconnect();  // the queue stays, and nothing drains it any more
  ASSERT_EQ(0, pusher.send264spspps(0, kSps.data(), 10, kPps.data(), 4));
  // Audio is never thinned: the 650th push keeps everything, the 975th finds 974
  // packets and empties the queue, sequence header included.
  auto frame = adtsFrame();
  int cleanups = 0;
  for (int i = 2; i <= 975; ++i) cleanups += pusher.sendAacFrame(i, frame.data(), static_cast<int>(frame.size()));
  EXPECT_EQ(2, cleanups);
  EXPECT_TRUE(q->waitKeyFrame());
  EXPECT_EQ(1u, q->size());

  // The parameter sets that come with the next key frame are queued again, once.
  EXPECT_EQ(0, pusher.send264spspps(1000, kSps.data(), 10, kPps.data(), 4));
  EXPECT_EQ(2u, q->size());
  const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x01};
  EXPECT_EQ(0, pusher.send264Frame(1000, idr, sizeof(idr), true));
  EXPECT_EQ(3u, q->size());
  EXPECT_FALSE(q->waitKeyFrame());
  EXPECT_EQ(0, pusher.send264spspps(1040, kSps.data(), 10, kPps.data(), 4));
  EXPECT_EQ(3u, q->size());
  RtmpPacketTypes types;
  while (rtcimp::RtmpPacket* p = q->Pop()) {
    types.push_back(p->type);
    rtcimp::RtmpQueue::FreePacket(p);
  }
  EXPECT_EQ((RtmpPacketTypes{rtcimp::kRtmpAacAdts, rtcimp::kRtmpAvcSeqHeader, rtcimp::kRtmpH264Frame}), types);
}

TEST_F(RtmpPusher, BadFramesAreReportedShortOnesSkipped) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  zmttest::LogCapture log;
  ASSERT_EQ(0, pusher.connectUrl(server.url("bad")));
  ASSERT_EQ(0, pusher.send264spspps(0, kSps.data(), 10, kPps.data(), 4));
  const uint8_t startOnly[] = {0, 0, 0, 1};
  EXPECT_EQ(0, pusher.send264Frame(10, startOnly, 4, false));
  ASSERT_TRUE(waitUntil([&] { return pusher.sentPackets() == 2; }));
  EXPECT_EQ(0u, listener.reports.size());
  const uint8_t threeByte[] = {0, 0, 1, 0x41, 0x01, 0x02};
  EXPECT_EQ(0, pusher.send264Frame(20, threeByte, sizeof(threeByte), false));
  EXPECT_EQ(1001, listener.reports.waitNth(1).result);
  EXPECT_EQ(1u, listener.reports.size());
  EXPECT_TRUE(log.contains("ERROR: not h264 frame"));
  EXPECT_TRUE(pusher.isRunning());  // the pusher neither retries nor closes by itself
}

// Pushes audio until the listener has been told `count` failures, and returns
// the last of them (a default Report when that does not happen).
Report pushUntilReported(rtcimp::RtmpPusher& pusher, Listener& listener, size_t count) {
  auto frame = adtsFrame();
  int64_t ts = 0;
  const bool reported = waitUntil(
      [&] {
        pusher.sendAacFrame(ts += 23, frame.data(), static_cast<int>(frame.size()));
        return listener.reports.size() >= count;
      },
      10000);
  EXPECT_TRUE(reported) << count;
  return reported ? listener.reports.all()[count - 1] : Report();
}

TEST_F(RtmpPusher, ReconnectFromInsideTheReportRunsOnANewThread) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string url = server.url("again");
  listener.reconnect = [&] { return pusher.connectUrl(url); };
  zmttest::LogCapture log;
  ASSERT_EQ(0, pusher.connectUrl(url));

  // The server dies and comes back on the same port: the next sends fail, and the
  // report reconnects from the push thread.
  server.kill();
  ASSERT_NO_FATAL_FAILURE(startServer(server.port()));
  Report first = pushUntilReported(pusher, listener, 1);
  EXPECT_EQ(1001, first.result);
  ASSERT_TRUE(first.reconnected);
  EXPECT_EQ(0, first.reconnectResult);
  EXPECT_TRUE(pusher.isRunning());
  ASSERT_TRUE(waitUntil([&] { return log.count("begin run...") == 2; }));
  ASSERT_TRUE(waitUntil([&] { return log.count("Thread: push rtmp stream exit") == 1; }));

  // The new connection carries data.
  uint64_t sent = pusher.sentPackets();
  uint64_t failed = pusher.failedPackets();
  auto frame = adtsFrame();
  for (int i = 0; i < 20; ++i) pusher.sendAacFrame(1000 + i * 23, frame.data(), static_cast<int>(frame.size()));
  ASSERT_TRUE(waitUntil([&] { return pusher.sentPackets() >= sent + 20; }));
  EXPECT_EQ(failed, pusher.failedPackets());
  EXPECT_EQ(1u, listener.reports.size());

  // Now the server stays away: the reconnect fails, is answered to the listener,
  // and the push thread ends instead of reporting every later packet.
  server.kill();
  Report second = pushUntilReported(pusher, listener, 2);
  EXPECT_EQ(1001, second.result);
  ASSERT_TRUE(second.reconnected);
  EXPECT_EQ(1001, second.reconnectResult);
  EXPECT_FALSE(pusher.isRunning());
  ASSERT_TRUE(waitUntil([&] { return log.count("Thread: push rtmp stream exit") == 2; }));
  for (int i = 0; i < 10; ++i) pusher.sendAacFrame(5000 + i * 23, frame.data(), static_cast<int>(frame.size()));
  zmttest::letRealTimePass(100);  // no thread is left to report them
  EXPECT_EQ(2u, listener.reports.size());
  listener.reconnect = nullptr;
}

TEST_F(RtmpPusher, DisconnectWhileSendingStopsCleanly) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  auto frame = adtsFrame();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(0, pusher.connectUrl(server.url("cycle")));
    std::atomic<bool> stop{false};
    std::thread producer([&] {
      int64_t ts = 0;
      while (!stop.load()) pusher.sendAacFrame(ts += 23, frame.data(), static_cast<int>(frame.size()));
    });
    const uint64_t sent = pusher.sentPackets();
    EXPECT_TRUE(waitUntil([&] { return pusher.sentPackets() >= sent + 20; }));
    EXPECT_EQ(0, pusher.disconnect());
    stop.store(true);
    producer.join();
    EXPECT_FALSE(pusher.isRunning());
  }
  EXPECT_EQ(0u, listener.reports.size());
}

TEST_F(RtmpPusher, DisconnectFromAnotherThreadWinsOverAReconnectInTheReport) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string url = server.url("race");
  std::atomic<bool> inReport{false};
  listener.reconnect = [&] {
    inReport.store(true);
    // The disconnect comes meanwhile: it stops the pusher, then waits for this report.
    EXPECT_TRUE(waitUntil([&] { return !pusher.isRunning(); }));
    return pusher.connectUrl(server.url("race2"));  // a stream the server would take
  };
  ASSERT_EQ(0, pusher.connectUrl(url));
  ASSERT_EQ(0, pusher.send264spspps(0, kSps.data(), 10, kPps.data(), 4));
  const uint8_t threeByte[] = {0, 0, 1, 0x41, 0x01, 0x02};
  pusher.send264Frame(20, threeByte, sizeof(threeByte), false);  // fails on the push thread
  ASSERT_TRUE(waitUntil([&] { return inReport.load(); }));
  EXPECT_EQ(0, pusher.disconnect());
  // The disconnect waited for the report to end.
  ASSERT_EQ(1u, listener.reports.size());
  EXPECT_EQ(1001, listener.reports.all()[0].reconnectResult);
  EXPECT_FALSE(pusher.isRunning());
}

}  // namespace
