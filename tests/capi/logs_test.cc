// The C interface's log lines: the failure line of a refused argument, and no
// key, token or password in any line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "capiworld.h"
#include "logcapture.h"
#include "zmtbase/rtlog.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// Lines that match pattern entirely.
int linesMatching(const zmttest::LogCapture& log, const std::string& pattern) {
  // Compiled once for the whole loop. The match covers the entire line, so a caller that allows a
  // log prefix starts its pattern with ".*".
  const std::regex re(pattern);
  int n = 0;
  for (const std::string& line : log.lines())
    if (std::regex_match(line, re)) ++n;
  return n;
}

// Each row makes one refused call with no engine started. Calls that answer a code give 1008 for a
// null handle, or 1015 where the engine check comes first; the yes/no questions answer 0, so there
// the line is the only sign of the refusal.
TEST(CApiLogs, ARefusedArgumentWritesTheFailureLine) {
  const struct {
    std::function<int()> call;
    int rv;
    std::string line;  // the whole failure line, as a regular expression
  } cases[] = {
      {[] {
         const ZMTUser u = makeUser("u1", "Ann");
         return zmt_room_join(nullptr, &u, "", nullptr);
       },
       1008, R"(.*src/apiimp/roomimp_c\.cc:[0-9]+, zmt_room_join Failed: \(RT_FAILED\(rv\)\))"},
      {[] {
         unsigned int id = 0;
         return zmt_engine_cancelRoom(&id, nullptr);
       },
       1008, R"(.*src/apiimp/zmtengineimp_c\.cc:[0-9]+, zmt_engine_cancelRoom Failed: \(RT_FAILED\(rv\)\))"},
      {[] { return zmt_room_isWorking(nullptr); }, 0,
       R"(.*src/apiimp/roomimp_c\.cc:[0-9]+, zmt_room_isWorking Failed: 0 == handle)"},
      {[] { return zmt_usermanager_hasUser(nullptr, "u1"); }, 0,
       R"(.*src/apiimp/usermanagerimp_c\.cc:[0-9]+, zmt_usermanager_hasUser Failed: 0 == handle)"},
      {[] { return zmt_chat_uninit(reinterpret_cast<ZMTChat*>(0x10)); }, 1015,
       R"(.*src/apiimp/chatimp_c\.cc:[0-9]+, zmt_chat_uninit Failed: !engineWorking\(\))"},
  };
  // A fresh capture per row keeps the counts of 1 below to that row's call alone.
  for (const auto& c : cases) {
    zmttest::LogCapture log;
    EXPECT_EQ(c.call(), c.rv) << c.line;
    EXPECT_EQ(linesMatching(log, c.line), 1) << c.line;
    // Together with the check above: the expected line is there, and no second failure line
    // accompanies it.
    EXPECT_EQ(log.count("Failed: ", rtcbase::LS_ERROR), 1) << c.line;
  }
  // One capture spans both leaves below: each reason is counted once, the failure line they share
  // twice.
  zmttest::LogCapture log;
  EXPECT_EQ(zmt_room_leave(nullptr, 0), 1008);
  EXPECT_EQ(log.count("Input handle is invalid, it's zero.", rtcbase::LS_INFO), 1);
  // The address of a local is not null, yet the interface never gave it out as a handle, so this
  // takes the "unknown" branch instead of the "zero" one.
  int unknown = 0;
  EXPECT_EQ(zmt_room_leave(reinterpret_cast<ZMTRoom*>(&unknown), 0), 1008);
  EXPECT_EQ(log.count("Input handle is unknown or released.", rtcbase::LS_INFO), 1);
  EXPECT_EQ(linesMatching(log, R"(.*roomimp_c\.cc:[0-9]+, zmt_room_leave Failed: \(RT_FAILED\(rv\)\))"), 2);
  EXPECT_EQ(log.count("zmt_room_leave Failed: ", rtcbase::LS_ERROR), 2);
}

// An ordinary session says nothing at the warning or error levels: they mean
// that something went wrong.
TEST(CApiLogs, ACleanSessionLogsNoWarningOrError) {
  // Declared outside the block so that it outlives the world and also hears the engine's shutdown.
  zmttest::LogCapture log;
  {
    CApiWorld w;
    ASSERT_EQ(w.initEngine(), 0);
    ZMTRoom* room = w.addRoom("clean", "u1");
    ASSERT_EQ(w.join(room, "u1"), 0);
    ASSERT_EQ(zmt_room_leave(room, 0), 0);
  }  // the world's end: zmt_engine_uninit
  std::string found;
  for (const std::string& line : log.lines()) found += line + "\n";
  EXPECT_EQ(log.count("", rtcbase::LS_WARNING), 0) << found;
  EXPECT_EQ(log.count("", rtcbase::LS_ERROR), 0) << found;
}

// A failure line names its source file from the source tree's root, never by
// the path of the machine it was built on.
TEST(CApiLogs, AFailureLineNamesItsFileWithoutTheBuildPath) {
  zmttest::LogCapture log;
  EXPECT_EQ(zmt_room_leave(nullptr, 0), 1008);
  // No leading ".*" here: the line must begin with "src/", so a build directory in front of it
  // would make the count 0.
  EXPECT_EQ(linesMatching(log, R"(src/apiimp/roomimp_c\.cc:[0-9]+, zmt_room_leave Failed: .*)"), 1)
      << ::testing::PrintToString(log.lines());
}

// In the log file (and on standard error) a failure line names its source
// position once, from the tree's root: the log's own prefix leaves it out.
TEST(CApiLogs, AFailureLineInTheLogFileNamesItsPositionOnce) {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/zmt-capilog-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/sdk.log";
  // The level is shared by the whole process, so it is kept here and put back after the log file
  // is closed.
  const int severity = rtcbase::RtLogMessage::minSeverity();
  ASSERT_TRUE(rtcbase::RtLogMessage::setLogFile("info", file));
  EXPECT_EQ(zmt_room_leave(nullptr, 0), 1008);
  // Closed before reading, so that the failure line is in the file and nothing more is added to
  // it.
  rtcbase::RtLogMessage::closeLogFile();
  rtcbase::RtLogMessage::setMinSeverity(severity);
  std::ifstream in(file);
  std::vector<std::string> failures;
  for (std::string line; std::getline(in, line);)
    if (line.find("zmt_room_leave Failed: ") != std::string::npos) failures.push_back(line);
  // The file goes first, since rmdir removes only an empty directory. Both go before the checks
  // below, which may end the test early.
  std::remove(file.c_str());
  rmdir(dir);
  ASSERT_EQ(failures.size(), 1u);
  const std::string& line = failures[0];
  // A search, not a full match, because the log's prefix stands before " ERROR ". The path must
  // follow the level directly.
  EXPECT_TRUE(std::regex_search(line, std::regex(R"( ERROR src/apiimp/roomimp_c\.cc:[0-9]+, zmt_room_leave Failed: )")))
      << line;
  size_t positions = 0;
  // Resumes one character past each hit. A prefix that repeated the position would give 2.
  for (size_t at = line.find("roomimp_c.cc:"); at != std::string::npos; at = line.find("roomimp_c.cc:", at + 1))
    ++positions;
  EXPECT_EQ(positions, 1u) << line;
}

// Sends the key, the token and both passwords through the calls that take them, then searches
// every captured line for each.
TEST(CApiLogs, NoLineCarriesAKeyATokenOrAPassword) {
  const std::string password = "pw-9d8e7f6a";
  const std::string loginPassword = "lp-5e6f7a8b";
  const int severity = rtcbase::RtLogMessage::minSeverity();
  // Lowered before the session starts, so that the most detailed lines are searched too.
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_VERBOSE);
  zmttest::LogCapture log;
  std::string token;
  {
    CApiWorld w;
    ASSERT_EQ(w.initEngine(), 0);
    token = w.service.lastToken();
    // An empty token would be found at position 0 of any line and fail the search below for the
    // wrong reason.
    ASSERT_FALSE(token.empty());
    ZMTRoom* room = w.addRoom("secrets", "u1");
    const ZMTUser user = makeUser("u1", "Ann");
    ASSERT_EQ(zmt_room_join(room, &user, password.c_str(), nullptr), 0);
    // Waits for the result, so the lines written while joining are captured before the test goes
    // on.
    EXPECT_EQ(calls().waitCall(1, "room.onJoinResult").result, 0);
    ZMTRoom* other = w.addRoom("secrets", "u2");
    const ZMTUser user2 = makeUser("u2", "Bob");
    // The second join carries the password and the token in one call.
    ASSERT_EQ(zmt_room_joinWithToken(other, &user2, password.c_str(), nullptr, token.c_str()), 0);
    EXPECT_EQ(calls().waitCall(2, "room.onJoinResult").result, 0);

    ZMTOutgoingCallbacks table = ZMT_OUTGOINGCALLBACKS_INITIALIZER;
    // A lambda without captures converts to the C function pointer the table needs; it reaches the
    // shared call log through calls().
    table.onCreateOutgoingUser = [](unsigned int* callId, int result, const char*, const char*, const char*) {
      calls().record(CallbackLog::make("outgoing.onCreateOutgoingUser", *callId, result));
    };
    ASSERT_EQ(zmt_outgoing_init(&table), 0);
    unsigned int callId = 0;
    const ZMTUser device = makeUser("og1", "sip:100@127.0.0.1");
    ASSERT_EQ(zmt_outgoing_createOutgoingUser(&callId, "secrets", &device, "sip:100@127.0.0.1", "admin",
                                              loginPassword.c_str(), nullptr),
              0);
    EXPECT_EQ(calls().waitCall(1, "outgoing.onCreateOutgoingUser").result, 0);
    EXPECT_EQ(zmt_outgoing_uninit(), 0);
    // The engine is already running here and the call still answers 0; it takes the token through
    // one more entry point.
    EXPECT_EQ(zmt_engine_initWithToken(nullptr, w.service.url().c_str(), token.c_str()), 0);
  }
  rtcbase::RtLogMessage::setMinSeverity(severity);
  const std::vector<std::string> lines = log.lines();
  // Without enough lines the loop below would pass having checked little or nothing.
  ASSERT_GT(lines.size(), 50u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(loginPassword), std::string::npos) << line;
  }
}

}  // namespace
