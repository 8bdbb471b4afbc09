// The base layer's drawing: every tool painted at its relative place in
// pictures of any size, fills and lines blended by alpha, the undo and redo
// lists of each author, erasers, refusals of finishShape, and a render that
// shows a drawing bound to its handle at once.
#include <gtest/gtest.h>

#include <memory>

#include "annotation/annotationoverlay.h"
#include "capture/frameconvert.h"
#include "mediatest.h"
#include "zmtbase/annotationdrawing.h"

namespace {

using namespace qorin::zmt;
using mediatest::Near;
using mediatest::PixelAt;
using rtcimp::AnnotationDrawing;
using rtcimp::AnnotationTarget;
using rtcimp::tagColor;
using rtcimp::tagPoint;

// Makes a picture of one colour. The colour goes through YUV, so tests compare pixels read back
// with Near and not for equality.
std::unique_ptr<rtcbase::I420Buffer> picture(int w, int h, int r, int g, int b) {
  auto p = std::make_unique<rtcbase::I420Buffer>(w, h);
  rtcbase::FillI420(rtcbase::PlanesOf(*p), rtcbase::RgbToYuv(r, g, b));
  return p;
}

// The pixel of a picture at a point in drawing-area units.
mediatest::Rgb pixelAt(const rtcbase::I420Buffer& p, tagPoint u) {
  // Scales ten-thousandths to pixels and holds the result inside the picture: in a width of 200,
  // 5000 gives column 100, while 10000 would give 200 and is cut to 199, the last column.
  return PixelAt(p, std::min<int>(p.GetWidth() - 1, u.x * static_cast<int>(p.GetWidth()) / 10000),
                 std::min<int>(p.GetHeight() - 1, u.y * static_cast<int>(p.GetHeight()) / 10000));
}

// Names the objects it is told of, as the annotation module stamps them.
class Stamper : public rtcimp::AnnotationCapture::Listener {
 public:
  void onAnnotationObject(rtcimp::AnnotationObject* object) override {
    // Ids count up over every object reported, so the names follow the order of finishing: own1,
    // own2, own3. An undone shape does not give its number back.
    object->SetObjectId("own" + std::to_string(++count));
    reported.push_back(object->ToolType());
    // The cast yields null for anything but an eraser, so erased keeps the list of the latest
    // eraser when other shapes follow.
    if (auto* eraser = dynamic_cast<rtcimp::AnnotationEraserObject*>(object)) erased = eraser->GetEraserIds();
  }
  bool isDstSelf() override { return true; }
  std::string getUserName(const std::string&) override { return name; }
  std::string getSelfUserName() override { return name; }
  int count = 0;
  std::vector<AnnotationToolType> reported;
  std::vector<std::string> erased;
  std::string name;
};

// A started drawing bound to screen number `screen`.
std::unique_ptr<AnnotationDrawing> drawingOn(int screen) {
  auto d = std::make_unique<AnnotationDrawing>(nullptr, true);
  // EXPECT is used because the ASSERT macros need a function that returns void. A failure here is
  // reported, but the drawing is still returned.
  EXPECT_EQ(0, d->setDesktop(DesktopId(screen, 0)));
  EXPECT_EQ(0, d->start());
  return d;
}

struct ToolCase {
  const char* what;
  AnnotationToolType tool;
  std::vector<tagPoint> points;
  tagPoint on;   // a point the shape's line covers
  tagPoint off;  // one it leaves alone
};

// Each shape is finished once and painted into two pictures of different proportions. The sample
// points are in the same units as the shape, so one pair of points serves both sizes.
TEST(AnnotationDrawing, PaintsEveryToolAtTheSameRelativePlaceInPicturesOfAnySize) {
  // The off points tell similar tools apart. Polyline and polygon get the same three points, but
  // (5000, 1000) lies on the closing edge, which only the polygon has. The ellipse and the rhomb
  // meet their box at the middle of its sides, so (2200, 2200) near the corner stays white.
  const ToolCase cases[] = {
      {"line", att_line, {{1000, 5000}, {9000, 5000}}, {5000, 5000}, {5000, 2000}},
      {"arrow", att_arrow, {{1000, 5000}, {9000, 5000}}, {3000, 5000}, {3000, 8000}},
      {"rectangle", att_rectangle, {{2000, 2000}, {8000, 8000}}, {2000, 5000}, {5000, 5000}},
      {"highlight tag", att_hlight_texttag, {{2000, 2000}, {8000, 8000}}, {8000, 5000}, {9500, 5000}},
      {"ellipse", att_ellipse, {{2000, 2000}, {8000, 8000}}, {2000, 5000}, {2200, 2200}},
      {"rhomb", att_rhomb, {{2000, 2000}, {8000, 8000}}, {5000, 2000}, {2200, 2200}},
      {"polyline", att_polyline, {{1000, 1000}, {5000, 9000}, {9000, 1000}}, {5000, 9000}, {5000, 1000}},
      {"polygon", att_polygon, {{1000, 1000}, {5000, 9000}, {9000, 1000}}, {5000, 1000}, {1000, 9000}},
      {"success", att_success, {{2000, 2000}, {8000, 8000}}, {4000, 8000}, {8000, 8000}},
      {"failure", att_failure, {{2000, 2000}, {8000, 8000}}, {5000, 5000}, {5000, 2000}},
      {"highlight point", att_hlight_point, {{5000, 5000}}, {5000, 5000}, {1000, 1000}},
  };
  for (const ToolCase& c : cases) {
    // The drawing lives for one round of the loop and leaves screen 51 when it is destroyed.
    // Otherwise the shapes of earlier rows would be painted too, and the check after the loop
    // would still find something bound.
    auto d = drawingOn(51);
    ASSERT_EQ(0, d->setCurrentType(c.tool)) << c.what;
    ASSERT_EQ(0, d->setLineWidth(4));
    ASSERT_EQ(0, d->finishShape(c.points)) << c.what;
    for (auto size : {std::make_pair(200, 100), std::make_pair(640, 480)}) {
      auto p = picture(size.first, size.second, 255, 255, 255);
      ASSERT_TRUE(rtcimp::PaintAnnotationLayers(AnnotationTarget::Desktop(51), rtcbase::PlanesOf(*p))) << c.what;
      // No colour is set in this test, so red is the default line colour.
      EXPECT_TRUE(Near(pixelAt(*p, c.on), 255, 0, 0)) << c.what << " " << size.first << ": "
                                                      << mediatest::ToString(pixelAt(*p, c.on));
      EXPECT_TRUE(Near(pixelAt(*p, c.off), 255, 255, 255)) << c.what << " " << size.first << " off: "
                                                           << mediatest::ToString(pixelAt(*p, c.off));
    }
  }
  // Nothing is bound to the screen once the drawings went.
  auto p = picture(20, 20, 0, 0, 0);
  EXPECT_FALSE(rtcimp::PaintAnnotationLayers(AnnotationTarget::Desktop(51), rtcbase::PlanesOf(*p)));
}

// On white, a blue fill of alpha 128 leaves 255 * (1 - 128 / 255) = 127 of red and green, and blue
// stays 255. The half red line gives (255, 127, 127) in the same way. That is red over white, so
// the opaque blue fill must not lie under the line at the sampled edge, where it would give about
// (128, 0, 127).
TEST(AnnotationDrawing, LineAndFillBlendByTheirAlpha) {
  struct Case {
    const char* what;
    tagColor line;
    tagColor fill;
    mediatest::Rgb edge;
    mediatest::Rgb inside;
  };
  const Case cases[] = {
      {"opaque line, no fill", {255, 0, 0, 255}, {0, 0, 255, 0}, {255, 0, 0}, {255, 255, 255}},
      {"opaque line, half blue fill", {255, 0, 0, 255}, {0, 0, 255, 128}, {255, 0, 0}, {127, 127, 255}},
      {"half line, opaque blue fill", {255, 0, 0, 128}, {0, 0, 255, 255}, {255, 127, 127}, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    auto d = drawingOn(52);
    d->setCurrentType(att_rectangle);
    d->setLineWidth(6);
    d->setLineColor(c.line.r, c.line.g, c.line.b, c.line.a);
    d->setFillColor(c.fill.r, c.fill.g, c.fill.b, c.fill.a);
    ASSERT_EQ(0, d->finishShape({{2000, 2000}, {8000, 8000}}));
    auto p = picture(300, 200, 255, 255, 255);
    rtcimp::PaintAnnotationLayers(AnnotationTarget::Desktop(52), rtcbase::PlanesOf(*p));
    // In a picture of 300 by 200 the left edge is at 2000 * 300 / 10000 = 60, and (150, 100) is
    // the centre, far from every line.
    EXPECT_TRUE(Near(PixelAt(*p, 60, 100), c.edge.r, c.edge.g, c.edge.b, 20))
        << c.what << " edge " << mediatest::ToString(PixelAt(*p, 60, 100));
    EXPECT_TRUE(Near(PixelAt(*p, 150, 100), c.inside.r, c.inside.g, c.inside.b, 20))
        << c.what << " inside " << mediatest::ToString(PixelAt(*p, 150, 100));
  }
}

// A shape of another user.
rtcimp::AnnotationObject* othersLine(const std::string& user, const std::string& id, tagPoint from, tagPoint to) {
  // The object is handed over as a raw pointer to addOthersAnnotationObject, and no test deletes
  // it afterwards, not even a refused one.
  auto* o = new rtcimp::Annotation2PointObject(att_line);
  o->SetUserId(user);
  o->SetObjectId(id);
  o->SetPoints(from, to);
  return o;
}

// Another user's eraser carries the ids it hides and no points, so the receiver goes by the list
// and works out no geometry.
rtcimp::AnnotationObject* othersEraser(const std::string& user, const std::vector<std::string>& ids) {
  auto* o = new rtcimp::AnnotationEraserObject(att_eraser_line);
  o->SetUserId(user);
  o->SetEraserIds(ids);
  return o;
}

using Ids = std::vector<std::string>;

TEST(AnnotationDrawing, EachAuthorUndoesAndRedoesItsOwnStepsAndErasersHideWhatTheyList) {
  AnnotationDrawing d(nullptr, true);
  Stamper stamper;
  d.setListener(&stamper);
  ASSERT_EQ(0, d.start());
  ASSERT_EQ(0, d.finishShape({{100, 100}, {900, 900}}));
  ASSERT_EQ(0, d.finishShape({{5000, 5000}, {6000, 6000}}));
  EXPECT_EQ((Ids{"own1", "own2"}), d.shownObjectIds());
  EXPECT_EQ(0, d.undo());
  EXPECT_EQ((Ids{"own1"}), d.shownObjectIds());
  // At this point own2 waits in the redo list. Finishing own3 drops it, so own2 does not come back
  // in any later list.
  ASSERT_EQ(0, d.finishShape({{7000, 7000}, {8000, 8000}}));
  EXPECT_EQ(1015, d.redo()) << "a new shape ends the redo list";
  EXPECT_EQ((Ids{"own1", "own3"}), d.shownObjectIds());

  ASSERT_EQ(0, d.addOthersAnnotationObject(othersLine("u1", "a1", {1000, 1000}, {2000, 2000})));
  ASSERT_EQ(0, d.addOthersAnnotationObject(othersLine("u2", "b1", {4000, 6000}, {4500, 6500})));
  // The lists are kept by author: a1 goes although b1 was added after it, and b1 stays.
  EXPECT_EQ(0, d.otherUndo("u1"));
  EXPECT_EQ((Ids{"own1", "own3", "b1"}), d.shownObjectIds());
  EXPECT_EQ(1015, d.otherUndo("u1"));
  EXPECT_EQ(1015, d.otherUndo("nobody"));
  EXPECT_EQ(1008, d.otherUndo(""));
  EXPECT_EQ(0, d.otherRedo("u1"));
  // A redone shape returns to its old place, a1 before b1, and is not added at the end.
  EXPECT_EQ((Ids{"own1", "own3", "a1", "b1"}), d.shownObjectIds());

  // Another user's eraser hides what it lists, own shapes too; its undo brings them back.
  ASSERT_EQ(0, d.addOthersAnnotationObject(othersEraser("u2", {"a1", "own1", "unknown"})));
  EXPECT_EQ((Ids{"own3", "b1"}), d.shownObjectIds());
  // The eraser is the latest step of u2, so this undo takes it back and leaves b1, the earlier
  // step, alone. Erased shapes are hidden and not removed, which is why they return in their old
  // order.
  EXPECT_EQ(0, d.otherUndo("u2"));
  EXPECT_EQ((Ids{"own1", "own3", "a1", "b1"}), d.shownObjectIds());
  EXPECT_EQ(1008, d.addOthersAnnotationObject(nullptr));
  EXPECT_EQ(1008, d.addOthersAnnotationObject(new rtcimp::AnnotationMultiPointObject(att_polyline))) << "no points";
  EXPECT_EQ(1008, d.addOthersAnnotationObject(new rtcimp::AnnotationObject(att_mouse))) << "not a shape";

  // The own erasers: a rectangle over the top left corner, and a stroke across the middle.
  ASSERT_EQ(0, d.setCurrentType(att_eraser_rectangle));
  // Of the visible shapes, own1 (100 to 900) and a1 (1000 to 2000) lie inside the rectangle; b1
  // and own3 begin beyond 2500.
  ASSERT_EQ(0, d.finishShape({{0, 0}, {2500, 2500}}));
  EXPECT_EQ((Ids{"own1", "a1"}), stamper.erased) << "listed for the peers";
  EXPECT_EQ((Ids{"own3", "b1"}), d.shownObjectIds());
  ASSERT_EQ(0, d.setCurrentType(att_eraser_line));
  // An eraser that hits nothing leaves no step behind. If it did, the two undos below would not be
  // enough to bring all four shapes back.
  EXPECT_EQ(1011, d.finishShape({{3000, 4000}, {3500, 4000}})) << "touches nothing";
  // The upright stroke at x 7500 crosses own3, which runs from (7000, 7000) to (8000, 8000). It
  // misses b1, whose x ends at 4500.
  ASSERT_EQ(0, d.finishShape({{7500, 0}, {7500, 10000}}));
  EXPECT_EQ((Ids{"b1"}), d.shownObjectIds());
  // The first undo takes back the stroke and shows own3 again, the second takes back the rectangle
  // and shows own1 and a1.
  EXPECT_EQ(0, d.undo());
  EXPECT_EQ(0, d.undo());
  EXPECT_EQ((Ids{"own1", "own3", "a1", "b1"}), d.shownObjectIds());

  // The mouse is reported and not kept.
  ASSERT_EQ(0, d.setCurrentType(att_mouse));
  const size_t before = stamper.reported.size();
  ASSERT_EQ(0, d.finishShape({{5000, 5000}}));
  EXPECT_EQ(before + 1, stamper.reported.size());
  EXPECT_EQ(att_mouse, stamper.reported.back());
  EXPECT_EQ(4u, d.shownObjectIds().size());
  // The stamper is declared after the drawing and so is destroyed first. Clearing the listener
  // keeps the drawing from holding a pointer to a dead object.
  d.setListener(nullptr);
}

TEST(AnnotationDrawing, FinishShapeRefusals) {
  AnnotationDrawing d(nullptr, true);
  EXPECT_EQ(1015, d.finishShape({{0, 0}, {10, 10}})) << "not started";
  ASSERT_EQ(0, d.start());
  struct Case {
    const char* what;
    AnnotationToolType tool;
    std::vector<tagPoint> points;
    int expected;
  };
  // The least number of points depends on the tool: two for a line, a polyline or an eraser
  // rectangle, three for a polygon. The accepted line comes last and leaves att_line as the tool
  // for the calls after the loop.
  const Case cases[] = {
      {"a line of one point", att_line, {{1, 1}}, 1008},
      {"a polyline of one point", att_polyline, {{1, 1}}, 1008},
      {"a polygon of two points", att_polygon, {{1, 1}, {5, 5}}, 1008},
      {"an eraser rectangle of one point", att_eraser_rectangle, {{1, 1}}, 1008},
      {"a line", att_line, {{1, 1}, {5, 5}}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, d.setCurrentType(c.tool));
    EXPECT_EQ(c.expected, d.finishShape(c.points)) << c.what;
  }
  // Two points are enough for a line, so the refusal comes from the width of 0, by which the
  // pixels could not be scaled.
  EXPECT_EQ(1008, d.finishShape({{1, 1}, {5, 5}}, 0, 100)) << "no area";
  // Pixels of an area become ten-thousandths.
  ASSERT_EQ(0, d.finishShape({{32, 24}, {320, 240}}, 320, 240));
  // The newest shape is at the back of the list. The check after the cast stops the test before a
  // null pointer is used, should the shape be of another type.
  auto last = std::dynamic_pointer_cast<rtcimp::Annotation2PointObject>(d.shownObjects().back());
  ASSERT_TRUE(last);
  EXPECT_EQ(tagPoint(1000, 1000), last->GetStart());
  EXPECT_EQ(tagPoint(10000, 10000), last->GetEnd());
  EXPECT_EQ(1008, d.setCurrentType(static_cast<AnnotationToolType>(0x6)));
  EXPECT_EQ(1008, d.setLineWidth(0));
  EXPECT_EQ(1008, d.setApplicationWindow(WindowId(), true));
  EXPECT_EQ(1008, d.setDesktop(DesktopId()));
  WindowId w;
  EXPECT_EQ(1004, d.getMessageWindowId(w));
  EXPECT_EQ(1004, d.getDisplayWindowId(w));
  EXPECT_EQ(1004, d.save());
  std::vector<WindowId> windows;
  ASSERT_NE(nullptr, d.getToolbar());
  // Having no windows is a success with an empty list, not an error.
  EXPECT_EQ(0, d.getToolbar()->getWindows(windows));
  EXPECT_TRUE(windows.empty());
}

TEST(AnnotationDrawing, ARenderShowsTheDrawingsBoundToItsOwnHandleAtOnce) {
  mediatest::TestRender render, other;
  WindowId handle, otherHandle;
  ASSERT_EQ(0, render.get()->GetWindowId(handle));
  ASSERT_EQ(0, other.get()->GetWindowId(otherHandle));
  EXPECT_TRUE(handle.IsValid());
  EXPECT_NE(handle, otherHandle) << "each render has a handle of its own";
  auto frame = picture(64, 48, 255, 255, 255);
  render.get()->RenderFrame(frame.get());
  other.get()->RenderFrame(frame.get());
  mediatest::TempDir dir;
  // Shows that the sampled pixel is white before anything is drawn, so the red found later must
  // come from the drawing.
  EXPECT_TRUE(Near(mediatest::capture(render.get(), dir.file("a.png")).at(32, 24), 255, 255, 255));

  AnnotationDrawing d(nullptr, true);
  ASSERT_EQ(0, d.setApplicationWindow(handle, true));
  ASSERT_EQ(0, d.start());
  d.setLineWidth(6);
  // The line runs at half the height, which is row 24 of 48, the row sampled in the captures.
  ASSERT_EQ(0, d.finishShape({{0, 5000}, {10000, 5000}}));
  // Shown without another frame; the other render is left alone.
  EXPECT_TRUE(Near(mediatest::capture(render.get(), dir.file("b.png")).at(32, 24), 255, 0, 0));
  EXPECT_TRUE(Near(mediatest::capture(other.get(), dir.file("c.png")).at(32, 24), 255, 255, 255));
  // Frames that follow carry it.
  auto blue = picture(64, 48, 0, 0, 255);
  render.get()->RenderFrame(blue.get());
  mediatest::Png shown = mediatest::capture(render.get(), dir.file("d.png"));
  EXPECT_TRUE(Near(shown.at(32, 24), 255, 0, 0));
  // Row 5 is clear of the line and shows that the blue frame did arrive beneath it.
  EXPECT_TRUE(Near(shown.at(32, 5), 0, 0, 255));
  // Stopped: the last frame as it came, at once.
  ASSERT_EQ(0, d.stop());
  // The pixel under the line turns blue again with no new frame, so the render has to keep the
  // frame as it came, apart from the picture it painted the line on.
  EXPECT_TRUE(Near(mediatest::capture(render.get(), dir.file("e.png")).at(32, 24), 0, 0, 255));
}

}  // namespace
