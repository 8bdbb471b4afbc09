#include "zmtbase/rtthread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <vector>

#include "baselibrary.h"
#include "sparethreads.h"
#include "threadregistry.h"
#include "threadstarter.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/clock.h"
#include "zmtbase/threadwait.h"

namespace rtcbase {

namespace {
thread_local RtThread* t_current = nullptr;
// What a thread its owner gave no name carries (never its maker's name).
constexpr const char* kUnnamedThread = "zmt rtthread";
std::atomic<RtThread*> g_main_thread{nullptr};
std::atomic<RtThread*> g_sdk_thread{nullptr};
}  // namespace

void SetMainThreadInternal(RtThread* t) { g_main_thread.store(t); }

bool ReplaceSdkThreadInternal(RtThread* expected, RtThread* next) {
  return g_sdk_thread.compare_exchange_strong(expected, next);
}

struct RtThread::SyncState {
  std::mutex* mutex = nullptr;
  std::condition_variable* cv = nullptr;
  std::function<int()> fn;
  bool done = false;
  int result = -1;
};

struct RtThread::Entry {
  int64_t due_us = 0;
  uint64_t seq = 0;
  RtMessageHandler* handler = nullptr;
  uint32_t id = 0;
  RtMessageData* data = nullptr;
  std::function<void()> fn;
  const void* owner = nullptr;
  const void* invoker = nullptr;
  SyncState* sync = nullptr;
};

// The queue of a thread: entries by due time, equal due times in posting
// order. An ordered tree rather than a list, so that a post costs the same
// however much delayed work waits behind it (log n, as a heap by due time
// would); unlike a heap it also gives the first due entry a waiting send or
// a pump may run, and takes out the entries a clear names.
class RtThread::DueQueue {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  int64_t firstDue() const { return entries_.begin()->first.due; }

  void push(Entry&& e) {
    if (e.sync) ++syncs_;
    const Key key{e.due_us, e.seq};
    entries_.emplace(key, std::move(e));
  }

  // Moves into *out the first entry due at now whose number is at most
  // maxSeq, a send's only when onlySync.
  bool takeFirstDue(int64_t now, bool onlySync, uint64_t maxSeq, Entry* out) {
    if (onlySync && syncs_ == 0) return false;
    for (auto it = entries_.begin(); it != entries_.end() && it->first.due <= now; ++it) {
      if (it->second.seq <= maxSeq && (!onlySync || it->second.sync)) {
        take(it, out);
        return true;
      }
    }
    return false;
  }

  // Moves every entry that pred accepts to the end of *out, in queue order.
  template <class Pred>
  void takeIf(Pred pred, std::vector<Entry>* out) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (pred(it->second)) {
        out->emplace_back();
        take(it++, &out->back());
      } else {
        ++it;
      }
    }
  }

 private:
  struct Key {
    int64_t due;
    uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };
  using Map = std::map<Key, Entry>;

  void take(Map::iterator it, Entry* out) {
    if (it->second.sync) --syncs_;
    *out = std::move(it->second);
    entries_.erase(it);
  }

  Map entries_;
  size_t syncs_ = 0;  // entries that are sends
};

// One thread's promise to tell a clearing caller that a closure of the
// invoker no longer runs there.
struct RtThread::ClearWaiter {
  const void* invoker = nullptr;
  ClearWait* wait = nullptr;
  bool done = false;  // guarded by the wait's mutex
};

// The caller's side of clearing an invoker: waits, as a synchronous send
// does, until every thread that ran one of the invoker's closures has
// finished it. A caller that is an RtThread serves sends to it meanwhile, so
// a running closure may still send to the clearing thread.
class RtThread::ClearWait {
 public:
  explicit ClearWait(const void* invoker)
      : invoker_(invoker),
        me_(Current()),
        mutex_(me_ ? &me_->mutex_ : &local_mutex_),
        cv_(me_ ? &me_->cv_ : &local_cv_) {}
  ClearWait(const ClearWait&) = delete;
  ClearWait& operator=(const ClearWait&) = delete;

  // Under the lock of the thread that registers it.
  ClearWaiter* add() {
    waiters_.emplace_back();
    ClearWaiter& w = waiters_.back();
    w.invoker = invoker_;
    w.wait = this;
    return &w;
  }
  // By the thread that registered w, holding no lock of its own.
  void complete(ClearWaiter* w) {
    std::lock_guard<std::mutex> g(*mutex_);
    w->done = true;
    cv_->notify_all();
  }
  void wait() {
    if (waiters_.empty()) return;
    std::unique_lock<std::mutex> lk(*mutex_);
    while (!allDone()) {
      if (me_ && me_->runOne(lk, true)) continue;
      cv_->wait(lk);
    }
  }

 private:
  bool allDone() const {
    for (const ClearWaiter& w : waiters_)
      if (!w.done) return false;
    return true;
  }

  const void* invoker_;
  RtThread* me_;
  std::mutex local_mutex_;
  std::condition_variable local_cv_;
  std::mutex* mutex_;
  std::condition_variable* cv_;
  std::list<ClearWaiter> waiters_;
};

namespace {
void completeSync(RtThread::SyncState* st, int result);
}

// A start StartSoon handed to the thread starter. The starter makes the
// thread and hands it to its owner; the thread runs the owner's loop only
// once it has passed the gate. A Stop that comes first cancels: the thread,
// made or not, never touches the owner (it returns at the gate, and the
// starter lets it go), so nobody waits for a start that has not happened.
struct RtThread::Launch {
  std::mutex mu;
  std::condition_variable handedOver;
  RtThread* owner = nullptr;  // null once cancelled
  bool entered = false;       // the thread passed the gate: it runs the owner's loop
  bool handed = false;        // the starter is done with it (thread given to the owner, or let go)

  // On the starter's thread.
  static void run(const std::shared_ptr<Launch>& launch) {
    {
      std::lock_guard<std::mutex> g(launch->mu);
      if (!launch->owner) return;
    }
    std::thread thread = ThreadFromSpares([launch] {
      RtThread* owner = nullptr;
      {
        std::lock_guard<std::mutex> g(launch->mu);
        if (!launch->owner) return;
        launch->entered = true;
        owner = launch->owner;
      }
      owner->loop();
    });
    std::lock_guard<std::mutex> g(launch->mu);
    if (RtThread* owner = launch->owner) {
      std::lock_guard<std::mutex> o(owner->mutex_);
      const std::string& name = owner->name_.empty() ? std::string(kUnnamedThread) : owner->name_;
      pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
      owner->thread_ = std::move(thread);
    } else {
      thread.detach();  // it returns at the gate
    }
    launch->handed = true;
    launch->handedOver.notify_all();
  }
};

ThreadRegistry& ThreadRegistry::Instance() {
  static ThreadRegistry* registry = new ThreadRegistry();  // outlives static destructors
  return *registry;
}

void ThreadRegistry::Add(RtThread* t) {
  std::lock_guard<std::mutex> g(mutex_);
  threads_.insert(t);
}

void ThreadRegistry::Remove(RtThread* t) {
  std::lock_guard<std::mutex> g(mutex_);
  threads_.erase(t);
}

void ThreadRegistry::WakeAll() {
  // Run unlocked: a hook may use the runtime. A thread whose hook call runs
  // here is not destroyed meanwhile: its destructor waits for hook calls.
  std::vector<std::pair<RtThread*, std::function<void()>>> hooks;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (RtThread* t : threads_) {
      std::function<void()> hook = t->wake();
      if (hook) hooks.emplace_back(t, std::move(hook));
    }
  }
  for (auto& call : hooks) {
    call.second();
    call.first->hookCallEnded();
  }
}

void ThreadRegistry::With(RtThread* t, const std::function<void(RtThread*)>& fn) {
  std::lock_guard<std::mutex> g(mutex_);
  if (threads_.count(t)) fn(t);
}

void ThreadRegistry::ClearInvoker(const void* invoker) {
  RtThread::ClearWait wait(invoker);
  {
    std::vector<RtThread::Entry> removed;  // closures die after the lock is left
    std::lock_guard<std::mutex> g(mutex_);
    for (RtThread* t : threads_) t->takeInvoker(invoker, &removed, &wait);
  }
  wait.wait();
}

RtThread::RtThread() : queue_(new DueQueue()) { ThreadRegistry::Instance().Add(this); }

RtThread::~RtThread() {
  Stop();
  if (thread_.joinable()) thread_.detach();  // destroyed on its own thread
  {
    std::lock_guard<std::mutex> g(mutex_);
    running_ = false;  // later sends are refused instead of waiting forever
    quitting_ = true;
  }
  ThreadRegistry::Instance().Remove(this);
  {
    // A hook call under way on another thread (a post that found the hook)
    // ends before the object does.
    std::unique_lock<std::mutex> lk(mutex_);
    wakeup_hook_ = nullptr;
    const std::thread::id me = std::this_thread::get_id();
    hook_idle_.wait(lk, [&] {
      return std::all_of(hook_calls_.begin(), hook_calls_.end(), [&](std::thread::id t) { return t == me; });
    });
  }
  SignalThreadDestroyed.emit(this);
  dropAll();
  if (t_current == this) t_current = nullptr;
  RtThread* self = this;
  g_main_thread.compare_exchange_strong(self, nullptr);
  if (g_sdk_thread.load() == this) SdkThreadDestroyedInternal(this);
}

RtThread* RtThread::mainThread() { return g_main_thread.load(); }
RtThread* RtThread::sdkThread() { return g_sdk_thread.load(); }
void RtThread::setSdkThread(RtThread* thread) { g_sdk_thread.store(thread); }
RtThread* RtThread::Current() { return t_current; }

void RtThread::sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::unique_ptr<RtThread> RtThread::WrapCurrent(const std::string& name) {
  std::unique_ptr<RtThread> t(new RtThread());
  t->name_ = name;
  t->wrapped_ = true;
  t->running_ = true;
  t->bound_id_ = std::this_thread::get_id();
  t_current = t.get();
  return t;
}

bool RtThread::SetName(const std::string& name, const void* object) {
  std::lock_guard<std::mutex> g(mutex_);
  name_ = name;
  if (thread_.joinable()) {
    // The OS keeps 15 characters; name() keeps the whole text.
    pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
  }
  return true;
}

std::string RtThread::name() const {
  std::lock_guard<std::mutex> g(mutex_);
  return name_;
}

void RtThread::joinEndedLocked(std::unique_lock<std::mutex>& lk) {
  if (!thread_.joinable()) return;
  lk.unlock();
  thread_.join();
  lk.lock();
}

bool RtThread::Start(RtRunnable* runnable) {
  std::unique_lock<std::mutex> lk(mutex_);
  if (wrapped_ || running_) return true;
  joinEndedLocked(lk);
  quitting_ = false;
  running_ = true;
  runnable_ = runnable;
  launch_.reset();
  // Made off the lock: the start may wait long for the loader's lock (see
  // StartSoon), and work posted here meanwhile does not wait with it.
  lk.unlock();
  std::thread thread = ThreadFromSpares([this] { loop(); });
  lk.lock();
  pthread_setname_np(thread.native_handle(), (name_.empty() ? kUnnamedThread : name_).substr(0, 15).c_str());
  thread_ = std::move(thread);
  return true;
}

void RtThread::StartSoon() {
  std::shared_ptr<Launch> launch;
  {
    std::unique_lock<std::mutex> lk(mutex_);
    if (wrapped_ || running_) return;
    joinEndedLocked(lk);
    quitting_ = false;
    running_ = true;
    runnable_ = nullptr;
    launch = std::make_shared<Launch>();
    launch->owner = this;
    launch_ = launch;
  }
  RunOnThreadStarter([launch] { Launch::run(launch); });
}

void RtThread::Stop() {
  std::shared_ptr<Launch> launch;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (wrapped_) return;
    quitting_ = true;
    cv_.notify_all();
    launch = launch_;
  }
  if (launch) {
    std::unique_lock<std::mutex> l(launch->mu);
    if (launch->owner && !launch->entered) {
      // The loop has not begun, and now never will.
      launch->owner = nullptr;
      l.unlock();
      std::vector<Entry> unserved;
      {
        std::lock_guard<std::mutex> g(mutex_);
        endLoopLocked(&unserved);
      }
      releaseUnserved(&unserved);
    } else if (launch->entered) {
      // The thread runs, so its start is over: the starter hands it over next.
      launch->handedOver.wait(l, [&] { return launch->handed; });
    }
  }
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void RtThread::Retire(std::unique_ptr<RtThread> thread) {
  if (!thread) return;
  if (thread->isCurrent()) thread->Stop();
  RtThread* retired = thread.release();
  RunOnThreadReaper([retired] { delete retired; });
}

bool RtThread::IsRunning() const {
  std::lock_guard<std::mutex> g(mutex_);
  return running_;
}

bool RtThread::isCurrent() const { return t_current == this; }

bool RtThread::IsQuitting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return quitting_;
}

void RtThread::loop() {
  t_current = this;
  std::string name;
  {
    std::lock_guard<std::mutex> g(mutex_);
    bound_id_ = std::this_thread::get_id();
    name = name_;
  }
  // Named before it runs anything, by itself too: the maker names it once
  // it has it, and until then it carries the maker's name (the starter's).
  NameThisThread(name.empty() ? kUnnamedThread : name);
  if (runnable_) {
    runnable_->Run(this);
  } else {
    std::unique_lock<std::mutex> lk(mutex_);
    while (!quitting_) {
      if (runOne(lk, false)) continue;
      const Clock& clock = GetClock();
      if (queue_->empty() || clock.IsManual()) {
        cv_.wait(lk);
      } else {
        int64_t wait_us = queue_->firstDue() - clock.NowMicros();
        cv_.wait_for(lk, std::chrono::microseconds(wait_us > 0 ? wait_us : 0));
      }
    }
  }
  std::vector<Entry> unserved;
  {
    std::lock_guard<std::mutex> g(mutex_);
    endLoopLocked(&unserved);
  }
  releaseUnserved(&unserved);
  t_current = nullptr;
}

void RtThread::endLoopLocked(std::vector<Entry>* unserved) {
  running_ = false;
  queue_->takeIf([](const Entry& e) { return e.sync != nullptr; }, unserved);
}

void RtThread::releaseUnserved(std::vector<Entry>* unserved) {
  // Nobody will serve these any more: release their callers.
  for (auto& e : *unserved) {
    completeSync(e.sync, -1);
    delete e.data;
  }
}

bool RtThread::runOne(std::unique_lock<std::mutex>& lk, bool onlySync, uint64_t maxSeq) {
  if (queue_->empty()) return false;
  const void* invoker = nullptr;
  {
    // The entry (and what its closure holds) dies before the lock is retaken.
    Entry e;
    if (!queue_->takeFirstDue(GetClock().NowMicros(), onlySync, maxSeq, &e)) return false;
    if (e.fn && e.invoker) {
      invoker = e.invoker;
      running_invokers_.push_back(invoker);
    }
    lk.unlock();
    if (e.sync) {
      int result = 0;
      if (e.sync->fn) {
        result = e.sync->fn();
      } else {
        RtMessage msg{e.handler, e.id, e.data};
        e.handler->OnMessage(&msg);
      }
      completeSync(e.sync, result);
    } else if (e.fn) {
      e.fn();
    } else if (e.handler) {
      RtMessage msg{e.handler, e.id, e.data};
      e.handler->OnMessage(&msg);
    }
  }
  if (invoker) invokerClosureEnded(invoker);
  lk.lock();
  return true;
}

void RtThread::invokerClosureEnded(const void* invoker) {
  std::vector<ClearWaiter*> done;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = std::find(running_invokers_.begin(), running_invokers_.end(), invoker);
    if (it != running_invokers_.end()) running_invokers_.erase(it);
    for (auto w = clear_waiters_.begin(); w != clear_waiters_.end();) {
      if (std::find(running_invokers_.begin(), running_invokers_.end(), (*w)->invoker) == running_invokers_.end()) {
        done.push_back(*w);
        w = clear_waiters_.erase(w);
      } else {
        ++w;
      }
    }
  }
  for (ClearWaiter* w : done) w->wait->complete(w);
}

namespace {
void completeSync(RtThread::SyncState* st, int result) {
  std::lock_guard<std::mutex> g(*st->mutex);
  st->result = result;
  st->done = true;
  st->cv->notify_all();
}
}  // namespace

bool RtThread::enqueue(Entry&& e, bool needLoop) {
  std::function<void()> hook;
  bool watch = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (needLoop && (!running_ || quitting_)) return false;
    e.seq = ++seq_;
    queue_->push(std::move(e));
    cv_.notify_all();
    hook = hookForCallLocked();
    watch = startUnpumpedWatchLocked();
  }
  if (hook) {
    hook();
    hookCallEnded();
  }
  if (watch) postUnpumpedCheck(kUnpumpedWarnMs);
  return true;
}

std::function<void()> RtThread::hookForCallLocked() {
  if (wakeup_hook_) hook_calls_.push_back(std::this_thread::get_id());
  return wakeup_hook_;
}

void RtThread::hookCallEnded() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = std::find(hook_calls_.begin(), hook_calls_.end(), std::this_thread::get_id());
    if (it != hook_calls_.end()) hook_calls_.erase(it);
  }
  hook_idle_.notify_all();
}

// ------------------------------------------------------------ unpumped work

// The watch keeps one check at a time on the SDK thread, whatever the pace
// of posts and pumps: a post notes when unpumped work began to wait and
// starts a check only when none is under way; a check that finds the work
// pumped meanwhile (and newer work waiting less long) comes back when that
// work will have waited kUnpumpedWarnMs.

bool RtThread::startUnpumpedWatchLocked() {
  // Only a thread that its host pumps (the main thread bound to the caller's
  // thread) can be left unpumped.
  if (!wrapped_ || unpumped_warned_) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (unpumped_since_ == Clock::time_point()) unpumped_since_ = now;
  // A check that has not come back long after its time went with the thread
  // it was queued on (an SDK thread that ended): another one starts.
  if (unpumped_check_due_ != Clock::time_point() &&
      now < unpumped_check_due_ + std::chrono::milliseconds(kUnpumpedWarnMs))
    return false;
  unpumped_check_due_ = now + std::chrono::milliseconds(kUnpumpedWarnMs);
  return true;
}

void RtThread::postUnpumpedCheck(int delayMs) {
  RtThread* watcher = sdkThread();
  if (!watcher || watcher == this) {
    std::lock_guard<std::mutex> g(mutex_);
    unpumped_check_due_ = std::chrono::steady_clock::time_point();
    return;
  }
  static auto* invoker = new RtAsyncInvoker();  // never cleared: a check finds its thread by the registry
  RtThread* self = this;
  invoker->DoInvokeDelay(delayMs, watcher,
                         [self] { ThreadRegistry::Instance().With(self, [](RtThread* t) { t->checkUnpumped(); }); });
}

void RtThread::checkUnpumped() {
  using Clock = std::chrono::steady_clock;
  int leftMs = 0;
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    unpumped_check_due_ = Clock::time_point();
    if (unpumped_warned_ || unpumped_since_ == Clock::time_point()) return;
    if (queue_->empty()) {
      unpumped_since_ = Clock::time_point();
      return;
    }
    const Clock::time_point now = Clock::now();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - unpumped_since_).count();
    if (waited < kUnpumpedWarnMs) {
      leftMs = static_cast<int>(kUnpumpedWarnMs - waited);
      unpumped_check_due_ = now + std::chrono::milliseconds(leftMs);
    } else {
      unpumped_warned_ = true;
      waiting = queue_->size();
      leftMs = static_cast<int>(waited / 1000);
    }
  }
  if (waiting == 0) {
    postUnpumpedCheck(leftMs);
    return;
  }
  ZMT_LOG(LS_WARNING) << "rtcbase::RtThread: " << waiting << " listener calls and other work have waited " << leftMs
                      << " s for the thread \"" << name() << "\", which nobody pumps: call"
                      << " RtThread::mainThread()->ProcessMessages() on it regularly, or set a wake-up hook"
                      << " (setWakeupHook) that schedules ProcessMessages(0) in the program's event loop, or"
                      << " start the library with InitZmtBaseWithMainLoop() (see izmtengine.h)";
}

void RtThread::Post(RtMessageHandler* handler, uint32_t id, RtMessageData* data) {
  PostDelayed(0, handler, id, data);
}

void RtThread::PostDelayed(int delayMs, RtMessageHandler* handler, uint32_t id, RtMessageData* data) {
  Entry e;
  e.due_us = GetClock().NowMicros() + static_cast<int64_t>(delayMs > 0 ? delayMs : 0) * 1000;
  e.handler = handler;
  e.id = id;
  e.data = data;
  enqueue(std::move(e));
}

void RtThread::postClosure(int delayMs, std::function<void()> fn, const void* owner, const void* invoker,
                           uint32_t id) {
  postClosureAt(GetClock().NowMicros() + static_cast<int64_t>(delayMs > 0 ? delayMs : 0) * 1000, std::move(fn), owner,
                invoker, id);
}

void RtThread::postClosureAt(int64_t dueUs, std::function<void()> fn, const void* owner, const void* invoker,
                             uint32_t id) {
  Entry e;
  e.due_us = dueUs;
  e.fn = std::move(fn);
  e.owner = owner;
  e.invoker = invoker;
  e.id = id;
  enqueue(std::move(e));
}

void RtThread::Send(RtMessageHandler* handler, uint32_t id, RtMessageData* data) {
  if (isCurrent()) {
    RtMessage msg{handler, id, data};
    handler->OnMessage(&msg);
    return;
  }
  Entry e;
  e.handler = handler;
  e.id = id;
  e.data = data;
  SyncState st;
  if (waitFor(std::move(e), st) == -2) delete data;  // never delivered
}

int RtThread::Send(const std::function<int()>& f) {
  if (isCurrent()) return f();
  SyncState st;
  st.fn = f;
  int rv = waitFor(Entry(), st);
  return rv == -2 ? -1 : rv;
}

// Queues the send e and waits for it. While waiting, a caller that is itself
// an RtThread serves sends addressed to it, so two threads sending to each
// other do not deadlock. Returns -2 when the thread takes no work.
int RtThread::waitFor(Entry&& e, SyncState& st) {
  if (InsideRenderCall()) {
    const std::string what = "RtThread::Send to the thread \"" + name() + "\"";
    if (!MayWaitForOtherThread(what.c_str())) return -2;
  }
  RtThread* me = Current();
  std::mutex local_mutex;
  std::condition_variable local_cv;
  st.mutex = me ? &me->mutex_ : &local_mutex;
  st.cv = me ? &me->cv_ : &local_cv;
  e.due_us = GetClock().NowMicros();
  e.sync = &st;
  // Checked and queued under one lock, so a stopping loop either serves or releases it.
  if (!enqueue(std::move(e), true)) return -2;
  std::unique_lock<std::mutex> lk(*st.mutex);
  while (!st.done) {
    if (me && me->runOne(lk, true)) continue;
    st.cv->wait(lk);
  }
  return st.result;
}

void RtThread::Clear(RtMessageHandler* handler, uint32_t id) {
  std::vector<Entry> removed;
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_->takeIf(
        [&](const Entry& e) {
          return !e.sync && !e.fn && e.handler == handler && (id == kMQIdAny || e.id == id);
        },
        &removed);
  }
  for (auto& e : removed) delete e.data;
}

void RtThread::ClearInvoke(const void* owner) {
  std::vector<Entry> removed;  // declared first: closures die after the lock is left
  std::lock_guard<std::mutex> g(mutex_);
  queue_->takeIf([&](const Entry& e) { return !e.sync && e.fn && e.owner == owner; }, &removed);
}

void RtThread::clearInvoker(const void* invoker) {
  ClearWait wait(invoker);
  {
    std::vector<Entry> removed;  // closures die after the lock is left
    takeInvoker(invoker, &removed, &wait);
  }
  wait.wait();
}

void RtThread::takeInvoker(const void* invoker, std::vector<Entry>* removed, ClearWait* wait) {
  std::lock_guard<std::mutex> g(mutex_);
  queue_->takeIf([&](const Entry& e) { return !e.sync && e.fn && e.invoker == invoker; }, removed);
  if (wait && !isCurrent() &&
      std::find(running_invokers_.begin(), running_invokers_.end(), invoker) != running_invokers_.end()) {
    clear_waiters_.push_back(wait->add());
  }
}

void RtThread::ReleaseWrapped(std::unique_ptr<RtThread> thread) {
  if (!thread) return;
  if (thread->isCurrent() && thread->pump_refs_ > 0) {
    // A closure run by the pump lets the thread go (an engine released from
    // its listener): the pump still stands on the object.
    thread->free_after_pump_ = true;
    RtThread* self = thread.release();
    g_main_thread.compare_exchange_strong(self, nullptr);
    return;
  }
  thread.reset();
}

int RtThread::ProcessMessages(int timeoutMs) {
  if (!isCurrent()) return 0;
  ++pump_refs_;
  const int n = pumpSteps(timeoutMs);
  if (--pump_refs_ == 0 && free_after_pump_) delete this;
  return n;
}

int RtThread::pumpSteps(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  std::unique_lock<std::mutex> lk(mutex_);
  // Pumped: the host does its part; work queued from now on is watched anew.
  unpumped_since_ = std::chrono::steady_clock::time_point();
  int n = 0;
  for (;;) {
    const uint64_t queuedBefore = seq_;
    while (!free_after_pump_ && runOne(lk, false, queuedBefore)) ++n;
    if (n > 0 || free_after_pump_ || std::chrono::steady_clock::now() >= deadline) return n;
    auto until = deadline;
    const Clock& clock = GetClock();
    if (!queue_->empty() && !clock.IsManual()) {
      int64_t wait_us = queue_->firstDue() - clock.NowMicros();
      auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(wait_us > 0 ? wait_us : 0);
      if (due < until) until = due;
    }
    cv_.wait_until(lk, until);
  }
}

void RtThread::setWakeupHook(std::function<void()> hook) {
  std::function<void()> call;
  {
    std::unique_lock<std::mutex> lk(mutex_);
    wakeup_hook_ = std::move(hook);
    // A call of an earlier hook on another thread ends first; one on this
    // thread (a hook that replaces itself) is the caller.
    const std::thread::id me = std::this_thread::get_id();
    hook_idle_.wait(lk, [&] {
      return std::all_of(hook_calls_.begin(), hook_calls_.end(), [&](std::thread::id t) { return t == me; });
    });
    // Work queued before the hook was set is announced now.
    if (!queue_->empty()) call = hookForCallLocked();
  }
  if (call) {
    call();
    hookCallEnded();
  }
}

size_t RtThread::pendingCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return queue_->size();
}

std::function<void()> RtThread::wake() {
  std::lock_guard<std::mutex> g(mutex_);
  cv_.notify_all();
  return hookForCallLocked();
}

void RtThread::dropAll() {
  std::vector<Entry> removed;
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_->takeIf([](const Entry&) { return true; }, &removed);
  }
  for (auto& e : removed) {
    if (e.sync) completeSync(e.sync, -1);
    delete e.data;
  }
}

}  // namespace rtcbase
