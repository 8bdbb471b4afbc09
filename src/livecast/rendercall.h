#pragma once
// Calls the easy room and the broadcaster make into an application's render.
// A teardown asked for from inside one (a release or an uninit from the
// render) must not wait for the thread it runs on: that thread delivers the
// pictures the teardown stops. Such a teardown is posted to the teardown
// thread and the call returns.
#include <functional>

#include "zmtbase/apprendercall.h"

namespace rtcimp {

// Runs task on the process's teardown thread (created on first use, never
// freed), after the tasks posted before it.
void PostTeardown(std::function<void()> task);

}  // namespace rtcimp
