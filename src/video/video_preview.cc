// VideoImp: preview and unpreview of the local cameras (real ones and those
// fed by an injected capturer), the bitrate range and capture format of a
// camera's stream, and the default publish options.
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/zmttostring.h"

namespace rtcimp {

using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {
// The session's isPreviewing answers false for a published camera in
// preview, which may be previewed and unpreviewed: ask for the preview itself.
bool publishedNotPreviewed(StreamSession& session, const MediaId& media) {
  // True for a camera that is published and has no preview. An unpublished camera gives false, and
  // so does one both published and in preview, so both preview and unpreview let these two cases
  // through to the session.
  return session.isPublished(media) && !session.isInPreview(media);
}
}  // namespace

// ------------------------------------------------------------------ bitrate and capture format

int VideoImp::setVideoBitrate(InTurn, const std::string& deviceId, int minBitrateBps, int maxBitrateBps) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  // Zero is allowed for both rates; only negative values are refused.
  if (minBitrateBps < 0) {
    ZMT_LOG_FAILED("minBitramteBps < 0");
    return kIllegalArgument;
  }
  if (maxBitrateBps < 0) {
    ZMT_LOG_FAILED("maxBitrateBps < 0");
    return kIllegalArgument;
  }
  // The maximum is raised to the minimum and the call goes on. A range of 500000 to 300000 becomes
  // 500000 to 500000, and so does 500000 to 0: a zero maximum does not survive beside a positive
  // minimum.
  if (maxBitrateBps < minBitrateBps) {
    VIDEO_LOG(LS_WARNING) << "maxBitrateBps < minBitramteBps" << " this=" << this;
    maxBitrateBps = minBitrateBps;
  }
  CameraDeviceImp* cameras = m_cameraDevice;
  // HasCamera answers a result code, not a bool, hence the comparison with kOk. A missing camera
  // device is treated like an unknown camera.
  if (!cameras || cameras->HasCamera(deviceId) != kOk) {
    ZMT_LOG_FAILED("Not found camera by id, deviceId = ") << deviceId;
    return kNotFound;
  }
  // The counted reference keeps the session alive until this method returns, even if the module
  // lets go of it meanwhile.
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kWrongState;
  return session->setBitrateRange(localMedia(deviceId), minBitrateBps, maxBitrateBps);
}

int VideoImp::updateCaptureCapability(InTurn, const std::string& deviceId, const CameraCapability& capability) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  CameraDeviceImp* cameras = m_cameraDevice;
  // The camera must be known before the session is asked, so an unknown id gives kNotFound even
  // when there is no session either.
  if (!cameras || cameras->HasCamera(deviceId) != kOk) {
    ZMT_LOG_FAILED("Not found camera by id, deviceId = ") << deviceId;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) return kWrongState;
  // The session decides what it can capture; the shared argument check
  // would refuse 1920x1080.
  return session->setCaptureCapability(localMedia(deviceId), 0, capability);
}

// ------------------------------------------------------------------ default publish options

PublishVideoOptions VideoImp::GetDefaultPublishOptions(const VideoDeviceOptions& device) {
  // The engine's options are gathered into a plain struct, which leaves DefaultPublishOptions to
  // compute from its arguments alone. Enum options are read as int and cast back.
  PublishDefaults engine;
  engine.quality = static_cast<VideoQuality>(engineOption<int>(qorin::zmt::eo_video_quality_publish, engine.quality));
  engine.assist = engineOption<bool>(qorin::zmt::eo_video_publish_multistream, false);
  engine.codec = static_cast<qorin::zmt::VideoCodec>(engineOption<int>(qorin::zmt::eo_video_codec_priority, 0));
  engine.ratio = static_cast<qorin::zmt::VideoRatio>(engineOption<int>(qorin::zmt::eo_video_ratio, 0));
  engine.capability = engineOption<CameraCapability>(qorin::zmt::eo_camera_capability_default, CameraCapability());
  return DefaultPublishOptions(engine, device);
}

PublishVideoOptions VideoImp::DefaultPublishOptions(const PublishDefaults& engine, const VideoDeviceOptions& device) {
  PublishVideoOptions options;
  // A default capability with both sides set decides alone: quality, ratio, second stream and
  // normalize are all skipped. With one side 0, as in 1280x0, it does not count and the quality
  // path below is taken.
  if (engine.capability.width != 0 && engine.capability.height != 0) {
    options.setStreamOptions(qorin::zmt::st_main, engine.capability, engine.codec);
    return options;
  }
  VideoQuality quality = engine.quality;
  // Steps down until the device has the quality. With high asked for and only low available, high
  // becomes normal and then low. Any quality other than high drops straight to low, which is the
  // last resort and is not tested again.
  if (!device.hasQuality(quality)) {
    quality = quality == qorin::zmt::vq_high ? qorin::zmt::vq_normal : qorin::zmt::vq_low;
    if (!device.hasQuality(quality)) quality = qorin::zmt::vq_low;
  }
  options.setRatio(engine.ratio);
  options.setStreamOptions(qorin::zmt::st_main, quality, engine.codec);
  // A low second stream is added only below a high or normal main one; beside a low main stream it
  // would carry the same quality twice. The test uses the quality after the step down, not the one
  // the engine asked for.
  if (engine.assist && (quality == qorin::zmt::vq_high || quality == qorin::zmt::vq_normal))
    options.setStreamOptions(qorin::zmt::st_assist1, qorin::zmt::vq_low, engine.codec);
  // Comes last so that it sees the ratio, the main stream and the second stream together.
  options.normalize(device);
  return options;
}

// ------------------------------------------------------------------ preview

int VideoImp::previewLocalCamera(InTurn, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  VIDEO_LOG(LS_INFO) << "render = " << render << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // Without a camera device an empty record is passed on, which PreviewLocalCameraInternal answers
  // with kNotFound.
  const Camera camera = cameras ? cameras->defaultCameraCopy() : Camera();
  return PreviewLocalCameraInternal(camera, render, nullptr);
}

int VideoImp::previewLocalCamera(InTurn, const std::string& deviceId, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  VIDEO_LOG(LS_INFO) << "deviceId = " << deviceId << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // The stored record is used, so the preview starts from the publish options kept there. The
  // overload taking a Camera uses the caller's options instead.
  const Camera camera = cameras ? cameras->GetCameraInternal(deviceId) : Camera();
  return PreviewLocalCameraInternal(camera, render, nullptr);
}

int VideoImp::previewLocalCamera(InTurn, const Camera& camera, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  CameraDeviceImp* cameras = m_cameraDevice;
  // Only the id has to be known; the rest of the caller's record, its publish options included, is
  // taken as given.
  ZMT_RETURN_IF_FAILED(cameras ? cameras->HasCamera(camera.id) : kNotFound);
  VIDEO_LOG(LS_INFO) << "deviceId=" << camera.id << ",pub qualities=" << camera.publishOptions.value()
                     << " this=" << this;
  return PreviewLocalCameraInternal(camera, render, nullptr);
}

int VideoImp::previewLocalCamera(InTurn, CameraType type, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputPointArgValid(render));
  CameraDeviceImp* cameras = m_cameraDevice;
  const std::string deviceId = cameras ? cameras->getLocalCamera(type).id : std::string();
  // Without a camera device the id is empty, so this check must stop the call before cameras is
  // dereferenced below.
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  // The order matters: unpreviewLocalCamera without an id ends the preview of the default camera,
  // so it must run before the default changes, or it would aim at the new camera. Its result is
  // not used, since having no preview to end is no obstacle to the switch.
  if (m_isFrontBack && type != getCurrentCameraType()) {
    unpreviewLocalCamera(kInTurn);
    cameras->setDefaultCamera(deviceId);
  }
  return previewLocalCamera(kInTurn, deviceId, render);
}

int VideoImp::previewLocalCamera(InTurn, Camera camera, FakeVideoCapturer* capturer, IVideoRender* render) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputDeviceArgValid(camera));
  ZMT_RETURN_IF_FAILED(InputDeviceIdArgValid(camera.id));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(capturer));
  // Must precede the preview, which accepts only cameras found by GetLocalCameraInternal; an
  // injected camera is registered here on its first use.
  prepareInjectedCamera(camera);
  return PreviewLocalCameraInternal(camera, render, capturer);
}

void VideoImp::prepareInjectedCamera(const Camera& camera) {
  VIDEO_LOG(LS_INFO) << "fake device. id=" << camera.id << ",capture="
                     << PublishOptionsToString(camera.publishOptions) << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // A known id returns early, so previewing the same injected camera again does not announce it a
  // second time.
  if (!cameras || cameras->HasCamera(camera.id) == kOk) return;
  // The first use of this id: the room learns of the camera.
  Camera record = camera;
  // The message is built from the same record that was just registered, so keep the registration
  // ahead of BuildAddWebcamMsg.
  cameras->AddUserCamera(getSelfUserId(), record);
  std::string body;
  BuildAddWebcamMsg(record, &body);
  sendData(room_pdu::ADD_WEBCAM_MSG, 0, getSelfNodeId(), 0, body);
}

int VideoImp::PreviewLocalCameraInternal(const Camera& camera, IVideoRender* render, FakeVideoCapturer* capturer) {
  // The checks run from id to session to publication to locality, and the first failure decides
  // the code. An empty id gives kNotFound even when the session is missing too.
  if (camera.id.empty()) {
    VIDEO_LOG(LS_WARNING) << "Invalid Camera." << CameraToString(camera) << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    VIDEO_LOG(LS_WARNING) << "Error status: connect is null." << CameraToString(camera) << " this=" << this;
    return kWrongState;
  }
  const MediaId media = localMedia(camera.id);
  if (publishedNotPreviewed(*session, media)) {
    VIDEO_LOG(LS_WARNING) << "Don't Preview a published camera. cam.id=" << camera.id << " this=" << this;
    return kWrongState;
  }
  CameraDeviceImp* cameras = m_cameraDevice;
  // Only a camera of this machine (or an injected one, registered as such) has a preview.
  if (!cameras || !cameras->GetLocalCameraInternal(camera.id).isValid()) {
    VIDEO_LOG(LS_WARNING) << "Invalid Camera. not a local camera: " << CameraToString(camera) << " this=" << this;
    return kNotFound;
  }
  PublishVideoOptions options = camera.publishOptions;
  // An injected camera skips this block: its options go to the session as passed, without
  // normalising or defaults, and its record is not edited.
  if (!capturer) {
    // The record keeps the options previewed, whatever the session answers.
    const PublishVideoOptions defaults = GetDefaultPublishOptions(camera.deviceOptions);
    // Normalising comes before the test for 0, so the defaults also replace options of which
    // nothing is left for this device, not just options that were never set.
    auto fit = [&](Camera& record) {
      record.publishOptions = camera.publishOptions;
      record.publishOptions.normalize(record.deviceOptions);
      if (record.publishOptions.value() == 0) record.publishOptions = defaults;
    };
    Camera record = camera;
    // If there is no record to edit, the same fit is applied to the local copy, so the session
    // still gets normalised options.
    if (!cameras->EditCamera(camera.id, fit, &record)) fit(record);
    options = record.publishOptions;
    VIDEO_LOG(LS_INFO) << "Camera:" << CameraToString(record) << ",render=" << render << " this=" << this;
  }
  bool added = false;
  // The session receives a bare pointer to the fanout, and the shared pointer held here keeps it
  // alive during the call. added tells whether this call put the render in.
  std::shared_ptr<RenderFanout> fanout = m_renders.previewRender(media, render, &added);
  const int rv = session->previewCamera(media, options, fanout.get(), capturer);
  // Only what this call added is taken back: a render that was already watching the camera stays
  // when a repeated preview fails.
  if (rv != kOk && added) m_renders.undoPreviewRender(media, render);
  return rv;
}

// ------------------------------------------------------------------ unpreview

// Ending a preview after the leave is ordinary (the leave ended it): the
// room's answer is returned without a failure line.
int VideoImp::unpreviewLocalCamera(InTurn) {
  if (const int rv = endedByTheLeave("unpreviewLocalCamera")) return rv;
  if (const int rv = isRoomWorking()) return rv;
  VIDEO_LOG_AS(LS_INFO, "unpreviewLocalCamera") << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // The id of the default camera is read at this moment, which is why the preview by type calls
  // this before it changes the default.
  return UnpreviewLocalCameraInternal(cameras ? cameras->defaultCameraCopy().id : std::string());
}

int VideoImp::unpreviewLocalCamera(InTurn, const std::string& deviceId) {
  if (const int rv = endedByTheLeave("unpreviewLocalCamera")) return rv;
  if (const int rv = isRoomWorking()) return rv;
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  VIDEO_LOG_AS(LS_INFO, "unpreviewLocalCamera") << "deviceId = " << deviceId << " this=" << this;
  CameraDeviceImp* cameras = m_cameraDevice;
  // The id comes from the stored record, so a camera without one leads to the empty id that the
  // shared method answers with kNotFound.
  return UnpreviewLocalCameraInternal(cameras ? cameras->GetCameraInternal(deviceId).id : std::string());
}

int VideoImp::UnpreviewLocalCameraInternal(const std::string& deviceId) {
  if (deviceId.empty()) {
    VIDEO_LOG(LS_WARNING) << "Not found  camera device." << " this=" << this;
    return kNotFound;
  }
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  // A missing session gives kNullPointer here but kWrongState when starting a preview; code that
  // compares the results has to expect both.
  if (!session) return kNullPointer;
  const MediaId media = localMedia(deviceId);
  // A camera that is published without a preview is refused before anything is changed, so its
  // publish quality is not reset below.
  if (publishedNotPreviewed(*session, media)) {
    VIDEO_LOG(LS_WARNING) << "Device has published,cann't unpreview deviceId=" << deviceId << " this=" << this;
    return kWrongState;
  }
  const int rv = session->unpreviewCamera(media);
  // Runs whatever the session answered; the caller still gets the session's result.
  if (CameraDeviceImp* cameras = m_cameraDevice) cameras->UpdateLocalCameraPublishQuality(deviceId, 0);
  return rv;
}

bool VideoImp::isLocalCameraInPreview(const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  // Asks the session directly, not through callInOrder, so a preview still waiting in the queue is
  // not seen yet. Without a session the answer is false.
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  return session ? session->isInPreview(ownerMedia(deviceId)) : false;
}

}  // namespace rtcimp
