/*
 * Provides strict Base64, HMAC over a chosen digest, and random-style identifiers, the last two
 * through OpenSSL and libuuid. The functions share no state. Failure shows as false from the
 * decoder and as an empty string from the HMAC.
 */
#include "zmtbase/rtcrypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <uuid/uuid.h>

namespace rtcbase {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the 6-bit value, or -1 for a character outside the alphabet, '=' included.
int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

const EVP_MD* digestOf(int algorithm) {
  switch (algorithm) {
    case DIGEST_MD5: return EVP_md5();
    case DIGEST_SHA1: return EVP_sha1();
    case DIGEST_SHA256: return EVP_sha256();
    default: return nullptr;
  }
}

}  // namespace

// Three bytes become four characters; a short tail is padded with '='. The single byte 'A' (0x41)
// gives v = 0x410000, the indexes 16 and 16, and so "QQ==".
std::string RtBase64::encode(const std::string& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    unsigned v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Accepts only canonical text without line breaks or spaces. *data is written only on success;
// empty text succeeds with empty data.
bool RtBase64::decode(const std::string& text, std::string* data) {
  if (text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the last group. Any other '=' reaches decodeChar and fails
    // the whole text.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      if (k >= 4 - pad) {
        d = 0;
      } else {
        d = decodeChar(text[i + k]);
        if (d < 0) return false;
      }
      // Padding shifts in zeros, so the bytes keep their places. "QR==" gives v = 0x411000, whose
      // low 16 bits are not zero, and is refused although "QQ==" passes.
      v = (v << 6) | static_cast<unsigned>(d);
    }
    // Bits below the last encoded byte must be zero in the canonical form.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return false;
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  *data = std::move(out);
  return true;
}

std::string ComputeHmac(int algorithm, const std::string& key, const std::string& input) {
  const EVP_MD* md = digestOf(algorithm);
  // An unknown algorithm and a failed HMAC look the same to the caller: an empty string.
  if (!md) return std::string();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
            input.size(), out, &len)) {
    return std::string();
  }
  // Raw digest bytes, zeros possibly among them, not hex text.
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string GenerateGUID() {
  uuid_t id;
  uuid_generate(id);
  // 36 characters and the terminating zero.
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string(text);
}

}  // namespace rtcbase
