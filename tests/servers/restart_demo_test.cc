// A meeting that rides out restarts of its room server: the room server, the
// conference service and four bots as their own processes, each bot
// publishing a camera of its own colour and a microphone and watching the
// others' cameras. The room server is stopped (SIGTERM) and started again on
// its port after an outage: within 10 s of its return each bot
// sees every other camera's pictures moving again, in the right colour
// (the bots' watch and pixel commands), and no bot gave up. Also the size a
// bot's camera arrives at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "botmeeting.h"

namespace {

using Clock = std::chrono::steady_clock;
using zmttest::MeetingBot;

constexpr int kBots = 4;
const char* const kColours[kBots] = {"#FF4040", "#40C040", "#4060FF", "#FFC020"};
const char* const kAccess = "demo-access-key";
const char* const kSecret = "demo-secret-key-0123456789";

// The room server and the conference service as processes, and bots.
class BotMeeting : public ::testing::Test {
 protected:
  // Bot i joins with its camera published (caps as MeetingBot::Options).
  void addBot(int i, const std::string& url, const std::string& caps = "320x240@15") {
    MeetingBot::Options o = MeetingBot::Options::Numbered(i, ZMT_BOT_PROGRAM, url, "demo", kAccess, kSecret);
    o.colour = kColours[i];
    o.caps = caps;
    // ZMT_KEEP_BOT_LOGS=DIR keeps each bot's SDK log there, to follow a failure.
    if (const char* dir = std::getenv("ZMT_KEEP_BOT_LOGS")) o.logFile = std::string(dir) + "/" + o.user + ".log";
    bots.emplace_back(new MeetingBot());
    ASSERT_TRUE(bots.back()->start(o));
  }
  void awaitPublished() {
    for (auto& bot : bots) ASSERT_TRUE(bot->awaitPublished()) << bot->user;
  }
  void watchAll() {
    for (auto& watcher : bots) {
      for (auto& owner : bots) {
        if (watcher == owner) continue;
        ASSERT_TRUE(watcher->watch(owner->camera)) << watcher->user << " " << owner->camera;
      }
    }
  }

  // Every bot sees each other bot's camera moving, in its colour, before
  // the deadline; what it saw last otherwise.
  ::testing::AssertionResult allMoving(Clock::time_point deadline) {
    for (auto& watcher : bots) {
      for (auto& owner : bots) {
        if (&watcher == &owner) continue;
        std::string last;
        if (!watcher->seesMoving(owner->camera, owner->colour, deadline, &last))
          return ::testing::AssertionFailure() << last;
      }
    }
    return ::testing::AssertionSuccess();
  }

  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  std::vector<std::unique_ptr<MeetingBot>> bots;
};

// A bot's camera declared with a format the engine's default one is not
// among arrives at that format; one declared without formats at the
// engine's default (640x480).
TEST_F(BotMeeting, ABotCameraArrivesAtItsDeclaredFormat) {
  const std::string url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();
  ASSERT_NO_FATAL_FAILURE(addBot(0, url, "320x240@15"));
  ASSERT_NO_FATAL_FAILURE(addBot(1, url, ""));
  ASSERT_NO_FATAL_FAILURE(awaitPublished());
  ASSERT_NO_FATAL_FAILURE(watchAll());
  const struct {
    int watcher, owner, width, height;
  } rows[] = {{1, 0, 320, 240}, {0, 1, 640, 480}};
  for (const auto& row : rows) {
    MeetingBot& watcher = *bots[row.watcher];
    const std::string& camera = bots[row.owner]->camera;
    int width = 0, height = 0;
    std::string colour;
    long frame = -1;
    const auto deadline = zmttest::ChildDeadline(15000);
    while (!watcher.picture(camera, &colour, &frame, &width, &height) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(row.width, width) << watcher.user << " sees " << camera;
    EXPECT_EQ(row.height, height) << watcher.user << " sees " << camera;
    EXPECT_TRUE(zmttest::NearColour(colour, kColours[row.owner], 60)) << colour;
  }
  for (auto& bot : bots) EXPECT_EQ(0, bot->leave()) << bot->user;
}

// A bot asked to watch a camera before the room has announced it to the bot
// (its owner still joining) watches it once announced: the pictures move in
// the owner's colour.
TEST_F(BotMeeting, ABotWatchesACameraAnnouncedAfterItWasAsked) {
  const std::string url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();
  ASSERT_NO_FATAL_FAILURE(addBot(0, url));
  ASSERT_TRUE(bots[0]->awaitPublished());
  ASSERT_NO_FATAL_FAILURE(addBot(1, url));
  // The SDK names a user's cameras USER_camN.
  const std::string id = bots[1]->user + "_cam0";
  ASSERT_TRUE(bots[0]->watch(id));
  ASSERT_TRUE(bots[1]->awaitPublished());
  EXPECT_EQ(id, bots[1]->camera);
  std::string last;
  EXPECT_TRUE(bots[0]->seesMoving(id, bots[1]->colour, zmttest::ChildDeadline(15000), &last)) << last;
  for (auto& bot : bots) EXPECT_EQ(0, bot->leave()) << bot->user;
}

class RestartDemo : public BotMeeting, public ::testing::WithParamInterface<int> {};

TEST_P(RestartDemo, IsRiddenOutWithEveryPictureMovingAgainWithin10sOfTheServersReturn) {
  const std::string url = servers.start(kAccess, kSecret);
  ASSERT_FALSE(url.empty()) << servers.failure();
  for (int i = 0; i < kBots; ++i) ASSERT_NO_FATAL_FAILURE(addBot(i, url));
  ASSERT_NO_FATAL_FAILURE(awaitPublished());
  ASSERT_NO_FATAL_FAILURE(watchAll());
  ASSERT_TRUE(allMoving(zmttest::ChildDeadline(15000)));

  EXPECT_TRUE(servers.restartRoomServer(GetParam(), [&](Clock::time_point deadline) { return allMoving(deadline); }));
  for (auto& bot : bots) EXPECT_FALSE(bot->gaveUp) << bot->user;
  for (auto& bot : bots) EXPECT_EQ(0, bot->leave()) << bot->user;
}

INSTANTIATE_TEST_SUITE_P(Outages, RestartDemo, ::testing::Values(2000, 20000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
