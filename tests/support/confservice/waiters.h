/*
 * Guards and observes work that finishes on other threads: a scoped timer aborts a step that
 * hangs, and a recorder gathers HTTP completions until a test has enough. Both wait on a predicate
 * over state kept under a mutex, so a notification sent before the wait starts is not lost. Their
 * limits are taken as given, without kWaitScale.
 */
#pragma once
// Small waiting helpers for tests that talk to the conference service.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zmtbase/rthttprequest.h"
#include "zmtbase/rtthread.h"

namespace zmttest {

// Aborts the test program when the guarded step blocks longer than its limit
// (a deadlock would otherwise hang the test until CTest kills it).
class Watchdog {
 public:
  explicit Watchdog(int seconds, const char* what = "step") {
    thread_ = std::thread([this, seconds, what] {
      std::unique_lock<std::mutex> lk(mutex_);
      if (!cv_.wait_for(lk, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s blocked, aborting\n", what);
        std::abort();
      }
    });
  }
  // Setting done_ under the mutex keeps the change from falling between the thread's check and its
  // sleep; the join ends the thread before the members it uses go.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Records what HTTP completions saw.
class Completions {
 public:
  struct Seen {
    rtcbase::RtHttpRequest* request = nullptr;
    std::thread::id thread;
    rtcbase::RtThread* rtThread = nullptr;
    bool success = false;
    int scode = -1;
    int transportError = -1;
    int callId = -1;
    std::string response;
    std::string path;
  };

  // The callback holds a bare this, so the object must outlive every request that may still
  // complete.
  rtcbase::RtHttpRequest::Completion callback() {
    return [this](rtcbase::RtHttpRequest* r) { record(r); };
  }
  void record(rtcbase::RtHttpRequest* r) {
    Seen s;
    s.request = r;
    s.thread = std::this_thread::get_id();
    s.rtThread = rtcbase::RtThread::Current();
    s.success = r->isSuccessful();
    s.scode = r->getSCode();
    s.transportError = r->transportError();
    s.callId = r->callID();
    s.response = r->response();
    s.path = r->path();
    std::lock_guard<std::mutex> g(mutex_);
    seen_.push_back(s);
    // Notified under the lock, so a woken waiter cannot return and destroy cv_ during this call.
    cv_.notify_all();
  }
  // Counts from construction: after waitFor(2), two more completions need waitFor(4).
  bool waitFor(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lk(mutex_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return seen_.size() >= n; });
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mutex_);
    return seen_;
  }
  size_t count() { return seen().size(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

}  // namespace zmttest
