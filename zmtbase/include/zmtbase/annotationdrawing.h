#pragma once
// For applications: the drawing a page of a shared screen feeds strokes to.
//
// The drawing component of this platform, which has no drawing window: what
// AnnotationCapture::create makes.
//
// It keeps the shapes by object id, the own ones and other users', with an
// undo and a redo list per author (otherUndo and otherRedo name the author
// by user id); an eraser hides the objects it lists. Points are kept, and
// travel, in ten-thousandths of the drawing area (0..10000 on both axes), so
// a picture of another size shows a shape at the same relative place.
//
// While started it paints its shapes into the pictures of what it is bound
// to: a window (setApplicationWindow: an X window being captured, or a
// render's own handle, whose render then paints them onto the frames it
// keeps and shows) or a screen (setDesktop, by screen number). Stopping
// keeps the shapes and stops the painting.
//
// Shapes come from finishShape (a client page feeds it mouse strokes; tests
// call it) and from addOthersAnnotationObject. The window queries answer
// 1004; the tool bar lists no window; save answers 1004. Every operation is
// thread-safe; the listener is called on the thread of finishShape, never
// under a lock of the drawing.
#include <memory>
#include <string>
#include <vector>

#include "imannotation.h"
#include "zmtbase/annotationcapture.h"

namespace rtcimp {

class AnnotationDrawing : public AnnotationCapture {
 public:
  // The default factory.
  static AnnotationCapture* Create(qorin::zmt::IMAnnotation* annotation, bool flag);
  // The drawing made for that annotation module, null when none. The pointer
  // is valid while the module keeps its drawing.
  static AnnotationDrawing* Of(const qorin::zmt::IMAnnotation* annotation);

  AnnotationDrawing(qorin::zmt::IMAnnotation* annotation, bool flag);
  ~AnnotationDrawing() override;
  AnnotationDrawing(const AnnotationDrawing&) = delete;
  AnnotationDrawing& operator=(const AnnotationDrawing&) = delete;

  void setListener(Listener* listener) override;
  int start() override;
  int stop() override;
  bool isStarted() const override;
  // 1008 for a null window.
  int setApplicationWindow(const WindowId& id, bool follow) override;
  int setZoomMode(bool zoom) override;
  // 1008 for a screen index of -1; the screen is the id word (its number).
  int setDesktop(const DesktopId& id) override;
  // 1008 unless exactly one supported tool bit.
  int setCurrentType(AnnotationToolType tool) override;
  // 1008 outside 1..1000.
  int setLineWidth(int width) override;
  int setLineArrow(LineArrowType arrow) override;
  int setLineColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) override;
  int setFillColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) override;
  // The own last step goes or comes back; 1015 when there is none.
  int undo() override;
  int redo() override;
  int save() override;
  int setAnnotationSize(int width, int height) override;
  int getMessageWindowId(WindowId& id) override;
  int getDisplayWindowId(WindowId& id) override;
  qorin::zmt::IToolbar* getToolbar() override;
  // The user's last step; 1015 when there is none, 1008 for an empty id.
  int otherUndo(const std::string& userId) override;
  int otherRedo(const std::string& userId) override;
  // Keeps and shows another user's object (its user id names the author;
  // an eraser hides the objects it lists); 1008 for null or an object
  // without points of a shape. Takes ownership in every case.
  int addOthersAnnotationObject(AnnotationObject* object) override;

  // Finishes a shape of the current tool, in the current line width, colours
  // and arrow, from points in ten-thousandths of the drawing area (or, with
  // the area's size, in its pixels): two-point tools use the first and the
  // last point, the polyline and polygon all of them (a polygon needs
  // three); the erasers list the objects the stroke (eraser line) or the
  // rectangle of the first and last point (eraser rectangle) touches. The
  // listener gets the object before it is shown; a mouse object is reported
  // and not kept. 0; 1015 when not started, 1008 for too few points or a
  // bad area size, 1011 when an eraser touches nothing.
  int finishShape(const std::vector<tagPoint>& points);
  int finishShape(const std::vector<tagPoint>& points, int areaWidth, int areaHeight);

  // Ids of the objects shown now, in painting order.
  std::vector<std::string> shownObjectIds() const;
  // The objects shown now (copies), in painting order.
  std::vector<std::shared_ptr<AnnotationObject>> shownObjects() const;
  // The last setAnnotationSize (0, 0 before any).
  void annotationSize(int* width, int* height) const;

 private:
  class Toolbar;
  class Layer;
  int addShape(AnnotationObject* object, const std::string& author, bool own);
  int step(const std::string& author, bool own, bool back);
  void changed() const;

  qorin::zmt::IMAnnotation* const annotation_;
  std::unique_ptr<Toolbar> toolbar_;
  std::shared_ptr<Layer> layer_;
};

}  // namespace rtcimp
