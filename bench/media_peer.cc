// One side of the media loop-back benchmark (bench/media_loopback.sh).
//
//   media_peer publish   --server 127.0.0.1:PORT [--room R] [--user U] [--seconds N] [--size WxH] [--fps F]
//   media_peer subscribe --server 127.0.0.1:PORT [--room R] [--user U] [--seconds N]
// (both: [--ticket-secret-file FILE], the room server's ticket secret, with
// which the peer signs its own room ticket)
//   media_peer raw       [--seconds N] [--size WxH] [--fps F]
//   media_peer codecs    [--seconds N] [--size WxH] [--fps F]
//
// publish: joins the room over a signalling session (the Participant of
// tests/support/mediaparticipant.h), publishes the virtual camera at the
// size and rate asked and the microphone, and for N seconds records each
// captured picture's number and capture time. subscribe: joins, subscribes to
// the first camera published and its owner's microphone, and records each
// rendered picture's number and the time it reached the render, until the
// camera is unpublished, N + 10 seconds pass or SIGTERM comes. Both then
// print one line per picture,
//   capture <number> <capture ns>        render <number> <render ns> <capture ns>
// (CLOCK_MONOTONIC), the CPU each thread spent in the measured time and a
// summary line.
// raw: writes the camera's pictures as raw I420 to stdout, for ffmpeg, and
// prints the CPU drawing them took to stderr. codecs: the CPU per picture of
// each step the peers take, one after another on one thread: drawing, our
// x264 encoder at the sender's settings, our decoder, and Opus both ways
// for the picture's 40 ms of a tone.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "benchargs.h"
#include "capture/testpattern.h"
#include "codec/h264decoder.h"
#include "codec/h264encoder.h"
#include "codec/opuscodec.h"
#include "session/videosender.h"
#include "ivideorender.h"
#include "common/roomticket.h"
#include "mediaparticipant.h"
#include "zmtbase/testpattern.h"
#include "zmttypes.h"

namespace {

using rtcimp::MediaId;
using zmttest::Participant;
using zmttest::Report;

struct Options {
  std::string mode;
  int port = 0;
  std::string room = "bench";
  std::string user;
  int seconds = 30;
  int width = 1280;
  int height = 720;
  int fps = 25;
  std::string ticket = "token";  // the invitation's access token
};

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// user + system time of the whole process so far.
double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Each live thread's name and CPU seconds so far, by thread id, from /proc
// (names may repeat).
struct ThreadCpu {
  std::string name;
  double cpu = 0;
};
std::map<std::string, ThreadCpu> threadsCpu() {
  std::map<std::string, ThreadCpu> threads;
  const long tick = sysconf(_SC_CLK_TCK);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return threads;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string name = stat.substr(open + 1, close - open - 1);
    std::replace(name.begin(), name.end(), ' ', '_');
    // Fields after the name: state is the 3rd field, utime the 14th, stime the 15th.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    threads[e->d_name] = ThreadCpu{name, static_cast<double>(utime + stime) / tick};
  }
  closedir(dir);
  return threads;
}

// "thread <name> <cpu s>" for each live thread: its CPU since start, the
// snapshot taken where the measured time began, so that the threads add up
// to the summary's cpu_s (less what threads that ended meanwhile spent), and
// joining, or loading libraries before the measure, is left out as it is
// from cpu_s.
void printThreads(const std::map<std::string, ThreadCpu>& start) {
  for (const auto& t : threadsCpu()) {
    auto before = start.find(t.first);
    const double cpu = t.second.cpu - (before != start.end() ? before->second.cpu : 0.0);
    std::printf("thread %s %.3f\n", t.second.name.c_str(), cpu);
  }
}

// Records the number drawn into each picture and a time per picture.
class NumberLog : public qorin::zmt::IVideoRender {
 public:
  struct Entry {
    int number;
    int64_t atNs;
    int64_t stampNs;
  };
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    if (!frame) return;
    const int64_t now = monotonicNs();
    const int n = rtcbase::ReadTestPatternNumber(*frame);
    std::lock_guard<std::mutex> g(mu_);
    if (!open_) return;
    entries_.push_back({n, now, frame->GetTimeStamp()});
  }
  void close() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = false;
  }
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> g(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  bool open_ = true;
  std::vector<Entry> entries_;
};

const char kUsage[] =
    "usage: media_peer publish|subscribe --server 127.0.0.1:PORT [--room R] [--user U] [--seconds N]\n"
    "                  [--size WxH] [--fps F] [--ticket-secret-file FILE]\n"
    "       media_peer raw|codecs [--seconds N] [--size WxH] [--fps F]\n"
    "  publish    joins the room and publishes the virtual camera and microphone for N seconds\n"
    "  subscribe  joins and renders the first camera published (and its owner's microphone)\n"
    "  raw        writes the camera's pictures as raw I420 to standard output\n"
    "  codecs     the CPU per picture of drawing, encoding and decoding, one after another\n"
    "  --server   the room server (this machine only), PORT 1..65535\n"
    "  --room     the room (default bench), --user the user id (default pub or sub), 1..64 characters\n"
    "  --seconds  1..3600 (default 30); --size WxH 160x120..1920x1080 (default 1280x720); --fps 5..30 (default 25)\n"
    "  --ticket-secret-file  the room server's ticket secret; the peer signs its own room ticket\n"
    "A peer that sent or received no picture exits with 1 and says why; bad arguments exit with 2.\n";

// An empty text when the arguments are taken, else why they are not.
std::string parse(int argc, char** argv, Options* o) {
  if (argc < 2) return "no mode given";
  o->mode = argv[1];
  if (o->mode != "publish" && o->mode != "subscribe" && o->mode != "raw" && o->mode != "codecs")
    return "unknown mode \"" + o->mode + "\"";
  o->user = o->mode == "publish" ? "pub" : "sub";
  for (int i = 2; i < argc; i += 2) {
    const std::string key = argv[i];
    if (i + 1 >= argc) return "\"" + key + "\" without its value";
    const std::string value = argv[i + 1];
    const std::string bad = "bad " + key + " \"" + value + "\"";
    if (key == "--server") {
      // The participant speaks to 127.0.0.1 only.
      const std::string host = "127.0.0.1:";
      if (value.compare(0, host.size(), host) != 0 ||
          !benchargs::ParseInt(value.substr(host.size()), 1, 65535, &o->port))
        return bad;
    } else if (key == "--room" && !value.empty() && value.size() <= 64) {
      o->room = value;
    } else if (key == "--user" && !value.empty() && value.size() <= 64) {
      o->user = value;
    } else if (key == "--seconds") {
      if (!benchargs::ParseInt(value, 1, 3600, &o->seconds)) return bad;
    } else if (key == "--size") {
      const size_t x = value.find('x');
      if (x == std::string::npos || !benchargs::ParseInt(value.substr(0, x), 160, 1920, &o->width) ||
          !benchargs::ParseInt(value.substr(x + 1), 120, 1080, &o->height))
        return bad;
    } else if (key == "--ticket-secret-file") {
      std::string secret, error;
      if (!zmtserver::loadTicketSecret(value, &secret, &error)) return "--ticket-secret-file: " + error;
      zmtserver::RoomTicket t;
      t.expiresAt = zmtserver::unixSeconds() + 24 * 3600;
      o->ticket = zmtserver::TicketKey(secret).issue(t);
    } else if (key == "--fps") {
      if (!benchargs::ParseInt(value, 5, 30, &o->fps)) return bad;
    } else if (key == "--room" || key == "--user") {
      return bad;
    } else {
      return "unknown argument \"" + key + "\"";
    }
  }
  if (o->mode != "raw" && o->mode != "codecs" && o->port == 0) return "--server is needed to " + o->mode;
  return std::string();
}

// Blocks SIGINT and SIGTERM before any thread starts; waitSignal takes them.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// True when a stop signal came within ms.
bool waitSignal(const sigset_t& set, int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  return sigtimedwait(&set, nullptr, &t) > 0;
}

void printSummary(const char* role, size_t frames, double cpu, double wallS) {
  std::printf("summary role=%s frames=%zu cpu_s=%.3f wall_s=%.3f cpu_ms_per_frame=%.3f\n", role, frames, cpu, wallS,
              frames ? cpu * 1000 / frames : 0.0);
}

int runRaw(const Options& o) {
  const int frames = o.seconds * o.fps;
  rtcbase::I420Buffer picture(o.width, o.height);
  rtcbase::Yuv colour = rtcbase::RgbToYuv(0, 160, 255);
  double drawCpu = 0;
  for (int i = 0; i < frames; ++i) {
    const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    rtcbase::DrawTestPattern(picture, static_cast<uint32_t>(i), colour, "Bench");
    drawCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    if (std::fwrite(picture.GetYPlane(), 1, picture.byteSize(), stdout) != picture.byteSize()) return 1;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "raw frames=%d draw_ms_per_frame=%.3f\n", frames, frames ? drawCpu * 1000 / frames : 0.0);
  return 0;
}

// Keeps the access units of one Encode call.
class UnitKeeper : public rtcbase::EncodedImageCallback {
 public:
  int Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo*,
              const rtcbase::FragmentationHeader*) override {
    units.emplace_back(image.buffer, image.buffer + image.length);
    return 0;
  }
  std::vector<std::vector<uint8_t>> units;
};

int runCodecs(const Options& o) {
  const int frames = o.seconds * o.fps;
  rtcbase::I420Buffer picture(o.width, o.height);
  const rtcbase::Yuv colour = rtcbase::RgbToYuv(0, 160, 255);
  // As the video sender opens its encoder.
  rtcbase::H264EncoderX264 encoder;
  rtcbase::VideoCodec codec;
  codec.codecType = rtcbase::kVideoCodecH264;
  codec.width = o.width & ~1;
  codec.height = o.height & ~1;
  codec.maxFramerate = static_cast<unsigned>(o.fps);
  codec.startBitrate = static_cast<unsigned>(rtcimp::VideoSender::DefaultKbps(o.width, o.height));
  codec.H264.keyFrameInterval = o.fps * 10;
  UnitKeeper keeper;
  encoder.RegisterEncodeCompleteCallback(&keeper);
  rtcbase::H264Decoder decoder;
  auto opusEnc = rtcbase::OpusAudioEncoder::Create();
  auto opusDec = rtcbase::OpusAudioDecoder::Create();
  if (encoder.InitEncode(&codec, 1, 0) != rtcbase::kVideoEncoderOk || !decoder.ok() || !opusEnc || !opusDec) {
    std::fprintf(stderr, "codecs: cannot open the encoders and decoders\n");
    return 1;
  }
  std::vector<int16_t> pcm(rtcbase::kOpusFrameSamples), out(rtcbase::kOpusFrameSamples);
  std::vector<uint8_t> packet(rtcbase::kOpusMaxPacketBytes);
  const int blocksPerFrame = 1000 / o.fps / 20 > 0 ? 1000 / o.fps / 20 : 1;
  uint64_t sample = 0, bytes = 0;
  double draw = 0, encode = 0, decode = 0, audioEnc = 0, audioDec = 0;
  int decoded = 0;
  for (int i = 0; i < frames; ++i) {
    double t = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    rtcbase::DrawTestPattern(picture, static_cast<uint32_t>(i), colour, "Bench");
    picture.SetTimeStamp(static_cast<int64_t>(i) * 1000000000LL / o.fps);
    double u = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    draw += u - t;
    keeper.units.clear();
    encoder.Encode(picture, i == 0);
    t = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    encode += t - u;
    for (const auto& unit : keeper.units) {
      bytes += unit.size();
      std::shared_ptr<const rtcbase::I420Buffer> shown;
      if (decoder.decode(unit.data(), unit.size(), 0, &shown) == rtcbase::H264Decoder::kDecoded && shown &&
          rtcbase::ReadTestPatternNumber(*shown) == i) {
        ++decoded;
      }
    }
    u = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    decode += u - t;
    for (int b = 0; b < blocksPerFrame; ++b) {
      for (auto& v : pcm) v = static_cast<int16_t>(8192 * std::sin(2 * M_PI * 440 * (sample++) / 48000.0));
      t = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      const int n = opusEnc->encode(pcm.data(), packet.data(), static_cast<int>(packet.size()));
      u = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      audioEnc += u - t;
      if (n > 0) opusDec->decode(packet.data(), static_cast<size_t>(n), out.data());
      audioDec += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - u;
    }
  }
  encoder.Release();
  const double per = frames ? 1000.0 / frames : 0;
  std::printf("codecs frames=%d decoded_in_order=%d kbps=%.0f draw_ms=%.3f encode_ms=%.3f decode_ms=%.3f "
              "opus_encode_ms=%.3f opus_decode_ms=%.3f\n",
              frames, decoded, frames ? bytes * 8.0 * o.fps / frames / 1000 : 0.0, draw * per, encode * per,
              decode * per, audioEnc * per, audioDec * per);
  return 0;
}

int runPublisher(const Options& o, const sigset_t& stop) {
  Participant p(o.port, o.user, o.room, o.ticket);
  if (!p.ok()) {
    std::fprintf(stderr, "publisher: cannot join %s at 127.0.0.1:%d: %s\n", o.room.c_str(), o.port,
                 p.failure().c_str());
    return 1;
  }
  const MediaId cam(p.node, "cam0", 2), mic(p.node, "mic0", 1);
  qorin::zmt::Camera camera("cam0", "Bench");
  if (camera.publishOptions.setStreamOptions(qorin::zmt::st_main,
                                             qorin::zmt::CameraCapability(o.width, o.height, o.fps),
                                             qorin::zmt::h264) != 0) {
    std::fprintf(stderr, "publisher: %dx%d@%d is no camera capability\n", o.width, o.height, o.fps);
    return 1;
  }
  NumberLog captured;
  const auto threads0 = threadsCpu();
  const double cpu0 = processCpu();
  const int64_t wall0 = monotonicNs();
  // The render on the own camera sees each picture as it is captured.
  if (p.stream->attachRender(cam, &captured) != 0 || p.stream->publishCamera(cam, camera) != 0 ||
      p.stream->publishMicrophone(mic) != 0 || !p.sinks.waitFor("pubVideo") || !p.sinks.waitFor("pubAudio") ||
      p.sinks.of("pubVideo")[0].result != 0 || p.sinks.of("pubAudio")[0].result != 0) {
    std::fprintf(stderr, "publisher: cannot publish\n");
    return 1;
  }
  std::fprintf(stderr, "publisher: node %d publishes %dx%d@%d for %d s\n", p.node, o.width, o.height, o.fps,
               o.seconds);
  const bool stopped = waitSignal(stop, o.seconds * 1000);
  captured.close();
  // The cost of the pictures counted: taken before the wait below, in which
  // the camera goes on.
  const double cpu = processCpu() - cpu0;
  const double wall = (monotonicNs() - wall0) / 1e9;
  printThreads(threads0);
  // Pictures still on their way reach the subscriber before the stream ends.
  if (!stopped) waitSignal(stop, 1000);
  const int64_t sent = p.stream->getMediaStats(cam.id).packetsSent;
  p.stream->unpublish(cam);
  p.stream->unpublish(mic);
  p.sinks.waitFor("unpubVideo", 1, 2000);
  p.stream->detachRender(&captured);
  const auto entries = captured.entries();
  for (const auto& e : entries) std::printf("capture %d %lld\n", e.number, static_cast<long long>(e.stampNs));
  printSummary("publisher", entries.size(), cpu, wall);
  if (entries.empty() || sent == 0) {
    std::fprintf(stderr, "publisher: %s\n",
                 entries.empty() ? "the camera gave no picture" : "no picture left for the server (0 sent)");
    return 1;
  }
  return 0;
}

int runSubscriber(const Options& o, const sigset_t& stop) {
  Participant p(o.port, o.user, o.room, o.ticket);
  if (!p.ok()) {
    std::fprintf(stderr, "subscriber: cannot join %s at 127.0.0.1:%d: %s\n", o.room.c_str(), o.port,
                 p.failure().c_str());
    return 1;
  }
  std::fprintf(stderr, "subscriber: node %d waits for a camera\n", p.node);
  // The first camera another member publishes, and its owner's microphone.
  if (!p.sinks.waitFor("remotePubVideo", 1, 30000)) {
    std::fprintf(stderr, "subscriber: no camera published\n");
    return 1;
  }
  const Report pub = p.sinks.of("remotePubVideo")[0];
  const MediaId cam(pub.node, pub.id, 2), mic(pub.node, "mic0", 1);
  NumberLog rendered;
  const auto threads0 = threadsCpu();
  const double cpu0 = processCpu();
  const int64_t wall0 = monotonicNs();
  if (p.stream->subscribeVideo(cam, qorin::zmt::st_main) != 0 || p.stream->attachRender(cam, &rendered) != 0 ||
      !p.sinks.waitFor("subVideo") || p.sinks.of("subVideo")[0].result != 0) {
    std::fprintf(stderr, "subscriber: cannot subscribe to the camera\n");
    return 1;
  }
  if (!zmttest::waitUntil([&] { return p.stream->isPublished(mic); }, 5000) || p.stream->subscribeAudio(mic) != 0 ||
      !p.sinks.waitFor("subAudio") || p.sinks.of("subAudio")[0].result != 0) {
    std::fprintf(stderr, "subscriber: no microphone subscribed; video only\n");
  }
  const int64_t deadline = wall0 + (o.seconds + 10) * 1000000000LL;
  while (monotonicNs() < deadline && p.sinks.of("remoteUnpubVideo").empty()) {
    if (waitSignal(stop, 100)) break;
  }
  rendered.close();
  const double cpu = processCpu() - cpu0;
  const double wall = (monotonicNs() - wall0) / 1e9;
  printThreads(threads0);
  p.stream->detachRender(&rendered);
  const auto entries = rendered.entries();
  for (const auto& e : entries)
    std::printf("render %d %lld %lld\n", e.number, static_cast<long long>(e.atNs), static_cast<long long>(e.stampNs));
  printSummary("subscriber", entries.size(), cpu, wall);
  if (entries.empty()) {
    std::fprintf(stderr, "subscriber: no picture reached the render (%lld packets received)\n",
                 static_cast<long long>(p.stream->getMediaStats(cam.id).packetsReceived));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (benchargs::IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
  }
  const std::string refused = parse(argc, argv, &o);
  if (!refused.empty()) return benchargs::Refuse("media_peer: " + refused, kUsage);
  if (o.mode == "raw") return runRaw(o);
  if (o.mode == "codecs") return runCodecs(o);
  const sigset_t stop = blockStopSignals();
  const int rv = o.mode == "publish" ? runPublisher(o, stop) : runSubscriber(o, stop);
  std::fflush(stdout);
  return rv;
}
