#pragma once
// The access check of an invitation: whether the access token it presents
// admits that user to that room, and with which role. The room server
// program checks room tickets (common/roomticket.h); an embedder may install
// another check.
#include <cstdint>
#include <string>

#include "common/roomticket.h"

namespace zmtserver {

struct AccessCheck {
  int code = 0;  // 0: admitted; otherwise the refusal code
  std::string reason;  // why not, in words (never the token)
  Role role = Role::kAttendee;
  bool userVouched = false;   // the user id is the one the issuer named
  int64_t expiresAt = 0;      // when the credential ends (0: never)
  // The token is the member's own credential: a kick refuses it in that room
  // whatever user id it comes with. False for a check that admits any token.
  bool revocable = true;
};

class Admission {
 public:
  virtual ~Admission() = default;
  virtual AccessCheck check(const std::string& accessToken, const std::string& roomId, const std::string& userId,
                            int64_t nowSeconds) const = 0;
};

// Admits an invitation whose access token is a valid ticket naming no room
// or that room, and no user or that user (401 otherwise).
class TicketAdmission : public Admission {
 public:
  static constexpr int kRefusal = 401;
  explicit TicketAdmission(std::string secret) : key_(std::move(secret)) {}
  AccessCheck check(const std::string& accessToken, const std::string& roomId, const std::string& userId,
                    int64_t nowSeconds) const override;

 private:
  TicketKey key_;
};

}  // namespace zmtserver
