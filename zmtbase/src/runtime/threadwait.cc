#include "zmtbase/threadwait.h"

#include <atomic>

#include "zmtbase/rtlog.h"
#include "zmtbase/waithooks.h"

namespace rtcbase {

namespace {
std::atomic<int> g_refused{0};
}  // namespace

int& RenderCallDepth() {
  thread_local int depth = 0;
  return depth;
}

bool MayWaitForOtherThread(const char* what, WaitFor waitFor) {
  if (!InsideRenderCall() || waitFor == WaitFor::kCallUnderWay) return true;
  const int n = ++g_refused;
  // A render calls at the pace of its pictures: the first lines say enough.
  if (n <= 10 || n % 1000 == 0) {
    ZMT_LOG(LS_ERROR) << "rtcbase::MayWaitForOtherThread: " << (what ? what : "a wait")
                      << " refused inside a render call: a render thread never waits for another SDK thread"
                      << " (refused " << n << " times)";
  }
  return false;
}

int RefusedRenderWaits() { return g_refused.load(); }

}  // namespace rtcbase
