#pragma once
// For applications, through annotationdrawing.h: the interface of the drawing.
//
// The drawing component of annotation: a window over a screen or a render in
// which the local user draws and other users' objects are shown.
#include <cstdint>
#include <string>

#include "zmtbase/annotationobject.h"
#include "zmtbase/geometry.h"
#include "zmtcoretypes.h"

namespace qorin {
namespace zmt {
class IMAnnotation;
class IToolbar;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using qorin::zmt::DesktopId;
using qorin::zmt::WindowId;

class AnnotationCapture {
 public:
  class Listener {
   public:
    // An object the local user finished; the drawing keeps it.
    virtual void onAnnotationObject(AnnotationObject* object) = 0;
    // A change of the drawing's state (unused by the engine).
    virtual void onAnnotationStateChange(int /*state*/, int /*param*/) {}
    virtual bool isDstSelf() = 0;
    // Names of users, by value.
    virtual std::string getUserName(const std::string& userId) = 0;
    virtual std::string getSelfUserName() = 0;
    virtual ~Listener() {}
  };

  // A new drawing component: this platform's AnnotationDrawing. The caller
  // deletes it.
  static AnnotationCapture* create(qorin::zmt::IMAnnotation* annotation, bool flag);

  // One bit per tool the drawing can draw (every tool from mouse to failure).
  static unsigned int supportAnnotationToolTypes();
  // tool is not 0 and every bit of it is supported.
  static bool isSupported(AnnotationToolType tool);

  virtual ~AnnotationCapture() {}

  virtual void setListener(Listener* listener) = 0;
  virtual int start() = 0;
  virtual int stop() = 0;
  virtual bool isStarted() const = 0;
  virtual int setApplicationWindow(const WindowId& id, bool follow) = 0;
  virtual int setZoomMode(bool zoom) = 0;
  virtual int setDesktop(const DesktopId& id) = 0;
  virtual int setCurrentType(AnnotationToolType tool) = 0;
  virtual int setLineWidth(int width) = 0;
  virtual int setLineArrow(LineArrowType arrow) = 0;
  virtual int setLineColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) = 0;
  virtual int setFillColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) = 0;
  virtual int undo() = 0;
  virtual int redo() = 0;
  virtual int save() = 0;
  virtual int setAnnotationSize(int width, int height) = 0;
  virtual int getMessageWindowId(WindowId& id) = 0;
  virtual int getDisplayWindowId(WindowId& id) = 0;
  virtual qorin::zmt::IToolbar* getToolbar() = 0;
  // Undo and redo of another user's last object.
  virtual int otherUndo(const std::string& userId) = 0;
  virtual int otherRedo(const std::string& userId) = 0;
  // Shows another user's object; takes ownership of it.
  virtual int addOthersAnnotationObject(AnnotationObject* object) = 0;

  // Optional highlights: nothing by default.
  virtual void ShowHighlightText(const tagPoint& /*from*/, const tagPoint& /*to*/, const tagColor& /*color*/,
                                 const std::string& /*text*/) {}
  virtual void ShowHighlightPoint(const tagPoint& /*point*/, bool /*show*/) {}

 protected:
  // The drawing's rectangle in its window; all zero by default.
  virtual tagRect GetWindowDisplayRect() { return tagRect(); }
};

}  // namespace rtcimp
