#pragma once
// Start and stop of the base library. Counted: the last UninitZmtBase stops it.

namespace rtcbase {

// Binds the main thread to the caller (first call only) and, when no SDK
// thread is installed (RtThread::setSdkThread), makes and starts its own.
// Returns 0.
int InitZmtBase();
// Destroys the SDK thread the library made and the main thread. A thread
// installed with RtThread::setSdkThread is left alone. The last call must come
// from the thread that made the first: from another it is refused with a log
// line and the library stays started.
void UninitZmtBase();
bool IsZmtBaseInited();

}  // namespace rtcbase
