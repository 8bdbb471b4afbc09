/*
 * Breaks text into lines greedily. LineBreaks lists the places where a line may end, and
 * WrapTextLines takes the furthest one that still fits, falling back to FitCharacters when not
 * even the first does. Widths are measured without trailing spaces, just as the lines are
 * returned.
 */
#include "TextWrap.h"

#include <QTextBoundaryFinder>
#include <vector>

namespace {

// True for a character of a word that only spaces separate.
bool InSpacedWord(QChar c) {
  if (c.isSpace()) {
    return false;
  }
  switch (c.script()) {
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
      return true;
    case QChar::Script_Common:
    case QChar::Script_Inherited:
      return c.unicode() < 0x2E80;  // digits and Western punctuation, not the CJK marks
    default:
      return false;
  }
}

struct BreakPoint {
  int pos;
  bool mandatory;
};

// Positions rise and the last one is text.size(), which WrapTextLines relies on to stay inside the
// vector. In "well-known" the break at 5, after the hyphen, is left out.
std::vector<BreakPoint> LineBreaks(const QString& text) {
  std::vector<BreakPoint> breaks;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
  for (int pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) {
    const bool mandatory = finder.boundaryReasons() & QTextBoundaryFinder::MandatoryBreak;
    if (!mandatory && pos < text.size() && InSpacedWord(text.at(pos - 1)) && InSpacedWord(text.at(pos))) {
      continue;  // after a hyphen or slash inside a word
    }
    breaks.push_back({pos, mandatory});
  }
  if (breaks.empty() || breaks.back().pos != text.size()) {
    breaks.push_back({static_cast<int>(text.size()), true});
  }
  return breaks;
}

// A line feed counts as a space here, so it is neither measured nor returned: "a\n\nb" gives "a",
// "" and "b".
QString TrimEnd(const QString& line) {
  int end = line.size();
  while (end > 0 && line.at(end - 1).isSpace()) {
    --end;
  }
  return line.left(end);
}

qreal Advance(const QFontMetricsF& metrics, const QString& text, int start, int end) {
  return metrics.horizontalAdvance(TrimEnd(text.mid(start, end - start)));
}

// End of the longest run of whole characters from `start` that fits; at
// least one character, so that every line makes progress.
int FitCharacters(const QString& text, const QFontMetricsF& metrics, qreal width, int start, int limit) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(start);
  // Taken unmeasured, so even a zero width moves on. At 10 pixels a character and width 35,
  // "abcdef" gives 3.
  int fits = finder.toNextBoundary();
  for (int next = finder.toNextBoundary(); next > 0 && next <= limit; next = finder.toNextBoundary()) {
    if (Advance(metrics, text, start, next) > width) {
      break;
    }
    fits = next;
  }
  return fits;
}

}  // namespace

QStringList WrapTextLines(const QString& text, const QFontMetricsF& metrics, qreal width) {
  QStringList lines;
  const std::vector<BreakPoint> breaks = LineBreaks(text);
  int start = 0;
  size_t next = 0;
  while (start < text.size()) {
    // After a split inside a word, start lies before that word's end, so the same break point is
    // used again.
    while (breaks[next].pos <= start) {
      ++next;
    }
    int end = -1;
    for (size_t i = next; i < breaks.size(); ++i) {
      if (Advance(metrics, text, start, breaks[i].pos) > width) {
        // No break point fitted. Otherwise end keeps the last one that did: at 10 pixels a
        // character and width 50, "aa bbbb" ends its first line at 3.
        if (end < 0) {
          end = FitCharacters(text, metrics, width, start, breaks[i].pos);
        }
        break;
      }
      end = breaks[i].pos;
      if (breaks[i].mandatory) {
        break;
      }
    }
    lines << TrimEnd(text.mid(start, end - start));
    start = end;
  }
  return lines;
}
