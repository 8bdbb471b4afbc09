#pragma once
// CallSequence: the one ordered sequence of an object's calls. Every object
// of the SDK that the application calls (a room and its modules, an easy
// room, the broadcaster, the importer, the engine, the cloud services, the C
// interface's handles) runs the calls that may wait for another SDK thread
// through one, entering it by inTurn (include/zmtcallbacks.h states the rule
// for the application).
//
// Where the calls run: the difference between the objects.
//   - Runs::kOnThread (a room, a cloud service): every call runs on the
//     sequence's thread (the room's work thread), its caller waiting there as
//     for Send; queued calls run only on that thread. A call entered with
//     Where::kCaller (a module's call, which needs no particular thread) runs
//     on its caller once no queued call is left before it.
//   - Runs::kOnCaller (everything else): a call runs on its caller's thread.
//     Queued calls run on whichever caller comes next (it runs them, in order,
//     before its own), else on the process's calls thread.
//
// The rule:
//   - A call's argument check runs at once on the caller's thread; a refusal
//     is answered at once, wherever the call comes from.
//   - From inside a render call (AppRenderCall) a call never waits: it is
//     queued and answers kOk at once. When it runs and fails, its failure
//     goes to the call's report (the listener method that carries that
//     call's outcome), else it is logged as a warning.
//   - Calls run in the order they were made: a call made after a queued one,
//     from the same render call or from any thread just after, runs after it.
//   - A call outside render calls that finds its object's calls queued waits
//     for its turn and answers its own result; a caller that finds nobody
//     running them runs them itself, so a listener call may call its object
//     while a render's call waits.
//   - A call made from inside a call of the same sequence (a release that
//     leaves) runs at once, nested.
//   - No turn waits for a listener call. What a call owes its caller after
//     the turn (release and setListener return once no call of the replaced
//     listener runs) is handed over by waitAfterTurn and waited for by the
//     caller that made the call, after it has left every turn.
//   - end() decides the object's end at once: later calls answer 1015
//     (kWrongState) at once, and the teardown runs in its turn.
//
// One at a time. Turns::kOneAtATime (the easy room, the broadcaster, the
// importer) runs every call alone: a call that found nothing queued and runs
// at once on its caller makes every other call wait, and the queued calls
// wait for it, so nothing of the object changes under a running call. With
// Turns::kBehindQueued (the engine, the C interface) a call waits only for
// queued calls: a call running at once on one caller may run beside a call
// of another caller, and beside calls a render queued meanwhile, which
// another thread runs. The engine keeps it because its turns call into
// objects below it that call back into it (its uninit ends the broadcaster,
// whose init asks the engine, and the cloud services, which ask it): one at
// a time, two such calls made at once on two threads would wait for each
// other. The engine's inits and ends alone run one at a time among
// themselves, in the order of their decisions, through a sequence of their
// own that nothing they wait for waits for (ZMTEngineImp::decidedTurn).
// A kOnThread sequence runs its calls one at a time on its thread;
// its Where::kCaller calls run beside them.

// SignalThread::kLeavesQueued (the C interface, whose steps clear listeners
// and so may wait for a listener call): a call on the signal thread (inside
// a listener call) that cannot run now is left queued and answers kOk at
// once, as from a render.
//
// Waiting. Every wait of a call for its turn goes through the one guard of
// cross-thread waits (zmtbase/threadwait.h): a render thread never waits.
//
// A queued call may run after its caller has returned, and after the
// object's CallSequence has gone: it holds what it uses (a reference to its
// object, copies of its arguments), never a raw pointer that something else
// may free. The engine's uninit, after the objects it frees have finished
// their sequences, stops the calls thread when it is idle (a call queued
// later starts it again).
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
  // Where a call of a kOnThread sequence runs when nothing is queued before
  // it: on the sequence's thread, or on its caller's (a module's call).
  enum class Where { kOwnThread, kCaller };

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

  // The one entry: runs fn in the object's order (see above) and answers its
  // result, kOk when it was queued from inside a render call, or check's
  // refusal. what names the call in log lines; failed gets the result of a
  // queued call that failed in its turn. A call that cannot run any more (the
  // object ended or closed, or the sequence's thread ended first) answers
  // 1015 (kWrongState).
  int inTurn(const char* what, std::function<int()> fn, std::function<int()> check = nullptr,
             Report failed = nullptr, Where where = Where::kOwnThread);

  // The object ends, decided now: from this call on every call of the
  // object answers 1015 at once (a call made from inside one of its calls,
  // the teardown's own, still runs), and teardown runs in its turn, behind
  // the calls queued before, as inTurn runs a call (from a render call:
  // queued, kOk). The first end answers the teardown's result; a later one
  // waits as finish() does and answers 1015.
  int end(const char* what, std::function<int()> teardown);
  // Whether end() or close() was called.
  bool ended() const;

  // A wait that the running call owes its caller (a listener call to wait
  // out: a turn never waits for one): it runs on the thread that made the
  // call, once that thread has left every turn, before the call returns to
  // the application. A call nobody waits for (queued from a render call,
  // posted, left queued) drops it, and so does a render call. Outside any
  // call it runs at once.
  static void waitAfterTurn(std::function<void()> wait);

  // Queues fn behind the object's calls without running it or waiting: a
  // ticket for await. May be called under the caller's own lock (so that the
  // order of the calls is the order of decisions made under it).
  uint64_t queue(std::function<void()> fn);
  // Returns once the call of ticket (and every one before it) has run, running
  // the queue on this thread when nobody does; inside a render call (and on
  // the signal thread with kLeavesQueued, when another thread runs the queue)
  // it leaves the call queued and returns at once. Inside a call of the queue
  // on the thread running it, it runs what is queued up to ticket and returns
  // once nothing is left: a call under way on this thread is not waited for.
  void await(uint64_t ticket);
  // Queues fn behind the object's calls without waiting, from any thread (the
  // SDK's own reports, which must not wait for the application's calls).
  // Dropped once the object ended: false then.
  bool post(std::function<void()> fn);
  // Returns once no call of this object is queued or running (running the
  // queue here when nobody does). At once inside a render call and inside a
  // call of this sequence made at once; inside a call of the queue, on the
  // thread running it, once what was queued meanwhile has run there (the
  // calls under way on that thread, itself among them, are not waited for).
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

  // Makes the process's calls thread now, when there is none (an engine's
  // init): a call queued later then never waits for a thread's start, which
  // waits while a library loads. Never waits itself.
  static void startCallsThread();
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
  int run(const char* what, bool here, bool teardown, std::function<int()> fn, std::function<int()> check,
          Report failed);

  std::shared_ptr<State> m_state;
};

}  // namespace rtcimp
