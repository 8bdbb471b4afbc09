#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRect>
#include <QString>

#include "RoundRadiusWnd.h"
#include "WidgetSizer.h"

// Flat, clickable text label; emits click on a left release inside it.
class CTextLabel : public CRoundRadiusWnd, public CWidgetSizer<CTextLabel> {
  Q_OBJECT

 public:
  CTextLabel(QWidget* parent, QString text, QColor background, Qt::WindowFlags flags = Qt::WindowFlags());
  ~CTextLabel() override;

  virtual void InitStyle();

  void SetTextFlags(int flags);
  int GetTextFlags() const { return textFlags; }
  void SetFont(QFont f);
  void SetPen(QPen p);
  void SetText(QString value);
  void AppendText(QString value);
  QString GetText() const { return text; }

 signals:
  void click();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  int textFlags = 0;
  QRect labelRect;
  QColor backgroundColor;
  QPen pen;
  QFont textFont;
  QString text;
};
