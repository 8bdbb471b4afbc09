// VideoImp: muting the own published cameras, and asking another
// participant to publish or unpublish one of its cameras (VIDEO_INDICTION).
// The owner decides whether to obey (video_announce.cc); the asker learns
// the outcome only as it learns of any publication.
#include "room_cmd.pb.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/zmttostring.h"

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;

// ------------------------------------------------------------------ mute

int VideoImp::MuteLocalCameraInternal(const std::string& deviceId, bool mute) {
  const char* name = mute ? "rtcimp::VideoImp::muteLocalCamera" : "rtcimp::VideoImp::unmuteLocalCamera";
  // No room check: the session holds what is published.
  ZMT_RETURN_IF_FAILED_AS(name, InputStringArgValid(deviceId));
  ZMT_LOG_FOR(LS_INFO, name) << "deviceId=" << deviceId << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    ZMT_LOG_FOR(LS_ERROR, name) << "video stream session is null. deviceId=" << deviceId << " this=" << this;
    return kWrongState;
  }
  // Only what this client publishes has pictures of its own to silence: the
  // publication that stands, also one waiting for its answer or queued
  // behind the unpublish of the one before.
  const MediaId media = ownerMedia(deviceId);
  // The session's change and the record's in one step (see m_ownMuteLock).
  std::lock_guard<std::mutex> g(m_ownMuteLock);
  if (!isSelfDevice(deviceId) || session->ownStanding(media, nullptr) != kOk) {
    ZMT_LOG_FOR(LS_ERROR, name) << "video is not published by this client. deviceId=" << deviceId
                                << " this=" << this;
    return kWrongState;
  }
  const int rv = session->muteVideo(media, mute);
  if (rv == kOk) noteOwnMute(deviceId, mute);
  return rv;
}

void VideoImp::noteOwnMute(const std::string& deviceId, bool mute) {
  std::lock_guard<std::mutex> g(m_restoreLock);
  if (mute) {
    m_mutedCameras.insert(deviceId);
  } else {
    m_mutedCameras.erase(deviceId);
  }
}

// ------------------------------------------------------------------ remote commands

int VideoImp::remotecmdPublishCamera(InTurn, const Camera& camera) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputDeviceArgValid(camera));
  VIDEO_LOG(LS_INFO) << "camera " << CameraToString(camera) << " this=" << this;
  return SendRemoteCameraCommand("rtcimp::VideoImp::remotecmdPublishCamera", camera.id, true);
}

int VideoImp::remotecmdUnpublishCamera(InTurn, const Camera& camera) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(camera.id));
  VIDEO_LOG(LS_INFO) << "deviceId = " << camera.id << " this=" << this;
  return SendRemoteCameraCommand("rtcimp::VideoImp::remotecmdUnpublishCamera", camera.id, false);
}

int VideoImp::SendRemoteCameraCommand(const char* name, const std::string& deviceId, bool publish) {
  CameraDeviceImp* cameras = m_cameraDevice;
  const Camera record = cameras ? cameras->GetCameraInternal(deviceId) : Camera();
  if (!record.isValid()) {
    ZMT_LOG_FOR(LS_ERROR, name) << "Not found  camera device." << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kNullPointer;
  const MediaId media = ownerMedia(record.id);
  // Already where the command would take it: nothing is sent.
  if (session->isPublished(media) == publish) return kAlreadyDone;
  if (!selfMayOrderOthers()) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, name) << "not the room's host or owner: the order is not sent. deviceId="
                                           << deviceId << " this=" << this;
    return kUnauthorized;
  }
  room_pdu::ResourceIndiction msg;
  msg.set_resource_id(media.id);
  msg.set_opt(publish ? room_pdu::pub : room_pdu::unpub);
  msg.set_owner_id(media.nodeId);
  msg.set_operator_id(getSelfNodeId());
  return sendData(room_pdu::VIDEO_INDICTION, 0, getSelfNodeId(), media.nodeId, msg.SerializePartialAsString());
}

}  // namespace rtcimp
