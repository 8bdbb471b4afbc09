/*
 * Runs one conference room: it builds the pages, hands each its part of the engine's room object
 * and listens to the room's callbacks. joinRoom starts the join, and onJoinResult either shows
 * this window in place of the login window or says why it failed. ConnectControls leads the clicks
 * to short slots, which pass them on to the audio, video and screen pages. Leaving goes through
 * onLeaveIndication, whether asked for here or reported by the room. ReleaseRoom takes the parts
 * away from the pages before it releases the room. Slots that open a dialog or menu check
 * afterwards that the window still exists.
 */
#include "RoomWindow.h"

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include "AppConfig.h"
#include "RoomDevices.h"
#include "UIManager.h"
#include "Utf8Text.h"
#include "Window/AudioPage.h"
#include "Window/ChatPage.h"
#include "Window/InviteDlg.h"
#include "Window/LoginWnd.h"
#include "Window/MainToolWnd.h"
#include "Window/ScreenSharePage.h"
#include "Window/SettingWindow.h"
#include "Window/UserPage.h"
#include "Window/VideoPage.h"
#include "imaudio.h"
#include "imchat.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "izmtengine.h"
#include "kit/AddressNotice.h"
#include "kit/Button2M2.h"
#include "kit/ChatButton.h"
#include "kit/FreePlace.h"
#include "kit/ImageButton.h"
#include "kit/MessageDialog.h"
#include "kit/MessageNoticeBox.h"

using qorin::zmt::IZMTEngine;

namespace {

constexpr int kRoomWidth = 800;
constexpr int kRoomHeight = 600;
constexpr int kChatWidth = 340;
constexpr int kChatHeight = 480;
constexpr int kUserWidth = 310;
constexpr int kUserHeight = 400;
constexpr int kJoinNoticeMs = 5000;
constexpr int kHelpNoticeMs = 3000;
// Notices stand this far from the side edges and above the toolbar.
constexpr int kNoticeMargin = 10;
constexpr int kNoticeHeight = 50;
// Leave reasons that end the room here: an own leave, a kick, the room closed.
constexpr int kReasonLeave = 0;
constexpr int kReasonKicked = 1;
constexpr int kReasonRoomClosed = 1029;
// The answer of a join without a room, as for an unknown room.
constexpr int kRoomNotFound = 404;
constexpr int kNoRoom = 1005;

}  // namespace

// The pages must exist before InitRoom, which hands them the parts of the room and sets this
// window as the listener.
RoomWindow::RoomWindow(QWidget* parent, QString id) : FrameWindow(parent, Qt::FramelessWindowHint) {
  roomId = std::move(id);
  SetRadius(8);
  InitUI();
  InitRoom();
}

RoomWindow::~RoomWindow() {
  // The pages go first; the help panel (a child) is not placed again.
  helpNotice = nullptr;
  // Runs while the pages are still there, because it calls into them.
  ReleaseRoom();
  // The pages are deleted here and not left to Qt's clean-up of children, which runs only after
  // this class's own part of the object is gone; the pages are given this window and could still
  // call it.
  delete chatPage;
  chatPage = nullptr;
  delete audioPage;
  audioPage = nullptr;
  delete videoPage;
  videoPage = nullptr;
  delete screenPage;
  screenPage = nullptr;
  // The menu has no parent, so nothing else deletes it.
  delete menu;
  menu = nullptr;
}

void RoomWindow::InitUI() {
  // Used only when there is no screen; the window then stands at (380, 100).
  QRect available(0, 0, 1280, 800);
  if (QScreen* screen = QGuiApplication::primaryScreen()) available = screen->availableGeometry();
  // 100 in from the right and centred vertically: 1920x1040 gives (1020, 220). The window is still
  // hidden, so Qt holds back the resize event, whose handler needs the children made below.
  setGeometry(available.width() - kRoomWidth - 100, (available.height() - kRoomHeight) / 2, kRoomWidth, kRoomHeight);
  setMinimumSize(kRoomWidth, kRoomHeight);

  closeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/close_btn.png");
  // The four title buttons are 13 wide with right offsets 10, 30, 50 and 70, which leaves gaps of
  // 7. From the right they are close, maximise, minimise and settings.
  closeButton->SetPos(-1, 10, 10, -1, 13, 13);
  closeButton->UpdatePos();
  closeButton->show();
  maxButton = new CButton2M2(this, 0, 0, ":/vindoro/Resources/image/window_max.png",
                             ":/vindoro/Resources/image/window_normal.png");
  maxButton->SetPos(-1, 10, 30, -1, 13, 13);
  maxButton->UpdatePos();
  maxButton->show();
  miniButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/mini_btn.png");
  miniButton->SetPos(-1, 10, 50, -1, 13, 13);
  miniButton->UpdatePos();
  miniButton->show();
  settingButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/window_setting.png");
  settingButton->SetPos(-1, 10, 70, -1, 13, 13);
  settingButton->UpdatePos();
  settingButton->show();

  toolWnd = new MainToolWnd(this);
  toolWnd->SetPos(1, -1, 1, 1, -1, 43);
  toolWnd->UpdatePos();

  videoPage = new CVideoPage(this, this);
  // Fills the space between the title band and the toolbar. At 800x600 it is 798x520 from (1, 35)
  // and ends at row 554; the toolbar starts at row 556.
  videoPage->SetPos(1, 35, 1, 45, -1, -1);
  videoPage->UpdatePos();
  // The video page was made later and would lie above the toolbar in the stacking order.
  toolWnd->raise();

  chatPage = new CChatPage(this, this);
  // The bottom offset of 50 clears the toolbar, which takes up the lowest 44 rows. The left offset
  // centres the panel, 230 at first, and resizeEvent computes it again.
  chatPage->SetPos((kRoomWidth - kChatWidth) / 2, -1, -1, 50, kChatWidth, kChatHeight);
  chatPage->UpdatePos();
  chatPage->hide();

  inviteDlg = new CInviteDlg(this, this);
  inviteDlg->hide();

  userPage = new CUserPage(this, this);
  userPage->SetPos((kRoomWidth - kUserWidth) / 2, -1, -1, 50, kUserWidth, kUserHeight);
  userPage->UpdatePos();
  userPage->hide();

  screenPage = new ScreenSharePage(this, kRoomWidth, kRoomHeight);
  screenPage->hide();
  audioPage = new CAudioPage(this);

  helpNotice = new CAddressNotice(this);
  // eventFilter watches the two panels so that the help panel moves out of their way when they
  // appear, move or go.
  chatPage->installEventFilter(this);
  userPage->installEventFilter(this);
  // A new video layout moves the controls that the help panel has to avoid. With this window as
  // the context, the connection ends when the window does.
  connect(videoPage->GetLayout(), &CVideoLayoutFormatBase::laidOut, this, [this] { PlaceHelpNotice(); });

  menu = new QMenu();
  selectMicrophoneAction = new QAction(QStringLiteral("选择麦克风"), this);
  selectSpeakerAction = new QAction(QStringLiteral("选择扬声器"), this);
  switchCameraAction = new QAction(QStringLiteral("切换摄像头"), this);
  selectResolutionAction = new QAction(QStringLiteral("选择分辨率"), this);
  // Choosing a resolution here is not offered (the settings dialog does it).
  selectResolutionAction->setEnabled(false);

  // Comes after all the controls and actions are made, since it connects to each of them.
  ConnectControls();
  setWindowTitle(QStringLiteral("主面板 Vindoro"));
  setWindowIcon(AppConfig::Instance()->GetAppIcon());
}

void RoomWindow::ConnectControls() {
  connect(toolWnd->GetChatButton(), &CButton2::click, this, &RoomWindow::ChatShow);
  connect(miniButton, &CButton2::click, this, &RoomWindow::MiniClick);
  connect(toolWnd->GetInviteButton(), &CButton2::click, this, &RoomWindow::InviteMemberPageShow);
  connect(toolWnd->GetHelpButton(), &CButton2::click, this, &RoomWindow::HelpPageShow);
  // A CButton2M2 sends state1Click when clicked in state 0 and state2Click in state 1. So
  // state1Click maximises a normal window here, and for the toolbar toggles below it turns off
  // what is on.
  connect(maxButton, &CButton2M2::state1Click, this, &RoomWindow::ShowMax);
  connect(maxButton, &CButton2M2::state2Click, this, &RoomWindow::ShowNormal);
  connect(toolWnd->GetAttendeeButton(), &CButton2::click, this, &RoomWindow::AttendeePageShow);
  connect(toolWnd->GetAudioButton(), &CButton2M2::state1Click, this, &RoomWindow::CloseAudio);
  connect(toolWnd->GetAudioButton(), &CButton2M2::state2Click, this, &RoomWindow::OpenAudio);
  connect(toolWnd->GetVideoButton(), &CButton2M2::state2Click, this, &RoomWindow::OpenVideo);
  connect(toolWnd->GetVideoButton(), &CButton2M2::state1Click, this, &RoomWindow::CloseVideo);
  connect(closeButton, &CButton2::click, this, &RoomWindow::CloseWnd);
  connect(selectMicrophoneAction, &QAction::triggered, this, &RoomWindow::SelectMicrophone);
  connect(selectSpeakerAction, &QAction::triggered, this, &RoomWindow::SelectSpeaker);
  connect(switchCameraAction, &QAction::triggered, this, &RoomWindow::SwitchCamrea);
  connect(toolWnd->GetScreenButton(), &CButton2M2::mouseIn, this, &RoomWindow::MouseInScreenBtn);
  connect(toolWnd->GetScreenButton(), &CButton2M2::state2Click, this, &RoomWindow::OpenScreen);
  connect(toolWnd->GetScreenButton(), &CButton2M2::state1Click, this, &RoomWindow::CloseScreen);
  connect(settingButton, &CButton2::click, this, &RoomWindow::ShowSetting);
  connect(selectResolutionAction, &QAction::triggered, this, &RoomWindow::SelectResolution);
  connect(toolWnd->GetAnnotationButton(), &CButton2M2::state2Click, this, &RoomWindow::StartAnnotation);
  connect(toolWnd->GetAnnotationButton(), &CButton2M2::state1Click, this, &RoomWindow::StopAnnotation);
}

// Without a room the window stays built but its pages have no engine parts; joinRoom then reports
// the failure to the user.
void RoomWindow::InitRoom() {
  room = qorin::zmt::IRoom::obtain(Utf8(roomId));
  if (!room) {
    qWarning("VNX-- RoomWindow, no room for %s: the engine is not working", qPrintable(roomId));
    return;
  }
  room->setListener(this);
  chatPage->SetChat(qorin::zmt::IMChat::getChat(room));
  videoPage->SetVideo(qorin::zmt::IMVideo::getVideo(room));
  userPage->SetUserManager(qorin::zmt::IMUserManager::getUserManager(room));
  audioPage->SetAudio(qorin::zmt::IMAudio::getAudio(room));
  screenPage->SetScreen(qorin::zmt::IMScreen::getScreen(room));
}

// Can be called more than once: after the first run room is null and the part from there on is
// skipped.
void RoomWindow::ReleaseRoom() {
  // Whatever road leads out, a recording or live the user started ends.
  if (videoPage) videoPage->StopRecordAndLive();
  if (settingWindow) {
    // reject only ends the dialog's loop, and exec returns later, so the dialog still exists for
    // DetachRoom, which makes it let go of the room before the release.
    settingWindow->reject();
    settingWindow->DetachRoom();
  }
  if (connectionDialog) connectionDialog->reject();
  if (!room) return;
  // The parts came from the room, so each page gives its part up before the room is released.
  chatPage->SetChat(nullptr);
  videoPage->SetVideo(nullptr);
  userPage->SetUserManager(nullptr);
  audioPage->SetAudio(nullptr);
  screenPage->SetScreen(nullptr);
  qorin::zmt::IRoom* released = room;
  // Cleared before the release, so code that runs during it finds no room and joined false. The
  // listener is removed first as well, so that no callback reaches a window on its way out.
  room = nullptr;
  joined = false;
  released->setListener(nullptr);
  released->release();
}

// Returns whether the join could be started. 0 means the outcome follows in onJoinResult; any
// other value has already been reported when this returns. The options are set before join.
int RoomWindow::joinRoom(QString userName, QString userPassword) {
  name = std::move(userName);
  password = std::move(userPassword);
  if (!room) {
    ShowJoinNotice(QStringLiteral("加入会议失败[错误的房间号]"));
    // The window may be gone after this call, so only a constant is returned and no member is
    // read.
    UIManager::Instance()->RemoveRoomWnd(roomId);
    return kNoRoom;
  }
  AppConfig* config = AppConfig::Instance();
  qorin::zmt::User user(Utf8(config->GetUserId()), Utf8(name));
  const bool dtls = config->GetMediaUseDtls();
  room->setOption(qorin::zmt::ro_dtls, static_cast<const void*>(&dtls));
  const std::string audioCodec = config->GetAudioCodec();
  // With an empty codec name the option is left unset.
  if (!audioCodec.empty()) room->setOption(qorin::zmt::ro_audio_codec, audioCodec);
  const int result = room->join(user, Utf8(password), nullptr);
  if (result != 0) {
    // No onJoinResult follows a refused start.
    qWarning("VNX-- joinRoom, roomId=%s, result=%d", qPrintable(roomId), result);
    // Shows a refused start the same way as a failed join. For 404 this removes the window, so
    // only the local result is used afterwards.
    onJoinResult(result);
  }
  return result;
}

// State 0 means on and 1 means off, in all four setters. The state also decides the next click: in
// state 0 it closes, in state 1 it opens.
void RoomWindow::SetVideoButtonState(bool on) { toolWnd->GetVideoButton()->SetState(on ? 0 : 1); }

void RoomWindow::SetAudioButtonState(bool on) { toolWnd->GetAudioButton()->SetState(on ? 0 : 1); }

void RoomWindow::SetScreenButtonState(bool on) { toolWnd->GetScreenButton()->SetState(on ? 0 : 1); }

void RoomWindow::SetAnnotationButtonState(bool on) { toolWnd->GetAnnotationButton()->SetState(on ? 0 : 1); }

void RoomWindow::ShowScreenButton(bool visible) { toolWnd->GetScreenButton()->setVisible(visible); }

void RoomWindow::ShowAnnotationButton(bool visible) { toolWnd->GetAnnotationButton()->setVisible(visible); }

// Shown on the login window, because this one stays hidden until a join succeeds. Without a login
// window nothing is shown.
void RoomWindow::ShowJoinNotice(const QString& text) {
  LoginWindow* login = LoginWindow::Instance();
  if (!login) return;
  MessageNoticeBox::Instance()->ShowNotice(0, login, QColor(20, 0, 20, 255), QString(), text,
                                           QRect(10, login->height() - 60, login->width() - 20, 50), kJoinNoticeMs);
}

// Measured from the toolbar's real position: at 800x600 its top is row 556, which gives 546.
int RoomWindow::NoticeBottom() const { return toolWnd->geometry().top() - kNoticeMargin; }

// At 800x600 this is 780x50 from (10, 496).
QRect RoomWindow::NoticeRect() const {
  return QRect(kNoticeMargin, NoticeBottom() - kNoticeHeight, width() - 2 * kNoticeMargin, kNoticeHeight);
}

void RoomWindow::ShowNotice(const QString& text, int milliseconds) {
  MessageNoticeBox::Instance()->ShowNotice(0, this, QColor(51, 51, 51, 255), QString(), text, NoticeRect(),
                                           milliseconds);
}

// Finds a spot for the help panel clear of the notices, the video controls and the open side
// panels. At 800x600 the search area runs from (10, 45) to (789, 545); QRect corners are
// inclusive, hence the -1 terms.
void RoomWindow::PlaceHelpNotice() {
  // isHidden and not !isVisible: a panel that is merely covered by a hidden parent is still
  // placed. The null check serves the destructor.
  if (!helpNotice || helpNotice->isHidden()) return;
  // Between the title band and the toolbar, a margin from every edge.
  const QRect area = QRect(QPoint(0, videoPage->geometry().top()), QPoint(width() - 1, NoticeBottom() - 1))
                         .adjusted(kNoticeMargin, kNoticeMargin, -kNoticeMargin, 0);
  // The video page reports rectangles in its own coordinates, while the area and the side panels
  // are in this window's.
  const auto fromVideoPage = [this](const QRect& rect) {
    return QRect(videoPage->mapTo(this, rect.topLeft()), rect.size());
  };
  // Both notice areas count even while no notice is up, so that a later one does not cover the
  // panel.
  QVector<QRect> taken{NoticeRect(), fromVideoPage(videoPage->NoticeRect())};
  for (const QRect& control : videoPage->ControlRects()) taken.push_back(fromVideoPage(control));
  for (const QWidget* side : std::initializer_list<const QWidget*>{chatPage, userPage}) {
    // isVisibleTo asks whether the panel would show if this window did, so the answer holds while
    // the window itself is hidden.
    if (side->isVisibleTo(this)) taken.push_back(side->geometry());
  }
  // Growing the obstacles keeps the margin around them: the notice area of 780x50 from (10, 496)
  // becomes 800x70 from (0, 486).
  for (QRect& rect : taken) rect.adjust(-kNoticeMargin, -kNoticeMargin, kNoticeMargin, kNoticeMargin);
  // The panel's text wraps, so its height depends on the width being tried.
  const auto heightForWidth = [this](int width) { return helpNotice->HeightForWidth(width); };
  QRect place = FreePlace(area, taken, helpNotice->minimumWidth(), helpNotice->maximumWidth(), heightForWidth);
  if (place.isEmpty()) {
    // No room clear of everything (the window's minimum size leaves some):
    // the top left of the video area, as narrow as the panel may be.
    qWarning("VNX-- PlaceHelpNotice, no free place in %dx%d", width(), height());
    // At least 1, so that a panel without a minimum width still gets a usable one.
    const int narrowest = qMax(helpNotice->minimumWidth(), 1);
    place = QRect(area.topLeft(), QSize(narrowest, heightForWidth(narrowest)));
  }
  helpNotice->SetPos(place.left(), place.top(), -1, -1, place.width(), place.height());
  helpNotice->UpdatePos();
}

// Takes the answer of a join, from the engine or directly from joinRoom. On success the user list
// is loaded and the devices are opened only after joined is set, since CloseWnd leaves the room
// only when it is.
void RoomWindow::onJoinResult(int result) {
  qDebug("VNX-- onJoinResult, roomId=%s, result=%d", qPrintable(roomId), result);
  if (result == 0) {
    if (LoginWindow* login = LoginWindow::Instance()) login->hide();
    show();
    joined = true;
    userPage->LoadUsers();
    if (AppConfig::Instance()->GetAutoOpenAudio()) OpenAudio();
    if (AppConfig::Instance()->GetAutoOpenVideo()) OpenVideo();
    if (room) room->enableStats(true);
    return;
  }
  // Only an unknown room has its window removed here; after other errors the window is kept, still
  // hidden.
  if (result == kRoomNotFound) {
    ShowJoinNotice(QStringLiteral("加入会议失败[错误的房间号]"));
    UIManager::Instance()->RemoveRoomWnd(roomId);
    return;
  }
  std::string text = IZMTEngine::getErrorMessage(result);
  // Without a message for the code, the notice shows the number itself.
  if (text.empty()) text = std::to_string(result);
  ShowJoinNotice(QStringLiteral("加入会议失败[") + QString::fromStdString(text) + QStringLiteral("]"));
}

bool RoomWindow::EndsRoom(int reason) {
  return reason == kReasonLeave || reason == kReasonKicked || reason == kReasonRoomClosed;
}

// Reasons other than the three of EndsRoom are logged and leave the room running.
void RoomWindow::onLeaveIndication(int reason, const std::string& fromUserId) {
  qDebug("VNX-- onLeaveIndication, roomId=%s, reason=%d, from=%s", qPrintable(roomId), reason, fromUserId.c_str());
  if (!EndsRoom(reason)) return;
  // Must be false before close(): closeEvent calls CloseWnd, which would otherwise leave the room
  // again and come back here.
  joined = false;
  close();
  // The window may be gone after this, so what follows uses only the login window.
  UIManager::Instance()->RemoveRoomWnd(roomId);
  if (LoginWindow* login = LoginWindow::Instance()) login->show();
}

// This window makes no use of this notification or the three after it.
void RoomWindow::onPublicData(const char*, uint32_t, const std::string&) {}

void RoomWindow::onPrivateData(const char*, uint32_t, const std::string&) {}

void RoomWindow::onAppDataNotify(const std::string&, const std::string&) {}

void RoomWindow::onRoomStatusNotify(qorin::zmt::RoomStatus) {}

// The audio page is told of each status; the dialog is only for a failed connection, and
// connectionDialog keeps it to one at a time. ReleaseRoom rejects the dialog if the room ends
// while it is open.
void RoomWindow::onConnectionStatus(qorin::zmt::ConnectionStatus status) {
  qDebug("VNX-- onConnectionStatus, roomId=%s, status=%d", qPrintable(roomId), static_cast<int>(status));
  audioPage->OnConnectionStatus(status);
  if (status != qorin::zmt::cn_connectFailed || connectionDialog) return;
  QPointer<RoomWindow> self(this);
  QPointer<CMessageDialog> dialog = new CMessageDialog(
      this, QStringLiteral("提示"), QStringLiteral("流媒体服务连接重连失败，请关闭会议后重新启动。"), 2);
  connectionDialog = dialog;
  dialog->exec();
  // The window (and the dialog with it) may have gone while the dialog ran.
  if (!self) return;
  delete dialog;
  // Reached whichever way the dialog was closed: after a failed connection the room is left.
  CloseWnd();
}

void RoomWindow::ChatShow() {
  if (chatPage->isVisible()) {
    chatPage->hide();
    return;
  }
  // The chat and attendee panels are centred on the same spot and overlap, so the one opened last
  // is raised. Opening the chat also resets the count on its button.
  chatPage->show();
  chatPage->raise();
  toolWnd->GetChatButton()->SetCount(0);
}

void RoomWindow::MiniClick() { showMinimized(); }

// Works in screen coordinates, with the window frame included: an 800x600 frame at (100, 100) puts
// a 400x300 dialog at (300, 250).
void RoomWindow::CentreInvite() {
  const QRect frame = frameGeometry();
  inviteDlg->move(frame.x() + (frame.width() - inviteDlg->width()) / 2,
                  frame.y() + (frame.height() - inviteDlg->height()) / 2);
}

void RoomWindow::InviteMemberPageShow() {
  if (inviteDlg->isVisible()) {
    inviteDlg->hide();
    return;
  }
  // Shown first, because showing may still settle the dialog's size, which the centring uses.
  inviteDlg->show();
  CentreInvite();
}

void RoomWindow::HelpPageShow() {
  const QString root = AppConfig::Instance()->GetRootUrl();
  // The path is appended as it is, so the configured root has to end in a slash.
  const QUrl url(root + QStringLiteral("download/vnx_help_win.pdf"), QUrl::TolerantMode);
  const QString scheme = QUrl(root, QUrl::TolerantMode).scheme().toLower();
  // Only http and https are handed to the desktop; an address with another scheme, or none, ends
  // in the notice.
  if (root.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    qWarning("VNX-- HelpPageShow, no help address (rooturl=%s)", qPrintable(root));
    ShowNotice(QStringLiteral("未配置帮助地址"), kHelpNoticeMs);
    return;
  }
  // The address is given whatever the launcher does: Qt answers true once it
  // has started one (xdg-open), which may still find no browser and say so
  // only on its own standard error. Without any launcher Qt answers false.
  const bool launched = QDesktopServices::openUrl(url);
  if (!launched) qWarning("VNX-- HelpPageShow, cannot open %s", qPrintable(url.toString()));
  helpNotice->ShowAddress(launched
                              ? QStringLiteral("正在打开帮助文档。若浏览器没有打开，请复制下面的地址到浏览器中打开：")
                              : QStringLiteral("无法打开帮助文档，请复制下面的地址到浏览器中打开："),
                          url.toString());
  // Comes after ShowAddress, because a hidden panel is not placed and the panel's height depends
  // on its text.
  PlaceHelpNotice();
}

void RoomWindow::ShowMax() {
  showMaximized();
  // State 1 makes the next click send state2Click, which leads to ShowNormal.
  maxButton->SetState(1);
}

void RoomWindow::ShowNormal() {
  showNormal();
  maxButton->SetState(0);
}

// Audio levels are monitored only while the list is open: started before it shows and stopped as
// it hides.
void RoomWindow::AttendeePageShow() {
  if (userPage->isVisible()) {
    audioPage->MonitorAudioLevel(false);
    userPage->hide();
    return;
  }
  audioPage->MonitorAudioLevel(true);
  userPage->show();
  userPage->raise();
}

void RoomWindow::CloseAudio() { audioPage->CloseMicrophone(); }

void RoomWindow::OpenAudio() { audioPage->OpenMicrophone(); }

void RoomWindow::OpenVideo() { videoPage->OpenLocalVideo(); }

void RoomWindow::CloseVideo() { videoPage->CloseLocalVideo(); }

// Reached from the close button, closeEvent and a failed connection. Recording and live end even
// if no room was joined. When leave is refused the room stays joined and the login window does not
// return; otherwise the leave is handled here directly, and the window may be gone afterwards.
void RoomWindow::CloseWnd() {
  if (videoPage) videoPage->StopRecordAndLive();
  if (!joined || !room) return;
  if (room->leave(0) != 0) return;
  onLeaveIndication(kReasonLeave, std::string());
}

void RoomWindow::SelectMicrophone() {
  qorin::zmt::IAudioDevice* devices = audioPage->GetAudioDevice();
  std::string id = roomdevices::RecordingMicrophone(devices).id;
  QPointer<RoomWindow> self(this);
  // The picker waits for the user, and meanwhile the window can go or the room can be released. id
  // goes in as the current device and comes out as the chosen one.
  const bool chosen = roomdevices::PickDevice(QCursor::pos(), devices, id, 0);
  // self is tested first, since audioPage may only be read while the window exists. A different
  // device object means that the pointer taken before the picker is out of date.
  if (!self || !chosen || audioPage->GetAudioDevice() != devices) return;
  roomdevices::SetRecordingMicrophone(devices, id);
}

void RoomWindow::SelectSpeaker() {
  qorin::zmt::IAudioDevice* devices = audioPage->GetAudioDevice();
  std::string id = roomdevices::PlayoutSpeaker(devices).id;
  QPointer<RoomWindow> self(this);
  // Same course as SelectMicrophone; the last argument is 1 for speakers and 0 for microphones.
  const bool chosen = roomdevices::PickDevice(QCursor::pos(), devices, id, 1);
  if (!self || !chosen || audioPage->GetAudioDevice() != devices) return;
  roomdevices::SetPlayoutSpeaker(devices, id);
}

void RoomWindow::SwitchCamrea() { videoPage->SwitchCamera(); }

void RoomWindow::trayicon_activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) show();
}

void RoomWindow::MouseInScreenBtn(bool in) {
  if (in && screenPage->HasScreenTiles()) {
    screenPage->ShowAtScreenButton();
  } else if (!in && screenPage->IsSelfSharing() && !screenPage->IsAnnotating()) {
    // The own share's page goes with the pointer, unless the pen draws on it.
    screenPage->hide();
  }
}

// While shares are on view, the button shows them instead of starting a new one.
void RoomWindow::OpenScreen() {
  if (screenPage->HasScreenTiles()) {
    screenPage->ShowAtScreenButton();
    return;
  }
  QPointer<RoomWindow> self(this);
  const bool chosen = screenPage->SelectScreenWindow(screenRecord);
  // The picker runs its own event loop, so the window is checked before screenRecord is read. An
  // empty id means there is nothing to share.
  if (!self || !chosen || screenRecord.id.empty()) return;
  if (!screenPage) screenPage = new ScreenSharePage(this, kRoomWidth, kRoomHeight);
  screenPage->StartShare(screenRecord);
}

void RoomWindow::CloseScreen() { screenPage->StopShare(); }

// One dialog at a time: settingWindow is set while it runs, which also lets ReleaseRoom reject and
// detach it.
void RoomWindow::ShowSetting() {
  if (settingWindow) return;
  AppConfig* config = AppConfig::Instance();
  // Kept because the config's scaling type may change while the dialog is open: accepting applies
  // a changed type to the pages, and anything else writes the old one back.
  const int previousType = config->GetRenderScalingType();
  QPointer<SettingWindow> dialog = new SettingWindow(this, room);
  settingWindow = dialog;
  const QRect frame = frameGeometry();
  dialog->move(frame.x() + (frame.width() - dialog->width()) / 2, frame.y() + (frame.height() - dialog->height()) / 2);
  connect(dialog, &SettingWindow::videoOptionChanged, videoPage, &CVideoPage::videoOptionChanged);

  QPointer<RoomWindow> self(this);
  const int result = dialog->exec();
  if (!self) {
    // If the dialog went with the window, the guarded pointer is null and the delete does nothing.
    // No member may be touched on this path.
    delete dialog;
    return;
  }
  if (result == 1) {
    qDebug("accepted");
    const int type = config->GetRenderScalingType();
    if (type != previousType) {
      videoPage->SetRenderScalingType(type);
      screenPage->SetRenderScalingType(type);
    }
  } else {
    config->SetRenderScalingType(previousType);
  }
  delete dialog;
  settingWindow = nullptr;
}

void RoomWindow::SelectResolution() {
  qWarning("VNX-- SelectResolution: not offered here; the settings dialog chooses the resolution");
}

void RoomWindow::StartAnnotation() { screenPage->BeginAnnotation(); }

void RoomWindow::StopAnnotation() { screenPage->EndAnnotation(); }

// Later steps paint over earlier ones: the ground, the shaded strip under the title, the logo, the
// border and the room number.
void RoomWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(51, 51, 51));

  QLinearGradient shading(1, 30, 1, 35);
  shading.setColorAt(0, QColor(1, 1, 1));
  shading.setColorAt(1, QColor(38, 37, 42));
  painter.setPen(QColor(38, 37, 42));
  painter.setBrush(shading);
  painter.drawRect(0, 30, width(), 6);
  // Without this the gradient brush would still be set when DrawBorder draws its outline.
  painter.setBrush(Qt::NoBrush);

  const QImage logo = AppConfig::Instance()->GetLogoInside();
  // Centred in the 30 rows of the title: a logo 20 high starts at row 5.
  painter.drawImage(QPoint(10, (30 - logo.height()) / 2), logo);

  painter.setPen(QColor(92, 169, 184));
  DrawBorder(&painter);

  QFont font = painter.font();
  font.setFamily(QStringLiteral("Microsoft Yahei"));
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(QColor(169, 171, 180));
  // The logo starts at 10, so this leaves 10 between it and the text.
  const int left = logo.width() + 20;
  painter.drawText(QRect(left, 0, width() - left, 35), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("会议号：") + roomId);
}

// The toolbar and the video page are updated before PlaceHelpNotice, which reads their positions.
// The two centred panels need a new left offset each time: at a width of 1000 the chat moves to
// 330.
void RoomWindow::resizeEvent(QResizeEvent* event) {
  closeButton->UpdatePos();
  maxButton->UpdatePos();
  miniButton->UpdatePos();
  settingButton->UpdatePos();
  toolWnd->UpdatePos();
  videoPage->UpdatePos();
  chatPage->SetPos((width() - kChatWidth) / 2, -1, -1, 50, kChatWidth, kChatHeight);
  chatPage->UpdatePos();
  userPage->SetPos((width() - kUserWidth) / 2, -1, -1, 50, kUserWidth, kUserHeight);
  userPage->UpdatePos();
  if (inviteDlg->isVisible()) CentreInvite();
  if (helpNotice) PlaceHelpNotice();
  FrameWindow::resizeEvent(event);
}

void RoomWindow::keyPressEvent(QKeyEvent* event) {
  // Esc reaches here from wherever the focus is (the chat input and the
  // panel's address field leave it to their parents): it closes the help
  // panel while that shows, and never rejects this window as a dialog's Esc
  // would.
  if (event->key() == Qt::Key_Escape) {
    if (helpNotice && helpNotice->isVisible()) helpNotice->hide();
    event->accept();
    return;
  }
  FrameWindow::keyPressEvent(event);
}

// Only observes: the event goes on to the base class, so the panels still get it.
bool RoomWindow::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == chatPage || watched == userPage) &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Move ||
       event->type() == QEvent::Resize)) {
    PlaceHelpNotice();
  }
  return FrameWindow::eventFilter(watched, event);
}

// The room is left first; the base class then handles the event whether or not the leave
// succeeded.
void RoomWindow::closeEvent(QCloseEvent* event) {
  CloseWnd();
  FrameWindow::closeEvent(event);
}
