#pragma once
// Where started drawings paint: a registry of layers bound to a target, a
// native window or a render's own handle (window), or a screen (desktop).
// Screen captures paint the layers of what they capture into each picture
// before it goes out; renders paint the layers of their handle into the
// pictures they keep and show, and watch their handle to show a change at
// once. Every function is thread-safe.
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/frameconvert.h"

namespace rtcimp {

struct AnnotationTarget {
  enum Kind : int { none = 0, window = 1, desktop = 2 };
  Kind kind = none;
  intptr_t id = 0;  // window handle, or screen number

  static AnnotationTarget Window(intptr_t handle) { return {window, handle}; }
  static AnnotationTarget Desktop(intptr_t screen) { return {desktop, screen}; }
  friend bool operator==(const AnnotationTarget& a, const AnnotationTarget& b) {
    return a.kind == b.kind && a.id == b.id;
  }
};

class AnnotationLayer {
 public:
  // Paints onto the picture (called on the capture's or the render's thread).
  virtual void paint(const rtcbase::I420Planes& picture) const = 0;

 protected:
  virtual ~AnnotationLayer() = default;
};

// Binds the layer to target (replacing its previous binding); a none target unbinds it.
void BindAnnotationLayer(const std::shared_ptr<const AnnotationLayer>& layer, const AnnotationTarget& target);
void UnbindAnnotationLayer(const AnnotationLayer* layer);

// Paints every layer bound to target, in binding order; false (nothing
// touched) when none is bound. Cheap when no layer is bound anywhere.
bool PaintAnnotationLayers(const AnnotationTarget& target, const rtcbase::I420Planes& picture);
bool HasAnnotationLayers(const AnnotationTarget& target);

// changed runs (on the changing thread, outside every lock here) after the
// shapes over target changed; a token for UnwatchAnnotations (never 0).
int WatchAnnotations(const AnnotationTarget& target, std::function<void()> changed);
// Removes the watch. A call of it may still be running, or begin just after
// (the list is walked from a copy): changed must stay safe to call, so it
// holds weak references only.
void UnwatchAnnotations(int token);
// Tells the watchers of target.
void NotifyAnnotationsChanged(const AnnotationTarget& target);

}  // namespace rtcimp
