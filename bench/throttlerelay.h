#pragma once
// A TCP relay on 127.0.0.1 that forwards one direction at a limited rate: a
// slow link between a pusher and its server, made without root. The relay's
// own receive buffer is small, so a limited rate reaches the sender's socket
// within a fraction of a second instead of filling megabytes of buffers.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zmtbench {

class ThrottleRelay {
 public:
  // Forwards to 127.0.0.1:targetPort; recvBuffer: SO_RCVBUF of the accepted side.
  ThrottleRelay(int targetPort, int recvBuffer = 16 * 1024);
  ~ThrottleRelay();
  ThrottleRelay(const ThrottleRelay&) = delete;
  ThrottleRelay& operator=(const ThrottleRelay&) = delete;

  // Listens on a free port; 0 on failure.
  int start();
  void stop();
  // The rate from client to server in kbit/s; 0 opens the link fully.
  void setRateKbps(int kbps) { rateKbps_.store(kbps); }
  // Bytes forwarded from client to server so far.
  uint64_t forwardedBytes() const { return forwarded_.load(); }

 private:
  void acceptLoop();
  void pump(int from, int to, bool throttled);

  int targetPort_;
  int recvBuffer_;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> rateKbps_{0};
  std::atomic<uint64_t> forwarded_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;
};

}  // namespace zmtbench
