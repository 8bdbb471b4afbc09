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
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "deployment.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBots = 4;
const char* const kColours[kBots] = {"#FF4040", "#40C040", "#4060FF", "#FFC020"};
const char* const kAccess = "demo-access-key";
const char* const kSecret = "demo-secret-key-0123456789";

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

int channel(const std::string& hex, int at) { return static_cast<int>(std::strtol(hex.substr(at, 2).c_str(), nullptr, 16)); }

// Colours within tol of each other in every channel ("#RRGGBB").
bool near(const std::string& a, const std::string& b, int tol) {
  if (a.size() != 7 || b.size() != 7) return false;
  for (int at = 1; at < 7; at += 2)
    if (std::abs(channel(a, at) - channel(b, at)) > tol) return false;
  return true;
}

class Bot {
 public:
  // caps: the camera's declared formats ("" for none).
  bool start(int i, const std::string& url, const std::string& caps = "320x240@15") {
    index = i;
    user = "bot" + std::to_string(i + 1);
    const std::string name = "Bot " + std::to_string(i + 1);
    setenv("ZMT_VIRTUAL_DEVICES",
           ("camera:" + name + ":front,color=" + kColours[i] + (caps.empty() ? "" : ",caps=" + caps) + ";mic:" +
            name + ":tone=" + std::to_string(440 + 110 * i) + ";speaker:Out")
               .c_str(),
           1);
    std::vector<std::string> argv = {ZMT_BOT_PROGRAM, "--service", url,   "--room",  "demo", "--user", user,
                                     "--name",        name,        "--cameras", "1", "--mic",  "--key", kAccess,
                                     "--secret",      kSecret};
    // ZMT_KEEP_BOT_LOGS=DIR keeps each bot's SDK log there, to follow a failure.
    if (const char* dir = std::getenv("ZMT_KEEP_BOT_LOGS")) {
      argv.push_back("--log");
      argv.push_back(std::string(dir) + "/" + user + ".log");
    }
    const bool ok = child.start(argv);
    unsetenv("ZMT_VIRTUAL_DEVICES");
    return ok;
  }

  // Reads events until one starts with prefix (fields returned); false when
  // none came in time. Notes a gave-up on the way.
  bool next(const std::string& prefix, int timeoutMs, std::vector<std::string>* out = nullptr) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (Clock::now() < deadline) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (!child.readLine(&line, left > 0 ? left : 1)) return false;
      if (line.rfind("gave-up", 0) == 0) gaveUp = true;
      if (line.rfind(prefix, 0) == 0) {
        if (out) *out = fields(line);
        return true;
      }
    }
    return false;
  }

  // The picture of camera id now: its colour in the middle and its frame
  // number (and its size); false without one.
  bool picture(const std::string& id, std::string* colour, long* frame, int* width = nullptr,
               int* height = nullptr) {
    // The top-left block is in the camera's own colour.
    if (!child.writeLine("pixel " + id + " 120 120")) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    std::string line;
    while (Clock::now() < deadline && child.readLine(&line, 3000)) {
      if (line.rfind("gave-up", 0) == 0) gaveUp = true;
      if (line.rfind("error pixel", 0) == 0) return false;
      const std::vector<std::string> f = fields(line);
      if (f.size() >= 6 && f[0] == "pixel" && f[1] == id) {
        *colour = f[2];
        *frame = std::atol(f[5].c_str());
        if (width) *width = std::atoi(f[3].c_str());
        if (height) *height = std::atoi(f[4].c_str());
        return true;
      }
    }
    return false;
  }

  int index = 0;
  std::string user;
  std::string camera;  // the own camera's id
  bool gaveUp = false;
  zmttest::ChildProcess child;
};

// The room server and the conference service as processes, and bots.
class BotMeeting : public ::testing::Test {
 protected:
  bool startRoomServer(int port) {
    roomPort = zmttest::startListening(
        roomServer, {ZMT_ROOMSERVER_PROGRAM, "--port", std::to_string(port), "--ticket-secret-file", secret.path()});
    return roomPort != 0;
  }

  // The service's address; empty when a server did not start.
  std::string startServers() {
    if (!startRoomServer(0)) return std::string();
    setenv("ZMT_CONF_KEYS", (std::string(kAccess) + ":" + kSecret).c_str(), 1);
    const int servicePort = zmttest::startListening(
        service, {ZMT_CONFSERVICE_PROGRAM, "--port", "0", "--room-server", "127.0.0.1:" + std::to_string(roomPort),
                  "--ticket-secret-file", secret.path()});
    unsetenv("ZMT_CONF_KEYS");
    return servicePort > 0 ? "http://127.0.0.1:" + std::to_string(servicePort) : std::string();
  }

  // Bot i joins with its camera published (caps as Bot::start).
  void addBot(int i, const std::string& url, const std::string& caps = "320x240@15") {
    bots.emplace_back(new Bot());
    ASSERT_TRUE(bots.back()->start(i, url, caps));
  }
  void awaitPublished() {
    for (auto& bot : bots) {
      ASSERT_TRUE(bot->next("joined 0", 20000)) << bot->user;
      std::vector<std::string> f;
      ASSERT_TRUE(bot->next("camera-publish 0 ", 10000, &f)) << bot->user;
      ASSERT_EQ(3u, f.size());
      bot->camera = f[2];
    }
  }
  void watchAll() {
    for (auto& watcher : bots) {
      for (auto& owner : bots) {
        if (watcher == owner) continue;
        ASSERT_TRUE(watcher->child.writeLine("watch " + owner->camera));
        ASSERT_TRUE(watcher->next("watch 0 " + owner->camera, 10000)) << watcher->user << " " << owner->camera;
      }
    }
  }

  // Every bot sees each other bot's camera moving, in its colour, before
  // the deadline; what it saw last otherwise.
  ::testing::AssertionResult allMoving(Clock::time_point deadline) {
    std::string last;
    for (auto& watcher : bots) {
      for (auto& owner : bots) {
        if (&watcher == &owner) continue;
        bool moving = false;
        long first = -2;
        while (!moving && Clock::now() < deadline) {
          std::string colour;
          long frame = -1;
          if (watcher->picture(owner->camera, &colour, &frame) && near(colour, kColours[owner->index], 60)) {
            if (first == -2) {
              first = frame;
            } else if (frame != first) {
              moving = true;
              break;
            }
            last = watcher->user + " sees " + owner->camera + " " + colour + " frame " + std::to_string(frame);
          } else {
            last = watcher->user + " sees no picture of " + owner->camera + (colour.empty() ? "" : " (" + colour + ")");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!moving) return ::testing::AssertionFailure() << last;
      }
    }
    return ::testing::AssertionSuccess();
  }

  zmttest::TicketSecretFile secret;
  zmttest::ChildProcess roomServer;
  zmttest::ChildProcess service;
  int roomPort = 0;
  std::vector<std::unique_ptr<Bot>> bots;
};

// A bot's camera declared with a format the engine's default one is not
// among arrives at that format; one declared without formats at the
// engine's default (640x480).
TEST_F(BotMeeting, ABotCameraArrivesAtItsDeclaredFormat) {
  const std::string url = startServers();
  ASSERT_FALSE(url.empty());
  ASSERT_NO_FATAL_FAILURE(addBot(0, url, "320x240@15"));
  ASSERT_NO_FATAL_FAILURE(addBot(1, url, ""));
  ASSERT_NO_FATAL_FAILURE(awaitPublished());
  ASSERT_NO_FATAL_FAILURE(watchAll());
  const struct {
    int watcher, owner, width, height;
  } rows[] = {{1, 0, 320, 240}, {0, 1, 640, 480}};
  for (const auto& row : rows) {
    Bot& watcher = *bots[row.watcher];
    const std::string& camera = bots[row.owner]->camera;
    int width = 0, height = 0;
    std::string colour;
    long frame = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!watcher.picture(camera, &colour, &frame, &width, &height) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(row.width, width) << watcher.user << " sees " << camera;
    EXPECT_EQ(row.height, height) << watcher.user << " sees " << camera;
    EXPECT_TRUE(near(colour, kColours[row.owner], 60)) << colour;
  }
  for (auto& bot : bots) {
    ASSERT_TRUE(bot->child.writeLine("leave"));
    EXPECT_EQ(0, bot->child.wait(10000)) << bot->user;
  }
}

class RestartDemo : public BotMeeting, public ::testing::WithParamInterface<int> {};

TEST_P(RestartDemo, IsRiddenOutWithEveryPictureMovingAgainWithin10sOfTheServersReturn) {
  const std::string url = startServers();
  ASSERT_FALSE(url.empty());
  for (int i = 0; i < kBots; ++i) ASSERT_NO_FATAL_FAILURE(addBot(i, url));
  ASSERT_NO_FATAL_FAILURE(awaitPublished());
  ASSERT_NO_FATAL_FAILURE(watchAll());
  ASSERT_TRUE(allMoving(Clock::now() + std::chrono::seconds(15)));

  for (int outageMs : {GetParam()}) {
    SCOPED_TRACE("outage of " + std::to_string(outageMs) + " ms");
    const int port = roomPort;
    ASSERT_TRUE(roomServer.signal(SIGTERM));
    ASSERT_EQ(0, roomServer.wait(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(outageMs));
    ASSERT_TRUE(startRoomServer(port));
    const auto back = Clock::now();
    EXPECT_TRUE(allMoving(back + std::chrono::seconds(10)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back).count();
    std::printf("[ restart ] %d ms outage: every picture moving again %lld ms after the server's return\n", outageMs,
                static_cast<long long>(took));
    for (auto& bot : bots) EXPECT_FALSE(bot->gaveUp) << bot->user;
  }
  for (auto& bot : bots) {
    ASSERT_TRUE(bot->child.writeLine("leave"));
    EXPECT_EQ(0, bot->child.wait(10000)) << bot->user;
  }
}

INSTANTIATE_TEST_SUITE_P(Outages, RestartDemo, ::testing::Values(2000, 20000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
