// Bots (zmt_bot) joining through the deployment's programs as a user sets
// them up: on the IPv6 loopback, and with a key pair of a keys file that an
// editor began with a byte-order mark.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "botmeeting.h"
#include "tcpprobe.h"

namespace deployment_meeting_test {

namespace {

using Clock = std::chrono::steady_clock;
using zmttest::MeetingBot;

const char* const kAccess = "meeting-access-key";
const char* const kSecret = "meeting-secret-key-0123456789";

// The room server and the conference service listening on ::1, the service
// handing out the room server as the room server prints it ("[::1]:PORT"),
// and two bots that reach the service at http://[::1]:PORT, join a room and
// each see the other's camera moving in its colour: signalling and media
// go over ::1.
TEST(DeploymentMeeting, BotsJoinARoomOnTheIpv6LoopbackAndSeeEachOthersCameras) {
  const std::string missing = zmttest::Ipv6LoopbackMissing();
  if (!missing.empty()) GTEST_SKIP() << "the IPv6 loopback ::1 is not available here: " << missing;
  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  servers.address = "::1";
  const std::string url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();
  ASSERT_EQ(0u, url.find("http://[::1]:")) << url;

  const char* const colours[] = {"#FF4040", "#4060FF"};
  std::vector<std::unique_ptr<MeetingBot>> bots;
  for (int i = 0; i < 2; ++i) {
    MeetingBot::Options o = MeetingBot::Options::Numbered(i, ZMT_BOT_PROGRAM, url, "v6room", kAccess, kSecret);
    o.colour = colours[i];
    bots.emplace_back(new MeetingBot());
    ASSERT_TRUE(bots.back()->start(o));
  }
  for (auto& bot : bots) ASSERT_TRUE(bot->awaitPublished()) << bot->user;
  ASSERT_TRUE(bots[0]->watch(bots[1]->camera));
  ASSERT_TRUE(bots[1]->watch(bots[0]->camera));
  const auto deadline = Clock::now() + std::chrono::milliseconds(zmttest::scaledMs(20000));
  for (int i = 0; i < 2; ++i) {
    const MeetingBot& owner = *bots[1 - i];
    std::string last;
    EXPECT_TRUE(bots[i]->seesMoving(owner.camera, owner.colour, deadline, &last)) << last;
  }
  for (auto& bot : bots) EXPECT_EQ(0, bot->leave()) << bot->user;
}

// A keys file that begins with a UTF-8 byte-order mark, as some editors
// write one, serves its first key as it was written: a bot joins with it.
TEST(DeploymentMeeting, AKeysFileThatBeginsWithAByteOrderMarkServesItsFirstKey) {
  char made[] = "/tmp/zmt-bom-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const std::string keys = std::string(made) + "/keys";
  std::ofstream(keys) << "\xEF\xBB\xBF" << "bom-key:bom-secret-0123\r\nak2:sk2\r\n";
  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  servers.serviceFlags = {"--keys-file", keys};
  const std::string url = servers.start("env-key", "env-secret");
  ASSERT_FALSE(url.empty()) << servers.failure();
  zmttest::MeetingBot bot;
  zmttest::MeetingBot::Options o =
      zmttest::MeetingBot::Options::Numbered(0, ZMT_BOT_PROGRAM, url, "r1", "bom-key", "bom-secret-0123");
  o.colour = "#FF4040";
  ASSERT_TRUE(bot.start(o));
  EXPECT_TRUE(bot.next("joined 0", zmttest::kProgramJoinMs));
  EXPECT_EQ(0, bot.leave());
  std::remove(keys.c_str());
  rmdir(made);
}

}  // namespace
}  // namespace deployment_meeting_test
