#pragma once
// The annotation module: one drawing component of the base library behind
// IMAnnotation. Shapes the local user finishes are stamped (author,
// annotation id, a new object id) and, when another user's screen is
// annotated, sent to that user's node as ANNOTATION_MSG; received shapes,
// undos and redos go to the drawing.
//
// Threads: public operations on the application's thread; onMessage on the
// room's work thread; onAnnotationObject on the thread that finishes a shape;
// onDestroy on the thread where the attached render dies. The ids are
// guarded by m_idsLock, the attached render by m_renderLock (taken by
// onDestroy too, so the render is never used once its death began).
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "imannotation.h"
#include "ivideorender.h"
#include "zmtbase/annotationcapture.h"
#include "zmtcommon/roommoduleinternal.h"

namespace room_pdu {
class AnnotationMsgInternal;
}

namespace rtcimp {

using qorin::zmt::DestroyNotify;
using qorin::zmt::IMAnnotation;
using qorin::zmt::IToolbar;
using qorin::zmt::IVideoRender;

// The tool bit of wire type n (1..14) is 2^(n-1); anything else maps to 0.
int AnnotationToolTypeToWire(AnnotationToolType tool);
AnnotationToolType WireToAnnotationToolType(int wireType);

class AnnotationImp : public AnnotationCapture::Listener,
                      public DestroyNotify::IListener,
                      public RoomModuleInternal<IMAnnotation>,
                      public std::enable_shared_from_this<AnnotationImp> {
 public:
  // Wire types of an undo and a redo.
  static constexpr int kWireUndo = 15;
  static constexpr int kWireRedo = 16;

  // flag goes to the drawing component unchanged.
  explicit AnnotationImp(bool flag = true);
  ~AnnotationImp() override;

  // ANNOTATION_MSG from the screen module, on the work thread. A message is
  // taken only when it parses, the drawing is started, its inner annotation
  // id is this module's and its inner destination is the own node; the
  // author is the user of the packet's source node, stamped on the shape
  // with that node as owner.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;

  // The drawing component (null when none could be made).
  AnnotationCapture* annotationCapture() const { return m_capture.get(); }
  // Runs (on the dying render's thread) once the attached render died and
  // was let go; the screen module frees the objects it made for renders so.
  void setRenderGoneHandler(std::function<void()> handler);
  IVideoRender* attachedRender();

  // ---- IMAnnotation ----
  int start() override;
  int stop() override;
  int setApplicationWindow(const WindowId& id, bool follow) override;
  int setZoomMode(bool zoom) override;
  int setDesktop(const DesktopId& id) override;
  int setCurrentType(AnnotationToolType tool) override;
  int setLineWidth(int width) override;
  int setLineArrow(LineArrowType arrow) override;
  int setLineColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) override;
  int setFillColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) override;
  int undo() override;
  int redo() override;
  int save() override;
  int clear(int reserved) override;
  std::string getAnnotationId() override;
  void setAnnotationId(const std::string& annotationId) override;
  std::string getDstUserId() override;
  void setDstUserId(const std::string& userId) override;
  bool isDstSelf() override;
  void setAnnotationSize(int width, int height) override;
  void setVideoRender(IVideoRender* render) override;
  int getMessageWindowId(WindowId& id) override;
  int getDisplayWindowId(WindowId& id) override;
  IToolbar* getToolbar() override;

  // ---- AnnotationCapture::Listener (isDstSelf above) ----
  void onAnnotationObject(AnnotationObject* object) override;
  std::string getUserName(const std::string& userId) override;
  std::string getSelfUserName() override;

  // ---- DestroyNotify::IListener ----
  void onDestroy(DestroyNotify* object) override;

 private:
  // 0 with a drawing component; else the null line and 1005.
  int checkCapture(const char* operation) const;
  // The inner message addressed to the annotated user's node.
  void fillInner(int wireType, room_pdu::AnnotationMsgInternal* inner);
  void sendWrapped(int wireType, const room_pdu::AnnotationMsgInternal& inner);
  // Lets go of the attached render (under m_renderLock).
  void detachRenderLocked();
  void handleShape(int wireType, const std::string& payload, int src, const std::string& author);

  std::unique_ptr<AnnotationCapture> m_capture;
  std::mutex m_idsLock;
  std::string m_annotationId;  // guarded by m_idsLock
  std::string m_dstUserId;     // guarded by m_idsLock
  std::mutex m_renderLock;
  IVideoRender* m_attachedRender = nullptr;  // guarded by m_renderLock
  std::function<void()> m_renderGone;        // guarded by m_renderLock
};

}  // namespace rtcimp
