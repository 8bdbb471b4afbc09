#pragma once
// Start and stop of the base library. Counted: the last UninitZmtBase stops it.

namespace rtcbase {

// Binds the main thread to the caller (first call only) and starts the SDK
// thread. Returns 0.
int InitZmtBase();
// Destroys the SDK thread the library made and the main thread. A thread
// installed with RtThread::setSdkThread is left alone.
void UninitZmtBase();
bool IsZmtBaseInited();

}  // namespace rtcbase
