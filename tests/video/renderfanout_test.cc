// The base layer's RenderFanout: one render that feeds several, each told the
// size before its first picture, and safe when a render goes while pictures
// flow.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "framestats.h"
#include "zmtbase/renderfanout.h"
#include "zmtbase/videoframe.h"

namespace videotest {
namespace {

rtcbase::I420Buffer picture(int w, int h) { return rtcbase::I420Buffer(w, h); }

struct Told : qorin::zmt::DestroyNotify::IListener {
  void onDestroy(qorin::zmt::DestroyNotify* object) override { told = object; }
  qorin::zmt::DestroyNotify* told = nullptr;
};

TEST(RenderFanout, FeedsEachRenderOnceWithItsSizeFirst) {
  rtcimp::RenderFanout fanout;
  FrameStats a;
  FrameStats b;
  EXPECT_TRUE(fanout.add(&a));
  EXPECT_FALSE(fanout.add(&a));
  EXPECT_FALSE(fanout.add(nullptr));
  const auto small = picture(64, 48);
  fanout.RenderFrame(&small);
  fanout.RenderFrame(&small);
  // Added later: told the size before its first picture.
  EXPECT_TRUE(fanout.add(&b));
  fanout.RenderFrame(&small);
  const auto large = picture(128, 96);
  fanout.RenderFrame(&large);
  EXPECT_EQ(4, a.frames());
  EXPECT_EQ(2, a.snapshot().setSizes);
  EXPECT_EQ(2, b.frames());
  EXPECT_TRUE(b.snapshot().sizedFirst);
  EXPECT_EQ(0, b.snapshot().unsized);
  EXPECT_EQ(2u, fanout.size());
  EXPECT_TRUE(fanout.remove(&a));
  EXPECT_FALSE(fanout.remove(&a));
  fanout.RenderFrame(&large);
  EXPECT_EQ(4, a.frames());
  EXPECT_EQ(3, b.frames());
}

TEST(RenderFanout, ARenderMayRemoveItselfFromInsideItsPicture) {
  rtcimp::RenderFanout fanout;
  FrameStats self;
  FrameStats other;
  self.onFrame = [&] { fanout.remove(&self); };
  fanout.add(&self);
  fanout.add(&other);
  const auto p = picture(32, 32);
  fanout.RenderFrame(&p);
  fanout.RenderFrame(&p);
  EXPECT_EQ(1, self.frames());
  EXPECT_EQ(2, other.frames());
  EXPECT_FALSE(fanout.contains(&self));
}

TEST(RenderFanout, RendersDestroyedWhilePicturesFlowAreDropped) {
  rtcimp::RenderFanout fanout;
  FrameStats kept;
  fanout.add(&kept);
  std::atomic<bool> stop{false};
  std::thread source([&] {
    const auto p = picture(32, 32);
    while (!stop) fanout.RenderFrame(&p);
  });
  for (int i = 0; i < 200; ++i) {
    auto doomed = std::make_unique<FrameStats>();
    fanout.add(doomed.get());
    zmttest::waitUntil([&] { return doomed->frames() > 0; }, 1000, zmttest::sleepStep);
  }
  stop = true;
  source.join();
  EXPECT_EQ(1u, fanout.size());
  EXPECT_GT(kept.frames(), 0);
}

TEST(RenderFanout, ItsSourceLearnsFirstWhenItGoes) {
  Told source;
  FrameStats render;
  {
    rtcimp::RenderFanout fanout;
    fanout.AddDestroyNotify(&source);
    fanout.add(&render);
    EXPECT_EQ(nullptr, source.told);
  }
  EXPECT_NE(nullptr, source.told);
  // The render it fed outlives it: the fanout took itself off the render's
  // listeners (AddressSanitizer would see a call into freed memory otherwise).
}

// A render dying on its own thread while the fanout goes on another: the
// render has begun telling its listeners (a listener of its own, told
// before the fanout's, holds it there) when the fanout is destroyed. The
// render's call to the fanout's listener still finds it whole, and the fanout
// never touched the dying render.
TEST(RenderFanout, ARenderDyingOnItsThreadWhileTheFanoutGoesOnAnother) {
  struct Holding : qorin::zmt::DestroyNotify::IListener {
    void onDestroy(qorin::zmt::DestroyNotify*) override {
      entered = true;
      while (!release) std::this_thread::yield();
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
  } holding;
  auto render = std::make_unique<FrameStats>();
  render->AddDestroyNotify(&holding);  // told first
  auto fanout = std::make_unique<rtcimp::RenderFanout>();
  ASSERT_TRUE(fanout->add(render.get()));
  std::thread owner([&] { render.reset(); });
  ASSERT_TRUE(zmttest::waitUntil([&] { return holding.entered.load(); }, 5000, zmttest::sleepStep));
  fanout.reset();
  holding.release = true;
  owner.join();
}

}  // namespace
}  // namespace videotest
