// compositor_bench: cost of one mixed picture, a 640x480 main and three 320x240 overlays, at
// 640x360 and 1280x720, on the calling thread. "fresh" gives every stream a
// new frame before each picture (each is scaled again); "still" reuses them.
// Aim: under 5 ms per picture at 1280x720 on one core.
#include <time.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "benchargs.h"
#include "capture/testpattern.h"
#include "mixer/videocompositor.h"

namespace {

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

rtcbase::VideoFramePtr cameraPicture(int w, int h, uint32_t n, int r, int g, int b) {
  auto pic = std::make_shared<rtcbase::I420Buffer>(w, h);
  rtcbase::DrawTestPattern(*pic, n, rtcbase::RgbToYuv(r, g, b), "bench");
  return pic;
}

void run(int width, int height, bool fresh, int frames) {
  rtcbase::VideoCompositor mixer;
  mixer.SetSize(width, height, "#202020");
  const rtcimp::MediaId main(1, "u1_cam0", 2);
  const rtcimp::MediaId overlays[3] = {{2, "u2_cam0", 2}, {3, "u3_cam0", 2}, {4, "u4_cam0", 2}};
  mixer.SetMain(main);
  for (int i = 0; i < 3; ++i) mixer.AddOverlay(overlays[i], i + 1, 0.05f + 0.31f * i, 0.7f, 0.28f, 0.25f);
  // Camera-sized inputs, prepared before timing.
  const int kPool = 8;
  std::vector<rtcbase::VideoFramePtr> mains, smalls;
  for (int i = 0; i < kPool; ++i) {
    mains.push_back(cameraPicture(640, 480, i, 255, 0, 0));
    smalls.push_back(cameraPicture(320, 240, i, 0, 255, 0));
  }
  mixer.PushFrame(main, mains[0]);
  for (auto& o : overlays) mixer.PushFrame(o, smalls[0]);
  mixer.ComposeNow(0);  // warm-up: scalers made
  double cpu0 = threadCpuMs();
  timespec w0, w1;
  clock_gettime(CLOCK_MONOTONIC, &w0);
  for (int f = 1; f <= frames; ++f) {
    if (fresh) {
      mixer.PushFrame(main, mains[f % kPool]);
      for (auto& o : overlays) mixer.PushFrame(o, smalls[f % kPool]);
    }
    mixer.ComposeNow(f);
  }
  clock_gettime(CLOCK_MONOTONIC, &w1);
  double cpu = (threadCpuMs() - cpu0) / frames;
  double wall = ((w1.tv_sec - w0.tv_sec) * 1e3 + (w1.tv_nsec - w0.tv_nsec) / 1e6) / frames;
  std::printf("%5dx%-5d %-6s %4d pictures: %6.3f ms CPU, %6.3f ms wall per picture\n", width, height,
              fresh ? "fresh" : "still", frames, cpu, wall);
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: compositor_bench [pictures]\n"
      "  pictures  how many pictures each case mixes, 1..100000 (default 250)\n";
  int frames = 250;
  if (argc > 1 && benchargs::IsHelp(argv[1])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc > 2) return benchargs::Refuse("compositor_bench: one argument at most", kUsage);
  if (argc == 2 && !benchargs::ParseInt(argv[1], 1, 100000, &frames))
    return benchargs::Refuse(std::string("compositor_bench: bad pictures \"") + argv[1] + "\"", kUsage);
  std::printf("compositor: main 640x480 and three 320x240 overlays (camera sizes), scaled\n");
  for (bool fresh : {true, false}) {
    run(640, 360, fresh, frames);
    run(1280, 720, fresh, frames);
  }
  return 0;
}
