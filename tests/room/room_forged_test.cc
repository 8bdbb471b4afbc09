// Orders and answers forged by a peer (the server's scripted send with a src
// that is not the server's) change nothing and are logged once each.
#include <gtest/gtest.h>

#include "imusermanager.h"
#include "logcapture.h"
#include "room/roomimp.h"
#include "roomharness.h"

namespace room_forged_test {

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

// Sends a joined client one packet with a wrong sender, receiver, room or moment, and checks that
// its state, its listener calls and the server's connections are as before. Each row of kForged
// builds its body with a helper below and gives the nodes as codes, which the test turns into real
// ids once both users are in. A marker sent afterwards tells when the packet has been handled;
// only then are warnings and calls counted. The cast is unchecked, so the room must really be a
// RoomImp.
rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

struct Forged {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  room_pdu::RoomPduType type;
  // src and dst: -1 the peer's node, -2 the own node, -3 an unknown node.
  int src;
  // Any other value is sent as it stands; 0 as src is the server itself.
  int dst;
  std::function<std::string()> body;
  const char* warning;  // the one warning line it gives
};

std::string closeRoom(const std::string& roomId) {
  room_pdu::CloseRoomMsg m;
  m.set_room_id(roomId);
  return m.SerializeAsString();
}

// Gives a refusal (1008 with node 0) as well as an acceptance under a foreign node (0 with node
// 77).
std::string inviteAnswer(int result, int node) {
  room_pdu::InviteRoomRep1 m;
  m.set_id(0);
  m.set_result(result);
  m.set_node_id(node);
  return m.SerializeAsString();
}

std::string openAnswer(int result) {
  room_pdu::OpenRep m;
  m.set_id(0);
  m.set_result(result);
  return m.SerializeAsString();
}

// Every field is filled in, so that the refusal is owed to the sender and not to an incomplete
// body.
std::string candidate() {
  room_pdu::CandidateMsg1 m;
  m.set_candidate("candidate:1 1 udp 1 127.0.0.1 9 typ host");
  m.set_sdp_mline_index(0);
  m.set_sdp_mid("audio");
  m.set_room_tocken("t");
  return m.SerializeAsString();
}

std::string roomData(const std::string& roomId) {
  room_pdu::RoomDataInfo m;
  m.set_room_id(roomId);
  auto* kv = m.add_kvs();
  kv->set_key("forged");
  kv->set_value("yes");
  return m.SerializeAsString();
}

std::string data() {
  room_pdu::DATA m;
  m.set_content("forged");
  return m.SerializeAsString();
}

std::string rejoin() {
  room_pdu::RejoinRoomMsg m;
  m.set_room_id("r1");
  return m.SerializeAsString();
}

// Two rows come from node 0: InviteAnswerWhileJoined is wrong only in its moment,
// RoomDataOfAnotherRoom only in its room id. PrivateDataForAnotherNode goes down alice's
// connection but names bob's node as receiver.
const Forged kForged[] = {
    {"RejoinFromPeer", room_pdu::REJOIN_ROOM_MSG, -1, -2, rejoin, "rejoin order refused"},
    {"CloseFromPeer", room_pdu::CLOSE_ROOM_MSG, -1, -2, [] { return closeRoom("r1"); }, "close order refused"},
    {"InviteAnswerFromPeer", room_pdu::INVITE_ROOM_REP1, -1, -2, [] { return inviteAnswer(1008, 0); },
     "invitation answer refused"},
    {"InviteAnswerWhileJoined", room_pdu::INVITE_ROOM_REP1, 0, -2, [] { return inviteAnswer(0, 77); },
     "invitation answer refused"},
    {"OpenAnswerFromPeer", room_pdu::OPEN_REP, -1, -2, [] { return openAnswer(1); }, "open answer refused"},
    {"CandidateFromPeer", room_pdu::CANDIDATE_MSG1, -1, -2, candidate, "candidate refused"},
    {"RoomDataFromUnknownNode", room_pdu::ROOM_DATA_INFO, -3, 0, [] { return roomData("r1"); },
     "room data refused"},
    {"RoomDataOfAnotherRoom", room_pdu::ROOM_DATA_INFO, 0, 0, [] { return roomData("r2"); },
     "room data of another room dropped"},
    {"PrivateDataForAnotherNode", room_pdu::PRIVATE_DATA, -1, -1, data, "private data for node"},
};

class RoomForgedTest : public ::testing::TestWithParam<Forged> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, h.join(a));
    ASSERT_EQ(0, h.join(b));
    // Once bob is listed, the rows with src -1 come from a known member, in contrast to the
    // unknown node of -3.
    ASSERT_TRUE(waitUntil(
        [&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->getParticipantsCount() == 1; }));
  }

  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  RoomHarness::Client& b = h.addClient("r1", "bob");
};

TEST_P(RoomForgedTest, ChangesNothingAndWarnsOnce) {
  const Forged& f = GetParam();
  const int conn = h.connOf(a);
  const int own = h.server.nodeOf(conn);
  const int peer = h.server.nodeOf(h.connOf(b));
  // If alice were node 1 and bob node 2, a row with -1, -2 would go out with src 2 and dst 1, and
  // one with -3, 0 with src 77 and dst 0.
  auto node = [&](int code) { return code == -1 ? peer : code == -2 ? own : code == -3 ? 77 : code; };
  const size_t connections = h.server.connections().size();
  // Made after the joins in SetUp, so their log lines are not counted.
  zmttest::LogCapture log;
  ASSERT_TRUE(h.server.sendPacket(conn, f.type, f.body(), node(f.src), node(f.dst)));
  // A packet sent after the forged one marks when it has been handled.
  ASSERT_EQ(0, b.room->sendPublicData("marker", 6));
  a.listener.waitCall(1, "onPublicData");
  h.settle();
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1, log.count(f.warning, rtcbase::LS_WARNING)) << f.name;
  EXPECT_EQ(2u, a.listener.total()) << f.name;  // the join result and the marker, nothing else
  EXPECT_TRUE(a.room->isWorking());
  EXPECT_EQ(rtcimp::cs_joinComplete, imp(a.room)->clientState());
  EXPECT_EQ(own, h.server.nodeOf(h.connOf(a)));
  // A room that had obeyed the rejoin order or an answer by connecting anew would show here as a
  // further connection.
  EXPECT_EQ(connections, h.server.connections().size());
  EXPECT_EQ("", a.room->getAppData("forged"));
}

INSTANTIATE_TEST_SUITE_P(Packets, RoomForgedTest, ::testing::ValuesIn(kForged),
                         [](const ::testing::TestParamInfo<Forged>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace room_forged_test
