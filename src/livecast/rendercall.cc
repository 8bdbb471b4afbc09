#include "livecast/rendercall.h"

#include <utility>

#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace rtcimp {

void PostTeardown(std::function<void()> task) {
  // Never destroyed: a teardown may be posted until the process ends.
  static rtcbase::RtThread* thread = [] {
    auto* t = new rtcbase::RtThread();
    t->SetName("zmt teardown");
    t->Start();
    return t;
  }();
  static auto* invoker = new rtcbase::RtAsyncInvoker();
  invoker->DoInvoke(thread, std::move(task));
}

}  // namespace rtcimp
