#pragma once
// Parts of a random-schedule stress test: the seeds it runs (fixed by
// default, set from the environment), a small seeded generator, the test's
// own hold on an SDK object that several threads call and one of them may
// end (without any of them waiting for another), and a thread that moves the
// manual clock with real time.
//
// Environment: ZMT_STRESS_SEED=S runs the schedules from seed S on (one
// unless ZMT_STRESS_SCHEDULES says more); ZMT_STRESS_SCHEDULES=N runs N
// schedules (from the first of the fixed list, or from S);
// ZMT_STRESS_LOG=1 leaves the SDK's log on standard error;
// ZMT_STRESS_LOG_DIR=DIR writes each schedule's SDK log at INFO to a file of
// its own in DIR, DIR/<kind>-seed<S>-pid<P>.log (named on standard error
// when the schedule fails), so that a failure found once tells its cause:
// stressLogFile();
// ZMT_STRESS_RELEASE_UNDER_CALLS=0 makes the releases of a room, an easy
// room, the broadcaster, an importer and the cloud services wait for a
// moment when no other thread of the test is inside their calls, instead of
// coming whoever is (Held::endUnderCalls, the default):
// stressReleasesUnderCalls().
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mainloop.h"
#include "zmtcommon/callhold.h"

namespace zmttest {

// The seeds of a test's schedules: defaults unless the environment says
// otherwise (see above).
inline std::vector<uint64_t> stressSeeds(const std::vector<uint64_t>& defaults) {
  const char* seed = std::getenv("ZMT_STRESS_SEED");
  const char* count = std::getenv("ZMT_STRESS_SCHEDULES");
  const long n = count && *count ? std::strtol(count, nullptr, 10) : 0;
  if (seed && *seed) {
    const uint64_t first = std::strtoull(seed, nullptr, 10);
    std::vector<uint64_t> out;
    for (long i = 0; i < (n > 0 ? n : 1); ++i) out.push_back(first + static_cast<uint64_t>(i));
    return out;
  }
  if (n <= 0) return defaults;
  std::vector<uint64_t> out;
  const uint64_t first = defaults.empty() ? 1 : defaults.front();
  for (long i = 0; i < n; ++i) out.push_back(first + static_cast<uint64_t>(i));
  return out;
}

// The file of the schedule of kind and seed for the SDK's log at INFO, in
// the folder ZMT_STRESS_LOG_DIR names (made if missing); "" when unset.
inline std::string stressLogFile(const std::string& kind, uint64_t seed) {
  const char* dir = std::getenv("ZMT_STRESS_LOG_DIR");
  if (!dir || !*dir) return std::string();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::string name = kind;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return std::string(dir) + "/" + name + "-seed" + std::to_string(seed) + "-pid" + std::to_string(::getpid()) + ".log";
}

// Whether a schedule releases a room, an easy room, the broadcaster, an
// importer or a cloud service while other threads of the test (the
// application's as well as callbacks) are inside its calls, as the
// headers let a release overlap calls under way (see above; on unless
// ZMT_STRESS_RELEASE_UNDER_CALLS=0). The other ends (a leave, the engine's
// uninit and release) are made so always.
inline bool stressReleasesUnderCalls() {
  const char* text = std::getenv("ZMT_STRESS_RELEASE_UNDER_CALLS");
  return !(text && *text == '0');
}

// One value from two (splitmix64 of their mix): the seed of one thread or
// one callback's draw, from the schedule's seed and what names it.
inline uint64_t mixSeed(uint64_t a, uint64_t b) {
  uint64_t z = a + 0x9E3779B97F4A7C15ull * (b + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline uint64_t hashText(const char* text) {
  uint64_t h = 1469598103934665603ull;
  for (; text && *text; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
  return h;
}

// A seeded generator for one thread (not shared).
class StressRandom {
 public:
  explicit StressRandom(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return mixSeed(state_, 0);
  }
  // 0 .. n-1 (0 for n <= 0).
  int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

// Whether this thread is one of a schedule's application threads (not a
// render or listener call of the SDK, nor the test's own thread).
inline bool& onApplicationThread() {
  thread_local bool application = false;
  return application;
}

// The state of the hold whose use this application thread is inside (the
// innermost), for goesOn(); null outside uses.
inline const std::atomic<int>*& applicationUseOnThisThread() {
  thread_local const std::atomic<int>* state = nullptr;
  return state;
}

// A hold's state bit: no call starts (see Held).
constexpr int kHeldClosed = 1 << 28;

// Inside a use on an application thread: whether the use's next call may
// start, i.e. no end of the object has begun since the use came in (see
// Held). Always true elsewhere: a render or listener call under way at an
// end may go on calling the ended object until it returns.
inline bool goesOn() {
  const std::atomic<int>* state = applicationUseOnThisThread();
  return !state || !(state->load() & kHeldClosed);
}

// The draws of the pauses at calls' entries of this application thread (see
// EntryPauses); null: it does not pause.
inline StressRandom*& entryPauseDraws() {
  thread_local StressRandom* draws = nullptr;
  return draws;
}

// While it lives, an application thread inside a use (see Held) that has
// entry pause draws pauses at the entry of an SDK call now and then, before
// the call has read anything of its object (CallHold's hook): for a moment
// (a yield, or up to 2 ms), while an end may begin on another thread.
class EntryPauses {
 public:
  EntryPauses() { rtcimp::CallHold::setEnteredHook(&pause); }
  ~EntryPauses() { rtcimp::CallHold::setEnteredHook(nullptr); }
  EntryPauses(const EntryPauses&) = delete;
  EntryPauses& operator=(const EntryPauses&) = delete;

 private:
  static void pause(const void*) {
    StressRandom* draws = entryPauseDraws();
    if (!draws || !applicationUseOnThisThread() || !draws->chance(5)) return;
    const int us = draws->between(0, 2000);
    if (us < 100) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
  }
};

// The test's hold on one SDK object that several test threads call and any
// of them may end (a release, an uninit) or obtain again (a getter). A call
// finds the object there and not being ended, or does not make its call.
// Each object obtained gets a generation of its own.
//
// An end comes in two kinds. end() (and close()) is made only when nobody
// of the test is inside a call of the object, or is not made.
// endUnderCalls() (and closeUnderCalls()) is made at once, whoever is
// inside the object's calls, and waits for nobody: render and listener
// calls of the SDK as well as the application's threads. The headers let
// both go on: a call under way on another thread when the end comes
// finishes first or in the object's memory, answering its own result or
// 1015, and a render or listener call under way at the end may go on
// calling the ended object until it returns (zmtcallbacks.h). So an
// application thread's use (several calls) starts no call once an end has
// begun: each of its calls after the first asks goesOn() first. The first
// call of a use, and each later one, starts right after the hold let it in
// or goesOn() answered, and an end may begin in that moment, or while the
// call stands at its entry in the SDK before it has read anything of its
// object: the call's thread pauses there at random (EntryPauses below), so
// that ends meet calls at their entry as well as inside them. The object's
// memory outlives its end by the released-memory grace (5 s of the clock,
// which ClockPacer keeps at real time), far beyond any such pause.
// No call of the test starts once the end has begun, but from a render or
// listener call that was under way at its release (keep() and useKept()
// below), and the hold is empty once the end has returned and the last
// call that was in has left.
template <class T>
class Held {
 public:
  // What a render or listener call found in the hold (keep): the object and
  // its generation; no object when the hold was empty or being ended.
  struct Kept {
    T* object = nullptr;
    uint64_t generation = 0;
  };

  // Runs f(object, generation) while the object is there; false when not.
  template <class F>
  bool use(F&& f) {
    int s = state_.load();
    do {
      if (s < 0 || (s & kClosed)) return false;
    } while (!state_.compare_exchange_weak(s, s + 1));
    const std::atomic<int>* outer = applicationUseOnThisThread();
    if (onApplicationThread()) applicationUseOnThisThread() = &state_;
    std::forward<F>(f)(object_.load(), generation_.load());
    applicationUseOnThisThread() = outer;
    if (state_.fetch_sub(1) - 1 == kClosed) finish();
    return true;
  }
  // For a render or listener call: the object there now, for useKept in the
  // same call.
  Kept keep() {
    Kept kept;
    use([&](T* object, uint64_t generation) { kept = {object, generation}; });
    return kept;
  }
  // Runs f(object, generation) on what the same render or listener call
  // kept: as use() while that generation is still held; once a release
  // (end, endUnderCalls) has ended it and returned, at once, since the
  // headers let a callback that was under way at the release (the one that
  // released it included) go on calling the released object until it
  // returns, answered as released (zmtcallbacks.h). Not run (false) when the
  // generation went otherwise (the engine's uninit: its objects are dead
  // once it has returned) or is being released.
  template <class F>
  bool useKept(const Kept& kept, F&& f) {
    if (!kept.object) return false;
    if (wasReleased(kept)) {
      ++releasedCalls_;
      std::forward<F>(f)(kept.object, kept.generation);
      return true;
    }
    bool ran = false;
    use([&](T* object, uint64_t generation) {
      if (generation != kept.generation) return;
      ran = true;
      std::forward<F>(f)(object, generation);
    });
    return ran;
  }
  // Whether a release of the test ended what was kept (and has returned).
  bool wasReleased(const Kept& kept) const { return kept.object && released(kept.generation); }
  // Whether a release of the test ended generation (and has returned).
  bool released(uint64_t generation) const { return generation != 0 && released_.load() == generation; }
  // How many calls useKept made on a released object.
  int releasedCalls() const { return releasedCalls_.load(); }

  // Ends the object when nobody is inside a call of it: takes it out, runs
  // end(object) and leaves the hold empty. False (end not run) otherwise.
  template <class F>
  bool end(F&& endFn) {
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, kBusy)) return false;
    T* object = object_.exchange(nullptr);
    std::forward<F>(endFn)(object);
    released_.store(generation_.load());
    state_.store(kEmpty);
    return true;
  }
  // Ends the object whoever is inside its calls (see above): end(object)
  // runs at once; false (end not run) when the hold is empty, busy or
  // being ended.
  template <class F>
  bool endUnderCalls(F&& endFn) {
    if (!closeUnderCalls(false)) return false;
    std::forward<F>(endFn)(object_.load());
    released_.store(generation_.load());
    forget();
    return true;
  }
  // A release as the schedule makes them (stressReleasesUnderCalls):
  // endUnderCalls, or end.
  template <class F>
  bool release(F&& endFn) {
    return stressReleasesUnderCalls() ? endUnderCalls(std::forward<F>(endFn)) : end(std::forward<F>(endFn));
  }
  // Fills an empty hold with get() (null leaves it empty). False when it was
  // not empty.
  template <class F>
  bool fill(F&& get) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kBusy)) return false;
    T* object = std::forward<F>(get)();
    object_.store(object);
    if (object) generation_.fetch_add(1);
    state_.store(object ? 0 : kEmpty);
    return true;
  }
  // For an end of several objects at once (the engine's uninit): closes the
  // hold if nobody uses it (empty or not); reopen() or forget() after.
  bool close() {
    int s = state_.load();
    if (s != 0 && s != kEmpty) return false;
    if (!state_.compare_exchange_strong(s, kBusy)) return false;
    closedFrom_ = s;
    return true;
  }
  // The same whoever is inside its calls (see above): no call starts from
  // now on, the calls in finish, nobody is waited for. False when the hold
  // is busy or closed already (or empty, unless orEmpty).
  bool closeUnderCalls(bool orEmpty = true) {
    int s = state_.load();
    do {
      if (s == kEmpty && orEmpty) {
        if (state_.compare_exchange_strong(s, kBusy)) {
          closedFrom_ = kEmpty;
          return true;
        }
        continue;
      }
      if (s < 0 || (s & kClosed)) return false;
    } while (!state_.compare_exchange_weak(s, s | kClosed | kEnding));
    closedFrom_ = 0;
    return true;
  }
  void reopen() {
    if (closedFrom_ == kEmpty) {
      state_.store(kEmpty);
      return;
    }
    const int s = state_.load();
    if (closedFrom_ == 0 && s >= 0 && (s & kClosed)) {
      state_.fetch_and(~(kClosed | kEnding));
      return;
    }
    state_.store(closedFrom_);
  }
  // The object ended with something else (the engine's uninit), or by
  // endUnderCalls: empty now, or once the last call in has left.
  void forget() {
    int s = state_.load();
    if (s >= 0 && (s & kClosed)) {
      if (state_.fetch_and(~kEnding) == (kClosed | kEnding)) finish();
      return;
    }
    object_.store(nullptr);
    state_.store(kEmpty);
  }
  // The object when nobody may end it (the test's own thread, with the
  // schedule's threads stopped); null when empty.
  T* get() const { return object_.load(); }
  uint64_t generation() const { return generation_.load(); }

 private:
  static constexpr int kEmpty = -1;
  static constexpr int kBusy = -2;
  // With the count of calls in: no call starts (kClosed), and the end has
  // not returned yet (kEnding).
  static constexpr int kClosed = kHeldClosed;
  static constexpr int kEnding = 1 << 27;
  // The last of the end and the calls in empties the hold.
  void finish() {
    object_.store(nullptr);
    state_.store(kEmpty);
  }
  // >= 0: there, with that many calls in (and the flags above); kEmpty;
  // kBusy: being ended, filled or closed.
  std::atomic<int> state_{kEmpty};
  std::atomic<T*> object_{nullptr};
  std::atomic<uint64_t> generation_{0};
  // The generation the test's last release ended (generations start at 1).
  std::atomic<uint64_t> released_{0};
  std::atomic<int> releasedCalls_{0};
  int closedFrom_ = kEmpty;
};

// Closes every hold or none (see Held::close).
template <class... H>
bool closeAll(H&... holds) {
  bool closed[sizeof...(H)] = {};
  bool all = true;
  size_t i = 0;
  ((all = all && (closed[i++] = holds.close())), ...);
  if (all) return true;
  i = 0;
  ((closed[i++] ? holds.reopen() : void()), ...);
  return false;
}

// The same, whoever is inside the objects' calls (Held::closeUnderCalls).
template <class... H>
bool closeAllUnderCalls(H&... holds) {
  bool closed[sizeof...(H)] = {};
  bool all = true;
  size_t i = 0;
  ((all = all && (closed[i++] = holds.closeUnderCalls())), ...);
  if (all) return true;
  i = 0;
  ((closed[i++] ? holds.reopen() : void()), ...);
  return false;
}

// Moves the manual clock on with real time, never ahead of it, in 20 ms
// steps from a thread of its own while the object lives: captures, mixer,
// playout and the SDK's timers run at the pace they would on the system
// clock, whatever the test's threads do meanwhile.
class ClockPacer {
 public:
  explicit ClockPacer(ManualClockScope* clock) : clock_(clock), thread_([this] { run(); }) {}
  ~ClockPacer() {
    stop_ = true;
    thread_.join();
  }
  ClockPacer(const ClockPacer&) = delete;
  ClockPacer& operator=(const ClockPacer&) = delete;

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    int64_t moved = 0;
    while (!stop_.load()) {
      const int64_t real =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      while (moved + 20 <= real) {
        clock_->advanceMs(20);
        moved += 20;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ManualClockScope* clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zmttest
