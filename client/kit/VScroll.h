#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include "WidgetSizer.h"

// Painted vertical scroll bar with a pixel position over a content height
// (total) and a visible height (page). The thumb is as tall as the page's
// share of the bar, never less than kMinThumb; its top runs over the bar less
// its height, which maps to the whole range of positions. A wheel notch (120
// units) moves QApplication::wheelScrollLines() lines of `step` pixels, a
// wheel giving pixels moves by them.
class CVScroll : public QWidget, public CWidgetSizer<CVScroll> {
  Q_OBJECT

 public:
  static constexpr int kMinThumb = 24;

  // step: a wheel line, in pixels.
  CVScroll(QWidget* parent, int step);
  ~CVScroll() override;

  void SetBackgroundColors(QColor top, QColor bottom);
  void SetThumbColor(QColor color);
  int GetValue() const { return position; }
  int GetTotal() const { return total; }
  int GetPage() const { return page; }
  int GetStep() const { return step; }
  QRect GetThumb() const { return thumb; }

  // The owner's content changed: the position is kept within the new range.
  void SetRange(int total, int page);
  // Moves the position (kept within the range); scroll_change when it moved.
  void SetValue(int value);
  void UpdateThumb();

  // Public so that the owning list can hand its wheel events on.
  void wheelEvent(QWheelEvent* event) override;

 signals:
  void click();
  // The position moved.
  void scroll_change();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The pixels the thumb's top can travel, and the positions they map to.
  int Track() const;
  int Range() const;

  int step = 10;
  QColor topColor{255, 255, 255};
  QColor bottomColor{255, 255, 255};
  QColor thumbColor{157, 167, 176};
  int position = 0;
  int total = 1;
  int page = 1;
  QRect thumb;
  // Where the hand holds the thumb, from the thumb's top.
  int grabY = 0;
  bool dragging = false;
  // A wheel's turn not yet moved, in 120ths of a pixel.
  qint64 wheelRest = 0;
};
