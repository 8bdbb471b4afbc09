/*
 * Turns a presented token into an admission result: the key verifies it first, and only a valid
 * ticket has its room, then its user, compared with those asked for.
 */
#include "roomserver/admission.h"

namespace zmtserver {

AccessCheck TicketAdmission::check(const std::string& accessToken, const std::string& roomId,
                                   const std::string& userId, int64_t nowSeconds) const {
  AccessCheck c;
  RoomTicket t;
  const TicketStatus status = key_.verify(accessToken, nowSeconds, &t);
  if (status != TicketStatus::kValid) {
    c.code = kRefusal;
    c.reason = ticketStatusText(status);
  } else if (!t.room.empty() && t.room != roomId) {
    c.code = kRefusal;
    c.reason = "ticket for another room";
  } else if (!t.user.empty() && t.user != userId) {
    c.code = kRefusal;
    c.reason = "ticket for another user";
  } else {
    c.role = t.role;
    // A ticket without a user admits whatever id came with it, so that id stays unvouched; a
    // ticket for "bob" presented by "bob" sets true.
    c.userVouched = !t.user.empty();
    c.expiresAt = t.expiresAt;
  }
  return c;
}

}  // namespace zmtserver
