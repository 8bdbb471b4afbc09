#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "RoundRadiusWnd.h"
#include "WidgetSizer.h"

// Rounded text button filled with one colour while enabled and another
// while disabled. A disabled widget gets no mouse events, so it never
// emits click().
class CTextButton1Disable : public CRoundRadiusWnd, public CWidgetSizer<CTextButton1Disable> {
  Q_OBJECT

 public:
  // x and y are not used: the button is placed by its anchors.
  CTextButton1Disable(QWidget* parent, int x, int y, QColor enabledColor, QColor disabledColor, QString text);
  ~CTextButton1Disable() override;

  void SetTextStyle(QColor color, int pixelSize, QString family, bool bold);
  QString GetText() const { return text; }

 signals:
  void click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

  QColor enabledColor;
  QColor disabledColor;
  QString text;
  QColor textColor{255, 255, 255};
  QFont font;
};
