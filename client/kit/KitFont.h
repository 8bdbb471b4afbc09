#pragma once

#include <QFont>
#include <QString>

// Family every kit widget paints with.
extern const char* const kKitFontFamily;

// The kit's text font: kKitFontFamily at 12 pixels.
QFont KitFont(bool bold = false);

// Maps kKitFontFamily (and "Microsoft Himalaya") to an installed CJK family
// where it is missing, so that Chinese and Latin text both render. Call once after the application
// object exists.
void installFontSubstitutions();
