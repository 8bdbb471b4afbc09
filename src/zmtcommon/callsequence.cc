#include "zmtcommon/callsequence.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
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
    if (!thread_) {
      thread_.reset(new RtThread());
      thread_->SetName("zmt calls");
      thread_->Start();
    }
    ++pending_;
    invoker().DoInvoke(thread_.get(), std::move(step));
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

  // One invoker for every sequence's steps, never cleared: a step is never
  // dropped while its thread runs.
  static rtcbase::RtAsyncInvoker& invoker() {
    static auto* shared = new rtcbase::RtAsyncInvoker();
    return *shared;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unique_ptr<RtThread> thread_;
  int pending_ = 0;
};


// The sequences whose calls the calling thread is running now, innermost last.
thread_local std::vector<const void*> t_running;

// Marks a call of a sequence running on this thread for its lifetime.
class RunningMark {
 public:
  explicit RunningMark(const void* state) { t_running.push_back(state); }
  ~RunningMark() { t_running.pop_back(); }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
};

bool runningHere(const void* state) {
  for (const void* s : t_running)
    if (s == state) return true;
  return false;
}

}  // namespace

struct CallSequence::State : std::enable_shared_from_this<CallSequence::State> {
  State(RtThread* t, Turns n) : thread(t), turns(n) {}

  // Whether queued calls run on the caller's thread.
  bool runsHere() const { return thread ? thread->isCurrent() : CallsThread::instance().isCurrent(); }

  // Queues task; the first one queued starts the pump.
  void enqueue(std::function<void()> task) {
    bool start = false;
    {
      std::lock_guard<std::mutex> g(mutex);
      queue.push_back(std::move(task));
      // A call running on its caller's thread starts the pump when it ends.
      if (!pumping && !inlineRunning) {
        pumping = true;
        start = true;
      }
    }
    if (start) postStep();
  }

  // Posts one step: it runs the first queued call, then posts the next step
  // while calls remain (other objects' calls on that thread take turns).
  void postStep() {
    // A step dropped unrun (its thread ended) gives up the queued calls: their
    // waiting callers answer 1015 and nothing waits for the pump any more.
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
      ticket->state->runOne();
    };
    if (thread) {
      CallsThread::invoker().DoInvoke(thread, std::move(step));
    } else {
      CallsThread::instance().post([step = std::move(step)]() mutable {
        step();
        // What the step held goes before the thread counts it as finished.
        step = nullptr;
        CallsThread::instance().stepEnded();
      });
    }
  }

  void runOne() {
    {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> g(mutex);
        if (queue.empty()) {
          pumping = false;
          idle.notify_all();
          return;
        }
        task = std::move(queue.front());
        queue.pop_front();
      }
      {
        RunningMark mark(this);
        task();
      }
      // Destroyed before the call counts as run: it may hold the last
      // reference to its object.
      task = nullptr;
    }
    bool more = false;
    {
      std::lock_guard<std::mutex> g(mutex);
      more = !queue.empty();
      if (!more) pumping = false;
    }
    if (more) {
      postStep();
    } else {
      idle.notify_all();
    }
  }

  void abandon() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> g(mutex);
      dropped.swap(queue);
      pumping = false;
    }
    idle.notify_all();
    // Outside the lock: a dropped call's end may call into this sequence.
    dropped.clear();
  }

  // Runs fn on the caller's thread as a call of this sequence; with
  // kOneAtATime, calls queued meanwhile start once it has returned.
  int runInline(std::function<int()>& fn) {
    int result = 0;
    {
      RunningMark mark(this);
      result = fn();
    }
    bool start = false;
    {
      std::lock_guard<std::mutex> g(mutex);
      inlineRunning = false;
      if (!queue.empty() && !pumping) {
        pumping = true;
        start = true;
      }
    }
    if (start) {
      postStep();
    } else {
      idle.notify_all();
    }
    return result;
  }

  RtThread* const thread;
  const Turns turns;
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  // A step is posted or running: calls are queued or one runs.
  bool pumping = false;
  // kOneAtATime: a call runs on its caller's thread now.
  bool inlineRunning = false;
};

CallSequence::CallSequence(RtThread* thread, Turns turns) : m_state(std::make_shared<State>(thread, turns)) {}

CallSequence::~CallSequence() = default;

int CallSequence::call(std::function<int()> fn) {
  State& s = *m_state;
  const bool inRender = AppRenderCall::inside();
  if (!inRender) {
    // A call never waits for the call it is made from, nor does the thread of
    // the queued calls wait for another object's calls behind the one it runs.
    if (runningHere(&s) || s.runsHere()) return fn();
    bool now = false;
    {
      std::lock_guard<std::mutex> g(s.mutex);
      if (!s.pumping && !s.inlineRunning) {
        now = true;
        if (s.turns == Turns::kOneAtATime) s.inlineRunning = true;
      }
    }
    if (now) return s.runInline(fn);
  }
  if (inRender) {
    s.enqueue([fn = std::move(fn)] { fn(); });
    return kOk;
  }
  auto pending = std::make_shared<PendingCall>();
  std::future<int> result = pending->future();
  s.enqueue([pending, fn = std::move(fn)]() mutable { pending->finish(fn()); });
  pending.reset();
  return result.get();
}

void CallSequence::post(std::function<void()> fn) { m_state->enqueue(std::move(fn)); }

void CallSequence::finish() {
  State& s = *m_state;
  if (AppRenderCall::inside() || runningHere(&s) || s.runsHere()) return;
  std::unique_lock<std::mutex> lk(s.mutex);
  s.idle.wait(lk, [&s] { return !s.pumping && !s.inlineRunning; });
}

bool CallSequence::busy() const {
  std::lock_guard<std::mutex> g(m_state->mutex);
  return m_state->pumping || m_state->inlineRunning;
}

void CallSequence::finishAll() { CallsThread::instance().finish(); }

bool CallSequence::onCallsThread() { return CallsThread::instance().isCurrent(); }

}  // namespace rtcimp
