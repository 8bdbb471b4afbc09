/*
 * Keeps one process-wide list of layers bound to targets and one of callbacks watching targets,
 * both behind a single mutex. Painting and notifying copy the matching entries under the lock and
 * run them after releasing it. Binding or unbinding a layer does not tell the watchers; that takes
 * a separate NotifyAnnotationsChanged call.
 */
#include "annotation/annotationoverlay.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace rtcimp {

namespace {

struct Binding {
  // Shares ownership, so a bound layer stays alive until it is unbound.
  std::shared_ptr<const AnnotationLayer> layer;
  AnnotationTarget target;
};

struct Watch {
  int token = 0;
  AnnotationTarget target;
  // Held by shared pointer so that a notification in progress keeps the function alive after its
  // watch is erased.
  std::shared_ptr<std::function<void()>> changed;
};

struct Registry {
  std::mutex mu;
  std::vector<Binding> bindings;  // guarded by mu
  std::vector<Watch> watches;     // guarded by mu
  int nextToken = 1;              // guarded by mu
  // Bindings, read without the lock so that unannotated pictures cost one load.
  std::atomic<int> bound{0};
};

Registry& registry() {
  // Never deleted, so calls made while static objects are being destroyed still find a valid
  // mutex.
  static auto* r = new Registry();
  return *r;
}

}  // namespace

void BindAnnotationLayer(const std::shared_ptr<const AnnotationLayer>& layer, const AnnotationTarget& target) {
  if (!layer) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  // Removing first keeps at most one binding per layer. Rebinding also moves it to the end: with A
  // and B bound, binding A again paints B, then A on top.
  r.bindings.erase(std::remove_if(r.bindings.begin(), r.bindings.end(),
                                  [&](const Binding& b) { return b.layer.get() == layer.get(); }),
                   r.bindings.end());
  if (target.kind != AnnotationTarget::none) r.bindings.push_back({layer, target});
  r.bound = static_cast<int>(r.bindings.size());
}

void UnbindAnnotationLayer(const AnnotationLayer* layer) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.bindings.erase(std::remove_if(r.bindings.begin(), r.bindings.end(),
                                  [&](const Binding& b) { return b.layer.get() == layer; }),
                   r.bindings.end());
  r.bound = static_cast<int>(r.bindings.size());
}

bool HasAnnotationLayers(const AnnotationTarget& target) {
  Registry& r = registry();
  if (r.bound.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> g(r.mu);
  for (const Binding& b : r.bindings)
    if (b.target == target) return true;
  return false;
}

bool PaintAnnotationLayers(const AnnotationTarget& target, const rtcbase::I420Planes& picture) {
  Registry& r = registry();
  if (r.bound.load(std::memory_order_relaxed) == 0) return false;
  // These copies keep each layer alive while it paints, even if another thread unbinds it
  // meanwhile; paint can therefore still run after UnbindAnnotationLayer has returned.
  std::vector<std::shared_ptr<const AnnotationLayer>> layers;
  {
    std::lock_guard<std::mutex> g(r.mu);
    for (const Binding& b : r.bindings)
      if (b.target == target) layers.push_back(b.layer);
  }
  for (const auto& layer : layers) layer->paint(picture);
  return !layers.empty();
}

int WatchAnnotations(const AnnotationTarget& target, std::function<void()> changed) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  const int token = r.nextToken++;
  r.watches.push_back({token, target, std::make_shared<std::function<void()>>(std::move(changed))});
  return token;
}

// An unknown token removes nothing.
void UnwatchAnnotations(int token) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.watches.erase(
      std::remove_if(r.watches.begin(), r.watches.end(), [token](const Watch& w) { return w.token == token; }),
      r.watches.end());
}

void NotifyAnnotationsChanged(const AnnotationTarget& target) {
  Registry& r = registry();
  std::vector<std::shared_ptr<std::function<void()>>> calls;
  {
    std::lock_guard<std::mutex> g(r.mu);
    for (const Watch& w : r.watches)
      if (w.target == target) calls.push_back(w.changed);
  }
  // The mutex is not recursive, so a callback that adds or removes a watch would deadlock if it
  // ran under the lock.
  for (const auto& call : calls) (*call)();
}

}  // namespace rtcimp
