// The room server's membership without sockets: every road out of a room as
// a table of what it does, and the admission cases of rejoins and duplicates.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "roomserver/membership.h"

namespace {

using zmtserver::Invitation;
using zmtserver::Membership;
using zmtserver::Outbox;
using zmtserver::Role;

constexpr int kAlice = 1, kBob = 2, kCarol = 3;  // connections (and nodes, as they join in order)

// A membership with deterministic room tokens and clock, and the packets its members send.
struct Rooms {
  Rooms()
      : m(zmtserver::RoomLimits(), [this] { return "token" + std::to_string(++tokens); }, [] { return int64_t(1000); }) {}

  Invitation invite(const std::string& room, const std::string& user, const std::string& ticket, int node = 0,
                    Role role = Role::kAttendee) {
    Invitation inv;
    inv.roomId = room;
    inv.userId = user;
    inv.userName = "name-" + user;
    inv.accessToken = ticket;
    inv.nodeId = node;
    inv.role = role;
    return inv;
  }
  Membership::Admitted admit(int conn, const Invitation& inv) {
    Outbox out;
    return m.admit(conn, inv, &out);
  }
  // alice (host by her ticket), bob and carol in r1, in that order.
  void threeMembers() {
    ASSERT_EQ(1, admit(kAlice, invite("r1", "alice", "ticket-a", 0, Role::kHost)).node);
    ASSERT_EQ(2, admit(kBob, invite("r1", "bob", "ticket-b")).node);
    ASSERT_EQ(3, admit(kCarol, invite("r1", "carol", "ticket-c")).node);
  }
  room_pdu::Packet packet(room_pdu::RoomPduType type, const std::string& body, int src, int dst) {
    room_pdu::Packet p;
    p.set_type(type);
    p.set_src(src);
    p.set_dst(dst);
    p.set_body(body);
    return p;
  }
  room_pdu::Packet userMsg(int node, room_pdu::UserMsgOpt opt, int src) {
    room_pdu::UserMsg msg;
    msg.set_node_id(node);
    msg.set_opt(opt);
    msg.set_reason(0);
    return packet(room_pdu::USER_MSG, msg.SerializeAsString(), src, 0);
  }
  room_pdu::Packet kick(int from, int target, int reason) {
    room_pdu::UserMsg inner;
    inner.set_node_id(from);
    inner.set_opt(room_pdu::kickoff);
    inner.set_reason(reason);
    room_pdu::UserIndiction ind;
    ind.set_operator_id(from);
    ind.set_type(room_pdu::USER_MSG);
    ind.set_body(inner.SerializeAsString());
    return packet(room_pdu::USER_INDICTION, ind.SerializeAsString(), from, target);
  }

  int tokens = 0;
  Membership m;
};

class MembershipTest : public ::testing::Test, public Rooms {};

// What an outbox told each connection about node.
struct Told {
  int departures = 0;   // USER_MSG leave/kickoff naming the node (its own or the server's)
  int kickouts = 0;     // server kick-outs naming it
  int kickReason = -1;
  int indications = 0;  // relayed kick indications
  int closeRoom = 0;
};

std::map<int, Told> toldAbout(const Outbox& out, int node) {
  std::map<int, Told> told;
  for (const Outbox::Send& s : out.sends) {
    if (s.packet.type() == room_pdu::USER_MSG) {
      room_pdu::UserMsg msg;
      msg.ParseFromString(s.packet.body());
      if (msg.node_id() != node) continue;
      if (msg.opt() == room_pdu::server_kickoff) {
        ++told[s.connId].kickouts;
        told[s.connId].kickReason = msg.reason();
      } else {
        ++told[s.connId].departures;
      }
    } else if (s.packet.type() == room_pdu::USER_INDICTION && s.packet.dst() == node) {
      ++told[s.connId].indications;
    } else if (s.packet.type() == room_pdu::CLOSE_ROOM_MSG) {
      ++told[s.connId].closeRoom;
    }
  }
  return told;
}

// Every road of bob (node 2) out of r1: one step, the room told once.
TEST_F(MembershipTest, EveryRoadOutErasesForgetsLetsGoOfMediaAndTellsTheRoomOnce) {
  struct Road {
    const char* name;
    std::function<void(Rooms&, Outbox*)> take;
    bool kickout;      // bob's connection hears the server's kick-out
    int reason;
    bool indication;   // bob's connection gets the host's kick relayed
    bool closed;       // bob's connection closes (after what is queued)
    bool toldByServer; // the others hear it from node 0 (else from bob's own leave)
  };
  const Road roads[] = {
      {"its own leave", [](Rooms& t, Outbox* o) { t.m.packet(kBob, t.userMsg(2, room_pdu::leave, 2), o); },
       false, 0, false, false, false},
      {"its kick acknowledgement",
       [](Rooms& t, Outbox* o) { t.m.packet(kBob, t.userMsg(2, room_pdu::kickoff, 2), o); }, false, 0, false,
       false, false},
      {"the end of its grace",
       [](Rooms& t, Outbox* o) {
         Outbox drop;
         t.m.connectionClosed(kBob, &drop);
         ASSERT_EQ(1u, drop.graces.size());
         ASSERT_EQ(3u, t.m.members("r1").size());  // still listed while it waits
         t.m.graceEnded("r1", 2, drop.graces[0].serial, o);
       },
       false, 0, false, false, true},
      {"a kick by the host", [](Rooms& t, Outbox* o) { t.m.packet(kAlice, t.kick(1, 2, 7), o); }, false, 7,
       true, true, true},
      {"the server's kick", [](Rooms& t, Outbox* o) { t.m.serverKick(kBob, 9, o); }, true, 9, false, true,
       true},
      {"switching rooms", [](Rooms& t, Outbox* o) { t.m.admit(kBob, t.invite("r2", "bob", "ticket-b"), o); },
       false, 0, false, false, true},
      {"a newer session of its user id",
       [](Rooms& t, Outbox* o) { t.m.admit(9, t.invite("r1", "bob", "ticket-b2"), o); }, true, 804, false,
       true, true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Rooms t;
    t.threeMembers();
    ASSERT_FALSE(t.m.roomToken("r1", 2).empty());
    Outbox out;
    road.take(t, &out);
    EXPECT_EQ(nullptr, [&]() -> const zmtserver::Member* {
      for (const auto& mem : t.m.members("r1"))
        if (mem.nodeId == 2) return &mem;
      return nullptr;
    }()) << "erased";
    EXPECT_TRUE(t.m.roomToken("r1", 2).empty()) << "token forgotten";
    EXPECT_FALSE(t.m.tokenMatches("r1", 2, "token2"));
    ASSERT_EQ(1u, out.releases.size());
    EXPECT_EQ(std::make_pair(std::string("r1"), 2), out.releases[0]) << "media let go";
    auto told = toldAbout(out, 2);
    for (int conn : {kAlice, kCarol}) EXPECT_EQ(1, told[conn].departures) << "told once: conn " << conn;
    EXPECT_EQ(0, told[kBob].departures);
    EXPECT_EQ(road.kickout ? 1 : 0, told[kBob].kickouts);
    if (road.kickout) {
      EXPECT_EQ(road.reason, told[kBob].kickReason);
    }
    EXPECT_EQ(road.indication ? 1 : 0, told[kBob].indications);
    const bool closed = std::find(out.closes.begin(), out.closes.end(), kBob) != out.closes.end();
    EXPECT_EQ(road.closed, closed);
    int fromServer = 0;
    for (const auto& s : out.sends)
      if (s.packet.type() == room_pdu::USER_MSG && s.connId != kBob && s.packet.src() == 0) ++fromServer;
    EXPECT_EQ(road.toldByServer ? 2 : 0, fromServer);
    EXPECT_FALSE(out.logs.empty());
  }
}

TEST_F(MembershipTest, AKickFromAnAttendeeOrNamingNobodyIsDroppedAndLogged) {
  threeMembers();
  for (const auto& p : {kick(3, 2, 1), kick(1, 42, 1), kick(1, 1, 1)}) {
    Outbox out;
    m.packet(p.src() == 3 ? kCarol : kAlice, p, &out);
    EXPECT_TRUE(out.sends.empty());
    EXPECT_TRUE(out.releases.empty());
    ASSERT_EQ(1u, out.logs.size());
    EXPECT_EQ(0u, out.logs[0].find("kick-dropped"));
  }
  EXPECT_EQ(3u, m.members("r1").size());
}

// Every order a member gives another, by the roles of giver and target: a
// host or owner gives orders to members of its own rank or below, an
// attendee to nobody, and nobody to a member that outranks it (a host does
// not kick the owner, revoke its ticket, or open or close its devices). A
// refused order changes nothing, reaches nobody and is logged.
TEST_F(MembershipTest, AnOrderGoesOnlyFromAHostOrOwnerToAMemberThatDoesNotOutrankIt) {
  using R = Role;
  const struct {
    Role giver, target;
    bool carried;
  } rows[] = {
      {R::kAttendee, R::kAttendee, false}, {R::kAttendee, R::kHost, false}, {R::kAttendee, R::kOwner, false},
      {R::kHost, R::kAttendee, true},      {R::kHost, R::kHost, true},      {R::kHost, R::kOwner, false},
      {R::kOwner, R::kAttendee, true},     {R::kOwner, R::kHost, true},     {R::kOwner, R::kOwner, true},
  };
  auto device = [](room_pdu::RoomPduType type, room_pdu::ResourceOpt opt) {
    return [type, opt](Rooms& t, int from, int target) {
      room_pdu::ResourceIndiction msg;
      msg.set_resource_id("device");
      msg.set_opt(opt);
      msg.set_owner_id(target);
      msg.set_operator_id(from);
      return t.packet(type, msg.SerializeAsString(), from, target);
    };
  };
  const struct {
    const char* name;
    std::function<room_pdu::Packet(Rooms&, int, int)> make;
    bool kick;
  } orders[] = {
      {"kick", [](Rooms& t, int from, int target) { return t.kick(from, target, 6); }, true},
      {"camera closed", device(room_pdu::VIDEO_INDICTION, room_pdu::unpub), false},
      {"camera opened", device(room_pdu::VIDEO_INDICTION, room_pdu::pub), false},
      {"microphone closed", device(room_pdu::AUDIO_INDICTION, room_pdu::unpub), false},
      {"microphone muted", device(room_pdu::AUDIO_INDICTION, room_pdu::mute), false},
      {"microphone opened", device(room_pdu::AUDIO_INDICTION, room_pdu::pub), false},
  };
  for (const auto& row : rows) {
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(zmtserver::roleName(row.giver)) + " to " + zmtserver::roleName(row.target) + ": " +
                   order.name);
      Rooms t;
      ASSERT_EQ(1, t.admit(kAlice, t.invite("r1", "giver", "ticket-g", 0, row.giver)).node);
      ASSERT_EQ(2, t.admit(kBob, t.invite("r1", "target", "ticket-t", 0, row.target)).node);
      const room_pdu::Packet given = order.make(t, 1, 2);
      Outbox out;
      t.m.packet(kAlice, given, &out);
      int reached = 0;  // the order as it reached the target's connection
      for (const Outbox::Send& s : out.sends) reached += s.connId == kBob && s.packet.type() == given.type();
      EXPECT_EQ(row.carried ? 1 : 0, reached);
      if (!row.carried) {
        EXPECT_TRUE(out.sends.empty());
        EXPECT_EQ(1u, out.logs.size());
        if (!out.logs.empty()) {
          EXPECT_EQ(0u, out.logs[0].find(order.kick ? "kick-dropped" : "dropped")) << out.logs[0];
        }
      }
      const bool present = t.m.connectionOf("r1", 2) == kBob;
      EXPECT_EQ(!(row.carried && order.kick), present);
      // A kick revokes the target's ticket, under any user id; a refused one does not.
      if (order.kick) {
        EXPECT_EQ(row.carried ? 401 : 0, t.admit(9, t.invite("r1", "someone", "ticket-t")).code);
      }
    }
  }
}

// Orders no member gives, whatever its rank: a role, privilege or status
// change of another member, or its leave or kick-out told in its name. Even
// the owner's to an attendee are dropped, reach nobody and are logged.
TEST_F(MembershipTest, NoMemberChangesAnothersRoleOrSpeaksForItsLeave) {
  ASSERT_EQ(1, admit(kAlice, invite("r1", "owner", "ticket-o", 0, Role::kOwner)).node);
  ASSERT_EQ(2, admit(kBob, invite("r1", "bob", "ticket-b")).node);
  room_pdu::UpdateUserRoleMsg role;
  role.set_node_id(2);
  role.set_old(room_pdu::attendee);
  role.set_new_(room_pdu::host);
  room_pdu::UpdateUserRolePriviledgeMsg privileges;
  privileges.set_node_id(2);
  privileges.set_old(0);
  privileges.set_new_(1);
  room_pdu::UpdateUserStatusMsg status;
  status.set_node_id(2);
  status.set_old(room_pdu::online);
  status.set_new_(room_pdu::online);
  const room_pdu::Packet orders[] = {
      packet(room_pdu::UPDATE_USER_ROLE_MSG, role.SerializeAsString(), 1, 2),
      packet(room_pdu::UPDATA_USER_ROLE_PRIVILEDGE_MSG, privileges.SerializeAsString(), 1, 2),
      packet(room_pdu::UPDATE_USER_STATUS_MSG, status.SerializeAsString(), 1, 0),
      userMsg(2, room_pdu::leave, 1),
      userMsg(2, room_pdu::kickoff, 1),
      userMsg(2, room_pdu::server_kickoff, 1),
  };
  for (const auto& p : orders) {
    SCOPED_TRACE(p.type());
    Outbox out;
    EXPECT_EQ(Membership::Relay::kDropped, m.packet(kAlice, p, &out));
    EXPECT_TRUE(out.sends.empty());
    EXPECT_EQ(1u, out.logs.size());
    EXPECT_EQ(kBob, m.connectionOf("r1", 2));
  }
}

// A room that names its owner (and a host) gives the user ids vouched for
// those ranks: the named host's orders do not reach the named owner.
TEST_F(MembershipTest, TheRoomsNamedOwnerOutranksItsNamedHost) {
  m.setRoomHosts("r1", "hostid", "ownerid");
  Invitation owner = invite("r1", "ownerid", "ticket-o");
  owner.userVouched = true;
  Invitation host = invite("r1", "hostid", "ticket-h");
  host.userVouched = true;
  ASSERT_EQ(1, admit(kAlice, owner).node);
  ASSERT_EQ(2, admit(kBob, host).node);
  ASSERT_EQ(3, admit(kCarol, invite("r1", "carol", "ticket-c")).node);
  Outbox refused;
  m.packet(kBob, kick(2, 1, 1), &refused);
  EXPECT_TRUE(refused.sends.empty());
  EXPECT_EQ(kAlice, m.connectionOf("r1", 1));
  Outbox carried;
  m.packet(kBob, kick(2, 3, 1), &carried);
  EXPECT_EQ(0, m.connectionOf("r1", 3));
  m.packet(kAlice, kick(1, 2, 1), &carried);
  EXPECT_EQ(0, m.connectionOf("r1", 2));
  EXPECT_EQ(1u, m.members("r1").size());
}

// A target that joined before the host learnt of it from the server's list,
// which names it host: the host's kick reaches it as the host sent it.
TEST_F(MembershipTest, ATargetThatJoinedBeforeTheHostHearsItsKickAsSent) {
  ASSERT_EQ(1, admit(kBob, invite("r1", "bob", "ticket-b")).node);
  Outbox joining;
  ASSERT_EQ(2, m.admit(kAlice, invite("r1", "alice", "ticket-a", 0, Role::kHost), &joining).node);
  int listedHost = 0;
  for (const Outbox::Send& s : joining.sends) {
    if (s.connId != kBob || s.packet.type() != room_pdu::USER_INFO_MSG) continue;
    room_pdu::UserInfoMsg list;
    ASSERT_TRUE(list.ParseFromString(s.packet.body()));
    for (const auto& u : list.user()) listedHost += u.user_id() == "alice" && u.role() == room_pdu::host;
  }
  EXPECT_EQ(1, listedHost);
  Outbox out;
  m.packet(kAlice, kick(2, 1, 5), &out);
  auto told = toldAbout(out, 1);
  EXPECT_EQ(1, told[kBob].indications);
  EXPECT_EQ(0, told[kBob].kickouts);
}

// A second login of a user id replaces the older session unless that one
// holds a higher role: an attendee never evicts a host or an owner.
TEST_F(MembershipTest, ADuplicateLoginReplacesOnlyASessionOfNoHigherRole) {
  const struct {
    Role older, newer;
    bool replaced;
  } rows[] = {
      {Role::kAttendee, Role::kAttendee, true}, {Role::kAttendee, Role::kHost, true},
      {Role::kHost, Role::kHost, true},         {Role::kHost, Role::kAttendee, false},
      {Role::kOwner, Role::kHost, false},       {Role::kOwner, Role::kAttendee, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(zmtserver::roleName(r.older)) + " then " + zmtserver::roleName(r.newer));
    Rooms t;
    ASSERT_EQ(1, t.admit(kCarol, t.invite("r1", "carol", "ticket-c")).node);
    ASSERT_EQ(2, t.admit(kAlice, t.invite("r1", "dup", "ticket-1", 0, r.older)).node);
    const auto got = t.admit(kBob, t.invite("r1", "dup", "ticket-2", 0, r.newer));
    EXPECT_EQ(r.replaced ? 0 : 401, got.code);
    EXPECT_EQ(r.replaced ? kBob : kAlice, t.m.connectionOf("r1", r.replaced ? 3 : 2));
    EXPECT_EQ(2u, t.m.members("r1").size());
  }
}

TEST_F(MembershipTest, ClosingTheRoomTellsEachMemberAndForgetsTheRoom) {
  threeMembers();
  Outbox out;
  m.closeRoom("r1", &out);
  for (int conn : {kAlice, kBob, kCarol}) {
    EXPECT_EQ(1, toldAbout(out, 0)[conn].closeRoom) << conn;
    EXPECT_NE(out.closes.end(), std::find(out.closes.begin(), out.closes.end(), conn)) << conn;
  }
  EXPECT_EQ(3u, out.releases.size());
  EXPECT_FALSE(m.hasRoom("r1"));
}

TEST_F(MembershipTest, AnEmptyRoomIsForgottenWithItsData) {
  ASSERT_EQ(1, admit(kAlice, invite("r1", "alice", "t")).node);
  room_pdu::RoomDataInfo data;
  data.set_room_id("r1");
  auto* kv = data.add_kvs();
  kv->set_key("k");
  kv->set_value("v");
  Outbox out;
  m.packet(kAlice, packet(room_pdu::ROOM_DATA_INFO, data.SerializeAsString(), 1, 0), &out);
  EXPECT_EQ(1u, m.roomData("r1").size());
  m.packet(kAlice, userMsg(1, room_pdu::leave, 1), &out);
  EXPECT_FALSE(m.hasRoom("r1"));
  EXPECT_EQ(0u, m.roomCount());
  EXPECT_EQ(1, admit(kAlice, invite("r1", "alice", "t")).node);
  EXPECT_TRUE(m.roomData("r1").empty());
}

// A rejoin names a node and user id that every member knows: it keeps the
// node only with what that node was given.
TEST_F(MembershipTest, ARejoinKeepsItsNodeOnlyWithWhatThatNodeWasGiven) {
  struct Case {
    const char* name;
    std::string user;
    std::function<std::string(Rooms&)> credential;
    int node;  // expected: the node, or -code
    bool victimUndisturbed;
  };
  const Case cases[] = {
      {"the same ticket", "bob", [](Rooms&) { return std::string("ticket-b"); }, 2, false},
      {"its room token", "bob", [](Rooms& t) { return t.m.roomToken("r1", 2); }, 2, false},
      {"another valid ticket", "bob", [](Rooms&) { return std::string("ticket-x"); }, -402, true},
      {"another user's node", "mallory", [](Rooms&) { return std::string("ticket-x"); }, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rooms t;
    t.threeMembers();
    const std::string bobToken = t.m.roomToken("r1", 2);
    Outbox out;
    const auto got = t.m.admit(9, t.invite("r1", c.user, c.credential(t), 2), &out);
    EXPECT_EQ(c.node, got.code ? -got.code : got.node);
    if (c.victimUndisturbed) {
      EXPECT_EQ(kBob, t.m.connectionOf("r1", 2));
      EXPECT_EQ(bobToken, t.m.roomToken("r1", 2));
      EXPECT_EQ(toldAbout(out, 2)[kBob].kickouts, 0);
      EXPECT_TRUE(std::find(out.closes.begin(), out.closes.end(), kBob) == out.closes.end());
    } else {
      // The same member came back on a new connection: the stale one goes.
      EXPECT_EQ(9, t.m.connectionOf("r1", 2));
      EXPECT_NE(out.closes.end(), std::find(out.closes.begin(), out.closes.end(), kBob));
      EXPECT_EQ(3u, t.m.members("r1").size());
    }
  }
}

TEST_F(MembershipTest, ADuplicateUserIdIsListedOnceAndAKickedCredentialStaysOut) {
  threeMembers();
  Outbox out;
  ASSERT_EQ(4, m.admit(9, invite("r1", "bob", "ticket-b2"), &out).node);
  int listed = 0;
  for (const auto& mem : m.members("r1")) listed += mem.userId == "bob";
  EXPECT_EQ(1, listed);
  EXPECT_EQ(9, m.connectionOf("r1", 4));
  // The newcomer is announced after the old session's leave.
  size_t leaveAt = 0, joinAt = 0;
  for (size_t i = 0; i < out.sends.size(); ++i) {
    if (out.sends[i].connId != kAlice) continue;
    if (out.sends[i].packet.type() == room_pdu::USER_MSG) leaveAt = i;
    if (out.sends[i].packet.type() == room_pdu::USER_INFO_MSG) joinAt = i;
  }
  EXPECT_LT(leaveAt, joinAt);
  // The host kicks the new bob: that credential brings nobody back, under
  // any user id; another credential can.
  Outbox kicked;
  m.packet(kAlice, kick(1, 4, 1), &kicked);
  EXPECT_EQ(401, admit(10, invite("r1", "bob", "ticket-b2")).code);
  EXPECT_EQ(401, admit(10, invite("r1", "carl", "ticket-b2")).code);
  EXPECT_EQ(0, admit(11, invite("r1", "bob", "ticket-b3")).code);
}

TEST_F(MembershipTest, ASecondInvitationOnTheSameConnectionKeepsTheNodeWithANewToken) {
  threeMembers();
  const std::string before = m.roomToken("r1", 2);
  EXPECT_EQ(2, admit(kBob, invite("r1", "bob", "ticket-b")).node);
  EXPECT_NE(before, m.roomToken("r1", 2));
  EXPECT_EQ(3u, m.members("r1").size());
}

TEST_F(MembershipTest, AFullRoomRefusesAndARefusalChangesNothing) {
  zmtserver::RoomLimits limits;
  limits.membersPerRoom = 2;
  Membership small(limits, [] { return std::string("t"); }, [] { return int64_t(0); });
  Outbox out;
  EXPECT_EQ(0, small.admit(1, invite("r1", "a", "x"), &out).code);
  EXPECT_EQ(0, small.admit(2, invite("r1", "b", "x"), &out).code);
  Outbox refused;
  EXPECT_EQ(507, small.admit(3, invite("r1", "c", "x"), &refused).code);
  ASSERT_EQ(1u, refused.sends.size());
  EXPECT_EQ(3, refused.sends[0].connId);
  EXPECT_TRUE(refused.releases.empty());
  EXPECT_EQ(2u, small.members("r1").size());
  // A newer session of a member still fits.
  EXPECT_EQ(0, small.admit(3, invite("r1", "b", "y"), &out).code);
}

}  // namespace
