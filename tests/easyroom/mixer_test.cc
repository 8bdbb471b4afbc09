// The easy room's mixed picture with real media: the layouts placing the own
// camera and other participants' cameras, the mixer's refusals, replacing
// the mix render while pictures flow, option 1000 publishing the mix as
// "mixervid", and placements that wait for a subscription.
#include <gtest/gtest.h>

#include <memory>

#include "easyroomtest.h"
#include "livecast/easyroomimp.h"
#include "livecast/vmixerlayout.h"

namespace easyroomtest {
namespace {

using qorin::zmt::IMVideoMixer;

class MixerTest : public EasyRoomTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EasyRoomTest::SetUp());
    ASSERT_NE(nullptr, obtain());
  }

  rtcimp::EasyRoomImp* imp() { return static_cast<rtcimp::EasyRoomImp*>(room_); }
  IMVideoMixer* mixer() { return room_->getVideoMixer(); }

  // How often the listener has been told that the user's camera is published.
  size_t publishedCount(const std::string& user) {
    size_t n = 0;
    for (const EasyCall& c : listener_.calls("onCameraStatusNotify"))
      if (c.status == qorin::zmt::ds_published && c.id == user) ++n;
    return n;
  }
  // Waits until that has been more than `after` times (a deadline for a
  // notice that never comes: a loaded machine is given the time it needs).
  bool publishedSeen(const std::string& user, size_t after = 0) {
    return waitUntil([&] { return publishedCount(user) > after; }, zmttest::kOutlastJoinMs);
  }

  // Joins with u2 (red) and u3 (blue) publishing their cameras. Its
  // failures are fatal to the test only when it is called inside
  // ASSERT_NO_FATAL_FAILURE, as every test here does.
  void joinWithTwoPeers() {
    ASSERT_EQ(0, join());
    ASSERT_TRUE(u2.join(h, "u2", "#FF0000", 0, true)) << u2.transcript();
    ASSERT_TRUE(u3.join(h, "u3", "#0000FF", 0, true)) << u3.transcript();
    ASSERT_TRUE(publishedSeen("u2"));
    ASSERT_TRUE(publishedSeen("u3"));
  }

  Peer u2, u3;
};

// Overlay layout: the own camera fills the picture, u2 and u3 take the first
// two thumbnail places; removing u2 moves u3 up.
TEST_F(MixerTest, OverlayOfTheOwnCameraAndTwoOthers) {
  ASSERT_NO_FATAL_FAILURE(joinWithTwoPeers());
  ProbeRender mix;
  ASSERT_EQ(0, mixer()->setMixerTypeaSize(0, 640, 360));
  ASSERT_EQ(0, room_->setVideoMixerDataListener(&mix));
  ASSERT_EQ(0, room_->publishCamera());
  ASSERT_EQ(0, mixer()->addSubVideo("u2"));
  ASSERT_EQ(0, mixer()->addSubVideo("u3"));
  const Spot own = colourSpot(), first = colourSpot(0.7, 0.6, 0.3, 0.3), second = colourSpot(0.4, 0.6, 0.3, 0.3);
  ASSERT_TRUE(runUntil([&] {
    return mix.hasSize(640, 360) && mix.shows(own, kGreen) && mix.shows(first, kRed) && mix.shows(second, kBlue);
  })) << mediatest::ToString(mix.at(own)) << mediatest::ToString(mix.at(first)) << mediatest::ToString(mix.at(second));
  EXPECT_EQ((std::vector<int>{0}), listener_.operationResults(3));

  mixer()->removeSubVideo("u2");
  ASSERT_TRUE(runUntil([&] { return mix.shows(first, kBlue) && !mix.shows(second, kBlue); }))
      << mediatest::ToString(mix.at(first)) << mediatest::ToString(mix.at(second));
  EXPECT_TRUE(mix.shows(own, kGreen));
  EXPECT_EQ(0, room_->setVideoMixerDataListener(nullptr));
}

// The mixer's refusals, one layout after another.
TEST_F(MixerTest, RefusalsOfEachLayout) {
  ASSERT_NO_FATAL_FAILURE(joinWithTwoPeers());
  ProbeRender u3View;
  ASSERT_EQ(0, room_->attachRender("u3", &u3View));  // u3 subscribed: ready to place
  ASSERT_TRUE(runUntil([&] { return u3View.frames() > 0; }));
  IMVideoMixer* m = mixer();
  struct Case {
    const char* what;
    int got;
    int code;
  } cases[] = {
      {"scale before a layout", m->setScaleType(1), 1008},
      {"background before a layout", m->setBackgroud("#000000"), 1008},
      {"segment layout", m->setMixerTypeaSize(1, 640, 360), 0},
      {"main video on segments", m->setMainVideo("u2"), 1004},
      {"manual add on segments", m->addSubVideo("u2", 0, 0, 0, 0.5f, 0.5f), 1006},
      {"update on segments", m->updateSubVideo("u2", 0, 0, 0, 0.5f, 0.5f), 1006},
      {"params out of range", m->autoLayoutParams(true, 0.05f, 0.5f, 0, 0), 1008},
      {"manual layout", m->setMixerTypeaSize(2, 0, 0), 0},
      {"main video on manual", m->setMainVideo("u2"), 1004},
      {"automatic add on manual", m->addSubVideo("u3"), 1006},
      {"params on manual", m->autoLayoutParams(true, 0.3f, 0.3f, 0, 0), 1004},
      {"user without a video", m->addSubVideo("nobody", 0, 0, 0, 0.5f, 0.5f), 1008},
      {"own camera placed unpublished", m->addSubVideo("me", 1, 0, 0, 0.5f, 0.5f), 1008},
      {"overlay layout", m->setMixerTypeaSize(0, 640, 360), 0},
      {"one thumbnail fills it", m->autoLayoutParams(false, 1.0f, 1.0f, 0, 0), 0},
      {"user without a video", m->addSubVideo("nobody"), 1008},
      {"bad background", m->setBackgroud("blue"), 1008},
      {"scale", m->setScaleType(2), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.got) << c.what;

  // The new placement counts from the next clear; then u3 fills the picture
  // and nothing more fits.
  m->clearSubVideos();
  EXPECT_EQ(0, m->addSubVideo("u3"));
  ProbeRender u2View;
  ASSERT_EQ(0, room_->attachRender("u2", &u2View));
  ASSERT_TRUE(runUntil([&] { return u2View.frames() > 0; }));
  EXPECT_EQ(1001, m->addSubVideo("u2"));
}

// The mix render replaced while pictures flow: once the call has returned
// the old render gets nothing, also when it is deleted right away.
TEST_F(MixerTest, ReplacedRenderGetsNothingMore) {
  zmttest::Watchdog dog(120, "replacing the mix render");
  ASSERT_EQ(0, join());
  ASSERT_EQ(0, mixer()->setMixerTypeaSize(0, 320, 180));
  ASSERT_EQ(0, room_->publishCamera());
  std::vector<std::unique_ptr<ProbeRender>> renders;
  renders.push_back(std::make_unique<ProbeRender>());
  ASSERT_EQ(0, room_->setVideoMixerDataListener(renders.back().get()));
  ASSERT_TRUE(runUntil([&] { return renders.back()->frames() >= 2; }));
  for (int round = 0; round < 6; ++round) {
    ProbeRender* old = renders.back().get();
    renders.push_back(std::make_unique<ProbeRender>());
    ASSERT_EQ(0, room_->setVideoMixerDataListener(renders.back().get()));
    old->retire();
    // The last round deletes the old render at once.
    if (round == 5) renders.erase(renders.end() - 2);
    ASSERT_TRUE(runUntil([&] { return renders.back()->frames() >= 2; })) << round;
  }
  for (size_t i = 0; i + 1 < renders.size(); ++i) EXPECT_EQ(0, renders[i]->callsAfterRetired()) << i;
  ASSERT_EQ(0, room_->setVideoMixerDataListener(nullptr));
  renders.back()->retire();
  const int before = renders.back()->frames();
  EXPECT_EQ(0, room_->unpublishCamera());
  EXPECT_EQ(before, renders.back()->frames());
  EXPECT_EQ(0, renders.back()->callsAfterRetired());
}

// A main video whose subscription is refused at once waits for nothing: a
// later subscription of that user does not make it the main video.
TEST_F(MixerTest, RefusedMainVideoStaysUnset) {
  ASSERT_EQ(0, join());
  ASSERT_TRUE(u2.join(h, "u2", "#FF0000", 0, true));
  ASSERT_TRUE(publishedSeen("u2"));
  ASSERT_EQ(0, mixer()->setMixerTypeaSize(0, 640, 360));
  // u2 goes: its camera is no longer known, so subscribing it is refused.
  u2.writeLine("leave");
  ASSERT_TRUE(listener_.waitCall(1, "onUserLeaveNotify").method.size());
  const size_t before = publishedCount("u2");
  EXPECT_EQ(1011, mixer()->setMainVideo("u2"));
  // u2 comes back with the same camera, and this client subscribes to it.
  Peer again;
  ASSERT_TRUE(again.join(h, "u2", "#FF0000", 0, true));
  ASSERT_TRUE(publishedSeen("u2", before));
  ProbeRender view;
  ASSERT_EQ(0, room_->attachRender("u2", &view));
  ASSERT_TRUE(runUntil([&] { return view.shows(colourSpot(), kRed); }));
  auto* layout = static_cast<rtcimp::VOverlayAutoLayout*>(imp()->layout());
  EXPECT_EQ("", layout->mainVideo());
  EXPECT_TRUE(layout->subVideos().empty());
}

// Option 1000: the mix is published as "mixervid" and another participant
// sees the mixed picture.
TEST_F(MixerTest, Option1000PublishesTheMix) {
  // The capturer is made once and goes with the option.
  EXPECT_EQ(0, room_->setOption(1000, "TRUE"));  // any text but "true" is off
  EXPECT_EQ("false", room_->getOption(1000));
  EXPECT_EQ(nullptr, imp()->mixerCapturer());
  EXPECT_EQ(0, room_->setOption(1000, "true"));
  rtcimp::FakeVideoCapturer* capturer = imp()->mixerCapturer();
  ASSERT_NE(nullptr, capturer);
  EXPECT_EQ(0, room_->setOption(1000, "true"));
  EXPECT_EQ(capturer, imp()->mixerCapturer());
  EXPECT_EQ(0, room_->setOption(1000, "false"));
  EXPECT_EQ(nullptr, imp()->mixerCapturer());
  EXPECT_EQ(0, room_->setOption(1000, "true"));
  EXPECT_EQ("true", room_->getOption(1000));

  ASSERT_EQ(0, join());
  EXPECT_EQ(1015, room_->setOption(1000, "false"));
  EXPECT_EQ(1015, room_->publishCamera());  // no layout yet
  ASSERT_TRUE(u3.join(h, "u3", "#0000FF", 0, true));
  ASSERT_TRUE(u2.join(h, "u2", "", 0, false));
  ASSERT_TRUE(publishedSeen("u3"));
  ASSERT_EQ(0, mixer()->setMixerTypeaSize(0, 640, 360));
  ASSERT_EQ(0, room_->publishCamera());
  ASSERT_EQ(0, mixer()->addSubVideo("u3"));

  const std::string mixId = "me_mixervid";
  ASSERT_TRUE(u2.waitForLine("video-publish " + mixId, 10000));
  ASSERT_FALSE(u2.ask("watch " + mixId, "watching " + mixId).empty());
  const Spot own = colourSpot(), thumb = colourSpot(0.7, 0.6, 0.3, 0.3);
  ASSERT_TRUE(runUntilEvery(10, [&] {
    return mediatest::Near(u2.probe(mixId, own), kGreen[0], kGreen[1], kGreen[2]) &&
           mediatest::Near(u2.probe(mixId, thumb), kBlue[0], kBlue[1], kBlue[2]);
  }))
      << mediatest::ToString(u2.probe(mixId, own)) << mediatest::ToString(u2.probe(mixId, thumb));
  EXPECT_EQ(0, room_->unpublishCamera());
  EXPECT_TRUE(u2.waitForLine("video-unpublish " + mixId, 10000));

  // Left and joined again: the option stays, and the mix is published anew
  // (the own camera alone: the room does not always learn again of cameras
  // published before its join).
  EXPECT_EQ(0, room_->leave(0));
  ASSERT_EQ(0, join());
  ASSERT_EQ(0, mixer()->setMixerTypeaSize(0, 640, 360));
  ASSERT_EQ(0, room_->publishCamera());
  ASSERT_TRUE(u2.waitForLine("video-publish " + mixId, 10000));
  ASSERT_FALSE(u2.ask("watch " + mixId, "watching " + mixId).empty());
  ASSERT_TRUE(runUntilEvery(10, [&] {
    return mediatest::Near(u2.probe(mixId, own), kGreen[0], kGreen[1], kGreen[2]);
  })) << mediatest::ToString(u2.probe(mixId, own));
}

}  // namespace
}  // namespace easyroomtest
