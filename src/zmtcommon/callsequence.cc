#include "zmtcommon/callsequence.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/threadwait.h"
#include "zmtcommon/pendingcall.h"

namespace rtcimp {

using rtcbase::RtThread;
using rtcbase::result::kOk;
using rtcbase::result::kWrongState;

namespace {

// The process's calls thread and the count of pump steps posted to it and not
// yet finished (finishAll waits for none).
class CallsThread {
 public:
  static CallsThread& instance() {
    // Never destroyed: a call may be queued until the process ends.
    static auto* t = new CallsThread();
    return *t;
  }

  void post(std::function<void()> step) {
    std::lock_guard<std::mutex> g(mutex_);
    makeLocked();
    ++pending_;
    invoker().DoInvoke(thread_.get(), std::move(step));
  }

  void make() {
    std::lock_guard<std::mutex> g(mutex_);
    makeLocked();
  }

  // After a step posted here has finished, all it held destroyed.
  void stepEnded() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      --pending_;
    }
    idle_.notify_all();
  }

  bool isCurrent() {
    std::lock_guard<std::mutex> g(mutex_);
    return thread_ && thread_->isCurrent();
  }

  void finish() {
    std::unique_ptr<RtThread> stopped;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      if (thread_ && thread_->isCurrent()) return;
      idle_.wait(lk, [this] { return pending_ == 0; });
      stopped = std::move(thread_);
    }
    // Nothing is queued there: it only ends its loop.
    if (stopped) stopped->Stop();
  }

  // Stops the thread when no step is posted or runs there; else it stays.
  void stopWhenIdle() {
    std::unique_ptr<RtThread> stopped;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!thread_ || thread_->isCurrent() || pending_ != 0) return;
      stopped = std::move(thread_);
    }
    stopped->Stop();
  }

  // One invoker for every sequence's steps, never cleared: a step is never
  // dropped while its thread runs.
  static rtcbase::RtAsyncInvoker& invoker() {
    static auto* shared = new rtcbase::RtAsyncInvoker();
    return *shared;
  }

 private:
  void makeLocked() {
    if (thread_) return;
    thread_.reset(new RtThread());
    thread_->SetName("zmt calls");
    // Not inline: its maker (a render call that queues a call, say) does not
    // wait for a thread's start, which waits while a library loads.
    thread_->StartSoon();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::unique_ptr<RtThread> thread_;
  int pending_ = 0;
};

// Marks a call of a sequence running on this thread for its lifetime. The
// marks of a thread form a list through the stack, innermost first, whose
// head is a plain pointer: it has no destructor, so a call made while the
// process exits (a last reference dropped by an exit handler, after the
// thread's own storage was destroyed) still finds it.
class RunningMark {
 public:
  explicit RunningMark(const void* state) : state_(state), outer_(top()) { top() = this; }
  ~RunningMark() { top() = outer_; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

  static bool running(const void* state) {
    for (const RunningMark* m = top(); m; m = m->outer_)
      if (m->state_ == state) return true;
    return false;
  }

 private:
  static const RunningMark*& top() {
    static thread_local const RunningMark* t_top = nullptr;
    return t_top;
  }

  const void* const state_;
  const RunningMark* const outer_;
};

bool runningHere(const void* state) { return RunningMark::running(state); }

// The waits the calls of this thread owe their callers (waitAfterTurn),
// collected by the innermost call running here; null outside any call.
using Owed = std::vector<std::function<void()>>;
thread_local Owed* t_owed = nullptr;

// Collects into owed what the calls run meanwhile on this thread owe.
class OwedScope {
 public:
  explicit OwedScope(Owed* owed) : previous_(t_owed) { t_owed = owed; }
  ~OwedScope() { t_owed = previous_; }
  OwedScope(const OwedScope&) = delete;
  OwedScope& operator=(const OwedScope&) = delete;

 private:
  Owed* previous_;
};

// What a call owed, once it has returned to its caller: handed on to the
// call this thread is inside, else waited for here (the caller has left
// every turn). A render thread never waits (the guard of cross-thread waits
// would refuse it): nothing is owed to a render's call.
void settleOwed(Owed& owed) {
  if (owed.empty()) return;
  if (t_owed) {
    for (std::function<void()>& wait : owed) t_owed->push_back(std::move(wait));
  } else if (!AppRenderCall::inside()) {
    for (std::function<void()>& wait : owed) wait();
  }
  owed.clear();
}

bool onSignalThread() {
  RtThread* main = RtThread::mainThread();
  return main && main->isCurrent();
}

}  // namespace

struct CallSequence::State : std::enable_shared_from_this<CallSequence::State> {
  State(const char* n, Options o) : name(n ? n : "sequence"), options(o), thread(o.thread) {}

  struct Entry {
    uint64_t ticket = 0;
    std::function<void()> run;
  };

  bool oneAtATime() const { return options.turns == Turns::kOneAtATime; }
  // Compares the thread with the caller's, without touching the thread.
  bool onOwnThread() const {
    RtThread* t = thread.load();
    return t && t->isCurrent();
  }
  // kOnThread with its thread: every call runs there.
  bool runsOnThread() const { return options.runs == Runs::kOnThread && thread.load(); }

  // Under mutex: nothing queued or running from the queue, and (kOneAtATime)
  // no call running at once on a caller.
  bool freeLocked() const {
    return queue.empty() && runner == std::thread::id() && (!oneAtATime() || inlineRunning == 0);
  }
  // Under mutex: the queue may be run by the caller now.
  bool mayRunQueueLocked() const { return runner == std::thread::id() && (!oneAtATime() || inlineRunning == 0); }

  // Under mutex: fn queued with the next ticket; 0 when closed or ended (but
  // for the teardown of end()).
  uint64_t enqueueLocked(std::function<void()> fn, bool teardown = false) {
    if (closed || (ended && !teardown)) return 0;
    const uint64_t ticket = ++added;
    queue.push_back(Entry{ticket, std::move(fn)});
    return ticket;
  }

  // Under mutex: whether a pump step must be posted (nobody runs the queue
  // and none is posted yet); the caller posts it after letting go.
  bool needPumpLocked() {
    if (queue.empty() || runner != std::thread::id() || pumpPosted) return false;
    pumpPosted = true;
    return true;
  }

  // Posts one pump step to the sequence's thread or the calls thread. A step
  // dropped unrun (its thread ended) gives up the queued calls: their
  // waiting callers answer 1015 and nothing waits for the pump any more.
  void postPump() {
    struct Ticket {
      std::shared_ptr<State> state;
      bool ran = false;
      ~Ticket() {
        if (!ran) state->abandon();
      }
    };
    auto ticket = std::make_shared<Ticket>();
    ticket->state = shared_from_this();
    std::function<void()> step = [ticket] {
      ticket->ran = true;
      ticket->state->pump();
    };
    if (RtThread* t = thread.load()) {
      CallsThread::invoker().DoInvoke(t, std::move(step));
    } else {
      CallsThread::instance().post([step = std::move(step)]() mutable {
        step();
        // What the step held goes before the thread counts it as finished.
        step = nullptr;
        CallsThread::instance().stepEnded();
      });
    }
  }

  void pump() {
    std::unique_lock<std::mutex> lk(mutex);
    pumpPosted = false;
    // A caller that took the queue over runs it; with kOneAtATime a call
    // running at once on a caller posts a pump again when it ends.
    if (!mayRunQueueLocked()) return;
    drainLocked(lk, 0);
  }

  // Runs queued calls on this thread, in order: all of them (upTo 0), or up
  // to upTo when this thread already runs the queue (a call of the queue
  // awaiting calls queued inside it). Under mutex, held by lk.
  void drainLocked(std::unique_lock<std::mutex>& lk, uint64_t upTo) {
    const std::thread::id me = std::this_thread::get_id();
    const bool nested = runner == me;
    runner = me;
    while (!queue.empty() && (upTo == 0 || finished < upTo)) {
      Entry e = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      {
        // Nobody waits for what a queued call owes, unless its own caller
        // does: such a call collects its own (see run()).
        Owed dropped;
        OwedScope owed(&dropped);
        RunningMark mark(this);
        e.run();
      }
      // Destroyed before the call counts as run: it may hold the last
      // reference to its object.
      e.run = nullptr;
      lk.lock();
      if (e.ticket > finished) finished = e.ticket;
      changed.notify_all();
    }
    if (!nested) {
      runner = std::thread::id();
      changed.notify_all();
    }
  }

  void abandon() {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> g(mutex);
      dropped.swap(queue);
      finished = added;
      pumpPosted = false;
    }
    changed.notify_all();
    // Outside the lock: a dropped call's end may call into this sequence.
    dropped.clear();
  }

  // Returns once ticket has run; see CallSequence::await. Under mutex.
  void awaitLocked(std::unique_lock<std::mutex>& lk, uint64_t ticket) {
    const std::thread::id me = std::this_thread::get_id();
    while (finished < ticket) {
      if (runner == me) {
        // Queued from inside a call of the queue this thread runs: run it here.
        // With nothing left queued, the call awaited is under way on this
        // thread (the call this one is made from, or one it nests in), which
        // no wait here could see end.
        if (queue.empty()) return;
        drainLocked(lk, ticket);
        continue;
      }
      // A render thread never runs queued calls: they may wait.
      const bool render = AppRenderCall::inside();
      if (!render && runner == std::thread::id()) {
        if (!runsOnThread() && mayRunQueueLocked()) {
          // Up to its own call only: a call queued behind it has a caller
          // of its own, who runs it, woken by the drain's end (or, when
          // none waits, the pump does). Run here, it would keep this caller
          // from returning, and it may wait for this very caller (a release
          // made inside a listener call, on a thread that release ends,
          // while the init that thread answers is still being waited for).
          drainLocked(lk, ticket);
          const bool waitedFor = !waitingFor.empty() && *waitingFor.rbegin() > finished;
          if (!waitedFor && needPumpLocked()) {
            lk.unlock();
            postPump();
            lk.lock();
          }
          continue;
        }
        if (runsOnThread() && onOwnThread()) {
          drainLocked(lk, 0);
          continue;
        }
      }
      // Somebody else runs the queue, or its thread will.
      const bool pump = needPumpLocked();
      if (pump) {
        lk.unlock();
        postPump();
        lk.lock();
      }
      // Never waiting inside a render call; with kLeavesQueued not on the
      // signal thread either, which the runner may be waiting for.
      if (render || (options.signalThread == SignalThread::kLeavesQueued && onSignalThread())) return;
      if (pump) continue;
      const std::string what = "a call of the " + name + " waiting for its turn";
      if (!rtcbase::MayWaitForOtherThread(what.c_str())) return;
      const auto waitingHere = waitingFor.insert(ticket);
      changed.wait(lk);
      waitingFor.erase(waitingHere);
    }
  }

  const std::string name;
  const Options options;
  std::atomic<RtThread*> thread;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Entry> queue;
  uint64_t added = 0;     // the last ticket given
  uint64_t finished = 0;  // every call up to this ticket has run or was dropped
  // The thread running queued calls now (none: nobody).
  std::thread::id runner;
  bool pumpPosted = false;
  // The tickets of the callers waiting in awaitLocked for their call.
  std::multiset<uint64_t> waitingFor;
  // Calls running at once on their callers (counted for kOneAtATime).
  int inlineRunning = 0;
  bool closed = false;
  // end() was called: later calls answer 1015.
  bool ended = false;
};

CallSequence::CallSequence(const char* name, Options options) : m_state(std::make_shared<State>(name, options)) {}

CallSequence::~CallSequence() = default;

int CallSequence::inTurn(const char* what, std::function<int()> fn, std::function<int()> check, Report failed,
                         Where where) {
  return run(what, where == Where::kCaller, false, std::move(fn), std::move(check), std::move(failed));
}

int CallSequence::end(const char* what, std::function<int()> teardown) {
  return run(what, false, true, std::move(teardown), nullptr, nullptr);
}

bool CallSequence::ended() const {
  std::lock_guard<std::mutex> g(m_state->mutex);
  return m_state->ended || m_state->closed;
}

void CallSequence::waitAfterTurn(std::function<void()> wait) {
  if (!wait) return;
  if (t_owed) {
    t_owed->push_back(std::move(wait));
  } else if (!AppRenderCall::inside()) {
    wait();
  }
}

int CallSequence::run(const char* what, bool here, bool teardown, std::function<int()> fn,
                      std::function<int()> check, Report failed) {
  if (check) {
    if (const int refused = check()) return refused;
  }
  // Held for the call: a call may end the object that owns the sequence (the
  // engine's release).
  const std::shared_ptr<State> keep = m_state;
  State& s = *keep;
  const bool inRender = AppRenderCall::inside();
  // end(): the decision and the teardown's place in the order are taken
  // under one hold of the lock, so that a finish() on another thread either
  // comes before the decision or waits for the teardown.
  const auto decideEnd = [&s, teardown] {
    if (!teardown) return true;
    if (s.ended || s.closed) return false;
    s.ended = true;
    return true;
  };
  if (!inRender) {
    // A call made inside a call of this sequence, or on the thread where all
    // its calls run, is that thread's own: it runs now.
    const bool nested = runningHere(&s) || (s.runsOnThread() && s.onOwnThread());
    if (nested) {
      if (teardown) {
        std::unique_lock<std::mutex> lk(s.mutex);
        if (!decideEnd()) return kWrongState;
      }
      return fn();
    }
  }
  std::unique_lock<std::mutex> lk(s.mutex);
  if (!decideEnd()) {
    // Ended before: its teardown is queued or has run.
    lk.unlock();
    finish();
    return kWrongState;
  }
  if (s.closed || (s.ended && !teardown)) return kWrongState;
  if (inRender) {
    // The render thread never waits: queued, answered 0; a failure goes to
    // the call's report.
    s.enqueueLocked(
        [name = s.name, what, fn = std::move(fn), failed = std::move(failed)] {
          const int result = fn();
          if (result == kOk) return;
          if (failed) {
            failed(result);
          } else {
            ZMT_LOG(rtcbase::LS_WARNING) << "rtcimp::CallSequence: " << name << "::" << what
                                         << " queued from a render call failed: " << result;
          }
        },
        teardown);
    const bool pump = s.needPumpLocked();
    lk.unlock();
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CallSequence: " << s.name << "::" << what
                              << " from inside a render call: queued";
    if (pump) s.postPump();
    return kOk;
  }
  if ((!s.runsOnThread() || here) && s.freeLocked()) {
    ++s.inlineRunning;
    lk.unlock();
    int result = 0;
    Owed owed;
    {
      OwedScope scope(&owed);
      RunningMark mark(&s);
      result = fn();
    }
    lk.lock();
    --s.inlineRunning;
    // kOneAtATime: calls queued meanwhile get their turn now.
    const bool pump = s.oneAtATime() && s.needPumpLocked();
    lk.unlock();
    s.changed.notify_all();
    if (pump) s.postPump();
    settleOwed(owed);
    return result;
  }
  auto pending = std::make_shared<PendingCall>();
  std::future<int> result = pending->future();
  // What the call owes its caller, written before its result is given.
  auto owed = std::make_shared<Owed>();
  const uint64_t ticket = s.enqueueLocked(
      [pending, owed, fn = std::move(fn)]() mutable {
        int answer = 0;
        {
          OwedScope scope(owed.get());
          answer = fn();
        }
        pending->finish(answer);
      },
      teardown);
  pending.reset();
  s.awaitLocked(lk, ticket);
  if (s.finished < ticket) {
    // Left queued (on the signal thread, kLeavesQueued): it runs in its turn.
    return kOk;
  }
  lk.unlock();
  const int answer = result.get();
  settleOwed(*owed);
  return answer;
}

uint64_t CallSequence::queue(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_state->mutex);
  return m_state->enqueueLocked(std::move(fn));
}

void CallSequence::await(uint64_t ticket) {
  const std::shared_ptr<State> keep = m_state;
  State& s = *keep;
  std::unique_lock<std::mutex> lk(s.mutex);
  s.awaitLocked(lk, ticket);
}

bool CallSequence::post(std::function<void()> fn) {
  State& s = *m_state;
  bool pump = false;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.enqueueLocked(std::move(fn))) return false;
    pump = s.needPumpLocked();
  }
  if (pump) s.postPump();
  return true;
}

void CallSequence::finish() {
  const std::shared_ptr<State> keep = m_state;
  State& s = *keep;
  std::unique_lock<std::mutex> lk(s.mutex);
  // Inside a call of this sequence: on the thread running the queue, what
  // was queued meanwhile runs here; a call running at once returns.
  if (runningHere(&s) && s.runner != std::this_thread::get_id()) return;
  s.awaitLocked(lk, s.added);
  if (!s.oneAtATime() || AppRenderCall::inside()) return;
  const std::thread::id me = std::this_thread::get_id();
  if (s.runner == me) return;
  if (!rtcbase::MayWaitForOtherThread("the end of a sequence's calls")) return;
  s.changed.wait(lk, [&s] { return s.inlineRunning == 0 && s.runner == std::thread::id(); });
}

void CallSequence::close() {
  State& s = *m_state;
  std::deque<State::Entry> dropped;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    s.closed = true;
    dropped.swap(s.queue);
    s.finished = s.added;
  }
  s.changed.notify_all();
  // Outside the lock: a dropped call's waiting caller answers 1015.
  dropped.clear();
}

void CallSequence::setThread(RtThread* thread) { m_state->thread.store(thread); }

bool CallSequence::busy() const {
  const State& s = *m_state;
  std::lock_guard<std::mutex> g(s.mutex);
  return !s.queue.empty() || s.runner != std::thread::id() || (s.oneAtATime() && s.inlineRunning > 0);
}

void CallSequence::startCallsThread() { CallsThread::instance().make(); }

void CallSequence::finishAll() { CallsThread::instance().finish(); }

void CallSequence::stopCallsThreadWhenIdle() { CallsThread::instance().stopWhenIdle(); }

bool CallSequence::onCallsThread() { return CallsThread::instance().isCurrent(); }

}  // namespace rtcimp
