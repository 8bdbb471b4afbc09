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
// lines are counted and drawn, one per line height. A paint either draws the
// lines or, when the height they need has changed, reports the new text box
// with labelResize and leaves the resizing to its owner. With a line limit
// the lines past it are left out and the last one shown ends in an ellipsis.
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
  // The lines and their widest advance for the key they were made for.
  QStringList lines;
  int widest = 0;
  bool laidOut = false;
  QString laidText;
  QFont laidFont;
  int laidWidth = -1;
  int laidMaxLines = -1;
};
