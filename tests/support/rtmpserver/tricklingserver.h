#pragma once
// An RTMP stand-in that answers one byte at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zmttest {

// A server on 127.0.0.1 that takes connections, reads whatever comes and
// answers one byte every stepMs: each read of the client's handshake gets
// something within its own limit, so only an overall deadline ends it.
class TricklingServer {
 public:
  explicit TricklingServer(int stepMs) : stepMs_(stepMs) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TricklingServer() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    for (int c : clients_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/slow"; }
  // Bytes read from all clients so far.
  size_t received() const { return received_.load(); }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : clients_) fds.push_back({c, POLLIN, 0});
      poll(fds.data(), fds.size(), 5);
      if (fds[0].revents & POLLIN) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) clients_.push_back(c);
      }
      char buf[4096];
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n > 0) received_.fetch_add(static_cast<size_t>(n));
      }
      if (std::chrono::steady_clock::now() < next) continue;
      next += std::chrono::milliseconds(stepMs_);
      const char one = 0x03;  // the version byte, then more of the same
      for (int c : clients_) send(c, &one, 1, MSG_NOSIGNAL);
    }
  }

  int stepMs_;
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
  std::atomic<size_t> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zmttest
