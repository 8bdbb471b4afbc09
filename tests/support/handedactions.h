#pragma once
// Actions a test hands to other threads (a render's picture, a listener call)
// that use what the test owns: its locals, its fixture. They are taken back
// before those go. After takeBack() (or the object's end) no handed action
// begins, and every one under way on another thread has returned. Declare
// the object after what its actions use: going out of scope first, it takes
// them back on every way out, a failed assertion's included.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zmttest {

class HandedActions {
 public:
  HandedActions() = default;
  ~HandedActions() { takeBack(); }
  HandedActions(const HandedActions&) = delete;
  HandedActions& operator=(const HandedActions&) = delete;

  // action as another thread may call it; it may outlive this object (it
  // then does nothing). For an action with arguments, name their types:
  // hand<const Call&>(...).
  template <typename... Args, typename Action>
  std::function<void(Args...)> hand(Action action) {
    return [state = state_, action = std::move(action)](Args... args) {
      if (!state->enter()) return;
      action(std::forward<Args>(args)...);
      state->leave();
    };
  }

  // From now on no handed action begins; waits for those under way, except
  // one on this thread (a takeBack from inside a handed action).
  void takeBack() {
    std::unique_lock<std::mutex> lk(state_->mu);
    state_->takenBack = true;
    state_->cv.wait(lk, [this] {
      for (const std::thread::id& id : state_->running)
        if (id != std::this_thread::get_id()) return false;
      return true;
    });
  }

 private:
  struct State {
    // False once taken back; else the caller is counted as running.
    bool enter() {
      std::lock_guard<std::mutex> g(mu);
      if (takenBack) return false;
      running.push_back(std::this_thread::get_id());
      return true;
    }
    void leave() {
      {
        std::lock_guard<std::mutex> g(mu);
        for (auto it = running.begin(); it != running.end(); ++it) {
          if (*it == std::this_thread::get_id()) {
            running.erase(it);
            break;
          }
        }
      }
      cv.notify_all();
    }

    std::mutex mu;
    std::condition_variable cv;
    bool takenBack = false;
    std::vector<std::thread::id> running;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zmttest
