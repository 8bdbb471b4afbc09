// Free text in one-line records (bot events, server logs).
#include <gtest/gtest.h>

#include "common/textfield.h"

namespace {

TEST(TextField, EveryTextIsOneFieldOfOneLineAndReadsBack) {
  // A plain word stays bare, while empty text, spaces, quotes, backslashes and control characters
  // bring quotes. The NUL row passes its length, 9, because a plain literal would end at the NUL.
  const struct {
    std::string text;
    std::string written;
  } rows[] = {
      {"alice", "alice"},
      {"", "\"\""},
      {"hello bot", "\"hello bot\""},
      {"x\nleave-indication 0 host", "\"x\\nleave-indication 0 host\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tcr\r", "\"tab\\tcr\\r\""},
      {std::string("nul\0bell\a", 9), "\"nul\\x00bell\\x07\""},
      {"Zoë 日本", "\"Zoë 日本\""},
      {"Zoë", "Zoë"},
  };
  for (const auto& r : rows) {
    const std::string field = zmtserver::quoteField(r.text);
    EXPECT_EQ(r.written, field);
    EXPECT_EQ(std::string::npos, field.find('\n'));
    // Among other fields it stays one field.
    std::vector<std::string> fields;
    // The field is placed behind another quoted one, so an unescaped quote or space in it would
    // change the count of three.
    ASSERT_TRUE(zmtserver::splitFields("chat-public " + zmtserver::quoteField("bob x") + " " + field, &fields));
    ASSERT_EQ(3u, fields.size()) << field;
    EXPECT_EQ("bob x", fields[1]);
    EXPECT_EQ(r.text, fields[2]);
  }
  std::vector<std::string> fields;
  // An unclosed quote and an unknown escape are refused rather than read as literal text.
  EXPECT_FALSE(zmtserver::splitFields("a \"open", &fields));
  EXPECT_FALSE(zmtserver::splitFields("a \"\\q\"", &fields));
}

}  // namespace
