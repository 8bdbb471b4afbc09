#include "runtime/pooledthreads.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/sparethreads.h"

namespace rtcbase {

namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;  // not yet taken by a thread
  size_t idle = 0;                          // threads waiting for a task
};

// Process-wide and never freed: pooled threads outlive static destruction.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

void work() {
  pthread_setname_np(pthread_self(), "zmt pooled");
  Pool& p = pool();
  std::unique_lock<std::mutex> lk(p.mu);
  for (;;) {
    if (p.tasks.empty()) {
      ++p.idle;
      const bool got = p.cv.wait_for(lk, std::chrono::seconds(PooledThreads::kIdleSeconds),
                                     [&] { return !p.tasks.empty(); });
      --p.idle;
      if (!got) return;
    }
    std::function<void()> task = std::move(p.tasks.front());
    p.tasks.pop_front();
    lk.unlock();
    task();
    task = nullptr;
    lk.lock();
  }
}

}  // namespace

void PooledThreads::Run(std::function<void()> task) {
  if (!task) return;
  Pool& p = pool();
  std::lock_guard<std::mutex> g(p.mu);
  p.tasks.push_back(std::move(task));
  // Every task not yet taken needs a waiting thread of its own.
  if (p.idle >= p.tasks.size()) {
    p.cv.notify_one();
  } else {
    ThreadFromSpares(work).detach();
  }
}

size_t PooledThreads::Idle() {
  Pool& p = pool();
  std::lock_guard<std::mutex> g(p.mu);
  return p.idle;
}

}  // namespace rtcbase
