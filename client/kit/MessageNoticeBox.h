#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>

#include "RoundRadiusWnd.h"
#include "WidgetSizer.h"

class QLabel;
class QMovie;
class QTimer;

// Short-lived rounded notice: a picture or animation on the left and a red,
// centred text; it removes itself when its timer fires. The text is broken
// into lines that fit the text label's width (as WrapTextLines breaks them),
// so that all of it is drawn; HeightForText says how high the box must be
// to hold them. The box is transparent to the pointer: clicks, wheel turns
// and hovering reach the widgets under it.
class ChildMessageNoticeBox : public CRoundRadiusWnd, public CWidgetSizer<ChildMessageNoticeBox> {
  Q_OBJECT

 public:
  ChildMessageNoticeBox(QWidget* parent, QRect geometry, QColor background);
  ~ChildMessageNoticeBox() override;

  // The message; the text label holds it broken into lines.
  void SetText(QString value);
  QString GetText() const { return text; }
  // The height the text label needs for every line of the text at the
  // box's present width.
  int HeightForText() const;
  void SetPixmap(QPixmap pixmap);
  void SetMovie(QString path);
  void StartTimer(int milliseconds);
  bool Hide();

  QLabel* GetIconLabel() const { return iconLabel; }
  QLabel* GetTextLabel() const { return textLabel; }

 signals:
  void TimeOut(int time);

 public slots:
  void HandleTimeOut();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The width the text label has inside for the box's present width.
  int TextWidth() const;
  // Breaks the text into the lines the text label shows at that width.
  void WrapText();

  QString text;
  QLabel* iconLabel = nullptr;
  QLabel* textLabel = nullptr;
  QTimer* timer = nullptr;
  QMovie* movie = nullptr;
  QColor backgroundColor;
};

// Process-wide maker of notices.
class MessageNoticeBox {
 public:
  static MessageNoticeBox* Instance();

  // Kind 0: picture and text; kind 1: animation and text; other kinds show
  // nothing. The geometry is in the parent's coordinates; a text that needs
  // more lines than it holds makes the box higher (the lines and a margin
  // above and below), upwards from its bottom edge, then downwards as far
  // as the parent allows when the parent's top is reached.
  // Always true.
  bool ShowNotice(int kind, QWidget* parent, QColor background, QString imagePath, QString text,
                  QRect geometry, int milliseconds);

 private:
  MessageNoticeBox() = default;
};
