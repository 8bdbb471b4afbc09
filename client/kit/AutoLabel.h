#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRect>
#include <QString>
#include <QWidget>

#include "WidgetSizer.h"

// Painted word-wrapping label. A paint either draws the text or, when the
// height the text needs has changed, reports the new text box with
// labelResize and leaves the resizing to its owner.
class CAutoLabel : public QWidget, public CWidgetSizer<CAutoLabel> {
  Q_OBJECT

 public:
  CAutoLabel(QWidget* parent, QString text, int id, QColor background);
  ~CAutoLabel() override;

  void SetMaxWidth(int width);
  int GetMaxWidth() const { return maxWidth; }
  void SetFont(QFont f);
  void SetPen(QPen p);
  QFont GetFont() const { return textFont; }
  QPen GetPen() const { return pen; }
  // The text box last worked out: (0, 0, textWidth, textHeight).
  QRect GetTextRect() const { return QRect(0, 0, textWidth, textHeight); }
  QString GetText() const { return text; }
  int GetId() const { return id; }

 signals:
  void labelResize(int id, QRect rect);

 protected:
  void InitStyle();
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

  int id = 0;
  QRect backgroundRect;
  QColor backgroundColor;
  QPen pen;
  QFont textFont;
  QString text;
  int textWidth = 0;
  int textHeight = 0;
  int maxWidth = 0;
};
