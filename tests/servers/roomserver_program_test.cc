// zmt_roomserver as its own process against hostile peers: memory that stays
// flat, bounds with their log lines, tickets, takeovers, kicks, duplicate
// logins and switching rooms, all seen from the outside.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "deployment.h"
#include "mediapeer.h"
#include "rawsignal.h"
#include "setupfailed.h"
#include "wait.h"
#include "zmtbase/mediaframe.h"

namespace {

using serverstest::RawSignal;
using zmtserver::Role;
namespace mf = rtcbase::mediaframe;

class RoomServerProgram : public ::testing::Test {
 protected:
  RoomServerProgram() {
    char dir[] = "/tmp/zmt-roomserver-XXXXXX";
    if (mkdtemp(dir)) logPath_ = std::string(dir) + "/roomserver.log";
  }
  ~RoomServerProgram() override {
    program.stop();
    std::remove(logPath_.c_str());
    rmdir(logPath_.substr(0, logPath_.rfind('/')).c_str());
  }

  // Starts the program (its log in a file, so a busy log never blocks it);
  // shell runs first in the shell that starts it (a ulimit).
  void start(std::vector<std::string> extra = {}, const std::string& shell = "") {
    std::vector<std::string> argv = {"/bin/sh", "-c", shell + " log=$1; shift; exec \"$@\" 2>\"$log\"", "sh",
                                     logPath_, ZMT_ROOMSERVER_PROGRAM, "--port", "0", "--ticket-secret-file",
                                     secret.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    port = zmttest::startListening(program, argv);
    ASSERT_GT(port, 0);
  }
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool logged(const std::string& part, int timeoutMs = 5000) const {
    return zmttest::waitUntil([&] { return log().find(part) != std::string::npos; }, timeoutMs);
  }
  size_t rssKb() const {
    std::ifstream in("/proc/" + std::to_string(program.pid()) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.compare(0, 6, "VmRSS:") == 0) return std::stoul(line.substr(6));
    return 0;
  }
  std::string ticket(const std::string& room = "r1", const std::string& user = "", Role role = Role::kAttendee) {
    return secret.issue(room, user, role);
  }
  std::unique_ptr<RawSignal> joined(const std::string& user, const std::string& room = "r1",
                                    const std::string& t = "") {
    auto c = std::make_unique<RawSignal>();
    if (!c->connect(port)) zmttest::FailSetUp(user + " did not connect to the room server");
    const int node = c->join(room, user, t.empty() ? ticket(room) : t);
    if (node <= 0) zmttest::FailSetUp(user + "'s join answered " + std::to_string(node));
    return c;
  }
  // Reads until a USER_MSG of opt about node comes.
  static bool hears(RawSignal& c, int node, room_pdu::UserMsgOpt opt, int* reason = nullptr) {
    room_pdu::Packet p;
    while (c.readType(room_pdu::USER_MSG, &p)) {
      room_pdu::UserMsg msg;
      msg.ParseFromString(p.body());
      if (msg.node_id() == node && msg.opt() == opt) {
        if (reason) *reason = msg.reason();
        return true;
      }
    }
    return false;
  }
  // Everything c reads before the chat text marker (false: it never came).
  static bool readUntilText(RawSignal& c, const std::string& marker, std::vector<room_pdu::Packet>* before) {
    room_pdu::Packet p;
    while (c.read(&p)) {
      if (p.type() == room_pdu::PUBLIC_TEXT_MSG && p.body() == marker) return true;
      before->push_back(p);
    }
    return false;
  }
  static std::string kickBody(int from, int reason) {
    room_pdu::UserMsg inner;
    inner.set_node_id(from);
    inner.set_opt(room_pdu::kickoff);
    inner.set_reason(reason);
    room_pdu::UserIndiction ind;
    ind.set_operator_id(from);
    ind.set_type(room_pdu::USER_MSG);
    ind.set_body(inner.SerializeAsString());
    return ind.SerializeAsString();
  }
  // A camera or microphone order of from to owner's device.
  static std::string orderBody(int from, int owner) {
    room_pdu::ResourceIndiction o;
    o.set_resource_id("dev0");
    o.set_opt(room_pdu::pub);
    o.set_owner_id(owner);
    o.set_operator_id(from);
    return o.SerializeAsString();
  }
  static bool hearsText(RawSignal& c, const std::string& body, int* src = nullptr) {
    room_pdu::Packet p;
    while (c.readType(room_pdu::PUBLIC_TEXT_MSG, &p))
      if (p.body() == body) {
        if (src) *src = p.src();
        return true;
      }
    return false;
  }

  zmttest::TicketSecretFile secret;
  zmttest::ChildProcess program;
  int port = 0;

 private:
  std::string logPath_;
};

constexpr size_t kMB = 1024 * 1024;

// 150 MB refused before admission, 150 MB of chat and 150 MB of media
// relayed, a megabyte at a time: the server's memory stays where it was after
// the first rounds (a buffer kept per message would add 450 MB, one kept per
// connection 150 MB).
TEST_F(RoomServerProgram, MemoryStaysFlatAfter150MBOfRefusedOrRelayedTraffic) {
#if defined(__SANITIZE_ADDRESS__) || defined(ZMT_TESTS_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the program's size says nothing here";
#endif
  start();
  auto a = joined("alice");
  auto b = joined("bob");
  zmttest::MediaPeer pub, sub;
  ASSERT_TRUE(pub.connect(port));
  ASSERT_TRUE(sub.connect(port));
  ASSERT_EQ(0, pub.join("r1", a->node, a->roomToken));
  ASSERT_EQ(0, sub.join("r1", b->node, b->roomToken));
  mf::Frame publish;
  publish.type = mf::kPublish;
  publish.request = 1;
  publish.node = a->node;
  publish.stream = 1;
  publish.kind = 2;
  publish.deviceId = "cam";
  ASSERT_TRUE(pub.send(publish));
  ASSERT_EQ(0, pub.answer(1));
  mf::Frame subscribe = publish;
  subscribe.type = mf::kSubscribe;
  subscribe.request = 2;
  ASSERT_TRUE(sub.send(subscribe));
  ASSERT_EQ(0, sub.answer(2));

  const std::string chat(kMB - 64, 'c');
  const std::string big(kMB, 'x');
  auto round = [&](int megabytes) {
    for (int i = 0; i < megabytes; ++i) {
      // A stranger's megabyte frame: closed after its length.
      RawSignal stranger;
      ASSERT_TRUE(stranger.connect(port));
      stranger.sendBytes(RawSignal::header(kMB) + big);
      // A megabyte of chat, read by the other member.
      ASSERT_TRUE(a->send(room_pdu::PUBLIC_TEXT_MSG, a->node, 0, chat));
      room_pdu::Packet p;
      ASSERT_TRUE(b->readType(room_pdu::PUBLIC_TEXT_MSG, &p));
      // A megabyte of video, read by the subscriber.
      ASSERT_TRUE(pub.media(a->node, 1, static_cast<uint32_t>(i), true, kMB));
      zmttest::MediaPeer::Got got;
      ASSERT_TRUE(sub.readType(mf::kMedia, &got));
    }
  };
  round(20);
  const size_t before = rssKb();
  round(150);
  const size_t after = rssKb();
  EXPECT_LT(after, before + 8 * 1024) << "RSS " << before << " kB before, " << after << " kB after";
  EXPECT_LT(after, 64 * 1024u);
}

TEST_F(RoomServerProgram, EveryBoundHoldsAndSaysSoInTheLog) {
  start({"--max-connections", "4", "--admission-ms", "300"});
  {
    // A frame over the largest invitation before admission.
    RawSignal big;
    ASSERT_TRUE(big.connect(port));
    ASSERT_TRUE(big.sendBytes(RawSignal::header(20000)));
    EXPECT_TRUE(big.waitClosed());
    EXPECT_TRUE(logged("before admission"));
  }
  {
    // Connections that never join, and one beyond the limit.
    std::vector<std::unique_ptr<RawSignal>> idle;
    for (int i = 0; i < 4; ++i) {
      idle.push_back(std::make_unique<RawSignal>());
      ASSERT_TRUE(idle.back()->connect(port));
    }
    RawSignal extra;
    ASSERT_TRUE(extra.connect(port));
    EXPECT_TRUE(extra.waitClosed());
    EXPECT_TRUE(logged("limit-reached what=connections limit=4"));
    for (auto& c : idle) EXPECT_TRUE(c->waitClosed());
    EXPECT_TRUE(logged("not admitted within 300 ms"));
    // A media connection without its Hello goes the same way.
    zmttest::MediaPeer media;
    ASSERT_TRUE(media.connect(port));
    ASSERT_TRUE(media.sendBytes(std::string(mf::kMagic, mf::kMagicBytes)));
    EXPECT_TRUE(media.waitClosed());
    EXPECT_TRUE(logged("no Hello within 300 ms"));
  }
}

// Its own program: the short admission time above would close members that a
// loaded machine lets join late.
TEST_F(RoomServerProgram, AMemberThatStopsReadingWhileAnotherFloodsIsDisconnected) {
  start();
  auto a = joined("alice");
  auto b = std::make_unique<RawSignal>();
  b->shrinkReceiveBuffer();
  ASSERT_TRUE(b->connect(port));
  ASSERT_GT(b->join("r1", "bob", ticket()), 0);
  const std::string chat(kMB - 64, 'c');
  for (int i = 0; i < 64 && log().find("unread signalling") == std::string::npos; ++i)
    ASSERT_TRUE(a->send(room_pdu::PUBLIC_TEXT_MSG, a->node, 0, chat));
  EXPECT_TRUE(logged("limit-reached what=\"unread signalling\""));
  EXPECT_TRUE(b->waitClosed(10000));
}

TEST_F(RoomServerProgram, OnlyAValidTicketForThatRoomAndUserIsAdmitted) {
  start();
  zmttest::TicketSecretFile other;
  const struct {
    const char* what;
    std::string ticket;
    int result;
  } rows[] = {
      {"none", "", -401},
      {"the key road's access token", "0123456789abcdefABCD+/==", -401},
      {"signed elsewhere", other.issue("r1", ""), -401},
      {"for another room", secret.issue("r2", ""), -401},
      {"for another user", secret.issue("r1", "bob"), -401},
      {"expired", secret.issue("r1", "", Role::kAttendee, -1), -401},
      {"for any room", secret.issue("", ""), 1},
      // The one before replaced (a duplicate), the room empty and forgotten: node 1 again.
      {"for this room and user", secret.issue("r1", "alice"), 1},
  };
  for (const auto& r : rows) {
    RawSignal c;
    ASSERT_TRUE(c.connect(port));
    EXPECT_EQ(r.result, c.join("r1", "alice", r.ticket)) << r.what;
  }
  EXPECT_TRUE(logged("refused"));
  EXPECT_TRUE(logged("reason=\"ticket for another room\""));
}

// A rejoin naming another member's user id and node (both known to every
// member) but not showing what that node was given is refused; the victim
// keeps its node, its connection and its media.
TEST_F(RoomServerProgram, ATakeoverRejoinIsRefusedAndTheVictimUndisturbed) {
  start();
  auto victim = joined("victim");
  auto witness = joined("witness");
  zmttest::MediaPeer media;
  ASSERT_TRUE(media.connect(port));
  ASSERT_EQ(0, media.join("r1", victim->node, victim->roomToken));

  RawSignal attacker;
  ASSERT_TRUE(attacker.connect(port));
  EXPECT_EQ(-402, attacker.join("r1", "victim", ticket(), victim->node));
  // Its media greeting for the victim's node, with what it has, is refused.
  zmttest::MediaPeer forged;
  ASSERT_TRUE(forged.connect(port));
  EXPECT_EQ(401, forged.join("r1", victim->node, ticket()));

  ASSERT_TRUE(witness->send(room_pdu::PUBLIC_TEXT_MSG, witness->node, 0, "still there?"));
  EXPECT_TRUE(hearsText(*victim, "still there?"));
  int src = 0;
  ASSERT_TRUE(victim->send(room_pdu::PUBLIC_TEXT_MSG, victim->node, 0, "yes"));
  EXPECT_TRUE(hearsText(*witness, "yes", &src));
  EXPECT_EQ(victim->node, src);
  mf::Frame publish;
  publish.type = mf::kPublish;
  publish.request = 1;
  publish.node = victim->node;
  publish.stream = 1;
  publish.kind = 1;
  publish.deviceId = "mic";
  ASSERT_TRUE(media.send(publish));
  EXPECT_EQ(0, media.answer(1));
  EXPECT_TRUE(logged("code=402"));
}

// The host removes a member whose client ignores the kick: the others hear it
// leave, its connections close, and its ticket does not bring it back. An
// attendee's kick is dropped.
TEST_F(RoomServerProgram, AHostsKickRemovesATargetThatIgnoresIt) {
  start();
  auto host = joined("host", "r1", ticket("r1", "host", Role::kHost));
  const std::string targetTicket = ticket();
  auto target = joined("target", "r1", targetTicket);
  auto other = joined("other");
  zmttest::MediaPeer media;
  ASSERT_TRUE(media.connect(port));
  ASSERT_EQ(0, media.join("r1", target->node, target->roomToken));

  auto kick = [](int from, int reason) {
    room_pdu::UserMsg inner;
    inner.set_node_id(from);
    inner.set_opt(room_pdu::kickoff);
    inner.set_reason(reason);
    room_pdu::UserIndiction ind;
    ind.set_operator_id(from);
    ind.set_type(room_pdu::USER_MSG);
    ind.set_body(inner.SerializeAsString());
    return ind.SerializeAsString();
  };
  ASSERT_TRUE(other->send(room_pdu::USER_INDICTION, other->node, target->node, kick(other->node, 1)));
  EXPECT_TRUE(logged("kick-dropped"));
  ASSERT_TRUE(host->send(room_pdu::USER_INDICTION, host->node, target->node, kick(host->node, 7)));
  EXPECT_TRUE(hears(*other, target->node, room_pdu::leave));
  EXPECT_TRUE(media.waitClosed());
  EXPECT_TRUE(target->waitClosed());  // it never acknowledged
  EXPECT_TRUE(logged("road=kick"));
  RawSignal again;
  ASSERT_TRUE(again.connect(port));
  EXPECT_EQ(-401, again.join("r1", "target", targetTicket, target->node));
}

// A second session of a user id replaces the first: the first hears the
// server's kick-out (804) and is closed; the room lists the user once and
// every message has a sender.
TEST_F(RoomServerProgram, ADuplicateLoginReplacesTheOlderSession) {
  start();
  auto observer = joined("observer");
  auto older = joined("dup");
  const int oldNode = older->node;
  auto newer = joined("dup");
  int reason = 0;
  EXPECT_TRUE(hears(*older, oldNode, room_pdu::server_kickoff, &reason));
  EXPECT_EQ(804, reason);
  EXPECT_TRUE(older->waitClosed());
  EXPECT_TRUE(hears(*observer, oldNode, room_pdu::leave));
  int src = 0;
  ASSERT_TRUE(newer->send(room_pdu::PUBLIC_TEXT_MSG, newer->node, 0, "from the newer"));
  EXPECT_TRUE(hearsText(*observer, "from the newer", &src));
  EXPECT_EQ(newer->node, src);
  // A newcomer's list names dup once.
  RawSignal late;
  ASSERT_TRUE(late.connect(port));
  ASSERT_GT(late.join("r1", "late", ticket()), 0);
  room_pdu::Packet p;
  ASSERT_TRUE(late.readType(room_pdu::USER_INFO_MSG, &p));
  room_pdu::UserInfoMsg list;
  list.ParseFromString(p.body());
  int dups = 0;
  for (const auto& u : list.user()) dups += u.user_id() == "dup";
  EXPECT_EQ(1, dups);
  EXPECT_TRUE(logged("road=duplicate"));
}

// A connection that joins another room leaves the first one: its members hear
// it go, newcomers do not see it, and its media there closes.
TEST_F(RoomServerProgram, SwitchingRoomsLeavesTheFirstCleanly) {
  start();
  auto stay = joined("stay", "r1");
  auto mover = joined("mover", "r1");
  const int oldNode = mover->node;
  zmttest::MediaPeer media;
  ASSERT_TRUE(media.connect(port));
  ASSERT_EQ(0, media.join("r1", oldNode, mover->roomToken));
  ASSERT_EQ(1, mover->join("r2", "mover", ticket("r2")));
  EXPECT_TRUE(hears(*stay, oldNode, room_pdu::leave));
  EXPECT_TRUE(media.waitClosed());
  RawSignal late;
  ASSERT_TRUE(late.connect(port));
  ASSERT_GT(late.join("r1", "late", ticket()), 0);
  room_pdu::Packet p;
  ASSERT_TRUE(late.readType(room_pdu::USER_INFO_MSG, &p));
  room_pdu::UserInfoMsg list;
  list.ParseFromString(p.body());
  ASSERT_EQ(1, list.user_size());
  EXPECT_EQ("stay", list.user(0).user_id());
  EXPECT_TRUE(logged("road=switch"));
}

// The log tells every admission, leave, kick and refusal, and never a
// ticket, room token or password.
TEST_F(RoomServerProgram, TheLogNeverHoldsATicketATokenOrAPassword) {
  start({"--password", "r1=hunter2secret"});
  std::vector<std::string> secrets = {"hunter2secret"};
  auto joinWith = [&](const std::string& user, const std::string& t, const std::string& password) {
    auto c = std::make_unique<RawSignal>();
    EXPECT_TRUE(c->connect(port));
    room_pdu::InviteRoomReq1 req;
    req.set_id(0);
    req.set_room_id("r1");
    req.set_version("test");
    req.set_access_tocken(t);
    req.set_user_id(user);
    req.set_user_name(user);
    req.set_password(password);
    EXPECT_TRUE(c->send(room_pdu::INVITE_ROOM_REQ1, 0, 0, req.SerializeAsString()));
    room_pdu::Packet p;
    EXPECT_TRUE(c->readType(room_pdu::INVITE_ROOM_REP1, &p));
    room_pdu::InviteRoomRep1 rep;
    rep.ParseFromString(p.body());
    c->node = rep.node_id();
    if (!rep.room_tocken().empty()) secrets.push_back(rep.room_tocken());
    return c;
  };
  const std::string hostTicket = ticket("r1", "host", Role::kHost);
  const std::string guestTicket = ticket();
  secrets.push_back(hostTicket);
  secrets.push_back(guestTicket);
  auto host = joinWith("host", hostTicket, "hunter2secret");
  auto guest = joinWith("guest", guestTicket, "hunter2secret");
  auto wrong = joinWith("wrong", guestTicket, "not-the-password");
  secrets.push_back("not-the-password");
  room_pdu::UserMsg inner;
  inner.set_node_id(host->node);
  inner.set_opt(room_pdu::kickoff);
  room_pdu::UserIndiction ind;
  ind.set_operator_id(host->node);
  ind.set_type(room_pdu::USER_MSG);
  ind.set_body(inner.SerializeAsString());
  ASSERT_TRUE(host->send(room_pdu::USER_INDICTION, host->node, guest->node, ind.SerializeAsString()));
  ASSERT_TRUE(logged("road=kick"));
  ASSERT_TRUE(host->send(room_pdu::USER_MSG, host->node, 0, [&] {
    room_pdu::UserMsg leave;
    leave.set_node_id(host->node);
    leave.set_opt(room_pdu::leave);
    return leave.SerializeAsString();
  }()));
  ASSERT_TRUE(logged("road=leave"));
  const std::string text = log();
  for (const char* part : {"admitted", "user=host", "role=host", "refused", "wrong room password", "kick ", "left"})
    EXPECT_NE(std::string::npos, text.find(part)) << part;
  for (const std::string& s : secrets) EXPECT_EQ(std::string::npos, text.find(s)) << "the log holds " << s;
}

// The room names boss its host, but only a host ticket gives a host's
// rights: an attendee under boss's user id gives no order to another member
// and no attendee login takes boss's place; boss's orders go through, and
// the member lists say who is host.
TEST_F(RoomServerProgram, OnlyAHostTicketGivesOrdersAndNoLesserLoginReplacesIt) {
  start({"--host", "r1=boss"});
  auto victim = joined("victim");
  auto impostor = joined("boss");  // an attendee ticket that names no user
  const int impostorNode = impostor->node;
  ASSERT_TRUE(impostor->send(room_pdu::VIDEO_INDICTION, impostorNode, victim->node,
                             orderBody(impostorNode, victim->node)));
  ASSERT_TRUE(impostor->send(room_pdu::AUDIO_INDICTION, impostorNode, victim->node,
                             orderBody(impostorNode, victim->node)));
  ASSERT_TRUE(impostor->send(room_pdu::USER_INDICTION, impostorNode, victim->node, kickBody(impostorNode, 1)));
  ASSERT_TRUE(logged("kick-dropped"));

  // boss's host ticket replaces the attendee of its user id; no attendee replaces boss.
  auto boss = joined("boss", "r1", ticket("r1", "boss", Role::kHost));
  EXPECT_TRUE(hears(*impostor, impostorNode, room_pdu::server_kickoff));
  RawSignal again;
  ASSERT_TRUE(again.connect(port));
  EXPECT_EQ(-401, again.join("r1", "boss", ticket()));
  EXPECT_TRUE(logged("reason=\"user id held by a member of a higher role\""));

  ASSERT_TRUE(boss->send(room_pdu::VIDEO_INDICTION, boss->node, victim->node, orderBody(boss->node, victim->node)));
  ASSERT_TRUE(boss->send(room_pdu::AUDIO_INDICTION, boss->node, victim->node, orderBody(boss->node, victim->node)));
  // An order naming another owner than its addressee is no order.
  ASSERT_TRUE(boss->send(room_pdu::VIDEO_INDICTION, boss->node, victim->node, orderBody(boss->node, boss->node)));
  ASSERT_TRUE(boss->send(room_pdu::PUBLIC_TEXT_MSG, boss->node, 0, "done"));
  std::vector<room_pdu::Packet> got;
  ASSERT_TRUE(readUntilText(*victim, "done", &got));
  std::vector<std::pair<int, int>> orders;  // type, src
  for (const auto& p : got)
    if (p.type() == room_pdu::VIDEO_INDICTION || p.type() == room_pdu::AUDIO_INDICTION ||
        p.type() == room_pdu::USER_INDICTION)
      orders.push_back({p.type(), p.src()});
  EXPECT_EQ((std::vector<std::pair<int, int>>{{room_pdu::VIDEO_INDICTION, boss->node},
                                              {room_pdu::AUDIO_INDICTION, boss->node}}),
            orders);
  EXPECT_TRUE(logged("reason=\"not host or owner\""));
  EXPECT_TRUE(logged("what=\"an order naming another owner\""));

  // The lists: boss's host ticket says host, the attendee under its id does not.
  RawSignal late;
  ASSERT_TRUE(late.connect(port));
  ASSERT_GT(late.join("r1", "late", ticket()), 0);
  room_pdu::Packet p;
  ASSERT_TRUE(late.readType(room_pdu::USER_INFO_MSG, &p));
  room_pdu::UserInfoMsg list;
  ASSERT_TRUE(list.ParseFromString(p.body()));
  std::map<std::string, int> roles;
  for (const auto& u : list.user()) roles[u.user_id()] = u.role();
  EXPECT_EQ((std::map<std::string, int>{{"boss", room_pdu::host}, {"victim", room_pdu::attendee}}), roles);
}

// The owner outranks a host, through the program: the host's kick and
// device orders to the owner are dropped and logged, the owner stays and its
// ticket still admits; the owner's kick of the host goes through.
TEST_F(RoomServerProgram, AHostGivesTheOwnerNoOrderAndTheOwnerRemovesTheHost) {
  start({"--host", "r1=boss,founder"});
  const std::string ownerTicket = ticket("r1", "founder", Role::kOwner);
  auto owner = joined("founder", "r1", ownerTicket);
  auto host = joined("boss", "r1", ticket("r1", "boss", Role::kHost));
  ASSERT_TRUE(host->send(room_pdu::VIDEO_INDICTION, host->node, owner->node, orderBody(host->node, owner->node)));
  ASSERT_TRUE(host->send(room_pdu::AUDIO_INDICTION, host->node, owner->node, orderBody(host->node, owner->node)));
  ASSERT_TRUE(host->send(room_pdu::USER_INDICTION, host->node, owner->node, kickBody(host->node, 1)));
  ASSERT_TRUE(host->send(room_pdu::PUBLIC_TEXT_MSG, host->node, 0, "after the orders"));
  std::vector<room_pdu::Packet> got;
  ASSERT_TRUE(readUntilText(*owner, "after the orders", &got));
  for (const auto& p : got)
    EXPECT_TRUE(p.type() != room_pdu::VIDEO_INDICTION && p.type() != room_pdu::AUDIO_INDICTION &&
                p.type() != room_pdu::USER_INDICTION)
        << p.type();
  EXPECT_TRUE(logged("kick-dropped"));
  EXPECT_TRUE(logged("reason=\"the target outranks the giver\""));
  EXPECT_TRUE(logged("what=\"the target outranks the giver\""));
  EXPECT_EQ(std::string::npos, log().find("road=kick"));

  ASSERT_TRUE(owner->send(room_pdu::USER_INDICTION, owner->node, host->node, kickBody(owner->node, 2)));
  EXPECT_TRUE(host->waitClosed());
  EXPECT_TRUE(logged("road=kick"));
  // The host's kick revoked nothing: the owner's ticket still admits (a new session of it).
  RawSignal again;
  ASSERT_TRUE(again.connect(port));
  EXPECT_GT(again.join("r1", "founder", ownerTicket), 0);
}

// A kicked member's ticket does not bring it back under another user id
// (a ticket that names no user lets its holder choose one).
TEST_F(RoomServerProgram, AKickRevokesTheTicketWhateverUserIdComesWithIt) {
  start();
  auto host = joined("host", "r1", ticket("r1", "host", Role::kHost));
  const std::string kicked = ticket();
  auto target = joined("target", "r1", kicked);
  ASSERT_TRUE(host->send(room_pdu::USER_INDICTION, host->node, target->node, kickBody(host->node, 3)));
  ASSERT_TRUE(logged("road=kick"));
  for (const char* user : {"target", "someone-else"}) {
    RawSignal again;
    ASSERT_TRUE(again.connect(port));
    EXPECT_EQ(-401, again.join("r1", user, kicked)) << user;
  }
  // Another ticket still comes in.
  auto fresh = joined("someone-else");
  EXPECT_GT(fresh->node, 0);
}

// What a member may not send never reaches the others: orders and
// announcements that do not parse, announcements naming another member's
// node, and the server's own types (member lists, room orders, answers, a
// packet wrapping a room close). Each is dropped with a log line, up to a
// bound per member; the member's own announcement still goes through.
TEST_F(RoomServerProgram, WhatAMemberMayNotSendIsDroppedAndLogged) {
  start();
  auto alice = joined("alice");
  auto mallory = joined("mallory");
  const int a = alice->node;
  const int m = mallory->node;
  auto webcam = [](int node) {
    room_pdu::AddWebcamMsg msg;
    msg.set_node_id(node);
    auto* w = msg.mutable_webcam();
    w->set_id("cam0");
    w->set_status(room_pdu::published);
    w->set_type(room_pdu::Video);
    return msg.SerializeAsString();
  };
  auto of = [](auto msg, int node) {
    msg.set_node_id(node);
    return msg.SerializePartialAsString();
  };
  room_pdu::UserIndiction badInner;
  badInner.set_operator_id(m);
  badInner.set_type(room_pdu::USER_MSG);
  badInner.set_body("\xff\xff\xff");
  room_pdu::UserInfoMsg list;
  auto* u = list.add_user();
  u->set_user_id("alice");
  u->set_user_name("alice");
  u->set_role(room_pdu::host);
  u->set_privileges(0);
  u->set_status(room_pdu::offline);
  u->set_node_id(a);
  room_pdu::CloseRoomMsg close;
  close.set_room_id("r1");
  room_pdu::RejoinRoomMsg rejoin;
  rejoin.set_room_id("r1");
  room_pdu::MultiPacket multi;
  auto* inner = multi.add_packets();
  inner->set_type(room_pdu::CLOSE_ROOM_MSG);
  inner->set_priority(0);
  inner->set_src(0);
  inner->set_dst(a);
  inner->set_body(close.SerializeAsString());
  room_pdu::UserMsg serverKick;
  serverKick.set_node_id(a);
  serverKick.set_opt(room_pdu::server_kickoff);
  room_pdu::PubRoomResourceMsg pub;
  pub.mutable_info()->set_resource_id("cam0");
  pub.mutable_info()->set_owner_id(a);
  room_pdu::UpdateUserRoleMsg role;
  role.set_node_id(m);
  role.set_old(room_pdu::attendee);
  role.set_new_(room_pdu::host);
  const struct {
    room_pdu::RoomPduType type;
    std::string body;
  } rows[] = {
      {room_pdu::USER_INDICTION, badInner.SerializeAsString()},
      {room_pdu::USER_INDICTION, "\x0a\xff"},
      {room_pdu::VIDEO_INDICTION, "\x0a\xff"},
      {room_pdu::ADD_WEBCAM_MSG, webcam(a)},
      {room_pdu::ADD_WEBCAM_MSG, "\x08"},
      {room_pdu::REMOVE_WEBCAM_MSG, of(room_pdu::RemoveWebcamMsg(), a)},
      {room_pdu::UPDATE_WEBCAM_MSG, of(room_pdu::UpdateWebcamMsg(), a)},
      {room_pdu::ADD_SPEAKER_MSG, of(room_pdu::AddSpeakerMsg(), a)},
      {room_pdu::REMOVE_SPEAKER_MSG, of(room_pdu::RemoveSpeakerMsg(), a)},
      {room_pdu::ADD_DESKTOP_MSG, of(room_pdu::AddDesktopMsg(), a)},
      {room_pdu::UPDATE_DESKTOP_MSG, of(room_pdu::UpdateDesktopMsg(), a)},
      {room_pdu::UPDATE_USER_DATA_MSG, of(room_pdu::UpdateUserDataMsg(), a)},
      {room_pdu::PUB_ROOM_RESOURCE_MSG, pub.SerializePartialAsString()},
      {room_pdu::USER_INFO_MSG, list.SerializeAsString()},
      {room_pdu::CLOSE_ROOM_MSG, close.SerializeAsString()},
      {room_pdu::REJOIN_ROOM_MSG, rejoin.SerializeAsString()},
      {room_pdu::MULTI_PACKET, multi.SerializeAsString()},
      {room_pdu::USER_MSG, serverKick.SerializeAsString()},
      {room_pdu::UPDATE_USER_ROLE_MSG, role.SerializeAsString()},
      {room_pdu::INVITE_ROOM_REP1, std::string()},
      {room_pdu::OPEN_REP, std::string()},
      {room_pdu::CANDIDATE_MSG1, std::string()},
  };
  for (int dst : {0, a}) {
    for (const auto& r : rows) ASSERT_TRUE(mallory->send(r.type, m, dst, r.body));
  }
  // A frame that is no packet at all.
  ASSERT_TRUE(mallory->sendBytes(RawSignal::header(3) + "\xff\xff\xff"));
  ASSERT_TRUE(mallory->send(room_pdu::ADD_WEBCAM_MSG, m, 0, webcam(m)));
  ASSERT_TRUE(mallory->send(room_pdu::PUBLIC_TEXT_MSG, m, 0, "end"));
  std::vector<room_pdu::Packet> got;
  ASSERT_TRUE(readUntilText(*alice, "end", &got));
  std::vector<int> fromMallory;
  for (const auto& p : got)
    if (p.src() == m) fromMallory.push_back(p.type());
  EXPECT_EQ(std::vector<int>{room_pdu::ADD_WEBCAM_MSG}, fromMallory);
  // Logged up to the bound, then only counted.
  const std::string text = log();
  size_t lines = 0;
  for (size_t at = text.find(" dropped "); at != std::string::npos; at = text.find(" dropped ", at + 1)) ++lines;
  EXPECT_EQ(16u, lines);
  EXPECT_NE(std::string::npos, text.find("type=2059"));
  EXPECT_NE(std::string::npos, text.find("its further drops are not logged"));
  EXPECT_TRUE(mallory->send(room_pdu::PUBLIC_TEXT_MSG, m, 0, "still in"));
  EXPECT_TRUE(hearsText(*alice, "still in"));
}

// A member whose peer went silent (its socket open, nothing more from it)
// is taken out after the silence time; one that answers the server's pings
// stays however long it says nothing else. The same with pings every third
// of the silence time and with a ping interval of its own.
struct PingRow {
  const char* name;
  std::vector<std::string> flags;
};

class RoomServerSilence : public RoomServerProgram, public ::testing::WithParamInterface<PingRow> {};

TEST_P(RoomServerSilence, ASilentMemberLeavesAfterTheSilenceTimeAndAGraceOnly) {
  std::vector<std::string> flags = {"--silence-ms", "1500", "--grace-ms", "200"};
  flags.insert(flags.end(), GetParam().flags.begin(), GetParam().flags.end());
  start(flags);
  auto silent = joined("silent");
  auto awake = joined("awake");
  const int silentNode = silent->node;
  int pings = 0;
  bool left = false;
  room_pdu::Packet p;
  // awake reads all along (answering each ping); the checks that wait come
  // last. The silent one leaves after 1.7 s: pings go on without end, so the
  // reading has a deadline of its own.
  const auto begin = std::chrono::steady_clock::now();
  const auto deadline = zmttest::waitDeadline(15000);
  while (!left && std::chrono::steady_clock::now() < deadline && awake->read(&p, 10000)) {
    if (p.type() == room_pdu::PING) {
      EXPECT_EQ(0, p.src());
      EXPECT_EQ(awake->node, p.dst());
      ++pings;
    }
    room_pdu::UserMsg msg;
    if (p.type() == room_pdu::USER_MSG && msg.ParseFromString(p.body()) && msg.node_id() == silentNode &&
        msg.opt() == room_pdu::leave)
      left = true;
  }
  ASSERT_TRUE(left) << "the silent member was not heard leaving";
  EXPECT_GE(pings, 1);
  // The one that answers stays: three silence times in all, then it still talks.
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(4500) && awake->read(&p, 1000)) {
  }
  auto other = joined("other");
  ASSERT_TRUE(awake->send(room_pdu::PUBLIC_TEXT_MSG, awake->node, 0, "still awake"));
  EXPECT_TRUE(hearsText(*other, "still awake"));
  EXPECT_TRUE(logged("reason=\"silent for"));
  EXPECT_TRUE(logged("road=grace"));
  EXPECT_TRUE(silent->waitClosed());
  EXPECT_EQ(std::string::npos, log().find("node=" + std::to_string(awake->node) + " reason=\"silent"));
}

INSTANTIATE_TEST_SUITE_P(Pings, RoomServerSilence,
                         ::testing::Values(PingRow{"EveryThirdOfTheSilence", {}},
                                           PingRow{"OwnInterval", {"--ping-ms", "100"}}),
                         [](const ::testing::TestParamInfo<PingRow>& info) { return std::string(info.param.name); });

// With a ping interval of its own, a quiet member is pinged each interval
// however long the silence time: it hears several pings where the third of
// a minute would bring none.
TEST_F(RoomServerProgram, AQuietMemberIsPingedEveryIntervalSet) {
  start({"--silence-ms", "60000", "--ping-ms", "100"});
  auto quiet = joined("quiet");
  int pings = 0;
  room_pdu::Packet p;
  while (pings < 5 && quiet->readType(room_pdu::PING, &p, 15000)) {
    EXPECT_EQ(0, p.src());
    EXPECT_EQ(quiet->node, p.dst());
    ++pings;
  }
  EXPECT_EQ(5, pings);
}

// Under a low descriptor limit the connection limit comes down to fit it:
// every connection within it is served, the next one is closed at once with
// a log line (not left hanging); a soft limit below the hard one is raised.
TEST_F(RoomServerProgram, TheConnectionLimitFitsTheDescriptorsThereAre) {
  start({"--media-threads", "1", "--admission-ms", "0"}, "ulimit -n 64;");
  ASSERT_TRUE(logged("limit-lowered what=connections"));
  const std::string text = log();
  const size_t at = text.find("limit-lowered what=connections limit=");
  const int limit = std::atoi(text.c_str() + at + std::strlen("limit-lowered what=connections limit="));
  ASSERT_GT(limit, 4);
  ASSERT_LT(limit, 64);
  std::vector<std::unique_ptr<RawSignal>> members;
  for (int i = 0; i < limit; ++i) members.push_back(joined("m" + std::to_string(i)));
  RawSignal extra;
  ASSERT_TRUE(extra.connect(port));
  EXPECT_TRUE(extra.waitClosed());
  EXPECT_TRUE(logged("limit-reached what=connections limit=" + std::to_string(limit)));
  // One leaves: there is room for another.
  members.pop_back();
  EXPECT_TRUE(zmttest::waitUntil([&] {
    RawSignal c;
    return c.connect(port) && c.join("r1", "late", ticket()) > 0;
  }));
}

TEST_F(RoomServerProgram, ASoftDescriptorLimitIsRaisedToWhatTheConnectionsNeed) {
  rlimit own{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &own));
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 1200) GTEST_SKIP() << "hard descriptor limit " << own.rlim_max;
  start({"--max-connections", "1000"}, "ulimit -S -n 256;");
  ASSERT_TRUE(logged("descriptors soft-limit="));
  std::ifstream in("/proc/" + std::to_string(program.pid()) + "/limits");
  std::string line;
  long soft = 0;
  while (std::getline(in, line))
    if (line.compare(0, 14, "Max open files") == 0) soft = std::atol(line.c_str() + 26);
  EXPECT_GT(soft, 1000);
  EXPECT_EQ(std::string::npos, log().find("limit-lowered"));
}

}  // namespace
