// ScreenImp: the application's calls that act, in the room's one sequence.
// Each public call runs its body (the overload tagged InTurn) through
// RoomModuleInternal::callInOrder: now on the caller's thread, after
// whatever the room queued before; from inside a render call queued behind
// the room's earlier calls, answering 0 (an argument it refuses is answered
// at once); while a join is under way kept until the join is answered. A
// call that answered 0 and fails later is reported to the listener method of
// its outcome, where it has one, else logged. The calls after which the
// application may free a render (detach, unpreview) are never kept outside
// render calls (endInOrder), nor is the publication of the application's
// capturer. The annotation's calls run at once.
#include "room/roomimp.h"
#include "screen/screenimp.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

namespace {

int validInjected(const ScreenWindow& screen, FakeVideoCapturer* capture) {
  if (const int rv = InputDeviceArgValid(screen)) return rv;
  if (const int rv = InputDeviceIdArgValid(screen.id)) return rv;
  return InputPointArgValid(capture);
}

}  // namespace

int ScreenImp::previewScreen(const ScreenWindow& screen, IVideoRender* render) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "previewScreen", [this, screen, render] { return previewScreen(kInTurn, screen, render); },
      [screen] { return InputDeviceArgValid(screen); });
}

int ScreenImp::unpreviewScreen() {
  const CallHold hold(this, m_owner);
  return endInOrder("unpreviewScreen", [this] { return unpreviewScreen(kInTurn); });
}

int ScreenImp::publishScreen(const ScreenWindow& screen) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "publishScreen", [this, screen] { return publishScreen(kInTurn, screen); },
      [screen] { return InputDeviceArgValid(screen); },
      [this, id = screen.id](int result) { CallBack_onPublishScreenResult(result, id); });
}

// The caller's object takes the own id form at once, as the shared screen
// will be known.
int ScreenImp::publishScreen(ScreenWindow& screen, FakeVideoCapturer* capture) {
  const CallHold hold(this, m_owner);
  if (validInjected(screen, capture) == kOk) {
    if (RoomImp* owner = m_owner) screen.id = owner->toSelfDeviceId(screen.id);
  }
  return endInOrder(
      "publishScreen", [this, screen, capture] { return publishScreen(kInTurn, screen, capture); },
      [screen, capture] { return validInjected(screen, capture); },
      [this, id = screen.id](int result) { CallBack_onPublishScreenResult(result, id); });
}

int ScreenImp::setExcludedWindows(const std::vector<WindowId>& windows) {
  const CallHold hold(this, m_owner);
  return callInOrder("setExcludedWindows", [this, windows] { return setExcludedWindows(kInTurn, windows); });
}

int ScreenImp::unpublishScreen() {
  const CallHold hold(this, m_owner);
  const std::string id = sharedScreen().id;
  return callInOrder(
      "unpublishScreen", [this] { return unpublishScreen(kInTurn); }, nullptr,
      [this, id](int result) { CallBack_onUnpublishScreenResult(result, id); });
}

int ScreenImp::swithToScreen(const std::string& toId) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "swithToScreen", [this, toId] { return swithToScreen(kInTurn, toId); },
      [toId] { return InputDeviceIdArgValid(toId); });
}

int ScreenImp::updateScreenData(const std::string& deviceId, int level, const std::string& description) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "updateScreenData",
      [this, deviceId, level, description] { return updateScreenData(kInTurn, deviceId, level, description); },
      [deviceId] { return validId(deviceId); });
}

// subscribe, unsubscribe, attachRender and detachRender, the calls on other
// users' streams the video module makes alike: RemoteStreamCalls.

}  // namespace rtcimp
