#pragma once
// The room ticket: the one trust link between the conference service and the
// room server. The service signs a ticket for each road it serves (the
// server information names no room and no user; the cluster lookup names the
// room); the SDK passes it as the access token of its invitation; the room
// server admits only members with a valid ticket for that room and user.
//
// A ticket is "<payload>.<mac>", both base64url without padding. The payload
// holds, one per line: the format "zt1", the room (empty: any room), the user
// id (empty: bound at admission), the expiry in seconds since the epoch, the
// role and a random nonce. The mac is HMAC-SHA256 of the payload under a
// secret the two servers share. No secret is built in: each deployment makes
// its own (scripts/run one per run) and hands it to both programs in a file
// (--ticket-secret-file) or in ZMT_TICKET_SECRET.
#include <cstdint>
#include <string>

namespace zmtserver {

// Rights of a member at the room server. A host or owner gives orders to
// others (a kick, their cameras and microphones opened or closed), never to a
// member that outranks it.
enum class Role { kAttendee, kHost, kOwner };
// Whether a ranks above b: the owner above a host, a host above an attendee.
// The one rank the room server keeps (orders to members, duplicate logins).
bool outranks(Role a, Role b);
// "attendee", "host", "owner".
const char* roleName(Role role);
bool parseRole(const std::string& text, Role* role);

struct RoomTicket {
  std::string room;  // empty: valid for any room
  std::string user;  // empty: the room server binds the invitation's user id
  int64_t expiresAt = 0;  // seconds since the epoch
  Role role = Role::kAttendee;
  std::string nonce;  // filled by issue when empty
};

enum class TicketStatus { kValid, kMalformed, kBadSignature, kExpired };
// Words for logs and refusals ("malformed ticket", ...).
const char* ticketStatusText(TicketStatus status);

// Seconds since the epoch, now.
int64_t unixSeconds();

class TicketKey {
 public:
  // Shortest secret accepted, in bytes.
  static constexpr size_t kMinSecretBytes = 16;
  // Longest ticket read; longer text is malformed without being decoded.
  static constexpr size_t kMaxTicketBytes = 2048;

  explicit TicketKey(std::string secret);

  // The signed ticket; empty when a field cannot be carried (a line break in
  // the room or user id).
  std::string issue(RoomTicket ticket) const;
  // Checks text at nowSeconds; *out holds the fields of a valid ticket.
  TicketStatus verify(const std::string& text, int64_t nowSeconds, RoomTicket* out) const;

  // The proof of a member-count query (common/countquery.h) for room under
  // the room server's challenge: an HMAC of a text that no ticket's payload
  // can be (its format differs), in base64url.
  std::string queryProof(const std::string& challenge, const std::string& room) const;
  // Whether proof is that proof (compared in constant time).
  bool provesQuery(const std::string& proof, const std::string& challenge, const std::string& room) const;

 private:
  std::string secret_;
};

// The environment variable that may hold the shared secret.
constexpr const char* kTicketSecretEnv = "ZMT_TICKET_SECRET";

// The shared secret from file (when not empty; its first line) or else from
// ZMT_TICKET_SECRET. False with *error set when there is none, the file
// cannot be read (readFirstLine: a directory, a device or a FIFO is named as
// such, never read as a secret or waited for), the secret is blank (white
// space or NUL bytes only), or it is shorter than TicketKey::kMinSecretBytes.
bool loadTicketSecret(const std::string& file, std::string* secret, std::string* error);

// bytes random bytes in lower-case hexadecimal; "" when the generator fails.
std::string randomHex(size_t bytes);

// SHA-256 of text, as 32 raw bytes (for keeping a credential without keeping it).
std::string sha256(const std::string& text);

}  // namespace zmtserver
