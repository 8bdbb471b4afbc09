#pragma once
// The access checks of the room server: whether the access token an
// invitation presents admits that user to that room, and with which role;
// and whether a member-count query (common/countquery.h) comes from a holder
// of the deployment's secret. The room server program checks room tickets
// (common/roomticket.h); an embedder may install another check.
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
  // Whether proof answers the server's challenge for a count of roomId's
  // members. A check without a secret answers no query.
  virtual bool provesQuery(const std::string& proof, const std::string& challenge, const std::string& roomId) const {
    return false;
  }
};

// Admits an invitation whose access token is a valid ticket naming no room
// or that room, and no user or that user (401 otherwise); answers a query
// proven with the same secret (TicketKey::provesQuery).
class TicketAdmission : public Admission {
 public:
  static constexpr int kRefusal = 401;
  explicit TicketAdmission(std::string secret) : key_(std::move(secret)) {}
  AccessCheck check(const std::string& accessToken, const std::string& roomId, const std::string& userId,
                    int64_t nowSeconds) const override;
  bool provesQuery(const std::string& proof, const std::string& challenge, const std::string& roomId) const override {
    return key_.provesQuery(proof, challenge, roomId);
  }

 private:
  TicketKey key_;
};

}  // namespace zmtserver
