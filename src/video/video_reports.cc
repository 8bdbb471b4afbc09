// VideoImp: the media session's video reports (on the session's thread) and
// the plug events of local cameras (on the device manager's thread).
#include "room_cmd.pb.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"

namespace rtcimp {

using qorin::zmt::ds_none;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {
bool published(const Camera& camera) {
  return camera.status == qorin::zmt::ds_published || camera.status == qorin::zmt::ds_muted;
}
}  // namespace

// ------------------------------------------------------------------ own cameras

void VideoImp::onPublishVideo(int result, const int& nodeId, const std::string& deviceId) {
  const std::string userId = getUserIdByNodeId(nodeId);
  CameraDeviceImp* cameras = m_cameraDevice;
  if (result == kOk && cameras) cameras->UpdateLocalCameraStatus(deviceId, ds_published);
  CallBack_onPublishLocalResult(result, deviceId);
  if (result != kOk) return;
  CallBack_onPublishCameraNotify(cameras ? cameras->GetCameraInternal(deviceId) : Camera());
  CallBack_onCameraStatusNotify(ds_published, deviceId);
  UpdateUserCameraStatus(userId);
}

void VideoImp::onUnpublishVideo(int result, const int& nodeId, const std::string& deviceId) {
  const std::string userId = getUserIdByNodeId(nodeId);
  CameraDeviceImp* cameras = m_cameraDevice;
  if (result == kOk && cameras) {
    cameras->UpdateLocalCameraStatus(deviceId, ds_ready);
    cameras->UpdateLocalCameraPublishQuality(deviceId, 0);
  }
  // Published anew, it starts unmuted; a publish queued behind this end
  // stands now (the session made it before this report) and keeps the mute
  // made meanwhile.
  if (result == kOk) {
    rtcbase::scoped_refptr<StreamSession> session = streamSession();
    std::lock_guard<std::mutex> g(m_ownMuteLock);
    bool muted = false;
    if (session) session->ownStanding(MediaId(nodeId, deviceId, media_video), &muted);
    noteOwnMute(deviceId, muted);
  }
  CallBack_onUnpublishLocalResult(result, deviceId);
  if (result == kOk) {
    // A camera unplugged meanwhile is reported with its last record.
    Camera camera = cameras ? cameras->GetKnownCamera(deviceId) : Camera();
    CallBack_onUnpublishCameraNotify(camera);
    CallBack_onCameraStatusNotify(camera.status, deviceId);
    UpdateUserCameraStatus(userId);
  }
  removalReported(deviceId);
}

// ------------------------------------------------------------------ subscriptions

void VideoImp::onSubscriptionVideoResult(int result, const int& nodeId, const std::string& deviceId) {
  const std::string userId = getUserIdByNodeId(nodeId);
  CallBack_onSubscribeResult(result, reportedId(userId, deviceId));
}

void VideoImp::onUnSubscriptionVideoResult(int result, const int& nodeId, const std::string& deviceId) {
  const std::string userId = getUserIdByNodeId(nodeId);
  if (userId.empty()) {
    VIDEO_LOG(LS_INFO) << "Don't call back,after user leave. deviceId = " << deviceId
                       << ", nodeId = " << static_cast<unsigned>(nodeId) << " this=" << this;
    return;
  }
  CallBack_onUnsubscribeResult(result, reportedId(userId, deviceId));
}

// ------------------------------------------------------------------ other participants' cameras

// Handled on the work thread, where the room's camera messages are: one at a
// time with them, so what the listener hears last of a camera agrees with the
// registry (and the member list the work thread keeps is up to date).
void VideoImp::onRemotePublishVideo(const int& nodeId, const std::string& deviceId,
                                    const PublishVideoOptions& options) {
  const int node = nodeId;
  onWork([this, node, deviceId, options] { RemotePublished(node, deviceId, options); });
}

void VideoImp::onRemoteUnpublishVideo(const int& nodeId, const std::string& deviceId) {
  const int node = nodeId;
  onWork([this, node, deviceId] { RemoteUnpublished(node, deviceId); });
}

void VideoImp::onWork(std::function<void()> fn) {
  RtThread* work = workThread();
  if (work && !work->isCurrent()) {
    postTo(work, std::move(fn));
  } else {
    fn();
  }
}

void VideoImp::RemotePublished(int nodeId, const std::string& deviceId, const PublishVideoOptions& options) {
  const std::string userId = getUserIdByNodeId(nodeId);
  CameraDeviceImp* cameras = m_cameraDevice;
  // Its owner not listed yet (a new server numbers the members afresh):
  // told once the list names the node, unless it ended meanwhile.
  if (userId.empty() && cameras && holdUntilNodeNamed(nodeId, [this, nodeId, deviceId, options] {
        rtcbase::scoped_refptr<StreamSession> session = streamSession();
        if (session && session->isPublished(MediaId(nodeId, deviceId, media_video)))
          RemotePublished(nodeId, deviceId, options);
      }))
    return;
  if (userId.empty() || !cameras) {
    VIDEO_LOG(LS_WARNING) << "publication of an unknown node dropped, nodeId = " << nodeId
                          << ", deviceId = " << deviceId << " this=" << this;
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_restoreLock);
    m_heardNodes.insert(nodeId);
  }
  const std::string id = reportedId(userId, deviceId);
  cameras->UpdateRemoteCameraStatus(userId, id, ds_published, true);
  Camera camera;
  cameras->EditCamera(id, [&options](Camera& c) { c.publishOptions = options; }, &camera);
  CallBack_onPublishCameraNotify(camera);
  CallBack_onCameraStatusNotify(camera.status, id);
  UpdateUserCameraStatus(userId);
  // Watched before a rejoin: watched again.
  restoreRemote(id);
}

void VideoImp::RemoteUnpublished(int nodeId, const std::string& deviceId) {
  const std::string userId = getUserIdByNodeId(nodeId);
  CameraDeviceImp* cameras = m_cameraDevice;
  if (userId.empty() || !cameras) {
    bool heard = false;
    {
      std::lock_guard<std::mutex> g(m_restoreLock);
      heard = m_heardNodes.count(nodeId) > 0;
    }
    // A member that left: its cameras' withdrawals come after it left the
    // list (its cameras went with it). Only a node never heard of is amiss.
    if (heard) {
      VIDEO_LOG(LS_INFO) << "unpublication of a member that left, nodeId = " << nodeId << ", deviceId = " << deviceId
                         << " this=" << this;
    } else {
      VIDEO_LOG(LS_WARNING) << "unpublication of an unknown node dropped, nodeId = " << nodeId
                            << ", deviceId = " << deviceId << " this=" << this;
    }
    return;
  }
  const std::string id = reportedId(userId, deviceId);
  {
    // Its subscription ended with it.
    std::lock_guard<std::mutex> g(m_restoreLock);
    m_watched.erase(id);
  }
  cameras->UpdateRemoteCameraStatus(userId, id, ds_ready, false);
  cameras->UpdateRemoteCameraPublishQuality(userId, id, 0, false);
  Camera camera = cameras->GetKnownCamera(id);
  camera.publishOptions = 0;
  CallBack_onUnpublishCameraNotify(camera);
  CallBack_onCameraStatusNotify(camera.status, id);
  UpdateUserCameraStatus(userId);
}

// ------------------------------------------------------------------ plug events

void VideoImp::OnLocalCameraPlugin(const Camera& camera) {
  {
    std::lock_guard<std::mutex> g(m_removalLock);
    m_removals.erase(camera.id);
  }
  if (streamSession()) {
    std::string body;
    BuildAddWebcamMsg(camera, &body);
    sendData(room_pdu::ADD_WEBCAM_MSG, 0, getSelfNodeId(), 0, body);
  }
  CallBack_onCameraStatusNotify(ds_ready, camera.id);
  UpdateUserCameraStatus(getSelfUserId());
}

void VideoImp::OnLocalCameraPlugout(const Camera& camera) {
  // The session may already have ended the publication with its source, its
  // report still on the way: camera's status tells what the record held.
  const bool wasPublished = published(camera);
  const bool publishedNow = m_unpublishOnRemove && isCameraPublished(camera.id);
  const int rv = publishedNow ? UnpublishLocalCameraInternal(camera.id) : kFailed;
  if (!publishedNow && !wasPublished) {
    CallBack_onCameraStatusNotify(ds_none, camera.id);
    UpdateUserCameraStatus(getSelfUserId());
  }
  // The removal goes to the room after the unpublish, which its report follows.
  if (wasPublished || rv == kOk) {
    removalAwaited(camera);
  } else {
    postTo(workThread(), [this, camera] { SendRemoveWebcamMsg(camera); });
  }
}

void VideoImp::removalAwaited(const Camera& camera) {
  {
    std::lock_guard<std::mutex> g(m_removalLock);
    auto it = m_removals.find(camera.id);
    if (it == m_removals.end() || it->second) {
      m_removals[camera.id] = true;
      return;
    }
    m_removals.erase(it);
  }
  postTo(workThread(), [this, camera] { SendRemoveWebcamMsg(camera); });
}

void VideoImp::removalReported(const std::string& deviceId) {
  CameraDeviceImp* cameras = m_cameraDevice;
  // A camera still listed is not being removed (yet): its removal, if one
  // comes, finds its record no longer published.
  const bool gone = cameras && !cameras->GetLocalCameraInternal(deviceId).isValid();
  Camera camera;
  {
    std::lock_guard<std::mutex> g(m_removalLock);
    auto it = m_removals.find(deviceId);
    if (it == m_removals.end() || !it->second) {
      if (gone) m_removals[deviceId] = false;
      return;
    }
    m_removals.erase(it);
  }
  camera.id = deviceId;
  postTo(workThread(), [this, camera] { SendRemoveWebcamMsg(camera); });
}

void VideoImp::SendRemoveWebcamMsg(Camera camera) {
  if (!streamSession()) return;
  std::string body;
  BuildRemoveWebcamMsg(camera.id, &body);
  sendData(room_pdu::REMOVE_WEBCAM_MSG, 0, getSelfNodeId(), 0, body);
}

}  // namespace rtcimp
