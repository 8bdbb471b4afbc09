/*
 * Checks the text and digest helpers: Base64, HMAC, GUID generation, URL escaping and trimming.
 * Most tests walk a table of inputs and expected outputs, and the two reversible codings are run
 * in both directions on the same row. Digests are turned into hexadecimal before they are
 * compared, and generated GUIDs go through a form check that has a test of its own.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zmtbase/rtcrypto.h"
#include "zmtbase/rtstring.h"

using rtcbase::ComputeHmac;
using rtcbase::RtBase64;

namespace {

std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would shift to a negative index into kHex. The byte
  // 0xfb gives 15 and 11, hence "fb".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// 8-4-4-4-12 upper-case hexadecimal digits.
bool isGuidForm(const std::string& g) {
  if (g.size() != 36) return false;
  for (size_t i = 0; i < g.size(); ++i) {
    // The dashes follow groups of 8, 4, 4 and 4 digits, so their indexes are 8, 8+1+4 = 13, 18 and
    // 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = g[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

// For "f" the bits 01100110 split into 011001 (25, Z) and 10 padded to 100000 (32, g), and two =
// signs fill the group. Rows with zero bytes give their length explicitly, as a string built from
// a bare literal would end at the first zero.
TEST(Base64Test, EncodesKnownVectors) {
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff", 2), "+/8="},
      {std::string("\xfb\xef\xbe", 3), "++++"},
      {std::string("\xff\xff\xff", 3), "////"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RtBase64::encode(c.data), c.text) << hex(c.data);
    std::string back;
    ASSERT_TRUE(RtBase64::decode(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.data) << c.text;
  }
}

// Missing or misplaced padding, foreign characters and spaces are all refused. "Zh==" has the
// right shape, but h is 33 (100001), so bits that belong to no byte are set; the accepted spelling
// is "Zg==". A refusal must leave the output string as it was.
TEST(Base64Test, DecodeRefusesOtherText) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!A==", "Zm 9v", "=Zg="}) {
    std::string out = "unchanged";
    EXPECT_FALSE(RtBase64::decode(bad, &out)) << bad;
    EXPECT_EQ(out, "unchanged");
  }
}

// RFC 2202 test cases for HMAC-SHA1.
TEST(HmacTest, Sha1MatchesRfc2202) {
  std::string key4;
  // Builds the key of bytes 1 to 25 that the fourth case uses.
  for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
  struct Case {
    std::string key;
    std::string data;
    const char* digest;
  } cases[] = {
      {repeat('\x0b', 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {repeat('\xaa', 20), repeat('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {repeat('\x0c', 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {repeat('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {repeat('\xaa', 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // The algorithm is passed as the plain number 1, which selects SHA-1. The 80-byte keys exceed
    // the 64-byte block, so they exercise the path that hashes the key first. The case number goes
    // into the message because several keys are unprintable.
    EXPECT_EQ(hex(ComputeHmac(1, c.key, c.data)), c.digest) << "case " << n;
  }
}

TEST(HmacTest, OtherAlgorithmsAndUnknownOnes) {
  const std::string data = "what do ya want for nothing?";
  EXPECT_EQ(hex(ComputeHmac(rtcbase::DIGEST_MD5, "Jefe", data)), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(hex(ComputeHmac(rtcbase::DIGEST_SHA256, "Jefe", data)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An unknown algorithm number, above the range or negative, yields an empty string instead of a
  // digest.
  EXPECT_EQ(ComputeHmac(7, "Jefe", data), "");
  EXPECT_EQ(ComputeHmac(-1, "Jefe", data), "");
  // Binary keys and inputs with zero bytes are taken whole.
  EXPECT_NE(ComputeHmac(1, std::string("a\0b", 3), "x"), ComputeHmac(1, "a", "x"));
  EXPECT_NE(ComputeHmac(1, "k", std::string("a\0b", 3)), ComputeHmac(1, "k", "a"));
}

TEST(GuidTest, FormCheckRefusesOtherTexts) {
  EXPECT_TRUE(isGuidForm("0123ABCD-4567-89EF-0123-456789ABCDEF"));
  EXPECT_FALSE(isGuidForm("0123abcd-4567-89EF-0123-456789ABCDEF"));
  // The first dash is replaced by a digit, so the length is still 36 and only the dash check can
  // refuse it. The next text is one digit short and fails on length.
  EXPECT_FALSE(isGuidForm("0123ABCD04567-89EF-0123-456789ABCDEF"));
  EXPECT_FALSE(isGuidForm("0123ABCD-4567-89EF-0123-456789ABCDE"));
}

TEST(GuidTest, UpperCaseAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string g = rtcbase::GenerateGUID();
    ASSERT_TRUE(isGuidForm(g)) << g;
    seen.insert(g);
  }
  // The set drops duplicates, so a size of 1000 means that no GUID came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(UrlEncodeTest, KeepsUnreservedAndEscapesTheRest) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"a+b", "a%2Bb"},
      {"a/b=c&d?e#f", "a%2Fb%3Dc%26d%3Fe%23f"},
      {"%", "%25"},
      {"*'()!$,;:@[]", "%2A%27%28%29%21%24%2C%3B%3A%40%5B%5D"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"ab+/cd==", "ab%2B%2Fcd%3D%3D"},
  };
  // Escaping works byte by byte with upper-case digits, so a three-byte UTF-8 character becomes
  // three escapes. A space becomes %20 and a plus %2B, which lets decoding restore the text
  // exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(rtcbase::s_transform(c.text, rtcbase::url_encode), c.encoded) << c.encoded;
    EXPECT_EQ(rtcbase::s_transform(c.encoded, rtcbase::url_decode), c.text) << c.encoded;
  }
}

// Decoding takes hexadecimal digits in either case: %4a and %4A are both 0x4A, J. An escape with a
// wrong digit or cut off by the end of the text is copied through unchanged, and a plus is not
// read as a space.
TEST(UrlEncodeTest, DecodeLeavesPlusAndMalformedEscapes) {
  EXPECT_EQ(rtcbase::s_transform("a+b", rtcbase::url_decode), "a+b");
  EXPECT_EQ(rtcbase::s_transform("%4a%4A", rtcbase::url_decode), "JJ");
  EXPECT_EQ(rtcbase::s_transform("%zz%4", rtcbase::url_decode), "%zz%4");
  EXPECT_EQ(rtcbase::s_transform("%", rtcbase::url_decode), "%");
}

TEST(TrimStringTest, TrimsBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""}, {"   ", ""}, {"x", "x"}, {"  a b \t\r\n", "a b"}, {"\va\f", "a"}, {"a  ", "a"}, {"  a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtcbase::TrimString(c.text), c.trimmed) << "[" << c.text << "]";
  // The second argument replaces the whitespace set; the dash between the letters stays because
  // trimming stops at the first other character from each end.
  EXPECT_EQ(rtcbase::TrimString("--a-b--", "-"), "a-b");
}
