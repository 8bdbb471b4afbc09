#pragma once
// The room's camera registry: one list of cameras per user, the own user's
// holding this machine's cameras (from the device manager, with its plug
// events); a default local camera; and the last record of every camera that
// was taken out of a list.
//
// Threads: the public calls on the application's thread; the join, the
// participant list and the video module's message handling on the room's
// work thread; plug events on the device manager's thread; the video
// module's session reports on the session's thread. Listener calls are
// posted to the signal thread.
//
// Locks: m_camerasLock guards every list, the removed store and the default
// id; the module lock guards the listener and posting. The two are never
// held together, and no other module is called under m_camerasLock. Every
// record leaves the registry as a copy: internal callers get copies or edit
// a record in place through EditCamera under the lock; the public getters
// that answer a reference answer a per-thread copy.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "icameradevice.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/devicemanager.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class VideoImp;
using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::CameraType;
using qorin::zmt::DeviceStatus;
using qorin::zmt::ICameraDevice;

class CameraDeviceImp : public RoomModuleInternal<ICameraDevice>, public DeviceManagerProxy::CameraListener {
 public:
  CameraDeviceImp();
  ~CameraDeviceImp() override;

  // ---- ICameraDevice ----
  int setListener(IListener* listener) override;
  const Camera& getCamera(const std::string& deviceId) override;
  CameraType getCameraType(const std::string& deviceId) override;
  std::vector<CameraCapability> getCameraCapability(const std::string& deviceId) override;
  const Camera& getDefaultCamera() override;
  int setDefaultCamera(CameraType type) override;
  int setDefaultCamera(const std::string& deviceId) override;
  int getLocalCameras(std::vector<Camera>& cameras) override;
  const Camera& getLocalCamera(CameraType type) override;
  int getRemoteCameras(const std::string& userId, std::vector<Camera>& cameras) override;
  // Checks its arguments, then 1004: nothing in the system sets it.
  virtual int setCaptureCapability(const std::string& deviceId, const CameraCapability& capability);

  // ---- the room ----
  // Keeps the video module, then binds to the room and threads.
  void init(RoomImp* room, VideoImp* video, RtThread* workThread, RtThread* signalThread);
  // Unregisters from the device manager and forgets every camera; the
  // listener stays.
  void uninit();
  // Registers with the device manager and loads this machine's cameras as the
  // own user's; the first becomes the default. Always 0.
  int LoadCameraDevice(const std::string& selfUserId);
  // Number of local cameras; 0 (logged) before LoadCameraDevice.
  int GetLocalCameraCount();
  // Appends copies of the local cameras. 0; 1005 before LoadCameraDevice.
  int GetLocalCamerasIntenal(std::vector<Camera>& cameras);

  // ---- the participant list and the video module ----
  // What other participants can make the registry hold: cameras in one
  // user's list, and records in the removed store (the oldest go first).
  static constexpr size_t kMaxUserCameras = 16;
  static constexpr size_t kMaxDeletedCameras = 256;

  // Adds the user's camera, or merges it into the record with the same id:
  // name, description and level are taken; status and type only while the
  // stored ones are none and unknown. The id is completed to the room-wide
  // form in camera too. 1008 for an empty id; 1001 (logged) for a new camera
  // of a user whose list is full.
  int AddUserCamera(const std::string& userId, Camera& camera);
  // The registered record with that id takes level and description. 1008
  // for an empty id; else 0, found or not.
  int UpdateUserCamera(const std::string& userId, const Camera& camera);
  // Takes one camera, or all of the user's, out of the lists into the removed
  // store (one camera with status none; all with the status they had). 1011
  // when there is none.
  int DeleteUserCamera(const std::string& userId, const std::string& deviceId);
  int DeleteUserCamera(const std::string& userId);
  // Takes a local camera out (status none into the store); removed (when
  // given) receives the record as it was. 0, also when there was none; 1005
  // before LoadCameraDevice.
  int DeleteLocalCamera(const std::string& deviceId, Camera* removed = nullptr);
  // A remote camera's status or publish options; with createIfMissing a
  // record named by its id is added when there is none. The user's list is
  // created in any case. 0; 1001 (logged) when a record would be added to a
  // full list.
  int UpdateRemoteCameraStatus(const std::string& userId, const std::string& deviceId, DeviceStatus status,
                               bool createIfMissing);
  int UpdateRemoteCameraPublishQuality(const std::string& userId, const std::string& deviceId,
                                       PublishVideoOptions options, bool createIfMissing);
  // A local camera's status or publish options. 1011 when it is not local.
  int UpdateLocalCameraStatus(const std::string& deviceId, DeviceStatus status);
  int UpdateLocalCameraPublishQuality(const std::string& deviceId, PublishVideoOptions options);

  // Copies; the empty camera when there is none.
  Camera GetLocalCameraInternal(const std::string& deviceId);
  Camera GetCameraInternal(const std::string& deviceId);
  // The default camera by value (the empty camera when none): the engine's
  // own look-ups never take the application's per-thread answers.
  Camera defaultCameraCopy();
  // The live record, else the last one of the removed store.
  Camera GetKnownCamera(const std::string& deviceId);
  // The removed store's record.
  Camera GetDeletedCamera(const std::string& deviceId);
  // The default camera; the first local one becomes the default when none
  // is set.
  Camera GetDefaultCameraInternal();
  // Runs edit on the registered record of the id (found by its owner) under
  // the registry lock; after (when given) receives the edited copy. False
  // when there is no such record. edit must not call out of the registry.
  bool EditCamera(const std::string& deviceId, const std::function<void(Camera&)>& edit, Camera* after = nullptr);

  // 0 when the owner's list holds the id, else 1011.
  int HasCamera(const std::string& deviceId);
  // Makes the camera the default (no check that it is local). Always 0.
  int SetDefaultCameraInternal(const Camera& camera);
  // After a local camera went: keeps the default when it is still there,
  // else the first local camera (none: no default). 0; 1005 before load.
  int UpdateDefaultCamera();
  // Cameras in the user's list (the own user: the local ones); 0 for an
  // empty id or a user without a list.
  int GetRemoteCameraCount(const std::string& userId);
  // Appends every published or muted camera of every list. Always 0.
  int GetPublishedCameras(std::vector<Camera>* cameras);
  // Copies of the user's cameras (the own user's: the local ones); none for
  // a user without a list.
  std::vector<Camera> GetUserCameras(const std::string& userId);

  // ---- DeviceManagerProxy::CameraListener (the device manager's thread) ----
  void OnCameraPlugin(Camera camera) override;
  void OnCameraPlugout(Camera camera) override;

 private:
  // Under m_camerasLock.
  Camera* findLocked(const std::string& deviceId);
  Camera* findLocalLocked(const std::string& deviceId);
  std::vector<Camera>* localsLocked();
  // The remote-camera updates' one road: edit runs on the user's record with
  // the id (the user's list made in any case), one named by its id added
  // first when there is none and createIfMissing holds. 0; 1001 (logged)
  // when a record would be added to a full list.
  int editRemoteCamera(const std::string& userId, const std::string& deviceId, bool createIfMissing,
                       const std::function<void(Camera&)>& edit);
  // Puts the record into the removed store, dropping the oldest past its bound.
  void rememberDeletedLocked(const Camera& camera);
  void forgetDeletedLocked(const std::string& deviceId);

  void CallBack_onCameraPlugin(Camera camera);
  void CallBack_onCameraPlugout(Camera camera);
  // The one road of every listener call.
  template <class... MArgs, class... Args>
  void post(const char* name, const std::string& detail, void (IListener::*method)(MArgs...), Args&&... args);

  AtomicPtr<VideoImp> m_video;
  ListenerSlot<IListener> m_listener;  // guarded by the module lock
  CriticalSection m_camerasLock;
  std::map<std::string, std::vector<Camera>> m_userCameras;  // guarded by m_camerasLock
  std::string m_localUserId;                                 // guarded by m_camerasLock
  bool m_localLoaded = false;                                // guarded by m_camerasLock
  std::string m_defaultCameraId;                             // guarded by m_camerasLock
  std::map<std::string, Camera> m_deletedCameras;            // guarded by m_camerasLock
  std::deque<std::string> m_deletedOrder;                    // the store's ids, oldest first
  AtomicPtr<DeviceManagerProxy> m_deviceManager;
};

}  // namespace rtcimp
