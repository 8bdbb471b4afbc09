#pragma once

#include <QRect>
#include <QWidget>

// Anchors a widget inside its parent. A widget class T derives from its Qt
// base first and from CWidgetSizer<T> second; the owner calls SetPos and then
// UpdatePos, normally again from its own resizeEvent.
template <typename T>
class CWidgetSizer {
 public:
  // Distances to the parent's edges and a fixed size; negative means unset.
  struct Anchors {
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
    int width = -1;
    int height = -1;
  };

  CWidgetSizer() = default;

  void SetPos(int left, int top, int right, int bottom, int width, int height) {
    anchors.left = left;
    anchors.top = top;
    anchors.right = right;
    anchors.bottom = bottom;
    anchors.width = width;
    anchors.height = height;
  }

  const Anchors& GetPos() const { return anchors; }

  virtual void UpdatePos() {
    const Anchors& a = anchors;
    if (a.left < 0 && a.top < 0 && a.right < 0 && a.bottom < 0 && a.width < 0 && a.height < 0) {
      return;
    }
    T* self = static_cast<T*>(this);
    QWidget* parent = self->parentWidget();
    if (!parent) {
      return;
    }
    // The parent's inside: a window's frame is not part of it.
    const QRect p(0, 0, parent->width(), parent->height());
    const QRect r = self->frameGeometry();

    int x1 = 0;
    int x2 = 0;
    Span(a.left, a.right, a.width, p.width(), r.x(), r.width(), &x1, &x2);
    int y1 = 0;
    int y2 = 0;
    Span(a.top, a.bottom, a.height, p.height(), r.y(), r.height(), &y1, &y2);

    // A fixed size wins over the opposite anchor.
    if (a.width >= 0) {
      x2 = x1 + a.width;
    }
    if (a.height >= 0) {
      y2 = y1 + a.height;
    }
    self->setGeometry(x1, y1, x2 - x1, y2 - y1);
  }

 protected:
  ~CWidgetSizer() = default;

  Anchors anchors;

 private:
  // One axis: near/far edge anchors, fixed extent, parent extent, current place.
  static void Span(int nearEdge, int farEdge, int fixed, int parentExtent, int curPos, int curExtent,
                   int* from, int* to) {
    const int extent = fixed > 0 ? fixed : curExtent;
    if (nearEdge >= 0 && farEdge >= 0) {
      *from = nearEdge;
      *to = parentExtent - farEdge;
    } else if (nearEdge >= 0) {
      *from = nearEdge;
      *to = *from + extent;
    } else if (farEdge >= 0) {
      *to = parentExtent - farEdge;
      *from = *to - extent;
    } else {
      *from = curPos;
      *to = curPos + curExtent;
    }
  }
};
