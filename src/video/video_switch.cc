// VideoImp: moving the local camera stream from one camera to another, the
// default camera's type, the capture format a camera really runs with, and a
// local camera's level and description.
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

int VideoImp::switchLocalCamera(InTurn, const std::string& fromId, const std::string& toId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(fromId));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(toId));
  VIDEO_LOG(LS_INFO) << "fromId = " << fromId << ", toID = " << toId << " this=" << this;
  if (fromId == toId) {
    VIDEO_LOG(LS_WARNING) << "The fromId must be different from toId." << " this=" << this;
    return kIllegalArgument;
  }
  CameraDeviceImp* cameras = m_cameraDevice;
  // Both must be cameras of this machine: the stream is named after the own
  // node, so another participant's camera would lend its id to the own stream.
  const Camera from = cameras ? cameras->GetLocalCameraInternal(fromId) : Camera();
  const Camera to = cameras ? cameras->GetLocalCameraInternal(toId) : Camera();
  if (!from.isValid() || !to.isValid()) {
    VIDEO_LOG(LS_INFO) << "Not found camera by deviceId = " << (from.isValid() ? toId : fromId) << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kNullPointer;
  // Whatever the session holds for the from camera (publication, preview)
  // moves; 1015 when it holds neither.
  const int rv = session->switchMedia(localMedia(fromId), localMedia(toId));
  if (rv != kOk) return rv;
  // The records follow: the camera that now feeds the stream takes the
  // other's status. Nothing goes to the room and the listener hears nothing.
  cameras->UpdateLocalCameraStatus(fromId, to.status);
  cameras->UpdateLocalCameraStatus(toId, from.status);
  cameras->setDefaultCamera(toId);
  return rv;
}

int VideoImp::switchToLocalCamera(InTurn, CameraType type) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  CameraDeviceImp* cameras = m_cameraDevice;
  const std::string fromId = cameras ? cameras->getDefaultCamera().id : std::string();
  const std::string toId = cameras ? cameras->getLocalCamera(type).id : std::string();
  ZMT_RETURN_IF_FAILED(InputStringArgValid(fromId));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(toId));
  // In front/back mode the target is the default even when the switch fails.
  if (m_isFrontBack) cameras->setDefaultCamera(toId);
  return switchLocalCamera(kInTurn, fromId, toId);
}

CameraType VideoImp::getCurrentCameraType() {
  const CallHold hold(this, m_owner);
  if (isRoomWorking() != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(isRoomWorking()))");
    return qorin::zmt::ct_unknown;
  }
  CameraDeviceImp* cameras = m_cameraDevice;
  return cameras ? cameras->getDefaultCamera().type : qorin::zmt::ct_unknown;
}

CameraCapability VideoImp::getRealCaptureCapability(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  CameraCapability capability;
  if (isRoomWorking() != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(isRoomWorking()))");
    return capability;
  }
  VIDEO_LOG(LS_INFO) << "deviceId=" << deviceId << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  const Camera camera = cameras ? cameras->GetCameraInternal(deviceId) : Camera();
  if (!camera.isValid()) {
    VIDEO_LOG(LS_ERROR) << "Not found camera device. deviceId=" << deviceId << " this=" << this;
    return capability;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return capability;
  // Left as it is (zeros) when the session has nothing for the stream.
  CameraCapability real;
  if (session->getRealCaptureCapability(ownerMedia(camera.id), real) == kOk) capability = real;
  return capability;
}

int VideoImp::updateCameraData(InTurn, const std::string& deviceId, int level, const std::string& description) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  if (InputStringArgValid(deviceId) != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(InputStringArgValid(deviceId)))");
    return kIllegalArgument;
  }
  VIDEO_LOG(LS_INFO) << "deviceId=" << deviceId << ",level=" << level << ",description=" << description
                     << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras || cameras->HasCamera(deviceId) != kOk) {
    VIDEO_LOG(LS_ERROR) << "Not found camera device. deviceId=" << deviceId << " this=" << this;
    return kNotFound;
  }
  // Only the owner speaks for a camera: the others' records follow their
  // announcements, which this client cannot make for them.
  if (!isSelfDevice(deviceId)) {
    VIDEO_LOG(LS_ERROR) << "Not a local camera, its owner announces it. deviceId=" << deviceId << " this=" << this;
    return kNotFound;
  }
  // Written under the registry's lock; a change goes to the room.
  ApplyCameraData(deviceId, level, description);
  return kOk;
}

}  // namespace rtcimp
