// The engine singleton: the three initialisation roads, the server
// information, token refresh and teardown, against the conference service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "enginetest.h"
#include "heldauth.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtcoption.h"
#include "zmtbase/rtcrypto.h"
#include "zmtbase/rtstring.h"

namespace enginetest {
namespace {

using rtcbase::RtThread;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;

// A parse failure is recorded with the offending text but does not stop the test, because
// EXPECT_TRUE carries on. The caller still gets a value back, so the lookups that follow may add
// failures of their own.
Json::Value json(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errs;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text;
  return v;
}

// The server information is set before the engine starts, since the road asks for it right after
// authenticating. One ICE server has credentials and the other has empty ones, so both shapes pass
// through the conversion.
TEST_F(EngineTest, KeyRoadReportsOnceOnThePumpingThreadAndKeepsTheServerInformation) {
  ConfService::ServerInfo info;
  info.roomServerUri = "10.0.0.7:8443";
  info.roomServerProtocol = "wss";
  info.isCluster = true;
  info.iceServers = {{"turn:10.0.0.8:3478", "alice", "pw1"}, {"stun:10.0.0.9:3478", "", ""}};
  service.setServerInfo(info);

  ASSERT_NO_FATAL_FAILURE(startEngine());
  // Draining before the count matters: a second report still waiting in this thread's queue would
  // otherwise go unseen and the check for exactly one call would pass.
  EXPECT_TRUE(drainMainThread());
  ASSERT_EQ(1u, listener.total());
  // A listener call made directly from an SDK thread would carry another thread id and fail here.
  EXPECT_EQ(std::this_thread::get_id(), listener.calls()[0].thread);

  const rtcimp::McuConfig& config = imp()->getServerConfig();
  EXPECT_TRUE(config.isCluster);
  EXPECT_EQ("10.0.0.7:8443", config.roomServerUri);
  EXPECT_EQ("wss", config.roomServerProtocol);
  EXPECT_EQ(service.url(), config.restUri);
  ASSERT_EQ(2u, config.iceServers.size());
  EXPECT_EQ("turn:10.0.0.8:3478", config.iceServers[0].url);
  EXPECT_EQ("alice", config.iceServers[0].username);
  EXPECT_EQ("pw1", config.iceServers[0].credential);
  EXPECT_EQ("stun:10.0.0.9:3478", config.iceServers[1].url);
  // The REST address is visible in two places, the server configuration and the option, and both
  // must agree with the address given to init.
  EXPECT_EQ(service.url(), engine->getOption(qorin::zmt::eo_rest_server_uri));

  // One authentication, then the server information with the derived token.
  ASSERT_EQ(1u, service.count("/rtc/auth/valid"));
  // client_info is base64 text around a JSON object, so the token can be compared only after both
  // layers are undone. The same token must then be the one the service issued last and the one the
  // engine holds now.
  std::vector<zmtserver::ConfRequest> infos = service.requests("/sdk/config/serverinfo");
  ASSERT_EQ(1u, infos.size());
  std::string decoded;
  ASSERT_TRUE(rtcbase::RtBase64::decode(infos[0].param("client_info"), &decoded));
  EXPECT_EQ(service.lastToken(), json(decoded)["access_tocken"].asString());
  EXPECT_EQ(service.lastToken(), token());
  EXPECT_EQ("SDK", infos[0].userAgent);
}

TEST_F(EngineTest, ServerInformationWithoutIceServersStillWorks) {
  ConfService::ServerInfo info;
  info.isCluster = false;
  service.setServerInfo(info);
  ASSERT_NO_FATAL_FAILURE(startEngine());
  EXPECT_TRUE(imp()->getServerConfig().iceServers.empty());
  EXPECT_FALSE(imp()->getServerConfig().isCluster);
}

// One engine goes through a full init and uninit for each case, and the answer is built by hand so
// that the type of is_cluster is under the test's control.
TEST_F(EngineTest, ClusterFlagReadsBooleansAndNumbers) {
  struct Case {
    const char* name;
    Json::Value flag;  // null: absent
    bool expected;
  };
  const Case cases[] = {{"number 1", Json::Value(1), true},      {"number 0", Json::Value(0), false},
                        {"true", Json::Value(true), true},       {"false", Json::Value(false), false},
                        {"absent", Json::Value(), false}};
  for (const Case& c : cases) {
    Json::Value info;
    info["ret"] = 0;
    info["room_server"]["uri"] = "10.0.0.7:8443";
    info["rest_uri"] = service.url();
    // A null flag leaves the member out of the answer instead of sending a JSON null, so the last
    // case covers a missing member.
    if (!c.flag.isNull()) info["is_cluster"] = c.flag;
    // The answer must be queued before startEngine, because init sends the request on its own and
    // would otherwise get the service's ordinary answer.
    service.queueAnswer("/sdk/config/serverinfo", ConfAnswer::json(info));
    listener.clear();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    EXPECT_EQ(c.expected, imp()->getServerConfig().isCluster) << c.name;
    // The address exists only in the queued answer, so this check proves that the flag was read
    // from that answer. That matters for the cases expecting false, which an unread answer could
    // also satisfy.
    EXPECT_EQ("10.0.0.7:8443", imp()->getServerConfig().roomServerUri) << c.name;
    EXPECT_EQ(0, engine->uninit());
  }
}

// One way an initialisation can fail: the answer queued at a path and the result the listener must
// then be given.
struct Refusal {
  const char* name;
  const char* path;
  ConfAnswer answer;
  int expected;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class EngineRefusalTest : public EngineTest, public ::testing::WithParamInterface<Refusal> {};

// A well-formed body whose ret is the failure itself. Such a code reaches the listener unchanged,
// 602 for 602, while a body that cannot be read becomes 1014.
Json::Value retAnswer(int ret) {
  Json::Value v;
  v["ret"] = ret;
  v["msg"] = "refused";
  return v;
}

// ret is 0 here, so the failure can come only from the member of the wrong type. A text in place
// of the room_server object, for example, must give 1014 although the service reported success.
Json::Value badServerInfo(const char* member, const Json::Value& value) {
  Json::Value v;
  v["ret"] = 0;
  v[member] = value;
  return v;
}

// The same body serves refusals at both steps. init itself still returns 0, because the arguments
// are good and the failure is found only when the service answers.
TEST_P(EngineRefusalTest, ReportsTheFailureOnceAndStaysNotWorking) {
  const Refusal& r = GetParam();
  service.queueAnswer(r.path, r.answer);
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }));
  // The wait ends at the first report; the drain then gives a second one the chance to arrive
  // before the total is checked.
  EXPECT_TRUE(drainMainThread());
  ASSERT_EQ(1u, listener.total());
  EXPECT_EQ(r.expected, listener.calls()[0].result);
  EXPECT_FALSE(engine->isWorking());
  EXPECT_TRUE(imp()->getServerConfig().roomServerUri.empty());
  // A refused authentication must end the road before the server information is requested. For the
  // other path that request is the one being refused, so its count is not checked.
  if (std::string(r.path) == "/rtc/auth/valid") {
    EXPECT_EQ(0u, service.count("/sdk/config/serverinfo"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EngineRefusalTest,
    ::testing::Values(
        Refusal{"AuthRet602", "/rtc/auth/valid", ConfAnswer::json(retAnswer(602)), 602},
        Refusal{"AuthHttp500", "/rtc/auth/valid", ConfAnswer::text(500, "oops"), 1014},
        Refusal{"AuthBrokenBody", "/rtc/auth/valid", ConfAnswer::text(200, "{\"ret\":0,", "application/json"), 1014},
        Refusal{"AuthRetAsText", "/rtc/auth/valid", ConfAnswer::text(200, "{\"ret\":\"0\"}", "application/json"),
                1014},
        Refusal{"InfoRet602", "/sdk/config/serverinfo", ConfAnswer::json(retAnswer(602)), 602},
        Refusal{"InfoHttp500", "/sdk/config/serverinfo", ConfAnswer::text(500, "oops"), 1014},
        Refusal{"InfoBrokenBody", "/sdk/config/serverinfo", ConfAnswer::text(200, "not json"), 1014},
        Refusal{"InfoWithoutRet", "/sdk/config/serverinfo", ConfAnswer::text(200, "{}", "application/json"), 1014},
        Refusal{"InfoRoomServerNotObject", "/sdk/config/serverinfo",
                ConfAnswer::json(badServerInfo("room_server", "10.0.0.1")), 1014},
        Refusal{"InfoIceServersNotArray", "/sdk/config/serverinfo",
                ConfAnswer::json(badServerInfo("ice_servers", 5)), 1014}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Value initialisation leaves the port at 0, which asks the kernel to pick a free one.
  // getsockname then writes the chosen port back into the same structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  // The port is stored in network byte order and is converted for use in a URL. 0 means that bind
  // or getsockname failed.
  return ok ? ntohs(a.sin_port) : 0;
}

// A service nobody answers at fails as every REST request does (1014, the
// cause in the log); an address that is no URL is refused at once.
TEST_F(EngineTest, AnUnreachableServiceIs1014AndAnAddressThatIsNoUrl1008) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(unusedPort());
  // The address is well formed, so init accepts it and returns 0; the refused connection is
  // reported later through the listener.
  ASSERT_EQ(0, engine->init(&listener, refused, kAccessKey, kSecretKey));
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }));
  EXPECT_EQ(1014, listener.calls("onInitResult")[0].result);
  EXPECT_FALSE(engine->isWorking());
  // The addresses fail in different ways: no scheme, a space in the host, a scheme that is not
  // accepted, and a port without a host. The answer comes from the call itself and not from the
  // listener.
  for (const char* address : {"not a url", "http://host name/", "ftp://127.0.0.1:9100", "http://:9100"}) {
    EXPECT_EQ(1008, engine->init(&listener, address, kAccessKey, kSecretKey)) << address;
  }
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(1u, listener.count("onInitResult")) << "a refused address is not reported";
}

// The listener hears two results in total, one for each init, and nothing about the teardown in
// between.
TEST_F(EngineTest, SecondInitOnAWorkingEngineTearsDownAndReportsOnceMore) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string first = token();
  // The second authentication waits, so the engine is seen between its inits.
  zmttest::HoldNextAuthentication(service, kSecretKey);
  ASSERT_EQ(0, initKeyRoad());
  // With the second authentication held, the engine cannot have started again yet, so this shows
  // that init stops the old session before it returns.
  EXPECT_FALSE(engine->isWorking());
  // The count includes the first init's authentication, so 2 means that the second request has
  // arrived and is being held. Releasing before that could find nothing to let go.
  ASSERT_TRUE(service.waitForRequests("/rtc/auth/valid", 2));
  service.releaseHeld();
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 2; }));
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(2u, listener.total());
  EXPECT_EQ(0, listener.calls()[1].result);
  EXPECT_TRUE(engine->isWorking());
  EXPECT_EQ(2u, service.count("/rtc/auth/valid"));
  // A changed token shows that the second init took the new answer and did not keep what the first
  // one had stored.
  EXPECT_NE(first, token());
}

// Argument checks must come before the teardown that an accepted init performs. If the order were
// swapped, the refused calls would stop the engine that is running here.
TEST_F(EngineTest, BadArgumentsAnswer1008AndLeaveAWorkingEngineWorking) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string url = service.url();
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  // The lambdas capture by reference and run inside this test, while url and the fixture are
  // alive. They cover the three roads; in the bad port case, 99999 is above the highest port
  // number, 65535.
  const std::vector<Case> cases = {
      {"key road, null listener", [&] { return engine->init(nullptr, url, kAccessKey, kSecretKey); }},
      {"key road, empty access key", [&] { return engine->init(&listener, url, "", kSecretKey); }},
      {"key road, empty secret key", [&] { return engine->init(&listener, url, kAccessKey, ""); }},
      {"key road, empty url", [&] { return engine->init(&listener, "", kAccessKey, kSecretKey); }},
      {"key road, scheme only", [&] { return engine->init(&listener, "http://", kAccessKey, kSecretKey); }},
      {"key road, port only", [&] { return engine->init(&listener, ":8080", kAccessKey, kSecretKey); }},
      {"key road, bad port", [&] { return engine->init(&listener, "http://h:99999", kAccessKey, kSecretKey); }},
      {"token road, null listener", [&] { return engine->init(nullptr, url, std::string("tok")); }},
      {"token road, empty token", [&] { return engine->init(&listener, url, std::string()); }},
      {"token road, bad url", [&] { return engine->init(&listener, "https://", std::string("tok")); }},
      {"partner road, empty url", [&] { return engine->initWithOEM(&listener, "", "partner"); }},
      {"partner road, empty name", [&] { return engine->initWithOEM(&listener, url, ""); }},
      {"partner road, bad url", [&] { return engine->initWithOEM(&listener, "http://", "partner"); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(1008, c.call()) << c.name;
    // Checked after each call, so the failure message names the case that stopped the engine.
    EXPECT_TRUE(engine->isWorking()) << c.name;
  }
  // The single request and the single report both belong to startEngine, so no refused call
  // reached the service or the listener.
  EXPECT_EQ(1u, service.count("/rtc/auth/valid"));
  EXPECT_EQ(1u, listener.total());
}

TEST_F(EngineTest, UninitDropsAQueuedInitResult) {
  ASSERT_EQ(0, initKeyRoad());
  // The result is posted to this thread, which is not pumped yet.
  ASSERT_TRUE(waitUnpumped([this] { return engine->isWorking(); }));
  // The engine may count as working slightly before its result is posted, so the queue is waited
  // for as well. Otherwise uninit could run with nothing queued and the test would prove nothing.
  ASSERT_TRUE(waitUnpumped([] { return RtThread::mainThread()->pendingCount() > 0; }));
  EXPECT_EQ(0, engine->uninit());
  EXPECT_FALSE(engine->isWorking());
  // Pumping now would deliver the old result if uninit had left it in the queue.
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(0u, listener.total());
  // uninit also empties the server information, so a later reader does not get the address of the
  // ended session.
  EXPECT_TRUE(imp()->getServerConfig().roomServerUri.empty());
  EXPECT_TRUE(imp()->getServerConfig().restUri.empty());
}

// An init made while the result of the one before still waits on the
// listener's thread supersedes that init: the listener hears one result, the
// second init's, and only once the engine works with it.
TEST_F(EngineTest, ASecondInitDropsTheFirstsQueuedResult) {
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(waitUnpumped([this] { return engine->isWorking(); }));
  ASSERT_TRUE(waitUnpumped([] { return RtThread::mainThread()->pendingCount() > 0; }));
  // The second authentication waits, so the engine is seen between its inits.
  zmttest::HoldNextAuthentication(service, kSecretKey);
  ASSERT_EQ(0, initKeyRoad());
  // The second init is known to be under way but unanswered, so a result delivered by the next
  // drain could belong only to the first init.
  ASSERT_TRUE(service.waitForRequests("/rtc/auth/valid", 2));
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(0u, listener.total()) << "the first init's result was taken for the second's";
  EXPECT_FALSE(engine->isWorking());
  service.releaseHeld();
  // The time limit is the longer one from the test helpers, because the held request has to finish
  // before the result can arrive.
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }, zmttest::kOutlastRequestMs));
  EXPECT_TRUE(engine->isWorking());
  EXPECT_TRUE(drainMainThread());
  ASSERT_EQ(1u, listener.total());
  // Together with the total of one, this 0 is the second init's result; the first was dropped
  // without being replaced by an error.
  EXPECT_EQ(0, listener.calls()[0].result);
}

// A program may end with uninit and then release, or with release alone
// (izmtengine.h): an ordinary end either way, so neither road warns. A
// second uninit answers 0 and says so at info.
TEST_F(EngineTest, UninitThenReleaseOrReleaseAloneLogNoWarning) {
  for (const bool uninitFirst : {true, false}) {
    SCOPED_TRACE(uninitFirst ? "uninit, uninit, release" : "release");
    listener.clear();
    ASSERT_NO_FATAL_FAILURE(startEngine());
    // The capture starts after the engine is up, so it holds the lines of the teardown and of
    // taking the next instance, but none from init.
    zmttest::LogCapture log;
    if (uninitFirst) {
      EXPECT_EQ(0, engine->uninit());
      EXPECT_EQ(0, engine->uninit());
      EXPECT_EQ(1, log.count("ZMTEngine is already uninitialized.", rtcbase::LS_INFO));
    }
    engine->release();
    // release ends the old instance, so the pointer is fetched again for the next round.
    engine = IZMTEngine::Instance();
    EXPECT_EQ(0, log.count("", rtcbase::LS_WARNING)) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(0, log.count("", rtcbase::LS_ERROR)) << ::testing::PrintToString(log.lines());
  }
}

// The options and the user are set to values that differ from a fresh engine's, so anything that
// survives release shows up below. The codec goes from h264 back to vp8, for example.
TEST_F(EngineTest, ReleaseThenInstanceGivesAFreshEngine) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  ASSERT_EQ(0, engine->setOption(qorin::zmt::eo_video_codec_priority, "h264"));
  ASSERT_EQ(0, engine->setOption(qorin::zmt::eo_mcu_params, "{\"ip_tag\":\"x\"}"));
  ASSERT_EQ(0, engine->setUserInfo(qorin::zmt::User("u1", "Ann")));
  engine->release();
  engine = IZMTEngine::Instance();
  EXPECT_FALSE(engine->isWorking());
  EXPECT_EQ("vp8", engine->getOption(qorin::zmt::eo_video_codec_priority));
  EXPECT_EQ("", engine->getOption(qorin::zmt::eo_mcu_params));
  EXPECT_EQ("", engine->getOption(qorin::zmt::eo_rest_server_uri));
  EXPECT_EQ("", engine->getUserInfo().userId);
  EXPECT_TRUE(imp()->getServerConfig().roomServerUri.empty());
  const std::string temp = engine->getTempDir();
  // back() on an empty string is undefined, so this check has to stop the test.
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ('/', temp.back());
  // The engine and the base library each answer for the temp directory, and a fresh engine must
  // leave the two in step.
  EXPECT_EQ(temp, rtcimp::RTCOption::Instance().getTempDir());
  // The fresh engine works again.
  listener.clear();
  ASSERT_NO_FATAL_FAILURE(startEngine());
}

// uninit is called while the server information request is open. The answer that arrives later
// belongs to an ended init and must neither report, nor start the engine, nor fill the
// configuration.
TEST_F(EngineTest, AnswerAfterUninitChangesNothing) {
  service.queueAnswer("/sdk/config/serverinfo", ConfAnswer::hang());
  ASSERT_EQ(0, initKeyRoad());
  // Waiting for the request makes sure that uninit interrupts the second step of the road and not
  // the authentication before it.
  ASSERT_TRUE(service.waitForRequests("/sdk/config/serverinfo", 1));
  EXPECT_EQ(0, engine->uninit());
  service.releaseHeld();
  // The late answer has to be sent before the drain, or the checks below would run too early to
  // notice its effects.
  ASSERT_TRUE(service.waitForAnswered("/sdk/config/serverinfo", 1));
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(0u, listener.total());
  EXPECT_FALSE(engine->isWorking());
  EXPECT_TRUE(imp()->getServerConfig().restUri.empty());
}

TEST_F(EngineTest, ReleaseWhileAnAnswerIsOutstanding) {
  service.queueAnswer("/sdk/config/serverinfo", ConfAnswer::hang());
  ASSERT_EQ(0, initKeyRoad());
  ASSERT_TRUE(service.waitForRequests("/sdk/config/serverinfo", 1));
  engine->release();
  // The pointer must not be used after release, and this test does not take a new instance, so
  // nothing is left to point at.
  engine = nullptr;
  service.releaseHeld();
  ASSERT_TRUE(service.waitForAnswered("/sdk/config/serverinfo", 1));
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(0u, listener.total());
}

TEST_F(EngineTest, TokenRefreshReauthenticatesEveryTenHoursWithoutTellingTheListener) {
  // The manual clock is installed before the engine starts, so that the refresh timer is armed on
  // test time and can be reached by advancing it.
  clock = std::make_unique<zmttest::ManualClockScope>();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string first = token();
  const std::vector<zmtserver::ConfRequest> auth1 = service.requests("/rtc/auth/valid");
  ASSERT_EQ(1u, auth1.size());

  // One millisecond short of the period nothing may happen; the single millisecond added further
  // down must then be enough to set off the refresh.
  clock->advanceMs(rtcimp::ZMTEngineImp::kTokenRefreshMs - 1);
  // The empty call gives the SDK thread a turn before the count is read, so a refresh that fell
  // due too early is noticed.
  RtThread::sdkThread()->Send([] { return 0; });
  EXPECT_EQ(1u, service.count("/rtc/auth/valid"));

  clock->advanceMs(1);
  ASSERT_TRUE(service.waitForRequests("/rtc/auth/valid", 2));
  // The request reaching the service does not mean that its answer has been stored, so the token
  // itself is waited for. It must be new and also equal to the last one issued.
  ASSERT_TRUE(zmttest::waitUntil([&] { return token() != first && token() == service.lastToken(); }));
  const std::vector<zmtserver::ConfRequest> auth = service.requests("/rtc/auth/valid");
  // The refresh signs in with the same access key and digest as init did, so the engine has to
  // keep what it needs for that until uninit.
  EXPECT_EQ(auth1[0].param("access_key"), auth[1].param("access_key"));
  EXPECT_EQ(auth1[0].param("digest"), auth[1].param("digest"));

  // The chain re-arms itself.
  clock->advanceMs(rtcimp::ZMTEngineImp::kTokenRefreshMs);
  ASSERT_TRUE(service.waitForRequests("/rtc/auth/valid", 3));
  EXPECT_TRUE(drainMainThread());
  // After two refreshes the only report is still the one from init, and the server information was
  // not requested again.
  EXPECT_EQ(1u, listener.total());
  EXPECT_EQ(1u, service.count("/sdk/config/serverinfo"));
  EXPECT_TRUE(engine->isWorking());
}

TEST_F(EngineTest, FailedRefreshKeepsTheOldToken) {
  clock = std::make_unique<zmttest::ManualClockScope>();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string first = token();
  // Queued after startEngine, so the refusal meets the refresh and not the first authentication.
  service.queueAnswer("/rtc/auth/valid", ConfAnswer::json(retAnswer(602)));
  zmttest::LogCapture log;
  clock->advanceMs(rtcimp::ZMTEngineImp::kTokenRefreshMs);
  ASSERT_TRUE(service.waitForAnswered("/rtc/auth/valid", 2));
  // A failed refresh changes neither the token nor the state and is not reported, so the log line
  // is the sign that the engine has finished handling the answer. Checking the token earlier could
  // pass too soon.
  ASSERT_TRUE(zmttest::waitUntil([&] { return log.contains("authentication Failed, onInitResult = 602"); }));
  EXPECT_EQ(first, token());
  EXPECT_TRUE(engine->isWorking());
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(1u, listener.total());
}

TEST_F(EngineTest, UninitStopsTheRefreshChain) {
  clock = std::make_unique<zmttest::ManualClockScope>();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  EXPECT_EQ(0, engine->uninit());
  zmttest::LogCapture log;
  // Two periods pass, enough for a timer left armed to fire. The log shows whether it ran and the
  // request count shows whether it reached the service.
  clock->advanceMs(rtcimp::ZMTEngineImp::kTokenRefreshMs * 2);
  RtThread::sdkThread()->Send([] { return 0; });
  EXPECT_EQ(0, log.count("UpdateTokenTimer"));
  EXPECT_EQ(1u, service.count("/rtc/auth/valid"));
}

// The application supplies the token and no secret key, so the engine has nothing to sign in with
// again. The authentication path must stay at zero requests even after two refresh periods.
TEST_F(EngineTest, TokenRoadUsesTheGivenTokenAndNeverRefreshes) {
  clock = std::make_unique<zmttest::ManualClockScope>();
  // The service must know the token before init, because the server information request already
  // carries it.
  service.addToken("app-token-1");
  zmttest::LogCapture log;
  ASSERT_EQ(0, engine->init(&listener, service.url(), std::string("app-token-1")));
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }));
  EXPECT_EQ(0, listener.calls()[0].result);
  EXPECT_TRUE(engine->isWorking());
  EXPECT_EQ(0u, service.count("/rtc/auth/valid"));
  std::string decoded;
  ASSERT_TRUE(rtcbase::RtBase64::decode(service.requests("/sdk/config/serverinfo")[0].param("client_info"), &decoded));
  EXPECT_EQ("app-token-1", json(decoded)["access_tocken"].asString());

  clock->advanceMs(rtcimp::ZMTEngineImp::kTokenRefreshMs * 2);
  RtThread::sdkThread()->Send([] { return 0; });
  EXPECT_EQ(0, log.count("UpdateTokenTimer"));
  EXPECT_EQ(0u, service.count("/rtc/auth/valid"));

  // setToken changes the token of every later request.
  EXPECT_EQ(1008, imp()->setToken(""));
  service.addToken("app-token-2");
  EXPECT_EQ(0, imp()->setToken("app-token-2"));
  unsigned int callId = 0;
  ASSERT_EQ(0, engine->getUsersCount(callId, "r1"));
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onGetUsersCount") >= 1; }));
  // This request carries the token as a parameter of its own, not inside client_info, so it is
  // read without decoding.
  EXPECT_EQ("app-token-2", service.requests("/rtc/room/get_user_number")[0].param("access_tocken"));
  // The service took the token (401 otherwise); it has no room server to
  // ask for the count here (503).
  EXPECT_EQ(503, listener.calls("onGetUsersCount")[0].result);
}

// init accepts a token it cannot judge and returns 0. The refusal comes with the server
// information request, the first one on this road to show the token to the service.
TEST_F(EngineTest, TokenRoadWithATokenTheServiceRefuses) {
  ASSERT_EQ(0, engine->init(&listener, service.url(), std::string("unknown-token")));
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 1; }));
  EXPECT_EQ(401, listener.calls()[0].result);
  EXPECT_FALSE(engine->isWorking());
}

// The environment belongs to the whole process, so the fixture saves the partner variable and puts
// it back. Its tests may then set or unset it freely.
class PartnerRoadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const char* old = std::getenv(rtcimp::ZMTEngineImp::kOemPartnerEnv);
    // The text is copied because the pointer from getenv may stop being valid once setenv changes
    // the variable.
    saved_ = old ? std::make_unique<std::string>(old) : nullptr;
  }
  void TearDown() override {
    // The base teardown runs first, so the variable keeps the test's value while the engine is
    // being taken down.
    EngineTest::TearDown();
    if (saved_) {
      setenv(rtcimp::ZMTEngineImp::kOemPartnerEnv, saved_->c_str(), 1);
    } else {
      unsetenv(rtcimp::ZMTEngineImp::kOemPartnerEnv);
    }
  }
  // Null means that the variable was not set at all, which is restored differently from a variable
  // that was set but empty.
  std::unique_ptr<std::string> saved_;
};

TEST_F(PartnerRoadTest, AcceptedNameWorksAtOnceWithoutTheService) {
  setenv(rtcimp::ZMTEngineImp::kOemPartnerEnv, "storage-partner", 1);
  // The result is the return value on this road, so a null listener is accepted here.
  EXPECT_EQ(0, engine->initWithOEM(nullptr, service.url(), "storage-partner"));
  EXPECT_TRUE(engine->isWorking());
  // The address given becomes the room server address itself, and the cluster flag is set without
  // asking a service. The REST address option and the token stay empty.
  EXPECT_EQ(service.url(), imp()->getServerConfig().roomServerUri);
  EXPECT_TRUE(imp()->getServerConfig().isCluster);
  EXPECT_EQ("", engine->getOption(qorin::zmt::eo_rest_server_uri));
  EXPECT_EQ("", token());
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(0u, listener.total());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(PartnerRoadTest, OtherNamesAre602AndLeaveTheEngineIdle) {
  struct Case {
    const char* env;  // null: unset
    const char* name;
  };
  // The name must match exactly, including case, and a variable that is empty or unset accepts no
  // name.
  const Case cases[] = {{"storage-partner", "other"}, {"storage-partner", "Storage-Partner"},
                        {"", "storage-partner"}, {nullptr, "storage-partner"}};
  for (const Case& c : cases) {
    // Each round begins with a working engine. A refused partner name therefore stops it, unlike
    // the bad arguments answered with 1008, which leave it running.
    ASSERT_NO_FATAL_FAILURE(startEngine());
    if (c.env) {
      setenv(rtcimp::ZMTEngineImp::kOemPartnerEnv, c.env, 1);
    } else {
      unsetenv(rtcimp::ZMTEngineImp::kOemPartnerEnv);
    }
    zmttest::LogCapture log;
    EXPECT_EQ(602, engine->initWithOEM(&listener, service.url(), c.name)) << c.name;
    EXPECT_FALSE(engine->isWorking()) << c.name;
    EXPECT_TRUE(log.contains(std::string(" no such oem partner. oemName = ") + c.name));
    listener.clear();
  }
}

// Init and uninit rewrite the server information, and the application may set
// the user and the temp directory, while rooms and services read them on
// their own threads: every reader gets a whole value (ThreadSanitizer reports
// the unlocked form).
TEST_F(PartnerRoadTest, ReadersOnOtherThreadsGetWholeValuesWhileInitAndUninitRewriteThem) {
  setenv(rtcimp::ZMTEngineImp::kOemPartnerEnv, "storage-partner", 1);
  // Longer than the in-place string buffer, so a torn copy shows.
  const std::string url = service.url() + "/" + std::string(64, 'u');
  const std::string dirs[] = {"/tmp/" + std::string(48, 'a') + "/", "/tmp/" + std::string(48, 'b') + "/"};
  qorin::zmt::User users[2];
  users[0].userId = std::string(40, '1');
  users[0].userName = "first";
  users[1].userId = std::string(40, '2');
  users[1].userName = "second";

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  auto reader = [&] {
    while (!stop.load()) {
      // The configuration is held in one local for both checks. Two separate calls could fall on
      // either side of a rewrite and count a mismatch that is not there.
      const rtcimp::McuConfig config = imp()->getServerConfig();
      // An empty address is allowed, as readers may look between uninit and the next init. The
      // directory and the user are not reset in the loop, so for them just the two known values
      // are good.
      if (!config.roomServerUri.empty() && config.roomServerUri != url) ++bad;
      const std::string dir = engine->getTempDir();
      if (dir != dirs[0] && dir != dirs[1]) ++bad;
      const qorin::zmt::User user = engine->getUserInfo();
      if (user.userId != users[0].userId && user.userId != users[1].userId) ++bad;
    }
  };
  // The directory and the user are given their first values before the readers start, because a
  // reader would count the defaults as bad.
  imp()->setTempDir(dirs[0]);
  ASSERT_EQ(0, engine->setUserInfo(users[0]));
  std::thread a(reader);
  std::thread b(reader);
  // The loop uses EXPECT and not ASSERT: an early return would destroy threads that are still
  // joinable, which ends the process. The index picks the directory and the user, so their values
  // alternate from round to round.
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(0, engine->initWithOEM(nullptr, url, "storage-partner"));
    imp()->setTempDir(dirs[i % 2]);
    EXPECT_EQ(0, engine->setUserInfo(users[i % 2]));
    EXPECT_EQ(0, engine->uninit());
  }
  stop = true;
  // Both readers are joined before the counter is checked, so no late mismatch is missed.
  a.join();
  b.join();
  EXPECT_EQ(0, bad.load());
}

// The injected microphone is process-wide: an init starts with it off, and
// the end of an init (uninit or release) leaves it off.
TEST_F(EngineTest, InitAndItsEndSwitchTheInjectedMicrophoneOff) {
  rtcimp::FakeAudioCapturer* mic = rtcimp::FakeAudioCapturer::Instance();
  ASSERT_EQ(0, mic->enable(true));
  ASSERT_NO_FATAL_FAILURE(startEngine());
  EXPECT_FALSE(mic->isEnabled());

  // Switched on again while the engine works, so the off state seen after uninit is the work of
  // uninit and not left over from init.
  ASSERT_EQ(0, mic->enable(true));
  EXPECT_EQ(0, engine->uninit());
  EXPECT_FALSE(mic->isEnabled());

  listener.clear();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  ASSERT_EQ(0, mic->enable(true));
  engine->release();
  engine = nullptr;
  EXPECT_FALSE(mic->isEnabled());
  // The microphone object outlives the engine, which is why it can still be read after release;
  // the test destroys it at the end.
  rtcimp::FakeAudioCapturer::Destroy(mic);
}

TEST_F(EngineTest, InitializeThreadMakesTheEngineReportOnItsOwnThreads) {
  // This has to come before init, so that the engine is already using its own threads when it
  // reports.
  EXPECT_EQ(0, rtcimp::InitializeThread(true, true));
  ASSERT_EQ(0, initKeyRoad());
  // The main thread is not pumped during the wait, so a report routed through it would never
  // arrive and the wait would fail.
  ASSERT_TRUE(waitUnpumped([this] { return listener.count("onInitResult") >= 1; }));
  EXPECT_EQ("zmtengine_signalthread", listener.calls()[0].threadName);
  EXPECT_EQ("zmtengine_workthread", RtThread::sdkThread()->name());
  EXPECT_EQ("zmtengine_workthread", imp()->workThread()->name());
}

// The test walks through sign-in, a refresh, a room request, the token road and teardown with one
// capture open, and collects the tokens used on the way for the search at the end.
TEST_F(EngineTest, NoLogLineHoldsTheSecretKeyOrAToken) {
  clock = std::make_unique<zmttest::ManualClockScope>();
  zmttest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(startEngine());
  std::vector<std::string> tokens = {token()};
  clock->advanceMs(rtcimp::ZMTEngineImp::kTokenRefreshMs);
  ASSERT_TRUE(service.waitForRequests("/rtc/auth/valid", 2));
  // The refreshed token is collected only once it has replaced the first; reading it earlier would
  // put the old token in the list twice.
  ASSERT_TRUE(zmttest::waitUntil([&] { return token() != tokens[0]; }));
  tokens.push_back(token());
  unsigned int callId = 0;
  ASSERT_EQ(0, engine->getUsersCount(callId, "room 1"));
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onGetUsersCount") >= 1; }));
  service.addToken("app-token-secret");
  ASSERT_EQ(0, engine->init(&listener, service.url(), std::string("app-token-secret")));
  ASSERT_TRUE(zmttest::waitUntil([this] { return listener.count("onInitResult") >= 2; }));
  tokens.push_back("app-token-secret");
  engine->uninit();

  const std::string digest = rtcimp::AuthRestFulClient::computeDigest(kSecretKey, kAccessKey);
  // A secret can reach a log line in the form in which it was sent, so the digest is also searched
  // for in its URL-encoded form. The tokens get the same treatment below, and their client_info
  // text as well.
  std::vector<std::string> secrets = {kSecretKey, digest, rtcbase::s_transform(digest, rtcbase::url_encode)};
  for (const std::string& t : tokens) {
    secrets.push_back(t);
    secrets.push_back(rtcbase::s_transform(t, rtcbase::url_encode));
    secrets.push_back(rtcimp::RestFulClient::buildClientInfo("access_tocken", t));
  }
  // An empty capture would pass the search without checking anything, so a reasonable number of
  // lines is required first.
  ASSERT_GT(log.lines().size(), 20u);
  for (const std::string& line : log.lines()) {
    for (const std::string& secret : secrets) EXPECT_EQ(std::string::npos, line.find(secret)) << line;
  }
}

}  // namespace
}  // namespace enginetest
