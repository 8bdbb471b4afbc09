#pragma once
// The room's cameras: the own ones (none until the device manager is wired
// in) and those other participants announce.
#include <map>
#include <string>
#include <vector>

#include "icameradevice.h"
#include "zmtbase/criticalsection.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class VideoImp;
using qorin::zmt::Camera;
using qorin::zmt::CameraType;
using qorin::zmt::ICameraDevice;

class CameraDeviceImp : public RoomModuleInternal<ICameraDevice> {
 public:
  CameraDeviceImp();
  ~CameraDeviceImp() override;

  // Keeps the video module, then binds to the room and threads. Always 0.
  int init(RoomImp* room, VideoImp* video, RtThread* workThread, RtThread* signalThread);
  // Forgets every camera and unbinds. Always 0.
  int uninit();

  // Loads the own cameras for the join of userId. Always 0.
  int LoadCameraDevice(const std::string& userId);
  // Number of own cameras; 0 (logged) before LoadCameraDevice.
  int GetLocalCameraCount();
  // Appends copies of the own cameras. 0, or 1005 before LoadCameraDevice.
  int GetLocalCamerasIntenal(std::vector<Camera>& cameras);
  // Makes the own camera of that type, or with that id, the default one.
  // 1008 for an unknown type or an empty id, 1011 when there is none.
  int setDefaultCamera(CameraType type);
  int setDefaultCamera(const std::string& deviceId);

  // Keeps a camera another participant announced, its id completed to the
  // room-wide form (in camera too); one with the same id is replaced. Always 0.
  int AddUserCamera(const std::string& userId, Camera& camera);
  // Copies of the user's cameras, in the order announced.
  std::vector<Camera> GetUserCameras(const std::string& userId);

 private:
  AtomicPtr<VideoImp> m_video;
  CriticalSection m_deviceLock;
  std::map<std::string, std::vector<Camera>> m_userCameras;  // guarded by m_deviceLock
  std::string m_selfUserId;                                  // guarded by m_deviceLock
  bool m_localLoaded = false;                                // guarded by m_deviceLock
  std::string m_defaultCameraId;                             // guarded by m_deviceLock
};

}  // namespace rtcimp
