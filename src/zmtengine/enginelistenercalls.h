#pragma once
// The engine's listener calls (init results and the answers of room
// requests), one queue for every engine of the process.
//
// They run on the signal thread, one at a time, in the order posted. No turn
// of the engine drops them: an uninit or release queued from a render call
// answers the requests it ended (1015) through here, and those answers, like
// every answer posted before them, reach the listener after that turn, which
// the application may not have freed (zmtcallbacks.h: a render's calls do
// not tell when a listener may be freed). The application's uninit and
// release made outside render calls end the queue when they return (end),
// so that the listener may be freed then.
//
// An init's outcome answers only that init: once a later init, an uninit or
// a release is decided (supersede), the outcomes of the inits decided before
// are dropped when their turn to run comes, posted before the decision or
// after it (a request of the superseded init may still be answered until the
// new decision's turn ends it). So a listener never takes an earlier init's
// outcome for the one it waits for.
//
// Decisions made on several threads at once: every call is stamped with the
// decision current when it was posted (an init's outcome with its init's),
// and an uninit's or release's end drops only what was posted up to its own
// decision. An init decided after it on another thread keeps its outcome and
// its answers. With the calls made on one thread nothing is decided between
// an end's decision and the end itself, so the end drops all it finds.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace rtcbase {
class RtThread;
}  // namespace rtcbase

namespace rtcimp {

class EngineListenerCalls {
 public:
  enum class Kind {
    // The outcome of an init.
    kResult,
    // The answer of a request to the listener.
    kAnswer,
    // The answer of a request to its callback (a plain function): never
    // withdrawn.
    kCallback,
  };

  static EngineListenerCalls& instance();

  // Queues call on thread (the engine's signal thread), stamped with the
  // latest decision; nothing without a thread. An init's outcome goes
  // through postResult.
  void post(rtcbase::RtThread* thread, Kind kind, std::function<void()> call);
  // Queues the outcome (kResult) of the init whose decision supersede
  // numbered: run only when no init, uninit or release was decided after it.
  void postResult(rtcbase::RtThread* thread, uint64_t decision, std::function<void()> call);
  // An init, uninit or release decided (on the caller's thread, at once):
  // every outcome of an init decided before is superseded. Answers the
  // decision's number, which that init's outcomes carry.
  uint64_t supersede();
  // Whether decision is still the latest one (no init, uninit or release was
  // decided after it). A decision that is not may be acted on no more: the
  // later one's turn ran already or will run and end what runs.
  bool isLatest(uint64_t decision);

  // The end of the listener calls for an uninit or release made outside
  // render calls, decided as decision (supersede's number). Only the calls
  // stamped with decision or an earlier one are ended: those posted after a
  // later decision (an init decided on another thread meanwhile) stay queued
  // and run in their step. The answers queued for the caller's own thread (the
  // signal thread: a console program's or GUI's main thread, a listener
  // call) run here, in order, before it returns: a request's answer is not
  // lost to an uninit made where it would arrive. Every other call for a
  // listener still queued is dropped (init results, calls for another
  // thread; a callback's answer still comes), and a listener call running on
  // another thread is waited for: the listener may be freed once the uninit
  // has returned.
  void end(uint64_t decision);

  // Calls queued and not yet run (for tests).
  size_t queued();

 private:
  struct Entry {
    rtcbase::RtThread* thread = nullptr;
    Kind kind = Kind::kResult;
    // kResult: the number of the init's decision; else the latest decision
    // when it was posted.
    uint64_t decision = 0;
    std::function<void()> call;
  };

  // The turn of one thread: a call running there, or an end (see end). A
  // call may end the queue itself, so a thread may take its turn again
  // inside it; another thread waits until the turn is free. No lock is held
  // while a call runs: the application's call may take its own locks and
  // other queues' (a module's setListener waits out that module's running
  // call), and a lock held here would be ordered against each of them.
  class Turn {
   public:
    explicit Turn(EngineListenerCalls* calls);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    EngineListenerCalls* m_calls;
  };

  EngineListenerCalls() = default;
  // One step posted per call: runs the oldest call still queued for thread.
  void runNext(rtcbase::RtThread* thread);
  // Under m_mutex: takes the oldest entry for thread stamped with upTo or an
  // earlier decision; false when none.
  bool takeLocked(rtcbase::RtThread* thread, Entry* out, uint64_t upTo = UINT64_MAX);

  std::mutex m_mutex;
  std::deque<Entry> m_calls;  // guarded by m_mutex
  // The number of the latest decision (supersede); guarded by m_mutex.
  uint64_t m_decision = 0;
  // The thread whose turn it is and how many turns it holds (Turn); guarded
  // by m_mutex. m_turnFree is told when the last one ends.
  std::thread::id m_turnThread;
  int m_turnDepth = 0;
  std::condition_variable m_turnFree;
};

}  // namespace rtcimp
