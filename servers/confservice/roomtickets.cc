// What the service does with the secret it shares with the room server:
// room tickets, which it hands a client to present to the room server
// (common/roomticket.h), and the member-count query it asks the room server
// (common/countquery.h).
#include <memory>

#include "common/cliflags.h"
#include "common/textfield.h"
#include "confservice/confservice.h"
#include "confservice/membercountclient.h"

namespace zmtserver {

struct ConfService::TicketState {
  std::unique_ptr<TicketKey> key;
  int ttlSeconds = 86400;
};

void ConfService::setTicketSecret(const std::string& secret) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!tickets_) tickets_ = std::make_shared<TicketState>();
  tickets_->key = secret.empty() ? nullptr : std::make_unique<TicketKey>(secret);
}

void ConfService::setTicketTtl(int seconds) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!tickets_) tickets_ = std::make_shared<TicketState>();
  tickets_->ttlSeconds = seconds;
}

void ConfService::setLogger(Logger logger) { logger_ = std::move(logger); }

void ConfService::log(const std::string& line) const {
  if (logger_) logger_(line);
}

std::string ConfService::ticketFor(const std::string& token, const std::string& roomId) const {
  if (!acceptsToken(token)) return std::string();
  std::string ticketText;
  RoomTicket ticket;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!tickets_ || !tickets_->key) return std::string();
    ticket.room = roomId;
    ticket.expiresAt = unixSeconds() + tickets_->ttlSeconds;
    // The role of the key pair that produced the token; added tokens attend.
    auto t = tokens_.find(token);
    if (t != tokens_.end()) {
      auto role = keyRoles_.find(t->second);
      if (role != keyRoles_.end()) ticket.role = role->second;
    }
    ticketText = tickets_->key->issue(ticket);
  }
  log("ticket room=" + quoteField(roomId.empty() ? "*" : roomId) + " role=" + roleName(ticket.role) +
      " expires=" + std::to_string(ticket.expiresAt));
  return ticketText;
}

bool ConfService::countMembers(const std::string& roomId, uint64_t* members, std::string* why) const {
  const std::string address = serverInfo().roomServerUri;
  std::string host;
  int port = 0;
  if (!parseHostPort(address, &host, &port)) {
    *why = "the room server's address " + quoteField(address) + " is not HOST:PORT";
    return false;
  }
  std::unique_ptr<MemberCountClient> client;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (tickets_ && tickets_->key) client = std::make_unique<MemberCountClient>(host, port, *tickets_->key);
  }
  if (!client) {
    *why = "the service has no ticket secret to ask the room server with";
    return false;
  }
  // Asked outside the lock: the exchange may take up to its deadline.
  return client->ask(roomId, members, why);
}

}  // namespace zmtserver
