#pragma once
// Test hooks of the cross-thread wait check (zmtbase/threadwait.h), for this
// tree's tests (libzmtbase_internal.so; never installed, never exported by
// the shipped library).

namespace rtcbase {

// How many waits MayWaitForOtherThread refused in this process.
int RefusedRenderWaits();

}  // namespace rtcbase
