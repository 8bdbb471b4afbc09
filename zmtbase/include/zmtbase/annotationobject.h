#pragma once
// For applications: the objects of the annotation drawing.
//
// The drawn objects of the annotation drawing, one class per payload kind,
// with their copies to and from the room_pdu annotation messages.
#include <string>
#include <vector>

#include "zmtbase/geometry.h"
#include "zmtcoretypes.h"

namespace room_pdu {
class AnnotationObject;
class Annotation2Point;
class AnnotationMultiPoint;
class AnnotationList;
}  // namespace room_pdu

namespace rtcimp {

using qorin::zmt::AnnotationToolType;
using qorin::zmt::LineArrowType;

class AnnotationObject {
 public:
  // A new object for one tool bit: the mouse a plain object, the two-point
  // tools an Annotation2PointObject, polyline and polygon an
  // AnnotationMultiPointObject, the erasers an AnnotationEraserObject. Null for
  // 0, several bits or a bit that names no tool. The caller deletes it.
  static AnnotationObject* Create(AnnotationToolType tool);
  // Tool bit 2^(n-1) <-> wire type n for n in 1..14; anything else maps to 0.
  static int ToolTypeToWire(AnnotationToolType tool);
  static AnnotationToolType WireToToolType(int wireType);

  explicit AnnotationObject(AnnotationToolType tool);
  AnnotationObject(const AnnotationObject&) = default;
  AnnotationObject& operator=(const AnnotationObject&) = default;
  virtual ~AnnotationObject() = default;

  virtual void SetLineWidth(int width) { m_lineWidth = width; }
  virtual void SetLineColor(tagColor color) { m_lineColor = color; }
  virtual void SetFillColor(tagColor color) { m_fillColor = color; }
  virtual void SetLineArrow(const LineArrowType& arrow) { m_lineArrow = arrow; }
  virtual void SetEnable(bool enable) { m_enabled = enable; }
  virtual void SetDisplayRect(const tagRect& rect) { m_displayRect = rect; }
  virtual void SetAnnotationRect(const tagRect& rect) { m_annotationRect = rect; }
  virtual void SetZoomMode(bool zoom) { m_zoomMode = zoom; }
  virtual bool IsEnable() const { return m_enabled; }
  virtual bool Is(AnnotationToolType tool) const { return m_toolType == tool; }
  virtual AnnotationToolType ToolType() const { return m_toolType; }

  // The common part. Reading keeps the object's own tool; the type on the
  // wire is the one the object was made for.
  virtual void CopyDataFrom(const room_pdu::AnnotationObject& msg);
  virtual void CopyDataTo(room_pdu::AnnotationObject* msg) const;
  // The payloads; false (and nothing done) when the object carries another kind.
  virtual bool CopyDataFrom(const room_pdu::Annotation2Point& /*msg*/) { return false; }
  virtual bool CopyDataTo(room_pdu::Annotation2Point* /*msg*/) const { return false; }
  virtual bool CopyDataFrom(const room_pdu::AnnotationMultiPoint& /*msg*/) { return false; }
  virtual bool CopyDataTo(room_pdu::AnnotationMultiPoint* /*msg*/) const { return false; }
  virtual bool CopyDataFrom(const room_pdu::AnnotationList& /*msg*/) { return false; }
  virtual bool CopyDataTo(room_pdu::AnnotationList* /*msg*/) const { return false; }
  // A copy of the same class; the caller deletes it.
  virtual AnnotationObject* Clone() const { return new AnnotationObject(*this); }

  void SetUserId(const std::string& id) { m_userId = id; }
  void SetAnnotationId(const std::string& id) { m_annotationId = id; }
  void SetObjectId(const std::string& id) { m_objectId = id; }
  void SetOwnerNodeId(int nodeId) { m_ownerNodeId = nodeId; }
  std::string GetUserId() const { return m_userId; }
  std::string GetAnnotationId() const { return m_annotationId; }
  std::string GetObjectId() const { return m_objectId; }
  int GetOwnerNodeId() const { return m_ownerNodeId; }
  tagColor GetLineColor() const { return m_lineColor; }
  tagColor GetFillColor() const { return m_fillColor; }
  int GetLineWidth() const { return m_lineWidth; }
  LineArrowType GetLineArrow() const { return m_lineArrow; }
  bool IsZoomMode() const { return m_zoomMode; }
  const tagRect& GetDisplayRect() const { return m_displayRect; }
  const tagRect& GetAnnotationRect() const { return m_annotationRect; }

 private:
  AnnotationToolType m_toolType;
  LineArrowType m_lineArrow = qorin::zmt::lat_none;
  bool m_enabled = true;
  bool m_zoomMode = false;
  int m_lineWidth = 1;
  tagColor m_lineColor;
  tagColor m_fillColor;
  int m_ownerNodeId = 0;
  tagRect m_displayRect;
  tagRect m_annotationRect;
  std::string m_objectId;
  std::string m_annotationId;
  std::string m_userId;
};

// Line, rectangle, ellipse, rhomb, arrow, success, failure and the highlights:
// two points.
class Annotation2PointObject : public AnnotationObject {
 public:
  explicit Annotation2PointObject(AnnotationToolType tool) : AnnotationObject(tool) {}
  void SetPoints(const tagPoint& start, const tagPoint& end) {
    m_start = start;
    m_end = end;
  }
  const tagPoint& GetStart() const { return m_start; }
  const tagPoint& GetEnd() const { return m_end; }

  using AnnotationObject::CopyDataFrom;
  using AnnotationObject::CopyDataTo;
  bool CopyDataFrom(const room_pdu::Annotation2Point& msg) override;
  bool CopyDataTo(room_pdu::Annotation2Point* msg) const override;
  AnnotationObject* Clone() const override { return new Annotation2PointObject(*this); }

 private:
  tagPoint m_start;
  tagPoint m_end;
};

// Polyline and polygon: a point list.
class AnnotationMultiPointObject : public AnnotationObject {
 public:
  explicit AnnotationMultiPointObject(AnnotationToolType tool) : AnnotationObject(tool) {}
  void AddPoint(const tagPoint& p) { m_points.push_back(p); }
  void SetPoints(const std::vector<tagPoint>& points) { m_points = points; }
  const std::vector<tagPoint>& GetPoints() const { return m_points; }

  using AnnotationObject::CopyDataFrom;
  using AnnotationObject::CopyDataTo;
  bool CopyDataFrom(const room_pdu::AnnotationMultiPoint& msg) override;
  bool CopyDataTo(room_pdu::AnnotationMultiPoint* msg) const override;
  AnnotationObject* Clone() const override { return new AnnotationMultiPointObject(*this); }

 private:
  std::vector<tagPoint> m_points;
};

// The erasers: the ids of the objects they erased.
class AnnotationEraserObject : public AnnotationObject {
 public:
  explicit AnnotationEraserObject(AnnotationToolType tool) : AnnotationObject(tool) {}
  void AddEraserId(const std::string& objectId) { m_eraserIds.push_back(objectId); }
  void SetEraserIds(const std::vector<std::string>& ids) { m_eraserIds = ids; }
  const std::vector<std::string>& GetEraserIds() const { return m_eraserIds; }

  using AnnotationObject::CopyDataFrom;
  using AnnotationObject::CopyDataTo;
  bool CopyDataFrom(const room_pdu::AnnotationList& msg) override;
  bool CopyDataTo(room_pdu::AnnotationList* msg) const override;
  AnnotationObject* Clone() const override { return new AnnotationEraserObject(*this); }

 private:
  std::vector<std::string> m_eraserIds;
};

}  // namespace rtcimp
