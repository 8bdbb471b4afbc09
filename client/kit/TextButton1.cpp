/*
 * Handles the mouse and paints without calling CRoundRadiusWnd's handlers: a press is accepted, a
 * left-button release inside the rectangle emits click(), and fill and text are drawn flat.
 */
#include "TextButton1.h"

#include <QMouseEvent>
#include <QPainter>

CTextButton1::CTextButton1(QWidget* parent, int, int, QColor fill, QString value)
    : CRoundRadiusWnd(parent, Qt::FramelessWindowHint), background(fill), text(std::move(value)) {
  setMouseTracking(true);
}

CTextButton1::~CTextButton1() = default;

void CTextButton1::SetTextStyle(QColor color, int pixelSize, QString family, bool bold) {
  textColor = color;
  font.setPixelSize(pixelSize);
  font.setFamily(family);
  font.setBold(bold);
  update();
}

void CTextButton1::mousePressEvent(QMouseEvent* event) {
  event->accept();
  activateWindow();
}

void CTextButton1::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  update();
  // The pressed widget keeps the mouse until release, so the release can lie outside: at (90, 10)
  // on a button 80 wide nothing is emitted.
  if (rect().contains(event->pos())) emit click();
}

// The second press of a double click arrives here; its release still emits click().
void CTextButton1::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CTextButton1::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  setCursor(Qt::ArrowCursor);
}

void CTextButton1::leaveEvent(QEvent*) {}

void CTextButton1::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background);
  painter.setPen(textColor);
  painter.setFont(font);
  painter.drawText(rect(), Qt::AlignCenter, text);
}

void CTextButton1::resizeEvent(QResizeEvent* event) { CRoundRadiusWnd::resizeEvent(event); }
