/*
 * Signs and checks room tickets and member-count query proofs with one shared secret, and loads
 * that secret. A ticket's fields are joined by line breaks, signed with HMAC-SHA256, and both
 * parts written in base64url around a dot. Verification runs the same path backwards and compares
 * the signature before it looks at a field. Query proofs use the same HMAC under another leading
 * format line, so neither kind of signature passes for the other. A TicketKey holds only its
 * secret, so issuing and verifying keep no record of tickets.
 */
#include "common/roomticket.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/cliflags.h"
#include "common/filelines.h"

namespace zmtserver {

namespace {

// First line of each signed payload. verify compares it exactly, so changing it makes tickets
// already issued malformed.
constexpr const char* kFormat = "zt1";
// What a member-count query's proof signs begins with this instead.
constexpr const char* kQueryFormat = "zq1";

// Each 3 bytes become 4 characters of 6 bits; a tail of 1 or 2 bytes becomes 2 or 3 characters,
// without padding.
std::string base64url(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    // The lone byte is put at the top of the 24 bits: "M" (0x4D) gives the values 19 and 16, so
    // "TQ".
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The inverse of kAlphabet in base64url; the two must stay in step. -1 marks a character outside
// it, '=' padding included.
int base64urlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool unbase64url(const std::string& text, std::string* out) {
  // A single left-over character holds 6 bits, too few for a byte, so no encoder output has this
  // length.
  if (text.size() % 4 == 1) return false;
  // On a false return *out may hold the bytes decoded so far; callers here drop it.
  out->clear();
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = base64urlValue(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out->push_back(static_cast<char>((bits >> 16) & 0xFF));
      out->push_back(static_cast<char>((bits >> 8) & 0xFF));
      out->push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, one byte and 4 spare bits: "TQ" is 0x4D0, and shifting by 4 gives
  // 0x4D, "M" again. Three hold 18 bits, two bytes and 2 spare.
  if (count == 2) {
    out->push_back(static_cast<char>((bits >> 4) & 0xFF));
  } else if (count == 3) {
    out->push_back(static_cast<char>((bits >> 10) & 0xFF));
    out->push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return true;
}

std::string hmacSha256(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &macLen);
  // The raw 32 bytes, which may include NUL, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(mac), macLen);
}

// Keeps empty lines, so n line breaks give n + 1 entries. verify needs this: a ticket for any room
// has an empty second line and must still count six.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // Two digits are written per byte, so 12 bytes give 24 characters. Callers must treat an empty
  // result as failure.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

const char* roleName(Role role) {
  switch (role) {
    case Role::kHost: return "host";
    case Role::kOwner: return "owner";
    default: return "attendee";
  }
}

// Relies on the order in which Role declares its values, lowest rank first. Equal ranks do not
// outrank each other.
bool outranks(Role a, Role b) { return static_cast<int>(a) > static_cast<int>(b); }

bool parseRole(const std::string& text, Role* role) {
  if (text == "attendee") {
    *role = Role::kAttendee;
  } else if (text == "host") {
    *role = Role::kHost;
  } else if (text == "owner") {
    *role = Role::kOwner;
  } else {
    // *role is left as it was for an unknown word.
    return false;
  }
  return true;
}

const char* ticketStatusText(TicketStatus status) {
  switch (status) {
    case TicketStatus::kValid: return "valid ticket";
    case TicketStatus::kMalformed: return "no ticket or a malformed one";
    case TicketStatus::kBadSignature: return "ticket not signed by this deployment";
    case TicketStatus::kExpired: return "expired ticket";
  }
  return "?";
}

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TicketKey::TicketKey(std::string secret) : secret_(std::move(secret)) {}

std::string TicketKey::issue(RoomTicket t) const {
  // A line break inside a field would shift those after it: a room "a\nb" would make seven lines
  // where verify expects six.
  if (t.room.find('\n') != std::string::npos || t.user.find('\n') != std::string::npos) return std::string();
  if (t.nonce.empty()) t.nonce = randomHex(12);
  // Still empty means the random generator failed; no ticket is issued without a nonce.
  if (t.nonce.empty()) return std::string();
  // The order of these lines is the format: verify reads them by index, from 0 for the format to 5
  // for the nonce.
  const std::string payload = std::string(kFormat) + "\n" + t.room + "\n" + t.user + "\n" +
                              std::to_string(t.expiresAt) + "\n" + roleName(t.role) + "\n" + t.nonce;
  const std::string text = base64url(payload) + "." + base64url(hmacSha256(secret_, payload));
  // A longer ticket would be refused by verify as malformed, so it is not handed out at all.
  return text.size() <= kMaxTicketBytes ? text : std::string();
}

// The checks go from cheap to costly: size, the single dot, decoding, signature, fields, and
// expiry last. *out is written only for kValid, so an expired ticket leaves it untouched; out may
// be null.
TicketStatus TicketKey::verify(const std::string& text, int64_t nowSeconds, RoomTicket* out) const {
  if (text.empty() || text.size() > kMaxTicketBytes) return TicketStatus::kMalformed;
  const size_t dot = text.find('.');
  if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) return TicketStatus::kMalformed;
  std::string payload;
  std::string mac;
  if (!unbase64url(text.substr(0, dot), &payload) || !unbase64url(text.substr(dot + 1), &mac))
    return TicketStatus::kMalformed;
  // The signature is recomputed over the decoded payload, the same bytes that issue signed.
  const std::string expected = hmacSha256(secret_, payload);
  // The sizes are compared first because CRYPTO_memcmp reads mac.size() bytes from both. Its
  // running time does not depend on where the bytes differ.
  if (mac.size() != expected.size() || CRYPTO_memcmp(mac.data(), expected.data(), mac.size()) != 0)
    return TicketStatus::kBadSignature;
  // Signed by us: the fields are ours, still read with care.
  const std::vector<std::string> lines = splitLines(payload);
  RoomTicket t;
  int64_t expires = 0;
  size_t used = 0;
  if (lines.size() != 6 || lines[0] != kFormat || !parseRole(lines[4], &t.role) || lines[3].empty()) {
    return TicketStatus::kMalformed;
  }
  // stoll throws when there is no number or it does not fit; both count as malformed and the
  // exception goes no further.
  try {
    expires = std::stoll(lines[3], &used);
  } catch (...) {
    return TicketStatus::kMalformed;
  }
  // stoll stops at the first character it cannot use: for "12x" it reads 12 with used at 2 of 3,
  // which is refused here.
  if (used != lines[3].size()) return TicketStatus::kMalformed;
  t.room = lines[1];
  t.user = lines[2];
  t.expiresAt = expires;
  t.nonce = lines[5];
  // The expiry second itself is too late: a ticket expiring at 100 is valid at 99 and expired at
  // 100.
  if (expires <= nowSeconds) return TicketStatus::kExpired;
  if (out) *out = t;
  return TicketStatus::kValid;
}

std::string TicketKey::queryProof(const std::string& challenge, const std::string& room) const {
  return base64url(hmacSha256(secret_, std::string(kQueryFormat) + "\n" + challenge + "\n" + room));
}

bool TicketKey::provesQuery(const std::string& proof, const std::string& challenge, const std::string& room) const {
  std::string mac;
  // An empty challenge is never accepted, since a proof over it would not be tied to one query.
  // The size limit comes before decoding, as in verify.
  if (challenge.empty() || proof.size() > kMaxTicketBytes || !unbase64url(proof, &mac)) return false;
  // Must build the same text as queryProof, or no proof would match.
  const std::string expected = hmacSha256(secret_, std::string(kQueryFormat) + "\n" + challenge + "\n" + room);
  return mac.size() == expected.size() && CRYPTO_memcmp(mac.data(), expected.data(), mac.size()) == 0;
}

bool loadTicketSecret(const std::string& file, std::string* secret, std::string* error) {
  std::string value;
  std::string from;
  // A file that is named but cannot be read is an error; the environment variable is not tried in
  // its place.
  if (!file.empty()) {
    std::string why;
    if (!readFirstLine(file, &value, &why)) {
      *error = "cannot read the ticket secret file " + file + ": " + why;
      return false;
    }
    from = file;
  } else if (const char* env = std::getenv(kTicketSecretEnv)) {
    value = env;
    from = kTicketSecretEnv;
  } else {
    *error = std::string("no ticket secret: give --ticket-secret-file FILE or set ") + kTicketSecretEnv;
    return false;
  }
  if (isBlank(value)) {
    *error = "the ticket secret in " + from + " is blank";
    return false;
  }
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
  // Measured after trailing blanks and a carriage return are cut, so they do not count: 15
  // characters and a space are too short. Leading blanks stay part of the secret.
  if (value.size() < TicketKey::kMinSecretBytes) {
    *error = "the ticket secret in " + from + " is shorter than " + std::to_string(TicketKey::kMinSecretBytes) +
             " bytes";
    return false;
  }
  *secret = value;
  return true;
}

std::string sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

}  // namespace zmtserver
