// The session's media on a loop transport (no server): own video encoded and
// decoded into the subscriber's tee, key frames on request, decoder errors,
// Opus into the playout and its taps, levels, stream ends and the recorders' feed.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>

#include "looptransport.h"
#include "mainloop.h"
#include "mediatest.h"
#include "codec/avlibraries.h"
#include "session/decodequeue.h"
#include "session/sessionmedia.h"
#include "session/sessionnetmedia.h"
#include "session/videoreceiver.h"
#include "session/videosender.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/testpattern.h"

namespace {

using nettest::LoopTransport;
using nettest::Sent;
using qorin::zmt::CameraCapability;
using rtcimp::MediaId;
using rtcimp::SessionMedia;
using rtcimp::SessionNetMedia;

constexpr int kNodeA = 1;
constexpr int kNodeB = 2;
const CameraCapability kQvga(320, 240, 15);

// Access units an observer saw.
struct Unit {
  MediaId media;
  bool keyFrame = false;
  int width = 0;
};
class Observer : public rtcimp::EncodedVideoObserver {
 public:
  void onEncodedVideo(const MediaId& media, const uint8_t*, size_t, int64_t, bool keyFrame, int width, int) override {
    units.add({media, keyFrame, width});
  }
  zmttest::Recorder<Unit> units;
};

// A publishes, B receives, both over linked loop transports.
class NetMediaTest : public ::testing::Test {
 protected:
  NetMediaTest()
      : env_("camera:Red:color=#FF0000;mic:Tone:tone=440"), ta(kNodeA), tb(kNodeB) {
    ta.link(&tb);
    tb.link(&ta);
    SessionNetMedia::Handlers hb;
    hb.streamEnded = [this](const MediaId& m) { ended.add(m); };
    hb.levels = [this](const rtcbase::AudioLevels& l) { levels.add(l); };
    a = std::make_unique<SessionNetMedia>(&ma, &ta, SessionNetMedia::Handlers());
    b = std::make_unique<SessionNetMedia>(&mb, &tb, hb);
    // The sessions began opening libavcodec; a client subscribes a while
    // after its session starts, when that is done. Here the manual clock
    // makes pictures faster than the loading on a busy machine: B's decoding
    // thread would wait for it with a full queue.
    rtcbase::WaitForAvCodec([] { return false; });
  }
  ~NetMediaTest() override {
    a.reset();
    b.reset();
    ma.stopAll();
    mb.stopAll();
  }

  // A's camera published as stream 7, B subscribed with a collector on its tee.
  void startVideo() {
    // B listens before the first picture leaves.
    ASSERT_EQ(0, b->addSubscription(camA, 7));
    mb.videoTee(camA)->AddSink(&frames);
    ASSERT_EQ(0, ma.startVideo(camA, SessionMedia::use_publish, kQvga, nullptr));
    a->startSending(camA, 7, 0, kQvga, 0, nullptr);
  }
  void stopVideo() { mb.videoTee(camA)->RemoveSink(&frames); }
  // Moves the clock 20 ms at a time until pred holds.
  bool runUntil(const std::function<bool()>& pred, int maxSteps = 300) {
    for (int i = 0; i < maxSteps && !pred(); ++i) {
      clock.advanceMs(20);
      zmttest::waitUntil(pred, 20);
    }
    return pred();
  }
  // Moves the clock 20 ms at a time until pred holds, in step with A's
  // microphone and both playouts: after each step, until A has sent what its
  // microphone made up to that step, B has received all of it and each
  // playout has played that step. The microphone started at a step's time,
  // so its 10 ms blocks complete one 20 ms packet with each step. So a loaded
  // machine never leaves B's jitter buffer without the packet of a step (an
  // underrun, then silence while it gathers again), nor with a backlog it
  // drops (a late microphone's or playout's burst): the taps hear the tone as
  // it was sent.
  bool runInStepWithTheMicrophone(const std::function<bool()>& pred, int maxSteps = 300) {
    const uint64_t sentBefore = a->totalsOf(micA).packetsSent;
    const uint64_t playedA = a->playout().steps(), playedB = b->playout().steps();
    return mediatest::RunInStep(
        [&] { clock.advanceMs(20); }, pred,
        [&](uint64_t step) {
          const uint64_t sent = a->totalsOf(micA).packetsSent;
          return sent - sentBefore >= step && b->totalsOf(micA).packetsReceived >= sent &&
                 a->playout().steps() - playedA >= step && b->playout().steps() - playedB >= step;
        },
        [&] {
          return "A sent " + std::to_string(a->totalsOf(micA).packetsSent - sentBefore) + ", B received " +
                 std::to_string(b->totalsOf(micA).packetsReceived) + ", the playouts played " +
                 std::to_string(a->playout().steps() - playedA) + " and " +
                 std::to_string(b->playout().steps() - playedB);
        },
        maxSteps);
  }

  zmttest::ManualClockScope clock;
  mediatest::DeviceEnv env_;
  const MediaId camA{kNodeA, "cam0", 2};
  const MediaId micA{kNodeA, "mic0", 1};
  LoopTransport ta, tb;
  SessionMedia ma{nullptr}, mb{nullptr};
  std::unique_ptr<SessionNetMedia> a, b;
  mediatest::FrameCollector frames;
  zmttest::Recorder<MediaId> ended;
  zmttest::Recorder<rtcbase::AudioLevels> levels;
};

TEST_F(NetMediaTest, TheCameraArrivesDecodedInOrderFromAKeyFrameWithItsCaptureTime) {
  startVideo();
  ASSERT_TRUE(runUntil([&] { return frames.count() >= 15; }));
  // The counts are compared once nothing is sent any more and all has been decoded.
  ma.stopVideo(camA, SessionMedia::use_publish);
  std::vector<Sent> sent = ta.sent.all();
  ASSERT_TRUE(zmttest::waitUntil([&] { return frames.count() >= static_cast<int>(sent.size()); }));
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent[0].keyFrame) << "the first access unit is a key frame";
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(7u, sent[i].stream);
    EXPECT_EQ(i, sent[i].sequence);
  }
  auto last = frames.last();
  ASSERT_TRUE(last);
  EXPECT_EQ(320u, last->GetWidth());
  EXPECT_EQ(240u, last->GetHeight());
  EXPECT_TRUE(mediatest::Near(mediatest::PixelAt(*last, 20, 20), 255, 0, 0))
      << mediatest::ToString(mediatest::PixelAt(*last, 20, 20));
  // Capture times go through: each decoded picture carries one that was sent.
  std::vector<int64_t> stamps = frames.stamps();
  for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(sent[i].captureNs, stamps[i]);
  int n = rtcbase::ReadTestPatternNumber(*last);
  EXPECT_GE(n, 14);
  SessionNetMedia::Totals sentTotals = a->totalsOf(camA), received = b->totalsOf(camA);
  EXPECT_EQ(sent.size(), sentTotals.packetsSent);
  EXPECT_GE(received.packetsReceived, 15u);
  EXPECT_EQ(320, received.width);
  stopVideo();
}

TEST_F(NetMediaTest, KeyFrameRequestsAreHonouredAtMostOncePerFiveHundredMilliseconds) {
  startVideo();
  ASSERT_TRUE(runUntil([&] { return frames.count() >= 3; }));
  auto keys = [&] { return ta.sent.count([](const Sent& s) { return s.keyFrame; }); };
  ASSERT_EQ(1u, keys());
  // B asks twice in a row: one key frame serves both.
  b->requestKeyFrame(camA);
  b->requestKeyFrame(camA);
  EXPECT_EQ(2u, tb.keyRequests.size());
  // Counted at the sender: pictures decoded at B may have left A before the
  // requests (a slow decoder is still behind).
  ASSERT_TRUE(runUntil([&] { return keys() >= 2u; }));
  const size_t afterKey = ta.sent.size();
  ASSERT_TRUE(runUntil([&] { return ta.sent.size() >= afterKey + 3; }));
  EXPECT_EQ(2u, keys()) << "one key frame serves both requests";
  // A request after that key frame but within 500 ms of its request is kept
  // for the end of the 500 ms, not dropped.
  clock.advanceMs(500);
  b->requestKeyFrame(camA);
  ASSERT_TRUE(runUntil([&] { return keys() == 3u; }));
  b->requestKeyFrame(camA);
  const size_t sent = ta.sent.size();
  ASSERT_TRUE(runUntil([&] { return ta.sent.size() >= sent + 2; }));
  EXPECT_EQ(3u, keys()) << "not before the 500 ms are over";
  clock.advanceMs(500);
  ASSERT_TRUE(runUntil([&] { return keys() == 4u; }));
  stopVideo();
}

// A unit the transport refuses is lost to every subscriber: the pictures
// after it would refer to it, so the next one goes out as a key frame, within
// the key-frame rate rule (not sooner than 500 ms after the last one asked).
TEST_F(NetMediaTest, AUnitTheTransportRefusesMakesTheNextPictureAKeyFrame) {
  struct Refusing : public nettest::LoopTransport {
    Refusing() : LoopTransport(1) {}
    bool sendMedia(uint32_t stream, bool key, uint32_t seq, int64_t ns, const uint8_t* d, size_t n) override {
      if (refuse.exchange(false)) return false;
      return LoopTransport::sendMedia(stream, key, seq, ns, d, n);
    }
    std::atomic<bool> refuse{false};
  } transport;
  rtcimp::VideoSender sender(&transport, 1, kQvga, 0, nullptr);
  int64_t ns = 1000000000LL;
  auto picture = [&] {
    auto p = std::make_shared<rtcbase::I420Buffer>(320, 240);
    rtcbase::FillI420(rtcbase::PlanesOf(*p), rtcbase::RgbToYuv(0, 0, 255));
    p->SetTimeStamp(ns += 66666667LL);
    sender.OnFrame(p);
    clock.advanceMs(66);
  };
  auto keys = [&] { return transport.sent.count([](const Sent& s) { return s.keyFrame; }); };
  for (int i = 0; i < 3; ++i) picture();
  ASSERT_EQ(3u, transport.sent.size());
  ASSERT_EQ(1u, keys());
  clock.advanceMs(600);
  transport.refuse = true;
  picture();  // refused
  picture();
  ASSERT_EQ(4u, transport.sent.size());
  EXPECT_TRUE(transport.sent.all().back().keyFrame) << "the picture after the lost one";
  EXPECT_EQ(4u, transport.sent.all().back().sequence) << "the lost one kept its number: receivers see the gap";
  EXPECT_EQ(1u, sender.stats().lost);
  // Refused again right away: the key frame waits for the end of the 500 ms.
  transport.refuse = true;
  picture();
  picture();
  EXPECT_FALSE(transport.sent.all().back().keyFrame);
  clock.advanceMs(500);
  picture();
  EXPECT_TRUE(transport.sent.all().back().keyFrame);
  EXPECT_EQ(3u, keys());
}

TEST_F(NetMediaTest, ADecoderErrorWaitsForAKeyFrameAndAsksForOne) {
  auto tee = std::make_shared<rtcbase::VideoTee>();
  tee->AddSink(&frames);
  zmttest::Recorder<int> asked;
  rtcimp::VideoReceiver receiver(tee, [&] { asked.add(1); }, nullptr);  // decodes on this thread
  const uint8_t garbage[] = {0, 0, 0, 1, 0x65, 0xFF, 0x13, 0x37, 0x00, 0x42};
  rtcimp::MediaPacket p;
  p.data = garbage;
  p.size = sizeof(garbage);
  for (uint32_t i = 0; i < 3; ++i) {
    p.sequence = i;
    receiver.onPacket(p);
  }
  EXPECT_EQ(1u, asked.size()) << "one request within 500 ms";
  EXPECT_EQ(0, frames.count());
  clock.advanceMs(600);
  p.sequence = 3;
  receiver.onPacket(p);
  EXPECT_EQ(2u, asked.size());

  // A key frame of a real encoder decodes.
  struct Capture : public rtcimp::MediaTransport {
    void connect(const rtcimp::MediaTransportParams&, StateReport) override {}
    void disconnect() override {}
    void setReceiver(Receiver*) override {}
    void publish(uint32_t, int, int, const std::string&, ResultReport) override {}
    void unpublish(uint32_t, ResultReport) override {}
    void subscribe(int, int, int, const std::string&, ResultReport) override {}
    void unsubscribe(int, int, int, const std::string&, ResultReport) override {}
    bool sendMedia(uint32_t, bool key, uint32_t seq, int64_t ns, const uint8_t* d, size_t n) override {
      rtcimp::MediaPacket q;
      q.keyFrame = key;
      q.sequence = seq + 10;
      q.captureNs = ns;
      q.data = d;
      q.size = n;
      target->onPacket(q);
      return true;
    }
    void requestKeyFrame(int, uint32_t) override {}
    rtcimp::MediaTransportStats stats() const override { return {}; }
    rtcimp::VideoReceiver* target = nullptr;
  } capture;
  capture.target = &receiver;
  rtcimp::VideoSender sender(&capture, 1, kQvga, 0, nullptr);
  auto picture = std::make_shared<rtcbase::I420Buffer>(320, 240);
  rtcbase::FillI420(rtcbase::PlanesOf(*picture), rtcbase::RgbToYuv(0, 0, 255));
  picture->SetTimeStamp(123456789);
  sender.OnFrame(picture);
  ASSERT_EQ(1, frames.count());
  EXPECT_EQ(123456789, frames.last()->GetTimeStamp());
  EXPECT_GE(receiver.decodeErrors(), 1u);
  tee->RemoveSink(&frames);
}

// A receiver that cannot decode what arrives (no key frame yet, a unit lost on
// the way, a key frame the stream had no room to keep) asks for a key
// frame as the unit arrives, also while its decoding thread is far behind,
// asks again once 500 ms are over while units keep coming without one, and
// shows pictures again from the key frame on.
TEST_F(NetMediaTest, AReceiverWaitingForAKeyFrameAsksAtOnceAndEvery500msUntilOneComes) {
  // Access units of a real encoder: 0 and 5 are key frames.
  LoopTransport encoder(kNodeA);
  rtcimp::VideoSender sender(&encoder, 1, kQvga, 0, nullptr);
  int64_t ns = 1000000000LL;
  for (int i = 0; i < 7; ++i) {
    if (i == 5) {
      clock.advanceMs(600);
      sender.requestKeyFrame();
    }
    auto picture = std::make_shared<rtcbase::I420Buffer>(320, 240);
    rtcbase::FillI420(rtcbase::PlanesOf(*picture), rtcbase::RgbToYuv(0, 0, 255));
    picture->SetTimeStamp(ns += 66666667LL);
    sender.OnFrame(picture);
  }
  const std::vector<Sent> units = encoder.sent.all();
  ASSERT_EQ(7u, units.size());
  for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(i == 0 || i == 5, units[i].keyFrame) << i;

  struct Case {
    const char* what;
    bool full;                 // the stream keeps all it may (two units before them) when the first units come
    std::vector<size_t> first;  // what arrives while the decoding thread is held up
    int decodedFirst;          // pictures of those
    uint64_t lost;             // counted lost: units that never came or found no room, not those left out
  };
  const Case cases[] = {
      {"a key frame the stream had no room to keep", true, {0, 1}, 2, 2},
      {"a delta first: its key frame went before the subscription", false, {1, 2}, 0, 0},
      {"a unit lost on the way", false, {0, 2}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tee = std::make_shared<rtcbase::VideoTee>();
    mediatest::FrameCollector shown;
    tee->AddSink(&shown);
    zmttest::Recorder<int64_t> asked;
    auto queue = std::make_shared<rtcimp::DecodeQueue>();
    const rtcimp::VideoReceiver::Bounds two{2, rtcimp::VideoReceiver::kMaxKeptBytes};
    auto receiver = std::make_shared<rtcimp::VideoReceiver>(
        tee, [&] { asked.add(rtcbase::GetClock().NowMs()); }, queue, nullptr, two);
    // Unit i, or (before) a copy of it as the unit that many before the first.
    auto arrive = [&](size_t i, uint32_t before = 0) {
      rtcimp::MediaPacket p;
      p.node = kNodeA;
      p.stream = 1;
      p.keyFrame = units[i].keyFrame;
      p.sequence = units[i].sequence - before;
      p.captureNs = units[i].captureNs;
      p.data = units[i].data.data();
      p.size = units[i].data.size();
      receiver->onPacket(p);
    };
    // Returns once the decoding thread has done all queued before.
    auto drain = [&] {
      auto done = std::make_shared<std::atomic<bool>>(false);
      ASSERT_TRUE(zmttest::waitUntil([&] { return queue->post([done] { *done = true; }); }));
      ASSERT_TRUE(zmttest::waitUntil([&] { return done->load(); }));
    };

    // The decoding thread held up (what arrives queues behind it).
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    auto holding = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(queue->post([go, holding] {
      *holding = true;
      go.wait();
    }));
    ASSERT_TRUE(zmttest::waitUntil([&] { return holding->load(); }));
    if (c.full) {
      arrive(0, 2);
      arrive(1, 2);
    }
    for (size_t i : c.first) arrive(i);
    EXPECT_EQ(1u, asked.size()) << "asked as it arrived, decoding still held up";
    release.set_value();
    drain();
    EXPECT_EQ(c.decodedFirst, shown.count());

    arrive(3);
    EXPECT_EQ(1u, asked.size()) << "not again within 500 ms";
    clock.advanceMs(500);
    arrive(4);
    EXPECT_EQ(2u, asked.size()) << "again after 500 ms, still without a key frame";
    EXPECT_EQ(c.decodedFirst, shown.count());

    arrive(5);
    arrive(6);
    drain();
    EXPECT_EQ(c.decodedFirst + 2, shown.count()) << "the key frame and the unit after it";
    clock.advanceMs(600);
    EXPECT_EQ(2u, asked.size()) << "nothing asked once the key frame came";
    EXPECT_EQ(c.lost, receiver->stats().lost);
    EXPECT_EQ(c.first.size() + 4 + (c.full ? 2 : 0), receiver->stats().packets)
        << "each that arrived, also those left out";
    receiver->stop();
    queue->stop();
    tee->RemoveSink(&shown);
  }
}

TEST_F(NetMediaTest, TheMicrophoneReachesTheSubscribersTapsAndNotItsOwnAllButMe) {
  ASSERT_EQ(0, ma.startAudio(micA, SessionMedia::use_publish));
  a->startSending(micA, 9, 0, CameraCapability(), 0, nullptr);
  ASSERT_EQ(0, b->addSubscription(micA, 9));
  mediatest::PcmCollector stream16, mixed44, remote48, ownLocal, ownAllButMe;
  EXPECT_EQ(1008, b->addRemoteTap("s", micA, &stream16, 22050));
  EXPECT_EQ(1011, b->addRemoteTap("s", MediaId(3, "mic0", 1), &stream16, 16000));
  ASSERT_EQ(0, b->addRemoteTap("s", micA, &stream16, 16000));
  ASSERT_EQ(0, b->addMixedTap("m", &mixed44, 44100));
  ASSERT_EQ(0, b->addRemoteTap("r", MediaId(), &remote48, 48000));
  ASSERT_EQ(0, a->addLocalTap("l", micA, &ownLocal, 48000));
  ASSERT_EQ(0, a->addRemoteTap("r", MediaId(), &ownAllButMe, 48000));
  b->enableLevels(true);
  ASSERT_TRUE(runInStepWithTheMicrophone([&] {
    return stream16.size() >= 16000 / 2 && mixed44.size() >= 44100 / 2 && remote48.size() >= 48000 / 2 &&
           ownLocal.size() >= 48000 / 2 && levels.size() >= 2;
  }));
  auto tail = [](const std::vector<int16_t>& s, size_t n) { return std::vector<int16_t>(s.end() - n, s.end()); };
  // A weak tone comes of gaps and dropped packets: B's buffer tells.
  const rtcbase::JitterBuffer::Stats heard = b->playout().streamStats(micA);
  const std::string buffer = "B's buffer played " + std::to_string(heard.played) + " of " +
                             std::to_string(heard.received) + ", ran dry " + std::to_string(heard.underruns) +
                             " times, dropped " + std::to_string(heard.overflow);
  EXPECT_GT(mediatest::SteadyToneAmplitude(tail(stream16.samples(), 8000), 16000, 440), 4000) << buffer;
  EXPECT_EQ(16000, stream16.rate());
  EXPECT_GT(mediatest::SteadyToneAmplitude(tail(mixed44.samples(), 22050), 44100, 440), 4000) << buffer;
  EXPECT_GT(mediatest::SteadyToneAmplitude(tail(remote48.samples(), 24000), 48000, 440), 4000) << buffer;
  EXPECT_NEAR(mediatest::ToneAmplitude(tail(ownLocal.samples(), 9600), 48000, 440), 8225, 800);
  EXPECT_LT(mediatest::PeakOf(ownAllButMe.samples()), 50) << "all but me leaves the own microphone out";
  rtcbase::AudioLevels last = levels.all().back();
  ASSERT_EQ(1u, last.streams.size());
  EXPECT_EQ(micA, last.streams[0].first);
  EXPECT_GE(last.streams[0].second & 7, 3);
  EXPECT_TRUE(last.streams[0].second & rtcbase::kAudioVoiceFlag);

  // Muted, the stream's tap is silent; after its removal the tap gets nothing.
  b->muteStream(micA, true);
  int calls = stream16.calls();
  ASSERT_TRUE(runUntil([&] { return stream16.calls() >= calls + 10; }));
  EXPECT_LT(mediatest::PeakOf(tail(stream16.samples(), 1600)), 50);
  EXPECT_EQ(0, b->removeTap("s"));
  EXPECT_EQ(1011, b->removeTap("s"));
  calls = stream16.calls();
  const int mixedCalls = mixed44.calls();
  ASSERT_TRUE(runUntil([&] { return mixed44.calls() >= mixedCalls + 10; }));
  EXPECT_EQ(calls, stream16.calls());
  EXPECT_EQ(0, a->removeTap("l"));
  EXPECT_EQ(0, ma.audioUses(micA) & SessionMedia::use_tap) << "the tap's use of the microphone ends";
  b->enableLevels(false);
  a->stopSending(9);
  // The collectors go with this body: no tap may call them afterwards.
  EXPECT_EQ(0, b->removeTap("m"));
  EXPECT_EQ(0, b->removeTap("r"));
  EXPECT_EQ(0, a->removeTap("r"));
}

TEST_F(NetMediaTest, StreamEndsFeedObserversAndUnknownStreamsAreIgnored) {
  startVideo();
  Observer watcher;
  EXPECT_EQ(1011, b->addVideoObserver(MediaId(kNodeA, "other", 2), &watcher));
  EXPECT_EQ(1011, a->addVideoObserver(micA, &watcher));
  ASSERT_EQ(0, b->addVideoObserver(camA, &watcher));
  b->requestKeyFrame(camA);
  ASSERT_TRUE(runUntil([&] { return watcher.units.count([](const Unit& u) { return u.keyFrame; }) >= 1; }));
  EXPECT_EQ(320, watcher.units.all().back().width);
  b->removeVideoObserver(&watcher);
  size_t seen = watcher.units.size();
  int shown = frames.count();
  ASSERT_TRUE(runUntil([&] { return frames.count() >= shown + 2; }));
  EXPECT_EQ(seen, watcher.units.size()) << "nothing after removeVideoObserver";

  // Media and key requests of streams nobody has are dropped.
  tb.endStream(kNodeA, 99);
  EXPECT_EQ(0u, ended.size());
  ta.keyRequests.clear();
  tb.endStream(kNodeA, 7);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ(camA, ended.all()[0]);
  b->removeSubscription(camA);
  shown = frames.count();
  clock.advanceMs(200);
  zmttest::waitUntil([&] { return ta.sent.size() > 3; }, 100);
  EXPECT_EQ(shown, frames.count()) << "no pictures after the subscription ended";
  stopVideo();
}

// The server sends a stream's media right after its answer to the
// subscribe, before the session thread has registered the subscription:
// what arrives in between is kept and decoded once it is, from the key frame
// on, with nothing lost and no key frame asked for.
TEST_F(NetMediaTest, WhatArrivesOfAnAcceptedSubscriptionBeforeItIsRegisteredReachesItsReceiver) {
  b->expectSubscription(camA, 7);
  ASSERT_EQ(0, ma.startVideo(camA, SessionMedia::use_publish, kQvga, nullptr));
  a->startSending(camA, 7, 0, kQvga, 0, nullptr);
  ASSERT_TRUE(runUntil([&] { return ta.sent.size() >= 6; }));
  mb.videoTee(camA)->AddSink(&frames);
  ASSERT_EQ(0, b->addSubscription(camA, 7));
  ASSERT_TRUE(runUntil([&] { return ta.sent.size() >= 10; }));
  ma.stopVideo(camA, SessionMedia::use_publish);
  const std::vector<Sent> sent = ta.sent.all();
  ASSERT_TRUE(zmttest::waitUntil([&] { return frames.count() >= static_cast<int>(sent.size()); }))
      << frames.count() << " of " << sent.size() << " pictures decoded";
  ASSERT_TRUE(sent[0].keyFrame);
  const std::vector<int64_t> stamps = frames.stamps();
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].captureNs, stamps[i]) << "picture " << i;
  EXPECT_EQ(0u, tb.keyRequests.size());
  const SessionNetMedia::Totals received = b->totalsOf(camA);
  EXPECT_EQ(sent.size(), received.packetsReceived);
  EXPECT_EQ(0u, received.packetsLostReceived);
  stopVideo();
}

// What is kept is bounded (beyond, the receiver sees the gap), the stream's
// end that came meanwhile is told after what came before it, and a removed
// subscription's kept packets go with it.
TEST_F(NetMediaTest, WhatIsKeptBeforeRegistrationIsBoundedAndItsEndFollowsIt) {
  const std::vector<uint8_t> data(100, 0x42);
  auto send = [&](uint32_t stream, uint32_t sequence) {
    rtcimp::MediaPacket p;
    p.node = kNodeA;
    p.stream = stream;
    p.sequence = sequence;
    p.data = data.data();
    p.size = data.size();
    b->onMedia(p);
  };
  const uint32_t held = static_cast<uint32_t>(SessionNetMedia::kHeldPackets);
  b->expectSubscription(camA, 7);
  for (uint32_t seq = 0; seq < held + 2; ++seq) send(7, seq);
  b->onStreamEnded(kNodeA, 7);
  EXPECT_FALSE(b->totalsOf(camA).found);
  EXPECT_EQ(0u, ended.size()) << "not before its subscription is registered";
  ASSERT_EQ(0, b->addSubscription(camA, 7));
  SessionNetMedia::Totals t = b->totalsOf(camA);
  EXPECT_EQ(held, t.packetsReceived);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ(camA, ended.all()[0]);
  send(7, held + 2);
  t = b->totalsOf(camA);
  EXPECT_EQ(held + 1, t.packetsReceived);
  EXPECT_EQ(2u, t.packetsLostReceived) << "the two beyond the bound";

  const MediaId other(kNodeA, "cam9", 2);
  b->expectSubscription(other, 8);
  send(8, 0);
  b->removeSubscription(other);
  ASSERT_EQ(0, b->addSubscription(other, 8));
  EXPECT_EQ(0u, b->totalsOf(other).packetsReceived);
  b->removeSubscription(other);
  b->removeSubscription(camA);
}

TEST_F(NetMediaTest, ACapturersH264PassesThroughFromItsFirstKeyFrame) {
  // Access units of a real encoder, as an application would inject them.
  struct Units : public nettest::LoopTransport {
    Units() : LoopTransport(9) {}
    bool sendMedia(uint32_t, bool key, uint32_t, int64_t, const uint8_t* d, size_t n) override {
      units.push_back({key, std::vector<uint8_t>(d, d + n)});
      return true;
    }
    std::vector<std::pair<bool, std::vector<uint8_t>>> units;
  } source;
  rtcimp::VideoSender encoder(&source, 1, kQvga, 0, nullptr);
  for (int i = 0; i < 4; ++i) {
    auto picture = std::make_shared<rtcbase::I420Buffer>(320, 240);
    rtcbase::FillI420(rtcbase::PlanesOf(*picture), rtcbase::RgbToYuv(0, 255, 0));
    picture->SetTimeStamp(1000000000LL + i * 66666667LL);
    encoder.OnFrame(picture);
  }
  ASSERT_EQ(4u, source.units.size());
  ASSERT_TRUE(source.units[0].first);

  rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(nullptr, rtcimp::FOURCC_H264, false);
  ASSERT_TRUE(capturer);
  ASSERT_EQ(0, b->addSubscription(camA, 7));
  mb.videoTee(camA)->AddSink(&frames);
  ASSERT_EQ(0, ma.startVideo(camA, SessionMedia::use_publish, kQvga, capturer));
  a->startSending(camA, 7, 0, kQvga, 0, capturer);
  // A delta frame before any key frame is not sent; then each unit goes as it came.
  capturer->inputEncodedFrame(1, source.units[1].second.data(), static_cast<uint32_t>(source.units[1].second.size()),
                              320, 240, false);
  EXPECT_EQ(0u, ta.sent.size());
  for (size_t i = 0; i < source.units.size(); ++i) {
    auto& u = source.units[i].second;
    capturer->inputEncodedFrame(2000 + static_cast<int64_t>(i), u.data(), static_cast<uint32_t>(u.size()), 320, 240,
                                source.units[i].first);
  }
  std::vector<Sent> sent = ta.sent.all();
  ASSERT_EQ(source.units.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(source.units[i].second.size(), sent[i].size) << "not re-encoded";
    EXPECT_EQ(2000 + static_cast<int64_t>(i), sent[i].captureNs);
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return frames.count() >= 4; }));
  EXPECT_TRUE(mediatest::Near(mediatest::PixelAt(*frames.last(), 20, 20), 0, 255, 0));
  a->stopSending(7);
  ma.stopVideo(camA, SessionMedia::use_publish);
  rtcimp::FakeVideoCapturer::Destroy(capturer);
  stopVideo();
}

}  // namespace
