#pragma once

#include <QWidget>

#include "WidgetSizer.h"

class CButton2;

// Two-state button: two image buttons on top of each other, of which state
// 0 shows the first and any other state the second. A click does not change
// the state; the owner sets it once the action has had its effect.
class CButton2M2 : public QWidget, public CWidgetSizer<CButton2M2> {
  Q_OBJECT

 public:
  // x and y are not used: the button is placed by its anchors.
  CButton2M2(QWidget* parent, int x, int y, const char* state1Image, const char* state2Image);
  ~CButton2M2() override;

  void SetState(int value);
  int GetState() const { return state; }

  CButton2* GetState1Button() const { return state1Button; }
  CButton2* GetState2Button() const { return state2Button; }

 signals:
  void state1Click();
  void state2Click();
  void mouseIn(bool in);

 public slots:
  void HandleState1Click();
  void HandleState2Click();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  CButton2* state1Button = nullptr;
  CButton2* state2Button = nullptr;
  int state = 0;
};
