/*
 * Checks how two frameless bases turn a point into a zone code, a left drag into a move or resize,
 * and a radius into a rounded mask. Zone codes come from one table run against both classes
 * without showing them. Drags run on shown widgets in two fixtures, a top-level window and a panel
 * inside a host. Mouse events go straight to the widget with explicit global points, and the
 * distance of a drag counts from its press point.
 */
#include <QBitmap>
#include <QRegion>

#include "kit/FrameWindow.h"
#include "kit/RoundRadiusWnd.h"
#include "kit_support.h"

namespace {

using kittest::MouseMove;

struct HitCase {
  int x, y, w, h;
  int code;
};

// Codes 2 to 5 are the top, left, bottom and right edges, 6 to 9 the top-left, top-right,
// bottom-left and bottom-right corners, and 1 the inside. Corners reach further in than edges:
// (11, 11) is still 6, while (150, 6) is 1. At width 300 the right edge starts at 295.
const HitCase kHits[] = {
    {5, 5, 300, 200, 6},      {5, 50, 300, 200, 3},     {10, 100, 300, 200, 1},   {295, 195, 300, 200, 9},
    {5, 195, 300, 200, 8},    {295, 5, 300, 200, 7},    {150, 2, 300, 200, 2},    {150, 198, 300, 200, 4},
    {298, 100, 300, 200, 5},  {11, 11, 300, 200, 6},    {12, 12, 300, 200, 1},    {5, 10, 300, 20, 6},
    {294, 100, 300, 200, 1},  {295, 100, 300, 200, 5},  {150, 6, 300, 200, 1},    {150, 194, 300, 200, 1},
    {150, 195, 300, 200, 4},
};

using FrameHitTest = kittest::KitTest;

TEST_F(FrameHitTest, ZonesOfBothBases) {
  for (const HitCase& c : kHits) {
    FrameWindow window(nullptr, Qt::FramelessWindowHint);
    window.resize(c.w, c.h);
    CRoundRadiusWnd panel(nullptr, Qt::FramelessWindowHint);
    panel.resize(c.w, c.h);
    EXPECT_EQ(window.HitTest(c.x, c.y), c.code) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
    EXPECT_EQ(panel.HitTest(c.x, c.y), c.code) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
  }
}

TEST_F(FrameHitTest, DefaultsAfterConstruction) {
  FrameWindow window(nullptr, Qt::FramelessWindowHint);
  EXPECT_EQ(window.GetRadius(), 3);
  EXPECT_TRUE(window.hasMouseTracking());
  EXPECT_FALSE(window.isModal());
  EXPECT_TRUE(window.windowIcon().pixmap(16, 16).isNull());  // its icon path is not in the resources
  CRoundRadiusWnd panel;
  EXPECT_EQ(panel.GetRadius(), 5);
  EXPECT_TRUE(panel.hasMouseTracking());
  // Unlike the window, the panel ignores drags until SetMoveResizeEnabled(true) is called.
  EXPECT_FALSE(panel.IsMoveResizeEnabled());
}

// A shown frameless window at (100, 100) sized 300 x 200.
class FrameDrag : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    window = new FrameWindow(nullptr, Qt::FramelessWindowHint);
    window->setGeometry(100, 100, 300, 200);
    kittest::ShowAndWait(window);
    // The expected rectangles below assume that no window frame is added and that the platform
    // honoured the position.
    ASSERT_EQ(window->frameGeometry(), QRect(100, 100, 300, 200));
  }
  void TearDown() override {
    delete window;
    KitTest::TearDown();
  }

  // Left press at `at`, move by `delta` with the left button held, release.
  void Drag(QPoint at, QPoint delta) {
    // Taken before the press, because the mapping changes as soon as the window moves.
    const QPoint global = window->mapToGlobal(at);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    MouseMove(window, at + delta, global + delta, Qt::LeftButton);
    // Read while the button is still held, since the release puts the arrow back.
    lastCursor = window->cursor().shape();
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(global + delta));
  }

  FrameWindow* window = nullptr;
  Qt::CursorShape lastCursor = Qt::ArrowCursor;
};

TEST_F(FrameDrag, CaptionDragMovesWindow) {
  Drag(QPoint(150, 100), QPoint(30, -20));
  EXPECT_EQ(window->frameGeometry(), QRect(130, 80, 300, 200));
  EXPECT_EQ(lastCursor, Qt::ArrowCursor);
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FrameDrag, SeveralMovesFollowPressPoint) {
  const QPoint at(150, 100);
  const QPoint global = window->mapToGlobal(at);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
  MouseMove(window, at, global + QPoint(10, 10), Qt::LeftButton);
  // Distance counts from the press, not from the move before: the window ends at (100 + 40, 100 +
  // 5), whereas adding both moves would give (150, 115).
  MouseMove(window, at, global + QPoint(40, 5), Qt::LeftButton);
  EXPECT_EQ(window->pos(), QPoint(140, 105));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
  // After the release moves do not drag any more.
  MouseMove(window, at, global + QPoint(90, 90), Qt::LeftButton);
  EXPECT_EQ(window->pos(), QPoint(140, 105));
}

struct ResizeCase {
  const char* zone;
  QPoint press;
  QPoint delta;
  QSize minimum;
  QRect expected;
  Qt::CursorShape cursor;
};

// The opposite edge stays fixed. Top-left by (10, 20) gives left 110, top 120 and size 290 x 180.
// With a minimum width of 280, dragging the left edge by 50 stops at 400 - 280 = 120 instead of
// 150. Single edges ignore the other axis, so the 7 in "left" changes nothing.
const ResizeCase kResizes[] = {
    {"top-left", {5, 5}, {10, 20}, {0, 0}, {110, 120, 290, 180}, Qt::SizeFDiagCursor},
    {"top-right", {295, 5}, {10, 20}, {0, 0}, {100, 120, 310, 180}, Qt::SizeBDiagCursor},
    {"bottom-left", {5, 195}, {10, 20}, {0, 0}, {110, 100, 290, 220}, Qt::SizeBDiagCursor},
    {"bottom-right", {295, 195}, {10, 20}, {0, 0}, {100, 100, 310, 220}, Qt::SizeFDiagCursor},
    {"left", {2, 100}, {-10, 7}, {0, 0}, {90, 100, 310, 200}, Qt::SizeHorCursor},
    {"right", {298, 100}, {15, 7}, {0, 0}, {100, 100, 315, 200}, Qt::SizeHorCursor},
    {"top", {150, 2}, {7, -10}, {0, 0}, {100, 90, 300, 210}, Qt::SizeVerCursor},
    {"bottom", {150, 198}, {7, 12}, {0, 0}, {100, 100, 300, 212}, Qt::SizeVerCursor},
    // Minimum sizes: the edge that is not dragged stays where it was.
    {"left min", {2, 100}, {50, 0}, {280, 0}, {120, 100, 280, 200}, Qt::SizeHorCursor},
    {"top min", {150, 2}, {0, 50}, {0, 180}, {100, 120, 300, 180}, Qt::SizeVerCursor},
    {"top-left min", {5, 5}, {50, 50}, {280, 180}, {120, 120, 280, 180}, Qt::SizeFDiagCursor},
    {"top-right min", {295, 5}, {-50, 50}, {280, 180}, {100, 120, 280, 180}, Qt::SizeBDiagCursor},
    {"bottom-left min", {5, 195}, {50, -50}, {280, 180}, {120, 100, 280, 180}, Qt::SizeBDiagCursor},
    {"right min", {298, 100}, {-50, 0}, {280, 0}, {100, 100, 280, 200}, Qt::SizeHorCursor},
    {"bottom min", {150, 198}, {0, -50}, {0, 180}, {100, 100, 300, 180}, Qt::SizeVerCursor},
    {"bottom-right min", {295, 195}, {-50, -50}, {280, 180}, {100, 100, 280, 180}, Qt::SizeFDiagCursor},
};

TEST_F(FrameDrag, EdgesAndCornersResize) {
  for (const ResizeCase& c : kResizes) {
    // The window is reused between cases. Setting a minimum can itself enlarge it, so the geometry
    // is restored afterwards.
    window->setMinimumSize(c.minimum);
    window->setGeometry(100, 100, 300, 200);
    Drag(c.press, c.delta);
    EXPECT_EQ(window->frameGeometry(), c.expected) << c.zone;
    EXPECT_EQ(lastCursor, c.cursor) << c.zone;
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor) << c.zone;
  }
}

TEST_F(FrameDrag, MaximisedWindowDoesNotMoveByCaption) {
  window->showMaximized();
  ASSERT_TRUE(window->isMaximized());
  const QRect before = window->frameGeometry();
  Drag(QPoint(150, 100), QPoint(30, 30));
  EXPECT_EQ(window->frameGeometry(), before);
}

TEST_F(FrameDrag, RightButtonStartsNoDragButItsReleaseResetsCursor) {
  // Planted by hand, because the cursor would otherwise be the arrow already and the reset could
  // not be seen.
  window->setCursor(Qt::SizeVerCursor);
  const QPoint at(2, 100);
  QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
  MouseMove(window, at + QPoint(40, 0), window->mapToGlobal(at) + QPoint(40, 0), Qt::RightButton);
  EXPECT_EQ(window->frameGeometry(), QRect(100, 100, 300, 200));
  QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FrameDrag, HoverShowsZoneCursor) {
  MouseMove(window, QPoint(298, 100));
  EXPECT_EQ(window->cursor().shape(), Qt::SizeHorCursor);
  MouseMove(window, QPoint(295, 195));
  EXPECT_EQ(window->cursor().shape(), Qt::SizeFDiagCursor);
  MouseMove(window, QPoint(150, 100));
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FrameDrag, RoundedMaskFollowsResize) {
  window->SetRadius(8);
  window->resize(200, 100);
  const QRegion mask = window->mask();
  // An empty QRegion contains no point, so the four corner checks would pass without any mask.
  ASSERT_FALSE(mask.isEmpty());
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  // With the arc centred near (8, 8), (1, 1) is about 9.9 away and cut off, while (5, 5) is about
  // 4.2 away and kept.
  EXPECT_FALSE(mask.contains(QPoint(1, 1)));
  EXPECT_FALSE(mask.contains(QPoint(198, 1)));
  EXPECT_FALSE(mask.contains(QPoint(1, 98)));
  EXPECT_TRUE(mask.contains(QPoint(8, 0)));
  EXPECT_TRUE(mask.contains(QPoint(0, 50)));
  EXPECT_TRUE(mask.contains(QPoint(100, 50)));
  EXPECT_TRUE(mask.contains(QPoint(5, 5)));
  EXPECT_LE(mask.boundingRect().right(), 199);
  EXPECT_LE(mask.boundingRect().bottom(), 99);
}

TEST_F(FrameDrag, RadiusZeroKeepsPreviousMask) {
  window->SetRadius(8);
  window->resize(200, 100);
  const QRegion before = window->mask();
  window->SetRadius(0);
  // Radius 0 makes the resize leave the mask alone rather than clear or rebuild it, so it still
  // has the 200 x 100 shape.
  window->resize(250, 150);
  EXPECT_EQ(window->mask(), before);
}

// A panel inside a shown host window.
class PanelDrag : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    host = new QWidget(nullptr, Qt::FramelessWindowHint);
    host->setGeometry(50, 50, 500, 400);
    panel = new CRoundRadiusWnd(host, Qt::FramelessWindowHint);
    panel->setGeometry(100, 100, 200, 100);
    kittest::ShowAndWait(host);
  }
  void TearDown() override {
    // The host owns the panel and deletes it as its child.
    delete host;
    KitTest::TearDown();
  }

  void Drag(QPoint at, QPoint delta) {
    const QPoint global = panel->mapToGlobal(at);
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, at);
    MouseMove(panel, at + delta, global + delta, Qt::LeftButton);
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, at);
  }

  QWidget* host = nullptr;
  CRoundRadiusWnd* panel = nullptr;
};

TEST_F(PanelDrag, OffByDefaultKeepsPlaceSizeAndCursor) {
  MouseMove(panel, QPoint(198, 50));
  // Checked before the drags, as their release sets a cursor. The attribute shows that hovering
  // set none, which the shape alone could not tell from an inherited arrow.
  EXPECT_FALSE(panel->testAttribute(Qt::WA_SetCursor));
  Drag(QPoint(100, 50), QPoint(30, 20));
  Drag(QPoint(198, 50), QPoint(30, 20));
  EXPECT_EQ(panel->geometry(), QRect(100, 100, 200, 100));
  // The release still sets the arrow.
  EXPECT_EQ(panel->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PanelDrag, EnabledPanelMovesAndResizesInsideParent) {
  panel->SetMoveResizeEnabled(true);
  Drag(QPoint(100, 50), QPoint(30, 20));
  EXPECT_EQ(panel->geometry(), QRect(130, 120, 200, 100));
  // Column 198 of 200 is in the right edge zone, so only the width grows, and the position reached
  // by the first drag stays.
  Drag(QPoint(198, 50), QPoint(20, 0));
  EXPECT_EQ(panel->geometry(), QRect(130, 120, 220, 100));
}

TEST_F(PanelDrag, EnabledPanelMovesEvenWhenHostIsMaximised) {
  // Maximising the host does not stop its panel, unlike a maximised FrameWindow. The expected
  // rectangle is relative to the host, so the host's new size does not matter.
  host->showMaximized();
  panel->SetMoveResizeEnabled(true);
  Drag(QPoint(100, 50), QPoint(10, 10));
  EXPECT_EQ(panel->geometry(), QRect(110, 110, 200, 100));
}

TEST_F(PanelDrag, PanelMaskUsesItsRadius) {
  panel->resize(120, 60);
  const QRegion mask = panel->mask();
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_TRUE(mask.contains(QPoint(60, 30)));
  // No radius is set here, so the default of 5 applies and the top row is kept from column 5.
  EXPECT_TRUE(mask.contains(QPoint(5, 0)));
}

}  // namespace
