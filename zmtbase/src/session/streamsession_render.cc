// Previews of the own cameras, and the renders attached to streams.
#include "streamsessionimp.h"

namespace rtcimp {

using qorin::zmt::IVideoRender;

int StreamSessionImp::previewCamera(const MediaId& media, PublishVideoOptions options, IVideoRender* render,
                                    FakeVideoCapturer* capturer) {
  int code;
  if (scripted("previewCamera", &code)) return code;
  if (!media.isValid() || (media.kind != media_video && media.kind != media_screen)) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return kWrongState;
  previews_[media] = options.value();
  if (render) renders_[media] = render;
  return kOk;
}

int StreamSessionImp::unpreviewCamera(const MediaId& media) {
  int code;
  if (scripted("unpreviewCamera", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  return previews_.erase(media) > 0 ? kOk : kNotFound;
}

bool StreamSessionImp::isInPreview(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return previews_.count(media) > 0;
}

bool StreamSessionImp::isPreviewing(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return previews_.count(media) > 0 && published_.count(media) == 0;
}

bool StreamSessionImp::isPublished(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return published_.count(media) > 0 || remote_.contains(media);
}

int StreamSessionImp::attachRender(const MediaId& media, IVideoRender* render) {
  int code;
  if (scripted("attachRender", &code)) return code;
  if (!media.isValid() || !render) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  renders_[media] = render;
  return kOk;
}

int StreamSessionImp::detachRender(IVideoRender* render) {
  int code;
  if (scripted("detachRender", &code)) return code;
  if (!render) return kIllegalArgument;
  std::lock_guard<std::mutex> g(mu_);
  bool found = false;
  for (auto it = renders_.begin(); it != renders_.end();) {
    if (it->second == render) {
      it = renders_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found ? kOk : kNotFound;
}

int StreamSessionImp::detachMediaRender(const MediaId& media) {
  int code;
  if (scripted("detachMediaRender", &code)) return code;
  std::lock_guard<std::mutex> g(mu_);
  return renders_.erase(media) > 0 ? kOk : kNotFound;
}

IVideoRender* StreamSessionImp::getRender(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = renders_.find(media);
  return it == renders_.end() ? nullptr : it->second;
}

}  // namespace rtcimp
