// first_picture_bench [SAMPLES]: time to the first picture of a camera that
// is on already, through the deployment's programs (zmt_roomserver and
// zmt_confservice as processes, as scripts/run starts them), watched by
// zmt_bot processes.
//
// A publishing bot's camera runs at 640x360, 30 pictures a second (as
// camera_bench's). Each sample is a new bot process that joins the room and
// watches that camera: as soon as it has heard of it after its join (a new
// process; the same with libavcodec loaded before its main, LD_PRELOAD, as a
// process that decoded already), or 1 s after its join (a joined one),
// SAMPLES of each (default 20), alternated. The time is the bot's own: from
// its subscribe to the first
// picture in its render. Prints the median and the 95th percentile of each
// beside those of camera_bench's later subscriptions (two clients of one
// process, each run a subscribe again; run with as many runs), against the
// goals: median 200 ms and 95th percentile 400 ms, below the room server's
// key-request interval of 500 ms, which no first picture should wait for.
// Also the new and the preloaded process's time from its start to its first
// picture, and their ratio, whose goal is at most 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
}

#include "benchargs.h"
#include "botmeeting.h"

namespace {

constexpr const char* kAccessKey = "firstpicture-bench-access";
constexpr const char* kSecretKey = "firstpicture-bench-secret-0123456789";
constexpr const char* kRoom = "firstpicture";
constexpr double kGoalMedianMs = 200;
constexpr double kGoalP95Ms = 400;

#define FIRST_PICTURE_STR2(x) #x
#define FIRST_PICTURE_STR(x) FIRST_PICTURE_STR2(x)
constexpr char kCodecSoname[] = "libavcodec.so." FIRST_PICTURE_STR(LIBAVCODEC_VERSION_MAJOR);

constexpr char kUsage[] = "usage: first_picture_bench [SAMPLES]   (SAMPLES 1..100 of each kind, default 20)\n";

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5))];
}

// The first field after prefix in a line that starts with it, as a number.
bool fieldAfter(const std::string& line, const std::string& prefix, double* out) {
  if (line.rfind(prefix, 0) != 0) return false;
  *out = std::atof(line.c_str() + prefix.size());
  return true;
}

// One watcher's times: the bot's own (from its subscribe), and the bench's
// from the bot's start to the bot's report (a preloaded library's loading
// included: it is opened before the bot's main).
struct Sample {
  double ms = -1;
  double fromStartMs = -1;
};

// One watcher: a bot of its own (no devices) that joins, watches camera
// (after waitMs from its join) and leaves. Its times; ms negative when a step
// failed (said on stderr).
Sample sample(const std::string& service, int n, const std::string& camera, int waitMs, bool preloaded) {
  zmttest::ChildProcess bot;
  setenv("ZMT_VIRTUAL_DEVICES", "", 1);
  std::vector<std::string> argv{ZMT_BOT_PROGRAM, "--service", service, "--room", kRoom, "--user",
                                "watcher" + std::to_string(n), "--key", kAccessKey, "--secret", kSecretKey};
  if (preloaded) argv.insert(argv.begin(), {"/usr/bin/env", std::string("LD_PRELOAD=") + kCodecSoname});
  const auto start = std::chrono::steady_clock::now();
  const bool started = bot.start(argv);
  unsetenv("ZMT_VIRTUAL_DEVICES");
  auto failed = [&](const char* step) {
    std::fprintf(stderr, "first_picture_bench: sample %d: %s\n", n, bot.fail(step).message());
    return Sample();
  };
  if (!started) return failed("the bot did not start");
  if (!bot.waitForLine("joined 0", zmttest::kProgramJoinMs)) return failed("no join");
  const auto joined = std::chrono::steady_clock::now();
  if (!bot.waitForLine("camera-published " + camera, 10000)) return failed("no announcement of the camera");
  std::this_thread::sleep_until(joined + std::chrono::milliseconds(waitMs));
  if (!bot.writeLine("watch " + camera)) return failed("no watch command");
  std::string line;
  double ms = -1;
  if (!bot.waitForLine("first-picture " + camera + " ", 10000, &line) ||
      !fieldAfter(line, "first-picture " + camera + " ", &ms)) {
    return failed("no first picture within 10 s");
  }
  const double fromStartMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!bot.writeLine("leave") || bot.wait(10000) != 0) return failed("did not leave");
  return Sample{ms, fromStartMs};
}

// camera_bench with runs runs: its median and 95th percentile; false when it
// printed none.
bool cameraBench(int runs, double* median, double* p95) {
  zmttest::ChildProcess bench;
  if (!bench.start({ZMT_CAMERA_BENCH_PROGRAM, std::to_string(runs)})) return false;
  bool gotMedian = false, gotP95 = false;
  std::string line;
  while (bench.readLine(&line, 60000)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at);
    gotMedian = fieldAfter(text, "median ", median) || gotMedian;
    gotP95 = fieldAfter(text, "p95 ", p95) || gotP95;
  }
  bench.wait(10000);
  return gotMedian && gotP95;
}

bool report(const char* what, const std::vector<double>& samples) {
  const double median = quantile(samples, 0.5), p95 = quantile(samples, 0.95);
  const bool met = median <= kGoalMedianMs && p95 <= kGoalP95Ms;
  std::printf("  %-38s median %6.1f ms  p95 %6.1f ms  max %6.1f ms  %s\n", what, median, p95, quantile(samples, 1.0),
              met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 20;
  if (argc == 2 && benchargs::IsHelp(argv[1])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc > 2) return benchargs::Refuse("first_picture_bench: one argument at most", kUsage);
  if (argc == 2 && !benchargs::ParseInt(argv[1], 1, 100, &samples))
    return benchargs::Refuse(std::string("first_picture_bench: bad samples \"") + argv[1] + "\"", kUsage);

  zmttest::MeetingServers servers{ZMT_ROOMSERVER_PROGRAM, ZMT_CONFSERVICE_PROGRAM};
  const std::string service = servers.start(kAccessKey, kSecretKey);
  if (service.empty()) {
    std::fprintf(stderr, "first_picture_bench: the servers did not start: %s\n", servers.failure().c_str());
    return 1;
  }
  zmttest::MeetingBot publisher;
  zmttest::MeetingBot::Options o =
      zmttest::MeetingBot::Options::Numbered(0, ZMT_BOT_PROGRAM, service, kRoom, kAccessKey, kSecretKey);
  o.colour = "#E04040";
  o.caps = "640x360@30";
  if (!publisher.start(o)) {
    std::fprintf(stderr, "first_picture_bench: the publishing bot did not start\n");
    return 1;
  }
  if (::testing::AssertionResult published = publisher.awaitPublished(); !published) {
    std::fprintf(stderr, "first_picture_bench: the camera was not published: %s\n", published.message());
    return 1;
  }
  // On for a while before the first watcher comes.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::vector<double> fresh, preloaded, joined, freshFromStart, preloadedFromStart;
  for (int i = 0; i < 3 * samples; ++i) {
    const int kind = i % 3;  // 0 a new process, 1 the same preloaded, 2 a joined one
    const Sample got = sample(service, i, publisher.camera, kind == 2 ? 1000 : 0, kind == 1);
    if (got.ms < 0) return 1;
    (kind == 0 ? fresh : kind == 1 ? preloaded : joined).push_back(got.ms);
    if (kind == 0) freshFromStart.push_back(got.fromStartMs);
    if (kind == 1) preloadedFromStart.push_back(got.fromStartMs);
  }
  double benchMedian = 0, benchP95 = 0;
  const bool benchRan = cameraBench(samples, &benchMedian, &benchP95);
  publisher.leave();

  std::printf("first picture of a camera that is on already (640x360 at 30 fps), %d samples each,\n", samples);
  std::printf("through zmt_roomserver and zmt_confservice, subscribe to the first picture in the render\n");
  std::printf("(goal: median <= %.0f ms and p95 <= %.0f ms, below the 500 ms key-request interval):\n",
              kGoalMedianMs, kGoalP95Ms);
  const bool freshMet = report("a new process, as soon as it can:", fresh);
  const bool preloadedMet = report("the same, libavcodec preloaded:", preloaded);
  const bool joinedMet = report("a joined one, 1 s after its join:", joined);
  // The same two kinds from the process's start: a preloaded process opens
  // the library before its main, a new one beside its join.
  const double freshStart = quantile(freshFromStart, 0.5), preloadedStart = quantile(preloadedFromStart, 0.5);
  std::printf("from the process's start to its first picture (the bench's clock, its pipe included):\n");
  std::printf("  %-38s median %6.1f ms  p95 %6.1f ms\n", "a new process:", freshStart,
              quantile(freshFromStart, 0.95));
  std::printf("  %-38s median %6.1f ms  p95 %6.1f ms\n", "the same, libavcodec preloaded:", preloadedStart,
              quantile(preloadedFromStart, 0.95));
  std::printf("  new / preloaded, median:               %.2f (at most 1: no later than a preloaded one)\n",
              preloadedStart > 0 ? freshStart / preloadedStart : 0.0);
  if (benchRan) {
    std::printf("  %-38s median %6.1f ms  p95 %6.1f ms\n", "camera_bench, later subscriptions:", benchMedian,
                benchP95);
  } else {
    std::printf("  camera_bench, later subscriptions: did not run\n");
  }
  return freshMet && preloadedMet && joinedMet ? 0 : 1;
}
