/*
 * Copies each finished request's outcome, on whichever thread runs the completion, into one
 * recorder that the test waits on and reads.
 */
#pragma once
// Records what HTTP completions saw.
#include <string>
#include <thread>

#include "recorder.h"
#include "zmtbase/rthttprequest.h"
#include "zmtbase/rtthread.h"

namespace zmttest {

class Completions {
 public:
  struct Seen {
    // A plain pointer that keeps nothing alive: use it to tell requests apart, and read the
    // outcome from the copied fields.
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

  rtcbase::RtHttpRequest::Completion callback() {
    // Captures this, so the object must outlive every request that may still complete.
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
    seen_.add(s);
  }
  // n is a total, since nothing here clears the records: after two completions, wait for the next
  // with 3.
  bool waitFor(size_t n, int timeoutMs = 5000) { return seen_.waitCount(n, nullptr, timeoutMs); }
  std::vector<Seen> seen() { return seen_.all(); }
  size_t count() { return seen_.size(); }

 private:
  Recorder<Seen> seen_;
};

}  // namespace zmttest
