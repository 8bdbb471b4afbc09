#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "RoundRadiusWnd.h"
#include "WidgetSizer.h"

// Flat text button: a filled rectangle with centred text that emits click()
// when the left button is released over it. No hover, pressed or disabled
// look; a disabled button gets no mouse events and so never clicks.
class CTextButton1 : public CRoundRadiusWnd, public CWidgetSizer<CTextButton1> {
  Q_OBJECT

 public:
  // x and y are not used: the button is placed by its anchors.
  CTextButton1(QWidget* parent, int x, int y, QColor background, QString text);
  ~CTextButton1() override;

  void SetTextStyle(QColor color, int pixelSize, QString family, bool bold);
  QString GetText() const { return text; }
  QColor GetBackground() const { return background; }
  QColor GetTextColor() const { return textColor; }
  QFont GetFont() const { return font; }

 signals:
  void click();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  QColor background;
  QString text;
  QColor textColor;  // invalid until SetTextStyle
  QFont font;
};
