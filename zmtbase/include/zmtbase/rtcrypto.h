#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Base64, keyed hashes and GUIDs.
#include <string>

namespace rtcbase {

// Hash functions for ComputeHmac.
enum DigestAlgorithm { DIGEST_MD5 = 0, DIGEST_SHA1 = 1, DIGEST_SHA256 = 2 };

class RtBase64 {
 public:
  // Standard alphabet (A-Z a-z 0-9 + /), padded with '='.
  static std::string encode(const std::string& data);
  // Strict decoding of encode's form; false on any other text.
  static bool decode(const std::string& text, std::string* data);
};

// The raw HMAC of input under key with the given DigestAlgorithm; empty for an
// unknown algorithm.
std::string ComputeHmac(int algorithm, const std::string& key, const std::string& input);

// A random UUID in upper case, 8-4-4-4-12 hexadecimal digits.
std::string GenerateGUID();

}  // namespace rtcbase
