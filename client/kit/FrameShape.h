#pragma once

#include <QBitmap>
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <Qt>

class QMouseEvent;
class QPainter;
class QResizeEvent;

// Geometry and mouse handling shared by the frameless window and the rounded panel.
namespace kitframe {

// Hit codes of a point in a frameless window.
enum HitCode {
  kHitNone = 0,
  kHitCaption = 1,
  kHitTop = 2,
  kHitLeft = 3,
  kHitBottom = 4,
  kHitRight = 5,
  kHitTopLeft = 6,
  kHitTopRight = 7,
  kHitBottomLeft = 8,
  kHitBottomRight = 9,
};

// Zone of (x, y) in a widget of width w and height h.
int HitZone(int w, int h, int x, int y);

Qt::CursorShape CursorOf(int hitCode);

// New geometry for an edge or corner drag (codes 2 to 9) of a widget whose
// geometry at the press was g, moved by (dx, dy).
QRect ResizedGeometry(int hitCode, const QRect& g, int dx, int dy, int minW, int minH);

// 1-bit mask with a rounded rectangle of radius r opaque.
QBitmap RoundMask(const QSize& size, int r);

// Rounded outline of a w x h widget with the painter's pen.
void PaintRoundBorder(QPainter* painter, int w, int h, int r);

// A Qt widget class moved by dragging anywhere inside it, resized by its
// edges and corners, with a rounded mask of `radius` (radius 0 leaves the mask as it is).
template <class QtBase>
class FrameBase : public QtBase {
 public:
  void SetRadius(int r) { radius = r; }
  int GetRadius() const { return radius; }

  // Hit code (1 caption, 2..9 edges and corners) of a point in own coordinates.
  virtual int HitTest(int x, int y);

  // Rounded outline with the painter's current pen.
  void DrawBorder(QPainter* painter);

 protected:
  FrameBase(QWidget* parent, Qt::WindowFlags flags, int initialRadius);

  // Whether the left button moves and resizes at all.
  virtual bool DragEnabled() const { return true; }
  // Whether a caption drag moves the widget at this moment.
  virtual bool CaptionMovable() const { return true; }

  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  int dragMode = 0;
  QPoint pressPos;
  QRect pressGeometry;
  int radius = 0;
};

extern template class FrameBase<QDialog>;
extern template class FrameBase<QWidget>;

}  // namespace kitframe
