#include "MessageNoticeBox.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QTimer>

#include "TextWrap.h"

namespace {

// Room above and below the text's lines.
constexpr int kTextMargin = 6;
// The text label's left edge, and the box's width it leaves out (the
// picture's column on the left, as much on the right).
constexpr int kTextLeft = 30;
constexpr int kTextInset = 60;

}  // namespace

ChildMessageNoticeBox::ChildMessageNoticeBox(QWidget* parent, QRect, QColor background)
    : CRoundRadiusWnd(parent, Qt::FramelessWindowHint), backgroundColor(background) {
  SetRadius(8);
  setWindowFlags(Qt::FramelessWindowHint);

  QPalette pal = palette();
  pal.setBrush(backgroundRole(), QBrush(background, Qt::SolidPattern));
  setPalette(pal);
  setAutoFillBackground(true);
  // The pointer goes through to what lies under it: a notice never takes
  // the clicks or the hover of the controls it happens to cover.
  setAttribute(Qt::WA_TransparentForMouseEvents);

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

void ChildMessageNoticeBox::SetText(QString value) {
  text = std::move(value);
  WrapText();
}

int ChildMessageNoticeBox::TextWidth() const {
  // The width resizeEvent gives the label; a hidden box gets its resize
  // event only when shown, and its text is wrapped before.
  const QMargins margins = textLabel->contentsMargins();
  return width() - kTextInset - margins.left() - margins.right();
}

void ChildMessageNoticeBox::WrapText() {
  // The font the label draws with is known once its style sheet is applied.
  textLabel->ensurePolished();
  const int width = TextWidth();
  if (width <= 0) {
    textLabel->setText(text);
    return;
  }
  const QStringList lines = WrapTextLines(text, QFontMetricsF(textLabel->font(), textLabel), width);
  textLabel->setText(lines.join(QLatin1Char('\n')));
}

int ChildMessageNoticeBox::HeightForText() const {
  const QRect drawn = QFontMetrics(textLabel->font(), textLabel)
                          .boundingRect(QRect(0, 0, qMax(1, TextWidth()), 0),
                                        textLabel->alignment() & Qt::AlignHorizontal_Mask, textLabel->text());
  const QMargins margins = textLabel->contentsMargins();
  return drawn.height() + margins.top() + margins.bottom();
}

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
  textLabel->setGeometry(kTextLeft, 0, width() - kTextInset, height());
  WrapText();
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
  notice->SetPos(geometry.left(), geometry.top(), -1, -1, geometry.width(), geometry.height());
  notice->UpdatePos();
  notice->SetText(text);
  if (notice->HeightForText() > geometry.height()) {
    const int needed = notice->HeightForText() + 2 * kTextMargin;
    // Higher upwards, the bottom edge kept, as far as the parent's top; then
    // downwards as far as its bottom.
    const int bottom = geometry.y() + geometry.height();
    const int top = qMax(0, bottom - needed);
    const int height = qMin(needed, qMax(bottom, parent ? parent->height() : bottom) - top);
    notice->SetPos(geometry.left(), top, -1, -1, geometry.width(), height);
    notice->UpdatePos();
  }
  notice->StartTimer(milliseconds);
  notice->show();
  return true;
}
