#pragma once

#include <QWidget>

#include "WidgetSizer.h"

class QImage;

// Button drawn from one picture holding `frames` equally wide frames side by
// side: frame 0 normal, 1 hover or focus, `pressedFrame` while pressed.
class CStripButton : public QWidget {
  Q_OBJECT

 public:
  ~CStripButton() override;

  int GetState() const { return state; }

 signals:
  void click();

 protected:
  CStripButton(QWidget* parent, int x, int y, const char* imagePath, int frameCount, int pressed);

  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  void SetState(int s);

  QImage* image = nullptr;
  int state = 0;

 private:
  const int frames;
  const int pressedFrame;
};

// Image button with two frames side by side in one picture: 0 normal, 1 active.
class CButton2 : public CStripButton, public CWidgetSizer<CButton2> {
  Q_OBJECT

 public:
  CButton2(QWidget* parent, int x, int y, const char* imagePath);
  ~CButton2() override;

 signals:
  void mouseIn(bool in);

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

// Image button with three frames side by side: 0 normal, 1 hover, 2 pressed.
class CButton3 : public CStripButton, public CWidgetSizer<CButton3> {
  Q_OBJECT

 public:
  CButton3(QWidget* parent, int x, int y, const char* imagePath);
  ~CButton3() override;
};
