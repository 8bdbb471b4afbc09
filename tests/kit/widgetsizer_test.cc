/*
 * Checks how CWidgetSizer turns stored anchors into a widget's geometry, and that kit widgets
 * built on it can be cast by name. SetPos only stores six numbers; UpdatePos reads the parent's
 * current size and moves the widget, so it has to be called again after each resize of the parent.
 * A table of cases covers the combinations of edges and sizes, and separate tests take the limits:
 * no parent, a parent that is too narrow, and a child that is a window. The last test goes through
 * the kit's own widget classes.
 */
#include <QWidget>

#include "kit/AutoLabel.h"
#include "kit/ImageButton.h"
#include "kit/LineEdit.h"
#include "kit/ListBase.h"
#include "kit/MessageDialog.h"
#include "kit/MessageNoticeBox.h"
#include "kit/TextLabel.h"
#include "kit/VScroll.h"
#include "kit/WidgetSizer.h"
#include "kit_support.h"

namespace {

// The smallest widget that carries the mixin. It passes itself as the template argument, so the
// mixin knows the concrete type whose geometry it sets.
class Anchored : public QWidget, public CWidgetSizer<Anchored> {
 public:
  using QWidget::QWidget;
};

// The six numbers stand in the order SetPos takes them. -1 means unset, while 0 is a real value: a
// widget anchored with left 0 and bottom 0 sits in the lower left corner, at y = 200 - 0 - 30 =
// 170.
struct AnchorCase {
  const char* name;
  int left, top, right, bottom, width, height;
  QRect expected;
};

// Parent 300 x 200 (a child widget, so its frame geometry is its geometry), widget at (5, 7) sized 50 x 30 before UpdatePos.
const AnchorCase kCases[] = {
    {"all unset", -1, -1, -1, -1, -1, -1, QRect(5, 7, 50, 30)},
    {"left and right", 10, -1, 10, -1, -1, -1, QRect(10, 7, 280, 30)},
    {"left right and width", 10, -1, 10, -1, 100, -1, QRect(10, 7, 100, 30)},
    {"left only", 10, -1, -1, -1, -1, -1, QRect(10, 7, 50, 30)},
    {"left and width", 10, -1, -1, -1, 60, -1, QRect(10, 7, 60, 30)},
    {"left and width 0", 10, -1, -1, -1, 0, -1, QRect(10, 7, 0, 30)},
    {"right only", -1, -1, 20, -1, -1, -1, QRect(230, 7, 50, 30)},
    {"right and width", -1, -1, 20, -1, 40, -1, QRect(240, 7, 40, 30)},
    {"right and width 0", -1, -1, 20, -1, 0, -1, QRect(230, 7, 0, 30)},
    {"width only", -1, -1, -1, -1, 70, -1, QRect(5, 7, 70, 30)},
    {"top and bottom", -1, 10, -1, 10, -1, -1, QRect(5, 10, 50, 180)},
    {"top bottom and height", -1, 10, -1, 10, -1, 50, QRect(5, 10, 50, 50)},
    {"top and height", -1, 20, -1, -1, -1, 40, QRect(5, 20, 50, 40)},
    {"top only", -1, 20, -1, -1, -1, -1, QRect(5, 20, 50, 30)},
    {"bottom only", -1, -1, -1, 10, -1, -1, QRect(5, 160, 50, 30)},
    {"bottom and height", -1, -1, -1, 10, -1, 60, QRect(5, 130, 50, 60)},
    {"bottom and height 0", -1, -1, -1, 20, -1, 0, QRect(5, 150, 50, 0)},
    {"height only", -1, -1, -1, -1, -1, 12, QRect(5, 7, 50, 12)},
    {"all four edges", 0, 0, 0, 0, -1, -1, QRect(0, 0, 300, 200)},
    {"strip on the right", -1, 0, 0, 0, 8, -1, QRect(292, 0, 8, 200)},
    {"row at the top", 0, 0, 0, -1, -1, 24, QRect(0, 0, 300, 24)},
    {"fixed rectangle", 15, 25, -1, -1, 100, 40, QRect(15, 25, 100, 40)},
    {"zero anchors", 0, -1, -1, 0, -1, -1, QRect(0, 170, 50, 30)},
};

class AnchorTable : public kittest::KitTest, public ::testing::WithParamInterface<AnchorCase> {};

TEST_P(AnchorTable, PlacesWidgetInParent) {
  const AnchorCase& c = GetParam();
  QWidget top;
  QWidget parent(&top);
  parent.resize(300, 200);
  // Declared after its parent and so destroyed before it. In the other order the parent would try
  // to delete a child that lives on the stack.
  Anchored child(&parent);
  child.setGeometry(5, 7, 50, 30);
  // An explicit width wins over the right edge when left is set: left 10, right 10 and width 100
  // give 100, not 280. With right alone the current width is used, x = 300 - 20 - 50 = 230. A
  // width of 0 with right 20 also gives x = 230, so the place is still worked out from the old
  // width.
  child.SetPos(c.left, c.top, c.right, c.bottom, c.width, c.height);
  child.UpdatePos();
  EXPECT_EQ(child.geometry(), c.expected);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "left and right"
// becomes "left_and_right". Names in the table must stay distinct after that replacement.
INSTANTIATE_TEST_SUITE_P(Cases, AnchorTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

using WidgetSizer = kittest::KitTest;

TEST_F(WidgetSizer, AnchorsStartUnset) {
  Anchored w;
  const auto& a = w.GetPos();
  EXPECT_EQ(a.left, -1);
  EXPECT_EQ(a.top, -1);
  EXPECT_EQ(a.right, -1);
  EXPECT_EQ(a.bottom, -1);
  EXPECT_EQ(a.width, -1);
  EXPECT_EQ(a.height, -1);
}

TEST_F(WidgetSizer, SetPosStoresWithoutMovingUntilUpdatePos) {
  QWidget top;
  QWidget parent(&top);
  parent.resize(300, 200);
  Anchored child(&parent);
  child.setGeometry(5, 7, 50, 30);
  child.SetPos(1, 2, 3, 4, 5, 6);
  const auto& a = child.GetPos();
  EXPECT_EQ((std::vector<int>{a.left, a.top, a.right, a.bottom, a.width, a.height}),
            (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(child.geometry(), QRect(5, 7, 50, 30));
  child.UpdatePos();
  // With everything set, left, top, width and height decide; right 3 and bottom 4 have no effect.
  EXPECT_EQ(child.geometry(), QRect(1, 2, 5, 6));
}

TEST_F(WidgetSizer, FollowsParentResizeOnEveryUpdate) {
  QWidget top;
  QWidget parent(&top);
  parent.resize(300, 200);
  Anchored child(&parent);
  child.SetPos(10, 10, 10, 10, -1, -1);
  child.UpdatePos();
  EXPECT_EQ(child.geometry(), QRect(10, 10, 280, 180));
  parent.resize(100, 60);
  EXPECT_EQ(child.geometry(), QRect(10, 10, 280, 180));  // nothing moves by itself
  child.UpdatePos();
  // Worked out afresh from the new parent size: 100 - 10 - 10 = 80 and 60 - 10 - 10 = 40.
  EXPECT_EQ(child.geometry(), QRect(10, 10, 80, 40));
}

TEST_F(WidgetSizer, WidgetWithoutParentIsNeverMoved) {
  Anchored w;
  w.setGeometry(5, 7, 50, 30);
  // Even the explicit width and height are ignored, since without a parent UpdatePos changes
  // nothing at all.
  w.SetPos(0, 0, 0, 0, 10, 10);
  w.UpdatePos();
  EXPECT_EQ(w.geometry(), QRect(5, 7, 50, 30));
}

TEST_F(WidgetSizer, ParentNarrowerThanAnchorsPassesOnComputedPlace) {
  QWidget top;
  QWidget parent(&top);
  parent.resize(300, 200);
  Anchored child(&parent);
  child.setGeometry(5, 7, 50, 30);
  child.SetPos(200, -1, 200, -1, -1, -1);  // x2 = 100 < x1 = 200
  child.UpdatePos();
  EXPECT_EQ(child.x(), 200);
  EXPECT_EQ(child.width(), 0);  // Qt clamps the negative width
}

TEST_F(WidgetSizer, TopLevelChildWindowUsesOnlyParentSize) {
  QWidget top;
  QWidget parent(&top);
  parent.setGeometry(40, 30, 300, 200);
  CMessageDialog dialog(&parent, "caption", "text", 0);
  dialog.SetPos(10, 20, 10, 20, -1, -1);
  dialog.UpdatePos();
  // The parent's own position (40, 30) is not added, although the dialog is a window of its own.
  // Only the parent's size counts: 300 - 20 = 280 and 200 - 40 = 160.
  EXPECT_EQ(dialog.geometry(), QRect(10, 20, 280, 160));
}

// Casting by name through the meta-object reaches the mixin part and the widget.
template <typename T>
void ExpectCasts(T* w, const char* name) {
  const std::string mixin = std::string("CWidgetSizer<") + name + ">";
  // The mixin is a second base class and may lie at another address than the widget, so the
  // pointer is cast to the mixin first and only then to void*.
  EXPECT_EQ(w->qt_metacast(mixin.c_str()), static_cast<void*>(static_cast<CWidgetSizer<T>*>(w))) << name;
  EXPECT_EQ(w->qt_metacast(name), static_cast<void*>(w)) << name;
  EXPECT_EQ(w->qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(w))) << name;
  // The template argument is part of the name: asking for the mixin of another class must give
  // null, not a wrong pointer.
  EXPECT_EQ(w->qt_metacast("CWidgetSizer<Other>"), nullptr) << name;
  EXPECT_STREQ(w->metaObject()->className(), name);
}

TEST_F(WidgetSizer, MetaObjectCastsNameTheMixinInstance) {
  QWidget parent;
  // The parent owns the widgets created here and deletes them at the end of the test. The dialog
  // further down has no parent and therefore lives on the stack.
  ExpectCasts(new CAutoLabel(&parent, "t", 0, Qt::white), "CAutoLabel");
  ExpectCasts(new CLineEdit(1, &parent, "t", Qt::white), "CLineEdit");
  ExpectCasts(new CTextLabel(&parent, "t", Qt::white), "CTextLabel");
  ExpectCasts(new ChildMessageNoticeBox(&parent, QRect(), Qt::white), "ChildMessageNoticeBox");
  ExpectCasts(new CListBase(&parent, Qt::white), "CListBase");
  ExpectCasts(new CListItemBase(&parent), "CListItemBase");
  ExpectCasts(new CVScroll(&parent, 10), "CVScroll");
  ExpectCasts(new CButton2(&parent, 0, 0, ""), "CButton2");
  ExpectCasts(new CButton3(&parent, 0, 0, ""), "CButton3");
  CMessageDialog dialog(nullptr, "c", "t", 0);
  ExpectCasts(&dialog, "CMessageDialog");
  EXPECT_NE(dialog.qt_metacast("FrameWindow"), nullptr);
}

}  // namespace
