#pragma once

#include "ImageButton.h"

// The toolbar's chat button: a two-frame image button that paints the
// number of unread messages as a badge at its top right.
class CChatButton : public CButton2 {
  Q_OBJECT

 public:
  CChatButton(QWidget* parent, int x, int y, const char* imagePath);
  ~CChatButton() override;

  void SetCount(int value);
  void AddCount(int value);
  int GetCount() const { return count; }

 protected:
  void paintEvent(QPaintEvent* event) override;

  int count = 0;
};
