#pragma once

#include <QFrame>
#include <QString>

#include "WidgetSizer.h"

class QLabel;
class QLineEdit;
class QPushButton;

// A small panel that gives the user an address to open elsewhere: a line
// of text, the address as selectable text (a read-only field: the mouse or
// the keyboard selects it, Ctrl+C and the field's menu copy it), a button
// that copies the whole address to the clipboard and a button that closes
// the panel. It is not modal and takes nothing outside its own rectangle:
// its owner places it where it covers no control (CWidgetSizer, a width
// between minimumWidth() and maximumWidth(), HeightForWidth for the height
// its text needs at that width). It stays until closed (its close button,
// Esc while its address field has the focus) or hidden by its owner, who
// closes it on Esc too; it never takes the focus itself. Its colours and
// its width's bounds come from its style sheet
// (":/vindoro/Qss/AddressNotice.qss"). GUI thread only.
class CAddressNotice : public QFrame, public CWidgetSizer<CAddressNotice> {
  Q_OBJECT
  // For tools that know the widgets by their properties only.
  Q_PROPERTY(QString address READ GetAddress)
  Q_PROPERTY(QString message READ GetMessage)

 public:
  explicit CAddressNotice(QWidget* parent);
  ~CAddressNotice() override;

  // Sets the text and the address (the field shows its start; the copy
  // button says "copy" again), then shows and raises the panel.
  void ShowAddress(const QString& message, const QString& address);
  QString GetMessage() const;
  QString GetAddress() const;
  // The height the panel needs at this width, its text wrapped.
  int HeightForWidth(int width) const;

  QLabel* GetMessageLabel() const { return messageLabel; }
  QLineEdit* GetAddressField() const { return addressField; }
  QPushButton* GetCopyButton() const { return copyButton; }
  QPushButton* GetCloseButton() const { return closeButton; }

 public slots:
  // The whole address to the clipboard; the button then says so.
  void CopyAddress();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* messageLabel = nullptr;
  QLineEdit* addressField = nullptr;
  QPushButton* copyButton = nullptr;
  QPushButton* closeButton = nullptr;
};
