// VideoImp: the application's calls that take a render, a preview, a
// publication or a subscription off (and their counterparts), in the room's
// one sequence. From inside a render call they never wait for another SDK
// thread: they are queued behind the room's earlier calls and answer 0 (an
// argument they refuse is answered at once); otherwise they run now, after
// whatever renders queued before.
#include "video/videoimp.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

int VideoImp::attachRender(const std::string& deviceId, IVideoRender* render) {
  return callInOrder(
      "attachRender", [this, deviceId, render] { return attachRenderNow(deviceId, render); },
      [deviceId, render] {
        if (const int rv = InputStringArgValid(deviceId)) return rv;
        return InputPointArgValid(render);
      });
}

int VideoImp::detachRender(IVideoRender* render) {
  return callInOrder(
      "detachRender", [this, render] { return detachRenderNow(render); },
      [render] { return InputPointArgValid(render); });
}

int VideoImp::detachRender(const std::string& deviceId) {
  return callInOrder(
      "detachRender", [this, deviceId] { return detachMediaRenderNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

int VideoImp::subscribe(const std::string& deviceId) {
  return callInOrder(
      "subscribe", [this, deviceId] { return subscribeNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

int VideoImp::subscribe(const std::string& deviceId, StreamType stream) {
  return callInOrder(
      "subscribe", [this, deviceId, stream] { return subscribeNow(deviceId, stream); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

int VideoImp::unsubscribe(const std::string& deviceId) {
  return callInOrder(
      "unsubscribe", [this, deviceId] { return unsubscribeNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

int VideoImp::unpreviewLocalCamera() {
  return callInOrder("unpreviewLocalCamera", [this] { return unpreviewDefaultCameraNow(); });
}

int VideoImp::unpreviewLocalCamera(const std::string& deviceId) {
  return callInOrder(
      "unpreviewLocalCamera", [this, deviceId] { return unpreviewLocalCameraNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

int VideoImp::unpublishLocalCamera() {
  return callInOrder("unpublishLocalCamera", [this] { return unpublishDefaultCameraNow(); });
}

int VideoImp::unpublishLocalCamera(const std::string& deviceId) {
  return callInOrder(
      "unpublishLocalCamera", [this, deviceId] { return unpublishLocalCameraNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

}  // namespace rtcimp
