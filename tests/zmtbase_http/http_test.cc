/*
 * Exercises the reference-counted HTTP request against a service running in the same process. A
 * test sets an answer for a path, starts a request with a callback, waits for the completion and
 * then compares what the client reported with what the service received. Settings have to be made
 * before the start, since a started request ignores a new path. The later tests cover
 * cancellation, which may race the completion, and how long a request and its user data live.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "confservice/confservice.h"
#include "httpcompletions.h"
#include "wait.h"
#include "mainloop.h"
#include "zmtbase/rthttprequest.h"
#include "zmtbase/rtthread.h"

namespace http_test {
namespace {

using rtcbase::RtHttpRequest;
using rtcbase::RtThread;
using rtcbase::scoped_refptr;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;

using zmttest::Completions;
using zmttest::Watchdog;

// Returns a request that is configured but not started, so a test can still change the verb, body
// or timeout. The 5000 ms timeout keeps a lost answer from hanging the test.
scoped_refptr<RtHttpRequest> makeRequest(const ConfService& service, const std::string& path) {
  scoped_refptr<RtHttpRequest> r(new RtHttpRequest("SDK"));
  r->set_host("127.0.0.1");
  r->set_port(static_cast<uint16_t>(service.port()));
  r->set_path(path);
  r->set_timeout(5000);
  return r;
}

Json::Value obj(const char* key, const char* value) {
  Json::Value v;
  v[key] = value;
  return v;
}

class HttpRequestTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the base library is made first and goes last, after
  // the service and the completions.
  zmttest::BaseLibrary base_;
  ConfService service_;
  Completions done_;
};

TEST_F(HttpRequestTest, GetCompletesOnceOnAnHttpThread) {
  service_.setAnswer("/a", ConfAnswer::json(obj("x", "1")));
  // The path carries its query already escaped. The request reports it back exactly as given,
  // while the service sees the decoded values: %20 as a space and %2B as a plus.
  auto r = makeRequest(service_, "/a?k=v%20w&plus=%2B");
  r->set_callID(7);
  ASSERT_EQ(r->start(done_.callback()), 0);
  ASSERT_TRUE(done_.waitFor(1));
  auto s = done_.seen()[0];
  EXPECT_EQ(s.request, r.get());
  EXPECT_TRUE(s.success);
  EXPECT_EQ(s.scode, 200);
  EXPECT_EQ(s.transportError, 0);
  EXPECT_EQ(s.callId, 7);
  EXPECT_EQ(s.path, "/a?k=v%20w&plus=%2B");
  EXPECT_EQ(s.response, "{\"x\":\"1\"}");
  EXPECT_NE(s.thread, std::this_thread::get_id());
  EXPECT_EQ(s.rtThread, nullptr);  // neither the main nor the SDK thread

  auto got = service_.requests("/a");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].param("k"), "v w");
  EXPECT_EQ(got[0].param("plus"), "+");
  EXPECT_EQ(got[0].userAgent, "SDK");
  // Exactly one completion.
  EXPECT_FALSE(done_.waitFor(2, 200));
}

TEST_F(HttpRequestTest, PostSendsContentTypeAndBody) {
  service_.setAnswer("/p", ConfAnswer::json(obj("ok", "yes")));
  auto r = makeRequest(service_, "/p");
  r->set_verb(RtHttpRequest::kPost);
  r->set_content("application/json", "{\"name\":\"n\"}");
  ASSERT_EQ(r->start(done_.callback()), 0);
  ASSERT_TRUE(done_.waitFor(1));
  EXPECT_TRUE(done_.seen()[0].success);
  auto got = service_.requests("/p");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].contentType, "application/json");
  EXPECT_EQ(got[0].body, "{\"name\":\"n\"}");
}

// The transfer and the status are reported separately. A 404 is a finished transfer, so
// transportError is 0 and the body still arrives, but success is false because the status lies
// outside 200 to 299.
TEST_F(HttpRequestTest, SuccessMeansTransferAndStatus2xx) {
  struct Case {
    int status;
    bool success;
  } cases[] = {{200, true}, {201, true}, {299, true}, {301, false}, {404, false}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    // A fresh collector for each case: with a shared one, waitFor(1) would be satisfied by the
    // first case and seen()[0] would stay its result.
    Completions done;
    const std::string path = "/s" + std::to_string(c.status);
    service_.setAnswer(path, ConfAnswer::text(c.status, "body" + std::to_string(c.status)));
    auto r = makeRequest(service_, path);
    ASSERT_EQ(r->start(done.callback()), 0);
    ASSERT_TRUE(done.waitFor(1)) << c.status;
    auto s = done.seen()[0];
    EXPECT_EQ(s.success, c.success) << c.status;
    EXPECT_EQ(s.scode, c.status);
    EXPECT_EQ(s.transportError, 0);
    EXPECT_EQ(s.response, "body" + std::to_string(c.status));
  }
}

TEST_F(HttpRequestTest, NeverAnsweredRequestTimesOut) {
  service_.setAnswer("/never", ConfAnswer::hang());
  auto r = makeRequest(service_, "/never");
  r->set_timeout(200);
  ASSERT_EQ(r->start(done_.callback()), 0);
  // Waits far longer than the 200 ms timeout, so a slow machine does not fail the test. A status
  // of 0 then means that no answer arrived at all.
  ASSERT_TRUE(done_.waitFor(1, 10000));
  auto s = done_.seen()[0];
  EXPECT_FALSE(s.success);
  EXPECT_EQ(s.scode, 0);
  EXPECT_NE(s.transportError, 0);
  EXPECT_FALSE(r->errorText().empty());
}

TEST_F(HttpRequestTest, UnreachableServerFails) {
  int port = 0;
  {
    // Started only to learn a port number. The service is destroyed at the end of the block, so
    // the request goes to a port it no longer serves.
    ConfService gone;
    port = gone.port();
  }
  scoped_refptr<RtHttpRequest> r(new RtHttpRequest("SDK"));
  r->set_host("127.0.0.1");
  r->set_port(static_cast<uint16_t>(port));
  ASSERT_EQ(r->start(done_.callback()), 0);
  ASSERT_TRUE(done_.waitFor(1));
  EXPECT_FALSE(done_.seen()[0].success);
  EXPECT_NE(done_.seen()[0].transportError, 0);
}

TEST_F(HttpRequestTest, RequestsRunConcurrently) {
  // The service holds every answer; all requests reach it before any is answered.
  const size_t kCount = 6;
  service_.setAnswer("/held", ConfAnswer::hang());
  std::vector<scoped_refptr<RtHttpRequest>> requests;
  for (size_t i = 0; i < kCount; ++i) {
    requests.push_back(makeRequest(service_, "/held"));
    ASSERT_EQ(requests.back()->start(done_.callback()), 0);
  }
  // Since no answer is given yet, requests sent one after another would stall at the first. Seeing
  // all six here shows that they were in flight together.
  EXPECT_TRUE(service_.waitForRequests("/held", kCount, 10000));
  EXPECT_EQ(done_.count(), 0u);
  service_.releaseHeld();
  EXPECT_TRUE(service_.waitForAnswered("/held", kCount)) << service_.answered("/held");
  ASSERT_TRUE(done_.waitFor(kCount)) << done_.count();
  // Released requests are answered with status 503, so they complete as ordinary transfers.
  for (const auto& s : done_.seen()) EXPECT_EQ(s.scode, 503);
}

TEST_F(HttpRequestTest, HttpsVerifiesTheCertificate) {
  // A separate service, because the fixture's own one speaks plain HTTP.
  ConfService tls(ConfService::Options{true});
  auto r = makeRequest(tls, "/rtc/auth/valid");
  r->set_secure(true);
  ASSERT_EQ(r->start(done_.callback()), 0);
  ASSERT_TRUE(done_.waitFor(1));
  auto s = done_.seen()[0];
  EXPECT_FALSE(s.success);
  EXPECT_EQ(s.scode, 0);
  EXPECT_EQ(s.transportError, 60);  // libcurl: the peer's certificate failed verification
  EXPECT_NE(r->errorText().find("certificate"), std::string::npos) << r->errorText();
  EXPECT_EQ(tls.count("/rtc/auth/valid"), 0u);  // refused before any request was sent
}

TEST_F(HttpRequestTest, StartRules) {
  scoped_refptr<RtHttpRequest> noHost(new RtHttpRequest("SDK"));
  EXPECT_EQ(noHost->start(done_.callback()), rtcbase::kIllegalArgument);
  EXPECT_FALSE(noHost->isStarted());

  service_.setAnswer("/x", ConfAnswer::json(obj("a", "b")));
  auto twice = makeRequest(service_, "/x");
  ASSERT_EQ(twice->start(done_.callback()), 0);
  // The refused second start must leave the first one running; its completion is awaited below.
  EXPECT_EQ(twice->start(done_.callback()), rtcbase::kWrongState);
  twice->set_path("/changed");  // ignored once started
  EXPECT_EQ(twice->path(), "/x");

  auto cancelled = makeRequest(service_, "/x");
  // A cancel before the start is remembered, so the start that follows is refused.
  cancelled->cancel();
  EXPECT_EQ(cancelled->start(done_.callback()), rtcbase::kWrongState);

  ASSERT_TRUE(done_.waitFor(1));
  EXPECT_FALSE(done_.waitFor(2, 200));
  // All the starts above share one collector, so a single completion that belongs to twice shows
  // that none of the refused starts called back.
  EXPECT_EQ(done_.seen()[0].request, twice.get());
}

TEST_F(HttpRequestTest, CancelledRequestNeverCompletes) {
  service_.setAnswer("/held", ConfAnswer::hang());
  auto r = makeRequest(service_, "/held");
  ASSERT_EQ(r->start(done_.callback()), 0);
  // The cancel must hit a request that is already in flight, so the test first waits until the
  // service has received it.
  ASSERT_TRUE(service_.waitForRequests("/held", 1));
  r->cancel();
  // Cancelling again is allowed and is counted, which is why cancelCount is 2.
  r->cancel();
  EXPECT_TRUE(r->isCancelled());
  EXPECT_EQ(r->cancelCount(), 2);
  service_.releaseHeld();

  // A later request completes; the cancelled one still has not.
  Completions later;
  service_.setAnswer("/after", ConfAnswer::json(obj("a", "b")));
  auto barrier = makeRequest(service_, "/after");
  ASSERT_EQ(barrier->start(later.callback()), 0);
  ASSERT_TRUE(later.waitFor(1));
  // The cancelled request reports to done_ and the later one to its own collector, so a stray
  // completion cannot be mistaken for the expected one.
  EXPECT_FALSE(done_.waitFor(1, 300));
}

TEST_F(HttpRequestTest, CancelDoesNotWaitForARunningCompletion) {
  // The completion takes a lock that the cancelling thread holds: waiting for
  // the completion inside cancel would deadlock.
  service_.setAnswer("/x", ConfAnswer::json(obj("a", "b")));
  std::mutex held;
  std::atomic<bool> entered{false};
  std::atomic<int> completions{0};
  auto r = makeRequest(service_, "/x");
  // Taken before the start, so the completion is certain to find the lock held and stop there.
  std::unique_lock<std::mutex> lk(held);
  ASSERT_EQ(r->start([&](RtHttpRequest*) {
    entered = true;
    std::lock_guard<std::mutex> g(held);
    ++completions;
  }), 0);
  // Only after this is the completion known to be running, which is the case the cancel below has
  // to meet.
  ASSERT_TRUE(zmttest::waitUntil([&] { return entered.load(); }, 5000));
  {
    Watchdog watchdog(20);
    r->cancel();
  }
  lk.unlock();
  // The callback uses this test's locals by reference, so the test must not return before it has
  // finished with them.
  ASSERT_TRUE(zmttest::waitUntil([&] { return completions.load() == 1; }, 5000));
  EXPECT_EQ(completions.load(), 1);
}

TEST_F(HttpRequestTest, CancelRacingTheAnswerGivesExactlyOneOutcome) {
  // Each request either has its completion run (cancel came too late and says
  // so) or is prevented by cancel and never completes.
  service_.setAnswer("/fast", ConfAnswer::json(obj("a", "b")));
  const int kRounds = 60;
  struct Round {
    scoped_refptr<RtHttpRequest> request;
    std::atomic<int> ran{0};
    bool prevented = false;
  };
  std::vector<std::unique_ptr<Round>> rounds;
  for (int i = 0; i < kRounds; ++i) {
    // Allocated on the heap so that the raw pointer held by the callback stays valid while the
    // vector grows.
    auto round = std::make_unique<Round>();
    round->request = makeRequest(service_, "/fast");
    Round* raw = round.get();
    ASSERT_EQ(round->request->start([raw](RtHttpRequest*) { ++raw->ran; }), 0);
    // The delay steps from 0 to 1650 microseconds and repeats every 12 rounds, so cancels fall at
    // different points around the answer; round 5 waits 750.
    std::this_thread::sleep_for(std::chrono::microseconds((i % 12) * 150));
    // True means that the cancel came in time and the callback will not run; false means that the
    // completion had already started.
    round->prevented = round->request->cancel();
    rounds.push_back(std::move(round));
  }
  // Every completion that is going to run does so before a later request's.
  Completions barrier;
  auto b = makeRequest(service_, "/fast");
  ASSERT_EQ(b->start(barrier.callback()), 0);
  ASSERT_TRUE(barrier.waitFor(1));
  ASSERT_TRUE(zmttest::waitUntil(
      [&] {
        for (auto& r : rounds)
          if (!r->prevented && r->ran.load() == 0) return false;
        return true;
      },
      5000));
  int prevented = 0;
  for (auto& r : rounds) {
    // Checks both failures at once: a prevented request that still ran, and one that ran twice or
    // not at all.
    EXPECT_EQ(r->ran.load(), r->prevented ? 0 : 1);
    EXPECT_EQ(r->request->completionStarted(), !r->prevented);
    prevented += r->prevented ? 1 : 0;
  }
  // The number is only recorded, not checked, because it depends on timing.
  RecordProperty("prevented", prevented);
}

TEST_F(HttpRequestTest, InFlightRequestOutlivesItsCaller) {
  service_.setAnswer("/slow", ConfAnswer::json(obj("a", "b")).after(100));
  // Static so that the release function, which captures nothing, can reach it. It is set to 0
  // again because a static keeps its value if the test is repeated in one process.
  static std::atomic<int> released{0};
  released = 0;
  std::string path;
  std::atomic<bool> got{false};
  {
    // The answer is delayed by 100 ms, so this reference is normally gone before the completion;
    // the started request has to be kept alive by the HTTP layer.
    scoped_refptr<RtHttpRequest> r = makeRequest(service_, "/slow");
    r->set_userData(new int(5), [](void* p) {
      delete static_cast<int*>(p);
      ++released;
    });
    ASSERT_EQ(r->start([&](RtHttpRequest* req) {
      path = req->path();
      EXPECT_EQ(*static_cast<int*>(req->userData()), 5);
      // Set last, so that once the test sees it the path has been written.
      got = true;
    }), 0);
  }  // the caller's reference is gone
  ASSERT_TRUE(zmttest::waitUntil([&] { return got.load(); }, 5000));
  EXPECT_EQ(path, "/slow");
  // The layer drops its reference after the completion; the context is released with it.
  EXPECT_TRUE(zmttest::waitUntil([&] { return released.load() == 1; }, 5000));
}

TEST_F(HttpRequestTest, DetachedUserDataIsNotReleased) {
  static std::atomic<int> released{0};
  released = 0;
  int* context = new int(3);
  {
    scoped_refptr<RtHttpRequest> r(new RtHttpRequest("SDK"));
    r->set_userData(context, [](void* p) {
      delete static_cast<int*>(p);
      ++released;
    });
    EXPECT_EQ(r->userData(), context);
    // Setting null gives up the context without calling its release function. The test owns it
    // again and deletes it below; a release as well would free it twice.
    r->set_userData(nullptr);  // the handler takes it back
  }
  EXPECT_EQ(released.load(), 0);
  delete context;
}

}  // namespace
}  // namespace http_test
