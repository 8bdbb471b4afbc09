/*
 * Paints a small frameless window with a room's number and invite link, and copies that link on
 * request. SetRoomId stores both strings, which painting and copying then share, so it has to be
 * called before the window is of use. The texts are drawn directly in paintEvent; only the two
 * buttons are child widgets.
 */
#include "InviteLinkWnd.h"

#include <QApplication>
#include <QClipboard>
#include <QLinearGradient>
#include <QPainter>

#include "AppConfig.h"
#include "kit/ImageButton.h"
#include "kit/KitFont.h"
#include "kit/MessageNoticeBox.h"
#include "kit/TextButton1.h"

CInviteLinkWnd::CInviteLinkWnd(QWidget* parent) : CRoundRadiusWnd(parent, Qt::FramelessWindowHint) {
  SetRadius(8);
  copyButton = new CTextButton1(this, 0, 0, QColor(0, 96, 153, 255), QStringLiteral("点击此按钮复制会议链接"));
  copyButton->SetRadius(8);
  copyButton->SetTextStyle(QColor(255, 255, 255, 255), 14, QString::fromUtf8(kKitFontFamily), true);
  copyButton->SetPos(48, 150, 48, -1, -1, 40);
  // Stays disabled until SetRoomId has supplied something to copy.
  copyButton->setEnabled(false);
  copyButton->show();
  closeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/close_box_btn.png");
  closeButton->SetPos(-1, 11, 10, -1, 13, 13);
  closeButton->show();
  connect(copyButton, &CTextButton1::click, this, &CInviteLinkWnd::setClipboard);
  connect(closeButton, &CButton2::click, this, &CInviteLinkWnd::hideWnd);
}

CInviteLinkWnd::~CInviteLinkWnd() = default;

void CInviteLinkWnd::SetRoomId(const QString& value) {
  roomId = value;
  link = AppConfig::Instance()->GetInviteLink(roomId);
  copyButton->setEnabled(true);
  // The number and link are painted, not held in labels, so a repaint must be requested for new
  // values to appear.
  update();
}

void CInviteLinkWnd::setClipboard() {
  // Keeps an empty link from wiping the clipboard and announcing a success; SetRoomId enables the
  // button without checking the link.
  if (link.isEmpty()) return;
  QApplication::clipboard()->setText(link);
  MessageNoticeBox::Instance()->ShowNotice(0, this, QColor(38, 37, 42, 242), QString(),
                                           QStringLiteral("邀请链接已成功复制到剪切板！"),
                                           QRect(10, height() - 50, width() - 20, 50), 5000);
}

void CInviteLinkWnd::hideWnd() { hide(); }

void CInviteLinkWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background goes first, because it covers the whole area and would hide anything painted
  // earlier.
  painter.fillRect(rect(), QColor(38, 37, 42, 242));
  QFont font = painter.font();
  font.setPixelSize(14);
  font.setFamily(QString::fromUtf8(kKitFontFamily));
  painter.setFont(font);
  painter.setPen(QColor(140, 144, 153, 255));
  painter.drawText(QRect(10, 0, width(), 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("邀请他人参会"));

  const QBrush previous = painter.brush();
  // The gradient runs from y = 36 to 40, exactly the height of the 4-pixel bar drawn below, fading
  // into the background's colour under the title.
  QLinearGradient shading(1, 36, 1, 40);
  shading.setColorAt(0, QColor(1, 1, 1, 255));
  shading.setColorAt(1, QColor(38, 37, 42, 255));
  painter.setPen(QColor(38, 37, 42, 255));
  painter.setBrush(shading);
  painter.drawRect(0, 36, width(), 4);
  // Without this the gradient brush would still be set when the painter reaches DrawBorder.
  painter.setBrush(previous);

  painter.setPen(QColor(140, 144, 153, 255));
  painter.drawText(QPoint(50, 84), QStringLiteral("会议室编号：") + roomId);
  painter.drawText(QPoint(50, 124), QStringLiteral("URL：") + link);
  painter.setPen(QColor(1, 1, 1, 255));
  DrawBorder(&painter);
}

void CInviteLinkWnd::resizeEvent(QResizeEvent* event) {
  CRoundRadiusWnd::resizeEvent(event);
  // The base class handles the new size first; then both buttons recompute their places from the
  // rules given to SetPos.
  copyButton->UpdatePos();
  closeButton->UpdatePos();
}
