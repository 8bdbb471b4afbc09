// The video mixer's settings.
#include "streamsessionimp.h"

namespace rtcimp {

int StreamSessionImp::setMixerDataListener(qorin::zmt::IVideoRender* render) {
  int code;
  if (scripted("setMixerDataListener", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  mixer_render_ = render;
  return kOk;
}

int StreamSessionImp::setMixerMainVideo(const MediaId& media) {
  int code;
  if (scripted("setMixerMainVideo", &code)) return code;
  if (!media.isValid()) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  mixer_main_ = media;
  return kOk;
}

int StreamSessionImp::setMixerVideoSize(int width, int height, const std::string& background) {
  int code;
  if (scripted("setMixerVideoSize", &code)) return code;
  if (width <= 0 || height <= 0) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  mixer_width_ = width;
  mixer_height_ = height;
  mixer_background_ = background;
  return kOk;
}

int StreamSessionImp::addMixerOverlayVideo(const MediaId& media, int zorder, float, float, float, float) {
  return putOverlay("addMixerOverlayVideo", media, zorder, true);
}

int StreamSessionImp::addMixerOverlayVideoPixel(const MediaId& media, int zorder, int, int, int, int) {
  return putOverlay("addMixerOverlayVideoPixel", media, zorder, true);
}

int StreamSessionImp::updateMixerOverlayVideo(const MediaId& media, int zorder, float, float, float, float) {
  return putOverlay("updateMixerOverlayVideo", media, zorder, false);
}

int StreamSessionImp::updateMixerOverlayVideoPixel(const MediaId& media, int zorder, int, int, int, int) {
  return putOverlay("updateMixerOverlayVideoPixel", media, zorder, false);
}

int StreamSessionImp::removeMixerOverlayVideo(const MediaId& media) {
  int code;
  if (scripted("removeMixerOverlayVideo", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  return overlays_.erase(media) > 0 ? kOk : kNotFound;
}

int StreamSessionImp::clearMixerVideos() {
  int code;
  if (scripted("clearMixerVideos", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  overlays_.clear();
  mixer_main_ = MediaId();
  return kOk;
}

int StreamSessionImp::putOverlay(const char* op, const MediaId& media, int zorder, bool add) {
  int code;
  if (scripted(op, &code)) return code;
  if (!media.isValid() || zorder < 0 || zorder > 10) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (!add && !overlays_.count(media)) return kNotFound;
  overlays_[media].zorder = zorder;
  return kOk;
}

}  // namespace rtcimp
