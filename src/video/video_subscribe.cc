// VideoImp: subscribing to the other participants' cameras, the stream a
// subscription takes, and what a leaving participant's cameras end with.
#include <algorithm>

#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;

int VideoImp::subscribe(InTurn, const std::string& deviceId) {
  VIDEO_LOG_AS(LS_INFO, "subscribe") << "deviceId=" << deviceId << " this=" << this;
  ZMT_RETURN_IF_FAILED(working_getremotecamera(deviceId));
  return subscribeInternal(deviceId, GetDefaultSubscibeStream(deviceId, false, qorin::zmt::vq_low));
}

int VideoImp::subscribe(InTurn, const std::string& deviceId, StreamType stream) {
  VIDEO_LOG(LS_INFO) << "deviceId=" << deviceId << ",stream=" << stream << " this=" << this;
  ZMT_RETURN_IF_FAILED(working_getremotecamera(deviceId));
  return subscribeInternal(deviceId, stream);
}

int VideoImp::working_getremotecamera(const std::string& deviceId) {
  if (const int rv = isRoomWorking()) return rv;
  if (const int rv = InputStringArgValid(deviceId)) return rv;
  if (isSelfDevice(deviceId)) {
    VIDEO_LOG(LS_INFO) << "Not found camera device in remote camers list, it's my camera." << " this=" << this;
    return kNotFound;
  }
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras || cameras->HasCamera(deviceId) != kOk) {
    VIDEO_LOG(LS_ERROR) << "Not found  camera by deviceId =" << deviceId << " this=" << this;
    return kNotFound;
  }
  return streamSession() ? kOk : kNullPointer;
}

StreamType VideoImp::GetDefaultSubscibeStream(const std::string& deviceId, bool useGiven, VideoQuality quality) {
  CameraDeviceImp* cameras = m_cameraDevice;
  const Camera cam = cameras ? cameras->GetCameraInternal(deviceId) : Camera();
  if (!cam.isValid()) {
    ZMT_LOG_FAILED("!cam.isValid()");
    return qorin::zmt::st_main;
  }
  const VideoQuality wanted =
      useGiven ? quality
               : static_cast<VideoQuality>(engineOption<int>(qorin::zmt::eo_video_quality_subscribe, qorin::zmt::vq_low));
  return cam.publishOptions.getPrioritySubscribeStream(wanted, useGiven);
}

int VideoImp::subscribeInternal(const std::string& deviceId, StreamType stream) {
  CameraDeviceImp* cameras = m_cameraDevice;
  const Camera cam = cameras ? cameras->GetCameraInternal(deviceId) : Camera();
  const bool known = stream == qorin::zmt::st_main || stream == qorin::zmt::st_assist1 ||
                     stream == qorin::zmt::st_assist2;
  // Another stream number goes to the session as it is.
  if (known && !cam.publishOptions.hasStream(stream))
    stream = GetDefaultSubscibeStream(deviceId, false, qorin::zmt::vq_low);
  const MediaId media = ownerMedia(deviceId);
  VIDEO_LOG(LS_INFO) << "deviceId=" << deviceId << ",stream=" << stream << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  const int rv = session ? session->subscribeVideo(media, stream) : kNullPointer;
  if (rv == kOk) {
    std::lock_guard<std::mutex> g(m_restoreLock);
    m_watched[deviceId] = stream;  // a rejoin subscribes to this stream again
  }
  return rv;
}

int VideoImp::unsubscribe(InTurn, const std::string& deviceId) {
  // No room check: a subscription can be ended while the room is not joined.
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  VIDEO_LOG_AS(LS_INFO, "unsubscribe") << "deviceId = " << deviceId << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras) {
    VIDEO_LOG_AS(LS_ERROR, "unsubscribe") << "m_cameraDevice is null." << " this=" << this;
    return kNullPointer;
  }
  const Camera camera = cameras->GetCameraInternal(deviceId);
  if (!camera.isValid()) {
    VIDEO_LOG_AS(LS_ERROR, "unsubscribe") << "Not found  camera device." << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    VIDEO_LOG_AS(LS_ERROR, "unsubscribe") << "m_streamSession is null." << " this=" << this;
    return kNullPointer;
  }
  {
    std::lock_guard<std::mutex> g(m_restoreLock);
    m_watched.erase(camera.id);
    m_restore.erase(camera.id);
  }
  // Whether it is subscribed (or whose it is) is the session's to answer.
  return session->unsubscribe(ownerMedia(camera.id));
}

int VideoImp::CloseAllSubscriptionVideo(const std::string& userId) {
  VIDEO_LOG(LS_INFO) << "userId=" << userId << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  std::vector<Camera> subscribed;
  getSubscribedCameras(subscribed);
  std::vector<Camera> left;
  if (cameras) cameras->getRemoteCameras(userId, left);
  // The session may have ended a leaver's subscriptions already (it hears
  // the leave too): a camera still shown in a render counts as subscribed.
  for (const Camera& camera : left) {
    const bool listed = std::any_of(subscribed.begin(), subscribed.end(),
                                    [&](const Camera& c) { return c.id == camera.id; });
    if (!listed && m_renders.has(ownerMedia(camera.id))) subscribed.push_back(camera);
  }
  std::vector<Camera> ended;
  for (const Camera& camera : subscribed) {
    if (getOwnerId(camera.id) != userId) continue;
    // Each step logs as the operation does; a failing one does not stop the rest.
    detachRender(kInTurn, camera.id);
    unsubscribe(kInTurn, camera.id);
    removeMixerOverlayVideo(kInTurn, camera.id);
    Camera gone = cameras ? cameras->GetCameraInternal(camera.id) : camera;
    if (!gone.isValid()) gone = camera;
    gone.status = qorin::zmt::ds_none;
    ended.push_back(gone);
    left.erase(std::remove_if(left.begin(), left.end(), [&](const Camera& c) { return c.id == camera.id; }),
               left.end());
  }
  // The records go before the application hears of it: a listener that asks
  // about the cameras it was just told of finds them gone.
  if (cameras) cameras->DeleteUserCamera(userId);
  for (const Camera& gone : ended) {
    CallBack_onUnpublishCameraNotify(gone);
    CallBack_onCameraStatusNotify(qorin::zmt::ds_none, gone.id);
  }
  for (const Camera& camera : left) CallBack_onCameraStatusNotify(qorin::zmt::ds_none, camera.id);
  return kOk;
}

}  // namespace rtcimp
