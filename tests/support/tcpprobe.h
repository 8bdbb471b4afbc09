#pragma once
// Plain TCP ends on 127.0.0.1 for failures a real service does not give on
// demand: a port nobody listens on, and a server that resets each connection;
// which process listens on a port of it; and whether ::1 is there.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zmttest {

namespace detail {
// A socket bound to 127.0.0.1 (or address, in host order) on a port of the
// system's choice; its port, 0 when that failed.
inline uint16_t bindLoopback(int fd, in_addr_t address = INADDR_LOOPBACK) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}
}  // namespace detail

// A port of 127.0.0.1 that nothing listens on (bound once, then released):
// a connection to it is refused.
inline uint16_t refusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const uint16_t port = detail::bindLoopback(fd);
  ::close(fd);
  return port;
}

// "" when this machine has the IPv6 loopback address ::1 (a socket binds to
// it), otherwise why not: tests of IPv6 skip saying so.
inline std::string Ipv6LoopbackMissing() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no IPv6 socket: ") + std::strerror(errno);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const int error = errno;
  ::close(fd);
  return bound == 0 ? std::string() : std::string("cannot bind to ::1: ") + std::strerror(error);
}

// A socket listening on address (host order) on a port of the system's
// choice, closed on exec; -1 when that failed, else *port is its port.
inline int ListeningSocket(in_addr_t address, uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  *port = detail::bindLoopback(fd, address);
  if (*port == 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The inodes of the sockets listening on TCP port `port` where a connection
// to 127.0.0.1 can reach them: on 127.0.0.1 itself or on every address (IPv4
// or IPv6), as /proc/net/tcp and tcp6 list them now.
inline std::vector<unsigned long> LoopbackListenerInodes(int port) {
  std::vector<unsigned long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const size_t colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      // The address as the kernel holds it (network order) printed as one
      // hex word per 32 bits: all zero is every address.
      const std::string address = local.substr(0, colon);
      char loopback[9];
      std::snprintf(loopback, sizeof(loopback), "%08X", htonl(INADDR_LOOPBACK));
      if (address.find_first_not_of('0') == std::string::npos || address == loopback) inodes.push_back(inode);
    }
  }
  return inodes;
}

// Whether process pid has the socket of inode among its open files.
inline bool ProcessHoldsSocket(pid_t pid, unsigned long inode) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* d = opendir(fds.c_str());
  if (!d) return false;
  bool held = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted) {
      held = true;
      break;
    }
  }
  closedir(d);
  return held;
}

// Accepts connections and resets each (RST, not FIN) once the first bytes of
// the request arrived.
class ResettingServer {
 public:
  ResettingServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    port_ = detail::bindLoopback(fd_);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buffer[4096];
        (void)::recv(c, buffer, sizeof(buffer), 0);
        linger reset{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(c);
      }
    });
  }
  ~ResettingServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(fd_);
  }
  ResettingServer(const ResettingServer&) = delete;
  ResettingServer& operator=(const ResettingServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace zmttest
