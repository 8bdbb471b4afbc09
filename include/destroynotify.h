#pragma once
// A list of listeners told when the object dies.
#include <cstddef>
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
  DestroyNotify(const DestroyNotify&) = default;
  DestroyNotify& operator=(const DestroyNotify&) = default;

  // Appends the listener unless it is already there. Always 0.
  virtual int AddDestroyNotify(IListener* listener) {
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
      if (m_listeners[i] == listener) return 0;
    m_listeners.push_back(listener);
    return 0;
  }

  // Removes the first entry equal to the listener, if any. Always 0.
  virtual int RemoveDestroyNotify(IListener* listener) {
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
  // still whole. Later calls find no listener.
  void NotifyDestroy() {
    std::vector<IListener*> copy;
    copy.swap(m_listeners);
    for (IListener* l : copy) l->onDestroy(this);
  }

 private:
  std::vector<IListener*> m_listeners;
};

}  // namespace zmt
}  // namespace qorin
