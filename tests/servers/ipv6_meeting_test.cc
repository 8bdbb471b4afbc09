// The deployment on the IPv6 loopback: the room server and the conference
// service as programs listening on ::1, the service handing out the room
// server as the room server prints it ("[::1]:PORT"), and two bots (zmt_bot)
// that reach the service at http://[::1]:PORT, join a room and each see the
// other's camera moving in its colour: signalling and media go over ::1.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "botmeeting.h"
#include "tcpprobe.h"

namespace {

using Clock = std::chrono::steady_clock;
using zmttest::MeetingBot;

const char* const kAccess = "ipv6-access-key";
const char* const kSecret = "ipv6-secret-key-0123456789";

TEST(Ipv6Meeting, BotsJoinARoomOnTheIpv6LoopbackAndSeeEachOthersCameras) {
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

}  // namespace
