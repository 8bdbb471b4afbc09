#pragma once
// The release thread, and the callbacks under way that its frees wait for
// (zmtbase/aftercallbacks.h, capture/lifetime.h). What is handed to it may
// still run when the base library ends: UninitZmtBase waits for it first
// (ReleaseWorkWait), so that no free overlaps the end of the threads whose
// signals the freed object still hears.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rtcbase {

// Runs work on the release thread (process-wide, made on first use, never
// ended) and returns at once. It ends threads, frees what a media call let go
// of, joins what a thread cannot join itself, and frees what waited for the
// callbacks under way (RunAfterCallbacks).
void RunOnReleaseThread(std::function<void()> work);

// Makes the release thread now, if it is not made yet (the base library's
// start). A release must not be the first to need it: making a thread waits
// for the dynamic loader's lock, which a library loading on another thread
// (libavcodec's, which may take long or never return) holds meanwhile.
void StartReleaseThread();

// How many works wait for callbacks under way (RunAfterCallbacks; tests).
size_t WorksWaitingForCallbacks();

// Around the end of the base library's threads (UninitZmtBase): no grace's
// free (FreeAfterGrace) begins between the two; one that began before is a
// work of the release thread that a ReleaseWorkWait made after the pause
// waits for. The frees that fell due meanwhile run after the resume.
void PauseGraceFrees();
void ResumeGraceFrees();

// One wait for the works handed to the release thread before it was made:
// the ones queued there, and the ones still waiting for callbacks under way
// (RunAfterCallbacks), except those that a callback of the waiting thread
// itself holds back (they can run only once that callback has returned).
// Made on the release thread itself it waits for nothing: its own works run
// one after the other.
//
// The waiter sleeps on a mutex and condition of its own choosing (a thread's
// own, so that it serves the sends made to it meanwhile, as a synchronous
// send's caller does). The end of a work notifies them once nothing waited
// for is left; the release thread never holds a lock that the waiter holds
// while it waits.
class ReleaseWorkWait {
 public:
  ReleaseWorkWait(std::mutex* mutex, std::condition_variable* cv);
  ~ReleaseWorkWait();
  ReleaseWorkWait(const ReleaseWorkWait&) = delete;
  ReleaseWorkWait& operator=(const ReleaseWorkWait&) = delete;

  // How many works the wait waits for when it was made.
  size_t waitedFor() const { return waitedFor_; }
  // True once every work waited for has run; read under the waiter's mutex.
  bool finished() const { return state_->finished.load(); }

  struct State {
    std::mutex* mutex;
    std::condition_variable* cv;
    uint64_t upTo;          // the works numbered below it
    bool insideCallback;    // the waiter is inside a callback...
    uint64_t ownPeriod;     // ...that began in this period
    std::atomic<bool> finished{false};
  };

 private:
  std::shared_ptr<State> state_;
  size_t waitedFor_ = 0;
};

}  // namespace rtcbase
