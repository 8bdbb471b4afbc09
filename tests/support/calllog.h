#pragma once
// Records listener calls for assertions. CallT has at least the members
// method, callId, result and thread; a listener derives from CallLog<CallT>
// and adds each call it receives.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mainloop.h"

namespace zmttest {

template <class CallT>
class CallLog {
 public:
  using Call = CallT;

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> g(mutex_);
    return calls_;
  }
  std::vector<Call> calls(const std::string& method) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.method == method) out.push_back(c);
    return out;
  }
  size_t count(const std::string& method) const { return calls(method).size(); }
  size_t total() const { return calls().size(); }
  // Pumps the main thread until the n-th call (1-based) of method, or of any
  // method when method is empty, has arrived, and returns it (a default Call
  // after a failed wait).
  Call waitCall(size_t n = 1, const std::string& method = std::string()) const {
    auto matching = [&] { return method.empty() ? calls() : calls(method); };
    EXPECT_TRUE(pumpUntil([&] { return matching().size() >= n; })) << method;
    std::vector<Call> got = matching();
    return got.size() >= n ? got[n - 1] : Call();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.clear();
  }

 protected:
  static Call make(const char* method, unsigned int callId, int result) {
    Call c;
    c.method = method;
    c.callId = callId;
    c.result = result;
    c.thread = std::this_thread::get_id();
    return c;
  }
  void add(const Call& c) {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.push_back(c);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace zmttest
