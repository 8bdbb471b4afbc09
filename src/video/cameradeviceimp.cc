#include "video/cameradeviceimp.h"

#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/devicelist.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

CameraDeviceImp::CameraDeviceImp() {}

CameraDeviceImp::~CameraDeviceImp() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CameraDeviceImp::~CameraDeviceImp this=" << this;
}

int CameraDeviceImp::init(RoomImp* room, VideoImp* video, RtThread* workThread, RtThread* signalThread) {
  m_video = video;
  RoomModuleInternal::init(room, workThread, signalThread);
  return kOk;
}

int CameraDeviceImp::uninit() {
  {
    CritScope scope(&m_deviceLock);
    m_userCameras.clear();
    m_localLoaded = false;
    m_defaultCameraId.clear();
  }
  m_video = nullptr;
  RoomModuleInternal::uninit();
  return kOk;
}

int CameraDeviceImp::LoadCameraDevice(const std::string& userId) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CameraDeviceImp::LoadCameraDevice: userId=" << userId << " this=" << this;
  CritScope scope(&m_deviceLock);
  m_selfUserId = userId;
  m_userCameras[userId];  // the own list, empty until devices are wired in
  m_localLoaded = true;
  return kOk;
}

int CameraDeviceImp::GetLocalCameraCount() {
  CritScope scope(&m_deviceLock);
  if (!m_localLoaded) {
    ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::CameraDeviceImp::GetLocalCameraCount: LocalCameras list is null."
                               << " this=" << this;
    return 0;
  }
  const int count = static_cast<int>(m_userCameras[m_selfUserId].size());
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CameraDeviceImp::GetLocalCameraCount: cout = " << count << " this=" << this;
  return count;
}

int CameraDeviceImp::GetLocalCamerasIntenal(std::vector<Camera>& cameras) {
  CritScope scope(&m_deviceLock);
  if (!m_localLoaded) {
    ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::CameraDeviceImp::GetLocalCamerasIntenal: LocalCameras list is null."
                               << " this=" << this;
    return kNullPointer;
  }
  const std::vector<Camera>& own = m_userCameras[m_selfUserId];
  cameras.insert(cameras.end(), own.begin(), own.end());
  return kOk;
}

int CameraDeviceImp::setDefaultCamera(CameraType type) {
  if (const int rv = InputCameraTypeArgValid(type)) return rv;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CameraDeviceImp::setDefaultCamera: type = " << type << " this=" << this;
  CritScope scope(&m_deviceLock);
  for (const Camera& camera : m_userCameras[m_selfUserId]) {
    if (camera.type != type) continue;
    m_defaultCameraId = camera.id;
    return kOk;
  }
  ZMT_LOG(rtcbase::LS_WARNING) << "rtcimp::CameraDeviceImp::setDefaultCamera: Not found  camera by type = " << type
                               << " this=" << this;
  return kNotFound;
}

int CameraDeviceImp::setDefaultCamera(const std::string& deviceId) {
  if (const int rv = InputStringArgValid(deviceId)) return rv;
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CameraDeviceImp::setDefaultCamera: deviceId = " << deviceId
                            << " this=" << this;
  CritScope scope(&m_deviceLock);
  for (const Camera& camera : m_userCameras[m_selfUserId]) {
    if (camera.id != deviceId) continue;
    m_defaultCameraId = camera.id;
    return kOk;
  }
  ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::CameraDeviceImp::setDefaultCamera: Not found  camera by deviceId = "
                             << deviceId << " this=" << this;
  return kNotFound;
}

int CameraDeviceImp::AddUserCamera(const std::string& userId, Camera& camera) {
  CritScope scope(&m_deviceLock);
  PutRemoteDevice(getDeviceIdCompatibilityManager(), m_userCameras, userId, camera);
  return kOk;
}

std::vector<Camera> CameraDeviceImp::GetUserCameras(const std::string& userId) {
  CritScope scope(&m_deviceLock);
  return DevicesOf(m_userCameras, userId);
}

}  // namespace rtcimp
