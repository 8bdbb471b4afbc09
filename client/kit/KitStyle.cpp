/*
 * Crosses two indicator kinds with two check states into style-sheet text: one size rule per kind,
 * three image rules per state.
 */
#include "KitStyle.h"

namespace {
const char* const kImages = ":/vindoro/images";
}  // namespace

QString KitIndicatorStyle() {
  QString rules;
  for (const char* kind : {"checkbox", "radiobutton"}) {
    const QString selector =
        QString::fromLatin1(qstrcmp(kind, "checkbox") == 0 ? "QCheckBox::indicator" : "QRadioButton::indicator");
    rules += QStringLiteral("%1 { width: 14px; height: 14px; }\n").arg(selector);
    for (const char* state : {"unchecked", "checked"}) {
      const QString image =
          QStringLiteral("%1/%2_%3").arg(QLatin1String(kImages), QLatin1String(kind), QLatin1String(state));
      rules += QStringLiteral("%1:%2 { image: url(%3.png); }\n").arg(selector, QLatin1String(state), image);
      rules += QStringLiteral("%1:%2:hover { image: url(%3_hover.png); }\n").arg(selector, QLatin1String(state), image);
      // Must follow the hover rule: a pressed indicator under the pointer matches both, they weigh
      // the same, and the later one wins.
      rules +=
          QStringLiteral("%1:%2:pressed { image: url(%3_pressed.png); }\n").arg(selector, QLatin1String(state), image);
    }
  }
  return rules;
}
