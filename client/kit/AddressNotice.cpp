/*
 * Builds a hidden panel from a message, a read-only address field and two buttons, styled from a
 * resource. ShowAddress fills it and brings it up; the address is kept in the field alone, where
 * GetAddress and CopyAddress read it. The close button and Escape hide the panel without clearing
 * it, and the next ShowAddress replaces the texts and resets the copy button.
 */
#include "AddressNotice.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "KitFont.h"

namespace {

const char* const kStyleSheet = ":/vindoro/Qss/AddressNotice.qss";
const char* const kCopy = "复制地址";
const char* const kCopied = "已复制";
constexpr int kMargin = 10;
constexpr int kSpacing = 6;

// A sheet that cannot be opened is logged and gives an empty string, so the panel still works,
// only unstyled.
QString StyleSheet() {
  QFile file(QString::fromLatin1(kStyleSheet));
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("VNX-- CAddressNotice, no style sheet %s: %s", kStyleSheet, qPrintable(file.errorString()));
    return QString();
  }
  return QString::fromUtf8(file.readAll());
}

}  // namespace

CAddressNotice::CAddressNotice(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("addressNotice"));
  setFont(KitFont());
  setStyleSheet(StyleSheet());
  // Never a window of its own: a non-modal part of its parent.
  setFocusPolicy(Qt::NoFocus);

  messageLabel = new QLabel(this);
  messageLabel->setObjectName(QStringLiteral("messageLabel"));
  messageLabel->setWordWrap(true);
  messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

  closeButton = new QPushButton(QString(QChar(0x00D7)), this);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setToolTip(QStringLiteral("关闭"));
  closeButton->setFocusPolicy(Qt::NoFocus);
  closeButton->setCursor(Qt::PointingHandCursor);

  addressField = new QLineEdit(this);
  addressField->setObjectName(QStringLiteral("addressField"));
  addressField->setReadOnly(true);
  // Selected by the mouse; the keyboard too once clicked into.
  addressField->setFocusPolicy(Qt::ClickFocus);

  copyButton = new QPushButton(this);
  copyButton->setObjectName(QStringLiteral("copyButton"));
  copyButton->setFocusPolicy(Qt::NoFocus);
  copyButton->setCursor(Qt::PointingHandCursor);
  // As wide as the longer of its two texts, so that it does not jump.
  int copyWidth = 0;
  // Polishing applies the style sheet before the size is measured, so its font and padding count.
  // The copy text comes last in the list because it is the one the button keeps after the loop.
  for (const char* text : {kCopied, kCopy}) {
    copyButton->setText(QString::fromUtf8(text));
    copyButton->ensurePolished();
    copyWidth = qMax(copyWidth, copyButton->sizeHint().width());
  }
  copyButton->setMinimumWidth(copyWidth);

  auto* top = new QHBoxLayout();
  top->setSpacing(kSpacing);
  top->addWidget(messageLabel, 1);
  top->addWidget(closeButton, 0, Qt::AlignTop);
  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(kSpacing);
  bottom->addWidget(addressField, 1);
  bottom->addWidget(copyButton);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin - 2, kMargin - 2, kMargin);
  column->setSpacing(kSpacing);
  column->addLayout(top);
  column->addLayout(bottom);

  connect(copyButton, &QPushButton::clicked, this, &CAddressNotice::CopyAddress);
  connect(closeButton, &QPushButton::clicked, this, &QWidget::hide);
  // The style sheet's width bounds hold from here on.
  ensurePolished();
  // An explicit hide() keeps Qt from showing the panel along with its parent; it waits for
  // ShowAddress.
  hide();
}

CAddressNotice::~CAddressNotice() = default;

void CAddressNotice::ShowAddress(const QString& message, const QString& address) {
  messageLabel->setText(message);
  addressField->setText(address);
  addressField->setToolTip(address);
  // setText leaves the cursor at the end, which would scroll a long address to its tail; the tool
  // tip holds it in full.
  addressField->setCursorPosition(0);
  copyButton->setText(QString::fromUtf8(kCopy));
  show();
  raise();
}

QString CAddressNotice::GetMessage() const { return messageLabel->text(); }

QString CAddressNotice::GetAddress() const { return addressField->text(); }

int CAddressNotice::HeightForWidth(int width) const {
  // The wrapped message makes the height depend on the width. If the layout gives no positive
  // height for this width, its size hint is used, so the owner does not get -1.
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : -1;
  return height > 0 ? height : layout()->totalSizeHint().height();
}

void CAddressNotice::CopyAddress() {
  // With no address the clipboard keeps what it had and the button does not claim a copy.
  if (GetAddress().isEmpty()) return;
  QApplication::clipboard()->setText(GetAddress());
  copyButton->setText(QString::fromUtf8(kCopied));
}

void CAddressNotice::keyPressEvent(QKeyEvent* event) {
  // The panel itself takes no focus by click or Tab, so keys normally rise from a focused child.
  // Accepting Escape keeps it from going on to the owner, while other keys take the default path.
  if (event->key() == Qt::Key_Escape) {
    hide();
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}
