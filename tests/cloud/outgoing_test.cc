// The outgoing-user service against the conference service.
#include <functional>
#include <string>
#include <vector>

#include "cloudtest.h"

namespace outgoing_test {

namespace {

using cloudtest::CloudTest;
using cloudtest::ConfAnswer;
using cloudtest::ConfRequest;
using cloudtest::ConfService;
using cloudtest::IZMTOutgoing;
using cloudtest::OutgoingCall;
using cloudtest::User;

// These paths are also the keys by which the tests queue canned answers, wait for requests and
// look up what was sent.
constexpr const char* kCreate = "/zmt/api/outgoing/createOutgoingUser";
constexpr const char* kDestroy = "/zmt/api/outgoing/destroyOutgoingUser";
constexpr const char* kList = "/zmt/api/outgoing/getOutgoingUsers";

// The blanks, '=' and '&' are deliberate test values: sent without encoding, the user data would
// split and add a separate "wing" parameter to the query.
User sampleUser() {
  User u("dev 1", "Lobby camera");
  u.userData = "floor=2&wing=b";
  return u;
}

// Status 200 and the JSON content type are fixed here, so when a test expects a failure, the body
// alone is the cause.
ConfAnswer jsonText(const std::string& text) { return ConfAnswer::text(200, text, "application/json"); }

class OutgoingTest : public CloudTest {};

// Walks through the conditions for getting the service: no engine, an engine that has not been
// started, then a started one. Once the service exists, asking again with the same engine gives
// the same pointer, not a second object.
TEST_F(OutgoingTest, GetOutgoingNeedsAWorkingEngineAndReleaseEndsTheService) {
  zmttest::LogCapture log;
  IZMTOutgoing::release();  // none yet: nothing
  EXPECT_EQ(nullptr, IZMTOutgoing::getOutgoing(nullptr));
  EXPECT_EQ(nullptr, IZMTOutgoing::getOutgoing(engine));
  EXPECT_TRUE(log.contains("IZMTEngine not working."));
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  EXPECT_EQ(outgoing, IZMTOutgoing::getOutgoing(engine));
}

// Follows one create call through three views: the report to the listener, the raw request, and
// the user the service stored. The report repeats the room, user id and address that were passed
// in.
TEST_F(OutgoingTest, CreateSendsTheQueryAndReportsWhatWasSent) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  unsigned int callId = 0;
  ASSERT_EQ(0, outgoing->createOutgoingUser(callId, "room 1", sampleUser(), "sip:lobby@10.0.0.5", "admin",
                                            cloudtest::kPassword, "10.0.0.6"));
  // The id went in as 0, so the call had to fill in a number; the report must carry the same one.
  EXPECT_NE(0u, callId);
  const OutgoingCall call = outgoingAnswer();
  EXPECT_EQ("onCreateOutgoingUser", call.method);
  EXPECT_EQ(callId, call.callId);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("room 1", call.roomId);
  EXPECT_EQ("dev 1", call.userId);
  EXPECT_EQ("sip:lobby@10.0.0.5", call.userAddress);

  // The expected target below spells out the encoded password, with '!' as %21, while the later
  // checks use kPassword. Changing that constant means changing the literal as well.
  const ConfRequest r = sent(kCreate);
  EXPECT_EQ("GET", r.method);
  // Every value percent-encoded (RFC 3986 unreserved characters stay).
  EXPECT_EQ(std::string(kCreate) + "?accessToken=" + rtcimp::RestFulClient::urlEncode(token()) +
                "&roomId=room%201&userId=dev%201&userName=Lobby%20camera&userData=floor%3D2%26wing%3Db"
                "&userAddress=sip%3Alobby%4010.0.0.5&options=%7B%22login_name%22%3A%22admin%22%2C"
                "%22login_password%22%3A%22Pa55-word%21%22%2C%22assist_address%22%3A%2210.0.0.6%22%7D",
            r.target);
  // Compares the order of the parameters as well as their presence. The checks after it read the
  // decoded values, so "Lobby%20camera" has to come back as "Lobby camera".
  EXPECT_EQ((std::vector<std::string>{"accessToken", "roomId", "userId", "userName", "userData", "userAddress",
                                      "options"}),
            queryKeys(r));
  EXPECT_EQ(token(), r.param("accessToken"));
  EXPECT_EQ("room 1", r.param("roomId"));
  EXPECT_EQ("dev 1", r.param("userId"));
  EXPECT_EQ("Lobby camera", r.param("userName"));
  EXPECT_EQ("floor=2&wing=b", r.param("userData"));
  EXPECT_EQ("sip:lobby@10.0.0.5", r.param("userAddress"));
  EXPECT_EQ(std::string("{\"login_name\":\"admin\",\"login_password\":\"") + cloudtest::kPassword +
                "\",\"assist_address\":\"10.0.0.6\"}",
            r.param("options"));

  std::vector<ConfService::OutgoingUser> stored = service.outgoingUsers("room 1");
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("admin", stored[0].loginName);
  EXPECT_EQ(cloudtest::kPassword, stored[0].loginPassword);
  EXPECT_EQ("10.0.0.6", stored[0].assistAddress);
}

// Calls the function that builds the options text directly, with no engine started. The text is
// compared byte by byte, so member order and the absence of blanks count too.
TEST_F(OutgoingTest, OptionsValue) {
  struct Case {
    const char* name;
    std::string loginName;
    std::string password;
    std::string assist;
    std::string options;
  };
  // The empty fields are treated differently: an empty password stays as an empty member, an empty
  // assist address is left out, and an empty login name makes the whole value empty even when a
  // password and an assist address are given.
  const Case cases[] = {
      {"two members", "admin", "pw", "", R"({"login_name":"admin","login_password":"pw"})"},
      {"three members", "admin", "pw", "10.1.1.1",
       R"({"login_name":"admin","login_password":"pw","assist_address":"10.1.1.1"})"},
      {"empty password kept", "admin", "", "", R"({"login_name":"admin","login_password":""})"},
      {"no login name", "", "pw", "10.1.1.1", ""},
      {"quotes and backslashes escaped", "a\"b", "c\\d", "e\nf",
       R"({"login_name":"a\"b","login_password":"c\\d","assist_address":"e\nf"})"},
      {"UTF-8 kept", "J\xc3\xbcrgen", "pw", "", "{\"login_name\":\"J\xc3\xbcrgen\",\"login_password\":\"pw\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.options, rtcimp::OutgoingOptions(c.loginName, c.password, c.assist)) << c.name;
  }
  // No 255-character cut.
  const std::string longName(400, 'n');
  EXPECT_EQ(R"({"login_name":")" + longName + R"(","login_password":"pw"})",
            rtcimp::OutgoingOptions(longName, "pw", ""));
}

// Sends a login name with a quote and a backslash, and a password of the same kind, through the
// JSON options and the query encoding. Both must come back unchanged from the service, which shows
// that the two layers of escaping are undone in the right order.
TEST_F(OutgoingTest, HostileLoginTextsArriveAsTextAndInjectNothing) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  const std::string hostileName = "ad\"min\\";
  unsigned int callId = 0;
  ASSERT_EQ(0, outgoing->createOutgoingUser(callId, "r1", sampleUser(), "addr", hostileName,
                                            cloudtest::kHostilePassword, ""));
  EXPECT_EQ(0, outgoingAnswer().result);  // the service read the options as one JSON object
  std::vector<ConfService::OutgoingUser> stored = service.outgoingUsers("r1");
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ(hostileName, stored[0].loginName);
  EXPECT_EQ(cloudtest::kHostilePassword, stored[0].loginPassword);
  EXPECT_EQ("", stored[0].assistAddress);
  Json::Value options;
  ASSERT_TRUE(rtcimp::parseJsonObject(stored[0].options, &options));
  EXPECT_FALSE(options.isMember("assist_address"));
  // Exactly two members, login name and password: the empty assist address is left out, and a
  // third member would mean that part of a text was read as JSON structure.
  EXPECT_EQ(2u, options.size());

  // An empty login name sends an empty value, which the service takes.
  ASSERT_EQ(0, outgoing->createOutgoingUser(callId, "r2", sampleUser(), "addr", "", "pw", "assist"));
  EXPECT_EQ(0, outgoingAnswer(2).result);
  // The 2 counts requests on this path, while the 2 given to outgoingAnswer counts answers of any
  // operation. They agree here because the test has made two create calls and nothing else.
  const ConfRequest r = sent(kCreate, 2);
  EXPECT_TRUE(r.hasParam("options"));
  EXPECT_EQ("", r.param("options"));
  EXPECT_EQ("options", queryKeys(r).back());
}

// Separates the arguments refused locally with 1008 from the empty ones that are passed on. Create
// needs a room id, a user id and an address; destroy needs the room id and the user id.
TEST_F(OutgoingTest, ArgumentsAndWhatIsSentAnyway) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  unsigned int callId = 0;
  User noId = sampleUser();
  noId.userId.clear();
  EXPECT_EQ(1008, outgoing->createOutgoingUser(callId, "r1", sampleUser(), "", "", "", ""));
  EXPECT_EQ(1008, outgoing->createOutgoingUser(callId, "", sampleUser(), "addr", "", "", ""));
  EXPECT_EQ(1008, outgoing->createOutgoingUser(callId, "r1", noId, "addr", "", "", ""));
  EXPECT_EQ(1008, outgoing->destoryOutgoingUser(callId, "", "dev 1", "addr"));
  EXPECT_EQ(1008, outgoing->destoryOutgoingUser(callId, "r1", "", "addr"));
  // The same variable went through all five refused calls, so it being 0 still shows that no
  // number is handed out before the arguments are checked.
  EXPECT_EQ(0u, callId);
  EXPECT_EQ(0u, cloudRequests());

  // destroy without a user address, and a list without a room id, are sent.
  ConfService::OutgoingUser stored;
  // Put straight into the service, so destroy has something to remove without a create request
  // first. Its address is "addr" while the destroy call passes an empty one, and the result is
  // still 0.
  stored.roomId = "r1";
  stored.userId = "dev 1";
  stored.userAddress = "addr";
  service.addOutgoingUser(stored);
  ASSERT_EQ(0, outgoing->destoryOutgoingUser(callId, "r1", "dev 1", ""));
  OutgoingCall call = outgoingAnswer(1);
  EXPECT_EQ("onDestoryOutgoingUser", call.method);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("r1", call.roomId);
  EXPECT_EQ("dev 1", call.userId);
  EXPECT_EQ("", call.userAddress);
  // The empty address is still sent as a parameter, not left out of the query.
  EXPECT_EQ((std::vector<std::string>{"accessToken", "roomId", "userId", "userAddress"}), queryKeys(sent(kDestroy)));
  EXPECT_TRUE(service.outgoingUsers("").empty());

  ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, ""));
  call = outgoingAnswer(2);
  EXPECT_EQ(0, call.result);
  EXPECT_TRUE(call.users.empty());
  const ConfRequest list = sent(kList);
  EXPECT_TRUE(list.hasParam("roomId"));
  EXPECT_EQ("", list.param("roomId"));
  EXPECT_EQ(token(), list.param("accessToken"));
}

// Runs each operation twice, first with a call id of 0, which must be replaced, then with 4242,
// which must be kept. The counter n runs over the answers of the whole test, so the three
// operations use answers 1 and 2, 3 and 4, 5 and 6.
TEST_F(OutgoingTest, CallIdsOfEveryOperation) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  std::vector<std::function<int(unsigned int&)>> ops = {
      [this](unsigned int& id) { return outgoing->createOutgoingUser(id, "r", sampleUser(), "a", "", "", ""); },
      [this](unsigned int& id) { return outgoing->destoryOutgoingUser(id, "r", "dev 1", "a"); },
      [this](unsigned int& id) { return outgoing->getOutgoingUsers(id, "r"); },
  };
  size_t n = 0;
  for (auto& op : ops) {
    unsigned int callId = 0;
    // Takes a number from the shared counter to predict the next one: if this returns 41, the
    // operation must use 42. Nothing else may draw a call id between this line and the operation.
    const unsigned int next = rtcimp::RestFulClient::generateCallId() + 1;
    ASSERT_EQ(0, op(callId));
    EXPECT_EQ(next, callId);
    EXPECT_EQ(callId, outgoingAnswer(++n).callId);
    unsigned int given = 4242;
    ASSERT_EQ(0, op(given));
    EXPECT_EQ(4242u, given);
    EXPECT_EQ(4242u, outgoingAnswer(++n).callId);
  }
}

// Asks for the users with an empty room id, which brings back users of both rooms in the order
// they were added.
TEST_F(OutgoingTest, AListOfTwoRoomsReportsTheSecondsRoom) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  for (const char* room : {"room-a", "room-b"}) {
    ConfService::OutgoingUser u;
    u.roomId = room;
    u.userId = std::string("dev-") + room;
    u.userName = std::string("name-") + room;
    u.userAddress = std::string("sip:") + room;
    service.addOutgoingUser(u);
  }
  unsigned int callId = 0;
  ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, ""));
  const OutgoingCall call = outgoingAnswer();
  EXPECT_EQ(0, call.result);
  // The report has room for one room id while the list covers two rooms; the value is that of the
  // second user, "room-b", not of the first.
  EXPECT_EQ("room-b", call.roomId);
  ASSERT_EQ(2u, call.users.size());
  EXPECT_EQ("dev-room-a", call.users[0].userId);
  EXPECT_EQ("name-room-a", call.users[0].userName);
  // The address stored in the service arrives in the userData member of the reported User.
  EXPECT_EQ("sip:room-a", call.users[0].userData);
  EXPECT_EQ("dev-room-b", call.users[1].userId);
  EXPECT_EQ("sip:room-b", call.users[1].userData);
}

// Feeds the client answers it has to reject. A failed list is reported with an empty room id and
// no users, although "r" was asked for; a failed create still reports the room, user and address
// it was given.
TEST_F(OutgoingTest, AnswersThatCannotBeReadAre1014WithTheFailureValues) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  struct Bad {
    ConfAnswer answer;
    bool listOnly;  // only the list reads "data"
  };
  // Each row breaks one thing: the HTTP status, the JSON itself, a missing result, a result that
  // is text, a user id that is a number, items that are not an array, and data that is not an
  // object. The first row's body alone would have meant success.
  const Bad bad[] = {
      {ConfAnswer::text(500, R"({"result":0})", "application/json"), false},
      {jsonText("not json"), false},
      {jsonText("{}"), false},
      {jsonText(R"({"result":"0"})"), false},
      {jsonText(R"({"result":0,"data":{"items":[{"room_id":"r","user_id":5}]}})"), true},
      {jsonText(R"({"result":0,"data":{"items":{}}})"), true},
      {jsonText(R"({"result":0,"data":[]})"), true},
  };
  size_t n = 0;
  for (const Bad& b : bad) {
    const ConfAnswer& answer = b.answer;
    service.queueAnswer(kList, answer);
    unsigned int callId = 0;
    ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, "r"));
    OutgoingCall call = outgoingAnswer(++n);
    EXPECT_EQ(1014, call.result) << answer.body;
    EXPECT_EQ("", call.roomId);
    EXPECT_TRUE(call.users.empty());
    // The remaining bodies carry a valid result of 0, so a create would succeed on them and the
    // 1014 expected below would not come.
    if (b.listOnly) continue;

    service.queueAnswer(kCreate, answer);
    ASSERT_EQ(0, outgoing->createOutgoingUser(callId, "r", sampleUser(), "addr", "", "", ""));
    call = outgoingAnswer(++n);
    EXPECT_EQ(1014, call.result) << answer.body;
    EXPECT_EQ("r", call.roomId);
    EXPECT_EQ("dev 1", call.userId);
    EXPECT_EQ("addr", call.userAddress);
  }
  // A readable answer with a non-zero result is a refusal by the service: its own code, 404,
  // reaches the listener instead of 1014.
  service.queueAnswer(kDestroy, ConfAnswer::json(ConfAnswer::resultBody(404, "no such user")));
  unsigned int callId = 0;
  ASSERT_EQ(0, outgoing->destoryOutgoingUser(callId, "r", "ghost", "addr"));
  const OutgoingCall refused = outgoingAnswer(++n);
  EXPECT_EQ(404, refused.result);
  EXPECT_EQ("ghost", refused.userId);
  // Seven lists, four creates and one destroy make 12 answers in all. None of those requests may
  // still be held by the service object.
  EXPECT_EQ(0u, static_cast<rtcimp::ZMTOutgoingImp*>(outgoing)->liveRequestCount());
}

// Two different ways to get 1015: an engine whose status is no longer working, and a service
// object that could not be bound to an address when it was made. In both cases nothing is sent and
// the call id stays 0.
TEST_F(OutgoingTest, NotWorkingAndUnboundGive1015) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_initing);
  unsigned int callId = 0;
  EXPECT_EQ(1015, outgoing->createOutgoingUser(callId, "r", sampleUser(), "a", "", "", ""));
  EXPECT_EQ(1015, outgoing->destoryOutgoingUser(callId, "r", "u", "a"));
  EXPECT_EQ(1015, outgoing->getOutgoingUsers(callId, "r"));
  EXPECT_EQ(0u, callId);
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_working);
  IZMTOutgoing::release();

  // The engine still starts with this server information, but setting up the service fails with
  // 1008. getOutgoing returns an object all the same, so a caller sees the failure only when it
  // uses one of the operations.
  ConfService::ServerInfo info;
  info.restUriIsSelf = false;
  info.restUri = "";
  service.setServerInfo(info);
  listener.clear();
  engine->uninit();
  zmttest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(startCloud());
  outgoing = IZMTOutgoing::getOutgoing(engine);
  ASSERT_NE(nullptr, outgoing);
  EXPECT_TRUE(log.contains("It's a invalid IZMTOutgoing object. initImp failed. ret=1008"));
  EXPECT_EQ(1015, outgoing->createOutgoingUser(callId, "r", sampleUser(), "a", "", "", ""));
  EXPECT_EQ(1015, outgoing->destoryOutgoingUser(callId, "r", "u", "a"));
  EXPECT_EQ(1015, outgoing->getOutgoingUsers(callId, "r"));
  EXPECT_EQ(0u, cloudRequests());
}

// Unlike the recording service's, outgoing answers are reported after the
// engine stopped working, while a listener is set.
TEST_F(OutgoingTest, AnAnswerAfterTheEngineStoppedWorkingIsStillReported) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  service.queueAnswer(kList, ConfAnswer::hang());
  unsigned int callId = 0;
  ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, "r"));
  // The request must have reached the service before the status changes; otherwise the test would
  // not show an answer arriving after the change.
  ASSERT_TRUE(service.waitForRequests(kList, 1));
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_initing);
  service.releaseHeld();
  const OutgoingCall late = outgoingAnswer();
  EXPECT_EQ(1014, late.result);  // the held answer is a 503
  EXPECT_EQ(callId, late.callId);
  cloudtest::EngineStatus::set(engine, rtcimp::RestFulClient::Status_working);
}

// The first half sends a request with no listener set and expects silence. The second half lets a
// report reach the main thread's queue and then takes the listener away before the queue runs.
TEST_F(OutgoingTest, WithoutAListenerNothingIsReportedAndANullListenerDropsQueuedReports) {
  ASSERT_NO_FATAL_FAILURE(startCloud());
  outgoing = IZMTOutgoing::getOutgoing(engine);
  ASSERT_NE(nullptr, outgoing);
  unsigned int callId = 0;
  {
    cloudtest::WorkThreadBlock block;  // a call that went to the work thread could not return
    ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, "r"));
    ASSERT_TRUE(service.waitForAnswered(kList, 1));
  }
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, outgoingListener.total());

  ASSERT_EQ(0, outgoing->setListener(&outgoingListener));
  ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, "r"));
  ASSERT_TRUE(service.waitForAnswered(kList, 2));
  auto* imp = static_cast<rtcimp::ZMTOutgoingImp*>(outgoing);
  // These two waits must leave the main thread's queue alone. The first sees the request finished,
  // the second sees work waiting in the queue. Were the queue run here, the report would be
  // delivered before the listener is dropped.
  ASSERT_TRUE(enginetest::waitUnpumped([imp] { return imp->liveRequestCount() == 0; }));
  ASSERT_TRUE(enginetest::waitUnpumped([] { return rtcbase::RtThread::mainThread()->pendingCount() > 0; }));
  EXPECT_EQ(0, outgoing->setListener(nullptr));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, outgoingListener.total());
}

// Releases the service while one request of each kind is held open, then lets the answers go. They
// must not reach the listener, although it still exists.
TEST_F(OutgoingTest, ReleaseWhileTheServiceHoldsAnswers) {
  ASSERT_NO_FATAL_FAILURE(startOutgoing());
  for (const char* path : {kCreate, kDestroy, kList}) service.queueAnswer(path, ConfAnswer::hang());
  unsigned int callId = 0;
  ASSERT_EQ(0, outgoing->createOutgoingUser(callId, "r", sampleUser(), "a", "n", cloudtest::kPassword, ""));
  ASSERT_EQ(0, outgoing->destoryOutgoingUser(callId, "r", "u", "a"));
  ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, "r"));
  for (const char* path : {kCreate, kDestroy, kList}) ASSERT_TRUE(service.waitForRequests(path, 1)) << path;
  IZMTOutgoing::release();
  outgoing = nullptr;
  service.releaseHeld();
  // Waiting until the answers have gone out gives the zero count below its meaning: it is not zero
  // merely because nothing was sent yet.
  for (const char* path : {kCreate, kDestroy, kList}) ASSERT_TRUE(service.waitForAnswered(path, 1)) << path;
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, outgoingListener.total());

  // A service obtained after the release starts without the old listener, so it has to be set
  // again before an answer can be reported.
  outgoing = IZMTOutgoing::getOutgoing(engine);
  ASSERT_NE(nullptr, outgoing);
  ASSERT_EQ(0, outgoing->setListener(&outgoingListener));
  ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, "r"));
  EXPECT_EQ(0, outgoingAnswer().result);
}

// Repeats the release ten times with five requests under way, so that it falls at varying points
// of their handling. The listener's count is not reset between rounds, so a single late report
// fails the test.
TEST_F(OutgoingTest, ReleaseRacingAnswers) {
  zmttest::Watchdog watchdog(60, "release racing answers");
  ASSERT_NO_FATAL_FAILURE(startCloud());
  for (int round = 0; round < 10; ++round) {
    outgoing = IZMTOutgoing::getOutgoing(engine);
    ASSERT_NE(nullptr, outgoing);
    ASSERT_EQ(0, outgoing->setListener(&outgoingListener));
    for (int i = 0; i < 5; ++i) {
      unsigned int callId = 0;
      ASSERT_EQ(0, outgoing->getOutgoingUsers(callId, "r"));
    }
    // Earlier rounds sent at most round * 5 requests, so one more must belong to this round. In
    // round 3, for instance, 15 are older and the wait is for 16.
    ASSERT_TRUE(service.waitForRequests(kList, static_cast<size_t>(round * 5 + 1)));
    IZMTOutgoing::release();
    outgoing = nullptr;
    EXPECT_TRUE(zmttest::drainMainThread());
    EXPECT_EQ(0u, outgoingListener.total());
  }
}

}  // namespace
}  // namespace outgoing_test
