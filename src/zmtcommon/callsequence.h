#pragma once
// CallSequence: the one ordered sequence of an object's calls. Every object
// of the SDK that the application calls (a room and its modules, an easy
// room, the broadcaster, the engine, the cloud services, the C interface's
// handles) runs the calls that may wait for another SDK thread through one.
//
// The rule (include/zmtcallbacks.h states it for the application):
//   - A call's argument check runs at once on the caller's thread; a refusal
//     is answered at once, wherever the call comes from.
//   - From inside a render call (AppRenderCall) a call never waits: it is
//     queued and answers kOk at once. When it runs and fails, its failure
//     goes to the call's report (the listener method that carries that
//     call's outcome), else it is logged as a warning.
//   - A call made after a queued one, from the same render call or from any
//     thread just after, runs after it: calls run in the order they were
//     queued, one at a time.
//   - From any other thread a call that finds calls of its object queued (or
//     one of them running) waits for its turn and answers its own result.
//     Nobody has to run the queue for it: a caller that finds nobody running
//     the queued calls runs them itself, in order, then its own call. So a
//     listener call that calls its object while a call queued from a render
//     waits does not depend on another thread's progress.
//   - With nothing queued a call runs at once on the caller's thread, as a
//     plain call would (Runs::kOnCaller), or on the sequence's thread
//     (Runs::kOnThread: the room's work thread, where every room call runs;
//     the caller waits there as for Send).
//   - A call made from inside a call of the same sequence (a release that
//     leaves) runs at once, nested.
//
// Waiting. Every wait of a call for its turn goes through the one guard of
// cross-thread waits (zmtbase/threadwait.h): a render thread never waits.
//
// Turns::kOneAtATime also makes a call wait while another call of the object
// runs at once on another thread, so that calls made at the same moment on
// two threads run one after the other (an init and an uninit). A sequence
// whose calls may wait for a listener call that itself calls the object
// keeps the default, kBehindQueued.
//
// SignalThread::kLeavesQueued: a call made on the signal thread (inside a
// listener call) that cannot run now is left queued and answers kOk at once,
// as from a render: the thread running the queue may be waiting for the very
// listener call it is made from (the C interface's steps, which clear
// listeners).
//
// Where queued calls run when no caller runs them: on the sequence's thread,
// given at construction (the room's work thread), else on the process's calls
// thread, started when a call is first queued there. The engine's uninit,
// after the objects it frees have finished their sequences, stops the calls
// thread when it is idle (a call queued later starts it again).
//
// A queued call may run after its caller has returned, and after the
// object's CallSequence has gone: it holds what it uses (a reference to its
// object, copies of its arguments), never a raw pointer that something else
// may free. close() drops what is still queued (the object ends).
#include <cstdint>
#include <functional>
#include <memory>

namespace rtcbase {
class RtThread;
}  // namespace rtcbase

namespace rtcimp {

class CallSequence {
 public:
  enum class Runs {
    // With nothing queued a call runs on its caller's thread.
    kOnCaller,
    // Every call runs on the sequence's thread (given at construction).
    kOnThread,
  };
  enum class Turns {
    // A call outside render calls waits only for queued calls.
    kBehindQueued,
    // It also waits for a call of the object running on another thread.
    kOneAtATime,
  };
  enum class SignalThread {
    // A call on the signal thread waits for its turn as on any thread.
    kWaits,
    // It is left queued and answers kOk when it cannot run at once.
    kLeavesQueued,
  };
  struct Options {
    // Where queued calls run when no caller runs them (kOnThread: where every
    // call runs); null for the process's calls thread (kOnThread without a
    // thread runs its calls as kOnCaller does). setThread changes it.
    rtcbase::RtThread* thread = nullptr;
    Runs runs = Runs::kOnCaller;
    Turns turns = Turns::kBehindQueued;
    SignalThread signalThread = SignalThread::kWaits;
  };

  // A call's outcome report for a queued call that failed (the listener
  // method of that call), on the thread the call ran on.
  using Report = std::function<void(int result)>;

  // name: the object's kind, for log lines.
  explicit CallSequence(const char* name, Options options);
  explicit CallSequence(const char* name) : CallSequence(name, Options()) {}
  // Queued calls still run (they hold their objects); nothing waits here.
  ~CallSequence();
  CallSequence(const CallSequence&) = delete;
  CallSequence& operator=(const CallSequence&) = delete;

  // Runs fn in the object's order (see above) and answers its result, kOk
  // when it was queued from inside a render call, or check's refusal. what
  // names the call in log lines. A call that cannot run any more (the
  // sequence closed, or its thread ended first) answers 1015 (kWrongState).
  int call(const char* what, std::function<int()> fn, std::function<int()> check = nullptr,
           Report failed = nullptr);
  // For a kOnThread sequence: fn runs on the caller's thread when nothing is
  // queued (a module's call, which needs no particular thread but must not
  // overtake the room's queued calls); otherwise as call.
  int callHere(const char* what, std::function<int()> fn, std::function<int()> check = nullptr,
               Report failed = nullptr);

  // Queues fn behind the object's calls without running it or waiting: a
  // ticket for await. May be called under the caller's own lock (so that the
  // order of the calls is the order of decisions made under it).
  uint64_t queue(std::function<void()> fn);
  // Returns once the call of ticket (and every one before it) has run, running
  // the queue on this thread when nobody does; inside a render call (and on
  // the signal thread with kLeavesQueued, when another thread runs the queue)
  // it leaves the call queued and returns at once.
  void await(uint64_t ticket);
  // Queues fn behind the object's calls without waiting, from any thread (the
  // SDK's own reports, which must not wait for the application's calls).
  void post(std::function<void()> fn);
  // Returns once no call of this object is queued or running (running the
  // queue here when nobody does). At once inside a render call and inside a
  // call of this sequence made at once (on the thread running the queue,
  // what was queued meanwhile runs there first).
  void finish();
  // The object ends: what is still queued is dropped (a caller waiting for it
  // answers 1015) and later calls answer 1015 without running.
  void close();
  // Whether calls of this object are queued or running from the queue, or
  // (kOneAtATime) one runs.
  bool busy() const;
  // The sequence's thread from now on (the object was bound to its threads,
  // or the thread is going: null).
  void setThread(rtcbase::RtThread* thread);

  // Stops the process's calls thread once nothing runs or waits to run there.
  // On the calls thread itself it returns at once.
  static void finishAll();
  // Stops it when nothing runs or waits to run there now, else leaves it;
  // never waits (the engine's uninit, which may be called from a listener
  // call a call running there waits for).
  static void stopCallsThreadWhenIdle();
  // Whether the caller runs on the process's calls thread.
  static bool onCallsThread();

  struct State;

 private:
  int run(const char* what, bool here, std::function<int()> fn, std::function<int()> check, Report failed);

  std::shared_ptr<State> m_state;
};

}  // namespace rtcimp
