#include "runtime/releasework.h"

#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "zmtbase/aftercallbacks.h"
#include "zmtbase/clock.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/threadwait.h"

namespace rtcbase {

namespace {

// The callbacks the calling thread is inside (CallbackUnderWay scopes), and
// the period the outermost of them began in.
thread_local int t_callbackDepth = 0;
thread_local uint64_t t_outermostPeriod = 0;

// The callbacks under way in the process, by the period each began in, the
// works waiting for them, and every work handed to the release thread until
// it has run (for the waits of ReleaseWorkWait). A work asked for in period
// p waits for the callbacks of p and earlier; asking for it opens period
// p + 1, so the callbacks that begin from then on never hold it back.
class ReleaseWork {
 public:
  static ReleaseWork& instance() {
    // Never destroyed: a callback may end while the process exits.
    static auto* work = new ReleaseWork();
    return *work;
  }

  uint64_t beginCallback() {
    std::lock_guard<std::mutex> g(mutex_);
    ++running_[period_];
    if (t_callbackDepth++ == 0) t_outermostPeriod = period_;
    return period_;
  }

  void endCallback(uint64_t began) {
    --t_callbackDepth;
    std::vector<Work> due;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = running_.find(began);
      if (it != running_.end() && --it->second == 0) running_.erase(it);
      takeDueLocked(&due);
    }
    // Never here: this thread is at the end of a callback, maybe deep in
    // the call stack of what the work frees.
    for (Work& work : due) queue(std::move(work));
  }

  void after(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!running_.empty()) {
        const uint64_t id = nextId_++;
        waiting_.push_back(Work{id, period_, std::move(fn)});
        unfinished_[id] = Unfinished{true, period_};
        ++period_;
        return;
      }
    }
    fn();
  }

  void start() { releaseThread(); }

  void post(std::function<void()> fn) {
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      id = nextId_++;
      unfinished_[id] = Unfinished{false, 0};
    }
    queue(Work{id, 0, std::move(fn)});
  }

  size_t waiting() {
    std::lock_guard<std::mutex> g(mutex_);
    return waiting_.size();
  }

  // A free that waits out its grace, from now on the base clock.
  void afterGrace(std::function<void()> free) {
    const Clock& clock = GetClock();
    const int64_t due = clock.NowMicros() + kGraceUs;
    bool arm = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      graced_.push_back(Graced{&clock, due, std::move(free)});
      if (!exitFreeRegistered_) {
        exitFreeRegistered_ = true;
        std::atexit([] { instance().freeGracedAtExit(); });
      }
      arm = noteArmedLocked(clock, due);
    }
    if (arm) armGrace(due);
  }

  size_t inGrace() {
    std::lock_guard<std::mutex> g(mutex_);
    return graced_.size() + freeing_;
  }

  // While the base library ends its threads no grace's free begins (what it
  // frees may still hear their destroyed signals); the frees begun before
  // are works the end's ReleaseWorkWait waits for.
  void pauseGrace() {
    std::lock_guard<std::mutex> g(mutex_);
    ++gracePaused_;
  }
  void resumeGrace() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (--gracePaused_ > 0 || graced_.empty()) return;
    }
    armGrace(0);
  }

  // A wait made now by the calling thread: registered, or finished at once
  // when nothing it waits for is left. Answers how many works it waits for.
  size_t addWaiter(const std::shared_ptr<ReleaseWorkWait::State>& s) {
    std::lock_guard<std::mutex> g(mutex_);
    s->upTo = nextId_;
    s->insideCallback = t_callbackDepth > 0;
    s->ownPeriod = t_outermostPeriod;
    RtThread* release = thread_.load();
    if (release && release->isCurrent()) s->upTo = 0;  // its own works run after this one
    const size_t left = leftLocked(*s);
    if (left == 0) {
      s->finished = true;
    } else {
      waiters_.push_back(s);
    }
    return left;
  }

  void removeWaiter(const std::shared_ptr<ReleaseWorkWait::State>& s) {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (*it == s) {
        waiters_.erase(it);
        return;
      }
    }
  }

 private:
  struct Work {
    uint64_t id;
    uint64_t period;  // the last period of callbacks it waits for
    std::function<void()> fn;
  };
  struct Unfinished {
    bool waiting;     // still waiting for callbacks under way
    uint64_t period;  // the last period of callbacks it waits for
  };
  // A free in its grace: due once clock reads dueUs.
  struct Graced {
    const Clock* clock;
    int64_t dueUs;
    std::function<void()> free;
  };
  static constexpr int64_t kGraceUs = kReleasedMemoryGraceMs * 1000;

  // A look at the graces on the release thread once the base clock reads
  // dueUs (at once for 0).
  // Under mutex_: whether a look due at dueUs on clock must be armed, and
  // if so notes it as the armed one. A look already armed on the same clock
  // for that time or earlier serves: it arms the next itself. (One timer per
  // free would cost the release thread a queue as long as the frees waiting.)
  bool noteArmedLocked(const Clock& clock, int64_t dueUs) {
    if (armedClock_ == &clock && armedUs_ <= dueUs) return false;
    armedClock_ = &clock;
    armedUs_ = dueUs;
    return true;
  }

  void armGrace(int64_t dueUs) {
    invoker_.DoInvokeAt(dueUs, releaseThread(), [this] { freeDueGraces(); });
  }

  // On the release thread: runs the frees whose grace has passed, each
  // counted as a work of the thread while it runs (ReleaseWorkWait), and
  // looks again when the next is due. A grace timed on a clock no longer in
  // place starts again on the one that is.
  void freeDueGraces() {
    std::vector<std::pair<uint64_t, std::function<void()>>> due;
    int64_t next = std::numeric_limits<int64_t>::max();
    {
      std::lock_guard<std::mutex> g(mutex_);
      // A look runs now: the next free handed over arms another (one look too
      // many costs a scan; one too few would leave frees waiting).
      armedClock_ = nullptr;
      armedUs_ = std::numeric_limits<int64_t>::max();
      if (gracePaused_ > 0) return;  // resumeGrace looks again
      const Clock& clock = GetClock();
      const int64_t now = clock.NowMicros();
      for (auto it = graced_.begin(); it != graced_.end();) {
        if (it->clock != &clock) {
          it->clock = &clock;
          it->dueUs = now + kGraceUs;
        }
        if (it->dueUs > now) {
          next = std::min(next, it->dueUs);
          ++it;
          continue;
        }
        const uint64_t id = nextId_++;
        unfinished_[id] = Unfinished{false, 0};
        due.emplace_back(id, std::move(it->free));
        it = graced_.erase(it);
      }
      freeing_ += due.size();
    }
    for (auto& work : due) {
      work.second();
      work.second = nullptr;
      {
        std::lock_guard<std::mutex> g(mutex_);
        --freeing_;
      }
      ran(work.first);
    }
    if (next == std::numeric_limits<int64_t>::max()) return;
    bool arm = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      arm = noteArmedLocked(GetClock(), next);
    }
    if (arm) armGrace(next);
  }

  // At the process's exit: every grace ends at once, on the exiting thread.
  void freeGracedAtExit() {
    std::deque<Graced> left;
    {
      std::lock_guard<std::mutex> g(mutex_);
      left.swap(graced_);
    }
    for (Graced& graced : left) graced.free();
  }

  RtThread* releaseThread() {
    static RtThread* const thread = [this] {
      auto* t = new RtThread();  // process-wide, never freed
      t->SetName("zmt release");
      t->Start();
      thread_ = t;
      return t;
    }();
    return thread;
  }

  // Under mutex_: the works no running callback holds back any more.
  void takeDueLocked(std::vector<Work>* due) {
    const uint64_t oldest = running_.empty() ? UINT64_MAX : running_.begin()->first;
    while (!waiting_.empty() && waiting_.front().period < oldest) {
      unfinished_[waiting_.front().id].waiting = false;
      due->push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }

  // Under mutex_: the works s waits for that have not run.
  size_t leftLocked(const ReleaseWorkWait::State& s) const {
    size_t left = 0;
    for (auto it = unfinished_.begin(); it != unfinished_.end() && it->first < s.upTo; ++it) {
      const bool heldByWaiter = s.insideCallback && it->second.waiting && it->second.period >= s.ownPeriod;
      if (!heldByWaiter) ++left;
    }
    return left;
  }

  void queue(Work work) {
    RtThread* const thread = releaseThread();
    // Due at once whatever the base clock says (a test's manual clock may be
    // set or taken away meanwhile), in the order given.
    invoker_.DoInvokeAt(0, thread, [this, id = work.id, fn = std::move(work.fn)]() mutable {
      fn();
      fn = nullptr;  // what it held goes before the work counts as run
      ran(id);
    });
  }

  // A work has run: the waits it was the last of are woken, each on its own
  // mutex (taken after this one; a waiter never takes this one while it
  // holds its own).
  void ran(uint64_t id) {
    std::lock_guard<std::mutex> g(mutex_);
    unfinished_.erase(id);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      ReleaseWorkWait::State& s = **it;
      if (leftLocked(s) != 0) {
        ++it;
        continue;
      }
      {
        std::lock_guard<std::mutex> w(*s.mutex);
        s.finished = true;
        s.cv->notify_all();
      }
      it = waiters_.erase(it);
    }
  }

  std::mutex mutex_;
  uint64_t period_ = 0;
  // Callbacks running, per period they began in; no entry of 0.
  std::map<uint64_t, int> running_;
  // Works in the order asked, each with the last period it waits for.
  std::deque<Work> waiting_;
  // Every work handed over and not run yet, by number.
  uint64_t nextId_ = 0;
  std::map<uint64_t, Unfinished> unfinished_;
  std::vector<std::shared_ptr<ReleaseWorkWait::State>> waiters_;
  // The frees in their grace, in the order handed over.
  std::deque<Graced> graced_;
  size_t freeing_ = 0;  // taken from graced_ by the release thread, not yet run
  // The earliest look at the graces armed and not yet run, and its clock.
  const Clock* armedClock_ = nullptr;
  int64_t armedUs_ = std::numeric_limits<int64_t>::max();
  int gracePaused_ = 0;
  bool exitFreeRegistered_ = false;
  std::atomic<RtThread*> thread_{nullptr};  // once made
  // Never cleared: its closures are the works.
  RtAsyncInvoker invoker_;
};

}  // namespace

CallbackUnderWay::CallbackUnderWay() : began_(ReleaseWork::instance().beginCallback()) {}

CallbackUnderWay::~CallbackUnderWay() { ReleaseWork::instance().endCallback(began_); }

void RunAfterCallbacks(std::function<void()> work) { ReleaseWork::instance().after(std::move(work)); }

size_t WorksWaitingForCallbacks() { return ReleaseWork::instance().waiting(); }

void RunOnReleaseThread(std::function<void()> work) { ReleaseWork::instance().post(std::move(work)); }

void StartReleaseThread() { ReleaseWork::instance().start(); }

void FreeAfterGrace(std::function<void()> free) { ReleaseWork::instance().afterGrace(std::move(free)); }

size_t FreesInGrace() { return ReleaseWork::instance().inGrace(); }

void PauseGraceFrees() { ReleaseWork::instance().pauseGrace(); }

void ResumeGraceFrees() { ReleaseWork::instance().resumeGrace(); }

ReleaseWorkWait::ReleaseWorkWait(std::mutex* mutex, std::condition_variable* cv)
    : state_(std::make_shared<State>()) {
  state_->mutex = mutex;
  state_->cv = cv;
  state_->upTo = 0;
  state_->insideCallback = false;
  state_->ownPeriod = 0;
  // Inside a render call nothing waits for another thread's work (the check
  // logs it): what is still to run there is left to run after.
  if (!MayWaitForOtherThread("a wait for the release thread's work")) {
    state_->finished = true;
    return;
  }
  waitedFor_ = ReleaseWork::instance().addWaiter(state_);
}

ReleaseWorkWait::~ReleaseWorkWait() {
  // Also after it finished: the work that woke it may still be returning
  // from the waiter's mutex, which it has left once this returns.
  ReleaseWork::instance().removeWaiter(state_);
}

}  // namespace rtcbase
