#include "MessageNoticeBox.h"

#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QTimer>

ChildMessageNoticeBox::ChildMessageNoticeBox(QWidget* parent, QRect, QColor background)
    : CRoundRadiusWnd(parent, Qt::FramelessWindowHint), backgroundColor(background) {
  SetRadius(8);
  setWindowFlags(Qt::FramelessWindowHint);

  QPalette pal = palette();
  pal.setBrush(backgroundRole(), QBrush(background, Qt::SolidPattern));
  setPalette(pal);
  setAutoFillBackground(true);

  iconLabel = new QLabel(this);
  iconLabel->setStyleSheet(QStringLiteral("background-color: transparent;"));
  iconLabel->setScaledContents(true);

  textLabel = new QLabel(this);
  textLabel->setStyleSheet(QStringLiteral("background-color: transparent; color: red;"));
  textLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

  timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, SIGNAL(timeout()), this, SLOT(HandleTimeOut()));
}

ChildMessageNoticeBox::~ChildMessageNoticeBox() { delete movie; }

void ChildMessageNoticeBox::SetText(QString value) { textLabel->setText(value); }

void ChildMessageNoticeBox::SetPixmap(QPixmap pixmap) { iconLabel->setPixmap(pixmap); }

void ChildMessageNoticeBox::SetMovie(QString path) {
  movie = new QMovie(path, QByteArray(), this);
  movie->start();
  iconLabel->setMovie(movie);
}

void ChildMessageNoticeBox::StartTimer(int milliseconds) { timer->start(milliseconds); }

bool ChildMessageNoticeBox::Hide() {
  hide();
  return true;
}

void ChildMessageNoticeBox::HandleTimeOut() {
  timer->stop();
  close();
  destroy();
  // The timer that called us is our child: delete from the event loop.
  deleteLater();
}

void ChildMessageNoticeBox::paintEvent(QPaintEvent*) {}

void ChildMessageNoticeBox::resizeEvent(QResizeEvent* event) {
  CRoundRadiusWnd::resizeEvent(event);
  iconLabel->setGeometry(5, (height() - 20) / 2, 20, 20);
  textLabel->setGeometry(30, 0, width() - 60, height());
}

MessageNoticeBox* MessageNoticeBox::Instance() {
  static MessageNoticeBox* instance = new MessageNoticeBox();
  return instance;
}

bool MessageNoticeBox::ShowNotice(int kind, QWidget* parent, QColor background, QString imagePath,
                                  QString text, QRect geometry, int milliseconds) {
  if (kind != 0 && kind != 1) {
    return true;
  }
  auto* notice = new ChildMessageNoticeBox(parent, geometry, background);
  if (kind == 0) {
    notice->SetPixmap(QPixmap(imagePath));
  } else {
    notice->SetMovie(imagePath);
  }
  notice->SetText(text);
  notice->SetPos(geometry.left(), geometry.top(), -1, -1, geometry.width(), geometry.height());
  notice->UpdatePos();
  notice->StartTimer(milliseconds);
  notice->show();
  return true;
}
