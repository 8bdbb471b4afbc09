// compositor_bench: cost of one mixed picture, on the calling thread, pinned
// to one core.
//  1. A 640x480 main and three 320x240 overlays, at 640x360 and 1280x720.
//     "fresh" gives every stream a new frame before each picture (each is
//     scaled again); "still" reuses them.
//  2. The conference picture: 1280x720 from a 1280x720 main video and four
//     640x360 overlays in a strip along the bottom, fresh frames each time;
//     mean and 95th percentile per picture over 1000 pictures, beside the same
//     composition through ffmpeg's scale and overlay filters (libavfilter, one
//     thread, the same fast bilinear scaling), the two run in ten alternating turns.
// Aim: under 5 ms per picture at 1280x720 on one core.
// Usage: compositor_bench [pictures of part 1 (250)] [pictures of part 2 (1000)]
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchargs.h"
#include "capture/testpattern.h"
#include "mixer/videocompositor.h"

#ifdef ZMT_BENCH_WITH_AVFILTER
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}
#endif

namespace {

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wallMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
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

// ---- the conference picture ----

constexpr int kOutW = 1280, kOutH = 720;
constexpr int kMainW = 1280, kMainH = 720;
constexpr int kOverlayW = 640, kOverlayH = 360;
constexpr int kOverlays = 4;
constexpr int kPool = 8;  // input pictures per stream, cycled
// Each overlay fills a quarter of the width in the bottom quarter: 320x180 at (i * 320, 540).
constexpr int kStripW = kOutW / kOverlays, kStripH = kOutH / 4, kStripY = kOutH - kStripH;

// Per-picture costs of one run.
struct Costs {
  std::vector<double> cpu, wall;
  bool ok = true;
  std::string error;

  void add(double c, double w) {
    cpu.push_back(c);
    wall.push_back(w);
  }
  void append(const Costs& more) {
    cpu.insert(cpu.end(), more.cpu.begin(), more.cpu.end());
    wall.insert(wall.end(), more.wall.begin(), more.wall.end());
    if (!more.ok && ok) {
      ok = false;
      error = more.error;
    }
  }
  static double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / v.size();
  }
  static double p95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * v.size()))];
  }
};

// The input pictures of both runs: test patterns of the streams' colours.
struct Inputs {
  std::vector<rtcbase::VideoFramePtr> main;
  std::vector<rtcbase::VideoFramePtr> overlays[kOverlays];
  Inputs() {
    static const int kColours[kOverlays][3] = {{0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};
    for (int i = 0; i < kPool; ++i) {
      main.push_back(cameraPicture(kMainW, kMainH, i, 255, 0, 0));
      for (int o = 0; o < kOverlays; ++o)
        overlays[o].push_back(cameraPicture(kOverlayW, kOverlayH, i, kColours[o][0], kColours[o][1], kColours[o][2]));
    }
  }
};

Costs runCompositor(const Inputs& in, int frames) {
  Costs costs;
  rtcbase::VideoCompositor mixer;
  mixer.SetSize(kOutW, kOutH, "#000000");
  const rtcimp::MediaId main(1, "u1_cam0", 2);
  std::vector<rtcimp::MediaId> overlays;
  mixer.SetMain(main);
  for (int o = 0; o < kOverlays; ++o) {
    overlays.emplace_back(2 + o, "u" + std::to_string(2 + o) + "_cam0", 2);
    mixer.AddOverlayPixel(overlays.back(), o + 1, o * kStripW, kStripY, kStripW, kStripH);
  }
  auto push = [&](int f) {
    mixer.PushFrame(main, in.main[f % kPool]);
    for (int o = 0; o < kOverlays; ++o) mixer.PushFrame(overlays[o], in.overlays[o][f % kPool]);
  };
  push(0);
  mixer.ComposeNow(0);  // warm-up: scalers made
  for (int f = 1; f <= frames; ++f) {
    const double c0 = threadCpuMs(), w0 = wallMs();
    push(f);
    rtcbase::VideoFramePtr picture = mixer.ComposeNow(f);
    costs.add(threadCpuMs() - c0, wallMs() - w0);
    if (!picture || picture->GetWidth() != static_cast<uint32_t>(kOutW)) {
      costs.ok = false;
      costs.error = "no 1280x720 picture";
      break;
    }
  }
  return costs;
}

#ifdef ZMT_BENCH_WITH_AVFILTER

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

// A copy of an I420 picture as an AVFrame (yuv420p) of its own.
AVFrame* toAvFrame(const qorin::zmt::IVideoFrame& pic) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = static_cast<int>(pic.GetWidth());
  f->height = static_cast<int>(pic.GetHeight());
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  const uint8_t* src[3] = {pic.GetYPlane(), pic.GetUPlane(), pic.GetVPlane()};
  const int pitch[3] = {static_cast<int>(pic.GetYPitch()), static_cast<int>(pic.GetUPitch()),
                        static_cast<int>(pic.GetVPitch())};
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? f->width : (f->width + 1) / 2;
    const int h = p == 0 ? f->height : (f->height + 1) / 2;
    for (int y = 0; y < h; ++y) std::memcpy(f->data[p] + y * f->linesize[p], src[p] + y * pitch[p], w);
  }
  return f;
}

// The same composition as one filter graph on one thread: the main through
// scale to 1280x720, each overlay through scale to 320x180, then a chain of
// four overlay filters (overlay i at (i * 320, 540)) into a buffersink.
std::string graphDescription() {
  const std::string flags = ":flags=fast_bilinear";
  std::string d = "buffer@in0=video_size=" + std::to_string(kMainW) + "x" + std::to_string(kMainH) +
                  ":pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1,scale=" + std::to_string(kOutW) + ":" +
                  std::to_string(kOutH) + flags + "[m0];";
  for (int o = 0; o < kOverlays; ++o) {
    d += "buffer@in" + std::to_string(o + 1) + "=video_size=" + std::to_string(kOverlayW) + "x" +
         std::to_string(kOverlayH) + ":pix_fmt=yuv420p:time_base=1/25:pixel_aspect=1/1,scale=" +
         std::to_string(kStripW) + ":" + std::to_string(kStripH) + flags + "[o" + std::to_string(o) + "];";
  }
  for (int o = 0; o < kOverlays; ++o) {
    d += "[m" + std::to_string(o) + "][o" + std::to_string(o) + "]overlay=x=" + std::to_string(o * kStripW) +
         ":y=" + std::to_string(kStripY) + ":format=yuv420";
    d += o + 1 < kOverlays ? "[m" + std::to_string(o + 1) + "];" : ",buffersink@out";
  }
  return d;
}

Costs runFfmpegFilters(const Inputs& in, int frames) {
  Costs costs;
  auto fail = [&](const std::string& what) {
    costs.ok = false;
    costs.error = what;
    return costs;
  };
  std::vector<AVFrame*> pool[1 + kOverlays];
  for (int i = 0; i < kPool; ++i) {
    pool[0].push_back(toAvFrame(*in.main[i]));
    for (int o = 0; o < kOverlays; ++o) pool[1 + o].push_back(toAvFrame(*in.overlays[o][i]));
  }
  AVFilterGraph* graph = avfilter_graph_alloc();
  graph->nb_threads = 1;
  AVFilterInOut* open_in = nullptr;
  AVFilterInOut* open_out = nullptr;
  int rv = avfilter_graph_parse2(graph, graphDescription().c_str(), &open_in, &open_out);
  avfilter_inout_free(&open_in);
  avfilter_inout_free(&open_out);
  if (rv >= 0) rv = avfilter_graph_config(graph, nullptr);
  AVFilterContext* src[1 + kOverlays];
  for (int i = 0; i <= kOverlays; ++i)
    src[i] = avfilter_graph_get_filter(graph, ("buffer@in" + std::to_string(i)).c_str());
  AVFilterContext* sink = avfilter_graph_get_filter(graph, "buffersink@out");
  AVFrame* out = av_frame_alloc();
  auto cleanup = [&] {
    av_frame_free(&out);
    avfilter_graph_free(&graph);
    for (auto& frames : pool)
      for (AVFrame*& f : frames) av_frame_free(&f);
  };
  if (rv < 0 || !sink || std::find(src, src + 1 + kOverlays, nullptr) != src + 1 + kOverlays) {
    cleanup();
    return fail("filter graph: " + (rv < 0 ? avError(rv) : std::string("a filter is missing")));
  }
  // One picture: a new frame on every input, then the composed one.
  auto compose = [&](int f) -> int {
    for (int i = 0; i <= kOverlays; ++i) {
      AVFrame* frame = pool[i][f % kPool];
      frame->pts = f;
      const int r = av_buffersrc_add_frame_flags(src[i], frame, AV_BUFFERSRC_FLAG_KEEP_REF);
      if (r < 0) return r;
    }
    const int r = av_buffersink_get_frame(sink, out);
    if (r >= 0 && (out->width != kOutW || out->height != kOutH)) return AVERROR(EINVAL);
    av_frame_unref(out);
    return r;
  };
  rv = compose(0);  // warm-up
  for (int f = 1; f <= frames && rv >= 0; ++f) {
    const double c0 = threadCpuMs(), w0 = wallMs();
    rv = compose(f);
    costs.add(threadCpuMs() - c0, wallMs() - w0);
  }
  cleanup();
  if (rv < 0) return fail("composing: " + avError(rv));
  return costs;
}

#endif  // ZMT_BENCH_WITH_AVFILTER

void print(const char* who, const Costs& c) {
  if (!c.ok) {
    std::printf("  %-22s failed: %s\n", who, c.error.c_str());
    return;
  }
  std::printf("  %-22s CPU mean %6.3f ms, p95 %6.3f ms | wall mean %6.3f ms, p95 %6.3f ms  (%zu pictures)\n", who,
              Costs::mean(c.cpu), Costs::p95(c.cpu), Costs::mean(c.wall), Costs::p95(c.wall), c.cpu.size());
}

// Pins the process to the core it runs on now (-1 when that fails).
int pinToOneCore() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: compositor_bench [pictures [conference pictures]]\n"
      "  pictures             how many pictures each camera-size case mixes, 1..100000 (default 250)\n"
      "  conference pictures  how many 1280x720 conference pictures are timed, 1..100000 (default 1000)\n";
  int frames = 250;
  int conferenceFrames = 1000;
  if (argc > 1 && benchargs::IsHelp(argv[1])) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc > 3) return benchargs::Refuse("compositor_bench: two arguments at most", kUsage);
  if (argc >= 2 && !benchargs::ParseInt(argv[1], 1, 100000, &frames))
    return benchargs::Refuse(std::string("compositor_bench: bad pictures \"") + argv[1] + "\"", kUsage);
  if (argc == 3 && !benchargs::ParseInt(argv[2], 1, 100000, &conferenceFrames))
    return benchargs::Refuse(std::string("compositor_bench: bad conference pictures \"") + argv[2] + "\"", kUsage);
  const int cpu = pinToOneCore();
  if (cpu >= 0) {
    std::printf("pinned to core %d\n", cpu);
  } else {
    std::printf("not pinned to one core\n");
  }
  std::printf("compositor: main 640x480 and three 320x240 overlays (camera sizes), scaled\n");
  for (bool fresh : {true, false}) {
    run(640, 360, fresh, frames);
    run(1280, 720, fresh, frames);
  }

  std::printf("\nconference picture: 1280x720 from a 1280x720 main and four 640x360 overlays (each 320x180),\n"
              "fresh frames for each picture; goal: mean and p95 at most 5 ms\n");
  const Inputs inputs;
  // In turns of a tenth each, so that the machine's other load falls on both alike.
  const int kTurns = 10;
  Costs ours;
#ifdef ZMT_BENCH_WITH_AVFILTER
  Costs peer;
#endif
  for (int turn = 0; turn < kTurns; ++turn) {
    const int n = conferenceFrames / kTurns + (turn < conferenceFrames % kTurns ? 1 : 0);
    if (n == 0) continue;
    ours.append(runCompositor(inputs, n));
#ifdef ZMT_BENCH_WITH_AVFILTER
    peer.append(runFfmpegFilters(inputs, n));
#endif
  }
  print("VideoCompositor", ours);
#ifdef ZMT_BENCH_WITH_AVFILTER
  print("ffmpeg scale+overlay", peer);
  if (ours.ok && peer.ok && Costs::mean(peer.cpu) > 0) {
    std::printf("  ratio (ours / ffmpeg): CPU mean %.2f, p95 %.2f\n", Costs::mean(ours.cpu) / Costs::mean(peer.cpu),
                Costs::p95(ours.cpu) / Costs::p95(peer.cpu));
  }
#else
  std::printf("  ffmpeg scale+overlay   not built (libavfilter-dev missing)\n");
#endif
  if (ours.ok) {
    const bool met = Costs::mean(ours.cpu) <= 5.0 && Costs::p95(ours.cpu) <= 5.0;
    std::printf("  goal %s\n", met ? "met" : "NOT met");
  }
  return ours.ok ? 0 : 1;
}
