#pragma once
// REST clients for the tests: an authenticating client that records its answers.
#include <thread>
#include <vector>

#include "recorder.h"
#include "zmtrecord/restfulclient.h"

namespace resttest {

class TestAuthClient : public rtcimp::AuthRestFulClient {
 public:
  // One onAuthenticate: its result, its thread and the requests still listed.
  struct Outcome {
    int result = -1;
    std::thread::id thread;
    size_t listed = 0;
  };

  ~TestAuthClient() override { stopCompletions(); }

  void onAuthenticate(int result) override { outcomes_.add({result, std::this_thread::get_id(), liveRequestCount()}); }

  bool waitResults(size_t n, int timeoutMs = 5000) { return outcomes_.waitCount(n, nullptr, timeoutMs); }
  // Authenticates again and waits for its answer; -1 when none came.
  int authenticateAndWait() {
    size_t before = resultCount();
    if (authenticate() != 0) return -2;
    if (!waitResults(before + 1)) return -1;
    return results().back();
  }
  std::vector<int> results() const { return project(&Outcome::result); }
  size_t resultCount() const { return outcomes_.size(); }
  std::vector<std::thread::id> threads() const { return project(&Outcome::thread); }
  // Listed requests seen by each onAuthenticate.
  std::vector<size_t> listed() const { return project(&Outcome::listed); }
  void setStatus(int status) { m_status = status; }

 private:
  template <class T>
  std::vector<T> project(T Outcome::*field) const {
    std::vector<T> out;
    for (const Outcome& o : outcomes_.all()) out.push_back(o.*field);
    return out;
  }

  zmttest::Recorder<Outcome> outcomes_;
};

}  // namespace resttest
