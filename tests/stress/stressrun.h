#pragma once
// One random schedule of calls into one kind of SDK object.
//
// A kind's test fills a table of actions (each a call, or a few, of the
// object's public surface, release, leave, join and uninit among them) and
// lets three kinds of thread draw from it at random: the application's own
// threads (runApp), and every render call and listener call of the kind
// (callback: with some chance a burst of actions inside that call, often
// opened by a teardown or a join). Nothing holds a thread: the application's
// threads pause at random for a few milliseconds (between calls, and now and
// then at a call's entry: zmttest::EntryPauses), the callbacks do not
// pause, and the test's hold on the objects (zmttest::Held) makes no
// callback wait (an application thread's end waits for the other
// application threads' calls of the object to finish).
//
// Every action is registered with the call watch for its length: one that
// does not return within the bound ends the program with the seed, the kind,
// the action, where it was made from and every thread's stack. Every draw is
// seeded from the schedule's seed (an application thread's by its number, a
// callback's by its name and the count of callbacks so far), and the seed is
// printed before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "callwatch.h"
#include "stressschedule.h"
#include "waitlimits.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/threadwait.h"

namespace stress {

using zmttest::StressRandom;

// Real time one call may take before the watch ends the program: far above
// any honest wait of the SDK (a leave's flush is bounded by a second, a
// request by 5 s, an engine's uninit finishes a few such); a plain build's,
// which the watch and the waits scale for the sanitizers.
constexpr int kCallBoundMs = 30000;

// The last warnings and errors of the SDK's log (which the schedules keep
// off standard error: calls refused in the wrong state log by the hundred).
class LogTail : public rtcbase::LogSink {
 public:
  LogTail() { rtcbase::RtLogMessage::AddLogSink(this); }
  void OnLogMessage(int severity, const std::string& text) override {
    if (severity < rtcbase::LS_WARNING) return;
    std::lock_guard<std::mutex> g(mutex_);
    lines_[next_++ % kLines] = text;
  }
  void print() {
    std::lock_guard<std::mutex> g(mutex_);
    std::fprintf(stderr, "the SDK's last warnings and errors:\n");
    for (size_t i = next_ > kLines ? next_ - kLines : 0; i < next_; ++i)
      std::fprintf(stderr, "  %s\n", lines_[i % kLines].c_str());
  }

 private:
  static constexpr size_t kLines = 40;
  std::mutex mutex_;
  std::string lines_[kLines];
  size_t next_ = 0;
};

// The process's one tail of the log.
inline LogTail& logTail() {
  static auto* tail = new LogTail();
  return *tail;
}

// The process's one call watch, which prints the log's tail in its report.
inline zmttest::CallWatch& watch() {
  static auto* w = [] {
    logTail();
    auto* watch = new zmttest::CallWatch(kCallBoundMs);
    watch->setOnReport([] { logTail().print(); });
#if !defined(ZMT_TESTS_UNDER_ASAN) && !defined(__SANITIZE_THREAD__)
    // The sanitizers report a crash themselves.
    watch->reportCrashes();
#endif
    return watch;
  }();
  return *w;
}

// Real time the application's threads of one schedule run.
constexpr int kScheduleMs = 5000;

enum class From { kApp, kRender, kListener };

// The burst of actions a render or listener call runs on this thread (each
// burst a number of its own); 0 outside bursts (the application's threads).
inline uint64_t& burstOnThisThread() {
  thread_local uint64_t burst = 0;
  return burst;
}

// Where an action runs and its generator.
struct Ctx {
  StressRandom rng;
  From from;
  const char* where;
};

struct Action {
  const char* name;
  int weight;
  // An opener (a call whose order against the calls after it matters:
  // leave, release, join, uninit) may open a callback's burst, drawn among
  // the openers by this weight; 0 for the other actions.
  int openerWeight;
  std::function<void(Ctx&)> run;
};

class Schedule {
 public:
  Schedule(const char* kind, uint64_t seed) : kind_(kind), seed_(seed) {
    std::fprintf(stderr, "stress %s: seed %llu (ZMT_STRESS_SEED=%llu repeats it)\n", kind,
                 static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::fflush(stderr);
    watch().setSubject(std::string("kind ") + kind + ", seed " + std::to_string(seed));
    // The SDK's log on standard error only when asked (ZMT_STRESS_LOG=1).
    const char* log = std::getenv("ZMT_STRESS_LOG");
    rtcbase::RtLogMessage::setStderrEnabled(log && *log == '1');
    // The whole of this schedule's log at INFO in a file of its own when
    // asked (ZMT_STRESS_LOG_DIR), until the schedule's end.
    logFile_ = zmttest::stressLogFile(kind, seed);
    if (!logFile_.empty()) {
      severityBefore_ = rtcbase::RtLogMessage::minSeverity();
      if (!rtcbase::RtLogMessage::setLogFile("info", logFile_)) {
        std::fprintf(stderr, "stress %s: cannot write the SDK's log to %s\n", kind, logFile_.c_str());
        logFile_.clear();
      }
    }
  }
  // A schedule that failed a check prints the log's tail with its seed (and
  // where its whole log is, when written).
  ~Schedule() {
    stop();
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "stress %s: seed %llu failed\n", kind_, static_cast<unsigned long long>(seed_));
      logTail().print();
      if (!logFile_.empty()) std::fprintf(stderr, "stress %s: the SDK's log at INFO: %s\n", kind_, logFile_.c_str());
    }
    if (!logFile_.empty()) {
      rtcbase::RtLogMessage::closeLogFile();
      rtcbase::RtLogMessage::setMinSeverity(severityBefore_);
    }
  }

  void add(const char* name, int weight, std::function<void(Ctx&)> run) {
    actions_.push_back({name, weight, 0, std::move(run)});
  }
  // weight among all actions, openerWeight among the openers.
  void addOpener(const char* name, int weight, int openerWeight, std::function<void(Ctx&)> run) {
    actions_.push_back({name, weight, openerWeight, std::move(run)});
  }

  // Inside a render or listener call named where (a literal): while the
  // schedule acts, with percent chance, a burst of one to maxCalls actions.
  // Some bursts (most of a render's, a few of a listener's) open with an
  // opener (a leave, say) and go on with the calls that are not (what comes
  // after a leave made there); the others draw from every action.
  void callback(From from, const char* where, int percent, int maxCalls = 5) {
    if (!acting_.load()) return;
    Ctx ctx{StressRandom(zmttest::mixSeed(seed_, zmttest::hashText(where) + draws_.fetch_add(1))), from, where};
    if (!ctx.rng.chance(percent)) return;
    ++bursts_;
    static std::atomic<uint64_t> lastBurst{0};
    const uint64_t outer = burstOnThisThread();
    burstOnThisThread() = ++lastBurst;
    const int calls = ctx.rng.between(1, maxCalls);
    const bool opened = ctx.rng.chance(from == From::kRender ? 60 : 15);
    for (int i = 0; i < calls && acting_.load(); ++i)
      perform(pick(ctx.rng, !opened ? Draw::kAny : i == 0 ? Draw::kOpener : Draw::kOther), ctx);
    burstOnThisThread() = outer;
  }

  // What the application does in a listener call whatever the schedule
  // draws (show what was announced, say), under the watch as an action.
  void habit(const char* name, const char* where, const std::function<void()>& fn) {
    if (!acting_.load()) return;
    zmttest::CallWatch::Call call(watch(), name, where);
    ++performed_;
    fn();
  }

  // Runs the application's threads for ms of real time: each makes calls
  // with pauses of 0 to pauseMs between them. Meanwhile pump runs on the
  // caller's thread (the main thread's pump: listener calls arrive there).
  // Returns once every application thread has ended.
  void runApp(int threads, int ms, int pauseMs, const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::atomic<int> running{threads};
    std::vector<std::thread> all;
    const zmttest::EntryPauses entryPauses;
    for (int t = 0; t < threads; ++t) {
      all.emplace_back([this, t, pauseMs, deadline, &running] {
        static const char* const names[] = {"application thread 0", "application thread 1", "application thread 2",
                                            "application thread 3", "application thread 4", "application thread 5"};
        Ctx ctx{StressRandom(zmttest::mixSeed(seed_, 1000 + t)), From::kApp, names[t % 6]};
        StressRandom entryDraws(zmttest::mixSeed(seed_, 2000 + t));
        zmttest::entryPauseDraws() = &entryDraws;
        zmttest::onApplicationThread() = true;
        while (std::chrono::steady_clock::now() < deadline) {
          perform(pick(ctx.rng, Draw::kAny), ctx);
          std::this_thread::sleep_for(std::chrono::milliseconds(ctx.rng.between(0, pauseMs)));
        }
        zmttest::entryPauseDraws() = nullptr;
        --running;
      });
    }
    while (running.load() > 0) pump();
    for (std::thread& t : all) t.join();
  }

  // Callbacks act from now on (not while the test sets the kind up); no
  // action is added after.
  void start() {
    counts_.reset(new std::atomic<int>[actions_.size()]());
    acting_ = true;
  }
  // No callback acts from now on (those acting finish their burst).
  void stop() { acting_ = false; }
  bool acting() const { return acting_.load(); }
  uint64_t seed() const { return seed_; }
  const char* kind() const { return kind_; }
  int bursts() const { return bursts_.load(); }
  int performed() const { return performed_.load(); }
  // Prints how many of each action were performed.
  void printCounts() const { std::fprintf(stderr, "stress %s: calls made: %s\n", kind_, counts().c_str()); }
  // "name count, ..." of the actions performed, most first.
  std::string counts() const {
    std::vector<std::pair<int, const char*>> all;
    for (size_t i = 0; counts_ && i < actions_.size(); ++i) all.push_back({counts_[i].load(), actions_[i].name});
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string out;
    for (const auto& [n, name] : all) out += (out.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
    return out;
  }

  // Runs one step of the test's own thread under the call watch (the checks
  // after the schedule: they must return within the bound too).
  template <class F>
  auto watched(const char* what, F&& f) {
    zmttest::CallWatch::Call call(watch(), what, "the test's thread");
    return std::forward<F>(f)();
  }

 private:
  enum class Draw { kAny, kOpener, kOther };
  static int weightOf(const Action& a, Draw d) {
    switch (d) {
      case Draw::kOpener: return a.openerWeight;
      case Draw::kOther: return a.openerWeight > 0 ? 0 : a.weight;
      default: return a.weight;
    }
  }
  const Action& pick(StressRandom& rng, Draw d) {
    int total = 0;
    for (const Action& a : actions_) total += weightOf(a, d);
    int r = rng.below(total);
    for (const Action& a : actions_) {
      if (r < weightOf(a, d)) return a;
      r -= weightOf(a, d);
    }
    return actions_.front();
  }
  void perform(const Action& a, Ctx& ctx) {
    zmttest::CallWatch::Call call(watch(), a.name, ctx.where);
    ++performed_;
    if (counts_) ++counts_[&a - actions_.data()];
    a.run(ctx);
  }

  const char* kind_;
  const uint64_t seed_;
  // The file of this schedule's SDK log ("" when none is written), and the
  // lowest severity logged before it.
  std::string logFile_;
  int severityBefore_ = 0;
  std::vector<Action> actions_;
  std::atomic<bool> acting_{false};
  std::atomic<uint64_t> draws_{0};
  std::atomic<int> bursts_{0};
  std::atomic<int> performed_{0};
  std::unique_ptr<std::atomic<int>[]> counts_;
};

// The calls of one hold made by a schedule's actions. On the application's
// threads each is a use of the hold. Inside a callback's burst the first
// call keeps the object it finds (Held::keep), and the burst's later calls
// go to that same object (Held::useKept): also once a release, the burst's
// own or another thread's, has ended it, as the headers let a callback
// under way at the release go on calling the released object until it
// returns; those calls answer as released (1015, isWorking false) and owe
// no outcome.
template <class T>
class BurstCalls {
 public:
  explicit BurstCalls(zmttest::Held<T>& hold) : hold_(hold), id_(nextId()) {}

  // Runs f(object, generation) as above; false when not run.
  template <class F>
  bool operator()(F&& f) {
    const uint64_t burst = burstOnThisThread();
    if (burst == 0) return hold_.use(f);
    Slot& s = slot();
    if (s.burst != burst || !s.kept.object) s = {burst, hold_.keep()};
    if (hold_.useKept(s.kept, f)) return true;
    // What was kept went otherwise (the engine's uninit) or is being
    // released: what the hold has now.
    s = {burst, hold_.keep()};
    return hold_.useKept(s.kept, f);
  }
  // What this burst kept (no object outside bursts or when it found none).
  typename zmttest::Held<T>::Kept kept() {
    const uint64_t burst = burstOnThisThread();
    if (burst == 0) return {};
    Slot& s = slot();
    if (s.burst != burst || !s.kept.object) s = {burst, hold_.keep()};
    return s.kept;
  }

 private:
  struct Slot {
    uint64_t burst = 0;
    typename zmttest::Held<T>::Kept kept;
  };
  static uint64_t nextId() {
    static std::atomic<uint64_t> ids{1};
    return ids++;
  }
  // This thread's slot for this hold (a thread's slots of holds gone are
  // never looked at again).
  Slot& slot() {
    thread_local std::map<uint64_t, Slot> slots;
    return slots[id_];
  }

  zmttest::Held<T>& hold_;
  const uint64_t id_;
};

// The calls of one action, one after another while the use they run in
// goes on: an application thread's use starts no call once an end of its
// object has begun (zmttest::goesOn); a callback's makes them all.
template <class... F>
void callsInTurn(F&&... calls) {
  ((zmttest::goesOn() ? void(calls()) : void()), ...);
}

// Answers a schedule checks as it goes, from any thread: each wrong one is
// noted for the test's thread, which reports them after the schedule.
class AnswerChecks {
 public:
  // Notes what unless ok.
  void expect(bool ok, const std::string& what) {
    ++checked_;
    if (ok) return;
    std::lock_guard<std::mutex> g(mutex_);
    if (++wrongCount_ <= 20) wrong_ += what + "; ";
  }
  template <class A, class B>
  void expectEq(const A& expected, const B& actual, const std::string& what) {
    expect(expected == actual, what + ": " + text(actual) + " (expected " + text(expected) + ")");
  }
  int checked() const { return checked_.load(); }
  // "" when every answer was right; else the first wrong ones.
  std::string wrong() const {
    std::lock_guard<std::mutex> g(mutex_);
    return wrongCount_ == 0 ? "" : std::to_string(wrongCount_) + " wrong: " + wrong_;
  }

 private:
  template <class V>
  static std::string text(const V& v) {
    if constexpr (std::is_convertible_v<V, std::string>) {
      return std::string(v);
    } else {
      return std::to_string(v);
    }
  }
  std::atomic<int> checked_{0};
  mutable std::mutex mutex_;
  int wrongCount_ = 0;
  std::string wrong_;
};

// The order oracle of sends: a send made after a leave on the same thread,
// with no join started anywhere from that leave's start to the send's end,
// runs after the leave (every call made after a queued one runs after it),
// so it never reaches a member who stays in the room. The sends are tagged;
// what must not arrive is checked against what a witness received.
class AfterLeave {
 public:
  AfterLeave() : id_(nextId()) {}

  // Around every call that may join (join, reJoin, an obtain that joins).
  void joinStarted() {
    ++started_;
    local().valid = false;
  }
  void joinEnded() { ++ended_; }

  // Before a leave (or release) of the object's generation gen: a token
  // for left().
  uint64_t beforeLeave() const {
    const uint64_t started = started_.load();
    return started == ended_.load() ? started : kNone;
  }
  // After it, with its answer.
  void left(uint64_t token, uint64_t gen, int answer) {
    Local& l = local();
    l.valid = answer == 0 && token != kNone;
    l.gen = gen;
    l.token = token;
  }
  // After a send of tag through the object's generation gen, made from
  // where, returned with answer 0: noted when it was made after a leave as
  // above.
  void sent(const std::string& tag, uint64_t gen, const char* where) {
    const Local& l = local();
    if (!l.valid || l.gen != gen || started_.load() != l.token) return;
    std::lock_guard<std::mutex> g(mutex_);
    forbidden_[tag] = where;
  }
  // Tag and where it was sent from.
  std::map<std::string, std::string> mustNotArrive() const {
    std::lock_guard<std::mutex> g(mutex_);
    return forbidden_;
  }

 private:
  static constexpr uint64_t kNone = ~0ull;
  struct Local {
    uint64_t owner = 0;
    bool valid = false;
    uint64_t gen = 0;
    uint64_t token = 0;
  };
  static uint64_t nextId() {
    static std::atomic<uint64_t> ids{1};
    return ids++;
  }
  Local& local() {
    thread_local Local l;
    if (l.owner != id_) l = Local{id_};
    return l;
  }

  const uint64_t id_;
  std::atomic<uint64_t> started_{0};
  std::atomic<uint64_t> ended_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> forbidden_;
};

// Texts a witness received (thread-safe).
class Received {
 public:
  void add(const std::string& text) {
    std::lock_guard<std::mutex> g(mutex_);
    texts_.insert(text);
  }
  bool has(const std::string& text) const {
    std::lock_guard<std::mutex> g(mutex_);
    return texts_.count(text) > 0;
  }
  size_t size() const {
    std::lock_guard<std::mutex> g(mutex_);
    return texts_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> texts_;
};

// The tags of forbidden that the witness received, each with where it was
// sent from; "" when none.
inline std::string arrivedOf(const std::map<std::string, std::string>& forbidden, const Received& witness) {
  std::string out;
  for (const auto& [tag, where] : forbidden)
    if (witness.has(tag)) out += (out.empty() ? "" : "; ") + tag + " sent from " + where;
  return out;
}

}  // namespace stress
