#pragma once
// REST clients for the tests: an authenticating client that records its answers.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "zmtrecord/restfulclient.h"

namespace resttest {

class TestAuthClient : public rtcimp::AuthRestFulClient {
 public:
  ~TestAuthClient() override { stopCompletions(); }

  void onAuthenticate(int result) override {
    std::lock_guard<std::mutex> g(mutex_);
    results_.push_back(result);
    threads_.push_back(std::this_thread::get_id());
    listed_.push_back(liveRequestCount());
    cv_.notify_all();
  }

  bool waitResults(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lk(mutex_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return results_.size() >= n; });
  }
  // Authenticates again and waits for its answer; -1 when none came.
  int authenticateAndWait() {
    size_t before = resultCount();
    if (authenticate() != 0) return -2;
    if (!waitResults(before + 1)) return -1;
    return results().back();
  }
  std::vector<int> results() {
    std::lock_guard<std::mutex> g(mutex_);
    return results_;
  }
  size_t resultCount() { return results().size(); }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> g(mutex_);
    return threads_;
  }
  // Listed requests seen by each onAuthenticate.
  std::vector<size_t> listed() {
    std::lock_guard<std::mutex> g(mutex_);
    return listed_;
  }
  void setStatus(int status) { m_status = status; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> results_;
  std::vector<std::thread::id> threads_;
  std::vector<size_t> listed_;
};

}  // namespace resttest
