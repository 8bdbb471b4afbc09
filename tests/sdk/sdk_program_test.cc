// Programs written from the public headers and the README, run against the
// conference service and a room server in this process with a bot in the
// room: each must hear its listener calls (init, join, the bot announced);
// a child that one starts while joined holds none of the SDK's descriptors.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
}

#include "childprocess.h"
#include "confservice/confservice.h"
#include "hangingload.h"
#include "roomserver/roomserver.h"
#include "wait.h"

namespace {

constexpr const char* kAccessKey = "3C4D5E6F708192A3B4C5D6E7F8091A2B";
constexpr const char* kSecretKey = "B2A1908F7E6D5C4B3A29180F7E6D5C4B";
constexpr const char* kRoom = "sdk-programs";

std::string lines(const zmttest::ChildProcess& child) {
  std::string out;
  for (const std::string& l : child.seenLines()) out += "  " + l + "\n";
  return out;
}

class SdkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const int port = server.start();
    ASSERT_NE(port, 0);
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = "127.0.0.1:" + std::to_string(port);
    service.setServerInfo(info);
    service.addKey(kAccessKey, kSecretKey);
    // The programs take the key pair from the environment, as an application would.
    setenv("ZMT_ACCESS_KEY", kAccessKey, 1);
    setenv("ZMT_SECRET_KEY", kSecretKey, 1);
    setenv("ZMT_VIRTUAL_DEVICES", "", 1);
    ASSERT_TRUE(bot.start({ZMT_BOT_PROGRAM, "--service", service.url(), "--room", kRoom, "--user", "bot1", "--name",
                           "Bot One", "--key", kAccessKey, "--secret", kSecretKey}));
    ASSERT_TRUE(bot.waitForLine("joined 0", zmttest::kProgramJoinMs)) << lines(bot);
  }

  zmtserver::RoomServer server;
  zmtserver::ConfService service;
  zmttest::ChildProcess bot;
};

// Reads the program's output until it ends (its exit status, -1 when it
// did not end in time).
int runToEnd(zmttest::ChildProcess& program) {
  std::string line;
  while (program.waitForLine("", 60000, &line)) {
  }
  return program.wait(30000);
}

bool saw(const zmttest::ChildProcess& program, const std::string& line) {
  for (const std::string& l : program.seenLines())
    if (l == line) return true;
  return false;
}

TEST_F(SdkProgram, TheCppExampleListsTheBot) {
  zmttest::ChildProcess roster;
  ASSERT_TRUE(roster.start({ZMT_ROOM_ROSTER, "--service", service.url(), "--room", kRoom, "--user", "roster",
                            "--wait-ms", std::to_string(zmttest::scaledMs(20000))}));
  EXPECT_EQ(runToEnd(roster), 0) << lines(roster);
  EXPECT_TRUE(saw(roster, "  bot1  Bot One")) << lines(roster);
  EXPECT_TRUE(saw(roster, std::string("left ") + kRoom)) << lines(roster);
}

// The members present come after onJoinResult(0), each by onUserJoinNotify.
TEST_F(SdkProgram, AProgramFromTheHeadersAloneHearsInitJoinAndTheMembersPresent) {
  zmttest::ChildProcess program;
  ASSERT_TRUE(program.start({ZMT_HEADERS_ONLY, "--service", service.url(), "--room", kRoom, "--user", "reader",
                             "--expect", "bot1", "--wait-ms", std::to_string(zmttest::scaledMs(20000))}));
  EXPECT_EQ(runToEnd(program), 0) << lines(program);
  EXPECT_TRUE(saw(program, "init 0")) << lines(program);
  bool joined = false;
  for (const std::string& l : program.seenLines()) joined = joined || l.rfind("join 0 participants ", 0) == 0;
  EXPECT_TRUE(joined) << lines(program);
  EXPECT_TRUE(saw(program, "user-join bot1")) << lines(program);
  EXPECT_TRUE(saw(program, "listed bot1")) << lines(program);
  EXPECT_TRUE(saw(program, "left")) << lines(program);
}

// An application that starts a program while joined, its camera published
// and the SDK's log file open: the child holds standard input, output and
// error only (ChildProcess starts the application with nothing else), none
// of the SDK's connections (the signalling, the media link, the REST
// requests'), its log file or pipes.
TEST_F(SdkProgram, AChildStartedWhileJoinedHoldsNoneOfTheSdksDescriptors) {
  char dir[] = "/tmp/zmt-spawn-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string log = std::string(dir) + "/sdk.log";
  setenv("ZMT_VIRTUAL_DEVICES", "camera:Own:front,color=#3050D0;mic:Own:tone=440;speaker:Out", 1);
  zmttest::ChildProcess program;
  const bool started = program.start(
      {ZMT_SPAWNS_CHILD, "--service", service.url(), "--room", kRoom, "--user", "spawner", "--log", log});
  setenv("ZMT_VIRTUAL_DEVICES", "", 1);
  ASSERT_TRUE(started);
  const int status = runToEnd(program);
  unlink(log.c_str());
  rmdir(dir);
  ASSERT_EQ(status, 0) << lines(program);
  ASSERT_TRUE(saw(program, "child-exit 0")) << lines(program);

  // What each holds: descriptor and its target.
  std::map<int, std::string> own, child;
  for (const std::string& l : program.seenLines()) {
    const size_t blank = l.find(' '), second = l.find(' ', blank + 1);
    if (blank == std::string::npos || second == std::string::npos) continue;
    const std::string kind = l.substr(0, blank);
    const int fd = std::atoi(l.c_str() + blank + 1);
    if (kind == "own") own[fd] = l.substr(second + 1);
    if (kind == "child") child[fd] = l.substr(second + 1);
  }
  // The application does hold them: the log, and at least the signalling
  // connection and the media link.
  int sockets = 0;
  bool holdsLog = false;
  for (const auto& d : own) {
    sockets += d.second.rfind("socket:", 0) == 0;
    holdsLog = holdsLog || d.second == log;
  }
  EXPECT_GE(sockets, 2) << lines(program);
  EXPECT_TRUE(holdsLog) << lines(program);
  std::string beyond;
  for (const auto& d : child)
    if (d.first > 2) beyond += "  " + std::to_string(d.first) + " " + d.second + "\n";
  EXPECT_EQ(beyond, "") << "the child holds descriptors of the application beyond 0-2";
  EXPECT_EQ(child.size(), 3u) << lines(program);
}

#define SDK_PROGRAM_STR2(x) #x
#define SDK_PROGRAM_STR(x) SDK_PROGRAM_STR2(x)

// A folder searched first whose libavcodec is a FIFO: a process that opens it
// stays in the loader, holding the loader's lock, until letGo().
class HangingCodecFolder : public zmttest::HangingLibrary {
 public:
  HangingCodecFolder() : HangingLibrary("libavcodec.so." SDK_PROGRAM_STR(LIBAVCODEC_VERSION_MAJOR)) {}
};

// A process's engine init starts libavcodec's loading (so that its first
// remote picture does not wait for it). While the loader maps a library no
// thread can start in the process, and a loading may never return (a library
// on a hung network file system): the join and the leave are answered all
// the same (the threads they need are spares made before the loading), the
// program's exit waits for the loading. The program waits alone in its room
// until a bot comes, which comes once the loading is under way.
TEST_F(SdkProgram, AJoinAndItsLeaveAreAnsweredWhileLibavcodecLoads) {
  const std::string room = "sdk-loading";
  HangingCodecFolder folder;
  ASSERT_FALSE(folder.dir().empty());
  zmttest::ChildProcess roster;
  // Its lines as it writes them (stdbuf): an exit that waits holds them in its buffer.
  ASSERT_TRUE(roster.start({"/usr/bin/env", "LD_LIBRARY_PATH=" + folder.dir(), "stdbuf", "-oL", ZMT_ROOM_ROSTER,
                            "--service", service.url(), "--room", room, "--user", "roster", "--wait-ms",
                            std::to_string(zmttest::scaledMs(90000))}));
  EXPECT_TRUE(zmttest::waitUntil([&] { return folder.opening(); }, zmttest::kProgramJoinMs))
      << "the init and the join began no loading of libavcodec";
  zmttest::ChildProcess visitor;
  ASSERT_TRUE(visitor.start({ZMT_BOT_PROGRAM, "--service", service.url(), "--room", room, "--user", "bot2", "--name",
                             "Bot Two", "--key", kAccessKey, "--secret", kSecretKey}));
  EXPECT_TRUE(roster.waitForLine("joined " + room, zmttest::kProgramJoinMs));
  EXPECT_TRUE(roster.waitForLine("left " + room, 10000));
  folder.letGo();
  EXPECT_EQ(runToEnd(roster), 0) << lines(roster);
  EXPECT_TRUE(saw(roster, "  bot2  Bot Two")) << lines(roster);
}

// The same with media: the program waits in its room for a bot with a
// camera and a microphone, which comes once the loading is under way, then
// reads what an application reads after its join (its own user, the bot,
// the room, its devices and the bot's camera: each getter's first call on
// the program's thread), opens its microphone, publishes its camera and
// subscribes the bot's two. Each of those makes a thread of the SDK's
// (a spare, or one whose start waits for the loading on a thread nobody
// waits for): the answers come all the same, so do the leave, the engine's
// release and the base library's end; the process ends only once the
// loading has.
TEST_F(SdkProgram, AMediaProgramsCallsAndItsLeaveAreAnsweredWhileLibavcodecLoads) {
  const std::string room = "sdk-loading-media";
  HangingCodecFolder folder;
  ASSERT_FALSE(folder.dir().empty());
  zmttest::ChildProcess program;
  ASSERT_TRUE(program.start({"/usr/bin/env", "LD_LIBRARY_PATH=" + folder.dir(),
                             "ZMT_VIRTUAL_DEVICES=camera:Own:front,color=#3050D0;mic:Own:tone=440;speaker:Out",
                             ZMT_MEDIA_VISIT, "--service", service.url(), "--room", room, "--user", "visit",
                             "--wait-ms", std::to_string(zmttest::scaledMs(zmttest::kProgramJoinMs)), "--answer-ms",
                             std::to_string(zmttest::scaledMs(20000))}));
  EXPECT_TRUE(zmttest::waitUntil([&] { return folder.opening(); }, zmttest::kProgramJoinMs))
      << "the init and the join began no loading of libavcodec";
  zmttest::ChildProcess visitor;
  setenv("ZMT_VIRTUAL_DEVICES", "camera:Two:front,color=#20C040;mic:Two:tone=660;speaker:Out", 1);
  const bool started =
      visitor.start({ZMT_BOT_PROGRAM, "--service", service.url(), "--room", room, "--user", "bot2", "--name",
                     "Bot Two", "--cameras", "1", "--mic", "--key", kAccessKey, "--secret", kSecretKey});
  setenv("ZMT_VIRTUAL_DEVICES", "", 1);
  ASSERT_TRUE(started);
  // The program's own waits: the bot's start and join, then the answers.
  ASSERT_TRUE(program.waitForLine("left", zmttest::kProgramJoinMs + 20000 + 10000));
  EXPECT_TRUE(program.waitForLine("released", 10000));
  EXPECT_TRUE(program.waitForLine("ended", 10000));
  // Its exit waits for the loading.
  EXPECT_EQ(program.wait(0), -1) << "the program ended while libavcodec was loading";
  folder.letGo();
  EXPECT_EQ(runToEnd(program), 0) << lines(program);
  for (const char* answer : {"join 0", "getters right", "open-mic 0", "publish 0", "subscribe-video 0", "subscribe-audio 0"})
    EXPECT_TRUE(saw(program, answer)) << answer << "\n" << lines(program);
}

}  // namespace
