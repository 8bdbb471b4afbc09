// VideoImp: the application's calls that act, in the room's one sequence.
// Each public call runs its body (the overload tagged InTurn, in the file of
// its concern) through RoomModuleInternal::callInOrder: now on the caller's
// thread, after whatever the room queued before; from inside a render call
// queued behind the room's earlier calls, answering 0 (an argument it
// refuses is answered at once); while a join is under way kept until the
// join is answered. A call that answered 0 and fails later is reported to
// the listener method of its outcome, where it has one, else logged. The
// calls after which the application may free a render (detach, unpreview)
// are never kept outside render calls (endInOrder), nor are those that hand
// over the application's capturer.
#include "room/roomimp.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

namespace {

// The argument checks answered at once from inside a render call (with
// RemoteStreamCalls's validId).
int validInjected(const Camera& camera, FakeVideoCapturer* capturer) {
  // A nonzero code ends the chain, so the caller gets the first failure: the camera as a whole,
  // then its id, then the capturer. injectedCameraForm uses the same chain as its gate before it
  // touches the capturer.
  if (const int rv = InputDeviceArgValid(camera)) return rv;
  if (const int rv = InputDeviceIdArgValid(camera.id)) return rv;
  return InputPointArgValid(capturer);
}

}  // namespace

// ------------------------------------------------------------------ bitrate and capture format

int VideoImp::setVideoBitrate(const std::string& deviceId, int minBitrateBps, int maxBitrateBps) {
  // Declared first, so it is destroyed last, after callInOrder has returned and the lambdas made
  // for it are gone. The calls below open with the same line; keep it ahead of anything that uses
  // the module.
  const CallHold hold(this, m_owner);
  return callInOrder(
      "setVideoBitrate",
      [this, deviceId, minBitrateBps, maxBitrateBps] {
        // The captures are copies because the body may run after the caller's arguments are gone.
        // kInTurn selects the overload that does the work; without the tag this would call the
        // public method again and go back into callInOrder.
        return setVideoBitrate(kInTurn, deviceId, minBitrateBps, maxBitrateBps);
      },
      [deviceId, minBitrateBps, maxBitrateBps]() -> int {
        // Only the id and negative rates are refused here. A maximum below the minimum passes,
        // because the body corrects it instead of failing.
        if (const int rv = validId(deviceId)) return rv;
        return minBitrateBps < 0 || maxBitrateBps < 0 ? kIllegalArgument : kOk;
      });
}

int VideoImp::updateCaptureCapability(const std::string& deviceId, const CameraCapability& capability) {
  const CallHold hold(this, m_owner);
  // The early check covers the id alone. Whether the format can be captured is known only when the
  // body asks the session, and as no outcome handler is passed, a late refusal ends up in the log.
  return callInOrder(
      "updateCaptureCapability",
      [this, deviceId, capability] { return updateCaptureCapability(kInTurn, deviceId, capability); },
      [deviceId] { return validId(deviceId); });
}

// ------------------------------------------------------------------ preview

int VideoImp::previewLocalCamera(CameraType type, IVideoRender* render) {
  const CallHold hold(this, m_owner);
  // The render is captured as a bare pointer, so it must outlive the wait for the body as well as
  // the preview itself. A null render is refused for this overload, here and again in the body.
  return callInOrder(
      "previewLocalCamera", [this, type, render] { return previewLocalCamera(kInTurn, type, render); },
      [render] { return InputPointArgValid(render); });
}

int VideoImp::previewLocalCamera(const Camera& camera, IVideoRender* render) {
  const CallHold hold(this, m_owner);
  // No early check is passed: a camera the module does not know is refused by HasCamera in the
  // body, and a call that was queued has by then already answered 0.
  return callInOrder("previewLocalCamera",
                     [this, camera, render] { return previewLocalCamera(kInTurn, camera, render); });
}

int VideoImp::previewLocalCamera(const std::string& deviceId, IVideoRender* render) {
  const CallHold hold(this, m_owner);
  // Only the id is captured, so the camera's record, with its publish options, is the one that
  // stands when the body runs.
  return callInOrder(
      "previewLocalCamera", [this, deviceId, render] { return previewLocalCamera(kInTurn, deviceId, render); },
      [deviceId] { return validId(deviceId); });
}

int VideoImp::previewLocalCamera(Camera& camera, FakeVideoCapturer* capturer, IVideoRender* render) {
  const CallHold hold(this, m_owner);
  // Runs before the lambdas copy the camera, so the body, the check and the application's own
  // object all carry the same completed id and options. Its result can be ignored: when it
  // refuses, it has changed nothing, and the same checks are made again below and in the body.
  injectedCameraForm(camera, capturer, false);
  return endInOrder(
      "previewLocalCamera",
      [this, camera, held = FakeVideoCapturer::Hold(capturer), render] {
        // The body takes the capturer from held, which the lambda owns, so what Hold returned
        // lives as long as the body can still run.
        return previewLocalCamera(kInTurn, camera, held.get(), render);
      },
      [camera, capturer] { return validInjected(camera, capturer); });
}

int VideoImp::previewLocalCamera(IVideoRender* render) {
  const CallHold hold(this, m_owner);
  // The default camera is not read here but in the body, so a change of default made by a call
  // queued earlier is taken into account.
  return callInOrder("previewLocalCamera", [this, render] { return previewLocalCamera(kInTurn, render); });
}

int VideoImp::unpreviewLocalCamera() {
  const CallHold hold(this, m_owner);
  // There is no argument to check; a missing default camera shows as an empty id in the body and
  // is answered kNotFound.
  return endInOrder("unpreviewLocalCamera", [this] { return unpreviewLocalCamera(kInTurn); });
}

int VideoImp::unpreviewLocalCamera(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  // Pairs with the preview by id: the id gets the same early check, but the call goes through
  // endInOrder because the render may be freed once it returns.
  return endInOrder(
      "unpreviewLocalCamera", [this, deviceId] { return unpreviewLocalCamera(kInTurn, deviceId); },
      [deviceId] { return validId(deviceId); });
}

bool VideoImp::injectedCameraForm(Camera& camera, FakeVideoCapturer* capturer, bool publish) {
  // This gate must stay first: the next statement dereferences the capturer. On refusal the camera
  // is left as the application passed it.
  if (validInjected(camera, capturer) != kOk) return false;
  // Encoded pictures without a stream choice go out as they come: one high stream.
  if (publish && capturer->format() == FOURCC_H264 && camera.publishOptions.value() == 0)
    camera.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_high, qorin::zmt::h264);
  // m_owner is read once into a local, so the test and the use see the same pointer. Without an
  // owner the id stays as given. Callers that keep the id, as publishLocalCamera does, must copy
  // it after this line.
  if (RoomImp* owner = m_owner) camera.id = owner->toSelfDeviceId(camera.id);
  // Fills in capabilities only where the application set no device options; its own choice is
  // kept.
  if (camera.deviceOptions.value() == 0) camera.deviceOptions.setCapabilities(getSupportedCapabilities());
  return true;
}

// ------------------------------------------------------------------ publish

int VideoImp::publishLocalCamera(CameraType type) {
  const CallHold hold(this, m_owner);
  CameraDeviceImp* cameras = m_cameraDevice;
  const std::string id = cameras ? cameras->getLocalCamera(type).id : std::string();
  // nullptr stands for no argument check. The body gets the type and not the id: the id looked up
  // above serves only the report of a later failure, and is empty when there is no camera device.
  return callInOrder(
      "publishLocalCamera", [this, type] { return publishLocalCamera(kInTurn, type); }, nullptr,
      [this, id](int result) { CallBack_onPublishLocalResult(result, id); });
}

int VideoImp::publishLocalCamera(Camera& camera, FakeVideoCapturer* capturer) {
  const CallHold hold(this, m_owner);
  injectedCameraForm(camera, capturer, true);
  // Taken after injectedCameraForm, which may rewrite the id, so a late failure is reported under
  // the id the camera is published with and not the one first passed in.
  const std::string id = camera.id;
  // The last lambda captures just the id, while the first keeps the whole camera and the held
  // capturer. The capturer is therefore tied to the body, not to the report.
  return endInOrder(
      "publishLocalCamera",
      [this, camera, held = FakeVideoCapturer::Hold(capturer)] { return publishLocalCamera(kInTurn, camera, held.get()); },
      [camera, capturer] { return validInjected(camera, capturer); },
      [this, id](int result) { CallBack_onPublishLocalResult(result, id); });
}

int VideoImp::publishLocalCamera(const Camera& camera) {
  const CallHold hold(this, m_owner);
  // The camera is copied whole for the body because the caller's object may change or vanish
  // before its turn; the failure handler needs only the id.
  return callInOrder(
      "publishLocalCamera", [this, camera] { return publishLocalCamera(kInTurn, camera); }, nullptr,
      [this, id = camera.id](int result) { CallBack_onPublishLocalResult(result, id); });
}

int VideoImp::publishLocalCamera() {
  const CallHold hold(this, m_owner);
  CameraDeviceImp* cameras = m_cameraDevice;
  // defaultCameraCopy returns a record by value, so the id taken from it does not depend on the
  // device list staying unchanged.
  const std::string id = cameras ? cameras->defaultCameraCopy().id : std::string();
  return callInOrder(
      "publishLocalCamera", [this] { return publishLocalCamera(kInTurn); }, nullptr,
      [this, id](int result) { CallBack_onPublishLocalResult(result, id); });
}

int VideoImp::unpublishLocalCamera() {
  const CallHold hold(this, m_owner);
  CameraDeviceImp* cameras = m_cameraDevice;
  const std::string id = cameras ? cameras->defaultCameraCopy().id : std::string();
  // Here too nothing can be refused early, as the call has no arguments. A failure after the call
  // answered 0 reaches onUnpublishLocalResult, not the publish listener method.
  return callInOrder(
      "unpublishLocalCamera", [this] { return unpublishLocalCamera(kInTurn); }, nullptr,
      [this, id](int result) { CallBack_onUnpublishLocalResult(result, id); });
}

int VideoImp::unpublishLocalCamera(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  // The handler reports the id exactly as the application passed it, so the application can match
  // the outcome to its call.
  return callInOrder(
      "unpublishLocalCamera", [this, deviceId] { return unpublishLocalCamera(kInTurn, deviceId); },
      [deviceId] { return validId(deviceId); },
      [this, deviceId](int result) { CallBack_onUnpublishLocalResult(result, deviceId); });
}

// ------------------------------------------------------------------ switch, data, mute, commands

int VideoImp::switchLocalCamera(const std::string& fromId, const std::string& toId) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "switchLocalCamera", [this, fromId, toId] { return switchLocalCamera(kInTurn, fromId, toId); },
      [fromId, toId]() -> int {
        // Each id is judged before the two are compared, so a pair of equal but invalid ids gets
        // the id's own error. Two equal valid ids give kIllegalArgument, since there is nothing to
        // switch.
        if (const int rv = validId(fromId)) return rv;
        if (const int rv = validId(toId)) return rv;
        return fromId == toId ? kIllegalArgument : kOk;
      });
}

int VideoImp::switchToLocalCamera(CameraType type) {
  const CallHold hold(this, m_owner);
  return callInOrder("switchToLocalCamera", [this, type] { return switchToLocalCamera(kInTurn, type); });
}

int VideoImp::updateCameraData(const std::string& deviceId, int level, const std::string& description) {
  const CallHold hold(this, m_owner);
  // Level and description are not checked here; they travel by copy to the body.
  return callInOrder(
      "updateCameraData",
      [this, deviceId, level, description] { return updateCameraData(kInTurn, deviceId, level, description); },
      [deviceId] { return validId(deviceId); });
}

int VideoImp::muteLocalCamera(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  // There is no InTurn overload for muting: this call and unmuteLocalCamera share
  // MuteLocalCameraInternal and differ in the flag. That method checks the id again, because the
  // check passed here serves calls made from inside a render call.
  return callInOrder(
      "muteLocalCamera", [this, deviceId] { return MuteLocalCameraInternal(deviceId, true); },
      [deviceId] { return validId(deviceId); });
}

int VideoImp::unmuteLocalCamera(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "unmuteLocalCamera", [this, deviceId] { return MuteLocalCameraInternal(deviceId, false); },
      [deviceId] { return validId(deviceId); });
}

int VideoImp::remotecmdPublishCamera(const Camera& camera) {
  const CallHold hold(this, m_owner);
  // The whole camera is checked, as in the body, although only its id ends up in the command. The
  // unpublish command below needs and checks the id alone.
  return callInOrder(
      "remotecmdPublishCamera", [this, camera] { return remotecmdPublishCamera(kInTurn, camera); },
      [camera] { return InputDeviceArgValid(camera); });
}

int VideoImp::remotecmdUnpublishCamera(const Camera& camera) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "remotecmdUnpublishCamera", [this, camera] { return remotecmdUnpublishCamera(kInTurn, camera); },
      [camera] { return validId(camera.id); });
}

// ------------------------------------------------------------------ subscriptions and renders

// subscribe(deviceId), unsubscribe, attachRender and detachRender, the
// calls on other users' streams the screen module makes alike:
// RemoteStreamCalls.

int VideoImp::subscribe(const std::string& deviceId, StreamType stream) {
  const CallHold hold(this, m_owner);
  // The stream choice is captured with the id and gets no early check. A subscription that fails
  // after answering 0 reaches onSubscribeResult.
  return callInOrder(
      "subscribe", [this, deviceId, stream] { return subscribe(kInTurn, deviceId, stream); },
      [deviceId] { return validId(deviceId); },
      [this, deviceId](int result) { CallBack_onSubscribeResult(result, deviceId); });
}

// ------------------------------------------------------------------ the mixed picture

int VideoImp::setMixerMainVideo(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  // The early check sees only the id's form. Whether the camera is subscribed is tested in the
  // body, since a subscribe queued earlier may change that before this call's turn.
  return callInOrder(
      "setMixerMainVideo", [this, deviceId] { return setMixerMainVideo(kInTurn, deviceId); },
      [deviceId] { return validId(deviceId); });
}

int VideoImp::setMixerVideoSize(int width, int height, const std::string& background) {
  const CallHold hold(this, m_owner);
  // No check is passed, because size and background are judged by the session and not by this
  // module.
  return callInOrder("setMixerVideoSize", [this, width, height, background] {
    return setMixerVideoSize(kInTurn, width, height, background);
  });
}

int VideoImp::addMixerOverlayVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h) {
  const CallHold hold(this, m_owner);
  // The check is the same OverlayArguments the body uses, so a refusal is the same at once or in
  // turn. For example, zorder 11 exceeds the limit of 10 and x = 1.5 exceeds 1.0.
  return callInOrder(
      "addMixerOverlayVideo",
      [this, deviceId, zorder, x, y, w, h] { return addMixerOverlayVideo(kInTurn, deviceId, zorder, x, y, w, h); },
      [deviceId, zorder, x, y, w, h] { return OverlayArguments(deviceId, zorder, x, y, w, h); });
}

int VideoImp::addMixerOverlayVideoPixel(const std::string& deviceId, int zorder, int x, int y, int w, int h) {
  const CallHold hold(this, m_owner);
  // Uses the short form of OverlayArguments, which looks at the id and zorder. The fraction limits
  // must not be applied to pixels: x = 640 is an ordinary value here but would fail the -1 to 1
  // range.
  return callInOrder(
      "addMixerOverlayVideoPixel",
      [this, deviceId, zorder, x, y, w, h] {
        return addMixerOverlayVideoPixel(kInTurn, deviceId, zorder, x, y, w, h);
      },
      [deviceId, zorder] { return OverlayArguments(deviceId, zorder); });
}

int VideoImp::updateMixerOverlayVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h) {
  const CallHold hold(this, m_owner);
  // An update takes the same argument limits as an add; the two differ in the body, where an
  // update does not ask for a subscription.
  return callInOrder(
      "updateMixerOverlayVideo",
      [this, deviceId, zorder, x, y, w, h] { return updateMixerOverlayVideo(kInTurn, deviceId, zorder, x, y, w, h); },
      [deviceId, zorder, x, y, w, h] { return OverlayArguments(deviceId, zorder, x, y, w, h); });
}

int VideoImp::updateMixerOverlayVideoPixel(const std::string& deviceId, int zorder, int x, int y, int w, int h) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "updateMixerOverlayVideoPixel",
      [this, deviceId, zorder, x, y, w, h] {
        return updateMixerOverlayVideoPixel(kInTurn, deviceId, zorder, x, y, w, h);
      },
      [deviceId, zorder] { return OverlayArguments(deviceId, zorder); });
}

int VideoImp::removeMixerOverlayVideo(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  // No outcome handler is passed, so a removal that fails after answering 0 is only logged.
  return callInOrder(
      "removeMixerOverlayVideo", [this, deviceId] { return removeMixerOverlayVideo(kInTurn, deviceId); },
      [deviceId] { return validId(deviceId); });
}

int VideoImp::clearMixerVideos() {
  const CallHold hold(this, m_owner);
  // Being queued like the adds, a clear made from inside a render call takes effect after the
  // overlays ordered before it, and does not touch those ordered after it.
  return callInOrder("clearMixerVideos", [this] { return clearMixerVideos(kInTurn); });
}

}  // namespace rtcimp
