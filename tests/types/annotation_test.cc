/*
 * Sends annotation objects through the protobuf payloads and back, and checks the mapping between
 * tool bits and wire numbers as well as the choice of capture backend. The round-trip tests share
 * one path: stamp fills the common fields, sendAndReceive turns the object into bytes and builds a
 * second object from them, and expectSameBase compares the two. Shape-specific data such as points
 * or eraser ids is compared by the test itself. The last test replaces the capture factory, a
 * setting that outlives the test, so it has to put the earlier one back before it ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "room_cmd.pb.h"
#include "zmtbase/annotationcapture.h"
#include "zmtbase/annotationdrawing.h"
#include "zmtbase/annotationhooks.h"
#include "zmtbase/annotationobject.h"

using namespace qorin::zmt;
using namespace rtcimp;

namespace {

// Sets every field the wire carries to a distinct value.
void stamp(AnnotationObject* o) {
  o->SetObjectId("obj-1");
  o->SetAnnotationId("ann-9");
  o->SetUserId("u42");
  o->SetOwnerNodeId(17);
  o->SetLineWidth(5);
  // The four channels differ, so a swap shows up. The order is red, green, blue, alpha:
  // CommonPartOnTheWire reads 255 back as r and 200 as a.
  o->SetLineColor(tagColor(255, 10, 20, 200));
  o->SetFillColor(tagColor(1, 2, 3, 4));
  LineArrowType arrow = lat_arrow2;
  o->SetLineArrow(arrow);
  // Order is left, top, right, bottom. The negative left edge shows whether the sign survives the
  // wire.
  o->SetAnnotationRect(tagRect(-3, 4, 300, 400));
}

// Compares only what stamp sets. Enable state, zoom mode and display rectangle are left out, so a
// test that cares about them checks them itself. The EXPECT form reports each differing field
// instead of stopping at the first.
void expectSameBase(const AnnotationObject& a, const AnnotationObject& b) {
  EXPECT_EQ(a.ToolType(), b.ToolType());
  EXPECT_EQ(a.GetObjectId(), b.GetObjectId());
  EXPECT_EQ(a.GetAnnotationId(), b.GetAnnotationId());
  EXPECT_EQ(a.GetUserId(), b.GetUserId());
  EXPECT_EQ(a.GetOwnerNodeId(), b.GetOwnerNodeId());
  EXPECT_EQ(a.GetLineWidth(), b.GetLineWidth());
  EXPECT_EQ(a.GetLineColor(), b.GetLineColor());
  EXPECT_EQ(a.GetFillColor(), b.GetFillColor());
  EXPECT_EQ(a.GetLineArrow(), b.GetLineArrow());
  EXPECT_EQ(a.GetAnnotationRect(), b.GetAnnotationRect());
}

// Writes the payload, sends it through serialisation and reads it into a new
// object made for the wire type, as a receiver does.
template <class Payload, class Shape>
std::unique_ptr<Shape> sendAndReceive(const Shape& original) {
  Payload out;
  EXPECT_TRUE(original.CopyDataTo(&out));
  EXPECT_TRUE(out.IsInitialized());
  std::string wire;
  EXPECT_TRUE(out.SerializeToString(&wire));
  Payload in;
  EXPECT_TRUE(in.ParseFromString(wire));
  // The class is chosen from the type number that arrived, not from the original object, so a
  // wrong number on the wire ends in a failed cast below.
  const AnnotationToolType tool = AnnotationObject::WireToToolType(in.objectbase().type());
  std::unique_ptr<AnnotationObject> made(AnnotationObject::Create(tool));
  EXPECT_NE(made, nullptr);
  auto* shape = dynamic_cast<Shape*>(made.get());
  EXPECT_NE(shape, nullptr);
  // A plain return is needed because the ASSERT macros work only in functions returning void.
  // Callers therefore check for null before they dereference. On this path made still owns the
  // object and deletes it.
  if (!shape) return nullptr;
  EXPECT_TRUE(shape->CopyDataFrom(in));
  // Ownership moves from the base pointer to the Shape pointer. Without the release both would
  // delete the same object.
  made.release();
  return std::unique_ptr<Shape>(shape);
}

TEST(AnnotationObject, TwoPointShapesRoundTrip) {
  for (AnnotationToolType tool : {att_line, att_rectangle, att_ellipse, att_hlight_point, att_hlight_texttag,
                                  att_rhomb, att_arrow, att_success, att_failure}) {
    Annotation2PointObject original(tool);
    stamp(&original);
    // Negative values and -40000, which does not fit a signed 16-bit integer, show that
    // coordinates are neither clipped nor stripped of their sign.
    original.SetPoints(tagPoint(-10, 20), tagPoint(30000, -40000));
    auto back = sendAndReceive<room_pdu::Annotation2Point>(original);
    // Stops before the null result is dereferenced, which also ends the loop for the remaining
    // tools; the printed tool tells which one failed.
    ASSERT_NE(back, nullptr) << tool;
    expectSameBase(original, *back);
    EXPECT_EQ(back->GetStart(), original.GetStart());
    EXPECT_EQ(back->GetEnd(), original.GetEnd());
  }
}

TEST(AnnotationObject, PolylineAndEraserRoundTrip) {
  AnnotationMultiPointObject line(att_polyline);
  stamp(&line);
  // y runs from -100 at i = 0 through 0 at i = 10 to 2301 at i = 49, so a lost or reordered point
  // makes the lists differ.
  for (int i = 0; i < 50; ++i) line.AddPoint(tagPoint(i, i * i - 100));
  auto backLine = sendAndReceive<room_pdu::AnnotationMultiPoint>(line);
  ASSERT_NE(backLine, nullptr);
  expectSameBase(line, *backLine);
  EXPECT_EQ(backLine->GetPoints(), line.GetPoints());

  AnnotationEraserObject eraser(att_eraser_rectangle);
  stamp(&eraser);
  // The empty id must arrive as an entry of its own, keeping the list at three.
  eraser.SetEraserIds({"obj-1", "obj-2", ""});
  auto backEraser = sendAndReceive<room_pdu::AnnotationList>(eraser);
  ASSERT_NE(backEraser, nullptr);
  expectSameBase(eraser, *backEraser);
  EXPECT_EQ(backEraser->GetEraserIds(), eraser.GetEraserIds());
}

// Reads the message fields directly, because a round trip cannot reveal two fields swapped in the
// same way by both the writer and the reader.
TEST(AnnotationObject, CommonPartOnTheWire) {
  Annotation2PointObject o(att_rectangle);
  stamp(&o);
  room_pdu::Annotation2Point msg;
  ASSERT_TRUE(o.CopyDataTo(&msg));
  const room_pdu::AnnotationObject& base = msg.objectbase();
  EXPECT_EQ(base.type(), room_pdu::annotation_tool_rectangle);
  EXPECT_EQ(base.arrow(), room_pdu::arrow2);
  EXPECT_EQ(base.owneruserid(), "u42");
  EXPECT_EQ(base.linecolor().a(), 200);
  EXPECT_EQ(base.linecolor().r(), 255);
  EXPECT_EQ(base.objectrect().left(), -3);
  EXPECT_EQ(base.objectrect().right(), 300);
  EXPECT_EQ(base.objectrect().top(), 4);
  EXPECT_EQ(base.objectrect().bottom(), 400);
}

TEST(AnnotationObject, WrongPayloadKindIsRefused) {
  Annotation2PointObject line(att_line);
  room_pdu::AnnotationList list;
  room_pdu::AnnotationMultiPoint multi;
  EXPECT_FALSE(line.CopyDataTo(&list));
  EXPECT_FALSE(line.CopyDataTo(&multi));
  // The refusal has to come before anything is written, so the rejected message still has no base
  // part.
  EXPECT_FALSE(list.has_objectbase());
  // A plain AnnotationObject has no payload of its own and refuses in both directions.
  AnnotationObject mouse(att_mouse);
  room_pdu::Annotation2Point two;
  EXPECT_FALSE(mouse.CopyDataTo(&two));
  EXPECT_FALSE(mouse.CopyDataFrom(two));
}

TEST(AnnotationObject, CreateAndWireMapping) {
  EXPECT_EQ(AnnotationObject::ToolTypeToWire(att_mouse), 1);
  EXPECT_EQ(AnnotationObject::ToolTypeToWire(att_failure), 14);
  // 0x4000 is a single bit but lies just above the supported mask 0x3FFF, while 0x3 below has two
  // bits set. Both map to 0, the same answer as for att_none.
  EXPECT_EQ(AnnotationObject::ToolTypeToWire(static_cast<AnnotationToolType>(0x4000)), 0);
  EXPECT_EQ(AnnotationObject::ToolTypeToWire(att_none), 0);
  EXPECT_EQ(AnnotationObject::ToolTypeToWire(static_cast<AnnotationToolType>(0x3)), 0);
  EXPECT_EQ(AnnotationObject::WireToToolType(14), att_failure);
  // Numbers outside 1 to 14, negative ones included, become att_none, for which Create returns
  // null.
  for (int w : {0, 15, 16, -1, 99}) EXPECT_EQ(AnnotationObject::WireToToolType(w), att_none) << w;
  for (int w = 1; w <= 14; ++w) {
    const AnnotationToolType tool = AnnotationObject::WireToToolType(w);
    EXPECT_EQ(AnnotationObject::ToolTypeToWire(tool), w);
    std::unique_ptr<AnnotationObject> o(AnnotationObject::Create(tool));
    ASSERT_NE(o, nullptr) << w;
    EXPECT_TRUE(o->Is(tool));
    EXPECT_EQ(o->ToolType(), tool);
    std::unique_ptr<AnnotationObject> copy(o->Clone());
    // typeid on the dereferenced pointers compares the dynamic types, so a Clone that produced
    // only the base class would fail here.
    EXPECT_EQ(typeid(*copy), typeid(*o));
  }
  EXPECT_EQ(AnnotationObject::Create(att_none), nullptr);
  EXPECT_EQ(AnnotationObject::Create(static_cast<AnnotationToolType>(0x6)), nullptr);
  std::unique_ptr<AnnotationObject> poly(AnnotationObject::Create(att_polygon));
  EXPECT_NE(dynamic_cast<AnnotationMultiPointObject*>(poly.get()), nullptr);
  std::unique_ptr<AnnotationObject> eraser(AnnotationObject::Create(att_eraser_line));
  EXPECT_NE(dynamic_cast<AnnotationEraserObject*>(eraser.get()), nullptr);
}

TEST(AnnotationObject, InlineMembersAndCopy) {
  Annotation2PointObject o(att_arrow);
  o.SetEnable(false);
  o.SetZoomMode(true);
  o.SetDisplayRect(tagRect(1, 2, 3, 4));
  stamp(&o);
  o.SetPoints(tagPoint(1, 1), tagPoint(2, 2));
  EXPECT_FALSE(o.IsEnable());
  EXPECT_TRUE(o.IsZoomMode());
  EXPECT_TRUE(o.Is(att_arrow));
  EXPECT_FALSE(o.Is(att_line));
  // The copy must also carry the display rectangle, which expectSameBase does not look at.
  Annotation2PointObject copy(o);
  expectSameBase(o, copy);
  EXPECT_EQ(copy.GetDisplayRect(), tagRect(1, 2, 3, 4));
  EXPECT_EQ(copy.GetEnd(), tagPoint(2, 2));
  EXPECT_EQ(tagRect(), tagRect(0, 0, 0, 0));
}

// Smallest concrete capture: its overrides do nothing and report 0. Calls it does not override,
// such as ShowHighlightText, reach the base class defaults.
class NullCapture : public AnnotationCapture {
 public:
  void setListener(Listener*) override {}
  int start() override { return 0; }
  int stop() override { return 0; }
  bool isStarted() const override { return false; }
  int setApplicationWindow(const WindowId&, bool) override { return 0; }
  int setZoomMode(bool) override { return 0; }
  int setDesktop(const DesktopId&) override { return 0; }
  int setCurrentType(AnnotationToolType) override { return 0; }
  int setLineWidth(int) override { return 0; }
  int setLineArrow(LineArrowType) override { return 0; }
  int setLineColor(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
  int setFillColor(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
  int undo() override { return 0; }
  int redo() override { return 0; }
  int save() override { return 0; }
  int setAnnotationSize(int, int) override { return 0; }
  int getMessageWindowId(WindowId&) override { return 0; }
  int getDisplayWindowId(WindowId&) override { return 0; }
  IToolbar* getToolbar() override { return nullptr; }
  int otherUndo(const std::string&) override { return 0; }
  int otherRedo(const std::string&) override { return 0; }
  // Takes ownership of the object, hence the delete.
  int addOthersAnnotationObject(AnnotationObject* o) override {
    delete o;
    return 0;
  }
  tagRect displayRect() { return GetWindowDisplayRect(); }
};

TEST(AnnotationCapture, ToolsDefaultsAndFactory) {
  EXPECT_EQ(AnnotationCapture::supportAnnotationToolTypes(), 0x3FFFu);
  EXPECT_TRUE(AnnotationCapture::isSupported(att_line));
  // 0x6 passes since both its bits are in the mask, although Create refuses such a combination.
  // 0x4002 fails because one of its bits lies outside, so each bit has to be supported.
  EXPECT_TRUE(AnnotationCapture::isSupported(static_cast<AnnotationToolType>(0x6)));
  EXPECT_FALSE(AnnotationCapture::isSupported(att_none));
  EXPECT_FALSE(AnnotationCapture::isSupported(static_cast<AnnotationToolType>(0x4002)));

  NullCapture capture;
  capture.ShowHighlightText(tagPoint(1, 2), tagPoint(3, 4), tagColor(1, 1, 1, 1), "hi");
  capture.ShowHighlightPoint(tagPoint(1, 2), true);
  EXPECT_EQ(capture.displayRect(), tagRect());

  // This platform's drawing by default; a test may install another, or none.
  std::unique_ptr<AnnotationCapture> drawing(AnnotationCapture::create(nullptr, false));
  EXPECT_NE(dynamic_cast<AnnotationDrawing*>(drawing.get()), nullptr);
  auto factory = [](IMAnnotation*, bool) -> AnnotationCapture* { return new NullCapture(); };
  // The setter hands back the factory it replaces, which is what makes the restore at the end
  // possible.
  const AnnotationCaptureFactory original = SetAnnotationCaptureFactory(factory);
  EXPECT_EQ(original, &AnnotationDrawing::Create);
  std::unique_ptr<AnnotationCapture> made(AnnotationCapture::create(nullptr, true));
  EXPECT_NE(dynamic_cast<NullCapture*>(made.get()), nullptr);
  // The lambda captures nothing, so it converts to a plain function pointer; the cast forces that
  // conversion for the comparison.
  EXPECT_EQ(SetAnnotationCaptureFactory(nullptr), static_cast<AnnotationCaptureFactory>(factory));
  // With no factory installed, create answers null instead of calling through the pointer.
  EXPECT_EQ(AnnotationCapture::create(nullptr, true), nullptr);
  // Without this, later tests in the same process would find no factory.
  SetAnnotationCaptureFactory(original);
}

}  // namespace
