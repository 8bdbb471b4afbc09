#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

#include "WidgetSizer.h"

// Plain image button: draws its picture at its own size and emits click()
// when the left button is released inside it.
class CButton1 : public QWidget, public CWidgetSizer<CButton1> {
  Q_OBJECT

 public:
  // The button takes the picture's size at (x, y).
  CButton1(QWidget* parent, int x, int y, const char* imagePath);
  ~CButton1() override;

  int GetImageIndex() const { return imageIndex; }

 signals:
  void click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

  std::vector<QImage> images;
  int imageIndex = 0;
};
