// The servers' listening sockets, as the programs make them: a second server
// on a port in use exits with a line saying so and never takes a share of
// the port's connections; and a burst of connections while a server is busy
// waits in its accept queue, not for retransmissions of dropped SYNs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "deployment.h"
#include "wait.h"

namespace {

const std::string kRoomServer = ZMT_ROOMSERVER_PROGRAM;
const std::string kConfService = ZMT_CONFSERVICE_PROGRAM;

// A non-blocking TCP connection to 127.0.0.1:port under way; -1 on failure.
int startConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the connection's handshake is done (the server's kernel has taken it).
bool connected(int fd) {
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// What the server sends on fd until it closes, or until timeoutMs passes.
std::string readAll(int fd, int timeoutMs) {
  std::string got;
  zmttest::waitUntil(
      [&] {
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) got.append(chunk, static_cast<size_t>(n));
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      timeoutMs, zmttest::sleepStep);
  return got;
}

std::string request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

bool sendAll(int fd, const std::string& data) {
  return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

// The conference service's answer to a request on a new connection.
std::string answer(int port, const std::string& target) {
  const int fd = startConnect(port);
  if (fd < 0) return "";
  std::string got;
  if (zmttest::waitUntil([&] { return connected(fd); }, 10000, zmttest::sleepStep) && sendAll(fd, request(target)))
    got = readAll(fd, 30000);
  close(fd);
  return got;
}

// A server program on port (0: any) with what it needs to run; a conference
// service accepts token.
std::vector<std::string> serverArgv(const std::string& program, int port, const zmttest::TicketSecretFile& secret,
                                    const std::string& token) {
  std::vector<std::string> argv = {program, "--port", std::to_string(port), "--ticket-secret-file", secret.path()};
  if (program == kConfService) argv.insert(argv.end(), {"--token", token});
  return argv;
}

// The conference service's key pair, for the programs the test starts.
class KeyPairInEnvironment {
 public:
  KeyPairInEnvironment() { setenv("ZMT_CONF_KEYS", "ak:sk", 1); }
  ~KeyPairInEnvironment() { unsetenv("ZMT_CONF_KEYS"); }
};

// Starts a server program on any port: the port, 0 when it does not listen.
int startServer(zmttest::ChildProcess& child, const std::string& program, const zmttest::TicketSecretFile& secret,
                const std::string& token = "t") {
  return zmttest::startListening(child, serverArgv(program, 0, secret, token), true, 30000);
}

std::string nameOf(const std::string& program) { return program.substr(program.rfind('/') + 1); }

// The kernel's cap on a listen backlog.
int somaxconn() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int n = 0;
  in >> n;
  return n;
}

// A second server of either kind on a port the first holds: it exits 1 with
// a line naming the address and why, and takes no connection meant for the
// first. The HTTP library's own socket took SO_REUSEPORT, so a second
// conference service shared the port and the kernel split connections
// between the two: a request with the first one's token got 401 from the
// second.
TEST(ServerPrograms, ASecondServerOnAPortInUseExitsAndTheFirstStillAnswers) {
  const struct {
    std::string first, second;
  } rows[] = {
      {kConfService, kConfService},
      {kRoomServer, kRoomServer},
      {kRoomServer, kConfService},
      {kConfService, kRoomServer},
  };
  zmttest::TicketSecretFile secret;
  KeyPairInEnvironment keys;
  for (const auto& r : rows) {
    SCOPED_TRACE(nameOf(r.first) + " holds the port, " + nameOf(r.second) + " comes second");
    zmttest::ChildProcess first, second;
    const int port = startServer(first, r.first, secret, "first-token");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(second.start(serverArgv(r.second, port, secret, "second-token"), true));
    const std::string says =
        nameOf(r.second) + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": the port is in use";
    std::string line;
    const bool refused = second.waitForLine(says, 30000, &line);
    EXPECT_TRUE(refused) << "the second server did not say the port is in use";
    for (const std::string& l : second.seenLines()) EXPECT_EQ(std::string::npos, l.find("listening on")) << l;
    EXPECT_EQ(1, second.wait(refused ? 30000 : 1000)) << "the second server still runs";
    // Each of these connections reaches the first server.
    for (int i = 0; i < 12; ++i) {
      if (r.first == kConfService) {
        // The first knows the token, and no such room.
        const std::string got = answer(port, "/rtc/room/get?room_id=none&access_tocken=first-token");
        EXPECT_NE(std::string::npos, got.find("room not found")) << "request " << i << ": " << got;
      } else {
        const int fd = startConnect(port);
        EXPECT_TRUE(zmttest::waitUntil([&] { return connected(fd); }, 10000, zmttest::sleepStep)) << "connection " << i;
        close(fd);
      }
    }
    EXPECT_TRUE(first.signal(0)) << "the first server ended";
  }
}

// While a server takes no connection (stopped here, as a loaded core leaves
// it), a burst of 200 connections completes its handshakes in the kernel's
// accept queue; the conference service then answers a request on each. With
// the HTTP library's backlog of 5 the kernel dropped the SYNs past the sixth,
// and their retransmissions came 1, 3 and 7 s later.
TEST(ServerPrograms, ABurstOfConnectionsWaitsInTheAcceptQueueOfABusyServer) {
  const int burst = std::min(200, somaxconn());
  ASSERT_GT(burst, 0);
  if (burst < 200) std::printf("net.core.somaxconn is %d: a burst of %d connections\n", burst, burst);
  zmttest::TicketSecretFile secret;
  KeyPairInEnvironment keys;
  for (const std::string& program : {kConfService, kRoomServer}) {
    SCOPED_TRACE(nameOf(program));
    zmttest::ChildProcess server;
    const int port = startServer(server, program, secret);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(server.signal(SIGSTOP));
    std::vector<int> fds;
    for (int i = 0; i < burst; ++i) {
      const int fd = startConnect(port);
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
    }
    // A dropped SYN's retransmissions are dropped too while the server is
    // stopped: the limit is a deadline, not a speed.
    const bool all = zmttest::waitUntil(
        [&] { return std::all_of(fds.begin(), fds.end(), [](int fd) { return connected(fd); }); }, 10000,
        zmttest::sleepStep);
    const auto taken = std::count_if(fds.begin(), fds.end(), [](int fd) { return connected(fd); });
    EXPECT_TRUE(all) << taken << " of " << burst << " connections taken while the server was stopped";
    if (program == kConfService && all) {
      for (int fd : fds) EXPECT_TRUE(sendAll(fd, request("/sdk/config/serverinfo")));
    }
    ASSERT_TRUE(server.signal(SIGCONT));
    if (program == kConfService && all) {
      int answered = 0;
      for (int fd : fds) answered += readAll(fd, 30000).compare(0, 9, "HTTP/1.1 ") == 0;
      EXPECT_EQ(burst, answered);
    }
    for (int fd : fds) close(fd);
  }
}

// Whether this machine has the IPv6 loopback address (a container may not).
bool hasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// An IPv6 address is written in brackets before its port, as in a URL, in
// the line that says where the server listens and in the one that says it
// cannot: "[::1]:PORT", never ":::PORT".
TEST(ServerPrograms, AnIpv6AddressIsWrittenInBracketsBeforeItsPort) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address here";
  zmttest::TicketSecretFile secret;
  zmttest::ChildProcess first, second;
  const std::vector<std::string> argv = {kRoomServer, "--address", "::1", "--port", "0", "--ticket-secret-file",
                                         secret.path()};
  const int port = zmttest::startListening(first, argv, true);
  ASSERT_FALSE(first.seenLines().empty()) << first.failure();
  ASSERT_GT(port, 0) << first.seenLines().back();
  EXPECT_EQ("roomserver listening on [::1]:" + std::to_string(port), first.seenLines().back());
  // The port read from the line is the one the server listens on.
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << "nothing listens on [::1]:" << port;
  close(fd);
  std::vector<std::string> again = argv;
  again[4] = std::to_string(port);
  ASSERT_TRUE(second.start(again, true));
  EXPECT_TRUE(second.waitForLine("zmt_roomserver: cannot listen on [::1]:" + std::to_string(port) +
                                     ": the port is in use",
                                 zmttest::kProgramStartMs));
}

}  // namespace
