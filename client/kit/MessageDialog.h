#pragma once

#include <QColor>
#include <QString>
#include <set>

#include "FrameWindow.h"
#include "WidgetSizer.h"

class CButton2;
class CButton3;
class CTextLabel;

// Small dark message box with a caption, a message panel and up to three
// buttons: close (top right), confirm and cancel (bottom). Confirm accepts,
// cancel rejects, close closes (a modal run then answers 0).
class CMessageDialog : public FrameWindow, public CWidgetSizer<CMessageDialog> {
  Q_OBJECT

 public:
  // Button flags: 7 all three; 2 and 4 confirm and cancel; 2 alone close
  // and a centred confirm; anything else close only.
  CMessageDialog(QWidget* parent, QString caption, QString text, int buttons);
  ~CMessageDialog() override;

  virtual void SetButtons(int flags);
  virtual void CreateControls();

  void SetTextFlags(int flags);

  QString GetCaption() const { return caption; }
  QString GetText() const { return text; }

 public slots:
  virtual void ClickButton();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  QColor background{51, 51, 51};
  QString caption;
  QString text;
  CButton2* closeButton = nullptr;
  CButton3* confirmButton = nullptr;
  CButton3* cancelButton = nullptr;
  int buttonFlags = 0;
  CTextLabel* textLabel = nullptr;
};

// Process-wide set of the live message dialogs.
class MessageDialogManager {
 public:
  static MessageDialogManager* Instance();

  void AddDialog(CMessageDialog* dialog);
  void RemoveDialog(CMessageDialog* dialog);
  void RejectAll();
  bool Contains(CMessageDialog* dialog) const;
  int Count() const { return static_cast<int>(dialogs.size()); }

 private:
  MessageDialogManager() = default;

  std::set<CMessageDialog*> dialogs;
};
