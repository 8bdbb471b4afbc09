/*
 * Checks rtsp urls, puts percent-encoded credentials into them and strips them again, by string
 * positions alone. The functions share one method: find where the authority ends, then the last
 * '@' before that, which parts user from host. Inserting returns a url unchanged if it fails the
 * check, while stripping tests only the length.
 */
#include "rtspurl.h"

#include <cctype>

namespace rtcimp {

namespace {

constexpr size_t kSchemeLength = 7;  // "rtsp://"

// Where the authority of an rtsp url ends (the first '/', '?' or '#').
size_t authorityEnd(const std::string& url) {
  // Starts past the scheme, whose own slashes would match.
  size_t end = url.find_first_of("/?#", kSchemeLength);
  return end == std::string::npos ? url.size() : end;
}

std::string percentEncoded(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within the table: '@' (0x40) becomes "%40".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

bool IsRtspUrl(const std::string& url) {
  if (url.size() <= kSchemeLength) return false;
  const std::string scheme = "rtsp://";
  for (size_t i = 0; i < kSchemeLength; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ') return false;
  size_t end = authorityEnd(url);
  size_t at = url.rfind('@', end - 1);
  size_t hostStart = (at != std::string::npos && at >= kSchemeLength) ? at + 1 : kSchemeLength;
  return end > hostStart;
}

std::string RtspUrlWithCredentials(const std::string& url, const std::string& user, const std::string& password) {
  if (user.empty() || !IsRtspUrl(url)) return url;
  const size_t end = authorityEnd(url);
  size_t at = url.rfind('@', end - 1);
  const size_t hostStart = (at != std::string::npos && at >= kSchemeLength) ? at + 1 : kSchemeLength;
  // Replaces a user part already there.
  return url.substr(0, kSchemeLength) + percentEncoded(user) + ":" + percentEncoded(password) + "@" +
         url.substr(hostStart);
}

std::string RtspUrlForLog(const std::string& url) {
  if (url.size() <= kSchemeLength) return url;
  const size_t end = authorityEnd(url);
  size_t at = url.rfind('@', end - 1);
  if (at == std::string::npos || at < kSchemeLength) return url;
  return url.substr(0, kSchemeLength) + url.substr(at + 1);
}

}  // namespace rtcimp
