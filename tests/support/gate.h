#pragma once
// Holds a callback (or any thread) inside pass() until the test opens it.
#include <condition_variable>
#include <mutex>

#include "wait.h"

namespace zmttest {

class Gate {
 public:
  // Blocks until open(); each caller is counted as it enters.
  void pass() {
    std::unique_lock<std::mutex> lk(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
  }
  bool entered() const { return entries() > 0; }
  // How many callers have entered so far.
  int entries() const {
    std::lock_guard<std::mutex> g(mu_);
    return entered_;
  }
  bool waitEntered(int timeoutMs = 5000) const { return waitUntil([this] { return entered(); }, timeoutMs); }
  void open() {
    {
      std::lock_guard<std::mutex> g(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

}  // namespace zmttest
