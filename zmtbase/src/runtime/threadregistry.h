#pragma once
// Every live RtThread, so that clock changes and group clears reach all of them.
#include <functional>
#include <mutex>
#include <set>

#include "zmtbase/rtthread.h"

namespace rtcbase {

class ThreadRegistry {
 public:
  static ThreadRegistry& Instance();
  void Add(RtThread* t);
  void Remove(RtThread* t);
  void WakeAll();
  void ClearInvoker(const void* invoker);
  // Runs fn(t) under the registry's lock while t is alive.
  void With(RtThread* t, const std::function<void(RtThread*)>& fn);

 private:
  std::mutex mutex_;
  std::set<RtThread*> threads_;
};

}  // namespace rtcbase
