#pragma once
// The one rule of the SDK's cross-thread waits, and the one place it is
// checked.
//
// A thread inside a call into an application's render or data sink (a render
// call: zmtbase/apprendercall.h marks it) never waits for another SDK thread:
// the work thread may at that moment wait for the very picture this thread is
// handing over (a detach on leave, a capture that stops), and the signal
// thread may wait for the work thread. Every wait of one SDK thread for
// another (RtThread::Send, a call sequence's turn, a listener call that a
// setListener waits out) asks MayWaitForOtherThread first; the objects'
// sequences queue a render's calls instead of waiting, so on the SDK's own
// roads the check always lets the wait go ahead. A road that would still wait
// inside a render call is refused here, with an error line, instead of
// deadlocking.
namespace rtcbase {

// The calling thread's count of render calls it is inside (nested marks).
int& RenderCallDepth();
inline bool InsideRenderCall() { return RenderCallDepth() > 0; }

// False, with an error line naming what would have waited, when the caller is
// inside a render call: the caller then does not wait (RtThread::Send answers
// -1 without running its function). True otherwise.
bool MayWaitForOtherThread(const char* what);

// How many waits the check refused in this process (for tests).
int RefusedRenderWaits();

}  // namespace rtcbase
