// VideoImp: construction, binding to the room and the media session, the
// listener, and the names of camera streams.
#include "video/videoimp.h"

#include "compatibility/deviceidcompatibilitymanager.h"
#include "izmtengine.h"
#include "room/roomimp.h"
#include "video/cameradeviceimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/failcheck.h"

namespace qorin {
namespace zmt {

IMVideo* IMVideo::getVideo(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getVideo();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using rtcbase::LS_INFO;

VideoImp::VideoImp() : m_isFrontBack(engineOption(qorin::zmt::eo_camera_frontback, false)) {
  VIDEO_LOG(LS_INFO) << " isfrontback:" << (m_isFrontBack ? 1 : 0) << " this=" << this;
}

VideoImp::~VideoImp() {
  VIDEO_LOG(LS_INFO) << " this=" << this;
  replaceListener("video", m_listener, static_cast<IListener*>(nullptr));
  rtcbase::scoped_refptr<StreamSession> session = m_streamSession.get();
  if (session) session->setVideoSink(nullptr);
  m_renders.reset(session.get());
  m_streamSession.set(nullptr);
}

void VideoImp::init(RoomImp* room, StreamSession* session, CameraDeviceImp* cameraDevice, RtThread* workThread,
                    RtThread* signalThread) {
  m_cameraDevice = cameraDevice;
  setStreamSession(session);
  RoomModuleInternal::init(room, workThread, signalThread);
}

void VideoImp::setStreamSession(StreamSession* session) {
  rtcbase::scoped_refptr<StreamSession> old = m_streamSession.get();
  if (old.get() == session) return;
  // Nothing of the session this one replaces reaches the module any more.
  if (old) old->setVideoSink(nullptr);
  m_renders.reset(old.get());
  m_streamSession.set(session);
  if (session) session->setVideoSink(this);
}

void VideoImp::uninit() {
  setStreamSession(nullptr);
  {
    std::lock_guard<std::mutex> g(m_removalLock);
    m_removals.clear();
  }
  RoomModuleInternal::uninit();
}

int VideoImp::setListener(IListener* listener) {
  // Reports still queued for a previous listener are withdrawn.
  setSlotListener("rtcimp::VideoImp::setListener: video", m_listener, listener);
  return kOk;
}

qorin::zmt::ICameraDevice* VideoImp::getCameraDevice() { return m_cameraDevice.get(); }

// ------------------------------------------------------------------ stream names

MediaId VideoImp::localMedia(const std::string& deviceId) { return MediaId(getSelfNodeId(), deviceId, media_video); }

MediaId VideoImp::ownerMedia(const std::string& deviceId) {
  const std::string owner = getOwnerId(deviceId);
  std::string announced = deviceId;
  if (DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager())
    announced = ids->convertToOriginalId(owner, deviceId);
  return MediaId(getNodeId(owner), announced, media_video);
}

std::string VideoImp::reportedId(const std::string& userId, const std::string& deviceId) {
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  return ids ? ids->convertToNewId(userId, deviceId) : deviceId;
}

}  // namespace rtcimp
