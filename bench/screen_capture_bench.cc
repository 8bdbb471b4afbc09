// screen_capture_bench: the cost of capturing a 1920x1080 X screen into I420.
//
// An Xvfb of its own (1920x1080x24) whose picture changes every frame (a
// painter process repaints a full-screen window at 30 Hz in turning colours).
// The base layer's X11 capture runs at 15 pictures per second (set for the
// run; its default is 10) for the given seconds, then again with an
// annotation drawing bound to the screen; last, ffmpeg's x11grab at the same
// rate converts the same screen to yuv420p on one thread. Each run prints
// its CPU milliseconds per picture and the rate achieved; the comparison
// line gives the ratio to ffmpeg.
//
// Goal: 15 pictures per second achieved, at no more CPU per picture than
// ffmpeg needs for the same work.
//
// Usage: screen_capture_bench [--seconds N] (default 30).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "benchargs.h"
#include "capture/mediapipe.h"
#include "screen/x11screens.h"
#include "xvfb/xvfb.h"
#include "zmtbase/annotationdrawing.h"

namespace {

constexpr int kFps = 15;

double wallMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpuMs(const rusage& u) {
  return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3 + u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
}

double selfCpuMs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return cpuMs(u);
}

class Counter : public rtcbase::VideoSink {
 public:
  void OnFrame(const rtcbase::VideoFramePtr&) override { ++frames; }
  std::atomic<long> frames{0};
};

// A process that repaints a full-screen window in turning colours until killed.
pid_t startPainter(const std::string& display) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  zmttest::TestWindow window(display, 0, 0, 1920, 1080, 0x000000, "bench painter");
  for (unsigned long n = 0;; ++n) {
    window.fill(((n * 37) % 256) << 16 | ((n * 91) % 256) << 8 | ((n * 53) % 256));
    usleep(33000);
  }
}

struct Result {
  double cpuPerPicture = 0;
  double rate = 0;
  long pictures = 0;
};

Result runOwn(int seconds, bool annotated) {
  rtcimp::AnnotationDrawing drawing(nullptr, true);
  if (annotated) {
    drawing.setDesktop(qorin::zmt::DesktopId(0, 0));
    drawing.start();
    drawing.setLineWidth(8);
    drawing.finishShape({{500, 3333}, {9500, 3333}});
    drawing.setCurrentType(qorin::zmt::att_rectangle);
    drawing.finishShape({{2000, 5000}, {6000, 9000}});
  }
  auto source = std::make_shared<rtcimp::X11CaptureSource>("scr0");
  source->SetFrameRate(kFps);
  Counter counter;
  source->AddSink(&counter);
  if (source->Acquire() != 0) {
    std::fprintf(stderr, "the capture does not start\n");
    std::exit(1);
  }
  usleep(500000);  // settled: the first pictures and the shared memory are made
  const long f0 = counter.frames.load();
  const double c0 = selfCpuMs(), w0 = wallMs();
  usleep(static_cast<useconds_t>(seconds) * 1000000);
  const long pictures = counter.frames.load() - f0;
  const double cpu = selfCpuMs() - c0, wall = wallMs() - w0;
  source->RemoveSink(&counter);
  source->Release();
  Result r;
  r.pictures = pictures;
  r.cpuPerPicture = pictures ? cpu / pictures : 0;
  r.rate = pictures * 1000.0 / wall;
  return r;
}

// ffmpeg's x11grab to yuv420p on one thread, paced by the grab's rate.
Result runFfmpeg(const std::string& display, int seconds) {
  char log[] = "/tmp/zmt_bench_ffmpeg_XXXXXX";
  const int fd = mkstemp(log);
  if (fd < 0) return Result();
  const std::string rate = std::to_string(kFps), duration = std::to_string(seconds);
  const double w0 = wallMs();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "info", "-threads", "1", "-f", "x11grab",
           "-framerate", rate.c_str(), "-video_size", "1920x1080", "-i", display.c_str(), "-t", duration.c_str(),
           "-filter_threads", "1", "-pix_fmt", "yuv420p", "-threads", "1", "-f", "null", "-",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd);
  int status = 0;
  rusage u;
  wait4(pid, &status, 0, &u);
  const double wall = wallMs() - w0;
  // The last "frame=" of its progress lines.
  long pictures = 0;
  if (FILE* f = std::fopen(log, "r")) {
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) all.append(buf, n);
    std::fclose(f);
    const size_t at = all.rfind("frame=");
    if (at != std::string::npos) pictures = std::atol(all.c_str() + at + 6);
  }
  unlink(log);
  Result r;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || pictures == 0) {
    std::fprintf(stderr, "ffmpeg failed (status %d)\n", status);
    return r;
  }
  r.pictures = pictures;
  r.cpuPerPicture = cpuMs(u) / pictures;
  r.rate = pictures * 1000.0 / wall;
  return r;
}

void print(const char* what, const Result& r) {
  std::printf("%-34s %6ld pictures  %7.3f ms CPU per picture  %5.2f pictures/s\n", what, r.pictures, r.cpuPerPicture,
              r.rate);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  static const char kUsage[] = "usage: screen_capture_bench [--seconds N]   (N from 1 to 600, default 30)\n";
  for (int i = 1; i < argc; ++i) {
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
    if (std::strcmp(argv[i], "--seconds") != 0)
      return benchargs::Refuse(std::string("screen_capture_bench: unknown argument \"") + argv[i] + "\"", kUsage);
    if (i + 1 >= argc || !benchargs::ParseInt(argv[++i], 1, 600, &seconds))
      return benchargs::Refuse("screen_capture_bench: --seconds wants a number from 1 to 600", kUsage);
  }
  zmttest::Xvfb xvfb({"1920x1080x24"});
  if (!xvfb.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const pid_t painter = startPainter(xvfb.display());
  usleep(300000);
  std::printf("1920x1080 X screen changing every frame, %d pictures/s for %d s\n", kFps, seconds);
  std::printf("goal: %d pictures/s achieved, CPU per picture no more than ffmpeg's (ratio <= 1)\n", kFps);
  const Result own = runOwn(seconds, false);
  print("X11 capture to I420", own);
  const Result drawn = runOwn(seconds, true);
  print("X11 capture to I420, 2 shapes drawn", drawn);
  const Result ff = runFfmpeg(xvfb.display(), seconds);
  print("ffmpeg x11grab to yuv420p, 1 thread", ff);
  if (ff.cpuPerPicture > 0) std::printf("ratio of CPU per picture to ffmpeg's: %.2f\n", own.cpuPerPicture / ff.cpuPerPicture);
  kill(painter, SIGKILL);
  waitpid(painter, nullptr, 0);
  return 0;
}
