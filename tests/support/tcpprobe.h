#pragma once
// Plain TCP ends on 127.0.0.1 for failures a real service does not give on
// demand: a port nobody listens on, and a server that resets each connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace zmttest {

namespace detail {
// A socket bound to 127.0.0.1 on a port of the system's choice; its port, 0
// when that failed.
inline uint16_t bindLoopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
