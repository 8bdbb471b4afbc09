/*
 * Starts the engine, keeps one window per room id and passes cloud service answers on to the
 * windows that asked. InitEngine leads to onInitResult, which makes this object the services'
 * listener and then sets the engine options. A cloud answer goes through TakeCall, which trades
 * its service and call id for the window stored by KeepCall, and then through a small helper that
 * picks the listener inside that window. The maps rooms, calls and stops carry the state from
 * request to answer; they have no lock, so they must stay on one thread.
 */
#include "UIManager.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include "AppConfig.h"
#include "Utf8Text.h"
#include "Window/InviteDlg.h"
#include "Window/LoginWnd.h"
#include "Window/RoomWindow.h"
#include "Window/VideoPage.h"

using qorin::zmt::CameraCapability;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTLive;
using qorin::zmt::IZMTOutgoing;
using qorin::zmt::IZMTRecord;
using qorin::zmt::LiveInfo;
using qorin::zmt::RecordInfo;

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
    // The login window may not exist; then the warning in the log is the only trace.
    if (LoginWindow* login = LoginWindow::Instance()) login->HandleMissingSettings(missing);
    return false;
  }
  const std::string secretKey = Utf8(config->GetSecretKey());
  const std::string accessKey = Utf8(config->GetAccessKey());
  const std::string site = Utf8(config->GetInitSite());
  // A result of 0 means only that the call was taken. Whether the initialisation worked is told
  // later, in onInitResult.
  const int result = IZMTEngine::Instance()->init(this, site, accessKey, secretKey);
  if (result != 0) {
    // Refused at once (an address it cannot use): no answer follows.
    qWarning("VNX-- InitEngine, init refused, result=%d", result);
    // Uses the same entry as onInitResult, so the login window handles an immediate refusal and a
    // late failure alike.
    if (LoginWindow* login = LoginWindow::Instance()) login->HandleInitResult(result);
  }
  return result == 0;
}

RoomWindow* UIManager::FindRoomWnd(const QString& roomId) const { return rooms.value(roomId, nullptr); }

RoomWindow* UIManager::CreateRoomWnd(QString room_id) {
  if (RoomWindow* window = rooms.value(room_id, nullptr)) return window;
  // The window has no Qt parent, so nothing deletes it but Dispose. It is registered only after
  // its constructor has run; until then FindRoomWnd does not find it.
  auto* window = new RoomWindow(nullptr, room_id);
  rooms.insert(room_id, window);
  return window;
}

// Expects a window already taken out of rooms, as both RemoveRoomWnd variants do, so that nothing
// called from here can look it up again.
void UIManager::Dispose(RoomWindow* window) {
  window->hide();
  // Gives the room back and stops what the user runs on the service.
  window->ReleaseRoom();
  // Answers still due to the window reach nothing.
  for (auto it = calls.begin(); it != calls.end();) {
    if (it.value() == window) {
      it = calls.erase(it);
    } else {
      ++it;
    }
  }
  // Deletion waits for the event loop, so code of the window that is still on the call stack can
  // return first.
  window->deleteLater();
}

void UIManager::RemoveRoomWnd(QString room_id) {
  RoomWindow* window = rooms.take(room_id);
  if (window) Dispose(window);
}

void UIManager::RemoveRoomWnd() {
  // Works on a copy with the registry already emptied, so a change to rooms while a window is
  // being released cannot upset the loop.
  const QList<RoomWindow*> windows = rooms.values();
  rooms.clear();
  for (RoomWindow* window : windows) Dispose(window);
}

void UIManager::onInitResult(int result) {
  qDebug("VNX-- onInitResult, result=%d", result);
  // The listeners are set before the login window hears of the success, so a service request that
  // follows from it already has somewhere to answer.
  if (result == 0) ListenToServices();
  if (LoginWindow* login = LoginWindow::Instance()) login->HandleInitResult(result);

  AppConfig* config = AppConfig::Instance();
  IZMTEngine* engine = IZMTEngine::Instance();
  const int delayOffset = config->GetAudioDelayOffset();
  // setOption takes the address of a value, which is why even the fixed settings below are put
  // into variables first.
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
  // An empty setting is not passed on, which leaves the engine's own value in force.
  if (!mcuParams.empty()) engine->setOption(qorin::zmt::eo_mcu_params, &mcuParams);
}

void UIManager::onUninitResult(int) {}

void UIManager::onRoomInfo(unsigned int, int, const qorin::zmt::RoomInfo&) {}

void UIManager::onRoomInfos(unsigned int, int, const std::vector<qorin::zmt::RoomInfo>&) {}

// This answer bypasses KeepCall and TakeCall: it belongs to the login window, as the room has no
// window yet. Without a login window the scheduled room is not joined.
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

// ---- cloud services ----

void UIManager::ListenToServices() {
  IZMTEngine* engine = IZMTEngine::Instance();
  // Same condition as in the three getters below, so a service is handed out only in the state in
  // which its listener can be set.
  if (!engine->isWorking()) return;
  if (IZMTRecord* record = IZMTRecord::getRecord(engine)) record->setListener(this);
  if (IZMTLive* live = IZMTLive::getLive(engine)) live->setListener(this);
  if (IZMTOutgoing* outgoing = IZMTOutgoing::getOutgoing(engine)) outgoing->setListener(this);
}

// The service is fetched again on each call and not stored, so no pointer from an earlier engine
// run is given out.
IZMTRecord* UIManager::GetRecord() {
  IZMTEngine* engine = IZMTEngine::Instance();
  return engine->isWorking() ? IZMTRecord::getRecord(engine) : nullptr;
}

IZMTLive* UIManager::GetLive() {
  IZMTEngine* engine = IZMTEngine::Instance();
  return engine->isWorking() ? IZMTLive::getLive(engine) : nullptr;
}

IZMTOutgoing* UIManager::GetOutgoing() {
  IZMTEngine* engine = IZMTEngine::Instance();
  return engine->isWorking() ? IZMTOutgoing::getOutgoing(engine) : nullptr;
}

void UIManager::KeepCall(Service service, unsigned int callId, RoomWindow* window) {
  if (!window) return;
  // The service is part of the key, so recording call 7 and live call 7 are separate entries. The
  // QPointer turns null by itself if the window is deleted before the answer.
  calls.insert(Call{service, callId}, QPointer<RoomWindow>(window));
}

void UIManager::KeepStop(Service service, unsigned int callId) { stops.insert(Call{service, callId}, true); }

// With a timeout of 0 or less no events are run and the result only tells whether stops is empty
// already.
bool UIManager::WaitForStops(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!stops.isEmpty()) {
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) break;
    // Woken by the answers' events, or at the end of the time.
    QEventLoop loop;
    // Waits in slices of at most 50 ms and looks at stops after each one: a timeout of 120 gives
    // about 50, 50 and 20. Other events are handled meanwhile, so windows and maps may change
    // during the wait.
    QTimer::singleShot(static_cast<int>(qMin<qint64>(left, 50)), &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (!stops.isEmpty()) qWarning("VNX-- WaitForStops: %d stop(s) without an answer", static_cast<int>(stops.size()));
  return stops.isEmpty();
}

RoomWindow* UIManager::TakeCall(Service service, unsigned int callId, const char* answer) {
  // take removes the entry, so a second answer with the same id finds nothing. An id nobody kept
  // yields a null QPointer, just like a deleted window.
  const QPointer<RoomWindow> window = calls.take(Call{service, callId});
  bool registered = false;
  // A window that was removed but still awaits its deletion is not null yet; only the registry
  // shows that it must get no more answers.
  for (RoomWindow* w : rooms) registered = registered || w == window.data();
  if (!window || !registered) {
    qWarning("VNX-- %s, callId=%u: no room window waits for it, dropped", answer, callId);
    return nullptr;
  }
  return window.data();
}

// The recording and live listeners share this signature, so one override serves both; the same
// goes for the next method.
void UIManager::onWorkingRooms(unsigned int, int, unsigned int, unsigned int, const std::vector<std::string>&) {}

void UIManager::onPublishedVideos(unsigned int, int, const std::string&, const std::vector<std::string>&) {}

namespace {
// These helpers let a null from TakeCall pass through, so each handler below needs a single test.
// The return types pick the listener base: the same video page serves as recording listener and as
// live listener.
IZMTRecord::IListener* RecordPage(RoomWindow* window) { return window ? window->GetVideoPage() : nullptr; }
IZMTLive::IListener* LivePage(RoomWindow* window) { return window ? window->GetVideoPage() : nullptr; }
IZMTOutgoing::IListener* OutgoingDialog(RoomWindow* window) { return window ? window->GetInviteDlg() : nullptr; }
}  // namespace

void UIManager::onCreateRecord(unsigned int callId, int result, const RecordInfo& record) {
  if (auto* page = RecordPage(TakeCall(Service::kRecord, callId, "onCreateRecord")))
    page->onCreateRecord(callId, result, record);
}

void UIManager::onSelectMedia4Record(unsigned int callId, int result, const std::string& recordId,
                                     const std::string& media) {
  if (auto* page = RecordPage(TakeCall(Service::kRecord, callId, "onSelectMedia4Record")))
    page->onSelectMedia4Record(callId, result, recordId, media);
}

void UIManager::onCreateUserRecord(unsigned int callId, int result, const RecordInfo& record) {
  if (auto* page = RecordPage(TakeCall(Service::kRecord, callId, "onCreateUserRecord")))
    page->onCreateUserRecord(callId, result, record);
}

void UIManager::onStopRecord(unsigned int callId, int result, const std::string& recordId) {
  // Comes before the window lookup and ignores the result: a failed stop, or one whose window has
  // gone, must also end the wait in WaitForStops.
  stops.remove(Call{Service::kRecord, callId});
  if (auto* page = RecordPage(TakeCall(Service::kRecord, callId, "onStopRecord")))
    page->onStopRecord(callId, result, recordId);
}

void UIManager::onRecordInfo(unsigned int callId, int result, const RecordInfo& record) {
  if (auto* page = RecordPage(TakeCall(Service::kRecord, callId, "onRecordInfo")))
    page->onRecordInfo(callId, result, record);
}

void UIManager::onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                              const std::vector<RecordInfo>& records) {
  if (auto* page = RecordPage(TakeCall(Service::kRecord, callId, "onRecordInfos")))
    page->onRecordInfos(callId, result, total, begin, records);
}

void UIManager::onDeleteRecord(unsigned int callId, int result, const std::string& recordId) {
  if (auto* page = RecordPage(TakeCall(Service::kRecord, callId, "onDeleteRecord")))
    page->onDeleteRecord(callId, result, recordId);
}

void UIManager::onCreateLive(unsigned int callId, int result, const LiveInfo& info) {
  if (auto* page = LivePage(TakeCall(Service::kLive, callId, "onCreateLive"))) page->onCreateLive(callId, result, info);
}

void UIManager::onSelectMedia4Live(unsigned int callId, int result, const std::string& liveId,
                                   const std::string& media) {
  if (auto* page = LivePage(TakeCall(Service::kLive, callId, "onSelectMedia4Live")))
    page->onSelectMedia4Live(callId, result, liveId, media);
}

void UIManager::onCreateUserLive(unsigned int callId, int result, const LiveInfo& info) {
  if (auto* page = LivePage(TakeCall(Service::kLive, callId, "onCreateUserLive")))
    page->onCreateUserLive(callId, result, info);
}

// Leaves stops untouched; a kept live is settled by onDeleteLive.
void UIManager::onStopLive(unsigned int callId, int result, const std::string& liveId) {
  if (auto* page = LivePage(TakeCall(Service::kLive, callId, "onStopLive"))) page->onStopLive(callId, result, liveId);
}

void UIManager::onLiveInfo(unsigned int callId, int result, const LiveInfo& info) {
  if (auto* page = LivePage(TakeCall(Service::kLive, callId, "onLiveInfo"))) page->onLiveInfo(callId, result, info);
}

void UIManager::onLiveInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                            const std::vector<LiveInfo>& infos) {
  if (auto* page = LivePage(TakeCall(Service::kLive, callId, "onLiveInfos")))
    page->onLiveInfos(callId, result, total, begin, infos);
}

void UIManager::onDeleteLive(unsigned int callId, int result, const std::string& liveId) {
  // As in onStopRecord, the wait ends whatever the result and whether or not a window is left.
  stops.remove(Call{Service::kLive, callId});
  if (auto* page = LivePage(TakeCall(Service::kLive, callId, "onDeleteLive")))
    page->onDeleteLive(callId, result, liveId);
}

void UIManager::onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                     const std::string& userId, const std::string& userAddress) {
  // Outgoing answers go to the invite dialog. If the window has none, the answer is dropped
  // without a log line, and its call entry is used up all the same.
  if (auto* dialog = OutgoingDialog(TakeCall(Service::kOutgoing, callId, "onCreateOutgoingUser")))
    dialog->onCreateOutgoingUser(callId, result, roomId, userId, userAddress);
}

void UIManager::onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId,
                                      const std::string& userId, const std::string& userAddress) {
  if (auto* dialog = OutgoingDialog(TakeCall(Service::kOutgoing, callId, "onDestoryOutgoingUser")))
    dialog->onDestoryOutgoingUser(callId, result, roomId, userId, userAddress);
}

void UIManager::onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                                   const std::vector<qorin::zmt::User>& users) {
  if (auto* dialog = OutgoingDialog(TakeCall(Service::kOutgoing, callId, "onGetOutgoingUsers")))
    dialog->onGetOutgoingUsers(callId, result, roomId, users);
}
