#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Text transforms.
#include <string>

namespace rtcbase {

enum StringTransform {
  // RFC 3986: unreserved characters (A-Z a-z 0-9 - . _ ~) stay, every other
  // byte becomes %XX with upper-case hex digits.
  url_encode = 0,
  // %XX sequences become their byte; '+' and malformed escapes stay as they are.
  url_decode = 1,
};

std::string s_transform(const std::string& text, StringTransform how);

// text without leading and trailing characters from chars.
std::string TrimString(const std::string& text, const std::string& chars = " \t\r\n\f\v");

}  // namespace rtcbase
