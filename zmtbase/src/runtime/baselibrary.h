#pragma once
// Between the thread runtime and the start and stop of the base library.
#include "zmtbase/rtthread.h"

namespace rtcbase {

void SetMainThreadInternal(RtThread* t);
// Installs next as SDK thread if expected is installed; false otherwise.
bool ReplaceSdkThreadInternal(RtThread* expected, RtThread* next);
// Called by a dying thread: when it is the installed SDK thread, the library's
// own SDK thread (or none) takes its place.
void SdkThreadDestroyedInternal(RtThread* t);

}  // namespace rtcbase
