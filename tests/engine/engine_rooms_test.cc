// Room scheduling and lookup over REST, in listener and callback forms, and
// the cluster room-server lookup.
#include <atomic>
#include <string>
#include <vector>

#include "enginetest.h"
#include "recorder.h"

namespace enginetest {
namespace {

using qorin::zmt::RoomInfo;
using rtcbase::RtThread;
using zmtserver::ConfAnswer;
using zmtserver::ConfService;

// What the callback forms delivered.
struct CallbackCall {
  // One record serves both callback forms: onRoomInfoCallback fills info and leaves roomId empty,
  // onScheduleCallback does the reverse, so a test must read the field that belongs to the form it
  // called.
  unsigned int callId = 0;
  int result = 0;
  RoomInfo info;
  std::string roomId;
  std::thread::id thread;
};

// The callback forms take plain function pointers, so their recorder is global.
zmttest::Recorder<CallbackCall> g_callbacks;

// The thread id is taken here, inside the call, because the recorder is read later from the test's
// thread. The info is copied whole into the record.
void onRoomInfoCallback(unsigned int callId, int result, const RoomInfo& info) {
  CallbackCall c;
  c.callId = callId;
  c.result = result;
  c.info = info;
  c.thread = std::this_thread::get_id();
  g_callbacks.add(c);
}

// The new room's id goes into CallbackCall::roomId; info.roomId stays empty for a scheduling call.
void onScheduleCallback(unsigned int callId, int result, const std::string& roomId) {
  CallbackCall c;
  c.callId = callId;
  c.result = result;
  c.roomId = roomId;
  c.thread = std::this_thread::get_id();
  g_callbacks.add(c);
}

// Returns a snapshot by value, so a test that waits for more calls has to fetch it again. As the
// recorder is global, the waiting lambdas need no captures.
std::vector<CallbackCall> callbackCalls() { return g_callbacks.all(); }

// Adds to the engine fixture the reset of the global callback recorder, a shorthand for waiting on
// the listener, and a filled room record to serve lookups from.
class RoomRestTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The recorder outlives each test. With an earlier test's calls left in it, a wait such as
    // size() >= 1 would end at once and index 0 would be the wrong call.
    g_callbacks.clear();
  }

  // n counts the calls of this one method from 1, including those already waited for: after a
  // first onRoomInfo, the next is waitFor("onRoomInfo", 2).
  EngineListener::Call waitFor(const std::string& method, size_t n = 1) { return listener.waitCall(n, method); }

  // The three maxima differ (30, 8, 9), so a lookup that swapped two of them would show. Mode 2
  // stands for MCU without free mode, and the times span 4600 - 1000 = 3600.
  ConfService::RoomRecord sampleRoom(const std::string& roomId) {
    ConfService::RoomRecord room;
    room.roomId = roomId;
    room.topic = "Weekly & sync";
    room.appRoomId = "app room 7";
    room.ownerId = "owner1";
    room.hostId = "host1";
    room.hostPassword = "hostpw";
    room.maxAttendee = 30;
    room.maxAudio = 8;
    room.maxVideo = 9;
    room.roomMode = 2;
    room.startTime = 1000;
    room.endTime = 4600;
    return room;
  }
};

TEST_F(RoomRestTest, ScheduleRoomSendsTheRoomInfo) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  RoomInfo info;
  // The texts here and below hold &, = and spaces, which have a meaning in a query string. They
  // compare equal at the service only if each was escaped on the way.
  info.roomName = "Weekly & sync";
  info.appRoomId = "app&id 1";
  info.password = "p w";
  info.ownerId = "owner 1";
  info.hostId = "host&1";
  info.hostPassword = "h=p";
  info.startTime = 1000;
  info.duration = 3600;
  info.maxAudio = 5;
  info.maxVideo = 6;
  info.maxAttendee = 7;
  // Two calls set two independent choices, MCU and free. The second must not undo the first:
  // together they give room_mode 1 below, while free without MCU would give 3.
  info.setModeBits(qorin::zmt::rm_mcu);
  info.setModeBits(qorin::zmt::rm_free);
  unsigned int callId = 0;
  // callId goes in as 0, which asks the engine to pick one; the chosen id comes back through the
  // reference and again in the listener call.
  ASSERT_EQ(0, engine->scheduleRoom(callId, info));
  EXPECT_NE(0u, callId);
  EngineListener::Call call = waitFor("onScheduleRoom");
  EXPECT_EQ(callId, call.callId);
  EXPECT_EQ(0, call.result);
  // The listener form answers on the test's own thread, unlike the callback forms, whose answers
  // come on another thread.
  EXPECT_EQ(std::this_thread::get_id(), call.thread);

  std::vector<zmtserver::ConfRequest> sent = service.requests("/rtc/room/create");
  ASSERT_EQ(1u, sent.size());
  const zmtserver::ConfRequest& r = sent[0];
  EXPECT_EQ("GET", r.method);
  // This request spells its token parameter access_tocken, while the cluster lookup's request uses
  // access_token. The name is part of what goes over the wire, so the two are not interchangeable.
  EXPECT_EQ(token(), r.param("access_tocken"));
  EXPECT_EQ("Weekly & sync", r.param("topic"));
  EXPECT_EQ("app&id 1", r.param("room_extend_id"));
  EXPECT_EQ("p w", r.param("password"));
  EXPECT_EQ("owner 1", r.param("owner_id"));
  EXPECT_EQ("host&1", r.param("host_id"));
  EXPECT_EQ("h=p", r.param("host_password"));
  EXPECT_EQ("1000", r.param("start_time"));
  // RoomInfo carries a start and a duration, the request a start and an end: 1000 + 3600 = 4600.
  EXPECT_EQ("4600", r.param("end_time"));
  EXPECT_EQ("1", r.param("room_mode"));
  EXPECT_EQ("5", r.param("max_audio"));
  EXPECT_EQ("6", r.param("max_video"));
  EXPECT_EQ("7", r.param("attendee_max"));

  ConfService::RoomRecord stored;
  // The id handed to the listener must be one the service knows, which shows it came from the
  // service's answer to the create request.
  ASSERT_TRUE(service.findRoom(call.roomId, &stored));
  EXPECT_EQ("app&id 1", stored.appRoomId);
}

TEST_F(RoomRestTest, RoomModeNumbers) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  struct Case {
    bool mcu;
    bool free;
    const char* number;
  };
  // The number combines both choices: MCU gives 1 or 2, P2P gives 3 or 4, and within each pair the
  // free mode takes the lower number and the host mode the higher.
  const Case cases[] = {{true, true, "1"}, {true, false, "2"}, {false, true, "3"}, {false, false, "4"}};
  size_t n = 0;
  for (const Case& c : cases) {
    RoomInfo info;
    info.appRoomId = "app";
    info.setModeBits(c.mcu ? qorin::zmt::rm_mcu : qorin::zmt::rm_p2p);
    info.setModeBits(c.free ? qorin::zmt::rm_free : qorin::zmt::rm_host);
    unsigned int callId = 0;
    ASSERT_EQ(0, engine->scheduleRoom(callId, info));
    // The wait comes before the request list is read, so entry n - 1 exists by then. n runs on
    // through the loop because neither the listener's records nor the service's are cleared
    // between cases.
    waitFor("onScheduleRoom", ++n);
    EXPECT_EQ(c.number, service.requests("/rtc/room/create")[n - 1].param("room_mode"));
  }
}

TEST_F(RoomRestTest, LookupsMapTheAnswerIntoRoomInfo) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  // The room id itself holds & and a space, so the lookup finds the room only if the id survives
  // the query string.
  service.addRoom(sampleRoom("r&1 x"));
  unsigned int byId = 0;
  ASSERT_EQ(0, engine->getRoomByRoomId(byId, "r&1 x"));
  EngineListener::Call call = waitFor("onRoomInfo");
  EXPECT_EQ("r&1 x", service.requests("/rtc/room/get")[0].param("room_id"));
  EXPECT_EQ(byId, call.callId);
  ASSERT_EQ(0, call.result);
  const RoomInfo& info = call.info;
  EXPECT_EQ("r&1 x", info.roomId);
  // The service's single topic fills both roomName and topic.
  EXPECT_EQ("Weekly & sync", info.roomName);
  EXPECT_EQ("Weekly & sync", info.topic);
  EXPECT_EQ("app room 7", info.appRoomId);
  EXPECT_EQ("owner1", info.ownerId);
  EXPECT_EQ("host1", info.hostId);
  EXPECT_EQ("hostpw", info.hostPassword);
  EXPECT_EQ(30, info.maxAttendee);
  EXPECT_EQ(8, info.maxAudio);
  EXPECT_EQ(9, info.maxVideo);
  // The record's mode 2 is mapped back into the two mode bits: MCU set, free not set. This is the
  // reverse of the table in RoomModeNumbers.
  EXPECT_TRUE(info.isMcu());
  EXPECT_FALSE(info.isFreeMode());
  // The record's times, 1000 and 4600, do not show up in a looked-up RoomInfo; start and duration
  // keep 0.
  EXPECT_EQ(0, info.startTime);
  EXPECT_EQ(0, info.duration);
  EXPECT_EQ("", info.password);

  unsigned int byApp = 0;
  ASSERT_EQ(0, engine->getRoomByAppRoomId(byApp, "app room 7"));
  call = waitFor("onRoomInfo", 2);
  EXPECT_EQ("app room 7", service.requests("/rtc/room/get_by_room_extend_id")[0].param("room_extend_id"));
  EXPECT_EQ(byApp, call.callId);
  EXPECT_EQ(0, call.result);
  EXPECT_EQ("r&1 x", call.info.roomId);
}

TEST_F(RoomRestTest, CallIdZeroTakesTheNextCounterValue) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  // Drawing an id here uses one up, so the engine's next draw must be exactly one higher, as long
  // as nothing else draws in between.
  const unsigned int before = rtcimp::RestFulClient::generateCallId();
  unsigned int callId = 0;
  ASSERT_EQ(0, engine->getRoomByRoomId(callId, "nosuchroom"));
  EXPECT_EQ(before + 1, callId);
  EngineListener::Call call = waitFor("onRoomInfo");
  EXPECT_EQ(callId, call.callId);
  // An unknown room is no failure of the call itself, which returned 0; the 404 arrives later
  // through the listener, with an empty RoomInfo.
  EXPECT_EQ(404, call.result);
  EXPECT_EQ("", call.info.roomId);

  // A nonzero id is the caller's own choice: it is used unchanged and comes back with the answer.
  unsigned int given = 777;
  ASSERT_EQ(0, engine->getRoomByRoomId(given, "nosuchroom"));
  EXPECT_EQ(777u, given);
  EXPECT_EQ(777u, waitFor("onRoomInfo", 2).callId);
}

TEST_F(RoomRestTest, CancelAndUserCount) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  service.addRoom(sampleRoom("r1"));
  // The service's answer for a room server that has 70000 members in r1.
  Json::Value full;
  full["ret"] = 0;
  Json::Value entry;
  entry["room_id"] = "r1";
  // 70000 does not fit 16 bits: a count cut to that width would arrive as 70000 - 65536 = 4464.
  entry["user_count"] = 70000;
  full["user_count_list"].append(entry);
  service.queueAnswer("/rtc/room/get_user_number", ConfAnswer::json(full));
  unsigned int countId = 0;
  ASSERT_EQ(0, engine->getUsersCount(countId, "r1"));
  EngineListener::Call count = waitFor("onGetUsersCount");
  EXPECT_EQ(countId, count.callId);
  EXPECT_EQ(0, count.result);
  EXPECT_EQ(70000u, count.count);  // the full count, not modulo 65536
  EXPECT_EQ("r1", count.roomId);

  unsigned int cancelId = 0;
  ASSERT_EQ(0, engine->cancelRoom(cancelId, "r1"));
  EngineListener::Call cancel = waitFor("onCancelRoom");
  EXPECT_EQ(cancelId, cancel.callId);
  EXPECT_EQ(0, cancel.result);
  EXPECT_EQ("r1", cancel.roomId);
  ConfService::RoomRecord gone;
  // The cancel has to take effect at the service too, not just be reported: the record added above
  // is gone.
  EXPECT_FALSE(service.findRoom("r1", &gone));
}

TEST_F(RoomRestTest, UserCountListShapes) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  Json::Value empty;
  empty["ret"] = 0;
  empty["user_count_list"] = Json::Value(Json::arrayValue);
  // Queued answers are used up in order, one for each request: the first getUsersCount below gets
  // the empty list, the second the list of two.
  service.queueAnswer("/rtc/room/get_user_number", ConfAnswer::json(empty));
  Json::Value two = empty;
  Json::Value a;
  a["room_id"] = "first";
  a["user_count"] = 3;
  Json::Value b;
  b["room_id"] = "second";
  b["user_count"] = 4;
  two["user_count_list"].append(a);
  two["user_count_list"].append(b);
  service.queueAnswer("/rtc/room/get_user_number", ConfAnswer::json(two));

  unsigned int id = 0;
  // The room asked for, x, is in neither answer. What the listener gets is therefore taken from
  // the list's first entry and not matched against the request.
  ASSERT_EQ(0, engine->getUsersCount(id, "x"));
  EngineListener::Call first = waitFor("onGetUsersCount");
  // An empty list counts as success, with count 0 and no room id, rather than as a malformed
  // answer.
  EXPECT_EQ(0, first.result);
  EXPECT_EQ(0u, first.count);
  EXPECT_EQ("", first.roomId);
  // Back to 0, so that the second call draws a fresh id instead of keeping the first one's.
  id = 0;
  ASSERT_EQ(0, engine->getUsersCount(id, "x"));
  EngineListener::Call second = waitFor("onGetUsersCount", 2);
  EXPECT_EQ(0, second.result);
  EXPECT_EQ(3u, second.count);
  EXPECT_EQ("first", second.roomId);
}

TEST_F(RoomRestTest, FailedAnswersReportTheirCodeWithEmptyValues) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  // The room exists at the service, so an ordinary lookup would succeed; each failure below comes
  // from the queued answer alone.
  service.addRoom(sampleRoom("r1"));
  struct Case {
    const char* name;
    ConfAnswer answer;
    int expected;
  };
  Json::Value refused;
  refused["ret"] = 613;
  refused["msg"] = "nope";
  Json::Value wrongRet;
  // The text "0" instead of the number 0: ret must have the right type, and it is not converted.
  wrongRet["ret"] = "0";
  Json::Value wrongMember;
  wrongMember["ret"] = 0;
  wrongMember["room_id"] = 5;
  Json::Value wrongMax;
  wrongMax["ret"] = 0;
  // The room id is valid here and the maximum is not. The listener must still get an empty roomId,
  // so members read before the bad one may not leak into the result.
  wrongMax["room_id"] = "r1";
  wrongMax["max_audio"] = "many";
  // A ret other than 0 is passed on as it is (613), whereas an answer that cannot be used becomes
  // 1014. The HTTP 500 case has a well-formed body with ret 0, so the status alone decides it.
  const Case cases[] = {
      {"ret not 0", ConfAnswer::json(refused), 613},
      {"http 500", ConfAnswer::text(500, "{\"ret\":0,\"room_id\":\"r1\"}", "application/json"), 1014},
      {"broken body", ConfAnswer::text(200, "{\"ret\":0", "application/json"), 1014},
      {"ret as text", ConfAnswer::json(wrongRet), 1014},
      {"room id as number", ConfAnswer::json(wrongMember), 1014},
      {"maximum as text", ConfAnswer::json(wrongMax), 1014},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    service.queueAnswer("/rtc/room/get", c.answer);
    unsigned int id = 0;
    ASSERT_EQ(0, engine->getRoomByRoomId(id, "r1")) << c.name;
    EngineListener::Call call = waitFor("onRoomInfo", ++n);
    EXPECT_EQ(c.expected, call.result) << c.name;
    EXPECT_EQ("", call.info.roomId) << c.name;
    EXPECT_EQ(0, call.info.maxAudio) << c.name;
  }
  EXPECT_TRUE(engine->isWorking());
  // Failed answers must drop their request as well, or the engine's list would grow with each of
  // them.
  EXPECT_EQ(0u, imp()->liveRequestCount());
}

TEST_F(RoomRestTest, CallbackFormsCallBackOnceAndFreeTheCallId) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  service.addRoom(sampleRoom("r1"));
  unsigned int callId = 41;
  ASSERT_EQ(0, engine->getRoomByRoomId(callId, "r1", &onRoomInfoCallback));
  EXPECT_EQ(41u, callId);
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 1; }));
  std::vector<CallbackCall> calls = callbackCalls();
  EXPECT_EQ(41u, calls[0].callId);
  EXPECT_EQ(0, calls[0].result);
  EXPECT_EQ("r1", calls[0].info.roomId);
  EXPECT_NE(std::this_thread::get_id(), calls[0].thread);  // an HTTP thread

  // The id is free again; the scheduling callback gets the new room id.
  RoomInfo info;
  info.appRoomId = "app";
  // callId still holds 41 from the lookup. Acceptance here shows that the id was freed once its
  // callback had been answered.
  ASSERT_EQ(0, engine->scheduleRoom(callId, info, &onScheduleCallback));
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 2; }));
  calls = callbackCalls();
  EXPECT_EQ(41u, calls[1].callId);
  EXPECT_EQ(0, calls[1].result);
  ConfService::RoomRecord created;
  EXPECT_TRUE(service.findRoom(calls[1].roomId, &created));

  ASSERT_EQ(0, engine->getRoomByAppRoomId(callId, "app room 7", &onRoomInfoCallback));
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 3; }));
  EXPECT_EQ("r1", callbackCalls()[2].info.roomId);

  // Anything still queued for this thread is run first; otherwise a stray listener call could
  // arrive after the count below and go unseen.
  EXPECT_TRUE(drainMainThread());
  EXPECT_EQ(1u, listener.total());  // only onInitResult
  EXPECT_EQ(3u, callbackCalls().size());
}

// The application picks callback-form ids itself, so one may equal the id the
// counter hands a listener-form call: each answer still goes to its own form.
TEST_F(RoomRestTest, CallbackAndListenerFormsWithTheSameIdKeepTheirAnswers) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  struct Case {
    const char* name;
    const char* path;
    const char* key;  // the query member that tells the two requests apart
    // Start the callback form with id, and the listener form with id 0.
    std::function<int(unsigned int& id)> callbackForm;
    std::function<int(unsigned int& id)> listenerForm;
    const char* listenerMethod;
  };
  RoomInfo forCallback;
  forCallback.appRoomId = "callback";
  RoomInfo forListener;
  forListener.appRoomId = "listener";
  const std::vector<Case> cases = {
      {"room info", "/rtc/room/get", "room_id",
       [&](unsigned int& id) { return engine->getRoomByRoomId(id, "callback", &onRoomInfoCallback); },
       [&](unsigned int& id) { return engine->getRoomByRoomId(id, "listener"); }, "onRoomInfo"},
      {"schedule", "/rtc/room/create", "room_extend_id",
       [&](unsigned int& id) { return engine->scheduleRoom(id, forCallback, &onScheduleCallback); },
       [&](unsigned int& id) { return engine->scheduleRoom(id, forListener); }, "onScheduleRoom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty recorder, so waitNth(1) and the counts below refer to this
    // case alone.
    g_callbacks.clear();
    // Each answer names the room it was asked for; the callback form's waits
    // until the listener form's has been delivered.
    const std::string key = c.key;
    service.route(c.path, [key](const zmtserver::ConfRequest& r) {
      Json::Value body = ConfAnswer::retBody(0, "");
      body["room_id"] = "room-" + r.param(key);
      ConfAnswer answer = ConfAnswer::json(body);
      // Holding the callback form's answer fixes the order: the listener form is answered first
      // although it was started second. A mix-up of the two equal ids would then reach the wrong
      // form.
      answer.hold = r.param(key) == "callback";
      return answer;
    });
    const std::string method = c.listenerMethod;
    // The two listener methods carry the room id in different places: onRoomInfo inside info,
    // onScheduleRoom directly in the call.
    auto roomOf = [&method](const EngineListener::Call& call) {
      return method == "onRoomInfo" ? call.info.roomId : call.roomId;
    };

    // The draw uses up one value, and the callback form takes the next without drawing. If the
    // draw gives 100, the callback form uses 101 and the listener form, started with id 0, then
    // draws 101 as well.
    unsigned int callbackId = rtcimp::RestFulClient::generateCallId() + 1;
    ASSERT_EQ(0, c.callbackForm(callbackId));
    unsigned int listenerId = 0;
    ASSERT_EQ(0, c.listenerForm(listenerId));
    // Without this collision the rest of the case would prove nothing, so it is asserted rather
    // than expected.
    ASSERT_EQ(callbackId, listenerId);

    EngineListener::Call call = waitFor(method);
    EXPECT_EQ(listenerId, call.callId);
    EXPECT_EQ(0, call.result);
    EXPECT_EQ("room-listener", roomOf(call));
    // The callback must not have been called yet: its own answer is still held, and the listener's
    // answer with the same id may not set it off.
    EXPECT_EQ(0u, g_callbacks.size());

    // Both requests must have reached the service before the release, or the callback form's
    // answer might not be held yet and would be missed.
    ASSERT_TRUE(service.waitForRequests(c.path, 2));
    service.releaseHeld();
    CallbackCall answered = g_callbacks.waitNth(1);
    EXPECT_EQ(callbackId, answered.callId);
    EXPECT_EQ(0, answered.result);
    EXPECT_EQ("room-callback", method == "onRoomInfo" ? answered.info.roomId : answered.roomId);
    EXPECT_TRUE(drainMainThread());
    // No listener.clear() is needed between the cases, because each uses a different listener
    // method.
    EXPECT_EQ(1u, listener.count(method));
    EXPECT_EQ(1u, g_callbacks.size());
  }
}

TEST_F(RoomRestTest, CallbackFormsRefuseZeroPendingAndNullCallbacks) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  unsigned int zero = 0;
  // For the callback forms 0 is an error, not a request for a new id: the call is refused and no
  // counter value is written back.
  EXPECT_EQ(1008, engine->getRoomByRoomId(zero, "r1", &onRoomInfoCallback));
  EXPECT_EQ(0u, zero);
  unsigned int id = 5;
  EXPECT_EQ(1008, engine->getRoomByRoomId(id, "r1", nullptr));
  EXPECT_EQ(1008, engine->scheduleRoom(id, RoomInfo(), nullptr));
  EXPECT_EQ(1008, engine->getRoomByAppRoomId(zero, "a", &onRoomInfoCallback));
  EXPECT_TRUE(service.requests("/rtc/room/get").empty());

  // A pending id is refused until its answer arrived.
  service.queueAnswer("/rtc/room/get", ConfAnswer::hang());
  ASSERT_EQ(0, engine->getRoomByRoomId(id, "r1", &onRoomInfoCallback));
  ASSERT_TRUE(service.waitForRequests("/rtc/room/get", 1));
  EXPECT_EQ(1008, engine->getRoomByRoomId(id, "r1", &onRoomInfoCallback));
  RoomInfo info;
  info.appRoomId = "app";
  // Pending ids are shared by the callback forms: an id taken by a room lookup is refused for
  // scheduling too.
  EXPECT_EQ(1008, engine->scheduleRoom(id, info, &onScheduleCallback));
  EXPECT_EQ(1u, service.count("/rtc/room/get"));
  service.releaseHeld();
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 1; }));
  // The hanging request ends without a usable answer, so the callback gets 1014. That answer also
  // frees id 5 for the next call.
  EXPECT_EQ(1014, callbackCalls()[0].result);
  EXPECT_EQ(0, engine->getRoomByRoomId(id, "r1", &onRoomInfoCallback));
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 2; }));
  EXPECT_EQ(404, callbackCalls()[1].result);

  // A refused start registers nothing.
  EXPECT_EQ(1008, engine->getRoomByRoomId(id, "", &onRoomInfoCallback));
  EXPECT_EQ(0, engine->getRoomByRoomId(id, "r1", &onRoomInfoCallback));
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 3; }));
}

TEST_F(RoomRestTest, CallbackFormRefusalsLogTheFailedCondition) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  service.queueAnswer("/rtc/room/get", ConfAnswer::hang());
  // This id stays pending through the whole loop, since its answer is released after the last
  // case.
  unsigned int pending = 21;
  ASSERT_EQ(0, engine->getRoomByRoomId(pending, "r1", &onRoomInfoCallback));
  ASSERT_TRUE(service.waitForRequests("/rtc/room/get", 1));
  RoomInfo info;
  info.appRoomId = "app";
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"call id 0",
       [&] {
         unsigned int id = 0;
         return engine->getRoomByRoomId(id, "r1", &onRoomInfoCallback);
       },
       "rtcimp::ZMTEngineImp::getRoomByRoomId Failed: (0 == callId)"},
      {"pending call id", [&] { return engine->scheduleRoom(pending, info, &onScheduleCallback); },
       "rtcimp::ZMTEngineImp::scheduleRoom Failed: hasUsedCallId(callId)"},
      {"null room callback",
       [&] {
         // A nonzero id that is not pending, so the null callback is the one condition that can
         // fail; 23 below serves the same purpose.
         unsigned int id = 22;
         return engine->getRoomByAppRoomId(id, "app", nullptr);
       },
       "rtcimp::ZMTEngineImp::getRoomByAppRoomId Failed: (NULL == func)"},
      {"null schedule callback",
       [&] {
         unsigned int id = 23;
         return engine->scheduleRoom(id, info, nullptr);
       },
       "rtcimp::ZMTEngineImp::scheduleRoom Failed: (NULL == func)"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count of 1 covers this call's lines and none from the
    // case before.
    zmttest::LogCapture log;
    EXPECT_EQ(1008, c.call()) << c.name;
    EXPECT_EQ(1, log.count(c.line, rtcbase::LS_ERROR)) << c.name;
  }
  EXPECT_EQ(1u, service.count("/rtc/room/get"));
  EXPECT_EQ(0u, service.count("/rtc/room/get_by_room_extend_id"));
  EXPECT_EQ(0u, service.count("/rtc/room/create"));
  // The held answer is released and waited for, so that its callback does not arrive after the
  // test has ended.
  service.releaseHeld();
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 1; }));
}

TEST_F(RoomRestTest, NotWorkingAnswers1015AndSendsNothing) {
  // The engine has not been started here. The arguments below are otherwise acceptable (nonzero
  // id, callback given, ids not empty), so 1015 can come only from the engine's state.
  RoomInfo info;
  info.appRoomId = "app";
  unsigned int id = 0;
  unsigned int cbId = 9;
  EXPECT_EQ(1015, engine->getRoomByRoomId(id, "r1"));
  EXPECT_EQ(1015, engine->getRoomByAppRoomId(id, "a1"));
  EXPECT_EQ(1015, engine->scheduleRoom(id, info));
  EXPECT_EQ(1015, engine->cancelRoom(id, "r1"));
  EXPECT_EQ(1015, engine->getUsersCount(id, "r1"));
  // The refused listener forms must leave id at 0, which means no counter value was handed out for
  // them.
  EXPECT_EQ(0u, id);
  EXPECT_EQ(1015, engine->getRoomByRoomId(cbId, "r1", &onRoomInfoCallback));
  EXPECT_EQ(1015, engine->getRoomByAppRoomId(cbId, "a1", &onRoomInfoCallback));
  EXPECT_EQ(1015, engine->scheduleRoom(cbId, info, &onScheduleCallback));
  rtcbase::scoped_refptr<rtcbase::RtHttpRequest> request;
  EXPECT_EQ(1015, imp()->getMcuInCluster("r1", &request, [](rtcbase::RtHttpRequest*) {}));
  EXPECT_TRUE(service.requests().empty());

  // After an uninit as well.
  ASSERT_NO_FATAL_FAILURE(startEngine());
  engine->uninit();
  // Starting the engine sends requests of its own, so the number seen so far is the base to
  // compare with, not 0.
  const size_t seen = service.requests().size();
  EXPECT_EQ(1015, engine->getUsersCount(id, "r1"));
  EXPECT_EQ(1015, engine->getRoomByRoomId(cbId, "r1", &onRoomInfoCallback));
  EXPECT_EQ(seen, service.requests().size());
}

TEST_F(RoomRestTest, EmptyIdsAre1008AndFindRoomsIsNotOffered) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  unsigned int id = 0;
  EXPECT_EQ(1008, engine->getRoomByRoomId(id, ""));
  EXPECT_EQ(1008, engine->getRoomByAppRoomId(id, ""));
  // A default RoomInfo has an empty appRoomId, and scheduling needs one; elsewhere in these tests
  // that member alone is enough for a start.
  EXPECT_EQ(1008, engine->scheduleRoom(id, RoomInfo()));
  EXPECT_EQ(1008, engine->cancelRoom(id, ""));
  EXPECT_EQ(1008, engine->getUsersCount(id, ""));
  EXPECT_EQ(1008, imp()->getMcuInCluster("", nullptr, nullptr));
  EXPECT_EQ(0u, id);
  EXPECT_EQ(1004, engine->findRooms(id, "{}"));
  EXPECT_EQ(1u, service.requests().size() - service.count("/rtc/auth/valid"));  // the server information only
}

TEST_F(RoomRestTest, ClusterLookupSendsTheRoomAndTheLookupParameters) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  // The option is itself JSON with & and a space inside. It must arrive in the options parameter
  // character for character, neither parsed nor rebuilt.
  const std::string params = "{\"idc_code\":\"x&y\",\"ip_tag\":\"a b\"}";
  ASSERT_EQ(0, engine->setOption(qorin::zmt::eo_mcu_params, params));
  std::atomic<int> completions{0};
  std::atomic<bool> onHttpThread{false};
  std::string body;
  std::mutex m;
  const std::thread::id me = std::this_thread::get_id();
  rtcbase::scoped_refptr<rtcbase::RtHttpRequest> request;
  // The completion runs on another thread and refers to locals of this test, so the test must not
  // leave before it has run; the wait below sees to that.
  ASSERT_EQ(0, imp()->getMcuInCluster("room 1&2", &request, [&](rtcbase::RtHttpRequest* r) {
    std::lock_guard<std::mutex> g(m);
    body = r->response();
    onHttpThread = std::this_thread::get_id() != me;
    // The completion itself takes the request off the engine's list; the live count of 0 at the
    // end depends on this call.
    imp()->removeRequest(r);
    // Raised last, so that the body and the thread flag are already written when the waiting test
    // sees 1.
    ++completions;
  }));
  ASSERT_TRUE(request);
  ASSERT_TRUE(waitUnpumped([&] { return completions.load() == 1; }));
  EXPECT_TRUE(onHttpThread.load());
  std::vector<zmtserver::ConfRequest> sent = service.requests("/sdk/get_mcu");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(token(), sent[0].param("access_token"));
  EXPECT_EQ("room 1&2", sent[0].param("room_id"));
  EXPECT_EQ(params, sent[0].param("options"));
  // The completion still holds m when it raises the counter. Taking m here waits until it has let
  // go, and then body can be read.
  std::lock_guard<std::mutex> g(m);
  EXPECT_NE(std::string::npos, body.find("\"ret\":0"));
  EXPECT_EQ(0u, imp()->liveRequestCount());
}

// The uninit answers the registered callback (1015, once) and frees its id.
TEST_F(RoomRestTest, UninitAnswersARegisteredCallbackAndFreesItsId) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  service.queueAnswer("/rtc/room/get", ConfAnswer::hang());
  unsigned int id = 12;
  ASSERT_EQ(0, engine->getRoomByRoomId(id, "r1", &onRoomInfoCallback));
  // The request must be under way at the service before the uninit, so that the uninit meets a
  // registered callback whose answer is outstanding.
  ASSERT_TRUE(service.waitForRequests("/rtc/room/get", 1));
  engine->uninit();
  // The service answers only after the uninit. Waiting for that and draining this thread gives a
  // late answer the chance to call back a second time, which the count of 1 rules out.
  service.releaseHeld();
  ASSERT_TRUE(service.waitForAnswered("/rtc/room/get", 1));
  EXPECT_TRUE(drainMainThread());
  ASSERT_EQ(1u, callbackCalls().size());
  EXPECT_EQ(12u, callbackCalls()[0].callId);
  EXPECT_EQ(1015, callbackCalls()[0].result);
  // Records of the first start are dropped, so that those of the second start count from the
  // beginning again.
  listener.clear();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  // The id is free: nothing of the first call is left.
  service.addRoom(sampleRoom("r1"));
  ASSERT_EQ(0, engine->getRoomByRoomId(id, "r1", &onRoomInfoCallback));
  ASSERT_TRUE(waitUnpumped([] { return callbackCalls().size() >= 2; }));
  EXPECT_TRUE(drainMainThread());
  // Exactly two in total: the 1015 from the uninit and this answer. A third would mean that the
  // first call had been answered again.
  ASSERT_EQ(2u, callbackCalls().size());
  EXPECT_EQ(0, callbackCalls()[1].result);
}

}  // namespace
}  // namespace enginetest
