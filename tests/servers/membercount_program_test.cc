// The member count of the deployment's programs, seen from outside:
// zmt_roomserver with a short grace, zmt_confservice scheduling one room,
// and bots (zmt_bot) that join, leave and are killed. The service's
// /rtc/room/get_user_number follows them in the scheduled room and in a room
// that was only joined; a killed bot counts until the room server's grace
// for it ends and the room server says it left.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "botmeeting.h"
#include "servicejson.h"

namespace {

using zmttest::MeetingBot;

const char* const kAccess = "count-access-key";
const char* const kSecret = "count-secret-key-0123456789";
const char* const kToken = "count-test-token";

class MemberCountProgram : public ::testing::Test {
 protected:
  MeetingBot& addBot(int i, const std::string& room) {
    MeetingBot::Options o = MeetingBot::Options::Numbered(i, ZMT_BOT_PROGRAM, url, room, kAccess, kSecret);
    o.colour = "#40C040";
    o.caps = "160x120@5";
    bots.emplace_back(new MeetingBot());
    EXPECT_TRUE(bots.back()->start(o)) << o.user;
    return *bots.back();
  }

  // "<count>" when the room is listed, "-" when it is not, or the error's
  // ret and message.
  std::string count(const std::string& room) {
    const Json::Value v = serverstest::getJson(
        servers.servicePort, std::string("/rtc/room/get_user_number?access_tocken=") + kToken + "&room_id=" + room);
    if (v["ret"].asInt() != 0) return "ret " + std::to_string(v["ret"].asInt()) + ": " + v["msg"].asString();
    const Json::Value& list = v["user_count_list"];
    if (list.size() == 0) return "-";
    if (list[0]["room_id"].asString() != room) return "another room: " + list[0]["room_id"].asString();
    return std::to_string(list[0]["user_count"].asUInt());
  }

  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  std::string url;
  std::vector<std::unique_ptr<MeetingBot>> bots;
};

TEST_F(MemberCountProgram, FollowsJoinsLeavesAndAKilledBotUntilTheGraceEnds) {
  // Long enough that a count asked once the drop is logged comes well
  // before the grace ends, however slow the machine.
  const int graceMs = zmttest::scaledMs(3000);
  servers.roomServerFlags = {"--grace-ms", std::to_string(graceMs)};
  servers.serviceFlags = {"--room", "scheduled=bot1", "--token", kToken};
  servers.readRoomServerLog = true;
  url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();
  EXPECT_EQ("0", count("scheduled"));
  EXPECT_EQ("-", count("joined"));

  MeetingBot& bot1 = addBot(0, "scheduled");
  MeetingBot& bot2 = addBot(1, "scheduled");
  MeetingBot& bot3 = addBot(2, "joined");
  for (auto& bot : bots) ASSERT_TRUE(bot->awaitPublished()) << bot->user;
  EXPECT_EQ("2", count("scheduled"));
  EXPECT_EQ("1", count("joined"));

  EXPECT_EQ(0, bot2.leave());
  ASSERT_TRUE(servers.roomServer.waitForLine("user=bot2 road=leave"));
  EXPECT_EQ("1", count("scheduled"));

  ASSERT_TRUE(bot3.child.signal(SIGKILL));
  // Its drop, logged as the grace begins.
  std::string dropped;
  while (dropped.find("user=bot3") == std::string::npos)
    ASSERT_TRUE(servers.roomServer.waitForLine("dropped conn=", 5000, &dropped));
  EXPECT_EQ("1", count("joined")) << "a dropped member counts until its grace ends";
  ASSERT_TRUE(servers.roomServer.waitForLine("user=bot3 road=grace", graceMs + 10000));
  EXPECT_EQ("-", count("joined"));

  EXPECT_EQ(0, bot1.leave());
  ASSERT_TRUE(servers.roomServer.waitForLine("user=bot1 road=leave"));
  EXPECT_EQ("0", count("scheduled"));
}

}  // namespace
