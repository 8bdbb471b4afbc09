#pragma once

#include <QColor>
#include <QList>
#include <QSet>
#include <QRect>
#include <QString>
#include <QWidget>

#include "WidgetSizer.h"

class CVScroll;

// One row of a CListBase. Row classes set itemHeight and replace DrawItem.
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
  virtual void DrawItem();

  int GetId() const { return itemId; }
  QColor GetNormalColor() const { return normalColor; }
  QColor GetHoverColor() const { return hoverColor; }

  // Tells the list the row's size changed: needResize(this, (0, 0, width, height)).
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
};

// Owner-drawn vertical list of CListItemBase rows with its own scroll bar.
// Every paint lays the rows out again from the scroll offset; only rows that
// reach into the view are shown. A row is hidden when added and stays so
// until a layout finds it in view, so that showing the list, laying it out
// and deleting it touch the rows in view, not every row it holds. The list
// owns and deletes its rows. Adding a row at either end, and removing the
// first or last, takes constant time.
class CListBase : public QWidget, public CWidgetSizer<CListBase> {
  Q_OBJECT

 public:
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
  void SetScrollPos(int value);
  void SetScrollMode(int mode);
  int GetScrollPos() const { return offset; }
  int GetShownCount() const { return shownCount; }

  void SortItems(bool (*less)(CListItemBase*, CListItemBase*));

  int GetTotalHeight() const;
  // Index of the row whose span contains content offset y, or -1.
  int IndexAtOffset(int y) const;
  void LayoutItems();

 signals:
  void click(CListItemBase* item);
  void clickBtn(CListItemBase* item, uint option);
  void doubleClick(CListItemBase* item);
  void onBottom();

 public slots:
  void ChangeItemSize(CListItemBase* item, QRect rect);
  void ReceiveClickEvent(CListItemBase* item);
  void ReceiveDoubleClickEvent(CListItemBase* item);
  void ReceiveClickBtnEvent(CListItemBase* item, uint option);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

  void ConnectItem(CListItemBase* item);
  // Puts the row at index `at` (the end when negative) and renews the range;
  // false for null or a row already held.
  bool AdoptItem(CListItemBase* item, int at);

  QRect listRect;
  QColor background;
  QList<CListItemBase*> items;
  QSet<CListItemBase*> held;
  // The rows the last layout showed, top to bottom.
  QList<CListItemBase*> shownRows;
  CVScroll* scroll = nullptr;
  int offset = 0;
  int offsetChanged = 0;
  int shownCount = 0;
  int totalHeight = 0;
  int scrollWidth = 10;
  int itemWidth = 0;
  int nextId = 0;
  int scrollMode = 2;
  QString emptyText;
};
