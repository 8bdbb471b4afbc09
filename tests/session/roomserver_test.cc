// The fixture room server, driven by real signalling sessions.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "mediapeer.h"
#include "roomserver/roomserver.h"
#include "sessiontestutil.h"

namespace {

using namespace sessiontest;

// Gives each test a running server of its own, since gtest builds a new fixture object per test.
// Tests can therefore expect node ids to start at 1 and rooms to be empty. Clients connect to the
// server's port and join. The tests then compare what a client's listener received with what the
// server recorded.
class RoomServerTest : public ::testing::Test {
 protected:
  void SetUp() override { port = server.start(); ASSERT_NE(0, port); }

  // Connects and joins in one step, for tests where admission is not the subject. The checks are
  // EXPECT because the ASSERT macros return without a value, which does not compile in a function
  // that returns a pointer. A failed join therefore still hands back a client, and the test goes
  // on.
  std::unique_ptr<Client> joined(const std::string& userId, const std::string& room = "room1") {
    auto c = std::make_unique<Client>(room);
    EXPECT_TRUE(c->connect(port));
    EXPECT_GT(c->join(userId), 0);
    return c;
  }

  zmtserver::RoomServer server;
  int port = 0;
};

// The room token of the client's latest admission.
std::string tokenOf(const Client& c) {
  // Without a reply the message keeps its defaults, so the token comes back empty. The partial
  // parse accepts a body that lacks required fields, and tests that care about completeness check
  // IsInitialized themselves.
  room_pdu::InviteRoomRep1 rep;
  auto list = c.listener.packetsOfType(room_pdu::INVITE_ROOM_REP1);
  if (!list.empty()) rep.ParsePartialFromString(list.back().body());
  return rep.room_tocken();
}

// Returns an empty message when no list has arrived. A caller that reads user(0) must therefore be
// sure that a list is there, usually by waiting for USER_INFO_MSG or checking the size first.
room_pdu::UserInfoMsg lastUserInfo(const Client& c) {
  room_pdu::UserInfoMsg msg;
  auto list = c.listener.packetsOfType(room_pdu::USER_INFO_MSG);
  if (!list.empty()) msg.ParsePartialFromString(list.back().body());
  return msg;
}

TEST_F(RoomServerTest, AdmitsWithNodeIdsFromOneAndDescribesTheRoom) {
  auto a = joined("ua");
  auto b = joined("ub");
  EXPECT_EQ(1, a->node);
  EXPECT_EQ(2, b->node);
  room_pdu::InviteRoomRep1 rep;
  // Calling back() needs a nonempty list, which holds here because join has already returned the
  // node id from this reply.
  rep.ParsePartialFromString(b->listener.packetsOfType(room_pdu::INVITE_ROOM_REP1).back().body());
  EXPECT_TRUE(rep.IsInitialized());
  EXPECT_EQ(0, rep.result());
  EXPECT_EQ(2, rep.node_id());
  EXPECT_EQ("room1", rep.room_info().room_id());
  EXPECT_FALSE(rep.room_tocken().empty());
  EXPECT_FALSE(rep.ice_ufrag().empty());
  // Another room counts its own nodes.
  auto c = joined("uc", "room2");
  EXPECT_EQ(1, c->node);
  // Members come back in the order of their node ids, so index 0 is ua with node 1 and index 1 is
  // ub with node 2.
  auto members = server.members("room1");
  ASSERT_EQ(2u, members.size());
  EXPECT_EQ("ua", members[0].userId);
  EXPECT_EQ("name-ub", members[1].userName);
  EXPECT_EQ("data-ub", members[1].userData);
}

TEST_F(RoomServerTest, JoinerLearnsTheOthersWithTheirDevicesAndTheOthersLearnTheJoiner) {
  auto a = joined("ua");
  room_pdu::AddWebcamMsg cam;
  cam.set_node_id(a->node);
  cam.mutable_webcam()->set_id("cam0");
  cam.mutable_webcam()->set_name("Camera");
  cam.mutable_webcam()->set_status(room_pdu::init);
  cam.mutable_webcam()->set_type(room_pdu::Video);
  ASSERT_TRUE(a->send(room_pdu::ADD_WEBCAM_MSG, a->node, 0, cam.SerializeAsString()));
  room_pdu::AddSpeakerMsg mic;
  mic.set_node_id(a->node);
  mic.mutable_speaker()->set_id("mic0");
  mic.mutable_speaker()->set_status(room_pdu::init);
  mic.mutable_speaker()->set_type(room_pdu::Audio);
  ASSERT_TRUE(a->send(room_pdu::ADD_SPEAKER_MSG, a->node, 0, mic.SerializeAsString()));
  int conn = server.connectionOf("room1", a->node);
  // Both device messages travel on one connection, so the camera was received before the
  // microphone recorded here. Without this wait ub could join first and get a list without the
  // devices.
  ASSERT_TRUE(server.waitForPacket(conn, room_pdu::ADD_SPEAKER_MSG));

  auto b = joined("ub");
  ASSERT_TRUE(b->listener.waitForType(room_pdu::USER_INFO_MSG));
  room_pdu::UserInfoMsg list = lastUserInfo(*b);
  ASSERT_EQ(1, list.user_size());
  EXPECT_TRUE(list.IsInitialized());
  EXPECT_EQ("ua", list.user(0).user_id());
  EXPECT_EQ(a->node, list.user(0).node_id());
  ASSERT_EQ(1, list.user(0).webcams_size());
  EXPECT_EQ("cam0", list.user(0).webcams(0).id());
  ASSERT_EQ(1, list.user(0).speakers_size());
  EXPECT_EQ("mic0", list.user(0).speakers(0).id());

  ASSERT_TRUE(a->listener.waitForType(room_pdu::USER_INFO_MSG, 2));  // its own empty list, then ub
  // The second list holds just the newcomer, not the whole room: its size is 1 although two
  // members are present.
  list = lastUserInfo(*a);
  ASSERT_EQ(1, list.user_size());
  EXPECT_EQ("ub", list.user(0).user_id());
  EXPECT_EQ(b->node, list.user(0).node_id());

  // A removed device is gone for the next joiner.
  room_pdu::RemoveWebcamMsg gone;
  gone.set_node_id(a->node);
  gone.set_resource_id("cam0");
  ASSERT_TRUE(a->send(room_pdu::REMOVE_WEBCAM_MSG, a->node, 0, gone.SerializeAsString()));
  // The removal has to reach the server before uc joins, or uc could still be told about cam0.
  ASSERT_TRUE(server.waitForPacket(conn, room_pdu::REMOVE_WEBCAM_MSG));
  auto c = joined("uc");
  ASSERT_TRUE(c->listener.waitForType(room_pdu::USER_INFO_MSG));
  list = lastUserInfo(*c);
  ASSERT_EQ(2, list.user_size());
  EXPECT_EQ(0, list.user(0).webcams_size());
}

TEST_F(RoomServerTest, RefusesInvitationsWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string token;
    std::string password;
    int code;
  };
  // The settings pile up from row to row. The token demanded by the first script still applies in
  // the second, so that row sends "good" and fails on its password alone. The third row has both
  // right and is stopped by the scripted refusal, which covers one invitation and is then used up.
  std::vector<Case> cases = {
      {"token", [&] { server.setAccessToken("good", 401); }, "bad", "", 401},
      {"password", [&] { server.setRoomPassword("room1", "pw", 1020); }, "good", "wrong", 1020},
      {"scripted", [&] { server.refuseNextInvites(1, 777); }, "good", "pw", 777},
  };
  for (auto& c : cases) {
    c.script();
    Client x;
    ASSERT_TRUE(x.connect(port));
    // join reports a refusal as the negated code, for example -1020 for the wrong password, so it
    // cannot be mistaken for a node id, which is positive.
    EXPECT_EQ(-c.code, x.join("ux", c.token, c.password)) << c.name;
    EXPECT_EQ(0, x.node) << c.name;
  }
  // With everything right the same client is admitted; the refusals made no member.
  Client ok;
  ASSERT_TRUE(ok.connect(port));
  // Node 1 shows that the three refused invitations used up no ids.
  EXPECT_EQ(1, ok.join("uok", "good", "pw"));
  EXPECT_EQ(1u, server.members("room1").size());
}

TEST_F(RoomServerTest, RejoinKeepsTheNodeIdUnlessRefused) {
  auto a = joined("ua");
  auto b = joined("ub");
  ASSERT_TRUE(server.dropConnection(server.connectionOf("room1", b->node)));
  ASSERT_TRUE(b->listener.waitForState(rtcimp::signal_failed));
  // A zero connection means the member is offline. Its node id stays reserved, which the rejoin
  // below depends on.
  EXPECT_EQ(0, server.connectionOf("room1", 2));

  Client again;
  ASSERT_TRUE(again.connect(port));
  // The last argument is the node id the client claims to have had. Same user and same node, so it
  // gets 2 back.
  EXPECT_EQ(2, again.join("ub", "token", "", 2));
  // An unknown node id gets a new one.
  Client stranger;
  ASSERT_TRUE(stranger.connect(port));
  // Node 42 was not given out in this room, so the claim is ignored and the next free id after 1
  // and 2 is assigned.
  EXPECT_EQ(3, stranger.join("us", "token", "", 42));
  // Refused rejoins carry their code; first joins still pass.
  server.setRejoinRefusal(1030);
  Client refused;
  ASSERT_TRUE(refused.connect(port));
  EXPECT_EQ(-1030, refused.join("ub", "token", "", 2));
  // Without a claimed node this counts as a first join, which the rejoin refusal does not touch,
  // even on a connection that was just refused. The id is 4, so the refused attempt consumed none.
  EXPECT_EQ(4, refused.join("ub2"));
}

TEST_F(RoomServerTest, DelayedAndIgnoredInvitations) {
  server.setIgnoreInvites(true);
  Client a;
  ASSERT_TRUE(a.connect(port));
  // join gives up after its last argument and returns 0, which is neither a node id nor a negated
  // refusal code. The server still records the invitation, as the next line checks.
  EXPECT_EQ(0, a.join("ua", "token", "", 0, 300));
  EXPECT_TRUE(server.waitForPacket(server.connections().back(), room_pdu::INVITE_ROOM_REQ1));
  server.setIgnoreInvites(false);
  server.setInviteDelay(200);
  Client b;
  ASSERT_TRUE(b.connect(port));
  // The answer is held back for 200 and the client waits for 50, so this join ends without one.
  // The later wait then shows that the answer was delayed and not lost.
  EXPECT_EQ(0, b.join("ub", "token", "", 0, 50));  // not yet
  EXPECT_TRUE(b.listener.waitForType(room_pdu::INVITE_ROOM_REP1, 1, 5000));
}

TEST_F(RoomServerTest, OpenRepCanPrecedeTheAnswer) {
  server.setOpenRepBeforeInvite(0);
  auto a = joined("ua");
  // The frames are in order of arrival, so the first two indexes prove the sequence and not merely
  // the presence of both packets.
  auto frames = a->listener.frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(room_pdu::OPEN_REP, frames[0].packet.type());
  EXPECT_EQ(room_pdu::INVITE_ROOM_REP1, frames[1].packet.type());
}

// The room answers every OPEN_REP with another invitation; the exchange ends
// because a connection gets one OPEN_REP only.
TEST_F(RoomServerTest, OpenRepAnsweredWithAnInvitationDoesNotComeAgain) {
  server.setOpenRepBeforeInvite(0);
  Client a;
  // The handler is set before connecting so that no frame can slip past it. If the server sent an
  // OPEN_REP for every invitation, the two sides would go on answering each other without end.
  a.listener.onFrame = [&](SignalChannel*, const RecordingListener::Frame& f) {
    if (f.packet.type() == room_pdu::OPEN_REP) a.sendInvite("ua");
  };
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(a.sendInvite("ua"));
  // The first invitation brings the OPEN_REP and a reply, and the handler's invitation brings the
  // second reply. Two replies therefore mean that both invitations were handled, and the counts
  // below can be checked.
  ASSERT_TRUE(a.listener.waitForType(room_pdu::INVITE_ROOM_REP1, 2));
  EXPECT_EQ(1u, a.listener.packetsOfType(room_pdu::OPEN_REP).size());
  int conn = server.connections().back();
  EXPECT_EQ(2u, server.packetsOfType(conn, room_pdu::INVITE_ROOM_REQ1).size());
  for (auto& p : a.listener.packetsOfType(room_pdu::INVITE_ROOM_REP1)) {
    room_pdu::InviteRoomRep1 rep;
    rep.ParsePartialFromString(p.body());
    EXPECT_EQ(1, rep.node_id());  // the second invitation keeps the node
  }
  // A new connection gets its own.
  Client b;
  ASSERT_TRUE(b.connect(port));
  ASSERT_EQ(2, b.join("ub"));
  EXPECT_EQ(1u, b.listener.packetsOfType(room_pdu::OPEN_REP).size());
}

// A rejoin names its node id; another user's node, online or not, is never
// taken over.
TEST_F(RoomServerTest, RejoinWithAnotherUsersNodeIdGetsANewNode) {
  for (bool ownerOnline : {true, false}) {
    // Each pass needs its own server, because node 1 must go to the owner again and the spoof
    // counter must start at zero.
    zmtserver::RoomServer fresh;
    int p = fresh.start();
    Client owner;
    ASSERT_TRUE(owner.connect(p));
    ASSERT_EQ(1, owner.join("uowner"));
    int ownerConn = fresh.connectionOf("room1", 1);
    if (!ownerOnline) {
      ASSERT_TRUE(fresh.dropConnection(ownerConn));
      ASSERT_TRUE(owner.listener.waitForState(rtcimp::signal_failed));
    }
    Client other;
    ASSERT_TRUE(other.connect(p));
    // The claim on node 1 fails in both passes because the node belongs to uowner. The newcomer
    // gets 2, as a first-time joiner would.
    EXPECT_EQ(2, other.join("uother", "token", "", 1)) << ownerOnline;
    // An online owner keeps its connection, and an offline one stays at 0. Were the node taken
    // over, the newcomer's connection would show up here.
    EXPECT_EQ(ownerOnline ? ownerConn : 0, fresh.connectionOf("room1", 1)) << ownerOnline;
    auto members = fresh.members("room1");
    ASSERT_EQ(2u, members.size());
    EXPECT_EQ("uowner", members[0].userId);
    EXPECT_EQ("uother", members[1].userId);
    if (ownerOnline) {
      // The owner still speaks for its node.
      ASSERT_TRUE(owner.send(room_pdu::PUBLIC_TEXT_MSG, 1, 0, "still-mine"));
      ASSERT_TRUE(other.listener.waitForType(room_pdu::PUBLIC_TEXT_MSG));
      // A server that had rebound node 1 would count the owner's text as spoofed and drop it.
      EXPECT_EQ(0, fresh.spoofedDrops());
    }
  }
}

// A connection admitted to one room that joins another no longer carries its
// member of the first.
TEST_F(RoomServerTest, ConnectionThatJoinsAnotherRoomLeavesTheFirstOffline) {
  auto a = joined("ua");
  auto b = joined("ub");
  int connB = server.connectionOf("room1", b->node);
  // The same connection joins again under another room, so the server has to move it and not add a
  // second membership. Node 1 is right because room2 counts its own nodes.
  b->roomId = "room2";
  ASSERT_EQ(1, b->join("ub"));
  EXPECT_EQ(0, server.connectionOf("room1", 2));
  EXPECT_EQ(connB, server.connectionOf("room2", 1));
  ASSERT_TRUE(a->send(room_pdu::PUBLIC_TEXT_MSG, a->node, 0, "room1-only"));
  auto c = joined("uc");  // a marker receiver in room1
  ASSERT_TRUE(a->send(room_pdu::PUBLIC_TEXT_MSG, a->node, 0, "marker"));
  // Texts from ua are handled in the order sent. Once one of them has reached uc, the server has
  // dealt with "room1-only", and had ub still been counted in room1 it would have been a receiver.
  ASSERT_TRUE(c->listener.waitForType(room_pdu::PUBLIC_TEXT_MSG));
  EXPECT_TRUE(b->listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG).empty());
  // b's packets now go to room2 only.
  ASSERT_TRUE(b->send(room_pdu::PUBLIC_TEXT_MSG, 1, 0, "to-room2"));
  ASSERT_TRUE(server.waitForPacket(connB, room_pdu::PUBLIC_TEXT_MSG));
  // This goes out after the server has recorded ub's text. A wrong relay of "to-room2" into room1
  // would show up at ua beside the marker.
  ASSERT_TRUE(c->send(room_pdu::PUBLIC_TEXT_MSG, c->node, 0, "marker2"));
  ASSERT_TRUE(a->listener.waitForType(room_pdu::PUBLIC_TEXT_MSG));
  for (auto& p : a->listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG)) EXPECT_EQ("marker2", p.body());
}

// Destination 0 reaches the others in the room but not the sender, and a nonzero destination
// reaches that node alone. The source must be the node of the connection that sends, or the packet
// is dropped and counted.
TEST_F(RoomServerTest, RelaysByDestinationAndDropsSpoofedSenders) {
  auto a = joined("ua");
  auto b = joined("ub");
  auto c = joined("uc");
  ASSERT_TRUE(a->send(room_pdu::PUBLIC_TEXT_MSG, a->node, 0, "to-all"));
  ASSERT_TRUE(a->send(room_pdu::PRIVATE_TEXT_MSG, a->node, c->node, "to-c"));
  ASSERT_TRUE(c->listener.waitForType(room_pdu::PRIVATE_TEXT_MSG, 1));
  ASSERT_TRUE(b->listener.waitForType(room_pdu::PUBLIC_TEXT_MSG, 1));
  ASSERT_TRUE(b->send(room_pdu::PUBLIC_TEXT_MSG, c->node, 0, "spoofed"));  // b claims to be c
  // Sent behind the spoofed text on the same connection. When this one arrives, the spoofed one
  // has already been judged, so its absence at uc is a result and not a matter of timing.
  ASSERT_TRUE(b->send(room_pdu::PUBLIC_TEXT_MSG, b->node, 0, "from-b"));
  ASSERT_TRUE(c->listener.waitForType(room_pdu::PUBLIC_TEXT_MSG, 2));
  ASSERT_TRUE(a->listener.waitForType(room_pdu::PUBLIC_TEXT_MSG, 1));

  std::vector<std::string> atC;
  for (auto& p : c->listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG)) atC.push_back(p.body());
  // The two texts come from different senders, but their order is fixed because ub has received
  // "to-all" before it sends its own.
  EXPECT_EQ((std::vector<std::string>{"to-all", "from-b"}), atC);
  EXPECT_TRUE(b->listener.packetsOfType(room_pdu::PRIVATE_TEXT_MSG).empty());
  EXPECT_TRUE(a->listener.packetsOfType(room_pdu::PRIVATE_TEXT_MSG).empty());
  EXPECT_EQ(1u, b->listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG).size());  // not its own
  ASSERT_EQ(1u, a->listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG).size());  // only from-b
  EXPECT_EQ("from-b", a->listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG)[0].body());
  EXPECT_EQ(1, server.spoofedDrops());
  // Everything each connection sent is recorded, the spoofed packet too.
  EXPECT_EQ(3u, server.packets(server.connectionOf("room1", b->node)).size());
}

TEST_F(RoomServerTest, KeepsRoomDataAndUserDataForLaterJoiners) {
  auto a = joined("ua");
  room_pdu::RoomDataInfo data;
  data.set_room_id("room1");
  auto* kv = data.add_kvs();
  kv->set_key("k1");
  kv->set_value("v1");
  ASSERT_TRUE(a->send(room_pdu::ROOM_DATA_INFO, a->node, 0, data.SerializeAsString()));
  room_pdu::UpdateUserDataMsg ud;
  ud.set_node_id(a->node);
  ud.set_user_data("new-data");
  ASSERT_TRUE(a->send(room_pdu::UPDATE_USER_DATA_MSG, a->node, 0, ud.SerializeAsString()));
  // The user data is sent last on this connection, so once it is recorded the room data has been
  // received too. Only then is it useful to read the room and let ub join.
  ASSERT_TRUE(server.waitForPacket(server.connectionOf("room1", a->node), room_pdu::UPDATE_USER_DATA_MSG));
  EXPECT_EQ((std::map<std::string, std::string>{{"k1", "v1"}}), server.roomData("room1"));

  auto b = joined("ub");
  ASSERT_TRUE(b->listener.waitForType(room_pdu::ROOM_DATA_INFO));
  room_pdu::RoomDataInfo got;
  got.ParsePartialFromString(b->listener.packetsOfType(room_pdu::ROOM_DATA_INFO).back().body());
  ASSERT_EQ(1, got.kvs_size());
  EXPECT_EQ("v1", got.kvs(0).value());
  EXPECT_EQ("new-data", lastUserInfo(*b).user(0).user_data());
}

TEST_F(RoomServerTest, LeaveRemovesTheMemberAndTellsTheOthers) {
  auto a = joined("ua");
  auto b = joined("ub");
  room_pdu::UserMsg leave;
  leave.set_node_id(a->node);
  leave.set_opt(room_pdu::leave);
  // The node named as the target is the sender itself, which makes this a member's own departure.
  leave.set_opt_node_id(a->node);
  ASSERT_TRUE(a->send(room_pdu::USER_MSG, a->node, 0, leave.SerializeAsString()));
  ASSERT_TRUE(b->listener.waitForType(room_pdu::USER_MSG));
  // Telling ub and removing the member are two effects, and the message alone does not prove the
  // second. The count is awaited before the list is read.
  ASSERT_TRUE(server.waitForMembers("room1", 1));
  auto members = server.members("room1");
  ASSERT_EQ(1u, members.size());
  EXPECT_EQ("ub", members[0].userId);
}

TEST_F(RoomServerTest, ScriptedOrdersArriveWithTheirBodies) {
  auto a = joined("ua");
  int conn = server.connectionOf("room1", a->node);
  ASSERT_TRUE(server.sendRejoin(conn));
  ASSERT_TRUE(server.sendCloseRoom(conn, "room1"));
  ASSERT_TRUE(server.sendKick(conn, 9));
  ASSERT_TRUE(server.sendOpenRep(conn, 5));
  ASSERT_TRUE(server.sendCandidate(conn, "candidate:1 1 udp 1 127.0.0.1 5000 typ host", 1, "video"));
  // The candidate is the last of five orders on one connection, so its arrival means that the four
  // before it are there. The at(0) calls below rely on that.
  ASSERT_TRUE(a->listener.waitForType(room_pdu::CANDIDATE_MSG1));

  room_pdu::RejoinRoomMsg rejoin;
  rejoin.ParsePartialFromString(a->listener.packetsOfType(room_pdu::REJOIN_ROOM_MSG).at(0).body());
  EXPECT_EQ("room1", rejoin.room_id());
  room_pdu::CloseRoomMsg close;
  close.ParsePartialFromString(a->listener.packetsOfType(room_pdu::CLOSE_ROOM_MSG).at(0).body());
  EXPECT_EQ("room1", close.room_id());
  room_pdu::UserMsg kick;
  auto kickPacket = a->listener.packetsOfType(room_pdu::USER_MSG).at(0);
  kick.ParsePartialFromString(kickPacket.body());
  EXPECT_EQ(room_pdu::server_kickoff, kick.opt());
  // The kick names its victim in node_id and travels from source 0, the server, to that node.
  EXPECT_EQ(a->node, kick.node_id());
  EXPECT_EQ(9, kick.reason());
  EXPECT_EQ(0, kickPacket.src());
  EXPECT_EQ(a->node, kickPacket.dst());
  room_pdu::OpenRep open;
  open.ParsePartialFromString(a->listener.packetsOfType(room_pdu::OPEN_REP).at(0).body());
  EXPECT_EQ(5, open.result());
  // The candidate reads with either layout's first three fields.
  room_pdu::CandidateMsg cand;
  cand.ParsePartialFromString(a->listener.packetsOfType(room_pdu::CANDIDATE_MSG1).at(0).body());
  EXPECT_EQ("candidate:1 1 udp 1 127.0.0.1 5000 typ host", cand.candidate());
  EXPECT_EQ(1, cand.sdp_mline_index());
  EXPECT_EQ("video", cand.sdp_mid());
  // Seven packets went to this connection: the invitation reply, the user list and the five
  // orders.
  EXPECT_EQ(5u, server.sentTo(conn).size() - 2);  // after the answer and the user list
}

TEST_F(RoomServerTest, PacketsBeforeAdmissionAreRecordedButNotRelayed) {
  auto a = joined("ua");
  Client stranger;
  ASSERT_TRUE(stranger.connect(port));
  // Makes sure that the stranger is the newest connection, which is how connections().back() finds
  // it two lines further on.
  ASSERT_TRUE(server.waitForConnections(2));
  ASSERT_TRUE(stranger.send(room_pdu::PUBLIC_TEXT_MSG, 0, 0, "hi"));
  ASSERT_TRUE(server.waitForPacket(server.connections().back(), room_pdu::PUBLIC_TEXT_MSG));
  ASSERT_TRUE(a->send(room_pdu::PUBLIC_TEXT_MSG, a->node, 0, "marker"));
  // By the time the marker is recorded, the stranger's text has long been received. The marker
  // does not return to its sender either, so the listener of ua must hold no public text at all.
  ASSERT_TRUE(server.waitForPacket(server.connectionOf("room1", a->node), room_pdu::PUBLIC_TEXT_MSG));
  EXPECT_TRUE(a->listener.packetsOfType(room_pdu::PUBLIC_TEXT_MSG).empty());
}

}  // namespace

namespace {

TEST_F(RoomServerTest, EachAdmissionGetsARandomRoomTokenOfItsOwn) {
  auto a = joined("ua");
  auto b = joined("ub");
  auto c = joined("uc", "room2");
  std::set<std::string> seen;
  for (auto* x : {a.get(), b.get(), c.get()}) {
    const std::string token = tokenOf(*x);
    EXPECT_EQ(token, server.roomToken(x->roomId, x->node));
    ASSERT_EQ(32u, token.size());  // 128 bits
    // The cast matters because isxdigit has undefined behaviour for a negative char value.
    for (char ch : token) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(ch))) << token;
    seen.insert(token);
  }
  EXPECT_EQ(3u, seen.size());
  // A scripted member gets one too.
  const int scripted = server.addScriptedMember("room1", zmtserver::RoomServer::Member());
  EXPECT_EQ(32u, server.roomToken("room1", scripted).size());
  // An unknown node gives an empty token. The next test uses this to tell that a token is gone.
  EXPECT_TRUE(server.roomToken("room1", 99).empty());
}

// However a member goes, its token goes with it and its media connection closes.
TEST_F(RoomServerTest, AMemberThatGoesLosesItsTokenAndItsMediaConnection) {
  // The grace period is made far longer than the test, so that it cannot run out by itself. The
  // dropped case ends it on purpose with endGrace.
  server.setDropGrace(60000);
  // One way for a member to go. The function returns void so that ASSERT can be used in it, but a
  // failure there leaves only the function, and the loop goes on to its own checks.
  struct Way {
    const char* name;
    std::function<void(Client&, int node)> leave;
  };
  const Way ways[] = {
      {"leave",
       [](Client& c, int node) {
         room_pdu::UserMsg msg;
         msg.set_node_id(node);
         msg.set_opt(room_pdu::leave);
         msg.set_opt_node_id(node);
         ASSERT_TRUE(c.send(room_pdu::USER_MSG, node, 0, msg.SerializeAsString()));
       }},
      {"kicked", [&](Client&, int node) { ASSERT_TRUE(server.sendKick(server.connectionOf("room1", node), 1)); }},
      {"dropped after its grace",
       [&](Client&, int node) {
         ASSERT_TRUE(server.dropConnection(server.connectionOf("room1", node)));
         // Its grace period begins just after the drop.
         ASSERT_TRUE(zmttest::waitUntil([&] { return server.endGrace("room1", node); }));
       }},
      {"scripted and removed",
       [&](Client&, int node) { ASSERT_TRUE(server.removeScriptedMember("room1", node, true)); }},
  };
  int n = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // True when the name begins with "scripted". Such a row has no signalling client, so renaming
    // it would send it down the wrong branch.
    const bool scripted = std::string(way.name).find("scripted") == 0;
    Client c;
    int node;
    if (scripted) {
      node = server.addScriptedMember("room1", zmtserver::RoomServer::Member());
    } else {
      ASSERT_TRUE(c.connect(port));
      node = c.join("u" + std::to_string(++n));
      ASSERT_GT(node, 0);
    }
    const std::string token = server.roomToken("room1", node);
    zmttest::MediaPeer media;
    ASSERT_TRUE(media.connect(port));
    // Unlike the signalling join, the media join returns 0 for success and a positive code for a
    // refusal, as with the 401 below.
    ASSERT_EQ(0, media.join("room1", node, token));
    way.leave(c, node);
    EXPECT_TRUE(media.waitClosed());
    EXPECT_TRUE(server.roomToken("room1", node).empty());
    zmttest::MediaPeer again;
    ASSERT_TRUE(again.connect(port));
    // The token was accepted a moment ago for the same room and node, so the refusal is due to the
    // member having gone.
    EXPECT_EQ(401, again.join("room1", node, token));
  }
}

TEST_F(RoomServerTest, ADroppedMediaConnectionLeavesTheMemberAndItsSignalling) {
  auto a = joined("ua");
  const int conn = server.connectionOf("room1", a->node);
  zmttest::MediaPeer media;
  ASSERT_TRUE(media.connect(port));
  ASSERT_EQ(0, media.join("room1", a->node, tokenOf(*a)));
  // Media connections have ids of their own, separate from the signalling one in conn. That allows
  // one to be dropped while the other is checked to be open.
  const int mediaConn = server.mediaConnectionOf("room1", a->node);
  ASSERT_NE(0, mediaConn);
  ASSERT_TRUE(server.dropMediaConnection(mediaConn));
  EXPECT_TRUE(media.waitClosed());
  EXPECT_TRUE(server.waitForMediaClosed(mediaConn));
  EXPECT_TRUE(server.isOpen(conn));
  EXPECT_EQ(1u, server.members("room1").size());
  // The token still admits a new media connection.
  zmttest::MediaPeer again;
  ASSERT_TRUE(again.connect(port));
  EXPECT_EQ(0, again.join("room1", a->node, tokenOf(*a)));
}

// A room's media connections share one of the server's two media threads,
// whichever thread each came in on, and the rooms are spread: a frame goes
// from its publisher to the room's subscribers without waking another thread.
TEST_F(RoomServerTest, ARoomsMediaConnectionsShareOneThread) {
  namespace mf = rtcbase::mediaframe;
  // Keeps the signalling client alive beside its media peer. Entry i belongs to rooms[i], and the
  // lookups below depend on the two lists staying in step.
  struct Member {
    std::unique_ptr<Client> signalling;
    std::unique_ptr<zmttest::MediaPeer> media;
    int conn = 0;
  };
  // Joined in turns that spread them over both threads as they come in.
  const std::vector<std::string> rooms = {"roomA", "roomA", "roomA", "roomB", "roomB", "roomA"};
  std::vector<Member> members;
  for (size_t i = 0; i < rooms.size(); ++i) {
    Member m;
    m.signalling = joined("u" + std::to_string(i), rooms[i]);
    m.media = std::make_unique<zmttest::MediaPeer>();
    ASSERT_TRUE(m.media->connect(port));
    ASSERT_EQ(0, m.media->join(rooms[i], m.signalling->node, tokenOf(*m.signalling)));
    m.conn = server.mediaConnectionOf(rooms[i], m.signalling->node);
    ASSERT_NE(0, m.conn);
    members.push_back(std::move(m));
  }
  // Collects the distinct threads of a room, so a set of size 1 means that its connections are
  // together.
  auto threadsOf = [&](const std::string& room) {
    std::set<int> threads;
    for (size_t i = 0; i < rooms.size(); ++i)
      if (rooms[i] == room) threads.insert(server.mediaThreadOf(members[i].conn));
    return threads;
  };
  // This is polled because a connection may still be on its way to the other thread when its join
  // has been answered.
  EXPECT_TRUE(zmttest::waitUntil([&] { return threadsOf("roomA").size() == 1 && threadsOf("roomB").size() == 1; }))
      << "roomA on " << threadsOf("roomA").size() << " threads, roomB on " << threadsOf("roomB").size();
  EXPECT_NE(*threadsOf("roomA").begin(), *threadsOf("roomB").begin());
  // A room whose connections all reported -1 would also form a set of size 1, so that value is
  // ruled out separately.
  EXPECT_EQ(0u, threadsOf("roomA").count(-1));

  // Media still flows on the moved connections, answers included.
  Member& publisher = members[0];
  const uint32_t publish = publisher.media->request(mf::kPublish, publisher.signalling->node, 1, 2, 0, "cam");
  const uint32_t stream = 1;
  ASSERT_EQ(0, publisher.media->answer(publish));
  // These are the other members of roomA; indexes 3 and 4 are in roomB. Each subscription is
  // answered before the frame is sent, so none can miss it by subscribing too late.
  for (size_t i : {1u, 2u, 5u}) {
    const uint32_t sub = members[i].media->request(mf::kSubscribe, publisher.signalling->node, 0, 2, 0, "cam");
    ASSERT_EQ(0, members[i].media->answer(sub)) << "member " << i;
  }
  ASSERT_TRUE(publisher.media->media(publisher.signalling->node, stream, 7, true, 3000));
  for (size_t i : {1u, 2u, 5u}) {
    zmttest::MediaPeer::Got got;
    ASSERT_TRUE(members[i].media->readType(mf::kMedia, &got)) << "member " << i;
    // Sequence number and payload size are compared with what was sent, so a stray or shortened
    // frame would not pass for this one.
    EXPECT_EQ(7u, got.frame.sequence);
    EXPECT_EQ(3000u, got.payload.size());
  }
}

}  // namespace

namespace {

// A fixture server started again after stop serves again, with empty rooms;
// the records of earlier connections stay and ids go on counting.
TEST(RoomServerRestart, StartAfterStopServesAgain) {
  // This is a plain TEST without the fixture, so it owns its server and can stop it and start it
  // again.
  zmtserver::RoomServer server;
  const int port = server.start();
  ASSERT_NE(0, port);
  Client first;
  ASSERT_TRUE(first.connect(port));
  ASSERT_EQ(1, first.join("ua"));
  // Kept before the stop, since the checks at the end compare the new connection with this one and
  // look up its old records.
  const int firstConn = server.connections().back();
  server.stop();
  EXPECT_EQ(0, server.port());
  EXPECT_TRUE(first.listener.waitForState(rtcimp::signal_failed));
  // The old port is asked for again, so stop must have released it.
  ASSERT_EQ(port, server.start(port));
  Client second;
  ASSERT_TRUE(second.connect(port));
  // Node 1 is given out again because the restart emptied the room. Connection ids, in contrast,
  // continue, which keeps the old records apart from the new ones.
  ASSERT_EQ(1, second.join("ub"));
  ASSERT_EQ(1u, server.members("room1").size());
  EXPECT_EQ("ub", server.members("room1")[0].userId);
  EXPECT_GT(server.connections().back(), firstConn);
  EXPECT_FALSE(server.isOpen(firstConn));
  EXPECT_EQ(1u, server.packetsOfType(firstConn, room_pdu::INVITE_ROOM_REQ1).size());
}

}  // namespace
