// VideoImp: the mixed picture of the room's cameras. The media session
// composes it and keeps everything it holds (main video, size, background,
// overlays, output render); the module only guards the way in: the room,
// the arguments, the camera's owner and the state of its stream.
//
// The module lock is held across each call into the session: the session's
// compositor never calls back into the module and never waits for a picture
// being handed to a render.
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {

// Overlays stack on eleven levels.
constexpr int kMinZorder = 0;
constexpr int kMaxZorder = 10;
// A normalised coordinate; what a negative one means is the session's.
constexpr float kMinFraction = -1.0f;
constexpr float kMaxFraction = 1.0f;

std::string qualified(const char* function) { return std::string("rtcimp::VideoImp::") + function; }

}  // namespace

int VideoImp::OverlayArguments(const std::string& deviceId, int zorder) {
  if (const int rv = InputStringArgValid(deviceId)) return rv;
  return InputValueRange(zorder, kMinZorder, kMaxZorder);
}

int VideoImp::OverlayArguments(const std::string& deviceId, int zorder, float x, float y, float w, float h) {
  if (const int rv = OverlayArguments(deviceId, zorder)) return rv;
  for (float v : {x, y, w, h})
    if (const int rv = InputValueRange(v, kMinFraction, kMaxFraction)) return rv;
  return kOk;
}

int VideoImp::MixerCamera(const char* function, const std::string& deviceId, int checks,
                          rtcbase::scoped_refptr<StreamSession>* session, MediaId* media) {
  const std::string name = qualified(function);
  ZMT_LOG_FOR(LS_INFO, name) << "deviceId = " << deviceId << " this=" << this;
  if (getOwnerId(deviceId).empty()) {
    ZMT_LOG_FOR(LS_ERROR, name) << "Device id is invalide.has no user's info." << " this=" << this;
    return kIllegalArgument;
  }
  *media = ownerMedia(deviceId);
  *session = streamSession();
  if (!*session) {
    ZMT_LOG_FOR(LS_ERROR, name) << "failed. m_streamSession is null." << " this=" << this;
    return kWrongState;
  }
  StreamSession& s = **session;
  if ((checks & kMixerNeedsPublished) && !s.isPublished(*media) && !s.isInPreview(*media)) {
    ZMT_LOG_FOR(LS_ERROR, name) << "Video has not published." << " this=" << this;
    return kWrongState;
  }
  if ((checks & kMixerNeedsSubscribed) && !isSelfDevice(deviceId) && !s.isSubscribed(*media)) {
    ZMT_LOG_FOR(LS_ERROR, name) << "Video has not subscribed." << " this=" << this;
    return kWrongState;
  }
  return kOk;
}

int VideoImp::setMixerDataListener(IVideoRender* render) {
  const CallHold hold(this, m_owner);
  // No room check: the mixed picture can be watched from the session's start.
  VIDEO_LOG(LS_INFO) << "video listener=" << render << " this=" << this;
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    VIDEO_LOG(LS_WARNING) << "failed. m_streamSession is null." << " this=" << this;
    return kWrongState;
  }
  return session->setMixerDataListener(render);
}

int VideoImp::setMixerMainVideo(InTurn, const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session;
  MediaId media;
  if (const int rv = MixerCamera(__func__, deviceId, kMixerNeedsSubscribed, &session, &media)) return rv;
  return session->setMixerMainVideo(media);
}

int VideoImp::setMixerVideoSize(InTurn, int width, int height, const std::string& background) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  // Size and background are the session's to judge.
  VIDEO_LOG(LS_INFO) << "width = " << width << ",height = " << height << " this=" << this;
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    VIDEO_LOG(LS_ERROR) << "failed. m_streamSession is null." << " this=" << this;
    return kWrongState;
  }
  return session->setMixerVideoSize(width, height, background);
}

int VideoImp::addMixerOverlayVideo(InTurn, const std::string& deviceId, int zorder, float x, float y, float w,
                                   float h) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(OverlayArguments(deviceId, zorder, x, y, w, h));
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session;
  MediaId media;
  if (const int rv =
          MixerCamera(__func__, deviceId, kMixerNeedsPublished | kMixerNeedsSubscribed, &session, &media))
    return rv;
  return session->addMixerOverlayVideo(media, zorder, x, y, w, h);
}

int VideoImp::addMixerOverlayVideoPixel(InTurn, const std::string& deviceId, int zorder, int x, int y, int w,
                                        int h) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(OverlayArguments(deviceId, zorder));
  // The pixel rectangle is the session's to judge.
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session;
  MediaId media;
  if (const int rv =
          MixerCamera(__func__, deviceId, kMixerNeedsPublished | kMixerNeedsSubscribed, &session, &media))
    return rv;
  return session->addMixerOverlayVideoPixel(media, zorder, x, y, w, h);
}

int VideoImp::updateMixerOverlayVideo(InTurn, const std::string& deviceId, int zorder, float x, float y, float w,
                                      float h) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(OverlayArguments(deviceId, zorder, x, y, w, h));
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session;
  MediaId media;
  if (const int rv = MixerCamera(__func__, deviceId, kMixerNeedsPublished, &session, &media)) return rv;
  return session->updateMixerOverlayVideo(media, zorder, x, y, w, h);
}

int VideoImp::updateMixerOverlayVideoPixel(InTurn, const std::string& deviceId, int zorder, int x, int y, int w,
                                           int h) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(OverlayArguments(deviceId, zorder));
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session;
  MediaId media;
  if (const int rv = MixerCamera(__func__, deviceId, kMixerNeedsPublished, &session, &media)) return rv;
  return session->updateMixerOverlayVideoPixel(media, zorder, x, y, w, h);
}

int VideoImp::removeMixerOverlayVideo(InTurn, const std::string& deviceId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(deviceId));
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session;
  MediaId media;
  // Also a camera no longer published or subscribed leaves the picture.
  if (const int rv = MixerCamera(__func__, deviceId, 0, &session, &media)) return rv;
  return session->removeMixerOverlayVideo(media);
}

int VideoImp::clearMixerVideos(InTurn) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  VIDEO_LOG(LS_INFO) << " this=" << this;
  CritScope scope(lock());
  rtcbase::scoped_refptr<StreamSession> session = streamSession();
  if (!session) {
    VIDEO_LOG(LS_ERROR) << "failed. m_streamSession is null." << " this=" << this;
    return kWrongState;
  }
  return session->clearMixerVideos();
}

}  // namespace rtcimp
