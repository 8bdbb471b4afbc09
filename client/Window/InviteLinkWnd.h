#pragma once

#include <QString>

#include "kit/RoundRadiusWnd.h"
#include "kit/WidgetSizer.h"

class CButton2;
class CTextButton1;

// A small dark popup with a room's number and invite link and one large
// button that copies the link. Its container creates it, gives it a room id,
// places and shows it; until the room id is set the link is empty and the
// copy button disabled. GUI thread only.
class CInviteLinkWnd : public CRoundRadiusWnd, public CWidgetSizer<CInviteLinkWnd> {
  Q_OBJECT

 public:
  explicit CInviteLinkWnd(QWidget* parent);
  ~CInviteLinkWnd() override;

  // The link becomes the join address, "?roomId=" and the room id.
  void SetRoomId(const QString& roomId);
  QString GetRoomId() const { return roomId; }
  QString GetLink() const { return link; }
  CTextButton1* GetCopyButton() const { return copyButton; }
  CButton2* GetCloseButton() const { return closeButton; }

 public slots:
  void setClipboard();
  void hideWnd();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString link;
  CTextButton1* copyButton = nullptr;
  CButton2* closeButton = nullptr;
  QString roomId;
};
