/*
 * Keeps the shapes drawn for one annotation module, paints them onto pictures and lets each author
 * undo and redo separately. A finished stroke becomes an object in finishShape, is shown to the
 * listener, and then enters the layer as an entry and a history step; objects of other users enter
 * through addOthersAnnotationObject. The state sits in a shared Layer behind one mutex, which the
 * registry of targets paints through. Changes are made under that mutex, and the target is
 * notified only after it is released. A process-wide directory finds the drawing of a module.
 */
#include "zmtbase/annotationdrawing.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "annotation/annotationoverlay.h"
#include "annotation/annotationpainter.h"
#include "imannotation.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using qorin::zmt::att_eraser_line;
using qorin::zmt::att_eraser_rectangle;
using qorin::zmt::att_hlight_point;
using qorin::zmt::att_line;
using qorin::zmt::att_mouse;
using qorin::zmt::att_polygon;
using qorin::zmt::IMAnnotation;
using qorin::zmt::IToolbar;
using qorin::zmt::lat_none;

namespace {

// Drawings by the annotation module they were made for.
struct Directory {
  std::mutex mu;
  std::map<const IMAnnotation*, AnnotationDrawing*> drawings;
};

Directory& directory() {
  // Allocated once and never deleted, so a drawing destroyed late in the process's exit can still
  // lock the directory.
  static auto* d = new Directory();
  return *d;
}

bool isEraser(AnnotationToolType tool) { return tool == att_eraser_line || tool == att_eraser_rectangle; }

// Bounding box of points, in drawing-area units.
tagRect boundsOf(const std::vector<tagPoint>& points) {
  // No points give a default tagRect, not a box around anything.
  if (points.empty()) return tagRect();
  tagRect r(points[0].x, points[0].y, points[0].x, points[0].y);
  for (const tagPoint& p : points) {
    r.left = std::min(r.left, p.x), r.right = std::max(r.right, p.x);
    r.top = std::min(r.top, p.y), r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

// Boxes that only share an edge or a corner count as overlapping, so a flat box, such as that of a
// horizontal line, can be hit too.
bool overlaps(const tagRect& a, const tagRect& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// An eraser stroke's reach around a shape, in drawing-area units (1%).
constexpr int kEraserReach = 100;

// The stroke passes within reach of the box.
bool strokeTouches(const std::vector<tagPoint>& stroke, tagRect box) {
  // The box grows by the reach on each side, so it is at least 200 units wide and high, well above
  // the sampling distance below.
  box = tagRect(box.left - kEraserReach, box.top - kEraserReach, box.right + kEraserReach, box.bottom + kEraserReach);
  auto inside = [&box](double x, double y) { return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom; };
  for (size_t i = 0; i < stroke.size(); ++i) {
    const tagPoint& b = stroke[i];
    const tagPoint& a = i == 0 ? b : stroke[i - 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Samples lie at most 50 units apart on either axis. A segment from (0,0) to (120,0) gets 1 +
    // 2 = 3 steps and is tested at x = 0, 40, 80 and 120. For the first point a equals b, so a
    // stroke of one point is still tested.
    const int steps = 1 + static_cast<int>(std::max(std::abs(dx), std::abs(dy)) / (kEraserReach / 2));
    for (int s = 0; s <= steps; ++s)
      if (inside(a.x + dx * s / steps, a.y + dy * s / steps)) return true;
  }
  return false;
}

}  // namespace

class AnnotationDrawing::Toolbar : public IToolbar {
 public:
  int getWindows(std::vector<WindowId>&) override { return kOk; }  // it has no window here
};

// The drawing's state; the registry of targets paints through it.
class AnnotationDrawing::Layer : public AnnotationLayer {
 public:
  // An entry stays in the list once added: erasing and undoing only clear shown, which lets a
  // later step bring the shape back at its old place in the painting order.
  struct Entry {
    // History steps refer to entries by this number, since object ids may be empty.
    uint64_t serial = 0;
    std::shared_ptr<const AnnotationObject> object;
    bool shown = true;
  };
  // One finished shape or eraser: the entries it showed and those it hid.
  struct Step {
    std::vector<uint64_t> added;
    std::vector<uint64_t> erased;
  };
  struct History {
    std::vector<Step> undo;
    std::vector<Step> redo;
  };

  // Collects the shown shapes under mu and paints after releasing it, so slow painting does not
  // block the setters. The shared pointers keep the objects alive meanwhile.
  void paint(const rtcbase::I420Planes& picture) const override {
    std::vector<std::shared_ptr<const AnnotationObject>> shapes;
    {
      std::lock_guard<std::mutex> g(mu);
      if (!started) return;
      for (const Entry& e : entries)
        if (e.shown) shapes.push_back(e.object);
    }
    for (const auto& s : shapes) PaintAnnotationObject(*s, picture);
  }

  // Under mu.
  void show(const std::vector<uint64_t>& serials, bool shown) {
    for (Entry& e : entries)
      if (std::find(serials.begin(), serials.end(), e.serial) != serials.end()) e.shown = shown;
  }
  // Entries already hidden are left out, so undoing an erase does not bring back a shape that an
  // earlier step had hidden. Shapes without an id never match.
  std::vector<uint64_t> shownWithIds(const std::vector<std::string>& ids) const {
    std::vector<uint64_t> out;
    for (const Entry& e : entries) {
      const std::string id = e.object->GetObjectId();
      if (e.shown && !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end()) out.push_back(e.serial);
    }
    return out;
  }
  // The first use of an author creates an empty history. The caller holds mu for as long as it
  // uses the reference.
  History& historyOf(const std::string& author, bool own) { return own ? ownHistory : others[author]; }

  mutable std::mutex mu;
  Listener* listener = nullptr;
  bool started = false;
  AnnotationTarget target;
  bool zoom = false;
  AnnotationToolType tool = att_line;
  int lineWidth = 2;
  tagColor lineColor{255, 0, 0, 255};
  tagColor fillColor{255, 0, 0, 0};
  LineArrowType arrow = lat_none;
  int areaWidth = 0;
  int areaHeight = 0;
  std::vector<Entry> entries;  // painting order
  History ownHistory;
  std::map<std::string, History> others;
  uint64_t nextSerial = 1;
};

AnnotationCapture* AnnotationDrawing::Create(IMAnnotation* annotation, bool flag) {
  return new AnnotationDrawing(annotation, flag);
}

// The lock covers only the look-up; the pointer is good for as long as the drawing itself lives.
AnnotationDrawing* AnnotationDrawing::Of(const IMAnnotation* annotation) {
  Directory& d = directory();
  std::lock_guard<std::mutex> g(d.mu);
  auto it = d.drawings.find(annotation);
  return it == d.drawings.end() ? nullptr : it->second;
}

AnnotationDrawing::AnnotationDrawing(IMAnnotation* annotation, bool)
    : annotation_(annotation), toolbar_(new Toolbar()), layer_(std::make_shared<Layer>()) {
  if (!annotation_) return;
  Directory& d = directory();
  std::lock_guard<std::mutex> g(d.mu);
  // A second drawing for the same module takes over the directory entry.
  d.drawings[annotation_] = this;
}

AnnotationDrawing::~AnnotationDrawing() {
  if (annotation_) {
    Directory& d = directory();
    std::lock_guard<std::mutex> g(d.mu);
    auto it = d.drawings.find(annotation_);
    // Erases the entry only if it still names this drawing; a newer one for the same module stays
    // findable.
    if (it != d.drawings.end() && it->second == this) d.drawings.erase(it);
  }
  // The layer is unbound and marked as stopped before the target is notified, so a repaint caused
  // by the notice no longer shows these shapes, even through a reference to the layer that someone
  // still holds.
  UnbindAnnotationLayer(layer_.get());
  AnnotationTarget target;
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    target = layer_->target;
    layer_->started = false;
  }
  if (target.kind != AnnotationTarget::none) NotifyAnnotationsChanged(target);
}

// Copies the target under the lock and notifies without it. The notice may repaint on this same
// thread, and Layer::paint takes the same non-recursive mutex, so notifying with the lock held
// would deadlock. Callers must have released mu as well.
void AnnotationDrawing::changed() const {
  AnnotationTarget target;
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    target = layer_->target;
  }
  if (target.kind != AnnotationTarget::none) NotifyAnnotationsChanged(target);
}

void AnnotationDrawing::setListener(Listener* listener) {
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->listener = listener;
}

int AnnotationDrawing::start() {
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    layer_->started = true;
  }
  changed();
  return kOk;
}

// Entries and histories are kept, so start shows the same shapes again. While stopped, finishShape
// is refused, but undo, redo and objects from others still change the entries.
int AnnotationDrawing::stop() {
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    layer_->started = false;
  }
  changed();
  return kOk;
}

bool AnnotationDrawing::isStarted() const {
  std::lock_guard<std::mutex> g(layer_->mu);
  return layer_->started;
}

// Moves the layer to a window. The old target is notified after the new binding, so that it can
// drop the shapes; binding the same window again notifies it once. setDesktop follows the same
// order.
int AnnotationDrawing::setApplicationWindow(const WindowId& id, bool) {
  if (!id.IsValid()) return kIllegalArgument;
  AnnotationTarget old;
  const AnnotationTarget target = AnnotationTarget::Window(id.id());
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    old = layer_->target;
    layer_->target = target;
  }
  BindAnnotationLayer(layer_, target);
  if (old.kind != AnnotationTarget::none && !(old == target)) NotifyAnnotationsChanged(old);
  NotifyAnnotationsChanged(target);
  return kOk;
}

int AnnotationDrawing::setZoomMode(bool zoom) {
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->zoom = zoom;
  return kOk;
}

int AnnotationDrawing::setDesktop(const DesktopId& id) {
  if (!id.IsValid()) return kIllegalArgument;
  AnnotationTarget old;
  const AnnotationTarget target = AnnotationTarget::Desktop(id.id());
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    old = layer_->target;
    layer_->target = target;
  }
  BindAnnotationLayer(layer_, target);
  if (old.kind != AnnotationTarget::none && !(old == target)) NotifyAnnotationsChanged(old);
  NotifyAnnotationsChanged(target);
  return kOk;
}

int AnnotationDrawing::setCurrentType(AnnotationToolType tool) {
  const unsigned int bits = tool;
  // isSupported accepts combinations, but the current tool must be a single bit: 0x4 & 0x3 is 0
  // and passes, 0x3 & 0x2 is 0x2 and is refused.
  if (!isSupported(tool) || (bits & (bits - 1)) != 0) return kIllegalArgument;
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->tool = tool;
  return kOk;
}

int AnnotationDrawing::setLineWidth(int width) {
  if (width < 1 || width > 1000) return kIllegalArgument;
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->lineWidth = width;
  return kOk;
}

int AnnotationDrawing::setLineArrow(LineArrowType arrow) {
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->arrow = arrow;
  return kOk;
}

int AnnotationDrawing::setLineColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->lineColor = tagColor(red, green, blue, alpha);
  return kOk;
}

int AnnotationDrawing::setFillColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->fillColor = tagColor(red, green, blue, alpha);
  return kOk;
}

// Moves the author's latest step from one stack to the other and applies it in that direction.
// Undoing hides what the step added and shows what it erased; redoing does the reverse. With
// nothing to step it returns kWrongState and notifies nobody.
int AnnotationDrawing::step(const std::string& author, bool own, bool back) {
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    Layer::History& h = layer_->historyOf(author, own);
    std::vector<Layer::Step>& from = back ? h.undo : h.redo;
    std::vector<Layer::Step>& to = back ? h.redo : h.undo;
    if (from.empty()) return kWrongState;
    Layer::Step s = from.back();
    from.pop_back();
    layer_->show(s.added, !back);
    layer_->show(s.erased, back);
    to.push_back(s);
  }
  changed();
  return kOk;
}

int AnnotationDrawing::undo() { return step("", true, true); }
int AnnotationDrawing::redo() { return step("", true, false); }

int AnnotationDrawing::otherUndo(const std::string& userId) {
  if (userId.empty()) return kIllegalArgument;
  return step(userId, false, true);
}

int AnnotationDrawing::otherRedo(const std::string& userId) {
  if (userId.empty()) return kIllegalArgument;
  return step(userId, false, false);
}

int AnnotationDrawing::save() { return kNotImplemented; }

// Kept for annotationSize to hand back; finishShape scales by the sizes passed to it.
int AnnotationDrawing::setAnnotationSize(int width, int height) {
  std::lock_guard<std::mutex> g(layer_->mu);
  layer_->areaWidth = width;
  layer_->areaHeight = height;
  return kOk;
}

void AnnotationDrawing::annotationSize(int* width, int* height) const {
  std::lock_guard<std::mutex> g(layer_->mu);
  *width = layer_->areaWidth;
  *height = layer_->areaHeight;
}

int AnnotationDrawing::getMessageWindowId(WindowId&) { return kNotImplemented; }
int AnnotationDrawing::getDisplayWindowId(WindowId&) { return kNotImplemented; }
IToolbar* AnnotationDrawing::getToolbar() { return toolbar_.get(); }

// Takes ownership of object, which must not be null. A shape moves into the entries; an eraser is
// freed on return, because its history step needs only the serials it hid.
int AnnotationDrawing::addShape(AnnotationObject* object, const std::string& author, bool own) {
  std::unique_ptr<AnnotationObject> owned(object);
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    Layer::History& h = layer_->historyOf(author, own);
    Layer::Step s;
    if (auto* eraser = dynamic_cast<AnnotationEraserObject*>(object)) {
      // An eraser whose ids match no shown shape still records a step, so the next undo succeeds
      // without a visible change.
      s.erased = layer_->shownWithIds(eraser->GetEraserIds());
      layer_->show(s.erased, false);
    } else {
      const uint64_t serial = layer_->nextSerial++;
      layer_->entries.push_back({serial, std::shared_ptr<const AnnotationObject>(owned.release()), true});
      s.added.push_back(serial);
    }
    h.undo.push_back(s);
    // A new step ends the author's redo chain; the histories of other authors are untouched.
    h.redo.clear();
  }
  changed();
  return kOk;
}

int AnnotationDrawing::addOthersAnnotationObject(AnnotationObject* object) {
  // Owned from the first line, so the object is freed on the refusals below too.
  std::unique_ptr<AnnotationObject> owned(object);
  if (!object) return kIllegalArgument;
  if (!isEraser(object->ToolType()) && AnnotationPointsOf(*object).empty()) return kIllegalArgument;
  const std::string author = object->GetUserId();
  return addShape(owned.release(), author, false);
}

int AnnotationDrawing::finishShape(const std::vector<tagPoint>& points, int areaWidth, int areaHeight) {
  // Also keeps the divisions below from dividing by zero.
  if (areaWidth <= 0 || areaHeight <= 0) return kIllegalArgument;
  std::vector<tagPoint> units;
  for (const tagPoint& p : points) {
    // The product is formed in 64 bits so that it cannot overflow before the division. In an area
    // 1920 wide, x = 480 becomes a quarter of kAnnotationUnits, rounded toward zero.
    units.push_back(tagPoint(static_cast<int32_t>(static_cast<int64_t>(p.x) * kAnnotationUnits / areaWidth),
                             static_cast<int32_t>(static_cast<int64_t>(p.y) * kAnnotationUnits / areaHeight)));
  }
  return finishShape(units);
}

// Takes points already in drawing-area units. The object is built and erased shapes are looked up
// under the lock, the listener is called without it, and the result is stored under a second lock.
int AnnotationDrawing::finishShape(const std::vector<tagPoint>& points) {
  Listener* listener;
  AnnotationToolType tool;
  std::unique_ptr<AnnotationObject> object;
  std::vector<uint64_t> erased;
  {
    std::lock_guard<std::mutex> g(layer_->mu);
    if (!layer_->started) return kWrongState;
    listener = layer_->listener;
    tool = layer_->tool;
    // Two-point shapes and the rectangle eraser need a start and an end, a polygon three corners;
    // the other three tools work from a single point.
    const size_t needed = tool == att_polygon ? 3 : (tool == att_mouse || tool == att_hlight_point || tool == att_eraser_line) ? 1 : 2;
    if (points.size() < needed) return kIllegalArgument;
    object.reset(AnnotationObject::Create(tool));
    if (!object) return kIllegalArgument;
    // The current settings are copied into the object, so later setter calls affect only shapes
    // finished after them.
    object->SetLineWidth(layer_->lineWidth);
    object->SetLineColor(layer_->lineColor);
    object->SetFillColor(layer_->fillColor);
    object->SetLineArrow(layer_->arrow);
    object->SetZoomMode(layer_->zoom);
    // Only the ends of the stroke count here; points between them are ignored.
    if (auto* two = dynamic_cast<Annotation2PointObject*>(object.get())) {
      two->SetPoints(points.front(), points.back());
      object->SetAnnotationRect(boundsOf({points.front(), points.back()}));
    } else if (auto* many = dynamic_cast<AnnotationMultiPointObject*>(object.get())) {
      many->SetPoints(points);
      object->SetAnnotationRect(boundsOf(points));
    } else if (auto* eraser = dynamic_cast<AnnotationEraserObject*>(object.get())) {
      // The rectangle eraser uses the box between the first and last point, while the line eraser
      // follows the whole stroke. Both test against a shape's bounding box, not its outline.
      const tagRect area = boundsOf({points.front(), points.back()});
      for (const Layer::Entry& e : layer_->entries) {
        if (!e.shown) continue;
        const tagRect box = boundsOf(AnnotationPointsOf(*e.object));
        const bool hit = tool == att_eraser_line ? strokeTouches(points, box) : overlaps(area, box);
        if (!hit) continue;
        erased.push_back(e.serial);
        // A shape without an id is still hidden here through its serial, but the eraser object
        // cannot name it.
        if (!e.object->GetObjectId().empty()) eraser->AddEraserId(e.object->GetObjectId());
      }
      // Erasing nothing ends here, before the listener hears of it and without a history step.
      if (erased.empty()) return kNotFound;
      object->SetAnnotationRect(boundsOf(points));
    }
  }
  // The listener stamps the object (author, ids) before anyone else sees it.
  if (listener) listener->onAnnotationObject(object.get());
  // A mouse object is only reported to the listener; it is neither stored nor undoable.
  if (tool == att_mouse) return kOk;
  if (isEraser(tool)) {
    {
      std::lock_guard<std::mutex> g(layer_->mu);
      // Hides by the serials found above, not by ids as addShape does, so shapes without an id are
      // covered as well.
      layer_->show(erased, false);
      layer_->ownHistory.undo.push_back({{}, erased});
      layer_->ownHistory.redo.clear();
    }
    changed();
    return kOk;
  }
  return addShape(object.release(), "", true);
}

// One element per shown entry in painting order, so shapes without an id appear as empty strings.
std::vector<std::string> AnnotationDrawing::shownObjectIds() const {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> g(layer_->mu);
  for (const Layer::Entry& e : layer_->entries)
    if (e.shown) out.push_back(e.object->GetObjectId());
  return out;
}

std::vector<std::shared_ptr<AnnotationObject>> AnnotationDrawing::shownObjects() const {
  std::vector<std::shared_ptr<AnnotationObject>> out;
  std::lock_guard<std::mutex> g(layer_->mu);
  for (const Layer::Entry& e : layer_->entries)
    if (e.shown) out.emplace_back(e.object->Clone());
  return out;
}

}  // namespace rtcimp
