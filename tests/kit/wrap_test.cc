#include <QFontMetricsF>

#include "kit/KitFont.h"
#include "kit/TextWrap.h"
#include "kit_support.h"

namespace {

struct WrapRow {
  const char* name;
  const char* text;
  const char* fits;  // the widest text a line may hold: the wrap width is its width plus one pixel
  QStringList lines;
};

QStringList Utf8(std::initializer_list<const char*> items) {
  QStringList list;
  for (const char* item : items) list << QString::fromUtf8(item);
  return list;
}

using WrapTest = kittest::KitTest;

TEST_F(WrapTest, LinesBreakWhereTheyMay) {
  const QFontMetricsF metrics(KitFont());
  const WrapRow rows[] = {
      {"chinese breaks between any two", "会议开始了", "会议", Utf8({"会议", "开始", "了"})},
      // A closing mark never starts a line: its character goes down with it.
      {"closing mark stays", "会议结束。好", "会议结束", Utf8({"会议结", "束。好"})},
      {"slash inside a word", "check audio/video", "check audio/", Utf8({"check", "audio/video"})},
      {"hyphen inside a word", "a well-known host", "well-known", Utf8({"a", "well-known", "host"})},
      {"latin after chinese", "会议meeting", "会议meet", Utf8({"会议", "meeting"})},
      {"spaces dropped at line ends", "one   two", "one  ", Utf8({"one", "two"})},
      {"line feeds end lines", "a\nb\n\nc", "a b c", Utf8({"a", "b", "", "c"})},
      // The rest of a split word shares its line with the next word.
      {"word wider than the line", "abcdefg i", "abc", Utf8({"abc", "def", "g i"})},
      {"empty", "", "x", {}},
  };
  for (const WrapRow& row : rows) {
    SCOPED_TRACE(row.name);
    const qreal width = metrics.horizontalAdvance(QString::fromUtf8(row.fits)) + 1;
    EXPECT_EQ(WrapTextLines(QString::fromUtf8(row.text), metrics, width), row.lines);
  }
}

TEST_F(WrapTest, EveryLineMakesProgress) {
  const QFontMetricsF metrics(KitFont());
  EXPECT_EQ(WrapTextLines("ab", metrics, 0), QStringList({"a", "b"}));
  EXPECT_EQ(WrapTextLines(QString::fromUtf8("会议"), metrics, -5), Utf8({"会", "议"}));
}

}  // namespace
