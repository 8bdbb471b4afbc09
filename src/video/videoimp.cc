// VideoImp: construction, binding to the room and the media session, the
// listener, and the names of camera streams.
#include "video/videoimp.h"

#include "compatibility/deviceidcompatibilitymanager.h"
#include "izmtengine.h"
#include "room/roomimp.h"
#include "video/cameradeviceimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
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
  std::map<MediaId, std::shared_ptr<RenderFanout>> fanouts = m_renders.release(old.get());
  std::map<std::string, Restore> restore;
  if (old && session) {
    // The other participants' cameras are known by room-wide id: their nodes
    // may differ after the rejoin.
    std::lock_guard<std::mutex> g(m_restoreLock);
    // What an earlier rejoin's session had not brought back yet stays due.
    for (auto& e : m_restore) restore[e.first] = e.second;
    for (const auto& w : m_watched) {
      restore[w.first].subscribed = true;
      restore[w.first].stream = w.second;
    }
    for (auto& f : fanouts) {
      auto it = m_renderIds.find(f.first);
      if (it != m_renderIds.end() && f.second->size() > 0) restore[it->second].fanout = f.second;
    }
  }
  {
    std::lock_guard<std::mutex> g(m_restoreLock);
    m_restore.swap(restore);
    m_renderIds.clear();
    m_heardNodes.clear();
    if (!session) m_watched.clear();
  }
  m_streamSession.set(session);
  if (session) session->setVideoSink(this);
}

void VideoImp::restoreAfterRejoin() {
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  CameraDeviceImp* cameras = m_cameraDevice;
  if (!session || !cameras) return;
  std::vector<Camera> own;
  cameras->GetLocalCamerasIntenal(own);
  for (const Camera& camera : own) {
    if (camera.status != qorin::zmt::ds_published && camera.status != qorin::zmt::ds_muted) continue;
    const MediaId media = localMedia(camera.id);
    bool muted = camera.status == qorin::zmt::ds_muted;
    {
      std::lock_guard<std::mutex> g(m_restoreLock);
      muted = muted || m_mutedCameras.count(camera.id) > 0;
    }
    // Published muted: its capture is muted before the server's answer can
    // start the sending, so no picture of its own leaves.
    int rv = session->publishCamera(media, camera, muted);
    VIDEO_LOG(LS_INFO) << "published again after the rejoin: " << camera.id << ", muted=" << muted << ", rv=" << rv
                       << " this=" << this;
    if (rv == kOk) continue;
    // Told as ended: the application may publish it anew.
    {
      std::lock_guard<std::mutex> g(m_restoreLock);
      m_mutedCameras.erase(camera.id);
    }
    cameras->UpdateLocalCameraStatus(camera.id, qorin::zmt::ds_ready);
    Camera now = cameras->GetKnownCamera(camera.id);
    CallBack_onUnpublishCameraNotify(now);
    CallBack_onCameraStatusNotify(now.status, camera.id);
    UpdateUserCameraStatus(getSelfUserId());
  }
}

void VideoImp::restoreRemote(const std::string& id) {
  Restore r;
  {
    std::lock_guard<std::mutex> g(m_restoreLock);
    auto it = m_restore.find(id);
    if (it == m_restore.end()) return;
    r = it->second;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return;
  const MediaId media = ownerMedia(id);
  if (r.fanout && r.fanout->size() > 0) {
    {
      std::lock_guard<std::mutex> g(m_restoreLock);
      m_renderIds[media] = id;
    }
    m_renders.adopt(session.get(), media, r.fanout);
  }
  {
    // Left listed until the fanout is on the session: a render detached
    // meanwhile is taken off the very fanout the session now feeds.
    std::lock_guard<std::mutex> g(m_restoreLock);
    m_restore.erase(id);
  }
  // The stream the application chose (one the camera no longer has falls back to the default).
  const int rv = r.subscribed ? subscribeInternal(id, r.stream) : kOk;
  VIDEO_LOG(LS_INFO) << "restored after the rejoin: " << id << ", subscribed=" << r.subscribed
                     << ", renders=" << (r.fanout ? r.fanout->size() : 0) << ", rv=" << rv << " this=" << this;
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
  const CallHold hold(this, m_owner);
  // Reports still queued for a previous listener are withdrawn.
  return setSlotListener("rtcimp::VideoImp::setListener: video", m_listener, listener);
}

void VideoImp::setRetainedListener(IListener* listener, std::shared_ptr<void> keep) {
  setRetainedSlotListener("rtcimp::VideoImp::setListener: video", m_listener, listener, std::move(keep));
}

qorin::zmt::ICameraDevice* VideoImp::getCameraDevice() {
  const CallHold hold(this, m_owner);
  return m_cameraDevice.get();
}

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
