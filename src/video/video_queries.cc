// VideoImp: which cameras are published and which this client subscribes
// to, from the camera registry and the media session. Nothing changes here.
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

int VideoImp::getPublishedCameras(std::vector<Camera>& cameras) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  if (CameraDeviceImp* registry = m_cameraDevice) registry->GetPublishedCameras(&cameras);
  return kOk;
}

int VideoImp::getSubscribedCameras(std::vector<Camera>& cameras) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  CameraDeviceImp* registry = m_cameraDevice;
  if (!session || !registry) return kOk;
  std::vector<MediaId> streams;
  session->getSubscribedMedias(streams, "video");
  for (const MediaId& media : streams) {
    // The list may have dropped a member whose stream the session still
    // holds (when many leave at once): its camera went with it, left out.
    const std::string userId = getUserIdByNodeId(media.nodeId);
    if (userId.empty()) continue;
    const Camera camera = registry->GetCameraInternal(reportedId(userId, media.id));
    // A stream whose camera is gone from the registry is left out.
    if (camera.isValid()) cameras.push_back(camera);
  }
  return kOk;
}

bool VideoImp::isCameraPublished(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  if (isRoomWorking() != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(isRoomWorking()))");
    return false;
  }
  if (InputStringArgValid(deviceId) != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(InputStringArgValid(fromId)))");
    return false;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  return session ? session->isPublished(ownerMedia(deviceId)) : false;
}

bool VideoImp::isCameraSubscribed(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  if (isRoomWorking() != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(isRoomWorking()))");
    return false;
  }
  if (InputStringArgValid(deviceId) != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(InputStringArgValid(fromId)))");
    return false;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  return session ? session->isSubscribed(ownerMedia(deviceId)) : false;
}

bool VideoImp::isCameraOngoing(const std::string& deviceId, const std::string& param) {
  const CallHold hold(this, m_owner);
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  return session ? session->isCameraOngoing(ownerMedia(deviceId), param) : false;
}

bool VideoImp::isCameraWait(const std::string& deviceId, const std::string& param) {
  const CallHold hold(this, m_owner);
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  return session ? session->isCameraWait(ownerMedia(deviceId), param) : false;
}

}  // namespace rtcimp
