// The join timeout, rejoining after a dropped connection and its limits, and
// the stream-session check, all on the manual clock.
#include <gtest/gtest.h>

#include "logcapture.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "zmtbase/streamsessionhooks.h"

namespace room_timer_test {

namespace {

using qorin::zmt::cn_connected;
using qorin::zmt::cn_connectFailed;
using qorin::zmt::cn_connecting;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// Invitations the server received, on every connection.
size_t totalInvites(RoomHarness& h) {
  size_t n = 0;
  for (int conn : h.server.connections()) n += h.server.packetsOfType(conn, room_pdu::INVITE_ROOM_REQ1).size();
  return n;
}

bool waitInvites(RoomHarness& h, size_t n) {
  return waitUntil([&] { return totalInvites(h) >= n; });
}

TEST(RoomTimers, ASilentServerFailsTheJoinAfterExactly10000MsAndALaterJoinWorks) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  h.server.setIgnoreInvites(true);
  ASSERT_EQ(0, h.startJoin(a));
  ASSERT_TRUE(waitInvites(h, 1));
  h.advanceMs(9999);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, a.listener.count("onJoinResult"));
  EXPECT_EQ(rtcimp::cs_joining, imp(a.room)->clientState());
  h.advanceMs(1);
  EXPECT_EQ(1014, a.listener.waitCall(1, "onJoinResult").result);
  EXPECT_EQ(rtcimp::cs_init, imp(a.room)->clientState());
  h.server.setIgnoreInvites(false);
  EXPECT_EQ(0, h.join(a));
  EXPECT_TRUE(a.room->isWorking());
  // The first attempt's timer is gone with it.
  h.advanceMs(20000);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(2u, a.listener.count("onJoinResult"));
  EXPECT_TRUE(a.room->isWorking());
}

TEST(RoomTimers, ADroppedConnectionRejoinsWithTheSameNodeId) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  // Rejoining succeeds each time: the count of attempts starts again once media flows.
  for (int round = 0; round < 5; ++round) {
    const int conn = h.connOf(a);
    const int node = h.server.nodeOf(conn);
    const size_t before = a.listener.statuses().size();
    ASSERT_TRUE(h.server.dropConnection(conn));
    ASSERT_TRUE(waitUntil([&] { return a.listener.statuses().size() >= before + 2 && a.room->isWorking(); }))
        << round;
    const std::vector<int> statuses = a.listener.statuses();
    EXPECT_EQ(cn_connecting, statuses[before]);
    EXPECT_EQ(cn_connected, statuses[before + 1]);
    const int fresh = h.connOf(a);
    EXPECT_NE(conn, fresh);
    EXPECT_EQ(node, h.server.nodeOf(fresh));
    ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == 0; }));
  }
  EXPECT_EQ(1u, a.listener.count("onJoinResult"));
}

TEST(RoomTimers, ALostMediaConnectionRejoinsWithTheSameNodeId) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  const int conn = h.connOf(a);
  const int node = h.server.nodeOf(conn);
  const int media = h.server.mediaConnectionOf("r1", node);
  ASSERT_GT(media, 0);
  const size_t before = a.listener.statuses().size();
  zmttest::LogCapture log;
  ASSERT_TRUE(h.server.dropMediaConnection(media));
  // The session's failure report arms the check; a second later the room
  // rejoins, and ends with a fresh media connection of the same node.
  ASSERT_TRUE(waitUntil([&] { return log.count("stream session connect failed.") >= 1; }));
  h.advanceMs(999);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(before, a.listener.statuses().size());
  EXPECT_EQ(conn, h.connOf(a));
  h.advanceMs(1);
  ASSERT_TRUE(waitUntil([&] {
    const int fresh = h.server.mediaConnectionOf("r1", node);
    return fresh > 0 && fresh != media && a.listener.statuses().size() > before && a.room->isWorking();
  }));
  EXPECT_EQ(cn_connected, a.listener.statuses().back());
  EXPECT_NE(conn, h.connOf(a));
  EXPECT_EQ(node, h.server.nodeOf(h.connOf(a)));
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == 0; }));
  EXPECT_EQ(1u, a.listener.count("onJoinResult"));
}

// Drops the joined client's connection while the server ignores invitations.
void dropWhileInvitesAreIgnored(RoomHarness& h, RoomHarness::Client& a) {
  ASSERT_EQ(0, h.join(a));
  h.server.setIgnoreInvites(true);
  ASSERT_TRUE(h.server.dropConnection(h.connOf(a)));
}

TEST(RoomTimers, UnansweredRejoinsStopAfterMaxrejAttempts10sApart) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, a.room->setOption(qorin::zmt::ro_max_rejoin, "3"));
  dropWhileInvitesAreIgnored(h, a);
  for (size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(waitInvites(h, 1 + attempt)) << attempt;
    h.advanceMs(9999);
    EXPECT_EQ(1 + attempt, totalInvites(h)) << attempt;
    EXPECT_EQ(static_cast<int>(attempt), imp(a.room)->rejoinCount());
    h.advanceMs(1);
  }
  ASSERT_TRUE(waitUntil([&] { return a.listener.statuses().size() == 2; }));
  EXPECT_EQ((std::vector<int>{cn_connecting, cn_connectFailed}), a.listener.statuses());
  h.advanceMs(60000);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(4u, totalInvites(h));
  EXPECT_FALSE(a.room->isWorking());
  EXPECT_EQ(cn_connectFailed, imp(a.room)->connectionState());
  EXPECT_EQ(1u, a.listener.count("onJoinResult"));
}

TEST(RoomTimers, ANegativeMaxrejKeepsTrying) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  const int unlimited = -1;
  ASSERT_EQ(0, a.room->setOption(qorin::zmt::ro_max_rejoin, &unlimited));
  dropWhileInvitesAreIgnored(h, a);
  for (size_t attempt = 1; attempt <= 8; ++attempt) {
    ASSERT_TRUE(waitInvites(h, 1 + attempt)) << attempt;
    h.advanceMs(10000);
  }
  ASSERT_TRUE(waitInvites(h, 10));
  EXPECT_EQ((std::vector<int>{cn_connecting}), a.listener.statuses());
  EXPECT_EQ(rtcimp::cs_rejoining, imp(a.room)->clientState());
  // Once the server answers again the room is back.
  h.server.setIgnoreInvites(false);
  h.advanceMs(10000);
  // The status call is posted after the room is working: wait for the call.
  ASSERT_TRUE(waitUntil([&] { return a.listener.statuses().size() >= 2; }));
  EXPECT_TRUE(a.room->isWorking());
  EXPECT_EQ(cn_connected, a.listener.statuses().back());
}

TEST(RoomTimers, WithoutAutoRejoinADropEndsTheConnectionQuietly) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, a.room->setOption(qorin::zmt::ro_auto_rejoin, "false"));
  ASSERT_EQ(0, h.join(a));
  ASSERT_TRUE(h.server.dropConnection(h.connOf(a)));
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->connectionState() == cn_connectFailed; }));
  EXPECT_FALSE(a.room->isWorking());
  h.advanceMs(60000);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1, h.server.connectionCount());
  EXPECT_TRUE(a.listener.statuses().empty());
  EXPECT_EQ(rtcimp::cs_joinComplete, imp(a.room)->clientState());
}

TEST(RoomTimers, AStreamThatNeverConnectsRejoinsAtMostMaxrejTimes) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto hooks = rtcimp::StreamSessionTestHooks::Create();
  hooks->setConnectMode(rtcimp::StreamSessionTestHooks::cm_never);
  imp(a.room)->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
  zmttest::LogCapture log;
  ASSERT_EQ(0, h.join(a));
  for (int check = 1; check <= 4; ++check) {
    // The stream session said "connecting": the 10 s check is armed.
    ASSERT_TRUE(waitUntil([&] { return log.count("stream session start connecting...") >= check; })) << check;
    h.advanceMs(9999);
    EXPECT_EQ(static_cast<size_t>(check), totalInvites(h));
    h.advanceMs(1);
    if (check <= 3) {
      ASSERT_TRUE(waitInvites(h, static_cast<size_t>(check) + 1)) << check;
    }
  }
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->connectionState() == cn_connectFailed; }));
  h.advanceMs(60000);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(4u, totalInvites(h));
  EXPECT_EQ(3, imp(a.room)->rejoinCount());
  EXPECT_EQ(cn_connectFailed, a.listener.statuses().back());
  EXPECT_FALSE(a.room->isWorking());
  EXPECT_EQ(1u, a.listener.count("onJoinResult"));
}

}  // namespace

namespace {

// ---- ICE candidates: applied once a stream session exists, retried every
// 100 ms until then, for at most 10 s.

rtcimp::RoomImp* roomImp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// The stream session refuses every candidate, so each attempt to apply one
// shows in the log.
std::shared_ptr<rtcimp::StreamSessionTestHooks> refusingCandidates(qorin::zmt::IRoom* room) {
  auto hooks = rtcimp::StreamSessionTestHooks::Create();
  hooks->setResult("setRemoteCandidate", 1008);
  // No room: the harness has failed the test.
  if (room) roomImp(room)->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
  return hooks;
}

TEST(RoomCandidates, ACandidateReachesTheStreamSession) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto hooks = refusingCandidates(a.room);
  ASSERT_EQ(0, h.join(a));
  zmttest::LogCapture log;
  ASSERT_TRUE(h.server.sendCandidate(h.connOf(a), "candidate:7 1 udp 9 127.0.0.1 9 typ host", 0, "audio"));
  EXPECT_TRUE(waitUntil([&] { return log.count("Set remote candidate failed. candidate=candidate:7") == 1; }));
}

TEST(RoomCandidates, AnEarlyCandidateWaitsForTheStreamSession) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto hooks = refusingCandidates(a.room);
  const int conn = h.startUnansweredJoin(a);
  ASSERT_NE(0, conn);
  zmttest::LogCapture log;
  ASSERT_TRUE(h.server.sendCandidate(conn, "candidate:8 1 udp 9 127.0.0.1 9 typ host", 0, "video"));
  ASSERT_TRUE(waitUntil([&] { return log.contains("rtcimp::RoomImp::HandleCandidateMsg"); }));
  h.advanceMs(500);
  EXPECT_EQ(0, log.count("Set remote candidate failed"));
  // An open answer makes the room invite itself again; that answer brings the
  // stream session and the next retry applies the candidate.
  h.server.setIgnoreInvites(false);
  ASSERT_TRUE(h.server.sendOpenRep(conn, 0));
  ASSERT_TRUE(waitUntil([&] { return a.listener.count("onJoinResult") == 1; }));
  h.advanceMs(100);
  EXPECT_TRUE(waitUntil([&] { return log.count("Set remote candidate failed. candidate=candidate:8") == 1; }));
}

TEST(RoomCandidates, RetriesStopAfter10Seconds) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, a.room->setOption(qorin::zmt::ro_max_rejoin, "0"));
  const int conn = h.startUnansweredJoin(a);
  ASSERT_NE(0, conn);
  zmttest::LogCapture log;
  ASSERT_TRUE(h.server.sendCandidate(conn, "candidate:9 1 udp 9 127.0.0.1 9 typ host", 0, "audio"));
  ASSERT_TRUE(waitUntil([&] { return log.contains("rtcimp::RoomImp::HandleCandidateMsg"); }));
  h.settle();  // the handler, logged as it starts, has read the clock for its 10 s
  for (int step = 0; step < 99; ++step) h.advanceMs(100);
  EXPECT_EQ(0, log.count("candidate dropped: no stream session"));
  // The join times out at 10 s too; the retry of that moment gives up.
  h.advanceMs(100);
  h.advanceMs(100);
  EXPECT_TRUE(waitUntil([&] { return log.count("candidate dropped: no stream session") == 1; }));
  h.advanceMs(5000);
  EXPECT_EQ(1, log.count("candidate dropped: no stream session"));
}

}  // namespace
}  // namespace room_timer_test
