// Bad input to every function of the engine, room, participant, chat, record
// and outgoing families: null, unknown, released and foreign handles, null
// tables and pointers, short buffers. Each answers its code, nothing crashes
// and nothing reaches the servers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capiworld.h"
#include "mainloop.h"
#include "room_cmd.pb.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// Calls the C interface with wrong handles and arguments and compares each return value with the
// expected number, while watching that the calls have no effect elsewhere. Setup builds a live
// room, a second member of it who listens, and a released room. One table then runs each handle
// call on four kinds of bad handle, and a second runs good handles with null, empty or short
// arguments. Totals taken after setup are compared again once a last good send has arrived. Only
// then is the engine ended, because the final table needs it stopped and the earlier ones need it
// working.
struct Row {
  std::string name;
  // Takes no argument, so a row's lambda captures what it needs, mostly by reference. Rows
  // therefore share the test's buffers and counters, and must run while those locals are alive.
  std::function<int()> call;
  int rv;
};

// Runs the rows in table order on the calling thread, which matters where one row prepares the
// next, such as an uninit followed by the same uninit again. EXPECT rather than ASSERT lets the
// remaining rows run after a mismatch, and the streamed name tells which row it was.
void runRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.rv) << r.name;
}

// Setup steps use ASSERT, since the tables would mean nothing without a working engine and joined
// rooms. The checks on single bad calls use EXPECT, so one wrong answer does not hide the others.
TEST(CApiBadInput, EveryFunctionAnswersItsCodeAndSendsNothing) {
  // Declared before the world, and so destroyed after it: the clients are torn down while the
  // manual clock is still in place.
  zmttest::ManualClockScope clock;  // no timer of the clients sends meanwhile
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTUserManager* users = nullptr;
  ZMTChat* chat = nullptr;
  // Room, participant and chat handles of user u1 stay good until the engine's uninit. The
  // null-argument rows use them so that the handle cannot be the reason for a refusal.
  ZMTRoom* room = w.addRoom("bad", "u1", &users, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  // A witness in the room: whatever a bad call sent would reach it.
  ZMTUserManager* witnessUsers = nullptr;
  ZMTChat* witnessChat = nullptr;
  // Same room id as the first client but another user, so that data sent to the room by u1 arrives
  // here.
  ZMTRoom* witness = w.addRoom("bad", "u3", &witnessUsers, &witnessChat);
  ASSERT_EQ(w.join(witness, "u3"), 0);
  ZMTUserManager* goneUsers = nullptr;
  ZMTChat* goneChat = nullptr;
  // A separate room id keeps this client out of the member count of "bad", which has to reach
  // exactly the two joined users below.
  ZMTRoom* gone = w.addRoom("bad2", "u2", &goneUsers, &goneChat);
  // Only the room is released; its participant and chat handles are not given back one by one. The
  // handle table still expects 1008 for goneUsers and goneChat, so they have to become invalid
  // together with their room.
  ASSERT_EQ(zmt_room_uninit(gone), 0);
  // Both cloud services are set up before the tables, one with an initialised callback table and
  // one with none at all. The record table is used again after the engine's uninit, so it has to
  // live as long as the test.
  const ZMTRecordCallbacks noRecords = ZMT_RECORDCALLBACKS_INITIALIZER;
  ASSERT_EQ(zmt_record_init(&noRecords), 0);
  ASSERT_EQ(zmt_outgoing_init(nullptr), 0);
  ASSERT_TRUE(w.server.waitForMembers("bad", 2));
  // Taken once the server has seen both members. Traffic of the joins is then already in the
  // totals and cannot be mistaken for something a bad call sent.
  const size_t requests = w.requestCount();
  const size_t packets = w.packetCount(room_pdu::PUBLIC_DATA);
  // What a stray send would make the witness hear.
  const auto witnessHeard = [&] {
    // Counts over the whole call log rather than from a starting mark. The result is comparable
    // later only because it is asserted to be 0 before the first bad call.
    int n = 0;
    for (const CCall& c : calls().calls()) {
      // Room, chat and participant callbacks are logged under their own handles, so all three of
      // the witness's handles have to be compared. Calls to the other clients are left out.
      const bool mine = c.handle == witness || c.handle == witnessChat || c.handle == witnessUsers;
      // Lists the callbacks by which a member would notice a send, a data change or a leave of
      // somebody else. Other callbacks in the log, such as those of the witness's own join, do not
      // count. A new kind of send that is added to the tables needs its callback here, or a stray
      // one goes unnoticed.
      const bool sent = c.method == "room.onPublicData" || c.method == "room.onPrivateData" ||
                        c.method == "room.onAppDataNotify" || c.method == "room.onLeaveIndication" ||
                        c.method == "chat.onPublicMessage" || c.method == "chat.onPrivateMessage" ||
                        c.method == "users.onUserDataNotify";
      if (mine && sent) ++n;
    }
    return n;
  };
  // The base of the later check: 0 now plus the one good send at the end has to give exactly 1.
  ASSERT_EQ(witnessHeard(), 0);

  // Its address serves as the unknown handle: not null and readable, but never handed out by the
  // library.
  int local = 0;
  const ZMTUser user = makeUser("u1", "Ann");
  ZMTUser userOut = ZMT_USER_INITIALIZER;
  ZMTRoomInfo info = ZMT_ROOMINFO_INITIALIZER;
  ZMTRoomStats roomStats = ZMT_ROOMSTATS_INITIALIZER;
  ZMTMediaStats mediaStats = ZMT_MEDIASTATS_INITIALIZER;
  ZMTRecordInfo record = ZMT_RECORDINFO_INITIALIZER;
  ZMTUser userArray[4];
  // The list functions take the address of a pointer to the caller's array, so the array needs
  // this pointer variable. nullUsers, and nullMessages for the chat, give the other case: a good
  // address that holds a null pointer.
  ZMTUser* userArrayPtr = userArray;
  ZMTUser* nullUsers = nullptr;
  ZMTMessage messages[4];
  ZMTMessage* messagesPtr = messages;
  ZMTMessage* nullMessages = nullptr;
  unsigned int count = 4;
  // Stays 0 as long as no request is accepted. The service rows all pass this one variable, and it
  // is compared with 0 after each table.
  unsigned int callId = 0;
  char buffer[64];
  unsigned int size = sizeof(buffer);
  // Two bytes are too few even for the user id "u1", which takes three with its terminator. The
  // short-buffer rows therefore get 1019 and not a copy.
  char tiny[2];
  unsigned int tinySize = sizeof(tiny);
  int value = 1;

  // Every function that takes a room, participant or chat handle, with each
  // kind of bad handle: null, unknown, of a released room, of another family.
  struct HandleCall {
    std::string name;
    // A row fills exactly one of the three functions, the one for its handle family, and passes
    // nullptr for the other two. An empty std::function tests false, and the loop below chooses
    // the family by that.
    std::function<int(ZMTRoom*)> room;
    std::function<int(ZMTUserManager*)> users;
    std::function<int(ZMTChat*)> chat;
    int rv;  // the answer to a bad handle
  };
  // Apart from the handle, the arguments are usable ones, so the answer can be traced to the
  // handle. Most rows expect 1008. The yes-or-no questions, the room status and the participant
  // count expect 0, because their return value is the answer itself and a code would read as a yes
  // or a number. The uninit rows may stand anywhere in the table, since they are given bad handles
  // only and must release nothing.
  const std::vector<HandleCall> handleCalls = {
      {"zmt_room_uninit", [](ZMTRoom* r) { return zmt_room_uninit(r); }, nullptr, nullptr, 1008},
      {"zmt_room_join", [&](ZMTRoom* r) { return zmt_room_join(r, &user, "", nullptr); }, nullptr, nullptr, 1008},
      {"zmt_room_joinWithToken", [&](ZMTRoom* r) { return zmt_room_joinWithToken(r, &user, "", nullptr, "t"); },
       nullptr, nullptr, 1008},
      {"zmt_room_isWorking", [](ZMTRoom* r) { return zmt_room_isWorking(r); }, nullptr, nullptr, 0},
      {"zmt_room_leave", [](ZMTRoom* r) { return zmt_room_leave(r, 0); }, nullptr, nullptr, 1008},
      {"zmt_room_reJoin", [](ZMTRoom* r) { return zmt_room_reJoin(r); }, nullptr, nullptr, 1008},
      {"zmt_room_reConnect", [](ZMTRoom* r) { return zmt_room_reConnect(r); }, nullptr, nullptr, 1008},
      {"zmt_room_kickoutUser", [](ZMTRoom* r) { return zmt_room_kickoutUser(r, 0, "u9"); }, nullptr, nullptr, 1008},
      {"zmt_room_updateRoomStatus", [](ZMTRoom* r) { return zmt_room_updateRoomStatus(r, 1); }, nullptr, nullptr,
       1008},
      {"zmt_room_getRoomStatus", [](ZMTRoom* r) { return zmt_room_getRoomStatus(r); }, nullptr, nullptr, 0},
      {"zmt_room_getAppData", [&](ZMTRoom* r) { return zmt_room_getAppData(r, "k", buffer, &size); }, nullptr,
       nullptr, 1008},
      {"zmt_room_updateAppData", [](ZMTRoom* r) { return zmt_room_updateAppData(r, "k", "v"); }, nullptr, nullptr,
       1008},
      {"zmt_room_getRoomId", [&](ZMTRoom* r) { return zmt_room_getRoomId(r, buffer, &size); }, nullptr, nullptr,
       1008},
      {"zmt_room_getAppRoomId", [&](ZMTRoom* r) { return zmt_room_getAppRoomId(r, buffer, &size); }, nullptr,
       nullptr, 1008},
      {"zmt_room_getRoomName", [&](ZMTRoom* r) { return zmt_room_getRoomName(r, buffer, &size); }, nullptr, nullptr,
       1008},
      {"zmt_room_getRoomTopic", [&](ZMTRoom* r) { return zmt_room_getRoomTopic(r, buffer, &size); }, nullptr,
       nullptr, 1008},
      {"zmt_room_getRoomInfo", [&](ZMTRoom* r) { return zmt_room_getRoomInfo(r, &info); }, nullptr, nullptr, 1008},
      {"zmt_room_sendPublicData", [](ZMTRoom* r) { return zmt_room_sendPublicData(r, "d", 1); }, nullptr, nullptr,
       1008},
      {"zmt_room_sendPrivateData", [](ZMTRoom* r) { return zmt_room_sendPrivateData(r, "d", 1, "u1"); }, nullptr,
       nullptr, 1008},
      {"zmt_room_enableStats", [](ZMTRoom* r) { return zmt_room_enableStats(r, 1); }, nullptr, nullptr, 1008},
      {"zmt_room_getRoomStats", [&](ZMTRoom* r) { return zmt_room_getRoomStats(r, &roomStats); }, nullptr, nullptr,
       1008},
      {"zmt_room_getMediaStats", [&](ZMTRoom* r) { return zmt_room_getMediaStats(r, "u1_0", &mediaStats); },
       nullptr, nullptr, 1008},
      {"zmt_room_getAudioStats", [&](ZMTRoom* r) { return zmt_room_getAudioStats(r, &mediaStats); }, nullptr,
       nullptr, 1008},
      {"zmt_room_setOption", [&](ZMTRoom* r) { return zmt_room_setOption(r, 3, &value); }, nullptr, nullptr, 1008},
      {"zmt_room_getOption", [&](ZMTRoom* r) { return zmt_room_getOption(r, 3, &value); }, nullptr, nullptr, 1008},
      {"zmt_room_setOption2", [](ZMTRoom* r) { return zmt_room_setOption2(r, 3, "4"); }, nullptr, nullptr, 1008},
      {"zmt_room_getOption2", [&](ZMTRoom* r) { return zmt_room_getOption2(r, 3, buffer, &size); }, nullptr,
       nullptr, 1008},
      {"zmt_usermanager_init", [](ZMTRoom* r) {
         // The address for the new handle is good, which keeps this row apart from the later "null
         // out" row, where the room is good and the address is null. zmt_chat_init below is split
         // the same way.
         ZMTUserManager* out = nullptr;
         return zmt_usermanager_init(r, nullptr, &out);
       },
       nullptr, nullptr, 1008},
      {"zmt_chat_init", [](ZMTRoom* r) {
         ZMTChat* out = nullptr;
         return zmt_chat_init(r, nullptr, &out);
       },
       nullptr, nullptr, 1008},
      {"zmt_usermanager_updateUser", nullptr, [&](ZMTUserManager* u) { return zmt_usermanager_updateUser(u, &user); },
       nullptr, 1008},
      {"zmt_usermanager_getHost", nullptr, [&](ZMTUserManager* u) { return zmt_usermanager_getHost(u, &userOut); },
       nullptr, 1008},
      {"zmt_usermanager_getSelfUser", nullptr,
       [&](ZMTUserManager* u) { return zmt_usermanager_getSelfUser(u, &userOut); }, nullptr, 1008},
      {"zmt_usermanager_hasUser", nullptr, [](ZMTUserManager* u) { return zmt_usermanager_hasUser(u, "u1"); },
       nullptr, 0},
      {"zmt_usermanager_getUser", nullptr,
       [&](ZMTUserManager* u) { return zmt_usermanager_getUser(u, "u1", &userOut); }, nullptr, 1008},
      {"zmt_usermanager_getSelfUserId", nullptr,
       [&](ZMTUserManager* u) { return zmt_usermanager_getSelfUserId(u, buffer, &size); }, nullptr, 1008},
      {"zmt_usermanager_getSelfUserData", nullptr,
       [&](ZMTUserManager* u) { return zmt_usermanager_getSelfUserData(u, buffer, &size); }, nullptr, 1008},
      {"zmt_usermanager_updateSelfUserData", nullptr,
       [](ZMTUserManager* u) { return zmt_usermanager_updateSelfUserData(u, "x"); }, nullptr, 1008},
      {"zmt_usermanager_updateSelfUserStatus", nullptr,
       [](ZMTUserManager* u) { return zmt_usermanager_updateSelfUserStatus(u, 1); }, nullptr, 1008},
      {"zmt_usermanager_getParticipantsCount", nullptr,
       [](ZMTUserManager* u) { return zmt_usermanager_getParticipantsCount(u); }, nullptr, 0},
      {"zmt_usermanager_getParticipant", nullptr,
       [&](ZMTUserManager* u) { return zmt_usermanager_getParticipant(u, 0, &userOut); }, nullptr, 1008},
      {"zmt_usermanager_getParticipants", nullptr,
       [&](ZMTUserManager* u) {
         // Passed by address, so an earlier call may have changed it. Setting it again keeps it
         // equal to the four elements of the array; a larger value left behind would promise more
         // room than there is.
         count = 4;
         return zmt_usermanager_getParticipants(u, 0, &count, &userArrayPtr);
       },
       nullptr, 1008},
      {"zmt_usermanager_isSelfUser", nullptr, [](ZMTUserManager* u) { return zmt_usermanager_isSelfUser(u, "u1"); },
       nullptr, 0},
      {"zmt_usermanager_isSelfDevice", nullptr,
       [](ZMTUserManager* u) { return zmt_usermanager_isSelfDevice(u, "u1_0"); }, nullptr, 0},
      {"zmt_usermanager_getOwnerId", nullptr,
       [&](ZMTUserManager* u) { return zmt_usermanager_getOwnerId(u, "u1_0", buffer, &size); }, nullptr, 1008},
      {"zmt_usermanager_getOwnerName", nullptr,
       [&](ZMTUserManager* u) { return zmt_usermanager_getOwnerName(u, "u1_0", buffer, &size); }, nullptr, 1008},
      {"zmt_usermanager_uninit", nullptr, [](ZMTUserManager* u) { return zmt_usermanager_uninit(u); }, nullptr,
       1008},
      {"zmt_chat_sendPublicMessage", nullptr, nullptr, [](ZMTChat* c) { return zmt_chat_sendPublicMessage(c, "m", 1); },
       1008},
      {"zmt_chat_sendPrivateMessage", nullptr, nullptr,
       [](ZMTChat* c) { return zmt_chat_sendPrivateMessage(c, "m", 1, "u1"); }, 1008},
      {"zmt_chat_getPublicHistoryMessage", nullptr, nullptr,
       [&](ZMTChat* c) {
         count = 4;
         return zmt_chat_getPublicHistoryMessage(c, 0, 0, &count, &messagesPtr);
       },
       1008},
      {"zmt_chat_getPrivateHistoryMessage", nullptr, nullptr,
       [&](ZMTChat* c) {
         count = 4;
         return zmt_chat_getPrivateHistoryMessage(c, "u1", 0, 0, &count, &messagesPtr);
       },
       1008},
      {"zmt_chat_uninit", nullptr, nullptr, [](ZMTChat* c) { return zmt_chat_uninit(c); }, 1008},
  };
  // Makes four calls for each row: null, a stack address, a handle of the released room and a live
  // handle of another family. The last kind proves that knowing the address is not enough and that
  // the handle's family is checked too.
  for (const HandleCall& h : handleCalls) {
    if (h.room) {
      // The cast on nullptr is needed: the elements of a braced list in a range-for must share one
      // type, and a plain nullptr has its own.
      for (ZMTRoom* bad : {static_cast<ZMTRoom*>(nullptr), reinterpret_cast<ZMTRoom*>(&local), gone,
                           reinterpret_cast<ZMTRoom*>(chat)})
        EXPECT_EQ(h.room(bad), h.rv) << h.name << " " << static_cast<void*>(bad);
    } else if (h.users) {
      // The foreign handle here is the live room, while the room rows get the live chat and the
      // chat rows get the live participants. An uninit that went by address alone would thus tear
      // down the client still needed below.
      for (ZMTUserManager* bad : {static_cast<ZMTUserManager*>(nullptr), reinterpret_cast<ZMTUserManager*>(&local),
                                  goneUsers, reinterpret_cast<ZMTUserManager*>(room)})
        EXPECT_EQ(h.users(bad), h.rv) << h.name << " " << static_cast<void*>(bad);
    } else {
      for (ZMTChat* bad : {static_cast<ZMTChat*>(nullptr), reinterpret_cast<ZMTChat*>(&local), goneChat,
                           reinterpret_cast<ZMTChat*>(users)})
        EXPECT_EQ(h.chat(bad), h.rv) << h.name << " " << static_cast<void*>(bad);
    }
  }

  // Good handles with null pointers and short buffers.
  runRows({
      {"room_initWithUserId null id", [] {
         // The address for the result is good, so only the null id can cause the 1008.
         ZMTRoom* r = nullptr;
         return zmt_room_initWithUserId(nullptr, "u1", nullptr, &r);
       },
       1008},
      {"room_initWithUserId null user", [] {
         ZMTRoom* r = nullptr;
         return zmt_room_initWithUserId("bad", nullptr, nullptr, &r);
       },
       1008},
      {"room_init null handle out", [] { return zmt_room_init("bad", nullptr, nullptr); }, 1008},
      {"room_init empty id", [] {
         // An empty id is not a null pointer and gets a different answer: 1007, no room, where
         // null gets 1008. The last table expects 1007 again for a good id while the engine is
         // down.
         ZMTRoom* r = nullptr;
         return zmt_room_init("", nullptr, &r);
       },
       1007},
      {"room_join null user", [&] { return zmt_room_join(room, nullptr, "", nullptr); }, 1008},
      {"room_joinWithToken null token", [&] { return zmt_room_joinWithToken(room, &user, "", nullptr, nullptr); },
       1008},
      {"room_kickoutUser null id", [&] { return zmt_room_kickoutUser(room, 0, nullptr); }, 1008},
      {"room_getAppData null key", [&] { return zmt_room_getAppData(room, nullptr, buffer, &size); }, 1008},
      {"room_getAppData null buffer", [&] { return zmt_room_getAppData(room, "k", nullptr, &size); }, 1008},
      {"room_getAppData null size", [&] { return zmt_room_getAppData(room, "k", buffer, nullptr); }, 1008},
      {"room_updateAppData null key", [&] { return zmt_room_updateAppData(room, nullptr, "v"); }, 1008},
      {"room_updateAppData null value", [&] { return zmt_room_updateAppData(room, "k", nullptr); }, 1008},
      {"room_getRoomId short", [&] {
         // Set to 2 again before each short call, because the call gets its address and may change
         // it. A larger value left from an earlier row would let the library write past the two
         // bytes.
         tinySize = sizeof(tiny);
         return zmt_room_getRoomId(room, tiny, &tinySize);
       },
       1019},
      {"room_getRoomId null buffer", [&] { return zmt_room_getRoomId(room, nullptr, &size); }, 1008},
      {"room_getAppRoomId null size", [&] { return zmt_room_getAppRoomId(room, buffer, nullptr); }, 1008},
      {"room_getRoomName null buffer", [&] { return zmt_room_getRoomName(room, nullptr, &size); }, 1008},
      {"room_getRoomTopic null size", [&] { return zmt_room_getRoomTopic(room, buffer, nullptr); }, 1008},
      {"room_getRoomInfo null", [&] { return zmt_room_getRoomInfo(room, nullptr); }, 1008},
      {"room_sendPublicData null", [&] { return zmt_room_sendPublicData(room, nullptr, 3); }, 1008},
      {"room_sendPrivateData null data", [&] { return zmt_room_sendPrivateData(room, nullptr, 3, "u1"); }, 1008},
      {"room_sendPrivateData null to", [&] { return zmt_room_sendPrivateData(room, "d", 1, nullptr); }, 1008},
      {"room_getRoomStats null", [&] { return zmt_room_getRoomStats(room, nullptr); }, 1008},
      {"room_getMediaStats null id", [&] { return zmt_room_getMediaStats(room, nullptr, &mediaStats); }, 1008},
      {"room_getMediaStats null out", [&] { return zmt_room_getMediaStats(room, "u1_0", nullptr); }, 1008},
      {"room_getAudioStats null", [&] { return zmt_room_getAudioStats(room, nullptr); }, 1008},
      {"room_setOption null", [&] { return zmt_room_setOption(room, 3, nullptr); }, 1008},
      {"room_getOption null", [&] { return zmt_room_getOption(room, 3, nullptr); }, 1008},
      {"room_setOption2 null", [&] { return zmt_room_setOption2(room, 3, nullptr); }, 1008},
      {"room_getOption2 null size", [&] { return zmt_room_getOption2(room, 3, buffer, nullptr); }, 1008},
      {"room_isWorking good", [&] { return zmt_room_isWorking(room); }, 1},
      {"usermanager_init null out", [&] { return zmt_usermanager_init(room, nullptr, nullptr); }, 1008},
      {"usermanager_updateUser null", [&] { return zmt_usermanager_updateUser(users, nullptr); }, 1008},
      {"usermanager_getHost null", [&] { return zmt_usermanager_getHost(users, nullptr); }, 1008},
      {"usermanager_getSelfUser null", [&] { return zmt_usermanager_getSelfUser(users, nullptr); }, 1008},
      {"usermanager_hasUser null id", [&] { return zmt_usermanager_hasUser(users, nullptr); }, 0},
      {"usermanager_getUser null id", [&] { return zmt_usermanager_getUser(users, nullptr, &userOut); }, 1008},
      {"usermanager_getUser null out", [&] { return zmt_usermanager_getUser(users, "u1", nullptr); }, 1008},
      {"usermanager_getSelfUserId short", [&] {
         // The client joined as "u1": two characters plus the terminator make three bytes against
         // the two offered, hence 1019. Without the terminator the id would just fit, so the row
         // also pins down that the terminator is counted.
         tinySize = sizeof(tiny);
         return zmt_usermanager_getSelfUserId(users, tiny, &tinySize);
       },
       1019},
      {"usermanager_getSelfUserData null buffer", [&] { return zmt_usermanager_getSelfUserData(users, nullptr, &size); },
       1008},
      {"usermanager_updateSelfUserData null", [&] { return zmt_usermanager_updateSelfUserData(users, nullptr); }, 1008},
      {"usermanager_getParticipant null", [&] { return zmt_usermanager_getParticipant(users, 0, nullptr); }, 1008},
      {"usermanager_getParticipants null count", [&] {
         return zmt_usermanager_getParticipants(users, 0, nullptr, &userArrayPtr);
       },
       1008},
      {"usermanager_getParticipants null array address", [&] {
         // Null one level up: no address of an array pointer at all. The next row passes a good
         // address whose pointer is null, and both must answer 1008.
         count = 4;
         return zmt_usermanager_getParticipants(users, 0, &count, nullptr);
       },
       1008},
      {"usermanager_getParticipants null array", [&] {
         count = 4;
         return zmt_usermanager_getParticipants(users, 0, &count, &nullUsers);
       },
       1008},
      {"usermanager_isSelfUser null", [&] { return zmt_usermanager_isSelfUser(users, nullptr); }, 0},
      {"usermanager_isSelfDevice null", [&] { return zmt_usermanager_isSelfDevice(users, nullptr); }, 0},
      {"usermanager_getOwnerId null id", [&] { return zmt_usermanager_getOwnerId(users, nullptr, buffer, &size); },
       1008},
      {"usermanager_getOwnerId short", [&] {
         // Getting 1019 and not 1008 shows that the handle and the device id were accepted and
         // that the call failed only at the copy.
         tinySize = sizeof(tiny);
         return zmt_usermanager_getOwnerId(users, "u1_0", tiny, &tinySize);
       },
       1019},
      {"usermanager_getOwnerName null size", [&] { return zmt_usermanager_getOwnerName(users, "u1_0", buffer, nullptr); },
       1008},
      {"chat_init null out", [&] { return zmt_chat_init(room, nullptr, nullptr); }, 1008},
      {"chat_sendPublicMessage null", [&] { return zmt_chat_sendPublicMessage(chat, nullptr, 0); }, 1008},
      {"chat_sendPrivateMessage null text", [&] { return zmt_chat_sendPrivateMessage(chat, nullptr, 1, "u1"); }, 1008},
      {"chat_sendPrivateMessage null to", [&] { return zmt_chat_sendPrivateMessage(chat, "m", 1, nullptr); }, 1008},
      {"chat_getPublicHistoryMessage null count", [&] {
         return zmt_chat_getPublicHistoryMessage(chat, 0, 0, nullptr, &messagesPtr);
       },
       1008},
      {"chat_getPublicHistoryMessage null array address", [&] {
         count = 4;
         return zmt_chat_getPublicHistoryMessage(chat, 0, 0, &count, nullptr);
       },
       1008},
      {"chat_getPrivateHistoryMessage null peer", [&] {
         count = 4;
         return zmt_chat_getPrivateHistoryMessage(chat, nullptr, 0, 0, &count, &messagesPtr);
       },
       1008},
      {"chat_getPrivateHistoryMessage null array", [&] {
         // Here the array pointer itself is null, while the public history row above passes no
         // address for it. The two history functions share the two cases between them.
         count = 4;
         return zmt_chat_getPrivateHistoryMessage(chat, "u1", 0, 0, &count, &nullMessages);
       },
       1008},
      {"engine_init null uri", [] { return zmt_engine_init(nullptr, nullptr, kAccessKey, kSecretKey); }, 1008},
      {"engine_init null key", [&] { return zmt_engine_init(nullptr, w.service.url().c_str(), nullptr, kSecretKey); },
       1008},
      {"engine_init null secret", [&] { return zmt_engine_init(nullptr, w.service.url().c_str(), kAccessKey, nullptr); },
       1008},
      {"engine_initWithToken null token", [&] {
         // The engine is already working when the init rows run, yet a null argument must still be
         // answered with 1008 and leave the running engine and its rooms as they are.
         return zmt_engine_initWithToken(nullptr, w.service.url().c_str(), nullptr);
       },
       1008},
      {"engine_initWithOEM null name", [&] { return zmt_engine_initWithOEM(nullptr, w.service.url().c_str(), nullptr); },
       1008},
      {"engine_setLogParams null", [] { return zmt_engine_setLogParams(nullptr, "x.log"); }, 1008},
      {"engine_setLogParams null file", [] { return zmt_engine_setLogParams("info", nullptr); }, 1008},
      {"engine_getVersion short", [&] {
         tinySize = sizeof(tiny);
         return zmt_engine_getVersion(tiny, &tinySize);
       },
       1019},
      {"engine_getVersion null size", [&] { return zmt_engine_getVersion(buffer, nullptr); }, 1008},
      {"engine_findRooms null filter", [&] { return zmt_engine_findRooms(&callId, nullptr); }, 1008},
      {"engine_findRooms", [&] { return zmt_engine_findRooms(&callId, "x"); }, 1004},
      {"engine_scheduleRoom null call id", [&] { return zmt_engine_scheduleRoom(nullptr, &info); }, 1008},
      {"engine_scheduleRoom null room", [&] { return zmt_engine_scheduleRoom(&callId, nullptr); }, 1008},
      {"engine_cancelRoom null", [&] { return zmt_engine_cancelRoom(&callId, nullptr); }, 1008},
      {"engine_getRoomByRoomId null call id", [&] { return zmt_engine_getRoomByRoomId(nullptr, "bad"); }, 1008},
      {"engine_getRoomByAppRoomId null", [&] { return zmt_engine_getRoomByAppRoomId(&callId, nullptr); }, 1008},
      {"engine_getUsersCount null", [&] { return zmt_engine_getUsersCount(&callId, nullptr); }, 1008},
      {"engine_getErrorMessage short", [&] {
         // The 1008 passed in is merely the code whose text is asked for. The call's own answer is
         // 1019, since the text does not fit into two bytes.
         tinySize = sizeof(tiny);
         return zmt_engine_getErrorMessage(1008, tiny, &tinySize);
       },
       1019},
      {"engine_getErrorMessage null buffer", [&] { return zmt_engine_getErrorMessage(1008, nullptr, &size); }, 1008},
      {"engine_setOption2 null", [] { return zmt_engine_setOption2(16, nullptr); }, 1008},
      {"engine_getOption2 null size", [&] { return zmt_engine_getOption2(16, buffer, nullptr); }, 1008},
      {"engine_setOption null", [] { return zmt_engine_setOption(16, nullptr); }, 1008},
      {"engine_getOption null", [] { return zmt_engine_getOption(16, nullptr); }, 1008},
      {"record_createRecord null call id", [&] { return zmt_record_createRecord(nullptr, &record); }, 1008},
      {"record_createRecord null record", [&] { return zmt_record_createRecord(&callId, nullptr); }, 1008},
      {"record_selectMedia4Record null id", [&] { return zmt_record_selectMedia4Record(&callId, nullptr, "a", "b"); },
       1008},
      {"record_selectMedia4Record null text", [&] { return zmt_record_selectMedia4Record(&callId, "r", nullptr, "b"); },
       1008},
      {"record_createUserRecord null", [&] { return zmt_record_createUserRecord(&callId, nullptr); }, 1008},
      {"record_stopRecord null", [&] { return zmt_record_stopRecord(&callId, nullptr); }, 1008},
      {"record_getRecordInfo null call id", [&] { return zmt_record_getRecordInfo(nullptr, "r"); }, 1008},
      {"record_findRecordInfos null filter", [&] { return zmt_record_findRecordInfos(&callId, 0, 5, nullptr); }, 1008},
      {"record_findRecordInfos negative", [&] { return zmt_record_findRecordInfos(&callId, -1, 5, ""); }, 1008},
      {"record_findRecordInfos negative count", [&] { return zmt_record_findRecordInfos(&callId, 0, -5, ""); }, 1008},
      {"record_deleteRecord null", [&] { return zmt_record_deleteRecord(&callId, nullptr); }, 1008},
      {"outgoing_createOutgoingUser null room", [&] {
         // The three trailing nulls are the same in all three create rows. What changes is which
         // one of room id, user and address is null.
         return zmt_outgoing_createOutgoingUser(&callId, nullptr, &user, "sip:1", nullptr, nullptr, nullptr);
       },
       1008},
      {"outgoing_createOutgoingUser null user", [&] {
         return zmt_outgoing_createOutgoingUser(&callId, "bad", nullptr, "sip:1", nullptr, nullptr, nullptr);
       },
       1008},
      {"outgoing_createOutgoingUser null address", [&] {
         return zmt_outgoing_createOutgoingUser(&callId, "bad", &user, nullptr, nullptr, nullptr, nullptr);
       },
       1008},
      {"outgoing_destoryOutgoingUser null user id", [&] {
         return zmt_outgoing_destoryOutgoingUser(&callId, "bad", nullptr, nullptr);
       },
       1008},
      {"outgoing_getOutgoingUsers null call id", [] { return zmt_outgoing_getOutgoingUsers(nullptr, "bad"); }, 1008},
      {"outgoing_getOutgoingUsers null room", [&] { return zmt_outgoing_getOutgoingUsers(&callId, nullptr); }, 1008},
      {"initialiser null", [] { return zmt_roomInfo_init(nullptr); }, 1008},
      {"callbacks initialiser null", [] { return zmt_chatCallbacks_init(nullptr); }, 1008},
      {"main_pump off the main thread", [] { return zmt_main_pump(0, nullptr); }, 1015},
      {"main_attach after the own loop started", [] { return zmt_main_attach(); }, 1015},
  });
  // An accepted request stores a number other than 0 here.
  EXPECT_EQ(callId, 0u);  // no request took an id
  // A last good send: the first thing since the table that reaches the
  // witness, and nothing else reached the servers.
  ASSERT_EQ(zmt_room_sendPublicData(room, "fence", 5), 0);
  // Waiting for a good send replaces a sleep of guessed length. Something sent earlier by a bad
  // call would be ahead of it on the way to the witness, so it would be in the log by now or would
  // be found here in place of the fence.
  const CCall fence = calls().waitCall(1, "room.onPublicData");
  EXPECT_EQ(fence.text, "fence");
  EXPECT_EQ(fence.handle, witness);
  // Exactly the fence: 0 from before the tables plus 1. A single stray message from a bad call
  // would make it 2.
  EXPECT_EQ(witnessHeard(), 1);
  EXPECT_EQ(w.packetCount(room_pdu::PUBLIC_DATA), packets);
  // The good send goes without a request to the service, so the total taken after the joins must
  // still be the same.
  EXPECT_EQ(w.requestCount(), requests);
  // The tables called leave, uninit and kickout with wrong arguments, some of them on live handles
  // of another family. Both rooms still working shows that none of those calls took effect on
  // them.
  EXPECT_EQ(zmt_room_isWorking(room), 1);
  EXPECT_EQ(zmt_room_isWorking(witness), 1);

  // While the engine does not work: the uninits and the cloud services 1015,
  // and no room can be had.
  ASSERT_EQ(zmt_engine_uninit(), 0);
  // A new base, taken after the uninit, so that whatever ending the engine sends is not counted
  // against the rows below.
  const size_t before = w.requestCount();
  // The participant and chat handles were never released, so 1015 reports the state of the engine
  // and not a bad handle. The last five rows depend on their order: the record service can still
  // be set up with the engine down, and each service is then ended twice, the second time also
  // with 0.
  runRows({
      {"usermanager_uninit", [&] { return zmt_usermanager_uninit(users); }, 1015},
      {"chat_uninit", [&] { return zmt_chat_uninit(chat); }, 1015},
      {"room_init", [] {
         ZMTRoom* r = nullptr;
         return zmt_room_init("bad", nullptr, &r);
       },
       1007},
      {"record_createUserRecord", [&] {
         // A filled-in record instead of null, so the answer comes from the stopped engine. With a
         // null record the same function gave 1008 in the table above.
         ZMTRecordInfo rec = ZMT_RECORDINFO_INITIALIZER;
         return zmt_record_createUserRecord(&callId, &rec);
       },
       1015},
      {"record_stopRecord", [&] { return zmt_record_stopRecord(&callId, "r"); }, 1015},
      {"record_getRecordInfo", [&] { return zmt_record_getRecordInfo(&callId, "r"); }, 1015},
      {"record_findRecordInfos", [&] { return zmt_record_findRecordInfos(&callId, 0, 5, ""); }, 1015},
      {"record_deleteRecord", [&] { return zmt_record_deleteRecord(&callId, "r"); }, 1015},
      {"record_selectMedia4Record", [&] { return zmt_record_selectMedia4Record(&callId, "r", "a", "b"); }, 1015},
      {"outgoing_createOutgoingUser", [&] {
         // The same call as in the null rows earlier, now with room, user and address all given,
         // which leaves the stopped engine as the reason for 1015.
         return zmt_outgoing_createOutgoingUser(&callId, "bad", &user, "sip:1", nullptr, nullptr, nullptr);
       },
       1015},
      {"outgoing_destoryOutgoingUser", [&] { return zmt_outgoing_destoryOutgoingUser(&callId, "bad", "og1", ""); },
       1015},
      {"outgoing_getOutgoingUsers", [&] { return zmt_outgoing_getOutgoingUsers(&callId, "bad"); }, 1015},
      {"record_init kept", [&] { return zmt_record_init(&noRecords); }, 0},
      {"record_uninit", [] { return zmt_record_uninit(); }, 0},
      {"record_uninit again", [] { return zmt_record_uninit(); }, 0},
      {"outgoing_uninit", [] { return zmt_outgoing_uninit(); }, 0},
      {"outgoing_uninit again", [] { return zmt_outgoing_uninit(); }, 0},
  });
  EXPECT_EQ(callId, 0u);
  // The refusals have to be made locally: not one of the calls after the uninit may have reached
  // the service.
  EXPECT_EQ(w.requestCount(), before);
}

}  // namespace
