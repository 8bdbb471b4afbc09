// The importer against the in-process deployment: pictures and sound fed by
// the test reach another participant (a room_peer process), the errors it
// reports when the room goes, its inputs' refusals, and release while a
// thread feeds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "easyroomtest.h"
#include "heldauth.h"
#include "imaudio.h"
#include "imvideo.h"
#include "livecast/avimporterimp.h"
#include "logcapture.h"
#include "zmtbase/aacencoder.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/videoencoder.h"
#include "zmtbase/videoframe.h"
#include "zmtbase/yuvutil.h"

namespace easyroomtest {
namespace {

using qorin::zmt::IAVImporter;
using qorin::zmt::User;

constexpr int kMagenta[3] = {255, 0, 255};
constexpr int kToneHz = 700;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct ImporterCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
};

class ImporterListener : public IAVImporter::IListener, public zmttest::CallLog<ImporterCall> {
 public:
  void onStatus(int status) override { record(make("onStatus", 0, status)); }
  void onError(int code) override { record(make("onError", 0, code)); }
  void onJoinResult(int result) override { record(make("onJoinResult", 0, result)); }
  // Runs on the signal thread after each call is recorded.
  std::function<void(const ImporterCall&)> onCall;

 private:
  void record(const ImporterCall& c) {
    add(c);
    if (onCall) onCall(c);
  }
};

// The media the test feeds: a solid picture and a tone, raw or encoded.
struct Media {
  Media() : picture(mediatest::SolidPicture(rtcimp::FOURCC_I420, kWidth, kHeight, 255, 0, 255)) {
    const std::vector<int16_t> second = mediatest::Sine(48000, 1, kToneHz, 8000, 48000);
    tone.assign(second.begin(), second.end());
  }

  // H.264 of the picture from the base layer's encoder: a key frame, then
  // deltas, a key frame every 25.
  void encodeVideo() {
    struct Collect : rtcbase::EncodedImageCallback {
      int Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo*,
                  const rtcbase::FragmentationHeader*) override {
        units.emplace_back(image.buffer, image.buffer + image.length);
        return 0;
      }
      std::vector<std::vector<uint8_t>> units;
    } out;
    std::unique_ptr<rtcbase::VideoEncoder> enc(rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, false));
    ASSERT_NE(nullptr, enc);
    rtcbase::VideoCodec settings;
    settings.codecType = rtcbase::kVideoCodecH264;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.startBitrate = settings.targetBitrate = settings.maxBitrate = 500;
    settings.maxFramerate = 25;
    ASSERT_EQ(0, enc->InitEncode(&settings, 1, 1200));
    enc->RegisterEncodeCompleteCallback(&out);
    rtcbase::I420Buffer pic(kWidth, kHeight);
    std::copy(picture.begin(), picture.end(), pic.MutableYPlane());
    for (int i = 0; i < 25; ++i) enc->Encode(pic, i == 0);
    enc->Release();
    h264 = out.units;
    ASSERT_FALSE(h264.empty());
  }

  // ADTS AAC of the tone from the base layer's encoder.
  void encodeAudio() {
    rtcbase::AudioEncoder* enc = rtcbase::AACCodecFactory::CreateEncoder(48000, 1, 64000);
    ASSERT_NE(nullptr, enc);
    const int samples = enc->GetInputSamples();
    std::vector<uint8_t> buf(enc->GetMaxEncodedBytes());
    for (size_t at = 0; at + samples <= tone.size(); at += samples) {
      const int n = enc->Encode(0, reinterpret_cast<const uint8_t*>(&tone[at]), samples, static_cast<int>(buf.size()),
                                buf.data());
      if (n > 0) aac.emplace_back(buf.begin(), buf.begin() + n);
    }
    aacSamples = samples;
    rtcbase::AACCodecFactory::DestroyeEncoder(enc);
    ASSERT_FALSE(aac.empty());
  }

  std::vector<uint8_t> picture;
  std::vector<int16_t> tone;  // one second at 48 kHz
  std::vector<std::vector<uint8_t>> h264;
  std::vector<std::vector<uint8_t>> aac;
  int aacSamples = 0;
};

class ImporterTest : public EasyRoomTest {
 protected:
  void TearDown() override {
    if (importer_) importer_->release();
    importer_ = nullptr;
    EasyRoomTest::TearDown();
  }

  // Obtains the importer of r1, listens on it and enables both media.
  IAVImporter* obtainImporter() {
    importer_ = IAVImporter::obtain("r1");
    if (!importer_) return nullptr;
    EXPECT_EQ(0, importer_->setListener(&sink_));
    return importer_;
  }

  // Joins as "imp" and waits for onJoinResult: its result.
  int joinImporter() {
    const int rv = importer_->join(User("imp", "Importer"));
    if (rv != 0) return rv;
    const ImporterCall c = sink_.waitCall(1, "onJoinResult");
    if (c.method.empty()) return -1;
    if (c.result == 0) waitForMedia("r1", "imp");
    return c.result;
  }

  // Feeds 20 ms of media per step of the clock (raw, or encoded when
  // encoded is set) until pred, asked every tenth step, holds; false after
  // maxSteps.
  bool feedUntil(bool encoded, const std::function<bool()>& pred, int maxSteps = 1500) {
    for (int i = 1; i <= maxSteps; ++i) {
      feedStep(encoded);
      h.clock()->advanceMs(20);
      waitUntil([] { return false; }, 2);
      if (i % 10 == 0 && pred()) return true;
    }
    return false;
  }

  void feedStep(bool encoded) {
    const int64_t ts = step_ * 20000000LL;
    if (encoded) {
      const auto& unit = media_.h264[step_ % media_.h264.size()];
      EXPECT_EQ(0, importer_->video_input264Frame(ts, unit.data(), static_cast<uint32_t>(unit.size()), kWidth, kHeight,
                                                  step_ % media_.h264.size() == 0));
      // AAC frames as their time comes.
      while (aacTimeNs_ <= ts) {
        const auto& frame = media_.aac[aacIndex_++ % media_.aac.size()];
        EXPECT_EQ(0, importer_->audio_inputAACFrame(static_cast<uint64_t>(aacTimeNs_), 48000, 1, frame.data(),
                                                    static_cast<unsigned>(frame.size()), 1));
        aacTimeNs_ += static_cast<int64_t>(media_.aacSamples) * 1000000000LL / 48000;
      }
    } else {
      EXPECT_EQ(0, importer_->video_inputRAWFrame(ts, rtcimp::FOURCC_I420, kWidth, kHeight, media_.picture.data(),
                                                  static_cast<uint32_t>(media_.picture.size()), 0, false));
      const size_t at = (static_cast<size_t>(step_) * 960) % media_.tone.size();
      EXPECT_EQ(0, importer_->audio_inputPCMFrame(static_cast<uint64_t>(ts), 48000, 1,
                                                  reinterpret_cast<const uint8_t*>(&media_.tone[at]), 960 * 2));
    }
    ++step_;
  }

  // The camera messages the importer's room has sent, once everything it
  // sent before has reached the server.
  size_t cameraMessages(qorin::zmt::IRoom* room) {
    const int conn = connOfUser("imp");
    const size_t marks = h.server.packetsOfType(conn, room_pdu::PUBLIC_DATA).size() + 1;
    EXPECT_EQ(0, room->sendPublicData("mark", 4));
    EXPECT_TRUE(h.server.waitForPacket(conn, room_pdu::PUBLIC_DATA, static_cast<int>(marks)));
    return h.server.packetsOfType(conn, room_pdu::ADD_WEBCAM_MSG).size() +
           h.server.packetsOfType(conn, room_pdu::UPDATE_WEBCAM_MSG).size();
  }

  IAVImporter* importer_ = nullptr;
  ImporterListener sink_;
  Media media_;
  int step_ = 0;
  int64_t aacTimeNs_ = 0;
  size_t aacIndex_ = 0;
};

// Also from inside a render call, where a call of the importer is queued and
// answered 0: one that cannot run is refused at once, not answered 0 and
// then lost (its listener is refused as well, so nothing would hear it).
TEST(ImporterWithoutEngine, HasNoRoomAndAnswersWrongStatus) {
  zmttest::BaseLibrary base;
  qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
  ASSERT_FALSE(IAVImporter::isEngineWorking());
  EXPECT_EQ(nullptr, IAVImporter::obtain(""));
  IAVImporter* imp = IAVImporter::obtain("r1");
  ASSERT_NE(nullptr, imp);
  ImporterListener sink;
  for (const bool inRender : {false, true}) {
    SCOPED_TRACE(inRender ? "inside a render call" : "on the application's thread");
    std::unique_ptr<rtcimp::AppRenderCall> render(inRender ? new rtcimp::AppRenderCall() : nullptr);
    EXPECT_EQ(1015, imp->setListener(&sink));
    EXPECT_EQ(1015, imp->join(User("imp", "Importer")));
    EXPECT_EQ(1015, imp->enableAudio(true));
    EXPECT_EQ(1015, imp->enableVideo(true));
    EXPECT_FALSE(imp->isWorking());
  }
  const uint8_t byte = 0;
  EXPECT_EQ(1008, imp->audio_inputPCMFrame(0, 48000, 1, &byte, 2));
  EXPECT_EQ(1008, imp->video_input264Frame(0, &byte, 1, 0, 0, true));
  EXPECT_EQ(0, imp->release());
  IAVImporter::uninitEngine();
  engine->release();
}

// The importer's own road into the engine, against a conference service of
// the test's own: the engine's results as the importer's listener hears them.
struct ImporterEngineRoad {
  struct EngineResult : IAVImporter::EngineListener {
    void onInitResult(int result) override { results.add(result); }
    zmttest::Recorder<int> results;
  } engineListener;
  zmttest::BaseLibrary base;
  zmtserver::ConfService service;

  explicit ImporterEngineRoad(const std::string& roomServerUri = "127.0.0.1:1") {
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = roomServerUri;
    service.setServerInfo(info);
    service.addKey(RoomHarness::kAccessKey, RoomHarness::kSecretKey);
  }
  int start(const std::string& accessKey = RoomHarness::kAccessKey) {
    return IAVImporter::initEngine(&engineListener, service.url(), accessKey, RoomHarness::kSecretKey);
  }
};

// The importer's own road into the engine: the init result goes once to its
// listener; uninitEngine ends every importer before the engine.
TEST(ImporterEngine, InitReportsOnceAndUninitEndsTheImporters) {
  ImporterEngineRoad road;
  auto& engineListener = road.engineListener;
  ASSERT_EQ(0, road.start());
  ASSERT_TRUE(engineListener.results.waitCount(1, nullptr, 10000));
  EXPECT_EQ(0, engineListener.results.all()[0]);
  EXPECT_TRUE(IAVImporter::isEngineWorking());

  IAVImporter* imp = IAVImporter::obtain("r1");
  ASSERT_NE(nullptr, imp);
  ImporterListener sink;
  EXPECT_EQ(0, imp->setListener(&sink));  // it has a room
  EXPECT_EQ(0, imp->enableVideo(true));
  EXPECT_EQ(0, IAVImporter::uninitEngine());
  EXPECT_FALSE(IAVImporter::isEngineWorking());
  EXPECT_FALSE(rtcimp::AVImporterManager::hasInstance());
  // Cleaned up; the caller's reference keeps the object until release.
  EXPECT_EQ("", imp->getRoomId());
  const uint8_t byte = 0;
  EXPECT_EQ(1008, imp->video_input264Frame(0, &byte, 1, 0, 0, true));
  EXPECT_EQ(0, imp->release());
  qorin::zmt::IZMTEngine::Instance()->release();
  zmttest::drainMainThread();
  EXPECT_EQ(1u, engineListener.results.size());
}

// A join made inside a render call is queued and answered 0; when it fails
// in its turn (here: the service named no room server, which the room finds
// only once it joins), the listener hears it as the join's result, once.
TEST(ImporterEngine, AJoinQueuedFromARenderCallThatFailsInItsTurnIsReportedToTheListener) {
  ImporterEngineRoad road("");
  ASSERT_EQ(0, road.start());
  ASSERT_TRUE(road.engineListener.results.waitCount(1, nullptr, 10000));
  ASSERT_EQ(0, road.engineListener.results.all()[0]);
  IAVImporter* imp = IAVImporter::obtain("r1");
  ASSERT_NE(nullptr, imp);
  ImporterListener sink;
  ASSERT_EQ(0, imp->setListener(&sink));
  {
    rtcimp::AppRenderCall render;
    EXPECT_EQ(0, imp->join(User("imp", "Importer")));
  }
  EXPECT_EQ(1002, sink.waitCall(1, "onJoinResult").result);
  // Once: the room's own report of that join reaches nobody else.
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, sink.count("onJoinResult"));
  EXPECT_FALSE(imp->isWorking());
  EXPECT_EQ(0, imp->release());
  EXPECT_EQ(0, IAVImporter::uninitEngine());
  qorin::zmt::IZMTEngine::Instance()->release();
  zmttest::drainMainThread();
}

// The engine's own uninit (not the importer's road) ends the importers before
// it frees the rooms they joined; each object stays good until released.
TEST(ImporterEngine, TheEnginesUninitEndsTheImportersBeforeItFreesTheirRooms) {
  ImporterEngineRoad road;
  ASSERT_EQ(0, road.start());
  ASSERT_TRUE(road.engineListener.results.waitCount(1, nullptr, 10000));
  IAVImporter* imp = IAVImporter::obtain("r1");
  ASSERT_NE(nullptr, imp);
  ImporterListener sink;
  EXPECT_EQ(0, imp->setListener(&sink));
  EXPECT_EQ(0, imp->enableVideo(true));
  EXPECT_EQ(0, qorin::zmt::IZMTEngine::Instance()->uninit());
  EXPECT_FALSE(rtcimp::AVImporterManager::hasInstance());
  EXPECT_EQ("", imp->getRoomId()) << "ended before the engine freed its room";
  EXPECT_FALSE(imp->isWorking());
  EXPECT_EQ(0, imp->release());
  qorin::zmt::IZMTEngine::Instance()->release();
  zmttest::drainMainThread();
}

// Starting the engine again tears the working one down with its rooms: the
// importers end first, their objects stay good until released. A start the
// engine refuses at once (an empty key) leaves them alone.
TEST(ImporterEngine, StartingAgainEndsTheImportersFirst) {
  ImporterEngineRoad road;
  auto& engineListener = road.engineListener;
  ASSERT_EQ(0, road.start());
  ASSERT_TRUE(engineListener.results.waitCount(1, nullptr, 10000));
  IAVImporter* imp = IAVImporter::obtain("r1");
  ASSERT_NE(nullptr, imp);
  EXPECT_EQ(0, imp->enableVideo(true));

  EXPECT_EQ(1008, road.start(""));
  EXPECT_EQ("r1", imp->getRoomId()) << "a refused start ends nothing";
  EXPECT_TRUE(rtcimp::AVImporterManager::hasInstance());

  ASSERT_EQ(0, road.start());
  EXPECT_EQ("", imp->getRoomId()) << "ended before the engine let its room go";
  const uint8_t byte = 0;
  EXPECT_EQ(1008, imp->video_input264Frame(0, &byte, 1, 0, 0, true));
  EXPECT_EQ(0, imp->release());
  ASSERT_TRUE(engineListener.results.waitCount(2, nullptr, 10000));
  // The room's importer is a new one, with the new engine's room.
  IAVImporter* again = IAVImporter::obtain("r1");
  ASSERT_NE(nullptr, again);
  EXPECT_EQ("r1", again->getRoomId());
  EXPECT_EQ(0, again->release());
  EXPECT_EQ(0, IAVImporter::uninitEngine());
  qorin::zmt::IZMTEngine::Instance()->release();
  zmttest::drainMainThread();
}

// A start made while the previous start's result still waits on the
// listener's thread (an application that found the engine not working yet
// and started it again): the listener hears the second start's result alone,
// once the engine works, and the importer it then obtains has a room.
TEST(ImporterEngine, AStartAgainIsAnsweredOnlyOnceTheEngineWorks) {
  ImporterEngineRoad road;
  auto& engineListener = road.engineListener;
  ASSERT_EQ(0, road.start());
  ASSERT_TRUE(zmttest::waitUntil([] { return IAVImporter::isEngineWorking(); }, 10000, zmttest::sleepStep));
  ASSERT_TRUE(zmttest::waitUntil([] { return rtcbase::RtThread::mainThread()->pendingCount() > 0; }, 10000,
                                 zmttest::sleepStep));
  // The second authentication waits: the engine is seen between its starts.
  zmttest::HoldNextAuthentication(road.service, RoomHarness::kSecretKey);
  ASSERT_EQ(0, road.start());
  ASSERT_TRUE(road.service.waitForRequests("/rtc/auth/valid", 2));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, engineListener.results.size()) << "the first start's result was taken for the second's";
  road.service.releaseHeld();
  ASSERT_TRUE(engineListener.results.waitCount(1, nullptr, 10000));
  EXPECT_EQ(0, engineListener.results.all()[0]);
  EXPECT_TRUE(IAVImporter::isEngineWorking());
  IAVImporter* imp = IAVImporter::obtain("r1");
  ASSERT_NE(nullptr, imp);
  ImporterListener sink;
  EXPECT_EQ(0, imp->setListener(&sink)) << "an importer without a room";
  EXPECT_EQ(0, imp->release());
  EXPECT_EQ(0, IAVImporter::uninitEngine());
  qorin::zmt::IZMTEngine::Instance()->release();
  zmttest::drainMainThread();
  EXPECT_EQ(1u, engineListener.results.size());
}

// Raw I420 and PCM, or H.264 and ADTS AAC, enabled before the join: another
// participant sees the colour and hears the tone.
class ImporterMedia : public ImporterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ImporterMedia, ReachesAnotherParticipant) {
  const bool encoded = GetParam();
  if (encoded) {
    ASSERT_NO_FATAL_FAILURE(media_.encodeVideo());
    ASSERT_NO_FATAL_FAILURE(media_.encodeAudio());
  }
  Peer u2;
  ASSERT_TRUE(u2.join(h, "u2", "", 0, false));
  ASSERT_NE(nullptr, obtainImporter());
  // Inputs before enabling: refused, nothing reaches the room.
  EXPECT_EQ(1008, importer_->video_inputRAWFrame(0, rtcimp::FOURCC_I420, kWidth, kHeight, media_.picture.data(),
                                                 static_cast<uint32_t>(media_.picture.size()), 0, false));
  EXPECT_EQ(1008, importer_->audio_inputAACFrame(0, 48000, 1, media_.picture.data(), 100, 1));
  EXPECT_EQ(0, importer_->enableVideo(true));
  EXPECT_EQ(0, importer_->enableAudio(true));
  ASSERT_EQ(0, joinImporter());
  EXPECT_TRUE(importer_->isWorking());
  const std::string cam = "imp_imp";
  ASSERT_TRUE(u2.waitForLine("video-publish " + cam, 10000));
  ASSERT_FALSE(u2.ask("watch " + cam, "watching " + cam).empty());
  ASSERT_TRUE(u2.hear("imp")) << u2.transcript();
  const Spot middle{0.5, 0.5};
  ASSERT_TRUE(feedUntil(encoded, [&] {
    return mediatest::Near(u2.probe(cam, middle), kMagenta[0], kMagenta[1], kMagenta[2]) &&
           std::abs(u2.tone() - kToneHz) <= 5;
  })) << mediatest::ToString(u2.probe(cam, middle)) << " tone " << u2.tone();
  EXPECT_EQ(0u, sink_.count("onError"));
}

INSTANTIATE_TEST_SUITE_P(RawAndEncoded, ImporterMedia, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "H264Aac" : "I420Pcm"; });

// Enabling the camera again changes nothing; a short or missing picture is refused.
TEST_F(ImporterTest, VideoEnabledTwicePublishesOnceAndBadFramesAreRefused) {
  zmttest::LogCapture log;
  ASSERT_NE(nullptr, obtainImporter());
  EXPECT_EQ(0, importer_->enableVideo(true));
  ASSERT_EQ(0, joinImporter());
  qorin::zmt::IRoom* room = qorin::zmt::IRoom::obtain("r1");
  ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMVideo::getVideo(room)->isCameraPublished("imp_imp"); }));
  const size_t published = cameraMessages(room);
  EXPECT_GE(published, 1u);
  EXPECT_EQ(0, importer_->enableVideo(true));
  EXPECT_EQ(published, cameraMessages(room));
  // The second call went no further than its comparison: no second publication.
  EXPECT_EQ(1, log.count("rtcimp::AVImporterImp::enableVideo: enable=1"));
  EXPECT_EQ(0, log.count("pub or unpub LocalCamera failed"));

  const uint32_t full = static_cast<uint32_t>(media_.picture.size());
  struct Case {
    const char* what;
    const uint8_t* data;
    uint32_t length;
  } cases[] = {
      {"short by one byte", media_.picture.data(), full - 1},
      {"null data", nullptr, full},
      {"width x height only", media_.picture.data(), kWidth * kHeight},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(1008, importer_->video_inputRAWFrame(0, rtcimp::FOURCC_I420, kWidth, kHeight, c.data, c.length, 0,
                                                   false))
        << c.what;
  }
  EXPECT_EQ(1008, importer_->audio_inputPCMFrame(0, 48000, 1, nullptr, 100));
}

// The room's leave indication (kick, room closed): the capturers are gone
// when onError(1082) is reported, and the inputs refuse from then on.
class ImporterLeave : public ImporterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ImporterLeave, ReportsAfterTheCapturersStopped) {
  const bool kick = GetParam();
  ASSERT_NE(nullptr, obtainImporter());
  EXPECT_EQ(0, importer_->enableVideo(true));
  EXPECT_EQ(0, importer_->enableAudio(true));
  ASSERT_EQ(0, joinImporter());
  // Both publications done (one cut short by the leave would report its own error).
  qorin::zmt::IRoom* room = qorin::zmt::IRoom::obtain("r1");
  ASSERT_TRUE(waitUntil([&] {
    return qorin::zmt::IMVideo::getVideo(room)->isCameraPublished("imp_imp") &&
           qorin::zmt::IMAudio::getAudio(room)->getMicrophoneStatus() == qorin::zmt::ds_published;
  }));
  EXPECT_EQ(0, importer_->video_inputRAWFrame(0, rtcimp::FOURCC_I420, kWidth, kHeight, media_.picture.data(),
                                              static_cast<uint32_t>(media_.picture.size()), 0, false));
  std::vector<int> atReport;
  sink_.onCall = [&](const ImporterCall& c) {
    if (c.method != "onError") return;
    atReport.push_back(importer_->video_inputRAWFrame(0, rtcimp::FOURCC_I420, kWidth, kHeight, media_.picture.data(),
                                                      static_cast<uint32_t>(media_.picture.size()), 0, false));
    atReport.push_back(importer_->audio_inputPCMFrame(0, 48000, 1, reinterpret_cast<const uint8_t*>(media_.tone.data()),
                                                      1920));
  };
  const int conn = connOfUser("imp");
  ASSERT_NE(0, conn);
  if (kick) {
    ASSERT_TRUE(h.server.sendKick(conn, 3));
  } else {
    ASSERT_TRUE(h.server.sendCloseRoom(conn, "r1"));
  }
  const ImporterCall c = sink_.waitCall(1, "onError");
  EXPECT_EQ(1082, c.result);
  EXPECT_EQ((std::vector<int>{1008, 1008}), atReport);
  EXPECT_FALSE(importer_->isWorking());
  EXPECT_EQ(1008, importer_->video_input264Frame(0, media_.picture.data(), 100, 0, 0, true));
}

INSTANTIATE_TEST_SUITE_P(KickAndClose, ImporterLeave, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Kick" : "RoomClosed"; });

// A connection the server drops, refusing the rejoin: onError(1016).
TEST_F(ImporterTest, DroppedConnectionRefusedRejoinReportsConnectionError) {
  ASSERT_NE(nullptr, obtainImporter());
  ASSERT_EQ(0, joinImporter());
  h.server.setRejoinRefusal(403);
  ASSERT_TRUE(h.server.dropConnection(connOfUser("imp")));
  ASSERT_TRUE(runUntil([&] { return sink_.count("onError") > 0; }));
  EXPECT_EQ(1016, sink_.calls("onError")[0].result);
}

// release while another thread feeds pictures and sound: no crash, and the
// feeder's calls are refused once the importer has left.
TEST_F(ImporterTest, ReleaseWhileAThreadFeeds) {
  ASSERT_NE(nullptr, obtainImporter());
  EXPECT_EQ(0, importer_->enableVideo(true));
  EXPECT_EQ(0, importer_->enableAudio(true));
  ASSERT_EQ(0, joinImporter());
  // The feeder holds its own reference, as an application thread would.
  IAVImporter* fed = IAVImporter::obtain("r1");
  ASSERT_EQ(importer_, fed);
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0}, refused{0};
  std::thread feeder([&] {
    int64_t ts = 0;
    while (!stop.load()) {
      const int v = fed->video_inputRAWFrame(ts, rtcimp::FOURCC_I420, kWidth, kHeight, media_.picture.data(),
                                             static_cast<uint32_t>(media_.picture.size()), 0, false);
      const int a = fed->audio_inputPCMFrame(static_cast<uint64_t>(ts), 48000, 1,
                                             reinterpret_cast<const uint8_t*>(media_.tone.data()), 1920);
      (v == 0 && a == 0 ? accepted : refused)++;
      ts += 20000000;
    }
  });
  // The feeder ends however the test does (a failed assertion returns).
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, feeder};
  // Deadlines for what never happens: each frame is a conversion and an
  // encode, which a loaded machine under AddressSanitizer gives seconds.
  ASSERT_TRUE(waitUntil([&] { return accepted.load() > 10; }, 60000)) << accepted.load();
  EXPECT_EQ(0, importer_->release());  // the test's reference
  importer_ = nullptr;
  ASSERT_TRUE(waitUntil([&] { return refused.load() > 10; }, 60000)) << refused.load();
  stop = true;
  feeder.join();
  EXPECT_EQ("", fed->getRoomId());
  EXPECT_EQ(0, fed->release());  // the last reference
  EXPECT_EQ(0u, rtcimp::AVImporterManager::Instance()->size());
}

// A listener call of the importer that waits for another thread's call of the
// importer: the other thread's call returns while the listener call runs (the
// importer calls its listener holding no lock of its own), whatever the call.
TEST_F(ImporterTest, AnotherThreadsCallReturnsWhileAListenerCallWaitsForIt) {
  zmttest::Watchdog dog(120, "a listener call waiting for another thread's call of the importer");
  ASSERT_NE(nullptr, obtainImporter());
  EXPECT_EQ(0, importer_->enableVideo(true));
  struct Case {
    const char* call;
    std::function<int(IAVImporter*)> make;
  };
  const Case cases[] = {
      {"isWorking", [](IAVImporter* i) { return i->isWorking() ? 1 : 0; }},
      {"enableAudio", [](IAVImporter* i) { return i->enableAudio(true); }},
      {"enableVideo", [](IAVImporter* i) { return i->enableVideo(false); }},
      {"getRoomId", [](IAVImporter* i) { return i->getRoomId() == "r1" ? 0 : -1; }},
  };
  struct Outcome {
    bool returned = false;
    int answer = -1;
  };
  std::vector<Outcome> outcomes(std::size(cases));
  std::atomic<bool> done{false};
  IAVImporter* importer = importer_;
  sink_.onCall = [&](const ImporterCall& c) {
    if (c.method != "onJoinResult" || done.exchange(true)) return;
    for (size_t i = 0; i < std::size(cases); ++i) {
      std::promise<int> answer;
      std::future<int> future = answer.get_future();
      std::thread other([&, i] { answer.set_value(cases[i].make(importer)); });
      // Waits for the other thread, as a listener may (bounded here, so that
      // the old lock shows as a late answer rather than a hang).
      outcomes[i].returned = future.wait_until(zmttest::waitDeadline(10000)) == std::future_status::ready;
      other.join();
      outcomes[i].answer = future.get();
    }
  };
  ASSERT_EQ(0, joinImporter());
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  sink_.onCall = nullptr;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(outcomes[i].returned) << cases[i].call << " waited for the whole listener call";
    EXPECT_EQ(cases[i].call == std::string("isWorking") ? 1 : 0, outcomes[i].answer) << cases[i].call;
  }
}

// An importer and an easy room would share the one room of their id: the
// second of them is refused while the first lives, whichever came first and
// however the id is written; once the first is released the id is free.
TEST_F(ImporterTest, OneRoomIdServesAnImporterOrAnEasyRoomNotBoth) {
  struct Case {
    const char* first;
    std::string secondId;
  } cases[] = {{"easy room", "r1"}, {"easy room", "  r1 "}, {"importer", "r1"}, {"importer", " r1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " first, then \"" + c.secondId + "\"");
    if (std::string(c.first) == "easy room") {
      ASSERT_NE(nullptr, obtain());
      ASSERT_EQ(0, join());
      EXPECT_EQ(nullptr, IAVImporter::obtain(c.secondId));
      // The easy room still works on its own room.
      EXPECT_TRUE(room_->isWorking());
      room_->release();
      room_ = nullptr;
      IAVImporter* later = IAVImporter::obtain(c.secondId);
      EXPECT_NE(nullptr, later);
      if (later) later->release();
    } else {
      ASSERT_NE(nullptr, obtainImporter());
      ASSERT_EQ(0, joinImporter());
      EXPECT_EQ(nullptr, IEasyRoom::obtain(c.secondId));
      EXPECT_TRUE(importer_->isWorking());
      importer_->release();
      importer_ = nullptr;
      IEasyRoom* later = IEasyRoom::obtain(c.secondId);
      EXPECT_NE(nullptr, later);
      if (later) later->release();
    }
    sink_.clear();
    listener_.clear();
  }
}

}  // namespace
}  // namespace easyroomtest
