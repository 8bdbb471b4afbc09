#pragma once

#include <QMap>
#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>
#include <string>
#include <vector>

#include "Window/VideoLayoutFormat.h"
#include "icameradevice.h"
#include "imvideo.h"
#include "izmtlive.h"
#include "izmtrecord.h"
#include "kit/WidgetSizer.h"

class CVideoRenderWnd;
class RoomWindow;

// The room window's central area: one tile for every camera the user sees
// (the own published camera and every remote camera this client
// subscribed), arranged by the centre layout; the first tile is the centre.
// The page listens to the room's video and camera-device modules; it
// subscribes every remote camera announced as published and drops its tile
// when it goes; it publishes, unpublishes and switches the local camera on
// the room window's orders, and starts and stops a cloud recording and live
// of the own camera from the own tile's buttons (MCU rooms only; the live
// only with an H.264 stream).
//
// The cloud answers reach the page through UIManager, the services' one
// listener, by the call id the page kept there with its room window; the
// page implements the services' listener faces for that. Record and live
// lists it hands on to the invite dialog. GUI thread only.
class CVideoPage : public QWidget,
                   public CWidgetSizer<CVideoPage>,
                   public qorin::zmt::IMVideo::IListener,
                   public qorin::zmt::ICameraDevice::IListener,
                   public qorin::zmt::IZMTRecord::IListener,
                   public qorin::zmt::IZMTLive::IListener {
  Q_OBJECT

 public:
  CVideoPage(QWidget* parent, RoomWindow* roomWindow);
  ~CVideoPage() override;

  // Registers the page with the module and its camera registry; null (or
  // another module) first takes the page off the previous ones and removes
  // every tile.
  void SetVideo(qorin::zmt::IMVideo* video);
  qorin::zmt::IMVideo* GetVideo() const { return video; }

  bool OpenLocalVideo();
  bool CloseLocalVideo();
  // Switches the published camera to another local camera (the last other
  // one listed); true when the module did. The tile of the old camera, when
  // there is one, takes the new id, and the layout's centre follows it.
  bool SwitchCamera();
  void SetRenderScalingType(int mode);
  // The room window closes: a running live is deleted and a running
  // recording stopped.
  void StopRecordAndLive();

  // The participant page's operations on a user's camera: the own user's
  // directly, another user's by a remote command (whose answer is false).
  bool OpenUserVideo(const std::string& userId);
  bool CloseUserVideo(const std::string& userId);
  // Removes every tile of the user's cameras.
  void RemoveUserVideo(const std::string& userId);

  void MuteLocalVideo(bool mute);
  void UpdateLocalCameraData(int level, const std::string& description);

  void AddVideoWnd(const std::string& userId, const std::string& deviceId);
  void RemoveVideoWnd(const std::string& deviceId);
  CVideoRenderWnd* FindVideoWnd(const QString& id) const { return tiles.value(id, nullptr); }
  CVideoRenderWnd* FindVideoWndByRecordId(const QString& recordId) const;
  CVideoRenderWnd* FindVideoWndByLiveId(const QString& liveId) const;
  CVideoRenderWnd* FindVideoWndByUserId(const std::string& userId) const;
  const QMap<QString, CVideoRenderWnd*>& GetVideoWnds() const { return tiles; }
  CVideoOneCenterLayoutFormat* GetLayout() { return &layout; }
  // The parts of the page a user works with, in its coordinates: the
  // thumbnails (a double click makes one the centre), the centre tile's
  // visible buttons and the layout's paging arrows. Their places change
  // with the layout's laidOut.
  QVector<QRect> ControlRects() const;
  // Where the page's notices show, in its coordinates.
  QRect NoticeRect() const;
  std::string GetLocalCameraId() const { return localCameraId; }
  const qorin::zmt::RecordInfo& GetRunningRecord() const { return runningRecord; }
  const qorin::zmt::LiveInfo& GetRunningLive() const { return runningLive; }

  bool CanRecord() const;
  bool CanLive(const std::string& deviceId) const;
  int GetLiveVideoType(const QString& videoId) const;
  // 1 when the main stream is H.264, else 2 for an H.264 assist1, else 3
  // for an H.264 assist2, else 0.
  static int LiveVideoTypeOf(const qorin::zmt::PublishVideoOptions& options);

 public slots:
  void videoOptionChanged();
  bool recordStart(QString videoId);
  bool recordStop(QString recordId);
  bool liveStart(QString videoId);
  bool liveStop(QString liveId);

 public:
  // ---- IMVideo::IListener ----
  void onCameraStatusNotify(qorin::zmt::DeviceStatus status, const std::string& deviceId) override;
  void onCameraDataNotify(int level, const std::string& description, const std::string& deviceId) override;
  void onPublishCameraNotify(const qorin::zmt::Camera& camera) override;
  void onUnpublishCameraNotify(const qorin::zmt::Camera& camera) override;
  void onSubscribeResult(int result, const std::string& deviceId) override;
  void onUnsubscribeResult(int result, const std::string& deviceId) override;
  void onPublishLocalResult(int result, const std::string& deviceId) override;
  void onUnpublishLocalResult(int result, const std::string& deviceId) override;

  // ---- ICameraDevice::IListener ----
  void onCameraPlugin(const qorin::zmt::Camera& camera) override;
  void onCameraPlugout(const qorin::zmt::Camera& camera) override;

  // ---- IZMTRecord::IListener and IZMTLive::IListener ----
  void onWorkingRooms(unsigned int callId, int result, unsigned int total, unsigned int begin,
                      const std::vector<std::string>& roomIds) override;
  void onPublishedVideos(unsigned int callId, int result, const std::string& roomId,
                         const std::vector<std::string>& videos) override;
  void onCreateRecord(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onSelectMedia4Record(unsigned int callId, int result, const std::string& recordId,
                            const std::string& media) override;
  void onCreateUserRecord(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onStopRecord(unsigned int callId, int result, const std::string& recordId) override;
  void onRecordInfo(unsigned int callId, int result, const qorin::zmt::RecordInfo& record) override;
  void onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                     const std::vector<qorin::zmt::RecordInfo>& records) override;
  void onDeleteRecord(unsigned int callId, int result, const std::string& recordId) override;
  void onCreateLive(unsigned int callId, int result, const qorin::zmt::LiveInfo& info) override;
  void onSelectMedia4Live(unsigned int callId, int result, const std::string& liveId,
                          const std::string& media) override;
  void onCreateUserLive(unsigned int callId, int result, const qorin::zmt::LiveInfo& info) override;
  void onStopLive(unsigned int callId, int result, const std::string& liveId) override;
  void onLiveInfo(unsigned int callId, int result, const qorin::zmt::LiveInfo& info) override;
  void onLiveInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                   const std::vector<qorin::zmt::LiveInfo>& infos) override;
  void onDeleteLive(unsigned int callId, int result, const std::string& liveId) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RemoveAllVideoWnds();
  void ShowNotice(const QString& text, int milliseconds);
  qorin::zmt::IMUserManager* Users() const;
  qorin::zmt::PublishVideoOptions OptionsOf(const std::string& deviceId) const;

  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMVideo* video = nullptr;
  qorin::zmt::ICameraDevice* cameraDevice = nullptr;
  QMap<QString, CVideoRenderWnd*> tiles;
  std::string localCameraId;
  CVideoOneCenterLayoutFormat layout;
  int lastWidth = 0;
  int lastHeight = 0;
  qorin::zmt::LiveInfo runningLive;
  qorin::zmt::RecordInfo runningRecord;
  // A create request is out and not answered yet.
  bool recordRequested = false;
  bool liveRequested = false;
};
