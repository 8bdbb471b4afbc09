/*
 * Paints the base class's button and lays a badge with a number over it while the count is 1 or
 * more. Changing the count schedules a repaint.
 */
#include "ChatButton.h"

#include <QImage>
#include <QPainter>

#include "KitFont.h"

namespace {
const char* const kBadgeImage = ":/vindoro/Resources/image/chat_notice_num_bg.png";
}  // namespace

CChatButton::CChatButton(QWidget* parent, int x, int y, const char* imagePath) : CButton2(parent, x, y, imagePath) {}

CChatButton::~CChatButton() = default;

void CChatButton::SetCount(int value) {
  count = value;
  update();
}

void CChatButton::AddCount(int value) {
  count += value;
  update();
}

void CChatButton::paintEvent(QPaintEvent* event) {
  // Runs first so that the badge ends up on top of the button picture.
  CButton2::paintEvent(event);
  if (count < 1) {
    return;
  }
  const QImage badge(QString::fromLatin1(kBadgeImage));
  // Flush with the right edge and 5 pixels down: a 16 pixel badge on a 40 pixel button starts at x
  // = 24.
  const QRect area(width() - badge.width(), 5, badge.width(), badge.height());
  QPainter painter(this);
  painter.drawImage(area.topLeft(), badge);
  QFont font;
  font.setFamily(QString::fromLatin1(kKitFontFamily));
  font.setPixelSize(10);
  painter.setFont(font);
  painter.setPen(QColor(226, 192, 165));
  painter.drawText(area, Qt::AlignCenter, QString::number(count));
}
