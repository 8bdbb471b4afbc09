#pragma once

#include <QDialog>

#include "FrameShape.h"

// Frameless dialog: moved by dragging anywhere inside it, resized by its
// edges and corners, with a rounded window mask.
class FrameWindow : public kitframe::FrameBase<QDialog> {
  Q_OBJECT

 public:
  explicit FrameWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~FrameWindow() override;

 protected:
  // A maximised window stays where it is.
  bool CaptionMovable() const override;
};
