#pragma once
// The join callbacks of one C adapter (a room's or an importer's).
//
// The object below answers every join that answered 0 once, through its
// listener, in the order the joins were made. So each such join waits here
// for a result of its own: a result still on its way for an earlier join (a
// join a leave cut off, a join that timed out) goes to that join, never to a
// later join's callback. Only the latest join's callback fires: a join made
// before the result replaces the callback of the one before it, whose result
// then reaches the table alone. A join refused at once takes its place back
// and gives the callback it replaced its turn again.
//
// Joins of one object made from two threads at once have no order between
// them; each callback still fires at most once.
#include <cstdint>
#include <deque>

namespace rtcimp {

template <class Callback>
class PendingJoins {
 public:
  using Ticket = uint64_t;

  // Under CApiLock, before the join call: the join's place.
  Ticket addLocked(Callback callback) {
    const Ticket ticket = ++lastTicket_;
    waiting_.push_back(Entry{ticket, callback, firing_});
    firing_ = ticket;
    return ticket;
  }

  // Under CApiLock, after the join call answered other than 0: no result
  // comes for it.
  void refusedLocked(Ticket ticket) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->ticket != ticket) continue;
      if (firing_ == ticket) firing_ = waitingLocked(it->replaced) ? it->replaced : 0;
      waiting_.erase(it);
      return;
    }
  }

  // Under CApiLock, for a join result: the callback that hears it (null:
  // the table alone, a join replaced by a later one or a result no join
  // here waits for).
  Callback takeLocked() {
    if (waiting_.empty()) return nullptr;
    const Entry entry = waiting_.front();
    waiting_.pop_front();
    if (entry.ticket != firing_) return nullptr;
    firing_ = 0;
    return entry.callback;
  }

  // Under CApiLock: the adapter retires, nothing more fires.
  void clearLocked() {
    waiting_.clear();
    firing_ = 0;
  }

 private:
  struct Entry {
    Ticket ticket;
    Callback callback;
    Ticket replaced;  // the join whose callback this one replaced
  };

  bool waitingLocked(Ticket ticket) const {
    for (const Entry& entry : waiting_)
      if (entry.ticket == ticket) return true;
    return false;
  }

  std::deque<Entry> waiting_;
  Ticket firing_ = 0;  // the join whose callback fires; 0 none
  Ticket lastTicket_ = 0;
};

}  // namespace rtcimp
