#pragma once

#include <QString>

// Style-sheet rules that draw the indicators of check boxes and radio
// buttons from the kit's images (":/vindoro/images/"), in every state, so
// that an unchecked one shows on a dark ground too. Appended to a window's
// or a widget's own style sheet.
QString KitIndicatorStyle();
