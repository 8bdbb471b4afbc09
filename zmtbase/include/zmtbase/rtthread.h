#pragma once
// For applications: the main thread a program pumps for its listener calls
// (RtThread::mainThread, ProcessMessages); the rest is the engine's own.
//
// Threads with a message loop, synchronous send and (delayed) posting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zmtbase/sigslot.h"

namespace rtcbase {

class RtThread;

// Payload of a message; the handler owns it once OnMessage is called.
class RtMessageData {
 public:
  virtual ~RtMessageData() = default;
};

struct RtMessage {
  class RtMessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  RtMessageData* pdata = nullptr;
};

class RtMessageHandler {
 public:
  virtual ~RtMessageHandler() = default;
  virtual void OnMessage(RtMessage* msg) = 0;
  virtual bool IsObject(const void* /*object*/) const { return false; }

 protected:
  RtMessageHandler() = default;
};

class RtRunnable {
 public:
  virtual ~RtRunnable() = default;
  virtual void Run(RtThread* thread) = 0;
};

constexpr uint32_t kMQIdAny = 0xFFFFFFFFu;

class RtThread {
 public:
  RtThread();
  RtThread(const RtThread&) = delete;
  RtThread& operator=(const RtThread&) = delete;
  // Stops the thread, raises SignalThreadDestroyed and drops what is queued.
  virtual ~RtThread();

  // The thread that started the base library; its queue runs in the host's
  // event loop (ProcessMessages), never on another thread.
  static RtThread* mainThread();
  // The SDK's work thread: the one installed with setSdkThread, else the base
  // library's own. When an installed thread is destroyed, the library's own
  // (if it made one) takes its place.
  static RtThread* sdkThread();
  static void setSdkThread(RtThread* thread);
  // The RtThread the caller runs on, or null.
  static RtThread* Current();
  static void sleepMs(int ms);

  bool SetName(const std::string& name, const void* object = nullptr);
  std::string name() const;

  // Starts the loop (or the runnable instead of the loop). Harmless when running.
  bool Start(RtRunnable* runnable = nullptr);
  // Starts the loop as Start does, but on the base library's thread starter,
  // and returns at once: a thread's start waits for the dynamic loader's
  // lock, which a library loading on another thread holds meanwhile (for
  // good, when that loading never returns). Until the loop runs, what is
  // posted waits in the queue and a Send waits with it. Harmless when running
  // or when a start is under way.
  void StartSoon();
  // Ends the loop and joins; never from the thread itself. Before the loop
  // of StartSoon has begun, it cancels the start and waits for nothing.
  void Stop();
  // From Start or StartSoon on, until the loop has ended or Stop cancelled it.
  bool IsRunning() const;
  // Stops and frees thread without waiting for its end: the base library's
  // thread reaper joins and frees it. On the thread itself, the loop ends
  // after the message under way (the caller's).
  static void Retire(std::unique_ptr<RtThread> thread);
  bool isCurrent() const;
  // Set by a runnable's loop to learn that Stop was asked for.
  bool IsQuitting() const;

  void Post(RtMessageHandler* handler, uint32_t id = 0, RtMessageData* data = nullptr);
  void PostDelayed(int delayMs, RtMessageHandler* handler, uint32_t id = 0,
                   RtMessageData* data = nullptr);
  // Delivers the message on this thread while the caller waits; inline on this thread.
  // Inside a render call (zmtbase/threadwait.h) it does not wait: the message
  // is dropped (its data deleted) and an error logged.
  void Send(RtMessageHandler* handler, uint32_t id = 0, RtMessageData* data = nullptr);
  // Runs f on this thread while the caller waits and returns its result.
  // Returns -1 without running f when the thread is not running, and inside
  // a render call (logged as an error: a render thread never waits for
  // another SDK thread).
  int Send(const std::function<int()>& f);
  template <class F>
  void SendVoid(F&& f) {
    Send([&f]() -> int {
      f();
      return 0;
    });
  }
  // Removes queued messages of a handler (all ids with kMQIdAny).
  void Clear(RtMessageHandler* handler, uint32_t id = kMQIdAny);
  // Removes every queued closure that belongs to owner.
  void ClearInvoke(const void* owner);

  // Pumps a thread that has no loop of its own (the main thread): runs what is
  // due and was queued before the call (or before its wait ended), waiting up
  // to timeoutMs of real time for something to arrive. Work queued by what it
  // runs waits for the next call. Returns the number of messages run.
  int ProcessMessages(int timeoutMs);
  // Called, on the posting thread, whenever work is queued here. A host event
  // loop uses it to schedule a ProcessMessages(0). Setting a hook while work
  // is queued calls it once at once (on the caller's thread), so a hook set
  // after the first work arrived misses nothing. setWakeupHook (a new hook or
  // null) returns once no call of the previous hook runs on another thread
  // (one running on the caller's own thread, a hook replacing itself, is not
  // waited for): what the old hook used may be freed then. So a hook must not
  // block: it only schedules the pump.
  //
  // A thread its host pumps (the main thread bound by InitZmtBase) that holds
  // work nobody pumped for kUnpumpedWarnMs of real time logs one warning
  // naming what to do. One check at a time watches for it on the SDK thread,
  // however often the host pumps.
  void setWakeupHook(std::function<void()> hook);
  // Messages and closures queued and not yet run, delayed ones included.
  size_t pendingCount() const;
  static constexpr int kUnpumpedWarnMs = 5000;

  sigslot::signal1<RtThread*> SignalThreadDestroyed;

 public:
  struct Entry;
  class DueQueue;
  struct SyncState;
  struct ClearWaiter;
  class ClearWait;
  struct Launch;

 private:
  friend class RtAsyncInvoker;
  friend class ThreadRegistry;
  friend int InitZmtBase();
  friend void UninitZmtBase();

  // Binds an object to the calling thread without starting a loop.
  static std::unique_ptr<RtThread> WrapCurrent(const std::string& name);
  // Frees a wrapped thread's object now, or, when called on that thread from
  // inside its ProcessMessages, once the outermost pump step has returned.
  static void ReleaseWrapped(std::unique_ptr<RtThread> thread);
  // False, leaving e untouched, when needLoop and the thread takes no work.
  bool enqueue(Entry&& e, bool needLoop = false);
  void postClosure(int delayMs, std::function<void()> fn, const void* owner, const void* invoker,
                   uint32_t id);
  // At dueUs of the base clock.
  void postClosureAt(int64_t dueUs, std::function<void()> fn, const void* owner, const void* invoker, uint32_t id);
  // Drops the invoker's queued closures and waits for one of them that runs
  // here now, unless the caller is this thread.
  void clearInvoker(const void* invoker);
  void loop();
  // Under mutex_ (lk): joins the thread of a loop that has ended, with the
  // lock let go meanwhile (a start after a stop).
  void joinEndedLocked(std::unique_lock<std::mutex>& lk);
  // Under mutex_, once no loop runs or ever will: later sends are refused;
  // the sends queued are taken into *unserved, for the caller to release.
  void endLoopLocked(std::vector<Entry>* unserved);
  static void releaseUnserved(std::vector<Entry>* unserved);
  // ProcessMessages' body, while the call holds the object.
  int pumpSteps(int timeoutMs);
  // Runs the first due entry whose sequence number is at most maxSeq.
  bool runOne(std::unique_lock<std::mutex>& lock, bool onlySync, uint64_t maxSeq = UINT64_MAX);
  // Wakes the loop; returns the wake-up hook for the caller to run unlocked
  // (registered as a hook call: the caller calls hookCallEnded after it).
  std::function<void()> wake();
  // Under mutex_: the hook to call, the call counted as under way on the
  // calling thread until hookCallEnded.
  std::function<void()> hookForCallLocked();
  void hookCallEnded();
  // Under mutex_: notes when work began to wait unpumped, and true when no
  // check of it is under way: the caller then posts one (postUnpumpedCheck).
  bool startUnpumpedWatchLocked();
  void postUnpumpedCheck(int delayMs);
  void checkUnpumped();
  void dropAll();
  int waitFor(Entry&& e, SyncState& st);
  // Moves the invoker's queued closures to removed; when one of its closures
  // runs here now and the caller is another thread, registers a waiter from
  // wait that this thread completes once none runs any more.
  void takeInvoker(const void* invoker, std::vector<Entry>* removed, ClearWait* wait);
  // After a closure of invoker has ended (and died): completes the waiters no
  // closure keeps waiting. Called unlocked.
  void invokerClosureEnded(const void* invoker);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  // What is queued, by due time and then in posting order (seq_).
  std::unique_ptr<DueQueue> queue_;
  uint64_t seq_ = 0;
  std::thread thread_;
  // The start StartSoon handed to the thread starter, until a later start.
  std::shared_ptr<Launch> launch_;
  std::thread::id bound_id_{};
  bool running_ = false;
  bool quitting_ = false;
  bool wrapped_ = false;
  std::string name_;
  std::function<void()> wakeup_hook_;
  // The threads calling the hook now (a thread may appear more than once).
  std::vector<std::thread::id> hook_calls_;
  std::condition_variable hook_idle_;
  // Since when work has waited without a pump (none: nothing waits), when
  // the check under way is due (none: no check is), and whether the one
  // warning was given.
  std::chrono::steady_clock::time_point unpumped_since_{};
  std::chrono::steady_clock::time_point unpumped_check_due_{};
  bool unpumped_warned_ = false;
  RtRunnable* runnable_ = nullptr;
  // ProcessMessages calls under way on this thread (a closure may pump again):
  // each holds the object alive. An owner that lets the object go from inside
  // such a call hands it to the outermost one, which frees it on its way out
  // (free_after_pump_). Both are touched only on this thread.
  int pump_refs_ = 0;
  bool free_after_pump_ = false;
  // Invokers whose closure runs here now (a closure that pumps adds more).
  std::vector<const void*> running_invokers_;
  std::list<ClearWaiter*> clear_waiters_;
};

}  // namespace rtcbase
