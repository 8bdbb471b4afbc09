#pragma once
// CallSequence: one ordered sequence of calls per object.
//
// The operations of an object that wait for other SDK threads (join, leave,
// release, init, uninit, the data sends, ...) go through its sequence:
//   - From inside a render call (AppRenderCall) a call must not wait: it is
//     queued and answers kOk at once. Its outcome is reported as usual (a
//     join's through onJoinResult).
//   - From any other thread, a call that finds calls of its object queued (or
//     one of them running) queues itself behind them and waits for its turn;
//     it answers its own result.
//   - With nothing queued, a call runs at once on the caller's thread, as a
//     plain call would.
//   - A call made from inside a call of the same sequence (a release that
//     leaves), or on the thread that runs queued calls, runs at once.
// With Turns::kOneAtATime, calls made outside render calls also wait while
// another call of the object runs on another thread (their own turn), so
// that calls made at the same time on two threads run one after the other
// (an init and an uninit); a sequence whose calls may wait for a listener
// call that itself calls the object keeps the default, kBehindQueued.
// So a call made after a queued one - from the same render call, or from any
// thread just after it - runs after it: a join after a leave ends joined.
//
// Where queued calls run: on the thread given at construction (an object with
// a work thread of its own), else on the process's calls thread, started when
// a call is first queued there. The engine's uninit calls finishAll() before
// it frees rooms: every call queued on the calls thread runs, in order, and
// the thread stops (a call queued later starts it again).
//
// A queued call may run after its caller has returned, and after the object's
// CallSequence has gone: it must hold what it uses (a reference to its
// object), never a raw pointer that something else may free.
#include <functional>
#include <memory>

namespace rtcbase {
class RtThread;
}  // namespace rtcbase

namespace rtcimp {

class CallSequence {
 public:
  enum class Turns {
    // A call outside render calls waits only for queued calls.
    kBehindQueued,
    // It also waits for a call of the object running on another thread.
    kOneAtATime,
  };

  // thread: where queued calls run; null for the process's calls thread.
  explicit CallSequence(rtcbase::RtThread* thread = nullptr, Turns turns = Turns::kBehindQueued);
  // Queued calls still run (they hold their objects); nothing waits here.
  ~CallSequence();
  CallSequence(const CallSequence&) = delete;
  CallSequence& operator=(const CallSequence&) = delete;

  // Runs fn in the object's order (see above) and answers its result, or kOk
  // when it was queued from inside a render call. A queued call whose thread
  // ends before it ran answers 1015 (kWrongState).
  int call(std::function<int()> fn);
  // Queues fn behind the object's calls without waiting, from any thread (the
  // SDK's own reports, which must not wait for the application's calls).
  void post(std::function<void()> fn);
  // Waits until no call of this object is queued or running. Returns at once
  // inside a render call, inside a call of this sequence and on the thread
  // that runs the queued calls.
  void finish();
  // Whether calls of this object are queued, or (kOneAtATime) one runs.
  bool busy() const;

  // Runs every call queued on the process's calls thread, in order, then
  // stops that thread. Called by the engine's uninit before it frees rooms,
  // outside render calls; on the calls thread itself it returns at once.
  static void finishAll();
  // Whether the caller runs on the process's calls thread.
  static bool onCallsThread();

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace rtcimp
