// The video families of the C interface: zmt_video_* over the room's video
// module with its adapter and camera lists, zmt_videodevice_* over the
// room's camera registry, and the option-word functions (zmt_videooption_*),
// which rebuild the base library's VideoDeviceOptions or PublishVideoOptions
// from a word, ask or change it and hand the word back; these take no handle
// and answer plain values.
#include "apiimp/videoimp_c.h"

#include <functional>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/videooptions.h"
#include "zmtcapi.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using namespace rtcimp;
using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::CameraType;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IVideoRender;
using qorin::zmt::StreamType;
using qorin::zmt::VideoCodec;
using qorin::zmt::VideoQuality;
using qorin::zmt::VideoRatio;

namespace rtcimp {

// ---------------------------------------------------------------- adapters

void VideoListener::reportCamera(void (*ZMTVideoCallbacks::*entry)(ZMTVideo*, const ZMTCamera*),
                                 const Camera& camera) {
  // The table is copied into a local before the entry is looked up in it, so the null test and the
  // call below use the same function pointer even if the adapter's own table changes meanwhile. No
  // table or an empty entry means the event is dropped silently. The entry arrives as a pointer to
  // member, which lets the publish and unpublish notices share this body.
  ZMTVideoCallbacks t;
  if (!snapshot(&t) || !(t.*entry)) return;
  // The C struct lives on this stack frame, so the pointer handed to the callback is good only
  // until the callback returns. A receiver that wants to keep the camera has to copy it.
  ZMTCamera c = ZMT_CAMERA_INITIALIZER;
  CameraCpp2C(camera, c);
  (t.*entry)(handle(), &c);
}

// Serves the five table entries that share the shape handle, int, device id. The id pointer comes
// from the caller's string and is lent for the length of the call.
void VideoListener::reportResult(void (*ZMTVideoCallbacks::*entry)(ZMTVideo*, int, const char*), int result,
                                 const std::string& deviceId) {
  ZMTVideoCallbacks t;
  if (snapshot(&t) && t.*entry) (t.*entry)(handle(), result, deviceId.c_str());
}

// The status goes out through the int parameter by implicit conversion, so the C callback receives
// the enum's numeric value.
void VideoListener::onCameraStatusNotify(DeviceStatus status, const std::string& deviceId) {
  reportResult(&ZMTVideoCallbacks::onCameraStatusNotify, status, deviceId);
}

// Carries a second string, so it does not fit the entry type of reportResult and repeats the same
// steps: take the table, test the entry, then call.
void VideoListener::onCameraDataNotify(int level, const std::string& description, const std::string& deviceId) {
  ZMTVideoCallbacks t;
  if (snapshot(&t) && t.onCameraDataNotify)
    t.onCameraDataNotify(handle(), level, description.c_str(), deviceId.c_str());
}

void VideoListener::onPublishCameraNotify(const Camera& camera) {
  reportCamera(&ZMTVideoCallbacks::onPublishCameraNotify, camera);
}

void VideoListener::onUnpublishCameraNotify(const Camera& camera) {
  reportCamera(&ZMTVideoCallbacks::onUnpublishCameraNotify, camera);
}

void VideoListener::onSubscribeResult(int result, const std::string& deviceId) {
  reportResult(&ZMTVideoCallbacks::onSubscribeResult, result, deviceId);
}

void VideoListener::onUnsubscribeResult(int result, const std::string& deviceId) {
  reportResult(&ZMTVideoCallbacks::onUnsubscribeResult, result, deviceId);
}

void VideoListener::onPublishLocalResult(int result, const std::string& deviceId) {
  reportResult(&ZMTVideoCallbacks::onPublishLocalResult, result, deviceId);
}

void VideoListener::onUnpublishLocalResult(int result, const std::string& deviceId) {
  reportResult(&ZMTVideoCallbacks::onUnpublishLocalResult, result, deviceId);
}

// Works as VideoListener::reportCamera does, on the device table. The camera struct is again a
// local, valid for the callback's duration.
void VideoDeviceListener::report(void (*ZMTVideoDeviceCallbacks::*entry)(ZMTCameraDevice*, const ZMTCamera*),
                                 const Camera& camera) {
  ZMTVideoDeviceCallbacks t;
  if (!snapshot(&t) || !(t.*entry)) return;
  ZMTCamera c = ZMT_CAMERA_INITIALIZER;
  CameraCpp2C(camera, c);
  (t.*entry)(handle(), &c);
}

void VideoDeviceListener::onCameraPlugin(const Camera& camera) { report(&ZMTVideoDeviceCallbacks::onCameraPlugin, camera); }

void VideoDeviceListener::onCameraPlugout(const Camera& camera) {
  report(&ZMTVideoDeviceCallbacks::onCameraPlugout, camera);
}

}  // namespace rtcimp

namespace {

using VideoRegistry = AdapterRegistry<VideoListener>;
using VideoDeviceRegistry = AdapterRegistry<VideoDeviceListener>;

// Nothing else in this file names these two objects, so what they do comes from their constructors
// and they must not be dropped as unused. Constructors within one file run in order of definition,
// so the device step is built before the video step; keep that in mind before swapping the lines.
const RoomTeardownStep kVideoDeviceTeardown(CFamily::kVideoDevice, &DropModuleFamily<VideoDeviceListener>);
const RoomTeardownStep kVideoTeardown(CFamily::kVideo, &DropModuleFamily<VideoListener>);

// What the options object answers for a refused change.
constexpr int kOptionRefused = -1;

// Asked by the two uninit functions, which answer kWrongState when the engine is not working.
bool engineWorking() { return qorin::zmt::IZMTEngine::Instance()->isWorking(); }

// The room argument is optional. zmt_videodevice_init passes it to learn which room the video
// handle belongs to; the other callers need just the module.
int checkVideo(ZMTVideo* handle, HeldModule<IMVideo>* video, IRoom** room = nullptr) {
  return CheckHandle(handle, CFamily::kVideo, video, room);
}

int checkDevice(ZMTCameraDevice* handle, HeldModule<ICameraDevice>* device) {
  return CheckHandle(handle, CFamily::kVideoDevice, device);
}

int checkRender(ZMTRender* handle, HeldModule<IVideoRender>* render) { return CheckHandle(handle, CFamily::kRender, render); }

int checkCapturer(ZMTVideoCapturer* handle, HeldModule<FakeVideoCapturer>* capturer) {
  return CheckHandle(handle, CFamily::kVideoCapturer, capturer);
}

// The count functions: the module's list taken into the adapter's cache.
// 0 for a handle without an adapter (the list is not asked for).
int refreshList(IMVideo* m, int (IMVideo::*get)(std::vector<Camera>&), std::vector<Camera> VideoListener::*cache) {
  {
    // The first lookup decides whether the module is asked at all. The inner block ends the lock
    // before the module's getter runs, so CApiLock is not held across a call into the module.
    CApiScope lock(CApiLock());
    if (!VideoRegistry::instance().findLocked(m)) return 0;
  }
  // Declared before the second lock on purpose of order: locals are destroyed in reverse, so after
  // the swap the old cache entries, now in this vector, are freed once the lock is released.
  std::vector<Camera> list;
  (m->*get)(list);
  CApiScope lock(CApiLock());
  // The adapter has to be looked up again, because it may have been removed while the lock was
  // released. The pointer from the first lookup must not be carried over.
  VideoListener* adapter = VideoRegistry::instance().findLocked(m);
  if (!adapter) return 0;
  (adapter->*cache).swap(list);
  // The size is read while the lock is still held, so it matches the list just stored, which the
  // entry getter will index. With 3 cameras the answer is 3 and the valid indexes are 0 to 2.
  return static_cast<int>((adapter->*cache).size());
}

// Under CApiLock: entry index of a cached list into *out. 1008 past its end.
int cameraEntryLocked(const char* name, const std::vector<Camera>& list, unsigned int index, ZMTCamera* out) {
  // The index is unsigned, so a negative number passed from C turns into a huge one and is refused
  // here too. In a list of 3, index 2 passes and index 3 fails; an empty list refuses every index.
  ZMT_FAIL_IF_AS(name, index >= list.size(), kIllegalArgument);
  // The output pointer is dereferenced without a test, so callers must check it before they come
  // here.
  CameraCpp2C(list[index], *out);
  return kOk;
}

// The entry and array getters of the video family's two lists.
int videoEntry(const char* name, ZMTVideo* video, unsigned int index, ZMTCamera* out,
               std::vector<Camera> VideoListener::*cache) {
  // Reads the cached list and does not ask the module, so an index refers to the list taken by the
  // last count call. The name is the public function's, passed on to the checking macros in place
  // of this helper's own.
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED_AS(name, checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(out));
  // The lock covers both the lookup and the copy, because the adapter and its list may be changed
  // or removed by another thread once it is released.
  CApiScope lock(CApiLock());
  VideoListener* adapter = VideoRegistry::instance().findLocked(m);
  ZMT_FAIL_IF_AS(name, NULL == adapter, kIllegalArgument);
  return cameraEntryLocked(name, adapter->*cache, index, out);
}

int videoArray(const char* name, ZMTVideo* video, unsigned int* count, ZMTCamera** array,
               std::vector<Camera> VideoListener::*cache) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED_AS(name, checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(array));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(count));
  CApiScope lock(CApiLock());
  VideoListener* adapter = VideoRegistry::instance().findLocked(m);
  // A handle whose adapter is missing is an error here, whereas the count function answers 0 for
  // the same case.
  ZMT_FAIL_IF_AS(name, NULL == adapter, kIllegalArgument);
  // Converts the list as the last count call left it. If no count call was made since the adapter
  // was created, that list is still empty.
  ZMT_RETURN_IF_FAILED_AS(name, ListCpp2C(adapter->*cache, count, array, CameraCpp2C));
  return kOk;
}

// The two frame-source forms: the module may rewrite the camera's id, which
// goes back into the caller's struct on success.
int withFakeCapturer(const char* name, ZMTVideo* video, ZMTCamera* camera, ZMTVideoCapturer* capturer,
                     const std::function<int(IMVideo*, Camera&, FakeVideoCapturer*)>& call) {
  // Shared by the preview and publish forms. Checks run in a fixed order, video handle, camera
  // pointer, then capturer, and the first failure is the one returned.
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED_AS(name, checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(camera));
  HeldModule<FakeVideoCapturer> c;
  ZMT_RETURN_IF_FAILED_AS(name, checkCapturer(capturer, &c));
  // The module works on this C++ copy, so the caller's struct stays untouched while the call runs.
  Camera sdk;
  CameraC2Cpp(*camera, sdk);
  const int rv = call(m, sdk, c);
  // Only the id is copied back; other fields the module may have changed in its copy do not reach
  // the caller. When the call fails, the caller's struct keeps its original id.
  if (rv == 0) TextCpp2C(sdk.id, camera->id);
  return rv;
}

}  // namespace

// -------------------------------------------------------------------- video

int zmt_videoCallbacks_init(ZMTVideoCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTVideoCallbacks ZMT_VIDEOCALLBACKS_INITIALIZER;
  return kOk;
}

int zmt_video_init(ZMTRoom* room, const ZMTVideoCallbacks* callbacks, ZMTVideo** video) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(room, CFamily::kRoom, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(video));
  IMVideo* module = IMVideo::getVideo(r);
  // The same check used for pointer arguments is applied to the module, so a room that yields no
  // video module fails the way a null argument does.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room)
                            << ",cb:" << static_cast<const void*>(callbacks);
  ZMT_RETURN_IF_FAILED((InitModuleFamily<VideoListener>(CFamily::kVideo, r, module, callbacks, video)));
  return kOk;
}

int zmt_video_uninit(ZMTVideo* video) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(video));
  // The engine's state is tested before the handle is resolved, so with a stopped engine a
  // non-null handle is answered with kWrongState whether or not it is still known.
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(video);
  return UninitModuleFamily<VideoListener>(m.get());
}

int zmt_video_setVideoBitrate(ZMTVideo* video, const char* deviceId, int minBitrate, int maxBitrate) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  // The two bitrates are passed on as given. Their range, and whether the minimum lies below the
  // maximum, is left to the module to judge.
  return m->setVideoBitrate(deviceId, minBitrate, maxBitrate);
}

int zmt_video_previewLocalCamera(ZMTVideo* video, ZMTRender* render) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(checkRender(render, &r));
  return m->previewLocalCamera(r);
}

int zmt_video_previewLocalCameraWithDeviceId(ZMTVideo* video, const char* deviceId, ZMTRender* render) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  // Must come before the std::string is built below, since constructing one from a null pointer is
  // undefined behaviour.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(checkRender(render, &r));
  return m->previewLocalCamera(std::string(deviceId), r);
}

int zmt_video_previewLocalCameraWithFakeCapturer(ZMTVideo* video, ZMTCamera* camera, ZMTVideoCapturer* capturer,
                                                 ZMTRender* render) {
  HeldModule<IVideoRender> r;
  // The render is optional here, unlike in the other preview functions: a null one skips the
  // check. It is also tested first, so a bad render is reported ahead of a bad video handle.
  if (render) ZMT_RETURN_IF_FAILED(checkRender(render, &r));
  // The lambda captures the raw render pointer. That works because withFakeCapturer runs it before
  // returning, while the local holder above is still alive; the lambda must not be stored for
  // later use.
  return withFakeCapturer(__FUNCTION__, video, camera, capturer, [r = r.get()](IMVideo* m, Camera& cam, FakeVideoCapturer* c) {
    return m->previewLocalCamera(cam, c, r);
  });
}

int zmt_video_unpreviewLocalCamera(ZMTVideo* video) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  return m->unpreviewLocalCamera();
}

int zmt_video_unpreviewLocalCameraWithDeviceId(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->unpreviewLocalCamera(deviceId);
}

int zmt_video_publishLocalCamera(ZMTVideo* video) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  return m->publishLocalCamera();
}

int zmt_video_publishLocalCameraWithDevice(ZMTVideo* video, const ZMTCamera* camera) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(camera));
  Camera sdk;
  CameraC2Cpp(*camera, sdk);
  // The cast makes the argument a const lvalue, so overload resolution cannot choose a form taking
  // a modifiable Camera. Nothing is written back, in line with the const struct of the caller.
  return m->publishLocalCamera(static_cast<const Camera&>(sdk));
}

int zmt_video_publishLocalCameraWithFakeCapturer(ZMTVideo* video, ZMTCamera* camera, ZMTVideoCapturer* capturer) {
  // Takes the same path as the preview form, so a successful publish can also change the id in the
  // caller's struct. The caller should use that id afterwards.
  return withFakeCapturer(__FUNCTION__, video, camera, capturer,
                          [](IMVideo* m, Camera& cam, FakeVideoCapturer* c) { return m->publishLocalCamera(cam, c); });
}

int zmt_video_unpublishLocalCamera(ZMTVideo* video) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  return m->unpublishLocalCamera();
}

int zmt_video_unpublishLocalCameraWithDeviceId(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->unpublishLocalCamera(deviceId);
}

int zmt_video_switchLocalCamera(ZMTVideo* video, const char* fromId, const char* toId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  // Each id is checked separately, the source first. Equal ids are not filtered out here; the
  // module receives them as they are.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(fromId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(toId));
  return m->switchLocalCamera(fromId, toId);
}

int zmt_video_muteLocalCamera(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->muteLocalCamera(deviceId);
}

int zmt_video_unmuteLocalCamera(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->unmuteLocalCamera(deviceId);
}

int zmt_video_subscribe(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->subscribe(std::string(deviceId));
}

int zmt_video_unsubscribe(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->unsubscribe(deviceId);
}

int zmt_video_isCameraPublished(ZMTVideo* videoHandle, const char* deviceId) {
  // This function answers a yes or no, so failures have to come back as 0. An error code is
  // non-zero and would read as yes. The caller therefore cannot tell a bad handle from a camera
  // that is not published.
  ZMT_FAIL_IF(0 == videoHandle, 0);
  ZMT_FAIL_IF(NULL == deviceId, 0);
  HeldModule<IMVideo> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkVideo(videoHandle, &m), 0);
  return m->isCameraPublished(deviceId) ? 1 : 0;
}

int zmt_video_isCameraSubscribed(ZMTVideo* videoHandle, const char* deviceId) {
  ZMT_FAIL_IF(0 == videoHandle, 0);
  ZMT_FAIL_IF(NULL == deviceId, 0);
  HeldModule<IMVideo> m;
  // The check's error code is replaced by 0 for the same reason as in zmt_video_isCameraPublished.
  ZMT_RETURN_VALUE_IF_FAILED(checkVideo(videoHandle, &m), 0);
  return m->isCameraSubscribed(deviceId) ? 1 : 0;
}

int zmt_video_remotecmdPublishCamera(ZMTVideo* video, const ZMTCamera* camera) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(camera));
  Camera sdk;
  CameraC2Cpp(*camera, sdk);
  return m->remotecmdPublishCamera(sdk);
}

int zmt_video_remotecmdUnpublishCamera(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  // The module takes the camera; the id names it.
  Camera sdk;
  // Just the id is filled in; the remaining fields stay as Camera's default construction leaves
  // them.
  sdk.id = deviceId;
  return m->remotecmdUnpublishCamera(sdk);
}

int zmt_video_attachRender(ZMTVideo* video, const char* deviceId, ZMTRender* render) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(checkRender(render, &r));
  return m->attachRender(deviceId, r);
}

int zmt_video_detachRender(ZMTVideo* video, ZMTRender* render) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  HeldModule<IVideoRender> r;
  ZMT_RETURN_IF_FAILED(checkRender(render, &r));
  return m->detachRender(r);
}

int zmt_video_detachRenderWithDeviceId(ZMTVideo* video, const char* deviceId) {
  HeldModule<IMVideo> m;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  // Passing a string selects the overload that detaches by device id, while zmt_video_detachRender
  // passes a render to the other one.
  return m->detachRender(std::string(deviceId));
}

int zmt_video_getPublishedCameraCount(ZMTVideo* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IMVideo> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkVideo(handle, &m), 0);
  // This call is what fills the published cache. Callers need to make it before
  // zmt_video_getPublishedCamera or zmt_video_getPublishedCameras, and a repeat call replaces the
  // list, so indexes from an earlier count may then name other cameras.
  return refreshList(m, &IMVideo::getPublishedCameras, &VideoListener::published);
}

int zmt_video_getPublishedCamera(ZMTVideo* video, unsigned int index, ZMTCamera* camera) {
  return videoEntry(__FUNCTION__, video, index, camera, &VideoListener::published);
}

int zmt_video_getPublishedCameras(ZMTVideo* video, unsigned int* count, ZMTCamera** array) {
  return videoArray(__FUNCTION__, video, count, array, &VideoListener::published);
}

int zmt_video_getSubscribedCameraCount(ZMTVideo* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IMVideo> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkVideo(handle, &m), 0);
  // Fills a cache separate from the published one, so refreshing either list leaves indexes into
  // the other valid.
  return refreshList(m, &IMVideo::getSubscribedCameras, &VideoListener::subscribed);
}

int zmt_video_getSubscribedCamera(ZMTVideo* video, unsigned int index, ZMTCamera* camera) {
  return videoEntry(__FUNCTION__, video, index, camera, &VideoListener::subscribed);
}

int zmt_video_getSubscribedCameras(ZMTVideo* video, unsigned int* count, ZMTCamera** array) {
  return videoArray(__FUNCTION__, video, count, array, &VideoListener::subscribed);
}

// ------------------------------------------------------------ video devices

int zmt_videoDeviceCallbacks_init(ZMTVideoDeviceCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTVideoDeviceCallbacks ZMT_VIDEODEVICECALLBACKS_INITIALIZER;
  return kOk;
}

int zmt_videodevice_init(ZMTVideo* video, const ZMTVideoDeviceCallbacks* callbacks, ZMTCameraDevice** device) {
  HeldModule<IMVideo> v;
  IRoom* room = nullptr;
  ZMT_RETURN_IF_FAILED(checkVideo(video, &v, &room));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(device));
  // The registry is reached through the video module, so the video handle must already be
  // initialised before this family can be.
  ICameraDevice* module = v->getCameraDevice();
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": video=" << static_cast<const void*>(video)
                            << ",cb:" << static_cast<const void*>(callbacks);
  ZMT_RETURN_IF_FAILED(
      (InitModuleFamily<VideoDeviceListener>(CFamily::kVideoDevice, room, module, callbacks, device)));
  // The adapter exists only after InitModuleFamily has succeeded, so the link to the video module
  // is set in this separate step. Until it is set, the local camera count answers 0.
  CApiScope lock(CApiLock());
  // The lookup is repeated under the lock because init hands back a C handle, not the adapter. A
  // link that is already set is kept, so a further init on the same registry does not replace it.
  if (VideoDeviceListener* adapter = VideoDeviceRegistry::instance().findLocked(module))
    if (!adapter->video) adapter->video = v;
  return kOk;
}

int zmt_videodevice_uninit(ZMTCameraDevice* device) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(device));
  // As in zmt_video_uninit, the engine's state is judged before the handle is resolved.
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(device);
  return UninitModuleFamily<VideoDeviceListener>(m.get());
}

int zmt_videodevice_getCamera(ZMTCameraDevice* device, const char* deviceId, ZMTCamera* camera) {
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(camera));
  const Camera found = m->getCamera(deviceId);
  // An empty id is how the module's answer shows that no camera matched. The caller's struct is
  // left unwritten in that case.
  if (found.id.empty()) return kNotFound;
  CameraCpp2C(found, *camera);
  return kOk;
}

int zmt_videodevice_getRemoteCameraCount(ZMTCameraDevice* handle, const char* userid) {
  ZMT_FAIL_IF(0 == handle, 0);
  ZMT_FAIL_IF(NULL == userid, 0);
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  // Remote cameras are not cached: this function and zmt_videodevice_getRemoteCameras each ask the
  // module anew. The number can change between the two calls, so a caller should not assume the
  // array will match an earlier count.
  std::vector<Camera> list;
  m->getRemoteCameras(userid, list);
  return static_cast<int>(list.size());
}

int zmt_videodevice_getRemoteCameras(ZMTCameraDevice* device, const char* userId, unsigned int* count,
                                     ZMTCamera** array) {
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(array));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(count));
  std::vector<Camera> list;
  const int rv = m->getRemoteCameras(userId, list);
  // A failed query may leave entries behind, and clearing them keeps a partial list from reaching
  // the caller. The conversion still runs on the empty list, and then the module's code is
  // returned. If the conversion itself fails, its code is returned instead.
  if (rv != 0) list.clear();
  ZMT_RETURN_IF_FAILED(ListCpp2C(list, count, array, CameraCpp2C));
  return rv;
}

namespace {

// Under CApiLock: the video adapter whose local list the registry's
// functions use; null when either adapter is missing.
VideoListener* localListOwnerLocked(ICameraDevice* device) {
  // The device adapter does not hold the list itself; its video pointer is used here as a key to
  // find the adapter that does. The result is valid while the lock is held.
  VideoDeviceListener* d = VideoDeviceRegistry::instance().findLocked(device);
  return d && d->video ? VideoRegistry::instance().findLocked(d->video) : nullptr;
}

}  // namespace

int zmt_videodevice_getLocalCameraCount(ZMTCameraDevice* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  {
    // Follows the pattern of refreshList: test under the lock, release it, ask the module, then
    // lock and look up again. Both the device and the video adapter must exist, otherwise the
    // answer is 0.
    CApiScope lock(CApiLock());
    if (!localListOwnerLocked(m)) return 0;
  }
  std::vector<Camera> list;
  m->getLocalCameras(list);
  CApiScope lock(CApiLock());
  // Either adapter may have gone while the module was being asked, so the owner is found afresh
  // before its list is touched.
  VideoListener* owner = localListOwnerLocked(m);
  if (!owner) return 0;
  // The swap leaves the previous list in the local vector, which was declared before the lock and
  // is therefore freed after the lock is released.
  owner->local.swap(list);
  return static_cast<int>(owner->local.size());
}

int zmt_videodevice_getLocalCameras(ZMTCameraDevice* device, unsigned int* count, ZMTCamera** array) {
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(array));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(count));
  CApiScope lock(CApiLock());
  VideoListener* owner = localListOwnerLocked(m);
  // A missing owner is an error in this function, while the count function reports it as 0.
  ZMT_FAIL_IF(NULL == owner, kIllegalArgument);
  ZMT_RETURN_IF_FAILED(ListCpp2C(owner->local, count, array, CameraCpp2C));
  return kOk;
}

int zmt_videodevice_getLocalCamera(ZMTCameraDevice* device, unsigned int index, ZMTCamera* camera) {
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  // Needed before the shared helper runs, since that writes through the pointer unchecked.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(camera));
  CApiScope lock(CApiLock());
  VideoListener* owner = localListOwnerLocked(m);
  ZMT_FAIL_IF(NULL == owner, kIllegalArgument);
  return cameraEntryLocked(__FUNCTION__, owner->local, index, camera);
}

int zmt_videodevice_getLocalCameraIdByType(ZMTVideo* video, int type, char* buffer, unsigned int* size) {
  HeldModule<IMVideo> v;
  // Takes the video handle, not a device handle, so it works without zmt_videodevice_init having
  // been called.
  ZMT_RETURN_IF_FAILED(checkVideo(video, &v));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  ICameraDevice* device = v->getCameraDevice();
  ZMT_RETURN_IF_FAILED(InputPointArgValid(device));
  // The type number is cast without a range check. The id is copied into a local string so that it
  // remains valid for the conversion on the next line.
  const std::string id = device->getLocalCamera(static_cast<CameraType>(type)).id;
  return StringCpp2C(id, buffer, *size);
}

int zmt_videodevice_getCameraCapabilitiesCount(ZMTCameraDevice* handle, const char* id) {
  ZMT_FAIL_IF(0 == handle, 0);
  ZMT_FAIL_IF(NULL == id, 0);
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkDevice(handle, &m), 0);
  return static_cast<int>(m->getCameraCapability(id).size());
}

int zmt_videodevice_getCameraCapabilities(ZMTCameraDevice* device, const char* deviceId, unsigned int* count,
                                          ZMTCameraCapability** array) {
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(array));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(count));
  // The capabilities are asked for again instead of being kept from the count call, so the two
  // calls may see different lists.
  const std::vector<CameraCapability> caps = m->getCameraCapability(deviceId);
  ZMT_RETURN_IF_FAILED(ListCpp2C(caps, count, array, CapabilityCpp2C));
  return kOk;
}

int zmt_videodevice_getDefaultCamera(ZMTCameraDevice* device, ZMTCamera* camera) {
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(camera));
  // Unlike zmt_videodevice_getCamera, an empty id is not mapped to kNotFound; the result is kOk
  // and the struct shows what the module gave.
  const Camera copy = m->getDefaultCamera();
  CameraCpp2C(copy, *camera);
  return kOk;
}

int zmt_videodevice_setDefaultCamera(ZMTCameraDevice* device, const char* deviceId) {
  HeldModule<ICameraDevice> m;
  ZMT_RETURN_IF_FAILED(checkDevice(device, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  return m->setDefaultCamera(std::string(deviceId));
}

// ------------------------------------------------------------- option words

int zmt_videooption_hasQuality(unsigned int deviceOptions, int quality) {
  // The options object is a temporary built from the word, so the query leaves nothing behind and
  // the caller's word is unchanged.
  return VideoDeviceOptions(deviceOptions).hasQuality(static_cast<VideoQuality>(quality)) ? 1 : 0;
}

int zmt_videooption_getCapabilitiesCount(unsigned int deviceOptions) {
  return static_cast<int>(VideoDeviceOptions(deviceOptions).getCapabilities().size());
}

void zmt_videooption_getCapabilities(unsigned int deviceOptions, unsigned int* count, ZMTCameraCapability** array) {
  if (!count) return;
  const std::vector<CameraCapability> caps = VideoDeviceOptions(deviceOptions).getCapabilities();
  // Without an array to fill, this is a size query: the full number goes into the count and
  // nothing else is written. A second call with storage then fetches the entries.
  if (!array || !*array) {
    *count = static_cast<unsigned int>(caps.size());
    return;
  }
  // On a filling call the count gives the room in the caller's array, and the smaller number wins.
  // With 5 capabilities and a count of 3, the first 3 are copied.
  const size_t n = caps.size() < *count ? caps.size() : *count;
  for (size_t i = 0; i < n; ++i) CapabilityCpp2C(caps[i], (*array)[i]);
}

int zmt_videooption_getRatio(unsigned int publishOptions) {
  return PublishVideoOptions(publishOptions).getRatio();
}

void zmt_videooption_setRatio(unsigned int* publishOptions, int ratio) {
  if (!publishOptions) return;
  // The word is the whole state: unpack it, change one part, then store the new value. Two threads
  // changing the same word need their own locking, as nothing here guards it.
  PublishVideoOptions options(*publishOptions);
  options.setRatio(static_cast<VideoRatio>(ratio));
  *publishOptions = options.value();
}

int zmt_videooption_setStreamOptions(unsigned int* publishOptions, int stream, int quality, int codec) {
  // A null word gives the same -1 that the options object uses for a refused change, so the caller
  // cannot tell the two apart by the result.
  if (!publishOptions) return kOptionRefused;
  PublishVideoOptions options(*publishOptions);
  const int rv = options.setStreamOptions(static_cast<StreamType>(stream), static_cast<VideoQuality>(quality),
                                          static_cast<VideoCodec>(codec));
  *publishOptions = options.value();
  // The word has been stored back by now whatever the result is; it holds the value the options
  // object reports after the attempt.
  return rv;
}

int zmt_videooption_setStreamOptionsWithCapability(unsigned int* publishOptions, int stream,
                                                   const ZMTCameraCapability* capability, int codec) {
  // Both pointers are tested before either is read, so a null capability leaves the word
  // unchanged.
  if (!publishOptions || !capability) return kOptionRefused;
  CameraCapability cap;
  CapabilityC2Cpp(*capability, cap);
  PublishVideoOptions options(*publishOptions);
  const int rv = options.setStreamOptions(static_cast<StreamType>(stream), cap, static_cast<VideoCodec>(codec));
  *publishOptions = options.value();
  return rv;
}

int zmt_videooption_getStreamCapability(unsigned int publishOptions, int stream, ZMTCameraCapability* capability) {
  if (!capability) return kIllegalArgument;
  const CameraCapability cap = PublishVideoOptions(publishOptions).getStreamCapability(static_cast<StreamType>(stream));
  // The struct is written before the result is judged, so it is overwritten even when the function
  // goes on to return an error.
  CapabilityCpp2C(cap, *capability);
  // A capability counts as present when both dimensions are non-zero. For example, 640 by 480
  // gives kOk, while a width of 640 with a height of 0 gives kIllegalArgument.
  return cap.width != 0 && cap.height != 0 ? kOk : kIllegalArgument;
}

int zmt_videooption_getStreamQuality(unsigned int publishOptions, int stream) {
  // The quality comes back as the enum's plain number, and the stream number is cast unchecked on
  // its way in.
  return PublishVideoOptions(publishOptions).getStreamQuality(static_cast<StreamType>(stream));
}

int zmt_videooption_getStreamCodec(unsigned int publishOptions, int stream) {
  return PublishVideoOptions(publishOptions).getStreamCodec(static_cast<StreamType>(stream));
}
