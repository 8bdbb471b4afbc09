/*
 * Parks ready-made threads in a shared pool and gives each one at most a single piece of work.
 * KeepSpareThreads fills the pool, ThreadFromSpares takes the newest entry, and LetSpareThreadsGo
 * empties it. The pool's mutex guards membership, while each hand-over goes through the spare's
 * own mutex and flag.
 */
#include "runtime/sparethreads.h"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace rtcbase {

namespace {

// One spare's hand-over: its work, or none when it is let go.
struct Spare {
  std::mutex mu;
  std::condition_variable decided;
  bool given = false;
  std::function<void()> work;
};

struct Idle {
  std::thread thread;
  // Shared with the thread's own closure, so the state lives until both sides are done with it.
  std::shared_ptr<Spare> spare;
};

// Process-wide and never freed: idle spares may outlive static destruction
// (their threads are never joined).
struct Spares {
  std::mutex mu;
  std::vector<Idle> idle;
};

Spares& spares() {
  static Spares* s = new Spares();
  return *s;
}

void waitForWork(const std::shared_ptr<Spare>& spare) {
  std::function<void()> work;
  {
    std::unique_lock<std::mutex> lk(spare->mu);
    // The flag covers work given before the thread gets here, as well as spurious wakeups.
    spare->decided.wait(lk, [&] { return spare->given; });
    work = std::move(spare->work);
  }
  // Runs outside the lock; an empty function just ends the thread.
  if (work) work();
}

void hand(Spare& spare, std::function<void()> work) {
  {
    std::lock_guard<std::mutex> g(spare.mu);
    spare.given = true;
    spare.work = std::move(work);
  }
  spare.decided.notify_one();
}

}  // namespace

void KeepSpareThreads(size_t count) {
  Spares& s = spares();
  std::lock_guard<std::mutex> g(s.mu);
  while (s.idle.size() < count) {
    Idle idle;
    idle.spare = std::make_shared<Spare>();
    try {
      idle.thread = std::thread([spare = idle.spare] { waitForWork(spare); });
    } catch (const std::system_error&) {
      return;
    }
    pthread_setname_np(idle.thread.native_handle(), "zmt spare");
    s.idle.push_back(std::move(idle));
  }
}

std::thread ThreadFromSpares(std::function<void()> work) {
  Idle taken;
  {
    Spares& s = spares();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.idle.empty()) {
      taken = std::move(s.idle.back());
      s.idle.pop_back();
    }
  }
  if (!taken.spare) return std::thread(std::move(work));
  hand(*taken.spare, std::move(work));
  return std::move(taken.thread);
}

void LetSpareThreadsGo() {
  std::vector<Idle> idle;
  {
    Spares& s = spares();
    std::lock_guard<std::mutex> g(s.mu);
    // Emptied under the lock, so no spare can be both taken and let go.
    idle.swap(s.idle);
  }
  for (Idle& i : idle) {
    hand(*i.spare, nullptr);
    // Destroying a thread that is still joinable would terminate the process.
    i.thread.detach();
  }
}

size_t IdleSpareThreads() {
  Spares& s = spares();
  std::lock_guard<std::mutex> g(s.mu);
  return s.idle.size();
}

}  // namespace rtcbase
