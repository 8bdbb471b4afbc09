#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>

#include "WidgetSizer.h"

class CVScroll;

// One row of a CListBase. Row classes set itemHeight and replace DrawItem;
// a row whose height depends on its width replaces MeasureHeight.
class CListItemBase : public QWidget, public CWidgetSizer<CListItemBase> {
  Q_OBJECT

 public:
  explicit CListItemBase(QWidget* parent);
  CListItemBase(QWidget* parent, QColor normal, QColor hover);
  ~CListItemBase() override;

  virtual void SetNormalColor(QColor color);
  virtual void SetHoverColor(QColor color);
  virtual void SetId(int value);
  virtual bool IsActive();
  virtual int GetHeight();
  // The row's height when it is `width` pixels wide, worked out without
  // painting. The list asks it of the rows it is about to show, at the
  // width it gives them; the default is GetHeight().
  virtual int MeasureHeight(int width);
  virtual void DrawItem();

  int GetId() const { return itemId; }
  QColor GetNormalColor() const { return normalColor; }
  QColor GetHoverColor() const { return hoverColor; }

  // Tells the list the row's height changed (what it holds changed):
  // needResize(this, (0, 0, width, height)).
  void NotifyResize();

 signals:
  void needResize(CListItemBase* item, QRect rect);
  void onItemActive(CListItemBase* item, bool active);
  void click(CListItemBase* item);
  void doubleClick(CListItemBase* item);
  void clickBtn(CListItemBase* item, uint option);
  void clickOptBtn(CListItemBase* item, uint option);

 public slots:
  virtual void ItemRectChange(QRect rect);
  virtual void ReceiveClickEventFromBtn();
  virtual void ClickOperateBtn(int eType);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  int itemId = -1;
  QRect itemRect;
  QColor normalColor;
  QColor hoverColor;
  int itemHeight = 40;
  int itemWidth = 100;
  bool active = false;

 private:
  friend class CListBase;
  // Lights the row or puts it out (onItemActive) and asks for a paint.
  void SetActive(bool value);

  // What the holding list counts for the row: its height, and the row width
  // that height was measured at (-1: not measured, an estimate).
  int countedHeight = 0;
  int countedWidth = -1;
};

// Owner-drawn vertical list of CListItemBase rows with its own scroll bar.
// Only rows that reach into the view are shown: a row is hidden when added
// and stays so until a layout finds it in view, so that showing the list,
// laying it out and deleting it touch the rows in view, not every row it
// holds. The list owns and deletes its rows. Adding a row at either end, and
// removing the first or last, takes constant time.
//
// The list counts a height for every row and measures a row
// (MeasureHeight) only when it comes into view or near it; a row never
// shown is counted at its own estimate (GetHeight()). The view is anchored
// on the row at its top: when rows above it or it itself change height, or
// rows are added or removed above it, the rows in view stay where they are.
//
// Rows are laid out in a pass of their own, never from a paint: a change
// (rows added, removed or resized, a resize) asks for one pass, run from
// the event loop before the paint it asks for; a scroll by the wheel or the
// bar lays out at once. Showing and moving rows under the pointer makes Qt
// send them enter and leave there and then; what their handlers do (paints
// are asked for, not made) cannot disturb the pass.
class CListBase : public QWidget, public CWidgetSizer<CListBase> {
  Q_OBJECT

 public:
  // What the view does when rows change: kScrollTop goes back to the first
  // row; kScrollEnd shows the end while the reader is at the end, and keeps
  // the rows in view once they scrolled away from it; kScrollKeep keeps the
  // rows in view.
  enum ScrollMode { kScrollTop = 0, kScrollEnd = 1, kScrollKeep = 2 };
  // A wheel line, in pixels: a notch moves QApplication::wheelScrollLines() of them.
  static constexpr int kLineStep = 20;

  CListBase(QWidget* parent, QColor background);
  ~CListBase() override;

  virtual void AppendItem(CListItemBase* item);
  virtual void PrependItem(CListItemBase* item);
  virtual void InsertItem(CListItemBase* before, CListItemBase* item);

  void RemoveItem(CListItemBase* item);
  void RemoveItemById(int id);
  void ClearItems();

  bool IsEmpty() const;
  int GetCount() const;
  CListItemBase* GetItem(int index) const;
  CListItemBase* FindItem(int id) const;
  int GetMaxItemId() const;
  int NextItemId();
  CVScroll* GetScroll() const { return scroll; }

  void SetEmptyText(QString value);
  void SetItemWidth(int value);
  void SetScrollWidth(int value);
  // Scrolls as the reader would: the content offset of the view's top.
  void SetScrollPos(int value);
  void SetScrollMode(int mode);
  int GetScrollPos() const { return offset; }
  int GetShownCount() const { return shownCount; }
  // The rows the last layout showed, top to bottom.
  const QList<CListItemBase*>& GetShownRows() const { return shownRows; }
  // The index of the row at the view's top (GetCount() when none).
  int GetTopIndex() const { return anchor; }

  void SortItems(bool (*less)(CListItemBase*, CListItemBase*));

  // The sum of the heights counted for the rows: the scroll range.
  int GetTotalHeight() const { return totalHeight; }
  // Index of the row whose span contains content offset y, or -1.
  int IndexAtOffset(int y) const;
  // Lays the rows out now, unless called from a paint or from inside a
  // layout: then a pass is asked for instead. A hidden list lays out when
  // shown.
  void LayoutItems();
  bool IsLayoutPending() const { return layoutPending; }

 signals:
  void click(CListItemBase* item);
  void clickBtn(CListItemBase* item, uint option);
  void doubleClick(CListItemBase* item);
  // The reader scrolled to the end.
  void onBottom();

 public slots:
  void ChangeItemSize(CListItemBase* item, QRect rect);
  void ReceiveClickEvent(CListItemBase* item);
  void ReceiveDoubleClickEvent(CListItemBase* item);
  void ReceiveClickBtnEvent(CListItemBase* item, uint option);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

  void ConnectItem(CListItemBase* item);
  // Puts the row at index `at` (the end when negative) and counts it; false
  // for null or a row already held.
  bool AdoptItem(CListItemBase* item, int at);

  QColor background;
  QList<CListItemBase*> items;
  QSet<CListItemBase*> held;
  // The rows the last layout showed, top to bottom.
  QList<CListItemBase*> shownRows;
  CVScroll* scroll = nullptr;
  int shownCount = 0;
  int scrollWidth = 10;
  int itemWidth = 0;
  int nextId = 0;
  int scrollMode = kScrollKeep;
  QString emptyText;

 private:
  // One row at most is lit: the one the pointer entered last.
  void HandleItemActive(CListItemBase* item, bool on);
  // The reader moved the view to `value` (the bar, the wheel, SetScrollPos).
  void ScrollTo(int value);
  void HandleScroll();
  // Rows or sizes changed: the mode moves the view, the bar takes the new
  // range, a layout pass is asked for.
  void ContentChanged();
  void RequestLayout();
  // Counts a new height for the row at `index`. Rows above the view's top
  // row grow upward, the view keeping its rows; keepBelow does the same for
  // a row in view.
  void CountHeight(int index, int height, bool keepBelow);
  // Measures the rows that reach into the view at `width`; true when a
  // counted height changed.
  bool MeasureInView(int width);
  // Moves the anchor to the row holding `offset`.
  void FindAnchor();
  // Applies the scroll mode and keeps the offset in range.
  void SettleOffset();
  int MaxOffset() const;
  int RowWidth(bool withBar) const;
  void SyncBar();

  // Content offset of the view's top.
  int offset = 0;
  // The row at the view's top, and the counted height of the rows before it:
  // aboveAnchor <= offset < aboveAnchor + its height.
  int anchor = 0;
  int aboveAnchor = 0;
  int totalHeight = 0;
  // kScrollEnd: the reader is at the end, and the view follows it.
  bool followEnd = true;
  bool layoutPending = false;
  bool layingOut = false;
};
