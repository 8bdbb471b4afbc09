#include "capture/lifetime.h"

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/threadwait.h"

namespace rtcbase {

namespace {

int& MediaCallDepth() {
  thread_local int depth = 0;
  return depth;
}

// The callbacks under way in the process, by the period each began in, and
// the works waiting for them. A work asked for in period p waits for the
// callbacks of p and earlier; asking for it opens period p + 1, so the
// callbacks that begin from then on never hold it back.
class CallbacksUnderWay {
 public:
  static CallbacksUnderWay& instance() {
    // Never destroyed: a callback may end while the process exits.
    static auto* callbacks = new CallbacksUnderWay();
    return *callbacks;
  }

  uint64_t begin() {
    std::lock_guard<std::mutex> g(mutex_);
    ++running_[period_];
    return period_;
  }

  void end(uint64_t began) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = running_.find(began);
      if (it != running_.end() && --it->second == 0) running_.erase(it);
      takeDueLocked(&due);
    }
    // Never here: this thread is at the end of a callback, maybe deep in
    // the call stack of what the work frees.
    for (std::function<void()>& work : due) RunOnReleaseThread(std::move(work));
  }

  void after(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!running_.empty()) {
        waiting_.emplace_back(period_, std::move(work));
        ++period_;
        return;
      }
    }
    work();
  }

  size_t waiting() {
    std::lock_guard<std::mutex> g(mutex_);
    return waiting_.size();
  }

 private:
  // Under mutex_: the works no running callback holds back any more.
  void takeDueLocked(std::vector<std::function<void()>>* due) {
    const uint64_t oldest = running_.empty() ? UINT64_MAX : running_.begin()->first;
    while (!waiting_.empty() && waiting_.front().first < oldest) {
      due->push_back(std::move(waiting_.front().second));
      waiting_.pop_front();
    }
  }

  std::mutex mutex_;
  uint64_t period_ = 0;
  // Callbacks running, per period they began in; no entry of 0.
  std::map<uint64_t, int> running_;
  // Works in the order asked, each with the last period it waits for.
  std::deque<std::pair<uint64_t, std::function<void()>>> waiting_;
};

}  // namespace

CallbackUnderWay::CallbackUnderWay() : began_(CallbacksUnderWay::instance().begin()) {}

CallbackUnderWay::~CallbackUnderWay() { CallbacksUnderWay::instance().end(began_); }

void RunAfterCallbacks(std::function<void()> work) { CallbacksUnderWay::instance().after(std::move(work)); }

size_t WorksWaitingForCallbacks() { return CallbacksUnderWay::instance().waiting(); }

MediaCallScope::MediaCallScope() { ++MediaCallDepth(); }

MediaCallScope::~MediaCallScope() { --MediaCallDepth(); }

bool InsideMediaCall() { return MediaCallDepth() > 0 || InsideRenderCall(); }

void RunOnReleaseThread(std::function<void()> work) {
  static RtThread* thread = [] {
    auto* t = new RtThread();  // process-wide, never freed
    t->SetName("zmt release");
    t->Start();
    return t;
  }();
  static RtAsyncInvoker* invoker = new RtAsyncInvoker();
  // Due at once whatever the base clock says (a test's manual clock may be
  // set or taken away meanwhile), in the order given.
  invoker->DoInvokeAt(0, thread, std::move(work));
}

// ---- CallGate ----

CallGate::Pass CallGate::enter() {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return Pass(nullptr);
  inside_.push_back(std::this_thread::get_id());
  return Pass(this);
}

void CallGate::leave() {
  // Notified under the lock: a closer that sees the last call gone may free
  // the gate at once, so nothing of it is touched after the unlock.
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
  if (it != inside_.end()) inside_.erase(it);
  left_.notify_all();
}

bool CallGate::close(const char* what, const void* who, WaitFor waitFor) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(mu_);
  const bool first = !closed_;
  closed_ = true;
  auto othersInside = [&] {
    return static_cast<size_t>(std::count_if(inside_.begin(), inside_.end(),
                                             [&](const std::thread::id& t) { return t != self; }));
  };
  const size_t others = othersInside();
  if (others == 0) return first;
  lk.unlock();
  if (!MayWaitForOtherThread(what, waitFor)) return first;
  ZMT_LOG(LS_VERBOSE) << what << " " << who << ": waits for " << others << " call(s) under way";
  lk.lock();
  left_.wait(lk, [&] { return othersInside() == 0; });
  return first;
}

bool CallGate::isClosed() const {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

}  // namespace rtcbase
