/*
 * Percent-encodes and decodes text byte by byte and trims characters from both ends. s_transform
 * picks the direction; an unlisted value returns the text unchanged.
 */
#include "zmtbase/rtstring.h"

namespace rtcbase {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // Works on bytes, so a two-byte UTF-8 character becomes two escapes: C3 A4 turns into
    // "%C3%A4". A space becomes "%20", not '+'.
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters after the '%'. "%2f" gives '/', while a cut-off "%2" or a bad
    // "%zz" stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>((hi << 4) | lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string s_transform(const std::string& text, StringTransform how) {
  switch (how) {
    case url_encode: return encode(text);
    case url_decode: return decode(text);
  }
  return text;
}

std::string TrimString(const std::string& text, const std::string& chars) {
  size_t begin = text.find_first_not_of(chars);
  // Text made up only of chars, or empty text, ends here.
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(chars);
  return text.substr(begin, end - begin + 1);
}

}  // namespace rtcbase
