#pragma once
// The ledger of a schedule's calls that answered 0 and owe one outcome
// (zmtcallbacks.h, "Every accepted call is answered once"), against the
// outcomes its listeners heard.
//
// An outcome goes to one listener (a road: alice's video listener, the live
// service's listener, ...). The one exception the header makes is a listener
// let go of: replaced or cleared by setListener, or its object ended (a
// release, the engine's uninit). The schedule marks each such step on the
// road (letGo, with whether a listener is set after it) before it makes it;
// a call is exempt when its road was let go of between its start and the
// check, or had no listener when it was made. An end made while other
// threads are inside the object's calls is marked once more after it has
// returned: a call under way beside it may have answered 0 before the end
// was decided, and is exempt as one made before it. A call a callback makes
// on an object released meanwhile answers 1015 and owes nothing.
//
// Calls with a call id of their own (a request's) are checked one by one:
// no id is heard twice, and every id owed and not exempt is heard. The
// others are counted by their outcome's name and what it names (a camera,
// a stream, a user, an operation: the id its report carries, "" for none):
// for each, the outcomes heard since the road was last let go of are at
// least the calls not exempt, and all the outcomes heard are at most all
// the calls (each call is reported at most once). So a call reported twice
// does not make up for another call's outcome never heard, unless both
// name the same thing. A call whose outcome is reported only when it fails
// (the broadcaster's) owes at most one (mayOwe).
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace stress {

class OutcomeLedger {
 public:
  // Before a call of road: the token to give owed().
  uint64_t begin(const std::string& road) {
    std::lock_guard<std::mutex> g(mutex_);
    return roads_[road].lettings;
  }
  // The call answered 0: it owes the outcome named what, about id.
  void owed(const std::string& road, uint64_t token, const std::string& what, const std::string& id = "") {
    std::lock_guard<std::mutex> g(mutex_);
    Road& r = roads_[road];
    Count& c = r.counts[key(what, id)];
    ++c.owed;
    if (r.lettings == token && r.listening) ++c.strict;
  }
  // The call answered 0: it owes at most one outcome named what, about id
  // (reported only when it fails).
  void mayOwe(const std::string& road, const std::string& what, const std::string& id = "") {
    std::lock_guard<std::mutex> g(mutex_);
    ++roads_[road].counts[key(what, id)].owed;
  }
  // The same for a call that gave out id (not 0) to its answer.
  void owedId(const std::string& road, uint64_t token, unsigned int id) {
    std::lock_guard<std::mutex> g(mutex_);
    Road& r = roads_[road];
    ++r.idsOwed;
    if (r.lettings == token && r.listening) r.ids.insert(id);
  }
  // A request of road, made by f, that gives out callId (a call id for its
  // answer; 0 asks for none): owes its answer when it answers 0 with an id.
  template <class F>
  int request(const std::string& road, unsigned int& callId, F&& f) {
    const uint64_t token = begin(road);
    const int rv = std::forward<F>(f)();
    if (rv == 0 && callId != 0) owedId(road, token, callId);
    return rv;
  }
  // The outcome what, about id, reached road's listener.
  void heard(const std::string& road, const std::string& what, const std::string& id = "") {
    std::lock_guard<std::mutex> g(mutex_);
    Count& c = roads_[road].counts[key(what, id)];
    ++c.heard;
    ++c.heardSince;
  }
  // The answer with id reached road's listener (an id 0 names no call).
  void heardId(const std::string& road, const std::string& what, unsigned int id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> g(mutex_);
    if (++roads_[road].heardIds[id] == 2) twice_ += road + " " + what + " id " + std::to_string(id) + "; ";
  }
  // Before a step that lets go of road's listener (setListener, the end of
  // its object); listening: a listener is set after it.
  void letGo(const std::string& road, bool listening = true) {
    std::lock_guard<std::mutex> g(mutex_);
    Road& r = roads_[road];
    ++r.lettings;
    r.listening = listening;
    for (auto& [what, c] : r.counts) {
      c.strict = 0;
      c.heardSince = 0;
    }
    r.ids.clear();
  }

  // Counts the calls of road named what (about id), but leaves them out of
  // check() (printed by summary() all the same).
  void leaveUnchecked(const std::string& road, const std::string& what, const std::string& id = "") {
    std::lock_guard<std::mutex> g(mutex_);
    unchecked_.insert(road + " " + key(what, id));
  }

  // Checks the calls of road named what (about id) for their outcomes
  // heard, but not for outcomes beyond the calls: some come without a call
  // of the test (printed by summary() all the same).
  void allowUncalled(const std::string& road, const std::string& what, const std::string& id = "") {
    std::lock_guard<std::mutex> g(mutex_);
    uncalled_.insert(road + " " + key(what, id));
  }

  // "" when every call is answered once as above; else what was not.
  std::string check() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::string out = twice_.empty() ? "" : "heard twice: " + twice_;
    for (const auto& [name, r] : roads_) {
      for (unsigned int id : r.ids)
        if (!r.heardIds.count(id)) out += name + " id " + std::to_string(id) + " never answered; ";
      for (const auto& [what, c] : r.counts) {
        if (unchecked_.count(name + " " + what)) continue;
        if (c.heardSince < c.strict)
          out += name + " " + what + ": " + std::to_string(c.strict) + " owed since the listener was last let go of, " +
                 std::to_string(c.heardSince) + " heard; ";
        if (c.heard > c.owed && !uncalled_.count(name + " " + what))
          out += name + " " + what + ": " + std::to_string(c.heard) + " heard for " + std::to_string(c.owed) +
                 " calls; ";
      }
    }
    return out;
  }
  // "road what owed/heard, ..., road requests owed/heard" for the log.
  std::string summary() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::string out;
    for (const auto& [name, r] : roads_) {
      for (const auto& [what, c] : r.counts)
        out += (out.empty() ? "" : ", ") + name + " " + what + " " + std::to_string(c.owed) + "/" +
               std::to_string(c.heard);
      if (r.idsOwed > 0 || !r.heardIds.empty())
        out += (out.empty() ? "" : ", ") + name + " requests " + std::to_string(r.idsOwed) + "/" +
               std::to_string(r.heardIds.size());
    }
    return out;
  }

 private:
  static std::string key(const std::string& what, const std::string& id) {
    return id.empty() ? what : what + " " + id;
  }
  struct Count {
    int owed = 0;       // calls answered 0
    int strict = 0;     // of them, made since the listener was last let go of
    int heard = 0;      // outcomes heard
    int heardSince = 0;  // of them, since the listener was last let go of
  };
  struct Road {
    uint64_t lettings = 0;
    bool listening = true;
    int idsOwed = 0;
    std::map<std::string, Count> counts;
    std::set<unsigned int> ids;  // owed, not exempt
    std::map<unsigned int, int> heardIds;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Road> roads_;
  std::set<std::string> unchecked_;
  std::set<std::string> uncalled_;
  std::string twice_;
};

}  // namespace stress
