/*
 * Exercises how RestFulClient creates, starts, lists and cancels requests against a local
 * ConfService, and how it reads their answers. The usual path is createRequest, which lists a
 * request, then startRequest, which sends it, then a callback that may call readAnswer or
 * removeRequest. Callbacks can run while the test thread goes on, so results are handed over
 * through atomics or a Completions object, and the test waits for them with a time limit. The
 * later tests fix what unbinding, destruction and removal mean for requests still in flight:
 * unbinding cancels and returns at once, destruction waits for a running callback, and removal
 * only unlists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "confservice/confservice.h"
#include "httpcompletions.h"
#include "logcapture.h"
#include "tcpprobe.h"
#include "wait.h"
#include "mainloop.h"
#include "zmtbase/criticalsection.h"
#include "zmtrecord/restfulclient.h"

namespace requests_test {
namespace {

using rtcimp::RestAnswer;
using rtcimp::RestFulClient;
using rtcimp::RtHttpRequest;
using rtcimp::scoped_refptr;
using zmttest::Completions;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;
using zmttest::Watchdog;

// Builds an object with one integer member, such as {"ret":0}, for use as an answer body.
Json::Value obj(const char* key, int value) {
  Json::Value v;
  v[key] = value;
  return v;
}

// Gives each test its own service and a client bound to it without a parent. Members are destroyed
// in reverse order, so the client goes before the service that its requests address.
class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(client_.initRestFul(service_.url(), nullptr), 0); }

  ConfService service_;
  RestFulClient client_;
};

// The first id can be seen only in a process that has not drawn one yet. The threadsafe style runs
// the binary again for the death test, so ids taken by other tests do not count, and the child
// reports its finding through the exit code.
TEST(CallIdTest, FirstIdOfTheProcessIsTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsigned a = RestFulClient::generateCallId();
        unsigned b = RestFulClient::generateCallId();
        std::exit(a == 2 && b == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Draws 8 * 2000 = 16000 ids at once. Each thread appends to its own vector, so the test needs no
// lock, and the set drops duplicates: a size below 16000 means that an id was handed out twice.
// The id 0 must not occur.
TEST(CallIdTest, IdsAreUniqueAcrossThreads) {
  const int kThreads = 8;
  const int kEach = 2000;
  std::vector<std::vector<unsigned>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(RestFulClient::generateCallId());
    });
  }
  for (auto& th : threads) th.join();
  std::set<unsigned> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0u), 0u);
}

// Without a content type and body the request is a GET, with them a POST. Host, port, scheme and
// the 5000 ms timeout come from the client, not from the caller.
TEST_F(RequestsTest, CreateRequestTakesTheBinding) {
  auto get = client_.createRequest("/g?x=1", 42);
  EXPECT_EQ(get->host(), "127.0.0.1");
  EXPECT_EQ(get->port(), service_.port());
  EXPECT_FALSE(get->secure());
  EXPECT_EQ(get->timeout(), 5000);
  EXPECT_EQ(get->verb(), RtHttpRequest::kGet);
  EXPECT_EQ(get->callID(), 42);
  EXPECT_EQ(get->path(), "/g?x=1");
  EXPECT_FALSE(get->isStarted());

  auto post = client_.createRequest("/p", 43, "application/json", "{\"a\":1}");
  EXPECT_EQ(post->verb(), RtHttpRequest::kPost);
  // Creating a request is enough to list it; neither of the two has been started yet.
  EXPECT_EQ(client_.liveRequestCount(), 2u);

  Completions done;
  ASSERT_EQ(client_.startRequest(post, done.callback()), 0);
  ASSERT_TRUE(done.waitFor(1));
  auto got = service_.requests("/p");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].contentType, "application/json");
  EXPECT_EQ(got[0].body, "{\"a\":1}");
  EXPECT_EQ(got[0].userAgent, "SDK");
  EXPECT_EQ(done.seen()[0].callId, 43);
}

// A null request, a request this client did not create and one already removed all leave the list
// as it is, so the count goes 2, 1, 1.
TEST_F(RequestsTest, RemoveRequestUnlistsWithoutCancelling) {
  auto a = client_.createRequest("/a", 1);
  auto b = client_.createRequest("/b", 2);
  client_.removeRequest(nullptr);
  scoped_refptr<RtHttpRequest> stranger(new RtHttpRequest("SDK"));
  client_.removeRequest(stranger);
  EXPECT_EQ(client_.liveRequestCount(), 2u);
  client_.removeRequest(a);
  EXPECT_EQ(client_.liveRequestCount(), 1u);
  EXPECT_FALSE(a->isCancelled());
  client_.removeRequest(a);
  EXPECT_EQ(client_.liveRequestCount(), 1u);
}

// A client that was never bound still creates and lists a request, but starting it fails and takes
// it off the list, so the caller has nothing to remove after a failed start.
TEST_F(RequestsTest, FailedStartIsUnlisted) {
  RestFulClient unbound;
  auto r = unbound.createRequest("/a", 1);
  EXPECT_EQ(unbound.liveRequestCount(), 1u);
  EXPECT_EQ(unbound.startRequest(r, nullptr), rtcbase::kIllegalArgument);
  EXPECT_EQ(unbound.liveRequestCount(), 0u);
  EXPECT_EQ(unbound.startRequest(nullptr, nullptr), 1008);
}

TEST_F(RequestsTest, NeverAnsweringEndpointFailsAfterItsTimeout) {
  service_.setAnswer("/never", ConfAnswer::hang());
  auto r = client_.createRequest("/never", 9);
  r->set_timeout(200);  // the REST timeout is 5000 ms; short here
  std::atomic<int> result{0};
  std::atomic<bool> success{true};
  ASSERT_EQ(client_.startRequest(r, [&](RtHttpRequest* req) {
    RestAnswer answer;
    // Stored before result, because the wait below ends as soon as result is no longer 0 and
    // success is read right after it.
    success = req->isSuccessful();
    result = RestFulClient::readAnswer(req, "ret", "msg", &answer);
  }), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return result.load() != 0; }, 10000));
  EXPECT_EQ(result.load(), 1014);
  EXPECT_FALSE(success.load());
}

// Whatever made the transfer fail, the answer is 1014; the cause stands first
// in the request's error text and in the failure's log line.
TEST_F(RequestsTest, EveryFailedTransferIs1014WithItsCauseInTheLogAndTheErrorText) {
  zmttest::ResettingServer resetting;
  service_.setAnswer("/never", ConfAnswer::hang());
  // 16 * 1024 * 1024 + 1 = 16777217 bytes, one more than 16 MiB. Its row allows 20000 ms, so that
  // the size and not the time is what ends the transfer.
  service_.setAnswer("/huge", ConfAnswer::text(200, std::string(16u * 1024u * 1024u + 1u, 'x')));
  struct Case {
    const char* cause;
    std::string url;
    const char* path;
    int timeoutMs;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(zmttest::refusingPort()), "/a", 5000},
      {"reset", "http://127.0.0.1:" + std::to_string(resetting.port()), "/a", 5000},
      {"timed out", service_.url(), "/never", 200},
      {"too large", service_.url(), "/huge", 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // A new capture for each row, so the count at the end covers the failure of this row only.
    zmttest::LogCapture log;
    RestFulClient client;
    ASSERT_EQ(client.initRestFul(c.url, nullptr), 0);
    auto r = client.createRequest(c.path, 7);
    r->set_timeout(c.timeoutMs);
    std::atomic<bool> done{false};
    int result = -1;
    std::string errorText;
    ASSERT_EQ(client.startRequest(r, [&](RtHttpRequest* req) {
      RestAnswer answer;
      result = RestFulClient::readAnswer(req, "ret", "msg", &answer);
      errorText = req->errorText();
      // Set last: result and errorText are plain variables, and the test thread may read them only
      // after it has seen this atomic become true.
      done = true;
    }), 0);
    ASSERT_TRUE(zmttest::waitUntil([&] { return done.load(); }, 30000));
    EXPECT_EQ(result, 1014);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // such as "refused: ".
    EXPECT_EQ(errorText.rfind(std::string(c.cause) + ": ", 0), 0u) << errorText;
    // Exactly one error line is expected, so a failure reported a second time elsewhere would
    // break the test.
    EXPECT_EQ(log.count(std::string("the transfer failed (") + c.cause + ": ", rtcbase::LS_ERROR), 1);
  }
}

TEST_F(RequestsTest, ReadAnswerUsesTheGivenResultMember) {
  struct Case {
    const char* body;
    int status;
    const char* key;
    int result;
    const char* message;
  } cases[] = {
      {"{\"result\":0,\"data\":{}}", 200, "result", 0, ""},
      {"{\"result\":12,\"err\":\"bad\"}", 200, "result", 12, "bad"},
      {"{\"ret\":0}", 200, "result", 1014, ""},
      {"{\"result\":\"0\"}", 200, "result", 1014, ""},
      {"{\"result\":0}", 502, "result", 1014, ""},
  };
  // With status 200 and an integer under the given key, that integer is the result: 12 stays 12
  // and brings the message "bad". A missing member, the string "0" in place of a number, or status
  // 502 gives 1014 with an empty message, even where the body says 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service_.queueAnswer("/r", ConfAnswer::text(c.status, c.body, "application/json"));
    auto r = client_.createRequest("/r", 1);
    std::atomic<bool> done{false};
    RestAnswer answer;
    // Starts at -1, which no row expects, so a result that was not written cannot pass.
    int result = -1;
    ASSERT_EQ(client_.startRequest(r, [&](RtHttpRequest* req) {
      result = RestFulClient::readAnswer(req, c.key, "err", &answer);
      done = true;
    }), 0);
    ASSERT_TRUE(zmttest::waitUntil([&] { return done.load(); }, 5000));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.message, c.message);
  }
}

TEST_F(RequestsTest, UninitCancelsEveryListedRequestOnce) {
  service_.setAnswer("/held", ConfAnswer::hang());
  Completions done;
  std::vector<scoped_refptr<RtHttpRequest>> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(client_.createRequest("/held", i + 1));
    ASSERT_EQ(client_.startRequest(kept.back(), done.callback()), 0);
  }
  kept.push_back(client_.createRequest("/held", 9));  // listed, never started
  // Waits until the server holds all three, so that the unbinding meets requests in flight and not
  // ones still to be sent.
  ASSERT_TRUE(service_.waitForRequests("/held", 3));

  EXPECT_EQ(client_.uninitRestFul(), 0);
  // The request that was never started is cancelled too, because being listed is what counts.
  for (auto& r : kept) EXPECT_EQ(r->cancelCount(), 1);
  EXPECT_EQ(client_.liveRequestCount(), 0u);
  EXPECT_EQ(client_.status(), RestFulClient::Status_idle);
  EXPECT_EQ(client_.host(), "");
  EXPECT_EQ(client_.port(), 0);
  EXPECT_FALSE(client_.secure());

  // The list is empty by now, so a second unbinding succeeds and cancels nothing again.
  EXPECT_EQ(client_.uninitRestFul(), 0);
  for (auto& r : kept) EXPECT_EQ(r->cancelCount(), 1);

  // The server may answer from here on, but a cancelled request must not complete: the wait for
  // one completion has to run out after 300 ms.
  service_.releaseHeld();
  ASSERT_TRUE(service_.waitForAnswered("/held", 3));
  EXPECT_FALSE(done.waitFor(1, 300));
}

TEST_F(RequestsTest, NoCompletionStartsAfterUninitReturned) {
  service_.setAnswer("/fast", ConfAnswer::json(obj("ret", 0)));
  const int kCount = 30;
  std::vector<scoped_refptr<RtHttpRequest>> kept;
  // The counters are shared with the callbacks by value, so one that runs late still writes to
  // live memory.
  auto ran = std::make_shared<std::vector<std::atomic<int>>>(kCount);
  for (int i = 0; i < kCount; ++i) {
    kept.push_back(client_.createRequest("/fast", i + 1));
    ASSERT_EQ(client_.startRequest(kept.back(), [ran, i](RtHttpRequest*) { ++(*ran)[i]; }), 0);
  }
  // A short pause so that the unbinding can fall between completions. The checks hold however many
  // have started by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  client_.uninitRestFul();
  // Which completions had started when uninit returned; only those may run.
  std::vector<bool> startedBefore;
  // Has to be read after uninitRestFul returned; read earlier, it would miss completions that
  // started in between.
  for (auto& r : kept) startedBefore.push_back(r->completionStarted());

  RestFulClient other;
  ASSERT_EQ(other.initRestFul(service_.url(), nullptr), 0);
  // A later request on another client is run to its end first, which gives a completion wrongly
  // started after the unbinding time to show up in the counts.
  Completions barrier;
  ASSERT_EQ(other.startRequest(other.createRequest("/fast", 99), barrier.callback()), 0);
  ASSERT_TRUE(barrier.waitFor(1));
  // Completions that had started may still be running, since the unbinding does not wait for them.
  ASSERT_TRUE(zmttest::waitUntil(
      [&] {
        for (int i = 0; i < kCount; ++i)
          if (startedBefore[i] && (*ran)[i].load() == 0) return false;
        return true;
      },
      5000));
  // A completion that had started runs exactly once, the others not at all. Every request is
  // cancelled once, even a completed one, because the callback never calls removeRequest and so it
  // was still listed.
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ((*ran)[i].load(), startedBefore[i] ? 1 : 0) << i;
    EXPECT_EQ(kept[i]->cancelCount(), 1);
  }
}

TEST_F(RequestsTest, UninitDoesNotWaitForARunningCompletion) {
  // The completion takes the owner's lock, as the engine's handlers do; the
  // owner unbinds while holding that lock. Waiting for the completion would
  // deadlock.
  service_.setAnswer("/x", ConfAnswer::json(obj("ret", 0)));
  CriticalSection ownerLock;
  std::atomic<bool> entered{false};
  std::atomic<int> finished{0};
  auto r = client_.createRequest("/x", 1);
  // Taken before the start, so that the callback is certain to stop at its CritScope until this
  // thread leaves the lock.
  ownerLock.Enter();
  ASSERT_EQ(client_.startRequest(r, [&](RtHttpRequest* req) {
    entered = true;
    CritScope scope(&ownerLock);
    client_.removeRequest(req);
    ++finished;
  }), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return entered.load(); }, 5000));
  {
    Watchdog watchdog(20, "uninitRestFul");
    EXPECT_EQ(client_.uninitRestFul(), 0);
  }
  EXPECT_EQ(r->cancelCount(), 1);
  // Lets the callback go on. Its removeRequest now meets a list that the unbinding has emptied,
  // which must do no harm.
  ownerLock.Leave();
  ASSERT_TRUE(zmttest::waitUntil([&] { return finished.load() == 1; }, 5000));
  EXPECT_EQ(client_.liveRequestCount(), 0u);
}

// The counterpart to the test above: unbinding may return while a callback runs, but the
// destructor must not, as the callback still uses the client.
TEST_F(RequestsTest, DestructionWaitsForARunningCompletion) {
  service_.setAnswer("/x", ConfAnswer::json(obj("ret", 0)));
  auto client = std::make_unique<RestFulClient>();
  ASSERT_EQ(client->initRestFul(service_.url(), nullptr), 0);
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> destroyed{false};
  // The callback needs a plain pointer, because reset() empties the unique_ptr before the
  // destructor has finished.
  RestFulClient* raw = client.get();
  ASSERT_EQ(raw->startRequest(raw->createRequest("/x", 1), [&, raw](RtHttpRequest* req) {
    entered = true;
    zmttest::waitUntil([&] { return release.load(); }, 10000);
    raw->removeRequest(req);  // the client is still alive here
  }), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return entered.load(); }, 5000));
  // Destruction blocks until the callback returns, so it runs on its own thread and leaves this
  // one free to set release.
  std::thread destroyer([&] {
    client.reset();
    destroyed = true;
  });
  // Gives a destructor that does not wait enough time to finish and be noticed.
  zmttest::letRealTimePass(100);
  EXPECT_FALSE(destroyed.load());
  release = true;
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

TEST_F(RequestsTest, CompletionOfADroppedRequestStillArrives) {
  // The room forgets a pending request without cancelling it.
  service_.setAnswer("/slow", ConfAnswer::json(obj("ret", 0)).after(100));
  Completions done;
  {
    auto r = client_.createRequest("/slow", 5);
    ASSERT_EQ(client_.startRequest(r, done.callback()), 0);
    // Unlisted here, and the test's own reference ends with the block, so the started request has
    // to stay alive without the client's list or the caller.
    client_.removeRequest(r);
  }
  EXPECT_EQ(client_.liveRequestCount(), 0u);
  ASSERT_TRUE(done.waitFor(1));
  EXPECT_TRUE(done.seen()[0].success);
  EXPECT_EQ(done.seen()[0].callId, 5);
}

}  // namespace
}  // namespace requests_test
