#pragma once

class QWidget;

// Forms placed by absolute geometry were drawn for one font; the font a
// machine really draws with (a CJK fallback on Linux is wider) may need more
// room. FitTextWidgets gives every label, push button, radio button and
// check box below root that is placed by geometry (not by a layout) at least
// the size its text needs in the font it draws with, the style sheet
// applied (its size hint):
// - a widget grows to the right, or to the left when it stands at its
//   parent's right edge and there is room on its left;
// - a grown widget pushes the widgets it would now cover on its row to the
//   right, keeping the gap they had (at most 4 pixels);
// - a container whose children no longer fit grows with them (its minimum
//   size too, so that a layout holding it follows).
// A widget only ever grows: each call starts again from the geometry the
// first call found, so that a text set later (a room id) can be fitted
// again. Height grows evenly above and below. GUI thread only.
void FitTextWidgets(QWidget* root);

// True when the widget shows text in a way FitTextWidgets fits (a label
// without word wrap, a push button, radio button or check box with text).
bool IsFittedText(const QWidget* widget);
