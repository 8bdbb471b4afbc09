#pragma once
// The renders the video module attached to camera streams. The media session
// feeds one render per stream; the module attaches a RenderFanout there and
// hangs the application's renders off it, so a stream can be shown in several
// renders, a render attached twice counts once, and detaching a stream
// releases all of its renders.
//
// Thread-safe. The lock is never held while the session or a fanout is
// called: removing a render waits for a picture being handed to it, whose
// render may call back into the module.
#include <map>
#include <memory>
#include <mutex>

#include "zmtbase/mediaid.h"
#include "zmtbase/refcount.h"
#include "zmtbase/renderfanout.h"
#include "zmtbase/streamsession.h"

namespace rtcimp {

class CameraRenders {
 public:
  CameraRenders() = default;
  CameraRenders(const CameraRenders&) = delete;
  CameraRenders& operator=(const CameraRenders&) = delete;

  // Shows the stream in render: the session's answer (the render is taken
  // off again when the session refuses).
  int attach(StreamSession* session, const MediaId& media, qorin::zmt::IVideoRender* render);
  // Takes the render off every stream: 0 when it was on one, else the
  // session's answer for it.
  int detach(StreamSession* session, qorin::zmt::IVideoRender* render);
  // Takes every render off the stream: the session's answer.
  int detach(StreamSession* session, const MediaId& media);

  // Some render hangs off the stream.
  bool has(const MediaId& media);

  // For a preview: the fanout to hand to the session with render added (null
  // for a null render); *added tells whether render was new on it.
  std::shared_ptr<RenderFanout> previewRender(const MediaId& media, qorin::zmt::IVideoRender* render, bool* added);
  // Undoes previewRender after the session refused the preview.
  void undoPreviewRender(const MediaId& media, qorin::zmt::IVideoRender* render);

  // Forgets every stream's renders, first taking them off session (the one
  // they were attached to; may be null).
  void reset(StreamSession* session);
  // As reset, but hands the streams' fanouts (with their renders) over.
  std::map<MediaId, std::shared_ptr<RenderFanout>> release(StreamSession* session);
  // Puts a released fanout on media of session.
  int adopt(StreamSession* session, const MediaId& media, std::shared_ptr<RenderFanout> fanout);

 private:
  std::shared_ptr<RenderFanout> fanoutOf(const MediaId& media, bool create);

  std::mutex mu_;
  std::map<MediaId, std::shared_ptr<RenderFanout>> fanouts_;  // guarded by mu_
};

}  // namespace rtcimp
