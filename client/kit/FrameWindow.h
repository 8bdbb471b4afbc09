#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>

class QPainter;

// Frameless dialog: moved by dragging anywhere inside it, resized by its
// edges and corners, with a rounded window mask.
class FrameWindow : public QDialog {
  Q_OBJECT

 public:
  explicit FrameWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~FrameWindow() override;

  void SetRadius(int radius);
  int GetRadius() const { return radius; }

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
  int radius = 3;
};
