#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// The one rule of the SDK's cross-thread waits, and the one place it is
// checked.
//
// A thread inside a call into an application's render or data sink (a render
// call: zmtbase/apprendercall.h marks it) never waits for another SDK thread's
// work: the work thread may at that moment wait for the very picture this
// thread is handing over (a detach on leave, a capture that stops), and the
// signal thread may wait for the work thread. Every wait of one SDK thread for
// another (RtThread::Send, a call sequence's turn, a listener call that a
// setListener waits out, a report, a completion or a thread's end, a call into
// a sink under way) asks MayWaitForOtherThread first; the objects' sequences
// queue a render's calls instead of waiting, so on the SDK's own roads the
// check always lets the wait go ahead. A road that would still wait for
// another thread's work inside a render call is refused here, with an error
// line, instead of deadlocking.
namespace rtcbase {

// The calling thread's count of render calls it is inside (nested marks).
int& RenderCallDepth();
inline bool InsideRenderCall() { return RenderCallDepth() > 0; }

// What a wait waits for.
enum class WaitFor {
  // Work of another SDK thread: a send, a turn of a sequence, a listener
  // call, a report or completion that thread runs, the thread's end. That
  // thread may itself wait for the picture the caller hands over, so inside
  // a render call the wait is refused.
  kOtherThread,
  // The end of a call into a render, tap or media sink that another thread
  // makes now, before the render or sink goes (a render dying while a
  // picture is handed to it, a sink taken off its source). Such a call hands
  // a picture or sound on and never waits for an SDK thread (the rule
  // above), so it ends by itself: the wait is let through inside a render
  // call too, where not waiting would free the render or sink under it.
  kCallUnderWay,
};

// Asked before every wait of one SDK thread for another; what names the wait.
// False, with an error line naming it, when the caller is inside a render
// call and the wait is for another thread's work: the caller then does not
// wait (RtThread::Send answers -1 without running its function; each other
// wait says what it does instead). True otherwise.
bool MayWaitForOtherThread(const char* what, WaitFor waitFor = WaitFor::kOtherThread);

}  // namespace rtcbase
