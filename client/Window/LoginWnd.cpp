/*
 * Builds the login form, starts the engine at the end of the constructor and turns the enter click
 * into a join or a request for a new room. joinOrCreateConference checks the fields and calls
 * JoinRoom or ScheduleRoom; the Handle methods take the engine's answers, show them as notices on
 * the window and switch the enter button. A file-level pointer publishes the window to the rest of
 * the program through Instance(). closeEvent takes everything down in a fixed order: rooms,
 * pending stops, engine, event loop.
 */
#include "LoginWnd.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QScreen>
#include <QTime>

#include "AppConfig.h"
#include "UIManager.h"
#include "Utf8Text.h"
#include "Window/RoomWindow.h"
#include "izmtengine.h"
#include "kit/Button1.h"
#include "kit/KitStyle.h"
#include "kit/LineEdit.h"
#include "kit/MessageNoticeBox.h"
#include "kit/TextButton1Disable.h"

using qorin::zmt::IZMTEngine;

namespace {

constexpr int kLoginWidth = 350;
constexpr int kLoginHeight = 560;
constexpr int kLogoWidth = 153;
constexpr int kLogoHeight = 82;
// The short time is for input mistakes and a failed schedule, the long one for a failed start,
// whose texts may name entries of setting.ini to correct.
constexpr int kShortNoticeMs = 5000;
constexpr int kLongNoticeMs = 50000;
// At most as long as one request of the cloud services may take.
constexpr int kStopWaitMs = 5000;
// Group ids of the mode buttons: the room mode flags that set and clear the MCU bit.
constexpr int kMcuId = static_cast<int>(qorin::zmt::rm_mcu);
constexpr int kP2pId = static_cast<int>(qorin::zmt::rm_p2p);

// Not owning: the constructor sets it and the destructor clears it, so callers of Instance() must
// be ready for null.
LoginWindow* g_login = nullptr;


void StyleEdit(CLineEdit* edit, const QString& hint) {
  edit->SetRadius(8);
  QPalette pal = edit->GetLineEdit()->palette();
  pal.setColor(QPalette::Base, QColor(71, 71, 71));
  pal.setColor(QPalette::Text, Qt::white);
  edit->GetLineEdit()->setPalette(pal);
  edit->GetLineEdit()->setStyleSheet(
      QStringLiteral("border-width:0; border-style:outset; background-color:rgba(71,71,71,0); color:rgb(0,0,0)"));
  edit->SetPlaceholderText(hint);
}

}  // namespace

LoginWindow* LoginWindow::Instance() { return g_login; }

// The controls are made before InitEngine is called, because the handlers that report the engine's
// start use enterButton and place notices on this window.
LoginWindow::LoginWindow(QWidget* parent) : FrameWindow(parent, Qt::FramelessWindowHint) {
  g_login = this;
  setWindowTitle(QStringLiteral("Vindoro"));
  setMaximumSize(kLoginWidth, kLoginHeight);
  // The window is not shown yet, so Qt holds the resize event back. resizeEvent uses the child
  // controls, whose pointers are still null here.
  resize(kLoginWidth, kLoginHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    // The offset of the available area counts too, as a panel at the left or top moves its origin.
    // With 1920x1040 free from (0, 0) the window lands at (785, 240).
    move(available.x() + (available.width() - kLoginWidth) / 2, available.y() + (available.height() - kLoginHeight) / 2);
  }
  SetRadius(8);

  AppConfig* config = AppConfig::Instance();
  closeButton = new CButton1(this, 0, 0, ":/vindoro/Resources/image/close_btn1.png");
  // SetPos takes left, top, right, bottom, width and height, with -1 for a value left open. This
  // one hangs on the top right corner.
  closeButton->SetPos(-1, 0, 0, -1, 42, 39);
  const QByteArray logoPath = config->GetLogoPath().toUtf8();
  logo = new CButton1(this, 0, 0, logoPath.constData());
  // (350 - 153) / 2 gives 98; resizeEvent works it out again from the real width.
  logo->SetPos((kLoginWidth - kLogoWidth) / 2, 46, -1, -1, kLogoWidth, kLogoHeight);

  nameEdit = new CLineEdit(1, this, QString(), QColor(255, 255, 255, 255));
  nameEdit->SetPos(22, 175, 22, -1, -1, 42);
  StyleEdit(nameEdit, QStringLiteral("请输入您的姓名（必填）"));
  roomEdit = new CLineEdit(2, this, QString(), QColor(255, 255, 255, 255));
  roomEdit->SetPos(22, 235, 22, -1, -1, 42);
  StyleEdit(roomEdit, QStringLiteral("请输入你的会议室编号（必填）"));
  // JoinRoom stores the number of the room it opens in the config, and the field starts with the
  // number kept there.
  roomEdit->SetText(config->GetRoomId());
  passwordEdit = new CLineEdit(3, this, QString(), QColor(255, 255, 255, 255));
  passwordEdit->SetPos(22, 295, 22, -1, -1, 42);
  StyleEdit(passwordEdit, QStringLiteral("请输入会议密码或者主持人密码（可选）"));
  passwordEdit->SetPasswordMode(true);

  // A button group is exclusive by default, so checking one mode unchecks the other.
  modeGroup = new QButtonGroup(this);
  mcuButton = new QRadioButton(QStringLiteral("MCU"), this);
  mcuButton->setGeometry(75, 335, 75, 42);
  p2pButton = new QRadioButton(QStringLiteral("P2P"), this);
  p2pButton->setGeometry(200, 335, 75, 42);
  for (QRadioButton* button : {mcuButton, p2pButton}) {
    button->setStyleSheet(QStringLiteral("QRadioButton { color:rgb(169,171,180); background-color:transparent; }\n") +
                          KitIndicatorStyle());
  }
  // The buttons' 42 rows start 2 above the password field's bottom; the
  // field stays on top there, so that a click on its bottom rows reaches it
  // (the buttons draw nothing in those rows).
  mcuButton->stackUnder(passwordEdit);
  p2pButton->stackUnder(passwordEdit);
  modeGroup->addButton(mcuButton, kMcuId);
  modeGroup->addButton(p2pButton, kP2pId);
  (config->GetDefaultMode() == QLatin1String("mcu") ? mcuButton : p2pButton)->setChecked(true);

  enterButton = new CTextButton1Disable(this, 0, 0, QColor(16, 102, 219, 255), QColor(67, 67, 67, 255),
                                        QStringLiteral("进入会议室"));
  enterButton->SetTextStyle(QColor(255, 255, 255), 14, QStringLiteral("Microsoft YaHei"), false);
  enterButton->SetPos(22, 390, 22, -1, -1, 40);
  enterButton->SetRadius(8);
  enterButton->setEnabled(false);

  connect(enterButton, &CTextButton1Disable::click, this, &LoginWindow::joinOrCreateConference);
  connect(closeButton, &CButton1::click, this, &LoginWindow::Close);

  // The native window first: making it loads Qt's plug-ins for it (dlopen),
  // and the engine's init starts loading libavcodec, during which every
  // dlopen of the process waits for that loading.
  winId();
  UIManager::Instance()->InitEngine();

  fadeIn = new QPropertyAnimation(this, "windowOpacity", this);
  fadeIn->setDuration(500);
  fadeIn->setStartValue(0.0);
  fadeIn->setEndValue(1.0);
  // Starting sets the opacity to 0 at once; the event loop then brings it to 1 within 500 ms.
  // Without a running loop the window would stay transparent.
  fadeIn->start();
  setWindowIcon(config->GetAppIcon());
}

// The pointer is cleared only if it still names this window, as a login window built later would
// have replaced it.
LoginWindow::~LoginWindow() {
  if (g_login == this) g_login = nullptr;
}

QString LoginWindow::TypedName() const { return nameEdit->GetText().trimmed(); }

// The notice is a band along the bottom edge: in a 350x560 window it covers 330x50 from (10, 510).
void LoginWindow::ShowNotice(const QString& text, int milliseconds) {
  MessageNoticeBox::Instance()->ShowNotice(0, this, background, QString(), text,
                                           QRect(10, height() - 50, width() - 20, 50), milliseconds);
}

// The name is required on both paths. A password is required only without a room number, where it
// becomes the host password; it is not trimmed, so blanks count as a password.
void LoginWindow::joinOrCreateConference() {
  if (TypedName().isEmpty()) {
    ShowNotice(QStringLiteral("请输入您的姓名！"), kShortNoticeMs);
    return;
  }
  // Trimmed first, so a field holding only blanks counts as empty and leads to scheduling.
  const QString roomNumber = roomEdit->GetText().trimmed();
  if (roomNumber.isEmpty()) {
    if (passwordEdit->GetText().isEmpty()) {
      ShowNotice(QStringLiteral("创建一个会议，请输入你的主持人密码！"), kShortNoticeMs);
      return;
    }
    ScheduleRoom();
    return;
  }
  JoinRoom(roomNumber);
}

void LoginWindow::ScheduleRoom() {
  qorin::zmt::RoomInfo info;
  const std::string userId = Utf8(AppConfig::Instance()->GetUserId());
  info.roomName = "TestRoom";
  // The time of day to the second, such as 14:03:27.
  info.appRoomId = Utf8(QTime::currentTime().toString());
  // Rooms know their operator by user id, not by the typed name.
  info.ownerId = userId;
  info.hostId = userId;
  info.hostPassword = Utf8(passwordEdit->GetText());
  info.startTime = 3600;
  info.duration = 3600;
  info.bandwidth = 0;
  info.maxAttendee = 10;
  info.maxAudio = 8;
  info.maxVideo = 5;
  // The group is exclusive, so "not MCU" means P2P and asking one button is enough.
  info.setModeBits(static_cast<uint32_t>(mcuButton->isChecked() ? kMcuId : kP2pId));
  unsigned int callId = 0;
  // The direct result is only logged; a failure reaches the user through HandleScheduleFailed.
  const int result = IZMTEngine::Instance()->scheduleRoom(callId, info);
  qDebug("VNX-- scheduleRoom, result=%d,callId=%u", result, callId);
}

// The number is stored before the join starts, so it is kept even if the join fails. joinRoom may
// have UIManager remove the window it runs on, so the pointer must not be used after that call.
void LoginWindow::JoinRoom(const QString& roomNumber) {
  RoomWindow* window = UIManager::Instance()->CreateRoomWnd(roomNumber);
  AppConfig::Instance()->SetRoomId(roomNumber);
  if (window) window->joinRoom(TypedName(), passwordEdit->GetText());
}

// The text depends on the arguments alone. 401 and 602 share one message, which shows the code so
// that the two can be told apart.
QString LoginWindow::InitFailureText(int result, const QString& address) {
  switch (result) {
    case 0:
      return QString();
    case kBadAddress:
      return QStringLiteral("服务地址格式不正确：%1\n请检查 setting.ini 中的 init_site").arg(address);
    case kUnauthorized:
    case kAuthenticationFailed:
      return QStringLiteral("密钥验证失败（%1）：请检查 setting.ini 中的 accessKey 和 secretKey").arg(result);
    default:
      // Not reached, no answer in time, or an answer that could not be read.
      return QStringLiteral("服务器失去连接，建议重启！");
  }
}

// The button follows the latest result: a failure reported after a success greys it again.
void LoginWindow::HandleInitResult(int result) {
  if (result != 0) ShowNotice(InitFailureText(result, AppConfig::Instance()->GetInitSite()), kLongNoticeMs);
  enterButton->setEnabled(result == 0);
}

// The fields and the enter button stay as they are, so the user can try again at once.
void LoginWindow::HandleScheduleFailed(int result) {
  qDebug("VNX-- HandleScheduleFailed, result=%d", result);
  ShowNotice(QStringLiteral("尚未成功安排会议，请联系客服！"), kShortNoticeMs);
}

void LoginWindow::HandleMissingSettings(const QStringList& names) {
  enterButton->setEnabled(false);
  ShowNotice(QStringLiteral("缺少服务配置：请在 setting.ini 中设置\n") + names.join(QStringLiteral(", ")),
             kLongNoticeMs);
}

// Only fills the field; joining is left to the caller or to the enter button.
void LoginWindow::SetRoomNumber(const std::string& roomNumber) {
  roomEdit->SetText(QString::fromUtf8(roomNumber.c_str()));
}

void LoginWindow::Close() { close(); }

void LoginWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background);
  painter.setPen(QColor(92, 169, 184));
  DrawBorder(&painter);
}

// The edge-anchored controls only need UpdatePos. The logo is centred, so its left offset depends
// on the width and is set anew first.
void LoginWindow::resizeEvent(QResizeEvent* event) {
  enterButton->UpdatePos();
  nameEdit->UpdatePos();
  roomEdit->UpdatePos();
  passwordEdit->UpdatePos();
  closeButton->UpdatePos();
  logo->SetPos((width() - kLogoWidth) / 2, 46, -1, -1, kLogoWidth, kLogoHeight);
  logo->UpdatePos();
  FrameWindow::resizeEvent(event);
}

// Accepts the key without acting on it, so keys such as Esc do not get to the base class's
// handling.
void LoginWindow::keyPressEvent(QKeyEvent* event) { event->accept(); }

void LoginWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // A further close event is accepted but does nothing, which keeps the release and the quit to
  // one run per window.
  if (closing) return;
  closing = true;
  // The rooms go first: taking them down sends the stops waited for below, and they must let go of
  // their engine objects before the engine is released.
  UIManager::Instance()->RemoveRoomWnd();
  // The engine's release cancels requests still on their way: the stops of
  // the recordings and lives the rooms ran get their answers first.
  UIManager::Instance()->WaitForStops(kStopWaitMs);
  qDebug("VNX-- IZMTEngine.release, begin...");
  IZMTEngine::Instance()->release();
  ++engineReleases;
  qDebug("VNX-- IZMTEngine.release, end.");
  QApplication::quit();
}
