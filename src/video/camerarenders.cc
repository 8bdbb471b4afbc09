/*
 * Keeps one fanout per stream in a map and puts that fanout, never a single render, on the media
 * session. Attaching finds or creates the stream's fanout, hangs the render on it and then hands
 * it to the session. The session receives a raw pointer, so the shared pointers held here must
 * outlive its use. Release and adopt carry the fanouts from one session to another with their
 * renders.
 */
#include "video/camerarenders.h"

#include <vector>

#include "zmtbase/resultcode.h"

namespace rtcimp {

using qorin::zmt::IVideoRender;

std::shared_ptr<RenderFanout> CameraRenders::fanoutOf(const MediaId& media, bool create) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = fanouts_.find(media);
  if (it != fanouts_.end()) return it->second;
  if (!create) return nullptr;
  auto fanout = std::make_shared<RenderFanout>();
  fanouts_[media] = fanout;
  return fanout;
}

int CameraRenders::attach(StreamSession* session, const MediaId& media, IVideoRender* render) {
  std::shared_ptr<RenderFanout> fanout = fanoutOf(media, true);
  const bool added = fanout->add(render);
  // The same fanout again is no change for the session.
  const int rv = session->attachRender(media, fanout.get());
  // Only a render this call added comes off again; one that was already showing the stream stays
  // on.
  if (rv != rtcbase::kOk && added) fanout->remove(render);
  return rv;
}

int CameraRenders::detach(StreamSession* session, IVideoRender* render) {
  std::vector<std::shared_ptr<RenderFanout>> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& f : fanouts_) all.push_back(f.second);
  }
  bool found = false;
  // The removal stands left of the or: the other way round, the first hit would skip the remaining
  // fanouts.
  for (auto& fanout : all) found = fanout->remove(render) || found;
  if (found) return rtcbase::kOk;
  return session ? session->detachRender(render) : rtcbase::kOk;
}

int CameraRenders::detach(StreamSession* session, const MediaId& media) {
  // Keeps the erased fanout alive until the session has let go of its raw pointer.
  std::shared_ptr<RenderFanout> fanout;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = fanouts_.find(media);
    if (it != fanouts_.end()) {
      fanout = it->second;
      fanouts_.erase(it);
    }
  }
  // Returns once no picture is handed to the fanout; then it goes with its renders.
  return session ? session->detachMediaRender(media) : rtcbase::kOk;
}

bool CameraRenders::has(const MediaId& media) {
  std::shared_ptr<RenderFanout> fanout = fanoutOf(media, false);
  // A fanout stays in the map after its last render left, so its presence alone proves nothing.
  return fanout && fanout->size() > 0;
}

std::shared_ptr<RenderFanout> CameraRenders::previewRender(const MediaId& media, IVideoRender* render, bool* added) {
  *added = false;
  if (!render) return nullptr;
  std::shared_ptr<RenderFanout> fanout = fanoutOf(media, true);
  *added = fanout->add(render);
  return fanout;
}

void CameraRenders::undoPreviewRender(const MediaId& media, IVideoRender* render) {
  if (std::shared_ptr<RenderFanout> fanout = fanoutOf(media, false)) fanout->remove(render);
}

void CameraRenders::reset(StreamSession* session) { release(session); }

std::map<MediaId, std::shared_ptr<RenderFanout>> CameraRenders::release(StreamSession* session) {
  std::map<MediaId, std::shared_ptr<RenderFanout>> all;
  {
    std::lock_guard<std::mutex> g(mu_);
    all.swap(fanouts_);
  }
  if (session)
    for (auto& f : all) session->detachRender(f.second.get());
  return all;
}

int CameraRenders::adopt(StreamSession* session, const MediaId& media, std::shared_ptr<RenderFanout> fanout) {
  if (!fanout) return rtcbase::kIllegalArgument;
  std::shared_ptr<RenderFanout> existing;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = fanouts_.find(media);
    if (it == fanouts_.end()) {
      fanouts_[media] = fanout;
    } else {
      existing = it->second;
    }
  }
  // A render attached to the stream meanwhile keeps its fanout; the released renders join it.
  if (existing && existing != fanout) {
    // Released renders A and B joining a fanout with B and C leave A, B and C there, B once.
    for (qorin::zmt::IVideoRender* render : fanout->renders()) {
      fanout->remove(render);
      existing->add(render);
    }
    fanout = existing;
  }
  return session->attachRender(media, fanout.get());
}

}  // namespace rtcimp
