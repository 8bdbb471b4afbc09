#pragma once
// A list of listeners told when the object dies. The list has its own lock:
// listeners come and go on any thread (an application thread installing a
// render, the SDK letting go of it on its own thread) while the object lives.
//
// A class derived from it whose object the SDK's threads call (every render:
// ivideorender.h) calls NotifyDestroy() first in its own destructor, before
// any of its members goes: that is when the SDK lets go of it. This base's
// own destructor tells the listeners too, but only once the derived class's
// members are gone.
#include <cstddef>
#include <mutex>
#include <vector>

namespace qorin {
namespace zmt {

class DestroyNotify {
 public:
  class IListener {
   public:
    virtual void onDestroy(DestroyNotify* object) = 0;

   protected:
    ~IListener() = default;
  };

  DestroyNotify() = default;
  // A copy takes the other's listeners as they are at the moment.
  DestroyNotify(const DestroyNotify& other) : m_listeners(other.listeners()) {}
  DestroyNotify& operator=(const DestroyNotify& other) {
    if (this == &other) return *this;
    std::vector<IListener*> copy = other.listeners();
    std::lock_guard<std::mutex> g(m_mutex);
    m_listeners.swap(copy);
    return *this;
  }

  // Appends the listener unless it is already there. Always 0. Any thread.
  virtual int AddDestroyNotify(IListener* listener) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
      if (m_listeners[i] == listener) return 0;
    m_listeners.push_back(listener);
    return 0;
  }

  // Removes the first entry equal to the listener, if any. Always 0. Any
  // thread.
  virtual int RemoveDestroyNotify(IListener* listener) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
      if (*it == listener) {
        m_listeners.erase(it);
        break;
      }
    }
    return 0;
  }

  // Tells every listener (NotifyDestroy).
  virtual ~DestroyNotify() { NotifyDestroy(); }

 protected:
  // Tells every listener, in order, from a copy: listeners may add or remove
  // themselves meanwhile without disturbing the walk. An object whose users
  // run on other threads (a render fed by a decoding thread) calls it first
  // in its own destructor: its users let go of it while its members are
  // still whole. Later calls find no listener. The lock is not held while a
  // listener is told.
  void NotifyDestroy() {
    std::vector<IListener*> copy;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      copy.swap(m_listeners);
    }
    for (IListener* l : copy) l->onDestroy(this);
  }

 private:
  std::vector<IListener*> listeners() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_listeners;
  }

  mutable std::mutex m_mutex;
  std::vector<IListener*> m_listeners;  // guarded by m_mutex
};

}  // namespace zmt
}  // namespace qorin
