// What a render of a remote camera gets when its subscription starts with
// the run the room server kept (the camera's latest key frame and the
// pictures after it): alice's camera on the manual clock, watched by dave
// and carol, two more clients of this process. Each picture carries the
// number the virtual camera drew into it. The clock stands still while a
// subscription starts, so the run's newest picture is the newest the camera
// made. A render never gets a picture older than one it got, across an
// unsubscribe and a subscribe too, and the first picture of a subscription
// is the run's newest: the run is decoded, not shown as a fast-forward.
#include <algorithm>
#include <string>
#include <vector>

#include "framestats.h"
#include "imlocalrecord.h"
#include "recorder.h"
#include "roomserver/mediarelay.h"
#include "videotest.h"
#include "zmtbase/testpattern.h"

namespace videotest {
namespace {

namespace zmt = qorin::zmt;

// Every frame number a render got, in order.
class NumberLog : public FrameStats {
 public:
  void RenderFrame(const zmt::IVideoFrame* frame) override {
    if (frame) numbers_.add(rtcbase::ReadTestPatternNumber(*frame));
    FrameStats::RenderFrame(frame);
  }
  std::vector<int> numbers() const { return numbers_.all(); }
  size_t count() const { return numbers_.size(); }
  int last() const { return numbers_.lastOr(-1); }

 private:
  zmttest::Recorder<int> numbers_;
};

// The key-frame flags of the video packets a stream recorder got, in order.
class KeyFlags : public zmt::IMLocalRecord::StreamOut {
 public:
  void onVideoPacket(const std::string&, const uint8_t*, int64_t length, int64_t, int, bool keyFrame, int,
                     int) override {
    if (length > 0) keys_.add(keyFrame);
  }
  void onAudioPacket(const std::string&, const uint8_t*, int64_t, int64_t, int, int, int) override {}
  std::vector<bool> keys() const { return keys_.all(); }
  size_t count() const { return keys_.size(); }

 private:
  zmttest::Recorder<bool> keys_;
};

std::string join(const std::vector<int>& v, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < v.size(); ++i) s += (s.empty() ? "" : " ") + std::to_string(v[i]);
  return s;
}

class CatchUp : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    for (RoomHarness::Client* c : {&dave, &carol}) ASSERT_EQ(0, h.join(*c)) << c->userId;
    // One rate for the camera and its streams: every picture the preview
    // shows is encoded and sent.
    zmt::Camera cam = cameras()->getCamera(id);
    cam.publishOptions.setStreamOptions(zmt::st_main, zmt::CameraCapability(320, 240, 15), zmt::vp8);
    cam.publishOptions.setStreamOptions(zmt::st_assist1, zmt::CameraCapability(160, 120, 15), zmt::vp8);
    ASSERT_EQ(0, video()->publishLocalCamera(cam));
    ASSERT_EQ(0, video()->attachRender(id, &preview));
    ASSERT_TRUE(runUntil([&] {
      return videoFor(dave)->isCameraPublished(id) && videoFor(carol)->isCameraPublished(id) && preview.count() > 0;
    }));
  }

  zmt::IMVideo* videoFor(RoomHarness::Client& c) { return zmt::IMVideo::getVideo(c.room); }
  zmtserver::MediaRelay::Counters relayCounters(RoomHarness::Client& c) {
    return h.server.mediaCounters(h.server.mediaConnectionOf("r1", nodeOf(c)));
  }

  // Subscribes c to alice's camera with the clock standing still; true once
  // the server answered.
  ::testing::AssertionResult subscribe(RoomHarness::Client& c) {
    if (int rv = videoFor(c)->subscribe(id, zmt::st_main); rv != 0)
      return ::testing::AssertionFailure() << c.userId << "'s subscribe answered " << rv;
    if (!waitUntil([&] { return videoFor(c)->isCameraSubscribed(id); }, 10000))
      return ::testing::AssertionFailure() << c.userId << " is not subscribed";
    return ::testing::AssertionSuccess();
  }

  // The camera makes n more pictures, one at a time: the clock moves in
  // steps shorter than a picture's interval until the preview shows a new
  // one, and render shows it before the next. A run's length so follows n,
  // however slowly the pictures travel.
  bool showsMore(const NumberLog& render, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!makeOne()) return false;
      if (!waitUntil([&] { return render.last() == preview.last(); }, 10000)) return false;
    }
    return true;
  }
  // The camera makes one more picture (its preview shows it).
  bool makeOne() {
    const size_t made = preview.count();
    for (int step = 0; preview.count() == made; ++step) {
      if (step == 500) return false;
      h.clock()->advanceMs(20);
      waitUntil([&] { return preview.count() > made; }, 30);
    }
    return true;
  }

  RoomHarness::Client& dave = h.addClient("r1", "dave", "Dave");
  RoomHarness::Client& carol = h.addClient("r1", "carol", "Carol");
  const std::string id = "alice_cam0";
  NumberLog preview;
};

// Dave watches; he closes the camera's view and opens it again while the
// server keeps the run that began with his first subscribe's key frame
// (re-subscribes within 2 s of the key frame), three times in a row, the run
// growing by a few pictures each time. Carol then subscribes anew to a full
// run (over 10 pictures kept; the server keeps at most 32). Each render's numbers never go back, and the
// first picture after each subscribe is the run's newest (the key frame's
// number and the frames the server sent at once tell which).
TEST_F(CatchUp, NoRenderGoesBackInTimeAndTheFirstPictureOfASubscriptionIsTheRunsNewest) {
  NumberLog daves;
  ASSERT_TRUE(subscribe(dave));
  ASSERT_EQ(0, videoFor(dave)->attachRender(id, &daves));
  // The key frame dave's subscribe asked for begins the run the server keeps.
  for (int i = 0; i < 20 && daves.count() == 0; ++i) {
    ASSERT_TRUE(makeOne());
    waitUntil([&] { return daves.count() > 0; }, 5000);
  }
  ASSERT_GT(daves.count(), 0u) << "dave shows nothing";
  ASSERT_TRUE(showsMore(daves, 2));

  struct Row {
    const char* what;
    RoomHarness::Client* who;
    NumberLog* render;
    size_t picturesBefore;  // pictures the camera makes first (the run grows)
    bool again;             // an unsubscribe comes first
  };
  NumberLog carols;
  const Row rows[] = {
      {"dave opens the view again", &dave, &daves, 1, true},
      {"dave opens the view again a moment later", &dave, &daves, 2, true},
      {"dave opens the view again at once", &dave, &daves, 0, true},
      {"carol subscribes to a full run", &carol, &carols, 2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.picturesBefore > 0) {
      ASSERT_TRUE(showsMore(daves, r.picturesBefore));
    }
    // The clock stands still from here. Dave shows the camera's newest
    // picture (showsMore waits for it): the run ends there or later.
    const int newest = daves.last();
    const size_t from = r.render->count();
    const uint64_t keptBefore = relayCounters(*r.who).catchUpOut;
    if (r.again) {
      ASSERT_EQ(0, videoFor(*r.who)->unsubscribe(id));
      ASSERT_TRUE(waitUntil([&] { return !videoFor(*r.who)->isCameraSubscribed(id); }, 10000));
    }
    // Attached before the subscribe: the run's one picture shown is not missed.
    ASSERT_EQ(0, videoFor(*r.who)->attachRender(id, r.render));
    ASSERT_TRUE(subscribe(*r.who));
    ASSERT_TRUE(waitUntil([&] { return r.render->count() > from; }, 10000))
        << r.who->userId << " shows nothing of the run";
    const uint64_t kept = relayCounters(*r.who).catchUpOut - keptBefore;
    ASSERT_GE(kept, 2u) << "the server kept no run for the subscription: the case is not made";
    EXPECT_LE(newest, r.render->numbers().at(from))
        << "the first picture is not the run's newest; got after the subscribe: " << join(r.render->numbers(), from);
    // Live pictures follow, none older than one shown before.
    ASSERT_TRUE(showsMore(*r.render, 2));
    const std::vector<int> got = r.render->numbers();
    for (size_t i = 1; i < got.size(); ++i) {
      ASSERT_GE(got[i], got[i - 1]) << "picture " << got[i] << " after " << got[i - 1] << " (" << kept
                                    << " kept frames sent at the subscribe); the render got: " << join(got);
    }
    std::printf("[ catch-up ] %s: %llu kept frames sent, first picture %d, the newest dave showed before %d\n", r.what,
                static_cast<unsigned long long>(kept), got.at(from), newest);
  }
  for (RoomHarness::Client* c : {&dave, &carol}) EXPECT_EQ(0, videoFor(*c)->detachRender(id));
}

// Recorders of the camera with the catch-up in place: carol's, started on
// her subscription that runs already (the server keeps the run), and
// dave's, started together with his subscription (its kept run on its way
// or decoded already). Each starts from a key frame and goes on with every
// picture: the gate before the renders leaves the recorders alone.
TEST_F(CatchUp, RecordersStartedWithASubscriptionOrOnARunningOneGetTheirKeyFrame) {
  NumberLog carols, daves;
  ASSERT_TRUE(subscribe(carol));
  ASSERT_EQ(0, videoFor(carol)->attachRender(id, &carols));
  ASSERT_TRUE(showsMore(carols, 5));

  struct Row {
    const char* what;
    RoomHarness::Client* who;
    bool subscribeFirst;  // the recorder is selected right after the subscribe
  };
  const Row rows[] = {
      {"on a running subscription", &carol, false},
      {"with a new subscription to a kept run", &dave, true},
  };
  KeyFlags outs[2];
  std::string ids[2];
  for (size_t i = 0; i < 2; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.what);
    if (r.subscribeFirst) {
      ASSERT_TRUE(subscribe(*r.who));
      ASSERT_EQ(0, videoFor(*r.who)->attachRender(id, &daves));
    }
    zmt::IMLocalRecord* record = zmt::IMLocalRecord::getRecord(r.who->room);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, record->createRecorder(&outs[i], ids[i], false));
    ASSERT_EQ(0, record->selectVideo4Recorder(ids[i], id));
  }
  EXPECT_GE(relayCounters(dave).catchUpOut, 2u) << "dave's subscription found no kept run";
  ASSERT_TRUE(runUntil([&] { return outs[0].count() >= 10 && outs[1].count() >= 10 && daves.count() >= 3; }))
      << "carol's recorder got " << outs[0].count() << " pictures, dave's " << outs[1].count();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].what);
    const std::vector<bool> keys = outs[i].keys();
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(keys.front()) << "the recording does not start with a key frame";
    EXPECT_EQ(0, zmt::IMLocalRecord::getRecord(rows[i].who->room)->stopRecorder(ids[i]));
  }
  for (RoomHarness::Client* c : {&dave, &carol}) EXPECT_EQ(0, videoFor(*c)->detachRender(id));
}

}  // namespace
}  // namespace videotest
