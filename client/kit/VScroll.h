#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include "WidgetSizer.h"

// Painted vertical scroll bar with a pixel position over a content height
// (total) and a visible height (page).
class CVScroll : public QWidget, public CWidgetSizer<CVScroll> {
  Q_OBJECT

 public:
  CVScroll(QWidget* parent, int step);
  ~CVScroll() override;

  void SetBackgroundColors(QColor top, QColor bottom);
  void SetThumbColor(QColor color);
  int GetValue() const { return position; }
  int GetTotal() const { return total; }
  int GetPage() const { return page; }
  int GetStep() const { return step; }
  QRect GetThumb() const { return thumb; }

  // Mode 0 moves the position to the top, 1 to the end, others keep it.
  void SetRange(int total, int page, int mode);
  void SetValue(int value);
  void UpdateThumb();

  // Public so that the owning list can hand its wheel events on.
  void wheelEvent(QWheelEvent* event) override;

 signals:
  void click();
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
  void RepaintOwner();

  int step = 10;
  QColor topColor{255, 255, 255};
  QColor bottomColor{255, 255, 255};
  QColor thumbColor{157, 167, 176};
  int position = 0;
  int total = 1;
  int page = 1;
  QRect thumb;
  int pressY = 0;
  int lastY = 0;
  bool dragging = false;
};
