/*
 * Turns annotation shapes into room_pdu protobuf messages and back, and creates the object class
 * that suits a tool. Each derived copy method hands the shared fields to the base class through
 * the message's objectbase, then copies its own points or eraser ids. The tool type is written out
 * by the base copy but not read back, so a receiver first has to create the object with the right
 * tool, and only then fill it from the message.
 */
#include "zmtbase/annotationobject.h"

#include "room_cmd.pb.h"

namespace rtcimp {

using qorin::zmt::att_arrow;
using qorin::zmt::att_ellipse;
using qorin::zmt::att_eraser_line;
using qorin::zmt::att_eraser_rectangle;
using qorin::zmt::att_failure;
using qorin::zmt::att_hlight_point;
using qorin::zmt::att_hlight_texttag;
using qorin::zmt::att_line;
using qorin::zmt::att_mouse;
using qorin::zmt::att_none;
using qorin::zmt::att_polygon;
using qorin::zmt::att_polyline;
using qorin::zmt::att_rectangle;
using qorin::zmt::att_rhomb;
using qorin::zmt::att_success;

namespace {

void colorToPdu(const tagColor& c, room_pdu::color* out) {
  out->set_a(c.a);
  out->set_r(c.r);
  out->set_g(c.g);
  out->set_b(c.b);
}

// Keeps the low eight bits of each channel and does not clamp, so a value of 300 becomes 44.
tagColor colorFromPdu(const room_pdu::color& c) {
  tagColor out;
  out.a = static_cast<uint8_t>(c.a() & 0xFF);
  out.r = static_cast<uint8_t>(c.r() & 0xFF);
  out.g = static_cast<uint8_t>(c.g() & 0xFF);
  out.b = static_cast<uint8_t>(c.b() & 0xFF);
  return out;
}

void pointToPdu(const tagPoint& p, room_pdu::Point* out) {
  out->set_x(p.x);
  out->set_y(p.y);
}

tagPoint pointFromPdu(const room_pdu::Point& p) { return tagPoint(p.x(), p.y()); }

}  // namespace

AnnotationObject::AnnotationObject(AnnotationToolType tool) : m_toolType(tool) {}

// Tools are single-bit values and the wire number is the bit's position plus one: 8, which is 1 <<
// 3, gives 4. Zero or a combination of bits equals no single power of two and gives 0.
int AnnotationObject::ToolTypeToWire(AnnotationToolType tool) {
  const unsigned int t = tool;
  for (int n = 1; n <= 14; ++n)
    if (t == (1u << (n - 1))) return n;
  return 0;
}

AnnotationToolType AnnotationObject::WireToToolType(int wireType) {
  // The range check has to come before the shift, since a wire number of 0 would shift by -1,
  // which is undefined. Create returns null for the att_none given here.
  if (wireType < 1 || wireType > 14) return att_none;
  return static_cast<AnnotationToolType>(1u << (wireType - 1));
}

// The class follows from the data a tool carries: nothing extra, two points, a list of points, or
// ids to erase. The caller owns the returned object and must expect null for a tool not listed.
AnnotationObject* AnnotationObject::Create(AnnotationToolType tool) {
  switch (tool) {
    case att_mouse:
      return new AnnotationObject(tool);
    case att_line:
    case att_rectangle:
    case att_ellipse:
    case att_hlight_point:
    case att_hlight_texttag:
    case att_rhomb:
    case att_arrow:
    case att_success:
    case att_failure:
      return new Annotation2PointObject(tool);
    case att_polyline:
    case att_polygon:
      return new AnnotationMultiPointObject(tool);
    case att_eraser_line:
    case att_eraser_rectangle:
      return new AnnotationEraserObject(tool);
    default:
      return nullptr;
  }
}

void AnnotationObject::CopyDataTo(room_pdu::AnnotationObject* msg) const {
  if (!msg) return;
  msg->set_objectid(m_objectId);
  msg->set_annotationid(m_annotationId);
  msg->set_ownernodeid(m_ownerNodeId);
  msg->set_owneruserid(m_userId);
  const int wire = ToolTypeToWire(m_toolType);
  // A number the protobuf enum does not declare is sent as the mouse tool, so the cast only sees
  // declared values. The arrow below falls back to none in the same way.
  msg->set_type(room_pdu::AnnotationType_IsValid(wire) ? static_cast<room_pdu::AnnotationType>(wire)
                                                       : room_pdu::annotation_tool_mouse);
  msg->set_arrow(room_pdu::LineArrow_IsValid(m_lineArrow) ? static_cast<room_pdu::LineArrow>(m_lineArrow)
                                                          : room_pdu::none);
  msg->set_linewidth(m_lineWidth);
  colorToPdu(m_lineColor, msg->mutable_linecolor());
  colorToPdu(m_fillColor, msg->mutable_fillcolor());
  room_pdu::Rect* r = msg->mutable_objectrect();
  r->set_left(m_annotationRect.left);
  r->set_right(m_annotationRect.right);
  r->set_top(m_annotationRect.top);
  r->set_bottom(m_annotationRect.bottom);
}

// Leaves m_toolType as the constructor set it.
void AnnotationObject::CopyDataFrom(const room_pdu::AnnotationObject& msg) {
  m_objectId = msg.objectid();
  m_annotationId = msg.annotationid();
  m_ownerNodeId = msg.ownernodeid();
  m_userId = msg.owneruserid();
  m_lineArrow = static_cast<LineArrowType>(msg.arrow());
  m_lineWidth = msg.linewidth();
  m_lineColor = colorFromPdu(msg.linecolor());
  m_fillColor = colorFromPdu(msg.fillcolor());
  const room_pdu::Rect& r = msg.objectrect();
  // The arguments run left, top, right, bottom, while CopyDataTo sets right before top; keep the
  // two orders apart when editing.
  m_annotationRect = tagRect(r.left(), r.top(), r.right(), r.bottom());
}

bool Annotation2PointObject::CopyDataTo(room_pdu::Annotation2Point* msg) const {
  if (!msg) return false;
  // The qualified name selects the base version, which takes the nested message; the method of the
  // same name here hides it.
  AnnotationObject::CopyDataTo(msg->mutable_objectbase());
  pointToPdu(m_start, msg->mutable_start());
  pointToPdu(m_end, msg->mutable_end());
  return true;
}

bool Annotation2PointObject::CopyDataFrom(const room_pdu::Annotation2Point& msg) {
  AnnotationObject::CopyDataFrom(msg.objectbase());
  m_start = pointFromPdu(msg.start());
  m_end = pointFromPdu(msg.end());
  return true;
}

bool AnnotationMultiPointObject::CopyDataTo(room_pdu::AnnotationMultiPoint* msg) const {
  if (!msg) return false;
  AnnotationObject::CopyDataTo(msg->mutable_objectbase());
  // add_points appends, so without this a message used twice would still carry the earlier points.
  msg->clear_points();
  for (const tagPoint& p : m_points) pointToPdu(p, msg->add_points());
  return true;
}

bool AnnotationMultiPointObject::CopyDataFrom(const room_pdu::AnnotationMultiPoint& msg) {
  AnnotationObject::CopyDataFrom(msg.objectbase());
  // The received points replace the old ones; reserving first avoids regrowing the vector in the
  // loop.
  m_points.clear();
  m_points.reserve(msg.points_size());
  for (int i = 0; i < msg.points_size(); ++i) m_points.push_back(pointFromPdu(msg.points(i)));
  return true;
}

bool AnnotationEraserObject::CopyDataTo(room_pdu::AnnotationList* msg) const {
  if (!msg) return false;
  AnnotationObject::CopyDataTo(msg->mutable_objectbase());
  msg->clear_eraserids();
  for (const std::string& id : m_eraserIds) msg->add_eraserids(id);
  return true;
}

bool AnnotationEraserObject::CopyDataFrom(const room_pdu::AnnotationList& msg) {
  AnnotationObject::CopyDataFrom(msg.objectbase());
  // assign replaces the whole list, so filling the object twice does not pile up ids.
  m_eraserIds.assign(msg.eraserids().begin(), msg.eraserids().end());
  return true;
}

}  // namespace rtcimp
