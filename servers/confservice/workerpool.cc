/*
 * Runs queued functions on a fixed set of threads that share one deque under one mutex. The
 * constructor waits until each thread has counted itself in; after that, workers sleep until a job
 * arrives or the stop flag is set. Shutdown sets the flag, wakes them all and joins them.
 */
#include "confservice/workerpool.h"

#include <pthread.h>

namespace zmtserver {

WorkerPool::WorkerPool(size_t n, const char* name) {
  try {
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this, name] { work(name); });
  } catch (...) {
    // Threads made before the failure must be joined, as destroying a joinable std::thread ends
    // the program.
    shutdown();
    throw;
  }
  std::unique_lock<std::mutex> lk(mutex_);
  startedCv_.wait(lk, [&] { return started_ == threads_.size(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    jobs_.push_back(std::move(fn));
  }
  jobsCv_.notify_one();
}

void WorkerPool::enqueueFirst(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    jobs_.push_front(std::move(fn));
  }
  jobsCv_.notify_one();
}

void WorkerPool::shutdown() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  jobsCv_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

size_t WorkerPool::started() const {
  std::lock_guard<std::mutex> g(mutex_);
  return started_;
}

void WorkerPool::work(const char* name) {
  pthread_setname_np(pthread_self(), name);
  std::unique_lock<std::mutex> lk(mutex_);
  ++started_;
  startedCv_.notify_all();
  for (;;) {
    jobsCv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
    // The stop flag alone ends no worker: with three jobs queued at shutdown, all three still run.
    if (jobs_.empty()) return;
    std::function<void()> fn = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked while the job runs, so other workers can take jobs and the job itself may enqueue
    // more.
    lk.unlock();
    fn();
    lk.lock();
  }
}

}  // namespace zmtserver
