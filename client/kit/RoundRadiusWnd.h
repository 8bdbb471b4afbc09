#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

class QPainter;

// Rounded panel: the frameless window's mask and outline on a plain widget.
// Moving and resizing by the mouse are off unless switched on.
class CRoundRadiusWnd : public QWidget {
  Q_OBJECT

 public:
  explicit CRoundRadiusWnd(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~CRoundRadiusWnd() override;

  void SetRadius(int radius);
  int GetRadius() const { return radius; }
  void SetMoveResizeEnabled(bool enabled);
  bool IsMoveResizeEnabled() const { return moveResizeEnabled; }

  // Hit code (1 caption, 2..9 edges and corners) of a point in own coordinates.
  virtual int HitTest(int x, int y);

  // Rounded outline with the painter's current pen.
  void DrawBorder(QPainter* painter);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  int dragMode = 0;
  QPoint pressPos;
  QRect pressGeometry;
  int radius = 5;
  bool moveResizeEnabled = false;
};
