#pragma once

#include <QFontMetricsF>
#include <QString>
#include <QStringList>

// Splits `text` into lines no wider than `width` for the font of `metrics`.
// A line may end where Unicode line breaking allows (between any two Chinese
// characters, never before closing punctuation), except inside a run of
// Latin, Greek or Cyrillic letters, digits and Western punctuation: such a
// word breaks only at spaces, or at any character when the word alone is
// wider than `width`. Line feeds end a line. Spaces at a line's end are
// dropped.
QStringList WrapTextLines(const QString& text, const QFontMetricsF& metrics, qreal width);
