/*
 * Pins down how JSON text becomes typed values. parseJsonObject accepts text holding exactly one
 * object, within bounds on the number of values and the depth, and a JsonReader over the result
 * hands out members by type. An optional member that is missing or null gives the default and
 * leaves the reader ok; one of the wrong type also gives the default but marks the reader failed.
 * Readers for nested objects pass their failures outwards, so a caller can read everything first
 * and check ok() once at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zmtcommon/jsonread.h"

using rtcimp::JsonReader;
using rtcimp::parseJsonObject;

namespace {

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed parse the
// test therefore goes on with whatever the value holds.
Json::Value mustParse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(parseJsonObject(text, &v)) << text;
  return v;
}

}  // namespace

TEST(JsonReadTest, ParseAcceptsOnlyOneObject) {
  // White space around the object is accepted; text after it, a trailing comma and single quotes
  // are not. The row of 100000 open brackets has to come back as a plain false, not as an
  // exception, hence EXPECT_NO_THROW below.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" {\"a\":1} \n", true},
      {"{\"a\":{\"b\":[1,2]}}", true},
      {"", false},
      {"[]", false},
      {"1", false},
      {"\"text\"", false},
      {"null", false},
      {"{} x", false},
      {"{\"a\":1,}", false},
      {"{'a':1}", false},
      {"{\"a\":", false},
      {std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    Json::Value v;
    std::string error;
    bool ok = false;
    // Only the first 20 characters are printed on a failure, which keeps the 100000-character row
    // out of the output.
    EXPECT_NO_THROW(ok = parseJsonObject(c.text, &v, &error)) << c.text.substr(0, 20);
    EXPECT_EQ(ok, c.ok) << c.text.substr(0, 20);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(JsonReadTest, MembersOfTheRightTypeAndMissingOnes) {
  Json::Value v = mustParse(
      "{\"s\":\"text\",\"i\":-5,\"u\":7,\"big\":9000000000,\"b\":true,\"n\":3,\"z\":0,\"d\":2.0,"
      "\"nul\":null,\"o\":{\"x\":\"y\"},\"a\":[{\"k\":1},{\"k\":2}]}");
  JsonReader r(v);
  EXPECT_EQ(r.text("s"), "text");
  EXPECT_EQ(r.int32("i"), -5);
  EXPECT_EQ(r.uint32("u"), 7u);
  EXPECT_EQ(r.int64("big"), 9000000000LL);
  EXPECT_TRUE(r.boolean("b"));
  // Integers count as booleans, non-zero being true. The read of "z" passes true as its default,
  // so getting false proves that the 0 was read and the default was not used.
  EXPECT_TRUE(r.boolean("n"));
  EXPECT_FALSE(r.boolean("z", true));
  EXPECT_EQ(r.int32("d"), 2);  // an integral number written with a fraction
  EXPECT_EQ(r.object("o").text("x"), "y");
  auto items = r.objects("a");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].int32("k"), 2);
  int32_t req = 0;
  EXPECT_TRUE(r.requiredInt32("i", &req));
  EXPECT_EQ(req, -5);
  // Missing and null read as the defaults without failing.
  EXPECT_EQ(r.text("missing", "def"), "def");
  EXPECT_EQ(r.text("nul"), "");
  EXPECT_EQ(r.int32("missing", 4), 4);
  EXPECT_FALSE(r.boolean("missing"));
  EXPECT_TRUE(r.objects("missing").empty());
  // A missing object still gives a usable reader, whose members all read as missing. Chained reads
  // therefore need no check in between.
  EXPECT_EQ(r.object("missing").text("x"), "");
  EXPECT_TRUE(r.has("s"));
  EXPECT_FALSE(r.has("nul"));
  // One check covers all the reads above, as any wrong type among them would have failed this
  // reader.
  EXPECT_TRUE(r.ok());
}

TEST(JsonReadTest, WrongTypesFailTheReaderAndNeverThrow) {
  Json::Value v = mustParse(
      "{\"s\":5,\"i\":\"5\",\"f\":1.5,\"neg\":-1,\"big\":9000000000,\"b\":\"yes\",\"o\":[1],\"a\":{\"k\":1},"
      "\"ao\":[1,2],\"t\":true}");
  // Each row would yield a plausible wrong number if converted loosely: 1.5 would become 1, true
  // would become 1, -1 as unsigned would become 4294967295, and 9000000000 cut to 32 bits would
  // become 410065408. The reader gives the default instead.
  struct Case {
    const char* what;
    std::function<void(const JsonReader&)> read;
  } cases[] = {
      {"text from number", [](const JsonReader& r) { EXPECT_EQ(r.text("s", "d"), "d"); }},
      {"int from text", [](const JsonReader& r) { EXPECT_EQ(r.int32("i", 3), 3); }},
      {"int from fraction", [](const JsonReader& r) { EXPECT_EQ(r.int32("f"), 0); }},
      {"int from bool", [](const JsonReader& r) { EXPECT_EQ(r.int32("t"), 0); }},
      {"int32 from large", [](const JsonReader& r) { EXPECT_EQ(r.int32("big"), 0); }},
      {"uint from negative", [](const JsonReader& r) { EXPECT_EQ(r.uint32("neg"), 0u); }},
      {"int64 from text", [](const JsonReader& r) { EXPECT_EQ(r.int64("i"), 0); }},
      {"bool from text", [](const JsonReader& r) { EXPECT_FALSE(r.boolean("b")); }},
      {"object from array", [](const JsonReader& r) { EXPECT_EQ(r.object("o").text("x"), ""); }},
      {"array from object", [](const JsonReader& r) { EXPECT_TRUE(r.objects("a").empty()); }},
      {"array of numbers", [](const JsonReader& r) { EXPECT_TRUE(r.objects("ao").empty()); }},
      {"required missing", [](const JsonReader& r) {
         int32_t x = 9;
         EXPECT_FALSE(r.requiredInt32("missing", &x));
         // A failed required read leaves the output variable as it was, so 9 survives.
         EXPECT_EQ(x, 9);
       }},
      {"required text", [](const JsonReader& r) {
         int32_t x = 9;
         EXPECT_FALSE(r.requiredInt32("i", &x));
       }},
      {"member of a number", [](const JsonReader& r) { EXPECT_EQ(r.object("o").text("x"), ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new reader for every row: one that had failed in an earlier row would satisfy the checks
    // below without the current read failing.
    JsonReader r(v);
    EXPECT_NO_THROW(c.read(r));
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
}

TEST(JsonReadTest, NestedFailuresReachTheOuterReader) {
  Json::Value v = mustParse("{\"data\":{\"items\":[{\"id\":5}]}}");
  JsonReader r(v);
  // The reader for "data" is a temporary that is gone after this statement, yet a failure two
  // levels further in must still reach r. The error text names the member, here id.
  auto items = r.object("data").objects("items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text("id"), "");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error().find("id"), std::string::npos);
}

// A value that is neither object nor null fails the reader on the first read. A null value acts
// like an object without members: defaults are given and the reader stays ok.
TEST(JsonReadTest, ReaderOverNonObjects) {
  Json::Value number(5);
  JsonReader r(number);
  EXPECT_NO_THROW(EXPECT_EQ(r.text("a"), ""));
  EXPECT_FALSE(r.ok());
  Json::Value null;
  JsonReader n(null);
  EXPECT_EQ(n.int32("a", 2), 2);
  EXPECT_TRUE(n.ok());
}

TEST(JsonReadTest, TextOrNumberReadsIdsSentEitherWay) {
  Json::Value v = mustParse(
      "{\"s\":\"L7\",\"i\":-5,\"big\":9000000000,\"u\":18446744073709551615,\"d\":2.0,\"nul\":null,"
      "\"b\":true,\"f\":1.5,\"o\":{},\"a\":[]}");
  JsonReader r(v);
  EXPECT_EQ(r.textOrNumber("s"), "L7");
  EXPECT_EQ(r.textOrNumber("i"), "-5");
  EXPECT_EQ(r.textOrNumber("big"), "9000000000");
  // 18446744073709551615 is the largest unsigned 64-bit number and does not fit a signed one, so
  // it shows that large ids keep all their digits. An integral 2.0 reads as "2", without its
  // fraction.
  EXPECT_EQ(r.textOrNumber("u"), "18446744073709551615");
  EXPECT_EQ(r.textOrNumber("d"), "2");
  EXPECT_EQ(r.textOrNumber("nul", "def"), "def");
  EXPECT_EQ(r.textOrNumber("missing", "def"), "def");
  EXPECT_TRUE(r.ok());
  for (const char* key : {"b", "f", "o", "a"}) {
    SCOPED_TRACE(key);
    JsonReader wrong(v);
    EXPECT_EQ(wrong.textOrNumber(key, "def"), "def");
    EXPECT_FALSE(wrong.ok());
    // The message is the member's name followed by the expectation, for example "b: expected text
    // or integer".
    EXPECT_EQ(wrong.error(), std::string(key) + ": expected text or integer");
  }
}

// A parsed tree costs far more than its text; a text of more values than the
// parse takes, or nested deeper, is refused before a tree is built, whatever
// its size. Long texts with few values still parse.
TEST(JsonReadTest, TheParseIsBoundedByTheNumberOfValuesAndTheDepth) {
  // Builds an object with a list of n empty objects; list(3) gives {"items":[{},{},{}]}.
  auto list = [](size_t n) {
    std::string text = "{\"items\":[";
    for (size_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
    return text + "]}";
  };
  // Sizes near the bound are derived from the constant, so those rows follow it when it changes.
  // The row with limit + 5 commas inside a text would be refused if separators were counted
  // without regard to quotes. For the depth, 30 arrays inside the object are accepted and 200 are
  // not.
  const size_t limit = rtcimp::kMaxJsonValues;
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"many empty items within the bound", list(limit / 2 - 10), true},
      {"many small items over the bound", list(limit + 1), false},
      {"three megabytes of empty objects", list(1000000), false},
      {"nested within the depth bound", std::string("{\"a\":") + std::string(30, '[') + std::string(30, ']') + "}", true},
      {"nested deeper", std::string("{\"a\":") + std::string(200, '[') + std::string(200, ']') + "}", false},
      {"one long text", "{\"name\":\"" + std::string(4000000, 'n') + "\"}", true},
      {"separators inside texts do not count", "{\"t\":\"" + std::string(limit + 5, ',') + "\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value value;
    std::string error;
    EXPECT_EQ(c.parses, parseJsonObject(c.text, &value, &error)) << error;
    // The error text is empty exactly when the parse succeeds, so neither outcome may leave the
    // wrong one behind.
    EXPECT_EQ(c.parses, error.empty());
  }
}

TEST(JsonReadTest, ObjectsTakesAtMostTheGivenNumberOfElements) {
  Json::Value root;
  ASSERT_TRUE(parseJsonObject("{\"items\":[{\"n\":1},{\"n\":2},{\"n\":3},7]}", &root));
  JsonReader reader(root);
  const std::vector<JsonReader> two = reader.objects("items", 2);
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ(2, two[1].int32("n"));
  // The element that is no object lies beyond the bound: not looked at.
  EXPECT_TRUE(reader.ok());
  // Without the bound the read reaches the 7, and the whole list comes back empty: the three good
  // elements are not returned on their own.
  EXPECT_EQ(0u, reader.objects("items").size());
  EXPECT_FALSE(reader.ok());
}
