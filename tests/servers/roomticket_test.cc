// The room ticket: what the conference service signs and the room server admits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/roomticket.h"
#include "deployment.h"
#include "roomserver/admission.h"

namespace {

using zmtserver::Role;
using zmtserver::RoomTicket;
using zmtserver::TicketKey;
using zmtserver::TicketStatus;

// Ticket key, admission and environment tests share this secret. It is 32 bytes long, well above
// the 16 that loadTicketSecret demands further down.
const std::string kSecret = "0123456789abcdef0123456789abcdef";
// The checks take the current time as an argument, so expiry is tested against this fixed instant
// and not against the wall clock.
constexpr int64_t kNow = 1700000000;

// Builds the unsigned fields. By default the ticket is still good at kNow. Passing kNow itself as
// the expiry gives one that is already refused, because the expiry instant counts as expired.
RoomTicket ticket(const std::string& room, const std::string& user, Role role = Role::kAttendee,
                  int64_t expires = kNow + 60) {
  RoomTicket t;
  t.room = room;
  t.user = user;
  t.role = role;
  t.expiresAt = expires;
  return t;
}

TEST(RoomTicket, AnIssuedTicketVerifiesAndAnyChangeIsRefused) {
  const TicketKey key(kSecret);
  const std::string good = key.issue(ticket("r1", "alice", Role::kHost));
  ASSERT_FALSE(good.empty());
  RoomTicket got;
  ASSERT_EQ(TicketStatus::kValid, key.verify(good, kNow, &got));
  EXPECT_EQ("r1", got.room);
  EXPECT_EQ("alice", got.user);
  EXPECT_EQ(Role::kHost, got.role);
  EXPECT_EQ(kNow + 60, got.expiresAt);
  // Two tickets of the same fields differ (a nonce each).
  EXPECT_NE(good, key.issue(ticket("r1", "alice", Role::kHost)));

  // The payload lies before the dot and the mac after it, so dot / 2 falls inside the payload and
  // dot + 3 inside the mac. Choosing 'B' when the character is already 'A' makes sure that the
  // text really changes, and both letters belong to base64url. The result is therefore a bad
  // signature and not a malformed ticket.
  const size_t dot = good.find('.');
  std::string payloadByte = good;
  payloadByte[dot / 2] = payloadByte[dot / 2] == 'A' ? 'B' : 'A';
  std::string macByte = good;
  macByte[dot + 3] = macByte[dot + 3] == 'A' ? 'B' : 'A';
  const struct {
    const char* what;
    std::string text;
    int64_t now;
    TicketStatus status;
  } rows[] = {
      {"a payload byte changed", payloadByte, kNow, TicketStatus::kBadSignature},
      {"a mac byte changed", macByte, kNow, TicketStatus::kBadSignature},
      {"signed with another secret", TicketKey("another secret of 32 bytes......").issue(ticket("r1", "alice")), kNow,
       TicketStatus::kBadSignature},
      {"expired", good, kNow + 60, TicketStatus::kExpired},
      {"empty", "", kNow, TicketStatus::kMalformed},
      {"no dot", "abc", kNow, TicketStatus::kMalformed},
      {"two dots", good + ".x", kNow, TicketStatus::kMalformed},
      {"not base64url", "a+b/.c", kNow, TicketStatus::kMalformed},
      {"the access token of the key road", "zZ3kq+/=", kNow, TicketStatus::kMalformed},
      {"too long", std::string(TicketKey::kMaxTicketBytes + 1, 'a'), kNow, TicketStatus::kMalformed},
  };
  // No row holds a valid ticket, so there are no fields to read back and the output pointer is
  // null.
  for (const auto& r : rows) EXPECT_EQ(r.status, key.verify(r.text, r.now, nullptr)) << r.what;
  // A line break cannot be carried (it would shift the fields).
  EXPECT_TRUE(key.issue(ticket("r1\nhost", "alice")).empty());
}

// The room server admits a ticket for no room or that room, and for no user
// or that user; the role comes from the ticket.
TEST(RoomTicket, TheAdmissionChecksRoomUserAndExpiry) {
  // Key and admission share one secret, so the signed rows are refused for their room, user or
  // expiry and not for their signature.
  const TicketKey key(kSecret);
  const zmtserver::TicketAdmission admission(kSecret);
  // The vouched column is true where the ticket itself names the user. A ticket with an empty user
  // still admits alice, but says nothing about who she is.
  const struct {
    const char* what;
    std::string text;
    int code;
    bool vouched;
    Role role;
  } rows[] = {
      {"any room, no user", key.issue(ticket("", "")), 0, false, Role::kAttendee},
      {"this room", key.issue(ticket("r1", "")), 0, false, Role::kAttendee},
      {"this room and user, host", key.issue(ticket("r1", "alice", Role::kHost)), 0, true, Role::kHost},
      {"another room", key.issue(ticket("r2", "")), 401, false, Role::kAttendee},
      {"another user", key.issue(ticket("r1", "bob")), 401, false, Role::kAttendee},
      {"expired", key.issue(ticket("r1", "alice", Role::kAttendee, kNow)), 401, false, Role::kAttendee},
      {"none", "", 401, false, Role::kAttendee},
  };
  for (const auto& r : rows) {
    const zmtserver::AccessCheck c = admission.check(r.text, "r1", "alice", kNow);
    EXPECT_EQ(r.code, c.code) << r.what;
    if (r.code == 0) {
      EXPECT_EQ(r.vouched, c.userVouched) << r.what;
      EXPECT_EQ(r.role, c.role) << r.what;
    } else {
      EXPECT_FALSE(c.reason.empty()) << r.what;
      // Searching for an empty string succeeds at position 0, which would fail the row without a
      // ticket. A byte that a reason is not expected to contain is searched for instead.
      EXPECT_EQ(std::string::npos, c.reason.find(r.text.empty() ? "\x01" : r.text)) << "the reason shows the ticket";
    }
  }
}

TEST(RoomTicket, TheSecretComesFromItsFileOrTheEnvironment) {
  zmttest::TicketSecretFile file;
  std::string secret, error;
  // A value inherited from the shell could satisfy the empty-path call below, which has to fail
  // and name the variable.
  unsetenv(zmtserver::kTicketSecretEnv);
  ASSERT_TRUE(zmtserver::loadTicketSecret(file.path(), &secret, &error)) << error;
  EXPECT_EQ(file.secret(), secret);
  EXPECT_FALSE(zmtserver::loadTicketSecret("", &secret, &error));
  EXPECT_NE(std::string::npos, error.find("ZMT_TICKET_SECRET"));
  EXPECT_FALSE(zmtserver::loadTicketSecret("/nonexistent/secret", &secret, &error));
  // Five characters are under the minimum of 16, so a variable that is set can still be refused.
  setenv(zmtserver::kTicketSecretEnv, "short", 1);
  EXPECT_FALSE(zmtserver::loadTicketSecret("", &secret, &error));
  EXPECT_NE(std::string::npos, error.find("shorter than 16"));
  setenv(zmtserver::kTicketSecretEnv, kSecret.c_str(), 1);
  ASSERT_TRUE(zmtserver::loadTicketSecret("", &secret, &error));
  EXPECT_EQ(kSecret, secret);
  // The environment belongs to the whole process, so the value would otherwise reach tests that
  // run later.
  unsetenv(zmtserver::kTicketSecretEnv);
}

// A secret file that an editor began with a UTF-8 byte-order mark (and ended
// its line with CR LF) holds the secret typed, the one the other server may
// have from ZMT_TICKET_SECRET.
TEST(RoomTicket, AByteOrderMarkBeginsNoSecret) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char made[] = "/tmp/zmt-bom-secret-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const std::string path = std::string(made) + "/secret";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << "\xEF\xBB\xBF" << kSecret << "\r\n";
  std::string secret, error;
  EXPECT_TRUE(zmtserver::loadTicketSecret(path, &secret, &error)) << error;
  EXPECT_EQ(kSecret, secret);
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(path.c_str());
  rmdir(made);
}

}  // namespace
