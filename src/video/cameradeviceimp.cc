/*
 * Keeps a camera list for each user id, the own user's among them, and answers look-ups from it by
 * device id, by type or by user. LoadCameraDevice makes the own list and has to run before the
 * local calls find anything; plug events then change that list, the default camera, the listener
 * and the video module, in that order. Everything in the lists, the default id and the store of
 * deleted cameras is guarded by m_camerasLock, which one thread may take again while holding it.
 * Helpers ending in Locked return pointers into the lists or change the store, so they need the
 * lock held; the other methods copy a record before letting go.
 */
#include "video/cameradeviceimp.h"

#include <algorithm>

#include "compatibility/deviceidcompatibilitymanager.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/nullobjects.h"
#include "zmtcommon/threadcopy.h"
#include "zmtcommon/zmttostring.h"

namespace rtcimp {

using qorin::zmt::ds_none;
using qorin::zmt::ds_muted;
using qorin::zmt::ds_published;
using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_VERBOSE;
using rtcbase::LS_WARNING;

#define CAMERAS_LOG(sev) ZMT_LOG_MEMBER(sev, "rtcimp::CameraDeviceImp")

namespace {
// A muted camera still counts as published, so GetPublishedCameras lists it as well.
bool isPublished(const Camera& camera) { return camera.status == ds_published || camera.status == ds_muted; }
// The answer of a public getter: a copy for the calling thread, or the shared empty camera.
const Camera& answer(const Camera& camera) { return camera.isValid() ? threadCopy(camera) : g_emptyCamera; }
}  // namespace

CameraDeviceImp::CameraDeviceImp() { CAMERAS_LOG(LS_INFO) << " this=" << this; }

CameraDeviceImp::~CameraDeviceImp() {
  CAMERAS_LOG(LS_INFO) << " this=" << this;
  replaceListener("rtcimp::CameraDeviceImp::~CameraDeviceImp: cameraDevice", m_listener,
                  static_cast<IListener*>(nullptr));
  m_video = nullptr;
  if (DeviceManagerProxy* manager = m_deviceManager) manager->removeCameraListener(this);
  m_deviceManager = nullptr;
}

// ------------------------------------------------------------------ binding

void CameraDeviceImp::init(RoomImp* room, VideoImp* video, RtThread* workThread, RtThread* signalThread) {
  // Only binds the object: the own list stays unloaded, and plug events do not arrive, until
  // LoadCameraDevice.
  m_video = video;
  RoomModuleInternal::init(room, workThread, signalThread);
}

// Leaves the object as before LoadCameraDevice, but does not touch m_listener. With m_localLoaded
// false, localsLocked answers null, so a local call made later reports a missing list instead of
// an empty one.
void CameraDeviceImp::uninit() {
  m_video = nullptr;
  // Outside m_camerasLock: a plug event under way takes it.
  if (DeviceManagerProxy* manager = m_deviceManager) manager->removeCameraListener(this);
  m_deviceManager = nullptr;
  {
    // One hold for all the fields, so no other thread finds, say, a default id whose list is
    // already gone.
    CritScope scope(&m_camerasLock);
    m_userCameras.clear();
    m_localUserId.clear();
    m_localLoaded = false;
    m_defaultCameraId.clear();
    m_deletedCameras.clear();
    m_deletedOrder.clear();
  }
  RoomModuleInternal::uninit();
}

int CameraDeviceImp::LoadCameraDevice(const std::string& selfUserId) {
  CAMERAS_LOG(LS_INFO) << "userId = " << selfUserId << " this=" << this;
  if (!m_deviceManager) m_deviceManager = GetDeviceManagerProxy();
  DeviceManagerProxy* manager = m_deviceManager;
  // Registered before the cameras are listed: a camera plugged in meanwhile
  // is listed, or announced once the list stands.
  manager->addCameraListener(this, selfUserId);
  std::vector<Camera> found;
  // Asked before m_camerasLock is taken, because the manager's plug events take that lock
  // themselves.
  manager->getCameras(selfUserId, found);
  CritScope scope(&m_camerasLock);
  // An entry kept for that user stays as it was.
  auto inserted = m_userCameras.emplace(selfUserId, found);
  m_localUserId = selfUserId;
  m_localLoaded = true;
  const std::vector<Camera>& locals = inserted.first->second;
  // Runs at each load, so the first camera also replaces a default that was chosen earlier. With
  // an empty list the default id stays as it is.
  if (!locals.empty()) SetDefaultCameraInternal(locals.front());
  return kOk;
}

// ------------------------------------------------------------------ locked helpers

std::vector<Camera>* CameraDeviceImp::localsLocked() {
  // Null means not loaded, or that the own user's entry was deleted; a loaded user without cameras
  // gives an empty list instead. Callers rely on the difference: GetLocalCamerasIntenal answers
  // kNullPointer for the first and kOk for the second.
  if (!m_localLoaded) return nullptr;
  auto it = m_userCameras.find(m_localUserId);
  return it == m_userCameras.end() ? nullptr : &it->second;
}

// Searches one list only, that of the owner getOwnerId reads from the device id. A camera stored
// under another user id is therefore not found here, even if its id matches. The pointer goes
// stale once the lock is released or that list grows or shrinks.
Camera* CameraDeviceImp::findLocked(const std::string& deviceId) {
  const std::string owner = getOwnerId(deviceId);
  auto list = m_userCameras.find(owner);
  if (list == m_userCameras.end()) {
    CAMERAS_LOG(LS_WARNING) << "Not found user's camera, userId:" << owner << " this=" << this;
    return nullptr;
  }
  for (Camera& camera : list->second)
    if (camera.id == deviceId) return &camera;
  CAMERAS_LOG(LS_WARNING) << "Not found camera, deviceId:" << deviceId << " this=" << this;
  return nullptr;
}

// Unlike findLocked, goes straight to the own list and does not look at the owner in the id. The
// returned pointer has the same short life.
Camera* CameraDeviceImp::findLocalLocked(const std::string& deviceId) {
  std::vector<Camera>* locals = localsLocked();
  if (!locals) {
    CAMERAS_LOG(LS_ERROR) << "LocalCameras list is null." << " this=" << this;
    return nullptr;
  }
  for (Camera& camera : *locals)
    if (camera.id == deviceId) return &camera;
  CAMERAS_LOG(LS_ERROR) << "Not found  camera, id:" << deviceId << " this=" << this;
  return nullptr;
}

// ------------------------------------------------------------------ ICameraDevice

int CameraDeviceImp::setListener(IListener* listener) {
  const CallHold hold(this, m_owner);
  // Events still queued for a previous listener are withdrawn.
  return setSlotListener("rtcimp::CameraDeviceImp::setListener: cameraDevice", m_listener, listener);
}

const Camera& CameraDeviceImp::getCamera(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  // GetCameraInternal returns a temporary, which answer copies for the calling thread before it
  // dies. Returning the temporary itself would leave the caller with a dangling reference.
  return roomEnded() ? g_emptyCamera : answer(GetCameraInternal(deviceId));
}

CameraType CameraDeviceImp::getCameraType(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  if (InputStringArgValid(deviceId) != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(InputStringArgValid(deviceId)))");
    return qorin::zmt::ct_unknown;
  }
  // For an unknown id this is the type of a default-constructed Camera.
  return GetCameraInternal(deviceId).type;
}

std::vector<CameraCapability> CameraDeviceImp::getCameraCapability(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  if (InputStringArgValid(deviceId) != kOk) return {};
  CAMERAS_LOG(LS_INFO) << "deviceId = " << deviceId << " this=" << this;
  // HasCamera releases m_camerasLock before returning, so the device manager below is asked
  // without it.
  if (HasCamera(deviceId) != kOk) return {};
  DeviceManagerProxy* manager = m_deviceManager;
  // Capabilities come from the local device manager, so only the own user's cameras have them. A
  // known remote camera gets the empty answer, the same as an unknown id.
  if (isSelfUser(getOwnerId(deviceId)) && manager) return manager->getCameraCapability(deviceId);
  CAMERAS_LOG(LS_ERROR) << "Not implement for get remote user capabilities" << " this=" << this;
  return {};
}

const Camera& CameraDeviceImp::getDefaultCamera() {
  const CallHold hold(this, m_owner);
  return roomEnded() ? g_emptyCamera : answer(defaultCameraCopy());
}

// Reads the default without choosing one. GetDefaultCameraInternal, by contrast, makes the first
// local camera the default when none is set.
Camera CameraDeviceImp::defaultCameraCopy() {
  CritScope scope(&m_camerasLock);
  if (m_defaultCameraId.empty()) return Camera();
  if (Camera* found = findLocked(m_defaultCameraId)) return *found;
  return Camera();
}

int CameraDeviceImp::setDefaultCamera(CameraType type) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(InputCameraTypeArgValid(type));
  CAMERAS_LOG(LS_INFO) << "type = " << CameraTypeToString(type) << " this=" << this;
  // Goes through the public getter, so after the room's end the result is the empty camera and the
  // call answers kNotFound. Among several cameras of one type the first in the list is taken.
  const Camera camera = getLocalCamera(type);
  if (!camera.isValid()) {
    CAMERAS_LOG(LS_WARNING) << "Not found  camera by type = " << CameraTypeToString(type) << " this=" << this;
    return kNotFound;
  }
  SetDefaultCameraInternal(camera);
  return kOk;
}

int CameraDeviceImp::setDefaultCamera(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  CAMERAS_LOG(LS_INFO) << "deviceId = " << deviceId << " this=" << this;
  // Held from the search until the id is stored: camera points into the list, and an unplug in
  // between would leave it dangling. SetDefaultCameraInternal takes the same lock again.
  CritScope scope(&m_camerasLock);
  Camera* camera = findLocalLocked(deviceId);
  if (!camera) {
    CAMERAS_LOG(LS_ERROR) << "Not found  camera by deviceId = " << deviceId << " this=" << this;
    return kNotFound;
  }
  SetDefaultCameraInternal(*camera);
  return kOk;
}

// Before any join the list is not loaded yet: 1005.
int CameraDeviceImp::getLocalCameras(std::vector<Camera>& cameras) {
  const CallHold hold(this, m_owner);
  return roomEnded() ? kNullPointer : GetLocalCamerasIntenal(cameras);
}

const Camera& CameraDeviceImp::getLocalCamera(CameraType type) {
  const CallHold hold(this, m_owner);
  if (InputCameraTypeArgValid(type) != kOk || roomEnded()) return g_emptyCamera;
  Camera camera;
  {
    // The match is copied out within this block, and the thread's answer is made after the lock is
    // released. When nothing matches, camera stays invalid and answer turns it into the shared
    // empty camera.
    CritScope scope(&m_camerasLock);
    std::vector<Camera>* locals = localsLocked();
    if (!locals) {
      CAMERAS_LOG(LS_WARNING) << "LocalCameras list is null." << " this=" << this;
      return g_emptyCamera;
    }
    for (const Camera& c : *locals) {
      if (c.type == type) {
        camera = c;
        break;
      }
    }
    if (!camera.isValid()) {
      CAMERAS_LOG(LS_WARNING) << "Not found camera by type =" << CameraTypeToString(type)
                              << ",camera size =" << locals->size() << " this=" << this;
    }
  }
  return answer(camera);
}

int CameraDeviceImp::getRemoteCameras(const std::string& userId, std::vector<Camera>& cameras) {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return kNotFound;
  CritScope scope(&m_camerasLock);
  auto list = m_userCameras.find(userId);
  if (list == m_userCameras.end()) {
    // A participant without cameras (one leaving, say): an ordinary answer.
    CAMERAS_LOG(LS_INFO) << "Not found  cameras by userId, userId:" << userId << " this=" << this;
    return kNotFound;
  }
  // Appends to what the caller passed and does not clear it. A user whose list exists but is empty
  // gets kOk with nothing added, not kNotFound.
  cameras.insert(cameras.end(), list->second.begin(), list->second.end());
  return kOk;
}

int CameraDeviceImp::setCaptureCapability(const std::string& deviceId, const CameraCapability& capability) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputCapabilityArgValid(capability));
  CAMERAS_LOG(LS_INFO) << "deviceId = " << deviceId << " capability = " << CapabilityToString(capability)
                       << " this=" << this;
  return kNotImplemented;
}

// ------------------------------------------------------------------ the room's calls

int CameraDeviceImp::GetLocalCameraCount() {
  CritScope scope(&m_camerasLock);
  std::vector<Camera>* locals = localsLocked();
  if (!locals) {
    CAMERAS_LOG(LS_ERROR) << "LocalCameras list is null." << " this=" << this;
    // Zero stands both for a list that is not loaded and for one without cameras.
    return 0;
  }
  const int count = static_cast<int>(locals->size());
  CAMERAS_LOG(LS_INFO) << "cout = " << count << " this=" << this;
  return count;
}

int CameraDeviceImp::GetLocalCamerasIntenal(std::vector<Camera>& cameras) {
  CritScope scope(&m_camerasLock);
  std::vector<Camera>* locals = localsLocked();
  if (!locals) {
    CAMERAS_LOG(LS_ERROR) << "LocalCameras list is null." << " this=" << this;
    return kNullPointer;
  }
  // Appends, as getRemoteCameras does; what the vector held before stays in front.
  cameras.insert(cameras.end(), locals->begin(), locals->end());
  return kOk;
}

int CameraDeviceImp::AddUserCamera(const std::string& userId, Camera& camera) {
  if (camera.id.empty()) {
    CAMERAS_LOG(LS_ERROR) << "add a camera, but id is empty. userId = " << userId << " this=" << this;
    return kIllegalArgument;
  }
  // The id is rewritten in the caller's own record, so after the call the caller also holds the id
  // under which the camera is stored. It has to happen before the search below, which compares
  // converted ids.
  if (DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager())
    camera.id = ids->convertToNewId(userId, camera.id);
  if (camera.name.empty()) {
    CAMERAS_LOG(LS_WARNING) << "add a camera, but name is empty. userId = " << userId << " this=" << this;
  }
  CritScope scope(&m_camerasLock);
  std::vector<Camera>& list = m_userCameras[userId];
  for (Camera& known : list) {
    if (known.id != camera.id) continue;
    // From here on findLocked can answer for the camera, so its deleted copy would only take up a
    // place in the limited store.
    forgetDeletedLocked(camera.id);
    known.name = camera.name;
    known.description = camera.description;
    known.level = camera.level;
    // Status and type are only filled in, never overwritten. If the record is already ds_published
    // and the same camera is announced with ds_none, it stays published; a record at ds_none takes
    // the announced status.
    if (known.status == ds_none) known.status = camera.status;
    if (known.type == qorin::zmt::ct_unknown) known.type = camera.type;
    return kOk;
  }
  // Checked after the search, so a full list still accepts changes to cameras it holds and refuses
  // only new ones.
  if (list.size() >= kMaxUserCameras) {
    CAMERAS_LOG(LS_WARNING) << "camera refused: user " << userId << " has " << list.size()
                            << " cameras already, id = " << camera.id << " this=" << this;
    return kFailed;
  }
  forgetDeletedLocked(camera.id);
  list.push_back(camera);
  return kOk;
}

int CameraDeviceImp::UpdateUserCamera(const std::string& userId, const Camera& camera) {
  if (camera.id.empty()) {
    CAMERAS_LOG(LS_ERROR) << "add a camera, but id is empty. userId = " << userId << " this=" << this;
    return kIllegalArgument;
  }
  if (camera.name.empty()) {
    CAMERAS_LOG(LS_WARNING) << "add a camera, but name is empty. userId = " << userId << " this=" << this;
  }
  CritScope scope(&m_camerasLock);
  // The list is chosen by the owner in camera.id; userId serves the log alone. Only level and
  // description are taken over, and a camera that is not found still gives kOk.
  if (Camera* known = findLocked(camera.id)) {
    known->level = camera.level;
    known->description = camera.description;
  }
  return kOk;
}

int CameraDeviceImp::DeleteUserCamera(const std::string& userId, const std::string& deviceId) {
  CAMERAS_LOG(LS_INFO) << "userId = " << userId << ", deviceId = " << deviceId << " this=" << this;
  CritScope scope(&m_camerasLock);
  auto list = m_userCameras.find(userId);
  if (list != m_userCameras.end()) {
    for (auto it = list->second.begin(); it != list->second.end(); ++it) {
      if (it->id != deviceId) continue;
      // Reset before the copy is stored, so that the deleted record no longer reads as published.
      it->status = ds_none;
      rememberDeletedLocked(*it);
      // erase invalidates the iterator, hence the return right after it. The user's entry stays in
      // the map even when this was the last camera.
      list->second.erase(it);
      return kOk;
    }
  }
  CAMERAS_LOG(LS_ERROR) << "Not found camera , id = " << deviceId << " this=" << this;
  return kNotFound;
}

int CameraDeviceImp::DeleteUserCamera(const std::string& userId) {
  CAMERAS_LOG(LS_INFO) << "userId = " << userId << " this=" << this;
  CritScope scope(&m_camerasLock);
  auto list = m_userCameras.find(userId);
  if (list == m_userCameras.end()) {
    CAMERAS_LOG(LS_INFO) << "Not found some cameras by userId , userId = " << userId << " this=" << this;
    return kNotFound;
  }
  // Copied before the entry is erased, since the references point into it. The statuses are stored
  // here as they stand, unlike in the removal of a single camera.
  for (const Camera& camera : list->second) rememberDeletedLocked(camera);
  m_userCameras.erase(list);
  return kOk;
}

int CameraDeviceImp::DeleteLocalCamera(const std::string& deviceId, Camera* removed) {
  CAMERAS_LOG(LS_INFO) << "deviceId = " << deviceId << " this=" << this;
  CritScope scope(&m_camerasLock);
  std::vector<Camera>* locals = localsLocked();
  if (!locals) {
    CAMERAS_LOG(LS_ERROR) << "LocalCameras list is null." << " this=" << this;
    return kNullPointer;
  }
  for (auto it = locals->begin(); it != locals->end(); ++it) {
    if (it->id != deviceId) continue;
    // Copied before the status is reset, so the caller still sees whether the camera was
    // published. OnCameraPlugout passes this copy on to the video module.
    if (removed) *removed = *it;
    it->status = ds_none;
    rememberDeletedLocked(*it);
    locals->erase(it);
    break;
  }
  // An id that is not in the list also ends here with kOk, leaving removed untouched.
  return kOk;
}

int CameraDeviceImp::UpdateRemoteCameraStatus(const std::string& userId, const std::string& deviceId,
                                              DeviceStatus status, bool createIfMissing) {
  CAMERAS_LOG(LS_INFO) << "userId = " << userId << ",id = " << deviceId
                       << ",status = " << DeviceStatusToString(status) << " this=" << this;
  return editRemoteCamera(userId, deviceId, createIfMissing, [status](Camera& camera) { camera.status = status; });
}

int CameraDeviceImp::UpdateRemoteCameraPublishQuality(const std::string& userId, const std::string& deviceId,
                                                      PublishVideoOptions options, bool createIfMissing) {
  return editRemoteCamera(userId, deviceId, createIfMissing,
                          [&options](Camera& camera) { camera.publishOptions = options; });
}

// Shared path of the two remote updates. The edit runs with m_camerasLock held, so the record
// cannot be removed or moved by another thread while it is being changed.
int CameraDeviceImp::editRemoteCamera(const std::string& userId, const std::string& deviceId, bool createIfMissing,
                                      const std::function<void(Camera&)>& edit) {
  CritScope scope(&m_camerasLock);
  // The index operator creates an empty list for a user not seen before, even if no camera is
  // added below.
  std::vector<Camera>& list = m_userCameras[userId];
  auto it = std::find_if(list.begin(), list.end(), [&](const Camera& c) { return c.id == deviceId; });
  if (it == list.end()) {
    // Nothing to update counts as success; kFailed is left for a full list.
    if (!createIfMissing) return kOk;
    if (list.size() >= kMaxUserCameras) {
      CAMERAS_LOG(LS_WARNING) << "camera refused: user " << userId << " has " << list.size()
                              << " cameras already, id = " << deviceId << " this=" << this;
      return kFailed;
    }
    // Inserting may move the whole vector, so the iterator is taken anew from insert. The record
    // starts with just the id to go by; a later AddUserCamera for the same id supplies name,
    // description and level.
    it = list.insert(list.end(), Camera(deviceId, deviceId));
  }
  edit(*it);
  return kOk;
}

int CameraDeviceImp::UpdateLocalCameraStatus(const std::string& deviceId, DeviceStatus status) {
  CAMERAS_LOG(LS_INFO) << "id = " << deviceId << ",status = " << DeviceStatusToString(status) << " this=" << this;
  CritScope scope(&m_camerasLock);
  Camera* camera = findLocalLocked(deviceId);
  if (!camera) return kNotFound;
  camera->status = status;
  return kOk;
}

int CameraDeviceImp::UpdateLocalCameraPublishQuality(const std::string& deviceId, PublishVideoOptions options) {
  CAMERAS_LOG(LS_INFO) << "id = " << deviceId << ",quality = " << PublishOptionsToString(options)
                       << " this=" << this;
  CritScope scope(&m_camerasLock);
  Camera* camera = findLocalLocked(deviceId);
  if (!camera) return kNotFound;
  camera->publishOptions = options;
  return kOk;
}

Camera CameraDeviceImp::GetLocalCameraInternal(const std::string& deviceId) {
  CritScope scope(&m_camerasLock);
  Camera* camera = findLocalLocked(deviceId);
  return camera ? *camera : Camera();
}

Camera CameraDeviceImp::GetCameraInternal(const std::string& deviceId) {
  CritScope scope(&m_camerasLock);
  Camera* camera = findLocked(deviceId);
  return camera ? *camera : Camera();
}

Camera CameraDeviceImp::GetKnownCamera(const std::string& deviceId) {
  // One hold over both look-ups: a camera being deleted moves from its list to the deleted store
  // under this lock, and between two separate holds it could be missed in both.
  CritScope scope(&m_camerasLock);
  if (Camera* camera = findLocked(deviceId)) return *camera;
  return GetDeletedCamera(deviceId);
}

void CameraDeviceImp::rememberDeletedLocked(const Camera& camera) {
  // The order list holds each id once, oldest first, and a repeated id keeps its place. With a
  // limit of 2, storing A, B and A again leaves A, B with a fresh record for A; storing C makes
  // three entries, so A is dropped and B, C remain.
  if (m_deletedCameras.count(camera.id) == 0) m_deletedOrder.push_back(camera.id);
  m_deletedCameras[camera.id] = camera;
  while (m_deletedOrder.size() > kMaxDeletedCameras) {
    m_deletedCameras.erase(m_deletedOrder.front());
    m_deletedOrder.pop_front();
  }
}

// The id has to leave both containers. If A stayed in the order A, B after its record went,
// deleting A again would give A, B, A, and evicting the front entry would then erase the newer
// record.
void CameraDeviceImp::forgetDeletedLocked(const std::string& deviceId) {
  if (m_deletedCameras.erase(deviceId) == 0) return;
  auto it = std::find(m_deletedOrder.begin(), m_deletedOrder.end(), deviceId);
  if (it != m_deletedOrder.end()) m_deletedOrder.erase(it);
}

Camera CameraDeviceImp::GetDeletedCamera(const std::string& deviceId) {
  CritScope scope(&m_camerasLock);
  auto it = m_deletedCameras.find(deviceId);
  return it == m_deletedCameras.end() ? Camera() : it->second;
}

Camera CameraDeviceImp::GetDefaultCameraInternal() {
  CritScope scope(&m_camerasLock);
  // This getter can write: with no default set it stores the first local camera's id, so later
  // calls keep answering the same camera. Without a loaded or filled list it stores nothing and
  // answers an invalid camera.
  if (m_defaultCameraId.empty()) {
    std::vector<Camera>* locals = localsLocked();
    if (!locals || locals->empty()) return Camera();
    m_defaultCameraId = locals->front().id;
  }
  Camera* camera = findLocked(m_defaultCameraId);
  return camera ? *camera : Camera();
}

bool CameraDeviceImp::EditCamera(const std::string& deviceId, const std::function<void(Camera&)>& edit,
                                 Camera* after) {
  CritScope scope(&m_camerasLock);
  Camera* camera = findLocked(deviceId);
  if (!camera) return false;
  edit(*camera);
  // Copied in the same hold as the edit, so the caller gets exactly the state its edit produced.
  // When the camera is not found, edit does not run and after is left alone.
  if (after) *after = *camera;
  return true;
}

int CameraDeviceImp::HasCamera(const std::string& deviceId) {
  CritScope scope(&m_camerasLock);
  return findLocked(deviceId) ? kOk : kNotFound;
}

int CameraDeviceImp::SetDefaultCameraInternal(const Camera& camera) {
  CAMERAS_LOG(LS_INFO) << "camera = " << CameraToString(camera) << " this=" << this;
  CritScope scope(&m_camerasLock);
  // Only the id is kept, so later changes to the record show up whenever the default is read.
  // Whether the camera is listed is not checked here.
  if (m_defaultCameraId != camera.id) m_defaultCameraId = camera.id;
  return kOk;
}

int CameraDeviceImp::UpdateDefaultCamera() {
  CAMERAS_LOG(LS_INFO) << " this=" << this;
  CritScope scope(&m_camerasLock);
  std::vector<Camera>* locals = localsLocked();
  if (!locals) {
    CAMERAS_LOG(LS_ERROR) << "LocalCameras list is null." << " this=" << this;
    return kNullPointer;
  }
  // Clearing matters for what comes next: OnCameraPlugin makes a new camera the default only while
  // this id is empty.
  if (locals->empty()) {
    m_defaultCameraId.clear();
    return kOk;
  }
  // A default that is still listed stays. With A, B, C and default B, unplugging A changes
  // nothing, while unplugging B leaves A, C and makes A the default.
  for (const Camera& camera : *locals)
    if (camera.id == m_defaultCameraId) return kOk;
  SetDefaultCameraInternal(locals->front());
  return kOk;
}

int CameraDeviceImp::GetRemoteCameraCount(const std::string& userId) {
  if (userId.empty()) {
    // A node the list does not know: there is nobody to count for.
    CAMERAS_LOG(LS_INFO) << "userId is empty, count = 0" << " this=" << this;
    return 0;
  }
  CritScope scope(&m_camerasLock);
  auto list = m_userCameras.find(userId);
  if (list == m_userCameras.end()) {
    CAMERAS_LOG(LS_INFO) << "Not found user's camera, userId:" << userId << ",count = 0" << " this=" << this;
    return 0;
  }
  CAMERAS_LOG(LS_VERBOSE) << "userId = " << userId << ",count = " << list->second.size() << " this=" << this;
  return static_cast<int>(list->second.size());
}

int CameraDeviceImp::GetPublishedCameras(std::vector<Camera>* cameras) {
  CritScope scope(&m_camerasLock);
  // Goes through all users, the own one included, and appends to the caller's vector.
  for (const auto& list : m_userCameras)
    for (const Camera& camera : list.second)
      if (isPublished(camera)) cameras->push_back(camera);
  return kOk;
}

std::vector<Camera> CameraDeviceImp::GetUserCameras(const std::string& userId) {
  CritScope scope(&m_camerasLock);
  auto list = m_userCameras.find(userId);
  return list == m_userCameras.end() ? std::vector<Camera>() : list->second;
}

// ------------------------------------------------------------------ plug events

void CameraDeviceImp::OnCameraPlugin(Camera camera) {
  CAMERAS_LOG(LS_INFO) << "camera = " << CameraToString(camera) << " this=" << this;
  if (InputDeviceArgValid(camera) != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(InputDeviceArgValid(camera)))");
    return;
  }
  bool makeDefault = false;
  {
    CritScope scope(&m_camerasLock);
    std::vector<Camera>* locals = localsLocked();
    if (!locals) {
      CAMERAS_LOG(LS_ERROR) << "LocalCameras list is null." << " this=" << this;
      return;
    }
    // A camera can be both in the list LoadCameraDevice fetched and announced by an event. The
    // second report ends here, so neither the listener nor the video module hears of it twice.
    for (const Camera& known : *locals) {
      if (known.id != camera.id) continue;
      CAMERAS_LOG(LS_WARNING) << "camera already listed, id = " << camera.id << " this=" << this;
      return;
    }
    locals->push_back(camera);
    forgetDeletedLocked(camera.id);
    // Decided while the list is locked and acted on below, once the lock is released.
    makeDefault = m_defaultCameraId.empty();
  }
  if (makeDefault) SetDefaultCameraInternal(camera);
  // Comes after the list and the default are updated, so a listener that asks for them in its
  // callback can find the new camera. The video module is likewise called without m_camerasLock
  // held.
  CallBack_onCameraPlugin(camera);
  if (VideoImp* video = m_video) video->OnLocalCameraPlugin(camera);
}

void CameraDeviceImp::OnCameraPlugout(Camera camera) {
  if (InputDeviceArgValid(camera) != kOk) {
    ZMT_LOG_FAILED("(RT_FAILED(InputDeviceArgValid(camera)))");
    return;
  }
  CAMERAS_LOG(LS_INFO) << "camera = " << CameraToString(camera) << " this=" << this;
  Camera removed;
  // Stops only when the own list is missing. For a camera that was not listed, removed stays
  // invalid and the event's own record is passed on at the end.
  if (DeleteLocalCamera(camera.id, &removed) != kOk) return;
  // Before the listener call, so that the default no longer names the unplugged camera when the
  // application hears of it.
  UpdateDefaultCamera();
  CallBack_onCameraPlugout(camera);
  // The video module learns whether the record was published when it went.
  if (VideoImp* video = m_video) video->OnLocalCameraPlugout(removed.isValid() ? removed : camera);
}

// ------------------------------------------------------------------ listener calls

template <class... MArgs, class... Args>
void CameraDeviceImp::post(const char* name, const std::string& detail, void (IListener::*method)(MArgs...),
                           Args&&... args) {
  // The listener slot goes with the module's lock, not with m_camerasLock, which both plug events
  // have released by now.
  CritScope scope(lock());
  ZMT_LOG(LS_INFO) << name << ": m_listener = " << static_cast<const void*>(m_listener.get()) << detail
                   << " this=" << this;
  // The method's parameter types and those of the arguments are deduced separately: a named camera
  // deduces as Camera&, which could clash with the type the listener method declares if both
  // shared one pack.
  postCallback(name, m_listener, method, std::forward<Args>(args)...);
}

void CameraDeviceImp::CallBack_onCameraPlugin(Camera camera) {
  post("rtcimp::CameraDeviceImp::CallBack_onCameraPlugin", ", camera = " + CameraToString(camera),
       &IListener::onCameraPlugin, camera);
}

void CameraDeviceImp::CallBack_onCameraPlugout(Camera camera) {
  post("rtcimp::CameraDeviceImp::CallBack_onCameraPlugout", ", camera = " + CameraToString(camera),
       &IListener::onCameraPlugout, camera);
}

}  // namespace rtcimp
