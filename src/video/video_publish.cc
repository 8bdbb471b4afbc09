// VideoImp: publishing and unpublishing the local cameras (also ones fed by
// an injected capturer). The outcome comes with the session's report
// (video_reports.cc).
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/zmttostring.h"

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

// Starts and ends publications of local cameras by handing them to the media session. The publish
// overloads that name a camera, a type or the default one meet in PublishLocalCameraInternal,
// which checks the camera against the registry, edits its record there and passes a copy of that
// record to the session; an injected capturer goes to the session directly. Unpublishing resolves
// the id through the registry and ends in UnpublishLocalCameraInternal. Publishing needs a working
// room, while unpublishing is turned away only after a leave has unbound the room.
int VideoImp::publishLocalCamera(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  VIDEO_LOG(LS_INFO) << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // Without a registry an empty Camera goes on, and the id check behind this call turns it into
  // kNotFound.
  return PublishLocalCameraInternal(cameras ? cameras->GetDefaultCameraInternal() : Camera());
}

int VideoImp::publishLocalCamera(InTurn, const Camera& camera) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  VIDEO_LOG(LS_INFO) << "camera.name=" << camera.name << ",camera.id=" << camera.id << " this=" << this;
  return PublishLocalCameraInternal(camera);
}

int VideoImp::publishLocalCamera(InTurn, CameraType type) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  VIDEO_LOG(LS_INFO) << "type=" << CameraTypeToString(type) << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras) return kNotFound;
  Camera camera = cameras->getLocalCamera(type);
  if (!camera.isValid()) {
    std::vector<Camera> locals;
    cameras->getLocalCameras(locals);
    // Another type is accepted only when there is no choice to make: with one local camera that
    // one is published, with two or none the call ends in kNotFound below.
    if (locals.size() == 1) camera = locals.front();
    VIDEO_LOG(LS_WARNING) << "cann't find type=" << CameraTypeToString(type)
                          << " camera, then publish the camera type=" << CameraTypeToString(camera.type)
                          << " this=" << this;
  }
  if (!camera.isValid()) {
    VIDEO_LOG(LS_WARNING) << "cann't find type=" << CameraTypeToString(type) << " camera, publish failed."
                          << " this=" << this;
    return kNotFound;
  }
  return PublishLocalCameraInternal(camera);
}

// The camera is taken by value, so preparing it leaves the caller's object as it was. This path
// skips PublishLocalCameraInternal, and with it the local camera check and the front/back switch.
int VideoImp::publishLocalCamera(InTurn, Camera camera, FakeVideoCapturer* capturer) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputDeviceArgValid(camera));
  ZMT_RETURN_IF_FAILED(InputDeviceIdArgValid(camera.id));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(capturer));
  prepareInjectedCamera(camera);
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kWrongState;
  return session->publishFakeCamera(localMedia(camera.id), camera, capturer);
}

int VideoImp::PublishLocalCameraInternal(const Camera& camera) {
  if (camera.id.empty()) {
    VIDEO_LOG(LS_WARNING) << "Invalid Camera." << CameraToString(camera) << " this=" << this;
    return kNotFound;
  }
  // The local reference keeps the session alive until the return, even if the member lets go of it
  // meanwhile.
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    VIDEO_LOG(LS_WARNING) << "Error status: connect is null." << CameraToString(camera) << " this=" << this;
    return kWrongState;
  }
  CameraDeviceImp* cameras = m_cameraDevice;
  // Only a camera of this machine can be published; the shared empty record stays untouched.
  if (!cameras || !cameras->GetLocalCameraInternal(camera.id).isValid()) {
    VIDEO_LOG(LS_WARNING) << "Invalid Camera. not a local camera: " << CameraToString(camera) << " this=" << this;
    return kNotFound;
  }
  const MediaId media = localMedia(camera.id);
  if (m_isFrontBack && camera.id != cameras->GetDefaultCameraInternal().id) {
    // Must come before setDefaultCamera, since this overload ends whichever camera is the default
    // at that moment: going from A to B, the reverse order would unpublish B and leave A running.
    // Its result is dropped, so a default that was not published does not stop the switch.
    unpublishLocalCamera(kInTurn);
    cameras->setDefaultCamera(camera.id);
  }
  ApplyCameraData(camera.id, camera.level, camera.description);
  // Read outside the registry's lock; true stands when the engine gives nothing.
  const bool normalise = engineOption<bool>(qorin::zmt::eo_video_normalize_publish_options, true);
  const PublishVideoOptions defaults = GetDefaultPublishOptions(camera.deviceOptions);
  Camera record;
  cameras->EditCamera(
      camera.id,
      [&](Camera& r) {
        r.publishOptions = camera.publishOptions;
        // Fitted to the record's own deviceOptions, not to those in the caller's copy, which may
        // be older.
        if (normalise) r.publishOptions.normalize(r.deviceOptions);
        r.level = camera.level;
        r.description = camera.description;
        // Tested last, so it catches both a caller who gave no options (0) and options that
        // normalising reduced to 0.
        if (r.publishOptions.value() == 0) r.publishOptions = defaults;
      },
      &record);
  VIDEO_LOG(LS_INFO) << "Camera:" << CameraToString(record) << " this=" << this;
  // The record's status is not set here: onPublishVideo marks it ds_published once the session
  // reports kOk.
  return session->publishCamera(media, record);
}

int VideoImp::unpublishLocalCamera(InTurn) {
  if (const int rv = endedByTheLeave("unpublishLocalCamera")) return rv;
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras) {
    VIDEO_LOG_AS(LS_ERROR, "unpublishLocalCamera") << "m_cameraDevice is invalid." << " this=" << this;
    return kWrongState;
  }
  VIDEO_LOG_AS(LS_INFO, "unpublishLocalCamera") << " this=" << this;
  return UnpublishLocalCameraInternal(cameras->defaultCameraCopy().id);
}

int VideoImp::unpublishLocalCamera(InTurn, const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  if (const int rv = endedByTheLeave("unpublishLocalCamera")) return rv;
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!cameras) {
    VIDEO_LOG_AS(LS_ERROR, "unpublishLocalCamera") << "m_cameraDevice is invalid. deviceId=" << deviceId << " this=" << this;
    return kWrongState;
  }
  VIDEO_LOG_AS(LS_INFO, "unpublishLocalCamera") << "deviceId = " << deviceId << " this=" << this;
  const std::string id = cameras->GetCameraInternal(deviceId).id;
  if (m_isFrontBack) {
    // The default camera goes first; when it is the one asked for, once.
    if (!id.empty() && id == cameras->defaultCameraCopy().id) return unpublishLocalCamera(kInTurn);
    // The result is dropped: with A as default and B asked for, A ends first and the caller gets
    // the code for B.
    unpublishLocalCamera(kInTurn);
  }
  return UnpublishLocalCameraInternal(id);
}

// Gives kOk when the caller may go on, also for an object without an owner, and a non-zero code to
// return at once.
int VideoImp::endedByTheLeave(const char* what) {
  // Unbound from its room: the leave ended every preview and publication,
  // nothing is left to end.
  if (room() || !m_owner) return kOk;
  ZMT_LOG_FOR(LS_INFO, std::string("rtcimp::VideoImp::") + what) << "after the leave: nothing to end this=" << this;
  return kNullPointer;
}

// Also used by OnLocalCameraPlugout, where kOk means a report will follow, so the removal message
// waits for it.
int VideoImp::UnpublishLocalCameraInternal(const std::string& deviceId) {
  if (deviceId.empty()) {
    VIDEO_LOG_AS(LS_WARNING, "UnpublishLocalCameraInternal") << "Not found  camera device." << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    VIDEO_LOG_AS(LS_WARNING, "UnpublishLocalCameraInternal") << "m_streamSession is invalid." << " this=" << this;
    return kNullPointer;
  }
  return session->unpublish(localMedia(deviceId));
}

}  // namespace rtcimp
