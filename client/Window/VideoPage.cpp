/*
 * Turns the video module's notifications into tiles on the page. Publishing or subscribing a
 * camera is a request; its tile appears when the matching result callback reports 0, through
 * AddVideoWnd, and goes through RemoveVideoWnd. The tiles are held twice, in a map keyed by device
 * id and in the layout's ordered list, and both must change together because both hold raw
 * pointers. Cloud recording and live follow a second path: a button's signal sends a create
 * request, a flag bars another one until the answer comes, and the answer supplies the id that
 * stopping needs. The module must be set through SetVideo before tiles can be added.
 */
#include "VideoPage.h"

#include <QDateTime>
#include <QPainter>
#include <QResizeEvent>
#include <QtDebug>

#include "AppConfig.h"
#include "UIManager.h"
#include "Utf8Text.h"
#include "Window/InviteDlg.h"
#include "Window/RoomWindow.h"
#include "Window/VideoRenderWnd.h"
#include "imusermanager.h"
#include "iroom.h"
#include "izmtengine.h"
#include "kit/Button2M2.h"
#include "kit/MessageNoticeBox.h"

using qorin::zmt::Camera;
using qorin::zmt::IMUserManager;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTLive;
using qorin::zmt::IZMTRecord;
using qorin::zmt::LiveInfo;
using qorin::zmt::PublishVideoOptions;
using qorin::zmt::RecordInfo;
using qorin::zmt::User;

namespace {

// The part of a device id before its last "_"; empty without one or when it starts with it.
std::string OwnerOf(const std::string& deviceId) {
  // The search runs from the end because a user id may itself contain "_": "ann_b_cam1" gives
  // "ann_b", while "cam1" and "_cam1" both give an empty string.
  const size_t at = deviceId.rfind('_');
  if (at == std::string::npos || at == 0) return std::string();
  return deviceId.substr(0, at);
}

// Local time to the second, such as 2024-05-01T09:30:00, used as the tail of record and live
// names.
QString Now() { return QDateTime::currentDateTime().toString(Qt::ISODate); }

}  // namespace

CVideoPage::CVideoPage(QWidget* parent, RoomWindow* owner) : QWidget(parent), roomWindow(owner) {}

// The tiles are children of the page, but they have to go here, while the map and the layout still
// exist; QWidget's own destructor deletes children after those members are gone. SetVideo(nullptr)
// removes them when a module is set, and the second call then finds an empty map.
CVideoPage::~CVideoPage() {
  SetVideo(nullptr);
  RemoveAllVideoWnds();
}

// Setting the module already in use changes nothing, so the listeners are not registered twice and
// the tiles stay.
void CVideoPage::SetVideo(qorin::zmt::IMVideo* module) {
  if (video && video != module) {
    video->setListener(nullptr);
    if (cameraDevice) cameraDevice->setListener(nullptr);
    // Must come before video is cleared, since the renders are detached through the old module.
    RemoveAllVideoWnds();
    video = nullptr;
    cameraDevice = nullptr;
    localCameraId.clear();
  }
  if (!module || module == video) return;
  video = module;
  video->setListener(this);
  cameraDevice = video->getCameraDevice();
  if (cameraDevice) cameraDevice->setListener(this);
}

// A non-null result also proves that video is set, and callers rely on this when they use video
// without a check of their own.
IMUserManager* CVideoPage::Users() const { return video ? video->getUserManager() : nullptr; }

// ---- the local camera ----

bool CVideoPage::OpenLocalVideo() {
  // True means only that the module took the request. The tile and the room window's button wait
  // for onPublishLocalResult.
  if (!video || !cameraDevice) return false;
  const Camera camera = cameraDevice->getDefaultCamera();
  if (camera.id.empty()) return false;
  int rv = 0;
  // With option 1 the main stream is set to normal quality and H.264 on a copy of the camera,
  // which leaves the registry's entry as it is. An H.264 main stream is also what makes
  // LiveVideoTypeOf answer 1.
  if (AppConfig::Instance()->GetPublishOption() == 1) {
    Camera copy = camera;
    copy.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_normal,
                                         qorin::zmt::h264);
    rv = video->publishLocalCamera(copy);
  } else {
    rv = video->publishLocalCamera();
  }
  // Closing, switching and muting work on this id, and an empty one stands for no known local
  // camera.
  localCameraId = camera.id;
  return rv == 0;
}

// Without a stored id the module's overload that takes no id is used. The tile stays until
// onUnpublishLocalResult reports 0.
bool CVideoPage::CloseLocalVideo() {
  if (!video) return false;
  int rv = 0;
  if (localCameraId.empty()) {
    rv = video->unpublishLocalCamera();
  } else {
    rv = video->unpublishLocalCamera(localCameraId);
    localCameraId.clear();
  }
  return rv == 0;
}

bool CVideoPage::SwitchCamera() {
  if (!video || !cameraDevice || localCameraId.empty()) return false;
  // The starting value stands when the list holds no other camera.
  std::string target = cameraDevice->getCamera(localCameraId).id;
  std::vector<Camera> cameras;
  cameraDevice->getLocalCameras(cameras);
  // The loop has no early exit, so the last camera that differs wins: with A published and A, B, C
  // listed, the target is C. With just two cameras, repeated calls alternate between them.
  for (const Camera& camera : cameras) {
    if (camera.id != localCameraId) target = camera.id;
  }
  const int rv = video->switchLocalCamera(localCameraId, target);
  qDebug("VNX-- SwitchCamera,from=%s,to=%s,result=%d", localCameraId.c_str(), target.c_str(), rv);
  if (rv != 0) return false;
  const QString oldId = FromUtf8(localCameraId);
  const QString newId = FromUtf8(target);
  localCameraId = target;
  // The map key and the tile's own id must stay equal, as later results for the camera look the
  // tile up by the new id. The tile therefore leaves the map under the old key and returns under
  // the new one, keeping its render and its place in the layout's list.
  if (CVideoRenderWnd* tile = tiles.take(oldId)) {
    tile->SetId(newId);
    tiles.insert(newId, tile);
    // The layout holds the centre's id beside the pointer, so the same tile is set again to bring
    // that id up to date.
    if (layout.GetCenterId() == oldId) layout.SetCenterVideo(tile);
    layout.UpdateLayout();
  }
  return true;
}

void CVideoPage::MuteLocalVideo(bool mute) {
  if (!video || localCameraId.empty()) return;
  if (mute) {
    video->muteLocalCamera(localCameraId);
  } else {
    video->unmuteLocalCamera(localCameraId);
  }
}

void CVideoPage::UpdateLocalCameraData(int level, const std::string& description) {
  if (video) video->updateCameraData(localCameraId, level, description);
}

// Reaches the tiles present now and stores nothing. A tile made later takes its mode from
// AppConfig in AddVideoWnd.
void CVideoPage::SetRenderScalingType(int mode) {
  for (CVideoRenderWnd* tile : tiles) tile->SetRenderMode(mode);
}

// ---- other users' cameras ----

bool CVideoPage::OpenUserVideo(const std::string& userId) {
  IMUserManager* users = Users();
  if (!users || !cameraDevice) return false;
  // The own user is handled without a remote command, and only this path can return true.
  if (userId == users->getSelfUserId()) return OpenLocalVideo();
  std::vector<Camera> cameras;
  cameraDevice->getRemoteCameras(userId, cameras);
  // Just the first camera listed for the user is asked for. If it gets published, its tile comes
  // by the usual way, through onPublishCameraNotify and onSubscribeResult.
  if (!cameras.empty()) video->remotecmdPublishCamera(cameras.front());
  return false;
}

bool CVideoPage::CloseUserVideo(const std::string& userId) {
  IMUserManager* users = Users();
  if (!users || !cameraDevice) return false;
  if (userId == users->getSelfUserId()) return CloseLocalVideo();
  std::vector<Camera> cameras;
  cameraDevice->getRemoteCameras(userId, cameras);
  if (!cameras.empty()) video->remotecmdUnpublishCamera(cameras.front());
  return false;
}

void CVideoPage::RemoveUserVideo(const std::string& userId) {
  // OwnerOf gives an empty string for ids without an owner part, so an empty user id would match
  // all of those tiles.
  if (userId.empty()) return;
  // The ids are collected first because RemoveVideoWnd takes entries out of the map, which would
  // invalidate the iterator of a loop still running over it.
  std::vector<std::string> ids;
  for (auto it = tiles.begin(); it != tiles.end(); ++it) {
    const std::string id = Utf8(it.key());
    if (OwnerOf(id) == userId) ids.push_back(id);
  }
  for (const std::string& id : ids) RemoveVideoWnd(id);
}

// ---- tiles ----

void CVideoPage::AddVideoWnd(const std::string& userId, const std::string& deviceId) {
  const QString id = FromUtf8(deviceId);
  if (CVideoRenderWnd* shown = tiles.value(id, nullptr)) {
    // Subscribed again (after a rejoin the stream comes anew): the tile
    // shows it; a render attached twice counts once.
    if (video && shown->GetRender()) video->attachRender(deviceId, shown->GetRender());
    return;
  }
  IMUserManager* users = Users();
  if (!users) return;
  const User user = users->getUser(userId);
  // A user the manager does not know gets no tile.
  if (user.userId.empty()) return;
  auto* tile = new CVideoRenderWnd(id, FromUtf8(user.userName), this);
  tile->SetRenderMode(AppConfig::Instance()->GetRenderScalingType());
  // The signal is overloaded, so the QString form is picked by name. The slots' bool results are
  // dropped by the connection; they serve direct callers.
  connect(tile, qOverload<QString>(&CVideoRenderWnd::recordStart), this, &CVideoPage::recordStart);
  connect(tile, qOverload<QString>(&CVideoRenderWnd::recordStop), this, &CVideoPage::recordStop);
  connect(tile, qOverload<QString>(&CVideoRenderWnd::liveStart), this, &CVideoPage::liveStart);
  connect(tile, qOverload<QString>(&CVideoRenderWnd::liveStop), this, &CVideoPage::liveStop);
  tile->show();
  // Only the own camera's tile gets record and live buttons. A running recording or live belongs
  // to the page and outlasts a tile, so a tile made anew takes over the running id and its button
  // can stop it.
  if (video->isSelfUser(userId)) {
    if (CanRecord()) {
      tile->ShowRecordButton(true);
      if (!runningRecord.id.empty()) tile->SetRecordId(FromUtf8(runningRecord.id));
    }
    if (CanLive(deviceId)) {
      tile->ShowLiveButton(true);
      if (!runningLive.id.empty()) tile->SetLiveId(FromUtf8(runningLive.id));
    }
  }
  if (qorin::zmt::IVideoRender* render = tile->GetRender()) video->attachRender(deviceId, render);
  // Has to be tested before the insert below: the first tile becomes the centre and is shown
  // without a border.
  if (tiles.isEmpty()) {
    layout.SetCenterVideo(tile);
    tile->SetBorderVisible(false);
  }
  tiles.insert(id, tile);
  layout.AddVideo(id, tile);
  layout.UpdateLayout();
  // The page repaints because the text for an empty page is drawn only while the map is empty.
  update();
}

void CVideoPage::RemoveVideoWnd(const std::string& deviceId) {
  const QString id = FromUtf8(deviceId);
  // Taking the entry out makes a second removal harmless. That happens in normal use:
  // onUnpublishCameraNotify removes the tile at once, and onUnsubscribeResult asks again for the
  // same id.
  CVideoRenderWnd* tile = tiles.take(id);
  // Only the tile's own render: another render of the camera (the settings
  // dialog's preview) stays.
  if (tile && video && tile->GetRender()) video->detachRender(tile->GetRender());
  // The layout must forget the tile before it is deleted, as it keeps the raw pointer. RemoveVideo
  // does not lay out, hence the UpdateLayout after the delete.
  layout.RemoveVideo(id);
  if (!tile) return;
  delete tile;
  layout.UpdateLayout();
  update();
}

void CVideoPage::RemoveAllVideoWnds() {
  // The loop runs over a copy and the map is emptied first, so a lookup made meanwhile cannot
  // return a tile that is already deleted.
  const QMap<QString, CVideoRenderWnd*> all = tiles;
  tiles.clear();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (video && it.value()->GetRender()) video->detachRender(it.value()->GetRender());
    layout.RemoveVideo(it.key());
    delete it.value();
  }
  update();
}

// An empty id would match the first tile that has no recording, which is why recordStop turns an
// empty id away before asking here.
CVideoRenderWnd* CVideoPage::FindVideoWndByRecordId(const QString& recordId) const {
  for (CVideoRenderWnd* tile : tiles) {
    if (tile->GetRecordId() == recordId) return tile;
  }
  return nullptr;
}

CVideoRenderWnd* CVideoPage::FindVideoWndByLiveId(const QString& liveId) const {
  for (CVideoRenderWnd* tile : tiles) {
    if (tile->GetLiveId() == liveId) return tile;
  }
  return nullptr;
}

// The map is sorted by device id, so for a user with several cameras the lowest id wins: of "u1_a"
// and "u1_b", the tile of "u1_a" is returned.
CVideoRenderWnd* CVideoPage::FindVideoWndByUserId(const std::string& userId) const {
  for (auto it = tiles.begin(); it != tiles.end(); ++it) {
    if (OwnerOf(Utf8(it.key())) == userId) return it.value();
  }
  return nullptr;
}

// ---- record and live ----

bool CVideoPage::CanRecord() const {
  qorin::zmt::IRoom* room = roomWindow ? roomWindow->GetRoom() : nullptr;
  return room && room->getRoomInfo().isMcu();
}

PublishVideoOptions CVideoPage::OptionsOf(const std::string& deviceId) const {
  if (!cameraDevice) return PublishVideoOptions();
  return cameraDevice->getCamera(deviceId).publishOptions;
}

// The order of the checks is the order of preference. With another codec on the main stream, no
// assist1 and H.264 on assist2 the answer is 3; if the main stream were H.264 too, it would be 1.
int CVideoPage::LiveVideoTypeOf(const PublishVideoOptions& options) {
  if (options.getStreamCodec(qorin::zmt::st_main) == qorin::zmt::h264) return 1;
  if (options.hasAssist1() && options.getStreamCodec(qorin::zmt::st_assist1) == qorin::zmt::h264) return 2;
  if (options.hasAssist2() && options.getStreamCodec(qorin::zmt::st_assist2) == qorin::zmt::h264) return 3;
  return 0;
}

bool CVideoPage::CanLive(const std::string& deviceId) const {
  return CanRecord() && LiveVideoTypeOf(OptionsOf(deviceId)) != 0;
}

int CVideoPage::GetLiveVideoType(const QString& videoId) const { return LiveVideoTypeOf(OptionsOf(Utf8(videoId))); }

// Sends the create request and returns before the recording exists; true means the request is out.
// The recording's id arrives in onCreateUserRecord.
bool CVideoPage::recordStart(QString videoId) {
  qDebug() << "recordStart, videoId=" << videoId;
  IMUserManager* users = Users();
  qorin::zmt::IRoom* room = roomWindow ? roomWindow->GetRoom() : nullptr;
  IZMTRecord* record = UIManager::Instance()->GetRecord();
  if (!users || !room || !record) return false;
  const User user = users->getUser(video->getOwnerId(Utf8(videoId)));
  if (user.userId.empty()) return false;
  // One recording at a time for the page. The flag covers the time between request and answer,
  // when there may be no id to test yet.
  if (!runningRecord.id.empty() || recordRequested) {
    qDebug() << "recordStart, user has begin record. recordId=" << FromUtf8(runningRecord.id);
    return false;
  }
  RecordInfo info;
  info.roomId = room->getRoomId();
  info.userId = user.userId;
  // For a user named Ann this gives a name like "Ann_rec_2024-05-01T09:30:00".
  info.name = user.userName + "_rec_" + Utf8(Now());
  info.audioType = 1;
  info.videoType = 1;
  int codec = 0;
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_video_codec_priority, &codec);
  // Codec value 0 gives file type 1 and any other value gives 0. The variable starts at 0, so type
  // 1 also results if the option call leaves it untouched.
  info.fileType = codec == 0 ? 1 : 0;
  unsigned int callId = 0;
  const int rv = record->createUserRecord(callId, info);
  if (rv != 0) return false;
  // Kept before the answer arrives because onCreateUserRecord finds the tile by the user id stored
  // here.
  runningRecord = info;
  recordRequested = true;
  UIManager::Instance()->KeepCall(UIManager::Service::kRecord, callId, roomWindow);
  return true;
}

// Works like recordStart, with its own flag and running entry, so a recording and a live can run
// side by side.
bool CVideoPage::liveStart(QString videoId) {
  qDebug() << "liveStart, videoId=" << videoId;
  IMUserManager* users = Users();
  qorin::zmt::IRoom* room = roomWindow ? roomWindow->GetRoom() : nullptr;
  IZMTLive* live = UIManager::Instance()->GetLive();
  if (!users || !room || !live) return false;
  const User user = users->getUser(video->getOwnerId(Utf8(videoId)));
  if (user.userId.empty()) return false;
  if (!runningLive.id.empty() || liveRequested) {
    qDebug() << "liveStart, user has begin live. liveId=" << FromUtf8(runningLive.id);
    return false;
  }
  LiveInfo info;
  info.roomId = room->getRoomId();
  info.userId = user.userId;
  info.name = user.userName + "_liv_" + Utf8(Now());
  info.audioType = 1;
  // Carries the number of the stream that has H.264, 1 to 3, as worked out by LiveVideoTypeOf from
  // the camera's present options.
  info.videoType = GetLiveVideoType(videoId);
  unsigned int callId = 0;
  const int rv = live->createUserLive(callId, info);
  if (rv != 0) return false;
  runningLive = info;
  liveRequested = true;
  UIManager::Instance()->KeepCall(UIManager::Service::kLive, callId, roomWindow);
  return true;
}

bool CVideoPage::recordStop(QString recordId) {
  qDebug() << "recordStop, recordid=" << recordId;
  if (recordId.isEmpty()) return true;
  // Any value but 0 counts as failure, so this one makes the method return false when there is no
  // record service.
  int rv = 1015;
  if (IZMTRecord* record = UIManager::Instance()->GetRecord()) {
    unsigned int callId = 0;
    rv = record->stopRecord(callId, Utf8(recordId));
    if (rv == 0) UIManager::Instance()->KeepCall(UIManager::Service::kRecord, callId, roomWindow);
  }
  // The tile and the running entry are cleared here and not on the answer, which onStopRecord
  // merely logs. The lookup needs the id still on the tile.
  if (CVideoRenderWnd* tile = FindVideoWndByRecordId(recordId)) tile->SetRecordId(QString());
  runningRecord = RecordInfo();
  return rv == 0;
}

// Ends the live by deleting it, so the answer comes as onDeleteLive, not onStopLive. The tile and
// the running entry are cleared at once, as in recordStop.
bool CVideoPage::liveStop(QString liveId) {
  qDebug() << "liveStop, liveid=" << liveId;
  if (liveId.isEmpty()) return true;
  int rv = 1015;
  if (IZMTLive* live = UIManager::Instance()->GetLive()) {
    unsigned int callId = 0;
    rv = live->deleteLive(callId, Utf8(liveId));
    if (rv == 0) UIManager::Instance()->KeepCall(UIManager::Service::kLive, callId, roomWindow);
  }
  if (CVideoRenderWnd* tile = FindVideoWndByLiveId(liveId)) tile->SetLiveId(QString());
  runningLive = LiveInfo();
  return rv == 0;
}

// Works from the running entries and leaves the tiles' ids alone. The call id goes to KeepStop as
// well as KeepCall, which the button paths do not do. Both entries end up empty, so calling it
// again sends nothing.
void CVideoPage::StopRecordAndLive() {
  if (!runningLive.id.empty()) {
    if (IZMTLive* live = UIManager::Instance()->GetLive()) {
      unsigned int callId = 0;
      if (live->deleteLive(callId, runningLive.id) == 0) {
        UIManager::Instance()->KeepCall(UIManager::Service::kLive, callId, roomWindow);
        UIManager::Instance()->KeepStop(UIManager::Service::kLive, callId);
      }
    }
    runningLive = LiveInfo();
  }
  if (!runningRecord.id.empty()) {
    if (IZMTRecord* record = UIManager::Instance()->GetRecord()) {
      unsigned int callId = 0;
      if (record->stopRecord(callId, runningRecord.id) == 0) {
        UIManager::Instance()->KeepCall(UIManager::Service::kRecord, callId, roomWindow);
        UIManager::Instance()->KeepStop(UIManager::Service::kRecord, callId);
      }
    }
    runningRecord = RecordInfo();
  }
}

void CVideoPage::videoOptionChanged() {
  IMUserManager* users = Users();
  if (!users) return;
  // Without an own tile nothing is published that would need publishing again, so no notice is
  // shown.
  if (FindVideoWndByUserId(users->getSelfUserId()))
    ShowNotice(QStringLiteral("本地视频选项已改变，请重新发布本地视频、且重新直播或录制！"), 5000);
}

// A strip 50 high along the bottom edge with 10 free on either side: a page of 800 x 600 gives x
// 10, y 550, width 780, height 50.
QRect CVideoPage::NoticeRect() const { return QRect(10, height() - 50, width() - 20, 50); }

void CVideoPage::ShowNotice(const QString& text, int milliseconds) {
  MessageNoticeBox::Instance()->ShowNotice(0, this, QColor(38, 37, 42, 242), QString(), text, NoticeRect(),
                                           milliseconds);
}

QVector<QRect> CVideoPage::ControlRects() const {
  QVector<QRect> rects;
  const CVideoRenderWnd* centre = layout.GetCenter();
  for (const CVideoRenderWnd* tile : tiles) {
    // A tile shown full screen is a window of its own.
    if (tile->parentWidget() != this || !tile->isVisibleTo(this)) continue;
    if (tile != centre) {
      rects.push_back(tile->geometry());
      continue;
    }
    for (const CButton2M2* button : {tile->GetRecordButton(), tile->GetLiveButton()}) {
      // A button's position is relative to its parent, so its corner is mapped to the page. mapTo
      // needs the page to be an ancestor, which the parent check at the top of the loop ensures.
      if (button->isVisibleTo(this)) rects.push_back(QRect(button->mapTo(this, QPoint(0, 0)), button->size()));
    }
  }
  for (const CButton1* arrow : {layout.GetLeftArrow(), layout.GetRightArrow()}) {
    // geometry() is relative to the arrow's parent, so it fits the page's coordinates only when
    // the page is that parent. The layout holds the arrows by QPointer, hence the null check.
    if (arrow && arrow->parentWidget() == this && arrow->isVisibleTo(this)) rects.push_back(arrow->geometry());
  }
  return rects;
}

// ---- IMVideo::IListener ----

void CVideoPage::onCameraStatusNotify(qorin::zmt::DeviceStatus status, const std::string& deviceId) {
  qDebug("VNX-- onCameraStatusNotify,fromId=%s,status=%d", deviceId.c_str(), static_cast<int>(status));
}

void CVideoPage::onCameraDataNotify(int, const std::string&, const std::string&) {}

void CVideoPage::onPublishCameraNotify(const Camera& camera) {
  qDebug("VNX-- onPublishCameraNotify,id=%s,name=%s", camera.id.c_str(), camera.name.c_str());
  // The own camera is left to onPublishLocalResult and never subscribed. For a remote one the tile
  // waits for onSubscribeResult.
  if (!video || video->isSelfUser(video->getOwnerId(camera.id))) return;
  video->subscribe(camera.id);
}

void CVideoPage::onUnpublishCameraNotify(const Camera& camera) {
  qDebug("VNX-- onUnpublishCameraNotify,id=%s,name=%s", camera.id.c_str(), camera.name.c_str());
  if (!video || video->isSelfUser(video->getOwnerId(camera.id))) return;
  video->unsubscribe(camera.id);
  // The tile goes right away instead of staying with a dead picture until the unsubscribe result.
  RemoveVideoWnd(camera.id);
}

void CVideoPage::onSubscribeResult(int result, const std::string& deviceId) {
  qDebug("VNX-- onSubscribeResult,id=%s,result=%d", deviceId.c_str(), result);
  if (result == 0 && video) AddVideoWnd(video->getOwnerId(deviceId), deviceId);
}

void CVideoPage::onUnsubscribeResult(int result, const std::string& deviceId) {
  qDebug("VNX-- onUnsubscribeResult,id=%s,result=%d", deviceId.c_str(), result);
  // A remote camera's end leaves the own video button alone.
  if (result == 0) RemoveVideoWnd(deviceId);
}

void CVideoPage::onPublishLocalResult(int result, const std::string& deviceId) {
  qDebug("VNX-- onPublishLocalResult,id=%s,result=%d", deviceId.c_str(), result);
  if (result != 0 || !video) return;
  AddVideoWnd(video->getOwnerId(deviceId), deviceId);
  // The room window's button follows the module's result, not the click, so a failed publish
  // leaves it as it was.
  if (roomWindow) roomWindow->SetVideoButtonState(true);
}

void CVideoPage::onUnpublishLocalResult(int result, const std::string& deviceId) {
  qDebug("VNX-- onUnpublishLocalResult,id=%s,result=%d", deviceId.c_str(), result);
  if (result != 0) return;
  RemoveVideoWnd(deviceId);
  if (roomWindow) roomWindow->SetVideoButtonState(false);
}

// ---- ICameraDevice::IListener ----

void CVideoPage::onCameraPlugin(const Camera& camera) {
  // Plugging a camera in or out needs no bookkeeping here, since SwitchCamera reads the camera
  // list afresh on each call.
  qDebug("VNX-- onCameraPlugin,id=%s,name=%s", camera.id.c_str(), camera.name.c_str());
}

void CVideoPage::onCameraPlugout(const Camera& camera) {
  qDebug("VNX-- onCameraPlugout,id=%s,name=%s", camera.id.c_str(), camera.name.c_str());
}

// ---- cloud answers ----

void CVideoPage::onWorkingRooms(unsigned int, int, unsigned int, unsigned int, const std::vector<std::string>&) {}

void CVideoPage::onPublishedVideos(unsigned int, int, const std::string&, const std::vector<std::string>&) {}

// The page creates recordings with createUserRecord, whose answer is onCreateUserRecord, so this
// one is merely logged.
void CVideoPage::onCreateRecord(unsigned int, int result, const RecordInfo& record) {
  qDebug() << "onCreateRecord, result=" << result << ",recordId=" << FromUtf8(record.id);
}

void CVideoPage::onSelectMedia4Record(unsigned int, int result, const std::string& recordId, const std::string&) {
  qDebug() << "onSelectMedia4Record, result=" << result << ",recordId=" << FromUtf8(recordId);
}

void CVideoPage::onCreateUserRecord(unsigned int, int result, const RecordInfo& record) {
  qDebug() << "onCreateUserRecord, result=" << result << ",recordId=" << FromUtf8(record.id);
  // Cleared on failure too, or recordStart would refuse every later try.
  recordRequested = false;
  // Must run before the running entry is replaced or reset below, as its user id leads to the
  // tile.
  if (CVideoRenderWnd* tile = FindVideoWndByUserId(runningRecord.userId)) tile->SetRecordId(FromUtf8(record.id));
  if (result == 0) {
    // The answered entry replaces the requested one because it carries the id that recordStop and
    // a newly made own tile need.
    runningRecord = record;
    return;
  }
  runningRecord = RecordInfo();
  ShowNotice(QStringLiteral("创建录制失败，请检查系统重新创建！"), 3000);
}

void CVideoPage::onStopRecord(unsigned int, int result, const std::string& recordId) {
  qDebug() << "onStopRecord, result=" << result << ",recordId=" << FromUtf8(recordId);
}

void CVideoPage::onRecordInfo(unsigned int, int result, const RecordInfo& record) {
  qDebug() << "onRecordInfo, result=" << result << ",recordId=" << FromUtf8(record.id);
}

void CVideoPage::onRecordInfos(unsigned int, int result, unsigned int total, unsigned int begin,
                               const std::vector<RecordInfo>& records) {
  qDebug() << "onRecordInfos, result=" << result << ",total=" << total << ",begin=" << begin
           << ",count=" << static_cast<int>(records.size());
  // The list goes to the invite dialog whatever the result says, and is dropped when no dialog is
  // there.
  if (CInviteDlg* dialog = roomWindow ? roomWindow->GetInviteDlg() : nullptr) dialog->AddRecordInfos(records);
}

void CVideoPage::onDeleteRecord(unsigned int, int result, const std::string& recordId) {
  qDebug() << "onDeleteRecord, result=" << result << ",recordId=" << FromUtf8(recordId);
}

void CVideoPage::onCreateLive(unsigned int, int result, const LiveInfo& info) {
  qDebug() << "onCreateLive, result=" << result << ",liveId=" << FromUtf8(info.id);
}

void CVideoPage::onSelectMedia4Live(unsigned int, int result, const std::string& liveId, const std::string&) {
  qDebug() << "onSelectMedia4Live, result=" << result << ",liveId=" << FromUtf8(liveId);
}

// Follows the same order as onCreateUserRecord: flag first, then the tile by the old entry's user
// id, then the entry itself.
void CVideoPage::onCreateUserLive(unsigned int, int result, const LiveInfo& info) {
  qDebug() << "onCreateUserLive, result=" << result << ",liveId=" << FromUtf8(info.id);
  liveRequested = false;
  if (CVideoRenderWnd* tile = FindVideoWndByUserId(runningLive.userId)) tile->SetLiveId(FromUtf8(info.id));
  if (result == 0) {
    runningLive = info;
    return;
  }
  runningLive = LiveInfo();
  ShowNotice(QStringLiteral("创建直播失败，请检查系统重新创建！"), 3000);
}

void CVideoPage::onStopLive(unsigned int, int result, const std::string& liveId) {
  qDebug() << "onStopLive, result=" << result << ",liveId=" << FromUtf8(liveId);
}

void CVideoPage::onLiveInfo(unsigned int, int result, const LiveInfo& info) {
  qDebug() << "onLiveInfo, result=" << result << ",liveId=" << FromUtf8(info.id);
}

void CVideoPage::onLiveInfos(unsigned int, int result, unsigned int total, unsigned int begin,
                             const std::vector<LiveInfo>& infos) {
  qDebug() << "onLiveInfos, result=" << result << ",total=" << total << ",begin=" << begin
           << ",count=" << static_cast<int>(infos.size());
  if (CInviteDlg* dialog = roomWindow ? roomWindow->GetInviteDlg() : nullptr) dialog->AddLiveInfos(infos);
}

void CVideoPage::onDeleteLive(unsigned int, int result, const std::string& liveId) {
  qDebug() << "onDeleteLive, result=" << result << ",liveId=" << FromUtf8(liveId);
}

// ---- painting ----

void CVideoPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(51, 51, 51, 255));
  if (tiles.isEmpty()) painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("没有视频数据"));
}

void CVideoPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // An unchanged size skips the layout pass. The remembered size starts at 0 x 0, so the first
  // real size, say 1280 x 720, gets through and gives the layout its area.
  if (width() == lastWidth && height() == lastHeight) return;
  lastWidth = width();
  lastHeight = height();
  layout.SetSize(lastWidth, lastHeight);
}
