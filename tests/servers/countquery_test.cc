// The member-count query between the conference service and the room server
// (common/countquery.h), in process. The room server's port is open to
// anyone: it answers a room's count only to a proof of the shared secret made
// for the challenge of that very connection and for that room, and anything
// else gets "refused" with no number in it (and a log line). The service
// answers /rtc/room/get_user_number with the room server's count, and with
// an error (ret 503) whenever it has none, never with a false 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/countquery.h"
#include "common/roomticket.h"
#include "confservice/confservice.h"
#include "confservice/membercountclient.h"
#include "rawsignal.h"
#include "roomserver/roomserver.h"
#include "servicejson.h"
#include "tcpprobe.h"
#include "waitlimits.h"

namespace countquery_test {

namespace {

using serverstest::RawSignal;
using zmtserver::ConfService;
using zmtserver::TicketKey;

const std::string kSecret = "the deployment's secret, 32 bytes";
const std::string kOtherSecret = "another deployment's secret, 32 b";

// A room server fixture that admits tickets of kSecret (and answers queries
// proven with it), with members joined over real signalling connections.
class CountQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setTicketSecret(kSecret);
    port = server.start();
    ASSERT_GT(port, 0);
  }

  void join(const std::string& room, const std::string& user) {
    members.emplace_back(new RawSignal());
    ASSERT_TRUE(members.back()->connect(port));
    ASSERT_GT(members.back()->join(room, user, server.issueTicket(room, user)), 0) << user;
  }

  // One query connection: the magic, the challenge read, then the line made
  // from it; everything the server sent after the challenge, up to its close.
  std::string exchange(const std::function<std::string(const std::string& challenge)>& request) {
    RawSignal q;
    std::string line, challenge, received;
    EXPECT_TRUE(q.connect(port));
    EXPECT_TRUE(q.sendBytes(std::string(zmtserver::kCountQueryMagic, zmtserver::kCountQueryMagicBytes)));
    EXPECT_TRUE(q.readLine(&line)) << "no challenge";
    EXPECT_TRUE(zmtserver::readCountChallenge(line, &challenge)) << line;
    EXPECT_TRUE(q.sendBytes(request(challenge)));
    EXPECT_TRUE(q.waitClosed(5000, &received)) << "the query connection stayed open";
    return received;
  }

  zmtserver::RoomServer server;
  int port = 0;
  std::vector<std::unique_ptr<RawSignal>> members;
};

TEST_F(CountQueryTest, OnlyAProofOfTheSecretForThisChallengeAndRoomIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(join("r1", "alice"));
  ASSERT_NO_FATAL_FAILURE(join("r1", "bob"));
  ASSERT_NO_FATAL_FAILURE(join("r2", "carol"));
  const TicketKey key(kSecret);
  auto line = [](const std::string& room, const std::string& proof) {
    return zmtserver::countRequestLine(room, proof) + "\n";
  };
  // A proof seen on another connection: good for that challenge only.
  std::string seen;
  EXPECT_EQ("members 2\n", exchange([&](const std::string& challenge) {
              seen = line("r1", key.queryProof(challenge, "r1"));
              return seen;
            }));
  const struct {
    const char* name;
    std::function<std::string(const std::string& challenge)> request;
  } forged[] = {
      {"a proof made with another secret",
       [&](const std::string& c) { return line("r1", TicketKey(kOtherSecret).queryProof(c, "r1")); }},
      {"a proof replayed from another connection", [&](const std::string&) { return seen; }},
      {"a proof for another room", [&](const std::string& c) { return line("r1", key.queryProof(c, "r2")); }},
      {"a proof for no challenge", [&](const std::string&) { return line("r1", key.queryProof("", "r1")); }},
      {"a room ticket as the proof",
       [&](const std::string&) { return line("r1", server.issueTicket("r1", "alice")); }},
      {"the secret itself as the proof", [&](const std::string&) { return line("r1", kSecret); }},
      {"no proof", [&](const std::string&) { return std::string("count r1\n"); }},
      {"another word", [&](const std::string& c) { return "members r1 " + key.queryProof(c, "r1") + "\n"; }},
      {"a line over the bound", [&](const std::string&) { return std::string(20000, 'x'); }},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.name);
    const std::string received = exchange(f.request);
    EXPECT_EQ(std::string::npos, received.find("members")) << received;
    EXPECT_TRUE(received.empty() || received == "refused\n") << received;
  }
  size_t refusals = 0;
  for (const std::string& l : server.logLines())
    if (l.rfind("refused-query ", 0) == 0) ++refusals;
  EXPECT_EQ(sizeof(forged) / sizeof(forged[0]), refusals);
  // The members never noticed.
  EXPECT_EQ(2u, server.members("r1").size());
  EXPECT_EQ("members 1\n", exchange([&](const std::string& c) { return line("r2", key.queryProof(c, "r2")); }));
}

TEST_F(CountQueryTest, AQueryThatSaysNothingIsClosedAtItsDeadlineWithNothingTold) {
  ASSERT_NO_FATAL_FAILURE(join("r1", "alice"));
  RawSignal q;
  ASSERT_TRUE(q.connect(port));
  ASSERT_TRUE(q.sendBytes(std::string(zmtserver::kCountQueryMagic, zmtserver::kCountQueryMagicBytes)));
  std::string challenge, rest;
  ASSERT_TRUE(q.readLine(&challenge));
  EXPECT_TRUE(q.waitClosed(zmttest::scaledMs(zmtserver::kCountQueryDeadlineMs + 10000), &rest));
  EXPECT_EQ("", rest);
  // Still a room server for its members.
  EXPECT_EQ(1u, server.members("r1").size());
}

// A room server that checks no tickets knows no secret to check a proof with:
// it answers no query at all.
TEST(CountQuery, ARoomServerWithoutASecretAnswersNoQuery) {
  zmtserver::RoomServer server;
  const int port = server.start();
  ASSERT_GT(port, 0);
  zmtserver::Member m;
  m.userId = "scripted";
  ASSERT_GT(server.addScriptedMember("r1", m), 0);
  uint64_t members = 0;
  std::string why;
  EXPECT_FALSE(zmtserver::MemberCountClient("127.0.0.1", port, TicketKey(kSecret)).ask("r1", &members, &why));
  EXPECT_NE(std::string::npos, why.find("refused the query")) << why;
}

// /rtc/room/get_user_number through the service: the room server's count for
// a room it has or the service scheduled; ret 503 with what failed whenever
// the room server gives no count.
TEST(ConfServiceMemberCount, TheRoomServersCountOrAnErrorNeverAFalseZero) {
  zmtserver::RoomServer server;
  server.setTicketSecret(kSecret);
  const int port = server.start();
  ASSERT_GT(port, 0);
  zmtserver::Member m;
  m.userId = "scripted";
  ASSERT_GT(server.addScriptedMember("joined", m), 0);

  ConfService service;
  service.addToken("tok");
  service.setTicketSecret(kSecret);
  ConfService::RoomRecord scheduled;
  scheduled.roomId = "scheduled";
  service.addRoom(scheduled);
  auto pointAt = [&](const std::string& address) {
    ConfService::ServerInfo info = service.serverInfo();
    info.roomServerUri = address;
    service.setServerInfo(info);
  };
  auto count = [&](const std::string& room) {
    return serverstest::getJson(service.port(), "/rtc/room/get_user_number?access_tocken=tok&room_id=" + room);
  };

  pointAt("127.0.0.1:" + std::to_string(port));
  Json::Value v = count("joined");
  ASSERT_EQ(0, v["ret"].asInt()) << v;
  ASSERT_EQ(1u, v["user_count_list"].size()) << v;
  EXPECT_EQ("joined", v["user_count_list"][0]["room_id"].asString());
  EXPECT_EQ(1u, v["user_count_list"][0]["user_count"].asUInt());
  v = count("scheduled");
  ASSERT_EQ(1u, v["user_count_list"].size()) << v;
  EXPECT_EQ(0u, v["user_count_list"][0]["user_count"].asUInt());
  v = count("nowhere");
  EXPECT_EQ(0, v["ret"].asInt()) << v;
  EXPECT_EQ(0u, v["user_count_list"].size()) << v;

  uint16_t silentPort = 0;
  const int silent = zmttest::ListeningSocket(INADDR_LOOPBACK, &silentPort);  // never accepts, never answers
  ASSERT_GE(silent, 0);
  zmtserver::RoomServer stranger;  // another deployment's room server
  stranger.setTicketSecret(kOtherSecret);
  const int strangerPort = stranger.start();
  ASSERT_GT(strangerPort, 0);
  const struct {
    const char* name;
    std::string address;
    bool secret;
    const char* says;
  } failing[] = {
      {"nobody listens", "127.0.0.1:" + std::to_string(zmttest::refusingPort()), true, "cannot connect to"},
      {"it never answers", "127.0.0.1:" + std::to_string(silentPort), true, "no answer from"},
      {"it holds another secret", "127.0.0.1:" + std::to_string(strangerPort), true, "refused the query"},
      {"the address is no IP address", "localhost:" + std::to_string(port), true, "not an IPv4 or IPv6 address"},
      {"the service has no secret", "127.0.0.1:" + std::to_string(port), false, "no ticket secret"},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.name);
    pointAt(f.address);
    service.setTicketSecret(f.secret ? kSecret : "");
    for (const char* room : {"joined", "scheduled"}) {
      v = count(room);
      EXPECT_EQ(503, v["ret"].asInt()) << v;
      EXPECT_FALSE(v.isMember("user_count_list")) << v;
      EXPECT_NE(std::string::npos, v["msg"].asString().find(f.says)) << v;
    }
  }
  ::close(silent);
}

}  // namespace
}  // namespace countquery_test
