// Riding out a room server that restarts: the waits between the attempts of
// an automatic rejoin, the participant list as the new server tells it, and
// the one status call when the room gives up. All on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "imusermanager.h"
#include "room/rejoinpolicy.h"
#include "room/roomimp.h"
#include "roomharness.h"

namespace {

using qorin::zmt::cn_connected;
using qorin::zmt::cn_connectFailed;
using qorin::zmt::cn_connecting;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

TEST(RejoinPolicy, AttemptsStartAtOnceThenAtGrowingBoundedSpacings) {
  const rtcimp::RejoinPolicy policy;
  const struct {
    int attemptsMade;
    int spacingMs;
  } rows[] = {{-1, 0}, {0, 0}, {1, 2000}, {2, 4000}, {3, 8000}, {4, 8000}, {1000, 8000}};
  for (const auto& r : rows) EXPECT_EQ(r.spacingMs, policy.delayMs(r.attemptsMade)) << r.attemptsMade;
  // The largest spacing stays below the rejoin timeout: an attempt that timed out is followed at once.
  EXPECT_LT(policy.maxWaitMs, rtcimp::RoomImp::kRejoinTimeoutMs);
  const rtcimp::RejoinPolicy custom{100, 3, 1000};
  EXPECT_EQ(900, custom.delayMs(3));
  EXPECT_EQ(1000, custom.delayMs(4));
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
  for (int elapsed = 0; elapsed < 12000 && !(a.room->isWorking() && b.room->isWorking()); elapsed += 250) {
    if (!up && elapsed >= outageMs) {
      ASSERT_EQ(port, h.server.start(port));
      up = true;
    }
    h.advanceMs(250);
    ASSERT_TRUE(waitUntil([&] { return settled(a) && settled(b); })) << elapsed;
  }
  ASSERT_TRUE(a.room->isWorking());
  ASSERT_TRUE(b.room->isWorking());
  EXPECT_LE(imp(a.room)->rejoinCount(), 3);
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

INSTANTIATE_TEST_SUITE_P(Outages, RoomRestart, ::testing::Values(1000, 5000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "ms";
                         });

// A server that stays down: three attempts 2 s and 4 s apart, then the
// application hears one connection failure and no attempt follows.
TEST(RoomRestartGivingUp, AServerThatStaysDownEndsInOneFailedStatus) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  h.server.stop();
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == 1 && settled(a); }));
  h.advanceMs(1999);
  EXPECT_EQ(1, imp(a.room)->rejoinCount());
  h.advanceMs(1);
  ASSERT_TRUE(waitUntil([&] { return imp(a.room)->rejoinCount() == 2 && settled(a); }));
  h.advanceMs(3999);
  EXPECT_EQ(2, imp(a.room)->rejoinCount());
  h.advanceMs(1);
  ASSERT_TRUE(waitUntil([&] { return a.listener.statuses().size() == 2; }));
  EXPECT_EQ(3, imp(a.room)->rejoinCount());
  EXPECT_EQ((std::vector<int>{cn_connecting, cn_connectFailed}), a.listener.statuses());
  h.advanceMs(60000);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(3, imp(a.room)->rejoinCount());
  EXPECT_EQ(2u, a.listener.statuses().size());
  EXPECT_FALSE(a.room->isWorking());
}

}  // namespace
