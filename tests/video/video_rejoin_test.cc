// What a rejoin brings back of the cameras: alice (this fixture's client)
// loses her connection and rejoins while dave, a second client of this
// process, stays. Renders detached before a camera is heard again stay
// detached, a subscription comes back at the stream the application chose,
// and a muted camera never shows a picture of its own to the others.
#include <atomic>

#include "framestats.h"
#include "videotest.h"
#include "zmtbase/testpattern.h"

namespace videotest {
namespace {

namespace zmt = qorin::zmt;

constexpr const char* kTwoCameras = "camera:Front:front,color=#FF0000;camera:Back:back,color=#00FF00";

// Counts the pictures that carry a frame number of the test pattern (a camera's
// own picture; a muted camera's black ones carry none).
class PatternCount : public FrameStats {
 public:
  void RenderFrame(const zmt::IVideoFrame* frame) override {
    if (frame && rtcbase::ReadTestPatternNumber(*frame) >= 0) ++patterned;
    FrameStats::RenderFrame(frame);
  }
  std::atomic<int> patterned{0};
};

class Rejoin : public VideoTest {
 protected:
  Rejoin() : VideoTest(kTwoCameras) {}

  void SetUp() override {
    VideoTest::SetUp();
    ASSERT_NE(nullptr, dave.room) << "the deployment gave no room";
    ASSERT_EQ(0, h.join(dave));
    ASSERT_TRUE(waitUntil([&] { return zmt::IMUserManager::getUserManager(a.room)->hasUser("dave"); }));
  }
  zmt::IMVideo* daveVideo() { return zmt::IMVideo::getVideo(dave.room); }

  // Dave's first camera on two streams: the main one at 320x240, a second at 160x120.
  void davePublishes() {
    zmt::Camera cam = daveVideo()->getCameraDevice()->getCamera("dave_cam0");
    cam.publishOptions.setStreamOptions(zmt::st_main, zmt::CameraCapability(320, 240, 15), zmt::vp8);
    cam.publishOptions.setStreamOptions(zmt::st_assist1, zmt::CameraCapability(160, 120, 15), zmt::vp8);
    ASSERT_EQ(0, daveVideo()->publishLocalCamera(cam));
    // Alice's session has heard it (her camera list may still hold it from before a rejoin).
    ASSERT_TRUE(runUntil([&] {
      rtcbase::scoped_refptr<rtcimp::StreamSession> s = videoOf(a)->streamSession();
      return s && s->isPublished(rtcimp::MediaId(nodeOf(dave), "dave_cam0", rtcimp::media_video));
    }));
  }

  // Cuts alice's connection; her rejoin is answered only after answerDelayMs
  // (real time), meanwhile whileOut runs. Returns once she is in the room
  // again (callers wrap it in ASSERT_NO_FATAL_FAILURE). The clock moves with
  // real time meanwhile: the rejoin's own limit (10 s) must not run out
  // before the server's answer, delayed or slow on a loaded machine.
  void cutAlice(int answerDelayMs, const std::function<void()>& whileOut) {
    const int conn = h.connOf(a);
    ASSERT_NE(0, conn);
    h.server.setInviteDelay(answerDelayMs);
    ASSERT_TRUE(h.server.dropConnection(conn));
    whileOut();
    const bool back = h.runWithRealTime([&] {
      const int now = h.connOf(a);
      return now != 0 && now != conn && a.room->isWorking() && imp(a.room)->rejoinCount() == 0;
    });
    h.server.setInviteDelay(0);
    ASSERT_TRUE(back) << "alice is not back in the room";
  }

  RoomHarness::Client& dave = h.addClient("r1", "dave", "Dave");
};

// Detached while the camera was not heard again yet: 0, and nothing more
// reaches the render once the camera returns; the subscription itself comes
// back, at the stream alice chose (the main one, not the default small one).
TEST_F(Rejoin, ARenderDetachedBeforeTheCameraReturnsStaysDetachedAndTheChosenStreamReturns) {
  ASSERT_NO_FATAL_FAILURE(davePublishes());
  FrameStats before;
  ASSERT_EQ(0, video()->subscribe("dave_cam0", zmt::st_main));
  ASSERT_EQ(0, video()->attachRender("dave_cam0", &before));
  ASSERT_TRUE(runUntil([&] { return before.frames() >= 3; }));
  EXPECT_EQ(320, before.snapshot().width);

  // Dave withdraws his camera while alice is out: she rejoins without it.
  ASSERT_NO_FATAL_FAILURE(cutAlice(3000, [&] {
    ASSERT_EQ(0, daveVideo()->unpublishLocalCamera("dave_cam0"));
    ASSERT_TRUE(h.server.waitForPacket(h.connOf(dave), room_pdu::UNPUB_ROOM_RESOURCE_MSG));
  }));
  EXPECT_EQ(0, video()->detachRender(&before));
  const int shown = before.frames();

  // Back again: alice's subscription follows, but not the detached render.
  ASSERT_NO_FATAL_FAILURE(davePublishes());
  FrameStats after;
  ASSERT_EQ(0, video()->attachRender("dave_cam0", &after));
  ASSERT_TRUE(runUntil([&] { return after.frames() >= 10; }));
  EXPECT_EQ(shown, before.frames()) << "pictures reached a detached render";
  EXPECT_EQ(320, after.snapshot().width) << "the subscription came back at another stream";
  EXPECT_EQ(0, video()->detachRender(&after));
}

// The same for a detach by the camera's id.
TEST_F(Rejoin, ACameraDetachedByIdBeforeItReturnsFeedsNoneOfItsRenders) {
  ASSERT_NO_FATAL_FAILURE(davePublishes());
  FrameStats first, second;
  ASSERT_EQ(0, video()->subscribe("dave_cam0", zmt::st_main));
  ASSERT_EQ(0, video()->attachRender("dave_cam0", &first));
  ASSERT_EQ(0, video()->attachRender("dave_cam0", &second));
  ASSERT_TRUE(runUntil([&] { return first.frames() >= 3 && second.frames() >= 3; }));
  ASSERT_NO_FATAL_FAILURE(cutAlice(3000, [&] {
    ASSERT_EQ(0, daveVideo()->unpublishLocalCamera("dave_cam0"));
    ASSERT_TRUE(h.server.waitForPacket(h.connOf(dave), room_pdu::UNPUB_ROOM_RESOURCE_MSG));
  }));
  EXPECT_EQ(0, video()->detachRender("dave_cam0"));
  const int firstShown = first.frames(), secondShown = second.frames();
  ASSERT_NO_FATAL_FAILURE(davePublishes());
  FrameStats probe;
  ASSERT_EQ(0, video()->attachRender("dave_cam0", &probe));
  ASSERT_TRUE(runUntil([&] { return probe.frames() >= 10; }));
  EXPECT_EQ(firstShown, first.frames());
  EXPECT_EQ(secondShown, second.frames());
  EXPECT_EQ(0, video()->detachRender(&probe));
}

// A muted camera published again by the rejoin starts muted: dave, watching
// it all along, never sees one of its own pictures after the mute.
TEST_F(Rejoin, AMutedCameraIsPublishedAgainMuted) {
  ASSERT_EQ(0, video()->publishLocalCamera(cameras()->getCamera("alice_cam0")));
  ASSERT_TRUE(runUntil([&] { return daveVideo()->isCameraPublished("alice_cam0"); }));
  PatternCount seen;
  ASSERT_EQ(0, daveVideo()->subscribe("alice_cam0"));
  ASSERT_EQ(0, daveVideo()->attachRender("alice_cam0", &seen));
  ASSERT_TRUE(runUntil([&] { return seen.patterned.load() >= 3; }));
  ASSERT_EQ(0, video()->muteLocalCamera("alice_cam0"));
  // Pictures on their way before the mute have arrived once black ones come
  // (however many a loaded machine still had queued).
  ASSERT_TRUE(runUntil([&] { return seen.frames() - seen.patterned.load() >= 10; }));
  const int patternedBefore = seen.patterned.load();

  aVideo.clear();
  ASSERT_NO_FATAL_FAILURE(cutAlice(0, [] {}));
  // Published again by the rejoin; dave watches it again.
  ASSERT_EQ(0, aVideo.waitCall(1, "onPublishLocalResult").result);
  // With real time from here on, as the rejoin: the pictures come at the
  // pace a loaded machine manages, and no request's limit runs out first.
  ASSERT_TRUE(h.runWithRealTime([&] {
    rtcbase::scoped_refptr<rtcimp::StreamSession> s = videoOf(dave)->streamSession();
    return s && s->isPublished(rtcimp::MediaId(nodeOf(a), "alice_cam0", rtcimp::media_video));
  }));
  daveVideo()->subscribe("alice_cam0");  // still subscribed or not: either way watched now
  ASSERT_EQ(0, daveVideo()->attachRender("alice_cam0", &seen));
  const int from = seen.frames();
  ASSERT_TRUE(h.runWithRealTime([&] { return seen.frames() >= from + 30; })) << seen.frames() - from << " pictures";
  EXPECT_EQ(patternedBefore, seen.patterned.load()) << "the muted camera's own pictures reached dave";
  EXPECT_EQ(0, daveVideo()->detachRender(&seen));
}

// Unpublished, published and muted at once: the mute is the publication's
// that waits behind the unpublish, and stays the camera's after the
// unpublish is reported (which comes after the mute). The rejoin publishes
// the camera again as it stood, muted.
TEST_F(Rejoin, ACameraMutedWhileItsPublishWaitedBehindItsUnpublishIsPublishedAgainMuted) {
  ASSERT_EQ(0, video()->publishLocalCamera(cameras()->getCamera("alice_cam0")));
  ASSERT_EQ(0, aVideo.waitCall(1, "onPublishLocalResult").result);
  ASSERT_EQ(0, video()->unpublishLocalCamera("alice_cam0"));
  ASSERT_EQ(0, video()->publishLocalCamera(cameras()->getCamera("alice_cam0")));
  ASSERT_EQ(0, video()->muteLocalCamera("alice_cam0"));
  ASSERT_EQ(0, aVideo.waitCall(1, "onUnpublishLocalResult").result);
  ASSERT_EQ(0, aVideo.waitCall(2, "onPublishLocalResult").result);
  auto standsMuted = [&](const char* when) {
    rtcbase::scoped_refptr<rtcimp::StreamSession> s = videoOf(a)->streamSession();
    bool muted = false;
    const rtcimp::MediaId media(nodeOf(a), "alice_cam0", rtcimp::media_video);
    return ::testing::AssertionResult(s && s->ownStanding(media, &muted) == 0 && muted)
           << when << ": the camera's publication is " << (s && s->ownStanding(media, nullptr) == 0 ? "not muted" : "gone");
  };
  ASSERT_TRUE(standsMuted("before the rejoin"));

  aVideo.clear();
  ASSERT_NO_FATAL_FAILURE(cutAlice(0, [] {}));
  ASSERT_EQ(0, aVideo.waitCall(1, "onPublishLocalResult").result);
  EXPECT_TRUE(standsMuted("published again by the rejoin"));
  // The next call acts: the unmute unmutes.
  ASSERT_EQ(0, video()->unmuteLocalCamera("alice_cam0"));
  EXPECT_FALSE(standsMuted("after the unmute"));
}

}  // namespace
}  // namespace videotest
