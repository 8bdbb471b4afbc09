// scripts/run as a user starts it: bots in a room on the real servers with
// this run's tickets; the printed command adds a bot like the others; a
// killed bot is heard leaving once the room server's default grace is over;
// SIGTERM stops everything at once, the bots leaving, also when it reaches
// the script's whole process group, and within a bound when a program
// ignores it; the stop signals no process that took the id of a program of
// the run that ended; a program that ends, at any moment from its start, is
// named with how it ended, and a server's end ends the run; the key pair
// and the service's address paste into a shell; a Ctrl-C or SIGTERM at any
// moment of the start-up stops the run once and leaves nothing running; a
// test's end ends its run, passed or failed.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "deployment.h"
#include "wait.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether something accepts connections on 127.0.0.1:port.
bool listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The port of a "NAME: ...127.0.0.1:PORT..." line of the script.
int portOf(const std::string& line) {
  const size_t at = line.find("127.0.0.1:");
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 10);
}

// Each line of a bot's log is an event: a lower-case name, then its fields.
std::string firstNonEvent(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t n = 0;
    while (n < line.size() && ((line[n] >= 'a' && line[n] <= 'z') || line[n] == '-')) ++n;
    if (n == 0 || (n < line.size() && line[n] != ' ')) return line;
  }
  return "";
}

class DeploymentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zmt-run-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    runDir = dir;
    setenv("BUILD_DIR", ZMT_BUILD_DIR, 1);
    setenv("RUN_DIR", runDir.c_str(), 1);
    unsetenv("ZMT_ACCESS_KEY");
    unsetenv("ZMT_SECRET_KEY");
  }
  void TearDown() override {
    EXPECT_TRUE(endRun());
    std::system(("rm -rf '" + runDir + "'").c_str());
  }
  // Ends the run, passed or failed, as TearDown does.
  ::testing::AssertionResult endRun() { return zmttest::EndScriptRun(script, runDir); }
  bool fileHas(const std::string& name, const std::string& part, int timeoutMs) {
    return zmttest::waitUntil([&] { return readFile(runDir + "/" + name).find(part) != std::string::npos; },
                              timeoutMs);
  }

  std::string runDir;
  zmttest::ChildProcess script;
};

// A program of the run is found by its run folder at every moment, also
// while it goes from image to image (a subshell execs setsid, which execs
// the program or its script): a test that asks just then neither takes it
// for another process nor leaves it running at its end.
TEST_F(DeploymentRun, AProgramIsOfItsRunWhileItExecsFromImageToImage) {
  const std::string chain = runDir + "/chain.sh";
  {
    std::ofstream out(chain);
    out << "#!/bin/sh\nif [ \"$1\" -gt 0 ]; then exec \"$0\" $(($1 - 1)); fi\nexec sleep 60\n";
  }
  ASSERT_EQ(0, chmod(chain.c_str(), 0700));
  ASSERT_TRUE(script.start({chain, "400"}));
  // From its first exec on: before it, the child of this test's fork has
  // this test's first environment.
  ASSERT_TRUE(zmttest::waitUntil([&] { return zmttest::IsOfRun(script.pid(), runDir); }, 5000));
  int asked = 0, missed = 0;
  while (readFile("/proc/" + std::to_string(script.pid()) + "/cmdline").rfind("sleep", 0) != 0 && asked < 1000000) {
    ++asked;
    if (!zmttest::IsOfRun(script.pid(), runDir)) ++missed;
  }
  EXPECT_EQ(0, missed) << "of " << asked;
  EXPECT_EQ(1u, zmttest::ProcessesOfRun(runDir).size());
  script.stop();
}

TEST_F(DeploymentRun, AKilledBotIsHeardLeavingAfterTheDefaultGraceAndSigtermStopsTheRest) {
  ASSERT_TRUE(script.start({"/bin/bash", ZMT_RUN_SCRIPT, "--bots", "2", "--no-client"}, true));
  std::string line;
  ASSERT_TRUE(script.waitForLine("key pair:", 30000, &line));
  EXPECT_NE(std::string::npos, line.find("ZMT_SECRET_KEY="));
  // The run starts its bots between these lines.
  ASSERT_TRUE(script.waitForLine("one more bot:", zmttest::kProgramStartMs, &line));
  EXPECT_NE(std::string::npos, line.find("--user bot3"));
  const std::string more = line.substr(line.find_first_not_of(' ', line.find(':') + 1));
  ASSERT_TRUE(script.waitForLine("ready", 10000));
  // Each bot's init and join within the SDK's limits, from its start.
  ASSERT_TRUE(fileHas("bot1.log", "joined 0", zmttest::scaledMs(zmttest::kProgramJoinMs)));
  ASSERT_TRUE(fileHas("bot2.log", "joined 0", zmttest::scaledMs(zmttest::kProgramJoinMs)));
  ASSERT_TRUE(fileHas("bot1.log", "user-join bot2", 10000));

  // The printed command, pasted into a shell, adds a bot with a camera and
  // an open microphone, as the scripted ones have.
  {
    zmttest::ChildProcess third;
    ASSERT_TRUE(third.start({"/bin/bash", "-c", more}));
    // Seen already, or coming within timeoutMs.
    auto says = [&](const std::string& part, int timeoutMs) -> ::testing::AssertionResult {
      for (const std::string& l : third.seenLines())
        if (l.find(part) != std::string::npos) return ::testing::AssertionSuccess();
      return third.waitForLine(part, timeoutMs);
    };
    EXPECT_TRUE(says("joined 0", zmttest::kProgramJoinMs));
    EXPECT_TRUE(says("camera-publish 0", 10000));
    EXPECT_TRUE(says("mic-open 0", 10000));
    EXPECT_TRUE(fileHas("bot1.log", "camera-published bot3", 10000));
    third.closeInput();
    EXPECT_EQ(0, third.wait(10000));
  }
  // The servers of this run admit only this run's tickets.
  struct stat st;
  ASSERT_EQ(0, stat((runDir + "/ticket-secret").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_TRUE(fileHas("roomserver.log", "admitted", 1000));

  const pid_t bot1 = std::atoi(readFile(runDir + "/bot1.pid").c_str());
  ASSERT_GT(bot1, 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(bot1, SIGKILL));
  ASSERT_TRUE(fileHas("bot2.log", "user-leave bot1", 60000));
  const auto heard = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  EXPECT_GE(heard.count(), 29000) << "heard before the grace was over";
  EXPECT_TRUE(fileHas("roomserver.log", "road=grace", 1000));

  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE(script.signal(SIGTERM));
  EXPECT_EQ(143, script.wait(15000));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_TRUE(fileHas("bot2.log", "left", 1000));
  EXPECT_TRUE(fileHas("roomserver.log", "user=bot2 road=leave", 1000));
  EXPECT_TRUE(fileHas("roomserver.log", "stopping on SIGTERM", 1000));
  EXPECT_NE(0, access((runDir + "/ticket-secret").c_str(), F_OK)) << "the secret outlives the run";
  // The bots' logs hold their events only.
  for (const char* log : {"bot1.log", "bot2.log"}) EXPECT_EQ("", firstNonEvent(readFile(runDir + "/" + log))) << log;
}

// The process id of the program of the run in runDir that was started as
// program (the servers are given the run's ticket secret file); 0 when none.
pid_t programOfRun(const std::string& program, const std::string& runDir) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string cmdline = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
    // Its arguments, NUL-separated: the program first.
    if (cmdline.compare(0, program.size() + 1, program + '\0') == 0 &&
        cmdline.find(runDir + "/ticket-secret") != std::string::npos) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

// A program of the run that ends, at a moment of the run's.
struct EndRow {
  const char* name;
  // The program: its path (a server), or "bot1".
  std::string program;
  // The moment: once the run's own output has said `said` (when not
  // empty), and then once its file `file` holds `holds` (when not empty).
  std::string said, file, holds;
  int sig;
  // The run's line that names it, after "scripts/run: ".
  std::string says;
  bool endsRun;
};

// Named by its row in a failure.
void PrintTo(const EndRow& r, std::ostream* os) { *os << r.name; }

const EndRow kEndRows[] = {
    // A server that ends while the run starts: as it listens (the run still
    // reads its log), as the run prints its address, while the bot starts.
    {"RoomServerAsItListens", ZMT_ROOMSERVER_PROGRAM, "", "roomserver.log", "listening on", SIGKILL,
     "the room server (zmt_roomserver) ended: killed by SIGKILL; the run stops", true},
    {"RoomServerAtItsAddressLine", ZMT_ROOMSERVER_PROGRAM, "room server:", "", "", SIGKILL,
     "the room server (zmt_roomserver) ended: killed by SIGKILL; the run stops", true},
    {"RoomServerWhileTheBotStarts", ZMT_ROOMSERVER_PROGRAM, "bot1:", "", "", SIGKILL,
     "the room server (zmt_roomserver) ended: killed by SIGKILL; the run stops", true},
    {"ConfServiceAsItListens", ZMT_CONFSERVICE_PROGRAM, "", "confservice.log", "listening on", SIGKILL,
     "the conference service (zmt_confservice) ended: killed by SIGKILL; the run stops", true},
    {"ConfServiceAtItsAddressLine", ZMT_CONFSERVICE_PROGRAM, "conference service:", "", "", SIGKILL,
     "the conference service (zmt_confservice) ended: killed by SIGKILL; the run stops", true},
    {"ConfServiceWhileTheBotStarts", ZMT_CONFSERVICE_PROGRAM, "bot1:", "", "", SIGKILL,
     "the conference service (zmt_confservice) ended: killed by SIGKILL; the run stops", true},
    // Once the run is ready and its bots are in the room.
    {"RoomServerOnceReady", ZMT_ROOMSERVER_PROGRAM, "ready", "bot1.log", "joined 0", SIGKILL,
     "the room server (zmt_roomserver) ended: killed by SIGKILL; the run stops", true},
    {"ConfServiceOnceReady", ZMT_CONFSERVICE_PROGRAM, "ready", "bot1.log", "joined 0", SIGTERM,
     "the conference service (zmt_confservice) ended: exit status 0; the run stops", true},
    // A bot that ends is named, and the rest runs on. Once in the room, the
    // bot that is stopped leaves and exits 0; the bots join side by side, so
    // the second one's join says nothing of the first's.
    {"BotWhileTheBotsStart", "bot1", "bot1:", "", "", SIGKILL, "bot1 (zmt_bot) ended: killed by SIGKILL (see", false},
    {"BotOnceReady", "bot1", "ready", "bot1.log", "joined 0", SIGTERM, "bot1 (zmt_bot) ended: exit status 0 (see",
     false},
};

class DeploymentRunEnd : public DeploymentRun, public ::testing::WithParamInterface<EndRow> {
 protected:
  // Seen already, or coming within timeoutMs.
  ::testing::AssertionResult says(const std::string& part, int timeoutMs) {
    for (const std::string& l : script.seenLines())
      if (l.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return script.waitForLine(part, timeoutMs);
  }
};

// A program of the run that ends, at any moment from its start, is named
// with how it ended: a server's end stops the run at once, the rest stopped
// and status 1; a bot's end leaves the rest running.
TEST_P(DeploymentRunEnd, EveryProgramThatEndsIsNamedWithHowAndAServersEndStopsTheRun) {
  const EndRow& r = GetParam();
  // Where a bot ends, a second one shows that the rest runs on.
  ASSERT_TRUE(script.start({"/bin/bash", ZMT_RUN_SCRIPT, "--bots", r.endsRun ? "1" : "2", "--no-client"}, true));
  if (!r.said.empty()) {
    ASSERT_TRUE(script.waitForLine(r.said, zmttest::kProgramStartMs * 2));
  }
  // Read as it is written: the run itself reads the servers' logs only
  // every tenth of a second.
  if (!r.file.empty()) {
    ASSERT_TRUE(fileHas(r.file, r.holds, zmttest::scaledMs(zmttest::kProgramJoinMs)));
  }
  const pid_t pid = r.program == "bot1" ? std::atoi(readFile(runDir + "/bot1.pid").c_str())
                                        : programOfRun(r.program, runDir);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, r.sig));
  // At once: the limit is a deadline for a loaded machine, where each
  // step of the run's start-up takes its time.
  EXPECT_TRUE(says("scripts/run: " + r.says, zmttest::kProgramStartMs));
  if (r.endsRun) {
    // The bot leaves, the other server stops (each within its bound).
    EXPECT_EQ(1, script.wait(60000)) << "the run goes on without its server";
    EXPECT_EQ(0, programOfRun(ZMT_ROOMSERVER_PROGRAM, runDir)) << "the room server still runs";
    EXPECT_EQ(0, programOfRun(ZMT_CONFSERVICE_PROGRAM, runDir)) << "the conference service still runs";
    const pid_t bot = std::atoi(readFile(runDir + "/bot1.pid").c_str());
    if (bot > 0) {
      EXPECT_NE(0, kill(bot, 0)) << "the bot still runs";
    }
    return;
  }
  ASSERT_TRUE(says("ready", zmttest::kProgramStartMs));
  ASSERT_TRUE(fileHas("bot2.log", "joined 0", zmttest::scaledMs(zmttest::kProgramJoinMs)));
  EXPECT_EQ(-1, script.wait(0)) << "a bot's end stopped the run";
  EXPECT_GT(programOfRun(ZMT_ROOMSERVER_PROGRAM, runDir), 0);
  EXPECT_GT(programOfRun(ZMT_CONFSERVICE_PROGRAM, runDir), 0);
  ASSERT_TRUE(script.signal(SIGTERM));
  EXPECT_EQ(143, script.wait(30000));
  EXPECT_TRUE(fileHas("bot2.log", "left", 1000));
}

INSTANTIATE_TEST_SUITE_P(Moments, DeploymentRunEnd, ::testing::ValuesIn(kEndRows),
                         [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

// What timeout, a CI cancel or a service manager do: SIGTERM to every
// process of the script's group, the sleeping shell's children too.
TEST_F(DeploymentRun, SigtermToTheWholeProcessGroupStopsTheServers) {
  // setsid: the script leads a process group of its own (same process id).
  ASSERT_TRUE(script.start({"/usr/bin/setsid", "/bin/bash", ZMT_RUN_SCRIPT, "--no-client"}, true));
  std::string line;
  ASSERT_TRUE(script.waitForLine("room server:", 30000, &line));
  const int roomPort = portOf(line);
  ASSERT_TRUE(script.waitForLine("conference service:", 10000, &line));
  const int servicePort = portOf(line);
  ASSERT_GT(roomPort, 0);
  ASSERT_GT(servicePort, 0);
  // The key pair and the service's address, pasted into a shell, are what
  // a program of the SDK reads.
  ASSERT_TRUE(script.waitForLine("key pair:", 10000, &line));
  const std::string keys = line.substr(line.find_first_not_of(' ', line.find(':') + 1));
  ASSERT_TRUE(script.waitForLine("service address:", 10000, &line));
  const std::string address = line.substr(line.find_first_not_of(' ', line.find(':') + 1));
  {
    zmttest::ChildProcess shell;
    ASSERT_TRUE(shell.start({"/bin/bash", "-c", "export " + keys + " " + address + "; env"}));
    std::string all, l;
    while (shell.readLine(&l, 10000)) all += "\n" + l + "\n";
    EXPECT_NE(std::string::npos, all.find("\nZMT_ACCESS_KEY=")) << all;
    EXPECT_NE(std::string::npos, all.find("\nZMT_SECRET_KEY=")) << all;
    EXPECT_NE(std::string::npos, all.find("\nZMT_SERVICE_URL=http://127.0.0.1:" + std::to_string(servicePort) + "\n"))
        << address;
  }
  ASSERT_TRUE(script.waitForLine("ready", 10000));
  ASSERT_TRUE(listening(roomPort));
  ASSERT_TRUE(listening(servicePort));
  ASSERT_EQ(0, kill(-script.pid(), SIGTERM));
  EXPECT_EQ(143, script.wait(15000));
  EXPECT_TRUE(fileHas("roomserver.log", "stopping on SIGTERM", 5000));
  EXPECT_TRUE(zmttest::waitUntil([&] { return !listening(roomPort) && !listening(servicePort); }, 5000))
      << "a server still runs";
  EXPECT_NE(0, access((runDir + "/ticket-secret").c_str(), F_OK)) << "the secret outlives the run";
}

// A second run in the first's folder would remove its secret, logs, pid
// files and bots' inputs under it: it is refused, and the first goes on.
TEST_F(DeploymentRun, ASecondRunInTheSameFolderIsRefusedAndTheFirstGoesOn) {
  ASSERT_TRUE(script.start({"/bin/bash", ZMT_RUN_SCRIPT, "--no-client", "--bots", "1"}, true));
  std::string line;
  ASSERT_TRUE(script.waitForLine("room server:", 30000, &line));
  const int roomPort = portOf(line);
  ASSERT_TRUE(script.waitForLine("ready", 30000));
  const std::string secret = readFile(runDir + "/ticket-secret");
  const std::string roomServerPid = readFile(runDir + "/roomserver.pid");
  ASSERT_FALSE(secret.empty());
  ASSERT_TRUE(fileHas("bot1.log", "joined 0", zmttest::scaledMs(zmttest::kProgramJoinMs)));

  zmttest::ChildProcess second;
  ASSERT_TRUE(second.start({"/bin/bash", ZMT_RUN_SCRIPT, "--no-client", "--bots", "1"}, true));
  EXPECT_TRUE(second.waitForLine("another run is using " + runDir, zmttest::kProgramStartMs));
  EXPECT_EQ(2, second.wait(zmttest::kProgramStartMs)) << second.failure();
  EXPECT_EQ(secret, readFile(runDir + "/ticket-secret"));
  EXPECT_EQ(roomServerPid, readFile(runDir + "/roomserver.pid"));
  EXPECT_TRUE(listening(roomPort));
  EXPECT_TRUE(fileHas("bot1.log", "joined 0", 1000)) << "the bot's log was removed";

  // The README's bounds: 10 s each for the bots and the servers, and slack.
  ASSERT_TRUE(script.signal(SIGTERM));
  ASSERT_EQ(143, script.wait(45000)) << script.failure();
  // Once the first run has ended, the folder takes a new one.
  zmttest::ChildProcess third;
  ASSERT_TRUE(third.start({"/bin/bash", ZMT_RUN_SCRIPT, "--no-client"}, true));
  EXPECT_TRUE(third.waitForLine("ready", 30000));
  ASSERT_TRUE(third.signal(SIGTERM)) << third.failure();
  EXPECT_EQ(143, third.wait(45000)) << third.failure();
}

// A build folder of links to the real servers and bot, and a client that
// ignores SIGTERM: it only writes its process id and waits. Answers the
// client's process id once the script has started it.
pid_t startWithAClientIgnoringSigterm(const std::string& runDir, zmttest::ChildProcess& script, int* roomPort) {
  const std::string build = runDir + "/build";
  for (const char* dir : {"", "/servers", "/servers/roomserver", "/servers/confservice", "/tools", "/tools/bot", "/client"})
    if (mkdir((build + dir).c_str(), 0700) != 0) return 0;
  if (symlink(ZMT_ROOMSERVER_PROGRAM, (build + "/servers/roomserver/zmt_roomserver").c_str()) != 0 ||
      symlink(ZMT_CONFSERVICE_PROGRAM, (build + "/servers/confservice/zmt_confservice").c_str()) != 0 ||
      symlink(ZMT_BOT_PROGRAM, (build + "/tools/bot/zmt_bot").c_str()) != 0)
    return 0;
  const std::string client = build + "/client/vindoro_mcu", pidFile = runDir + "/client.pid";
  {
    std::ofstream out(client);
    // One process, no child: the ignored SIGTERM carries over the exec, and
    // the SIGKILL that ends it leaves nothing of the run behind.
    out << "#!/bin/bash\ntrap '' TERM\necho $$ > '" << pidFile << "'\nexec sleep 3600\n";
  }
  if (chmod(client.c_str(), 0700) != 0) return 0;
  setenv("BUILD_DIR", build.c_str(), 1);
  setenv("DISPLAY", ":0", 1);
  if (!script.start({"/bin/bash", ZMT_RUN_SCRIPT}, true)) return 0;
  std::string line;
  if (!script.waitForLine("room server:", 30000, &line)) return 0;
  *roomPort = portOf(line);
  if (!script.waitForLine("client:", 30000)) return 0;
  if (!zmttest::waitUntil([&] { return !readFile(pidFile).empty(); }, 10000)) return 0;
  return std::atoi(readFile(pidFile).c_str());
}

// A client that ignores SIGTERM does not hold the run: the script kills it
// 10 s after its SIGTERM and stops the rest.
TEST_F(DeploymentRun, AClientThatIgnoresSigtermIsKilledAndTheRunEnds) {
  int roomPort = 0;
  const pid_t clientPid = startWithAClientIgnoringSigterm(runDir, script, &roomPort);
  ASSERT_GT(clientPid, 0);
  ASSERT_TRUE(script.signal(SIGTERM));
  // 10 s for the client, then the bots' and the servers' stops: a deadline.
  EXPECT_EQ(143, script.wait(60000)) << "the run still waits for its client";
  EXPECT_TRUE(script.waitForLine("did not end on SIGTERM; killed", 1000));
  EXPECT_NE(0, kill(clientPid, 0)) << "the client still runs";
  if (kill(clientPid, 0) == 0) kill(clientPid, SIGKILL);
}

// A second Ctrl-C or SIGTERM while the run is stopping (an impatient user,
// or timeout(1) after a first signal) does not cut the stop short: the
// servers and the client still go.
TEST_F(DeploymentRun, ASecondSignalWhileTheRunStopsStillStopsEverything) {
  int roomPort = 0;
  const pid_t clientPid = startWithAClientIgnoringSigterm(runDir, script, &roomPort);
  ASSERT_GT(clientPid, 0);
  ASSERT_GT(roomPort, 0);
  ASSERT_TRUE(script.signal(SIGTERM));
  // The stop now waits for the client that ignores its SIGTERM.
  zmttest::waitUntil([] { return false; }, 1000);
  ASSERT_TRUE(script.signal(SIGINT));
  ASSERT_TRUE(script.signal(SIGTERM));
  script.wait(60000);
  EXPECT_TRUE(zmttest::waitUntil([&] { return !listening(roomPort); }, 5000)) << "the room server still runs";
  EXPECT_TRUE(zmttest::waitUntil([&] { return kill(clientPid, 0) != 0; }, 5000)) << "the client still runs";
  if (kill(clientPid, 0) == 0) kill(clientPid, SIGKILL);
}

// In a process-id namespace of the test's own, where process ids are handed
// out in order and the next one can be chosen: the run with one bot; the bot
// leaves and ends (the road of a bot that is kicked or gives up); an
// unrelated process takes its process id; the run is stopped. Its lines
// start with "runner: ": "squatter untouched" when the stop left that process
// alone, "squatter signalled STATUS" when it did not, or why it could not
// get that far.
const char kReusedIdRun[] = R"(set -u
run_script=$1 run_dir=$2
out=$run_dir/run.out
bash "$run_script" --bots 1 --no-client >"$out" 2>&1 &
run=$!
within() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
within 600 grep -q '^ready' "$out" || { echo "runner: the run is not ready"; exit 1; }
within 600 grep -q '^joined 0' "$run_dir/bot1.log" || { echo "runner: bot1 did not join"; exit 1; }
bot=$(cat "$run_dir/bot1.pid")
echo leave >"$run_dir/bot1.in"
# Ended, and reaped by the run's shell: the id is free.
within 600 test ! -e "/proc/$bot" || { echo "runner: bot1 did not end"; exit 1; }
squatter=
for _ in $(seq 100); do
  echo $((bot - 1)) >/proc/sys/kernel/ns_last_pid
  sleep 600 &
  if [ "$!" = "$bot" ]; then squatter=$!; break; fi
  kill "$!"
done
[ -n "$squatter" ] || { echo "runner: no process took the id $bot"; exit 1; }
echo "runner: squatter $squatter took the id of bot1"
kill -TERM "$run"
wait "$run"
echo "runner: run ended $?"
if kill -0 "$squatter" 2>/dev/null; then
  echo "runner: squatter untouched"
  kill "$squatter"
else
  wait "$squatter"
  echo "runner: squatter signalled $?"
fi
)";

// The stop signals the run's own programs that still run, never a process
// that took the process id of one that ended during the run.
TEST_F(DeploymentRun, TheStopLeavesAloneAProcessThatTookTheIdOfAnEndedBot) {
  const std::vector<std::string> namespaced = {"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork",
                                               "--mount-proc", "--kill-child"};
  {
    zmttest::ChildProcess probe;
    std::vector<std::string> argv = namespaced;
    argv.push_back("/bin/true");
    if (!probe.start(argv, true) || probe.wait(30000) != 0)
      GTEST_SKIP() << "no user and process-id namespaces here (unshare --user --pid fails)";
  }
  const std::string runner = runDir + "/reused-id.sh";
  std::ofstream(runner) << kReusedIdRun;
  std::vector<std::string> argv = namespaced;
  for (const std::string& a : {std::string("/bin/bash"), runner, std::string(ZMT_RUN_SCRIPT), runDir}) argv.push_back(a);
  ASSERT_TRUE(script.start(argv, true));
  std::string line;
  // Deadlines for a loaded machine: servers, a bot's join and the stop.
  ASSERT_TRUE(script.waitForLine("runner: ", 180000, &line)) << readFile(runDir + "/run.out");
  ASSERT_NE(std::string::npos, line.find("took the id of bot1")) << line << "\n" << readFile(runDir + "/run.out");
  ASSERT_TRUE(script.waitForLine("runner: ", 60000, &line));
  EXPECT_EQ("runner: run ended 143", line);
  ASSERT_TRUE(script.waitForLine("runner: ", 30000, &line));
  EXPECT_EQ("runner: squatter untouched", line) << "the run's stop signalled the process that took bot1's id";
}

// A moment of the run's start-up at which a Ctrl-C or SIGTERM comes.
struct StopRow {
  const char* name;
  // Where the run is held for it (ZMT_RUN_TEST_PAUSE: just after that
  // program's start, before the run has noted it), or "" for nowhere.
  std::string pause;
  // The run's line that marks the moment.
  std::string line;
  // Then, once bot1's input is made (the step before its start), as a copy
  // of the script runs: the shell forked to start bot1, before it has
  // become the bot.
  bool atACopy;
};

void PrintTo(const StopRow& r, std::ostream* os) { *os << r.name; }

const StopRow kStopRows[] = {
    {"WhileTheRoomServerStarts", "roomserver", "paused at roomserver", false},
    {"WhileTheConfServiceStarts", "confservice", "paused at confservice", false},
    {"WhileBot1Starts", "bot1", "paused at bot1", false},
    {"WhileBot2Starts", "bot2", "paused at bot2", false},
    // Not held: the stop's SIGTERM then reaches a bot's start while it is
    // still a copy of the script, with the script's traps.
    {"WhileABotsStartIsACopyOfTheScript", "", "run files:", true},
    {"AtReady", "", "ready", false},
};

// How the stop is asked: by timeout(1) or a service manager (SIGTERM to the
// script, or to its whole process group), or by Ctrl-C (SIGINT to the
// terminal's process group); and the status the run then ends with.
struct StopSignal {
  const char* how;
  int sig;
  bool group;
  int status;
};
const StopSignal kStopSignals[] = {
    {"SIGTERM to the script", SIGTERM, false, 143},
    {"SIGINT to its process group (Ctrl-C)", SIGINT, true, 130},
    {"SIGTERM to its process group", SIGTERM, true, 143},
};

class DeploymentRunStop : public DeploymentRun, public ::testing::WithParamInterface<StopRow> {};

// Whether the process pid has a child that is a copy of it (a forked shell
// that has not run another program yet).
bool hasACopy(pid_t pid) {
  const std::string id = std::to_string(pid), self = readFile("/proc/" + id + "/cmdline");
  std::istringstream children(readFile("/proc/" + id + "/task/" + id + "/children"));
  pid_t child = 0;
  while (children >> child) {
    if (readFile("/proc/" + std::to_string(child) + "/cmdline") == self) return true;
  }
  return false;
}

// One try: the run with two bots, stopped at the row's moment. The stop
// runs once, in the script: the run ends with the signal's status within
// the bounds of its stop, no program needed SIGKILL (the stop's only signal
// besides SIGTERM, which a second stop from a copy of the script sent to ids
// it no longer owned), and no process of the run is left, a copy of the
// script or a reader of a bot's input included.
::testing::AssertionResult StopOnce(zmttest::ChildProcess& run, const StopRow& r, const StopSignal& s,
                                    const std::string& dir) {
  if (!run.start({"/usr/bin/setsid", "/bin/bash", ZMT_RUN_SCRIPT, "--bots", "2", "--no-client"}, true))
    return ::testing::AssertionFailure() << "scripts/run did not start";
  // setsid: the script leads a process group of its own (same process id).
  if (auto marked = run.waitForLine(r.line, zmttest::kProgramStartMs * 2); !marked) return marked;
  if (r.atACopy) {
    // Looked for without a pause: a copy lives for a fraction of a
    // millisecond on an idle machine. One that was missed leaves the
    // moment at the bots' last start.
    const auto deadline = zmttest::ChildDeadline(zmttest::kProgramStartMs);
    std::string line;
    while (access((dir + "/bot1.in").c_str(), F_OK) != 0 || !hasACopy(run.pid())) {
      if (run.readLine(&line, 0) && line.find("one more bot:") != std::string::npos) break;
      if (zmttest::ChildClock::now() >= deadline) return run.fail("the bots did not start");
    }
  }
  if (kill(s.group ? -run.pid() : run.pid(), s.sig) != 0) return ::testing::AssertionFailure() << "kill failed";
  const int status = run.wait(zmttest::kRunStopMs);
  if (status != s.status) {
    return ::testing::AssertionFailure() << "ended with " << status << ", not " << s.status << "; " << run.failure();
  }
  // Whatever it wrote before it ended.
  std::string line;
  while (run.readLine(&line, 0)) {
    if (line.find("did not end on SIGTERM") != std::string::npos) {
      return ::testing::AssertionFailure() << "a second stop, or a program that outlived its SIGTERM: " << line;
    }
  }
  const auto left = zmttest::ProcessesOfRun(dir);
  if (!left.empty()) {
    return ::testing::AssertionFailure() << "left running after the run ended: "
                                         << zmttest::DescribeProcesses(left);
  }
  return ::testing::AssertionSuccess();
}

// A Ctrl-C or SIGTERM at any moment of the start-up stops the run once, in
// the script itself, and leaves nothing running: ten tries of each moment,
// the ways of asking for the stop in turn.
TEST_P(DeploymentRunStop, StopsOnceAndLeavesNothingRunning) {
  const StopRow& r = GetParam();
  if (r.pause.empty()) {
    unsetenv("ZMT_RUN_TEST_PAUSE");
  } else {
    setenv("ZMT_RUN_TEST_PAUSE", r.pause.c_str(), 1);
  }
  for (int i = 0; i < 10; ++i) {
    const StopSignal& s = kStopSignals[i % 3];
    // A folder of each try's own: what one try leaves is not the next one's.
    const std::string dir = runDir + "/try" + std::to_string(i);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    setenv("RUN_DIR", dir.c_str(), 1);
    zmttest::ChildProcess run;
    EXPECT_TRUE(StopOnce(run, r, s, dir)) << "try " << i << ", " << s.how;
    // Whatever the try met: nothing of it outlives it.
    zmttest::EndScriptRun(run, dir);
  }
  unsetenv("ZMT_RUN_TEST_PAUSE");
}

INSTANTIATE_TEST_SUITE_P(Moments, DeploymentRunStop, ::testing::ValuesIn(kStopRows),
                         [](const ::testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

// The run's programs while it runs, as its pid files name them.
std::vector<pid_t> pidFilesOf(const std::string& runDir, const std::vector<std::string>& names) {
  std::vector<pid_t> pids;
  for (const std::string& name : names) pids.push_back(std::atoi(readFile(runDir + "/" + name + ".pid").c_str()));
  return pids;
}

// A test that ends while its run still stops (a client that ignores its
// SIGTERM holds the stop 10 s) gives the stop its bounds: nothing of the
// run is left, the servers in their own sessions included.
TEST_F(DeploymentRun, ATestsEndGivesTheRunsStopItsBounds) {
  int roomPort = 0;
  const pid_t clientPid = startWithAClientIgnoringSigterm(runDir, script, &roomPort);
  ASSERT_GT(clientPid, 0);
  const std::vector<pid_t> programs = pidFilesOf(runDir, {"roomserver", "confservice", "vindoro"});
  for (pid_t pid : programs) ASSERT_TRUE(zmttest::IsOfRun(pid, runDir)) << pid;
  EXPECT_TRUE(endRun());
  EXPECT_EQ("", zmttest::DescribeProcesses(zmttest::ProcessesOfRun(runDir))) << "left running";
  EXPECT_FALSE(listening(roomPort)) << "the room server still runs";
}

// A run whose script was killed (it had outlasted its bounds, or a test's
// end killed it) cannot stop its programs: the test's end stops what the
// run's pid files name, and says so.
TEST_F(DeploymentRun, ATestsEndEndsWhatTheRunsPidFilesNameOnceItsScriptIsKilled) {
  ASSERT_TRUE(script.start({"/bin/bash", ZMT_RUN_SCRIPT, "--bots", "1", "--no-client"}, true));
  std::string line;
  ASSERT_TRUE(script.waitForLine("room server:", 30000, &line));
  const int roomPort = portOf(line);
  ASSERT_TRUE(script.waitForLine("ready", zmttest::kProgramStartMs));
  const std::vector<pid_t> programs = pidFilesOf(runDir, {"roomserver", "confservice", "bot1"});
  for (pid_t pid : programs) ASSERT_TRUE(zmttest::IsOfRun(pid, runDir)) << pid;
  ASSERT_TRUE(script.signal(SIGKILL));
  ASSERT_EQ(128 + SIGKILL, script.wait(5000));
  const ::testing::AssertionResult ended = endRun();
  EXPECT_FALSE(ended) << "the run's programs outlived its script, unnamed";
  EXPECT_NE(std::string::npos, std::string(ended.message()).find("zmt_roomserver")) << ended.message();
  for (pid_t pid : programs) EXPECT_FALSE(zmttest::IsOfRun(pid, runDir)) << pid << " still runs";
  EXPECT_EQ("", zmttest::DescribeProcesses(zmttest::ProcessesOfRun(runDir))) << "left running";
  EXPECT_FALSE(listening(roomPort)) << "the room server still runs";
}

}  // namespace
