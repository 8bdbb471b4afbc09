// The video tile: its record and live buttons, full screen and its way back.
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include "Window/VideoRenderWnd.h"
#include "Window/VideoShowWnd.h"
#include "client_support.h"
#include "kit/Button2M2.h"
#include "kit/ImageButton.h"

namespace {

using clienttest::Click;

// Stands in for the page that decides about recording and live requests. The slots return bool
// because Qt hands the return value of a directly connected slot back to the code that emitted the
// signal. Q_OBJECT in a .cc file needs the moc include at the end.
class Acceptor : public QObject {
  Q_OBJECT
 public:
  // Returned by start and stop alike, so a test that accepts the start accepts the stop as well.
  bool answer = true;
  QStringList asked;
 public slots:
  bool start(QString id) {
    asked << "start " + id;
    return answer;
  }
  bool stop(QString id) {
    asked << "stop " + id;
    return answer;
  }
};

// With no receiver connected nobody can accept the request, so the click must leave state 0 and
// its tooltip in place.
TEST(VideoTile, AnUnconnectedRecordButtonStaysOff) {
  CVideoRenderWnd tile("u1_cam0", "Ann", nullptr);
  tile.ShowRecordButton(true);
  Click(tile.GetRecordButton()->GetState1Button());
  EXPECT_EQ(tile.GetRecordButton()->GetState(), 0);
  EXPECT_EQ(tile.GetRecordButton()->toolTip(), "录制");
}

TEST(VideoTile, TheButtonsFollowTheReceiversAnswer) {
  struct Case {
    bool record;
    bool answer;
    int state;
    const char* tooltip;
  };
  const Case cases[] = {
      {true, true, 1, "录制中"},
      {true, false, 0, "录制"},
      {false, true, 1, "直播中"},
      {false, false, 0, "直播"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record ? "record " : "live ") + (c.answer ? "accepted" : "refused"));
    CVideoRenderWnd tile("u1_cam0", "Ann", nullptr);
    Acceptor page;
    page.answer = c.answer;
    if (c.record) {
      // recordStart is overloaded, so qOverload has to name the QString version before its address
      // can be taken.
      QObject::connect(&tile, qOverload<QString>(&CVideoRenderWnd::recordStart), &page, &Acceptor::start);
      QObject::connect(&tile, qOverload<QString>(&CVideoRenderWnd::recordStop), &page, &Acceptor::stop);
    } else {
      QObject::connect(&tile, qOverload<QString>(&CVideoRenderWnd::liveStart), &page, &Acceptor::start);
      QObject::connect(&tile, qOverload<QString>(&CVideoRenderWnd::liveStop), &page, &Acceptor::stop);
    }
    // From here on both kinds share the same steps; only the signals, the id setter and the texts
    // differ.
    CButton2M2* button = c.record ? tile.GetRecordButton() : tile.GetLiveButton();
    button->show();
    Click(button->GetState1Button());
    EXPECT_EQ(button->GetState(), c.state);
    EXPECT_EQ(button->toolTip(), c.tooltip);
    // One request carrying the tile's own id, whether it was accepted or refused.
    EXPECT_EQ(page.asked, QStringList({"start u1_cam0"}));
    // After a refusal the button is still in state 0, so there is nothing to stop.
    if (c.answer) {
      // Stopping sends the id the tile holds.
      if (c.record) {
        // The start answer is only a bool, so the id has to be given to the tile separately. Using
        // one unlike "u1_cam0" shows which id the stop sends.
        tile.SetRecordId("rec-9");
      } else {
        tile.SetLiveId("live-9");
      }
      Click(button->GetState2Button());
      EXPECT_EQ(page.asked.back(), c.record ? "stop rec-9" : "stop live-9");
      EXPECT_EQ(button->GetState(), 0);
    }
  }
}

// Setting an id moves the button by itself, with no click and no receiver connected.
TEST(VideoTile, TheRecordIdDecidesTheButton) {
  CVideoRenderWnd tile("u1_cam0", "Ann", nullptr);
  tile.SetRecordId("rec-1");
  EXPECT_EQ(tile.GetRecordButton()->GetState(), 1);
  EXPECT_EQ(tile.GetRecordButton()->toolTip(), "录制中");
  tile.SetRecordId("");
  EXPECT_EQ(tile.GetRecordButton()->GetState(), 0);
  EXPECT_EQ(tile.GetRecordButton()->toolTip(), "录制");
  tile.SetLiveId("live-1");
  EXPECT_EQ(tile.GetLiveButton()->GetState(), 1);
  tile.SetLiveId("");
  EXPECT_EQ(tile.GetLiveButton()->GetState(), 0);
}

TEST(VideoTile, FullScreenOnlyWhenAllowedAndBackToItsPlace) {
  // Declared before the tile so that it is destroyed after it. In the other order the holder would
  // delete its child, which lives on the stack.
  QWidget holder;
  holder.resize(600, 400);
  holder.show();
  CVideoRenderWnd tile("u1_cam0", "Ann", &holder);
  tile.SetPos(10, 20, -1, -1, 200, 100);
  tile.UpdatePos();
  // Counts every double click, including the one that changes nothing, so the expected totals run
  // 1, 2, 3.
  QSignalSpy doubleClicks(&tile, &CVideoRenderWnd::doubleClick);

  // Not allowed: it stays, and says so.
  QTest::mouseDClick(tile.GetShowWnd(), Qt::LeftButton);
  EXPECT_FALSE(tile.IsFullScreen());
  EXPECT_EQ(tile.parentWidget(), &holder);
  EXPECT_EQ(doubleClicks.count(), 1);

  tile.SetFullScreenEnabled(true);
  QTest::mouseDClick(tile.GetShowWnd(), Qt::LeftButton);
  EXPECT_TRUE(tile.IsFullScreen());
  // Full screen takes the tile out of its holder and makes it a top-level window, so leaving has
  // to restore both the parent and the position.
  EXPECT_EQ(tile.parentWidget(), nullptr);
  EXPECT_TRUE(tile.isWindow());
  EXPECT_EQ(tile.geometry(), QGuiApplication::primaryScreen()->geometry());
  EXPECT_EQ(doubleClicks.count(), 2);

  QTest::mouseDClick(tile.GetShowWnd(), Qt::LeftButton);
  EXPECT_FALSE(tile.IsFullScreen());
  EXPECT_EQ(tile.parentWidget(), &holder);
  EXPECT_EQ(tile.geometry(), QRect(10, 20, 200, 100));
  EXPECT_EQ(doubleClicks.count(), 3);

  // Escape leaves full screen too; elsewhere it does nothing.
  QTest::mouseDClick(tile.GetShowWnd(), Qt::LeftButton);
  // Without this the Escape check below could pass on a tile that never entered full screen.
  ASSERT_TRUE(tile.IsFullScreen());
  QTest::keyClick(&tile, Qt::Key_Escape);
  EXPECT_FALSE(tile.IsFullScreen());
  EXPECT_EQ(tile.geometry(), QRect(10, 20, 200, 100));
  QTest::keyClick(&tile, Qt::Key_Escape);
  EXPECT_EQ(tile.parentWidget(), &holder);
}

TEST(VideoTile, ClicksOfTheTileAndOfItsHost) {
  CVideoRenderWnd tile("u1_cam0", "Ann", nullptr);
  // A known size makes (0, 50) a point on the left edge, halfway down.
  tile.resize(200, 100);
  QSignalSpy clicks(&tile, &CVideoRenderWnd::click);
  QSignalSpy doubleClicks(&tile, &CVideoRenderWnd::doubleClick);
  Click(tile.GetShowWnd());
  // The host covers nearly the whole tile, so a click on it has to be reported as the tile's own.
  EXPECT_EQ(clicks.count(), 1);
  // The 1-pixel rim outside the host.
  clienttest::ClickAt(&tile, QPoint(0, 50));
  EXPECT_EQ(clicks.count(), 2);
  clienttest::ClickAt(&tile, QPoint(0, 50), Qt::RightButton);
  EXPECT_EQ(clicks.count(), 2);
  QTest::mouseDClick(&tile, Qt::LeftButton, Qt::NoModifier, QPoint(0, 50));
  EXPECT_EQ(doubleClicks.count(), 1);
  // Full screen was never enabled here, so the double click is reported and nothing more.
  EXPECT_FALSE(tile.IsFullScreen());
}

}  // namespace

#include "tile_test.moc"
