/*
 * Builds the kit's font by a fixed family name and registers installed CJK families as Qt's
 * substitutes for that name.
 */
#include "KitFont.h"

#include <QFontDatabase>
#include <QStringList>

const char* const kKitFontFamily = "Microsoft YaHei";

QFont KitFont(bool bold) {
  QFont font;
  font.setFamily(QString::fromLatin1(kKitFontFamily));
  font.setPixelSize(12);
  font.setBold(bold);
  return font;
}

void installFontSubstitutions() {
  const QStringList candidates = {
      QStringLiteral("Noto Sans CJK SC"),
      QStringLiteral("Source Han Sans SC"),
      QStringLiteral("WenQuanYi Micro Hei"),
      QStringLiteral("Droid Sans Fallback"),
  };
  const QStringList installed = QFontDatabase().families();
  QStringList available;
  // Keeps the order of the candidates, since Qt tries substitutes first to last.
  for (const QString& name : candidates) {
    if (installed.contains(name, Qt::CaseInsensitive)) {
      available << name;
    }
  }
  if (available.isEmpty()) {
    return;
  }
  // The kit's family and the one the invite dialog's title asks for.
  for (const QString& family : {QString::fromLatin1(kKitFontFamily), QStringLiteral("Microsoft Himalaya")}) {
    // Inserting appends to a list already there, so the old one goes first and a repeated call
    // keeps this order.
    QFont::removeSubstitutions(family);
    QFont::insertSubstitutions(family, available);
  }
}
