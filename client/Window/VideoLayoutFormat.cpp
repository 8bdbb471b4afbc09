/*
 * Arranges a room's video tiles inside an area, either as an even grid or as one large tile under
 * a paged strip of thumbnails. The base keeps the tile list and the centre; a new size, a double
 * click or a page turn leads to UpdateLayout, which runs the format's Arrange and then emits
 * laidOut. Adding or removing a tile changes the list without laying it out, so the caller has to
 * start the next layout. Tiles are borrowed: they are never deleted here, and must be removed
 * before they are destroyed.
 */
#include "VideoLayoutFormat.h"

#include <cmath>

#include "Window/VideoRenderWnd.h"
#include "kit/Button1.h"

// ---- CVideoLayoutFormatBase ----

CVideoLayoutFormatBase::CVideoLayoutFormatBase() = default;

CVideoLayoutFormatBase::CVideoLayoutFormatBase(int width, int height) : areaWidth(width), areaHeight(height) {}

CVideoLayoutFormatBase::~CVideoLayoutFormatBase() = default;

// The id argument is not used; later lookups ask the tile for its own id. The unique connection
// keeps one double click from arriving twice if a tile is added again.
void CVideoLayoutFormatBase::AddVideo(const QString&, CVideoRenderWnd* tile) {
  if (!tile) return;
  videos.append(tile);
  connect(tile, &CVideoRenderWnd::doubleClick, this, &CVideoLayoutFormatBase::ChangeCenterVideo,
          Qt::UniqueConnection);
}

// The tile is disconnected before it leaves the list, so its double clicks no longer reach this
// format. If it was the centre, the first remaining tile takes over; with none left, both centre
// members are cleared.
void CVideoLayoutFormatBase::RemoveVideo(const QString& id) {
  for (int i = 0; i < videos.size(); ++i) {
    if (videos[i]->GetId() == id) {
      disconnect(videos[i], nullptr, this, nullptr);
      videos.removeAt(i);
      break;
    }
  }
  if (videos.isEmpty()) {
    centerId.clear();
    center = nullptr;
  } else if (centerId == id) {
    SetCenterVideo(videos.front());
  }
}

// The id and the pointer have to change together, since the strip layout recognises the centre by
// id and ChangeCenterVideo by pointer.
void CVideoLayoutFormatBase::SetCenterVideo(CVideoRenderWnd* tile) {
  centerId = tile ? tile->GetId() : QString();
  center = tile;
}

void CVideoLayoutFormatBase::SetCenterVideoById(const QString& id) {
  for (CVideoRenderWnd* tile : videos) {
    if (tile->GetId() == id) {
      SetCenterVideo(tile);
      return;
    }
  }
}

void CVideoLayoutFormatBase::SetSize(int width, int height) {
  areaWidth = width;
  areaHeight = height;
  UpdateLayout();
}

// The signal comes last, so receivers find the tiles already arranged.
void CVideoLayoutFormatBase::UpdateLayout() {
  Arrange();
  emit laidOut();
}

// Works only as a slot, as the tile comes from sender(). A double click on the present centre
// changes nothing here; another tile trades roles with it, losing its border and gaining full
// screen.
void CVideoLayoutFormatBase::ChangeCenterVideo() {
  auto* tile = qobject_cast<CVideoRenderWnd*>(sender());
  if (!tile || tile == center || !videos.contains(tile)) return;
  if (center) {
    center->SetBorderVisible(true);
    center->SetFullScreenEnabled(false);
  }
  tile->SetBorderVisible(false);
  tile->SetFullScreenEnabled(true);
  center = tile;
  centerId = tile->GetId();
  UpdateLayout();
}

void CVideoLayoutFormatBase::Anchor(CVideoRenderWnd* tile, int left, int top, int right, int bottom, int width,
                                    int height) {
  tile->SetPos(left, top, right, bottom, width, height);
  tile->UpdatePos();
}

// ---- CVideoOneByOneLayoutFormat ----

void CVideoOneByOneLayoutFormat::GridOf(int n, int* columns, int* rows) {
  // The root is cut to a whole number and one column added, except for 0 and 1 tiles, which get a
  // single column. For 5 tiles the root is 2, giving 3 columns and 2 rows. Columns are thus at
  // least 1 and can be divided by.
  const int s = static_cast<int>(std::sqrt(static_cast<double>(n)));
  *columns = s == n ? 1 : s + 1;
  *rows = n / *columns + (n % *columns != 0 ? 1 : 0);
}

void CVideoOneByOneLayoutFormat::Arrange() {
  const int n = videos.size();
  int columns = 1;
  int rows = 0;
  GridOf(n, &columns, &rows);
  const int cellWidth = areaWidth / columns;
  const int cellHeight = rows == 0 ? 0 : areaHeight / rows;
  for (int i = 0; i < n; ++i) {
    CVideoRenderWnd* tile = videos[i];
    // A full-screen tile is left alone but keeps its index, so the others do not shift into its
    // cell.
    if (tile->IsFullScreen()) continue;
    Anchor(tile, (i % columns) * cellWidth, (i / columns) * cellHeight, -1, -1, cellWidth, cellHeight);
  }
}

// ---- CVideoOneCenterLayoutFormat ----

CVideoOneCenterLayoutFormat::CVideoOneCenterLayoutFormat() { MakeArrows(); }

CVideoOneCenterLayoutFormat::CVideoOneCenterLayoutFormat(int width, int height)
    : CVideoLayoutFormatBase(width, height) {
  MakeArrows();
}

CVideoOneCenterLayoutFormat::~CVideoOneCenterLayoutFormat() {
  // The arrows may have gone with the widget that held them.
  delete rightArrow.data();
  delete leftArrow.data();
}

// The arrows start without a parent and would open as separate windows if shown now, so they stay
// hidden until Arrange puts them beside the centre tile.
void CVideoOneCenterLayoutFormat::MakeArrows() {
  rightArrow = new CButton1(nullptr, -1, -1, ":/vindoro/Resources/image/arrow_right.png");
  leftArrow = new CButton1(nullptr, -1, -1, ":/vindoro/Resources/image/arrow_left.png");
  rightArrow->SetPos(-1, -1, 10, 63, 31, 53);
  leftArrow->SetPos(10, -1, -1, 63, 31, 53);
  rightArrow->hide();
  leftArrow->hide();
  connect(leftArrow.data(), &CButton1::click, this, &CVideoOneCenterLayoutFormat::LeftPage);
  connect(rightArrow.data(), &CButton1::click, this, &CVideoOneCenterLayoutFormat::RightPage);
}

int CVideoOneCenterLayoutFormat::DivideRoundUp(int a, int b) { return a / b + (a % b > 0 ? 1 : 0); }

// The previous centre gets its border back before the new one loses its own; setting the same tile
// again skips that first step.
void CVideoOneCenterLayoutFormat::SetCenterVideo(CVideoRenderWnd* tile) {
  if (center && center != tile) {
    center->SetBorderVisible(true);
    center->SetFullScreenEnabled(false);
  }
  if (tile) {
    tile->SetBorderVisible(false);
    tile->SetFullScreenEnabled(true);
  }
  CVideoLayoutFormatBase::SetCenterVideo(tile);
}

void CVideoOneCenterLayoutFormat::RightPage() {
  if (currentPage < pageCount) {
    ++currentPage;
    UpdateLayout();
  }
}

void CVideoOneCenterLayoutFormat::LeftPage() {
  if (currentPage > 1) {
    --currentPage;
    UpdateLayout();
  }
}

void CVideoOneCenterLayoutFormat::Arrange() {
  const int n = videos.size();
  if (areaWidth == 0 || areaHeight == 0 || n == 0) return;
  const int stripWidth = areaWidth - kStripMargin;
  const int perPage = stripWidth / kThumbStep;
  // An area too narrow for one thumbnail is left as it was, which also keeps the divisions below
  // from dividing by zero.
  if (perPage <= 0) return;
  // The centre takes no place in the strip, hence n - 1. With 4 per page, 9 tiles make 2 pages; if
  // 4 of them leave, one page remains and a current page of 2 falls back to 1. A lone tile gives 0
  // pages, yet the current page stays 1.
  pageCount = DivideRoundUp(n - 1, perPage);
  if (currentPage > pageCount) currentPage = pageCount == 0 ? 1 : pageCount;

  if (center && leftArrow && rightArrow) {
    QWidget* holder = center->GetHomeParent();
    for (CButton1* arrow : {leftArrow.data(), rightArrow.data()}) {
      // Qt hides a widget when its parent changes, so this has to come before the arrows are shown
      // below.
      if (arrow->parentWidget() != holder) arrow->setParent(holder);
      arrow->UpdatePos();
    }
  }
  if (leftArrow) {
    if (currentPage < 2) {
      leftArrow->hide();
    } else {
      leftArrow->show();
      leftArrow->raise();
    }
  }
  if (rightArrow) {
    if (currentPage < pageCount) {
      rightArrow->raise();
      rightArrow->show();
    } else {
      rightArrow->hide();
    }
  }

  int k = 0;
  for (CVideoRenderWnd* tile : videos) {
    if (tile->GetId() == centerId) {
      // A lone tile fills the whole area; otherwise the centre starts beneath the strip. The
      // position is set even in full screen, but applied only outside it.
      tile->SetPos(0, n == 1 ? 0 : kStripHeight, 0, 0, -1, -1);
      if (!tile->IsFullScreen()) {
        tile->lower();
        tile->UpdatePos();
      }
      continue;
    }
    if (tile->IsFullScreen()) {
      // Its place in the strip stays reserved, so the other thumbnails keep their page and
      // position.
      ++k;
      continue;
    }
    const int page = DivideRoundUp(k + 1, perPage);
    if (page == currentPage) {
      tile->show();
      tile->raise();
    } else {
      tile->hide();
    }
    int onPage = perPage;
    if (page == pageCount) {
      // The last page may be partly filled, and a remainder of 0 means it is full. With 7 tiles
      // and 4 per page it holds 2, and those two are centred as a group.
      onPage = (n - 1) % perPage;
      if (onPage == 0) onPage = perPage;
    }
    const int left = (stripWidth - kThumbStep * onPage) / 2 + (k % perPage) * kThumbStep + kStripMargin / 2;
    Anchor(tile, left, kThumbTop, -1, -1, kThumbWidth, kThumbHeight);
    ++k;
  }
}
