/*
 * Holds two image buttons in one widget and shows one of them according to the state. Each child's
 * click is passed on as the widget's own signal, so owners need not connect to the children.
 */
#include "Button2M2.h"

#include "ImageButton.h"

CButton2M2::CButton2M2(QWidget* parent, int, int, const char* state1Image, const char* state2Image)
    : QWidget(parent) {
  state1Button = new CButton2(this, 0, 0, state1Image);
  state1Button->SetPos(0, 0, 0, 0, -1, -1);
  state2Button = new CButton2(this, 0, 0, state2Image);
  state2Button->SetPos(0, 0, 0, 0, -1, -1);
  // Comes after both buttons are created, because SetState uses both pointers.
  SetState(0);
  connect(state1Button, &CButton2::click, this, &CButton2M2::HandleState1Click);
  connect(state2Button, &CButton2::click, this, &CButton2M2::HandleState2Click);
}

CButton2M2::~CButton2M2() = default;

void CButton2M2::SetState(int value) {
  state = value;
  state1Button->setVisible(value == 0);
  state2Button->setVisible(value != 0);
}

void CButton2M2::HandleState1Click() { emit state1Click(); }

void CButton2M2::HandleState2Click() { emit state2Click(); }

void CButton2M2::enterEvent(QEvent*) { emit mouseIn(true); }

void CButton2M2::leaveEvent(QEvent*) { emit mouseIn(false); }

void CButton2M2::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The hidden button is placed too, so that it is already right when SetState shows it.
  state1Button->UpdatePos();
  state2Button->UpdatePos();
}
