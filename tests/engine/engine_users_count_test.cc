// IZMTEngine::getUsersCount against the in-process deployment: the count is
// the members the room server has in the room, for a room the conference
// service scheduled and for one that members only joined. It follows joins
// and leaves, and keeps a member whose connection dropped until the room
// server's grace for it ends. Without the room server's count the answer is
// an error code, never a count of 0.
#include <gtest/gtest.h>

#include <string>

#include "iroom.h"
#include "roomharness.h"

namespace {

using zmttest::RoomHarness;
using zmttest::UsersCountAnswer;

const char* const kSecret = "this test's ticket secret, 32 by";

RoomHarness::Options sharedSecret() {
  RoomHarness::Options o;
  o.ticketSecret = kSecret;
  return o;
}

// Asks the engine and waits for its answer.
UsersCountAnswer usersCount(RoomHarness& h, const std::string& roomId) {
  const size_t before = h.engineListener().usersCounts.size();
  unsigned int callId = 0;
  EXPECT_EQ(0, h.engine->getUsersCount(callId, roomId));
  const UsersCountAnswer a = h.engineListener().usersCounts.waitNth(before + 1, nullptr, zmttest::kOutlastRequestMs);
  EXPECT_EQ(callId, a.callId);
  return a;
}

// "result count roomId", for one-line comparisons.
std::string told(const UsersCountAnswer& a) {
  return std::to_string(a.result) + " " + std::to_string(a.count) + " " + a.roomId;
}

class EngineUsersCount : public ::testing::TestWithParam<bool> {};

// Two members join, one leaves, the other drops (its room does not rejoin)
// and is counted until its grace ends. A scheduled room is listed with 0
// when empty; a room that was only joined is gone with its last member.
TEST_P(EngineUsersCount, FollowsJoinsLeavesAndADroppedMemberUntilItsGraceEnds) {
  const bool scheduled = GetParam();
  const std::string room = scheduled ? "scheduled-room" : "joined-room";
  RoomHarness h(sharedSecret());
  // A grace that only the test ends (endGrace).
  h.server.setDropGrace(3600 * 1000);
  if (scheduled) {
    zmtserver::ConfService::RoomRecord record;
    record.roomId = room;
    h.service.addRoom(record);
  }
  const std::string empty = scheduled ? "0 0 " + room : "0 0 ";
  EXPECT_EQ(empty, told(usersCount(h, room)));

  auto& alice = h.addClient(room, "alice");
  auto& bob = h.addClient(room, "bob");
  ASSERT_EQ(0, alice.room->setOption(qorin::zmt::ro_auto_rejoin, "false"));
  ASSERT_EQ(0, h.join(alice));
  EXPECT_EQ("0 1 " + room, told(usersCount(h, room)));
  ASSERT_EQ(0, h.join(bob));
  EXPECT_EQ("0 2 " + room, told(usersCount(h, room)));

  ASSERT_EQ(0, bob.room->leave(0));
  ASSERT_TRUE(h.server.waitForMembers(room, 1));
  EXPECT_EQ("0 1 " + room, told(usersCount(h, room)));

  const int node = h.server.nodeOf(h.connOf(alice));
  ASSERT_GT(node, 0);
  ASSERT_TRUE(h.server.dropConnection(h.connOf(alice)));
  ASSERT_TRUE(zmttest::waitUntil([&] { return h.server.droppedMembers(room).size() == 1; }));
  EXPECT_EQ("0 1 " + room, told(usersCount(h, room))) << "a member in its grace still counts";

  ASSERT_TRUE(h.server.endGrace(room, node));
  EXPECT_EQ(empty, told(usersCount(h, room)));
}

INSTANTIATE_TEST_SUITE_P(Rooms, EngineUsersCount, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "ScheduledRoom" : "JoinedOnlyRoom";
                         });

TEST(EngineUsersCountError, ARoomServerThatCannotBeReachedIsAnErrorNotAZeroCount) {
  RoomHarness h(sharedSecret());
  zmtserver::ConfService::RoomRecord record;
  record.roomId = "scheduled-room";
  h.service.addRoom(record);
  h.server.stop();
  const UsersCountAnswer a = usersCount(h, "scheduled-room");
  EXPECT_EQ(503, a.result);
  EXPECT_EQ(0u, a.count);
  EXPECT_EQ("", a.roomId);
}

}  // namespace
