#pragma once

#include <QBitmap>
#include <QRect>
#include <QSize>
#include <Qt>

class QPainter;

// Geometry shared by the frameless window and the rounded panel.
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

}  // namespace kitframe
