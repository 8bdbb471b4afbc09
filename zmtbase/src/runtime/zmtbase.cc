#include "zmtbase/zmtbase.h"

#include <memory>
#include <mutex>

#include "zmtbase/rtthread.h"

namespace rtcbase {

void SetMainThreadInternal(RtThread* t);

namespace {
std::mutex g_init_mutex;
int g_init_count = 0;
std::unique_ptr<RtThread> g_main;
std::unique_ptr<RtThread> g_sdk;
}  // namespace

int InitZmtBase() {
  std::lock_guard<std::mutex> g(g_init_mutex);
  if (g_init_count++ > 0) return 0;
  g_main = RtThread::WrapCurrent("zmt main thread");
  SetMainThreadInternal(g_main.get());
  g_sdk.reset(new RtThread());
  g_sdk->SetName("zmt sdk thread");
  g_sdk->Start();
  RtThread::setSdkThread(g_sdk.get());
  return 0;
}

void UninitZmtBase() {
  std::unique_ptr<RtThread> sdk;
  std::unique_ptr<RtThread> main;
  {
    std::lock_guard<std::mutex> g(g_init_mutex);
    if (g_init_count == 0 || --g_init_count > 0) return;
    if (RtThread::sdkThread() == g_sdk.get()) RtThread::setSdkThread(nullptr);
    sdk = std::move(g_sdk);
    main = std::move(g_main);
  }
  sdk.reset();
  main.reset();
}

bool IsZmtBaseInited() {
  std::lock_guard<std::mutex> g(g_init_mutex);
  return g_init_count > 0;
}

}  // namespace rtcbase
