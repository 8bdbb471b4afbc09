#pragma once
// The one recorder of what listeners, sinks and callbacks receive: a
// thread-safe list of events that tests read and wait on.
#include <functional>
#include <mutex>
#include <vector>

#include "wait.h"

namespace zmttest {

template <class Event>
class Recorder {
 public:
  using Match = std::function<bool(const Event&)>;

  void add(const Event& e) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(e);
  }
  std::vector<Event> all() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  std::vector<Event> where(const Match& match) const {
    std::vector<Event> out;
    for (const Event& e : all())
      if (match(e)) out.push_back(e);
    return out;
  }
  size_t size() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_.size();
  }
  size_t count(const Match& match) const { return where(match).size(); }
  // The newest event; none before the first.
  Event lastOr(const Event& none) const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_.empty() ? none : events_.back();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    events_.clear();
  }
  // Waits (zmttest::waitUntil) until n events match; all events with no match.
  bool waitCount(size_t n, const Match& match = nullptr, int timeoutMs = 5000) const {
    return waitUntil([&] { return (match ? count(match) : size()) >= n; }, timeoutMs);
  }
  // The n-th (1-based) matching event once it has arrived; a default Event
  // when the wait fails.
  Event waitNth(size_t n, const Match& match = nullptr, int timeoutMs = 5000) const {
    if (!waitCount(n, match, timeoutMs)) return Event();
    std::vector<Event> got = match ? where(match) : all();
    return got.size() >= n ? got[n - 1] : Event();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace zmttest
