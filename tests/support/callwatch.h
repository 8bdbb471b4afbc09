#pragma once
// A watchdog per call: every call a test thread makes into the SDK is
// registered for its length (CallWatch::Call), and a watching thread ends the
// program when one has not returned within the bound. Before it aborts it
// prints what it was told the program runs (a kind and a seed), the call that
// hung with where it was made from, every other call still running, and
// where every thread of the process is (gdb's "thread apply all bt" when gdb
// is installed), so that a deadlock shows as one report instead of a test
// that CTest ends without a word.
//
// Registering never waits: slots are claimed with one compare-exchange, so a
// render or listener call may register as freely as an application thread.
//
// reportCrashes() makes a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// report the same way before the program dies of it, where no sanitizer
// reports it already.
#include <execinfo.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "waitlimits.h"

namespace zmttest {

class CallWatch {
 public:
  // A call in progress while the object lives. what and where must outlive
  // it (literals, or texts the caller keeps).
  class Call {
   public:
    Call(CallWatch& watch, const char* what, const char* where) : watch_(watch), slot_(watch.enter(what, where)) {}
    ~Call() { watch_.leave(slot_); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    CallWatch& watch_;
    int slot_;
  };

  // boundMs: real time any one call may take (a plain build's; the watch
  // allows it times kWaitScale).
  explicit CallWatch(int boundMs) : boundMs_(scaledMs(boundMs)), thread_([this] { watch(); }) {}
  ~CallWatch() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // What the report names first (the object kind and the seed of the
  // schedule running, say); may change between schedules.
  void setSubject(const std::string& subject) {
    std::lock_guard<std::mutex> g(subjectMutex_);
    subject_ = subject;
    std::snprintf(crashSubject_, sizeof(crashSubject_), "%s", subject.c_str());
  }

  // A crash of the program reports the subject, the calls running and every
  // thread's stack, then the program dies of its signal as it would have.
  void reportCrashes() {
    crashWatch_ = this;
    struct sigaction action = {};
    action.sa_handler = &CallWatch::crashed;
    // Not reset on entry: a second thread that crashes meanwhile must come
    // in too and wait, not end the process under the report (and gdb).
    action.sa_flags = SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &action, nullptr);
  }
  // Runs in the report, before the threads' stacks (what the program knows
  // of its own: the last log lines, say); null for nothing.
  void setOnReport(std::function<void()> onReport) {
    std::lock_guard<std::mutex> g(subjectMutex_);
    onReport_ = std::move(onReport);
  }
  // Calls in progress now.
  int running() const {
    int n = 0;
    for (const Slot& s : slots_) n += s.state.load() == kBusy;
    return n;
  }
  int boundMs() const { return boundMs_; }

 private:
  static constexpr int kSlots = 512;
  static constexpr int kFree = 0, kClaimed = 1, kBusy = 2;
  // Atomic fields: the watching thread reads a slot that its owner may be
  // giving back meanwhile.
  struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<const char*> what{nullptr};
    std::atomic<const char*> where{nullptr};
    std::atomic<long> tid{0};
    std::atomic<int64_t> startMs{0};
  };
  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  int enter(const char* what, const char* where) {
    for (int i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (!slots_[i].state.compare_exchange_strong(expected, kClaimed)) continue;
      slots_[i].what = what;
      slots_[i].where = where;
      slots_[i].tid = static_cast<long>(::syscall(SYS_gettid));
      slots_[i].startMs = nowMs();
      slots_[i].state.store(kBusy);
      return i;
    }
    return -1;  // more calls at once than slots: that one goes unwatched
  }
  void leave(int slot) {
    if (slot >= 0) slots_[slot].state.store(kFree);
  }

  void watch() {
    std::unique_lock<std::mutex> lk(mutex_);
    while (!cv_.wait_for(lk, std::chrono::milliseconds(100), [this] { return done_; })) {
      const int64_t now = nowMs();
      for (const Slot& s : slots_) {
        if (s.state.load() != kBusy) continue;
        if (now - s.startMs.load() >= boundMs_ && s.state.load() == kBusy) report(s, now);
      }
    }
  }

  // The first thread to crash reports; another that crashes meanwhile waits
  // for it to end the program (it never returns to the frame that faulted);
  // the reporting thread itself, crashing again or aborting after a report,
  // dies of the signal as it would have without the watch.
  static void crashed(int sig) {
    CallWatch* w = crashWatch_;
    const long self = static_cast<long>(::syscall(SYS_gettid));
    long none = 0;
    if (w && w->reporter_.compare_exchange_strong(none, self)) {
      std::fprintf(stderr, "\ncall watch: %s: the program dies of signal %d on thread %ld\n", w->crashSubject_, sig,
                   self);
      w->printRunning(nowMs());
      // The crashing thread's own frames first (gdb may not attach to a
      // process in this state).
      std::fprintf(stderr, "call watch: the crashing thread's frames:\n");
      std::fflush(stderr);
      void* frames[64];
      ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
      dumpThreads();
    } else if (w && w->reporter_.load() != self) {
      for (;;) ::pause();
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }

  void printRunning(int64_t now) {
    std::fprintf(stderr, "call watch: calls still running:\n");
    for (const Slot& s : slots_) {
      if (s.state.load() != kBusy) continue;
      std::fprintf(stderr, "  %-36s from %-36s thread %ld, for %lld ms\n", s.what.load(), s.where.load(),
                   s.tid.load(), static_cast<long long>(now - s.startMs.load()));
    }
    std::fflush(stderr);
  }

  [[noreturn]] void report(const Slot& hung, int64_t now) {
    // A crash that is being reported ends the program.
    long none = 0;
    if (!reporter_.compare_exchange_strong(none, static_cast<long>(::syscall(SYS_gettid))))
      for (;;) ::pause();
    std::string subject;
    std::function<void()> onReport;
    {
      std::lock_guard<std::mutex> g(subjectMutex_);
      subject = subject_;
      onReport = onReport_;
    }
    std::fprintf(stderr, "\ncall watch: %s: \"%s\" made from %s (thread %ld) has not returned within %d ms\n",
                 subject.c_str(), hung.what.load(), hung.where.load(), hung.tid.load(), boundMs_);
    printRunning(now);
    if (onReport) onReport();
    std::fflush(stderr);
    dumpThreads();
    std::fprintf(stderr, "call watch: %s: aborting\n", subject.c_str());
    std::fflush(stderr);
    std::abort();  // no crash to report again: this thread reports
  }

  // gdb's backtrace of every thread, when gdb is there (bounded: a gdb that
  // does not finish is killed).
  static void dumpThreads() {
    if (::access("/usr/bin/gdb", X_OK) != 0) {
      std::fprintf(stderr, "call watch: no /usr/bin/gdb, no thread backtraces\n");
      return;
    }
    // Yama may allow only an ancestor to trace: allow the child.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(::getpid());
    std::fprintf(stderr, "call watch: where every thread is (gdb):\n");
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
      ::execl("/usr/bin/gdb", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "set pagination off", "-ex",
              "thread apply all bt", "-ex", "detach", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (child < 0) return;
    for (int i = 0; i < 1200; ++i) {  // two minutes at most
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::fprintf(stderr, "call watch: gdb did not finish\n");
  }

  const int boundMs_;
  Slot slots_[kSlots];
  std::mutex subjectMutex_;
  std::string subject_;
  char crashSubject_[256] = {0};
  // The thread reporting a hang or a crash; 0 before.
  std::atomic<long> reporter_{0};
  static inline CallWatch* crashWatch_ = nullptr;
  std::function<void()> onReport_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace zmttest
