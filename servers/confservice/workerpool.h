#pragma once
// The conference service's workers: threads that answer requests, every one
// started and waiting before the service takes its first request (threads
// made on demand made the first requests wait for them to start, seconds on
// a loaded machine under a sanitizer).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zmtserver {

class WorkerPool {
 public:
  // Starts n threads named name (at most 15 bytes, as top -H shows it);
  // returns once every one waits for work.
  WorkerPool(size_t n, const char* name);
  // shutdown().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs fn on a worker, in order of arrival. Any thread.
  void enqueue(std::function<void()> fn);
  // Runs fn on a worker ahead of the jobs queued so far. Any thread.
  void enqueueFirst(std::function<void()> fn);
  // Runs the jobs queued so far, then ends the workers and waits for them
  // (again: nothing). Not from a worker.
  void shutdown();
  size_t started() const;

 private:
  void work(const char* name);

  mutable std::mutex mutex_;
  std::condition_variable startedCv_;
  std::condition_variable jobsCv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t started_ = 0;
  bool stopping_ = false;
};

}  // namespace zmtserver
