// The deployment's programs refuse every bad flag value with a message naming
// the flag, answer --help and -h with every option and exit 0, and the
// conference service says it listens only once it can answer; every script
// answers -h as it answers --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include "childprocess.h"
#include "deployment.h"
#include "proctasks.h"
#include "tcpprobe.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Until the output ends; the limit is a deadline for a program that hangs
// (a loaded machine takes seconds to load the engine's libraries).
Outcome run(const std::vector<std::string>& argv, int timeoutMs = 60000) {
  zmttest::ChildProcess child;
  Outcome o;
  if (!child.start(argv, true)) return o;
  const auto deadline = zmttest::ChildDeadline(timeoutMs);
  std::string line;
  while (child.readLineBefore(&line, deadline)) o.output += line + "\n";
  // Its output has ended: it is exiting (or it hangs, and the wait ends too).
  o.status = child.wait(5000);
  return o;
}

TEST(ProgramFlags, EveryBadValueIsRefusedWithAMessageNamingItsFlag) {
  const std::string rs = ZMT_ROOMSERVER_PROGRAM, cs = ZMT_CONFSERVICE_PROGRAM, bot = ZMT_BOT_PROGRAM;
  const std::string script = ZMT_RUN_SCRIPT;
  // A folder where a file is wanted (it opens, but reads nothing), beside a
  // file of good key pairs.
  char made[] = "/tmp/zmt-flags-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const std::string dir = made, keys = dir + "/keys";
  std::ofstream(keys) << "ak:sk\n";
  // A good secret where the refusal must be the flags' alone: without it the
  // program would stop at the missing secret anyway.
  zmttest::TicketSecretFile secret;
  const std::string withSecret = secret.path();
  const struct {
    std::vector<std::string> argv;
    std::string says;
  } rows[] = {
      {{rs, "--port", "abc"}, "--port \"abc\""},
      {{rs, "--port", "70000"}, "--port \"70000\""},
      {{rs, "--port", "-5"}, "--port \"-5\""},
      {{rs, "--grace-ms", "abc"}, "--grace-ms \"abc\""},
      {{rs, "--grace-ms", "-1"}, "--grace-ms \"-1\""},
      {{rs, "--max-connections", "0"}, "--max-connections \"0\""},
      {{rs, "--media-queue-frames", "1e3"}, "--media-queue-frames"},
      {{rs, "--address", "localhost"}, "--address \"localhost\""},
      {{rs, "--address", "[127.0.0.1]"}, "--address \"[127.0.0.1]\": wants an IPv4 or IPv6 address"},
      {{rs, "--address", "[::1"}, "--address \"[::1\": wants an IPv4 or IPv6 address"},
      {{rs, "--address", "[::1]:9000"}, "--address \"[::1]:9000\": wants an IPv4 or IPv6 address"},
      {{cs, "--address", "localhost"}, "--address \"localhost\": wants an IPv4 or IPv6 address"},
      {{rs, "--password", "nopassword"}, "--password \"nopassword\""},
      {{rs, "--host", "=x"}, "--host"},
      {{rs, "--port"}, "--port wants N"},
      {{rs, "--token", "t"}, "unknown argument \"--token\""},
      {{rs, "-x"}, "unknown argument \"-x\""},
      {{rs, "-h=1"}, "unknown argument \"-h=1\""},
      {{rs, "--help=yes"}, "--help takes no value"},
      {{rs, "--port", "9000", "extra"}, "unknown argument \"extra\""},
      // The ping interval runs as given, shorter than the silence time (the
      // default 30000 too, whichever flag comes first), or is refused.
      {{rs, "--ticket-secret-file", withSecret, "--ping-ms", "0"}, "--ping-ms \"0\""},
      {{rs, "--ticket-secret-file", withSecret, "--ping-ms", "-1"}, "--ping-ms \"-1\""},
      {{rs, "--ticket-secret-file", withSecret, "--ping-ms", "30000"},
       "--ping-ms 30000 is not shorter than --silence-ms 30000"},
      {{rs, "--ticket-secret-file", withSecret, "--ping-ms", "5000", "--silence-ms", "1000"},
       "--ping-ms 5000 is not shorter than --silence-ms 1000"},
      {{rs, "--ticket-secret-file", withSecret, "--silence-ms", "0", "--ping-ms", "100"},
       "--ping-ms 100 with --silence-ms 0"},
      {{rs, "--ticket-secret-file", "/nonexistent/secret"}, "cannot read the ticket secret file"},
      {{rs}, "no ticket secret"},
      {{cs, "--port", "65536"}, "--port \"65536\""},
      {{cs, "--room-server", "127.0.0.1"}, "--room-server \"127.0.0.1\""},
      {{cs, "--room-server", "127.0.0.1:99999"}, "--room-server"},
      // The room server prints an IPv6 address in brackets, and only that
      // form tells the port from the address.
      {{cs, "--room-server", "::1:9000"}, "--room-server \"::1:9000\": wants HOST:PORT with a port from 1 to "
                                          "65535: an IPv6 address goes in brackets, its port after them"},
      {{cs, "--room-server", "[::1]:99999"}, "--room-server \"[::1]:99999\": wants HOST:PORT with a port from 1 to "
                                             "65535: the port is not a number from 1 to 65535"},
      {{cs, "--room-server", "[::1]"}, "--room-server \"[::1]\": wants HOST:PORT with a port from 1 to 65535: no port"},
      {{cs, "--ticket-ttl-s", "5"}, "--ticket-ttl-s \"5\""},
      {{cs, "--request-ms", "-1"}, "--request-ms \"-1\""},
      {{cs, "--request-ms", "600001"}, "--request-ms \"600001\""},
      {{cs}, "no application key pair"},
      {{cs, "-p", "9000"}, "unknown argument \"-p\""},
      {{cs, "--nonsense"}, "unknown argument \"--nonsense\""},
      {{cs, "--help=1"}, "--help takes no value"},
      {{cs, "--cluster=yes"}, "--cluster takes no value"},
      {{cs, "--keys-file", keys, "--ticket-secret-file", withSecret, "--room", "r=a", "--room", "r=a", "--room", "r=b"},
       "--room \"r=b\": room r is hosted by a already"},
      {{cs, "--token", ""}, "--token \"\": wants a token"},
      {{cs, "--token", " "}, "--token \" \": wants a token"},
      {{cs, "--token", "\t"}, "--token \"\t\": wants a token"},
      {{cs, "--token", " \t\v\f "}, "--token \" \t\v\f \": wants a token"},
      {{cs, "--keys-file", dir}, "cannot read " + dir + ": it is a directory"},
      {{rs, "--ticket-secret-file", dir}, "cannot read the ticket secret file " + dir + ": it is a directory"},
      {{cs, "--keys-file", keys, "--ticket-secret-file", dir},
       "cannot read the ticket secret file " + dir + ": it is a directory"},
      {{bot, "--service", "ftp://x", "--room", "r", "--user", "u"}, "--service \"ftp://x\""},
      {{bot, "--room", "r", "--user", "u"}, "--service, --room and --user are needed"},
      {{bot, "--nonsense"}, "unknown argument"},
      {{"/bin/bash", script, "--bots", "abc"}, "--bots \"abc\""},
      {{"/bin/bash", script, "--room-port", "70000"}, "--room-port \"70000\""},
      {{"/bin/bash", script, "--grace-ms", "-5"}, "--grace-ms \"-5\""},
      {{"/bin/bash", script, "--what"}, "unknown argument \"--what\""},
  };
  for (const auto& r : rows) {
    std::string shown;
    for (const auto& a : r.argv) shown += a.substr(a.rfind('/') + 1) + " ";
    unsetenv("ZMT_TICKET_SECRET");
    unsetenv("ZMT_CONF_KEYS");
    const Outcome o = run(r.argv);
    EXPECT_EQ(2, o.status) << shown << "\n" << o.output;
    EXPECT_NE(std::string::npos, o.output.find(r.says)) << shown << "\n" << o.output;
  }
  std::remove(keys.c_str());
  rmdir(dir.c_str());
}

// What the programs are given as key pairs and ticket secrets: blank keys
// and secrets are refused as a blank token is, and so is a key with blanks
// around it, which would be kept with them and never match the key the user
// meant (the entry named, the secret key never shown); a secret or keys file
// that is no regular text file (a device, a FIFO that nobody writes, a line
// without end) is refused with words at once, never read without bound or
// waited for. An access key has one secret key and role: a second pair for
// it that differs, in any file or the environment, is refused where it
// stands, never left to replace the first unsaid.
TEST(ProgramFlags, BlankKeysAndSecretsAndFilesThatAreNoTextFilesAreRefused) {
  const std::string rs = ZMT_ROOMSERVER_PROGRAM, cs = ZMT_CONFSERVICE_PROGRAM;
  char made[] = "/tmp/zmt-secrets-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const std::string dir = made;
  const std::string keys = dir + "/keys", blankPair = dir + "/blank-pair", blankSecretKey = dir + "/blank-secret-key",
                    longKeys = dir + "/long-keys", nulSecret = dir + "/nul-secret", longSecret = dir + "/long-secret",
                    fifo = dir + "/fifo", twoSecrets = dir + "/two-secrets";
  const std::string blankBeforeAccess = dir + "/blank-before-access", blankAfterAccess = dir + "/blank-after-access",
                    blankAfterSecret = dir + "/blank-after-secret", tabBeforeSecret = dir + "/tab-before-secret";
  std::ofstream(keys) << "ak:sk\n";
  std::ofstream(blankPair) << "# a pair of blanks\n : \n";
  std::ofstream(blankSecretKey) << "ak:sk\nak2:\t\n";
  std::ofstream(longKeys) << "ak:sk\nak2:" << std::string(5000, 's') << "\n";
  std::ofstream(nulSecret) << std::string(20, '\0') << "\n";
  std::ofstream(longSecret) << std::string(5000, 'a') << "\n";
  std::ofstream(twoSecrets) << "ak2:sk2\n# the same pair again is one pair\nak2:sk2\nak2:other\n";
  std::ofstream(blankBeforeAccess) << "ak:sk\n# a blank before the key\n ak2:hidden-secret\n";
  std::ofstream(blankAfterAccess) << "ak2 :hidden-secret\n";
  std::ofstream(blankAfterSecret) << "ak2:hidden-secret \r\n";
  std::ofstream(tabBeforeSecret) << "ak2:\thidden-secret:host\n";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // A good secret, so that only the keys are left to refuse.
  zmttest::TicketSecretFile secret;
  const std::string withSecret = secret.path();
  const std::string env = "/usr/bin/env";
  const struct {
    std::vector<std::string> argv;
    std::string says;
  } rows[] = {
      {{env, "ZMT_CONF_KEYS= : ", cs}, "ZMT_CONF_KEYS: entry 1: a blank access key"},
      {{env, "ZMT_CONF_KEYS=ak:sk,\t:\t", cs}, "ZMT_CONF_KEYS: entry 2: a blank access key"},
      {{env, "ZMT_CONF_KEYS=ak: ", cs}, "ZMT_CONF_KEYS: entry 1: a blank secret key"},
      {{env, "ZMT_CONF_KEYS=ak:sk:admin", cs}, "ZMT_CONF_KEYS: entry 1: an unknown role admin (attendee, host or owner)"},
      {{env, "ZMT_CONF_KEYS=ak:sk,ak:sk2", cs, "--ticket-secret-file", withSecret},
       "ZMT_CONF_KEYS: entry 2: access key ak again with another secret key or role (first at ZMT_CONF_KEYS entry 1)"},
      {{env, "ZMT_CONF_KEYS=ak:sk:host", cs, "--keys-file", keys, "--ticket-secret-file", withSecret},
       "ZMT_CONF_KEYS: entry 1: access key ak again with another secret key or role (first at " + keys + ":1)"},
      {{cs, "--keys-file", twoSecrets, "--ticket-secret-file", withSecret},
       twoSecrets + ":4: access key ak2 again with another secret key or role (first at " + twoSecrets + ":1)"},
      {{cs, "--keys-file", blankPair}, blankPair + ":2: a blank access key"},
      {{cs, "--keys-file", blankSecretKey}, blankSecretKey + ":2: a blank secret key"},
      {{cs, "--keys-file", blankBeforeAccess}, blankBeforeAccess + ":3: blanks around the access key"},
      {{cs, "--keys-file", blankAfterAccess}, blankAfterAccess + ":1: blanks around the access key"},
      {{cs, "--keys-file", blankAfterSecret}, blankAfterSecret + ":1: blanks around the secret key"},
      {{cs, "--keys-file", tabBeforeSecret}, tabBeforeSecret + ":1: blanks around the secret key"},
      {{env, "ZMT_CONF_KEYS=ak:sk, ak2:hidden-secret", cs}, "ZMT_CONF_KEYS: entry 2: blanks around the access key"},
      {{env, "ZMT_CONF_KEYS=ak2:hidden-secret ", cs}, "ZMT_CONF_KEYS: entry 1: blanks around the secret key"},
      {{cs, "--keys-file", longKeys}, "cannot read " + longKeys + ": line 2 is longer than 4096 bytes"},
      {{cs, "--keys-file", "/dev/null"}, "cannot read /dev/null: it is a character device, not a regular file"},
      {{cs, "--keys-file", fifo}, "cannot read " + fifo + ": it is a FIFO, not a regular file"},
      {{cs, "--keys-file", keys, "--ticket-secret-file", nulSecret}, "the ticket secret in " + nulSecret + " is blank"},
      {{cs, "--keys-file", keys, "--ticket-secret-file", "/dev/zero"},
       "cannot read the ticket secret file /dev/zero: it is a character device, not a regular file"},
      {{rs, "--ticket-secret-file", nulSecret}, "the ticket secret in " + nulSecret + " is blank"},
      {{env, "ZMT_TICKET_SECRET=                    ", rs}, "the ticket secret in ZMT_TICKET_SECRET is blank"},
      {{rs, "--ticket-secret-file", "/dev/zero"},
       "cannot read the ticket secret file /dev/zero: it is a character device, not a regular file"},
      {{rs, "--ticket-secret-file", fifo}, "cannot read the ticket secret file " + fifo + ": it is a FIFO, not a regular file"},
      {{rs, "--ticket-secret-file", longSecret},
       "cannot read the ticket secret file " + longSecret + ": its first line is longer than 4096 bytes"},
  };
  unsetenv("ZMT_TICKET_SECRET");
  unsetenv("ZMT_CONF_KEYS");
  for (const auto& r : rows) {
    std::string shown;
    for (const auto& a : r.argv) shown += a.substr(a.rfind('/') + 1) + " ";
    // At once: the limit is a deadline for a program that waits or reads without end.
    const Outcome o = run(r.argv, zmttest::kProgramStartMs);
    EXPECT_EQ(2, o.status) << shown << "\n" << o.output;
    EXPECT_NE(std::string::npos, o.output.find(r.says)) << shown << "\n" << o.output;
    EXPECT_EQ(std::string::npos, o.output.find("hidden-secret")) << shown << " shows a secret key\n" << o.output;
  }
  for (const std::string& f : {keys, blankPair, blankSecretKey, longKeys, nulSecret, longSecret, fifo, twoSecrets,
                               blankBeforeAccess, blankAfterAccess, blankAfterSecret, tabBeforeSecret})
    std::remove(f.c_str());
  rmdir(dir.c_str());
}

// -h is --help, as most command-line tools take it: the same text on
// stdout and exit 0, and a bad flag names itself, points to --help and exits 2.
TEST(ProgramFlags, DashHAnswersAsHelpDoes) {
  for (const std::string program : {ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM, ZMT_BOT_PROGRAM}) {
    const std::string name = program.substr(program.rfind('/') + 1);
    SCOPED_TRACE(name);
    const Outcome help = run({program, "--help"});
    const Outcome h = run({program, "-h"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0, h.status);
    EXPECT_EQ(help.output, h.output);
    EXPECT_EQ(0u, h.output.find("usage: " + name));
    EXPECT_NE(std::string::npos, h.output.find("  -h, --help"));
    const Outcome bad = run({program, "--no-such-flag"});
    EXPECT_EQ(2, bad.status);
    EXPECT_NE(std::string::npos, bad.output.find(name + ": unknown argument \"--no-such-flag\"")) << bad.output;
    EXPECT_NE(std::string::npos, bad.output.find("Run '" + name + " --help' for the options.")) << bad.output;
  }
}

TEST(ProgramFlags, HelpListsEveryOptionAndExitsZero) {
  const struct {
    std::vector<std::string> argv;
    std::vector<const char*> lists;
  } rows[] = {
      {{ZMT_ROOMSERVER_PROGRAM, "--help"},
       {"--address", "--port", "--ticket-secret-file", "--password", "--host", "--grace-ms", "--max-connections",
        "--admission-ms", "--silence-ms", "--ping-ms", "--media-threads", "--media-queue-frames", "ZMT_TICKET_SECRET", "default 30000"}},
      {{ZMT_CONFSERVICE_PROGRAM, "--help"},
       {"--port", "--room-server", "--cluster", "--keys-file", "--token", "--ticket-secret-file", "--ticket-ttl-s",
        "--request-ms", "ZMT_CONF_KEYS", "ZMT_TICKET_SECRET"}},
      {{ZMT_BOT_PROGRAM, "--help"},
       {"--service", "--room", "--user", "--name", "--data", "--password", "--key", "--secret", "--log", "say TEXT",
        "tell USER TEXT", "users", "leave", "user-join ID NODE NAME DATA", "chat-public FROM TEXT", "gave-up",
        "leave-indication REASON FROM TEXT", "ZMT_BOT_LOG", "Exit status"}},
      {{"/bin/bash", ZMT_RUN_SCRIPT, "--help"},
       {"--bots N", "--room ROOM", "--room-port P", "--service-port P", "--grace-ms N", "--no-client", "BUILD_DIR",
        "RUN_DIR", "ZMT_ACCESS_KEY"}},
  };
  for (const auto& r : rows) {
    const Outcome o = run(r.argv);
    EXPECT_EQ(0, o.status) << r.argv[0];
    for (const char* part : r.lists) EXPECT_NE(std::string::npos, o.output.find(part)) << r.argv[0] << ": " << part;
  }
  // scripts/run's help is its text, not its code.
  const Outcome o = run({"/bin/bash", ZMT_RUN_SCRIPT, "--help"});
  EXPECT_EQ(std::string::npos, o.output.find("set -euo"));
  EXPECT_EQ(std::string::npos, o.output.find("#!/"));
}

// When zmt_confservice says it listens, its 32 workers already run (with
// the main thread and the accept loop): its first request waits for no
// thread to start.
TEST(ConfServiceProgram, ItsWorkersRunWhenItSaysItListens) {
  zmttest::TicketSecretFile secret;
  zmttest::ChildProcess service;
  setenv("ZMT_CONF_KEYS", "ak:sk", 1);
  const int port = zmttest::startListening(service, {ZMT_CONFSERVICE_PROGRAM, "--port", "0", "--ticket-secret-file",
                                                     secret.path()});
  unsetenv("ZMT_CONF_KEYS");
  ASSERT_GT(port, 0);
  const size_t threads = zmttest::ThreadIdsOf(std::to_string(service.pid())).size();
  EXPECT_GE(threads, 32u + 2u);
}

// A key pair given again, in the environment and a keys file, is one pair:
// the service counts what it keeps.
TEST(ConfServiceProgram, TheSamePairGivenAgainIsOnePair) {
  zmttest::TicketSecretFile secret;
  char made[] = "/tmp/zmt-pairs-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const std::string keys = std::string(made) + "/keys";
  std::ofstream(keys) << "ak:sk\nak2:sk2:host\nak:sk\n";
  zmttest::ChildProcess service;
  ASSERT_TRUE(service.start({"/usr/bin/env", "ZMT_CONF_KEYS=ak2:sk2:host,ak:sk", ZMT_CONFSERVICE_PROGRAM, "--port", "0",
                             "--keys-file", keys, "--ticket-secret-file", secret.path()}));
  std::string line;
  EXPECT_TRUE(service.waitForLine("listening on ", zmttest::kProgramStartMs, &line));
  EXPECT_NE(std::string::npos, line.find("(2 key pairs)")) << line;
  std::remove(keys.c_str());
  rmdir(made);
}

// The servers listen on ::1 given bare or in brackets (as they print it),
// and print it in brackets, the form the service takes back for its room
// server.
TEST(ProgramFlags, TheServersListenOnAnIpv6AddressBareOrInBrackets) {
  const std::string missing = zmttest::Ipv6LoopbackMissing();
  if (!missing.empty()) GTEST_SKIP() << "the IPv6 loopback ::1 is not available here: " << missing;
  zmttest::TicketSecretFile secret;
  for (const std::string address : {"::1", "[::1]"}) {
    SCOPED_TRACE(address);
    zmttest::ChildProcess room, service;
    std::string line;
    ASSERT_TRUE(room.start({ZMT_ROOMSERVER_PROGRAM, "--address", address, "--ticket-secret-file", secret.path()}));
    ASSERT_TRUE(room.waitForLine("listening on ", zmttest::kProgramStartMs, &line)) << room.failure();
    EXPECT_EQ(0u, line.find("roomserver listening on [::1]:")) << line;
    const std::string roomServer = line.substr(line.find('['));
    ASSERT_TRUE(service.start({"/usr/bin/env", "ZMT_CONF_KEYS=ak:sk", ZMT_CONFSERVICE_PROGRAM, "--address", address,
                               "--room-server", roomServer, "--ticket-secret-file", secret.path()}));
    ASSERT_TRUE(service.waitForLine("listening on ", zmttest::kProgramStartMs, &line)) << service.failure();
    EXPECT_EQ(0u, line.find("confservice listening on [::1]:")) << line;
  }
}

// The scripts: -h is --help, as most command-line tools have it: the same text and exit 0,
// and nothing else done (a script that ran instead would start servers,
// build or install, or wait for a display). The benchmark programs are
// checked by bench/check_help.sh.
TEST(ProgramFlags, ShortHelpAnswersAsLongHelp) {
  const std::string src = ZMT_SOURCE_DIR;
  const std::vector<std::vector<std::string>> programs = {
      {"/bin/bash", src + "/scripts/run"},
      {"/bin/bash", src + "/scripts/test"},
      {"/bin/bash", src + "/scripts/check-sdk"},
      {"/bin/bash", src + "/scripts/screenshots"},
      {"/bin/bash", src + "/bench/check_help.sh"},
      {"/bin/bash", src + "/bench/media_loopback.sh"},
      {"/bin/bash", src + "/bench/livecast_vs_ffmpeg.sh"},
  };
  for (const auto& program : programs) {
    const std::string name = program.back().substr(program.back().rfind('/') + 1);
    std::vector<std::string> longArgv = program, shortArgv = program;
    longArgv.push_back("--help");
    shortArgv.push_back("-h");
    const Outcome longHelp = run(longArgv), shortHelp = run(shortArgv);
    EXPECT_EQ(0, longHelp.status) << name << " --help\n" << longHelp.output;
    EXPECT_EQ(0, shortHelp.status) << name << " -h\n" << shortHelp.output;
    EXPECT_NE(std::string::npos, longHelp.output.find("sage")) << name << " --help says how to use it";
    EXPECT_EQ(longHelp.output, shortHelp.output) << name;
  }
}

}  // namespace
