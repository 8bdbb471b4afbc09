// The device picker over the IAudioDevice of a joined room whose machine has
// three microphones and twelve speakers (virtual), on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "audiotest.h"
#include "kit/DeviceListView.h"
#include "kit_support.h"

namespace {

using qorin::zmt::IAudioDevice;
using qorin::zmt::IMAudio;
using zmttest::RoomHarness;

// Entries are separated by semicolons. The speaker loop adds Speaker A to Speaker L, since 'A' +
// 11 is 'L'. The tests below rely on the order and the counts: row 2 must be the third microphone,
// and the scrolling test expects 12 rows.
std::string Devices() {
  std::string list = "mic:Mic A:tone=440;mic:Mic B:tone=550;mic:Mic C:tone=660";
  for (int i = 0; i < 12; ++i) list += ";speaker:Speaker " + std::string(1, static_cast<char>('A' + i));
  return list;
}

// Runs step on the picker from inside its modal loop, once it is shown; the
// picker is given up (rejected) should it still be open after 10 s.
void WhenShown(const std::function<void(CDeviceListView*)>& step, int triesLeft) {
  // Null both while no modal widget is up and when the active one is of another type, so either
  // case leads to another try.
  auto* view = qobject_cast<CDeviceListView*>(QApplication::activeModalWidget());
  if (!view) {
    // Tries are 10 ms apart, so the 500 that RunPicker grants span about 5 s.
    if (triesLeft > 0) QTimer::singleShot(10, [step, triesLeft] { WhenShown(step, triesLeft - 1); });
    return;
  }
  // The timer below can fire long after the picker has closed. QPointer turns null once the view
  // is destroyed, so the late call then does nothing.
  QPointer<CDeviceListView> guard(view);
  QTimer::singleShot(10000, [guard] {
    if (guard) guard->reject();
  });
  view->grab();  // lays the rows out
  step(view);
}

// select blocks in the picker's modal loop, so the step has to be queued before it is called. The
// zero timer fires only when that loop starts handling events, and WhenShown polls from there.
bool RunPicker(const std::function<bool()>& select, const std::function<void(CDeviceListView*)>& step) {
  QTimer::singleShot(0, [step] { WhenShown(step, 500); });
  return select();
}

// The cast is unchecked, so i must be the index of an existing row.
CDeviceListItem* Row(CDeviceListView* view, int i) { return static_cast<CDeviceListItem*>(view->GetList()->GetItem(i)); }

// Pixels of the row within 10 of colour.
int InkOf(CDeviceListItem* row, QColor colour) {
  const QImage image = kittest::Grab(row);
  return kittest::CountNear(image, image.rect(), colour, 10);
}

class PickerTest : public kittest::KitTest {
 protected:
  PickerTest() : env_(Devices().c_str()) {}
  // A failed join is a fatal failure here, so gtest skips the test body and no test runs with
  // device still null.
  void SetUp() override {
    kittest::KitTest::SetUp();
    ASSERT_EQ(0, h.join(a));
    device = IMAudio::getAudio(a.room)->getAudioDevice();
  }

  // Members are built in declaration order, so the device list is set up before the harness and
  // its client exist, and is torn down after them.
  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  IAudioDevice* device = nullptr;
};

TEST_F(PickerTest, ADoubleClickPicksThatRowsDevice) {
  std::string id = device->getRecordingMicrophone().id;
  ASSERT_EQ("alice_mic0", id);
  std::string shown;
  QPoint at;
  // id goes in as the device in use and comes back as the picked one.
  const bool picked = RunPicker([&] { return CDeviceListView::SelectDevice(700, 300, device, id, 0); },
                                [&](CDeviceListView* view) {
                                  // Position and id are copied out during the step, because the
                                  // view belongs to SelectDevice and is not to be used after it
                                  // returns.
                                  at = view->pos();
                                  shown = view->GetDeviceId();
                                  QTest::mouseDClick(Row(view, 2), Qt::LeftButton);
                                });
  EXPECT_TRUE(picked);
  EXPECT_EQ("alice_mic0", shown);  // the popup starts from the id in use
  // The x passed in is the popup's right edge: its left edge lies kWidth to the left of 700, while
  // y stays 300.
  EXPECT_EQ(QPoint(700 - CDeviceListView::kWidth, 300), at);
  ASSERT_EQ("alice_mic2", id);
  EXPECT_EQ(0, device->setRecordingMicrophone(id));
  EXPECT_EQ("alice_mic2", device->getRecordingMicrophone().id);
}

TEST_F(PickerTest, ASingleClickPicksNothingAndClosingKeepsTheId) {
  std::string id = "alice_mic0";
  bool stillOpen = false;
  const bool picked = RunPicker([&] { return CDeviceListView::SelectDevice(QPoint(400, 0), device, id, false); },
                                [&](CDeviceListView* view) {
                                  QTest::mouseClick(Row(view, 1), Qt::LeftButton);
                                  // Handles whatever the click queued, so a picker that closed on
                                  // a single click would already be hidden at the next check.
                                  QApplication::processEvents();
                                  stillOpen = view->isVisible();
                                  QTest::mouseClick(view->findChild<QWidget*>("closeButton"), Qt::LeftButton);
                                });
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(picked);
  EXPECT_EQ("alice_mic0", id);
}

TEST_F(PickerTest, TheDeviceInUseIsDrawnBoldInItsColour) {
  CDeviceListView view(device, "alice_mic1", QColor(38, 37, 42), false);
  kittest::ShowAndWait(&view);
  view.grab();
  ASSERT_EQ(3, view.GetList()->GetCount());
  // The two colours differ only in red, 255 against 140. That is far more than InkOf's tolerance
  // of 10, so no pixel counts for both.
  const QColor current(255, 144, 153);
  const QColor other(140, 144, 153);
  EXPECT_TRUE(Row(&view, 1)->IsCurrent());
  EXPECT_GT(InkOf(Row(&view, 1), current), 0);
  EXPECT_EQ(0, InkOf(Row(&view, 1), other));
  for (int i : {0, 2}) {
    EXPECT_EQ(0, InkOf(Row(&view, i), current)) << i;
    EXPECT_GT(InkOf(Row(&view, i), other), 0) << i;
  }
  // Bold: the same length of name in more ink.
  EXPECT_GT(InkOf(Row(&view, 1), current), InkOf(Row(&view, 0), other));
  // Rows on (68,68,68), the popup's colour in the gap below each.
  const QImage row = kittest::Grab(Row(&view, 0));
  EXPECT_TRUE(kittest::Near(QColor::fromRgb(row.pixel(row.width() - 20, 5)), QColor(68, 68, 68)));
  const QImage list = kittest::Grab(view.GetList());
  EXPECT_TRUE(kittest::Near(QColor::fromRgb(list.pixel(list.width() / 2, 39)), QColor(38, 37, 42)));
}

TEST_F(PickerTest, TwelveSpeakersScroll) {
  CDeviceListView view(device, device->getPlayoutSpeaker().id, QColor(38, 37, 42), true);
  kittest::ShowAndWait(&view);
  view.grab();
  CDeviceList* list = view.GetList();
  ASSERT_EQ(12, list->GetCount());
  EXPECT_TRUE(Row(&view, 0)->IsCurrent());
  EXPECT_FALSE(Row(&view, 11)->isVisible());
  // Each pass turns the wheel one notch (120 units) down and grabs again to lay the rows out. The
  // loop stops once the last row shows, or after 10 notches, which the checks below then report.
  for (int i = 0; i < 10 && !Row(&view, 11)->isVisible(); ++i) {
    kittest::Wheel(list, -120);
    view.grab();
  }
  EXPECT_GT(list->GetScrollPos(), 0);
  EXPECT_TRUE(Row(&view, 11)->isVisible());
  EXPECT_FALSE(Row(&view, 0)->isVisible());
}

TEST_F(PickerTest, WithoutADeviceTheListIsEmptyAndNothingIsPicked) {
  std::string id = "kept";
  // Starts at -1 so that a step that never ran cannot pass for an empty list.
  int rows = -1;
  QImage image;
  const bool picked = RunPicker([&] { return CDeviceListView::SelectDevice(nullptr, id, true); },
                                [&](CDeviceListView* view) {
                                  rows = view->GetList()->GetCount();
                                  image = kittest::Grab(view->GetList());
                                  QTest::mouseClick(view->findChild<QWidget*>("closeButton"), Qt::LeftButton);
                                });
  EXPECT_FALSE(picked);
  EXPECT_EQ("kept", id);
  EXPECT_EQ(0, rows);
  // The list's empty text, in its grey.
  EXPECT_GT(kittest::CountNear(image, image.rect(), QColor(153, 153, 153), 10), 0);
}

}  // namespace
