/*
 * Passes FrameBase the value 5 and keeps the switch that DragEnabled reports.
 */
#include "RoundRadiusWnd.h"

CRoundRadiusWnd::CRoundRadiusWnd(QWidget* parent, Qt::WindowFlags flags) : FrameBase(parent, flags, 5) {}

CRoundRadiusWnd::~CRoundRadiusWnd() = default;

void CRoundRadiusWnd::SetMoveResizeEnabled(bool enabled) { moveResizeEnabled = enabled; }
