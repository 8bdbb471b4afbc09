// The annotation module on its own (not bound to a room): the tool mapping,
// the argument bounds, the defaults of start, a module without a drawing,
// and the render it draws over (attach, replace, detach, death).
#include <gtest/gtest.h>

#include <memory>

#include "annotation/annotationimp.h"
#include "capture/frameconvert.h"
#include "logcapture.h"
#include "mediatest.h"
#include "zmtbase/annotationdrawing.h"
#include "zmtbase/annotationhooks.h"

namespace {

using namespace qorin::zmt;
using rtcimp::AnnotationDrawing;
using rtcimp::AnnotationImp;

// A tool is a single bit, and its wire type is that bit's position counted from one: 0x20 is bit 5
// and gives 6, 0x2000 is bit 13 and gives 14. A value with no bit, two bits or a bit past 0x2000
// gives 0.
TEST(AnnotationTools, ToolBitsAndWireTypes) {
  const std::pair<unsigned int, int> toWire[] = {
      {0x1, 1}, {0x2, 2}, {0x20, 6}, {0x800, 12}, {0x2000, 14}, {0x4000, 0}, {0, 0}, {0x3, 0}, {0x80000000u, 0},
  };
  for (auto& r : toWire)
    EXPECT_EQ(r.second, rtcimp::AnnotationToolTypeToWire(static_cast<AnnotationToolType>(r.first))) << r.first;
  // The way back shifts one by the type less one, so 3 gives 0x4. Types outside 1 to 14, negative
  // ones included, give 0 and not a stray bit.
  const std::pair<int, unsigned int> fromWire[] = {
      {1, 0x1}, {3, 0x4}, {14, 0x2000}, {15, 0}, {16, 0}, {0, 0}, {-1, 0}, {99, 0},
  };
  for (auto& r : fromWire) EXPECT_EQ(r.second, rtcimp::WireToAnnotationToolType(r.first)) << r.first;
}

TEST(AnnotationModule, ToolAndLineWidthBounds) {
  std::unique_ptr<IMAnnotation> a(IMAnnotation::create(true));
  zmttest::LogCapture log;
  struct Case {
    const char* what;
    unsigned int tool;
    int expected;
    // Text the log must hold after the call; an empty string skips the check.
    const char* line;
  };
  // 0x6 is 0x2 and 0x4 together, so it is refused for the number of its bits, while 0x4000 is one
  // bit and is refused because it stands for no tool.
  const Case tools[] = {
      {"line", 0x2, 0, ""},
      {"failure", 0x2000, 0, ""},
      {"two tools", 0x6, 1008, "not support more than one tools"},
      {"a bit that is no tool", 0x4000, 1008, "not supported"},
      {"none", 0, 1008, "not supported"},
  };
  for (const Case& c : tools) {
    EXPECT_EQ(c.expected, a->setCurrentType(static_cast<AnnotationToolType>(c.tool))) << c.what;
    if (*c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.what;
    }
  }
  // Both ends of the range 1 to 1000 are accepted; the values next to them, 0 and 1001, are
  // refused with 1008.
  const std::pair<int, int> widths[] = {{1, 0}, {1000, 0}, {0, 1008}, {1001, 1008}, {-5, 1008}};
  for (auto& w : widths) EXPECT_EQ(w.second, a->setLineWidth(w.first)) << w.first;
  EXPECT_TRUE(log.contains("Input value out of range.val = 1001"));
  EXPECT_TRUE(IMAnnotation::isSupported(att_rhomb));
  EXPECT_FALSE(IMAnnotation::isSupported(static_cast<AnnotationToolType>(0x4000)));
}

// The ellipse and the width 9 are set before start and do not survive it: the shape finished
// afterwards is a line of width 2. A setting meant for a session therefore has to be made after
// start.
TEST(AnnotationModule, StartAppliesTheDefaultsAndAnUnboundModuleDrawsWithoutStamping) {
  std::unique_ptr<IMAnnotation> a(IMAnnotation::create(true));
  AnnotationDrawing* d = AnnotationDrawing::Of(a.get());
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(1008, a->setApplicationWindow(WindowId(), false));
  EXPECT_EQ(1008, a->setDesktop(DesktopId()));
  ASSERT_EQ(0, a->setDesktop(DesktopId(61, 0)));
  a->setCurrentType(att_ellipse);
  a->setLineWidth(9);
  ASSERT_EQ(0, a->start());
  EXPECT_TRUE(a->isDstSelf()) << "no room: no self user, no destination";
  ASSERT_EQ(0, d->finishShape({{100, 100}, {200, 200}}));
  const auto objects = d->shownObjects();
  ASSERT_EQ(1u, objects.size());
  const rtcimp::AnnotationObject& o = *objects[0];
  EXPECT_EQ(att_line, o.ToolType());
  EXPECT_EQ(2, o.GetLineWidth());
  EXPECT_EQ(rtcimp::tagColor(255, 0, 0, 255), o.GetLineColor());
  // Alpha 0 leaves the inside of a shape unpainted although the fill colour is red.
  EXPECT_EQ(rtcimp::tagColor(255, 0, 0, 0), o.GetFillColor());
  EXPECT_EQ(lat_none, o.GetLineArrow());
  EXPECT_TRUE(o.GetUserId().empty()) << "nobody to stamp it";
  EXPECT_TRUE(o.GetObjectId().empty());
  // The one shape is the whole history, so the first undo succeeds and the second finds nothing
  // and answers 1015.
  EXPECT_EQ(0, a->undo()) << "own screen: nothing is sent";
  EXPECT_EQ(1015, a->undo());
  EXPECT_EQ(1004, a->clear(0));
  WindowId w;
  EXPECT_EQ(1004, a->getMessageWindowId(w));
  ASSERT_NE(nullptr, a->getToolbar());
  EXPECT_EQ(0, a->stop());
  EXPECT_FALSE(d->isStarted());
}

TEST(AnnotationModule, WithoutADrawingEveryOperationAnswers1005) {
  // The factory is process-wide, so it is empty just while this module is created and is put back
  // before any check can end the test. The module does not pick up a drawing later, as the 1005
  // answers show.
  const rtcimp::AnnotationCaptureFactory original = rtcimp::SetAnnotationCaptureFactory(nullptr);
  std::unique_ptr<IMAnnotation> a(IMAnnotation::create(true));
  rtcimp::SetAnnotationCaptureFactory(original);
  WindowId w;
  // The calls are stored and run further down, after the log capture has begun, so the message
  // they cause is caught.
  const std::pair<const char*, std::function<int()>> rows[] = {
      {"start", [&] { return a->start(); }},
      {"stop", [&] { return a->stop(); }},
      {"window", [&] { return a->setApplicationWindow(WindowId(1), false); }},
      {"zoom", [&] { return a->setZoomMode(true); }},
      {"desktop", [&] { return a->setDesktop(DesktopId(0, 0)); }},
      {"tool", [&] { return a->setCurrentType(att_line); }},
      {"width", [&] { return a->setLineWidth(3); }},
      {"arrow", [&] { return a->setLineArrow(lat_end); }},
      {"line colour", [&] { return a->setLineColor(1, 2, 3, 4); }},
      {"fill colour", [&] { return a->setFillColor(1, 2, 3, 4); }},
      {"undo", [&] { return a->undo(); }},
      {"redo", [&] { return a->redo(); }},
      {"save", [&] { return a->save(); }},
      {"clear", [&] { return a->clear(0); }},
      {"message window", [&] { return a->getMessageWindowId(w); }},
      {"display window", [&] { return a->getDisplayWindowId(w); }},
  };
  zmttest::LogCapture log;
  for (auto& r : rows) EXPECT_EQ(1005, r.second()) << r.first;
  EXPECT_EQ(nullptr, a->getToolbar());
  EXPECT_TRUE(log.contains("annotation_capture_ is null."));
}

TEST(AnnotationModule, TheRenderItDrawsOverIsAttachedReplacedDetachedAndMayDie) {
  auto frame = std::make_unique<rtcbase::I420Buffer>(64, 48);
  rtcbase::FillI420(rtcbase::PlanesOf(*frame), rtcbase::RgbToYuv(0, 0, 255));
  mediatest::TestRender first, second;
  // The frame gives the first render its size, which annotationSize reads back below as 64 by 48.
  first.get()->RenderFrame(frame.get());
  auto a = std::make_shared<AnnotationImp>(true);
  a->setDstUserId("someone");  // another user's screen: the render's size counts
  AnnotationDrawing* d = AnnotationDrawing::Of(a.get());

  // Asks a render which annotation it holds. The pointer starts as null, so a render that sets
  // nothing reads as carrying none.
  auto carried = [](IVideoRender* r) {
    IMAnnotation* out = nullptr;
    r->GetAnnotation(out);
    return out;
  };
  a->setVideoRender(first.get());
  EXPECT_EQ(a.get(), carried(first.get()));
  EXPECT_EQ(first.get(), a->attachedRender());
  int w = 0, h = 0;
  d->annotationSize(&w, &h);
  EXPECT_EQ(64, w);
  EXPECT_EQ(48, h);

  a->setVideoRender(second.get());
  EXPECT_EQ(nullptr, carried(first.get())) << "the first is let go";
  EXPECT_EQ(a.get(), carried(second.get()));
  a->setVideoRender(nullptr);
  EXPECT_EQ(nullptr, carried(second.get()));
  EXPECT_EQ(nullptr, a->attachedRender());

  // A render that dies while attached is forgotten, and the owner is told.
  int gone = 0;
  a->setRenderGoneHandler([&gone] { ++gone; });
  a->setVideoRender(first.get());
  // The second render was detached above, so the handler can be called for this one alone. The
  // module must drop its pointer here, or attachedRender would return a destroyed render.
  first.destroy();
  EXPECT_EQ(nullptr, a->attachedRender());
  EXPECT_EQ(1, gone);
  // The module that goes lets its render go.
  a->setVideoRender(second.get());
  // The render outlives the module here, so its pointer back has to be cleared as the module goes.
  // The drawing d belongs to the module and must not be used past this line.
  a.reset();
  EXPECT_EQ(nullptr, carried(second.get()));
}

}  // namespace
