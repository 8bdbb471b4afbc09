// first_join_bench [PAIRS]: the first join of a new process, from the join
// call to its answer, against the same in a process that loaded libavcodec
// before it started the SDK (as a process that has decoded already).
//
// The room server and the conference service run in this process; each
// sample is a process of its own (this program again, with --join), which
// starts the SDK, joins a room of its own, and prints the time from its join
// call to the answer and the time its release took. The two kinds alternate,
// PAIRS times (default 10). Prints each kind's median and maximum and the
// ratio of the medians beside the goal: a first join waits for no library
// (ratio <= 1.5).
#include <dlfcn.h>

extern "C" {
#include <libavcodec/version.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchargs.h"
#include "benchdeployment.h"
#include "childprocess.h"
#include "iroom.h"
#include "izmtengine.h"
#include "zmtbase/rtlog.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qorin::zmt;

#define FIRST_JOIN_STR2(x) #x
#define FIRST_JOIN_STR(x) FIRST_JOIN_STR2(x)
constexpr char kCodecSoname[] = "libavcodec.so." FIRST_JOIN_STR(LIBAVCODEC_VERSION_MAJOR);

constexpr double kGoalRatio = 1.5;

constexpr char kUsage[] =
    "usage: first_join_bench [PAIRS]   (PAIRS 1..100, default 10)\n"
    "       first_join_bench --join SERVICE ROOM plain|preloaded   (one sample, in a process of its own)\n";

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5))];
}

struct JoinListener : IRoom::IListener {
  void onJoinResult(int r) override { result = r; }
  void onLeaveIndication(int, const std::string&) override {}
  void onPublicData(const char*, uint32_t, const std::string&) override {}
  void onPrivateData(const char*, uint32_t, const std::string&) override {}
  void onAppDataNotify(const std::string&, const std::string&) override {}
  void onRoomStatusNotify(RoomStatus) override {}
  void onConnectionStatus(ConnectionStatus) override {}
  int result = -1;
};

// The child: one first join. Prints "joined MS released MS" or "failed WHAT".
int JoinOnce(const std::string& service, const std::string& room, bool preloaded) {
  if (preloaded && !dlopen(kCodecSoname, RTLD_NOW | RTLD_LOCAL)) {
    std::printf("failed %s cannot be opened\n", kCodecSoname);
    return 1;
  }
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  rtcbase::InitZmtBase();
  int exitCode = 1;
  zmttest::InitListener init;
  IZMTEngine* engine = IZMTEngine::Instance();
  if (engine->init(&init, service, benchdeploy::Deployment::kAccessKey, benchdeploy::Deployment::kSecretKey) != 0 ||
      !benchdeploy::pumpUntil([&] { return init.result() >= 0; }, 15000) || init.result() != 0) {
    std::printf("failed init\n");
  } else if (IRoom* joined = IRoom::obtain(room, "first")) {
    JoinListener listener;
    joined->setListener(&listener);
    const Clock::time_point start = Clock::now();
    const bool ok = joined->join(User("first", "First"), "", nullptr) == 0 &&
                    benchdeploy::pumpUntil([&] { return listener.result >= 0; }, 15000) && listener.result == 0;
    const double joinMs = msSince(start);
    const Clock::time_point released = Clock::now();
    joined->release();
    const double releaseMs = msSince(released);
    if (ok) {
      std::printf("joined %.2f released %.2f\n", joinMs, releaseMs);
      exitCode = 0;
    } else {
      std::printf("failed join %d\n", listener.result);
    }
  } else {
    std::printf("failed obtain\n");
  }
  std::fflush(stdout);
  engine->release();
  rtcbase::UninitZmtBase();
  return exitCode;
}

// One sample in a new process; false when it failed.
bool Sample(const char* self, const std::string& service, int n, bool preloaded, double* joinMs, double* releaseMs) {
  zmttest::ChildProcess child;
  if (!child.start({self, "--join", service, "firstjoin" + std::to_string(n), preloaded ? "preloaded" : "plain"}))
    return false;
  std::string line;
  bool ok = false;
  while (child.readLine(&line, 30000)) {
    if (std::sscanf(line.c_str(), "joined %lf released %lf", joinMs, releaseMs) == 2) ok = true;
    if (line.rfind("failed", 0) == 0) std::fprintf(stderr, "first_join_bench: sample %d: %s\n", n, line.c_str());
  }
  return child.wait(30000) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && benchargs::IsHelp(argv[1])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "--join") {
    const std::string kind = argv[4];
    if (kind != "plain" && kind != "preloaded") return benchargs::Refuse("first_join_bench: bad kind " + kind, kUsage);
    return JoinOnce(argv[2], argv[3], kind == "preloaded");
  }
  int pairs = 10;
  if (argc > 2) return benchargs::Refuse("first_join_bench: one argument at most", kUsage);
  if (argc == 2 && !benchargs::ParseInt(argv[1], 1, 100, &pairs))
    return benchargs::Refuse(std::string("first_join_bench: bad pairs \"") + argv[1] + "\"", kUsage);
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  benchdeploy::Deployment deployment;
  if (!deployment.ok()) {
    std::fprintf(stderr, "first_join_bench: the deployment did not start\n");
    return 1;
  }
  const std::string service = deployment.service().url();
  std::vector<double> joins[2], releases[2];  // [0] plain, [1] preloaded
  for (int i = 0; i < 2 * pairs; ++i) {
    const bool preloaded = i % 2 == 1;
    double joinMs = 0, releaseMs = 0;
    // The servers run on threads of their own: this thread may wait for a child.
    if (!Sample(argv[0], service, i, preloaded, &joinMs, &releaseMs)) {
      std::fprintf(stderr, "first_join_bench: sample %d (%s) failed\n", i, preloaded ? "preloaded" : "plain");
      return 1;
    }
    joins[preloaded].push_back(joinMs);
    releases[preloaded].push_back(releaseMs);
  }
  const double plain = quantile(joins[0], 0.5);
  const double preloaded = quantile(joins[1], 0.5);
  const double ratio = preloaded > 0 ? plain / preloaded : 0;
  std::printf("first join of a new process, %d alternated pairs (join call to its answer):\n", pairs);
  std::printf("  libavcodec not loaded: median %.1f ms, max %.1f ms; release median %.1f ms\n", plain,
              quantile(joins[0], 1.0), quantile(releases[0], 0.5));
  std::printf("  libavcodec preloaded:  median %.1f ms, max %.1f ms; release median %.1f ms\n", preloaded,
              quantile(joins[1], 1.0), quantile(releases[1], 0.5));
  std::printf("  ratio %.2f (goal <= %.1f)  %s\n", ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
  return ratio <= kGoalRatio ? 0 : 1;
}
