// The cloud live service against the conference service.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "enginetest.h"
#include "izmtlive.h"
#include "zmtbase/rtstring.h"
#include "zmtlive/zmtliveimp.h"

namespace {

using enginetest::EngineTest;
using qorin::zmt::IZMTLive;
using qorin::zmt::LiveInfo;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;

struct LiveCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  LiveInfo info;
  std::string liveId;
  unsigned int total = 0;
  unsigned int begin = 0;
  std::vector<LiveInfo> infos;
  std::thread::id thread;
};

class LiveListener : public IZMTLive::IListener, public zmttest::CallLog<LiveCall> {
 public:
  void onWorkingRooms(unsigned int callId, int result, unsigned int, unsigned int,
                      const std::vector<std::string>&) override {
    add(make("onWorkingRooms", callId, result));
  }
  void onPublishedVideos(unsigned int callId, int result, const std::string&,
                         const std::vector<std::string>&) override {
    add(make("onPublishedVideos", callId, result));
  }
  void onCreateLive(unsigned int callId, int result, const LiveInfo&) override {
    add(make("onCreateLive", callId, result));
  }
  void onSelectMedia4Live(unsigned int callId, int result, const std::string&, const std::string&) override {
    add(make("onSelectMedia4Live", callId, result));
  }
  void onCreateUserLive(unsigned int callId, int result, const LiveInfo& info) override {
    Call c = make("onCreateUserLive", callId, result);
    c.info = info;
    add(c);
  }
  void onStopLive(unsigned int callId, int result, const std::string& liveId) override {
    Call c = make("onStopLive", callId, result);
    c.liveId = liveId;
    add(c);
    if (onCall) onCall();
  }
  void onLiveInfo(unsigned int callId, int result, const LiveInfo& info) override {
    Call c = make("onLiveInfo", callId, result);
    c.info = info;
    add(c);
  }
  void onLiveInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                   const std::vector<LiveInfo>& infos) override {
    Call c = make("onLiveInfos", callId, result);
    c.total = total;
    c.begin = begin;
    c.infos = infos;
    add(c);
  }
  void onDeleteLive(unsigned int callId, int result, const std::string& liveId) override {
    Call c = make("onDeleteLive", callId, result);
    c.liveId = liveId;
    add(c);
  }

  // Runs inside onStopLive after it is recorded.
  std::function<void()> onCall;
};

class LiveTest : public EngineTest {
 protected:
  void startLive() {
    ASSERT_NO_FATAL_FAILURE(startEngine());
    live = IZMTLive::getLive(engine);
    ASSERT_NE(nullptr, live);
    EXPECT_EQ(0, live->setListener(&liveListener));
  }
  // The n-th answer (1-based), pumped on this thread.
  LiveListener::Call answer(size_t n = 1) { return liveListener.waitCall(n); }
  LiveInfo sampleInfo() {
    LiveInfo info;
    info.roomId = "room 1";
    info.userId = "user&1";
    info.name = "Morning show";
    info.tags = "news";
    info.description = "not sent";
    info.audioType = 2;
    info.videoType = 3;
    info.publishurl = "rtmp://push.example.com:1935/live/PUSHKEY123?sign=abc";
    info.rtmpurl = "rtmp://play.example.com/live/PLAYKEY456";
    info.hlsurl = "https://hls.example.com/live/HLSKEY789.m3u8";
    return info;
  }

  IZMTLive* live = nullptr;
  LiveListener liveListener;
};

TEST_F(LiveTest, GetLiveNeedsAWorkingEngine) {
  zmttest::LogCapture log;
  EXPECT_EQ(nullptr, IZMTLive::getLive(nullptr));
  EXPECT_EQ(nullptr, IZMTLive::getLive(engine));
  EXPECT_TRUE(log.contains("IZMTEngine not working."));
  ASSERT_NO_FATAL_FAILURE(startEngine());
  IZMTLive* first = IZMTLive::getLive(engine);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, IZMTLive::getLive(engine));
  engine->uninit();
  EXPECT_EQ(nullptr, IZMTLive::getLive(engine));
  listener.clear();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  EXPECT_NE(nullptr, IZMTLive::getLive(engine));
}

TEST_F(LiveTest, AnEmptyRestAddressGivesAServiceThatIsNeverWorking) {
  ConfService::ServerInfo info;
  info.restUriIsSelf = false;
  info.restUri = "";
  service.setServerInfo(info);
  zmttest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(startEngine());
  live = IZMTLive::getLive(engine);
  ASSERT_NE(nullptr, live);
  EXPECT_TRUE(log.contains("It's a invalid IZMTLive object. initLive failed. ret=1008"));
  live->setListener(&liveListener);
  unsigned int callId = 0;
  EXPECT_EQ(1015, live->createUserLive(callId, sampleInfo()));
  EXPECT_EQ(0u, callId);
  EXPECT_EQ(1015, live->stopLive(callId, "L1"));
  EXPECT_EQ(0u, service.count("/zmt/api/live/createUserLive"));
  EXPECT_EQ(0u, service.count("/zmt/api/live/stop"));
}

TEST_F(LiveTest, CreateUserLivePostsTheBodyAndReportsTheNewLive) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  const unsigned int before = rtcimp::RestFulClient::generateCallId();
  unsigned int callId = 0;
  ASSERT_EQ(0, live->createUserLive(callId, sampleInfo()));
  EXPECT_EQ(before + 1, callId);
  LiveListener::Call call = answer();
  EXPECT_EQ("onCreateUserLive", call.method);
  EXPECT_EQ(callId, call.callId);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ(std::this_thread::get_id(), call.thread);
  EXPECT_EQ("live-1", call.info.id);
  EXPECT_EQ("room 1", call.info.roomId);
  EXPECT_EQ("user&1", call.info.userId);
  EXPECT_EQ("news", call.info.tags);
  EXPECT_EQ(2, call.info.audioType);
  EXPECT_EQ(3, call.info.videoType);
  EXPECT_EQ("rtmp://play.example.com/live/PLAYKEY456", call.info.rtmpurl);
  EXPECT_EQ("", call.info.publishurl);  // never read from an answer

  std::vector<zmtserver::ConfRequest> sent = service.requests("/zmt/api/live/createUserLive");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("POST", sent[0].method);
  EXPECT_EQ("application/json", sent[0].contentType);
  EXPECT_EQ(token(), sent[0].param("accessToken"));
  Json::Value body;
  ASSERT_TRUE(rtcimp::parseJsonObject(sent[0].body, &body)) << sent[0].body;
  Json::Value expected;
  expected["roomId"] = "room 1";
  expected["userId"] = "user&1";
  expected["name"] = "Morning show";
  expected["tag"] = "news";
  expected["audioType"] = 2;
  expected["videoType"] = 3;
  expected["publishurl"] = "rtmp://push.example.com:1935/live/PUSHKEY123?sign=abc";
  expected["rtmpurl"] = "rtmp://play.example.com/live/PLAYKEY456";
  expected["hlsurl"] = "https://hls.example.com/live/HLSKEY789.m3u8";
  EXPECT_EQ(expected, body);
  // The styled form: one member per line, three blanks, a final line break.
  EXPECT_NE(std::string::npos, sent[0].body.find("\n   \"audioType\" : 2,\n"));
  EXPECT_EQ('\n', sent[0].body.back());
}

TEST_F(LiveTest, CallIdsPerOperation) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  ConfService::LiveRecord record;
  record.id = "L1";
  record.roomId = "r1";
  service.addLive(record);
  record.id = "L2";
  service.addLive(record);

  unsigned int stopId = 0;
  ASSERT_EQ(0, live->stopLive(stopId, "L1"));
  EXPECT_EQ(0u, stopId);
  LiveListener::Call stop = answer(1);
  EXPECT_EQ("onStopLive", stop.method);
  EXPECT_EQ(0u, stop.callId);
  EXPECT_EQ(0, stop.result);
  EXPECT_EQ("L1", stop.liveId);

  unsigned int getId = 0;
  ASSERT_EQ(0, live->getLiveInfo(getId, "L1"));
  EXPECT_EQ(0u, getId);
  LiveListener::Call get = answer(2);
  EXPECT_EQ(0u, get.callId);
  EXPECT_EQ(2, get.info.status);  // stopped

  unsigned int deleteId = 0;
  ASSERT_EQ(0, live->deleteLive(deleteId, "L2"));
  EXPECT_NE(0u, deleteId);
  LiveListener::Call del = answer(3);
  EXPECT_EQ(deleteId, del.callId);
  EXPECT_EQ("L2", del.liveId);

  unsigned int findId = 0;
  ASSERT_EQ(0, live->findLiveInfos(findId, 0, 10, ""));
  EXPECT_EQ(deleteId + 1, findId);
  EXPECT_EQ(findId, answer(4).callId);

  unsigned int given = 99;
  ASSERT_EQ(0, live->getLiveInfo(given, "L1"));
  EXPECT_EQ(99u, answer(5).callId);
}

TEST_F(LiveTest, FindLiveInfosPagesTheLivesOfARoom) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  for (const char* room : {"room 1&2", "other", "room 1&2", "room 1&2"}) {
    ConfService::LiveRecord record;
    record.roomId = room;
    record.name = std::string("in ") + room;
    service.addLive(record);
  }
  unsigned int callId = 0;
  EXPECT_EQ(1008, live->findLiveInfos(callId, 0, 0, "{}"));
  EXPECT_EQ(0u, callId);
  EXPECT_EQ(0u, service.count("/zmt/api/live/findLives"));

  const std::string filter = "{\"roomId\":\"room 1&2\"}";
  ASSERT_EQ(0, live->findLiveInfos(callId, 0, 100, filter));
  LiveListener::Call call = answer();
  const zmtserver::ConfRequest sent = service.requests("/zmt/api/live/findLives")[0];
  EXPECT_EQ("0", sent.param("begin"));
  EXPECT_EQ("100", sent.param("count"));
  EXPECT_EQ(filter, sent.param("filter"));
  EXPECT_EQ(0, call.result);
  EXPECT_EQ(3u, call.total);
  EXPECT_EQ(0u, call.begin);
  ASSERT_EQ(3u, call.infos.size());
  EXPECT_EQ("live-1", call.infos[0].id);
  EXPECT_EQ("live-3", call.infos[1].id);
  EXPECT_EQ("live-4", call.infos[2].id);

  callId = 0;
  ASSERT_EQ(0, live->findLiveInfos(callId, 1, 1, filter));
  call = answer(2);
  EXPECT_EQ(3u, call.total);
  EXPECT_EQ(1u, call.begin);
  ASSERT_EQ(1u, call.infos.size());
  EXPECT_EQ("live-3", call.infos[0].id);
}

TEST_F(LiveTest, AnswersWithAResultOrMissingMembers) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  Json::Value refused;
  refused["result"] = 404;
  refused["err"] = "live not found";
  service.queueAnswer("/zmt/api/live/stop", ConfAnswer::json(refused));
  unsigned int callId = 0;
  ASSERT_EQ(0, live->stopLive(callId, "L9"));
  LiveListener::Call stop = answer(1);
  EXPECT_EQ(404, stop.result);
  EXPECT_EQ("", stop.liveId);

  Json::Value partial;
  partial["result"] = 0;
  partial["data"]["id"] = 12345;  // a number reads as its decimal text
  partial["data"]["name"] = "n";
  service.queueAnswer("/zmt/api/live/getLive", ConfAnswer::json(partial));
  ASSERT_EQ(0, live->getLiveInfo(callId, "L9"));
  LiveListener::Call get = answer(2);
  EXPECT_EQ(0, get.result);
  EXPECT_EQ("12345", get.info.id);
  EXPECT_EQ(0, get.info.audioType);
  EXPECT_EQ(0, get.info.videoType);

  service.queueAnswer("/zmt/api/live/getLive", ConfAnswer::json(refused));
  ASSERT_EQ(0, live->getLiveInfo(callId, "L9"));
  LiveListener::Call failed = answer(3);
  EXPECT_EQ(404, failed.result);
  EXPECT_EQ(1, failed.info.audioType);
  EXPECT_EQ(1, failed.info.videoType);
  EXPECT_EQ("", failed.info.id);

  ASSERT_EQ(0, live->findLiveInfos(callId, 0, 5, "{}"));
  ASSERT_EQ(0, live->findLiveInfos(callId, 0, 5, "{}"));
  EXPECT_EQ(0, answer(4).result);
}

// A bad answer of the service, made when its test runs: some are megabytes,
// which the listing of the tests has no use for.
struct BadAnswer {
  const char* name;
  const char* path;
  std::function<ConfAnswer()> answer;
};

void PrintTo(const BadAnswer& b, std::ostream* os) { *os << b.name; }

class LiveBadAnswerTest : public LiveTest, public ::testing::WithParamInterface<BadAnswer> {};

ConfAnswer jsonText(const std::string& text) { return ConfAnswer::text(200, text, "application/json"); }

std::function<ConfAnswer()> json(const char* text) {
  return [text] { return jsonText(text); };
}

// A findLives answer of n lives, each with its id and name.
std::string liveList(size_t n, const std::string& each = "") {
  std::string text = "{\"result\":0,\"data\":{\"total\":" + std::to_string(n) + ",\"begin\":0,\"items\":[";
  for (size_t i = 0; i < n; ++i) {
    if (i) text += ",";
    text += each.empty() ? "{\"id\":\"L" + std::to_string(i) + "\",\"name\":\"n\"}" : each;
  }
  return text + "]}}";
}

TEST_P(LiveBadAnswerTest, Is1014WithEmptyValues) {
  const BadAnswer& bad = GetParam();
  ASSERT_NO_FATAL_FAILURE(startLive());
  service.queueAnswer(bad.path, bad.answer());
  unsigned int callId = 0;
  const std::string path = bad.path;
  if (path == "/zmt/api/live/getLive") {
    ASSERT_EQ(0, live->getLiveInfo(callId, "L1"));
  } else if (path == "/zmt/api/live/findLives") {
    ASSERT_EQ(0, live->findLiveInfos(callId, 0, 5, "{}"));
  } else if (path == "/zmt/api/live/createUserLive") {
    ASSERT_EQ(0, live->createUserLive(callId, sampleInfo()));
  } else if (path == "/zmt/api/live/delete") {
    ASSERT_EQ(0, live->deleteLive(callId, "L1"));
  } else {
    ASSERT_EQ(0, live->stopLive(callId, "L1"));
  }
  // A slow transfer ends at the request's time limit at the latest.
  LiveListener::Call call = liveListener.waitCall(1, "", 2 * rtcimp::RestFulClient::kRequestTimeoutMs);
  EXPECT_EQ(1014, call.result);
  EXPECT_EQ("", call.liveId);
  EXPECT_EQ(1, call.info.audioType);
  EXPECT_EQ(0u, call.total);
  EXPECT_TRUE(call.infos.empty());
  EXPECT_EQ(0u, static_cast<rtcimp::ZMTLiveImp*>(live)->liveRequestCount());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LiveBadAnswerTest,
    ::testing::Values(
        BadAnswer{"ResultAsText", "/zmt/api/live/getLive", json("{\"result\":\"0\",\"data\":{}}")},
        BadAnswer{"NoResult", "/zmt/api/live/getLive", json("{\"data\":{}}")},
        BadAnswer{"AudioTypeAsText", "/zmt/api/live/getLive", json("{\"result\":0,\"data\":{\"audioType\":\"x\"}}")},
        BadAnswer{"NegativeStatus", "/zmt/api/live/getLive", json("{\"result\":0,\"data\":{\"status\":-1}}")},
        BadAnswer{"DataNotObject", "/zmt/api/live/getLive", json("{\"result\":0,\"data\":\"x\"}")},
        BadAnswer{"ItemsNotArray", "/zmt/api/live/findLives", json("{\"result\":0,\"data\":{\"items\":\"x\"}}")},
        BadAnswer{"ItemNotObject", "/zmt/api/live/findLives", json("{\"result\":0,\"data\":{\"items\":[1]}}")},
        BadAnswer{"TotalNegative", "/zmt/api/live/findLives", json("{\"result\":0,\"data\":{\"total\":-3}}")},
        BadAnswer{"StopIdAsObject", "/zmt/api/live/stop", json("{\"result\":0,\"data\":{\"id\":{}}}")},
        BadAnswer{"Http500", "/zmt/api/live/stop",
                  [] { return ConfAnswer::text(500, "{\"result\":0}", "application/json"); }},
        BadAnswer{"BrokenBody", "/zmt/api/live/stop", json("{\"result\":0,")},
        BadAnswer{"DeleteIdAsArray", "/zmt/api/live/delete", json("{\"result\":0,\"data\":{\"id\":[]}}")},
        BadAnswer{"DeleteDataNotObject", "/zmt/api/live/delete", json("{\"result\":0,\"data\":7}")},
        BadAnswer{"CreatedNameAsObject", "/zmt/api/live/createUserLive",
                  json("{\"result\":0,\"data\":{\"id\":\"L1\",\"name\":{}}}")},
        // A failed transfer is 1014 whatever its cause.
        BadAnswer{"AnswerOverTheSizeCap", "/zmt/api/live/getLive",
                  [] {
                    return jsonText("{\"result\":0,\"data\":{\"name\":\"" + std::string(17u << 20, 'n') + "\"}}");
                  }},
        // Three megabytes of empty lives: more values than a parse takes.
        BadAnswer{"TooManyValuesToParse", "/zmt/api/live/findLives",
                  [] { return jsonText(liveList(1000000, "{}")); }}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

// One answer reports a bounded number of lives, however many it lists.
TEST_F(LiveTest, AListAnswerReportsAtMostAThousandLives) {
  startLive();
  service.queueAnswer("/zmt/api/live/findLives", jsonText(liveList(5000)));
  unsigned int callId = 0;
  ASSERT_EQ(0, live->findLiveInfos(callId, 0, 5000, "{}"));
  LiveListener::Call call = answer();
  EXPECT_EQ(0, call.result);
  EXPECT_EQ(5000u, call.total);
  ASSERT_EQ(rtcimp::kMaxAnswerItems, call.infos.size());
  EXPECT_EQ("L0", call.infos.front().id);
  EXPECT_EQ("L999", call.infos.back().id);
}

TEST_F(LiveTest, ANullListenerDropsAnswersAlreadyPosted) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  unsigned int callId = 0;
  ASSERT_EQ(0, live->findLiveInfos(callId, 0, 5, "{}"));
  ASSERT_TRUE(service.waitForAnswered("/zmt/api/live/findLives", 1));
  ASSERT_TRUE(enginetest::waitUnpumped([this] { return static_cast<rtcimp::ZMTLiveImp*>(live)->liveRequestCount() == 0; }));
  ASSERT_TRUE(enginetest::waitUnpumped([] { return rtcbase::RtThread::mainThread()->pendingCount() > 0; }));
  EXPECT_EQ(0, live->setListener(nullptr));
  EXPECT_TRUE(enginetest::drainMainThread());
  EXPECT_EQ(0u, liveListener.total());

  // Without a listener the operations run on the caller's thread.
  ASSERT_EQ(0, live->stopLive(callId, "nope"));
  ASSERT_TRUE(service.waitForAnswered("/zmt/api/live/stop", 1));
  EXPECT_TRUE(enginetest::drainMainThread());
  EXPECT_EQ(0u, liveListener.total());
  EXPECT_EQ(0, live->setListener(&liveListener));
  ASSERT_EQ(0, live->stopLive(callId, "nope"));
  EXPECT_EQ(404, answer().result);
}

// A listener call that uses the service while another thread drops the
// listener: dropping it waits for the call under way, so it must not hold the
// service's lock meanwhile.
TEST_F(LiveTest, DroppingTheListenerWhileAListenerCallUsesTheService) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  std::thread dropper;
  std::atomic<bool> dropperStarted{false};
  liveListener.onCall = [&] {
    dropper = std::thread([&] {
      dropperStarted = true;
      live->setListener(nullptr);
    });
    ASSERT_TRUE(zmttest::waitUntil([&] { return dropperStarted.load(); }, 5000, zmttest::sleepStep));
    // Lets the dropper reach its wait for this call (either order must work).
    zmttest::letRealTimePass(100);
    live->setListener(&liveListener);
  };
  zmttest::Watchdog watchdog(20, "listener call racing setListener(nullptr)");
  unsigned int callId = 0;
  ASSERT_EQ(0, live->stopLive(callId, "nope"));
  EXPECT_EQ(404, answer().result);
  ASSERT_TRUE(zmttest::waitUntil([&] { return dropper.joinable(); }));
  dropper.join();
  liveListener.onCall = nullptr;
}

TEST_F(LiveTest, ArgumentChecksAndOperationsNotOffered) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  unsigned int callId = 0;
  LiveInfo info = sampleInfo();
  info.userId.clear();
  EXPECT_EQ(1008, live->createUserLive(callId, info));
  info = sampleInfo();
  info.roomId.clear();
  EXPECT_EQ(1008, live->createUserLive(callId, info));
  EXPECT_EQ(1008, live->stopLive(callId, ""));
  EXPECT_EQ(1008, live->getLiveInfo(callId, ""));
  EXPECT_EQ(1008, live->deleteLive(callId, ""));
  EXPECT_EQ(0u, callId);
  EXPECT_EQ(1004, live->getWorkingRooms(callId, 0, 10));
  EXPECT_EQ(1004, live->getPublishedVideos(callId, "r1"));
  EXPECT_EQ(1004, live->createLive(callId, sampleInfo()));
  EXPECT_EQ(1004, live->selectMedia4Live(callId, "L1", "a", "b"));
  EXPECT_EQ(0u, callId);
  EXPECT_TRUE(enginetest::drainMainThread());
  EXPECT_EQ(0u, liveListener.total());
  for (const auto& r : service.requests()) EXPECT_EQ(std::string::npos, r.path.find("/zmt/api/")) << r.path;
}

TEST_F(LiveTest, FailureLinesNameTheQualifiedOperation) {
  zmttest::LogCapture log;
  {
    rtcimp::ZMTLiveImp unbound;
    EXPECT_EQ(1008, unbound.initLive(nullptr));
  }
  EXPECT_EQ(1, log.count("rtcimp::ZMTLiveImp::initLive Failed: (RT_FAILED(rv))", rtcbase::LS_ERROR));
  ASSERT_NO_FATAL_FAILURE(startLive());
  unsigned int callId = 0;
  EXPECT_EQ(1008, live->findLiveInfos(callId, 0, 0, "{}"));
  EXPECT_EQ(1, log.count("rtcimp::ZMTLiveImp::findLiveInfos Failed: ncount <= 0", rtcbase::LS_ERROR));
}

TEST_F(LiveTest, TextFormAndLogsHideStreamKeysAndTokens) {
  LiveInfo info = sampleInfo();
  info.id = "L7";
  info.status = 1;
  const std::string text = rtcimp::LiveInfoToString(info);
  EXPECT_EQ(
      "Live: [L7, Morning show, living, user_all, ass2, , rtmp://push.example.com:1935 , rtmp://play.example.com , "
      "https://hls.example.com, from: room 1, user&1]",
      text);
  info.status = 9;
  info.publishurl = "rtmp://name:secret@push.example.com/live/KEY";
  EXPECT_NE(std::string::npos, rtcimp::LiveInfoToString(info).find("Live: [L7, Morning show, err,"));
  EXPECT_EQ(std::string::npos, rtcimp::LiveInfoToString(info).find("secret"));

  zmttest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(startLive());
  unsigned int callId = 0;
  ASSERT_EQ(0, live->createUserLive(callId, sampleInfo()));
  answer();
  const std::string tok = token();
  for (const std::string& line : log.lines()) {
    for (const char* secret : {"PUSHKEY123", "PLAYKEY456", "HLSKEY789", "sign=abc"}) {
      EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
    EXPECT_EQ(std::string::npos, line.find(tok)) << line;
    EXPECT_EQ(std::string::npos, line.find(rtcbase::s_transform(tok, rtcbase::url_encode))) << line;
  }
}

TEST_F(LiveTest, EngineUninitReleasesTheServiceWhileAnAnswerIsOutstanding) {
  ASSERT_NO_FATAL_FAILURE(startLive());
  service.queueAnswer("/zmt/api/live/getLive", ConfAnswer::hang());
  unsigned int callId = 0;
  ASSERT_EQ(0, live->getLiveInfo(callId, "L1"));
  ASSERT_TRUE(service.waitForRequests("/zmt/api/live/getLive", 1));
  engine->uninit();
  live = nullptr;
  service.releaseHeld();
  ASSERT_TRUE(service.waitForAnswered("/zmt/api/live/getLive", 1));
  EXPECT_TRUE(enginetest::drainMainThread());
  EXPECT_EQ(0u, liveListener.total());
}

}  // namespace
