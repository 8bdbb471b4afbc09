/*
 * Enlarges labels and buttons placed by fixed geometry until their text fits, then makes room
 * around them. FitTextWidgets starts FitChildren at the root; it fits the innermost containers
 * first, pushes covered neighbours right and then down, pulls back what passes the right edge, and
 * grows the parent by what is still needed. Each run starts from the geometry stored on the
 * widgets by the first one, so repeated runs do not add up.
 */
#include "TextFit.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {

const char* const kDesignGeometry = "textFitDesignGeometry";
const char* const kDesignMinimum = "textFitDesignMinimum";
constexpr int kGap = 4;

// The geometry (and minimum size) the first call found; later calls start
// from it again.
QRect DesignGeometry(QWidget* widget) {
  // Kept as a property of the widget itself. A label drawn 60 wide and grown to 90 is measured
  // from 60 again next time, so a shorter text lets it shrink back.
  const QVariant stored = widget->property(kDesignGeometry);
  if (stored.isValid()) return stored.toRect();
  widget->setProperty(kDesignGeometry, widget->geometry());
  widget->setProperty(kDesignMinimum, widget->minimumSize());
  return widget->geometry();
}

QSize DesignMinimum(QWidget* widget) {
  // Called for its side effect: it stores the minimum on the first visit, before the read below.
  DesignGeometry(widget);
  return widget->property(kDesignMinimum).toSize();
}

bool LayoutHolds(const QLayout* layout, QWidget* widget) {
  if (!layout) return false;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == widget) return true;
    // A nested layout can hold the widget; for items that are not layouts the argument is null,
    // which answers false.
    if (LayoutHolds(item->layout(), widget)) return true;
  }
  return false;
}

bool PlacedByLayout(QWidget* widget) {
  QWidget* parent = widget->parentWidget();
  return parent && LayoutHolds(parent->layout(), widget);
}

bool ExplicitlyHidden(const QWidget* widget) {
  // A widget not shown yet also counts as hidden; the attribute tells a hide() call from that, so
  // a form can be fitted before it is first shown.
  return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

// QRect's bottom() is top + height - 1, so widgets that merely touch do not share a row: one at 0,
// 20 high, ends at 19 and the next starts at 20.
bool SameRow(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }
bool SameColumn(const QRect& a, const QRect& b) { return a.left() <= b.right() && b.left() <= a.right(); }

struct Placed {
  QWidget* widget;
  QRect design;
  QRect rect;
  int least;  // the width its text needs (0: not a text widget)
};

bool IsContainer(const QWidget* widget) {
  // Comparing meta-objects takes plain QWidget and QFrame but not classes with their own
  // meta-object, such as QLabel, which derives from QFrame.
  const QMetaObject* meta = widget->metaObject();
  return qobject_cast<const QGroupBox*>(widget) || meta == &QWidget::staticMetaObject ||
         meta == &QFrame::staticMetaObject;
}

// Fits the children of parent placed by geometry (their own children
// first) and returns the size parent needs for them, at least its own
// design size. A parent that is not its own (the inside of a tab widget or
// a table) is only searched for the pages a layout holds.
QSize FitChildren(QWidget* parent, bool own) {
  if (!own) {
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child->isWindow() || IsFittedText(child)) continue;
      FitChildren(child, IsContainer(child) && PlacedByLayout(child));
    }
    return parent->size();
  }
  const QRect parentDesign = DesignGeometry(parent);
  std::vector<Placed> items;
  for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;
    const bool text = IsFittedText(child);
    QSize grown;
    if (!text) grown = FitChildren(child, IsContainer(child));
    // Tested after the recursion, so the inside of a hidden or layout-held container is fitted
    // even though its own place is left alone.
    if (ExplicitlyHidden(child) || PlacedByLayout(child)) continue;
    Placed item{child, DesignGeometry(child), QRect(), 0};
    item.rect = item.design;
    if (text) {
      child->ensurePolished();
      const QSize hint = child->sizeHint();
      item.least = hint.width();
      if (hint.width() > item.rect.width()) item.rect.setWidth(hint.width());
      if (hint.height() > item.rect.height()) {
        const int more = hint.height() - item.rect.height();
        // Grows about the middle, but not above the parent's top: top 10 and height 16 with a hint
        // of 20 become top 8 and height 20.
        item.rect.moveTop(std::max(0, item.rect.top() - more / 2));
        item.rect.setHeight(hint.height());
      }
    } else if (IsContainer(child)) {
      item.rect.setSize(grown);
    }
    items.push_back(item);
  }
  std::sort(items.begin(), items.end(),
            [](const Placed& a, const Placed& b) { return a.design.left() < b.design.left(); });

  // A grown widget pushes what it now covers on its row to the right.
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (!SameRow(items[i].design, items[j].design)) continue;
      const int designGap = items[j].design.left() - (items[i].design.left() + items[i].design.width());
      if (designGap < 0) continue;  // drawn overlapping: left as drawn
      const int gap = std::min(designGap, kGap);
      // Keeps the drawn gap up to kGap. A widget at 10 grown from 50 to 80 wide moves a neighbour
      // drawn at 70 by 10 + 80 + 4 - 70 = 24, to 94.
      const int over = items[i].rect.left() + items[i].rect.width() + gap - items[j].rect.left();
      if (over > 0) items[j].rect.translate(over, 0);
    }
  }

  // A taller widget pushes what it now covers below it down.
  std::vector<Placed*> byTop;
  // Pointers, so that items keeps its left-to-right order for the right-edge pass; items must not
  // grow while they are in use.
  for (Placed& item : items) byTop.push_back(&item);
  std::sort(byTop.begin(), byTop.end(),
            [](const Placed* a, const Placed* b) { return a->design.top() < b->design.top(); });
  for (size_t i = 0; i < byTop.size(); ++i) {
    for (size_t j = i + 1; j < byTop.size(); ++j) {
      Placed& upper = *byTop[i];
      Placed& lower = *byTop[j];
      // Columns are judged by the present rectangles, since the pushes to the right may have put a
      // widget above another one.
      if (!SameColumn(upper.rect, lower.rect)) continue;
      const int designGap = lower.design.top() - (upper.design.top() + upper.design.height());
      if (designGap < 0) continue;
      const int gap = std::min(designGap, kGap);
      const int over = upper.rect.top() + upper.rect.height() + gap - lower.rect.top();
      if (over > 0) lower.rect.translate(0, over);
    }
  }

  // Past the parent's right edge: a pushed widget wider than its text gives
  // back the difference, then it moves left into free room on its row.
  const int width = parentDesign.width();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const int designMargin = width - (it->design.left() + it->design.width());
    const int limit = width - std::max(0, std::min(designMargin, kGap));
    int excess = it->rect.left() + it->rect.width() - limit;
    if (excess <= 0) continue;
    // In a parent 200 wide with a limit of 196, a widget at 124, 90 wide, is 18 over. If its text
    // needs 80 it gives back 10, then moves left by 8 to 116 if there is room. Containers have
    // least 0 and are not narrowed.
    if (it->least > 0 && it->rect.width() > it->least) {
      const int give = std::min(excess, it->rect.width() - it->least);
      it->rect.setWidth(it->rect.width() - give);
      excess -= give;
    }
    if (excess <= 0) continue;
    int leftEdge = 0;
    for (const Placed& other : items) {
      if (other.widget == it->widget || !SameRow(other.rect, it->rect)) continue;
      if (other.rect.left() < it->rect.left()) {
        leftEdge = std::max(leftEdge, other.rect.left() + other.rect.width() + kGap);
      }
    }
    const int room = std::max(0, it->rect.left() - leftEdge);
    it->rect.translate(-std::min(excess, room), 0);
  }

  QSize need = parentDesign.size();
  for (const Placed& item : items) {
    item.widget->setGeometry(item.rect);
    const int right = item.rect.left() + item.rect.width();
    const int bottom = item.rect.top() + item.rect.height();
    const int designRight = item.design.left() + item.design.width();
    const int designBottom = item.design.top() + item.design.height();
    // Only an edge beyond its drawn place counts, so a widget drawn past the parent's edge does
    // not by itself enlarge the parent.
    if (right > designRight) {
      const int margin = std::max(0, std::min(parentDesign.width() - designRight, kGap));
      need.setWidth(std::max(need.width(), right + margin));
    }
    if (bottom > designBottom) {
      const int margin = std::max(0, std::min(parentDesign.height() - designBottom, kGap));
      need.setHeight(std::max(need.height(), bottom + margin));
    }
  }
  if (PlacedByLayout(parent)) {
    // Its size is the layout's: what it asks for is its minimum, the
    // children's extent with the margin they had on the left.
    int extentWidth = 0;
    int extentHeight = 0;
    int left = 0;
    int top = 0;
    bool grew = false;
    for (const Placed& item : items) {
      extentWidth = std::max(extentWidth, item.rect.left() + item.rect.width());
      extentHeight = std::max(extentHeight, item.rect.top() + item.rect.height());
      left = left == 0 ? item.rect.left() : std::min(left, item.rect.left());
      top = top == 0 ? item.rect.top() : std::min(top, item.rect.top());
      grew = grew || item.rect.width() > item.design.width() || item.rect.height() > item.design.height() ||
             item.rect.topLeft() != item.design.topLeft();
    }
    parent->setMinimumSize(DesignMinimum(parent));
    if (grew) parent->setMinimumSize(DesignMinimum(parent).expandedTo(QSize(extentWidth + left, extentHeight + top)));
    return parent->size();
  }
  // Goes back to the drawn minimum first: Qt does not resize below the minimum, so one raised by
  // an earlier run would stop the parent from shrinking.
  parent->setMinimumSize(DesignMinimum(parent));
  if (need != parentDesign.size()) {
    parent->setMinimumSize(DesignMinimum(parent).expandedTo(need));
    parent->resize(need);
  } else if (parent->size() != need) {
    parent->resize(need);
  }
  return need;
}

}  // namespace

bool IsFittedText(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    // A wrapping label can break its text into more lines, and one without text has nothing to
    // fit.
    return !label->wordWrap() && !label->text().isEmpty();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return !button->text().isEmpty();
  return false;
}

void FitTextWidgets(QWidget* root) {
  // The root counts as a container whatever its class, so it is resized too; null is ignored.
  if (root) FitChildren(root, true);
}
