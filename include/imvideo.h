#pragma once
// The room's video module: preview and publish the local cameras (also ones
// fed by an injected capturer), subscribe to the other participants' cameras,
// show any of them in renders, and follow what everybody's cameras do.
//
// Results: an operation returns at once; 0 means the room's stream session
// took the request. Publish, unpublish, subscribe and unsubscribe report
// their outcome later to the listener, each call that answered 0 once
// (zmtcallbacks.h), also when a leave comes first: a request the leave cut
// off is reported 1016. Common codes: 1015 while the room is not joined,
// before its first join as after a leave (or, where stated, without a media
// session), 1008 for an empty id, a null render or capturer, 1011 for a
// camera the room does not know. Any other code is the media session's,
// returned unchanged.
//
// Threads and order: the operations may be called on any thread. Those that
// act (all but the getters and setMixerDataListener) run in the room's one
// sequence, after the room's calls made before them (zmtcallbacks.h): from
// inside a render call they are queued and answer 0 (a bad argument is
// answered at once); made while the room's join is under way (after join()
// and before its outcome) they are kept, answer 0 and run once the join is
// answered, in the order made (nothing is kept after the answer of a join
// during which nothing was kept). Detach, unpreview and the calls that take
// an injected capturer are never kept outside render calls: they run then,
// after the calls kept before them, and have acted when they return. A call
// that answered 0 and fails when it runs reports its code through the
// listener method of its outcome (publish, unpublish, subscribe,
// unsubscribe), else it is logged.
//
// At the join. The own cameras are announced to the room once the join is
// answered (the others hear each one as ready); a camera published by a call
// kept for the join is published after that announcement. The leave ends the
// previews and publications: unpreview or unpublish after the leave answers
// 1005 (nothing is left to end).
//
// Device ids have the room-wide form "<owner user id>_<device id>".
#include <string>
#include <vector>

#include "imodule.h"
#include "ivideorender.h"
#include "zmttypes.h"

namespace rtcimp {
class FakeVideoCapturer;
}  // namespace rtcimp

namespace qorin {
namespace zmt {

class IRoom;
class ICameraDevice;
using rtcimp::FakeVideoCapturer;

class IMVideo : public IModule {
 public:
  // Listener calls (zmtcallbacks.h). References are valid for the call only.
  class IListener {
   public:
    // A camera's status changed: ready when announced or plugged in, none when
    // removed, published when its publication started (also after unpublish
    // of a camera that was removed meanwhile: its last status).
    virtual void onCameraStatusNotify(DeviceStatus status, const std::string& deviceId) = 0;
    // Another participant changed a camera's level or description.
    virtual void onCameraDataNotify(int level, const std::string& description, const std::string& deviceId) = 0;
    // When a participant leaves, each camera of it this client subscribed to
    // is detached, unsubscribed and taken out of the mixed picture, then
    // reported unpublished (status none) and none; its other cameras none.
    // A camera of anybody in the room was published or unpublished: the
    // camera as it was when the report was made.
    virtual void onPublishCameraNotify(const Camera& camera) = 0;
    virtual void onUnpublishCameraNotify(const Camera& camera) = 0;
    // Outcome of subscribe and of an unsubscription.
    virtual void onSubscribeResult(int result, const std::string& deviceId) = 0;
    virtual void onUnsubscribeResult(int result, const std::string& deviceId) = 0;
    // Outcome of publishing and unpublishing a local camera. A success is
    // followed by onPublishCameraNotify (onUnpublishCameraNotify) and
    // onCameraStatusNotify.
    virtual void onPublishLocalResult(int result, const std::string& deviceId) = 0;
    virtual void onUnpublishLocalResult(int result, const std::string& deviceId) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The room's video module, created on first use; null for a null room.
  static IMVideo* getVideo(IRoom* room);

  // Null silences the module; reports not yet delivered to the old listener
  // are dropped. 0; 1015 for a listener once the room has ended. When it
  // returns, and what may be freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;
  // Bitrate range (bits per second) of a known camera's publication; a
  // maximum below the minimum is raised to it. 1008 for a negative value.
  virtual int setVideoBitrate(const std::string& deviceId, int minBitrateBps, int maxBitrateBps) = 0;
  // The camera is in preview (whether published or not).
  virtual bool isLocalCameraInPreview(const std::string& deviceId) = 0;

  // Preview of a local camera into render (null: no render). The camera's
  // publish options are fitted to what it captures, or taken from the
  // engine's options when it has none. 1011 for a camera that is not a local
  // one, 1015 for a camera published and not in preview, or without a media
  // session.
  // The first local camera of the type (1008 when there is none, or for a null render).
  virtual int previewLocalCamera(CameraType type, IVideoRender* render) = 0;
  // That camera with the publish options it carries.
  virtual int previewLocalCamera(const Camera& camera, IVideoRender* render) = 0;
  virtual int previewLocalCamera(const std::string& deviceId, IVideoRender* render) = 0;
  // Pictures the application feeds through capturer, shown as camera: its id
  // becomes the own form ("<own user id>_<id>") in the caller's object, and
  // the room learns of the camera the first time. 1008 for an empty id, one
  // holding '{' or '}', or a null capturer.
  virtual int previewLocalCamera(Camera& camera, FakeVideoCapturer* capturer, IVideoRender* render) = 0;
  // The default camera.
  virtual int previewLocalCamera(IVideoRender* render) = 0;
  // Ends a preview; the camera's publish options are cleared. 1015 while the
  // room is not joined (before its first join, or while a join is under way)
  // and for a camera published and not in preview, 1005 without a media
  // session and after the leave (which ended the preview already).
  virtual int unpreviewLocalCamera(const std::string& deviceId) = 0;
  virtual int unpreviewLocalCamera() = 0;
  // The capture format of a known camera, handed to the media session as it is.
  virtual int updateCaptureCapability(const std::string& deviceId, const CameraCapability& capability) = 0;

  // Publishing a local camera; the outcome comes as onPublishLocalResult. The
  // camera's publish options (fitted to what it captures), or when it has
  // none the engine's default ones, choose its streams. 1011 for a camera
  // that is not a local one, 1015 without a media session.
  // The first local camera of the type, or the only local camera.
  virtual int publishLocalCamera(CameraType type) = 0;
  // Pictures the application feeds through capturer, as camera (see
  // previewLocalCamera); an H.264 capturer without publish options publishes
  // its main stream in high quality.
  virtual int publishLocalCamera(Camera& camera, FakeVideoCapturer* capturer) = 0;
  // That camera with its level, description and publish options.
  virtual int publishLocalCamera(const Camera& camera) = 0;
  // The default camera.
  virtual int publishLocalCamera() = 0;
  // Unpublishing; the outcome comes as onUnpublishLocalResult. Works also
  // while the room is not joined. 1011 for an unknown camera (the own
  // cameras are known from the first join on), 1005 without a media session
  // and after the leave (which ended the publication already).
  virtual int unpublishLocalCamera(const std::string& deviceId) = 0;
  virtual int unpublishLocalCamera() = 0;
  // Turned off and on at once (a button clicked twice), the last call wins:
  // a publish made while the camera's unpublish is under way answers 0 and
  // publishes once the unpublish is reported; an unpublish made while such
  // a publish waits cancels it (onPublishLocalResult(1015), then the
  // unpublish's outcome). Each call is reported once, in the order made. A
  // publish of a camera published or being published answers 1021.

  // Moves what the media session holds for a local camera (its publication
  // or preview) to another local camera, which becomes the default; the two
  // records exchange their statuses. The others go on receiving the stream
  // under the first camera's id: nothing is announced, and the listener is
  // not called. 1008 for equal ids, 1011 for a camera that is not a local
  // one, 1005 without a media session, 1015 for a from camera neither
  // published nor in preview.
  virtual int switchLocalCamera(const std::string& fromId, const std::string& toId) = 0;
  // From the default camera to the local camera of the type (1008 when there
  // is none, or it is the default one).
  virtual int switchToLocalCamera(CameraType type) = 0;
  // The default camera's type; unknown while the room is not joined.
  virtual CameraType getCurrentCameraType() = 0;
  // The capture format the camera runs with (or was given); a zero
  // capability while the room is not joined, for an unknown camera, or when
  // the media session has none.
  virtual CameraCapability getRealCaptureCapability(const std::string& deviceId) = 0;
  // A local camera's level and description; a change is announced to the
  // room. 1011 for another participant's camera or an unknown one.
  virtual int updateCameraData(const std::string& deviceId, int level, const std::string& description) = 0;
  // Black pictures instead of the camera's, and back, for a camera this
  // client publishes. No room check; 1015 without a media session or for a
  // camera this client does not publish (a publish waiting for its answer,
  // or queued behind the camera's unpublish, counts as published: the mute is
  // that publication's). Nothing is announced or reported.
  virtual int muteLocalCamera(const std::string& deviceId) = 0;
  virtual int unmuteLocalCamera(const std::string& deviceId) = 0;

  // Subscribing to another participant's camera; the outcome comes as
  // onSubscribeResult. A stream the camera does not publish is replaced by
  // the one that fits the engine's subscribe quality. 1011 for an own or
  // unknown camera, 1005 without a media session. The room server starts a
  // new subscriber with the camera's latest key frame and the pictures after
  // it (at most 32), so the first picture comes at once: that run is decoded
  // but not shown, and the first picture a render (and the mixer) gets is
  // the run's newest, the current one; then each picture as it comes. A
  // render never gets a picture older than one it got of that camera in this
  // room, across an unsubscribe and a subscribe or a change of stream type
  // too (a new publication of the camera starts afresh). A recorder gets
  // every picture of the run, from its key frame on.
  virtual int subscribe(const std::string& deviceId, StreamType stream) = 0;
  virtual int subscribe(const std::string& deviceId) = 0;
  // Ends a subscription; the outcome comes as onUnsubscribeResult. No room
  // check. 1011 for an unknown camera, 1005 without a media session; the
  // session answers for a camera not subscribed.
  virtual int unsubscribe(const std::string& deviceId) = 0;

  // Appends every published (or muted) camera of the room, own ones too.
  virtual int getPublishedCameras(std::vector<Camera>& cameras) = 0;
  // The media session's view; false while the room is not joined.
  virtual bool isCameraPublished(const std::string& deviceId) = 0;
  // Appends the cameras this client subscribes to.
  virtual int getSubscribedCameras(std::vector<Camera>& cameras) = 0;
  virtual bool isCameraSubscribed(const std::string& deviceId) = 0;

  // Asks the camera's owner to publish (unpublish) it; 0 once the request is
  // on its way. The owner obeys only the server, the room's host or its
  // owner; the outcome shows as any publication does (onPublishCameraNotify,
  // onUnpublishCameraNotify). 1021 when the camera is already published (not
  // published), 1011 for an unknown camera, 1005 without a media session, 401
  // (nothing sent) when the own user is neither the room's host nor owner.
  virtual int remotecmdPublishCamera(const Camera& camera) = 0;
  virtual int remotecmdUnpublishCamera(const Camera& camera) = 0;

  // Shows a camera (own in preview or published, or subscribed) in render,
  // which the caller keeps alive until it is detached or destroyed. A camera
  // may be shown in several renders; a render attached twice counts once;
  // a render attached before pictures flow gets the first one, preceded by
  // SetSize. Pictures arrive as render calls (zmtcallbacks.h: their thread,
  // what the render may call, when a detached render may be freed). 1005
  // without a media session.
  virtual int attachRender(const std::string& deviceId, IVideoRender* render) = 0;
  // Detaches the render from every camera; 0 also without a media session.
  virtual int detachRender(IVideoRender* render) = 0;
  // Detaches every render of the camera; 0 also without a media session.
  virtual int detachRender(const std::string& deviceId) = 0;

  // The room's camera registry; null when it has none.
  virtual ICameraDevice* getCameraDevice() = 0;

  // The mixed picture of the room's cameras, composed by the media session: a
  // main video filling it, overlays in rectangles (higher zorder on top,
  // equal ones in the order added; adding one again moves it), and the
  // background ("#RRGGBB", empty: black) where no picture came yet. A main
  // video that is also an overlay is drawn in both places. Every operation
  // but setMixerDataListener needs a joined room (1015; 1005 without a room)
  // and answers 1015 without a media session. A camera is named with its
  // owner ("<user id>_..."; 1008 otherwise).
  // The render that receives the mixed pictures (null: none), on a media
  // thread; the caller keeps it alive while it is set. Works whenever the
  // module has a media session (1015 without). Never waits for a picture
  // being handed to the render it replaces; a render that dies meanwhile
  // (telling its DestroyNotify listeners first) waits there for that picture.
  virtual int setMixerDataListener(IVideoRender* render) = 0;
  // Own cameras, and subscribed ones (else 1015).
  virtual int setMixerMainVideo(const std::string& deviceId) = 0;
  // Passed on unchecked: the session refuses a side of 0 or less or above
  // 4096, and a background other than "#RRGGBB" or empty (1008).
  virtual int setMixerVideoSize(int width, int height, const std::string& background) = 0;
  // An overlay of a camera published or in preview (else 1015) that is own or
  // subscribed (else 1015); zorder 0 to 10. The normalised form takes
  // fractions of the picture in [-1, 1] (1008 outside, or NaN), of which the
  // session takes x, y in [0, 1) and w, h in (0, 1] within the picture (1008
  // otherwise); the pixel form is checked by the session only.
  virtual int addMixerOverlayVideo(const std::string& deviceId, int zorder, float x, float y, float w, float h) = 0;
  virtual int addMixerOverlayVideoPixel(const std::string& deviceId, int zorder, int x, int y, int w, int h) = 0;
  // As adding, for a camera published or in preview (no subscription test);
  // 1011 for a camera that is no overlay.
  virtual int updateMixerOverlayVideo(const std::string& deviceId, int zorder, float x, float y, float w,
                                      float h) = 0;
  virtual int updateMixerOverlayVideoPixel(const std::string& deviceId, int zorder, int x, int y, int w, int h) = 0;
  // 1011 for a camera that is no overlay.
  virtual int removeMixerOverlayVideo(const std::string& deviceId) = 0;
  // Main video and overlays go.
  virtual int clearMixerVideos() = 0;

  // The media session's view of a camera's stream; false without one.
  virtual bool isCameraOngoing(const std::string& /*deviceId*/, const std::string& /*param*/) { return false; }
  virtual bool isCameraWait(const std::string& /*deviceId*/, const std::string& /*param*/) { return false; }

 protected:
  ~IMVideo() override = default;
};

}  // namespace zmt
}  // namespace qorin
