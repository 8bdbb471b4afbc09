#pragma once
// For applications: a program starts and stops the base library with it
// (README, "Listener calls and threads").
//
// Start and stop of the base library. Counted: the last UninitZmtBase stops it.

namespace rtcbase {

// Binds the main thread to the caller (first call only) and, when no SDK
// thread is installed (RtThread::setSdkThread), makes and starts its own.
// Returns 0.
int InitZmtBase();
// For a host without an event loop: when the library is not started yet,
// starts it as InitZmtBase does, but with a main thread of the library's own,
// a started thread whose loop runs the main-thread work (listener calls then
// arrive there, in order, without anybody pumping). Counted like InitZmtBase.
// False, changing and counting nothing, when the library already runs.
bool InitZmtBaseWithMainLoop();
// Destroys the SDK thread the library made and the main thread, and closes
// the connection kept to the X server (devicemanager.h; the next screen
// look-up opens one again). A thread installed with RtThread::setSdkThread
// is left alone. The last call must come from the thread that made the
// first: from another it is refused with a log line and the library stays
// started. A main thread of the library's own (InitZmtBaseWithMainLoop) may
// be ended from any thread but itself.
void UninitZmtBase();
bool IsZmtBaseInited();

}  // namespace rtcbase
