// Packets with a forged sender, sent by the room server's script to a joined
// room: none changes anything, each gives one warning. The same packets from
// the right sender do act (the controls at the end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logcapture.h"
#include "userlistroom.h"

namespace {

using namespace userlisttest;
using zmttest::waitUntil;

class Forged : public ThreeMembers {
 protected:
  void beforeJoin() override { h.server.setRoomHosts("r1", "carol", "carol"); }  // carol may kick
  void SetUp() override {
    ThreeMembers::SetUp();
    // Drops the events of the joins, so that a later count of 0 means the forged packets caused
    // none.
    a.userEvents.events.clear();
  }

  // Warnings of alice's list and chat about refused packets.
  int refusals() const {
    // Counts by log text: a line needs "dropped:" and one of the two module names. Rewording those
    // warnings breaks the counts in these tests.
    int n = 0;
    for (const std::string& line : log.lines())
      if (line.find("dropped:") != std::string::npos &&
          (line.find("UserManagerImp") != std::string::npos || line.find("ChatImp") != std::string::npos))
        ++n;
    return n;
  }
  // Returns void because ASSERT_TRUE needs it. A failure ends only this helper, and the calling
  // test goes on.
  void sendToAlice(int type, const std::string& body, int src, int dst) {
    ASSERT_TRUE(h.server.sendPacket(a.conn(), static_cast<room_pdu::RoomPduType>(type), body, src, dst));
  }

  // A fixture member, so it exists before SetUp() joins the users.
  zmttest::LogCapture log;
};

TEST_F(Forged, ForgedPacketsChangeNothingAndWarnOnceEach) {
  struct Row {
    const char* what;
    int type;
    std::string body;
    // These go into the packet header, apart from the node named in the body, and several rows
    // rest on the two disagreeing. In the kick with dst 0 the sender is carol, who may kick, so
    // the destination alone is wrong.
    int src, dst;
  };
  const std::vector<Row> rows = {
      {"a user list from bob", room_pdu::USER_INFO_MSG, userInfoBody({{"zed", "Zed", 77, "", 1, 0, 0}}), nodeB, nodeA},
      {"bob's leave from carol", room_pdu::USER_MSG, userMsgBody(nodeB, room_pdu::leave), nodeC, nodeA},
      {"bob's kick acknowledgement from carol", room_pdu::USER_MSG, userMsgBody(nodeB, room_pdu::kickoff), nodeC,
       nodeA},
      {"a server kick-off naming bob", room_pdu::USER_MSG, userMsgBody(nodeB, room_pdu::server_kickoff), 0, nodeA},
      {"a server kick-off from bob", room_pdu::USER_MSG, userMsgBody(nodeA, room_pdu::server_kickoff), nodeB, nodeA},
      {"alice's own leave from bob", room_pdu::USER_MSG, userMsgBody(nodeA, room_pdu::leave), nodeB, nodeA},
      {"a kick with dst 0", room_pdu::USER_INDICTION, kickBody(nodeC, 5), nodeC, 0},
      {"a kick from bob, no operator", room_pdu::USER_INDICTION, kickBody(nodeB, 5), nodeB, nodeA},
      {"a kick naming carol, sent by bob", room_pdu::USER_INDICTION, kickBody(nodeC, 5), nodeB, nodeA},
      {"bob's user data from carol", room_pdu::UPDATE_USER_DATA_MSG, userDataBody(nodeB, "forged"), nodeC, nodeA},
      {"a private message for node 0", room_pdu::PRIVATE_TEXT_MSG, textBody("psst", 1), nodeB, 0},
      {"a private message for bob", room_pdu::PRIVATE_TEXT_MSG, textBody("psst", 1), nodeC, nodeB},
  };
  // Starts from the present count, so warnings from the joins do not matter.
  int expected = refusals();
  for (const Row& r : rows) {
    sendToAlice(r.type, r.body, r.src, r.dst);
    ++expected;
    // Waits for at least one new warning, then checks for exactly one. A second one that comes
    // late is caught by a following row or by the final count.
    ASSERT_TRUE(waitUntil([&] { return refusals() >= expected; })) << r.what;
    EXPECT_EQ(expected, refusals()) << r.what;
  }
  // One ordinary message after them all: everything before it has been handled.
  sendToAlice(room_pdu::PUBLIC_TEXT_MSG, textBody("after", 1), nodeB, 0);
  ASSERT_TRUE(a.chatEvents.events.waitCount(1));
  zmttest::drainMainThread();
  // Also shows that the ordinary message was not refused itself.
  EXPECT_EQ(expected, refusals());
  EXPECT_TRUE(a.room()->isWorking());
  EXPECT_EQ(0u, a.listener().count("onLeaveIndication"));
  // Neither was zed added by the forged list, nor bob removed by the forged leave or kicks.
  EXPECT_EQ((std::vector<std::string>{"bob", "carol"}), a.participantIds());
  EXPECT_EQ("data-b", a.users->getUser("bob").userData);
  EXPECT_EQ(0u, a.userEvents.events.size());
  // Only "after" may have arrived; one of the two private messages getting through would make it
  // 2.
  EXPECT_EQ(1u, a.chatEvents.events.size());
}

TEST_F(Forged, TheSamePacketsFromTheRightSenderAct) {
  sendToAlice(room_pdu::UPDATE_USER_DATA_MSG, userDataBody(nodeB, "real"), nodeB, nodeA);
  sendToAlice(room_pdu::USER_INFO_MSG, userInfoBody({{"zed", "Zed", 77, "", 0, 0, 0}}), 0, nodeA);
  // 77 is the node that the user list just before gave to zed, so this packet has to come after
  // it. Here the body and the header name the same node.
  sendToAlice(room_pdu::USER_MSG, userMsgBody(77, room_pdu::leave), 77, nodeA);
  sendToAlice(room_pdu::PRIVATE_TEXT_MSG, textBody("psst", 1), nodeB, nodeA);
  // The private message was sent last on the same connection, so its arrival shows that the three
  // packets before it have been handled.
  ASSERT_TRUE(a.chatEvents.events.waitCount(1));
  EXPECT_EQ("real", a.users->getUser("bob").userData);
  EXPECT_EQ(1u, a.userEvents.of("onUserJoinNotify", "zed").size());
  EXPECT_EQ(1u, a.userEvents.of("onUserLeaveNotify", "zed").size());
  // carol, the host, kicks alice out.
  sendToAlice(room_pdu::USER_INDICTION, kickBody(nodeC, 5), nodeC, nodeA);
  // The kick comes last because it takes alice out of the room, after which the earlier checks
  // could no longer be made.
  ASSERT_TRUE(waitUntil([&] { return a.listener().count("onLeaveIndication") == 1; }));
  // The 5 given to kickBody reaches the listener as the result of the leave.
  EXPECT_EQ(5, a.listener().calls("onLeaveIndication")[0].result);
  EXPECT_EQ("carol", a.listener().calls("onLeaveIndication")[0].fromId);
  EXPECT_EQ(0, refusals());
}

TEST_F(Forged, AServerKickOffNamingTheOwnNodeRemovesIt) {
  ASSERT_TRUE(h.server.sendKick(a.conn(), 9));
  ASSERT_TRUE(waitUntil([&] { return a.listener().count("onLeaveIndication") == 1; }));
  EXPECT_EQ(9, a.listener().calls("onLeaveIndication")[0].result);
  // A removal by the server names no user, whereas the kick by carol above carries her id.
  EXPECT_EQ("", a.listener().calls("onLeaveIndication")[0].fromId);
  EXPECT_EQ(0, refusals());
}

}  // namespace
