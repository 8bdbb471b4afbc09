// The tile layouts: the grid's cells, the centre layout's strip, paging and
// arrows, and how the centre moves on removal and on a double click.
#include <memory>
#include <vector>

#include "Window/VideoLayoutFormat.h"
#include "Window/VideoRenderWnd.h"
#include "Window/VideoShowWnd.h"
#include "client_support.h"

#include <QSignalSpy>

namespace {

// A holder of the area's size with n tiles "t0".."tn-1".
struct Tiles {
  // The tiles are created as children of the holder, so Qt deletes them together with it and the
  // vector merely points at them.
  Tiles(int n, int width, int height) {
    holder.resize(width, height);
    for (int i = 0; i < n; ++i) tiles.push_back(new CVideoRenderWnd(QString("t%1").arg(i), "name", &holder));
  }
  // A tile shown full screen is a window of its own, not the holder's child.
  ~Tiles() {
    // A tile that has left the holder would not be deleted with it, so it is deleted here. The
    // others go when the holder member is destroyed, after this body has run.
    for (CVideoRenderWnd* tile : tiles) {
      if (tile->parentWidget() != &holder) delete tile;
    }
  }
  QWidget holder;
  std::vector<CVideoRenderWnd*> tiles;
};

TEST(GridLayout, ColumnsAndRowsForZeroToTwelveTiles) {
  // Entry n holds the columns and rows for n tiles. No tiles give 1 column and 0 rows, and the
  // grid may be larger than strictly needed: 4 tiles get 3 x 2, and 9 get 4 x 3.
  const int expected[][2] = {{1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 2}, {3, 2},
                             {3, 3}, {3, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}};
  for (int n = 0; n <= 12; ++n) {
    int columns = 0;
    int rows = 0;
    CVideoOneByOneLayoutFormat::GridOf(n, &columns, &rows);
    EXPECT_EQ(columns, expected[n][0]) << n << " tiles";
    EXPECT_EQ(rows, expected[n][1]) << n << " tiles";
  }
}

TEST(GridLayout, FourTilesInNineHundredBySixHundred) {
  Tiles t(4, 900, 600);
  CVideoOneByOneLayoutFormat grid;
  for (CVideoRenderWnd* tile : t.tiles) grid.AddVideo(tile->GetId(), tile);
  grid.SetSize(900, 600);
  // Four tiles make 3 columns and 2 rows, so a cell is 900 / 3 = 300 wide and 600 / 2 = 300 high.
  // Cells fill row by row, which puts the fourth tile at the start of the second row.
  const QRect cells[] = {{0, 0, 300, 300}, {300, 0, 300, 300}, {600, 0, 300, 300}, {0, 300, 300, 300}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.tiles[i]->geometry(), cells[i]) << i;
}

TEST(GridLayout, AFullScreenTileKeepsItsCellEmpty) {
  Tiles t(3, 800, 600);
  CVideoOneByOneLayoutFormat grid;
  for (CVideoRenderWnd* tile : t.tiles) grid.AddVideo(tile->GetId(), tile);
  // Full screen is allowed first, so that the double click below takes the tile out of the holder.
  t.tiles[1]->SetFullScreenEnabled(true);
  QTest::mouseDClick(t.tiles[1]->GetShowWnd(), Qt::LeftButton);
  ASSERT_TRUE(t.tiles[1]->IsFullScreen());
  // Read after the tile has gone full screen: the layout pass that follows must leave exactly this
  // geometry alone.
  const QRect away = t.tiles[1]->geometry();
  grid.SetSize(800, 600);
  // 2 x 2 cells of 400 x 300: positions 0 and 2, position 1 stays empty.
  EXPECT_EQ(t.tiles[0]->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(t.tiles[2]->geometry(), QRect(0, 300, 400, 300));
  EXPECT_EQ(t.tiles[1]->geometry(), away);
  EXPECT_EQ(t.tiles[1]->parentWidget(), nullptr);
}

TEST(CentreLayout, TheThousandBySevenHundredExample) {
  Tiles t(3, 1000, 700);
  CVideoOneCenterLayoutFormat layout;
  layout.SetCenterVideo(t.tiles[0]);
  for (CVideoRenderWnd* tile : t.tiles) layout.AddVideo(tile->GetId(), tile);
  layout.SetSize(1000, 700);
  EXPECT_EQ(layout.GetPageCount(), 1);
  // The strip takes the top 115, which leaves 700 - 115 = 585 for the centre.
  EXPECT_EQ(t.tiles[0]->geometry(), QRect(0, 115, 1000, 585));
  // Each thumbnail takes 210 of the strip, 200 for itself and 10 for the gap. Two take 420, so the
  // row starts at (1000 - 420) / 2 = 290 and the second thumbnail at 290 + 210 = 500.
  EXPECT_EQ(t.tiles[1]->geometry(), QRect(290, 5, 200, 105));
  EXPECT_EQ(t.tiles[2]->geometry(), QRect(500, 5, 200, 105));
  EXPECT_TRUE(layout.GetLeftArrow()->isHidden());
  EXPECT_TRUE(layout.GetRightArrow()->isHidden());
  EXPECT_EQ(layout.GetLeftArrow()->parentWidget(), &t.holder);
  // The centre has no border and may go full screen; thumbnails the opposite.
  EXPECT_FALSE(t.tiles[0]->IsBorderVisible());
  EXPECT_TRUE(t.tiles[0]->IsFullScreenEnabled());
  EXPECT_TRUE(t.tiles[1]->IsBorderVisible());
  EXPECT_FALSE(t.tiles[1]->IsFullScreenEnabled());
}

TEST(CentreLayout, OneTileFillsTheArea) {
  Tiles t(1, 640, 480);
  // The size comes in through the constructor here, so UpdateLayout is called for the pass that
  // SetSize sets off in the other tests.
  CVideoOneCenterLayoutFormat layout(640, 480);
  layout.SetCenterVideo(t.tiles[0]);
  layout.AddVideo("t0", t.tiles[0]);
  layout.UpdateLayout();
  // Without thumbnails there is no strip, and the centre starts at the top instead of at 115.
  EXPECT_EQ(t.tiles[0]->geometry(), QRect(0, 0, 640, 480));
}

TEST(CentreLayout, WidthFourHundredPagesOneThumbnailAtATime) {
  Tiles t(3, 400, 600);
  // isVisible is true only when the parents are shown too, so the holder has to be shown for the
  // checks of tiles and arrows below.
  t.holder.show();
  CVideoOneCenterLayoutFormat layout;
  layout.SetCenterVideo(t.tiles[0]);
  for (CVideoRenderWnd* tile : t.tiles) layout.AddVideo(tile->GetId(), tile);
  layout.SetSize(400, 600);
  // 300 / 210: one per page, two pages.
  EXPECT_EQ(layout.GetPageCount(), 2);
  EXPECT_EQ(layout.GetCurrentPage(), 1);
  EXPECT_TRUE(t.tiles[1]->isVisible());
  EXPECT_FALSE(t.tiles[2]->isVisible());
  // One thumbnail on the page is centred by the same sum: (400 - 210) / 2 = 95.
  EXPECT_EQ(t.tiles[1]->geometry(), QRect(95, 5, 200, 105));
  EXPECT_FALSE(layout.GetLeftArrow()->isVisible());
  EXPECT_TRUE(layout.GetRightArrow()->isVisible());
  // The arrow, 31 x 53, ends 10 short of the right edge and 63 short of the bottom, which puts it
  // at (359, 484).
  EXPECT_EQ(layout.GetRightArrow()->geometry(), QRect(400 - 10 - 31, 600 - 63 - 53, 31, 53));

  clienttest::Click(layout.GetRightArrow());
  EXPECT_EQ(layout.GetCurrentPage(), 2);
  EXPECT_FALSE(t.tiles[1]->isVisible());
  EXPECT_TRUE(t.tiles[2]->isVisible());
  EXPECT_EQ(t.tiles[2]->geometry(), QRect(95, 5, 200, 105));
  EXPECT_TRUE(layout.GetLeftArrow()->isVisible());
  EXPECT_FALSE(layout.GetRightArrow()->isVisible());
  // Past the last page nothing moves.
  layout.RightPage();
  EXPECT_EQ(layout.GetCurrentPage(), 2);

  clienttest::Click(layout.GetLeftArrow());
  EXPECT_EQ(layout.GetCurrentPage(), 1);
  // A shrinking list pulls the page back.
  layout.RightPage();
  // This leaves t1 as the one thumbnail and so a single page, while the layout still stands on
  // page 2. The next pass has to bring it back to 1, or t1 would stay hidden.
  layout.RemoveVideo("t2");
  layout.UpdateLayout();
  EXPECT_EQ(layout.GetCurrentPage(), 1);
  EXPECT_FALSE(layout.GetRightArrow()->isVisible());
}

TEST(CentreLayout, WidthThreeHundredPlacesNothing) {
  Tiles t(2, 300, 600);
  const QRect before = t.tiles[1]->geometry();
  CVideoOneCenterLayoutFormat layout;
  layout.SetCenterVideo(t.tiles[0]);
  for (CVideoRenderWnd* tile : t.tiles) layout.AddVideo(tile->GetId(), tile);
  // At 400 wide, 300 is left for thumbnails; at 300 it is 200, less than the 210 one of them
  // needs. None fits on a page, so there are 0 pages and the thumbnail keeps its old place.
  layout.SetSize(300, 600);
  EXPECT_EQ(t.tiles[1]->geometry(), before);
  EXPECT_EQ(layout.GetPageCount(), 0);
}

TEST(CentreLayout, RemovingTheCentreMakesTheFirstRemainingTileTheCentre) {
  Tiles t(3, 1000, 700);
  CVideoOneCenterLayoutFormat layout;
  for (CVideoRenderWnd* tile : t.tiles) layout.AddVideo(tile->GetId(), tile);
  // The centre is chosen after the tiles were added here, the other way round from the tests
  // above; both orders have to work.
  layout.SetCenterVideo(t.tiles[1]);
  layout.RemoveVideo("t1");
  // Before any layout pass.
  EXPECT_EQ(layout.GetCenterId(), "t0");
  EXPECT_EQ(layout.GetCenter(), t.tiles[0]);
  // The role changes as a whole: along with the id, the new centre loses its border and may go
  // full screen.
  EXPECT_FALSE(t.tiles[0]->IsBorderVisible());
  EXPECT_TRUE(t.tiles[0]->IsFullScreenEnabled());
  // An unknown id removes nothing; the last tile's removal leaves no centre.
  layout.RemoveVideo("nobody");
  EXPECT_EQ(layout.GetVideos().size(), 2);
  layout.RemoveVideo("t0");
  layout.RemoveVideo("t2");
  EXPECT_TRUE(layout.GetCenterId().isEmpty());
  EXPECT_EQ(layout.GetCenter(), nullptr);
}

TEST(CentreLayout, ADoubleClickedThumbnailBecomesTheCentre) {
  Tiles t(3, 1000, 700);
  CVideoOneCenterLayoutFormat layout;
  layout.SetCenterVideo(t.tiles[0]);
  for (CVideoRenderWnd* tile : t.tiles) layout.AddVideo(tile->GetId(), tile);
  layout.SetSize(1000, 700);
  // The spy has to be connected before the double click, as it records only signals sent after
  // that.
  QSignalSpy doubleClicks(t.tiles[2], &CVideoRenderWnd::doubleClick);
  QTest::mouseDClick(t.tiles[2]->GetShowWnd(), Qt::LeftButton);
  EXPECT_EQ(doubleClicks.count(), 1);
  EXPECT_EQ(layout.GetCenterId(), "t2");
  // The two tiles change roles: t2 takes the centre's area, and t0 joins the strip in the first
  // place, ahead of t1, in the order in which the tiles were added.
  EXPECT_EQ(t.tiles[2]->geometry(), QRect(0, 115, 1000, 585));
  EXPECT_EQ(t.tiles[0]->geometry(), QRect(290, 5, 200, 105));
  EXPECT_TRUE(t.tiles[0]->IsBorderVisible());
  EXPECT_FALSE(t.tiles[0]->IsFullScreenEnabled());
  EXPECT_FALSE(t.tiles[2]->IsBorderVisible());
  // A thumbnail made the centre does not go full screen on that double click.
  EXPECT_FALSE(t.tiles[2]->IsFullScreen());
  // Called without a sender nothing changes.
  layout.ChangeCenterVideo();
  EXPECT_EQ(layout.GetCenterId(), "t2");
}

}  // namespace
