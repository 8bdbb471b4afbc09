// runtime_bench: what a busy main thread costs the SDK thread. The bench's
// own thread is the base library's main thread and pumps it the way a host
// does (ProcessMessages in a loop, a millisecond at a time); a feeder thread
// posts to it at a steady rate, as listener calls arrive; a third thread
// times RtThread::Send to the SDK thread (every room's work thread) and reads
// that thread's pending count. Turns with the main thread idle and fed
// alternate, so that the machine's other load falls on both alike.
// Goal: the median Send with the main thread fed 4300 posts/s within 1.2x of
// the idle one, and the SDK thread's pending count bounded (at most 4).
// Usage: runtime_bench [posts per second (4300)] [seconds per turn (3)] [turns (4)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "benchargs.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using Clock = std::chrono::steady_clock;
using rtcbase::RtThread;

struct Turn {
  std::vector<double> sendUs;  // one per timed Send
  size_t mostPending = 0;      // the SDK thread's, read before each Send
  int posted = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// Posts to the main thread at rate per second until stop, in steps of a
// millisecond; returns how many it posted. The invoker's end drops what the
// pump has not run yet.
int feed(RtThread* main, int rate, const std::atomic<bool>& stop) {
  rtcbase::RtAsyncInvoker invoker;
  const Clock::time_point start = Clock::now();
  int posted = 0;
  while (!stop.load()) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const int due = static_cast<int>(elapsed * rate);
    for (; posted < due; ++posted) invoker.DoInvoke(main, [] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return posted;
}

// One turn of seconds: the main thread pumped on the caller's thread, fed at
// rate posts per second (none when 0), while Sends to the SDK thread are timed.
Turn runTurn(RtThread* main, RtThread* sdk, int rate, int seconds) {
  Turn turn;
  std::atomic<bool> stop{false};
  std::thread feeder;
  std::atomic<int> posted{0};
  if (rate > 0) feeder = std::thread([&] { posted = feed(main, rate, stop); });
  std::thread timer([&] {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      turn.mostPending = std::max(turn.mostPending, sdk->pendingCount());
      const Clock::time_point t0 = Clock::now();
      sdk->Send([] { return 0; });
      turn.sendUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop = true;
  });
  while (!stop.load()) main->ProcessMessages(1);
  timer.join();
  if (feeder.joinable()) feeder.join();
  while (main->pendingCount() > 0) main->ProcessMessages(0);
  turn.posted = posted.load();
  return turn;
}

void print(const char* what, const Turn& t) {
  std::printf("  %-28s %6zu Sends: median %7.1f us, p90 %7.1f us, p99 %7.1f us; SDK thread pending at most %zu\n", what,
              t.sendUs.size(), percentile(t.sendUs, 0.5), percentile(t.sendUs, 0.9), percentile(t.sendUs, 0.99),
              t.mostPending);
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: runtime_bench [posts per second [seconds per turn [turns]]]\n"
      "  posts per second  the rate the main thread is fed at, 1..1000000 (default 4300)\n"
      "  seconds per turn  how long each idle and each fed turn lasts, 1..600 (default 3)\n"
      "  turns             how many idle and fed turns alternate, 1..100 (default 4)\n";
  int rate = 4300;
  int seconds = 3;
  int turns = 4;
  if (argc > 1 && benchargs::IsHelp(argv[1])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc > 4) return benchargs::Refuse("runtime_bench: three arguments at most", kUsage);
  if (argc >= 2 && !benchargs::ParseInt(argv[1], 1, 1000000, &rate))
    return benchargs::Refuse(std::string("runtime_bench: bad posts per second \"") + argv[1] + "\"", kUsage);
  if (argc >= 3 && !benchargs::ParseInt(argv[2], 1, 600, &seconds))
    return benchargs::Refuse(std::string("runtime_bench: bad seconds per turn \"") + argv[2] + "\"", kUsage);
  if (argc >= 4 && !benchargs::ParseInt(argv[3], 1, 100, &turns))
    return benchargs::Refuse(std::string("runtime_bench: bad turns \"") + argv[3] + "\"", kUsage);

  rtcbase::InitZmtBase();
  RtThread* main = RtThread::mainThread();
  RtThread* sdk = RtThread::sdkThread();
  std::printf("RtThread::Send to the SDK thread while the main thread is pumped a millisecond at a time,\n"
              "idle or fed %d posts/s; %d turns of %d s each\n"
              "goal: median Send fed within 1.2x of idle, the SDK thread's pending count at most 4\n",
              rate, turns, seconds);
  Turn idle, fed;
  for (int i = 0; i < turns; ++i) {
    const Turn a = runTurn(main, sdk, 0, seconds);
    const Turn b = runTurn(main, sdk, rate, seconds);
    idle.sendUs.insert(idle.sendUs.end(), a.sendUs.begin(), a.sendUs.end());
    idle.mostPending = std::max(idle.mostPending, a.mostPending);
    fed.sendUs.insert(fed.sendUs.end(), b.sendUs.begin(), b.sendUs.end());
    fed.mostPending = std::max(fed.mostPending, b.mostPending);
    fed.posted += b.posted;
  }
  print("main thread idle", idle);
  print(("main thread fed " + std::to_string(rate) + "/s").c_str(), fed);
  const double ratio = percentile(fed.sendUs, 0.5) / std::max(percentile(idle.sendUs, 0.5), 1e-3);
  std::printf("  posts to the main thread: %d (%.0f/s)\n", fed.posted,
              static_cast<double>(fed.posted) / (turns * seconds));
  std::printf("  ratio (fed / idle median Send): %.2f\n", ratio);
  const bool met = ratio <= 1.2 && fed.mostPending <= 4 && idle.mostPending <= 4;
  std::printf("  goal %s\n", met ? "met" : "NOT met");
  rtcbase::UninitZmtBase();
  return 0;
}
