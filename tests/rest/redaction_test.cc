/*
 * Checks that secrets stay out of the log and that the helpers which build paths, bodies and
 * client information encode text exactly. The first tests call RestFulClient's static helpers and
 * RestPath with literal input and compare the results, so they need no server. The last test runs
 * real exchanges between a TestAuthClient, a child RestFulClient and a local ConfService while a
 * LogCapture collects the log. It then searches the collected lines for the secrets, both raw and
 * URL-encoded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "confservice/confservice.h"
#include "logcapture.h"
#include "testclients.h"
#include "wait.h"
#include "zmtbase/rtcrypto.h"
#include "zmtbase/rtlog.h"
#include "zmtrecord/restfulclient.h"

using rtcimp::RestFulClient;
using rtcimp::RestPath;
using resttest::TestAuthClient;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;

// Each row pairs a path with the form that may be logged. A secret value becomes *** up to the
// next &, while the order, the other members and odd shapes (a name without =, a trailing &, an
// empty query) stay as they were. The options value is kept in the row where it is %7B%7D, an
// empty object, and replaced whole in the row where it holds login_password.
TEST(RedactionTest, SecretQueryValuesAreReplaced) {
  struct Case {
    const char* path;
    const char* logged;
  } cases[] = {
      {"/rtc/auth/valid?access_key=AK&digest=ab%2Bc%3D", "/rtc/auth/valid?access_key=AK&digest=***"},
      {"/sdk/config/serverinfo?client_info=eyJh", "/sdk/config/serverinfo?client_info=***"},
      {"/rtc/room/get?access_tocken=T&room_id=r1", "/rtc/room/get?access_tocken=***&room_id=r1"},
      {"/sdk/get_mcu?access_token=T&room_id=r&options=%7B%7D", "/sdk/get_mcu?access_token=***&room_id=r&options=%7B%7D"},
      {"/zmt/api/record/stop?accessToken=T&id=5", "/zmt/api/record/stop?accessToken=***&id=5"},
      {"/rtc/room/create?topic=t&password=p&start_time=1&host_password=h",
       "/rtc/room/create?topic=t&password=***&start_time=1&host_password=***"},
      {"/zmt/api/outgoing/createOutgoingUser?accessToken=T&roomId=r&options=%7B%22login_password%22%3A%22x%22%7D",
       "/zmt/api/outgoing/createOutgoingUser?accessToken=***&roomId=r&options=***"},
      {"/plain/path", "/plain/path"},
      {"/p?flag&x=1&", "/p?flag&x=1&"},
      {"/p?", "/p?"},
  };
  for (const auto& c : cases) EXPECT_EQ(RestFulClient::redactPath(c.path), c.logged) << c.path;
}

// The body is parsed and written again, not edited in place, so the expected text has its members
// sorted by name: ret, addr, access_token comes back as access_token, addr, ret.
TEST(RedactionTest, SecretBodyMembersAreReplaced) {
  EXPECT_EQ(RestFulClient::redactBody("{\"ret\":0,\"addr\":\"a\",\"access_token\":\"T\"}"),
            "{\"access_token\":\"***\",\"addr\":\"a\",\"ret\":0}");
  // The credential sits in an object inside an array, so the replacement has to descend through
  // both.
  EXPECT_EQ(RestFulClient::redactBody("{\"ice_servers\":[{\"url\":\"u\",\"credential\":\"c\"}]}"),
            "{\"ice_servers\":[{\"credential\":\"***\",\"url\":\"u\"}]}");
  EXPECT_EQ(RestFulClient::redactBody("busy"), "busy");
  // Long text that is not JSON must come back shortened. The test sets only an upper bound, which
  // leaves the exact cut free to change.
  std::string longText(1000, 'x');
  std::string cut = RestFulClient::redactBody(longText);
  EXPECT_LT(cut.size(), 300u);
}

TEST(RestPathTest, EscapesEveryTextValueAndIsNotCut) {
  RestPath p("/p");
  // The space becomes %20 and the characters + / = become %2B %2F %3D. An empty text still leaves
  // its name and =, and a negative number keeps its sign.
  p.add("a", "x y").add("n", 5).add("b", "+/=").add("e", "").add("neg", -3);
  EXPECT_EQ(p.str(), "/p?a=x%20y&n=5&b=%2B%2F%3D&e=&neg=-3");
  RestPath longPath("/long");
  // The letters need no escaping, so the expected length is 8 + 3000 = 3008. A path built in a
  // small fixed buffer would fail here.
  longPath.add("v", std::string(3000, 'a'));
  EXPECT_EQ(longPath.str().size(), std::string("/long?v=").size() + 3000);
}

// The decoded text is compared byte for byte, so the indent of three spaces, the spaces around the
// colon and the final newline all belong to the expected format.
TEST(ClientInfoTest, StyledJsonInBase64) {
  std::string decoded;
  ASSERT_TRUE(rtcbase::RtBase64::decode(RestFulClient::buildClientInfo("access_tocken", "ab+/="), &decoded));
  EXPECT_EQ(decoded, "{\n   \"access_tocken\" : \"ab+/=\"\n}\n");
  ASSERT_TRUE(rtcbase::RtBase64::decode(RestFulClient::buildClientInfo("k", "a\"b"), &decoded));
  EXPECT_EQ(decoded, "{\n   \"k\" : \"a\\\"b\"\n}\n");
  // The styled writer escapes text that is not ASCII.
  ASSERT_TRUE(rtcbase::RtBase64::decode(RestFulClient::buildClientInfo("k", "\xc3\xa9\x01"), &decoded));
  EXPECT_EQ(decoded, "{\n   \"k\" : \"\\u00e9\\u0001\"\n}\n");
  Json::Value body;
  // Inserted as b then a, the members are written sorted, and the short array stays on one line.
  body["b"] = 1;
  body["a"].append(1);
  body["a"].append(2);
  EXPECT_EQ(RestFulClient::styledJson(body), "{\n   \"a\" : [ 1, 2 ],\n   \"b\" : 1\n}\n");
  EXPECT_EQ(RestFulClient::base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(RestFulClient::urlEncode("a b+"), "a%20b%2B");
}

TEST(RedactionTest, LogsNeverCarryTheSecretKeyOrTokens) {
  const std::string access = "0123456789ABCDEF0123456789ABCDEF";
  // A secret whose digest holds characters that URL-encoding changes.
  std::string secret;
  // Tries SECRET-0, SECRET-1 and so on, and stops at the first digest with a + or / in it, or
  // after 1000 candidates.
  for (int i = 0; secret.empty() && i < 1000; ++i) {
    std::string candidate = "SECRET-" + std::to_string(i);
    std::string d = ConfService::hmacSha1Base64(candidate, access);
    if (d.find('+') != std::string::npos || d.find('/') != std::string::npos) secret = candidate;
  }
  ASSERT_FALSE(secret.empty());
  const std::string digest = ConfService::hmacSha1Base64(secret, access);

  // The threshold belongs to the whole process, so it is lowered to catch the detailed lines and
  // put back afterwards for other tests.
  const int oldSeverity = rtcbase::RtLogMessage::minSeverity();
  rtcbase::RtLogMessage::setMinSeverity(rtcbase::LS_VERBOSE);
  zmttest::LogCapture logs;
  std::string token;
  {
    // The block ends before the lines are read, so what the clients and the service log while
    // being destroyed is searched too.
    ConfService service;
    service.addKey(access, secret);
    TestAuthClient client;
    // Binding logs the part of the URL that it ignores, so a token placed there has to be masked
    // as well.
    ASSERT_EQ(client.initRestFul(service.url() + "/?accessToken=leak", access, secret), 0);
    ASSERT_TRUE(client.waitResults(1));
    ASSERT_EQ(client.results()[0], 0);
    token = client.getAccessToken();
    ASSERT_FALSE(token.empty());

    // A refusal, a broken answer and an answer that carries a token in its body.
    service.queueAnswer("/rtc/auth/valid", ConfAnswer::text(200, "{\"ret\":5,\"msg\":\"no\"}"));
    EXPECT_EQ(client.authenticateAndWait(), 5);
    service.queueAnswer("/rtc/auth/valid", ConfAnswer::text(500, "{\"access_token\":\"" + token + "\"}"));
    EXPECT_EQ(client.authenticateAndWait(), 1014);
    // A ret of 0 alone does not make the authentication succeed: this answer brings no
    // access_token and gives 1014.
    service.queueAnswer("/rtc/auth/valid", ConfAnswer::text(200, "{\"ret\":0,\"random\":7}"));
    EXPECT_EQ(client.authenticateAndWait(), 1014);

    // A service request that carries the token and a password in its path.
    RestFulClient child;
    ASSERT_EQ(child.initRestFul(service.url(), &client), 0);
    RestPath path("/rtc/room/create");
    path.add("access_tocken", child.getAccessToken()).add("password", "hunter2").add("room_id", "r");
    auto r = child.createRequest(path, 1);
    std::atomic<bool> done{false};
    ASSERT_EQ(child.startRequest(r, [&](rtcbase::RtHttpRequest* req) {
      rtcimp::RestAnswer answer;
      RestFulClient::readAnswer(req, "ret", "msg", &answer);
      done = true;
    }), 0);
    ASSERT_TRUE(zmttest::waitUntil([&] { return done.load(); }));
    client.uninitRestFul();
  }
  rtcbase::RtLogMessage::setMinSeverity(oldSeverity);

  const std::string forbidden[] = {secret,
                                   token,
                                   digest,
                                   RestFulClient::urlEncode(token),
                                   RestFulClient::urlEncode(digest),
                                   "hunter2",
                                   "leak"};
  const auto lines = logs.lines();
  // With no lines captured, the loops below would pass without having checked anything.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    for (const std::string& secretText : forbidden) {
      EXPECT_EQ(line.find(secretText), std::string::npos) << "[" << secretText << "] in: " << line;
    }
  }
  // These prove that the lines were logged and masked, not just absent. The access key is expected
  // to stay readable, unlike the digest made from it.
  EXPECT_TRUE(logs.contains("request.path=/rtc/room/create?access_tocken=***&password=***&room_id=r"));
  EXPECT_TRUE(logs.contains("accesskey=" + access));
  EXPECT_TRUE(logs.contains("digest=***"));
}
