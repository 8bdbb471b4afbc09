#pragma once
// The conference service's side of the member-count query
// (common/countquery.h): one connection to the room server per question,
// the secret proven and never sent, and every step (connecting, each read
// and write) within one deadline for the whole exchange.
#include <cstdint>
#include <string>

#include "common/countquery.h"
#include "common/roomticket.h"

namespace zmtserver {

class MemberCountClient {
 public:
  // The room server at host (an IPv4 or IPv6 address) and port; key holds
  // the ticket secret the two share.
  MemberCountClient(std::string host, int port, TicketKey key, int deadlineMs = kCountQueryDeadlineMs);

  // The members the room server has in roomId. False with *why saying what
  // failed, naming the room server ("cannot connect to 127.0.0.1:9000:
  // Connection refused", "no answer from 127.0.0.1:9000 within 2000 ms",
  // "the room server at 127.0.0.1:9000 refused the query: ...").
  bool ask(const std::string& roomId, uint64_t* members, std::string* why) const;

 private:
  std::string host_;
  int port_;
  TicketKey key_;
  int deadlineMs_;
};

}  // namespace zmtserver
