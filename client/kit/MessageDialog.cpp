/*
 * Builds a dark 280 by 160 dialog, centres it and turns its buttons' clicks into dialog results.
 * The constructor registers the dialog, sizes it and creates the controls; SetButtons then shows
 * those the flags ask for, and ClickButton maps the sender to close(), accept() or reject(). The
 * destructor takes the dialog out of the manager's set, which RejectAll walks to end the dialogs
 * still open.
 */
#include "MessageDialog.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <vector>

#include "ImageButton.h"
#include "KitFont.h"
#include "TextLabel.h"

namespace {
constexpr int kDialogWidth = 280;
constexpr int kDialogHeight = 160;
}  // namespace

CMessageDialog::CMessageDialog(QWidget* parent, QString dialogCaption, QString dialogText, int buttons)
    : FrameWindow(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint),
      caption(std::move(dialogCaption)),
      text(std::move(dialogText)) {
  MessageDialogManager::Instance()->AddDialog(this);
  setMouseTracking(true);

  resize(kDialogWidth, kDialogHeight);
  QRect reference;
  if (parent) {
    setWindowModality(Qt::WindowModal);
    reference = parent->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    reference = screen->availableGeometry();
  }
  // Centres by halving the space left over: over a parent 800 by 600 whose frame starts at (100,
  // 100), the dialog goes to (360, 320).
  setGeometry(reference.left() + (reference.width() - kDialogWidth) / 2,
              reference.top() + (reference.height() - kDialogHeight) / 2, kDialogWidth, kDialogHeight);

  background = QColor(51, 51, 51);
  buttonFlags = buttons;
  // CreateControls is virtual, but from a constructor the call reaches this class's version, not a
  // derived one. It reads buttonFlags, so that must be set first.
  CreateControls();
}

CMessageDialog::~CMessageDialog() {
  // Leaves the set before the controls go, so that the manager no longer lists a dialog whose
  // buttons are already deleted.
  MessageDialogManager::Instance()->RemoveDialog(this);
  delete closeButton;
  delete confirmButton;
  delete cancelButton;
  delete textLabel;
}

void CMessageDialog::CreateControls() {
  closeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/frame_button_closed.png");
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->SetPos(-1, 5, 5, -1, -1, -1);
  closeButton->hide();

  confirmButton = new CButton3(this, 0, 0, ":/vindoro/Resources/image/frame_button_bottom_Define.png");
  confirmButton->setObjectName(QStringLiteral("confirmButton"));
  confirmButton->SetPos(65, -1, -1, 10, -1, -1);
  confirmButton->hide();

  cancelButton = new CButton3(this, 0, 0, ":/vindoro/Resources/image/frame_button_bottom_Cancel.png");
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->SetPos(-1, -1, 65, 10, -1, -1);
  cancelButton->hide();

  connect(closeButton, SIGNAL(click()), this, SLOT(ClickButton()));
  connect(confirmButton, SIGNAL(click()), this, SLOT(ClickButton()));
  connect(cancelButton, SIGNAL(click()), this, SLOT(ClickButton()));

  textLabel = new CTextLabel(this, text, QColor(221, 221, 221), Qt::FramelessWindowHint);
  textLabel->setObjectName(QStringLiteral("textLabel"));
  textLabel->SetRadius(2);
  textLabel->SetTextFlags(Qt::AlignCenter | Qt::TextWordWrap);
  textLabel->SetPos(25, 30, 25, 40, -1, -1);

  SetButtons(buttonFlags);
}

void CMessageDialog::SetButtons(int flags) {
  if (flags == 0) {
    closeButton->show();
    confirmButton->hide();
    cancelButton->hide();
  } else if (flags == 7) {
    closeButton->show();
    confirmButton->show();
    cancelButton->show();
  } else if ((flags & 2) && (flags & 4)) {
    // In the constructor's call with flags 6 the close button stays hidden, as CreateControls left
    // it.
    confirmButton->show();
    cancelButton->show();
  } else if (flags & 2) {
    closeButton->show();
    // Centred from the button's present width: a button 80 wide in the 280 wide dialog gets its
    // left edge at 100.
    confirmButton->SetPos((width() - confirmButton->width()) / 2, -1, -1, 10, -1, -1);
    confirmButton->show();
  } else {
    closeButton->show();
    confirmButton->hide();
    cancelButton->hide();
  }
}

void CMessageDialog::SetTextFlags(int flags) { textLabel->SetTextFlags(flags); }

void CMessageDialog::ClickButton() {
  QObject* from = sender();
  if (from == closeButton) {
    close();
  } else if (from == confirmButton) {
    accept();
  } else if (from == cancelButton) {
    reject();
  }
}

void CMessageDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background);
  painter.setFont(KitFont());
  painter.setPen(QColor(255, 255, 255));
  painter.drawText(QRect(10, 0, width() - 10, 30), Qt::AlignVCenter | Qt::AlignLeft, caption);
}

void CMessageDialog::resizeEvent(QResizeEvent* event) {
  FrameWindow::resizeEvent(event);
  if (!textLabel) {
    return;  // controls not created yet
  }
  closeButton->UpdatePos();
  confirmButton->UpdatePos();
  cancelButton->UpdatePos();
  textLabel->UpdatePos();
}

MessageDialogManager* MessageDialogManager::Instance() {
  // Created on first use and not deleted, so a dialog destroyed late in shutdown can still call
  // RemoveDialog.
  static MessageDialogManager* instance = new MessageDialogManager();
  return instance;
}

void MessageDialogManager::AddDialog(CMessageDialog* dialog) { dialogs.insert(dialog); }

void MessageDialogManager::RemoveDialog(CMessageDialog* dialog) { dialogs.erase(dialog); }

void MessageDialogManager::RejectAll() {
  // reject() may close and delete a dialog, which changes the set.
  const std::vector<CMessageDialog*> live(dialogs.begin(), dialogs.end());
  for (CMessageDialog* dialog : live) {
    // An earlier reject() may have deleted this one; the set is asked by address, before the
    // pointer is used.
    if (dialogs.count(dialog)) {
      dialog->reject();
    }
  }
}

bool MessageDialogManager::Contains(CMessageDialog* dialog) const { return dialogs.count(dialog) > 0; }
