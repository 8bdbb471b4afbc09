#pragma once
// Drawing annotations over a shared screen.
//
// An annotation module wraps one drawing component of the base library. The
// screen module (IMScreen) makes them: one for the screen the own user
// shares, one per render of another user's shared screen. Shapes the local
// user finishes go to the user whose screen is annotated (ANNOTATION_MSG to
// that user's node); shapes, undos and redos of others arrive the same way.
// A module never bound to a room draws locally and sends nothing.
//
// Threads: the operations run on the caller's thread; received messages on
// the room's work thread. Whoever made a module with create deletes it.
#include <string>
#include <vector>

#include "imodule.h"
#include "zmtcoretypes.h"

namespace qorin {
namespace zmt {

class IVideoRender;

// The drawing's tool bar.
class IToolbar {
 public:
  // Appends the tool bar's windows (which a screen capture leaves out). 0.
  virtual int getWindows(std::vector<WindowId>& windows) = 0;

 protected:
  virtual ~IToolbar() = default;
};

class IMAnnotation : public IModule {
 public:
  // A new module with a drawing component from the base library (the flag is
  // handed to it). The caller owns it.
  static IMAnnotation* create(bool flag);
  // The drawing component offers the tool.
  static bool isSupported(AnnotationToolType tool);

  ~IMAnnotation() override = default;

  // Every operation that reaches the drawing component answers 1005 when
  // there is none.

  // Starts drawing, then line tool, red lines (255, 0, 0, 255), a transparent
  // red fill (255, 0, 0, 0), width 2, no arrow. 0.
  virtual int start() = 0;
  virtual int stop() = 0;
  // Draws over a window (follow: the drawing follows it, as over a render);
  // 1008 for a null window.
  virtual int setApplicationWindow(const WindowId& id, bool follow) = 0;
  virtual int setZoomMode(bool zoom) = 0;
  // Draws over a whole screen; 1008 for a screen index of -1.
  virtual int setDesktop(const DesktopId& id) = 0;
  // Exactly one supported tool bit, else 1008.
  virtual int setCurrentType(AnnotationToolType tool) = 0;
  // 1 to 1000, else 1008.
  virtual int setLineWidth(int width) = 0;
  virtual int setLineArrow(LineArrowType arrow) = 0;
  virtual int setLineColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) = 0;
  virtual int setFillColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) = 0;
  // The own last shape goes (undo) or comes back (redo); when the drawing
  // took it and another user's screen is annotated, that user is told. The
  // drawing's code otherwise (nothing is sent).
  virtual int undo() = 0;
  virtual int redo() = 0;
  virtual int save() = 0;
  // Not offered: 1004.
  virtual int clear(int reserved) = 0;
  virtual std::string getAnnotationId() = 0;
  virtual void setAnnotationId(const std::string& annotationId) = 0;
  virtual std::string getDstUserId() = 0;
  virtual void setDstUserId(const std::string& userId) = 0;
  // The annotated screen is the own user's (so nothing is sent).
  virtual bool isDstSelf() = 0;
  // The size of the annotated picture; ignored for the own screen.
  virtual void setAnnotationSize(int width, int height) = 0;
  // Draws over the render (another user's shared screen): the render learns
  // this module, and the drawing binds to the render's window at its size.
  // Null detaches the render attached now; a second render replaces the first.
  virtual void setVideoRender(IVideoRender* render) = 0;
  virtual int getMessageWindowId(WindowId& id) = 0;
  virtual int getDisplayWindowId(WindowId& id) = 0;
  // Null without a drawing component.
  virtual IToolbar* getToolbar() = 0;
};

}  // namespace zmt
}  // namespace qorin
