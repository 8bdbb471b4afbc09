// camera_bench [RUNS]: time to first picture of a camera another client
// publishes, on loopback through the in-process room server and conference
// service, with the public SDK.
//
// Alice publishes a virtual camera at 640x360, 30 pictures a second. Each
// run, bob subscribes to it and attaches a render; the time from his
// subscribe call to the first picture in his render is one sample. Between
// runs bob ends the subscription and waits 0.6 to 1.2 s, so a new subscriber
// never finds a key frame just made for the one before. Prints the median and
// the 95th percentile beside their goals (300 ms and 600 ms: nobody waits for
// the next scheduled key frame, which the media session makes every 10 s),
// and the rate bob's render receives beside alice's capture rate.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "benchargs.h"
#include "benchdeployment.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "iroom.h"
#include "izmtengine.h"
#include "room/roomimp.h"
#include "video/videoimp.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtthread.h"
#include "zmtbase/zmtbase.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qorin::zmt;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using benchdeploy::pumpUntil;

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5))];
}

// Counts pictures and keeps the time of the first one.
class CountingRender : public IVideoRender {
 public:
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const IVideoFrame*) override {
    std::lock_guard<std::mutex> g(mu_);
    if (frames_++ == 0) first_ = Clock::now();
  }
  int frames() const {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }
  Clock::time_point first() const {
    std::lock_guard<std::mutex> g(mu_);
    return first_;
  }
  void reset() {
    std::lock_guard<std::mutex> g(mu_);
    frames_ = 0;
  }

 private:
  mutable std::mutex mu_;
  int frames_ = 0;
  Clock::time_point first_;
};

struct Results : IMVideo::IListener {
  void onCameraStatusNotify(DeviceStatus, const std::string&) override {}
  void onCameraDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishCameraNotify(const Camera&) override { ++published; }
  void onUnpublishCameraNotify(const Camera&) override {}
  void onSubscribeResult(int result, const std::string&) override { last = result, ++subscribed; }
  void onUnsubscribeResult(int, const std::string&) override { ++unsubscribed; }
  void onPublishLocalResult(int result, const std::string&) override { last = result, ++published; }
  void onUnpublishLocalResult(int, const std::string&) override {}
  int last = -1;
  int published = 0;
  int subscribed = 0;
  int unsubscribed = 0;
};

constexpr char kUsage[] = "usage: camera_bench [RUNS]   (RUNS 1..1000, default 30)\n";

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  if (argc == 2 && benchargs::IsHelp(argv[1])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc > 2) return benchargs::Refuse("camera_bench: one argument at most", kUsage);
  if (argc == 2 && !benchargs::ParseInt(argv[1], 1, 1000, &runs))
    return benchargs::Refuse(std::string("camera_bench: bad runs \"") + argv[1] + "\"", kUsage);
  setenv("ZMT_VIRTUAL_DEVICES", "camera:Bench:color=#FF0000", 1);
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_ERROR);
  int exitCode = 1;
  {
    benchdeploy::Deployment deployment;
    IZMTEngine* engine = deployment.engine();
    const CameraCapability capability(kWidth, kHeight, kFps);
    if (!deployment.ok() ||
        engine->setOption(eo_camera_capability_default, static_cast<const void*>(&capability)) != 0) {
      std::fprintf(stderr, "camera_bench: the deployment did not start\n");
    } else {
      IRoom* alice = IRoom::obtain("bench", "alice");
      IRoom* bob = IRoom::obtain("bench", "bob");
      Results aliceSays, bobSays;
      IMVideo* aliceVideo = IMVideo::getVideo(alice);
      IMVideo* bobVideo = IMVideo::getVideo(bob);
      aliceVideo->setListener(&aliceSays);
      bobVideo->setListener(&bobSays);
      CountingRender captured;
      CountingRender shown;
      const std::string id = "alice_cam0";
      bool ok = alice->join(User("alice", "Alice"), "", nullptr) == 0 &&
                bob->join(User("bob", "Bob"), "", nullptr) == 0 &&
                pumpUntil([&] { return alice->isWorking() && bob->isWorking(); }) &&
                aliceVideo->publishLocalCamera() == 0 &&
                pumpUntil([&] { return aliceSays.published >= 2 && bobSays.published >= 1; }) &&
                aliceVideo->attachRender(id, &captured) == 0;
      if (!ok) std::fprintf(stderr, "camera_bench: alice's camera was not published\n");
      std::vector<double> samples;
      std::mt19937 rng(7);
      auto* session = static_cast<rtcimp::RoomImp*>(bob)->getVideo()->streamSession().get();
      const int aliceNode = IMUserManager::getUserManager(bob)->getUser("alice").nodeId;
      for (int run = 0; ok && run < runs; ++run) {
        shown.reset();
        const int subscribedBefore = bobSays.subscribed;
        const Clock::time_point start = Clock::now();
        ok = bobVideo->subscribe(id) == 0 && bobVideo->attachRender(id, &shown) == 0 &&
             pumpUntil([&] { return shown.frames() > 0; }, 5000);
        if (!ok) {
          std::fprintf(stderr, "camera_bench: run %d showed no picture within 5 s\n", run + 1);
          break;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(shown.first() - start).count());
        pumpUntil([&] { return bobSays.subscribed > subscribedBefore; });
        if (run + 1 == runs) break;
        // Ends the subscription (the module's unsubscribe is not offered yet:
        // the media session's own).
        const int unsubscribedBefore = bobSays.unsubscribed;
        bobVideo->detachRender(id);
        session->unsubscribe(rtcimp::MediaId(aliceNode, id, rtcimp::media_video));
        if (!pumpUntil([&] { return bobSays.unsubscribed > unsubscribedBefore; }, 2000) ||
            bobVideo->isCameraSubscribed(id)) {
          std::fprintf(stderr, "camera_bench: run %d: the subscription did not end\n", run + 1);
          ok = false;
          break;
        }
        const auto pause = Clock::now() + std::chrono::milliseconds(600 + static_cast<int>(rng() % 600));
        pumpUntil([&] { return Clock::now() >= pause; });
      }
      if (ok && !samples.empty()) {
        // The rates over 3 s of the last subscription.
        const int capturedBefore = captured.frames();
        const int shownBefore = shown.frames();
        const Clock::time_point start = Clock::now();
        pumpUntil([&] { return msSince(start) >= 3000; }, 4000);
        const double seconds = msSince(start) / 1000.0;
        const double capturedRate = (captured.frames() - capturedBefore) / seconds;
        const double shownRate = (shown.frames() - shownBefore) / seconds;
        const double median = quantile(samples, 0.5);
        const double p95 = quantile(samples, 0.95);
        std::printf("time to first picture, %zu runs, %dx%d at %d fps:\n", samples.size(), kWidth, kHeight, kFps);
        std::printf("  median %.1f ms (goal <= 300 ms)  %s\n", median, median <= 300 ? "met" : "MISSED");
        std::printf("  p95    %.1f ms (goal <= 600 ms)  %s\n", p95, p95 <= 600 ? "met" : "MISSED");
        std::printf("  min %.1f ms, max %.1f ms\n", quantile(samples, 0.0), quantile(samples, 1.0));
        std::printf("received rate: bob's render %.1f fps, alice's capture %.1f fps (ratio %.2f)\n", shownRate,
                    capturedRate, capturedRate > 0 ? shownRate / capturedRate : 0.0);
        exitCode = median <= 300 && p95 <= 600 ? 0 : 1;
      }
      aliceVideo->detachRender(id);
      bobVideo->detachRender(id);
      bob->release();
      alice->release();
    }
  }
  return exitCode;
}
