// VideoImp: the listener calls, each posted to the signal thread with copies
// of its arguments, and only while the listener it was posted for is still
// the module's. The outcomes of the application's calls (subscribe,
// unsubscribe, publish, unpublish) are posted as outcomes: a leave does not
// drop them (ModuleInternal::postOutcome).
#include "video/videoimp.h"
#include "zmtcommon/zmttostring.h"

namespace rtcimp {

// The two packs are deduced apart: MArgs from the listener method's signature, Args from what the
// caller passes. With a single pack, a method taking const std::string& and an argument passed as
// std::string would deduce different types and fail to compile.
template <class... MArgs, class... Args>
void VideoImp::post(const char* name, const std::string& detail, void (IListener::*method)(MArgs...),
                    Args&&... args) {
  // One hold of the module lock spans both reads of m_listener, the one logged and the one handed
  // to postCallback, so a change of listener made under this lock cannot fall between them.
  CritScope scope(lock());
  ZMT_LOG(rtcbase::LS_INFO) << name << ": m_listener = " << static_cast<const void*>(m_listener.get()) << detail
                            << " this=" << this;
  postCallback(name, m_listener, method, std::forward<Args>(args)...);
}

// Differs from post only in ending in postOutcome. A new callback that answers a call of the
// application belongs here; a notification about the room or a device belongs in post.
template <class... MArgs, class... Args>
void VideoImp::postResult(const char* name, const std::string& detail, void (IListener::*method)(MArgs...),
                          Args&&... args) {
  CritScope scope(lock());
  ZMT_LOG(rtcbase::LS_INFO) << name << ": m_listener = " << static_cast<const void*>(m_listener.get()) << detail
                            << " this=" << this;
  postOutcome(name, m_listener, method, std::forward<Args>(args)...);
}

void VideoImp::CallBack_onCameraStatusNotify(DeviceStatus status, const std::string& deviceId) {
  post("rtcimp::VideoImp::CallBack_onCameraStatusNotify",
       ", deviceId = " + deviceId + ", status = " + DeviceStatusToString(status), &IListener::onCameraStatusNotify,
       status, deviceId);
}

// The description goes to the listener but not into the log line, which carries just the id and
// the level.
void VideoImp::CallBack_onCameraDataNotify(int level, const std::string& description, const std::string& deviceId) {
  post("rtcimp::VideoImp::CallBack_onCameraDataNotify",
       ", deviceId = " + deviceId + ", level = " + std::to_string(level), &IListener::onCameraDataNotify, level,
       description, deviceId);
}

void VideoImp::CallBack_onPublishCameraNotify(const Camera& camera) {
  post("rtcimp::VideoImp::CallBack_onPublishCameraNotify", ", camera = " + CameraToString(camera),
       &IListener::onPublishCameraNotify, camera);
}

void VideoImp::CallBack_onUnpublishCameraNotify(const Camera& camera) {
  post("rtcimp::VideoImp::CallBack_onUnpublishCameraNotify", ", camera = " + CameraToString(camera),
       &IListener::onUnpublishCameraNotify, camera);
}

// Besides direct reports, this is the failure handler that subscribe hands to callInOrder, with
// the id captured at the time of the call.
void VideoImp::CallBack_onSubscribeResult(int result, const std::string& deviceId) {
  postResult("rtcimp::VideoImp::CallBack_onSubscribeResult",
             ", result = " + std::to_string(result) + ", deviceId =" + deviceId,
             &IListener::onSubscribeResult, result, deviceId);
}

void VideoImp::CallBack_onUnsubscribeResult(int result, const std::string& deviceId) {
  postResult("rtcimp::VideoImp::CallBack_onUnsubscribeResult",
             ", result = " + std::to_string(result) + ", deviceId =" + deviceId,
             &IListener::onUnsubscribeResult, result, deviceId);
}

// The id can be empty: the publish calls that name no camera look it up beforehand and pass an
// empty string when there is no camera device.
void VideoImp::CallBack_onPublishLocalResult(int result, const std::string& deviceId) {
  postResult("rtcimp::VideoImp::CallBack_onPublishLocalResult",
             ", result = " + std::to_string(result) + ", deviceId =" + deviceId,
             &IListener::onPublishLocalResult, result, deviceId);
}

void VideoImp::CallBack_onUnpublishLocalResult(int result, const std::string& deviceId) {
  postResult("rtcimp::VideoImp::CallBack_onUnpublishLocalResult",
             ", result = " + std::to_string(result) + ", deviceId =" + deviceId, &IListener::onUnpublishLocalResult,
             result, deviceId);
}

}  // namespace rtcimp
