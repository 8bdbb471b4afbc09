#pragma once
// Listener calls recorded by method name. CallT has at least the members
// method, callId, result and thread; a listener derives from CallLog<CallT>
// and adds each call it receives.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recorder.h"

namespace zmttest {

template <class CallT>
class CallLog {
 public:
  using Call = CallT;

  std::vector<Call> calls() const { return log_.all(); }
  std::vector<Call> calls(const std::string& method) const { return log_.where(named(method)); }
  size_t count(const std::string& method) const { return log_.count(named(method)); }
  size_t total() const { return log_.size(); }
  // Waits until the n-th call (1-based) of method, or of any method when method
  // is empty, has arrived, and returns it (a default Call after a failed wait).
  // The wait outlasts the SDK's request limit: an answer it owes comes first.
  Call waitCall(size_t n = 1, const std::string& method = std::string(), int timeoutMs = kOutlastRequestMs) const {
    const auto match = method.empty() ? typename Recorder<Call>::Match() : named(method);
    EXPECT_TRUE(log_.waitCount(n, match, timeoutMs)) << method;
    return log_.waitNth(n, match, 0);
  }
  void clear() { log_.clear(); }

 protected:
  static Call make(const char* method, unsigned int callId, int result) {
    Call c;
    c.method = method;
    c.callId = callId;
    c.result = result;
    c.thread = std::this_thread::get_id();
    return c;
  }
  void add(const Call& c) { log_.add(c); }

 private:
  static typename Recorder<Call>::Match named(const std::string& method) {
    return [method](const Call& c) { return c.method == method; };
  }
  Recorder<Call> log_;
};

}  // namespace zmttest
