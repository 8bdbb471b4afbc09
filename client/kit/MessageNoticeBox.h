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
// centred text; it removes itself when its timer fires.
class ChildMessageNoticeBox : public CRoundRadiusWnd, public CWidgetSizer<ChildMessageNoticeBox> {
  Q_OBJECT

 public:
  ChildMessageNoticeBox(QWidget* parent, QRect geometry, QColor background);
  ~ChildMessageNoticeBox() override;

  void SetText(QString value);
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
  // nothing. The geometry is in the parent's coordinates. Always true.
  bool ShowNotice(int kind, QWidget* parent, QColor background, QString imagePath, QString text,
                  QRect geometry, int milliseconds);

 private:
  MessageNoticeBox() = default;
};
