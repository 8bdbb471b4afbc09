#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRect>
#include <QString>
#include <QStringList>

#include "RoundRadiusWnd.h"
#include "WidgetSizer.h"

class QPainter;

// Flat, clickable text label; emits click on a left release inside it.
// With Qt::TextWordWrap (and no Qt::TextWrapAnywhere) in its text flags the
// text wraps as WrapTextLines does: at word boundaries, inside a word only
// when the word alone is wider than the label.
class CTextLabel : public CRoundRadiusWnd, public CWidgetSizer<CTextLabel> {
  Q_OBJECT

 public:
  CTextLabel(QWidget* parent, QString text, QColor background, Qt::WindowFlags flags = Qt::WindowFlags());
  ~CTextLabel() override;

  virtual void InitStyle();

  void SetTextFlags(int flags);
  int GetTextFlags() const { return textFlags; }
  void SetFont(QFont f);
  QFont GetFont() const { return textFont; }
  void SetPen(QPen p);
  void SetText(QString value);
  void AppendText(QString value);
  QString GetText() const { return text; }
  // The lines painted when word wrapping, for the label's current width;
  // empty when the label wraps otherwise.
  QStringList WrappedLines() const;

 signals:
  void click();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  bool WrapsWords() const;
  void DrawWrapped(QPainter* painter) const;

  int textFlags = 0;
  QRect labelRect;
  QColor backgroundColor;
  QPen pen;
  QFont textFont;
  QString text;
};
