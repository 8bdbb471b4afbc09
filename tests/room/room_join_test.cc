// Joining and leaving: rooms of different users in one process against the
// conference service and the room server, on the key road and the cluster
// road, and once against the room server as a program of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "childprocess.h"
#include "deployment.h"
#include "logcapture.h"
#include "imchat.h"
#include "imusermanager.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "tcpprobe.h"
#include "zmtengine/zmtengineimp.h"
#include "zmtengine/zmtversion.h"

namespace room_join_test {

namespace {

using zmtserver::ConfAnswer;
using zmttest::RoomHarness;
using zmttest::waitUntil;

// Takes rooms through join, leave and reJoin and compares three views of each outcome: the code a
// call returns, the result that comes later by callback or onJoinResult, and the packets and
// connections the server recorded. A join on the room itself returns 0 once it is under way,
// whereas h.join() waits and gives the final result. Most tests run on a clock that only the
// harness moves, so a timeout is reached by advancing it. The cast here is unchecked and needs a
// room that is a RoomImp.
rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

std::vector<room_pdu::Packet> invitesOf(RoomHarness& h, int conn) {
  return h.server.packetsOfType(conn, room_pdu::INVITE_ROOM_REQ1);
}

room_pdu::InviteRoomReq1 inviteBody(const room_pdu::Packet& p) {
  room_pdu::InviteRoomReq1 req;
  req.ParseFromString(p.body());
  return req;
}

bool lists(qorin::zmt::IRoom* room, const std::string& userId) {
  return qorin::zmt::IMUserManager::getUserManager(room)->hasUser(userId);
}

TEST(RoomJoin, UsersJoinOnceEachAndSeeEachOther) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice", "Alice", "data-a");
  auto& b = h.addClient("r1", "bob", "Bob", "data-b");
  // Both clients name room "r1", yet each user has a room object of its own in this one process.
  ASSERT_NE(a.room, b.room);
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, h.join(b));
  EXPECT_TRUE(a.room->isWorking());
  EXPECT_TRUE(b.room->isWorking());
  // The lists fill after the join results, so they are waited for.
  EXPECT_TRUE(waitUntil([&] { return lists(a.room, "bob") && lists(b.room, "alice"); }));
  // Runs what is still queued, so that a second onJoinResult would be counted below.
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, a.listener.count("onJoinResult"));
  EXPECT_EQ(1u, b.listener.count("onJoinResult"));
  EXPECT_EQ(0, a.listener.calls("onJoinResult")[0].result);
  // The listener is called on the thread that runs the test, not on one of the SDK's own.
  EXPECT_EQ(std::this_thread::get_id(), a.listener.calls("onJoinResult")[0].thread);
}

TEST(RoomJoin, TheInvitationCarriesExactlyTheJoinFieldsAndNothingIsAnnouncedBeforeTheAnswer) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice", "Alice", "data-a");
  ASSERT_EQ(0, h.join(a, "pw1"));
  const int conn = h.connOf(a);
  ASSERT_NE(0, conn);
  const std::vector<room_pdu::Packet> sent = h.server.packets(conn);
  // The invitation has to be the very first packet, with src and dst 0, as the client has no node
  // id before the answer.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(room_pdu::INVITE_ROOM_REQ1, sent[0].type());
  EXPECT_EQ(0, sent[0].src());
  EXPECT_EQ(0, sent[0].dst());
  const room_pdu::InviteRoomReq1 req = inviteBody(sent[0]);
  EXPECT_FALSE(req.has_node_id());
  EXPECT_EQ(0, req.id());
  EXPECT_EQ("r1", req.room_id());
  EXPECT_EQ(rtcimp::GetVersionBase(), req.version());
  EXPECT_EQ(static_cast<rtcimp::ZMTEngineImp*>(h.engine)->getAccessToken(), req.access_tocken());
  EXPECT_EQ("alice", req.user_id());
  EXPECT_EQ("Alice", req.user_name());
  EXPECT_EQ("data-a", req.user_data());
  EXPECT_EQ("pw1", req.password());
  // Presence is checked apart from value: is_dtls must be written out although it is false, while
  // the fields below it must be absent and not merely empty.
  EXPECT_TRUE(req.has_is_dtls());
  EXPECT_FALSE(req.is_dtls());
  EXPECT_FALSE(req.has_join_info());
  EXPECT_FALSE(req.has_ice_ufrag());
  EXPECT_FALSE(req.has_ice_pwd());
  // This room has no local devices: nothing is announced at all.
  for (int type : {room_pdu::ADD_WEBCAM_MSG, room_pdu::ADD_SPEAKER_MSG, room_pdu::ADD_DESKTOP_MSG})
    EXPECT_TRUE(h.server.packetsOfType(conn, type).empty()) << type;
}

TEST(RoomJoin, AnEmptyUserNameIsSentAsTheUserId) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // The room is called directly because this user differs from the one the harness would build:
  // the id has blanks around it and the name is empty. The id is trimmed first, so the name sent
  // in its place is "alice" without blanks.
  qorin::zmt::User user("  alice ", "");
  ASSERT_EQ(0, a.room->join(user, "", nullptr));
  ASSERT_TRUE(waitUntil([&] { return a.listener.count("onJoinResult") == 1; }));
  const room_pdu::InviteRoomReq1 req = inviteBody(invitesOf(h, h.connOf(a)).at(0));
  EXPECT_EQ("alice", req.user_id());
  EXPECT_EQ("alice", req.user_name());
}

TEST(RoomJoin, BadUserIdsAreRefusedAndLeaveTheRoomUnjoined) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // Two blanks count as empty, and a brace is refused wherever it stands in the id. The state is
  // still cs_init after each refusal, so the next id is tried on a fresh room.
  for (const char* id : {"", "  ", "{x", "a}b"}) {
    EXPECT_EQ(1008, a.room->join(qorin::zmt::User(id, "n"), "", nullptr)) << id;
    EXPECT_EQ(rtcimp::cs_init, imp(a.room)->clientState());
  }
  EXPECT_EQ(0, h.server.connectionCount());
}

// The callbacks get only a room id and a result, so they record into these globals. A test that
// counts entries needs both lists empty at its start; RoomJoinOutcome clears them in its SetUp.
std::mutex g_callbackMutex;
std::vector<std::pair<std::string, int>> g_first;
std::vector<std::pair<std::string, int>> g_second;

void firstCallback(const std::string& roomId, int result) {
  std::lock_guard<std::mutex> g(g_callbackMutex);
  g_first.emplace_back(roomId, result);
}

void secondCallback(const std::string& roomId, int result) {
  std::lock_guard<std::mutex> g(g_callbackMutex);
  g_second.emplace_back(roomId, result);
}

TEST(RoomJoin, ASecondJoinWhileJoiningAnswersZeroAndConnectsOnce) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // Holds the server's answer back so that the second join is made while the first is still under
  // way.
  h.server.setInviteDelay(200);
  ASSERT_EQ(0, a.room->join(h.userOf(a), "", firstCallback));
  EXPECT_EQ(0, a.room->join(h.userOf(a), "", secondCallback));
  // The second join hears the same outcome (RoomJoinOutcome).
  ASSERT_TRUE(waitUntil([] {
    std::lock_guard<std::mutex> g(g_callbackMutex);
    return g_first.size() == 1 && g_second.size() == 1;
  }));
  EXPECT_TRUE(zmttest::drainMainThread());
  // Declared after the harness and therefore released before the harness is torn down.
  std::lock_guard<std::mutex> g(g_callbackMutex);
  EXPECT_EQ("r1", g_first[0].first);
  EXPECT_EQ(0, g_first[0].second);
  ASSERT_EQ(1u, g_second.size());
  EXPECT_EQ(0, g_second[0].second);
  // The callback took the result: the listener heard nothing.
  EXPECT_EQ(0u, a.listener.count("onJoinResult"));
  // One signalling connection, counted once the media connection has told
  // itself apart from it.
  ASSERT_TRUE(h.waitForMedia(a));
  EXPECT_EQ(1u, h.server.connectionCount());
}

// Every join and reJoin that answered 0 is answered once, on its own road
// (its callback, else the listener): one made while a join is under way hears
// that join's outcome, and a leave that cuts the joins off answers them 1015.
enum class SecondCall { kNone, kJoinWithCallback, kJoinOnListener, kReJoin };
// How the join under way comes to its end: the server's answer, the harness's clock passing the
// limit, or a leave by the user.
enum class JoinEnd { kAnswered, kTimedOut, kLeft };

struct JoinOutcomeCase {
  const char* name;
  // When false, the first join passes no callback and its result goes to the listener.
  bool firstWithCallback;
  SecondCall second;
  JoinEnd end;
  int code;  // what every join hears
};

// GoogleTest finds this overload by the argument's type and prints the row's name in its messages
// instead of the struct's bytes.
void PrintTo(const JoinOutcomeCase& c, std::ostream* os) { *os << c.name; }

class RoomJoinOutcome : public ::testing::TestWithParam<JoinOutcomeCase> {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> g(g_callbackMutex);
    g_first.clear();
    g_second.clear();
  }
  // Takes the lock at every call, since waitUntil asks repeatedly while callbacks may still be
  // adding entries.
  static size_t heard(const std::vector<std::pair<std::string, int>>& calls) {
    std::lock_guard<std::mutex> g(g_callbackMutex);
    return calls.size();
  }
  // Returns void because ASSERT_EQ needs it. A wrong count leaves only this helper, before the
  // loop, and the test goes on to its other checks.
  static void expectEach(const std::vector<std::pair<std::string, int>>& calls, size_t count, int code) {
    std::lock_guard<std::mutex> g(g_callbackMutex);
    ASSERT_EQ(count, calls.size());
    for (const auto& [roomId, result] : calls) {
      EXPECT_EQ("r1", roomId);
      EXPECT_EQ(code, result);
    }
  }
};

TEST_P(RoomJoinOutcome, EveryJoinThatAnsweredZeroHearsItsOutcomeOnce) {
  const JoinOutcomeCase& c = GetParam();
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  if (c.end == JoinEnd::kAnswered) {
    // Long enough for the second call to find the first join under way most
    // of the time; one that finds the room joined is answered 0 as well.
    h.server.setInviteDelay(300);
  } else {
    // With no answer coming, the join stays open until the clock or the leave below ends it.
    h.server.setIgnoreInvites(true);
  }
  ASSERT_EQ(0, a.room->join(h.userOf(a), "", c.firstWithCallback ? firstCallback : nullptr));
  switch (c.second) {
    case SecondCall::kNone:
      break;
    case SecondCall::kJoinWithCallback:
      ASSERT_EQ(0, a.room->join(h.userOf(a), "", secondCallback));
      break;
    case SecondCall::kJoinOnListener:
      ASSERT_EQ(0, a.room->join(h.userOf(a), "", nullptr));
      break;
    case SecondCall::kReJoin:
      ASSERT_EQ(0, a.room->reJoin());
      break;
  }
  // One millisecond past the limit on the harness's clock; no real time has to pass.
  if (c.end == JoinEnd::kTimedOut) h.advanceMs(rtcimp::RoomImp::kJoinTimeoutMs + 1);
  if (c.end == JoinEnd::kLeft) {
    EXPECT_EQ(0, a.room->leave(0));
  }

  const size_t onFirst = c.firstWithCallback ? 1 : 0;
  const size_t onSecond = c.second == SecondCall::kJoinWithCallback ? 1 : 0;
  // reJoin takes no callback, so its outcome always belongs to the listener. For
  // SecondJoinOnListener_TimedOut this gives 1 + 1 = 2 with no callback expected; for
  // ReJoinWhileJoining_Answered it gives 0 + 1 = 1 beside one call of the first callback.
  const size_t onListener = (c.firstWithCallback ? 0 : 1) +
                            ((c.second == SecondCall::kJoinOnListener || c.second == SecondCall::kReJoin) ? 1 : 0);
  // Waits for at least the expected number, so that a surplus call also ends the wait and is then
  // caught by the exact counts below.
  EXPECT_TRUE(waitUntil([&] {
    return heard(g_first) >= onFirst && heard(g_second) >= onSecond &&
           a.listener.count("onJoinResult") >= onListener;
  }, zmttest::kOutlastJoinMs));
  // Nothing more comes: each once.
  EXPECT_TRUE(zmttest::drainMainThread());
  // Drained before and after: work that finishes while things settle may queue further calls for
  // the main thread.
  h.settle();
  EXPECT_TRUE(zmttest::drainMainThread());
  expectEach(g_first, onFirst, c.code);
  expectEach(g_second, onSecond, c.code);
  ASSERT_EQ(onListener, a.listener.count("onJoinResult"));
  for (const auto& call : a.listener.calls("onJoinResult")) EXPECT_EQ(c.code, call.result);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RoomJoinOutcome,
    ::testing::Values(
        JoinOutcomeCase{"SecondJoinWithCallback_Answered", true, SecondCall::kJoinWithCallback, JoinEnd::kAnswered, 0},
        JoinOutcomeCase{"SecondJoinOnListener_Answered", false, SecondCall::kJoinOnListener, JoinEnd::kAnswered, 0},
        JoinOutcomeCase{"ReJoinWhileJoining_Answered", true, SecondCall::kReJoin, JoinEnd::kAnswered, 0},
        JoinOutcomeCase{"SecondJoinWithCallback_TimedOut", true, SecondCall::kJoinWithCallback, JoinEnd::kTimedOut,
                        1014},
        JoinOutcomeCase{"SecondJoinOnListener_TimedOut", false, SecondCall::kJoinOnListener, JoinEnd::kTimedOut, 1014},
        JoinOutcomeCase{"ReJoinWhileJoining_TimedOut", false, SecondCall::kReJoin, JoinEnd::kTimedOut, 1014},
        JoinOutcomeCase{"JoinOnListener_Left", false, SecondCall::kNone, JoinEnd::kLeft, 1015},
        JoinOutcomeCase{"JoinWithCallback_Left", true, SecondCall::kNone, JoinEnd::kLeft, 1015},
        JoinOutcomeCase{"SecondJoinWithCallback_Left", true, SecondCall::kJoinWithCallback, JoinEnd::kLeft, 1015},
        JoinOutcomeCase{"SecondJoinOnListener_Left", false, SecondCall::kJoinOnListener, JoinEnd::kLeft, 1015},
        JoinOutcomeCase{"ReJoinWhileJoining_Left", true, SecondCall::kReJoin, JoinEnd::kLeft, 1015}),
    [](const ::testing::TestParamInfo<JoinOutcomeCase>& info) { return std::string(info.param.name); });

TEST(RoomJoin, JoiningAJoinedRoomReportsSuccessAgainThroughTheListener) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  // The repeated join is reported to the listener a second time, but the server sees no second
  // invitation: the room answers from its joined state.
  ASSERT_EQ(0, h.join(a));
  EXPECT_EQ(2u, a.listener.count("onJoinResult"));
  EXPECT_EQ(1u, invitesOf(h, h.connOf(a)).size());
}

TEST(RoomJoin, AConnectThatFailsAtOnceIsReturnedAndTheRoomCanBeJoinedAgain) {
  RoomHarness::Options options;
  options.startRoomServer = false;  // the address names port 0, which connect refuses at once
  RoomHarness h(options);
  auto& a = h.addClient("r1", "alice");
  // The failure is the return value itself. The listener must then stay silent, which is checked
  // at the end, or one join would be answered twice.
  EXPECT_EQ(1032, a.room->join(h.userOf(a), "", nullptr));
  EXPECT_EQ(rtcimp::cs_init, imp(a.room)->clientState());
  // Not stuck joining: a second join tries again instead of answering 0.
  EXPECT_EQ(1032, a.room->join(h.userOf(a), "", nullptr));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, a.listener.count("onJoinResult"));
}

TEST(RoomJoin, LeaveIsRecordedBeforeTheConnectionCloses) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, h.join(b));
  // Connection and node are noted while alice is still joined, as the checks after the leave
  // compare against them.
  const int conn = h.connOf(a);
  const int node = h.server.nodeOf(conn);
  EXPECT_EQ(0, a.room->leave(0));
  // The state has changed by the time leave() returns, without waiting for the server.
  EXPECT_EQ(rtcimp::cs_leave, imp(a.room)->clientState());
  // After the close nothing more can come on this connection, so a leave message found in its
  // record was sent before the close.
  ASSERT_TRUE(h.server.waitForClosed(conn));
  const auto leaves = h.server.packetsOfType(conn, room_pdu::USER_MSG);
  ASSERT_EQ(1u, leaves.size());
  room_pdu::UserMsg msg;
  ASSERT_TRUE(msg.ParseFromString(leaves[0].body()));
  EXPECT_EQ(room_pdu::leave, msg.opt());
  // Both ids are alice's: she is the one who acts and the one who is to go.
  EXPECT_EQ(node, msg.node_id());
  EXPECT_EQ(node, msg.opt_node_id());
  EXPECT_EQ(node, leaves[0].src());
  EXPECT_EQ(0, leaves[0].dst());
  EXPECT_TRUE(waitUntil([&] { return !lists(b.room, "alice"); }));
  EXPECT_FALSE(a.room->isWorking());
  // A second leave only answers 0.
  EXPECT_EQ(0, a.room->leave(0));
}

TEST(RoomJoin, LeavingWhileJoiningSendsNothing) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // The invitation is out but not answered; a connection of 0 would mean that it never reached the
  // server.
  const int conn = h.startUnansweredJoin(a);
  ASSERT_NE(0, conn);
  EXPECT_EQ(0, a.room->leave(0));
  ASSERT_TRUE(h.server.waitForClosed(conn));
  // The one packet is the invitation. Without an answer there is no node id that a leave message
  // could name.
  EXPECT_EQ(1u, h.server.packets(conn).size());
  // The join the leave cut off is answered 1015 (RoomJoinOutcome).
  EXPECT_TRUE(zmttest::drainMainThread());
  ASSERT_EQ(1u, a.listener.count("onJoinResult"));
  EXPECT_EQ(1015, a.listener.calls("onJoinResult")[0].result);
}

TEST(RoomJoin, ReJoinAfterLeaveKeepsTheModulesAndReportsThroughOnJoinResult) {
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  qorin::zmt::IMChat* chat = qorin::zmt::IMChat::getChat(a.room);
  // Before the first join there is nothing to repeat, so reJoin is refused and not reported
  // through the listener.
  EXPECT_EQ(1015, a.room->reJoin());
  ASSERT_EQ(0, h.join(a));
  // Counted before the leave, because the reJoin must initialise the modules exactly once more
  // while keeping the same objects, as the chat pointer shows.
  const int initsBefore = imp(a.room)->moduleInitCount();
  EXPECT_EQ(0, a.room->leave(0));
  EXPECT_EQ(0, a.room->reJoin());
  ASSERT_TRUE(waitUntil([&] { return a.listener.count("onJoinResult") == 2; }));
  EXPECT_EQ(0, a.listener.calls("onJoinResult")[1].result);
  EXPECT_TRUE(a.room->isWorking());
  EXPECT_EQ(initsBefore + 1, imp(a.room)->moduleInitCount());
  EXPECT_EQ(chat, qorin::zmt::IMChat::getChat(a.room));
  // After a leave and a second join the same module objects serve.
  EXPECT_EQ(0, a.room->leave(0));
  ASSERT_EQ(0, h.join(a));
  EXPECT_EQ(chat, qorin::zmt::IMChat::getChat(a.room));
}

TEST(RoomJoin, EachInvitationAnswerInitialisesItsStreamSessionOnce) {
  // Made before the harness, so the first session's line cannot be missed.
  zmttest::LogCapture logs;
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  EXPECT_EQ(1, logs.count("StreamSession: init nodeId="));
  EXPECT_EQ(0, a.room->leave(0));
  EXPECT_EQ(0, a.room->reJoin());
  ASSERT_TRUE(waitUntil([&] { return a.listener.count("onJoinResult") == 2; }));
  // One line for each of the two answered joins. A third would mean that a session was initialised
  // twice for the same answer.
  EXPECT_EQ(2, logs.count("StreamSession: init nodeId="));
}

TEST(RoomJoin, TheRoomInfoOfTheAnswerIsKept) {
  RoomHarness h;
  // Set before the join, because the room info travels in the answer to the invitation.
  h.server.setRoomHosts("r1", "bob", "carol");
  auto& a = h.addClient("r1", "alice");
  EXPECT_EQ(1015, a.room->updateRoomStatus(qorin::zmt::rs_opening));
  ASSERT_EQ(0, h.join(a));
  const qorin::zmt::RoomInfo info = a.room->getRoomInfo();
  EXPECT_EQ("r1", info.roomId);
  EXPECT_EQ("bob", info.hostId);
  EXPECT_EQ("carol", info.ownerId);
  EXPECT_EQ("r1", a.room->getRoomName());
  EXPECT_EQ("r1", a.room->getRoomId());
  EXPECT_TRUE(info.isMcu());
  // The same call gave 1015 before the join. Joined, alice gets 1004 instead; the host here is bob
  // and the owner carol.
  EXPECT_EQ(1004, a.room->updateRoomStatus(qorin::zmt::rs_opening));
}

// ---- the cluster road: the room server is looked up with /sdk/get_mcu

TEST(RoomJoinCluster, TheLookupNamesTheRoomServerAndItsTokenIsUsed) {
  RoomHarness::Options options;
  options.cluster = true;
  RoomHarness h(options);
  // The answer is built after the harness, whose port it has to name. The path behind the port
  // must not disturb the connect, and the access_token must turn up in the invitation.
  h.service.setAnswer("/sdk/get_mcu", ConfAnswer::json([&] {
    Json::Value v;
    v["ret"] = 0;
    v["addr"] = "127.0.0.1:" + std::to_string(h.port()) + "/path";
    v["access_token"] = "room-token-1";
    return v;
  }()));
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(1u, h.service.count("/sdk/get_mcu"));
  EXPECT_EQ("r1", h.service.requests("/sdk/get_mcu")[0].param("room_id"));
  EXPECT_EQ("room-token-1", inviteBody(invitesOf(h, h.connOf(a)).at(0)).access_tocken());
}

// One answer of the look-up: its HTTP status and body, and the code the join is to end with.
struct LookupCase {
  const char* name;
  int status;
  std::string body;
  int expected;
};

class RoomJoinClusterFailure : public ::testing::TestWithParam<LookupCase> {};

TEST_P(RoomJoinClusterFailure, ARefusedLookupFailsTheJoinWithItsCode) {
  const LookupCase& c = GetParam();
  RoomHarness::Options options;
  options.cluster = true;
  RoomHarness h(options);
  h.service.setAnswer("/sdk/get_mcu", ConfAnswer::text(c.status, c.body, "application/json"));
  auto& a = h.addClient("r1", "alice");
  EXPECT_EQ(c.expected, h.join(a));
  EXPECT_EQ(rtcimp::cs_init, imp(a.room)->clientState());
  // A failed look-up ends the join before the room server is ever contacted.
  EXPECT_EQ(0, h.server.connectionCount());
}

// The status is judged first: 400 and 401 become 401, 404 and 612 become 404, and 500 becomes
// 1031. With status 200 the body decides: a ret other than 0 is passed on as it is (605), ret 0
// without an address gives 1026, and a body that is no JSON or has no ret gives 1031, even if it
// names an address.
INSTANTIATE_TEST_SUITE_P(
    Answers, RoomJoinClusterFailure,
    ::testing::Values(LookupCase{"http400", 400, "{}", 401}, LookupCase{"http401", 401, "{}", 401},
                      LookupCase{"http404", 404, "{}", 404}, LookupCase{"http612", 612, "{}", 404},
                      LookupCase{"http500", 500, "{}", 1031}, LookupCase{"notJson", 200, "<html>", 1031},
                      LookupCase{"ret", 200, "{\"ret\":605,\"msg\":\"no\"}", 605},
                      LookupCase{"noAddr", 200, "{\"ret\":0}", 1026},
                      LookupCase{"noRet", 200, "{\"addr\":\"127.0.0.1:1\"}", 1031}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// ---- the room server as a program of its own

// The program admits the tickets the service hands out for it (the key
// road), on IPv4 and on IPv6, where the service names it as it prints
// itself: "[::1]:PORT".
TEST(RoomJoinProcess, TwoUsersJoinTheRoomServerProgram) {
  const struct {
    const char* listen;
    const char* named;  // the address the service hands out, before the port
  } rows[] = {{"127.0.0.1", "127.0.0.1:"}, {"::1", "[::1]:"}};
  // Empty when the IPv6 loopback can be used, otherwise the reason in words.
  const std::string noIpv6 = zmttest::Ipv6LoopbackMissing();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.listen);
    if (std::string(r.listen) == "::1" && !noIpv6.empty()) {
      // Printed by hand and followed by continue: GTEST_SKIP would mark the whole test as skipped
      // although the IPv4 row has run.
      std::printf("[ skipped ] on ::1: the IPv6 loopback is not available here: %s\n", noIpv6.c_str());
      continue;
    }
    // The program reads the secret from this file and the harness's service signs with the same
    // one; with different secrets every join would be refused.
    zmttest::TicketSecretFile secret;
    zmttest::ChildProcess server;
    // Port 0 lets the system choose a free one, so test runs side by side do not collide. The port
    // actually taken is returned and goes into the address the service hands out.
    const int port = zmttest::startListening(
        server, {ZMT_ROOMSERVER_PROGRAM, "--address", r.listen, "--port", "0", "--ticket-secret-file", secret.path()});
    ASSERT_GT(port, 0) << server.failure();
    RoomHarness::Options options;
    options.startRoomServer = false;
    options.roomServerAddress = r.named + std::to_string(port);
    options.ticketSecret = secret.secret();
    RoomHarness h(options);
    auto& a = h.addClient("r1", "alice");
    auto& b = h.addClient("r1", "bob");
    ASSERT_EQ(0, h.join(a));
    ASSERT_EQ(0, h.join(b));
    EXPECT_TRUE(waitUntil([&] { return lists(a.room, "bob") && lists(b.room, "alice"); }));
  }
}

// The room server's address as the service hands it out: HOST:PORT, an
// IPv6 address in brackets; port 80 when none is given, a path after it no
// part of it. An IPv6 address without brackets is refused with words: in
// "::1:9000" the port cannot be told from the address, which is one itself.
TEST(RoomServerAddress, IsReadAsTheServiceWritesIt) {
  // A missing port means 80, but a colon promises one: "host:" and "[::1]:" are refused, as are 0,
  // 99999 and letters. After a closing bracket only a port or a path may follow, so "[::1]x" is
  // refused too.
  const struct {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  } rows[] = {
      {"127.0.0.1:7000", "127.0.0.1", 7000},
      {"mcu.example:9000/room", "mcu.example", 9000},
      {"mcu.example", "mcu.example", 80},
      {"mcu.example/room", "mcu.example", 80},
      {"[::1]:9000", "::1", 9000},
      {"[::1]:9000/room", "::1", 9000},
      {"[::1]", "::1", 80},
      {"[fe80::1:2]:443", "fe80::1:2", 443},
      {"::1:9000", nullptr, 0},
      {"::1", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[::1]:", nullptr, 0},
      {"[::1]:99999", nullptr, 0},
      {"[::1]x", nullptr, 0},
      {"host:", nullptr, 0},
      {"host:abc", nullptr, 0},
      {"host:0", nullptr, 0},
      {":9000", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    rtcimp::McuAddress out;
    // A marker: a refused text must leave the result untouched, so this value has to survive.
    out.host = "unset";
    // An empty answer means success; anything else is the reason for the refusal.
    const std::string wrong = rtcimp::ParseMcuAddress(r.text, &out);
    if (r.host) {
      EXPECT_EQ("", wrong);
      EXPECT_EQ(r.host, out.host);
      EXPECT_EQ(r.port, out.port);
    } else {
      EXPECT_NE("", wrong);
      EXPECT_EQ("unset", out.host);
    }
  }
}

// A room server named without brackets around its IPv6 address is not
// guessed at: the join fails as for an address that cannot be connected to,
// and the log says why.
TEST(RoomServerAddress, AnUnbracketedIpv6AddressFailsTheJoinSayingWhy) {
  RoomHarness::Options options;
  options.startRoomServer = false;
  options.roomServerAddress = "::1:9000";
  RoomHarness h(options);
  // In place before the join, whose log line is looked for at the end.
  zmttest::LogCapture logs;
  auto& a = h.addClient("r1", "alice");
  EXPECT_EQ(1032, h.join(a));
  EXPECT_TRUE(logs.contains("the room-server address ::1:9000 is malformed: an IPv6 address goes in brackets"));
}

// The program pings a member it has not heard from and takes one that stays
// silent for gone: the SDK answers, so members that say nothing stay joined
// past the silence time (the program's own real-time clock). The program
// pings every 100 ms, so an answer may take nearly the whole 3 s silence
// time, however loaded the machine, and still count.
TEST(RoomJoinProcess, QuietMembersAnswerTheProgramsKeepaliveAndStay) {
  zmttest::TicketSecretFile secret;
  zmttest::ChildProcess server;
  char dir[] = "/tmp/zmt-keepalive-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string logPath = std::string(dir) + "/roomserver.log";
  // The shell is there only to send the program's stderr to a file. "sh" becomes $0 and the log
  // path $1; shift drops the path, so "$@" is the program with its options. exec then puts the
  // program in the shell's place, so the child that is stopped later is the room server itself.
  const int port = zmttest::startListening(
      server, {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh", logPath, ZMT_ROOMSERVER_PROGRAM,
               "--port", "0", "--ticket-secret-file", secret.path(), "--silence-ms", "3000", "--ping-ms", "100",
               "--grace-ms", "0"});
  ASSERT_GT(port, 0) << server.failure();
  RoomHarness::Options options;
  options.startRoomServer = false;
  options.roomServerAddress = "127.0.0.1:" + std::to_string(port);
  options.ticketSecret = secret.secret();
  RoomHarness h(options);
  auto& a = h.addClient("r1", "alice");
  auto& b = h.addClient("r1", "bob");
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, h.join(b));
  ASSERT_TRUE(waitUntil([&] { return lists(a.room, "bob") && lists(b.room, "alice"); }));
  // Noted before the wait: a connection that was lost and restored in between would look joined
  // again at the end but would have added a status call.
  const size_t statuses = a.listener.count("onConnectionStatus");
  // One and a half silence times of the program pass in real time after the
  // members' last own word; the SDK's clock stands.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_EQ(rtcimp::cs_joinComplete, imp(a.room)->clientState());
  EXPECT_EQ(rtcimp::cs_joinComplete, imp(b.room)->clientState());
  EXPECT_TRUE(lists(a.room, "bob"));
  EXPECT_TRUE(lists(b.room, "alice"));
  EXPECT_EQ(statuses, a.listener.count("onConnectionStatus"));
  // Stopped before its log is read, so that the file is complete.
  server.stop();
  std::ifstream in(logPath);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The log must not show that the server took a member for silent or that anyone came back by
  // rejoining, which the members' final state alone could hide.
  EXPECT_EQ(std::string::npos, log.find("silent for")) << log;
  EXPECT_EQ(std::string::npos, log.find("as=rejoin")) << log;
  std::remove(logPath.c_str());
  rmdir(dir);
}

// ---- room tickets: the service signs, the room server admits only them

TEST(RoomJoinTickets, BothRoadsPresentTheTicketTheServiceGave) {
  for (bool cluster : {false, true}) {
    SCOPED_TRACE(cluster ? "cluster road" : "key road");
    RoomHarness::Options options;
    options.cluster = cluster;
    options.ticketSecret = "a secret of this test, 32 bytes!";
    RoomHarness h(options);
    auto& a = h.addClient("r1", "alice");
    // A different room from alice's, so on the key road tickets that name no room are used for two
    // rooms.
    auto& b = h.addClient("r2", "bob");
    ASSERT_EQ(0, h.join(a));
    ASSERT_EQ(0, h.join(b));
    const std::string ticket = inviteBody(invitesOf(h, h.connOf(a)).at(0)).access_tocken();
    zmtserver::RoomTicket t;
    // Verified with the secret the service signs with, so a token that merely looks like a ticket
    // would not pass.
    ASSERT_EQ(zmtserver::TicketStatus::kValid,
              zmtserver::TicketKey(options.ticketSecret).verify(ticket, zmtserver::unixSeconds(), &t));
    // The cluster look-up is made for one room and its ticket names that room. On the key road the
    // ticket's room is empty.
    EXPECT_EQ(cluster ? "r1" : "", t.room);
    // The ticket is what the service issued, not the engine's own access token.
    EXPECT_NE(static_cast<rtcimp::ZMTEngineImp*>(h.engine)->getAccessToken(), ticket);
  }
}

TEST(RoomJoinTickets, ARoomServerThatDoesNotTrustTheServiceRefusesTheJoin) {
  RoomHarness::Options options;
  options.ticketSecret = "the service's secret, 32 bytes!!";
  RoomHarness h(options);
  // The service has this port in the address it hands out, so the server must come back on the
  // same one after its secret has been changed. Otherwise the join would fail to connect instead
  // of being refused with 401.
  const int port = h.port();
  h.server.stop();
  h.server.setTicketSecret("another deployment's secret.....");
  ASSERT_EQ(port, h.server.start(port));
  auto& a = h.addClient("r1", "alice");
  EXPECT_EQ(401, h.join(a));
  EXPECT_TRUE(h.server.members("r1").empty());
}

}  // namespace

namespace {

// ---- malformed answers fail the join with 1027

struct BadAnswer {
  // Used as the test's name, so it must be unique and free of blanks.
  const char* name;
  room_pdu::RoomPduType type;
  std::string body;
};

// Reports success but names no node; without an id of its own the client cannot count as joined.
std::string answerWithoutNode() {
  room_pdu::InviteRoomRep1 rep;
  rep.set_id(0);
  rep.set_result(0);
  return rep.SerializeAsString();
}

std::string answerWithNode(int node) {
  room_pdu::InviteRoomRep1 rep;
  rep.set_id(0);
  rep.set_result(0);
  rep.set_node_id(node);
  return rep.SerializeAsString();
}

class RoomJoinBadAnswer : public ::testing::TestWithParam<BadAnswer> {};

TEST_P(RoomJoinBadAnswer, FailsTheJoinWith1027) {
  const BadAnswer& c = GetParam();
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // The server keeps silent on its own, so the packet sent below is the only answer the join gets.
  const int conn = h.startUnansweredJoin(a);
  ASSERT_NE(0, conn);
  ASSERT_TRUE(h.server.sendPacket(conn, c.type, c.body, 0, 0));
  EXPECT_EQ(1027, a.listener.waitCall(1, "onJoinResult").result);
  // The room is back in its first state and not stuck in joining.
  EXPECT_EQ(rtcimp::cs_init, imp(a.room)->clientState());
  EXPECT_FALSE(a.room->isWorking());
}

// The first row cuts a good answer off after three bytes. The byte strings are given with their
// lengths, because one of them contains a zero byte that would otherwise end it early. An explicit
// node 0 is refused just like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Answers, RoomJoinBadAnswer,
    ::testing::Values(BadAnswer{"truncatedInvitation", room_pdu::INVITE_ROOM_REP1, answerWithNode(3).substr(0, 3)},
                      BadAnswer{"invitationWithoutNode", room_pdu::INVITE_ROOM_REP1, answerWithoutNode()},
                      BadAnswer{"invitationWithNodeZero", room_pdu::INVITE_ROOM_REP1, answerWithNode(0)},
                      BadAnswer{"openAnswerWithoutResult", room_pdu::OPEN_REP, std::string("\x08\x00", 2)},
                      BadAnswer{"garbage", room_pdu::INVITE_ROOM_REP1, std::string("\xff\xff\xff", 3)}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST(RoomJoin, AnOpenAnswerLeadsToASecondInvitation) {
  RoomHarness h;
  // The server sends an open answer with result 0 ahead of its answer to the invitation, and the
  // client invites again because of it.
  h.server.setOpenRepBeforeInvite(0);
  auto& a = h.addClient("r1", "alice");
  ASSERT_EQ(0, h.join(a));
  ASSERT_TRUE(h.server.waitForPacket(h.connOf(a), room_pdu::INVITE_ROOM_REQ1, 2));
  // Gives a possible second result time to arrive: two invitations must still lead to a single
  // onJoinResult.
  h.settle();
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, a.listener.count("onJoinResult"));
  EXPECT_TRUE(a.room->isWorking());
}

TEST(RoomJoin, ARefusedOpenAnswerFailsTheJoinWithItsResult) {
  RoomHarness h;
  // With a result other than 0 the open answer ends the join, and its code is passed on unchanged.
  h.server.setOpenRepBeforeInvite(605);
  auto& a = h.addClient("r1", "alice");
  EXPECT_EQ(605, h.join(a));
}

TEST(RoomJoin, ARefusedInvitationFailsTheJoinWithItsResult) {
  RoomHarness h;
  // The last argument is the code with which the server refuses a wrong password.
  h.server.setRoomPassword("r1", "right", 1008);
  auto& a = h.addClient("r1", "alice");
  EXPECT_EQ(1008, h.join(a, "wrong"));
  EXPECT_EQ(rtcimp::cs_init, imp(a.room)->clientState());
  // The refusal leaves the room usable: the same object joins with the right password.
  EXPECT_EQ(0, h.join(a, "right"));
}

// A leave with nothing joined (before any join, or after a failed one, or
// both) unbinds the modules; the next join binds them again, so the modules
// made beforehand serve the joined room.
TEST(RoomJoin, TheModulesServeAfterALeaveBeforeOrAfterAFailedJoin) {
  // Each flag switches on one step, taken in this order before the join that must succeed.
  struct Case {
    const char* name;
    bool leaveFirst;
    bool failFirst;
    bool leaveAfterFailure;
  };
  const Case cases[] = {
      {"leave before the join", true, false, false},
      {"leave after a failed join", false, true, true},
      {"leave before and after a failed join", true, true, true},
      {"a failed join without a leave", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomHarness h;
    h.server.setRoomPassword("r1", "right", 1008);
    auto& a = h.addClient("r1", "alice");
    // Both modules are fetched before anything is joined and are not fetched again for use: these
    // very pointers have to work after the last join.
    qorin::zmt::IMChat* chat = qorin::zmt::IMChat::getChat(a.room);
    qorin::zmt::IMUserManager* users = qorin::zmt::IMUserManager::getUserManager(a.room);
    ASSERT_NE(nullptr, chat);
    if (c.leaveFirst) {
      EXPECT_EQ(0, a.room->leave(0));
    }
    if (c.failFirst) {
      EXPECT_EQ(1008, h.join(a, "wrong"));
    }
    if (c.leaveAfterFailure) {
      EXPECT_EQ(0, a.room->leave(0));
    }
    ASSERT_EQ(0, h.join(a, "right"));
    EXPECT_EQ(chat, qorin::zmt::IMChat::getChat(a.room));
    // The same pointer is not enough, as a module could have stayed unbound. Its room, a send that
    // answers 0 and the own user id show that it serves the joined room.
    EXPECT_EQ(a.room, chat->getRoom());
    EXPECT_EQ(0, chat->sendPublicMessage("hello"));
    EXPECT_EQ("alice", users->getSelfUserId());
  }
}

TEST(RoomJoin, TokensAndThePasswordAreNeverLogged) {
  // Made before the harness, so the engine's start is searched as well as the join and the leave.
  zmttest::LogCapture log;
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // The password and token are unusual strings, so a hit in the log can only be the secret itself.
  ASSERT_EQ(0, a.room->join(h.userOf(a), "pass-7c1f", nullptr, "token-e4a9"));
  ASSERT_TRUE(waitUntil([&] { return a.listener.count("onJoinResult") == 1; }));
  ASSERT_EQ(0, a.room->leave(0));
  const std::string engineToken = static_cast<rtcimp::ZMTEngineImp*>(h.engine)->getAccessToken();
  // Shows that the token given to join() was really taken over. Otherwise the search below would
  // look for a token that was never in use and prove nothing.
  ASSERT_EQ("token-e4a9", engineToken);
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(std::string::npos, line.find("pass-7c1f")) << line;
    EXPECT_EQ(std::string::npos, line.find("token-e4a9")) << line;
  }
}

}  // namespace
}  // namespace room_join_test
