#pragma once
// One synchronous call waiting for its turn on another thread: the closure
// that runs it holds a shared_ptr to it and calls finish(); the caller waits
// on future(). A closure dropped before it ran (its object went, or its
// thread stopped) answers 1015 (kWrongState) when it lets go of the call.
#include <future>

#include "zmtbase/resultcode.h"

namespace rtcimp {

class PendingCall {
 public:
  ~PendingCall() {
    if (!done_) result_.set_value(kWrongState);
  }
  void finish(int result) {
    done_ = true;
    result_.set_value(result);
  }
  std::future<int> future() { return result_.get_future(); }

 private:
  bool done_ = false;
  std::promise<int> result_;
};

}  // namespace rtcimp
