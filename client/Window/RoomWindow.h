#pragma once

#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <cstdint>
#include <string>

#include "iroom.h"
#include "Window/SettingWindow.h"
#include "kit/FrameWindow.h"
#include "kit/MessageDialog.h"
#include "zmttypes.h"

class CAddressNotice;
class CAudioPage;
class CButton2;
class CButton2M2;
class CChatPage;
class CInviteDlg;
class CUserPage;
class CVideoPage;
class MainToolWnd;
class QAction;
class QMenu;
class ScreenSharePage;

// The window of one conference room: a title area, the video page, the
// bottom toolbar and the side panels. It obtains the room, listens to it,
// hands each page its module, joins, and is shown once the join succeeded.
// Leaving, a kick or the room's end removes it through UIManager, which
// hides it, gives the room back at once and deletes the widget from the
// event loop; the login window comes back. GUI thread only.
class RoomWindow : public FrameWindow, public qorin::zmt::IRoom::IListener {
  Q_OBJECT

 public:
  RoomWindow(QWidget* parent, QString roomId);
  ~RoomWindow() override;

  // Joins with the configured user id and the typed name and password; the
  // engine's answer (the outcome follows in onJoinResult). Without a room the
  // window shows the wrong-room notice and removes itself.
  int joinRoom(QString name, QString password);

  // Stops the cloud recording and live the user started, detaches the pages
  // from their modules, closes an open settings or connection dialog and
  // releases the room. Safe to call twice.
  void ReleaseRoom();

  qorin::zmt::IRoom* GetRoom() const { return room; }
  QString GetRoomId() const { return roomId; }
  bool IsJoined() const { return joined; }
  CVideoPage* GetVideoPage() const { return videoPage; }
  CAudioPage* GetAudioPage() const { return audioPage; }
  CInviteDlg* GetInviteDlg() const { return inviteDlg; }
  CUserPage* GetUserPage() const { return userPage; }
  CChatPage* GetChatPage() const { return chatPage; }
  ScreenSharePage* GetScreenSharePage() const { return screenPage; }
  MainToolWnd* GetToolWnd() const { return toolWnd; }
  CButton2* GetCloseButton() const { return closeButton; }
  CButton2M2* GetMaxButton() const { return maxButton; }
  // The settings dialog while it is open, else null.
  SettingWindow* GetSettingWindow() const { return settingWindow; }
  QAction* GetSelectResolutionAction() const { return selectResolutionAction; }
  // The panel the help control gives its address in (hidden until then).
  // While it shows it covers none of the window's controls and notices: it
  // moves when the window's size, a side panel or the video layout changes.
  // Esc closes it wherever the focus is in the window.
  CAddressNotice* GetHelpNotice() const { return helpNotice; }

  // Toolbar states: on shows the state-1 button (which switches off), off
  // the state-2 button (which switches on).
  void SetVideoButtonState(bool on);
  void SetAudioButtonState(bool on);
  void SetScreenButtonState(bool on);
  void SetAnnotationButtonState(bool on);
  void ShowScreenButton(bool visible);
  void ShowAnnotationButton(bool visible);
  // A notice in the band just above the toolbar (it covers no control and
  // lets the pointer through).
  void ShowNotice(const QString& text, int milliseconds);

  // ---- IRoom::IListener (GUI thread) ----
  void onJoinResult(int result) override;
  void onLeaveIndication(int reason, const std::string& fromUserId) override;
  void onPublicData(const char* data, uint32_t len, const std::string& fromUserId) override;
  void onPrivateData(const char* data, uint32_t len, const std::string& fromUserId) override;
  void onAppDataNotify(const std::string& key, const std::string& value) override;
  void onRoomStatusNotify(qorin::zmt::RoomStatus status) override;
  void onConnectionStatus(qorin::zmt::ConnectionStatus status) override;

 public slots:
  void ChatShow();
  void MiniClick();
  void InviteMemberPageShow();
  void HelpPageShow();
  void ShowMax();
  void ShowNormal();
  void AttendeePageShow();
  void CloseAudio();
  void OpenAudio();
  void OpenVideo();
  void CloseVideo();
  void CloseWnd();
  void SelectMicrophone();
  void SelectSpeaker();
  void SwitchCamrea();
  void trayicon_activated(QSystemTrayIcon::ActivationReason reason);
  void MouseInScreenBtn(bool in);
  void OpenScreen();
  void CloseScreen();
  void ShowSetting();
  void SelectResolution();
  void StartAnnotation();
  void StopAnnotation();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The side panels' showing, hiding, moves and resizes move the help panel.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitUI();
  void InitRoom();
  void ConnectControls();
  // A notice over the login window (the join's answers).
  void ShowJoinNotice(const QString& text);
  void CentreInvite();
  // Where notices end, above the toolbar, in this window's coordinates.
  int NoticeBottom() const;
  // Where this window's notices show.
  QRect NoticeRect() const;
  // While the help panel shows: puts it at the top of the video area, as
  // wide as its style allows, clear of the side panels, the video page's
  // controls and every notice's place (FreePlace).
  void PlaceHelpNotice();
  // Leave the window as the engine reported (reasons that end the room here).
  static bool EndsRoom(int reason);

  qorin::zmt::IRoom* room = nullptr;
  bool joined = false;
  QString password;
  QString name;
  QString roomId;
  qorin::zmt::ScreenWindow screenRecord;

  CVideoPage* videoPage = nullptr;
  ScreenSharePage* screenPage = nullptr;
  CChatPage* chatPage = nullptr;
  CAudioPage* audioPage = nullptr;
  CInviteDlg* inviteDlg = nullptr;
  CUserPage* userPage = nullptr;

  CButton2* closeButton = nullptr;
  CButton2M2* maxButton = nullptr;
  CButton2* miniButton = nullptr;
  CButton2* settingButton = nullptr;
  MainToolWnd* toolWnd = nullptr;
  CAddressNotice* helpNotice = nullptr;

  QMenu* menu = nullptr;
  QAction* selectMicrophoneAction = nullptr;
  QAction* selectSpeakerAction = nullptr;
  QAction* switchCameraAction = nullptr;
  QAction* selectResolutionAction = nullptr;

  QPointer<SettingWindow> settingWindow;
  QPointer<CMessageDialog> connectionDialog;
};
