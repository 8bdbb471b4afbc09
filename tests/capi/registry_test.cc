// The C interface against the in-process deployment: where callbacks arrive,
// the registries' rules, the join callback, the room teardown, callbacks that
// tear down, and the list-out rule through the participant and chat families.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apiimp/capiframe.h"
#include "capiworld.h"
#include "mainloop.h"
#include "recorder.h"
#include "testseed.h"
#include "room_cmd.pb.h"
#include "wait.h"
#include "izmtengine.h"
#include "izmtrecord.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// The log is shared by the rooms and modules of the whole process, and two rooms in one test
// report under the same method names. Filtering by handle separates them, and the result keeps the
// log's order, so element 0 is the handle's earliest recorded call.
std::vector<CCall> ownCallList(const std::string& method, const void* handle) {
  std::vector<CCall> out;
  for (const CCall& c : calls().calls(method))
    if (c.handle == handle) out.push_back(c);
  return out;
}

// Polls until at least n calls are there, so it also succeeds when more have come. A test that
// needs an exact number checks the count separately afterwards. On a timeout it returns false
// rather than failing the test, which is why callers wrap it in ASSERT_TRUE before indexing into
// ownCallList.
bool waitOwn(const std::string& method, const void* handle, int n, int timeoutMs = 5000) {
  return zmttest::waitUntil([&] { return ownCalls(method, handle) >= n; }, timeoutMs);
}

// Index of the first recorded call of method (calls().calls().size() when none).
// Where the n-th call (from 1) of method stands in the log (its size when
// there is none).
size_t indexOf(const std::string& method, int n) {
  // Works on a copy, so calls recorded from the library's thread during the scan cannot shift the
  // positions.
  const std::vector<CCall> all = calls().calls();
  // n goes down only on a matching entry, because && skips the decrement for other methods. With n
  // = 2 and matches at 3 and 5, n becomes 1 at 3 and 0 at 5, and 5 is returned.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].method == method && --n == 0) return i;
  // A missing call sorts after all recorded ones, so an EXPECT_LT with a missing right-hand side
  // would still pass. The tests therefore establish that both calls exist before they compare
  // positions.
  return all.size();
}

size_t firstIndexOf(const std::string& method) { return indexOf(method, 1); }

// Runs fn on the library's main thread, where the callbacks arrive, and
// waits until it has run: what the SDK posts there meanwhile comes after it.
bool onMainThread(std::function<void()> fn) {
  std::atomic<bool> done{false};
  rtcbase::RtAsyncInvoker invoker;
  // The lambda refers to fn and done in this frame, so the wait below has to stay between the post
  // and the return.
  invoker.DoInvoke(rtcbase::RtThread::mainThread(), [&] {
    fn();
    done = true;
  });
  return zmttest::waitUntil([&done] { return done.load(); });
}

// Starts w's engine and makes Ann ("u1") join the new room roomId with
// callback; the server answers no invite until told, so the join stays
// under way (on the manual clock: until it times out).
void joinUnanswered(CApiWorld& w, const char* roomId, ZMTRoomJoinCallback callback, ZMTRoom** room) {
  // An ASSERT here leaves only this helper, not the test that called it. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that they stop too and do not go on with a null room.
  ASSERT_EQ(w.initEngine(), 0);
  *room = w.addRoom(roomId, "u1");
  // Has to come before the join, or the server could answer the invite and end the join early.
  w.server.setIgnoreInvites(true);
  const ZMTUser user = makeUser("u1", "Ann");
  // 0 means only that the join was accepted. Its outcome comes later, through callback and the
  // room's table.
  ASSERT_EQ(zmt_room_join(*room, &user, nullptr, callback), 0);
}

// ------------------------------------------------------------ threads

TEST(CApiThreads, CallbacksArriveInOrderOnOneLibraryThreadThatNobodyPumps) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTRoom* r1 = w.addRoom("order", "u1", &users);
  ZMTRoom* r2 = w.addRoom("order", "u2");
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);
  // Only r1 was given a user manager, so this is u1 hearing of u2. Waiting for it makes sure that
  // u1 sees u2 in the room before the data is sent.
  ASSERT_TRUE(waitOwn("users.onUserJoinNotify", users, 1));
  EXPECT_STREQ(ownCallList("users.onUserJoinNotify", users)[0].user.userId, "u2");

  // The number in each text is what lets the check below find a lost, doubled or reordered
  // message.
  for (int i = 0; i < 8; ++i) {
    const std::string data = "d" + std::to_string(i);
    ASSERT_EQ(zmt_room_sendPublicData(r2, data.data(), static_cast<unsigned int>(data.size())), 0);
  }
  ASSERT_TRUE(waitOwn("room.onPublicData", r1, 8));
  const std::vector<CCall> got = ownCallList("room.onPublicData", r1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i].text, "d" + std::to_string(i));
    EXPECT_EQ(got[i].text2, "u2");
  }
  const std::vector<CCall> all = calls().calls();
  // The loop compares with all[0], so an empty log has to stop the test here.
  ASSERT_FALSE(all.empty());
  // Covers the whole log, not only the data callbacks: engine, room and participant calls share
  // one thread as well. It differs from the test's thread, which runs no message loop for them.
  for (const CCall& c : all) {
    EXPECT_EQ(c.thread, all[0].thread) << c.method;
    EXPECT_NE(c.thread, std::this_thread::get_id()) << c.method;
  }
}

// ---------------------------------------------------------- registries

TEST(CApiRegistry, ASecondModuleInitKeepsHandleAndFirstTableANullTableReportsNothing) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* first = nullptr;
  ZMTRoom* r1 = w.addRoom("twice", "u1", nullptr, &first);
  // This table differs from the first only in the name it logs, so a single call under
  // other.onPublicMessage would show that the second init had replaced the table.
  ZMTChatCallbacks other = ZMT_CHATCALLBACKS_INITIALIZER;
  other.onPublicMessage = [](ZMTChat* chat, const ZMTMessage*) {
    calls().record(CallbackLog::make("other.onPublicMessage", 0, 0));
  };
  ZMTChat* second = nullptr;
  // Answers 0 although the table is not taken. The caller learns of the earlier init only by
  // getting the same handle back.
  ASSERT_EQ(zmt_chat_init(r1, &other, &second), 0);
  EXPECT_EQ(second, first);

  ZMTUserManager* silent = nullptr;
  ZMTRoom* r2 = w.addRoom("twice", "u2");
  // r2 was added without a user manager, so this is its first init: a null table is accepted and
  // still yields a usable handle.
  ASSERT_EQ(zmt_usermanager_init(r2, nullptr, &silent), 0);
  ZMTChat* chat2 = nullptr;
  const ZMTChatCallbacks table = chatTable();
  ASSERT_EQ(zmt_chat_init(r2, &table, &chat2), 0);
  // u2 joins first on purpose, so that u1's later join is news for the list with the null table.
  ASSERT_EQ(w.join(r2, "u2"), 0);
  ASSERT_EQ(w.join(r1, "u1"), 0);  // u2's list hears u1 join: reported to nobody

  ASSERT_EQ(zmt_chat_sendPublicMessage(chat2, "hi", 2), 0);
  ASSERT_TRUE(waitOwn("chat.onPublicMessage", first, 1));
  EXPECT_STREQ(ownCallList("chat.onPublicMessage", first)[0].message.message, "hi");
  // u1's message reaches u2 after u2's reached u1, so the join of u1 has
  // long been handled by u2's list when this arrives.
  ASSERT_EQ(zmt_chat_sendPublicMessage(first, "back", 4), 0);
  ASSERT_TRUE(waitOwn("chat.onPublicMessage", chat2, 1));
  // Read only after messages have gone both ways, since a zero count taken earlier could simply
  // mean that nothing had arrived yet.
  EXPECT_EQ(calls().count("other.onPublicMessage"), 0u);
  EXPECT_EQ(calls().count("users.onUserJoinNotify"), 0u);
}

TEST(CApiRegistry, UninitTwiceThenTheHandleServesUntilItsRoomIsReleased) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTRoom* r1 = w.addRoom("again", "u1", &users);
  ASSERT_EQ(w.join(r1, "u1"), 0);
  EXPECT_EQ(zmt_usermanager_uninit(users), 0);
  // Repeating the uninit is no error: it takes the table away, while the handle belongs to the
  // room and stays valid.
  EXPECT_EQ(zmt_usermanager_uninit(users), 0);

  ZMTRoom* r2 = w.addRoom("again", "u2");
  ASSERT_EQ(w.join(r2, "u2"), 0);
  // Still a handle: the list knows u2, and reports it to nobody.
  ASSERT_TRUE(zmttest::waitUntil([&] { return zmt_usermanager_getParticipantsCount(users) == 1; }));
  char id[8];
  unsigned int size = sizeof(id);
  EXPECT_EQ(zmt_usermanager_getSelfUserId(users, id, &size), 0);
  EXPECT_STREQ(id, "u1");
  EXPECT_EQ(calls().count("users.onUserJoinNotify"), 0u);

  // Releasing the room is what ends the handles hanging on it. After this the text getter answers
  // 1008, while the count, which has no room for an error code, answers 0.
  EXPECT_EQ(zmt_room_uninit(r1), 0);
  size = sizeof(id);
  EXPECT_EQ(zmt_usermanager_getSelfUserId(users, id, &size), 1008);
  EXPECT_EQ(zmt_usermanager_getParticipantsCount(users), 0);
  EXPECT_EQ(zmt_room_leave(r1, 0), 1008);
  EXPECT_EQ(zmt_room_uninit(r1), 1008);
  // The one member left is u2, which shows that the release also took u1 out of the room on the
  // server.
  EXPECT_TRUE(w.server.waitForMembers("again", 1));
}

TEST(CApiRegistry, ModuleUninitAfterEngineUninitAnswers1015AndTheRoomsAreGone) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTChat* chat = nullptr;
  ZMTRoom* room = w.addRoom("gone", "u1", &users, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  ASSERT_TRUE(w.server.waitForMembers("gone", 1));

  EXPECT_EQ(zmt_engine_uninit(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 0);
  // The two codes tell the cases apart: a module's uninit answers 1015 because no engine works,
  // while the room's uninit and the send answer 1008 because their handles are no longer known.
  EXPECT_EQ(zmt_chat_uninit(chat), 1015);
  EXPECT_EQ(zmt_usermanager_uninit(users), 1015);
  EXPECT_EQ(zmt_room_uninit(room), 1008);
  EXPECT_EQ(zmt_chat_sendPublicMessage(chat, "x", 1), 1008);
  // Nobody called leave, so the empty room shows that the engine's uninit did it.
  EXPECT_TRUE(w.server.waitForMembers("gone", 0));
  // A fresh init serves again.
  ASSERT_EQ(w.initEngine(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 1);
}

TEST(CApiRegistry, ASecondRoomInitTakesOverWithItsTableAndKeepsThePendingJoinCallback) {
  // Declared before the world and so destroyed after it: the manual clock stays in force while the
  // world is torn down.
  zmttest::ManualClockScope clock;
  CApiWorld w;
  ZMTRoom* room = nullptr;
  ASSERT_NO_FATAL_FAILURE(joinUnanswered(w, "retable", recordJoin, &room));

  ZMTRoomCallbacks second = ZMT_ROOMCALLBACKS_INITIALIZER;
  second.onJoinResult = [](ZMTRoom* r, int result) {
    CCall c = CallbackLog::make("second.onJoinResult", 0, result);
    c.handle = r;
    calls().record(c);
  };
  ZMTRoom* again = nullptr;
  // The same room id and user id lead to the existing room, so no second one is made. Unlike a
  // second module init, this one does replace the table.
  ASSERT_EQ(zmt_room_initWithUserId("retable", "u1", &second, &again), 0);
  EXPECT_EQ(again, room);

  clock.advanceMs(10000);  // the join times out
  const CCall result = calls().waitCall(1, "second.onJoinResult");
  // Only failure is required here, and the join callback below must then report the same code as
  // the table.
  EXPECT_NE(result.result, 0);
  EXPECT_EQ(result.handle, room);
  ASSERT_EQ(calls().count("join"), 1u);
  EXPECT_EQ(calls().calls("join")[0].text, "retable");
  EXPECT_EQ(calls().calls("join")[0].result, result.result);
  // For one join the callback given to zmt_room_join runs before the table's onJoinResult. The
  // count and the wait above make sure that both are in the log before their positions are
  // compared.
  EXPECT_LT(firstIndexOf("join"), firstIndexOf("second.onJoinResult"));
  EXPECT_EQ(calls().count("room.onJoinResult"), 0u);
}

// ---------------------------------------------------------------- join

void firstJoin(const char* roomId, int result) { calls().record(CallbackLog::make("join.first", 0, result)); }
// A join callback gets only the room id and the result, with no handle or context. Two functions
// logging under different names are therefore needed to tell which join's callback fired.
void secondJoin(const char* roomId, int result) { calls().record(CallbackLog::make("join.second", 0, result)); }

TEST(CApiJoin, TwoJoinsBeforeAResultOnlyTheSecondCallbackFiresOnceAndTheTableHearsEachJoin) {
  zmttest::ManualClockScope clock;
  CApiWorld w;
  ZMTRoom* room = nullptr;
  ASSERT_NO_FATAL_FAILURE(joinUnanswered(w, "joins", firstJoin, &room));
  const ZMTUser user = makeUser("u1", "Ann");
  // Accepted although the first join is still open. From here on secondJoin stands in firstJoin's
  // place, and firstJoin will not be called even for the first join's own outcome.
  ASSERT_EQ(zmt_room_join(room, &user, nullptr, secondJoin), 0);
  // One step of the clock settles both joins. The log then holds, in this order, room.onJoinResult
  // for the first join, join.second, and room.onJoinResult for the second.
  clock.advanceMs(10000);
  const CCall failed = calls().waitCall(1, "room.onJoinResult");
  EXPECT_NE(failed.result, 0);
  // The second join waited for the first one's outcome: the table hears it
  // for each join, and the second callback fires with the second join's,
  // before the table hears that one.
  EXPECT_EQ(calls().waitCall(2, "room.onJoinResult").result, failed.result);
  ASSERT_EQ(calls().count("join.second"), 1u);
  EXPECT_EQ(calls().calls("join.second")[0].result, failed.result);
  EXPECT_EQ(calls().count("join.first"), 0u);
  EXPECT_LT(firstIndexOf("room.onJoinResult"), firstIndexOf("join.second"));
  EXPECT_LT(firstIndexOf("join.second"), indexOf("room.onJoinResult", 2));

  // A later join without a callback reports only through the table.
  w.server.setIgnoreInvites(false);
  // Success this time, and the third table result. The counts below show that secondJoin was used
  // up by its own join and is not called again for this one.
  ASSERT_EQ(zmt_room_join(room, &user, "", nullptr), 0);
  EXPECT_EQ(calls().waitCall(3, "room.onJoinResult").result, 0);
  EXPECT_EQ(calls().count("join.second"), 1u);
  EXPECT_EQ(calls().count("join.first"), 0u);
}

// The leave's answer to the join it cuts off is still on its way to the
// main thread when the next join is made there: it belongs to the first join,
// and the second join's callback fires with its own result.
TEST(CApiJoin, ALaterJoinsCallbackNeverHearsTheResultOfAJoinTheLeaveCutOff) {
  zmttest::ManualClockScope clock;
  CApiWorld w;
  ZMTRoom* room = nullptr;
  ASSERT_NO_FATAL_FAILURE(joinUnanswered(w, "cutoff", firstJoin, &room));
  const ZMTUser user = makeUser("u1", "Ann");
  // -1 is a value neither call is expected to return, so the checks below also show that both
  // calls were really made.
  int left = -1;
  int joined = -1;
  // Leave and join run in one task on the main thread. The result that the leave posts there
  // cannot be delivered between them, so it arrives when secondJoin is already registered, which
  // is the case under test.
  ASSERT_TRUE(onMainThread([&] {
    // The first join needed silence to stay open. The second has to succeed, so the server must
    // answer again before it is made.
    w.server.setIgnoreInvites(false);
    left = zmt_room_leave(room, 0);
    joined = zmt_room_join(room, &user, nullptr, secondJoin);
  }));
  ASSERT_EQ(left, 0);
  ASSERT_EQ(joined, 0);
  EXPECT_EQ(calls().waitCall(1, "join.second").result, 0);
  EXPECT_EQ(calls().waitCall(2, "room.onJoinResult").result, 0);
  // The join that was cut off still reports to the table, with 1015, ahead of the second join's 0.
  // Had that 1015 been matched to the newer callback, join.second would have logged it.
  EXPECT_EQ(calls().calls("room.onJoinResult")[0].result, 1015);
  // Replaced before its result came.
  EXPECT_EQ(calls().count("join.first"), 0u);
  // Empties the main thread's queue first, so that a surplus callback still on its way would be
  // included in the exact counts.
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(calls().count("join.second"), 1u);
  EXPECT_EQ(calls().count("room.onJoinResult"), 2u);
}

TEST(CApiJoin, TheCallbackOfAJoinRefusedAtOnceNeverFires) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* room = w.addRoom("refused", "u1");
  // A first good join gives the rejoin further down something to repeat, and accounts for the
  // first room.onJoinResult.
  ASSERT_EQ(w.join(room, "u1"), 0);
  ASSERT_EQ(zmt_room_leave(room, 0), 0);
  const ZMTUser bad = makeUser("", "nobody");  // an empty user id: refused by the room
  // The refusal is the return value itself, so there is no later result. A callback kept in spite
  // of it would wrongly fire with the rejoin's result.
  EXPECT_EQ(zmt_room_join(room, &bad, nullptr, firstJoin), 1008);
  // The next join result belongs to the rejoin, not to the refused call.
  ASSERT_EQ(zmt_room_reJoin(room), 0);
  // Waits for the second result: the first was the initial join's, and the refused call must not
  // have added one.
  EXPECT_EQ(calls().waitCall(2, "room.onJoinResult").result, 0);
  EXPECT_EQ(calls().count("join.first"), 0u);
}

// ------------------------------------------------------------ teardown

// Steps of families that have no C functions yet, registered here to see the
// teardown's order: registered out of order, run in family order.
zmttest::Recorder<std::pair<int, const void*>>& teardownLog() {
  // Created on first use and not deleted, so a step can log whatever the order in which static
  // objects are built and destroyed.
  static auto* log = new zmttest::Recorder<std::pair<int, const void*>>();
  return *log;
}
// The registered step is a plain function that gets only the room. Making the family a template
// argument gives each family its own function, which knows what to log.
template <int F>
void teardownStep(rtcimp::IRoom* room) {
  // The address is kept only to be compared, since the room may be gone when the log is read. The
  // test compares it with the ZMTRoom handle, so it relies on the handle being the address of the
  // IRoom.
  teardownLog().add({F, room});
}
// Registration happens when these file-level objects are constructed, so the steps are in force
// for room teardowns in the other tests of this program too. They are declared as local record,
// audio device, screen, but have to run as audio device, screen, local record.
const rtcimp::RoomTeardownStep kLocalRecordStep(rtcimp::CFamily::kLocalRecord,
                                                &teardownStep<static_cast<int>(rtcimp::CFamily::kLocalRecord)>);
const rtcimp::RoomTeardownStep kAudioDeviceStep(rtcimp::CFamily::kAudioDevice,
                                                &teardownStep<static_cast<int>(rtcimp::CFamily::kAudioDevice)>);
const rtcimp::RoomTeardownStep kScreenStep(rtcimp::CFamily::kScreen,
                                           &teardownStep<static_cast<int>(rtcimp::CFamily::kScreen)>);

TEST(CApiTeardown, RoomUninitRunsEveryFamilyStepInOrderOncePerRoomAlsoAtEngineUninit) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* r1 = w.addRoom("steps", "u1");
  ZMTRoom* r2 = w.addRoom("steps", "u2");
  ZMTRoom* r3 = w.addRoom("steps2", "u3");
  // The log lives as long as the process, so entries from rooms released by earlier tests have to
  // go first.
  teardownLog().clear();
  ASSERT_EQ(zmt_room_uninit(r1), 0);
  using Entry = std::pair<int, const void*>;
  const int audioDevice = static_cast<int>(rtcimp::CFamily::kAudioDevice);
  const int screen = static_cast<int>(rtcimp::CFamily::kScreen);
  const int localRecord = static_cast<int>(rtcimp::CFamily::kLocalRecord);
  // Compares the whole list, so a step run twice, or run for r2 or r3 as well, fails just like a
  // wrong order.
  EXPECT_EQ(teardownLog().all(),
            (std::vector<Entry>{{audioDevice, r1}, {screen, r1}, {localRecord, r1}}));
  teardownLog().clear();
  // r1 was released above and must not appear again. For r2 and r3 the three steps finish for one
  // room before the next room begins, which gives six entries.
  ASSERT_EQ(zmt_engine_uninit(), 0);  // the rooms left, in the order they were given out
  EXPECT_EQ(teardownLog().all(), (std::vector<Entry>{{audioDevice, r2}, {screen, r2}, {localRecord, r2},
                                                     {audioDevice, r3}, {screen, r3}, {localRecord, r3}}));
}

// ----------------------------------------------- callbacks that tear down

TEST(CApiCallbacks, AParticipantCallbackMayReleaseItsOwnRoom) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTChat* chat = nullptr;
  ZMTRoom* r1 = w.addRoom("self", "u1", &users, &chat);
  ZMTRoom* r2 = w.addRoom("self", "u2");
  // Written on the library's thread and polled here, hence atomic. -1 means the callback has not
  // run yet, and any other value is what the nested call returned.
  std::atomic<int> inside{-1};
  calls().setOnCall([&](const CCall& c) {
    // Releases the room from inside a call made on behalf of that same room, so the uninit has to
    // return without waiting for the callback it is running in.
    if (c.method == "users.onUserJoinNotify" && c.handle == users) inside = zmt_room_uninit(r1);
  });
  // u1 has to be in the room before u2, because it is u2's arrival that triggers the callback.
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load() != -1; }));
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(zmt_room_isWorking(r1), 0);
  // The chat was not uninitialised by itself: its handle ended with the room.
  EXPECT_EQ(zmt_chat_sendPublicMessage(chat, "x", 1), 1008);
  EXPECT_TRUE(w.server.waitForMembers("self", 1));
}

TEST(CApiCallbacks, AChatCallbackMayUninitItsOwnFamily) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat1 = nullptr;
  ZMTChat* chat2 = nullptr;
  ZMTRoom* r1 = w.addRoom("chatoff", "u1", nullptr, &chat1);
  ZMTRoom* r2 = w.addRoom("chatoff", "u2", nullptr, &chat2);
  std::atomic<int> inside{-1};
  calls().setOnCall([&](const CCall& c) {
    // Limited to chat1, because chat2 records under the same method name and its calls must not
    // trigger the uninit.
    if (c.method == "chat.onPublicMessage" && c.handle == chat1) inside = zmt_chat_uninit(chat1);
  });
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);
  ASSERT_EQ(zmt_chat_sendPublicMessage(chat2, "one", 3), 0);
  // Sent without waiting for the first to arrive, so that a message follows close behind the one
  // whose callback removes the table.
  ASSERT_EQ(zmt_chat_sendPublicMessage(chat2, "two", 3), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load() != -1; }));
  EXPECT_EQ(inside.load(), 0);
  // "two" arrives after the uninit: to nobody. u1's answer shows it arrived.
  ASSERT_EQ(zmt_chat_sendPublicMessage(chat1, "seen", 4), 0);
  ASSERT_TRUE(waitOwn("chat.onPublicMessage", chat2, 1));
  // Exactly the one call for "one", whose own callback took the table away.
  EXPECT_EQ(ownCalls("chat.onPublicMessage", chat1), 1);
}

TEST(CApiCallbacks, TheInitCallbackMayUninitTheEngine) {
  CApiWorld w;
  std::atomic<int> inside{-1};
  calls().setOnCall([&](const CCall& c) {
    if (c.method == "engine.onInit") inside = zmt_engine_uninit();
  });
  ASSERT_EQ(w.initEngine(), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load() != -1; }));
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 0);
  // The hook reacts to any engine.onInit, so left in place it would end the new engine as well.
  calls().setOnCall(nullptr);
  ASSERT_EQ(w.initEngine(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 1);
}

TEST(CApiCallbacks, ARoomCallbackMayUninitTheEngine) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTRoom* room = w.addRoom("enginegone", "u1", &users);
  std::atomic<int> inside{-1};
  calls().setOnCall([&](const CCall& c) {
    if (c.method == "room.onJoinResult") inside = zmt_engine_uninit();
  });
  const ZMTUser user = makeUser("u1", "Ann");
  ASSERT_EQ(zmt_room_join(room, &user, "", nullptr), 0);
  // A longer limit than in the tests above, as a complete join has to happen before the callback
  // comes.
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load() != -1; }, 10000));
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 0);
  EXPECT_EQ(zmt_room_isWorking(room), 0);
  // The room and its modules went with the engine, so this gives the same 1015 as a module uninit
  // after an ordinary engine uninit.
  EXPECT_EQ(zmt_usermanager_uninit(users), 1015);
}

// A room obtained while the engine's uninit runs on another thread is not
// handed out: the uninit has already released the interface's rooms and the
// engine frees the rest. Here the uninit waits for a room callback (its
// room's release waits for a listener call under way), which lingers a
// seeded while and then asks for another room.
TEST(CApiCallbacks, ARoomAskedForWhileTheEngineEndsIsNotHandedOut) {
  // The seed sets how long the callback lingers: 100 + seed % 200 gives 100 to 299 ms, so
  // different seeds let the request fall at different moments of the uninit.
  const uint32_t seed = zmttest::TestSeed("a room asked for while the engine ends");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* room = w.addRoom("ending", "u1");
  const ZMTRoomCallbacks table = roomTable();
  // The two flags form a handshake. inside tells the test that the callback is running, and ending
  // tells the callback that the uninit is about to start.
  std::atomic<bool> inside{false}, ending{false};
  std::atomic<int> answer{-1};
  std::atomic<ZMTRoom*> other{nullptr};
  calls().setOnCall([&](const CCall& c) {
    // exchange lets only the first join result through, so a later one cannot run the scenario
    // twice.
    if (c.method != "room.onJoinResult" || inside.exchange(true)) return;
    zmttest::waitUntil([&] { return ending.load(); }, 5000, zmttest::sleepStep);
    // ending is set just before the uninit is called, not once it is under way. This pause gives
    // the uninit time to get as far as waiting for the callback.
    zmttest::letRealTimePass(100 + seed % 200);
    ZMTRoom* got = nullptr;
    answer = zmt_room_initWithUserId("asked", "u2", &table, &got);
    other = got;
  });
  const ZMTUser user = makeUser("u1", "Ann");
  ASSERT_EQ(zmt_room_join(room, &user, "", nullptr), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load(); }, 10000));
  {
    // The uninit waits for a callback that calls back into the interface, so a locking mistake
    // would show as a hang. The watchdog bounds that.
    zmttest::Watchdog dog(30, "the engine's uninit beside a room callback");
    ending = true;
    EXPECT_EQ(zmt_engine_uninit(), 0);
  }
  ASSERT_TRUE(zmttest::waitUntil([&] { return answer.load() != -1; }));
  calls().setOnCall(nullptr);
  // 1007 is the answer while the engine is ending, unlike the 1008 for an unknown handle or the
  // 1015 when no engine works.
  EXPECT_EQ(answer.load(), 1007);
  EXPECT_EQ(other.load(), nullptr);
  EXPECT_EQ(zmt_room_isWorking(room), 0);
  // A fresh engine serves rooms again.
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* again = nullptr;
  EXPECT_EQ(zmt_room_initWithUserId("asked", "u2", &table, &again), 0);
  EXPECT_EQ(zmt_room_uninit(again), 0);
}

// ---------------------------------------------------- participants, chat

TEST(CApiUsers, CountThenIndexPagesOwnersAndSelf) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTRoom* r1 = w.addRoom("people", "u1", &users);
  // Before the join there is no own user: no device is the own user's.
  EXPECT_EQ(zmt_usermanager_isSelfDevice(users, "cam"), 0);
  EXPECT_EQ(zmt_usermanager_isSelfDevice(users, "_cam"), 0);
  // Before the join the own id is not set, and an empty id must not be taken as a match for it.
  EXPECT_EQ(zmt_usermanager_isSelfUser(users, ""), 0);
  ZMTUser used;
  // Filled with non-zero bytes so that a field the call left untouched could not pass for an empty
  // one.
  std::memset(&used, 'z', sizeof(used));
  EXPECT_EQ(zmt_usermanager_getParticipant(users, 0, &used), 1008);  // nothing counted yet

  ASSERT_EQ(w.join(r1, "u1"), 0);
  // u3 joins before u2, yet the checks below expect u2 at index 0: the list does not follow the
  // order of joining.
  ASSERT_EQ(w.join(w.addRoom("people", "u3"), "u3", "Cleo"), 0);
  ASSERT_EQ(w.join(w.addRoom("people", "u2"), "u2", "Bob"), 0);
  ASSERT_TRUE(waitOwn("users.onUserJoinNotify", users, 2));

  // Three users are in the room but the count is 2, since the own user is not among the
  // participants. It is taken before the reads by index, which refused index 0 while nothing had
  // been counted.
  EXPECT_EQ(zmt_usermanager_getParticipantsCount(users), 2);
  const struct {
    unsigned int index;
    int rv;
    const char* id;
  } entries[] = {{0, 0, "u2"}, {1, 0, "u3"}, {2, 1008, nullptr}};
  for (const auto& e : entries) {
    ZMTUser u;
    std::memset(&u, 'z', sizeof(u));
    EXPECT_EQ(zmt_usermanager_getParticipant(users, e.index, &u), e.rv) << e.index;
    if (e.id) {
      EXPECT_STREQ(u.userId, e.id);
    }
  }

  // count goes in as the room in the array and comes back as the number written. With two
  // participants, begin 1 and count 5 give 1. A begin at the end gives 0 entries and still answers
  // 0, whereas the single read at index 2 above is refused.
  const struct {
    unsigned int begin, count, written;
  } pages[] = {{0, 0, 0}, {0, 1, 1}, {0, 5, 2}, {1, 5, 1}, {2, 5, 0}};
  for (const auto& p : pages) {
    ZMTUser out[5];
    ZMTUser* array = out;
    unsigned int count = p.count;
    EXPECT_EQ(zmt_usermanager_getParticipants(users, p.begin, &count, &array), 0);
    EXPECT_EQ(count, p.written) << p.begin << "/" << p.count;
    if (p.written > 0) {
      EXPECT_STREQ(out[0].userId, p.begin == 0 ? "u2" : "u3");
    }
  }

  // The owner is what stands before the last underscore: "u1_cam_0" belongs to "u1_cam", which is
  // not the own user, while "u1_cam" belongs to "u1", which is. With no underscore, or nothing
  // before it, there is no owner and the answer is 1008. An owner who is not in the room, such as
  // "zz", is still returned, with an empty name.
  const struct {
    const char* deviceId;
    int rv;
    const char* owner;
    const char* name;
    int self;
  } devices[] = {
      {"u1_cam_0", 0, "u1_cam", "", 0}, {"u1_cam", 0, "u1", "name-u1", 1}, {"u2_7", 0, "u2", "Bob", 0},
      {"zz_1", 0, "zz", "", 0},         {"cam", 1008, nullptr, nullptr, 0}, {"_cam", 1008, nullptr, nullptr, 0},
      {"", 1008, nullptr, nullptr, 0},
  };
  for (const auto& d : devices) {
    char buffer[32];
    unsigned int size = sizeof(buffer);
    EXPECT_EQ(zmt_usermanager_getOwnerId(users, d.deviceId, buffer, &size), d.rv) << d.deviceId;
    if (d.owner) {
      EXPECT_STREQ(buffer, d.owner);
    }
    // size is both input and output. After the first call it no longer holds the capacity, so it
    // has to be set again.
    size = sizeof(buffer);
    EXPECT_EQ(zmt_usermanager_getOwnerName(users, d.deviceId, buffer, &size), d.rv) << d.deviceId;
    if (d.name) {
      EXPECT_STREQ(buffer, d.name) << d.deviceId;
    }
    EXPECT_EQ(zmt_usermanager_isSelfDevice(users, d.deviceId), d.self) << d.deviceId;
  }
  EXPECT_EQ(zmt_usermanager_isSelfUser(users, "u1"), 1);
  EXPECT_EQ(zmt_usermanager_isSelfUser(users, "u2"), 0);
  EXPECT_EQ(zmt_usermanager_hasUser(users, "u3"), 1);
  EXPECT_EQ(zmt_usermanager_hasUser(users, "u9"), 0);

  // An unknown user clears a used struct; the own id through the text rule.
  std::memset(&used, 'z', sizeof(used));
  // Not finding the user is no error. A caller can tell only by the empty userId, or by asking
  // zmt_usermanager_hasUser.
  EXPECT_EQ(zmt_usermanager_getUser(users, "u9", &used), 0);
  EXPECT_STREQ(used.userId, "");
  EXPECT_STREQ(used.userName, "");
  EXPECT_STREQ(used.userData, "");
  EXPECT_EQ(used.status, 0);
  // "u1" needs 3 bytes with its terminator. With 2 the call answers 1019, writes the part that
  // fits, "u" and a terminator, and puts the needed 3 into size.
  char shortBuffer[2];
  unsigned int size = sizeof(shortBuffer);
  EXPECT_EQ(zmt_usermanager_getSelfUserId(users, shortBuffer, &size), 1019);
  EXPECT_STREQ(shortBuffer, "u");
  EXPECT_EQ(size, 3u);
}

TEST(CApiChat, HistoryThroughTheListOutRuleAndLongTextsCut) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat1 = nullptr;
  ZMTChat* chat2 = nullptr;
  ZMTRoom* r1 = w.addRoom("history", "u1", nullptr, &chat1);
  ZMTRoom* r2 = w.addRoom("history", "u2", nullptr, &chat2);
  ASSERT_EQ(w.join(r1, "u1"), 0);
  ASSERT_EQ(w.join(r2, "u2"), 0);
  for (const char* text : {"m1", "m2", "m3"}) ASSERT_EQ(zmt_chat_sendPublicMessage(chat1, text, 2), 0);
  ASSERT_TRUE(waitOwn("chat.onPublicMessage", chat2, 3));

  // begin counts from the end that newestFirst selects: {1, 0, 2} starts at the newest and gives
  // m3, m2, while {0, 2, 5} skips the two oldest and gives m3. A begin past the last message gives
  // an empty list, not an error.
  const struct {
    int newestFirst;
    unsigned int begin, count;
    std::vector<std::string> texts;
  } reads[] = {
      {0, 0, 10, {"m1", "m2", "m3"}}, {0, 0, 2, {"m1", "m2"}}, {1, 0, 2, {"m3", "m2"}},
      {1, 3, 5, {}},                  {0, 0, 0, {}},           {0, 2, 5, {"m3"}},
  };
  // Read through both chats: a sender's history holds its own messages just as the receiver's
  // does.
  for (ZMTChat* chat : {chat1, chat2}) {
    for (const auto& r : reads) {
      ZMTMessage out[10];
      ZMTMessage* array = out;
      unsigned int count = r.count;
      EXPECT_EQ(zmt_chat_getPublicHistoryMessage(chat, r.newestFirst, r.begin, &count, &array), 0);
      // Has to stop the test, because the loop below reads as many entries of out as texts are
      // expected, and those not written are uninitialised.
      ASSERT_EQ(count, r.texts.size()) << r.newestFirst << " " << r.begin << " " << r.count;
      for (size_t i = 0; i < r.texts.size(); ++i) EXPECT_STREQ(out[i].message, r.texts[i].c_str());
    }
  }

  // The send accepts all 300 characters. The receiver's ZMTMessage carries the first 255 and a
  // terminator, so a C caller gets a shortened but well-formed text.
  const std::string longText(300, 'L');
  ASSERT_EQ(zmt_chat_sendPublicMessage(chat1, longText.data(), 300), 0);
  ASSERT_TRUE(waitOwn("chat.onPublicMessage", chat2, 4));
  const ZMTMessage got = ownCallList("chat.onPublicMessage", chat2)[3].message;
  EXPECT_EQ(std::string(got.message), std::string(255, 'L'));
  EXPECT_STREQ(got.fromId, "u1");
  EXPECT_STREQ(got.fromName, "name-u1");
}

}  // namespace

namespace {

// The table holds C function pointers, so these lambdas capture nothing and reach the log through
// calls(). They copy the texts while the callback runs, so the log does not depend on the records
// afterwards.
ZMTRecordCallbacks recordTable() {
  ZMTRecordCallbacks t = ZMT_RECORDCALLBACKS_INITIALIZER;
  t.onCreateUserRecord = [](unsigned int callId, int result, const ZMTRecordInfo* record) {
    CCall c = CallbackLog::make("record.onCreateUserRecord", callId, result);
    c.text = record->id;
    c.text2 = record->userId;
    calls().record(c);
  };
  // records points to the array's pointer, hence (*records)[i]. The ids are joined with commas,
  // and text2 holds total and begin, so 7 records read from 5 on are logged as "7/5".
  t.onRecordInfos = [](unsigned int callId, int result, unsigned int total, unsigned int begin,
                       ZMTRecordInfo** records, unsigned int count) {
    CCall c = CallbackLog::make("record.onRecordInfos", callId, result);
    for (unsigned int i = 0; i < count; ++i) c.text += std::string(i ? "," : "") + (*records)[i].id;
    c.text2 = std::to_string(total) + "/" + std::to_string(begin);
    calls().record(c);
  };
  return t;
}

TEST(CApiRecord, ATableGivenBeforeTheEngineWorksHearsTheServiceFromOnInitOn) {
  CApiWorld w;
  const ZMTRecordCallbacks table = recordTable();
  ASSERT_EQ(zmt_record_init(&table), 0);  // kept: no engine works yet
  // Filled by the service on the callback's thread, and read here only after waitCall has seen the
  // answer to that request.
  unsigned int seen = 0;
  calls().setOnCall([&](const CCall& c) {
    if (c.method != "engine.onInit") return;
    // Straight to the service, past the C functions: the adapter must
    // already be its listener.
    qorin::zmt::IZMTRecord* service = qorin::zmt::IZMTRecord::getRecord(qorin::zmt::IZMTEngine::Instance());
    if (service) service->findRecordInfos(seen, 0, 5, "");
  });
  ASSERT_EQ(w.initEngine(), 0);
  const CCall found = calls().waitCall(1, "record.onRecordInfos");
  EXPECT_NE(seen, 0u);
  EXPECT_EQ(found.callId, seen);
  EXPECT_EQ(found.result, 0);

  ZMTRecordInfo record = ZMT_RECORDINFO_INITIALIZER;
  std::strcpy(record.roomId, "rec-room");
  std::strcpy(record.userId, "u1");
  unsigned int callId = 0;
  // 0 means the request was sent. The outcome arrives in onCreateUserRecord, and callId is what
  // ties the two together.
  ASSERT_EQ(zmt_record_createUserRecord(&callId, &record), 0);
  EXPECT_NE(callId, 0u);
  const CCall created = calls().waitCall(1, "record.onCreateUserRecord");
  EXPECT_EQ(created.callId, callId);
  EXPECT_EQ(created.result, 0);
  EXPECT_EQ(created.text2, "u1");
  // The record table is not dropped with the engine, so it is taken back here and does not stay in
  // force for later tests.
  EXPECT_EQ(zmt_record_uninit(), 0);
}

}  // namespace

namespace {

TEST(CApiCallbacks, ARecordCallbackMayUninitTheEngine) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  const ZMTRecordCallbacks table = recordTable();
  ASSERT_EQ(zmt_record_init(&table), 0);
  std::atomic<int> inside{-1};
  calls().setOnCall([&](const CCall& c) {
    // The service whose callback is running belongs to the engine being ended, so the uninit has
    // to cope with being called from inside it.
    if (c.method == "record.onRecordInfos") inside = zmt_engine_uninit();
  });
  unsigned int callId = 0;
  ASSERT_EQ(zmt_record_findRecordInfos(&callId, 0, 5, ""), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load() != -1; }));
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(zmt_engine_isWorking(), 0);
  // The table is still held, but there is no service behind it, so the call is refused at once and
  // no callback follows.
  EXPECT_EQ(zmt_record_findRecordInfos(&callId, 0, 5, ""), 1015);
  // The table stays in force: bound again once an engine works.
  calls().setOnCall(nullptr);
  ASSERT_EQ(w.initEngine(), 0);
  callId = 0;
  ASSERT_EQ(zmt_record_findRecordInfos(&callId, 0, 5, ""), 0);
  // The first onRecordInfos came from the engine that has ended. The second must carry the new
  // request's id, which shows that the kept table was bound to the new service.
  EXPECT_EQ(calls().waitCall(2, "record.onRecordInfos").callId, callId);
  EXPECT_EQ(zmt_record_uninit(), 0);
}

// Recording and outgoing calls on another thread while the engine ends and
// starts again: a call either reaches a service that lives for the call, or
// answers 1015; none reaches a freed one (AddressSanitizer reports it).
TEST(CApiRecord, CallsOnAnotherThreadWhileTheEngineEndsNeverReachAFreedService) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  const ZMTRecordCallbacks records = recordTable();
  ASSERT_EQ(zmt_record_init(&records), 0);
  // Left as initialised: this test looks at the return values of the outgoing calls, not at their
  // callbacks.
  ZMTOutgoingCallbacks outgoing = ZMT_OUTGOINGCALLBACKS_INITIALIZER;
  ASSERT_EQ(zmt_outgoing_init(&outgoing), 0);
  std::atomic<bool> stop{false};
  // Hides the calls() log within this test. It counts the caller's finished rounds.
  std::atomic<int> calls{0};
  std::thread caller([&] {
    while (!stop.load()) {
      unsigned int callId = 0;
      const int record = zmt_record_stopRecord(&callId, "r1");
      // Both answers are right, depending on whether an engine worked at that moment. A different
      // code would mean the call had met a half-ended state.
      EXPECT_TRUE(record == 0 || record == 1015) << record;
      callId = 0;
      const int users = zmt_outgoing_getOutgoingUsers(&callId, "room-1");
      EXPECT_TRUE(users == 0 || users == 1015) << users;
      ++calls;
    }
  });
  for (int i = 0; i < 10; ++i) {
    // Waiting for one more finished round before each uninit shows that the other thread is really
    // calling, so the ten restarts do not slip by before it has started or while it is stalled.
    const int before = calls.load();
    ASSERT_TRUE(zmttest::waitUntil([&] { return calls.load() > before; }));
    EXPECT_EQ(zmt_engine_uninit(), 0);
    ASSERT_EQ(w.initEngine(), 0);
  }
  stop = true;
  // The thread uses stop and calls from this frame, so it has to end before they do. It also keeps
  // the two uninits below from running beside its calls.
  caller.join();
  EXPECT_EQ(zmt_outgoing_uninit(), 0);
  EXPECT_EQ(zmt_record_uninit(), 0);
}

TEST(CApiEngine, TextsOutThroughTheTextRule) {
  // No engine is started in this test: the error texts and the version are asked for without one.
  char buffer[64] = {0};
  unsigned int size = sizeof(buffer);
  EXPECT_EQ(zmt_engine_getErrorMessage(1008, buffer, &size), 0);
  EXPECT_STREQ(buffer, "illegal argument");
  // On success size is the length without the terminator, 16 for "illegal argument".
  EXPECT_EQ(size, 16u);
  size = sizeof(buffer);
  // An unknown code is not refused: it gives an empty text and size 0.
  EXPECT_EQ(zmt_engine_getErrorMessage(77777, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(size, 0u);
  // Eight bytes hold "illegal" and the terminator. The answer is 1019, and size becomes the
  // capacity needed, 17 with the terminator, where a success would report 16.
  size = 8;
  EXPECT_EQ(zmt_engine_getErrorMessage(1008, buffer, &size), 1019);
  EXPECT_STREQ(buffer, "illegal");
  EXPECT_EQ(size, 17u);
  size = sizeof(buffer);
  ASSERT_EQ(zmt_engine_getVersion(buffer, &size), 0);
  // rfind with position 0 can match only at the start, so this is a prefix test and the version
  // may carry more text after it.
  EXPECT_EQ(std::string(buffer).rfind("v2.4.5", 0), 0u) << buffer;
  EXPECT_EQ(size, std::strlen(buffer));
}

}  // namespace
