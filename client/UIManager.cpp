#include "UIManager.h"

#include <QtGlobal>

#include "AppConfig.h"
#include "Window/LoginWnd.h"
#include "Window/RoomWindow.h"

using qorin::zmt::CameraCapability;
using qorin::zmt::IZMTEngine;

namespace {
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }
}  // namespace

UIManager* UIManager::Instance() {
  static UIManager* instance = new UIManager();
  return instance;
}

UIManager::UIManager() = default;

UIManager::~UIManager() = default;

bool UIManager::InitEngine() {
  AppConfig* config = AppConfig::Instance();
  const QStringList missing = config->MissingServiceSettings();
  if (!missing.isEmpty()) {
    qWarning("VNX-- InitEngine, missing settings: %s", qPrintable(missing.join(QStringLiteral(", "))));
    if (LoginWindow* login = LoginWindow::Instance()) login->HandleMissingSettings(missing);
    return false;
  }
  const std::string secretKey = Utf8(config->GetSecretKey());
  const std::string accessKey = Utf8(config->GetAccessKey());
  const std::string site = Utf8(config->GetInitSite());
  return IZMTEngine::Instance()->init(this, site, accessKey, secretKey) == 0;
}

RoomWindow* UIManager::FindRoomWnd(const QString& roomId) const { return rooms.value(roomId, nullptr); }

RoomWindow* UIManager::CreateRoomWnd(QString room_id) {
  if (RoomWindow* window = rooms.value(room_id, nullptr)) return window;
  auto* window = new RoomWindow(nullptr, room_id);
  rooms.insert(room_id, window);
  return window;
}

void UIManager::Dispose(RoomWindow* window) {
  window->hide();
  window->ReleaseRoom();
  window->deleteLater();
}

void UIManager::RemoveRoomWnd(QString room_id) {
  RoomWindow* window = rooms.take(room_id);
  if (window) Dispose(window);
}

void UIManager::RemoveRoomWnd() {
  const QList<RoomWindow*> windows = rooms.values();
  rooms.clear();
  for (RoomWindow* window : windows) Dispose(window);
}

void UIManager::onInitResult(int result) {
  qDebug("VNX-- onInitResult, result=%d", result);
  if (LoginWindow* login = LoginWindow::Instance()) login->HandleInitResult(result == 0);

  AppConfig* config = AppConfig::Instance();
  IZMTEngine* engine = IZMTEngine::Instance();
  const int delayOffset = config->GetAudioDelayOffset();
  engine->setOption(qorin::zmt::eo_audio_delay_offset, &delayOffset);
  const bool align16 = true;
  engine->setOption(qorin::zmt::eo_video_resolution_16b_align, &align16);
  const CameraCapability capability(640, 480, 10);
  engine->setOption(qorin::zmt::eo_camera_capability_default, &capability);
  const bool aec = config->GetAudioAecDAEcho();
  engine->setOption(qorin::zmt::eo_audio_aec, &aec);
  const bool noiseSuppression = config->GetAudioNoiseSuppression();
  engine->setOption(qorin::zmt::eo_audio_noise_suppression, &noiseSuppression);
  const bool gainControl = config->GetAudioAutoGainControl();
  engine->setOption(qorin::zmt::eo_audio_auto_gain_control, &gainControl);
  const bool highpass = config->GetAudioHighpassFilter();
  engine->setOption(qorin::zmt::eo_audio_highpass_filter, &highpass);
  const std::string mcuParams = Utf8(config->GetMcuParams());
  if (!mcuParams.empty()) engine->setOption(qorin::zmt::eo_mcu_params, &mcuParams);
}

void UIManager::onUninitResult(int) {}

void UIManager::onRoomInfo(unsigned int, int, const qorin::zmt::RoomInfo&) {}

void UIManager::onRoomInfos(unsigned int, int, const std::vector<qorin::zmt::RoomInfo>&) {}

void UIManager::onScheduleRoom(unsigned int, int result, const std::string& roomId) {
  qDebug("VNX-- onScheduleRoom, result=%d,roomId=%s", result, roomId.c_str());
  LoginWindow* login = LoginWindow::Instance();
  if (!login) return;
  if (result != 0) {
    login->HandleScheduleFailed(result);
    return;
  }
  login->JoinRoom(QString::fromUtf8(roomId.c_str()));
  login->SetRoomNumber(roomId);
}

void UIManager::onCancelRoom(unsigned int, int, const std::string&) {}

void UIManager::onGetUsersCount(unsigned int, int, unsigned int, const std::string&) {}
