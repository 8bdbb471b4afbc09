#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "kit/Button1.h"

class CVideoRenderWnd;

// Places video tiles inside the widget that holds them, through each tile's
// anchors, so that they follow the holder when it is resized. A layout keeps
// the tiles in the order they were added and knows the centre tile; it is
// not a widget, has no parent and never creates or deletes a tile. A double
// click on a tile that is not the centre makes it the centre. Every layout
// pass, whatever asked for it (a size, a tile, a page, a new centre), ends
// with laidOut. GUI thread only.
class CVideoLayoutFormatBase : public QObject {
  Q_OBJECT

 public:
  CVideoLayoutFormatBase();
  CVideoLayoutFormatBase(int width, int height);
  ~CVideoLayoutFormatBase() override;

  // Appends the tile; the id is not stored (the tile's own id counts).
  virtual void AddVideo(const QString& id, CVideoRenderWnd* tile);
  // Removes the first tile with that id. When the id names the centre, the
  // first remaining tile becomes the centre (none when the list empties).
  // Does not lay out.
  virtual void RemoveVideo(const QString& id);
  // Does not lay out.
  virtual void SetCenterVideo(CVideoRenderWnd* tile);
  // The first tile with that id; nothing when there is none.
  virtual void SetCenterVideoById(const QString& id);
  // Stores the area and lays out.
  virtual void SetSize(int width, int height);
  // Places the tiles (Arrange), then emits laidOut.
  void UpdateLayout();

  int GetWidth() const { return areaWidth; }
  int GetHeight() const { return areaHeight; }
  QString GetCenterId() const { return centerId; }
  CVideoRenderWnd* GetCenter() const { return center; }
  const QList<CVideoRenderWnd*>& GetVideos() const { return videos; }

 signals:
  // The tiles (and the paging arrows) have their places: what lies where on
  // the holder may have changed.
  void laidOut();

 public slots:
  void ChangeCenterVideo();

 protected:
  // Places every tile for the present area, centre and page.
  virtual void Arrange() = 0;
  // Sets the tile's anchors and places it.
  static void Anchor(CVideoRenderWnd* tile, int left, int top, int right, int bottom, int width, int height);

  int areaWidth = 0;
  int areaHeight = 0;
  QString centerId;
  CVideoRenderWnd* center = nullptr;
  QList<CVideoRenderWnd*> videos;
};

// Every tile in a grid of equal cells: columns are the truncated square
// root of the count plus one (one column for 0 or 1 tile), rows as needed.
// A full-screen tile keeps its cell number but is left where it is.
class CVideoOneByOneLayoutFormat : public CVideoLayoutFormatBase {
 public:
  CVideoOneByOneLayoutFormat() = default;
  CVideoOneByOneLayoutFormat(int width, int height) : CVideoLayoutFormatBase(width, height) {}

  // Columns and rows of the grid for n tiles.
  static void GridOf(int n, int* columns, int* rows);

 protected:
  void Arrange() override;
};

// One large centre tile under a strip of 200 x 105 thumbnails, paged with a
// left and a right arrow when the strip cannot hold them all.
class CVideoOneCenterLayoutFormat : public CVideoLayoutFormatBase {
  Q_OBJECT

 public:
  static constexpr int kThumbWidth = 200;
  static constexpr int kThumbHeight = 105;
  static constexpr int kThumbStep = 210;
  static constexpr int kStripMargin = 100;
  static constexpr int kThumbTop = 5;
  static constexpr int kStripHeight = 115;

  CVideoOneCenterLayoutFormat();
  CVideoOneCenterLayoutFormat(int width, int height);
  ~CVideoOneCenterLayoutFormat() override;

  void SetCenterVideo(CVideoRenderWnd* tile) override;

  // a / b, plus 1 when a remainder is left.
  static int DivideRoundUp(int a, int b);

  int GetCurrentPage() const { return currentPage; }
  int GetPageCount() const { return pageCount; }
  CButton1* GetLeftArrow() const { return leftArrow; }
  CButton1* GetRightArrow() const { return rightArrow; }

 public slots:
  void RightPage();
  void LeftPage();

 protected:
  void Arrange() override;

 private:
  void MakeArrows();

  QPointer<CButton1> rightArrow;
  QPointer<CButton1> leftArrow;
  int currentPage = 1;
  int pageCount = 0;
};
