// A program of the base library that decodes one H.264 picture and says
// which of FFmpeg's libraries its process has mapped: when it starts, and
// after the decode. Its lines:
//   start codec=<0|1> format=<0|1>
//   decoded=<0|1> codec=<0|1> format=<0|1> exported=<0|1>
// (exported: whether the process's global scope offers avcodec_open2).
//
// With the argument "receive", it plays two subscriptions in turn instead:
// each a stream's receiver with its decoding thread, made in a process that
// has not opened libavcodec yet, given a key frame and two pictures after it,
// and once those are done, one after a lost unit. A line per subscription:
//   receiver shown=<pictures rendered> asked=<key frames asked for>
//
// With "held <case>", it holds libavcodec's and libavformat's opening
// (zmtbase/avlibraryhooks.h) and plays what may happen meanwhile; each case
// says below what it prints.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/mediapipe.h"
#include "codec/avlibraries.h"
#include "codec/h264decoder.h"
#include "codec_support.h"
#include "looptransport.h"
#include "mainloop.h"
#include "proctasks.h"
#include "record/avfilewriter.h"
#include "schedule.h"
#include "session/decodequeue.h"
#include "session/sessionmedia.h"
#include "session/sessionnetmedia.h"
#include "session/videoreceiver.h"
#include "transport/mediatransport.h"
#include "wait.h"
#include "zmtbase/avlibraryhooks.h"
#include "zmtbase/zmtbase.h"


namespace {

bool Mapped(const char* soname) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(soname) != std::string::npos) return true;
  }
  return false;
}

class Shown : public rtcbase::VideoSink {
 public:
  void OnFrame(const rtcbase::VideoFramePtr& frame) override {
    if (!frame) return;
    {
      std::lock_guard<std::mutex> g(mu);
      stamps.push_back(frame->GetTimeStamp());
    }
    ++count;
  }
  std::vector<int64_t> taken() {
    std::lock_guard<std::mutex> g(mu);
    return stamps;
  }
  std::atomic<int> count{0};
  std::mutex mu;
  std::vector<int64_t> stamps;  // the capture times of the pictures shown, in turn
};

int Receive() {
  codectest::PictureSource source(160, 120);
  std::vector<codectest::EncodedPicture> units;
  for (int i = 0; i < 4; ++i) units.push_back(source.next(i == 0));
  for (int subscription = 0; subscription < 2; ++subscription) {
    auto tee = std::make_shared<rtcbase::VideoTee>();
    Shown shown;
    tee->AddSink(&shown);
    std::atomic<int> asked{0};
    auto queue = std::make_shared<rtcimp::DecodeQueue>();
    auto receiver = std::make_shared<rtcimp::VideoReceiver>(tee, [&asked] { ++asked; }, queue);
    auto arrive = [&](size_t i, uint32_t sequence) {
      rtcimp::MediaPacket p;
      p.node = 7;
      p.stream = 1;
      p.keyFrame = units[i].key;
      p.sequence = sequence;
      p.captureNs = units[i].timestampNs;
      p.data = units[i].data.data();
      p.size = units[i].data.size();
      receiver->onPacket(p);
    };
    // Returns once all queued before has run.
    auto drain = [&] {
      auto done = std::make_shared<std::atomic<bool>>(false);
      zmttest::waitUntil([&] { return queue->post([done] { *done = true; }); }, 20000);
      zmttest::waitUntil([&] { return done->load(); }, 20000);
    };
    for (size_t i = 0; i < 3; ++i) arrive(i, static_cast<uint32_t>(i));
    drain();
    // Sequence 3 is lost on the way.
    arrive(3, 4);
    drain();
    receiver->stop();
    queue->stop();
    tee->RemoveSink(&shown);
    std::printf("receiver shown=%d asked=%d\n", shown.count.load(), asked.load());
    std::fflush(stdout);
  }
  return 0;
}


// ---- what happens while libavcodec's opening is held ----

// How long a step that should end at once may take before it counts as never
// ending (a plain build's milliseconds; waitUntil scales it).
constexpr int kStepMs = 10000;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool Reach(const std::function<bool()>& pred) { return zmttest::waitUntil(pred, kStepMs); }

bool Held(int openings) {
  return Reach([openings] { return rtcbase::HeldAvLibraryOpenings() == openings; });
}
bool Waiting(int waiters) {
  return Reach([waiters] { return rtcbase::AvCodecWaiters() == waiters; });
}
// Once the opening ended (kOpen or kMissing), as every decoding thread sees it.
const char* Opened() {
  return rtcbase::WaitForAvCodec([] { return false; }) == rtcbase::AvCodecState::kOpen ? "open" : "missing";
}

std::vector<codectest::EncodedPicture> Pictures() {
  codectest::PictureSource source(160, 120);
  std::vector<codectest::EncodedPicture> units;
  for (int i = 0; i < 4; ++i) units.push_back(source.next(i == 0));
  return units;
}

rtcimp::MediaPacket PacketOf(const codectest::EncodedPicture& unit, uint32_t sequence) {
  rtcimp::MediaPacket p;
  p.node = 7;
  p.stream = 1;
  p.keyFrame = unit.key;
  p.sequence = sequence;
  p.captureNs = unit.timestampNs;
  p.data = unit.data.data();
  p.size = unit.data.size();
  return p;
}

// A subscription's receiver with a decoding thread of its own, fed on the
// calling thread as by the transport's.
struct Stream {
  explicit Stream(const std::vector<codectest::EncodedPicture>& pictures) : units(pictures) {
    tee->AddSink(&shown);
    receiver = std::make_shared<rtcimp::VideoReceiver>(
        tee, [this] { ++asked; }, queue, [this](const uint8_t*, size_t, int64_t, bool, int, int) { ++decoded; });
  }
  ~Stream() {
    receiver->stop();
    queue->stop();
    tee->RemoveSink(&shown);
  }
  void arrive(size_t i, uint32_t sequence) { receiver->onPacket(PacketOf(units[i], sequence)); }
  // True once all queued before has run; false when the decoding thread did
  // not come back to the queue.
  bool drain() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return Reach([&] { return queue->post([done] { *done = true; }); }) && Reach([&] { return done->load(); });
  }

  const std::vector<codectest::EncodedPicture>& units;
  const std::shared_ptr<rtcbase::VideoTee> tee = std::make_shared<rtcbase::VideoTee>();
  Shown shown;
  std::atomic<int> asked{0};
  std::atomic<int> decoded{0};  // units the receiver handed on as decoded
  const std::shared_ptr<rtcimp::DecodeQueue> queue = std::make_shared<rtcimp::DecodeQueue>();
  std::shared_ptr<rtcimp::VideoReceiver> receiver;
};

// A session's media on a loop transport with one video subscription (node 7,
// stream 1), fed as the transport would; libavcodec's opening asked for as
// the stream session asks once its media link runs.
struct Session {
  Session() : net(std::make_unique<rtcimp::SessionNetMedia>(&media, &transport, rtcimp::SessionNetMedia::Handlers())) {
    rtcbase::OpenAvCodecSoon();
  }
  ~Session() {
    end();
    media.videoTee(camera)->RemoveSink(&shown);
    media.stopAll();
  }
  bool subscribe() {
    if (net->addSubscription(camera, 1) != 0) return false;
    media.videoTee(camera)->AddSink(&shown);
    return true;
  }
  void arrive(const codectest::EncodedPicture& unit, uint32_t sequence) { net->onMedia(PacketOf(unit, sequence)); }
  void end() { net.reset(); }

  const rtcimp::MediaId camera{7, "cam0", rtcimp::media_video};
  rtcimp::SessionMedia media{[](const rtcimp::MediaId&, int) {}};
  nettest::LoopTransport transport{1};
  Shown shown;
  std::unique_ptr<rtcimp::SessionNetMedia> net;
};

std::string Flag(bool b) { return b ? "1" : "0"; }

// The held cases' start: on the manual clock, the library's opening held
// before the stream's receiver exists, and the opening asked for.
struct HeldStream {
  explicit HeldStream(std::vector<codectest::EncodedPicture> pictures) : units(std::move(pictures)) { Held(1); }
  // What the stream got while the opening was held.
  std::string heldLine(bool waiting) const {
    return "held shown=" + std::to_string(stream.shown.count.load()) + " asked=" + std::to_string(stream.asked.load()) +
           " waiting=" + Flag(waiting);
  }
  // Lets the opening go on: how it ended, as every decoding thread sees it.
  static const char* open() {
    rtcbase::ReleaseAvLibraryOpenings();
    return Opened();
  }

  struct Holding {
    Holding() { rtcbase::HoldAvLibraryOpenings(); }
  };
  const std::vector<codectest::EncodedPicture> units;
  zmttest::ManualClockScope clock;
  Holding holding;
  Stream stream{units};
};

// "unsubscribe": a receiver stopped while its decoding thread waits for the
// opening; its queue stays in use.
//   stopped held=1 waiting=1 drained=<the decoding thread came back, still held> shown=0
//   opened=<open|missing> shown=<pictures rendered after> decoded=<units handed on> asked=0
int HeldUnsubscribe() {
  const auto units = Pictures();
  rtcbase::HoldAvLibraryOpenings();
  Stream stream(units);
  const bool held = Held(1);
  for (uint32_t i = 0; i < 3; ++i) stream.arrive(i, i);
  const bool waiting = Waiting(1);
  stream.receiver->stop();
  const bool drained = stream.drain();
  Say("stopped held=" + Flag(held) + " waiting=" + Flag(waiting) + " drained=" + Flag(drained) +
      " shown=" + std::to_string(stream.shown.count.load()));
  rtcbase::ReleaseAvLibraryOpenings();
  const char* opened = Opened();
  stream.drain();
  Say(std::string("opened=") + opened + " shown=" + std::to_string(stream.shown.count.load()) +
      " decoded=" + std::to_string(stream.decoded.load()) + " asked=" + std::to_string(stream.asked.load()));
  return 0;
}

// "session": a session ended (its decoding thread joined) while its
// receiver's decoding thread waits for the opening.
//   ended held=1 waited=1 waiting=<decoding threads still waiting> stillheld=<openings still held>
//   opened=<open|missing> shown=0 asked=0
int HeldSessionEnd() {
  const auto units = Pictures();
  rtcbase::HoldAvLibraryOpenings();
  Session session;
  const bool held = Held(1);
  if (!session.subscribe()) return 2;
  for (uint32_t i = 0; i < 3; ++i) session.arrive(units[i], i);
  const bool waited = Waiting(1);
  session.end();
  Say("ended held=" + Flag(held) + " waited=" + Flag(waited) + " waiting=" + std::to_string(rtcbase::AvCodecWaiters()) +
      " stillheld=" + std::to_string(rtcbase::HeldAvLibraryOpenings()));
  rtcbase::ReleaseAvLibraryOpenings();
  const char* opened = Opened();
  Say(std::string("opened=") + opened + " shown=" + std::to_string(session.shown.count.load()) +
      " asked=" + std::to_string(session.transport.keyRequests.size()));
  return 0;
}

// "pictures": a picture before any key frame, then the key frame and three
// pictures, arrive while the opening is held; time passes.
//   held shown=0 asked=<n> waiting=1
//   opened=<open|missing> shown=<n> first=<key|other|none> inorder=<0|1> asked=<n> lost=<n> errors=<n>
int HeldPictures() {
  HeldStream held(Pictures());
  const auto& units = held.units;
  Stream& stream = held.stream;
  stream.arrive(1, 0);  // no key frame yet: left out, one is asked for
  for (uint32_t i = 0; i < 3; ++i) stream.arrive(i, i + 1);
  const bool waiting = Waiting(1);
  held.clock.advanceMs(3 * rtcimp::VideoReceiver::kKeyRequestGapMs);
  stream.arrive(3, 4);
  Say(held.heldLine(waiting));
  const char* opened = HeldStream::open();
  stream.drain();
  const std::vector<int64_t> stamps = stream.shown.taken();
  std::vector<int64_t> sent;
  for (const auto& unit : units) sent.push_back(unit.timestampNs);
  const char* first = stamps.empty() ? "none" : stamps.front() == units[0].timestampNs ? "key" : "other";
  Say(std::string("opened=") + opened + " shown=" + std::to_string(stamps.size()) + " first=" + first +
      " inorder=" + Flag(stamps == sent) + " asked=" + std::to_string(stream.asked.load()) +
      " lost=" + std::to_string(stream.receiver->stats().lost) +
      " errors=" + std::to_string(stream.receiver->decodeErrors()));
  return 0;
}

// "again": while the opening is held, a key frame and two pictures arrive,
// then a second key frame and a picture, then a picture after one lost on
// the way; time passes.
//   held shown=0 asked=0 waiting=1
//   opened=<open|missing> shown=<n> first=<second|other|none> inorder=<0|1> asked=<n> lost=<n>
// (inorder: the second key frame and the picture after it were shown, in
// that order, and nothing else).
int HeldAgain() {
  codectest::PictureSource source(160, 120);
  std::vector<codectest::EncodedPicture> pictures;
  for (int i = 0; i < 6; ++i) pictures.push_back(source.next(i == 0 || i == 3));
  HeldStream held(std::move(pictures));
  const auto& units = held.units;
  Stream& stream = held.stream;
  for (uint32_t i = 0; i < 5; ++i) stream.arrive(i, i);
  stream.arrive(5, 6);  // sequence 5 lost on the way
  const bool waiting = Waiting(1);
  held.clock.advanceMs(3 * rtcimp::VideoReceiver::kKeyRequestGapMs);
  Say(held.heldLine(waiting));
  const char* opened = HeldStream::open();
  stream.drain();
  const std::vector<int64_t> stamps = stream.shown.taken();
  const char* first = stamps.empty() ? "none" : stamps.front() == units[3].timestampNs ? "second" : "other";
  const std::vector<int64_t> wanted{units[3].timestampNs, units[4].timestampNs};
  Say(std::string("opened=") + opened + " shown=" + std::to_string(stamps.size()) + " first=" + first +
      " inorder=" + Flag(stamps == wanted) + " asked=" + std::to_string(stream.asked.load()) +
      " lost=" + std::to_string(stream.receiver->stats().lost));
  return 0;
}

// "nokey": while the opening is held, two pictures arrive and no key frame;
// time passes.
//   held shown=0 asked=<n> waiting=<a decoding step waits for the opening: 0|1>
//   opened=<open|missing> shown=<n> asked=<n>
int HeldNoKey() {
  HeldStream held(Pictures());
  Stream& stream = held.stream;
  stream.arrive(1, 0);
  stream.arrive(2, 1);
  const bool waiting = Waiting(1);
  held.clock.advanceMs(3 * rtcimp::VideoReceiver::kKeyRequestGapMs);
  stream.arrive(3, 2);
  Say(held.heldLine(waiting));
  const char* opened = HeldStream::open();
  stream.drain();
  Say(std::string("opened=") + opened + " shown=" + std::to_string(stream.shown.count.load()) +
      " asked=" + std::to_string(stream.asked.load()));
  return 0;
}

// "streams <seed>": four streams share one decoding thread while the
// opening is held; each is fed on a thread of its own (as by a transport) a
// key frame, three pictures, a second key frame and three pictures, with
// short pauses the seed draws. The opening goes on at a moment the seed
// draws, and the fourth stream is stopped at another.
//   streams held=1
//   streams fromakey=<streams of the three that showed a run from one of the key frames to the last picture>
//     stopped=<the fourth showed a run from a key frame, maybe cut short: 0|1> asked=<n> lost=<n>
bool RunFromAKey(const std::vector<int64_t>& stamps, const std::vector<codectest::EncodedPicture>& units,
                 bool toTheEnd) {
  if (stamps.empty()) return !toTheEnd;
  for (size_t start = 0; start < units.size(); ++start) {
    if (!units[start].key || units[start].timestampNs != stamps.front()) continue;
    if (start + stamps.size() > units.size() || (toTheEnd && start + stamps.size() != units.size())) return false;
    for (size_t k = 0; k < stamps.size(); ++k)
      if (stamps[k] != units[start + k].timestampNs) return false;
    return true;
  }
  return false;
}

int HeldStreams(unsigned seed) {
  codectest::PictureSource source(160, 120);
  std::vector<codectest::EncodedPicture> units;
  for (int i = 0; i < 8; ++i) units.push_back(source.next(i == 0 || i == 4));
  rtcbase::HoldAvLibraryOpenings();
  constexpr int kStreams = 4;
  const auto queue = std::make_shared<rtcimp::DecodeQueue>();
  struct Shared {
    std::shared_ptr<rtcbase::VideoTee> tee = std::make_shared<rtcbase::VideoTee>();
    Shown shown;
    std::atomic<int> asked{0};
    std::shared_ptr<rtcimp::VideoReceiver> receiver;
  };
  std::vector<std::unique_ptr<Shared>> streams;
  for (int i = 0; i < kStreams; ++i) {
    auto st = std::make_unique<Shared>();
    st->tee->AddSink(&st->shown);
    Shared* raw = st.get();
    st->receiver = std::make_shared<rtcimp::VideoReceiver>(st->tee, [raw] { ++raw->asked; }, queue);
    streams.push_back(std::move(st));
  }
  Say("streams held=" + Flag(Held(1)));
  std::vector<std::thread> feeders;
  for (int i = 0; i < kStreams; ++i) {
    feeders.emplace_back([&, i] {
      zmttest::Schedule pauses(seed * 16u + static_cast<unsigned>(i));
      for (uint32_t u = 0; u < units.size(); ++u) {
        pauses.pause(400);
        streams[static_cast<size_t>(i)]->receiver->onPacket(PacketOf(units[u], u));
      }
    });
  }
  zmttest::Schedule main(seed);
  const int stopAt = main.between(0, 1);  // before or after the opening goes on
  for (int turn = 0; turn < 2; ++turn) {
    main.pause(2000);
    if (turn == stopAt) {
      streams.back()->receiver->stop();
    } else {
      rtcbase::ReleaseAvLibraryOpenings();
    }
  }
  for (auto& feeder : feeders) feeder.join();
  Opened();
  auto done = std::make_shared<std::atomic<bool>>(false);
  const bool drained = Reach([&] { return queue->post([done] { *done = true; }); }) && Reach([&] { return done->load(); });
  int fromAKey = 0, asked = 0;
  uint64_t lost = 0;
  for (int i = 0; i < kStreams; ++i) {
    asked += streams[static_cast<size_t>(i)]->asked.load();
    lost += streams[static_cast<size_t>(i)]->receiver->stats().lost;
    if (i < kStreams - 1) fromAKey += RunFromAKey(streams[static_cast<size_t>(i)]->shown.taken(), units, true);
  }
  const bool stopped = RunFromAKey(streams.back()->shown.taken(), units, false);
  Say("streams fromakey=" + std::to_string(drained ? fromAKey : -1) + " stopped=" + Flag(stopped) +
      " asked=" + std::to_string(asked) + " lost=" + std::to_string(lost));
  for (auto& st : streams) {
    st->receiver->stop();
    st->tee->RemoveSink(&st->shown);
  }
  queue->stop();
  return 0;
}

// "fails": as "pictures", in a process whose libavcodec cannot be opened:
// the opening fails while pictures wait; more arrive afterwards, after a gap
// and with time passing.
//   held asked=1 waiting=1
//   opened=missing drained=<the waiting decode step ended> shown=0 asked=1 waiting=0
int HeldFailure() {
  HeldStream held(Pictures());
  Stream& stream = held.stream;
  stream.arrive(1, 0);
  for (uint32_t i = 0; i < 3; ++i) stream.arrive(i, i + 1);
  const bool waiting = Waiting(1);
  Say("held asked=" + std::to_string(stream.asked.load()) + " waiting=" + Flag(waiting));
  const char* opened = HeldStream::open();
  const bool drained = stream.drain();
  for (uint32_t i = 0; i < 4; ++i) {
    held.clock.advanceMs(3 * rtcimp::VideoReceiver::kKeyRequestGapMs);
    stream.arrive(i, 6 + 2 * i);  // a gap before each
  }
  stream.drain();
  Say(std::string("opened=") + opened + " drained=" + Flag(drained) + " shown=" +
      std::to_string(stream.shown.count.load()) + " asked=" + std::to_string(stream.asked.load()) +
      " waiting=" + std::to_string(rtcbase::AvCodecWaiters()));
  return 0;
}

// "exit-held" and "exit-loading": the base library started, a session
// subscribed and ended while the opening was held, then the base library
// ends and main returns, with the opening still held, or let go at that
// moment (the loading then overlaps the end). The last exit handler lets a
// held opening go and looks whether a loading is under way or began after
// the end began.
//   ended held=1 waiting=1
//   at exit underway=<loads begun and not ended> begunlate=<loads begun after the end began>
void LookAtTheEnd() {
  const int before = rtcbase::AvLibraryLoadsBegun(true);
  rtcbase::ReleaseAvLibraryOpenings();
  zmttest::waitUntil([&] { return rtcbase::AvLibraryLoadsBegun(true) != before; }, 200);
  const int begun = rtcbase::AvLibraryLoadsBegun(true);
  Say("at exit underway=" + std::to_string(begun - rtcbase::AvLibraryLoadsEnded(true)) +
      " begunlate=" + std::to_string(begun - before));
}

int HeldExit(bool letGo) {
  // Registered first, so run last.
  std::atexit(LookAtTheEnd);
  const auto units = Pictures();
  rtcbase::InitZmtBase();
  rtcbase::HoldAvLibraryOpenings();
  bool held = false;
  bool waiting = false;
  {
    Session session;
    held = Held(1);
    if (!session.subscribe()) return 2;
    for (uint32_t i = 0; i < 3; ++i) session.arrive(units[i], i);
    waiting = Waiting(1);
  }
  Say("ended held=" + Flag(held) + " waiting=" + Flag(waiting));
  if (letGo) rtcbase::ReleaseAvLibraryOpenings();
  rtcbase::UninitZmtBase();
  return 0;
}

// "many <seed>": while the openings are held, on threads started in an
// order the seed shuffles, three receivers are made and fed a key frame and
// two pictures, two decoders are made and decode the key frame, and two
// recorders open their file (libavformat's first calls). Then the openings
// go on.
//   many held=<openings held> waiting=<decoding threads waiting>
//   loads codec=<times libavcodec began to load> format=<libavformat's> opened=<open|missing>
//     shown=<each receiver's> decoded=<each decoder's 0|1> containers=<each recorder's file opened 0|1>
int HeldMany(unsigned seed) {
  const auto units = Pictures();
  rtcbase::HoldAvLibraryOpenings();
  constexpr int kReceivers = 3;
  constexpr int kDecoders = 2;
  constexpr int kRecorders = 2;
  std::vector<std::unique_ptr<Stream>> streams(kReceivers);
  std::vector<int> decoded(kDecoders, -1);
  std::vector<int> containers(kRecorders, -1);
  char pattern[] = "/tmp/zmt-avheld-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const std::string folder = pattern;
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < kReceivers; ++i) {
    jobs.push_back([&, i] {
      auto stream = std::make_unique<Stream>(units);
      for (uint32_t u = 0; u < 3; ++u) stream->arrive(u, u);
      streams[i] = std::move(stream);
    });
  }
  for (int i = 0; i < kDecoders; ++i) {
    jobs.push_back([&, i] {
      rtcbase::H264Decoder decoder;
      std::shared_ptr<const rtcbase::I420Buffer> picture;
      decoded[i] = decoder.ok() &&
                   decoder.decode(units[0].data.data(), units[0].data.size(), 1, &picture) ==
                       rtcbase::H264Decoder::kDecoded &&
                   picture;
    });
  }
  for (int i = 0; i < kRecorders; ++i) {
    jobs.push_back([&, i] {
      rtcbase::AvFileWriter writer;
      containers[i] = writer.open(folder + "/recording" + std::to_string(i) + ".mp4");
      writer.abandon();
    });
  }
  std::mt19937 random(seed);
  std::shuffle(jobs.begin(), jobs.end(), random);
  std::vector<std::thread> threads;
  for (auto& job : jobs) threads.emplace_back(job);
  const bool held = Held(2);
  const bool waiting = Waiting(kReceivers);
  Say("many held=" + Flag(held) + " waiting=" + Flag(waiting));
  rtcbase::ReleaseAvLibraryOpenings();
  for (auto& thread : threads) thread.join();
  const char* opened = Opened();
  std::string line = "loads codec=" + std::to_string(rtcbase::AvLibraryLoadsBegun(true)) +
                     " format=" + std::to_string(rtcbase::AvLibraryLoadsBegun(false)) + " opened=" + opened + " shown=";
  for (int i = 0; i < kReceivers; ++i) {
    streams[i]->drain();
    line += (i ? "," : "") + std::to_string(streams[i]->shown.count.load());
  }
  line += " decoded=";
  for (int i = 0; i < kDecoders; ++i) line += (i ? "," : "") + std::to_string(decoded[i]);
  line += " containers=";
  for (int i = 0; i < kRecorders; ++i) line += (i ? "," : "") + std::to_string(containers[i]);
  Say(line);
  rmdir(folder.c_str());
  return 0;
}

// "name": a thread named as a stream session's asks for the opening, which
// is held; then the threads of the process by name.
//   named loader=1 asker=1
int HeldName() {
  rtcbase::HoldAvLibraryOpenings();
  std::thread asker([] {
    pthread_setname_np(pthread_self(), "zmt stream sess");
    rtcbase::OpenAvCodecSoon();
  });
  asker.join();
  const bool held = Held(1);
  std::thread counter([held] {
    pthread_setname_np(pthread_self(), "zmt stream sess");
    Say("named held=" + Flag(held) + " loader=" + std::to_string(zmttest::ThreadsNamed("avcodec loader")) +
        " asker=" + std::to_string(zmttest::ThreadsNamed("zmt stream session")));
  });
  counter.join();
  rtcbase::ReleaseAvLibraryOpenings();
  Say(std::string("opened=") + Opened());
  return 0;
}

int RunHeld(const std::string& what, const char* arg) {
  if (what == "name") return HeldName();
  if (what == "unsubscribe") return HeldUnsubscribe();
  if (what == "session") return HeldSessionEnd();
  if (what == "pictures") return HeldPictures();
  if (what == "fails") return HeldFailure();
  if (what == "again") return HeldAgain();
  if (what == "nokey") return HeldNoKey();
  if (what == "streams") return HeldStreams(arg ? static_cast<unsigned>(std::strtoul(arg, nullptr, 10)) : 1);
  if (what == "exit-held") return HeldExit(false);
  if (what == "exit-loading") return HeldExit(true);
  if (what == "many") return HeldMany(arg ? static_cast<unsigned>(std::strtoul(arg, nullptr, 10)) : 1);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "held") return RunHeld(argv[2], argc >= 4 ? argv[3] : nullptr);
  if (argc == 2 && std::string(argv[1]) == "receive") return Receive();
  std::printf("start codec=%d format=%d\n", Mapped("/libavcodec.so"), Mapped("/libavformat.so"));
  codectest::PictureSource source(160, 120);
  const codectest::EncodedPicture key = source.next(true);
  bool decoded = false;
  {
    rtcbase::H264Decoder decoder;
    std::shared_ptr<const rtcbase::I420Buffer> picture;
    decoded = decoder.ok() && decoder.decode(key.data.data(), key.data.size(), 1, &picture) ==
                                  rtcbase::H264Decoder::kDecoded && picture && picture->GetWidth() == 160;
  }
  std::printf("decoded=%d codec=%d format=%d exported=%d\n", decoded, Mapped("/libavcodec.so"),
              Mapped("/libavformat.so"), dlsym(RTLD_DEFAULT, "avcodec_open2") != nullptr);
  return 0;
}
