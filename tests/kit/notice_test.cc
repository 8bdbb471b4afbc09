/*
 * Checks the short-lived notices that MessageNoticeBox lays over a host widget: their place, text
 * layout, stacking, lifetime and handling of the pointer. A test calls ShowNotice and then finds
 * the notice among the host's children, since the call returns only a bool. Notices expire by
 * timer, so tests about expiry pump Qt events while they wait, and the others pass a lifetime of
 * 60000 so that nothing vanishes during the checks. Guarded pointers tell a deleted notice from a
 * hidden one.
 */
#include <QFontMetrics>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include "kit/MessageNoticeBox.h"
#include "kit_support.h"

namespace {

// Gives each test a fresh 400 x 300 host that is already shown. Notices are children of the host,
// so deleting it in TearDown also removes those still alive, and none leaks into the next test.
class NoticeTest : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    host = new QWidget(nullptr, Qt::FramelessWindowHint);
    host->resize(400, 300);
    kittest::ShowAndWait(host);
  }
  void TearDown() override {
    // The pointer may be null here, when a test has deleted the host itself; delete then does
    // nothing.
    delete host;
    KitTest::TearDown();
  }

  // Searches anew on each call, so the result holds only notices alive at that moment. The order
  // is that of the host's child list, which is also the stacking order, so index 0 is the lowest
  // notice.
  QList<ChildMessageNoticeBox*> Notices() const { return host->findChildren<ChildMessageNoticeBox*>(); }

  QWidget* host = nullptr;
};

TEST_F(NoticeTest, InstanceIsSingle) {
  EXPECT_NE(MessageNoticeBox::Instance(), nullptr);
  EXPECT_EQ(MessageNoticeBox::Instance(), MessageNoticeBox::Instance());
}

TEST_F(NoticeTest, ShowsTextAtRectangleThenDeletesItself) {
  const QRect band(10, 250, 380, 50);
  EXPECT_TRUE(MessageNoticeBox::Instance()->ShowNotice(0, host, QColor(255, 240, 240), "",
                                                       QString::fromUtf8("网络已断开"), band, 80));
  ASSERT_EQ(Notices().size(), 1);
  // QPointer turns null when the object is destroyed, so the test can watch for the deletion
  // without touching freed memory.
  QPointer<ChildMessageNoticeBox> notice = Notices().at(0);
  EXPECT_EQ(notice->parentWidget(), host);
  // As a plain child, not a window, the notice has its geometry in host coordinates, which is why
  // it can be compared with the band directly.
  EXPECT_FALSE(notice->isWindow());
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->geometry(), band);
  EXPECT_EQ(notice->GetRadius(), 8);
  // The palette colour only shows if the widget fills its own background, so both are checked.
  EXPECT_TRUE(notice->autoFillBackground());
  EXPECT_EQ(notice->palette().color(notice->backgroundRole()), QColor(255, 240, 240));
  EXPECT_EQ(notice->GetTextLabel()->text(), QString::fromUtf8("网络已断开"));
  EXPECT_EQ(notice->GetTextLabel()->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
  // An empty picture path leaves the icon label without a pixmap, while the text is still shown.
  EXPECT_TRUE(notice->GetIconLabel()->pixmap(Qt::ReturnByValue).isNull());
  // The timer can only fire while events are processed, so the wait pumps Qt. The 3000 limit is
  // generous beside the lifetime of 80.
  EXPECT_TRUE(zmttest::waitUntil([&] { return notice.isNull(); }, 3000, kittest::PumpQt));
  EXPECT_TRUE(Notices().isEmpty());
}

TEST_F(NoticeTest, LayoutOfIconAndText) {
  MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, "", "t", QRect(20, 30, 300, 50), 60000);
  ChildMessageNoticeBox* notice = Notices().at(0);
  // The icon is centred in height: (50 - 20) / 2 = 15. The text leaves 30 free on both sides: 300
  // - 60 = 240.
  EXPECT_EQ(notice->GetIconLabel()->geometry(), QRect(5, 15, 20, 20));
  EXPECT_EQ(notice->GetTextLabel()->geometry(), QRect(30, 0, 240, 50));
  // A resize lays both labels out again. The icon's y becomes (25 - 20) / 2 = 2 by whole-number
  // division, and the text width 100 - 60 = 40.
  notice->resize(100, 25);
  EXPECT_EQ(notice->GetIconLabel()->geometry(), QRect(5, 2, 20, 20));
  EXPECT_EQ(notice->GetTextLabel()->geometry(), QRect(30, 0, 40, 25));
}

// A text wider than the box is broken into lines that the label draws
// whole (measured with the label's font at the label's place), and a box
// too low for them grows upwards from the bottom edge it was given, or as
// far as the parent allows.
TEST_F(NoticeTest, TextIsDrawnWholeInLinesAndTheBoxGrowsToHoldThem) {
  const QString longText = QString::fromUtf8("密钥验证失败（401）：请检查 setting.ini 中的 accessKey 和 secretKey");
  // One text and the rectangle asked for; grows tells whether the box has to become higher than
  // that rectangle.
  struct Case {
    QString text;
    QRect band;
    bool grows;
  };
  const Case cases[] = {
      {QString::fromUtf8("网络已断开"), QRect(10, 250, 380, 50), false},
      {longText, QRect(10, 250, 200, 50), true},
      {longText + "\n" + longText, QRect(10, 250, 200, 50), true},
      {"averyveryverylongwordwithoutanyspaceinitatallthatcannotbreak", QRect(10, 250, 120, 50), true},
      // More lines than the parent is high: the whole parent.
      {longText.repeated(12), QRect(10, 250, 200, 50), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // Each case starts without older notices, so index 0 is the new one. Notices() returns a
    // separate list, so deleting the widgets does not disturb the loop.
    for (ChildMessageNoticeBox* old : Notices()) delete old;
    MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, "", c.text, c.band, 60000);
    ASSERT_EQ(Notices().size(), 1);
    ChildMessageNoticeBox* notice = Notices().at(0);
    EXPECT_EQ(notice->GetText(), c.text);
    QLabel* label = notice->GetTextLabel();
    // Wrapping may put line breaks into the label's text, so both sides are compared with all
    // white space removed. A lost or doubled character still shows up.
    const QString bare = QString(c.text).remove(QRegularExpression("\\s"));
    EXPECT_EQ(label->text().remove(QRegularExpression("\\s")), bare) << "every character drawn";
    const QRect geometry = notice->geometry();
    EXPECT_EQ(geometry.x(), c.band.x());
    EXPECT_EQ(geometry.width(), c.band.width());
    EXPECT_TRUE(host->rect().contains(geometry)) << ::testing::PrintToString(geometry);
    if (!c.grows) {
      EXPECT_EQ(geometry, c.band);
      EXPECT_EQ(label->text(), c.text);
    } else if (geometry.height() < host->height()) {
      EXPECT_GT(geometry.height(), c.band.height());
      EXPECT_EQ(geometry.bottom(), c.band.bottom()) << "grown upwards";
    } else {
      // Full height of the parent: the box runs from y = 0 to 299. That is also the band's bottom
      // edge, 250 + 50 - 1, so even here the lower edge stays put.
      EXPECT_EQ(geometry, QRect(10, 0, 200, 300));
      continue;  // the parent cannot hold it all
    }
    EXPECT_EQ(label->geometry(), QRect(30, 0, geometry.width() - 60, geometry.height()));
    const QRect inside = label->contentsRect();
    // No word-wrap flag is passed, so only breaks already in the text count. A line that is too
    // long would make the measured rectangle stick out of the label.
    const QRect drawn = QFontMetrics(label->font(), label).boundingRect(inside, label->alignment(), label->text());
    EXPECT_TRUE(inside.contains(drawn)) << ::testing::PrintToString(drawn) << " in "
                                        << ::testing::PrintToString(inside);
  }
}

// Kind 0 shows the path as a still picture and kind 1 plays it as a movie. The still picture keeps
// its own 22 x 22 pixels although the icon label is laid out at 20 x 20.
TEST_F(NoticeTest, PictureAndAnimationKinds) {
  MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, ":/vindoro/Resources/image/icon_audio_status.png",
                                           "picture", QRect(0, 0, 200, 40), 60000);
  MessageNoticeBox::Instance()->ShowNotice(1, host, Qt::white, ":/vindoro/Resources/image/load.gif", "animation",
                                           QRect(0, 50, 200, 40), 60000);
  ASSERT_EQ(Notices().size(), 2);
  ChildMessageNoticeBox* picture = Notices().at(0);
  ChildMessageNoticeBox* animation = Notices().at(1);
  EXPECT_EQ(picture->GetIconLabel()->pixmap(Qt::ReturnByValue).size(), QSize(22, 22));
  ASSERT_NE(animation->GetIconLabel()->movie(), nullptr);
  EXPECT_TRUE(animation->GetIconLabel()->movie()->isValid());
  EXPECT_EQ(animation->GetIconLabel()->movie()->state(), QMovie::Running);
  EXPECT_EQ(animation->GetTextLabel()->text(), "animation");
}

TEST_F(NoticeTest, UnknownKindShowsNothing) {
  // The call returns true even for a kind that creates no notice, so its result does not tell
  // whether anything is on screen.
  EXPECT_TRUE(MessageNoticeBox::Instance()->ShowNotice(2, host, Qt::white, "", "x", QRect(0, 0, 100, 30), 50));
  EXPECT_TRUE(Notices().isEmpty());
}

TEST_F(NoticeTest, NoticesStackAndEachEndsAtItsOwnTime) {
  // Both notices get the same band and so overlap fully; only their lifetimes differ.
  const QRect band(10, 250, 380, 50);
  MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, "", "first", band, 60);
  MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, "", "second", band, 60000);
  ASSERT_EQ(Notices().size(), 2);
  QPointer<ChildMessageNoticeBox> first = Notices().at(0);
  QPointer<ChildMessageNoticeBox> second = Notices().at(1);
  EXPECT_EQ(first->GetTextLabel()->text(), "first");
  // The newest lies on top (later in the stacking order).
  EXPECT_GT(host->children().indexOf(second.data()), host->children().indexOf(first.data()));
  EXPECT_TRUE(zmttest::waitUntil([&] { return first.isNull(); }, 3000, kittest::PumpQt));
  EXPECT_FALSE(second.isNull());
  // The second goes with its parent; its timer never fires afterwards.
  delete host;
  // Cleared so that TearDown does not delete the host a second time.
  host = nullptr;
  EXPECT_TRUE(second.isNull());
}

// A notice lies over whatever is under it without taking the pointer: the
// button it covers is hovered and clicked as if it were not there (the
// pointer as the window system delivers it, to the widget on top).
TEST_F(NoticeTest, ThePointerGoesThroughToWhatLiesUnder) {
  QPushButton* button = new QPushButton("under", host);
  button->setGeometry(20, 240, 120, 40);
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  // Made after the button, the notice is stacked above it. The assertion below makes sure the
  // button is wholly covered, since otherwise the click would prove nothing.
  MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, "", "over the button", QRect(10, 230, 380, 60), 60000);
  ASSERT_EQ(Notices().size(), 1);
  ASSERT_TRUE(Notices().at(0)->geometry().contains(button->geometry()));
  const QPoint at = button->geometry().center();
  // The pointer comes into the window at its corner, then over the button.
  QTest::mouseMove(host->windowHandle(), QPoint(0, 0));
  // Events go to the window handle, not to a widget, so Qt itself picks the receiver. The button
  // is a direct child of the host, so its geometry is already in window coordinates.
  QTest::mouseMove(host->windowHandle(), at);
  EXPECT_TRUE(button->underMouse());
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(clicks, 1);
}

TEST_F(NoticeTest, IgnoresClicksAndDrags) {
  MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, "", "x", QRect(10, 10, 200, 40), 60000);
  ChildMessageNoticeBox* notice = Notices().at(0);
  // Here the events are sent straight to the notice, bypassing Qt's choice of receiver. A drag by
  // (50, 10) with the button held must not move it.
  QTest::mousePress(notice, Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
  kittest::MouseMove(notice, QPoint(150, 30), notice->mapToGlobal(QPoint(150, 30)), Qt::LeftButton);
  QTest::mouseRelease(notice, Qt::LeftButton, Qt::NoModifier, QPoint(150, 30));
  EXPECT_EQ(notice->geometry(), QRect(10, 10, 200, 40));
}

TEST_F(NoticeTest, HideOnlyHides) {
  MessageNoticeBox::Instance()->ShowNotice(0, host, Qt::white, "", "x", QRect(10, 10, 200, 40), 60000);
  QPointer<ChildMessageNoticeBox> notice = Notices().at(0);
  // Hiding must not delete the notice at once: the guarded pointer is still set afterwards.
  EXPECT_TRUE(notice->Hide());
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(notice.isNull());
}

}  // namespace
