#include "ListBase.h"

#include <QMouseEvent>
#include <QPainter>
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

void CListItemBase::enterEvent(QEvent* event) {
  if (!active) {
    active = true;
    emit onItemActive(this, true);
    repaint();
  }
  event->accept();
}

void CListItemBase::leaveEvent(QEvent* event) {
  if (active) {
    active = false;
    emit onItemActive(this, false);
    repaint();
  }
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
  scroll = new CVScroll(this, 10);
  scroll->SetBackgroundColors(background, background);
  scroll->SetThumbColor(QColor(165, 165, 165));
  scroll->SetPos(-1, 0, 0, 0, scrollWidth, -1);
}

CListBase::~CListBase() { ClearItems(); }

void CListBase::ConnectItem(CListItemBase* item) {
  connect(item, SIGNAL(needResize(CListItemBase*, QRect)), this, SLOT(ChangeItemSize(CListItemBase*, QRect)));
  connect(item, SIGNAL(click(CListItemBase*)), this, SLOT(ReceiveClickEvent(CListItemBase*)));
  connect(item, SIGNAL(clickBtn(CListItemBase*, uint)), this, SLOT(ReceiveClickBtnEvent(CListItemBase*, uint)));
  connect(item, SIGNAL(doubleClick(CListItemBase*)), this, SLOT(ReceiveDoubleClickEvent(CListItemBase*)));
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
  if (at < 0) {
    items.append(item);
  } else {
    items.insert(at, item);
  }
  // The sum so far and the new row (a paint sums every row again).
  totalHeight += item->GetHeight();
  scroll->SetRange(totalHeight, listRect.height(), scrollMode);
  return true;
}

void CListBase::AppendItem(CListItemBase* item) {
  if (AdoptItem(item, -1)) {
    ConnectItem(item);
  }
}

void CListBase::PrependItem(CListItemBase* item) {
  if (!AdoptItem(item, 0)) {
    return;
  }
  // Keep the rows in view where they were.
  scroll->SetValue(item->GetHeight() + offset);
  ConnectItem(item);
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
  if (items.last() == item) {
    items.removeLast();
  } else {
    items.removeAt(items.indexOf(item));
  }
  totalHeight -= item->GetHeight();
  shownRows.removeOne(item);
  item->hide();
  delete item;
}

void CListBase::RemoveItemById(int id) { RemoveItem(FindItem(id)); }

void CListBase::ClearItems() {
  const QList<CListItemBase*> rows = items;
  items.clear();
  held.clear();
  shownRows.clear();
  totalHeight = 0;
  qDeleteAll(rows);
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

void CListBase::SetEmptyText(QString value) { emptyText = std::move(value); }

void CListBase::SetItemWidth(int value) { itemWidth = value; }

void CListBase::SetScrollWidth(int value) {
  scrollWidth = value;
  scroll->SetPos(-1, 0, 0, 0, scrollWidth, -1);
}

void CListBase::SetScrollPos(int value) {
  offset = value;
  scroll->SetValue(value);
}

void CListBase::SetScrollMode(int mode) { scrollMode = mode; }

void CListBase::SortItems(bool (*less)(CListItemBase*, CListItemBase*)) {
  std::vector<CListItemBase*> sorted(items.begin(), items.end());
  std::sort(sorted.begin(), sorted.end(), less);
  items.clear();
  for (CListItemBase* item : sorted) {
    items.append(item);
  }
}

int CListBase::GetTotalHeight() const {
  int sum = 0;
  for (CListItemBase* item : items) {
    sum += item->GetHeight();
  }
  return sum;
}

int CListBase::IndexAtOffset(int y) const {
  int start = 0;
  for (int i = 0; i < items.size(); ++i) {
    const int h = items.at(i)->GetHeight();
    if (y >= start && y < start + h) {
      return i;
    }
    start += h;
  }
  return -1;
}

void CListBase::LayoutItems() {
  const int viewHeight = listRect.height();
  totalHeight = GetTotalHeight();
  int margin = 0;
  if (totalHeight >= viewHeight) {
    scroll->setVisible(totalHeight > viewHeight);
    scroll->SetRange(totalHeight, viewHeight, scrollMode);
    offset = scroll->GetValue();
    margin = itemWidth == 0 ? scrollWidth : width() - itemWidth;
  } else {
    if (offset != 0) {
      offset = 0;
      scroll->SetValue(0);
    }
    // The bar keeps no range of content that has shrunk, or the wheel could still move it.
    scroll->SetRange(totalHeight, viewHeight, scrollMode);
    margin = itemWidth == 0 ? 0 : width() - itemWidth;
    scroll->hide();
  }

  const int count = items.size();
  int first = 0;
  if (offset > 0) {
    first = IndexAtOffset(offset);
    // An offset past the content leaves every row above the view.
    if (first < 0) {
      first = count;
    }
  }

  int above = 0;
  if (count > 0 && offset > 0) {
    for (int k = 0; k < first; ++k) {
      above += items.at(k)->GetHeight();
    }
  }
  const int cut = offset - above;

  // Only the rows of the last layout can be shown: those now out of view are
  // hidden, the others are left alone, however many rows the list holds.
  QList<CListItemBase*> shown;
  shownCount = 0;
  if (count > 0) {
    int y = 0;
    int filled = 0;
    int n = 0;
    for (int k = first; filled < viewHeight && k < count; ++k) {
      CListItemBase* item = items.at(k);
      const int h = item->GetHeight();
      if (cut > 0 && n == 0) {
        item->SetPos(0, -1, margin, viewHeight - (h - cut), -1, h);
        filled -= cut;
      } else if (cut > 0) {
        item->SetPos(0, y - cut, margin, viewHeight + cut, -1, h);
      } else {
        item->SetPos(0, y, margin, -1, -1, h);
      }
      item->UpdatePos();
      item->show();
      shown.append(item);
      y += h;
      filled += h;
      ++n;
    }
    shownCount = n;
  }
  for (CListItemBase* item : qAsConst(shownRows)) {
    if (!shown.contains(item)) {
      item->hide();
    }
  }
  shownRows = shown;
}

void CListBase::ChangeItemSize(CListItemBase* item, QRect rect) {
  item->SetPos(0, 0, 0, -1, -1, rect.height());
  // Stack the rows again with the new height.
  update();
}

void CListBase::ReceiveClickEvent(CListItemBase* item) { emit click(item); }

void CListBase::ReceiveDoubleClickEvent(CListItemBase* item) { emit doubleClick(item); }

void CListBase::ReceiveClickBtnEvent(CListItemBase* item, uint option) { emit clickBtn(item, option); }

void CListBase::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(listRect, QBrush(background, Qt::SolidPattern));
  if (items.isEmpty()) {
    painter.setFont(KitFont(true));
    painter.setPen(QColor(153, 153, 153));
    painter.drawText(listRect, Qt::AlignHCenter | Qt::AlignVCenter, emptyText);
  }
  offsetChanged = offset != scroll->GetValue() ? 1 : 0;
  LayoutItems();
  if (offsetChanged && offset > 0 && offset >= totalHeight - listRect.height()) {
    emit onBottom();
  }
  event->accept();
}

void CListBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect frame = frameGeometry();
  listRect = QRect(0, 0, frame.width(), frame.height());
  // Hidden rows are placed when a layout shows them.
  for (CListItemBase* item : qAsConst(shownRows)) {
    item->UpdatePos();
  }
  scroll->UpdatePos();
}

void CListBase::wheelEvent(QWheelEvent* event) { scroll->wheelEvent(event); }

void CListBase::mouseMoveEvent(QMouseEvent*) { setCursor(Qt::ArrowCursor); }

void CListBase::mousePressEvent(QMouseEvent*) {}

void CListBase::mouseReleaseEvent(QMouseEvent*) {}

void CListBase::leaveEvent(QEvent*) {}
