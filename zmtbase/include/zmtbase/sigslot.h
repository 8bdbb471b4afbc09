#pragma once
// The engine's own (rtthread.h includes it): applications do not use it, and
// it may change in any release.
//
// Minimal signal/slot: a slot holder is disconnected from every signal when it
// dies, and a signal disconnects its holders when it dies. One process-wide
// re-entrant lock guards all connections, so connect, disconnect, emit and
// destruction may happen on different threads.
//
// emit calls the slots outside that lock, one after the other on the emitting
// thread. A slot disconnected (or whose holder died) before its call begins is
// not called. A holder's disconnect_all, which its destructor runs, waits for
// calls into it that run on other threads; a holder whose slot uses members of
// a derived class calls disconnect_all first in its own destructor. Never
// destroy a holder while holding a lock that one of its slots takes.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Qt defines emit as an empty macro; the member below keeps its name in Qt code.
#pragma push_macro("emit")
#undef emit

namespace sigslot {

class single_threaded {};
class multi_threaded_local {};

std::recursive_mutex& global_lock();
// Notified, under global_lock, whenever a slot call ends.
std::condition_variable_any& call_ended();

class has_slots_base;

class _signal_base_interface {
 public:
  virtual ~_signal_base_interface() = default;
  virtual void slot_disconnect(has_slots_base* slot) = 0;
};

// The threads calling into one holder now; guarded by global_lock. Shared
// with running emits, so a holder may die inside its own call.
struct _slot_calls {
  std::vector<std::thread::id> threads;
};

class has_slots_base {
 public:
  virtual void signal_connect(_signal_base_interface* sender) {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    senders_.push_back(sender);
  }
  virtual void signal_disconnect(_signal_base_interface* sender) {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    for (auto it = senders_.begin(); it != senders_.end(); ++it) {
      if (*it == sender) {
        senders_.erase(it);
        return;
      }
    }
  }
  virtual ~has_slots_base() { disconnect_all(); }
  // Disconnects from every signal, then waits until no call into this holder
  // runs on another thread (one on the caller's thread may be the caller).
  virtual void disconnect_all() {
    std::unique_lock<std::recursive_mutex> lk(global_lock());
    while (!senders_.empty()) {
      _signal_base_interface* s = senders_.front();
      senders_.pop_front();
      s->slot_disconnect(this);
    }
    const std::thread::id me = std::this_thread::get_id();
    call_ended().wait(lk, [&] {
      for (const std::thread::id& t : calls_->threads)
        if (t != me) return false;
      return true;
    });
  }

  const std::shared_ptr<_slot_calls>& calls() const { return calls_; }

 private:
  std::list<_signal_base_interface*> senders_;
  std::shared_ptr<_slot_calls> calls_ = std::make_shared<_slot_calls>();
};

template <class mt_policy = single_threaded>
class has_slots : public has_slots_base {};

template <class A1, class mt_policy = single_threaded>
class signal1 : public _signal_base_interface {
 public:
  signal1() = default;
  signal1(const signal1&) = delete;
  signal1& operator=(const signal1&) = delete;
  ~signal1() override { disconnect_all(); }

  template <class T>
  void connect(T* obj, void (T::*method)(A1)) {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    Connection c;
    c.id = ++state_->next_id;
    c.slot = obj;
    c.calls = obj->calls();
    c.call = [obj, method](A1 a) { (obj->*method)(a); };
    state_->connections.push_back(std::move(c));
    obj->signal_connect(this);
  }

  // Removes one connection of the holder.
  void disconnect(has_slots_base* obj) {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    auto& connections = state_->connections;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->slot == obj) {
        connections.erase(it);
        obj->signal_disconnect(this);
        return;
      }
    }
  }

  void disconnect_all() {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    auto& connections = state_->connections;
    while (!connections.empty()) {
      has_slots_base* slot = connections.front().slot;
      connections.pop_front();
      slot->signal_disconnect(this);
    }
  }

  int connection_count() const {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    return static_cast<int>(state_->connections.size());
  }

  // Uses only locals once the first slot is called: a slot may destroy the
  // signal, whose connections are then gone.
  void emit(A1 a) {
    std::shared_ptr<State> state;
    std::vector<Connection> snapshot;
    {
      std::lock_guard<std::recursive_mutex> g(global_lock());
      state = state_;
      snapshot.assign(state->connections.begin(), state->connections.end());
    }
    const std::thread::id me = std::this_thread::get_id();
    for (const Connection& c : snapshot) {
      {
        std::lock_guard<std::recursive_mutex> g(global_lock());
        if (!state->connected(c.id)) continue;
        c.calls->threads.push_back(me);
      }
      c.call(a);
      std::lock_guard<std::recursive_mutex> g(global_lock());
      auto& threads = c.calls->threads;
      for (auto it = threads.begin(); it != threads.end(); ++it) {
        if (*it == me) {
          threads.erase(it);
          break;
        }
      }
      call_ended().notify_all();
    }
  }
  void operator()(A1 a) { emit(a); }

 private:
  struct Connection {
    uint64_t id = 0;
    has_slots_base* slot = nullptr;
    std::shared_ptr<_slot_calls> calls;
    std::function<void(A1)> call;
  };
  struct State {
    bool connected(uint64_t id) const {
      for (const Connection& c : connections)
        if (c.id == id) return true;
      return false;
    }
    std::list<Connection> connections;
    uint64_t next_id = 0;
  };

  void slot_disconnect(has_slots_base* slot) override {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    state_->connections.remove_if([slot](const Connection& c) { return c.slot == slot; });
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace sigslot

#pragma pop_macro("emit")
