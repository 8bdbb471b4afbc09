#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// One render that hands every picture it gets on to several renders: what a
// source that takes one render per stream needs to show a stream in many.
//
// A render added gets the next picture, preceded by SetSize (and SetSize
// again whenever the size changes); one added twice counts once; one that
// dies (DestroyNotify) is dropped. remove returns once no picture is being
// handed to that render on another thread; a render may be removed from
// inside its own RenderFrame. Pictures are handed on one at a time, on the
// thread that delivers them to the fanout.
//
// Destroying the fanout first tells its own DestroyNotify listeners (the
// source it is attached to lets go of it then), then stops handing pictures
// to its renders. It calls none of them again: a render may be dying on its
// own thread meanwhile. Each render keeps a small listener of the fanout's
// until it dies.
#include <cstddef>
#include <memory>
#include <vector>

#include "ivideorender.h"

namespace rtcimp {

class RenderFanout : public qorin::zmt::IVideoRender {
 public:
  RenderFanout();
  ~RenderFanout() override;
  RenderFanout(const RenderFanout&) = delete;
  RenderFanout& operator=(const RenderFanout&) = delete;

  // False for null or a render already there.
  bool add(qorin::zmt::IVideoRender* render);
  // False when the render was not there.
  bool remove(qorin::zmt::IVideoRender* render);
  bool contains(const qorin::zmt::IVideoRender* render) const;
  size_t size() const;
  std::vector<qorin::zmt::IVideoRender*> renders() const;

  // ---- IVideoRender ----
  int AddDestroyNotify(qorin::zmt::DestroyNotify::IListener* listener) override;
  int RemoveDestroyNotify(qorin::zmt::DestroyNotify::IListener* listener) override;
  // The size is taken from each picture: 0.
  int SetSize(int width, int height) override;
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rtcimp
