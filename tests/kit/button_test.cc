/*
 * Drives the image buttons CButton2 and CButton3 with synthetic mouse, focus and enter/leave
 * events and checks their geometry, the frame they show and the signals they emit. The fixture
 * first writes strips of solid-coloured frames to a temporary directory, then builds both buttons
 * from them on one shown host window. Since each frame has its own colour, the pixel at a button's
 * centre tells which frame was really painted, while GetState() gives the frame's index. Signal
 * spies count the clicks and the mouseIn() reports.
 */
#include <QSignalSpy>
#include <QTemporaryDir>

#include "kit/ImageButton.h"
#include "kit_support.h"

namespace {

using kittest::Grab;
using kittest::MouseMove;
using kittest::SendSimple;

// Indexed by frame number, so WriteStrip() can take at most three frames.
const QColor kFrameColors[] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200)};

// A strip of `frames` solid frames of `frameWidth` x 10 plus `extra` black columns.
QString WriteStrip(const QTemporaryDir& dir, int frames, int frameWidth, int extra) {
  QImage image(frames * frameWidth + extra, 10, QImage::Format_ARGB32);
  image.fill(Qt::black);
  for (int f = 0; f < frames; ++f) {
    for (int x = 0; x < frameWidth; ++x) {
      for (int y = 0; y < 10; ++y) {
        image.setPixelColor(f * frameWidth + x, y, kFrameColors[f]);
      }
    }
  }
  // The name carries all three measures, so strips of different shapes can share one directory.
  const QString path = dir.filePath(QString("strip%1_%2_%3.png").arg(frames).arg(frameWidth).arg(extra));
  image.save(path);
  return path;
}

// Colour the button draws at its centre.
QColor Drawn(QWidget* button) {
  const QImage image = Grab(button);
  // The centre comes from the grabbed image's own size rather than the widget's, so it holds even
  // if the grab is scaled.
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

class ImageButtons : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    // A failure here ends SetUp() with host still null, which the delete in TearDown() accepts.
    ASSERT_TRUE(dir.isValid());
    host = new QWidget(nullptr, Qt::FramelessWindowHint);
    host->resize(200, 100);
    // Members keep the path bytes, so the pointers given to the buttons stay valid throughout the
    // test.
    strip2 = WriteStrip(dir, 2, 20, 0).toUtf8();
    strip3 = WriteStrip(dir, 3, 20, 1).toUtf8();  // 61 wide: 20-pixel frames
    two = new CButton2(host, 5, 6, strip2.constData());
    three = new CButton3(host, 50, 60, strip3.constData());
    kittest::ShowAndWait(host);
  }
  void TearDown() override {
    // The host owns both buttons as their Qt parent, so they must not be deleted separately.
    delete host;
    KitTest::TearDown();
  }

  QTemporaryDir dir;
  QByteArray strip2;
  QByteArray strip3;
  QWidget* host = nullptr;
  CButton2* two = nullptr;
  CButton3* three = nullptr;
};

TEST_F(ImageButtons, OneFrameLargeAtGivenPlace) {
  EXPECT_EQ(two->geometry(), QRect(5, 6, 20, 10));
  EXPECT_EQ(three->geometry(), QRect(50, 60, 20, 10));
  EXPECT_TRUE(two->hasMouseTracking());
  EXPECT_TRUE(three->hasMouseTracking());
}

TEST_F(ImageButtons, UnloadableImageGivesEmptyButton) {
  // These stack buttons are destroyed before the host and leave its child list then, so it does
  // not delete them again.
  CButton2 b2(host, 3, 4, ":/no/such/image.png");
  CButton3 b3(host, 3, 4, "");
  EXPECT_EQ(b2.size(), QSize(0, 0));
  EXPECT_EQ(b3.size(), QSize(0, 0));
}

TEST_F(ImageButtons, ThreeFrameStatesFollowMouse) {
  QSignalSpy clicks(three, SIGNAL(click()));
  EXPECT_TRUE(kittest::Near(Drawn(three), kFrameColors[0]));
  MouseMove(three, QPoint(5, 5));
  EXPECT_EQ(three->GetState(), 1);
  EXPECT_TRUE(kittest::Near(Drawn(three), kFrameColors[1]));
  QTest::mousePress(three, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(three->GetState(), 2);
  EXPECT_TRUE(kittest::Near(Drawn(three), kFrameColors[2]));
  // Moving with the button held shows the hover frame again.
  MouseMove(three, QPoint(6, 5), Qt::LeftButton);
  EXPECT_EQ(three->GetState(), 1);
  QTest::mouseRelease(three, Qt::LeftButton, Qt::NoModifier, QPoint(6, 5));
  // The release goes to frame 0, not back to hover, although the pointer is still inside at (6,
  // 5).
  EXPECT_EQ(three->GetState(), 0);
  EXPECT_EQ(clicks.count(), 1);
  SendSimple(three, QEvent::Leave);
  EXPECT_EQ(three->GetState(), 0);
}

TEST_F(ImageButtons, TwoFrameStatesFollowMouse) {
  QSignalSpy in(two, SIGNAL(mouseIn(bool)));
  SendSimple(two, QEvent::Enter);
  ASSERT_EQ(in.count(), 1);
  EXPECT_TRUE(in.at(0).at(0).toBool());
  EXPECT_EQ(two->GetState(), 0);  // entering alone does not change the frame
  MouseMove(two, QPoint(3, 3));
  EXPECT_EQ(two->GetState(), 1);
  EXPECT_TRUE(kittest::Near(Drawn(two), kFrameColors[1]));
  SendSimple(two, QEvent::Leave);
  EXPECT_EQ(two->GetState(), 0);
  EXPECT_TRUE(kittest::Near(Drawn(two), kFrameColors[0]));
  ASSERT_EQ(in.count(), 2);
  EXPECT_FALSE(in.at(1).at(0).toBool());
}

TEST_F(ImageButtons, ReleaseOutsideDoesNotClick) {
  QSignalSpy clicks2(two, SIGNAL(click()));
  QSignalSpy clicks3(three, SIGNAL(click()));
  QTest::mousePress(two, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(two->GetState(), 1);
  // The button is 20 x 10, so x = 25 lies past its right edge; y = -1 below lies just above the
  // top.
  QTest::mouseRelease(two, Qt::LeftButton, Qt::NoModifier, QPoint(25, 5));
  QTest::mousePress(three, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseRelease(three, Qt::LeftButton, Qt::NoModifier, QPoint(5, -1));
  EXPECT_EQ(clicks2.count(), 0);
  EXPECT_EQ(clicks3.count(), 0);
  EXPECT_EQ(two->GetState(), 0);
  EXPECT_EQ(three->GetState(), 0);
}

TEST_F(ImageButtons, LeftClickInsideClicks) {
  QSignalSpy clicks2(two, SIGNAL(click()));
  QSignalSpy clicks3(three, SIGNAL(click()));
  // Opposite corners: (19, 9) is the last pixel inside a 20 x 10 button and (0, 0) the first.
  QTest::mouseClick(two, Qt::LeftButton, Qt::NoModifier, QPoint(19, 9));
  QTest::mouseClick(three, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
  EXPECT_EQ(clicks2.count(), 1);
  EXPECT_EQ(clicks3.count(), 1);
}

TEST_F(ImageButtons, RightButtonChangesNoFrameAndNeverClicks) {
  QSignalSpy clicks(three, SIGNAL(click()));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), three->mapToGlobal(QPoint(5, 5)), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  // Qt events start out accepted, so the flag is cleared first; otherwise the check below would
  // pass even if the button ignored the press.
  press.ignore();
  QApplication::sendEvent(three, &press);
  EXPECT_TRUE(press.isAccepted());
  EXPECT_EQ(three->GetState(), 0);
  // Hovering first gives a non-zero state, so a right release handled like a left one would show
  // up as a drop to 0.
  MouseMove(three, QPoint(5, 5));
  ASSERT_EQ(three->GetState(), 1);
  QTest::mouseRelease(three, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(three->GetState(), 1);  // the right release does nothing
  EXPECT_EQ(clicks.count(), 0);
}

TEST_F(ImageButtons, FocusShowsActiveFrame) {
  // Sent directly, so the test does not depend on the window system giving the host focus.
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(two, &in);
  EXPECT_EQ(two->GetState(), 1);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(two, &out);
  EXPECT_EQ(two->GetState(), 0);
  QApplication::sendEvent(three, &in);
  EXPECT_EQ(three->GetState(), 1);
}

TEST_F(ImageButtons, AnchoredLikeAnyKitWidget) {
  // Only the top and right margins are set; the button keeps its frame size, which puts its left
  // edge at 200 - 5 - 20 = 175.
  two->SetPos(-1, 5, 5, -1, -1, -1);
  two->UpdatePos();
  EXPECT_EQ(two->geometry(), QRect(200 - 5 - 20, 5, 20, 10));
}

}  // namespace
