#include <QPointer>
#include <functional>
#include <QSignalSpy>

#include "kit/ListBase.h"
#include "kit/VScroll.h"
#include "kit_support.h"

namespace {

using kittest::Grab;
using kittest::Wheel;

class Row : public CListItemBase {
 public:
  Row(QWidget* parent, int height) : CListItemBase(parent, QColor(10, 20, 30), QColor(40, 50, 60)) {
    itemHeight = height;
  }
  void SetHeight(int h) { itemHeight = h; }
};

// A 200 x 100 list in a shown window; rows are added by the tests.
class ListTest : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    host = new QWidget(nullptr, Qt::FramelessWindowHint);
    host->resize(300, 200);
    list = new CListBase(host, QColor(240, 240, 240));
    list->setGeometry(0, 0, 200, 100);
    kittest::ShowAndWait(host);
  }
  void TearDown() override {
    delete host;
    KitTest::TearDown();
  }

  QList<Row*> AddRows(int count, int height) {
    QList<Row*> rows;
    for (int i = 0; i < count; ++i) {
      auto* row = new Row(list, height);
      row->SetId(list->GetCount() + 1);
      list->AppendItem(row);
      rows << row;
    }
    list->LayoutItems();
    return rows;
  }

  // Visible rows' geometries, top to bottom.
  QList<QRect> Placed() const {
    QList<QRect> out;
    for (int i = 0; i < list->GetCount(); ++i) {
      if (list->GetItem(i)->isVisible()) out << list->GetItem(i)->geometry();
    }
    return out;
  }

  QWidget* host = nullptr;
  CListBase* list = nullptr;
};

TEST_F(ListTest, ScrollBarGluedToRightEdge) {
  CVScroll* bar = list->GetScroll();
  EXPECT_EQ(bar->parentWidget(), list);
  EXPECT_EQ(bar->geometry(), QRect(190, 0, 10, 100));
  list->SetScrollWidth(6);
  list->resize(220, 120);
  EXPECT_EQ(bar->geometry(), QRect(214, 0, 6, 120));
}

TEST_F(ListTest, OnlyRowsReachingIntoViewAreShown) {
  const QList<Row*> rows = AddRows(5, 40);
  EXPECT_EQ(Placed(), (QList<QRect>{{0, 0, 190, 40}, {0, 40, 190, 40}, {0, 80, 190, 40}}));
  EXPECT_EQ(list->GetShownCount(), 3);
  EXPECT_FALSE(rows[3]->isVisible());
  EXPECT_FALSE(rows[4]->isVisible());
  EXPECT_TRUE(list->GetScroll()->isVisible());
  EXPECT_EQ(list->GetScroll()->GetTotal(), 200);
  EXPECT_EQ(list->GetScroll()->GetPage(), 100);
}

// A notch (120 units) moves as many lines of kLineStep pixels as the
// desktop's wheel setting says; finer wheels add up to whole pixels, a turn
// the other way starts afresh, and a wheel giving pixels moves by them.
TEST_F(ListTest, WheelMovesTheDesktopsLinesPerNotchOrItsPixels) {
  AddRows(50, 40);  // 2000 high, positions 0 to 1900
  const int defaultLines = QApplication::wheelScrollLines();
  struct Step {
    int lines;
    QPoint angle;
    QPoint pixels;
    int position;
  } steps[] = {
      {3, {0, -120}, {}, 60},      {3, {0, -240}, {}, 180},    {1, {0, -120}, {}, 200},
      {3, {0, 120}, {}, 140},      {3, {0, -60}, {}, 170},     {3, {0, -15}, {}, 177},
      {3, {0, -15}, {}, 185},      {3, {0, 15}, {}, 178},      {3, {0, -1}, {}, 178},
      {3, {0, 0}, {}, 178},        {3, {-120, 0}, {}, 178},    {3, {0, -120}, {0, -35}, 213},
      {3, {0, 120}, {0, 13}, 200}, {5, {0, -1200}, {}, 1200},  {3, {0, -12000}, {}, 1900},
      {3, {0, 24000}, {}, 0},
  };
  for (const Step& s : steps) {
    QApplication::setWheelScrollLines(s.lines);
    const QPoint at = list->rect().center();
    QWheelEvent e(at, list->mapToGlobal(at), s.pixels, s.angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(list, &e);
    const std::string what = "lines " + std::to_string(s.lines) + " angle " + std::to_string(s.angle.y()) +
                             " pixels " + std::to_string(s.pixels.y());
    EXPECT_EQ(list->GetScroll()->GetValue(), s.position) << what;
    EXPECT_EQ(list->GetScrollPos(), s.position) << what;  // laid out at once
    EXPECT_EQ(list->GetShownRows().first()->y(), 40 * list->GetTopIndex() - s.position) << what;
  }
  QApplication::setWheelScrollLines(defaultLines);
}

TEST_F(ListTest, RowCutAtTopGetsNegativeY) {
  AddRows(5, 40);
  list->SetScrollPos(10);
  EXPECT_EQ(Placed(), (QList<QRect>{{0, -10, 190, 40}, {0, 30, 190, 40}, {0, 70, 190, 40}}));
  list->SetScrollPos(55);  // row 1 cut by 15
  EXPECT_FALSE(list->GetItem(0)->isVisible());
  EXPECT_EQ(Placed(), (QList<QRect>{{0, -15, 190, 40}, {0, 25, 190, 40}, {0, 65, 190, 40}}));
  Wheel(list, -1200);  // the end, 100: row 2 cut by 20, row 4 ends at the bottom
  EXPECT_EQ(Placed(), (QList<QRect>{{0, -20, 190, 40}, {0, 20, 190, 40}, {0, 60, 190, 40}}));
}

TEST_F(ListTest, BottomSignalOncePerArrival) {
  AddRows(5, 40);
  QSignalSpy bottom(list, SIGNAL(onBottom()));
  Wheel(list, -120);  // 60
  EXPECT_EQ(bottom.count(), 0);
  Wheel(list, -120);  // 100: the end
  EXPECT_EQ(bottom.count(), 1);
  list->LayoutItems();
  list->repaint();
  EXPECT_EQ(bottom.count(), 1);
  Wheel(list, 120);
  Wheel(list, -120);
  EXPECT_EQ(bottom.count(), 2);
}

TEST_F(ListTest, ContentExactlyViewHighHidesBarButKeepsMargin) {
  AddRows(5, 20);
  EXPECT_FALSE(list->GetScroll()->isVisible());
  EXPECT_EQ(Placed().first(), QRect(0, 0, 190, 20));
  EXPECT_EQ(Placed().size(), 5);
}

TEST_F(ListTest, FittingContentResetsOffsetAndSpansFullWidth) {
  const QList<Row*> rows = AddRows(5, 40);
  list->SetScrollPos(50);
  ASSERT_EQ(list->GetScrollPos(), 50);
  rows[0]->SetHeight(19);  // total 179
  rows[0]->NotifyResize();
  list->RemoveItem(rows[1]);
  list->RemoveItem(rows[2]);  // total 99
  list->LayoutItems();
  EXPECT_EQ(list->GetScrollPos(), 0);
  EXPECT_EQ(list->GetScroll()->GetValue(), 0);
  EXPECT_FALSE(list->GetScroll()->isVisible());
  EXPECT_EQ(Placed(), (QList<QRect>{{0, 0, 200, 19}, {0, 19, 200, 40}, {0, 59, 200, 40}}));
}

TEST_F(ListTest, WheelCannotScrollContentThatFitsAfterRemoval) {
  const QList<Row*> rows = AddRows(10, 40);
  Wheel(list, -3600);
  ASSERT_EQ(list->GetScrollPos(), 300);
  for (int i = 2; i < 10; ++i) list->RemoveItem(rows[i]);  // total 80 in a view of 100
  list->LayoutItems();
  ASSERT_EQ(list->GetScrollPos(), 0);
  for (int delta : {-120, -1200}) {
    Wheel(list, delta);
    EXPECT_EQ(list->GetScroll()->GetValue(), 0) << delta;
    EXPECT_EQ(Placed(), (QList<QRect>{{0, 0, 200, 40}, {0, 40, 200, 40}})) << delta;
  }
  // Rows added later start from the top, not from a position left over.
  AddRows(2, 40);
  EXPECT_EQ(list->GetScrollPos(), 0);
  EXPECT_EQ(Placed().first(), QRect(0, 0, 190, 40));
}

TEST_F(ListTest, FixedItemWidthSetsRightMargin) {
  list->SetItemWidth(150);
  AddRows(5, 40);
  EXPECT_EQ(Placed().first(), QRect(0, 0, 150, 40));
  list->ClearItems();
  AddRows(1, 40);
  EXPECT_EQ(Placed().first(), QRect(0, 0, 150, 40));
}

TEST_F(ListTest, PrependKeepsRowsInView) {
  AddRows(5, 40);
  Wheel(list, -1200);  // 100
  ASSERT_EQ(list->GetScrollPos(), 100);
  const QRect before = list->GetItem(3)->geometry();
  list->PrependItem(new Row(list, 40));
  EXPECT_EQ(list->GetScroll()->GetValue(), 140);
  list->LayoutItems();
  EXPECT_EQ(list->GetItem(4)->geometry(), before);
}

TEST_F(ListTest, ScrollModesMoveToEndOrTop) {
  list->SetScrollMode(1);
  AddRows(5, 40);
  EXPECT_EQ(list->GetScroll()->GetValue(), 100);
  AddRows(1, 40);
  EXPECT_EQ(list->GetScroll()->GetValue(), 140);
  EXPECT_EQ(Placed().last(), QRect(0, 60, 190, 40));  // the newest row in view at the bottom
  list->SetScrollMode(0);
  AddRows(1, 40);
  EXPECT_EQ(list->GetScroll()->GetValue(), 0);
}

TEST_F(ListTest, ScrollModeEndNeverGoesNegative) {
  list->SetScrollMode(1);
  AddRows(1, 40);  // fits
  EXPECT_EQ(list->GetScroll()->GetValue(), 0);
}

TEST_F(ListTest, RowPressClicksForAnyButtonAndDoubleClickFollows) {
  const QList<Row*> rows = AddRows(2, 40);
  QList<CListItemBase*> clicked;
  QList<CListItemBase*> doubled;
  QObject::connect(list, &CListBase::click, [&](CListItemBase* r) { clicked << r; });
  QObject::connect(list, &CListBase::doubleClick, [&](CListItemBase* r) { doubled << r; });
  QTest::mouseClick(rows[1], Qt::RightButton);
  QTest::mouseDClick(rows[0], Qt::LeftButton);
  EXPECT_EQ(clicked, (QList<CListItemBase*>{rows[1]}));
  EXPECT_EQ(doubled, (QList<CListItemBase*>{rows[0]}));
  QTest::mouseClick(rows[0], Qt::LeftButton);
  EXPECT_EQ(clicked.size(), 2);
}

TEST_F(ListTest, ButtonSignalOfRowIsRepeated) {
  const QList<Row*> rows = AddRows(1, 40);
  QList<uint> options;
  QObject::connect(list, &CListBase::clickBtn, [&](CListItemBase* r, uint o) {
    EXPECT_EQ(r, rows[0]);
    options << o;
  });
  emit rows[0]->clickBtn(rows[0], 3u);
  EXPECT_EQ(options, (QList<uint>{3u}));
}

TEST_F(ListTest, AppendingTwiceChangesNothing) {
  const QList<Row*> rows = AddRows(1, 40);
  int clicks = 0;
  QObject::connect(list, &CListBase::click, [&](CListItemBase*) { ++clicks; });
  list->AppendItem(rows[0]);
  list->PrependItem(rows[0]);
  list->InsertItem(nullptr, rows[0]);
  EXPECT_EQ(list->GetCount(), 1);
  QTest::mouseClick(rows[0], Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ListTest, InsertFindRemoveAndIds) {
  QList<Row*> rows = AddRows(3, 40);  // ids 1, 2, 3
  auto* front = new Row(list, 40);
  front->SetId(10);
  list->InsertItem(rows[0], front);
  auto* back = new Row(list, 40);
  back->SetId(4);
  Row outsider(nullptr, 1);
  list->InsertItem(&outsider, back);  // not in the list: appended
  EXPECT_EQ(list->GetItem(0), front);
  EXPECT_EQ(list->GetItem(4), back);
  EXPECT_EQ(list->GetItem(5), nullptr);
  EXPECT_EQ(list->GetItem(-1), nullptr);
  EXPECT_EQ(list->FindItem(2), rows[1]);
  EXPECT_EQ(list->FindItem(99), nullptr);
  EXPECT_EQ(list->GetMaxItemId(), 10);

  QPointer<Row> removed = rows[1];
  list->RemoveItemById(2);
  EXPECT_TRUE(removed.isNull());
  EXPECT_EQ(list->GetCount(), 4);
  list->RemoveItemById(2);  // gone already: nothing happens
  EXPECT_EQ(list->GetCount(), 4);

  Row stranger(nullptr, 40);
  list->RemoveItem(&stranger);  // not in the list: left alone
  EXPECT_EQ(list->GetCount(), 4);

  EXPECT_EQ(list->NextItemId(), 0);
  EXPECT_EQ(list->NextItemId(), 1);
  EXPECT_EQ(list->NextItemId(), 2);
}

// A long list grows and sheds rows at its ends without walking the rows it
// already holds: the rows' heights are asked for a bounded number of times
// per added or removed row, however many there are.
TEST_F(ListTest, AddingAndDroppingAtTheEndsDoesNotWalkTheRows) {
  struct Counted : Row {
    Counted(QWidget* parent, int* asked) : Row(parent, 20), asked(asked) {}
    int GetHeight() override {
      ++*asked;
      return Row::GetHeight();
    }
    int* asked;
  };
  constexpr int kRows = 3000;
  int asked = 0;
  QList<Counted*> rows;
  for (int i = 0; i < kRows; ++i) {
    rows << new Counted(list, &asked);
    list->AppendItem(rows.back());
  }
  auto* front = new Counted(list, &asked);
  list->PrependItem(front);
  EXPECT_LE(asked, 3 * (kRows + 1));
  asked = 0;
  list->RemoveItem(front);
  for (int i = 0; i < 100; ++i) list->RemoveItem(list->GetItem(0));
  list->RemoveItem(list->GetItem(list->GetCount() - 1));
  EXPECT_LE(asked, 3 * 102);
  EXPECT_EQ(list->GetCount(), kRows - 101);
  // What the rows hold adds up as before.
  list->LayoutItems();
  EXPECT_EQ(list->GetTotalHeight(), (kRows - 101) * 20);
  EXPECT_EQ(list->GetItem(0), rows[100]);
}

// Rows added while the list is hidden cost nothing when it is shown: only
// the rows that reach into the view are made visible, then and as it
// scrolls, however many rows the list holds.
TEST_F(ListTest, ShowingAListThatGatheredRowsHiddenShowsOnlyTheRowsInView) {
  struct ShowCounter : QObject {
    explicit ShowCounter(CListBase* list) : list(list) { list->installEventFilter(this); }
    void Watch(QObject* row) { row->installEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
      if (object != list && event->type() == QEvent::Show) ++shown;
      return false;
    }
    CListBase* list;
    int shown = 0;
  } counter(list);
  list->hide();
  const QList<Row*> rows = AddRows(2000, 40);
  for (Row* row : rows) counter.Watch(row);
  list->show();  // laid out as it is shown
  EXPECT_EQ(Placed(), (QList<QRect>{{0, 0, 190, 40}, {0, 40, 190, 40}, {0, 80, 190, 40}}));
  EXPECT_EQ(counter.shown, 3);
  int visible = 0;
  for (Row* row : rows) visible += row->isVisible() ? 1 : 0;
  EXPECT_EQ(visible, 3);

  counter.shown = 0;
  list->SetScrollPos(40 * 1000 + 20);  // rows 1000 to 1002, the first cut by 20
  EXPECT_EQ(Placed(), (QList<QRect>{{0, -20, 190, 40}, {0, 20, 190, 40}, {0, 60, 190, 40}}));
  EXPECT_EQ(counter.shown, 3);
  EXPECT_FALSE(rows[0]->isVisible());
  EXPECT_TRUE(rows[1000]->isVisible());
}

TEST_F(ListTest, MaxIdIsZeroWhenNoneAboveZero) {
  EXPECT_EQ(list->GetMaxItemId(), 0);
  auto* row = new Row(list, 40);
  row->SetId(-5);
  list->AppendItem(row);
  EXPECT_EQ(list->GetMaxItemId(), 0);
}

TEST_F(ListTest, SortRefillsInPredicateOrder) {
  AddRows(4, 40);
  list->SortItems([](CListItemBase* a, CListItemBase* b) { return a->GetId() > b->GetId(); });
  ASSERT_EQ(list->GetCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list->GetItem(i)->GetId(), 4 - i);
  list->LayoutItems();
  EXPECT_EQ(list->GetItem(0)->geometry().y(), 0);
}

TEST_F(ListTest, ClearAndDestroyDeleteRows) {
  QList<Row*> rows = AddRows(3, 40);
  QPointer<Row> first = rows[0];
  list->ClearItems();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(list->IsEmpty());
  rows = AddRows(2, 40);
  QPointer<Row> kept = rows[1];
  delete list;
  list = nullptr;
  EXPECT_TRUE(kept.isNull());
}

TEST_F(ListTest, IndexAtOffsetAndTotalHeight) {
  AddRows(3, 40);
  EXPECT_EQ(list->GetTotalHeight(), 120);
  EXPECT_EQ(list->IndexAtOffset(0), 0);
  EXPECT_EQ(list->IndexAtOffset(39), 0);
  EXPECT_EQ(list->IndexAtOffset(40), 1);
  EXPECT_EQ(list->IndexAtOffset(119), 2);
  EXPECT_EQ(list->IndexAtOffset(120), -1);
  EXPECT_EQ(list->IndexAtOffset(-1), -1);
}

TEST_F(ListTest, RowSizeChangeRestacksRows) {
  const QList<Row*> rows = AddRows(3, 30);
  rows[0]->SetHeight(50);
  rows[0]->NotifyResize();
  EXPECT_TRUE(zmttest::waitUntil([&] { return rows[1]->y() == 50; }, 3000, kittest::PumpQt));
  EXPECT_EQ(rows[0]->height(), 50);
  // The slot form ignores its argument.
  rows[1]->SetHeight(20);
  QMetaObject::invokeMethod(rows[1], "ItemRectChange", Q_ARG(QRect, QRect(0, 0, 1, 999)));
  EXPECT_TRUE(zmttest::waitUntil([&] { return rows[2]->y() == 70; }, 3000, kittest::PumpQt));
}

TEST_F(ListTest, EmptyListPaintsBackgroundAndEmptyText) {
  QImage image = Grab(list);
  EXPECT_EQ(image.pixelColor(2, 2), QColor(240, 240, 240));
  EXPECT_GT(kittest::CountNear(image, QRect(60, 30, 80, 40), QColor(153, 153, 153), 12), 0);
  EXPECT_EQ(kittest::CountNear(image, QRect(0, 0, 50, 100), QColor(153, 153, 153), 40), 0);  // centred
  list->SetEmptyText("");
  image = Grab(list);
  EXPECT_EQ(kittest::CountNear(image, image.rect(), QColor(240, 240, 240)), 200 * 100);
}

TEST_F(ListTest, RowHoverFollowsEnterAndLeave) {
  const QList<Row*> rows = AddRows(1, 40);
  QList<bool> changes;
  QObject::connect(rows[0], &CListItemBase::onItemActive, [&](CListItemBase*, bool on) { changes << on; });
  EXPECT_EQ(Grab(rows[0]).pixelColor(5, 5), QColor(10, 20, 30));
  kittest::SendSimple(rows[0], QEvent::Enter);
  kittest::SendSimple(rows[0], QEvent::Enter);
  EXPECT_TRUE(rows[0]->IsActive());
  EXPECT_EQ(Grab(rows[0]).pixelColor(5, 5), QColor(40, 50, 60));
  kittest::SendSimple(rows[0], QEvent::Leave);
  EXPECT_FALSE(rows[0]->IsActive());
  EXPECT_EQ(changes, (QList<bool>{true, false}));
}

TEST_F(ListTest, RowDefaults) {
  Row row(nullptr, 40);
  CListItemBase plain(nullptr);
  EXPECT_EQ(plain.geometry(), QRect(0, 0, 100, 40));
  EXPECT_EQ(plain.GetHeight(), 40);
  EXPECT_FALSE(plain.IsActive());
  EXPECT_FALSE(plain.GetNormalColor().isValid());
  EXPECT_FALSE(plain.GetHoverColor().isValid());
}

TEST_F(ListTest, DraggingScrollBarScrollsList) {
  AddRows(5, 40);
  CVScroll* bar = list->GetScroll();
  EXPECT_EQ(bar->GetThumb(), QRect(-1, 0, 10, 50));
  QSignalSpy changed(bar, SIGNAL(scroll_change()));
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));
  kittest::MouseMove(bar, QPoint(5, 35), Qt::LeftButton);
  EXPECT_EQ(bar->GetValue(), 50);
  EXPECT_EQ(list->GetScrollPos(), 50);
  EXPECT_EQ(changed.count(), 1);
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 35));
  kittest::MouseMove(bar, QPoint(5, 90));
  EXPECT_EQ(bar->GetValue(), 50);  // no drag after the release
}

TEST_F(ListTest, ScrollBarThumbAndRange) {
  // A bar of its own: a list sets its bar's range at every layout.
  auto* bar = new CVScroll(host, 10);
  bar->setGeometry(200, 0, 10, 100);
  bar->SetRange(400, 100);
  EXPECT_EQ(bar->GetThumb(), QRect(-1, 0, 10, 25));
  bar->SetValue(200);
  EXPECT_EQ(bar->GetThumb(), QRect(-1, 50, 10, 25));
  bar->SetValue(1000);
  EXPECT_EQ(bar->GetValue(), 300);
  bar->SetValue(-5);
  EXPECT_EQ(bar->GetValue(), 0);
  bar->SetValue(300);
  bar->SetRange(250, 100);  // the position is clamped to the new end
  EXPECT_EQ(bar->GetValue(), 150);
  bar->SetRange(0, 100);  // total never below 1
  EXPECT_EQ(bar->GetTotal(), 1);
  EXPECT_EQ(bar->GetValue(), 0);
}

}  // namespace

namespace {

// A hand resting on the list while rows arrive and while it scrolls: rows
// shown, moved and hidden under the pointer get Qt's enter and leave as the
// list lays them out. None of it paints inside a paint (the fixture fails on
// Qt's paint warnings), and the row lit is the one under the pointer.
// The thumb is the page's share of the bar, never shorter than a hand can
// take; its top runs over the rest of the bar, whose ends are the first and
// the last position, whether dragged or set.
TEST_F(ListTest, TheThumbHasAMinimumSizeAndItsTrackSpansTheWholeRange) {
  auto* bar = new CVScroll(host, 10);
  bar->setGeometry(200, 0, 10, 100);
  struct Case {
    int total;
    int page;
    int thumb;
  } cases[] = {{400, 100, 25}, {200, 100, 50}, {1000, 100, CVScroll::kMinThumb}, {650000, 100, CVScroll::kMinThumb},
               {100, 100, 100}, {50, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.total << " over " << c.page);
    bar->SetRange(c.total, c.page);
    bar->SetValue(0);
    EXPECT_EQ(bar->GetThumb(), QRect(-1, 0, 10, c.thumb));
    const int last = qMax(0, c.total - c.page);
    bar->SetValue(last);
    EXPECT_EQ(bar->GetThumb().bottom(), 99) << "at the last position";
    if (last == 0) continue;
    bar->SetValue(last / 2);
    EXPECT_NEAR(bar->GetThumb().top(), (100 - c.thumb) / 2, 1);
    // Taken by its middle, dragged past the top, then past the bottom.
    const int hold = bar->GetThumb().center().y();
    const int grab = hold - bar->GetThumb().top();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, hold));
    kittest::MouseMove(bar, QPoint(5, hold - 200), Qt::LeftButton);
    EXPECT_EQ(bar->GetValue(), 0);
    EXPECT_EQ(bar->GetThumb().top(), 0);
    const int track = 100 - c.thumb;
    kittest::MouseMove(bar, QPoint(5, grab + track / 4), Qt::LeftButton);
    EXPECT_EQ(bar->GetThumb().top(), track / 4);
    EXPECT_NEAR(bar->GetValue(), last / 4, last / track + 1);
    kittest::MouseMove(bar, QPoint(5, hold + 200), Qt::LeftButton);
    EXPECT_EQ(bar->GetValue(), last);
    EXPECT_EQ(bar->GetThumb().bottom(), 99);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, hold + 200));
  }
}

TEST_F(ListTest, PointerRestingOnRowsWhileRowsArriveAndTheListScrolls) {
  list->SetScrollMode(1);
  AddRows(3, 40);
  const QPoint hand(60, 50);
  QCursor::setPos(list->mapToGlobal(hand));
  ASSERT_TRUE(zmttest::waitUntil([&] { return list->underMouse(); }, 3000, kittest::PumpQt)) << "the pointer on the list";
  for (int i = 0; i < 60; ++i) {
    list->AppendItem(new Row(list, 30 + (i * 7) % 30));
    list->update();
    kittest::PumpQt();
    if (i % 5 == 4) {
      Wheel(list, i % 10 == 4 ? 120 : -120);
      kittest::PumpQt();
    }
  }
  int lit = 0;
  for (int i = 0; i < list->GetCount(); ++i) {
    CListItemBase* row = list->GetItem(i);
    const bool under = row->isVisible() && row->geometry().contains(hand);
    EXPECT_EQ(row->IsActive(), under) << "row " << i;
    lit += row->IsActive() ? 1 : 0;
  }
  EXPECT_EQ(lit, 1);
}

// Rows in view removed and rows added from inside a row's enter, which
// comes while the list shows rows under the pointer in its layout: the
// layout goes on over its own copies, a later pass places what changed.
TEST_F(ListTest, RowsChangedFromInsideEnterWhileTheListLaysOut) {
  list->SetScrollMode(CListBase::kScrollEnd);
  const QPoint hand(60, 85);
  QCursor::setPos(list->mapToGlobal(hand));
  ASSERT_TRUE(zmttest::waitUntil([&] { return list->underMouse(); }, 3000, kittest::PumpQt)) << "the pointer on the list";
  int changes = 0;
  std::function<void(Row*)> watch = [&](Row* row) {
    QObject::connect(row, &CListItemBase::onItemActive, [&, row](CListItemBase*, bool on) {
      if (!on || list->GetCount() < 8 || changes >= 30) return;
      ++changes;
      // A row in view goes, and one comes at the end.
      for (CListItemBase* shown : list->GetShownRows()) {
        if (shown != row) {
          list->RemoveItem(shown);
          break;
        }
      }
      auto* added = new Row(list, 25);
      watch(added);
      list->AppendItem(added);
    });
  };
  for (int i = 0; i < 80; ++i) {
    auto* row = new Row(list, 20 + (i * 11) % 30);
    watch(row);
    list->AppendItem(row);
    kittest::PumpQt();
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return !list->IsLayoutPending(); }, 3000, kittest::PumpQt));
  EXPECT_GT(changes, 0) << "no row was entered under the pointer";
  // The rows shown are the rows in view, stacked from the offset.
  int y = -1;
  for (CListItemBase* row : list->GetShownRows()) {
    ASSERT_TRUE(row->isVisible());
    if (y >= 0) {
      EXPECT_EQ(row->y(), y);
    }
    y = row->y() + row->height();
  }
  EXPECT_GE(y, list->height());
  EXPECT_EQ(list->GetScrollPos(), list->GetTotalHeight() - list->height());
}

}  // namespace
