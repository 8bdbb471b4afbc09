#include "capture/mediapipe.h"

#include "capture/lifetime.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/rttime.h"

namespace rtcbase {

int64_t MediaNowNs() { return CRtTimeValue::TimeNanos(); }

void DisposeThread(std::unique_ptr<RtThread> thread) {
  if (!thread) return;
  if (!thread->isCurrent()) {
    thread.reset();  // stops and joins
    return;
  }
  thread->Stop();  // the loop ends after the current message
  RtThread* dying = thread.release();
  RunOnReleaseThread([dying] { delete dying; });
}

// ---- MediaSource ----

int MediaSource::Acquire(const CameraCapability& capability) {
  std::lock_guard<std::mutex> g(run_mu_);
  if (ended_) return kWrongState;
  if (!running_) {
    CameraCapability cap = capability.isValid() ? capability : capability_;
    int rv = OnStart(cap);
    if (rv != kOk) return rv;
    running_ = true;
    capability_ = cap;
  } else if (capability.isValid() && capability != capability_) {
    int rv = restartLocked(capability);
    if (rv != kOk) return rv;
  }
  ++users_;
  return kOk;
}

int MediaSource::restartLocked(const CameraCapability& capability) {
  OnStop();
  int rv = OnStart(capability);
  if (rv != kOk) {
    // Back to the old format; the source stops when even that fails.
    if (OnStart(capability_) != kOk) running_ = false;
    return rv;
  }
  capability_ = capability;
  return kOk;
}

void MediaSource::Release() {
  std::lock_guard<std::mutex> g(run_mu_);
  if (users_ == 0) return;
  if (--users_ == 0 && running_) {
    OnStop();
    running_ = false;
  }
}

int MediaSource::SetCapability(const CameraCapability& capability) {
  if (!capability.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(run_mu_);
  if (!running_ || capability == capability_) {
    capability_ = capability;
    return kOk;
  }
  return restartLocked(capability);
}

bool MediaSource::IsRunning() const {
  std::lock_guard<std::mutex> g(run_mu_);
  return running_;
}

int MediaSource::users() const {
  std::lock_guard<std::mutex> g(run_mu_);
  return users_;
}

CameraCapability MediaSource::RunningCapability() const {
  std::lock_guard<std::mutex> g(run_mu_);
  return running_ ? capability_ : CameraCapability();
}

bool MediaSource::HasEnded() const {
  std::lock_guard<std::mutex> g(run_mu_);
  return ended_;
}

void MediaSource::NotifyEnded() {
  {
    std::lock_guard<std::mutex> g(run_mu_);
    if (ended_) return;
    ended_ = true;
  }
  observers_.forEach([this](Observer* o, int) { o->OnSourceEnded(this); });
}

// ---- PeriodicTask ----

struct PeriodicTask::State {
  std::mutex mu;
  bool active = true;
  RtThread* thread = nullptr;
  int64_t periodNs = 0;
  int64_t nextDueNs = 0;
  std::function<void(int64_t)> tick;
  RtAsyncInvoker invoker;
};

PeriodicTask::PeriodicTask() = default;

PeriodicTask::~PeriodicTask() { Stop(); }

void PeriodicTask::Start(RtThread* thread, int64_t periodNs, std::function<void(int64_t dueNs)> tick) {
  Stop();
  if (!thread || periodNs <= 0 || !tick) return;
  auto st = std::make_shared<State>();
  st->thread = thread;
  st->periodNs = periodNs;
  st->nextDueNs = MediaNowNs();
  st->tick = std::move(tick);
  {
    std::lock_guard<std::mutex> g(mu_);
    state_ = st;
  }
  // A Stop meanwhile leaves the posted tick inactive.
  std::lock_guard<std::mutex> g(st->mu);
  schedule(st);
}

void PeriodicTask::Stop() {
  std::shared_ptr<State> st;
  {
    std::lock_guard<std::mutex> g(mu_);
    st = std::move(state_);
    state_.reset();
    if (st) {
      stopped_ = st;
    } else {
      // Another thread's Stop may still wait for a tick of it.
      st = stopped_.lock();
    }
  }
  if (!st) return;
  {
    std::lock_guard<std::mutex> g(st->mu);
    st->active = false;
  }
  // Drops the next tick and waits for one running on another thread (not for
  // the caller's own: Stop may come from inside a tick).
  st->invoker.Clear();
}

bool PeriodicTask::running() const {
  std::lock_guard<std::mutex> g(mu_);
  return state_ != nullptr;
}

// Called under st->mu.
void PeriodicTask::schedule(const std::shared_ptr<State>& st) {
  std::weak_ptr<State> weak = st;
  // The due time in whole microseconds, rounded up.
  st->invoker.DoInvokeAt((st->nextDueNs + 999) / 1000, st->thread, [weak] {
    if (std::shared_ptr<State> s = weak.lock()) run(s);
  });
}

// One tick per post, even when the thread is late: the next is posted for its
// own due time, so the ticks of the tasks sharing a thread (a microphone and
// the speaker it feeds) take turns in the order of their times instead of
// one task catching up on all of its ticks before the other has any.
void PeriodicTask::run(const std::shared_ptr<State>& st) {
  std::unique_lock<std::mutex> lk(st->mu);
  if (!st->active) return;
  int64_t now = MediaNowNs();
  if (now - st->nextDueNs > 1000000000LL) st->nextDueNs = now;
  if (st->nextDueNs <= now) {
    int64_t due = st->nextDueNs;
    st->nextDueNs += st->periodNs;
    lk.unlock();
    {
      MediaCallScope inTick;
      st->tick(due);
    }
    lk.lock();
  }
  if (st->active) schedule(st);
}

}  // namespace rtcbase
