// The render host: frames from another thread painted on the GUI thread.
#include <QSignalSpy>
#include <atomic>
#include <mutex>
#include <thread>

#include "AppConfig.h"
#include "Window/VideoShowWnd.h"
#include "client_support.h"
#include "zmtbase/videoframe.h"

namespace {

using clienttest::Grab;
using clienttest::Near;
using clienttest::WaitFor;

// An I420 picture of w x h in one colour (BT.601, limited range).
rtcbase::I420Buffer Solid(int w, int h, QColor rgb) {
  // Each sum is divided by 255 because the weights are for channels from 0 to 1. kRed (200, 40,
  // 40) gives y = 16 + 75.4, stored as 91, u = 104 and v = 198.
  const double r = rgb.red(), g = rgb.green(), b = rgb.blue();
  // The cast truncates, so the added 0.5 rounds to the nearest: 91.44 becomes 91.
  auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
  const uint8_t y = clamp(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
  const uint8_t u = clamp(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
  const uint8_t v = clamp(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
  rtcbase::I420Buffer frame(w, h);
  std::fill(frame.MutableYPlane(), frame.MutableYPlane() + w * h, y);
  // Chroma has half the resolution, rounded up so that an odd side keeps its last column or row: a
  // width of 5 needs 3 samples.
  const int chroma = ((w + 1) / 2) * ((h + 1) / 2);
  std::fill(frame.MutableUPlane(), frame.MutableUPlane() + chroma, u);
  std::fill(frame.MutableVPlane(), frame.MutableVPlane() + chroma, v);
  return frame;
}

// Hands frames to a render on a thread of its own, as a media source does.
void Deliver(qorin::zmt::IVideoRender* render, const std::vector<rtcbase::I420Buffer>& frames) {
  // Joining before the return keeps the captured references valid. It also holds the calling GUI
  // thread until the whole run is handed over, which OnlyTheNewestOfAQuickRunIsPainted depends on.
  std::thread([&] {
    for (const auto& f : frames) render->RenderFrame(&f);
  }).join();
}

const QColor kRed(200, 40, 40);
const QColor kGreen(40, 180, 60);

class RenderHost : public ::testing::Test {
 protected:
  void SetUp() override {
    clienttest::WriteSettings({});
    AppConfig::Instance()->Load();
    host.resize(200, 200);
    show = new CVideoShowWnd("cam-1", "Alice", &host);
    show->setGeometry(0, 0, 200, 200);
    host.show();
    ASSERT_NE(show->GetRender(), nullptr);
  }
  QWidget host;
  CVideoShowWnd* show = nullptr;
};

TEST_F(RenderHost, BlackWithItsNameUntilTheFirstFrame) {
  EXPECT_FALSE(show->HasFrame());
  const QImage image = Grab(show);
  // This point lies below the name's band, so it shows the bare ground.
  EXPECT_EQ(image.pixelColor(100, 150), QColor(0, 0, 0));
  // The name in red in the top band.
  EXPECT_GT(clienttest::CountNear(image, QRect(0, 0, 200, 30), QColor(255, 0, 0), 60), 5);
  EXPECT_EQ(clienttest::CountNear(image, QRect(0, 40, 200, 160), QColor(255, 0, 0), 60), 0);
}

TEST_F(RenderHost, OnlyTheNewestOfAQuickRunIsPainted) {
  std::vector<rtcbase::I420Buffer> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(Solid(64, 64, i == 4 ? kGreen : kRed));
  Deliver(show->GetRender(), frames);
  ASSERT_TRUE(WaitFor([&] { return show->GetPaintedFrames() >= 1; }));
  // Lets paints still queued for the earlier frames run, so that one paint per frame would show up
  // as a count above 1.
  clienttest::PumpQt();
  EXPECT_EQ(show->GetPaintedFrames(), 1);
  EXPECT_TRUE(Near(Grab(show).pixelColor(100, 100), kGreen)) << Grab(show).pixelColor(100, 100).name().toStdString();
  // A repaint of the same frame does not count again.
  show->repaint();
  EXPECT_EQ(show->GetPaintedFrames(), 1);
  Deliver(show->GetRender(), {Solid(64, 64, kRed)});
  ASSERT_TRUE(WaitFor([&] { return show->GetPaintedFrames() == 2; }));
  EXPECT_TRUE(Near(Grab(show).pixelColor(100, 100), kRed));
}

TEST_F(RenderHost, ScalingModesPlaceTheFrame) {
  // A 2:1 picture in a square host.
  struct Case {
    int mode;
    bool topBlack;  // fit leaves bars above and below
    int shownMode;
  };
  // Fit scales 128x64 by 200/128 to 200x100, which leaves 50 black rows above and below; row 10 is
  // in the upper bar and row 100 in the picture. Mode 0 is expected to read back as 1.
  for (const Case& c : {Case{1, false, 1}, Case{2, true, 2}, Case{3, false, 3}, Case{0, false, 1}}) {
    SCOPED_TRACE(c.mode);
    show->SetRenderMode(c.mode);
    // Taken before the delivery: a repaint of the old frame does not raise the count, so a higher
    // one proves that the new frame was painted.
    const int before = show->GetPaintedFrames();
    Deliver(show->GetRender(), {Solid(128, 64, kRed)});
    ASSERT_TRUE(WaitFor([&] { return show->GetRenderMode() == c.shownMode && show->GetPaintedFrames() > before; }));
    const QImage image = Grab(show);
    EXPECT_TRUE(Near(image.pixelColor(100, 100), kRed));
    EXPECT_EQ(Near(image.pixelColor(100, 10), QColor(0, 0, 0), 2), c.topBlack);
    // Red close to the left edge shows that no mode leaves a bar at the side.
    EXPECT_TRUE(Near(image.pixelColor(2, 100), kRed));
  }
}

TEST_F(RenderHost, ClicksAndDoubleClicks) {
  QSignalSpy clicks(show, &CVideoShowWnd::click);
  QSignalSpy doubles(show, &CVideoShowWnd::doubleClick);
  clienttest::Click(show);
  clienttest::Click(show, Qt::RightButton);
  // The right button adds no click. This is checked before the double-click, whose own presses
  // could add to the count.
  EXPECT_EQ(clicks.count(), 1);
  QTest::mouseDClick(show, Qt::LeftButton);
  EXPECT_EQ(doubles.count(), 1);
}

TEST_F(RenderHost, DestroyedWhileFramesArrive) {
  // A source as the media modules are: it delivers under its lock and drops
  // the render, under the same lock, when told that it is destroyed.
  struct Source : qorin::zmt::DestroyNotify::IListener {
    // Guards render and delivered, which the delivering thread and the thread deleting the widget
    // both reach.
    std::mutex mutex;
    qorin::zmt::IVideoRender* render = nullptr;
    int delivered = 0;
    // Taking the lock makes the destruction wait for a RenderFrame under way; once this returns,
    // no later delivery can use the pointer.
    void onDestroy(qorin::zmt::DestroyNotify*) override {
      std::lock_guard<std::mutex> lock(mutex);
      render = nullptr;
    }
    bool DeliverOne(const rtcbase::I420Buffer& frame) {
      std::lock_guard<std::mutex> lock(mutex);
      // A dropped render ends the delivering loop, and with it the thread.
      if (!render) return false;
      render->RenderFrame(&frame);
      ++delivered;
      return true;
    }
  } source;
  source.render = show->GetRender();
  // Registered before the thread starts, so that no frame is delivered without the notice of
  // destruction in place.
  source.render->AddDestroyNotify(&source);
  std::thread thread([&] {
    const rtcbase::I420Buffer frame = Solid(320, 240, kGreen);
    while (source.DeliverOne(frame)) {
    }
  });
  // Two paints show that frames are flowing when the widget is deleted.
  ASSERT_TRUE(WaitFor([&] { return show->GetPaintedFrames() >= 2; }));
  delete show;
  show = nullptr;
  // Returns only if the deletion reached onDestroy, since nothing else clears render. It must come
  // before source goes out of scope and before delivered is read without the lock.
  thread.join();
  // Runs whatever the frames left queued, now that the widget is gone.
  clienttest::PumpQt();
  EXPECT_GT(source.delivered, 2);
}

TEST_F(RenderHost, GdiSettingReachesTheView) {
  for (const char* text : {"GDI", "d3d"}) {
    // Written and loaded anew before each widget is built, so that the widget meets the setting of
    // its own round.
    clienttest::WriteSettings({{"videorender", text}});
    AppConfig::Instance()->Load();
    CVideoShowWnd other("cam-2", "Bob", &host);
    ASSERT_NE(other.GetView(), nullptr);
    EXPECT_EQ(other.GetView()->isGdi(), QString(text) == "GDI") << text;
  }
}

}  // namespace
