// Rejoin retention: the list a dropped room held is kept for 30 s after its
// last rejoin attempt; who is not announced again by then is reported gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logcapture.h"
#include "userlistroom.h"

namespace {

using namespace userlisttest;
using zmttest::waitUntil;

class Retention : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, a.join());
    ASSERT_EQ(0, b.join());
    zmtserver::RoomServer::Member s;
    s.userId = "carol";
    s.userName = "Carol";
    nodeC = h.server.addScriptedMember("r1", s);
    ASSERT_NE(0, nodeC);
    ASSERT_TRUE(waitUntil([&] { return a.lists("carol") && a.lists("bob") && b.lists("carol"); }));
    nodeA = a.node();
    connA = a.conn();
    for (int conn : h.server.connections()) lastConn = std::max(lastConn, conn);
    zmttest::drainMainThread();
    a.userEvents.events.clear();
    b.userEvents.events.clear();
  }

  // Carol vanishes without a leave while alice's connection is gone; alice's
  // room starts rejoining at once.
  void dropAliceAndCarol() {
    ASSERT_TRUE(h.server.removeScriptedMember("r1", nodeC, false));
    ASSERT_TRUE(h.server.dropConnection(connA));
  }
  // Invitations sent on connections opened after the drop (the rejoin attempts).
  size_t attempts() {
    size_t n = 0;
    for (int conn : h.server.connections())
      if (conn > lastConn) n += h.server.packetsOfType(conn, room_pdu::INVITE_ROOM_REQ1).size();
    return n;
  }
  // Readmitted with its media flowing (the rejoin is complete, no stream
  // check is left to start another attempt).
  bool aliceReadmitted() {
    return waitUntil([&] {
      const int now = a.conn();
      return now != 0 && now != connA && a.room()->isWorking() && a.room()->rejoinCount() == 0;
    });
  }
  // alice's reports about carol, and about bob.
  size_t carolLeaves() { return a.userEvents.of("onUserLeaveNotify", "carol").size(); }
  size_t bobLeaves() { return a.userEvents.of("onUserLeaveNotify", "bob").size(); }

  zmttest::LogCapture log;
  RoomHarness h;
  Member a{h, "r1", "alice", "Alice", ""};
  Member b{h, "r1", "bob", "Bob", ""};
  int nodeA = 0;
  int nodeC = 0;
  int connA = 0;
  int lastConn = 0;  // the newest connection before the drop
};

TEST_F(Retention, UnannouncedUserIsReportedGone30sAfterTheAttempt) {
  dropAliceAndCarol();
  ASSERT_TRUE(aliceReadmitted());
  EXPECT_EQ(nodeA, a.node());
  // Readmitted with bob only; carol is kept meanwhile.
  ASSERT_TRUE(waitUntil([&] { return a.userEvents.of("onUserUpdateNotify", "bob").size() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"bob", "carol"}), a.participantIds());
  EXPECT_EQ(0u, a.userEvents.of("onUserJoinNotify").size());

  h.advanceMs(29999);
  zmttest::drainMainThread();
  EXPECT_EQ(0u, carolLeaves());
  EXPECT_TRUE(a.lists("carol"));

  h.advanceMs(1);
  ASSERT_TRUE(waitUntil([&] { return carolLeaves() == 1; }));
  auto status = a.userEvents.of("onUserStatusNotify", "carol");
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ(0u, status[0].status);
  EXPECT_EQ((std::vector<std::string>{"bob"}), a.participantIds());
  zmttest::drainMainThread();
  EXPECT_EQ(0u, bobLeaves());
  EXPECT_EQ(0u, b.userEvents.of("onUserLeaveNotify", "alice").size());
}

TEST_F(Retention, NothingIsReportedWhileTheRoomIsNotJoined) {
  h.server.setRejoinRefusal(403);
  dropAliceAndCarol();
  // The attempt is refused: the room gives up and stays unjoined when the
  // check falls due.
  ASSERT_TRUE(waitUntil([&] {
    return attempts() == 1 && a.room()->connectionState() == qorin::zmt::cn_connectFailed;
  }))
      << a.room()->clientState() << " " << a.room()->connectionState();
  const int checksBefore = log.count("UserManagerImp::isRoomWorking: Room is not join completed.");
  h.advanceMs(30000);
  zmttest::drainMainThread();
  // The check ran, and found the room not joined.
  EXPECT_EQ(checksBefore + 1, log.count("UserManagerImp::isRoomWorking: Room is not join completed."));
  EXPECT_FALSE(a.room()->isWorking());
  EXPECT_EQ(1u, attempts());
  EXPECT_EQ(0u, carolLeaves());
  EXPECT_EQ(0u, bobLeaves());
  EXPECT_EQ((std::vector<std::string>{"bob", "carol"}), a.participantIds());
}

TEST_F(Retention, ASecondAttemptRestartsTheWait) {
  h.server.setIgnoreInvites(true);
  dropAliceAndCarol();
  // The first attempt's invitation is left unanswered; the second one, 10 s
  // later, is admitted.
  ASSERT_TRUE(waitUntil([&] { return attempts() == 1; }));
  h.server.setIgnoreInvites(false);
  h.advanceMs(10000);
  ASSERT_TRUE(aliceReadmitted());
  EXPECT_EQ(nodeA, a.node());

  h.advanceMs(20000);  // 30 s after the first attempt
  zmttest::drainMainThread();
  EXPECT_EQ(0u, carolLeaves());
  h.advanceMs(9999);
  zmttest::drainMainThread();
  EXPECT_EQ(0u, carolLeaves());
  h.advanceMs(1);  // 30 s after the second
  ASSERT_TRUE(waitUntil([&] { return carolLeaves() == 1; }));
  zmttest::drainMainThread();
  EXPECT_EQ(0u, bobLeaves());
  EXPECT_EQ((std::vector<std::string>{"bob"}), a.participantIds());
}

}  // namespace
