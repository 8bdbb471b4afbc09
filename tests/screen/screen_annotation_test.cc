// Annotation between two real clients: A draws on its own shared screen and
// B sees it in the stream; B draws on A's screen through its render, A keeps
// the shape and its stream carries it; undo and redo travel; messages that
// are not addressed to A's drawing change nothing.
#include "screentest.h"

namespace screentest {
namespace {

using qorin::zmt::IMAnnotation;

class ScreenAnnotationTest : public ScreenRoomTest {
 protected:
  // A shares a green 320x240 window (or its whole screen); B shows it.
  ScreenWindow shareGreen(bool wholeScreen) {
    window = std::make_unique<zmttest::TestWindow>(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt green window");
    joinBoth();
    ScreenWindow screen = listed(A, wholeScreen ? "alice_scr0" : windowId(A, *window));
    EXPECT_FALSE(screen.id.empty());
    publishAndShow(screen, render.get());
    EXPECT_TRUE(zmttest::waitUntil([&] { return A.listener.count("onScreenStatusNotify") == 1; }));
    return screen;
  }

  std::vector<room_pdu::Packet> annotationsFrom(const Member& m) {
    return h.server.packetsOfType(connOf(m), room_pdu::ANNOTATION_MSG);
  }

  std::unique_ptr<zmttest::TestWindow> window;
  ShownRender render;
};

struct OwnTarget {
  const char* what;
  bool wholeScreen;
  int width;
  int height;
};

void PrintTo(const OwnTarget& s, std::ostream* os) { *os << s.what; }

class OwnScreenAnnotation : public ScreenAnnotationTest, public ::testing::WithParamInterface<OwnTarget> {};

TEST_P(OwnScreenAnnotation, ALineOnTheOwnScreenShowsAtTheSubscriberAndFollowsUndoAndRedo) {
  const OwnTarget t = GetParam();
  const ScreenWindow screen = shareGreen(t.wholeScreen);
  const int w = t.width, hgt = t.height;
  ASSERT_TRUE(showsColour(render, w, hgt, 160, 120, 0, 255, 0));

  ASSERT_EQ(0, A.screen->startAnnotation(screen.id));
  // Through the public interface, as an application (the client) reaches it.
  IMAnnotation* own = A.screen->getOwnAnnotation();
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(A.module()->ownAnnotation().get(), own);
  ASSERT_EQ(0, own->setLineWidth(12));
  rtcimp::AnnotationDrawing* drawing = drawingOf(own);
  ASSERT_NE(nullptr, drawing);
  const int lineY = hgt / 3;
  const mediatest::Rgb under = shown(render).at(w / 2, lineY);
  // A red line across the top third, from 5% to 95% of the width.
  ASSERT_EQ(0, drawing->finishShape({at(500, 3333), at(9500, 3333)}));
  EXPECT_TRUE(showsColour(render, w, hgt, w / 2, lineY, 255, 0, 0));
  EXPECT_TRUE(mediatest::Near(shown(render).at(160, 120), 0, 255, 0)) << "only along the line";
  EXPECT_TRUE(mediatest::Near(shown(render).at(w / 4, lineY), 255, 0, 0));

  // Stamped with the author and the screen; nothing goes to the room for the own screen.
  const auto objects = drawing->shownObjects();
  ASSERT_EQ(1u, objects.size());
  EXPECT_EQ("alice", objects[0]->GetUserId());
  EXPECT_EQ(screen.id, objects[0]->GetAnnotationId());
  EXPECT_FALSE(objects[0]->GetObjectId().empty());
  EXPECT_TRUE(annotationsFrom(A).empty());

  ASSERT_EQ(0, own->undo());
  EXPECT_TRUE(showsColour(render, w, hgt, w / 2, lineY, under.r, under.g, under.b));
  ASSERT_EQ(0, own->redo());
  EXPECT_TRUE(showsColour(render, w, hgt, w / 2, lineY, 255, 0, 0));
  EXPECT_EQ(1015, own->redo()) << "nothing left to redo";
  EXPECT_TRUE(annotationsFrom(A).empty());

  ASSERT_EQ(0, A.screen->stopAnnotation(screen.id));
  EXPECT_FALSE(drawing->isStarted());
}

INSTANTIATE_TEST_SUITE_P(Targets, OwnScreenAnnotation,
                         ::testing::Values(OwnTarget{"window", false, 320, 240},
                                           OwnTarget{"wholeScreen", true, 1280, 720}),
                         [](const ::testing::TestParamInfo<OwnTarget>& i) { return std::string(i.param.what); });

TEST_F(ScreenAnnotationTest, BDrawsOnAsScreenAndAKeepsItInTheStream) {
  const ScreenWindow screen = shareGreen(false);
  ASSERT_TRUE(showsColour(render, 320, 240, 160, 120, 0, 255, 0));
  ASSERT_EQ(0, A.screen->startAnnotation(screen.id));
  rtcimp::AnnotationDrawing* atA = drawingOf(A.module()->ownAnnotation().get());
  const int nodeA = h.server.nodeOf(connOf(A)), nodeB = h.server.nodeOf(connOf(B));

  ASSERT_EQ(0, B.screen->startAnnotation(screen.id));
  IMAnnotation* annotation = nullptr;
  ASSERT_EQ(0, render.get()->GetAnnotation(annotation));
  ASSERT_NE(nullptr, annotation);
  EXPECT_EQ("alice", annotation->getDstUserId());
  EXPECT_EQ(screen.id, annotation->getAnnotationId());
  ASSERT_EQ(0, annotation->setCurrentType(qorin::zmt::att_rectangle));
  ASSERT_EQ(0, annotation->setLineWidth(6));
  rtcimp::AnnotationDrawing* atB = drawingOf(annotation);
  ASSERT_NE(nullptr, atB);
  int areaW = 0, areaH = 0;
  atB->annotationSize(&areaW, &areaH);
  EXPECT_EQ(320, areaW) << "the render's size";
  EXPECT_EQ(240, areaH);

  // A rectangle from (10%, 50%) to (40%, 80%): its left edge is x 32, y 120..192.
  ASSERT_EQ(0, atB->finishShape({at(1000, 5000), at(4000, 8000)}));
  EXPECT_TRUE(mediatest::Near(shown(render).at(32, 150), 255, 0, 0)) << "B's render shows it at once";

  // One message to A's node, a rectangle in both layers with its two points.
  ASSERT_TRUE(h.server.waitForPacket(connOf(B), room_pdu::ANNOTATION_MSG));
  std::vector<room_pdu::Packet> sent = annotationsFrom(B);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(nodeA, sent[0].dst());
  room_pdu::AnnotationMsg outer;
  room_pdu::AnnotationMsgInternal inner;
  room_pdu::Annotation2Point points;
  ASSERT_TRUE(outer.ParseFromString(sent[0].body()));
  ASSERT_TRUE(inner.ParseFromString(outer.annotation()));
  ASSERT_TRUE(points.ParseFromString(inner.annotation()));
  EXPECT_EQ(3u, outer.msg_type());
  EXPECT_EQ(3u, inner.msg_type());
  EXPECT_EQ(nodeA, inner.dstnodeid());
  EXPECT_EQ(nodeB, inner.srcnodeid());
  EXPECT_EQ(screen.id, inner.annotationid());
  EXPECT_EQ(1000, points.start().x());
  EXPECT_EQ(8000, points.end().y());
  const std::string objectId = points.objectbase().objectid();
  EXPECT_FALSE(objectId.empty());

  // A keeps it, B as its author.
  ASSERT_TRUE(zmttest::waitUntil([&] { return atA->shownObjectIds() == std::vector<std::string>{objectId}; }));
  EXPECT_EQ("bob", atA->shownObjects()[0]->GetUserId());
  EXPECT_EQ(nodeB, atA->shownObjects()[0]->GetOwnerNodeId());
  // With B's own drawing stopped, what B shows is A's stream alone: it carries the rectangle.
  ASSERT_EQ(0, B.screen->stopAnnotation(screen.id));
  EXPECT_TRUE(showsColour(render, 320, 240, 32, 150, 255, 0, 0));

  // B's undo: one message of type 15 in both layers; A undoes B's shape and the stream loses it.
  ASSERT_EQ(0, annotation->undo());
  ASSERT_TRUE(h.server.waitForPacket(connOf(B), room_pdu::ANNOTATION_MSG, 2));
  sent = annotationsFrom(B);
  ASSERT_EQ(2u, sent.size());
  ASSERT_TRUE(outer.ParseFromString(sent[1].body()));
  ASSERT_TRUE(inner.ParseFromString(outer.annotation()));
  EXPECT_EQ(15u, outer.msg_type());
  EXPECT_EQ(15u, inner.msg_type());
  EXPECT_FALSE(inner.has_annotation());
  ASSERT_TRUE(zmttest::waitUntil([&] { return atA->shownObjectIds().empty(); }));
  EXPECT_TRUE(showsColour(render, 320, 240, 32, 150, 0, 255, 0));

  // Redo brings it back at A.
  ASSERT_EQ(0, annotation->redo());
  ASSERT_TRUE(zmttest::waitUntil([&] { return atA->shownObjectIds() == std::vector<std::string>{objectId}; }));
}

// An ANNOTATION_MSG as the fixture injects it to A's connection.
std::string annotationBody(int wireType, const std::string& annotationId, int dst, bool withDst,
                           const std::string& objectId) {
  room_pdu::AnnotationMsgInternal inner;
  inner.set_msg_type(static_cast<uint32_t>(wireType));
  inner.set_annotationid(annotationId);
  inner.set_srcnodeid(0);
  if (withDst) inner.set_dstnodeid(dst);
  if (wireType == 2) {
    rtcimp::Annotation2PointObject line(qorin::zmt::att_line);
    line.SetObjectId(objectId);
    line.SetPoints(rtcimp::tagPoint(0, 0), rtcimp::tagPoint(10000, 10000));
    room_pdu::Annotation2Point payload;
    line.CopyDataTo(&payload);
    inner.set_annotation(payload.SerializeAsString());
  }
  room_pdu::AnnotationMsg outer;
  outer.set_msg_type(static_cast<uint32_t>(wireType));
  outer.set_annotation(inner.SerializeAsString());
  return outer.SerializeAsString();
}

TEST_F(ScreenAnnotationTest, MessagesNotAddressedToTheOwnDrawingChangeNothing) {
  const ScreenWindow screen = shareGreen(false);
  ASSERT_EQ(0, A.screen->startAnnotation(screen.id));
  rtcimp::AnnotationDrawing* atA = drawingOf(A.module()->ownAnnotation().get());
  const int conn = connOf(A);
  const int nodeA = h.server.nodeOf(conn), nodeB = h.server.nodeOf(connOf(B));

  struct Injected {
    const char* what;
    std::string body;
    int src;
  };
  const Injected refused[] = {
      {"another annotation id", annotationBody(2, "alice_win1", nodeA, true, "x1"), nodeB},
      {"another destination", annotationBody(2, screen.id, nodeB, true, "x2"), nodeB},
      {"no destination", annotationBody(2, screen.id, nodeA, false, "x3"), nodeB},
      {"an unknown source node", annotationBody(2, screen.id, nodeA, true, "x4"), 999},
      {"a body that does not parse", "\x08", nodeB},
      {"a polygon (never sent)", annotationBody(6, screen.id, nodeA, true, "x5"), nodeB},
  };
  for (const Injected& i : refused)
    ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::ANNOTATION_MSG, i.body, i.src, nodeA)) << i.what;
  // Then one that is A's: when it shows, the others have been handled before it.
  ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::ANNOTATION_MSG, annotationBody(2, screen.id, nodeA, true, "ok1"),
                                  nodeB, nodeA));
  ASSERT_TRUE(zmttest::waitUntil([&] { return !atA->shownObjectIds().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"ok1"}, atA->shownObjectIds());
  EXPECT_EQ("bob", atA->shownObjects()[0]->GetUserId()) << "the author is the source's user";

  // An undo for another drawing or destination leaves the shape; one for A's removes it.
  ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::ANNOTATION_MSG, annotationBody(15, "alice_win1", nodeA, true, ""),
                                  nodeB, nodeA));
  ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::ANNOTATION_MSG, annotationBody(15, screen.id, nodeB, true, ""),
                                  nodeB, nodeA));
  ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::ANNOTATION_MSG, annotationBody(2, screen.id, nodeA, true, "ok2"),
                                  nodeB, nodeA));
  ASSERT_TRUE(zmttest::waitUntil([&] { return atA->shownObjectIds().size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"ok1", "ok2"}), atA->shownObjectIds());
  ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::ANNOTATION_MSG, annotationBody(15, screen.id, nodeA, true, ""),
                                  nodeB, nodeA));
  ASSERT_TRUE(zmttest::waitUntil([&] { return atA->shownObjectIds().size() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"ok1"}, atA->shownObjectIds());

  // A stopped drawing takes nothing (a screen update from B after it marks its turn).
  ASSERT_EQ(0, A.screen->stopAnnotation(screen.id));
  ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::ANNOTATION_MSG, annotationBody(2, screen.id, nodeA, true, "ok3"),
                                  nodeB, nodeA));
  room_pdu::UpdateDesktopMsg marker;
  marker.set_node_id(nodeB);
  marker.set_resource_id("marker");
  marker.mutable_desktop()->set_id("marker");
  marker.mutable_desktop()->set_status(room_pdu::init);
  marker.mutable_desktop()->set_type(room_pdu::ShareScreen);
  ASSERT_TRUE(h.server.sendPacket(conn, room_pdu::UPDATE_DESKTOP_MSG, marker.SerializeAsString(), nodeB, nodeA));
  EXPECT_EQ("bob_marker", A.listener.waitCall(1, "onScreenDataNotify").id);
  EXPECT_EQ(std::vector<std::string>{"ok1"}, atA->shownObjectIds());
}

TEST_F(ScreenAnnotationTest, TheModuleMadeForARenderGoesWithTheRender) {
  const ScreenWindow screen = shareGreen(false);
  ASSERT_TRUE(showsColour(render, 320, 240, 160, 120, 0, 255, 0));
  ASSERT_EQ(0, B.screen->startAnnotation(screen.id));
  IMAnnotation* annotation = nullptr;
  render.get()->GetAnnotation(annotation);
  ASSERT_NE(nullptr, drawingOf(annotation));
  // A second start on the same render keeps its module.
  ASSERT_EQ(0, B.screen->startOtherAnnotation(screen.id, render.get()));
  IMAnnotation* again = nullptr;
  render.get()->GetAnnotation(again);
  EXPECT_EQ(annotation, again);
  ASSERT_EQ(0, B.screen->stopAnnotation(screen.id));
  EXPECT_FALSE(drawingOf(annotation)->isStarted());

  render.destroy();
  EXPECT_EQ(nullptr, drawingOf(annotation)) << "freed with its render";
  EXPECT_EQ(1008, B.screen->startAnnotation(screen.id)) << "no render any more";
  EXPECT_EQ(1008, B.screen->stopAnnotation(screen.id));
}

}  // namespace
}  // namespace screentest
