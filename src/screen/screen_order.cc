// ScreenImp: the application's calls that take a render, the preview, the
// publication or a subscription off (and their counterparts), in the room's
// one sequence. From inside a render call they never wait for another SDK
// thread: they are queued behind the room's earlier calls and answer 0 (an
// argument they refuse is answered at once); otherwise they run now, after
// whatever renders queued before.
#include "screen/screenimp.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

int ScreenImp::previewScreen(const ScreenWindow& screen, IVideoRender* render) {
  return callInOrder(
      "previewScreen", [this, screen, render] { return previewScreenNow(screen, render); },
      [screen] { return InputDeviceArgValid(screen); });
}

int ScreenImp::unpreviewScreen() {
  return callInOrder("unpreviewScreen", [this] { return unpreviewScreenNow(); });
}

int ScreenImp::unpublishScreen() {
  return callInOrder("unpublishScreen", [this] { return unpublishScreenNow(); });
}

int ScreenImp::subscribe(const std::string& deviceId) {
  return callInOrder(
      "subscribe", [this, deviceId] { return subscribeNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

int ScreenImp::unsubscribe(const std::string& deviceId) {
  return callInOrder(
      "unsubscribe", [this, deviceId] { return unsubscribeNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

int ScreenImp::attachRender(const std::string& deviceId, IVideoRender* render) {
  return callInOrder(
      "attachRender", [this, deviceId, render] { return attachRenderNow(deviceId, render); },
      [deviceId, render] {
        if (const int rv = InputStringArgValid(deviceId)) return rv;
        return InputPointArgValid(render);
      });
}

int ScreenImp::detachRender(IVideoRender* render) {
  return callInOrder(
      "detachRender", [this, render] { return detachRenderNow(render); },
      [render] { return InputPointArgValid(render); });
}

int ScreenImp::detachRender(const std::string& deviceId) {
  return callInOrder(
      "detachRender", [this, deviceId] { return detachMediaRenderNow(deviceId); },
      [deviceId] { return InputStringArgValid(deviceId); });
}

}  // namespace rtcimp
