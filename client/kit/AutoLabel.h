#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "WidgetSizer.h"

// Painted word-wrapping label. The text is cut into lines as WrapTextLines
// does (at words where a word fits, hard line breaks kept), and those very
// lines are counted and drawn, one per line height. The box the lines need
// (GetTextRect) is worked out without painting, so that the owner sizes the
// label before it is shown; a paint only draws. With a line limit the lines
// past it are left out and the last one shown ends in an ellipsis.
class CAutoLabel : public QWidget, public CWidgetSizer<CAutoLabel> {
  Q_OBJECT

 public:
  CAutoLabel(QWidget* parent, QString text, int id, QColor background);
  ~CAutoLabel() override;

  void SetMaxWidth(int width);
  int GetMaxWidth() const { return maxWidth; }
  // At most this many lines are shown; 0 (the default) shows them all.
  void SetMaxLines(int lines);
  int GetMaxLines() const { return maxLines; }
  // The lines as the label draws them at its current wrap width.
  QStringList GetLines();
  // The height of one drawn line.
  int GetLineHeight() const;
  void SetFont(QFont f);
  void SetPen(QPen p);
  QFont GetFont() const { return textFont; }
  QPen GetPen() const { return pen; }
  // The box the lines need at the current wrap width: (0, 0, widest line
  // (at most the wrap width), lines * line height).
  QRect GetTextRect();
  QString GetText() const { return text; }
  int GetId() const { return id; }

 protected:
  void InitStyle();
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  // Works the lines out again when the text, font or widths changed.
  void Layout();

  int id = 0;
  QRect backgroundRect;
  QColor backgroundColor;
  QPen pen;
  QFont textFont;
  QString text;
  int textWidth = 0;
  int textHeight = 0;
  int maxWidth = 0;
  int maxLines = 0;

 private:
  // The lines for the key they were made for.
  QStringList lines;
  bool laidOut = false;
  QString laidText;
  QFont laidFont;
  int laidWidth = -1;
  int laidMaxLines = -1;
};
