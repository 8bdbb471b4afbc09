// The mixed picture: its output render, size, main stream and overlays.
#include "streamsessionimp.h"

namespace rtcimp {

int StreamSessionImp::setMixerDataListener(qorin::zmt::IVideoRender* render) {
  return media_->setMixerOutput(render);
}

int StreamSessionImp::setMixerMainVideo(const MediaId& media) {
  if (!media.isValid()) return kIllegalArgument;
  int rv = media_->mixer().SetMain(media);
  // Runs whatever SetMain returned, and the caller still gets SetMain's result; putOverlay, in
  // contrast, syncs only after kOk.
  media_->syncMixerInputs();
  return rv;
}

int StreamSessionImp::setMixerVideoSize(int width, int height, const std::string& background) {
  return media_->mixer().SetSize(width, height, background);
}

int StreamSessionImp::addMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) {
  // The lambda captures the arguments by reference, which holds because putOverlay calls it before
  // returning and does not keep it.
  return putOverlay(media, zorder,
                    [&] { return media_->mixer().AddOverlay(media, zorder, x, y, w, h); });
}

int StreamSessionImp::addMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) {
  return putOverlay(media, zorder,
                    [&] { return media_->mixer().AddOverlayPixel(media, zorder, x, y, w, h); });
}

int StreamSessionImp::updateMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) {
  return putOverlay(media, zorder,
                    [&] { return media_->mixer().UpdateOverlay(media, zorder, x, y, w, h); });
}

int StreamSessionImp::updateMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) {
  return putOverlay(media, zorder,
                    [&] { return media_->mixer().UpdateOverlayPixel(media, zorder, x, y, w, h); });
}

int StreamSessionImp::removeMixerOverlayVideo(const MediaId& media) {
  int rv = media_->mixer().RemoveOverlay(media);
  // The inputs are synced after the overlay is taken out, so the sync works from the new layout.
  media_->syncMixerInputs();
  return rv;
}

int StreamSessionImp::clearMixerVideos() {
  int rv = media_->mixer().Clear();
  media_->syncMixerInputs();
  return rv;
}

// Shared path of the four overlay calls: the checks come first, so a refused call never reaches
// the mixer. The zorder range includes both ends: 0 and 10 pass, -1 and 11 give kIllegalArgument.
int StreamSessionImp::putOverlay(const MediaId& media, int zorder, const std::function<int()>& apply) {
  if (!media.isValid() || zorder < 0 || zorder > 10) return kIllegalArgument;
  int rv = apply();
  // When the mixer refuses the change, the inputs stay as they were and its error goes back to the
  // caller.
  if (rv == kOk) media_->syncMixerInputs();
  return rv;
}

}  // namespace rtcimp
