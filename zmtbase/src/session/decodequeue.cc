#include "decodequeue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "capture/lifetime.h"
#include "runtime/threadstarter.h"
#include "zmtbase/threadwait.h"

namespace rtcimp {

struct DecodeQueue::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;
  bool stopped = false;
  bool begun = false;  // the thread is made and handed over: it takes work
  std::thread::id id;
  std::thread thread;

  // On the thread starter: makes the thread, unless stopped first. The
  // thread takes work only once it is handed over, so stop() finds it there
  // whenever work may run; stopped meanwhile, it is let go and ends at once.
  static void start(const std::shared_ptr<State>& st) {
    {
      std::lock_guard<std::mutex> g(st->mu);
      if (st->stopped) return;
    }
    std::thread thread([st] {
      pthread_setname_np(pthread_self(), "zmt decode");
      std::unique_lock<std::mutex> lk(st->mu);
      for (;;) {
        st->cv.wait(lk, [&] { return st->stopped || (st->begun && !st->work.empty()); });
        if (st->stopped) break;
        std::function<void()> next = std::move(st->work.front());
        st->work.pop_front();
        lk.unlock();
        {
          rtcbase::MediaCallScope step;
          next();
          next = nullptr;  // what it kept goes here, off the lock
        }
        lk.lock();
      }
    });
    {
      std::lock_guard<std::mutex> g(st->mu);
      if (!st->stopped) {
        st->id = thread.get_id();
        st->thread = std::move(thread);
        st->begun = true;
      }
    }
    if (thread.joinable()) thread.detach();  // stopped: it ends without taking work
    st->cv.notify_all();
  }
};

DecodeQueue::DecodeQueue() : state_(std::make_shared<State>()) {
  std::shared_ptr<State> st = state_;
  rtcbase::RunOnThreadStarter([st] { State::start(st); });
}

DecodeQueue::~DecodeQueue() { stop(); }

bool DecodeQueue::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->stopped) return false;
    state_->work.push_back(std::move(work));
  }
  state_->cv.notify_one();
  return true;
}

bool DecodeQueue::isCurrent() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->begun && std::this_thread::get_id() == state_->id;
}

void DecodeQueue::stop() {
  std::deque<std::function<void()>> dropped;
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
    dropped.swap(state_->work);
    thread = std::move(state_->thread);
  }
  state_->cv.notify_all();
  dropped.clear();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // it ends once its current work returns
    return;
  }
  // The work under way ends before this returns. Inside a render call no SDK
  // thread is waited for: the thread is joined elsewhere then.
  if (rtcbase::MayWaitForOtherThread("DecodeQueue::stop")) {
    thread.join();
    return;
  }
  auto held = std::make_shared<std::thread>(std::move(thread));
  rtcbase::RunOnReleaseThread([held] { held->join(); });
}

}  // namespace rtcimp
