/*
 * Connects a local drawing component with the room, so that one user can draw on another user's
 * screen. A finished shape comes in through onAnnotationObject, is stamped, packed into two nested
 * messages and sent to the annotated user's node; onMessage unpacks the same nesting there and
 * passes the shape, undo or redo to that side's component. When the annotated user is the local
 * one, nothing is sent. Operations go through checkCapture first, because the component can be
 * missing. The attached render has a lock of its own, since it can die on another thread.
 */
#include "annotation/annotationimp.h"

#include "room_cmd.pb.h"
#include "zmtbase/annotationobject.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtcrypto.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace qorin {
namespace zmt {

// The result is a bare pointer the caller must take over. onDestroy can keep the module alive
// through a call only once a shared_ptr owns it.
IMAnnotation* IMAnnotation::create(bool flag) { return new rtcimp::AnnotationImp(flag); }

bool IMAnnotation::isSupported(AnnotationToolType tool) { return rtcimp::AnnotationCapture::isSupported(tool); }

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

using namespace qorin::zmt;

// __FUNCTION__ expands where the macro is used, so each line names the method that logs it.
#define ANN_LOG(sev) ZMT_LOG(sev) << "rtcimp::AnnotationImp::" << __FUNCTION__ << ": "

int AnnotationToolTypeToWire(AnnotationToolType tool) { return AnnotationObject::ToolTypeToWire(tool); }

AnnotationToolType WireToAnnotationToolType(int wireType) { return AnnotationObject::WireToToolType(wireType); }

namespace {

// Says which message holds a shape's geometry: Annotation2Point, AnnotationMultiPoint or
// AnnotationList. Sender and receiver must choose the same kind for a tool, so a new tool has to
// be added to both payloadOf overloads.
enum class Payload { none, twoPoint, multiPoint, idList };

// The payload kind of a tool on the wire; none for the mouse, the polygon and
// anything that is not one tool.
Payload payloadOf(AnnotationToolType tool) {
  switch (tool) {
    case att_line:
    case att_rectangle:
    case att_ellipse:
    case att_rhomb:
    case att_arrow:
    case att_success:
    case att_failure:
    case att_hlight_point:
    case att_hlight_texttag:
      return Payload::twoPoint;
    case att_polyline:
      return Payload::multiPoint;
    case att_eraser_line:
    case att_eraser_rectangle:
      return Payload::idList;
    default:
      return Payload::none;
  }
}

// The payload kind of a finished object, asked tool by tool in the order the
// wire format lists them.
Payload payloadOf(const AnnotationObject& object) {
  if (object.Is(att_mouse)) return Payload::none;
  for (AnnotationToolType t : {att_line, att_rectangle, att_ellipse, att_rhomb, att_arrow, att_success, att_failure,
                               att_hlight_point, att_hlight_texttag})
    if (object.Is(t)) return Payload::twoPoint;
  if (object.Is(att_polyline)) return Payload::multiPoint;
  if (object.Is(att_eraser_line) || object.Is(att_eraser_rectangle)) return Payload::idList;
  return Payload::none;
}

}  // namespace

// m_capture is the first member, so create() gets this before the mutexes and ids below it in the
// class are constructed. It must not call back into methods that use them.
AnnotationImp::AnnotationImp(bool flag) : m_capture(AnnotationCapture::create(this, flag)) {
  ANN_LOG(rtcbase::LS_INFO) << "flag=" << flag << ",capture=" << static_cast<void*>(m_capture.get())
                            << " this=" << this;
  if (m_capture) m_capture->setListener(this);
}

// The order matters. The render is detached first, so it no longer points at this module or
// notifies it. The listener is then cleared before the component is destroyed, so its teardown
// cannot call back into a module that is going away. The base is shut down last.
AnnotationImp::~AnnotationImp() {
  ANN_LOG(rtcbase::LS_INFO) << "this=" << this;
  {
    std::lock_guard<std::mutex> g(m_renderLock);
    detachRenderLocked();
    m_renderGone = nullptr;
  }
  if (m_capture) m_capture->setListener(nullptr);
  m_capture.reset();
  RoomModuleInternal<IMAnnotation>::uninit();
}

// Takes the operation's name as an argument because __FUNCTION__ in here would name checkCapture
// itself.
int AnnotationImp::checkCapture(const char* operation) const {
  if (m_capture) return kOk;
  ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::AnnotationImp::" << operation << ": annotation_capture_"
                             << " is null." << " this=" << this;
  return kNullPointer;
}

// ---------------------------------------------------------------- operations

int AnnotationImp::start() {
  // kOk is 0, so the condition holds only for an error, which is returned at once. The other
  // operations use the same guard.
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  m_capture->start();
  // Every start resets the style, so choices made before it do not survive: a line tool, opaque
  // red, 2 wide, without arrows. The fill has alpha 0 and is therefore fully transparent.
  setCurrentType(att_line);
  setLineColor(255, 0, 0, 255);
  setFillColor(255, 0, 0, 0);
  setLineWidth(2);
  setLineArrow(lat_none);
  return kOk;
}

int AnnotationImp::stop() {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->stop();
}

int AnnotationImp::setApplicationWindow(const WindowId& id, bool follow) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  // An invalid window id is refused here and does not reach the component.
  ZMT_FAIL_IF(!id.IsValid(), kIllegalArgument);
  return m_capture->setApplicationWindow(id, follow);
}

int AnnotationImp::setZoomMode(bool zoom) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->setZoomMode(zoom);
}

int AnnotationImp::setDesktop(const DesktopId& id) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  ZMT_FAIL_IF(!id.IsValid(), kIllegalArgument);
  return m_capture->setDesktop(id);
}

int AnnotationImp::setCurrentType(AnnotationToolType tool) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  // Tools are single bits, so a value could combine several; only one may be current.
  ZMT_RETURN_IF_FAILED(InputAnnotationToolArgValid_OnlyOne(tool));
  return m_capture->setCurrentType(tool);
}

int AnnotationImp::setLineWidth(int width) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  ZMT_RETURN_IF_FAILED(InputValueRange(width, 1, 1000));
  return m_capture->setLineWidth(width);
}

int AnnotationImp::setLineArrow(LineArrowType arrow) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->setLineArrow(arrow);
}

int AnnotationImp::setLineColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->setLineColor(red, green, blue, alpha);
}

int AnnotationImp::setFillColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->setFillColor(red, green, blue, alpha);
}

// The local drawing goes first, and the other side is told only if that succeeded, so both drop
// the same step. Nothing is sent when the user annotates the own screen or has no user id yet. The
// caller gets the local result; a failed send shows only in the log.
int AnnotationImp::undo() {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  const int rv = m_capture->undo();
  if (rv == kOk && !isDstSelf() && !getSelfUserId().empty()) {
    room_pdu::AnnotationMsgInternal inner;
    fillInner(kWireUndo, &inner);
    sendWrapped(kWireUndo, inner);
  }
  return rv;
}

// Mirrors undo(), with wire type 16 in place of 15.
int AnnotationImp::redo() {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  const int rv = m_capture->redo();
  if (rv == kOk && !isDstSelf() && !getSelfUserId().empty()) {
    room_pdu::AnnotationMsgInternal inner;
    fillInner(kWireRedo, &inner);
    sendWrapped(kWireRedo, inner);
  }
  return rv;
}

int AnnotationImp::save() {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->save();
}

// Reports kNotImplemented when there is a component and the null error otherwise; the drawing is
// left as it is.
int AnnotationImp::clear(int) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return kNotImplemented;
}

std::string AnnotationImp::getAnnotationId() {
  std::lock_guard<std::mutex> g(m_idsLock);
  return m_annotationId;
}

void AnnotationImp::setAnnotationId(const std::string& annotationId) {
  std::lock_guard<std::mutex> g(m_idsLock);
  m_annotationId = annotationId;
}

std::string AnnotationImp::getDstUserId() {
  std::lock_guard<std::mutex> g(m_idsLock);
  return m_dstUserId;
}

void AnnotationImp::setDstUserId(const std::string& userId) {
  std::lock_guard<std::mutex> g(m_idsLock);
  m_dstUserId = userId;
}

// Two empty ids are equal too, so before either is set the target counts as the own screen and
// nothing goes out. getDstUserId() takes m_idsLock, which is not recursive, so this must not be
// called with that lock held.
bool AnnotationImp::isDstSelf() { return getDstUserId() == getSelfUserId(); }

// On the own screen the size is ignored. That test comes first, so a missing component is not
// logged in that case.
void AnnotationImp::setAnnotationSize(int width, int height) {
  if (isDstSelf() || checkCapture(__FUNCTION__) != kOk) return;
  m_capture->setAnnotationSize(width, height);
}

int AnnotationImp::getMessageWindowId(WindowId& id) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->getMessageWindowId(id);
}

int AnnotationImp::getDisplayWindowId(WindowId& id) {
  if (int rv = checkCapture(__FUNCTION__)) return rv;
  return m_capture->getDisplayWindowId(id);
}

IToolbar* AnnotationImp::getToolbar() { return m_capture ? m_capture->getToolbar() : nullptr; }

// ------------------------------------------------------------------- renders

void AnnotationImp::detachRenderLocked() {
  // The caller holds m_renderLock. The render must still be alive here, as two calls are made on
  // it; onDestroy therefore clears the pointer itself instead of using this method.
  if (!m_attachedRender) return;
  m_attachedRender->SetAnnotation(nullptr);
  m_attachedRender->RemoveDestroyNotify(this);
  m_attachedRender = nullptr;
}

void AnnotationImp::setVideoRender(IVideoRender* render) {
  ANN_LOG(rtcbase::LS_INFO) << "render=" << static_cast<void*>(render) << " this=" << this;
  WindowId window;
  int windowResult = 0;
  int width = 0;
  int height = 0;
  {
    std::lock_guard<std::mutex> g(m_renderLock);
    // Passing the same render again skips the detach and reads its window and size anew. Passing
    // null only detaches.
    if (m_attachedRender != render) detachRenderLocked();
    if (!render) return;
    m_attachedRender = render;
    render->SetAnnotation(this);
    render->AddDestroyNotify(this);
    windowResult = render->GetWindowId(window);
    render->GetSize(width, height);
  }
  // The component is called after m_renderLock is released, using the copied window and size, so a
  // render dying meanwhile does not have to wait in onDestroy for the component.
  if (windowResult != 0) {
    ANN_LOG(rtcbase::LS_ERROR) << "Function \"GetWindowId\" of render is not implemented ." << " this=" << this;
  } else {
    setApplicationWindow(window, true);
  }
  setAnnotationSize(width, height);
}

IVideoRender* AnnotationImp::attachedRender() {
  std::lock_guard<std::mutex> g(m_renderLock);
  return m_attachedRender;
}

void AnnotationImp::setRenderGoneHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> g(m_renderLock);
  m_renderGone = std::move(handler);
}

void AnnotationImp::onDestroy(DestroyNotify* object) {
  // The handler may free this module: keep it alive until the call ends.
  std::shared_ptr<AnnotationImp> self = weak_from_this().lock();
  // Declared after self, so the copied handler is destroyed before the last reference to the
  // module can go.
  std::function<void()> gone;
  {
    std::lock_guard<std::mutex> g(m_renderLock);
    // Both sides are compared as DestroyNotify, because the base part of a render may have a
    // different address from the render itself. A notice from a render that was already replaced
    // is ignored.
    if (!m_attachedRender || static_cast<DestroyNotify*>(m_attachedRender) != object) return;
    m_attachedRender = nullptr;
    gone = m_renderGone;
  }
  ANN_LOG(rtcbase::LS_INFO) << "the attached render died" << " this=" << this;
  // Runs without m_renderLock, so the handler may call attachedRender() or setRenderGoneHandler()
  // without deadlocking.
  if (gone) gone();
}

// ------------------------------------------------------------------- sending

void AnnotationImp::fillInner(int wireType, room_pdu::AnnotationMsgInternal* inner) {
  // The target's node is looked up from its user id for each message. sendWrapped reads it back
  // from here as the packet's destination, so the inner and outer addresses agree.
  inner->set_msg_type(static_cast<uint32_t>(wireType));
  inner->set_dstnodeid(getNodeId(getDstUserId()));
  inner->set_srcnodeid(getSelfNodeId());
  inner->set_annotationid(getAnnotationId());
}

// The wire type is written to both layers, but onMessage decides by the inner one. A send error
// goes no further than the verbose log.
void AnnotationImp::sendWrapped(int wireType, const room_pdu::AnnotationMsgInternal& inner) {
  room_pdu::AnnotationMsg outer;
  outer.set_msg_type(static_cast<uint32_t>(wireType));
  outer.set_annotation(inner.SerializeAsString());
  const int rv = sendData(room_pdu::ANNOTATION_MSG, 0, getSelfNodeId(), inner.dstnodeid(), outer.SerializeAsString());
  ANN_LOG(rtcbase::LS_VERBOSE) << "type=" << wireType << ",dst=" << inner.dstnodeid() << ",rv=" << rv
                               << " this=" << this;
}

// Stamping comes before the isDstSelf() test, so shapes on the own screen carry author and ids as
// well. Without an own user id the object stays unstamped and unsent. The object is only borrowed:
// it is neither stored nor freed here.
void AnnotationImp::onAnnotationObject(AnnotationObject* object) {
  if (!object) return;
  const std::string self = getSelfUserId();
  if (self.empty()) return;
  object->SetUserId(self);
  object->SetAnnotationId(getAnnotationId());
  object->SetObjectId(rtcbase::GenerateGUID());
  if (isDstSelf()) return;

  const int wireType = AnnotationToolTypeToWire(object->ToolType());
  room_pdu::AnnotationMsgInternal inner;
  fillInner(wireType, &inner);
  // The receiver picks its parser from the wire type alone, so the message filled here has to be
  // the one handleShape expects for that type.
  switch (payloadOf(*object)) {
    case Payload::twoPoint: {
      room_pdu::Annotation2Point payload;
      object->CopyDataTo(&payload);
      inner.set_annotation(payload.SerializeAsString());
      break;
    }
    case Payload::multiPoint: {
      room_pdu::AnnotationMultiPoint payload;
      object->CopyDataTo(&payload);
      inner.set_annotation(payload.SerializeAsString());
      break;
    }
    case Payload::idList: {
      room_pdu::AnnotationList payload;
      object->CopyDataTo(&payload);
      inner.set_annotation(payload.SerializeAsString());
      break;
    }
    case Payload::none:
      return;  // the mouse and the polygon stay local
  }
  sendWrapped(wireType, inner);
}

// The qualified name calls the room module's version; an unqualified call would come straight back
// to this override.
std::string AnnotationImp::getUserName(const std::string& userId) {
  return RoomModuleInternal<IMAnnotation>::getUserName(userId);
}

std::string AnnotationImp::getSelfUserName() { return RoomModuleInternal<IMAnnotation>::getSelfUserName(); }

// ----------------------------------------------------------------- receiving

void AnnotationImp::onMessage(int, int, int src, int, const std::string& body) {
  // Parsing comes first because the later checks read the inner message. A message that arrives
  // while the drawing is not started is dropped without a log line, unlike the other refusals.
  room_pdu::AnnotationMsg outer;
  room_pdu::AnnotationMsgInternal inner;
  if (!outer.ParseFromString(body) || !inner.ParseFromString(outer.annotation())) {
    ANN_LOG(rtcbase::LS_WARNING) << "malformed annotation message dropped, src=" << src << ",size=" << body.size()
                                 << " this=" << this;
    return;
  }
  if (!m_capture || !m_capture->isStarted()) return;
  const std::string annotationId = getAnnotationId();
  const int self = getSelfNodeId();
  // The presence test matters because a missing destination would otherwise read as the field's
  // default value and be compared as if it had been sent.
  if (inner.annotationid() != annotationId || !inner.has_dstnodeid() || inner.dstnodeid() != self) {
    ANN_LOG(rtcbase::LS_WARNING) << "annotation message for another drawing dropped: annotationId="
                                 << inner.annotationid() << ",dstNodeId=" << inner.dstnodeid() << ",src=" << src
                                 << " (own " << annotationId << "," << self << ")" << " this=" << this;
    return;
  }
  // The author comes from the packet's source node; the srcnodeid inside the message is not
  // consulted.
  const std::string author = getUserIdByNodeId(src);
  if (author.empty()) {
    ANN_LOG(rtcbase::LS_WARNING) << "annotation message from unknown node " << src << " dropped" << " this=" << this;
    return;
  }
  const int wireType = static_cast<int>(inner.msg_type());
  // 15 and 16 lie outside the tool range 1 to 14 and would map to no tool, so they are handled
  // before handleShape. Both act on the sender's own steps, hence the author argument.
  if (wireType == kWireUndo) {
    m_capture->otherUndo(author);
  } else if (wireType == kWireRedo) {
    m_capture->otherRedo(author);
  } else {
    handleShape(wireType, inner.annotation(), src, author);
  }
}

void AnnotationImp::handleShape(int wireType, const std::string& payload, int src, const std::string& author) {
  // Wire type 3, for example, becomes tool bit 4, and that bit selects both the object's class and
  // the payload parser. A type for which no object can be made is dropped silently.
  const AnnotationToolType tool = WireToAnnotationToolType(wireType);
  std::unique_ptr<AnnotationObject> object(AnnotationObject::Create(tool));
  if (!object) return;
  bool read = false;
  switch (payloadOf(tool)) {
    case Payload::twoPoint: {
      room_pdu::Annotation2Point p;
      // CopyDataFrom runs only after a successful parse, and either one failing leaves read false.
      // The unique_ptr then frees the half-filled object on return.
      read = p.ParseFromString(payload) && object->CopyDataFrom(p);
      break;
    }
    case Payload::multiPoint: {
      room_pdu::AnnotationMultiPoint p;
      read = p.ParseFromString(payload) && object->CopyDataFrom(p);
      break;
    }
    case Payload::idList: {
      room_pdu::AnnotationList p;
      read = p.ParseFromString(payload) && object->CopyDataFrom(p);
      break;
    }
    case Payload::none:
      return;  // the mouse and the polygon are never sent
  }
  if (!read) {
    ANN_LOG(rtcbase::LS_WARNING) << "malformed annotation payload of type " << wireType << " dropped, src=" << src
                                 << " this=" << this;
    return;
  }
  // Set after the payload was copied in, so author and owner node stand whatever the payload
  // carried.
  object->SetUserId(author);
  object->SetOwnerNodeId(src);
  // release() ends the ownership here, so the object must be complete by now and must not be
  // touched afterwards.
  m_capture->addOthersAnnotationObject(object.release());
}

}  // namespace rtcimp
