// Kick-outs, and the room server's rejoin and close orders.
#include <gtest/gtest.h>

#include "imusermanager.h"
#include "room/roomimp.h"
#include "roomharness.h"

namespace room_orders_test {

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// Both clients sit in a room whose named host is the client "host"; the named owner does not join.
// SetUp() waits until each lists the other, because kickoutUser() answers 1011 for a user who is
// not in the caller's list.
class RoomOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anyone joins, so that the room already has its host when the clients enter.
    h.server.setRoomHosts("r1", "host", "owner");
    ASSERT_EQ(0, h.join(host));
    ASSERT_EQ(0, h.join(guest));
    ASSERT_TRUE(waitUntil([&] { return lists(host.room, "guest") && lists(guest.room, "host"); }));
  }
  static bool lists(qorin::zmt::IRoom* room, const std::string& id) {
    return qorin::zmt::IMUserManager::getUserManager(room)->hasUser(id);
  }
  // The parse result is dropped: a damaged body leaves fields unset, and the expectations on them
  // then fail.
  static room_pdu::UserMsg userMsg(const room_pdu::Packet& p) {
    room_pdu::UserMsg m;
    m.ParseFromString(p.body());
    return m;
  }

  RoomHarness h;
  RoomHarness::Client& host = h.addClient("r1", "host");
  RoomHarness::Client& guest = h.addClient("r1", "guest");
};

TEST_F(RoomOrdersTest, TheHostKicksAGuestWhoAcknowledgesAndLeaves) {
  // Connection and node are noted before the kick, as the guest's connection is closed by the end
  // of it.
  const int guestConn = h.connOf(guest);
  const int guestNode = h.server.nodeOf(guestConn);
  EXPECT_EQ(0, host.room->kickoutUser(7, "guest"));
  const auto indication = guest.listener.waitCall(1, "onLeaveIndication");
  EXPECT_EQ(7, indication.result);
  EXPECT_EQ("host", indication.fromId);
  EXPECT_EQ(rtcimp::cs_leave, imp(guest.room)->clientState());
  // Waiting for the close makes sure that both of the guest's last packets have arrived before
  // they are counted.
  ASSERT_TRUE(h.server.waitForClosed(guestConn));
  const auto sent = h.server.packetsOfType(guestConn, room_pdu::USER_MSG);
  // The order matters: first the acknowledgement of the kick, then the ordinary leave.
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(room_pdu::kickoff, userMsg(sent[0]).opt());
  EXPECT_EQ(guestNode, userMsg(sent[0]).node_id());
  EXPECT_EQ(room_pdu::leave, userMsg(sent[1]).opt());
  // What the host sent: the indication to the guest's node only.
  const auto kicks = h.server.packetsOfType(h.connOf(host), room_pdu::USER_INDICTION);
  ASSERT_EQ(1u, kicks.size());
  EXPECT_EQ(guestNode, kicks[0].dst());
  room_pdu::UserIndiction indiction;
  ASSERT_TRUE(indiction.ParseFromString(kicks[0].body()));
  EXPECT_EQ(h.server.nodeOf(h.connOf(host)), indiction.operator_id());
  EXPECT_EQ(room_pdu::USER_MSG, indiction.type());
  // userMsg() reads the body of a packet, so the inner message is wrapped in one to reuse it.
  EXPECT_EQ(7, userMsg([&] {
                 room_pdu::Packet p;
                 p.set_body(indiction.body());
                 return p;
               }())
                   .reason());
  EXPECT_TRUE(waitUntil([&] { return !lists(host.room, "guest"); }));
}

// The server's member list says who is host (from each member's ticket): a
// member listed so gives orders though the room info named another host.
TEST_F(RoomOrdersTest, AMemberTheListNamesHostKicksThoughTheRoomInfoNamedAnother) {
  zmtserver::Member boss;
  boss.userId = "boss";
  boss.userName = "boss";
  boss.role = zmtserver::Role::kHost;
  const int bossNode = h.server.addScriptedMember("r1", boss);
  ASSERT_GT(bossNode, 0);
  // The guest has to list boss, with the host role, before the order arrives, since that entry is
  // what gives the order its force.
  ASSERT_TRUE(waitUntil([&] { return lists(guest.room, "boss"); }));
  const int guestConn = h.connOf(guest);
  room_pdu::UserMsg inner;
  // This id names the one who kicks. The guest is picked by the destination of the packet, below.
  inner.set_node_id(bossNode);
  inner.set_opt(room_pdu::kickoff);
  inner.set_reason(5);
  room_pdu::UserIndiction ind;
  ind.set_operator_id(bossNode);
  ind.set_type(room_pdu::USER_MSG);
  ind.set_body(inner.SerializeAsString());
  ASSERT_TRUE(h.server.sendPacket(guestConn, room_pdu::USER_INDICTION, ind.SerializeAsString(), bossNode,
                                  h.server.nodeOf(guestConn)));
  const auto indication = guest.listener.waitCall(1, "onLeaveIndication");
  EXPECT_EQ(5, indication.result);
  EXPECT_EQ("boss", indication.fromId);
}

TEST_F(RoomOrdersTest, KickingSomeoneNotListedAnswers1011AndSendsNothing) {
  EXPECT_EQ(1011, host.room->kickoutUser(1, "nobody"));
  // Kicking oneself gets the same answer as kicking a stranger, while an empty id has a code of
  // its own.
  EXPECT_EQ(1011, host.room->kickoutUser(1, "host"));
  EXPECT_EQ(1008, host.room->kickoutUser(1, ""));
  // Gives a packet sent by mistake time to reach the server; without it the empty list would prove
  // little.
  h.settle();
  EXPECT_TRUE(h.server.packetsOfType(h.connOf(host), room_pdu::USER_INDICTION).empty());
}

// The other clients obey a kick-out only from the room's host or owner: a
// guest's is refused at once instead of going out to be ignored.
TEST_F(RoomOrdersTest, AGuestsKickOutAnswers401AndSendsNothing) {
  EXPECT_EQ(401, guest.room->kickoutUser(1, "host"));
  // The target is looked up before the caller's right is checked, so a guest naming an unknown
  // user gets 1011 and not 401.
  EXPECT_EQ(1011, guest.room->kickoutUser(1, "nobody"));
  h.settle();
  EXPECT_TRUE(h.server.packetsOfType(h.connOf(guest), room_pdu::USER_INDICTION).empty());
  zmttest::drainMainThread();
  EXPECT_EQ(0u, host.listener.count("onLeaveIndication"));
  EXPECT_TRUE(host.room->isWorking());
}

TEST_F(RoomOrdersTest, TheServerKicksAMember) {
  const int conn = h.connOf(guest);
  ASSERT_TRUE(h.server.sendKick(conn, 9));
  const auto indication = guest.listener.waitCall(1, "onLeaveIndication");
  EXPECT_EQ(9, indication.result);
  // An empty sender tells a kick by the server from one by a member.
  EXPECT_EQ("", indication.fromId);
  EXPECT_FALSE(guest.room->isWorking());
  ASSERT_TRUE(h.server.waitForClosed(conn));
}

TEST_F(RoomOrdersTest, ARejoinOrderReconnectsWithTheSameNodeAndNoSecondJoinResult) {
  const int conn = h.connOf(guest);
  const int node = h.server.nodeOf(conn);
  ASSERT_TRUE(h.server.sendRejoin(conn));
  // Waits for both status changes, so that connOf() below returns the new connection. The exact
  // comparison also shows that the first join reported no status.
  ASSERT_TRUE(waitUntil([&] { return guest.listener.statuses().size() >= 2; }));
  EXPECT_EQ((std::vector<int>{qorin::zmt::cn_connecting, qorin::zmt::cn_connected}), guest.listener.statuses());
  const int fresh = h.connOf(guest);
  ASSERT_NE(conn, fresh);
  EXPECT_EQ(node, h.server.nodeOf(fresh));
  const auto invites = h.server.packetsOfType(fresh, room_pdu::INVITE_ROOM_REQ1);
  ASSERT_EQ(1u, invites.size());
  room_pdu::InviteRoomReq1 req;
  ASSERT_TRUE(req.ParseFromString(invites[0].body()));
  // The client asks for its former node in the new invitation, which is how it keeps its number
  // across the reconnect.
  EXPECT_EQ(node, req.node_id());
  EXPECT_TRUE(guest.room->isWorking());
  // Lets callbacks still queued run first, so a second join result would be counted. The one
  // expected comes from SetUp().
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, guest.listener.count("onJoinResult"));
}

TEST_F(RoomOrdersTest, ACloseOrderForTheOwnRoomLeavesAndOneForAnotherIsIgnored) {
  const int conn = h.connOf(guest);
  // The foreign order goes first, while the guest is still in the room. Sent second, it would meet
  // a guest who had already left and show nothing.
  ASSERT_TRUE(h.server.sendCloseRoom(conn, "another"));
  ASSERT_TRUE(h.server.sendCloseRoom(conn, "r1"));
  const auto indication = guest.listener.waitCall(1, "onLeaveIndication");
  EXPECT_EQ(1029, indication.result);
  EXPECT_EQ("", indication.fromId);
  EXPECT_EQ(rtcimp::cs_leave, imp(guest.room)->clientState());
  EXPECT_TRUE(zmttest::drainMainThread());
  // A single indication, with its code 1029, shows that only one of the two orders took effect.
  EXPECT_EQ(1u, guest.listener.count("onLeaveIndication"));
  // The guest can come back.
  ASSERT_EQ(0, h.join(guest));
}

}  // namespace
}  // namespace room_orders_test
