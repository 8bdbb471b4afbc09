// The broadcaster against the in-process deployment: the caster room's road
// (option 1000, look-up, scheduling), status and errors, leaving, bad input,
// and where its pictures go. The RTMP side is a stand-in here (pipeline
// stand-ins); the broadcast tests push to nginx.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "capture/fakecapturers.h"
#include "livecast/easyroomimp.h"
#include "livecast/easyroommanager.h"
#include "room/roommanager.h"
#include "livecasttest.h"
#include "logcapture.h"
#include "pipelinefakes.h"
#include "rtmpserver/tricklingserver.h"
#include "testseed.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/videorender.h"

namespace livecasttest {
namespace {

using easyroomtest::ProbeRender;
using easyroomtest::QueuedCallsHold;
using qorin::zmt::IEasyRoom;
using zmttest::waitUntil;

constexpr const char* kLookUpPath = "/rtc/room/get_by_room_extend_id";
constexpr const char* kSchedulePath = "/rtc/room/create";
// The camera an attached room (joined as "me") publishes the caster's preview as.
constexpr const char* kInjectedCamera = "me_fakeCameraId";

bool hasMember(zmtserver::RoomServer& server, const std::string& roomId, const std::string& userId) {
  for (const auto& m : server.members(roomId))
    if (m.userId == userId) return true;
  return false;
}

TEST(LivecastWithoutEngine, NoInstanceAndTheCasterIdIsChecked) {
  zmttest::BaseLibrary base;
  qorin::zmt::IZMTEngine* engine = qorin::zmt::IZMTEngine::Instance();
  ASSERT_FALSE(engine->isWorking());
  EXPECT_EQ(nullptr, ILivecast::Instance());
  EXPECT_EQ("r2", ILivecast::getLivecastId());
  EXPECT_EQ(1008, ILivecast::setLivecastId(""));
  EXPECT_EQ("r2", ILivecast::getLivecastId());
  EXPECT_EQ(0, ILivecast::setLivecastId("other"));
  EXPECT_EQ("other", ILivecast::getLivecastId());
  EXPECT_EQ(0, ILivecast::setLivecastId("r2"));
  ILivecast::release();  // nothing to end
  engine->release();
}

TEST_F(LivecastTest, OneInstanceWhileTheEngineWorks) {
  ILivecast* first = lc();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, lc());
  rtcbase::scoped_refptr<rtcimp::LivecastImp> held = rtcimp::LivecastImp::instance();
  EXPECT_EQ(0, h.engine->uninit());
  EXPECT_EQ(nullptr, ILivecast::Instance());
  // The engine's uninit ended the old broadcaster: its later calls answer 1015.
  EXPECT_EQ(1015, held->init(&listener));
  EXPECT_EQ(0, held->getStatus());
}

TEST_F(LivecastTest, TheDefaultOptionJoinsTheCasterIdAtOnce) {
  ASSERT_EQ(0, lc()->init(&listener));
  EXPECT_EQ(1, lc()->getStatus());
  ASSERT_EQ(2, listener.waitStatus(1));
  EXPECT_EQ(2, lc()->getStatus());
  EXPECT_EQ(rtcbase::RtThread::mainThread(), rtcbase::RtThread::Current());
  EXPECT_EQ(std::this_thread::get_id(), listener.calls("onLivecastStatus")[0].thread);
  EXPECT_EQ(kCastId, imp()->casterRoom()->getRoomId());
  // Without a user of the engine's own, the caster id joins as "main caster".
  ASSERT_TRUE(waitUntil([&] { return hasMember(h.server, kCastId, kCastId); }));
  for (const auto& m : h.server.members(kCastId))
    if (m.userId == kCastId) {
      EXPECT_EQ("main caster", m.userName);
    }
  EXPECT_TRUE(h.service.requests(kLookUpPath).empty());

  // A second init changes nothing, not even the listener.
  LivecastListener other;
  EXPECT_EQ(0, lc()->init(&other));
  EXPECT_EQ(2, lc()->getStatus());
  zmttest::pumpPending();
  EXPECT_EQ(0u, other.total());
  EXPECT_EQ(1u, listener.count("onLivecastStatus"));
  EXPECT_EQ(0u, listener.count("onLivecastError"));
}

// Option 1000 false: the caster room is looked up by the caster id, and
// scheduled ("live room", 5/5/5) when the service does not know it.
TEST_F(LivecastTest, WithoutTheOptionTheRoomIsLookedUpAndScheduledWhenUnknown) {
  struct Case {
    const char* what;
    const char* castId;
    bool known;
  } cases[] = {{"known: joined", kCastId, true}, {"unknown: scheduled", "caster-2", false}};
  bool appManaged = false;
  ASSERT_EQ(0, h.engine->setOption(qorin::zmt::eo_livecast_app_room, &appManaged));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zmttest::LogCapture logs;
    ASSERT_EQ(0, ILivecast::setLivecastId(c.castId));
    std::string knownId;
    if (c.known) {
      zmtserver::ConfService::RoomRecord record;
      record.appRoomId = c.castId;
      knownId = h.service.addRoom(record);
    }
    const size_t schedules = h.service.requests(kSchedulePath).size();
    const size_t statuses = listener.count("onLivecastStatus");
    ASSERT_EQ(0, lc()->init(&listener));
    ASSERT_EQ(2, listener.waitStatus(statuses + 1));
    const std::vector<zmtserver::ConfRequest> lookUps = h.service.requests(kLookUpPath);
    ASSERT_FALSE(lookUps.empty());
    EXPECT_EQ(c.castId, lookUps.back().param("room_extend_id"));
    const std::string roomId = imp()->casterRoom()->getRoomId();
    // The engine's own lines name the call ids the broadcaster asked with.
    EXPECT_EQ(1, logs.count(std::string("callId=111110,appRoomId=") + c.castId));
    if (c.known) {
      EXPECT_EQ(knownId, roomId);
      EXPECT_EQ(schedules, h.service.requests(kSchedulePath).size());
      EXPECT_EQ(0, logs.count("callId=111111,"));
    } else {
      EXPECT_EQ(1, logs.count(std::string("callId=111111,roomInfo: appid=") + c.castId));
      const std::vector<zmtserver::ConfRequest> created = h.service.requests(kSchedulePath);
      ASSERT_EQ(schedules + 1, created.size());
      const zmtserver::ConfRequest& r = created.back();
      EXPECT_EQ("live room", r.param("topic"));
      EXPECT_EQ(c.castId, r.param("room_extend_id"));
      EXPECT_EQ(c.castId, r.param("owner_id"));
      EXPECT_EQ(c.castId, r.param("host_id"));
      EXPECT_EQ("5", r.param("attendee_max"));
      EXPECT_EQ("5", r.param("max_audio"));
      EXPECT_EQ("5", r.param("max_video"));
      zmtserver::ConfService::RoomRecord record;
      ASSERT_TRUE(h.service.findRoom(roomId, &record));
      EXPECT_EQ(c.castId, record.appRoomId);
      EXPECT_EQ("2", r.param("room_mode"));  // MCU, hosted
    }
    EXPECT_TRUE(waitUntil([&] { return hasMember(h.server, roomId, c.castId); }));
    EXPECT_EQ(0, lc()->uninit());
    EXPECT_EQ(0, lc()->getStatus());
  }
  EXPECT_EQ(0u, listener.count("onLivecastError"));
}

TEST_F(LivecastTest, AnyOtherLookUpAnswerEndsTheRoadWithItsError) {
  bool appManaged = false;
  ASSERT_EQ(0, h.engine->setOption(qorin::zmt::eo_livecast_app_room, &appManaged));
  h.service.queueAnswer(kLookUpPath, zmtserver::ConfAnswer::json(zmtserver::ConfAnswer::retBody(403, "refused")));
  ASSERT_EQ(0, lc()->init(&listener));
  const LivecastCall error = listener.waitCall(1, "onLivecastError");
  EXPECT_EQ(403, error.result);
  EXPECT_EQ(qorin::zmt::IZMTEngine::getErrorMessage(403), error.text);
  // Seen on the REST completion's thread, reported on the signal thread.
  EXPECT_EQ(std::this_thread::get_id(), error.thread);
  EXPECT_EQ(0, lc()->getStatus());
  EXPECT_TRUE(h.service.requests(kSchedulePath).empty());
  // Nothing was announced, and a new init takes the road again.
  zmttest::pumpPending();
  EXPECT_EQ(0u, listener.count("onLivecastStatus"));
  ASSERT_EQ(0, lc()->init(&listener));
  EXPECT_EQ(2, listener.waitStatus(1));
}

// Waits until every REST completion started before has been handled: the
// engine hands completions over one at a time, in order.
void settleRest(qorin::zmt::IZMTEngine* engine) {
  static zmttest::Recorder<int> done;
  unsigned int callId = 424242;
  const size_t before = done.size();
  ASSERT_EQ(0, engine->getRoomByRoomId(callId, "nothing-here",
                                       [](unsigned int, int result, const qorin::zmt::RoomInfo&) { done.add(result); }));
  ASSERT_TRUE(done.waitCount(before + 1));
}

TEST_F(LivecastTest, UninitDuringTheLookUpEndsTheRoadAndTheLateAnswerChangesNothing) {
  bool appManaged = false;
  ASSERT_EQ(0, h.engine->setOption(qorin::zmt::eo_livecast_app_room, &appManaged));
  zmtserver::ConfAnswer late = zmtserver::ConfAnswer::json(zmtserver::ConfAnswer::retBody(404, "room not found"));
  late.hold = true;
  h.service.queueAnswer(kLookUpPath, late);
  ASSERT_EQ(0, lc()->init(&listener));
  ASSERT_TRUE(waitUntil([&] { return h.service.requests(kLookUpPath).size() == 1; }));
  EXPECT_EQ(0, lc()->uninit());
  EXPECT_EQ(0, lc()->getStatus());

  h.service.releaseHeld();
  ASSERT_TRUE(waitUntil([&] { return h.service.answered(kLookUpPath) == 1; }));
  settleRest(h.engine);
  zmttest::pumpPending();
  EXPECT_TRUE(h.service.requests(kSchedulePath).empty());
  EXPECT_EQ(nullptr, imp()->casterRoom());
  EXPECT_EQ(0, lc()->getStatus());
  EXPECT_EQ(0u, listener.total());

  // An init while an earlier road's look-up is still unanswered asks nothing
  // new: that answer (404 here) serves it, the room is scheduled and joined.
  h.service.queueAnswer(kLookUpPath, late);
  ASSERT_EQ(0, lc()->init(&listener));
  ASSERT_TRUE(waitUntil([&] { return h.service.requests(kLookUpPath).size() == 2; }));
  EXPECT_EQ(0, lc()->uninit());
  ASSERT_EQ(0, lc()->init(&listener));
  EXPECT_EQ(1, lc()->getStatus());
  h.service.releaseHeld();
  ASSERT_EQ(2, listener.waitStatus(1));
  EXPECT_EQ(2u, h.service.requests(kLookUpPath).size());
  EXPECT_EQ(1u, h.service.requests(kSchedulePath).size());
  EXPECT_EQ(0u, listener.count("onLivecastError"));
  EXPECT_EQ(0, lc()->uninit());

  // The listener stayed: the next road reports to it.
  appManaged = true;
  ASSERT_EQ(0, h.engine->setOption(qorin::zmt::eo_livecast_app_room, &appManaged));
  ASSERT_EQ(0, lc()->init(&listener));
  EXPECT_EQ(2, listener.waitStatus(2));
}

TEST_F(LivecastTest, AJoinThatFailsReportsItsCodeAndStatusZero) {
  h.server.setIgnoreInvites(true);
  ASSERT_EQ(0, lc()->init(&listener));
  // The join gives up after its time-out.
  ASSERT_TRUE(runUntil([&] { return listener.count("onLivecastError") > 0; }, 1000));
  const LivecastCall e = listener.calls("onLivecastError")[0];
  EXPECT_NE(0, e.result);
  EXPECT_EQ(qorin::zmt::IZMTEngine::getErrorMessage(e.result), e.text);
  EXPECT_EQ(0, lc()->getStatus());
  EXPECT_EQ(0u, listener.count("onLivecastStatus"));
}

TEST_F(LivecastTest, AKickFromTheCasterRoomReportsItsReasonAndEndsAtStatusZero) {
  ASSERT_TRUE(ready());
  int conn = 0;
  for (const auto& m : h.server.members(kCastId))
    if (m.userId == kCastId) conn = m.connId;
  ASSERT_NE(0, conn);
  ASSERT_TRUE(h.server.sendKick(conn, 3));
  const LivecastCall error = listener.waitCall(1, "onLivecastError");
  EXPECT_EQ(3, error.result);
  EXPECT_EQ(std::this_thread::get_id(), error.thread);
  EXPECT_EQ(0, lc()->getStatus());
  EXPECT_EQ(nullptr, imp()->casterRoom());
  // The listener went with uninit.
  ASSERT_EQ(0, lc()->init(nullptr));
  ASSERT_TRUE(waitUntil([&] { return lc()->getStatus() == 2; }, 10000));
  zmttest::pumpPending();
  EXPECT_EQ(1u, listener.count("onLivecastStatus"));
}

// A lost connection is seen on the broadcast's encode thread; its report
// arrives on the signal thread (this test's) all the same, as every listener
// call does, and the publication comes back with the next attempt.
TEST_F(LivecastTest, ALostConnectionIsReportedOnTheSignalThread) {
  imp()->pipeline().setFactories(rtcimp::MediaLivecast::Factories{
      [this](bool) -> rtcbase::VideoEncoder* { return new livecasttest::StubVideoEncoder(&encoder); },
      [this](rtcimp::IRtmpPusher::Listener*) -> rtcimp::IRtmpPusher* {
        return new livecasttest::StubPusher(&pusher);
      }});
  ASSERT_TRUE(ready());
  ASSERT_EQ(0, lc()->setVideoParams(qorin::zmt::CameraCapability(320, 180, 20)));
  ASSERT_EQ(0, lc()->publisRTMP("rtmp://127.0.0.1:1935/live/lost"));
  ASSERT_EQ(3, listener.waitStatus(2));
  ASSERT_TRUE(runUntil([&] { return pusher.count("video") > 0; }));
  // The first attempt fails: that is reported.
  pusher.failNextConnects(1);
  std::thread push([this] { imp()->pipeline().onDisconnect(1001); });
  push.join();
  ASSERT_TRUE(runUntil([&] { return listener.count("onLivecastError") > 0; }));
  const LivecastCall error = listener.calls("onLivecastError")[0];
  EXPECT_EQ(1001, error.result);
  EXPECT_EQ(qorin::zmt::IZMTEngine::getErrorMessage(1001), error.text);
  EXPECT_EQ(std::this_thread::get_id(), error.thread);
  ASSERT_TRUE(runUntil([&] { return listener.count("onLivecastStatus") >= 3; }));
  EXPECT_EQ(3, listener.calls("onLivecastStatus")[2].status);
  EXPECT_EQ(0, lc()->unpublish());
  EXPECT_EQ(1u, listener.count("onLivecastError"));
}

// uninit takes the broadcaster off every module of the caster room, and
// the room itself, before the room is given back.
TEST_F(LivecastTest, UninitTakesTheBroadcasterOffEveryModuleFirst) {
  ASSERT_TRUE(ready());
  rtcimp::LivecastImp* b = imp();
  auto face = [](const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
  };
  const std::vector<std::string> expected = {
      "video m_listener=" + face(static_cast<qorin::zmt::IMVideo::IListener*>(b)) + ",listener=0",
      "audio m_listener=" + face(static_cast<qorin::zmt::IMAudio::IListener*>(b)) + ",listener=0",
      "userManager m_listener=" + face(static_cast<qorin::zmt::IMUserManager::IListener*>(b)) + ",listener=0",
      "room m_listener=" + face(static_cast<qorin::zmt::IRoom::IListener*>(b)) + ",listener=0",
  };
  zmttest::LogCapture logs;
  EXPECT_EQ(0, lc()->uninit());
  const std::vector<std::string> lines = logs.lines();
  size_t released = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("rtcimp::SimpleRoom::release") != std::string::npos) released = std::min(released, i);
  for (const std::string& e : expected) {
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(e) != std::string::npos) at = std::min(at, i);
    EXPECT_LT(at, released) << e;
  }
  EXPECT_EQ(0, lc()->getStatus());
  EXPECT_EQ(0u, listener.count("onLivecastError"));
}

TEST_F(LivecastTest, BadInput) {
  ASSERT_TRUE(ready());
  IEasyRoom* notJoined = IEasyRoom::obtain("never-joined");
  ASSERT_NE(nullptr, notJoined);
  struct Case {
    const char* what;
    int got;
    int code;
  } cases[] = {
      {"empty caster id", ILivecast::setLivecastId(""), 1008},
      {"empty push URL", lc()->publisRTMP(""), 1008},
      {"capture without a render", lc()->captureImage("/tmp/x.png", 0), 1015},
      {"screen without a screen module", lc()->shareScreen(true), 1015},
      {"attach null", lc()->attachRoom(nullptr), 1008},
      {"attach a room not joined", lc()->attachRoom(notJoined), 1008},
      {"detach without a room", lc()->detachRoom(), 1015},
      {"mute", lc()->muteAudio(), 1},
      {"unmute", lc()->unmuteAudio(), 1},
      {"unpublish unpublished", lc()->unpublish(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.got) << c.what;
  EXPECT_EQ(kCastId, ILivecast::getLivecastId());
  EXPECT_FALSE(lc()->hasAttachedRoom());
  lc()->muteAudio();
  EXPECT_TRUE(lc()->isAudioMuted());
  lc()->unmuteAudio();
  EXPECT_FALSE(lc()->isAudioMuted());
  notJoined->release();
}

// Sound no room gives is refused before anything starts; a pipeline that
// fails stops the preview this call started, and keeps one it found.
TEST_F(LivecastTest, RefusedStartsLeaveNothingRunning) {
  ASSERT_TRUE(ready());
  struct Case {
    const char* what;
    qorin::zmt::AudioParams audio;
    bool previewFirst;
    std::string url;
    int code;
  } cases[] = {
      {"rate 22050", {1, 22050, 96000}, false, "rtmp://127.0.0.1:1/live/x", 1008},
      {"three channels", {3, 44100, 96000}, false, "rtmp://127.0.0.1:1/live/x", 1008},
      {"no server, preview started here", {1, 44100, 96000}, false, "rtmp://127.0.0.1:1/live/x", 1015},
      {"no server, preview found running", {2, 48000, 96000}, true, "rtmp://127.0.0.1:1/live/x", 1015},
  };
  ASSERT_TRUE(easyRoomWithLayout());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, lc()->setAudioParams(c.audio));
    if (c.previewFirst) {
      ASSERT_EQ(0, lc()->startPreview());
    }
    EXPECT_EQ(c.code, lc()->publisRTMP(c.url));
    if (c.code == 1008) {
      // Attaching a room is refused for the same sound, and attaches nothing.
      EXPECT_EQ(1008, lc()->attachRoom(room_));
      EXPECT_FALSE(lc()->hasAttachedRoom());
    }
    EXPECT_EQ(2, lc()->getStatus());
    EXPECT_FALSE(imp()->pipeline().isRunning());
    EXPECT_EQ(c.previewFirst, casterPreviewing());
    if (c.previewFirst) {
      EXPECT_EQ(0, lc()->stopPreview());
    }
  }
  zmttest::pumpPending();
  EXPECT_EQ((std::vector<int>{2}), listener.statuses());
}

// Where pictures go: without an attached room the caster's preview reaches
// the main render always and the pipeline while publishing; with one, the
// preview goes into that room only, and the room's mix reaches the main
// render always and the pipeline while publishing.
TEST_F(LivecastTest, PicturesGoWhereTheAttachmentAndThePublicationSay) {
  imp()->pipeline().setFactories(rtcimp::MediaLivecast::Factories{
      [this](bool) -> rtcbase::VideoEncoder* { return new livecasttest::StubVideoEncoder(&encoder); },
      [this](rtcimp::IRtmpPusher::Listener*) -> rtcimp::IRtmpPusher* {
        return new livecasttest::StubPusher(&pusher);
      }});
  ASSERT_TRUE(ready());
  ASSERT_TRUE(easyRoomWithLayout());
  ASSERT_EQ(0, lc()->setVideoParams(qorin::zmt::CameraCapability(320, 180, 20)));
  ProbeRender main;
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(&main));
  auto encodedAt = [&](int w, int h) {
    return encoder.calls.count([&](const livecasttest::EncoderCall& c) {
      return c.what == "encode" && c.width == w && c.height == h;
    });
  };

  // Not attached, not publishing: the preview in the main render only.
  ASSERT_EQ(0, lc()->startPreview());
  ASSERT_TRUE(runUntil([&] { return main.frames() >= 3 && main.hasSize(320, 180); }));
  EXPECT_EQ(0u, encoder.count("encode"));
  // Publishing: the pipeline too.
  ASSERT_EQ(0, lc()->publisRTMP("rtmp://127.0.0.1:1935/live/routing"));
  ASSERT_TRUE(runUntil([&] { return encodedAt(320, 180) >= 3; }));

  // Attached: the mix (640x360, with the caster's camera as the room's own
  // camera) in both; the preview's own size no more.
  ASSERT_EQ(0, lc()->attachRoom(room_));
  EXPECT_TRUE(lc()->hasAttachedRoom());
  EXPECT_EQ(1015, lc()->attachRoom(room_));
  ASSERT_TRUE(runUntil([&] {
    return main.hasSize(640, 360) && main.shows(easyroomtest::colourSpot(), easyroomtest::kGreen) &&
           encodedAt(640, 360) >= 3;
  })) << mediatest::ToString(main.at(easyroomtest::colourSpot()));
  const int mainFrames = main.frames();
  const size_t small = encodedAt(320, 180);
  ASSERT_TRUE(runUntil([&] { return main.frames() >= mainFrames + 10; }));
  EXPECT_TRUE(main.hasSize(640, 360));
  EXPECT_EQ(small, encodedAt(320, 180));

  // Attached, not publishing: the mix in the main render only (unpublish
  // detaches; attach again once the room has let the caster's camera go: the
  // stream session answers 1021 to a publication still on its way out).
  qorin::zmt::IMVideo* roomVideo = qorin::zmt::IMVideo::getVideo(qorin::zmt::IRoom::obtain("r1"));
  ASSERT_NE(nullptr, roomVideo);
  EXPECT_TRUE(roomVideo->isCameraPublished(kInjectedCamera));
  EXPECT_EQ(0, lc()->unpublish());
  EXPECT_FALSE(lc()->hasAttachedRoom());
  ASSERT_TRUE(runUntil([&] { return !roomVideo->isCameraPublished(kInjectedCamera); }));
  ASSERT_EQ(0, lc()->attachRoom(room_));
  const size_t encoded = encoder.count("encode");
  const int before = main.frames();
  ASSERT_TRUE(runUntil([&] { return main.frames() >= before + 10 && main.hasSize(640, 360); }));
  EXPECT_EQ(encoded, encoder.count("encode"));

  EXPECT_EQ(0, lc()->detachRoom());
  EXPECT_EQ(1015, lc()->detachRoom());
  ASSERT_TRUE(runUntil([&] { return main.hasSize(320, 180); }));
  EXPECT_EQ(0, lc()->setVideoMixerDataListener(nullptr));
}

// The main render replaced, then deleted, while pictures flow: once the call
// has returned the old render gets nothing more.
TEST_F(LivecastTest, TheMainRenderReplacedThenDeletedWhilePicturesFlow) {
  zmttest::Watchdog dog(120, "replacing the main render");
  ASSERT_TRUE(ready());
  ASSERT_EQ(0, lc()->setVideoParams(qorin::zmt::CameraCapability(160, 120, 30)));
  ASSERT_EQ(0, lc()->startPreview());
  std::vector<std::unique_ptr<ProbeRender>> renders;
  renders.push_back(std::make_unique<ProbeRender>());
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(renders.back().get()));
  ASSERT_TRUE(runUntil([&] { return renders.back()->frames() >= 2; }));
  for (int round = 0; round < 8; ++round) {
    ProbeRender* old = renders.back().get();
    renders.push_back(std::make_unique<ProbeRender>());
    ASSERT_EQ(0, lc()->setVideoMixerDataListener(renders.back().get()));
    old->retire();
    renders.erase(renders.end() - 2);  // deleted at once
    ASSERT_TRUE(runUntil([&] { return renders.back()->frames() >= 2; })) << round;
  }
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(nullptr));
  renders.back()->retire();
  step(10);
  EXPECT_EQ(0, renders.back()->callsAfterRetired());
}

// A render that, after each picture, pauses a short seeded while inside its
// call and then sets a render of another object (its action), while armed.
class PausingSetterRender : public ProbeRender {
 public:
  explicit PausingSetterRender(uint32_t seed) : rng_(seed) {}
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    ProbeRender::RenderFrame(frame);
    ++busy_;
    if (armed_.load()) {
      int pauseUs = 0;
      {
        std::lock_guard<std::mutex> g(mu_);
        pauseUs = static_cast<int>(rng_() % 4000);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
      action();
      ++actions_;
    }
    --busy_;
  }
  std::function<void()> action;
  void arm(bool on) { armed_ = on; }
  // Disarmed and no call is inside its action any more.
  bool idle() const { return !armed_.load() && busy_.load() == 0; }
  int actions() const { return actions_.load(); }

 private:
  std::mutex mu_;
  std::mt19937 rng_;
  std::atomic<bool> armed_{false};
  std::atomic<int> busy_{0};
  std::atomic<int> actions_{0};
};

// The broadcaster's main render (on its preview's thread) sets the easy
// room's mix render, and the mix render (on the room's mix thread) sets the
// main render, each from inside its own call after a seeded pause: neither
// object holds a lock of its own across the call into its render, so the two
// threads never wait for each other.
TEST_F(LivecastTest, TheMainRenderAndTheMixRenderSetEachOthersObjectsRender) {
  zmttest::Watchdog dog(60, "the main render and the mix render setting each other's");
  const uint32_t seed = zmttest::TestSeed("TheMainRenderAndTheMixRenderSetEachOthersObjectsRender");
  ASSERT_TRUE(ready());
  ASSERT_TRUE(easyRoomWithLayout());
  ASSERT_EQ(0, lc()->setVideoParams(qorin::zmt::CameraCapability(160, 120, 30)));
  PausingSetterRender main(seed);
  PausingSetterRender mix(seed + 1);
  main.action = [this, &mix] { room_->setVideoMixerDataListener(&mix); };
  mix.action = [this, &main] { lc()->setVideoMixerDataListener(&main); };
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(&main));
  ASSERT_EQ(0, room_->setVideoMixerDataListener(&mix));
  ASSERT_EQ(0, lc()->startPreview());
  ASSERT_TRUE(runUntil([&] { return main.frames() >= 2 && mix.frames() >= 2; }));
  main.arm(true);
  mix.arm(true);
  EXPECT_TRUE(runUntil([&] { return main.actions() >= 60 && mix.actions() >= 60; }))
      << "main render " << main.actions() << ", mix render " << mix.actions();
  main.arm(false);
  mix.arm(false);
  // A render stuck inside its action (the two threads waiting for each
  // other) never gets idle: the watchdog ends the program.
  ASSERT_TRUE(waitUntil([&] { return main.idle() && mix.idle(); }, 600000));
  EXPECT_EQ(0, lc()->setVideoMixerDataListener(nullptr));
  EXPECT_EQ(0, room_->setVideoMixerDataListener(nullptr));
  main.retire();
  mix.retire();
  step(10);
  EXPECT_EQ(0, main.callsAfterRetired());
  EXPECT_EQ(0, mix.callsAfterRetired());
}

// The application releases the easy room it attached: the broadcaster holds
// it until it lets it go itself, by unpublish, detachRoom or uninit.
TEST_F(LivecastTest, AnAttachedRoomReleasedByTheApplicationIsLetGoSafely) {
  imp()->pipeline().setFactories(rtcimp::MediaLivecast::Factories{
      [this](bool) -> rtcbase::VideoEncoder* { return new livecasttest::StubVideoEncoder(&encoder); },
      [this](rtcimp::IRtmpPusher::Listener*) -> rtcimp::IRtmpPusher* {
        return new livecasttest::StubPusher(&pusher);
      }});
  ASSERT_TRUE(ready());
  const char* ends[] = {"unpublish", "detachRoom", "uninit"};
  for (const char* end : ends) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(easyRoomWithLayout());
    ASSERT_EQ(0, lc()->publisRTMP("rtmp://127.0.0.1:1935/live/released"));
    ASSERT_EQ(0, lc()->attachRoom(room_));
    room_->release();
    room_ = nullptr;
    EXPECT_TRUE(lc()->hasAttachedRoom());
    step(10);  // pictures and reports meanwhile
    if (std::string(end) == "unpublish") {
      EXPECT_EQ(0, lc()->unpublish());
    } else if (std::string(end) == "detachRoom") {
      EXPECT_EQ(0, lc()->detachRoom());
      EXPECT_EQ(0, lc()->unpublish());
    } else {
      EXPECT_EQ(0, lc()->uninit());
    }
    EXPECT_FALSE(lc()->hasAttachedRoom());
    ASSERT_TRUE(rtcimp::EasyRoomManager::Instance()->find("r1") == nullptr);
  }
}

// A broadcaster without its caster room (never inited, or after an uninit)
// is released while attached to an easy room: it lets the room go before it
// goes. The room's camera is its own again, not the broadcaster's capturer
// (which goes with the broadcaster), and a render it is given gets its
// mixed pictures.
TEST_F(LivecastTest, ReleasedWithoutItsCasterRoomItLetsTheAttachedRoomGo) {
  for (const bool inited : {false, true}) {
    SCOPED_TRACE(inited ? "after an uninit" : "never inited");
    if (inited) {
      ASSERT_TRUE(ready());
      ASSERT_EQ(0, lc()->uninit());
    }
    ASSERT_TRUE(easyRoomWithLayout());
    ASSERT_EQ(0, lc()->attachRoom(room_));
    ASSERT_TRUE(lc()->hasAttachedRoom());
    ILivecast::release();

    ProbeRender mix, preview;
    EXPECT_EQ(0, room_->setVideoMixerDataListener(&mix));
    EXPECT_EQ(0, room_->previewCamera(&preview));
    EXPECT_TRUE(runUntil([&] {
      return preview.frames() >= 3 && preview.shows(easyroomtest::colourSpot(), easyroomtest::kGreen) &&
             mix.frames() >= 3;
    })) << "preview frames " << preview.frames() << ", mixed frames " << mix.frames();
    EXPECT_EQ(0, room_->unpreviewCamera());
    EXPECT_EQ(0, room_->setVideoMixerDataListener(nullptr));
    room_->release();
    room_ = nullptr;
  }
}

// The broadcaster's capturer is the camera of the room it is attached to,
// and calls it back from that room's session thread (the publication's start
// and stop). Released, the broadcaster lets its capturer go in the release's
// teardown, while it is whole: no such call reaches it once its destruction
// has begun. Each call lingers, so that a stop coming late meets the
// destruction.
TEST_F(LivecastTest, ItsCapturerNeverCallsItOnceItsDestructionHasBegun) {
  zmttest::LogCapture log;
  std::atomic<int> calls{0}, late{0};
  rtcimp::FakeVideoCapturerImp::setListenerCallHookForTest([&] {
    ++calls;
    waitUntil([] { return false; }, 200);
    if (log.contains("~LivecastImp")) ++late;
  });
  ASSERT_TRUE(ready());
  ASSERT_TRUE(easyRoomWithLayout());
  ASSERT_EQ(0, lc()->attachRoom(room_));
  const bool started = runUntil([&] { return calls.load() > 0; });
  ILivecast::release();
  // A stop posted to the session thread by the teardown has come by now.
  step(25);
  // The broadcaster's memory goes once its grace has passed.
  h.clock()->advanceMs(rtcbase::kReleasedMemoryGraceMs);
  const bool destroyed = waitUntil([&] { return log.contains("~LivecastImp"); });
  rtcimp::FakeVideoCapturerImp::setListenerCallHookForTest(nullptr);
  EXPECT_TRUE(started) << "the attached room's camera never started on the broadcaster's capturer";
  EXPECT_TRUE(destroyed) << "the broadcaster was not destroyed";
  EXPECT_EQ(0, late.load()) << "the capturer called the broadcaster during its destruction";
  room_->release();
  room_ = nullptr;
}

// Its start call stays until told to go (or 20 s have passed).
class LingeringStart : public rtcimp::FakeVideoCapturer::Listener {
 public:
  bool onCapturerStarted(const qorin::zmt::CameraCapability&) override {
    inside = true;
    waitUntil([&] { return go.load(); }, 20000);
    return true;
  }
  void onCapturerStopped() override {}
  std::atomic<bool> inside{false}, go{false};
};

// The application gives the broadcaster another video source from inside a
// render call while a preview on the current one is under way on another
// thread (its capturer's listener lingers in the start), and destroys the
// new capturer before the queued call has had its turn. The queued call
// holds it: a later preview meets an ended capturer and answers 1015.
TEST_F(LivecastTest, AVideoSourceDestroyedBeforeItsQueuedSetterRanIsNeverStarted) {
  zmttest::Watchdog dog(90, "a video source destroyed before its queued setter ran");
  ASSERT_TRUE(ready());
  LingeringStart lingering;
  rtcimp::FakeVideoCapturer* first = rtcimp::FakeVideoCapturer::Create(&lingering, false);
  rtcimp::FakeVideoCapturer* second = rtcimp::FakeVideoCapturer::Create(nullptr, false);
  ASSERT_EQ(0, lc()->setVideoSource(first));
  std::atomic<int> previewed{-1};
  std::thread previewing([&] { previewed = lc()->startPreview(); });
  ASSERT_TRUE(waitUntil([&] { return lingering.inside.load(); }));
  {
    rtcimp::AppRenderCall render;
    EXPECT_EQ(0, lc()->setVideoSource(second)) << "queued behind the preview";
  }
  rtcimp::FakeVideoCapturer::Destroy(second);
  lingering.go = true;
  previewing.join();
  EXPECT_EQ(0, previewed.load());

  rtcimp::FakeVideoCapturer::Destroy(first);  // its preview ends with it
  EXPECT_EQ(1015, lc()->startPreview()) << "a preview on the destroyed capturer";
  EXPECT_EQ(0, lc()->setVideoSource(nullptr));
}

// A broadcaster released from inside a render call while a call of its own
// runs (a preview whose capturer's listener lingers in the start), and a new
// broadcaster inited before the old one's end has had its turn: the new one
// joins a caster room of its own, which the old one's end leaves alone.
TEST_F(LivecastTest, ANewBroadcasterJoinsACasterRoomOfItsOwnWhileTheOldOnesEndWaits) {
  zmttest::Watchdog dog(90, "a new broadcaster while the old one's end waits");
  ASSERT_TRUE(ready());
  LingeringStart lingering;
  rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(&lingering, false);
  ASSERT_EQ(0, lc()->setVideoSource(capturer));
  ILivecast* old = lc();
  std::atomic<int> previewed{-1};
  std::thread previewing([&] { previewed = old->startPreview(); });
  ASSERT_TRUE(waitUntil([&] { return lingering.inside.load(); }));
  {
    rtcimp::AppRenderCall render;
    ILivecast::release();  // queued behind the preview
  }
  LivecastListener second;
  ILivecast* fresh = lc();
  ASSERT_NE(old, fresh);
  // The preview lets go once the new broadcaster has its caster room (its
  // join then needs the work thread the preview's start is on).
  std::thread letGo([&] {
    waitUntil([&] { return static_cast<rtcimp::LivecastImp*>(fresh)->casterRoom() != nullptr; }, 20000);
    lingering.go = true;
  });
  EXPECT_EQ(0, fresh->init(&second));
  letGo.join();
  previewing.join();
  EXPECT_EQ(2, second.waitStatus(1, 20000));
  qorin::zmt::IRoom* room = imp()->casterRoom();
  ASSERT_NE(nullptr, room);

  rtcimp::CallSequence::finishAll();  // the old broadcaster's end has run
  step(10);
  EXPECT_EQ(room, imp()->casterRoom());
  EXPECT_TRUE(room->isWorking()) << "the old broadcaster's end left the new one's caster room";
  lc()->getOption(qorin::zmt::ro_max_rejoin);  // reads the caster room
  EXPECT_EQ(0, lc()->uninit());
  rtcimp::FakeVideoCapturer::Destroy(capturer);
}

// A broadcaster's init whose join has just obtained the caster room when the
// broadcaster is released (from inside a render call: its end waits behind
// the init), and a new broadcaster made and inited meanwhile on another
// thread. The new one never finds the room the old one's end gives back:
// under load this once answered the new one's init 1015 (its join reached
// that room released). The old join, run after its end was decided, takes
// no room the new one could find, and joins none.
TEST_F(LivecastTest, ABroadcasterMadeWhileTheReleasedOnesJoinObtainsItsRoomJoinsARoomOfItsOwn) {
  zmttest::Watchdog dog(90, "a new broadcaster while the released one's join obtains its room");
  ILivecast* old = lc();
  LivecastListener first;
  LivecastListener second;
  ILivecast* fresh = nullptr;
  std::atomic<int> freshInit{-1};
  std::thread freshIniting;
  // On the old one's thread, its join's room just obtained: the release, the
  // new broadcaster (the getters' gate lets its own thread through) and the
  // new one's init on another thread, given a while to reach its room.
  rtcimp::SimpleRoom::setAfterRoomObtainedForTest([&] {
    {
      rtcimp::AppRenderCall render;
      ILivecast::release();  // decided now; the end waits behind the init
    }
    fresh = lc();
    ILivecast* made = fresh;
    freshIniting = std::thread([&freshInit, &second, made] { freshInit = made->init(&second); });
    waitUntil([made] { return static_cast<rtcimp::LivecastImp*>(made)->casterRoom() != nullptr; }, 3000);
  });
  // Released before its join held a room: the room goes back unjoined.
  EXPECT_EQ(1015, old->init(&first));
  ASSERT_TRUE(freshIniting.joinable()) << "the old broadcaster's join obtained no room";
  freshIniting.join();
  ASSERT_NE(old, fresh);
  EXPECT_EQ(0, freshInit.load()) << "the new broadcaster's init";
  EXPECT_EQ(2, second.waitStatus(1, 20000));
  rtcimp::CallSequence::finishAll();  // the old broadcaster's end has run
  step(10);
  qorin::zmt::IRoom* room = imp()->casterRoom();
  ASSERT_NE(nullptr, room);
  EXPECT_TRUE(room->isWorking()) << "the old broadcaster's end released the new one's caster room";
  EXPECT_EQ(2, lc()->getStatus());
  EXPECT_EQ(0, lc()->uninit());
}

// Another holder of the caster room's id (an application's IRoom::obtain)
// releases that room while the broadcaster still uses it: before the
// broadcaster's calls, or on another thread at a seeded point among them.
// The broadcaster holds the room: its calls meet a room still in memory that
// answers as released, and its uninit gives it back.
TEST_F(LivecastTest, TheCasterRoomReleasedByAnotherHolderStaysForTheBroadcaster) {
  zmttest::Watchdog dog(120, "the caster room released by another holder");
  std::mt19937 random(zmttest::TestSeed("TheCasterRoomReleasedByAnotherHolderStaysForTheBroadcaster"));
  for (const bool raced : {false, true}) {
    SCOPED_TRACE(raced ? "released among the calls" : "released before the calls");
    ASSERT_TRUE(ready());
    qorin::zmt::IRoom* caster = imp()->casterRoom();
    ASSERT_NE(nullptr, caster);
    const std::string roomId = caster->getRoomId();
    const size_t rooms = rtcimp::RoomManager::instance()->roomCount();
    qorin::zmt::IRoom* other = qorin::zmt::IRoom::obtain(roomId);
    ASSERT_EQ(caster, other);
    const int pause = static_cast<int>(random() % 4000);
    std::thread releasing([&] {
      if (raced) {
        for (int i = 0; i < pause; ++i) std::this_thread::yield();
      }
      other->release();
    });
    if (!raced) {
      releasing.join();
      ASSERT_TRUE(waitUntil([&] { return rtcimp::RoomManager::instance()->roomCount() < rooms; }, 20000));
    }
    lc()->startPreview();
    lc()->getOption(qorin::zmt::ro_max_rejoin);
    lc()->stopPreview();
    if (raced) releasing.join();
    EXPECT_EQ(0, lc()->uninit());
    EXPECT_EQ(nullptr, imp()->casterRoom());
    rtcimp::CallSequence::finishAll();
  }
}

// A room kept between two joins (the broadcaster's after a join that failed,
// the easy room's after a leave) that another holder of its id releases
// meanwhile is never joined again: the next init or join obtains a room of
// its own through the usual road and ends in it working, the room that
// IRoom::obtain hands out for the id.
TEST_F(LivecastTest, ARoomKeptBetweenJoinsAndReleasedByAnotherHolderIsNotJoinedAgain) {
  zmttest::Watchdog dog(180, "a kept room released by another holder, then joined again");
  struct Case {
    const char* name;
    const char* roomId;
    const char* user;
    // Leaves the object holding a room of roomId that is not joined.
    std::function<void()> keep;
    // Joins again; true once the object reports itself in a room.
    std::function<bool()> rejoin;
  };
  const Case cases[] = {
      {"the broadcaster initialised again after a failed join", kCastId, kCastId,
       [&] {
         h.server.setIgnoreInvites(true);
         EXPECT_EQ(0, lc()->init(&listener));
         // The join gives up after its time-out; the room stays.
         EXPECT_TRUE(runUntil([&] { return listener.count("onLivecastError") > 0; }, 1000));
         EXPECT_EQ(0, lc()->getStatus());
         EXPECT_NE(nullptr, imp()->casterRoom());
         h.server.setIgnoreInvites(false);
       },
       [&] { return lc()->init(&listener) == 0 && listener.waitStatus(1, 20000) == 2; }},
      {"the easy room joined again after a leave", "r1", "me",
       [&] {
         EXPECT_NE(nullptr, obtain());
         EXPECT_EQ(0, join());
         EXPECT_EQ(0, room_->leave(0));
         EXPECT_TRUE(waitUntil([&] { return !hasMember(h.server, "r1", "me"); }));
       },
       [&] { return join() == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.keep();
    const size_t rooms = rtcimp::RoomManager::instance()->roomCount();
    // The kept room, the one the registry hands out for its id.
    qorin::zmt::IRoom* other = qorin::zmt::IRoom::obtain(c.roomId);
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(rooms, rtcimp::RoomManager::instance()->roomCount()) << "no room was kept";
    other->release();
    ASSERT_TRUE(waitUntil([&] { return rtcimp::RoomManager::instance()->roomCount() < rooms; }, 20000));

    ASSERT_TRUE(c.rejoin()) << "never in a room again";
    EXPECT_TRUE(waitForMedia(c.roomId, c.user));
    // The room joined is a new one, listed for the id; the released one
    // answers as released and was not joined.
    EXPECT_EQ(rooms, rtcimp::RoomManager::instance()->roomCount()) << "the room joined is not listed";
    qorin::zmt::IRoom* now = qorin::zmt::IRoom::obtain(c.roomId);
    ASSERT_NE(nullptr, now);
    EXPECT_TRUE(now->isWorking()) << "the room obtained for the id is not the one joined";
  }
  EXPECT_EQ(qorin::zmt::IRoom::obtain(kCastId), imp()->casterRoom());
  // Calls reach the caster room joined.
  EXPECT_EQ(0, lc()->startPreview());
  EXPECT_TRUE(runUntil([&] { return casterPreviewing(); }));
  EXPECT_EQ(0, lc()->uninit());
}

// uninit from inside the main render returns at once (stopping the preview
// waits for the thread that runs the render); the render gets nothing more
// and the broadcaster ends.
TEST_F(LivecastTest, UninitFromInsideTheMainRenderReturns) {
  zmttest::Watchdog dog(90, "uninit from inside the main render");
  ASSERT_TRUE(ready());
  ILivecast* cast = lc();
  easyroomtest::ActingRender render([cast] { cast->uninit(); }, easyroomtest::ActingRender::kWhenArmed);
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(&render));
  ASSERT_EQ(0, lc()->startPreview());
  render.arm();
  ASSERT_TRUE(runUntil([&] { return render.returned(); }));
  ASSERT_TRUE(waitUntil([&] { return lc()->getStatus() == 0 && imp()->casterRoom() == nullptr; }, 20000));
  step(10);
  EXPECT_EQ(0, render.picturesAfter());
  EXPECT_EQ(0u, listener.count("onLivecastError"));
}

// From inside the main render an uninit and then an init with another
// listener both answer 0 at once and run in that order: the broadcaster ends
// ready (status 2) in its caster room, the new listener hearing its calls.
// The same when the init comes from this thread just after the render
// returned, while the uninit still waits its turn: the init waits behind it.
TEST_F(LivecastTest, InitAfterAnUninitFromTheMainRenderEndsInitedWithTheNewListener) {
  for (const bool initInRender : {true, false}) {
    SCOPED_TRACE(initInRender ? "init from the render" : "init from another thread after the render");
    zmttest::Watchdog dog(90, "an uninit and an init from the main render");
    ASSERT_TRUE(ready());
    LivecastListener second;
    ILivecast* cast = lc();
    QueuedCallsHold hold;
    easyroomtest::ActingRender render([cast, &second, initInRender] {
      EXPECT_EQ(0, cast->uninit());
      if (initInRender) {
        EXPECT_EQ(0, cast->init(&second));
      }
    }, easyroomtest::ActingRender::kWhenArmed);
    ASSERT_EQ(0, lc()->setVideoMixerDataListener(&render));
    ASSERT_EQ(0, lc()->startPreview());
    render.arm();
    ASSERT_TRUE(runUntil([&] { return render.returned(); }));
    const size_t heardBefore = listener.count("onLivecastStatus");
    if (initInRender) {
      hold.open();
    } else {
      hold.openAfter(300);
      EXPECT_EQ(0, lc()->init(&second));
    }
    EXPECT_EQ(2, second.waitStatus(1, 20000));
    hold.drain();
    step(10);
    EXPECT_EQ(2, lc()->getStatus());
    ASSERT_NE(nullptr, imp()->casterRoom());
    EXPECT_TRUE(waitForMedia(imp()->casterRoom()->getRoomId(), kCastId));
    // The new listener hears the broadcaster's calls, the old one nothing.
    EXPECT_EQ(0, lc()->setVideoMixerDataListener(nullptr));
    EXPECT_EQ(0, lc()->uninit());
    EXPECT_EQ(0, lc()->getStatus());
    EXPECT_EQ(0u, second.count("onLivecastError"));
    EXPECT_EQ(heardBefore, listener.count("onLivecastStatus"));
    listener.clear();
  }
}

// uninit on one thread and init with another listener on a second, at the
// same time: the broadcaster ends in the state of the one that came last -
// uninitialised without a caster room, or ready in its room with the new
// listener hearing its calls - never between the two.
TEST_F(LivecastTest, UninitAndInitOnTwoThreadsEndInTheStateOfTheLastCall) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    zmttest::Watchdog dog(90, "uninit and init on two threads");
    ASSERT_TRUE(ready());
    LivecastListener second;
    ILivecast* cast = lc();
    std::atomic<int> arrived{0};
    auto together = [&arrived] {
      ++arrived;
      while (arrived.load() < 2) std::this_thread::yield();
    };
    std::atomic<int> uninitAnswer{-1}, initAnswer{-1};
    std::thread a([&] {
      together();
      uninitAnswer = cast->uninit();
    });
    std::thread b([&] {
      together();
      if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round));
      initAnswer = cast->init(&second);
    });
    a.join();
    b.join();
    EXPECT_EQ(0, uninitAnswer.load());
    EXPECT_EQ(0, initAnswer.load());
    // Whatever the init started comes to its end (pumped here: the main thread).
    waitUntil([&] { return second.count("onLivecastStatus") > 0 || lc()->getStatus() != 1; }, 10000);
    step(10);
    zmttest::pumpPending();
    const int status = lc()->getStatus();
    if (status == 0) {
      EXPECT_EQ(nullptr, imp()->casterRoom());
      EXPECT_EQ(0u, second.count("onLivecastStatus"));
    } else {
      EXPECT_EQ(2, status);
      EXPECT_EQ(2, second.waitStatus(1));
      ASSERT_NE(nullptr, imp()->casterRoom());
      EXPECT_TRUE(imp()->casterRoom()->isWorking());
    }
    EXPECT_EQ(0, lc()->uninit());
    EXPECT_EQ(nullptr, imp()->casterRoom());
    listener.clear();
  }
}

// A publication still connecting to a server that answers one byte a second
// (its connect given all the time in the world) holds the publication's
// lock: unpublish and uninit from another thread cut that connect instead of
// waiting behind it. The publication fails; the broadcaster stays usable.
TEST_F(LivecastTest, UnpublishOrUninitCutAPublicationStillConnecting) {
  imp()->pipeline().setFactories(rtcimp::MediaLivecast::Factories{
      [this](bool) -> rtcbase::VideoEncoder* { return new livecasttest::StubVideoEncoder(&encoder); },
      [](rtcimp::IRtmpPusher::Listener* l) -> rtcimp::IRtmpPusher* {
        auto* pusher = new rtcimp::RtmpPusher(l);
        pusher->setConnectDeadlineMs(600000);
        return pusher;
      }});
  zmttest::TricklingServer slow(1000);
  ASSERT_NE(0, slow.port());
  for (const std::string how : {"unpublish", "uninit"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(ready());
    const size_t before = slow.received();
    std::atomic<int> published{-1};
    std::thread publisher([&] { published.store(lc()->publisRTMP(slow.url())); });
    ASSERT_TRUE(waitUntil([&] { return slow.received() >= before + 1537; }, 20000));
    {
      zmttest::Watchdog dog(60, "a stop while the publication connects");
      EXPECT_EQ(0, how == "unpublish" ? lc()->unpublish() : lc()->uninit());
      publisher.join();
    }
    EXPECT_EQ(1015, published.load());
    EXPECT_EQ(how == "unpublish" ? 2 : 0, lc()->getStatus());
    EXPECT_FALSE(imp()->pipeline().isRunning());
    if (how == "unpublish") {
      EXPECT_EQ(0, lc()->uninit());
    }
  }
}

// The SDK's own render as the main render: the first capture once pictures
// flow has a picture to write.
TEST_F(LivecastTest, CaptureWithTheSdksOwnRenderWorksTheFirstTime) {
  ASSERT_TRUE(ready());
  rtcimp::IVideoRenderView* view = rtcimp::IVideoRenderView::CreateVideoRenderView(7, nullptr, false, false);
  ASSERT_NE(nullptr, view);
  qorin::zmt::IVideoRender* render = view->addRenderStream(0, 0, 0.f, 0.f, 1.f, 1.f);
  ASSERT_NE(nullptr, render);
  ASSERT_EQ(0, view->startRender(0));
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(render));
  ASSERT_EQ(0, lc()->startPreview());
  int width = 0, height = 0;
  ASSERT_TRUE(runUntil([&] { return render->GetSize(width, height) == 0 && width > 0; }));
  const std::string path = ::testing::TempDir() + "livecast_capture.png";
  std::remove(path.c_str());
  EXPECT_EQ(0, lc()->captureImage(path, 0));
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(nullptr, f) << path;
  if (f) std::fclose(f);
  std::remove(path.c_str());
  ASSERT_EQ(0, lc()->setVideoMixerDataListener(nullptr));
  rtcimp::IVideoRenderView::DestroyVideoRenderView(view);
}

}  // namespace
}  // namespace livecasttest
