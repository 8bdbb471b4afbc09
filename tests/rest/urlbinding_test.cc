/*
 * Checks how initRestFul turns a URL into host, port, scheme and status, and what a second binding
 * or an unbinding changes. A table covers single bindings on fresh clients; the tests after it
 * make several calls on one client, where the earlier state matters. The parent decides the
 * status: a client bound without one becomes Status_initing, with one Status_working, and only the
 * working client loses its requests when bound again. No request is started, so the host names
 * need not exist.
 */
#include <gtest/gtest.h>

#include "confservice/confservice.h"
#include "logcapture.h"
#include "testclients.h"
#include "zmtrecord/restfulclient.h"

using rtcimp::RestFulClient;
using resttest::TestAuthClient;

namespace {

// One URL with the expected return value and the state after it. A refused URL gives 1008 and
// leaves a fresh client unbound: empty host, port 0, not secure.
struct BindCase {
  const char* url;
  int rv;
  const char* host;
  int port;
  bool secure;
  const char* log;  // a text the binding logs, or null
};

// The binding rules on a fresh client. A path after the host is ignored; a
// port must be a number in 1..65535.
const BindCase kBindCases[] = {
    {"http://h:8080/", 0, "h", 8080, false, nullptr},
    {"https://h", 0, "h", 443, true, nullptr},
    {"h", 0, "h", 80, false, nullptr},
    {"http://h", 0, "h", 80, false, nullptr},
    {"HTTPS://Host:9443", 0, "Host", 9443, true, nullptr},
    {"http://127.0.0.1:1", 0, "127.0.0.1", 1, false, nullptr},
    {"h:65535", 0, "h", 65535, false, nullptr},
    {"http://h/api", 0, "h", 80, false, "url path is ignored, path=/api"},
    {"https://h:8443/api/v1?x=1", 0, "h", 8443, true, "url path is ignored, path=/api/v1?x=1"},
    {"http://h?q=1", 0, "h", 80, false, "url path is ignored"},
    {"http://[::1]:9000/", 0, "::1", 9000, false, nullptr},
    {"https://[::1]", 0, "::1", 443, true, nullptr},
    {"http://h:abc", 1008, "", 0, false, "url is invalid, addr = h,port = abc"},
    {"http://h:0", 1008, "", 0, false, "url is invalid, addr = h,port = 0"},
    {"http://h:", 1008, "", 0, false, "url is invalid, addr = h,port = "},
    {"http://h:65536", 1008, "", 0, false, "url is invalid, addr = h,port = 65536"},
    {"http://h:70000", 1008, "", 0, false, "url is invalid, addr = h,port = 70000"},
    {"http://h:99999999999999999999", 1008, "", 0, false, "url is invalid"},
    {"http://", 1008, "", 0, false, "url is invalid, addr = ,port = 80"},
    {"https://", 1008, "", 0, false, "url is invalid, addr = ,port = 443"},
    {":8080", 1008, "", 0, false, "url is invalid, addr = ,port = 8080"},
    {"http:///path", 1008, "", 0, false, "url is invalid"},
    {"http://[::1", 1008, "", 0, false, "url is invalid"},
    {"http://[::1]x", 1008, "", 0, false, "url is invalid"},
    {"", 1008, "", 0, false, "Input string is invalid, it's empty."},
};

}  // namespace

TEST(UrlBindingTest, Table) {
  for (const BindCase& c : kBindCases) {
    SCOPED_TRACE(c.url);
    // Captures for this row only, so a text logged for an earlier URL cannot satisfy the check.
    zmttest::LogCapture logs;
    RestFulClient client;
    EXPECT_EQ(client.initRestFul(c.url, nullptr), c.rv);
    EXPECT_EQ(client.host(), c.host);
    EXPECT_EQ(client.port(), c.port);
    EXPECT_EQ(client.secure(), c.secure);
    EXPECT_EQ(client.status(), c.rv == 0 ? RestFulClient::Status_initing : RestFulClient::Status_idle);
    if (c.log) {
      EXPECT_TRUE(logs.contains(c.log));
    }
  }
}

// The second URL names no scheme, so https stays, and the default port follows from it: 443, where
// a fresh client would get 80.
TEST(UrlBindingTest, BareHostKeepsTheEarlierScheme) {
  RestFulClient client;
  ASSERT_EQ(client.initRestFul("https://a", nullptr), 0);
  ASSERT_EQ(client.initRestFul("b", nullptr), 0);  // status 1: no unbinding in between
  EXPECT_EQ(client.host(), "b");
  EXPECT_TRUE(client.secure());
  EXPECT_EQ(client.port(), 443);
}

// The refused URL differs in host, port and scheme, so the checks would show even a partial
// change. A URL has to be accepted as a whole before it replaces anything.
TEST(UrlBindingTest, RefusedUrlLeavesTheBindingAlone) {
  RestFulClient client;
  ASSERT_EQ(client.initRestFul("https://good:9000", nullptr), 0);
  EXPECT_EQ(client.initRestFul("http://bad:70000/x", nullptr), 1008);
  EXPECT_EQ(client.host(), "good");
  EXPECT_EQ(client.port(), 9000);
  EXPECT_TRUE(client.secure());
  EXPECT_EQ(client.status(), RestFulClient::Status_initing);
}

TEST(UrlBindingTest, RebindingCancelsOnlyAWorkingClient) {
  TestAuthClient parent;
  RestFulClient initing;
  ASSERT_EQ(initing.initRestFul("http://h1", nullptr), 0);
  auto kept = initing.createRequest("/a", 1);
  // Bound without a parent, the client is only Status_initing, so the new binding keeps the
  // request listed and not cancelled.
  ASSERT_EQ(initing.initRestFul("http://h2", nullptr), 0);
  EXPECT_FALSE(kept->isCancelled());
  EXPECT_EQ(initing.liveRequestCount(), 1u);

  RestFulClient working;
  ASSERT_EQ(working.initRestFul("http://h1", &parent), 0);
  EXPECT_EQ(working.status(), RestFulClient::Status_working);
  auto dropped = working.createRequest("/a", 1);
  // Here the client is Status_working, so binding it again cancels and unlists its requests first.
  // The new host, port and the parent are then in place.
  ASSERT_EQ(working.initRestFul("http://h2:81", &parent), 0);
  EXPECT_TRUE(dropped->isCancelled());
  EXPECT_EQ(working.liveRequestCount(), 0u);
  EXPECT_EQ(working.host(), "h2");
  EXPECT_EQ(working.port(), 81);
  EXPECT_EQ(working.parent(), &parent);
}

TEST(UrlBindingTest, ChildFollowsItsParent) {
  // Declared before the child, so it is destroyed after the child that points to it.
  TestAuthClient parent;
  RestFulClient child;
  ASSERT_EQ(child.initRestFul("http://rest", &parent), 0);
  // The child's isAuthing follows the parent's status: true while that is Status_working, false
  // while it is Status_initing.
  parent.setStatus(RestFulClient::Status_working);
  EXPECT_TRUE(child.isAuthing());
  parent.setStatus(RestFulClient::Status_initing);
  EXPECT_FALSE(child.isAuthing());

  parent.setAccessToken("T1");
  EXPECT_EQ(child.getAccessToken(), "T1");
  // The child is not bound again, yet it returns T2, so the token is read from the parent at each
  // call and not copied at binding.
  parent.setAccessToken("T2");
  EXPECT_EQ(child.getAccessToken(), "T2");

  // Unbinding keeps the parent.
  child.uninitRestFul();
  EXPECT_EQ(child.status(), RestFulClient::Status_idle);
  EXPECT_EQ(child.parent(), &parent);
  EXPECT_EQ(child.getAccessToken(), "T2");

  // With no parent to ask, isAuthing is false and the token is empty, even though the binding
  // itself succeeded.
  RestFulClient orphan;
  ASSERT_EQ(orphan.initRestFul("http://rest", nullptr), 0);
  EXPECT_FALSE(orphan.isAuthing());
  EXPECT_EQ(orphan.getAccessToken(), "");
}
