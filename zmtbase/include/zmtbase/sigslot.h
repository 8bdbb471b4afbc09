#pragma once
// Minimal signal/slot: a slot holder is disconnected from every signal when it
// dies, and a signal disconnects its holders when it dies. One process-wide
// re-entrant lock guards all connections, so connect, disconnect, emit and
// destruction may happen on different threads.
#include <functional>
#include <list>
#include <mutex>

namespace sigslot {

class single_threaded {};
class multi_threaded_local {};

std::recursive_mutex& global_lock();

class has_slots_base;

class _signal_base_interface {
 public:
  virtual ~_signal_base_interface() = default;
  virtual void slot_disconnect(has_slots_base* slot) = 0;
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
  virtual void disconnect_all() {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    while (!senders_.empty()) {
      _signal_base_interface* s = senders_.front();
      senders_.pop_front();
      s->slot_disconnect(this);
    }
  }

 private:
  std::list<_signal_base_interface*> senders_;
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
    c.slot = obj;
    c.call = [obj, method](A1 a) { (obj->*method)(a); };
    connections_.push_back(std::move(c));
    obj->signal_connect(this);
  }

  // Removes one connection of the holder.
  void disconnect(has_slots_base* obj) {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->slot == obj) {
        connections_.erase(it);
        obj->signal_disconnect(this);
        return;
      }
    }
  }

  void disconnect_all() {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    while (!connections_.empty()) {
      has_slots_base* slot = connections_.front().slot;
      connections_.pop_front();
      slot->signal_disconnect(this);
    }
  }

  int connection_count() const {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    return static_cast<int>(connections_.size());
  }

  void emit(A1 a) {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    std::list<Connection> copy = connections_;
    for (auto& c : copy) {
      if (still_connected(c.slot)) c.call(a);
    }
  }
  void operator()(A1 a) { emit(a); }

 private:
  struct Connection {
    has_slots_base* slot = nullptr;
    std::function<void(A1)> call;
  };

  void slot_disconnect(has_slots_base* slot) override {
    std::lock_guard<std::recursive_mutex> g(global_lock());
    connections_.remove_if([slot](const Connection& c) { return c.slot == slot; });
  }
  bool still_connected(has_slots_base* slot) const {
    for (auto& c : connections_)
      if (c.slot == slot) return true;
    return false;
  }

  std::list<Connection> connections_;
};

}  // namespace sigslot
