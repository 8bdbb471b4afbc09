/*
 * Draws a text button whose fill follows isEnabled() at each paint, and emits click() when the
 * left button is released inside it. The mouse handlers accept their events, so these do not go on
 * to the parent widget.
 */
#include "TextButton1Disable.h"

#include <QMouseEvent>
#include <QPainter>

CTextButton1Disable::CTextButton1Disable(QWidget* parent, int, int, QColor enabled, QColor disabled, QString value)
    : CRoundRadiusWnd(parent, Qt::FramelessWindowHint),
      enabledColor(enabled),
      disabledColor(disabled),
      text(std::move(value)) {
  setMouseTracking(true);
}

CTextButton1Disable::~CTextButton1Disable() = default;

void CTextButton1Disable::SetTextStyle(QColor color, int pixelSize, QString family, bool bold) {
  textColor = color;
  font.setFamily(family);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  update();
}

void CTextButton1Disable::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // isEnabled() is also false while a parent is disabled, so the fill changes then too; the text
  // colour stays.
  painter.fillRect(rect(), isEnabled() ? enabledColor : disabledColor);
  painter.setFont(font);
  painter.setPen(textColor);
  painter.drawText(rect(), Qt::AlignCenter, text);
}

void CTextButton1Disable::mousePressEvent(QMouseEvent* event) {
  event->accept();
  activateWindow();
}

void CTextButton1Disable::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) {
    return;
  }
  update();
  if (rect().contains(event->pos())) {
    // Comes last: a connected slot may delete the button, so nothing here touches it after the
    // emit.
    emit click();
  }
}

void CTextButton1Disable::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CTextButton1Disable::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  setCursor(Qt::ArrowCursor);
}

void CTextButton1Disable::leaveEvent(QEvent*) {}
