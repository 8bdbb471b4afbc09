// The conference service hands out room tickets on the roads it serves: the
// server information (any room, no user) and the cluster lookup (that room),
// each with the role of the key pair that authenticated. It serves only once
// all its first request needs is in place.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <mutex>
#include <vector>

#include "common/roomticket.h"
#include "confservice/confservice.h"
#include "servicejson.h"

namespace confservice_tickets_test {

namespace {

using zmtserver::ConfService;
using zmtserver::Role;

const std::string kSecret = "fedcba9876543210fedcba9876543210";

Json::Value getJson(ConfService& service, const std::string& target) {
  return serverstest::getJson(service.port(), target);
}

std::string base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Authenticates as the SDK does: the access token both sides derive.
std::string authenticate(ConfService& service, const std::string& ak, const std::string& sk) {
  const std::string digest = ConfService::hmacSha1Base64(sk, ak);
  const Json::Value v = getJson(service, "/rtc/auth/valid?access_key=" + ak + "&digest=" +
                                             httplib::detail::encode_query_param(digest));
  if (v["ret"].asInt() != 0) return std::string();
  return ConfService::hmacSha1Base64(sk, v["random"].asString() + ":" + v["key"].asString());
}

TEST(ConfServiceTickets, EachRoadCarriesATicketWithTheRoleOfItsKeyPair) {
  ConfService service;
  std::mutex logMutex;
  std::vector<std::string> logs;
  service.setLogger([&](const std::string& line) {
    std::lock_guard<std::mutex> g(logMutex);
    logs.push_back(line);
  });
  std::vector<std::string> secrets = {"attendee-secret", "host-secret"};
  service.addKey("attendee-key", "attendee-secret");
  service.addKey("host-key", "host-secret", Role::kHost);
  service.setTicketSecret(kSecret);
  const zmtserver::TicketKey key(kSecret);
  const int64_t now = zmtserver::unixSeconds();
  for (const auto& pair : {std::make_pair("attendee-key", "attendee-secret"), std::make_pair("host-key", "host-secret")}) {
    SCOPED_TRACE(pair.first);
    const Role role = std::string(pair.first) == "host-key" ? Role::kHost : Role::kAttendee;
    const std::string token = authenticate(service, pair.first, pair.second);
    ASSERT_FALSE(token.empty());
    secrets.push_back(token);
    const Json::Value info = getJson(
        service, "/sdk/config/serverinfo?client_info=" +
                     httplib::detail::encode_query_param(base64("{\"access_tocken\":\"" + token + "\"}")));
    ASSERT_EQ(0, info["ret"].asInt());
    zmtserver::RoomTicket t;
    secrets.push_back(info["room_server"]["ticket"].asString());
    ASSERT_EQ(zmtserver::TicketStatus::kValid, key.verify(info["room_server"]["ticket"].asString(), now, &t));
    EXPECT_EQ("", t.room);
    EXPECT_EQ("", t.user);
    EXPECT_EQ(role, t.role);
    EXPECT_GT(t.expiresAt, now);

    const Json::Value mcu = getJson(service, "/sdk/get_mcu?access_token=" + httplib::detail::encode_query_param(token) +
                                                 "&room_id=r7&options=");
    ASSERT_EQ(0, mcu["ret"].asInt());
    secrets.push_back(mcu["access_token"].asString());
    ASSERT_EQ(zmtserver::TicketStatus::kValid, key.verify(mcu["access_token"].asString(), now, &t));
    EXPECT_EQ("r7", t.room);
    EXPECT_EQ(role, t.role);
  }
  // An unknown token gets none.
  EXPECT_EQ(401, getJson(service, "/sdk/get_mcu?access_token=nope&room_id=r7")["ret"].asInt());
  EXPECT_EQ("", service.ticketFor("nope", "r7"));
  EXPECT_EQ(401, getJson(service, "/rtc/auth/valid?access_key=host-key&digest=wrong")["ret"].asInt());
  // The log tells each step and holds no secret key, token or ticket.
  std::lock_guard<std::mutex> g(logMutex);
  std::string all;
  for (const auto& l : logs) all += l + "\n";
  for (const char* part : {"authenticated key=attendee-key", "authenticated key=host-key", "ticket room=* role=host",
                           "ticket room=r7 role=attendee", "refused reason=\"no valid access token\"",
                           "refused authentication key=host-key reason=\"digest mismatch\""})
    EXPECT_NE(std::string::npos, all.find(part)) << part << "\n" << all;
  for (const std::string& secret : secrets) EXPECT_EQ(std::string::npos, all.find(secret)) << secret;
}

TEST(ConfServiceTickets, WithoutASecretNoTicketAndNoGuessableToken) {
  ConfService service;
  service.addToken("app-token");
  const Json::Value mcu = getJson(service, "/sdk/get_mcu?access_token=app-token&room_id=r7");
  ASSERT_EQ(0, mcu["ret"].asInt());
  EXPECT_FALSE(mcu.isMember("access_token"));
  const Json::Value info = getJson(
      service, "/sdk/config/serverinfo?client_info=" +
                   httplib::detail::encode_query_param(base64("{\"access_tocken\":\"app-token\"}")));
  EXPECT_FALSE(info["room_server"].isMember("ticket"));
}

// Once the service serves, every worker runs: a request never waits for a
// thread to start (that took seconds on a loaded machine under a sanitizer,
// past the SDK's request limit, when the pool was made after the port
// listened). Checked as a count when serving begins, not as a time.
TEST(ConfServiceServing, EveryWorkerRunsWhenServingBegins) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    ConfService::Options options;
    options.tls = tls;
    ConfService service(options);
    EXPECT_EQ(ConfService::kWorkerThreads, service.workersStarted());
    EXPECT_GT(service.port(), 0);
  }
}

// The program's order: a service told to wait binds nothing until serve(),
// so the keys it is given first answer its first request.
TEST(ConfServiceServing, AServiceThatWaitsBindsNothingUntilServeAndThenKnowsItsKeys) {
  ConfService::Options options;
  options.serveAtOnce = false;
  { ConfService idle(options); }  // never served: nothing to stop
  ConfService service(options);
  EXPECT_EQ(0, service.port());
  EXPECT_EQ(0u, service.workersStarted());
  service.addKey("ready-key", "ready-secret");
  service.serve();
  ASSERT_GT(service.port(), 0);
  EXPECT_EQ(ConfService::kWorkerThreads, service.workersStarted());
  EXPECT_FALSE(authenticate(service, "ready-key", "ready-secret").empty());
}

}  // namespace
}  // namespace confservice_tickets_test
