// Riding out a room server that restarts: the waits between the attempts of
// an automatic rejoin, the participant list as the new server tells it, and
// the one status call when the room gives up. All on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "imusermanager.h"
#include "room/rejoinpolicy.h"
#include "room/roomimp.h"
#include "roomharness.h"

namespace room_rejoin_test {

namespace {

using qorin::zmt::cn_connected;
using qorin::zmt::cn_connectFailed;
using qorin::zmt::cn_connecting;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

TEST(RejoinPolicy, AnAttemptRetriesARefusingServerUntilItsTimeIsOverThenTheNextBegins) {
  const rtcimp::RejoinPolicy policy;
  const struct {
    int attemptsMade;
    int64_t sinceStartMs;
    bool sameAttempt;
    int waitMs;
  } rows[] = {
      {-1, 0, false, 0},       {0, 0, false, 0},        {0, 50000, false, 0},  // the first attempt: at once
      {1, 0, true, 1000},      {1, 5000, true, 1000},   {1, 10999, true, 1000},  // refused: tried again
      {1, 11000, false, 1000}, {1, 11500, false, 500},  // the next attempt when this one's time is over
      {2, 12000, false, 0},    {3, 20000, false, 0},    // late: the next attempt at once
      {2, -5, true, 1000},
  };
  for (const auto& r : rows) {
    const rtcimp::RejoinPolicy::Step step = policy.next(r.attemptsMade, r.sinceStartMs);
    EXPECT_EQ(r.sameAttempt, step.sameAttempt) << r.attemptsMade << " " << r.sinceStartMs;
    EXPECT_EQ(r.waitMs, step.waitMs) << r.attemptsMade << " " << r.sinceStartMs;
  }
  // The room's three attempts outlast the room server's grace for a dropped member (30 s by default).
  EXPECT_GT(3 * policy.attemptMs, 30000);
  // A returning server is found within a second.
  EXPECT_LE(policy.retryMs, 1000);
  // A try that timed out ends its attempt: the next one starts at once.
  for (int64_t since : {0, 5000, 10000, 30000}) {
    EXPECT_FALSE(policy.next(1, since, true).sameAttempt) << since;
    EXPECT_EQ(0, policy.next(1, since, true).waitMs) << since;
  }
  const rtcimp::RejoinPolicy custom{100, 30};
  EXPECT_TRUE(custom.next(1, 60).sameAttempt);
  EXPECT_EQ(20, custom.next(1, 80).waitMs);
  EXPECT_FALSE(custom.next(1, 80).sameAttempt);
}

std::vector<std::string> participants(qorin::zmt::IRoom* room) {
  auto* users = qorin::zmt::IMUserManager::getUserManager(room);
  std::vector<qorin::zmt::User> list;
  uint32_t count = users->getParticipantsCount();
  users->getParticipants(0, count, list);
  std::vector<std::string> ids;
  for (const auto& u : list) ids.push_back(u.userId);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// No attempt of the client is under way: it waits for its next one, or it is back.
bool settled(RoomHarness::Client& c) { return c.room->isWorking() || !imp(c.room)->signalSessionForTest(); }

class RoomRestart : public ::testing::TestWithParam<int> {};

// alice and bob ride out a restart of the room server; a member that was
// there before the restart (it died with the old server) is no longer listed
// once the room has heard the new server.
TEST_P(RoomRestart, IsRiddenOutAndTheListIsRebuiltFromTheNewServer) {
  const int outageMs = GetParam();
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, h.join(b));
  zmtserver::RoomServer::Member ghost;
  ghost.userId = "ghost";
  ghost.userName = "Ghost";
  ASSERT_GT(h.server.addScriptedMember("r1", ghost), 0);
  ASSERT_TRUE(waitUntil([&] {
    return participants(a.room) == std::vector<std::string>{"bob", "ghost"} &&
           participants(b.room) == std::vector<std::string>{"alice", "ghost"};
  }));

  const int port = h.port();
  h.server.stop();
  // Each client's first attempt runs at once, and fails at once.
  ASSERT_TRUE(waitUntil([&] {
    return imp(a.room)->rejoinCount() == 1 && imp(b.room)->rejoinCount() == 1 && settled(a) && settled(b);
  }));
  bool up = false;
  int back = -1;
  int settledAt = 0;
  for (int& elapsed = settledAt; elapsed < 40000 && !(a.room->isWorking() && b.room->isWorking()); elapsed += 250) {
    if (!up && elapsed >= outageMs) {
      ASSERT_EQ(port, h.server.start(port));
      up = true;
      back = elapsed;
    }
    h.advanceMs(250);
    ASSERT_TRUE(waitUntil([&] { return settled(a) && settled(b); })) << elapsed;
  }
  ASSERT_TRUE(a.room->isWorking());
  ASSERT_TRUE(b.room->isWorking());
  EXPECT_LE(imp(a.room)->rejoinCount(), 3);
  // A server that is back is found within a retry.
  SCOPED_TRACE("back at " + std::to_string(back) + " ms");
  EXPECT_LE(settledAt - back, rtcimp::RoomImp::kRejoinPolicy.retryMs + 250);
  // The room waits for its media before it counts the rejoin a success.
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == 0 && imp(b.room)->rejoinCount() == 0; }));
  EXPECT_EQ((std::vector<int>{cn_connecting, cn_connected}), a.listener.statuses());
  EXPECT_EQ(1u, a.listener.count("onJoinResult"));
  // Users the new server did not name leave once the room's wait for them is over.
  h.advanceMs(rtcimp::RoomImp::kKeepUsersMs);
  EXPECT_TRUE(waitUntil([&] {
    return participants(a.room) == std::vector<std::string>{"bob"} &&
           participants(b.room) == std::vector<std::string>{"alice"};
  }));
  EXPECT_EQ(2u, h.server.members("r1").size());
}

INSTANTIATE_TEST_SUITE_P(Outages, RoomRestart, ::testing::Values(1000, 5000, 20000, 33000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ms";
                         });

// A server that stays down: three attempts 12 s apart, each trying again
// every second, then the application hears one connection failure and no
// attempt follows.
TEST(RoomRestartGivingUp, AServerThatStaysDownEndsInOneFailedStatus) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  h.server.stop();
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == 1 && settled(a); }));
  const rtcimp::RejoinPolicy policy = rtcimp::RoomImp::kRejoinPolicy;
  // The last try of an attempt starts retryMs before its end.
  const int lastTryMs = policy.attemptMs - policy.retryMs;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    int t = 0;
    for (; t + 500 < lastTryMs; t += 500) {
      h.advanceMs(500);
      ASSERT_TRUE(waitUntil([&] { return settled(a); }));
      EXPECT_EQ(attempt, imp(a.room)->rejoinCount()) << t;
      EXPECT_EQ(1u, a.listener.statuses().size()) << attempt << " " << t;
    }
    h.advanceMs(500);  // the last try
    if (attempt < 3) {
      ASSERT_TRUE(waitUntil([&] { return settled(a); }));
      EXPECT_EQ(1u, a.listener.statuses().size());
      h.advanceMs(policy.retryMs - 1);
      ASSERT_TRUE(waitUntil([&] { return settled(a); }));
      EXPECT_EQ(attempt, imp(a.room)->rejoinCount());
      h.advanceMs(1);
      ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == attempt + 1 && settled(a); }));
    }
  }
  ASSERT_TRUE(waitUntil([&] { return a.listener.statuses().size() == 2; }));
  EXPECT_EQ(3, imp(a.room)->rejoinCount());
  EXPECT_EQ((std::vector<int>{cn_connecting, cn_connectFailed}), a.listener.statuses());
  h.advanceMs(60000);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(3, imp(a.room)->rejoinCount());
  EXPECT_EQ(2u, a.listener.statuses().size());
  EXPECT_FALSE(a.room->isWorking());
}

// The media of a room whose server went away can be heard ending before the
// signalling is: the media's check then waits its moment while the lost
// signalling starts the rejoin. That rejoin replaces the media session, so
// the check of the old one starts no second attempt.
TEST(RoomRestartGivingUp, MediaHeardEndingBeforeTheSignallingStartsNoSecondAttempt) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->streamConnected(); }));
  imp(a.room)->onStateChange(rtcimp::stream_failed);  // what the session says when its media ends
  ASSERT_TRUE(waitUntil([&] { return !imp(a.room)->streamConnected(); }));
  h.server.stop();
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == 1 && settled(a); }));
  for (int t = 0; t < rtcimp::RoomImp::kStreamLostCheckMs + 500; t += 250) {
    h.advanceMs(250);
    ASSERT_TRUE(waitUntil([&] { return settled(a); }));
    EXPECT_EQ(1, imp(a.room)->rejoinCount()) << t;
  }
  EXPECT_EQ(1u, a.listener.statuses().size());
}

}  // namespace
}  // namespace room_rejoin_test
