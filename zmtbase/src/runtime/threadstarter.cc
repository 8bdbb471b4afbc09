#include "runtime/threadstarter.h"

#include <pthread.h>

#include <mutex>

#include "runtime/sparethreads.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace rtcbase {

namespace {

// A process-wide thread of the library's own and the invoker that hands it
// work (never cleared: no work is dropped). Never freed.
class ServiceThread {
 public:
  explicit ServiceThread(const char* name) : name_(name) {}

  RtThread* thread() {
    std::call_once(made_, [this] {
      thread_ = new RtThread();
      thread_->SetName(name_);
      thread_->Start();
    });
    return thread_;
  }

  void run(std::function<void()> work) {
    // Due at once whatever the base clock says (a test's manual clock may be
    // set or taken away meanwhile), in the order handed over.
    invoker_.DoInvokeAt(0, thread(), std::move(work));
  }

 private:
  const char* const name_;
  std::once_flag made_;
  RtThread* thread_ = nullptr;
  RtAsyncInvoker invoker_;
};

ServiceThread& Starter() {
  static ServiceThread* starter = new ServiceThread("zmt thread starter");
  return *starter;
}

ServiceThread& Reaper() {
  static ServiceThread* reaper = new ServiceThread("zmt thread reaper");
  return *reaper;
}

}  // namespace

void NameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

std::thread MakeNamedThread(const std::string& name, std::function<void()> work) {
  // A spare while a library loads (runtime/sparethreads.h): a new thread's
  // start would wait for the whole loading.
  std::thread thread = ThreadFromSpares([name, work = std::move(work)]() mutable {
    NameThisThread(name);
    work();
  });
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
  return thread;
}

void StartThreadStarterAndReaper() {
  Starter().thread();
  Reaper().thread();
}

void RunOnThreadStarter(std::function<void()> work) { Starter().run(std::move(work)); }

void RunOnThreadReaper(std::function<void()> work) { Reaper().run(std::move(work)); }

}  // namespace rtcbase
