#pragma once

#include <QWidget>

#include "FrameShape.h"

// Rounded panel: the frameless window's mask and outline on a plain widget.
// Moving and resizing by the mouse are off unless switched on.
class CRoundRadiusWnd : public kitframe::FrameBase<QWidget> {
  Q_OBJECT

 public:
  explicit CRoundRadiusWnd(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~CRoundRadiusWnd() override;

  void SetMoveResizeEnabled(bool enabled);
  bool IsMoveResizeEnabled() const { return moveResizeEnabled; }

 protected:
  bool DragEnabled() const override { return moveResizeEnabled; }

  bool moveResizeEnabled = false;
};
