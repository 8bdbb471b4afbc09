/*
 * Gives the dialog a starting corner radius of 3 and stops caption drags while it is maximised.
 */
#include "FrameWindow.h"

#include <QIcon>

FrameWindow::FrameWindow(QWidget* parent, Qt::WindowFlags flags) : FrameBase(parent, flags, 3) {
  setModal(false);
  setWindowIcon(QIcon(QStringLiteral(":/Resources/tavrix.bmp")));
}

FrameWindow::~FrameWindow() = default;

bool FrameWindow::CaptionMovable() const { return !isMaximized(); }
