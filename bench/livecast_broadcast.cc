// The whole broadcast as a user runs it, for livecast_bench --broadcast: the
// engine on the in-process deployment, the broadcaster in its caster room
// with an injected 1280x720 picture at 25 pictures a second (the frame number
// drawn in its strip) and a zmt_bot participant's tone, pushed to an RTMP
// server. A player on that server (librtmp, libavcodec) reads each picture's
// number back.
//
// Phase 1, latency and CPU: for every decoded picture, the time since it was
// injected (median and 95th percentile; goal <= 150 ms, relay and decode
// included), and the CPU time of each thread per pushed picture, the
// drawing and the bench's own player and relay left out.
// Phase 2 (--throttle), a slow link: a TCP relay with a small receive buffer
// between pusher and server, open 10 s, 300 kbit/s 20 s, open 60 s; per
// second the relay's throughput, the bitrate target, what was encoded, the
// send queue and what the queue thinned or discarded; then the time from the
// slow-down to the first drop (goal <= 2 s) and from the link's return to
// an empty queue.
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchargs.h"
#include "broadcastpicture.h"
#include "childprocess.h"
#include "benchdeployment.h"
#include "ilivecast.h"
#include "imaudio.h"
#include "izmtengine.h"
#include "livecast/livecastimp.h"
#include "livecast/rtmppusher.h"
#include "rtmpstampplayer.h"
#include "throttlerelay.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/videoframe.h"
#include "zmtbase/zmtbase.h"

namespace {

using Clock = std::chrono::steady_clock;
using qorin::zmt::ILivecast;
using qorin::zmt::IMLivecast;

// The livecast's id and the room the bot joins are this one string, which is how the bot's tone
// ends up in the caster room.
constexpr const char* kCastId = "bench-caster";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 25;
constexpr int kTone = 440;
// Slots in the ring of injection times, indexed by picture number modulo this size. At 25 pictures
// a second it wraps after about 2621 s, longer than the largest window of 600 s plus the slow-link
// phase, so a slot still belongs to the number looked up.
constexpr size_t kStamps = 65536;

// The injector's stamps and the player's arrival times both come from this monotonic clock in one
// process, so their difference is a latency and a change of the system time does not disturb it.
int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

using benchdeploy::pumpUntil;

// Runs the main thread's posted work for ms, sleeping while there is none.
void pumpFor(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // The wait is capped at 50 ms and at what is left. In the last fraction of a millisecond left
    // truncates to 0, and the lower bound of 1 keeps the loop from spinning, at the price of a
    // slight overrun.
    rtcbase::RtThread::mainThread()->ProcessMessages(std::max(1, std::min(left, 50)));
  }
}

// Counts the calling thread alone and not its sleep, so both readings of a difference must be
// taken on the thread being measured.
double threadCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// CPU seconds of each live thread of this process, summed by thread name.
std::map<std::string, double> threadCpu() {
  std::map<std::string, double> out;
  // The kernel reports thread times in clock ticks; dividing by ticks per second gives seconds, no
  // finer than one tick.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    // A thread can end between the directory listing and this read; it is then left out.
    if (!std::getline(in, line)) continue;
    // A thread name may itself hold spaces or parentheses, so it runs from the first '(' to the
    // last ')', and fields are counted only after it.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    // Skipping the ")" and the space after it makes the first word read field 3 of the stat line,
    // hence the loop's start at 3; user time is field 14 and system time field 15.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    out[name] += (utime + stime) / tick;
  }
  closedir(dir);
  return out;
}

// True for names that begin with "bench-", the mark by which latencyPhase keeps the bench's own
// threads out of the engine's total.
bool benchThread(const std::string& name) { return name.rfind("bench-", 0) == 0; }

// Keeps the latest report of each kind in atomics for the phases to poll. The bench waits for
// status 2 after init and unpublish, and for status 3 after publishing.
struct Listener : IMLivecast::IListener {
  void onLivecastStatus(qorin::zmt::LivecastStatus s) override { status = s; }
  void onLivecastNotify(int, const std::string&) override {}
  void onPublishStats(int fps, int kbps) override {
    lastFps = fps;
    lastKbps = kbps;
  }
  void onLivecastError(int code, const std::string& text) override {
    errors.fetch_add(1);
    lastError = code;
  }
  // Starts at a value no wait looks for, so a wait cannot succeed before the first report.
  std::atomic<int> status{-1};
  std::atomic<int> lastFps{0};
  std::atomic<int> lastKbps{0};
  std::atomic<int> errors{0};
  std::atomic<int> lastError{0};
};

// Draws and injects the test pattern at 25 pictures a second, noting when
// each number went in.
class Injector {
 public:
  // Both pointers are borrowed: the capturer and the stamps must outlive the drawing thread, so
  // stop() has to come before either is freed.
  Injector(rtcimp::FakeVideoCapturer* capturer, std::atomic<int64_t>* stamps) : capturer_(capturer), stamps_(stamps) {}
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // May be called again, as the destructor does after an explicit call, and also when start()
  // never ran, thanks to the joinable check. It can wait for the picture in progress. stop_ stays
  // set, so a stopped injector cannot be started again.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Injector() { stop(); }
  // CPU seconds spent drawing (not injecting) so far.
  double drawingSeconds() const { return drawing_.load(); }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "bench-draw");
    rtcbase::I420Buffer picture(kWidth, kHeight);
    const auto start = Clock::now();
    for (uint32_t n = 0; !stop_; ++n) {
      // Each deadline is counted from the start, not from the previous picture, so delays do not
      // add up: picture 25 is due at exactly 1,000,000 us, and a late thread catches up without
      // sleeping. The 64-bit cast matters because n * 1000000 would overflow 32 bits from picture
      // 4295, after some 172 s.
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / kFps));
      const double d0 = threadCpuNow();
      zmtbench::DrawBroadcastPicture(picture, n);
      // A separate load and store is enough because this thread is the sole writer; the atomic is
      // there for the main thread's reads.
      drawing_.store(drawing_.load() + (threadCpuNow() - d0));
      // Stamped after drawing and before the hand-over, so the latency includes the engine's
      // intake but not the drawing, and the stamp is in place before a player can report the
      // number.
      stamps_[n % kStamps].store(nowUs());
      capturer_->inputCapturedFrame(0, rtcimp::FOURCC_I420, kWidth, kHeight, picture.GetYPlane(),
                                    static_cast<uint32_t>(picture.byteSize()), 0, true);
    }
  }
  rtcimp::FakeVideoCapturer* capturer_;
  std::atomic<int64_t>* stamps_;
  std::atomic<bool> stop_{false};
  std::atomic<double> drawing_{0};
  std::thread thread_;
};

struct Options {
  std::string url;
  int seconds = 60;
  bool throttle = false;
  std::string bot;
};

const char kUsage[] =
    "usage: livecast_bench --broadcast rtmp://HOST:PORT/APP/NAME [--seconds 10..600] [--throttle]\n"
    "                      [--bot PATH]\n"
    "  the RTMP server must run the live application on HOST:PORT (the scripts start nginx);\n"
    "  --seconds: the latency and CPU window (default 60); --throttle: the slow-link phase too;\n"
    "  --bot: the zmt_bot program of the participant whose tone is broadcast\n";

// "rtmp://HOST:PORT/APP/NAME" with another port and name.
std::string withPortAndName(const std::string& url, int port, const std::string& name) {
  const size_t hostStart = url.find("://") + 3;
  const size_t colon = url.find(':', hostStart), slash = url.find('/', hostStart);
  const size_t last = url.rfind('/');
  return url.substr(0, colon) + ":" + std::to_string(port) + url.substr(slash, last - slash + 1) + name;
}

int portOf(const std::string& url) {
  const size_t hostStart = url.find("://") + 3;
  const size_t colon = url.find(':', hostStart);
  // atoi stops at the '/' after the digits. Without a port the RTMP default, 1935, is used.
  return colon == std::string::npos ? 1935 : std::atoi(url.c_str() + colon + 1);
}

// Measures between two snapshots of counters that keep running, so start-up costs drop out as
// differences. Meanwhile the main thread pumps its messages and the player's callback collects
// latencies under the mutex.
void latencyPhase(rtcimp::LivecastImp* lc, const Options& o, std::atomic<int64_t>* stamps, const Injector& injector) {
  zmtbench::RtmpStampPlayer player;
  std::mutex mu;
  std::vector<double> latencies;
  std::atomic<bool> measuring{false};
  if (!player.start(o.url, [&](int number) {
        // Pictures decoded outside the window are ignored, and a negative number could not index
        // the ring.
        if (number < 0 || !measuring.load()) return;
        const int64_t in = stamps[static_cast<size_t>(number) % kStamps].load();
        // Zero is what BroadcastBench fills the ring with: no picture with this number was
        // injected, so there is no time to compare with.
        if (in == 0) return;
        std::lock_guard<std::mutex> g(mu);
        latencies.push_back((nowUs() - in) / 1000.0);
      })) {
    std::printf("latency: the player could not connect to %s\n", rtcimp::flv::RedactRtmpUrl(o.url).c_str());
    return;
  }
  pumpFor(3000);  // past the first key frame and the encoder's start
  const std::map<std::string, double> cpu0 = threadCpu();
  const double drawing0 = injector.drawingSeconds();
  const uint64_t frames0 = lc->pipeline().outputFrames(), bytes0 = lc->pipeline().outputBytes();
  const auto t0 = Clock::now();
  measuring = true;
  pumpFor(o.seconds * 1000);
  measuring = false;
  // The elapsed time is measured rather than taken from the option, since pumping can overrun; the
  // bitrate below divides by it. For example, 15,000,000 bytes in 60 s are 2000 kbit/s.
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // Taken before player.stop(), because threadCpu sees only live threads and would miss any that
  // ended.
  const std::map<std::string, double> cpu1 = threadCpu();
  const double drawing = injector.drawingSeconds() - drawing0;
  const uint64_t frames = lc->pipeline().outputFrames() - frames0;
  const uint64_t bytes = lc->pipeline().outputBytes() - bytes0;
  player.stop();

  std::vector<double> got;
  {
    std::lock_guard<std::mutex> g(mu);
    got = latencies;
  }
  std::printf("\n== latency, injection to a player on the server (%d s, %zu pictures decoded)\n", o.seconds, got.size());
  std::printf("median %.1f ms, p95 %.1f ms   (goal: <= 150 ms; relay to the player and decoding included)\n",
              quantile(got, 0.5), quantile(got, 0.95));

  std::printf("\n== CPU per pushed picture by thread (%llu pictures, %.0f kbit/s sent, %.1f s)\n",
              static_cast<unsigned long long>(frames), bytes * 8 / 1000.0 / wall, wall);
  double total = 0;
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& [name, seconds] : cpu1) {
    const auto before = cpu0.find(name);
    // A name absent from the first snapshot belongs to threads started within the window, so their
    // whole time counts.
    double used = seconds - (before == cpu0.end() ? 0 : before->second);
    std::string label = name;
    // The drawing thread also hands each picture to the engine: that part counts.
    if (name == "bench-draw") {
      // Subtracting the time spent drawing leaves the cost of handing pictures over. The new label
      // lacks the "bench-" prefix, so the loop below adds it to the total.
      used -= drawing;
      label = "injection";
    }
    // Rows of at most half a millisecond over the whole window are dropped, from the total too.
    // This also removes a negative remainder, possible for the injection because its two times
    // come from clocks of different resolution.
    if (used <= 0.0005) continue;
    rows.push_back({used, label});
  }
  // Sorting through reverse iterators puts the costliest thread first.
  std::sort(rows.rbegin(), rows.rend());
  // Seconds over the window to milliseconds per pushed picture: 3 s over 1500 pictures are 2 ms.
  // With no picture pushed it gives 0 instead of dividing by zero.
  const auto perFrame = [frames](double s) { return frames ? s * 1000 / static_cast<double>(frames) : 0.0; };
  for (const auto& [used, name] : rows) {
    const bool counted = !benchThread(name);
    if (counted) total += used;
    std::printf("  %-18s %8.3f ms%s\n", name.c_str(), perFrame(used), counted ? "" : "   (the bench's player or relay; not counted)");
  }
  std::printf("  %-18s %8.3f ms   (not counted)\n", "drawing", perFrame(drawing));
  std::printf("broadcast_cpu_ms_per_frame=%.3f (the engine's threads and the injection; drawing left out)\n",
              perFrame(total));
}

// Republishes through the relay and takes one sample a second for 90 s. The results are therefore
// whole seconds, and an event is dated to the end of the second in which it was seen.
void throttlePhase(rtcimp::LivecastImp* lc, Listener& listener, const Options& o) {
  zmtbench::ThrottleRelay relay(portOf(o.url));
  const int relayPort = relay.start();
  if (relayPort == 0) {
    std::printf("throttle: the relay did not start\n");
    return;
  }
  // The old broadcast must be seen to end first: its status 3 would otherwise satisfy the wait
  // after publishing at once.
  lc->unpublish();
  pumpUntil([&] { return listener.status.load() == 2; });
  const std::string url = withPortAndName(o.url, relayPort, "throttled");
  if (lc->publisRTMP(url) != 0 || !pumpUntil([&] { return listener.status.load() == 3; })) {
    std::printf("throttle: publishing through the relay failed\n");
    return;
  }
  std::printf("\n== slow link: relay open 10 s, 300 kbit/s 20 s, open 60 s (receive buffer 16 KiB)\n");
  std::printf("%4s %6s %10s %10s %10s %6s %9s\n", "t(s)", "link", "relay_kbps", "target", "encoded", "queue",
              "thinned");
  // Negative means not seen yet; each is set once, at the first occurrence.
  double firstDrop = -1, firstLower = -1, emptied = -1;
  rtcimp::MediaEncImp* startEnc = lc->pipeline().encoder();
  unsigned lastTarget = startEnc ? startEnc->bitrateCalc().bitrate() : 0;
  uint64_t lastRelay = relay.forwardedBytes(), lastOut = lc->pipeline().outputBytes();
  uint64_t droppedBefore = 0;
  int calm = 0;
  // Pushes a second while the link is open: what the queue's checks count in.
  auto pushesNow = [&] {
    // The pusher is looked up on each call and may be missing or of another kind; the count is
    // then 0.
    auto* pusher = dynamic_cast<rtcimp::RtmpPusher*>(lc->pipeline().pusher());
    return pusher && pusher->queue() ? pusher->queue()->pushCount() : 0u;
  };
  const unsigned pushesAtStart = pushesNow();
  double pushRate = 0;
  for (int t = 1; t <= 90; ++t) {
    // Rows 11 to 30 are the slow ones. The rate is set before the pump, so row t describes the
    // second that ends at t.
    const bool slow = t > 10 && t <= 30;
    relay.setRateKbps(slow ? 300 : 0);
    pumpFor(1000);
    auto* pusher = dynamic_cast<rtcimp::RtmpPusher*>(lc->pipeline().pusher());
    rtcimp::RtmpQueue* queue = pusher ? pusher->queue() : nullptr;
    const size_t length = queue ? queue->size() : 0;
    // What was pushed but neither popped nor still waiting was thinned or discarded: 1000 pushed,
    // 700 popped and 180 waiting leave 120. The count is cumulative, and the table prints its
    // growth since the row before.
    const uint64_t dropped =
        queue ? static_cast<uint64_t>(queue->pushCount()) - queue->popCount() - queue->size() : 0;
    // Row 10 is the last with the link open, so this averages ten undisturbed seconds. The closing
    // report uses it to turn the queue's check interval from pushes into seconds.
    if (t == 10) pushRate = (pushesNow() - pushesAtStart) / 10.0;
    rtcimp::MediaEncImp* enc = lc->pipeline().encoder();
    const uint64_t relayBytes = relay.forwardedBytes(), out = lc->pipeline().outputBytes();
    std::printf("%4d %6s %10.0f %10u %10.0f %6zu %9llu\n", t, slow ? "300k" : "open", (relayBytes - lastRelay) * 8 / 1000.0,
                enc ? enc->bitrateCalc().bitrate() : 0u, (out - lastOut) * 8 / 1000.0, length,
                static_cast<unsigned long long>(dropped - droppedBefore));
    if (slow && firstDrop < 0 && dropped > droppedBefore) firstDrop = t - 10;
    const unsigned target = enc ? enc->bitrateCalc().bitrate() : 0;
    // Compared with the second before, not with the target at the start, so a fall after an
    // earlier rise counts too.
    if (slow && firstLower < 0 && target < lastTarget) firstLower = t - 10;
    lastTarget = target;
    if (t > 30 && emptied < 0) {
      // "Empty" means fewer than 10 packets waiting at three samples in a row, so a momentary dip
      // does not count. Calm rows 35, 36 and 37 give 37 - 30 - 2 = 5, the first of the three.
      calm = length < 10 ? calm + 1 : 0;
      if (calm >= 3) emptied = t - 30 - 2;
    }
    droppedBefore = dropped;
    lastRelay = relayBytes;
    lastOut = out;
  }
  // The queue thins only at its length check (RtmpQueue::kSizeCheck pushes
  // apart) and only with that many packets waiting; kBitrateCheck is the
  // bitrate's period, not the thinning's.
  const int sizeCheck = rtcimp::RtmpQueue::kSizeCheck;
  std::printf("first drop %s after the slow-down (goal: <= 2 s; the queue thins only at its length check, every %d "
              "pushes (RtmpQueue::kSizeCheck), about %.1f s at the %.0f pushes a second measured on the open link, "
              "and only with %d packets waiting)\n",
              firstDrop < 0 ? "never" : (std::to_string(static_cast<int>(firstDrop)) + " s").c_str(), sizeCheck,
              pushRate > 0 ? sizeCheck / pushRate : 0.0, pushRate, sizeCheck);
  std::printf("first lowering of the bitrate target %s after the slow-down\n",
              firstLower < 0 ? "never" : (std::to_string(static_cast<int>(firstLower)) + " s").c_str());
  std::printf("queue empty again %s after the link opened\n",
              emptied < 0 ? "never within 60 s" : (std::to_string(static_cast<int>(emptied)) + " s").c_str());
  std::printf("errors reported while throttled: %d\n", listener.errors.load());
  relay.stop();
}

}  // namespace

int BroadcastBench(int argc, char** argv) {
  Options o;
#ifdef ZMT_BOT_PROGRAM
  // The bot built alongside is the default; --bot replaces it.
  o.bot = ZMT_BOT_PROGRAM;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
    // Null for the last argument, so an option lacking its value falls through to the refusal at
    // the end of the chain.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--broadcast" && next) {
      o.url = next;
      ++i;
    } else if (a == "--seconds" && next) {
      if (!benchargs::ParseInt(next, 10, 600, &o.seconds))
        return benchargs::Refuse("livecast_bench: bad value of --seconds", kUsage);
      ++i;
    } else if (a == "--bot" && next) {
      o.bot = next;
      ++i;
    } else if (a == "--throttle") {
      o.throttle = true;
    } else {
      return benchargs::Refuse("livecast_bench: unknown argument or missing value \"" + a + "\"", kUsage);
    }
  }
  if (o.url.rfind("rtmp://", 0) != 0) return benchargs::Refuse("livecast_bench: --broadcast needs an rtmp:// URL", kUsage);
  if (o.bot.empty()) return benchargs::Refuse("livecast_bench: --bot is needed (no zmt_bot built in)", kUsage);

  // Set before the deployment and the engine are created, so that whatever they start finds it in
  // the environment.
  setenv("ZMT_VIRTUAL_DEVICES", "speaker:Out", 1);
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  // Stays 1 unless the broadcast comes up, so a failed start shows in the exit code.
  int rv = 1;
  {
    // The inner block fixes the teardown order: the bot, declared later, is destroyed before the
    // deployment it is connected to.
    benchdeploy::Deployment deployment;
    if (!deployment.ok()) {
      std::printf("livecast_bench: the deployment did not start\n");
    } else {
      zmttest::ChildProcess bot;
      ILivecast::setLivecastId(kCastId);
      auto* lc = static_cast<rtcimp::LivecastImp*>(ILivecast::Instance());
      Listener listener;
      rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(nullptr, false);
      std::unique_ptr<std::atomic<int64_t>[]> stamps(new std::atomic<int64_t>[kStamps]);
      // Before C++20 a new array of atomics holds indeterminate values, and latencyPhase relies on
      // 0 for a number never injected.
      for (size_t i = 0; i < kStamps; ++i) stamps[i].store(0);
      Injector injector(capturer, stamps.get());
      // From here each step runs only if those before it succeeded, and one failure leads to the
      // common message and cleanup below.
      bool ok = lc->init(&listener) == 0 && pumpUntil([&] { return listener.status.load() == 2; });
      ok = ok && bot.start({o.bot, "--service", deployment.service().url(), "--room", kCastId, "--user", "tone-bot",
                            "--key", benchdeploy::Deployment::kAccessKey, "--secret",
                            benchdeploy::Deployment::kSecretKey, "--mic", "--tone", std::to_string(kTone)}) &&
           bot.waitForLine("mic-open 0", 15000);
      qorin::zmt::IMAudio* audio = ok ? qorin::zmt::IMAudio::getAudio(lc->casterRoom()) : nullptr;
      // The caster room mixes the sound it receives: the participant's microphone is subscribed.
      ok = ok && audio && pumpUntil([&] { return audio->subscribe("tone-bot") == 0; });
      ok = ok && lc->setVideoSource(capturer) == 0 &&
           lc->setVideoParams(qorin::zmt::CameraCapability(kWidth, kHeight, kFps)) == 0;
      // Pictures flow before publishing begins, so the broadcast has a source from the start.
      if (ok) injector.start();
      ok = ok && lc->publisRTMP(o.url) == 0 && pumpUntil([&] { return listener.status.load() == 3; });
      if (!ok) {
        std::printf("livecast_bench: the broadcast did not start (status %d)\n", listener.status.load());
      } else {
        std::printf("broadcast: %dx%d @ %d fps injected, %d Hz tone of a participant, to %s\n", kWidth, kHeight,
                    kFps, kTone, rtcimp::flv::RedactRtmpUrl(o.url).c_str());
        latencyPhase(lc, o, stamps.get(), injector);
        if (o.throttle) throttlePhase(lc, listener, o);
        rv = 0;
      }
      // Cleanup also runs after a failed start. The order matters: the injector's thread calls the
      // capturer and the engine holds it as its video source, so both are finished before the
      // capturer is destroyed.
      lc->unpublish();
      injector.stop();
      ILivecast::release();
      rtcimp::FakeVideoCapturer::Destroy(capturer);
      bot.writeLine("leave");
    }
  }
  return rv;
}
