#pragma once

#include <QMap>
#include <QString>
#include <list>
#include <string>
#include <utility>

#include "imusermanager.h"
#include "kit/ListBase.h"
#include "kit/RoundRadiusWnd.h"
#include "kit/WidgetSizer.h"

class CButton1;
class CButton2;
class RoomWindow;

// One participant's row: the name and the status icons (screen shared,
// camera, microphone) with a three-step audio-level indicator, which stays
// at 0 while the row shows its microphone closed. Clicking a
// microphone or camera icon asks for the opposite state (clickBtn with the
// operation: 0 open microphone, 1 close it, 2 open camera, 3 close it).
class CUserListItem : public CListItemBase {
  Q_OBJECT
  // For tools that know the rows by their properties only.
  Q_PROPERTY(QString userId READ GetUserIdText)
  Q_PROPERTY(int audioLevel READ GetAudioLevel)

 public:
  enum Operation : unsigned int { kOpenAudio = 0, kCloseAudio = 1, kOpenVideo = 2, kCloseVideo = 3 };
  enum Icon { kScreen, kVideoOff, kVideoOn, kAudioOff, kAudioOn, kLevel1, kLevel2, kLevel3, kIconCount };

  CUserListItem(QWidget* parent, QString name, QColor normal, QColor hover);
  ~CUserListItem() override;

  void SetStatus(qorin::zmt::UserStatus status);
  void SetAudioLevel(int level);
  void SetUserId(const std::string& id) { userId = id; }
  std::string GetUserId() const { return userId; }
  QString GetUserIdText() const { return QString::fromStdString(userId); }
  QString GetName() const { return name; }
  qorin::zmt::UserStatus GetStatus() const { return status; }
  int GetAudioLevel() const { return audioLevel; }
  CButton1* GetIcon(Icon icon) const { return icons[icon]; }

  void DrawItem() override;

 public slots:
  void ReceiveClickEventFromBtn() override;
  void UpdateUIWithStatus();
  void UpdateUIWithAudioLevel();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string userId;
  QString name;
  qorin::zmt::UserStatus status;
  int audioLevel = 0;
  CButton1* icons[kIconCount] = {};
};

// The rows, found by user id (the row id is the node id the room server
// gave the user).
class CUserList : public CListBase {
  Q_OBJECT

 public:
  CUserList(QWidget* parent, QColor background);
  ~CUserList() override;

  // False, and nothing happens, for an empty user id; a user with a row
  // gets its status updated instead.
  bool AddUser(const qorin::zmt::User& user);
  void UpdateUser(const qorin::zmt::User& user);
  // Removes the user's row and forgets the user.
  void RemoveUser(const std::string& userId);
  CUserListItem* FindUserItem(const QString& userId) const;

 private:
  QMap<QString, int> rowIds;
};

// The participants panel and the room's participant listener. Rows follow
// the participants; levels come from the audio page; row clicks open or
// close devices through the audio and video pages; participants marked
// "outgoing" are offered to the invite dialog. GUI thread only.
class CUserPage : public CRoundRadiusWnd,
                  public CWidgetSizer<CUserPage>,
                  public qorin::zmt::IMUserManager::IListener {
  Q_OBJECT

 public:
  CUserPage(QWidget* parent, RoomWindow* roomWindow);
  ~CUserPage() override;

  // Registers the page with the module; null (or another module) first
  // takes it off the previous one.
  void SetUserManager(qorin::zmt::IMUserManager* users);
  qorin::zmt::IMUserManager* GetUserManager() const { return users; }
  void LoadUsers();
  // Applies a level report, whole: each row shows its user's first level
  // in the list, and none when the list gives it none; the pairs used are
  // taken out of it.
  void UpdateAudioLevels(std::list<std::pair<std::string, int>>& levels);
  // The user's row shows no level any more (its microphone is not heard);
  // an empty id: every other participant's row.
  void ClearAudioLevel(const std::string& userId);
  CUserList* GetList() const { return list; }
  CButton2* GetCloseButton() const { return closeButton; }
  // The head count over the rows ("3人"): the rows the list shows, the own
  // one with them; empty without a participant module.
  QString CountText() const;

 public slots:
  void HandleUserOperate(CListItemBase* item, unsigned int operation);
  void hideWnd();
  void setOutgoingUser(const qorin::zmt::User& user);

 public:
  // ---- IMUserManager::IListener ----
  void onUserJoinNotify(const qorin::zmt::User& user) override;
  void onUserLeaveNotify(const qorin::zmt::User& user) override;
  void onUserUpdateNotify(const qorin::zmt::User& user) override;
  void onUserStatusNotify(qorin::zmt::UserStatus status, const std::string& fromId) override;
  void onUserDataNotify(const std::string& userData, const std::string& fromId) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMUserManager* users = nullptr;
  CButton2* closeButton = nullptr;
  CUserList* list = nullptr;
};
