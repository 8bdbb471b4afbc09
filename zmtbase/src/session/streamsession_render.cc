// Previews of the own cameras and screens, and the renders attached to streams.
#include "streamsessionimp.h"

namespace rtcimp {

using qorin::zmt::IVideoRender;

// Runs the previews of own media and passes render attachments on to media_. previewCamera starts
// the media under the use_preview use and enters it in previews_ only once that worked;
// unpreviewCamera needs that entry, removes it and gives the same use back. The queries read
// previews_ and the publications under mu_, while starting, stopping and the calls into media_
// happen without it.
int StreamSessionImp::previewCamera(const MediaId& media, PublishVideoOptions options, IVideoRender* render,
                                    FakeVideoCapturer* capturer) {
  if (!media.isValid() || (media.kind != media_video && media.kind != media_screen)) return kIllegalArgument;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return kWrongState;
  }
  // The render goes on first, so that it gets the first picture too.
  IVideoRender* before = media_->getRender(media);
  if (render) media_->attachRender(media, render);
  int rv = startOwnMedia(media, options.value(), capturer, SessionMedia::use_preview);
  if (rv != kOk) {
    // A failed start puts back what was attached before: with render A in place and B passed in, B
    // is detached and A attached again. If B was there already, it stays.
    if (render && before != render) {
      media_->detachMediaRender(media);
      if (before) media_->attachRender(media, before);
    }
    return rv;
  }
  std::lock_guard<std::mutex> g(mu_);
  previews_[media] = options.value();
  return kOk;
}

int StreamSessionImp::unpreviewCamera(const MediaId& media) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The erase is both test and claim: of two simultaneous calls for one media, one goes on to
    // stopOwnMedia and the other gets kNotFound.
    if (previews_.erase(media) == 0) return kNotFound;
  }
  stopOwnMedia(media, SessionMedia::use_preview);
  return kOk;
}

bool StreamSessionImp::isInPreview(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return previews_.count(media) > 0;
}

bool StreamSessionImp::isPreviewing(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  // Media both previewed and published gives false here but true from isInPreview.
  return previews_.count(media) > 0 && !ownPublishedLocked(media);
}

bool StreamSessionImp::isPublished(const MediaId& media) {
  std::lock_guard<std::mutex> g(mu_);
  return ownPublishedLocked(media) || remote_.contains(media);
}

int StreamSessionImp::attachRender(const MediaId& media, IVideoRender* render) {
  if (!media.isValid() || !render) return kIllegalArgument;
  return media_->attachRender(media, render);
}

int StreamSessionImp::detachRender(IVideoRender* render) {
  if (!render) return kIllegalArgument;
  return media_->detachRender(render);
}

int StreamSessionImp::detachMediaRender(const MediaId& media) {
  return media_->detachMediaRender(media);
}

IVideoRender* StreamSessionImp::getRender(const MediaId& media) { return media_->getRender(media); }

}  // namespace rtcimp
