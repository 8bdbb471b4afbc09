// VideoImp: the renders attached to camera streams, own and subscribed. The
// media session feeds them; CameraRenders lets one stream feed several.
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

using rtcbase::LS_INFO;

int VideoImp::attachRender(InTurn, const std::string& deviceId, IVideoRender* render) {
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

// A render a rejoin has still to bring back (its camera not heard again yet)
// is detached as well: it is not fed again when the camera returns.
int VideoImp::detachRender(InTurn, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  VIDEO_LOG_AS(LS_INFO, "detachRender") << "render = " << render << " this=" << this;
  const bool pending = forgetRestoredRender("", render);
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kOk;
  const int rv = m_renders.detach(session.get(), render);
  return pending ? kOk : rv;
}

int VideoImp::detachRender(InTurn, const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  VIDEO_LOG_AS(LS_INFO, "detachRender") << "deviceId = " << deviceId << " this=" << this;
  const bool pending = forgetRestoredRender(deviceId, nullptr);
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kOk;
  const int rv = m_renders.detach(session.get(), ownerMedia(deviceId));
  return pending ? kOk : rv;
}

bool VideoImp::forgetRestoredRender(const std::string& id, IVideoRender* render) {
  std::vector<std::shared_ptr<RenderFanout>> fanouts;
  {
    std::lock_guard<std::mutex> g(m_restoreLock);
    for (auto& e : m_restore) {
      if (!e.second.fanout || (!id.empty() && e.first != id)) continue;
      fanouts.push_back(e.second.fanout);
    }
  }
  // Outside the lock: a fanout being adopted may be handing a picture over.
  bool found = false;
  for (auto& fanout : fanouts) {
    if (render) {
      found = fanout->remove(render) || found;
      continue;
    }
    for (IVideoRender* each : fanout->renders()) found = fanout->remove(each) || found;
  }
  return found;
}

}  // namespace rtcimp
