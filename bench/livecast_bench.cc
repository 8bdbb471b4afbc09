// Pushes N seconds of a synthetic picture and tone through the broadcast encode chain,
// or (--broadcast) runs the whole broadcast through the engine (livecast_broadcast.cc).
//
//   livecast_bench --url rtmp://127.0.0.1:PORT/live/NAME [--seconds N] [--width W]
//                  [--height H] [--fps F] [--realtime]
//   livecast_bench --raw-out [--pattern] [--seconds N] ...   writes the same I420 frames to
//                  stdout (--pattern: the broadcast's injected test pattern)
//   livecast_bench --broadcast rtmp://127.0.0.1:PORT/live/NAME [--seconds N] [--throttle]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "benchargs.h"
#include "broadcastpicture.h"
#include "chainharness.h"
#include "zmtbase/rtlog.h"

// The whole broadcast (livecast_broadcast.cc); absent without the deployment's libraries.
int BroadcastBench(int argc, char** argv);

namespace {

// Defaults for a run with only a target given. An empty url means none was given, and main refuses
// that unless rawOut is set; with both set, rawOut wins because main tests it first.
struct Options {
  std::string url;
  bool rawOut = false;
  bool pattern = false;
  bool realtime = false;
  int seconds = 10;
  int width = 1280;
  int height = 720;
  int fps = 25;
};

// User plus system time of the whole process, so work on any thread of the chain counts, not just
// the calling one.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread alone, so that other threads running meanwhile don't inflate the
// measured cost of drawing.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

const char kUsage[] =
    "usage: livecast_bench --url URL [--seconds N] [--width W] [--height H] [--fps F] [--realtime]\n"
    "       livecast_bench --raw-out [--pattern] [--seconds N] [--width W] [--height H] [--fps F]\n"
    "       livecast_bench --broadcast URL [--seconds N] [--throttle] [--bot PATH]\n"
    "  --url       the RTMP URL the chain pushes to\n"
    "  --raw-out   writes the synthetic pictures as raw I420 to standard output instead\n"
    "  --pattern   with --raw-out: the whole broadcast's injected picture (frame number stamped)\n"
    "  --seconds   1..3600; --width 16..4096; --height 16..4096; --fps 1..60\n"
    "  --realtime  paces the pictures to the clock\n"
    "  --broadcast the whole broadcast through the engine (livecast_bench --broadcast --help)\n";

// Writes seconds * fps frames back to back, 250 with the defaults, and returns the exit code: 1 on
// a short write or a failed flush.
int rawOut(const Options& o) {
  rtcbase::I420Buffer frame(o.width, o.height);
  for (int n = 0; n < o.seconds * o.fps; ++n) {
    if (o.pattern) {
      zmtbench::DrawBroadcastPicture(frame, static_cast<uint32_t>(n));
    } else {
      livecasttest::FillPicture(&frame, n, o.fps);
    }
    // One write covers the whole frame, which relies on the U and V planes following Y in the same
    // block of memory.
    if (std::fwrite(frame.GetYPlane(), 1, frame.byteSize(), stdout) != frame.byteSize()) return 1;
  }
  // Buffered bytes may fail to go out only here, so the flush decides the exit code too.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Counts disconnect reports; a single one makes the run exit with 1.
struct Reports : rtcimp::IRtmpPusher::Listener {
  int failures = 0;
  void onDisconnect(int) override { ++failures; }
};

}  // namespace

int main(int argc, char** argv) {
  // Looked for across all arguments before the parsing below, which would refuse the broadcast's
  // own options, such as --throttle, as unknown.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--broadcast") continue;
#ifdef ZMT_BENCH_BROADCAST
    return BroadcastBench(argc, argv);
#else
    std::fprintf(stderr, "livecast_bench: built without the deployment, --broadcast is not offered\n");
    return 2;
#endif
  }
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
    // Takes the next argument as the value and moves i past it. With no argument left, i and out
    // stay as they are and the result is false.
    auto number = [&](int min, int max, int* out) {
      return i + 1 < argc && benchargs::ParseInt(argv[++i], min, max, out);
    };
    bool ok = true;
    if (a == "--url") {
      ok = i + 1 < argc;
      if (ok) o.url = argv[++i];
    } else if (a == "--raw-out") {
      o.rawOut = true;
    } else if (a == "--pattern") {
      o.pattern = true;
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--seconds") {
      ok = number(1, 3600, &o.seconds);
    } else if (a == "--width") {
      ok = number(16, 4096, &o.width);
    } else if (a == "--height") {
      ok = number(16, 4096, &o.height);
    } else if (a == "--fps") {
      ok = number(1, 60, &o.fps);
    } else {
      return benchargs::Refuse("livecast_bench: unknown argument \"" + a + "\"", kUsage);
    }
    if (!ok) return benchargs::Refuse("livecast_bench: bad or missing value of " + a, kUsage);
  }
  // Must come before anything is printed, since standard output carries only frame bytes in this
  // mode.
  if (o.rawOut) return rawOut(o);
  if (o.url.empty()) return benchargs::Refuse("livecast_bench: --url or --raw-out is needed", kUsage);

  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_WARNING);
  // Each object from here to enc is handed a pointer to the one before it, so the order of
  // declaration matters: destruction runs in reverse and the user goes before what it uses.
  Reports reports;
  rtcimp::RtmpPusher pusher(&reports);
  livecasttest::ChainHarness chain(&pusher, o.fps, 44100);
  rtcimp::MediaEncImp enc(&chain);
  rtcimp::MediaEncParams params;
  params.video = qorin::zmt::CameraCapability(o.width, o.height, o.fps);
  params.audio = {1, 44100, 96000};
  if (enc.Init(params, false) != 0) {
    std::fprintf(stderr, "encoder init failed\n");
    return 1;
  }
  if (pusher.connectUrl(o.url) != 0) {
    std::fprintf(stderr, "cannot connect to the RTMP server\n");
    return 1;
  }
  pusher.setBitrateListener(enc.bitrateListener());

  std::printf("chain: %dx%d @ %d fps, %d s, %s\n", o.width, o.height, o.fps, o.seconds,
              o.realtime ? "real time" : "as fast as the chain takes it");
  std::printf("%6s %8s %7s %9s %12s %6s\n", "t(s)", "wall(s)", "frames", "kbps", "target_kbps", "queue");
  // What drawing one picture costs, to tell it from the chain's own work.
  double genPerFrame = 0;
  {
    // Draws one second's worth of pictures and averages. This is done before cpu0 is read, so the
    // trial drawing stays out of the measured total.
    rtcbase::I420Buffer frame(o.width, o.height);
    double g0 = threadCpuSeconds();
    for (int n = 0; n < o.fps; ++n) livecasttest::FillPicture(&frame, n, o.fps);
    genPerFrame = (threadCpuSeconds() - g0) / o.fps;
  }
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  uint64_t lastBytes = 0;
  auto lastWall = wall0;
  for (int n = 0; n < o.seconds * o.fps; ++n) {
    chain.feed(&enc, o.width, o.height, n, 1);
    // The deadline counts from wall0, not from the previous picture, so delays don't add up: at 25
    // fps picture 0 ends at 40 ms and picture 24 at 1 s. The LL keeps the product in 64 bits, as
    // an int would overflow after 2147 pictures.
    if (o.realtime) std::this_thread::sleep_until(wall0 + std::chrono::microseconds((n + 1) * 1000000LL / o.fps));
    if ((n + 1) % o.fps == 0) {
      auto now = std::chrono::steady_clock::now();
      uint64_t bytes = pusher.sentBytes();
      // Unpaced, fps pictures stand for one second of media however fast they went through, so the
      // rate is per media second. Paced, it is per elapsed second: 250000 bytes over 1.25 s give
      // 1600 kbps.
      double span = o.realtime ? std::chrono::duration<double>(now - lastWall).count() : 1.0;
      std::printf("%6d %8.2f %7d %9.0f %12u %6zu\n", (n + 1) / o.fps,
                  std::chrono::duration<double>(now - wall0).count(), chain.videoOut(),
                  (bytes - lastBytes) * 8 / 1000.0 / span, enc.bitrateCalc().bitrate(), pusher.queueLength());
      lastBytes = bytes;
      lastWall = now;
    }
  }
  // Drained before the clocks are read, so this work counts in both times, while disconnecting and
  // releasing do not.
  chain.drain();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = cpuSeconds() - cpu0;
  // The pusher still holds the encoder's bitrate listener, so it is disconnected before the
  // encoder is released.
  pusher.disconnect();
  enc.Release();
  const int frames = chain.videoOut();
  // Takes off the estimated drawing cost: at 2 ms a picture, 250 pictures remove 0.5 s.
  const double chainCpu = cpu - genPerFrame * o.seconds * o.fps;
  // avg_kbps divides by the seconds of media, not by wall time, so an unpaced run is comparable
  // with a paced one. With no frames out, the cost per frame prints as 0.
  std::printf("chain: frames=%d audio_frames=%d wall_s=%.2f cpu_s=%.2f cpu_ms_per_frame=%.2f "
              "(drawing the picture, %.2f ms, not counted) avg_kbps=%.0f failed_packets=%llu\n",
              frames, chain.audioOut(), wall, chainCpu, frames ? chainCpu * 1000.0 / frames : 0.0,
              genPerFrame * 1000.0,
              pusher.sentBytes() * 8 / 1000.0 / o.seconds, static_cast<unsigned long long>(pusher.failedPackets()));
  // Failed packets are only printed; the exit code depends on disconnects alone.
  return reports.failures ? 1 : 0;
}
