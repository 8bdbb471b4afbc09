// VideoImp: the renders attached to camera streams, own and subscribed. The
// media session feeds them; CameraRenders lets one stream feed several.
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

using rtcbase::LS_INFO;

int VideoImp::attachRenderNow(const std::string& deviceId, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  VIDEO_LOG_AS(LS_INFO, "attachRender") << "deviceId = " << deviceId << ",render = " << render << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kNullPointer;
  const MediaId media = ownerMedia(deviceId);
  if (!isSelfDevice(deviceId)) {
    // Known by its room-wide id when a rejoin brings the renders back.
    std::lock_guard<std::mutex> g(m_restoreLock);
    m_renderIds[media] = deviceId;
  }
  return m_renders.attach(session.get(), media, render);
}

int VideoImp::detachRenderNow(IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  VIDEO_LOG_AS(LS_INFO, "detachRender") << "render = " << render << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kOk;
  return m_renders.detach(session.get(), render);
}

int VideoImp::detachMediaRenderNow(const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  VIDEO_LOG_AS(LS_INFO, "detachRender") << "deviceId = " << deviceId << " this=" << this;
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kOk;
  return m_renders.detach(session.get(), ownerMedia(deviceId));
}

}  // namespace rtcimp
