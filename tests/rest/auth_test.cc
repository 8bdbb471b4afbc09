/*
 * Drives a REST client's key authentication against a ConfService held by the same fixture, so a
 * test can script the answer and then check both what the service received and what the client
 * kept. SetUp registers one key pair, and initAndWait binds the client, which sends the first
 * authentication, and returns the result reported for it. Later rounds go through
 * authenticateAndWait. setAuthNonce or queueAnswer has to come before the round it is meant for,
 * since it decides that round's answer. A good answer replaces the token, while a refusal or a
 * broken answer leaves the old one in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "confservice/confservice.h"
#include "logcapture.h"
#include "testclients.h"
#include "zmtrecord/restfulclient.h"

namespace auth_test {
namespace {

using resttest::TestAuthClient;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;

const char kAccessKey[] = "0123456789ABCDEF0123456789ABCDEF";
const char kSecretKey[] = "FEDCBA9876543210FEDCBA9876543210";
const char kAuthPath[] = "/rtc/auth/valid";

// Builds an answer body from literal text where a member's type matters, such as a number in msg.
// The text has to be valid JSON, as nothing here checks that it parsed.
Json::Value parse(const std::string& text) {
  Json::Value v;
  rtcimp::parseJson(text, &v, false);
  return v;
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { service_.addKey(kAccessKey, kSecretKey); }

  // Binds and waits for the first answer.
  int initAndWait(const std::string& access = kAccessKey, const std::string& secret = kSecretKey) {
    // A non-zero return here means the client refused the arguments itself, so there is no result
    // to wait for. -1 stands for a result that did not come in time. Only the first result is
    // read, so the helper suits a client that has not reported one yet.
    int rv = client_.initRestFul(service_.url(), access, secret);
    if (rv != 0) return rv;
    if (!client_.waitResults(1)) return -1;
    return client_.results()[0];
  }

  // Declared before the client and so destroyed after it: the service still exists while the
  // client shuts down.
  ConfService service_;
  TestAuthClient client_;
};

TEST_F(AuthTest, ServiceAcceptsTheDigestAndBothSidesDeriveOneToken) {
  service_.setAuthNonce("R1", "K1");
  EXPECT_EQ(initAndWait(), 0);

  auto got = service_.requests(kAuthPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].param("access_key"), kAccessKey);
  // The digest is keyed with the secret and computed over the access key.
  EXPECT_EQ(got[0].param("digest"), ConfService::hmacSha1Base64(kSecretKey, kAccessKey));

  // Base64(HMAC-SHA1(secret, random + ":" + key)), computed by the service with OpenSSL.
  const std::string expected = ConfService::hmacSha1Base64(kSecretKey, "R1:K1");
  EXPECT_EQ(client_.getAccessToken(), expected);
  EXPECT_EQ(service_.lastToken(), expected);
  EXPECT_TRUE(service_.isValidToken(client_.getAccessToken()));

  // Reported on an HTTP thread, after the request was unlisted.
  EXPECT_NE(client_.threads()[0], std::this_thread::get_id());
  EXPECT_EQ(client_.listed()[0], 0u);
  EXPECT_EQ(client_.liveRequestCount(), 0u);
}

TEST_F(AuthTest, ReauthenticationReplacesTheToken) {
  service_.setAuthNonce("R1", "K1");
  ASSERT_EQ(initAndWait(), 0);
  // A second nonce makes the new token differ from the first, so a token left over from the first
  // round would fail the comparison. The count of 2 also shows that each round sent exactly one
  // request.
  service_.setAuthNonce("R2", "K2");
  EXPECT_EQ(client_.authenticateAndWait(), 0);
  EXPECT_EQ(client_.getAccessToken(), ConfService::hmacSha1Base64(kSecretKey, "R2:K2"));
  EXPECT_EQ(service_.count(kAuthPath), 2u);
}

TEST_F(AuthTest, DigestWithPlusAuthenticates) {
  // Find a key pair whose digest holds '+': unescaped it would arrive as a space.
  std::string secret;
  // An HMAC-SHA1 digest is 20 bytes, or 28 Base64 characters, and roughly one in three holds a
  // '+'. A thousand candidates are therefore ample, and the search gives the same secret on every
  // run.
  for (int i = 0; i < 1000 && secret.empty(); ++i) {
    std::string candidate = "secret-" + std::to_string(i);
    if (ConfService::hmacSha1Base64(candidate, kAccessKey).find('+') != std::string::npos) secret = candidate;
  }
  ASSERT_FALSE(secret.empty());
  service_.addKey(kAccessKey, secret);
  EXPECT_EQ(initAndWait(kAccessKey, secret), 0);
  auto got = service_.requests(kAuthPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].param("digest"), ConfService::hmacSha1Base64(secret, kAccessKey));
  // The parameter compared above is already unescaped, so the raw request target is checked too:
  // the '+' has to travel as %2B.
  EXPECT_NE(got[0].target.find("%2B"), std::string::npos) << got[0].target;
  EXPECT_TRUE(service_.isValidToken(client_.getAccessToken()));
}

TEST_F(AuthTest, RefusalReportsRetAndKeepsTheToken) {
  service_.setAuthNonce("R1", "K1");
  ASSERT_EQ(initAndWait(), 0);
  const std::string token = client_.getAccessToken();

  Json::Value refusal;
  refusal["ret"] = 602;
  refusal["msg"] = "key disabled";
  // The queued answer serves the next request only, so each refusal below is queued just before
  // its own round. The ret of the body comes back unchanged as the result, here 602.
  service_.queueAnswer(kAuthPath, ConfAnswer::json(refusal));
  EXPECT_EQ(client_.authenticateAndWait(), 602);
  EXPECT_EQ(client_.getAccessToken(), token);

  // A message of the wrong type does not hide the refusal.
  service_.queueAnswer(kAuthPath, ConfAnswer::json(parse("{\"ret\":7,\"msg\":5}")));
  // The result is 7 and not 1014: ret alone decides the outcome, and an unusable msg does not turn
  // a refusal into a broken answer.
  EXPECT_EQ(client_.authenticateAndWait(), 7);
  EXPECT_EQ(client_.getAccessToken(), token);
  EXPECT_EQ(client_.liveRequestCount(), 0u);
}

// Covers a known access key with the wrong secret and an access key the service never registered.
// Both report 401, and a client that never succeeded has an empty token.
TEST_F(AuthTest, ServiceRefusesAWrongSecret) {
  EXPECT_EQ(initAndWait(kAccessKey, "not-the-secret"), 401);
  EXPECT_EQ(client_.getAccessToken(), "");
  TestAuthClient other;
  ASSERT_EQ(other.initRestFul(service_.url(), "unknown", kSecretKey), 0);
  ASSERT_TRUE(other.waitResults(1));
  EXPECT_EQ(other.results()[0], 401);
}

TEST_F(AuthTest, BrokenAnswersReport1014AndKeepTheToken) {
  service_.setAuthNonce("R1", "K1");
  ASSERT_EQ(initAndWait(), 0);
  const std::string token = client_.getAccessToken();
  // Several rows hold a ret that a lenient conversion would read as 0, which means success: false,
  // null and 0.5. Others have a good ret but a bad HTTP status, or a random or key of the wrong
  // type. 99999999999 does not fit 32 bits. Accepting any of these would replace the token, which
  // is why the token is compared after every row.
  struct Case {
    const char* name;
    ConfAnswer answer;
  } cases[] = {
      {"http 500 with a good body", ConfAnswer::text(500, "{\"ret\":0,\"random\":\"r\",\"key\":\"k\"}")},
      {"http 404", ConfAnswer::text(404, "{\"ret\":0}")},
      {"not JSON", ConfAnswer::text(200, "<html>busy</html>")},
      {"empty body", ConfAnswer::text(200, "")},
      {"trailing text", ConfAnswer::text(200, "{\"ret\":0} x")},
      {"empty object", ConfAnswer::text(200, "{}")},
      {"array", ConfAnswer::text(200, "[0]")},
      {"ret as text", ConfAnswer::text(200, "{\"ret\":\"0\"}")},
      {"ret as boolean", ConfAnswer::text(200, "{\"ret\":false}")},
      {"ret as fraction", ConfAnswer::text(200, "{\"ret\":0.5}")},
      {"ret null", ConfAnswer::text(200, "{\"ret\":null}")},
      {"ret too large", ConfAnswer::text(200, "{\"ret\":99999999999}")},
      {"random as number", ConfAnswer::text(200, "{\"ret\":0,\"random\":5,\"key\":\"k\"}")},
      {"key as array", ConfAnswer::text(200, "{\"ret\":0,\"random\":\"r\",\"key\":[\"k\"]}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.queueAnswer(kAuthPath, c.answer);
    EXPECT_EQ(client_.authenticateAndWait(), 1014);
    EXPECT_EQ(client_.getAccessToken(), token);
  }
  EXPECT_EQ(client_.liveRequestCount(), 0u);
  // The client still works afterwards.
  service_.setAuthNonce("R3", "K3");
  // The queued answers are used up by now, so the service answers by itself again, with the nonce
  // just set.
  EXPECT_EQ(client_.authenticateAndWait(), 0);
  EXPECT_EQ(client_.getAccessToken(), ConfService::hmacSha1Base64(kSecretKey, "R3:K3"));
}

TEST_F(AuthTest, MissingRandomAndKeyReadAsEmptyText) {
  service_.queueAnswer(kAuthPath, ConfAnswer::text(200, "{\"ret\":0}"));
  EXPECT_EQ(initAndWait(), 0);
  // With random and key both empty, only the separator is left to sign, so the token is the HMAC
  // of ":". Absent members are accepted this way, whereas members of the wrong type give 1014.
  EXPECT_EQ(client_.getAccessToken(), ConfService::hmacSha1Base64(kSecretKey, ":"));
}

TEST_F(AuthTest, KeyChecksComeFirst) {
  EXPECT_EQ(client_.initRestFul(service_.url(), "", kSecretKey), 1008);
  EXPECT_EQ(client_.initRestFul(service_.url(), kAccessKey, ""), 1008);
  EXPECT_EQ(client_.initRestFul("http://", kAccessKey, kSecretKey), 1008);
  EXPECT_EQ(client_.status(), rtcimp::RestFulClient::Status_idle);
  EXPECT_EQ(service_.count(kAuthPath), 0u);
  // Without keys there is nothing to authenticate.
  EXPECT_EQ(client_.authenticate(), 1015);
}

TEST_F(AuthTest, UninitClearsKeysAndToken) {
  service_.setAuthNonce("R1", "K1");
  ASSERT_EQ(initAndWait(), 0);
  EXPECT_EQ(client_.serverUrl(), service_.url());
  EXPECT_EQ(client_.uninitRestFul(), 0);
  EXPECT_EQ(client_.getAccessToken(), "");
  EXPECT_EQ(client_.status(), rtcimp::RestFulClient::Status_idle);
  // The server address outlives uninitRestFul; the keys do not, so authenticate answers 1015 as it
  // does on a client that was never bound.
  EXPECT_EQ(client_.serverUrl(), service_.url());
  EXPECT_EQ(client_.authenticate(), 1015);
}

TEST_F(AuthTest, NeverAnsweredAuthenticationIsCancelledByUninit) {
  service_.setAnswer(kAuthPath, ConfAnswer::hang());
  ASSERT_EQ(client_.initRestFul(service_.url(), kAccessKey, kSecretKey), 0);
  // The request must have reached the service before the client is unbound, or the test would not
  // cover cancelling one in flight. The held answer is then released and seen to go out before the
  // final wait, so the missing result is not merely a late answer.
  ASSERT_TRUE(service_.waitForRequests(kAuthPath, 1));
  EXPECT_EQ(client_.liveRequestCount(), 1u);
  client_.uninitRestFul();
  service_.releaseHeld();
  ASSERT_TRUE(service_.waitForAnswered(kAuthPath, 1));
  EXPECT_FALSE(client_.waitResults(1, 300));
}

TEST_F(AuthTest, KeyRoadLogLines) {
  struct Case {
    const char* url;
    const char* access;
    const char* secret;
    int rv;
    // Fragments that must each appear in exactly one log line. Those ending in "this=" leave what
    // follows it uncompared.
    std::vector<std::string> lines;
  } cases[] = {
      {"http://h", "", kSecretKey, 1008, {"severurl=http://h, accesskey=", "accessKey is empty. this="}},
      {"http://h", kAccessKey, "", 1008, {"secretKey is empty. this="}},
      {"http://", kAccessKey, kSecretKey, 1008,
       {"url is invalid, addr = ,port = 80 this=", ", initRestFul Failed: (RT_FAILED(rv))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + std::string(" ") + c.access);
    // Capture and client are new for each row, so the counts of 1 cover that row alone.
    zmttest::LogCapture logs;
    TestAuthClient client;
    EXPECT_EQ(client.initRestFul(c.url, c.access, c.secret), c.rv);
    for (const std::string& line : c.lines) EXPECT_EQ(logs.count(line), 1) << line;
  }
  EXPECT_EQ(service_.count(kAuthPath), 0u);

  zmttest::LogCapture logs;
  service_.setAuthNonce("R1", "K1");
  ASSERT_EQ(initAndWait(), 0);
  EXPECT_EQ(logs.count("severurl=" + service_.url() + ", accesskey=" + kAccessKey), 1);

  service_.queueAnswer(kAuthPath, ConfAnswer::text(500, "busy"));
  EXPECT_EQ(client_.authenticateAndWait(), 1014);
  // The logged path shows the access key in full but the digest as ***, while status and body are
  // quoted as received.
  EXPECT_EQ(logs.count("request.path=/rtc/auth/valid?access_key=" + std::string(kAccessKey) +
                       "&digest=***, request failed or response parse failed. scode=500,respcontent = busy"),
            1);
  service_.queueAnswer(kAuthPath, ConfAnswer::text(200, "{\"ret\":9,\"msg\":\"key disabled\"}"));
  EXPECT_EQ(client_.authenticateAndWait(), 9);
  EXPECT_EQ(logs.count("&digest=***, errMsg=key disabled"), 1);

  // A completion without its request reports nothing.
  const size_t reported = client_.resultCount();
  client_.onAuthenticateResponse(nullptr);
  EXPECT_EQ(logs.count("onAuthenticateResponse Assert failed: request"), 1);
  EXPECT_EQ(client_.resultCount(), reported);

  client_.uninitRestFul();
  EXPECT_EQ(logs.count("uninitRestFul m_status=1 this="), 1);
}

}  // namespace
}  // namespace auth_test
