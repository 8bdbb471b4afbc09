// libavcodec and libavformat, opened when first called.
//
// Debian's FFmpeg libraries bring about 85 more shared libraries with them
// (libavcodec alone: the codec, image and hardware libraries; libavformat:
// the network, TLS and container ones). Linked, every program of the SDK
// loads them before main, and a process that never decodes, records or
// imports pays for that at every start: in this tree, most of the start of a
// test process. So the base library does not link the two: it defines here
// the functions of theirs that it calls, each of which opens its library on
// the first call (once per process, never closed) and forwards to the real
// one. The rest of the base library includes the FFmpeg headers and calls
// those functions as before.
//
// The definitions are hidden: the base library neither exports them nor
// stands in for FFmpeg to anyone else in the process, and the libraries are
// opened with RTLD_LOCAL, so a program that links FFmpeg itself keeps its
// own. libavutil, libswscale and libswresample are small and stay linked;
// the handles opened here share that libavutil.
//
// libavcodec may be opened ahead of its first call, on a thread of its own
// (OpenAvCodecSoon, zmtbase/avcodecsoon.h): the engine's init asks for that,
// so that a join's first picture does not wait for the loading. While dlopen
// maps the libraries, glibc holds the lock that every thread's start takes
// (its TLS setup), so a thread started anywhere in the process then waits
// for the whole loading. The threads that a join, its media and its leave
// start meanwhile are spares made before the loading begins
// (runtime/sparethreads.h), as many as kSpareThreads; the spares left end
// with the loading.
//
// A process that ends while a library loads waits for that loading before
// it goes on (exit's handlers run before the dynamic loader's finalizers);
// an opening that has not begun by then does not begin. Otherwise the
// loading would run constructors of shared libraries that exit has just
// finalized (libgomp, which a program and libavcodec may share, asserts
// then), beside the process's own end.
//
// A library that cannot be opened is logged once, and its functions answer
// as FFmpeg does when it cannot do a thing: no object from the constructors,
// AVERROR(ENOSYS) from the rest. Every caller handles those answers already.
//
// Compiled by itself, not in a batch: the pragma must be the first to see the
// FFmpeg headers in its translation unit.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#pragma GCC visibility pop

#include "avlibraries.h"
#include "runtime/sparethreads.h"
#include "zmtbase/avlibraryhooks.h"
#include "zmtbase/rtlog.h"

namespace {

enum class AvLibrary { kCodec, kFormat };

#define ZMT_AV_STR2(x) #x
#define ZMT_AV_STR(x) ZMT_AV_STR2(x)

// The sonames of the major versions the headers above describe.
const char* SonameOf(AvLibrary library) {
  return library == AvLibrary::kCodec ? "libavcodec.so." ZMT_AV_STR(LIBAVCODEC_VERSION_MAJOR)
                                      : "libavformat.so." ZMT_AV_STR(LIBAVFORMAT_VERSION_MAJOR);
}

// One library's opening. Constant-initialized and trivially destructible:
// the thread of OpenAvCodecSoon may still write it while the process ends.
struct Opened {
  std::once_flag once;
  std::atomic<int> state{static_cast<int>(rtcbase::AvCodecState::kNotOpened)};
  void* handle = nullptr;
  char failure[512] = {};  // written before state turns kMissing
  std::once_flag logged;
};
Opened opened[2];

// Whoever waits for an opening (WaitForAvCodec). Never destroyed: the thread
// of OpenAvCodecSoon may tell them while the process ends.
struct Waiters {
  std::mutex mu;
  std::condition_variable changed;
};
Waiters& TheWaiters() {
  static Waiters* waiters = new Waiters;
  return *waiters;
}

void WakeWaiters() {
  Waiters& waiters = TheWaiters();
  { std::lock_guard<std::mutex> g(waiters.mu); }
  waiters.changed.notify_all();
}

// Inside WaitForAvCodec's wait (avlibraryhooks.h).
std::atomic<int> avCodecWaiters{0};

// Where an opening waits while a test holds it (avlibraryhooks.h). Never
// destroyed, like the waiters: a held opening may outlive main.
struct Hold {
  std::mutex mu;
  std::condition_variable changed;
  bool held = false;
  int waiting = 0;
};
Hold& TheHold() {
  static Hold* hold = new Hold;
  return *hold;
}
std::atomic<int> loadsBegun[2];
std::atomic<int> loadsEnded[2];

// The loadings under way, and whether the process has begun to end. Never
// destroyed: the process ends beside it.
struct Loads {
  std::mutex mu;
  std::condition_variable ended;
  int underway = 0;
  bool processEnding = false;
};
Loads& TheLoads() {
  static Loads* loads = new Loads;
  return *loads;
}

// An exit handler: no loading begins from here on, and one under way ends
// first. A loading that hangs does not hold the end past its bound.
void WaitForLoadsAtExit() {
  Loads& loads = TheLoads();
  std::unique_lock<std::mutex> lock(loads.mu);
  loads.processEnding = true;
  loads.ended.wait_for(lock, std::chrono::seconds(10), [&] { return loads.underway == 0; });
}

// From here on the process's end waits for a loading. Called on the
// thread that asks for an opening, before a thread of OpenAvCodecSoon may
// load: a handler registered while exit runs its handlers runs too late, after
// the loader's finalizers. atexit from a shared library runs at that
// library's unloading too, if it comes first.
void WatchTheEnd() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(WaitForLoadsAtExit); });
}

// Whether a loading may begin now (false once the process ends); a true
// answer is paired with EndLoad.
bool BeginLoad() {
  Loads& loads = TheLoads();
  std::lock_guard<std::mutex> g(loads.mu);
  if (loads.processEnding) return false;
  ++loads.underway;
  return true;
}

void EndLoad() {
  Loads& loads = TheLoads();
  {
    std::lock_guard<std::mutex> g(loads.mu);
    --loads.underway;
  }
  loads.ended.notify_all();
}

void PassTheHold() {
  Hold& hold = TheHold();
  std::unique_lock<std::mutex> lock(hold.mu);
  if (!hold.held) return;
  ++hold.waiting;
  hold.changed.wait(lock, [&] { return !hold.held; });
  --hold.waiting;
}

Opened& EntryOf(AvLibrary library) { return opened[library == AvLibrary::kCodec ? 0 : 1]; }

// Opens the library once per process; the callers of several threads wait
// for one opening. Logs nothing (it may run on the thread of
// OpenAvCodecSoon).
Opened& OpenNow(AvLibrary library) {
  Opened& entry = EntryOf(library);
  std::call_once(entry.once, [&] {
    int unopened = static_cast<int>(rtcbase::AvCodecState::kNotOpened);
    entry.state.compare_exchange_strong(unopened, static_cast<int>(rtcbase::AvCodecState::kOpening));
    PassTheHold();
    WatchTheEnd();
    const int index = library == AvLibrary::kCodec ? 0 : 1;
    if (!BeginLoad()) {
      std::snprintf(entry.failure, sizeof entry.failure, "%s cannot be opened: the process is ending",
                    SonameOf(library));
    } else {
      loadsBegun[index].fetch_add(1);
      entry.handle = dlopen(SonameOf(library), RTLD_NOW | RTLD_LOCAL);
      if (!entry.handle) {
        const char* why = dlerror();
        std::snprintf(entry.failure, sizeof entry.failure, "%s cannot be opened: %s", SonameOf(library),
                      why ? why : "unknown reason");
      }
      loadsEnded[index].fetch_add(1);
      EndLoad();
    }
    entry.state.store(static_cast<int>(entry.handle ? rtcbase::AvCodecState::kOpen : rtcbase::AvCodecState::kMissing),
                      std::memory_order_release);
    WakeWaiters();
  });
  return entry;
}

void* HandleOf(AvLibrary library) {
  Opened& entry = OpenNow(library);
  if (!entry.handle) {
    std::call_once(entry.logged, [&] {
      ZMT_LOG(rtcbase::LS_ERROR) << "media: " << entry.failure << "; decoding, recording and importing fail";
    });
  }
  return entry.handle;
}

void* Lookup(AvLibrary library, const char* name) {
  void* handle = HandleOf(library);
  if (!handle) return nullptr;
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    ZMT_LOG(rtcbase::LS_ERROR) << "media: " << SonameOf(library) << " has no " << name;
  }
  return symbol;
}

// The name of OpenAvCodecSoon's thread (15 characters at most).
constexpr char kLoaderName[] = "avcodec loader";

// Threads a first join and its media start while the loading runs: the
// signalling session's, the stream session's, the media link's, the calls
// threads and the playout's, the devices' and the capture threads of a
// camera, a microphone and a screen, with room to spare.
constexpr size_t kSpareThreads = 16;

}  // namespace

namespace rtcbase {

void OpenAvCodecSoon() {
  Opened& entry = EntryOf(AvLibrary::kCodec);
  int unopened = static_cast<int>(AvCodecState::kNotOpened);
  if (!entry.state.compare_exchange_strong(unopened, static_cast<int>(AvCodecState::kOpening))) return;
  WatchTheEnd();
  rtcbase::KeepSpareThreads(kSpareThreads);
  try {
    // Named by its maker before it runs its work (a thread inherits its
    // maker's name, and a tool or a test would take it for that thread).
    std::thread loader([] {
      OpenNow(AvLibrary::kCodec);
      rtcbase::LetSpareThreadsGo();
    });
    pthread_setname_np(loader.native_handle(), kLoaderName);
    loader.detach();
  } catch (const std::system_error&) {
    // No thread to spare: the first decode opens it, as it would have.
    int opening = static_cast<int>(AvCodecState::kOpening);
    entry.state.compare_exchange_strong(opening, static_cast<int>(AvCodecState::kNotOpened));
    rtcbase::LetSpareThreadsGo();
    WakeWaiters();
  }
}

AvCodecState WaitForAvCodec(const std::function<bool()>& stopped) {
  Waiters& waiters = TheWaiters();
  for (;;) {
    if (AvCodecStateNow() == AvCodecState::kNotOpened) OpenNow(AvLibrary::kCodec);
    std::unique_lock<std::mutex> lock(waiters.mu);
    avCodecWaiters.fetch_add(1);
    waiters.changed.wait(lock, [&] { return AvCodecStateNow() != AvCodecState::kOpening || stopped(); });
    avCodecWaiters.fetch_sub(1);
    const AvCodecState now = AvCodecStateNow();
    if (now != AvCodecState::kNotOpened) return now;  // kOpening: stopped
  }
}

void WakeAvCodecWaiters() { WakeWaiters(); }

AvCodecState AvCodecStateNow() {
  return static_cast<AvCodecState>(EntryOf(AvLibrary::kCodec).state.load(std::memory_order_acquire));
}

std::string AvCodecFailure() {
  const Opened& entry = EntryOf(AvLibrary::kCodec);
  return AvCodecStateNow() == AvCodecState::kMissing ? std::string(entry.failure) : std::string();
}

void HoldAvLibraryOpenings() {
  Hold& hold = TheHold();
  std::lock_guard<std::mutex> g(hold.mu);
  hold.held = true;
}

void ReleaseAvLibraryOpenings() {
  Hold& hold = TheHold();
  {
    std::lock_guard<std::mutex> g(hold.mu);
    hold.held = false;
  }
  hold.changed.notify_all();
}

int HeldAvLibraryOpenings() {
  Hold& hold = TheHold();
  std::lock_guard<std::mutex> g(hold.mu);
  return hold.waiting;
}

int AvLibraryLoadsBegun(bool codec) { return loadsBegun[codec ? 0 : 1].load(); }

int AvLibraryLoadsEnded(bool codec) { return loadsEnded[codec ? 0 : 1].load(); }

int AvCodecWaiters() { return avCodecWaiters.load(); }

}  // namespace rtcbase

// Each forwarder looks its function up once (a function-local static: the
// first callers of several threads wait for one lookup).
#define ZMT_AV_CALL(library, name, failed, ...)                                                   \
  static const auto real = reinterpret_cast<decltype(&name)>(Lookup(AvLibrary::library, #name)); \
  if (!real) return failed;                                                                       \
  return real(__VA_ARGS__)

#define ZMT_AV_CALL_VOID(library, name, ...)                                                      \
  static const auto real = reinterpret_cast<decltype(&name)>(Lookup(AvLibrary::library, #name)); \
  if (real) real(__VA_ARGS__)

extern "C" {

// libavcodec

int av_new_packet(AVPacket* pkt, int size) { ZMT_AV_CALL(kCodec, av_new_packet, AVERROR(ENOSYS), pkt, size); }
AVPacket* av_packet_alloc(void) { ZMT_AV_CALL(kCodec, av_packet_alloc, nullptr); }
void av_packet_free(AVPacket** pkt) { ZMT_AV_CALL_VOID(kCodec, av_packet_free, pkt); }
void av_packet_rescale_ts(AVPacket* pkt, AVRational tb_src, AVRational tb_dst) {
  ZMT_AV_CALL_VOID(kCodec, av_packet_rescale_ts, pkt, tb_src, tb_dst);
}
void av_packet_unref(AVPacket* pkt) { ZMT_AV_CALL_VOID(kCodec, av_packet_unref, pkt); }
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  ZMT_AV_CALL(kCodec, avcodec_alloc_context3, nullptr, codec);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id) { ZMT_AV_CALL(kCodec, avcodec_find_decoder, nullptr, id); }
const AVCodec* avcodec_find_encoder(enum AVCodecID id) { ZMT_AV_CALL(kCodec, avcodec_find_encoder, nullptr, id); }
const AVCodec* avcodec_find_encoder_by_name(const char* name) {
  ZMT_AV_CALL(kCodec, avcodec_find_encoder_by_name, nullptr, name);
}
void avcodec_flush_buffers(AVCodecContext* avctx) { ZMT_AV_CALL_VOID(kCodec, avcodec_flush_buffers, avctx); }
void avcodec_free_context(AVCodecContext** avctx) { ZMT_AV_CALL_VOID(kCodec, avcodec_free_context, avctx); }
const char* avcodec_get_name(enum AVCodecID id) { ZMT_AV_CALL(kCodec, avcodec_get_name, "unknown_codec", id); }
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  ZMT_AV_CALL(kCodec, avcodec_open2, AVERROR(ENOSYS), avctx, codec, options);
}
int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
  ZMT_AV_CALL(kCodec, avcodec_parameters_to_context, AVERROR(ENOSYS), codec, par);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  ZMT_AV_CALL(kCodec, avcodec_receive_frame, AVERROR(ENOSYS), avctx, frame);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
  ZMT_AV_CALL(kCodec, avcodec_receive_packet, AVERROR(ENOSYS), avctx, avpkt);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
  ZMT_AV_CALL(kCodec, avcodec_send_frame, AVERROR(ENOSYS), avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  ZMT_AV_CALL(kCodec, avcodec_send_packet, AVERROR(ENOSYS), avctx, avpkt);
}

// libavformat

int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                        const AVCodec** decoder_ret, int flags) {
  ZMT_AV_CALL(kFormat, av_find_best_stream, AVERROR(ENOSYS), ic, type, wanted_stream_nb, related_stream,
              decoder_ret, flags);
}
int av_interleaved_write_frame(AVFormatContext* s, AVPacket* pkt) {
  ZMT_AV_CALL(kFormat, av_interleaved_write_frame, AVERROR(ENOSYS), s, pkt);
}
int av_read_frame(AVFormatContext* s, AVPacket* pkt) { ZMT_AV_CALL(kFormat, av_read_frame, AVERROR(ENOSYS), s, pkt); }
int av_write_trailer(AVFormatContext* s) { ZMT_AV_CALL(kFormat, av_write_trailer, AVERROR(ENOSYS), s); }
AVFormatContext* avformat_alloc_context(void) { ZMT_AV_CALL(kFormat, avformat_alloc_context, nullptr); }
int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name,
                                   const char* filename) {
  *ctx = nullptr;  // as FFmpeg leaves it when it fails
  ZMT_AV_CALL(kFormat, avformat_alloc_output_context2, AVERROR(ENOSYS), ctx, oformat, format_name, filename);
}
void avformat_close_input(AVFormatContext** s) { ZMT_AV_CALL_VOID(kFormat, avformat_close_input, s); }
int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
  ZMT_AV_CALL(kFormat, avformat_find_stream_info, AVERROR(ENOSYS), ic, options);
}
void avformat_free_context(AVFormatContext* s) { ZMT_AV_CALL_VOID(kFormat, avformat_free_context, s); }
AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c) {
  ZMT_AV_CALL(kFormat, avformat_new_stream, nullptr, s, c);
}
int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  ZMT_AV_CALL(kFormat, avformat_open_input, AVERROR(ENOSYS), ps, url, fmt, options);
}
int avformat_write_header(AVFormatContext* s, AVDictionary** options) {
  ZMT_AV_CALL(kFormat, avformat_write_header, AVERROR(ENOSYS), s, options);
}
int avio_closep(AVIOContext** s) { ZMT_AV_CALL(kFormat, avio_closep, AVERROR(ENOSYS), s); }
int avio_open2(AVIOContext** s, const char* url, int flags, const AVIOInterruptCB* int_cb, AVDictionary** options) {
  ZMT_AV_CALL(kFormat, avio_open2, AVERROR(ENOSYS), s, url, flags, int_cb, options);
}

}  // extern "C"
