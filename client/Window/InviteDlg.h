#pragma once

#include <QString>
#include <vector>

#include "izmtlive.h"
#include "izmtoutgoing.h"
#include "izmtrecord.h"
#include "kit/FrameWindow.h"
#include "kit/WidgetSizer.h"
#include "zmttypes.h"

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class RoomWindow;

// The room window's "邀请他人参会" dialog: the room number and invite link
// with a copy button; the room's cloud recordings and lives in one table
// whose selected row can be played, downloaded (or shown as a QR code) or
// its link copied; and an external device invited into the room through
// the outgoing service and removed again.
//
// Every show reads the room from the room window and asks the record and
// live services for the room's lists; the answers come through UIManager to
// the video page, which hands them here. The outgoing answers come through
// UIManager too (the dialog implements the listener face for them). The
// device password is never stored, prefilled or logged. GUI thread only.
class CInviteDlg : public FrameWindow, public CWidgetSizer<CInviteDlg>, public qorin::zmt::IZMTOutgoing::IListener {
  Q_OBJECT

 public:
  CInviteDlg(QWidget* parent, RoomWindow* roomWindow);
  ~CInviteDlg() override;

  void setVisible(bool visible) override;
  void AddRecordInfos(const std::vector<qorin::zmt::RecordInfo>& records);
  void AddLiveInfos(const std::vector<qorin::zmt::LiveInfo>& lives);
  // A participant marked "outgoing": remembered as the invited device when
  // none is and its name is the address typed.
  void setOutgoingUser(const qorin::zmt::User& user);

  static QString RecordStatusText(int status);
  static QString LiveStatusText(int status);
  // The player pages' root: option 7 as it is when it carries a scheme,
  // else "http://" and it.
  static QString PlayerBaseOf(const QString& restAddress);
  // What a row action opens or copies (action 1 play, 2 download or QR
  // code, 3 copy link); empty when the link is not of a scheme the action
  // takes.
  static QString TargetOf(const QString& base, bool live, int action, const QString& link);

  QString GetRoomId() const { return roomId; }
  QString GetInviteLink() const { return inviteLink; }
  QString GetPlayerBase() const { return playerBase; }
  const qorin::zmt::User& GetInvitedDevice() const { return invited; }
  QTableWidget* GetTable() const { return tb_recordLive; }

 public slots:
  void setClipboard();
  void hideWnd();
  void playItem(QTableWidgetItem* item);
  void changedOperate();
  void playRecord();
  void downloadRecord();
  void copylink2Clipboard();
  void outgoingJoinRoom();

 public:
  // ---- IZMTOutgoing::IListener ----
  void onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                            const std::string& userAddress) override;
  void onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                             const std::string& userAddress) override;
  void onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                          const std::vector<qorin::zmt::User>& users) override;

 private:
  void InitUIStyle();
  void BuildForm();
  void RefreshInfo();
  // Sizes the form's texts from the font really used (once).
  void FitTexts();
  // The room id and the link over the room's line, each between its name
  // and the copy button, whole when they fit there, else shortened in the
  // middle with the whole text as the tool tip.
  void PlaceRoomLine(const QString& room, const QString& link);
  void ClearTable();
  void EnableOperate(bool enabled);
  QTableWidgetItem* GetSelectedItem(bool& live);
  void playdownloadcopyItem(int action);
  void ClearOutgoingUser(const std::string& userId);
  void ShowNotice(const QString& text, int milliseconds);
  // A row: its seven cells.
  void InsertRow(int at, const QStringList& cells);

  RoomWindow* roomWindow = nullptr;
  QString roomId;
  QString inviteLink;
  QString playerBase;
  qorin::zmt::User invited;
  // The address of the invitation or removal waiting for its answer.
  QString pendingAddress;
  QString pendingLogin;

 public:
  // The form's widgets, named as their object names.
  QTableWidget* tb_recordLive = nullptr;
  QLabel* lbl_recordtitle = nullptr;
  QPushButton* btn_close = nullptr;
  QLabel* lbl_wintitle = nullptr;
  QFrame* line_title = nullptr;
  QLabel* lbl_optip = nullptr;
  QPushButton* btn_play = nullptr;
  QPushButton* btn_downlink = nullptr;
  QPushButton* btn_copylink = nullptr;
  QGroupBox* groupBox = nullptr;
  QPushButton* btn_copyJoinningLink = nullptr;
  QLabel* lbl_roomIdname = nullptr;
  QLabel* lbl_roomId = nullptr;
  QLabel* lbl_joinningUrl = nullptr;
  QLabel* lbl_url = nullptr;
  QGroupBox* groupBox_2 = nullptr;
  QPushButton* btn_outgoingJoin = nullptr;
  QLabel* lbl_outgoinguser = nullptr;
  QLineEdit* edt_outgoingaddress = nullptr;
  QLineEdit* edt_outgoingpass = nullptr;
  QLabel* lbl_outgoingpass = nullptr;
  QLineEdit* edt_outgoinguser = nullptr;
  QLabel* lbl_outgoingaddress = nullptr;
};
