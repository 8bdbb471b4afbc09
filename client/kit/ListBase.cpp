#include "ListBase.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVector>
#include <QWheelEvent>
#include <algorithm>
#include <vector>

#include "KitFont.h"
#include "VScroll.h"

// ---- CListItemBase ----

CListItemBase::CListItemBase(QWidget* parent) : CListItemBase(parent, QColor(), QColor()) {}

CListItemBase::CListItemBase(QWidget* parent, QColor normal, QColor hover)
    : QWidget(parent), normalColor(normal), hoverColor(hover) {
  active = false;
  itemHeight = 40;
  itemWidth = 100;
  setGeometry(0, 0, 100, 40);
}

CListItemBase::~CListItemBase() = default;

void CListItemBase::SetNormalColor(QColor color) { normalColor = color; }

void CListItemBase::SetHoverColor(QColor color) { hoverColor = color; }

void CListItemBase::SetId(int value) { itemId = value; }

bool CListItemBase::IsActive() { return active; }

int CListItemBase::GetHeight() { return itemHeight; }

int CListItemBase::MeasureHeight(int) { return GetHeight(); }

void CListItemBase::DrawItem() {
  QPainter painter(this);
  painter.fillRect(itemRect, QBrush(active ? hoverColor : normalColor, Qt::SolidPattern));
}

void CListItemBase::NotifyResize() { emit needResize(this, QRect(0, 0, itemRect.width(), itemHeight)); }

void CListItemBase::ItemRectChange(QRect) { NotifyResize(); }

void CListItemBase::ReceiveClickEventFromBtn() {}

void CListItemBase::ClickOperateBtn(int) {}

void CListItemBase::mousePressEvent(QMouseEvent*) { emit click(this); }

void CListItemBase::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClick(this); }

// Enter and leave come at once when the list shows or hides a row under the
// pointer, inside its layout: they ask for a paint and never paint.
void CListItemBase::SetActive(bool value) {
  if (active != value) {
    active = value;
    emit onItemActive(this, value);
    update();
  }
}

void CListItemBase::enterEvent(QEvent* event) {
  SetActive(true);
  event->accept();
}

void CListItemBase::leaveEvent(QEvent* event) {
  SetActive(false);
  event->accept();
}

void CListItemBase::mouseMoveEvent(QMouseEvent*) { setCursor(Qt::ArrowCursor); }

void CListItemBase::paintEvent(QPaintEvent*) { DrawItem(); }

void CListItemBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect frame = frameGeometry();
  itemRect = QRect(0, 0, frame.width(), frame.height());
  itemWidth = itemRect.width();
}

// ---- CListBase ----

CListBase::CListBase(QWidget* parent, QColor bg)
    : QWidget(parent), background(bg), emptyText(QStringLiteral("暂无数据")) {
  setMouseTracking(true);
  scroll = new CVScroll(this, kLineStep);
  scroll->SetBackgroundColors(background, background);
  scroll->SetThumbColor(QColor(165, 165, 165));
  scroll->SetPos(-1, 0, 0, 0, scrollWidth, -1);
  connect(scroll, &CVScroll::scroll_change, this, &CListBase::HandleScroll);
}

CListBase::~CListBase() {
  const QList<CListItemBase*> rows = items;
  items.clear();
  held.clear();
  shownRows.clear();
  qDeleteAll(rows);
}

void CListBase::ConnectItem(CListItemBase* item) {
  connect(item, SIGNAL(needResize(CListItemBase*, QRect)), this, SLOT(ChangeItemSize(CListItemBase*, QRect)));
  connect(item, SIGNAL(click(CListItemBase*)), this, SLOT(ReceiveClickEvent(CListItemBase*)));
  connect(item, SIGNAL(clickBtn(CListItemBase*, uint)), this, SLOT(ReceiveClickBtnEvent(CListItemBase*, uint)));
  connect(item, SIGNAL(doubleClick(CListItemBase*)), this, SLOT(ReceiveDoubleClickEvent(CListItemBase*)));
  connect(item, &CListItemBase::onItemActive, this, &CListBase::HandleItemActive);
}

void CListBase::HandleItemActive(CListItemBase* item, bool on) {
  if (!on) {
    return;
  }
  // A row the list lit under a resting pointer is not one Qt knows the
  // pointer is in: Qt's leave goes elsewhere when the hand moves on.
  const QList<QPointer<CListItemBase>> rows(shownRows.begin(), shownRows.end());
  for (const QPointer<CListItemBase>& row : rows) {
    if (row && row != item) {
      row->SetActive(false);
    }
  }
}

bool CListBase::AdoptItem(CListItemBase* item, int at) {
  // A row held twice would be deleted twice.
  if (!item || held.contains(item)) {
    return false;
  }
  held.insert(item);
  // A row stays hidden until a layout finds it in view. A row not hidden
  // explicitly would be shown with its list: opening a list that gathered
  // rows while hidden would show and lay out every one of them.
  item->hide();
  const int count = items.size();
  const int index = at < 0 || at > count ? count : at;
  items.insert(index, item);
  item->countedHeight = item->GetHeight();
  item->countedWidth = -1;
  totalHeight += item->countedHeight;
  // A row put above the view's top row, or in its place, pushes it down:
  // the view goes with it.
  if (anchor < count && index <= anchor) {
    ++anchor;
    aboveAnchor += item->countedHeight;
    offset += item->countedHeight;
  }
  ContentChanged();
  return true;
}

void CListBase::AppendItem(CListItemBase* item) {
  if (AdoptItem(item, -1)) {
    ConnectItem(item);
  }
}

void CListBase::PrependItem(CListItemBase* item) {
  if (AdoptItem(item, 0)) {
    ConnectItem(item);
  }
}

void CListBase::InsertItem(CListItemBase* before, CListItemBase* item) {
  if (AdoptItem(item, before ? items.indexOf(before) : -1)) {
    ConnectItem(item);
  }
}

void CListBase::RemoveItem(CListItemBase* item) {
  if (!held.remove(item)) {
    return;
  }
  const int index = items.last() == item ? items.size() - 1 : items.indexOf(item);
  items.removeAt(index);
  const int h = item->countedHeight;
  totalHeight -= h;
  if (index < anchor) {
    --anchor;
    aboveAnchor -= h;
    offset -= h;
  } else if (index == anchor) {
    // The row after it takes its place at the top.
    offset = aboveAnchor;
  }
  shownRows.removeOne(item);
  item->hide();
  delete item;
  ContentChanged();
}

void CListBase::RemoveItemById(int id) { RemoveItem(FindItem(id)); }

void CListBase::ClearItems() {
  const QList<CListItemBase*> rows = items;
  items.clear();
  held.clear();
  shownRows.clear();
  totalHeight = 0;
  offset = 0;
  anchor = 0;
  aboveAnchor = 0;
  followEnd = true;
  qDeleteAll(rows);
  ContentChanged();
}

bool CListBase::IsEmpty() const { return items.isEmpty(); }

int CListBase::GetCount() const { return items.size(); }

CListItemBase* CListBase::GetItem(int index) const {
  if (index < 0 || index >= items.size()) {
    return nullptr;
  }
  return items.at(index);
}

CListItemBase* CListBase::FindItem(int id) const {
  for (CListItemBase* item : items) {
    if (item->GetId() == id) {
      return item;
    }
  }
  return nullptr;
}

int CListBase::GetMaxItemId() const {
  int maxId = 0;
  for (CListItemBase* item : items) {
    maxId = qMax(maxId, item->GetId());
  }
  return maxId;
}

int CListBase::NextItemId() { return nextId++; }

void CListBase::SetEmptyText(QString value) {
  emptyText = std::move(value);
  update();
}

void CListBase::SetItemWidth(int value) {
  itemWidth = value;
  RequestLayout();
}

void CListBase::SetScrollWidth(int value) {
  scrollWidth = value;
  scroll->SetPos(-1, 0, 0, 0, scrollWidth, -1);
  scroll->UpdatePos();
  RequestLayout();
}

void CListBase::SetScrollPos(int value) { ScrollTo(value); }

void CListBase::SetScrollMode(int mode) {
  scrollMode = mode;
  followEnd = offset >= MaxOffset();
  ContentChanged();
}

void CListBase::SortItems(bool (*less)(CListItemBase*, CListItemBase*)) {
  std::vector<CListItemBase*> sorted(items.begin(), items.end());
  std::sort(sorted.begin(), sorted.end(), less);
  items.clear();
  for (CListItemBase* item : sorted) {
    items.append(item);
  }
  // The same offset over rows in a new order.
  anchor = 0;
  aboveAnchor = 0;
  ContentChanged();
}

int CListBase::IndexAtOffset(int y) const {
  int start = 0;
  for (int i = 0; i < items.size(); ++i) {
    const int h = items.at(i)->countedHeight;
    if (y >= start && y < start + h) {
      return i;
    }
    start += h;
  }
  return -1;
}

int CListBase::MaxOffset() const { return qMax(0, totalHeight - height()); }

int CListBase::RowWidth(bool withBar) const {
  if (itemWidth != 0) {
    return itemWidth;
  }
  return withBar ? width() - scrollWidth : width();
}

void CListBase::FindAnchor() {
  const int count = items.size();
  // Walk from whichever known place is nearest: the top, the anchor or the end.
  if (offset <= aboveAnchor / 2) {
    anchor = 0;
    aboveAnchor = 0;
  } else if (offset - aboveAnchor > totalHeight - offset) {
    anchor = count;
    aboveAnchor = totalHeight;
  }
  while (anchor > 0 && offset < aboveAnchor) {
    --anchor;
    aboveAnchor -= items.at(anchor)->countedHeight;
  }
  while (anchor < count && offset >= aboveAnchor + items.at(anchor)->countedHeight) {
    aboveAnchor += items.at(anchor)->countedHeight;
    ++anchor;
  }
}

void CListBase::SettleOffset() {
  if (scrollMode == kScrollTop) {
    offset = 0;
  } else if (scrollMode == kScrollEnd && followEnd) {
    offset = MaxOffset();
  }
  offset = qBound(0, offset, MaxOffset());
  if (MaxOffset() == 0) {
    // Everything is in view: the reader is at the end.
    followEnd = true;
  }
  FindAnchor();
}

void CListBase::SyncBar() {
  scroll->SetRange(totalHeight, height());
  // The bar's signal comes back to HandleScroll, which finds nothing moved.
  scroll->SetValue(offset);
}

void CListBase::ContentChanged() {
  SettleOffset();
  SyncBar();
  RequestLayout();
}

void CListBase::RequestLayout() {
  if (!layoutPending) {
    layoutPending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
  }
  update();
}

bool CListBase::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    if (layoutPending) {
      LayoutItems();
    }
    return true;
  }
  return QWidget::event(event);
}

void CListBase::CountHeight(int index, int height, bool keepBelow) {
  CListItemBase* item = items.at(index);
  const int change = height - item->countedHeight;
  if (change == 0) {
    return;
  }
  item->countedHeight = height;
  totalHeight += change;
  if (index < anchor) {
    aboveAnchor += change;
    offset += change;
  } else if (keepBelow) {
    // The rows under it stay where they are; those above it move.
    offset += change;
  }
}

bool CListBase::MeasureInView(int width) {
  const int page = height();
  // The rows the reader already sees are those measured at this width: the
  // first of them stays where it is, and rows measured above it grow or
  // shrink upward. With none, a row cut by the view's top keeps its bottom
  // edge and a whole one its top.
  int known = -1;
  int pos = aboveAnchor;
  for (int k = anchor; k < items.size() && pos - offset < page; ++k) {
    if (items.at(k)->countedWidth == width) {
      known = k;
      break;
    }
    pos += items.at(k)->countedHeight;
  }
  bool changed = false;
  pos = aboveAnchor;
  for (int k = anchor; k < items.size() && pos - offset < page; ++k) {
    CListItemBase* item = items.at(k);
    if (item->countedWidth != width) {
      const int h = qMax(0, item->MeasureHeight(width));
      item->countedWidth = width;
      const bool keepBelow = known >= 0 ? k < known : k == anchor && offset > aboveAnchor;
      if (h != item->countedHeight) {
        CountHeight(k, h, keepBelow);
        changed = true;
      }
    }
    pos += item->countedHeight;
  }
  return changed;
}

void CListBase::LayoutItems() {
  if (layingOut || testAttribute(Qt::WA_WState_InPaintEvent)) {
    // Widgets do not lay out in their paint, nor inside a pass: once more
    // afterwards.
    RequestLayout();
    return;
  }
  layoutPending = false;
  if (!isVisible()) {
    // Laid out when shown.
    layoutPending = true;
    return;
  }
  layingOut = true;
  const int page = height();

  // Measure the rows that reach into the view, with the scroll mode applied
  // to what they measure, until the view holds only measured rows. Each
  // round measures rows not yet measured at that width, so the rounds are
  // few; with the bar shown rows are narrower, which is decided again from
  // what they measure.
  bool withBar = totalHeight >= page;
  for (int round = 0; round < 64; ++round) {
    SettleOffset();
    const bool changed = MeasureInView(RowWidth(withBar));
    SettleOffset();
    const bool needsBar = totalHeight >= page;
    if (needsBar != withBar) {
      withBar = needsBar;
      continue;
    }
    if (!changed) {
      break;
    }
  }
  const int rowWidth = RowWidth(withBar);
  scroll->setVisible(totalHeight > page);
  SyncBar();

  // Where each row in view goes; the first may be cut by the view's top.
  QList<CListItemBase*> shown;
  QVector<QRect> places;
  int y = aboveAnchor - offset;
  for (int k = anchor; k < items.size() && y < page; ++k) {
    CListItemBase* item = items.at(k);
    shown.append(item);
    places.append(QRect(0, y, rowWidth, item->countedHeight));
    y += item->countedHeight;
  }
  const QList<CListItemBase*> before = shownRows;
  shownRows = shown;
  shownCount = shown.size();

  // Placing, showing and hiding rows sends enter and leave to rows under
  // the pointer, whose handlers may add or remove rows: the lists walked
  // here are this pass's own copies, and a row removed meanwhile is skipped.
  QList<QPointer<CListItemBase>> toHide;
  for (CListItemBase* item : before) {
    if (!shown.contains(item)) {
      toHide.append(item);
    }
  }
  QList<QPointer<CListItemBase>> toShow;
  for (CListItemBase* item : shown) {
    toShow.append(item);
  }
  for (const QPointer<CListItemBase>& item : toHide) {
    if (item) {
      item->hide();
    }
  }
  for (int i = 0; i < toShow.size(); ++i) {
    if (CListItemBase* item = toShow.at(i).data()) {
      item->setGeometry(places.at(i));
      item->show();
    }
  }
  // Qt lights a row the pointer enters by moving, not one moved under a
  // resting pointer: the row under it now is lit, as a hand's move would,
  // and a hidden row is never lit.
  const bool pointerIn = testAttribute(Qt::WA_UnderMouse);
  const QPoint pointer = pointerIn ? mapFromGlobal(QCursor::pos()) : QPoint();
  for (const QPointer<CListItemBase>& item : toHide) {
    if (item) {
      item->SetActive(false);
    }
  }
  for (const QPointer<CListItemBase>& item : toShow) {
    if (item) {
      item->SetActive(pointerIn && item->isVisible() && item->geometry().contains(pointer));
    }
  }
  layingOut = false;
  update();
}

void CListBase::ChangeItemSize(CListItemBase* item, QRect) {
  if (!held.contains(item)) {
    return;
  }
  const int index = items.indexOf(item);
  // Counted now at the height the row knows; measured again at its width
  // when in view.
  item->countedWidth = -1;
  CountHeight(index, item->GetHeight(), index == anchor && offset > aboveAnchor);
  ContentChanged();
}

void CListBase::ReceiveClickEvent(CListItemBase* item) { emit click(item); }

void CListBase::ReceiveDoubleClickEvent(CListItemBase* item) { emit doubleClick(item); }

void CListBase::ReceiveClickBtnEvent(CListItemBase* item, uint option) { emit clickBtn(item, option); }

void CListBase::HandleScroll() {
  if (scroll->GetValue() != offset) {
    ScrollTo(scroll->GetValue());
  }
}

void CListBase::ScrollTo(int value) {
  value = qBound(0, value, MaxOffset());
  const bool moved = value != offset;
  offset = value;
  followEnd = offset >= MaxOffset();
  FindAnchor();
  SyncBar();
  if (!moved) {
    return;
  }
  LayoutItems();
  if (offset > 0 && offset >= MaxOffset()) {
    emit onBottom();
  }
}

void CListBase::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(rect(), QBrush(background, Qt::SolidPattern));
  if (items.isEmpty()) {
    painter.setFont(KitFont(true));
    painter.setPen(QColor(153, 153, 153));
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, emptyText);
  }
  event->accept();
}

void CListBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scroll->UpdatePos();
  ContentChanged();
}

void CListBase::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (layoutPending) {
    LayoutItems();
  }
}

void CListBase::wheelEvent(QWheelEvent* event) { scroll->wheelEvent(event); }

void CListBase::mouseMoveEvent(QMouseEvent*) { setCursor(Qt::ArrowCursor); }

void CListBase::mousePressEvent(QMouseEvent*) {}

void CListBase::mouseReleaseEvent(QMouseEvent*) {}

void CListBase::leaveEvent(QEvent*) {
  // The pointer left the list: no row stays lit.
  const QList<QPointer<CListItemBase>> rows(shownRows.begin(), shownRows.end());
  for (const QPointer<CListItemBase>& row : rows) {
    if (row) {
      row->SetActive(false);
    }
  }
}
