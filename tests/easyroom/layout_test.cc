// The mixer layouts as pure logic: the video module calls each one issues,
// recorded by a video module that draws nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "livecast/vmixerlayout.h"
#include "recordingvideo.h"

namespace {

using easyroomtest::RecordingVideo;
using rtcimp::VAutoLayout;
using rtcimp::VManualLayout;
using rtcimp::VMixerLayout;
using rtcimp::VOverlayAutoLayout;
using Calls = std::vector<std::string>;

std::string add(const std::string& id, float x, float y, float w, float h) {
  return RecordingVideo::rect("add", id, 0, x, y, w, h);
}
std::string update(const std::string& id, float x, float y, float w, float h) {
  return RecordingVideo::rect("update", id, 0, x, y, w, h);
}

// A layout of the type on a video module, sized, with the calls so far taken.
struct Sized {
  Sized(int type, int width, int height) : layout(VMixerLayout::create(type)) {
    EXPECT_EQ(0, layout->setMixerSize(width, height));
    EXPECT_EQ(0, layout->initMVideo(&video));
    video.take();
  }
  VAutoLayout* autoLayout() { return static_cast<VAutoLayout*>(layout.get()); }
  VOverlayAutoLayout* overlay() { return static_cast<VOverlayAutoLayout*>(layout.get()); }
  VManualLayout* manual() { return static_cast<VManualLayout*>(layout.get()); }

  RecordingVideo video;
  std::unique_ptr<VMixerLayout> layout;
};

TEST(MixerLayout, CreateMakesTheLayoutOfTheType) {
  struct Case {
    int asked, type;
    bool automatic;
  } cases[] = {{0, 0, true}, {1, 1, true}, {2, 2, false}, {7, 0, true}, {-1, 0, true}};
  for (const Case& c : cases) {
    std::unique_ptr<VMixerLayout> l(VMixerLayout::create(c.asked));
    EXPECT_EQ(c.type, l->type()) << c.asked;
    EXPECT_EQ(c.automatic, l->isAutoLayout()) << c.asked;
  }
}

// Where the automatic layouts put consecutive overlays, and when they are full.
TEST(MixerLayout, AutomaticPlacementByOrientation) {
  struct Case {
    const char* name;
    int type, width, height;
    Calls placed;  // then the next add is refused
  } cases[] = {
      {"overlay landscape", 0, 640, 360,
       {add("a", 0.7f, 0.6f, 0.3f, 0.3f), add("b", 0.4f, 0.6f, 0.3f, 0.3f), add("c", 0.1f, 0.6f, 0.3f, 0.3f)}},
      {"overlay portrait", 0, 360, 640,
       {add("a", 0.7f, 0.6f, 0.3f, 0.3f), add("b", 0.7f, 0.3f, 0.3f, 0.3f), add("c", 0.7f, 0.0f, 0.3f, 0.3f)}},
      {"overlay square counts as portrait", 0, 480, 480,
       {add("a", 0.7f, 0.6f, 0.3f, 0.3f), add("b", 0.7f, 0.3f, 0.3f, 0.3f), add("c", 0.7f, 0.0f, 0.3f, 0.3f)}},
      {"segment landscape", 1, 640, 360, {add("a", 0.0f, 0.0f, 0.5f, 1.0f), add("b", 0.5f, 0.0f, 0.5f, 1.0f)}},
      {"segment portrait", 1, 360, 640, {add("a", 0.0f, 0.0f, 1.0f, 0.5f), add("b", 0.0f, 0.5f, 1.0f, 0.5f)}},
  };
  const char* ids[] = {"a", "b", "c", "d"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sized s(c.type, c.width, c.height);
    for (size_t i = 0; i < c.placed.size(); ++i) EXPECT_TRUE(s.autoLayout()->addSubVideo(ids[i]));
    EXPECT_FALSE(s.autoLayout()->hasSpace());
    EXPECT_FALSE(s.autoLayout()->addSubVideo(ids[c.placed.size()]));
    EXPECT_EQ(c.placed, s.video.take());
    EXPECT_EQ(Calls(ids, ids + c.placed.size()), s.layout->subVideos());
  }
}

TEST(MixerLayout, RemovalClosesTheGap) {
  Sized s(0, 640, 360);
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(s.autoLayout()->addSubVideo(id));
  s.video.take();
  EXPECT_TRUE(s.layout->removeSubVideo("a"));
  EXPECT_EQ((Calls{"remove a", update("b", 0.7f, 0.6f, 0.3f, 0.3f), update("c", 0.4f, 0.6f, 0.3f, 0.3f)}),
            s.video.take());
  // The freed third place is the next one.
  EXPECT_TRUE(s.autoLayout()->addSubVideo("d"));
  EXPECT_EQ(Calls{add("d", 0.1f, 0.6f, 0.3f, 0.3f)}, s.video.take());
  // An id not placed changes nothing.
  EXPECT_FALSE(s.layout->removeSubVideo("a"));
  EXPECT_TRUE(s.video.take().empty());
}

// Placing an id twice would leave a hole and, after its removal, a stale overlay.
TEST(MixerLayout, AutomaticAddOfAPlacedIdSendsNothing) {
  Sized s(0, 640, 360);
  ASSERT_TRUE(s.autoLayout()->addSubVideo("a"));
  s.video.take();
  EXPECT_TRUE(s.autoLayout()->addSubVideo("a"));
  EXPECT_TRUE(s.video.take().empty());
  EXPECT_EQ(Calls{"a"}, s.layout->subVideos());
  EXPECT_TRUE(s.layout->removeSubVideo("a"));
  EXPECT_EQ(Calls{"remove a"}, s.video.take());
  EXPECT_TRUE(s.layout->subVideos().empty());
  EXPECT_TRUE(s.autoLayout()->addSubVideo("b"));  // the first place again
  EXPECT_EQ(Calls{add("b", 0.7f, 0.6f, 0.3f, 0.3f)}, s.video.take());
}

TEST(MixerLayout, MainVideoSwap) {
  Sized s(0, 640, 360);
  VOverlayAutoLayout* l = s.overlay();
  EXPECT_EQ(0, l->setMainVideo("A"));
  ASSERT_TRUE(l->addSubVideo("B"));
  ASSERT_TRUE(l->addSubVideo("C"));
  s.video.take();

  // B leaves the overlays (C moves up), becomes main, and A takes the free place.
  EXPECT_EQ(0, l->setMainVideo("B"));
  EXPECT_EQ((Calls{"remove B", update("C", 0.7f, 0.6f, 0.3f, 0.3f), "main B", add("A", 0.4f, 0.6f, 0.3f, 0.3f)}),
            s.video.take());
  EXPECT_EQ("B", l->mainVideo());
  EXPECT_EQ((Calls{"C", "A"}), l->subVideos());

  // The current main video: nothing is sent.
  EXPECT_EQ(0, l->setMainVideo("B"));
  EXPECT_TRUE(s.video.take().empty());

  // A refused main video: C has left the overlays all the same, B stays main.
  s.video.answer("main", 1011);
  EXPECT_EQ(1011, l->setMainVideo("C"));
  EXPECT_EQ((Calls{"remove C", update("A", 0.7f, 0.6f, 0.3f, 0.3f), "main C"}), s.video.take());
  EXPECT_EQ("B", l->mainVideo());
  EXPECT_EQ(Calls{"A"}, l->subVideos());

  // A clear empties the main place too (the stream session's clear does):
  // setting B again is sent.
  s.video.answer("main", 0);
  l->clearVideos();
  EXPECT_EQ("", l->mainVideo());
  s.video.take();
  EXPECT_EQ(0, l->setMainVideo("B"));
  EXPECT_EQ(Calls{"main B"}, s.video.take());
}

TEST(MixerLayout, SizeAndBackground) {
  RecordingVideo video;
  std::unique_ptr<VMixerLayout> l(VMixerLayout::create(0));
  // A module before a size: its mixer is emptied, and no size is sent.
  EXPECT_EQ(1009, l->initMVideo(&video));
  EXPECT_EQ(Calls{"clear"}, video.take());
  // A size that is not positive clears too, and is kept.
  EXPECT_EQ(1009, l->setMixerSize(0, 480));
  EXPECT_EQ(Calls{"clear"}, video.take());
  EXPECT_EQ(480, l->height());
  EXPECT_EQ(1009, l->setBackgroud("#102030"));
  EXPECT_TRUE(video.take().empty());
  EXPECT_EQ(0, l->setMixerSize(640, 360));
  EXPECT_EQ((Calls{"clear", "size 640x360 #102030"}), video.take());
  // The module's refusal is passed back.
  video.answer("size", 1008);
  EXPECT_EQ(1008, l->setBackgroud("bad"));
  EXPECT_EQ(Calls{"size 640x360 bad"}, video.take());
  EXPECT_EQ(0, l->setScaleType(1));
  EXPECT_EQ(1, l->scaleType());
  EXPECT_TRUE(video.take().empty());
}

TEST(MixerLayout, WithoutAVideoModuleNothingIsSent) {
  std::unique_ptr<VMixerLayout> l(VMixerLayout::create(0));
  EXPECT_EQ(0, l->setMixerSize(640, 360));  // stored; nothing to send it to
  auto* o = static_cast<VOverlayAutoLayout*>(l.get());
  EXPECT_FALSE(o->addSubVideo("a"));
  EXPECT_FALSE(o->removeSubVideo("a"));
  EXPECT_EQ(1015, o->setMainVideo("a"));
  std::unique_ptr<VMixerLayout> m(VMixerLayout::create(2));
  auto* manual = static_cast<VManualLayout*>(m.get());
  EXPECT_EQ(1015, manual->addSubVideo("a", 1, 0, 0, 0.5f, 0.5f));
  EXPECT_EQ(1015, manual->updateSubVideo("a", 1, 0, 0, 0.5f, 0.5f));
  EXPECT_TRUE(manual->subVideos().empty());
}

TEST(MixerLayout, AutoLayoutParamsChecksRangesAndState) {
  const float nan = std::nanf("");
  struct Case {
    float w, h, x, y;
    int code;
  } cases[] = {
      {0.05f, 0.3f, 0.5f, 0.5f, 1008}, {0.3f, 1.5f, 0.5f, 0.5f, 1008}, {0.3f, 0.3f, -0.1f, 0.5f, 1008},
      {0.3f, 0.3f, 0.5f, nan, 1008},   {0.1f, 1.0f, 0.0f, 1.0f, 0},
  };
  for (const Case& c : cases) {
    Sized s(0, 640, 360);
    EXPECT_EQ(c.code, s.autoLayout()->autoLayoutParams(true, c.w, c.h, c.x, c.y)) << c.w << " " << c.h;
    EXPECT_TRUE(s.video.take().empty());
  }

  Sized s(0, 640, 360);
  // Refused values change nothing: the next overlay goes where it would have.
  EXPECT_EQ(1008, s.autoLayout()->autoLayoutParams(true, 0.05f, 0.3f, 0.0f, 0.0f));
  ASSERT_TRUE(s.autoLayout()->addSubVideo("a"));
  EXPECT_EQ(Calls{add("a", 0.7f, 0.6f, 0.3f, 0.3f)}, s.video.take());
  // Overlays placed: 1015, nothing stored.
  EXPECT_EQ(1015, s.autoLayout()->autoLayoutParams(true, 0.2f, 0.2f, 0.0f, 0.0f));
  ASSERT_TRUE(s.autoLayout()->addSubVideo("b"));
  EXPECT_EQ(Calls{add("b", 0.4f, 0.6f, 0.3f, 0.3f)}, s.video.take());

  // On an empty layout the values are taken; the cursor stays until the next
  // clear, so the next overlay still starts at the old place on the moving
  // axis, with the new size and the new start on the other axis.
  s.layout->clearVideos();
  s.video.take();
  EXPECT_EQ(0, s.autoLayout()->autoLayoutParams(true, 0.2f, 0.25f, 0.05f, 0.1f));
  ASSERT_TRUE(s.autoLayout()->addSubVideo("c"));
  EXPECT_EQ(Calls{add("c", 0.7f, 0.1f, 0.2f, 0.25f)}, s.video.take());
  s.layout->clearVideos();
  s.video.take();
  ASSERT_TRUE(s.autoLayout()->addSubVideo("c"));
  ASSERT_TRUE(s.autoLayout()->addSubVideo("d"));
  EXPECT_EQ((Calls{add("c", 0.05f, 0.1f, 0.2f, 0.25f), add("d", 0.25f, 0.1f, 0.2f, 0.25f)}), s.video.take());
}

TEST(MixerLayout, ManualPlacement) {
  Sized s(2, 640, 360);
  VManualLayout* l = s.manual();
  EXPECT_TRUE(l->hasSpace());
  // An update of an id never placed is an add.
  EXPECT_EQ(0, l->updateSubVideo("a", 3, 0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT_EQ(Calls{RecordingVideo::rect("add", "a", 3, 0.1f, 0.2f, 0.3f, 0.4f)}, s.video.take());
  EXPECT_EQ(0, l->updateSubVideo("a", 1, 0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_EQ(Calls{RecordingVideo::rect("update", "a", 1, 0.5f, 0.5f, 0.5f, 0.5f)}, s.video.take());
  // A placed id again: 0, nothing sent.
  EXPECT_EQ(0, l->addSubVideo("a", 1, 0, 0, 1, 1));
  EXPECT_TRUE(s.video.take().empty());
  // The module's refusals come back; a refused add is not kept.
  s.video.answer("add", 1011);
  EXPECT_EQ(1011, l->addSubVideo("b", 0, 0, 0, 1, 1));
  s.video.answer("update", 1008);
  EXPECT_EQ(1008, l->updateSubVideo("a", 0, -2, 0, 1, 1));
  EXPECT_EQ(Calls{"a"}, l->subVideos());
  s.video.take();
  EXPECT_TRUE(l->removeSubVideo("a"));
  EXPECT_EQ(Calls{"remove a"}, s.video.take());
}

TEST(MixerLayout, ResizingClearsAndStartsOver) {
  Sized s(0, 640, 360);
  ASSERT_TRUE(s.autoLayout()->addSubVideo("a"));
  s.video.take();
  EXPECT_EQ(0, s.layout->setMixerSize(360, 640));
  EXPECT_EQ((Calls{"clear", "size 360x640 "}), s.video.take());
  EXPECT_TRUE(s.layout->subVideos().empty());
  EXPECT_TRUE(s.autoLayout()->isPortrait());
  ASSERT_TRUE(s.autoLayout()->addSubVideo("a"));
  ASSERT_TRUE(s.autoLayout()->addSubVideo("b"));
  EXPECT_EQ((Calls{add("a", 0.7f, 0.6f, 0.3f, 0.3f), add("b", 0.7f, 0.3f, 0.3f, 0.3f)}), s.video.take());
}

}  // namespace
