/* A C11 program on the C interface alone, run as two participants of one
 * room against the local deployment.
 *
 *   capi_program --role owner --service URL --access-key AK --secret-key SK
 *                --user ID --peer ID --app-room APPID
 *   capi_program --role peer  --service URL --access-key AK --secret-key SK
 *                --user ID --peer ID --room ROOMID
 *
 * The owner pumps nothing: its callbacks arrive on the library's own thread.
 * It schedules a room, looks it up, prints "ROOM <id>", joins, and waits for
 * the peer. The peer attaches its own thread and pumps it: every callback
 * must arrive inside a pump. Both exchange chat, data and room data, and read
 * the chat history back; the owner drives the cloud recording and outgoing
 * users. The owner stops at "CHECK <what>" until a line arrives on stdin.
 * Each step prints a line; the last is "DONE". A failed step prints
 * "FAIL <what>" and the program exits with 1. */
#define _POSIX_C_SOURCE 200809L

#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "cprogram.h"
#include "zmtcapi.h"

/* The log is never emptied during a run, so this bounds all the callbacks of one process. Later
   ones are dropped by addEvent. */
#define MAX_EVENTS 256

/* ------------------------------------------------------------ the options */

static const char* g_role = "";
static const char* g_service = "";
static const char* g_accessKey = "";
static const char* g_secretKey = "";
static const char* g_user = "";
static const char* g_peer = "";
static const char* g_appRoom = "";
static const char* g_roomArg = "";

/* Set by main before runPeer. It selects both the thread rule that addEvent checks and the way
   waitEventWithin passes the time. */
static int g_pumping; /* the peer: callbacks come inside zmt_main_pump */

/* ------------------------------------------------------------ the events */

typedef struct Event {
  char kind[40];
  unsigned int callId;
  int result;
  /* Its meaning depends on the kind: users in a room, bytes of a data message, or the number of
     recordings or outgoing users. */
  unsigned int count;
  /* Holds the value that waits match on, such as an id, a key or a message. Both texts are cut at
     299 bytes. */
  char text[300];
  char text2[300];
} Event;

/* Append-only and guarded by g_mutex. Since nothing is removed, an event's position stays the same
   and shows the order in which the callbacks came. */
static Event g_events[MAX_EVENTS];
static int g_eventCount;
static pthread_t g_mainThread;
/* Learned from the owner's first callback and compared with each later one. */
static pthread_t g_callbackThread;
static int g_callbackThreadKnown;
static int g_inPump;
/* Faults are counted here and judged at the end of main, so one misplaced callback does not cut
   the run short. */
static int g_threadFaults;

/* Cuts text that is too long and always ends it with a zero byte: 100 bytes into a 64 byte buffer
   keeps 63. The length is passed in because data messages are not assumed to end in a zero. A null
   source needs length 0, as the callers ensure, and size must be at least 1. */
static void copyText(char* to, size_t size, const char* from, size_t length) {
  if (!from) from = "";
  if (length >= size) length = size - 1;
  memcpy(to, from, length);
  to[length] = '\0';
}

/* Records a callback. Checks where it runs: the owner's on one thread that
 * is not the main thread, the peer's inside a pump of the main thread. */
static void addEvent(const char* kind, unsigned int callId, int result, unsigned int count, const char* text,
                     size_t textLength, const char* text2) {
  pthread_mutex_lock(&g_mutex);
  if (g_pumping) {
    /* Both conditions count: a callback during a pump but on another thread is a fault, and so is
       one on the main thread outside a pump. */
    if (!g_inPump || !pthread_equal(pthread_self(), g_mainThread)) ++g_threadFaults;
  } else {
    if (pthread_equal(pthread_self(), g_mainThread)) ++g_threadFaults;
    if (!g_callbackThreadKnown) {
      g_callbackThread = pthread_self();
      g_callbackThreadKnown = 1;
    } else if (!pthread_equal(g_callbackThread, pthread_self())) {
      ++g_threadFaults;
    }
  }
  /* When the log is full the event is lost, but its thread has been checked and the waiter is
     still woken. */
  if (g_eventCount < MAX_EVENTS) {
    Event* e = &g_events[g_eventCount++];
    copyText(e->kind, sizeof(e->kind), kind, strlen(kind));
    e->callId = callId;
    e->result = result;
    e->count = count;
    copyText(e->text, sizeof(e->text), text, text ? textLength : 0);
    copyText(e->text2, sizeof(e->text2), text2, text2 ? strlen(text2) : 0);
  }
  /* Wakes the owner's main thread, which may be sleeping in waitEventWithin. The peer needs no
     waking, as it runs this from its own pump. */
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
}

static void addText(const char* kind, unsigned int callId, int result, const char* text, const char* text2) {
  addEvent(kind, callId, result, 0, text, text ? strlen(text) : 0, text2);
}

/* The nth (from 1) event of kind whose text is text (any text when NULL),
 * copied into out; under the lock. */
static int findEvent(const char* kind, const char* text, int nth, Event* out) {
  int i;
  for (i = 0; i < g_eventCount; ++i) {
    if (strcmp(g_events[i].kind, kind) != 0) continue;
    if (text && strcmp(g_events[i].text, text) != 0) continue;
    /* Only events that match use up nth. With init, chat, chat in the log, asking for the second
       chat returns 3. Adding one to the index leaves 0 free for "not found", in which case out is
       untouched. */
    if (--nth == 0) {
      *out = g_events[i];
      return i + 1;
    }
  }
  return 0;
}

/* Waits up to timeoutMs for the event: the peer pumps its thread meanwhile,
 * the owner sleeps on the condition its callbacks signal. Returns its
 * position (from 1), 0 when it did not come. */
static int waitEventWithin(const char* kind, const char* text, int nth, Event* out, int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  int found = 0;
  for (;;) {
    pthread_mutex_lock(&g_mutex);
    found = findEvent(kind, text, nth, out);
    /* The log is searched and the sleep begun under one hold of the lock, so an event cannot slip
       in unseen between them. The second search spares a turn of the loop when the sleep was ended
       by the event wanted. */
    if (!found && !g_pumping) {
      sleepOnSignal(50);
      found = findEvent(kind, text, nth, out);
    }
    pthread_mutex_unlock(&g_mutex);
    if (found) return found;
    /* Tested after the search, so a timeout of 0 still looks at the log once. */
    if (nowMs() > deadline) return 0;
    /* The mutex has been released by now, and must be: the callbacks that run inside the pump take
       it in addEvent. */
    if (g_pumping) {
      unsigned int ran = 0;
      /* Raised only around the pump, which is how addEvent tells a callback delivered there from
         one that came at another time. */
      g_inPump = 1;
      if (zmt_main_pump(50, &ran) != 0) fail("zmt_main_pump");
      g_inPump = 0;
    }
  }
}

/* A missing event ends the program through fail, so callers use out without testing the result.
   nth counts from the start of the run and not from the last wait, so the second answer of a kind
   has to be asked for as number 2. */
static int waitEvent(const char* kind, const char* text, int nth, Event* out) {
  const int found = waitEventWithin(kind, text, nth, out, WAIT_MS);
  if (!found) fail("no %s %s (#%d)", kind, text ? text : "", nth);
  return found;
}

static int countEvents(const char* kind) {
  int i, n = 0;
  pthread_mutex_lock(&g_mutex);
  for (i = 0; i < g_eventCount; ++i)
    if (strcmp(g_events[i].kind, kind) == 0) ++n;
  pthread_mutex_unlock(&g_mutex);
  return n;
}

/* ------------------------------------------------------------- callbacks */

static ZMTRoom* g_room;
static ZMTUserManager* g_users;
static ZMTChat* g_chat;

static void onInit(int result) { addText("init", 0, result, NULL, NULL); }

static void onRoomInfo(unsigned int callId, int result, const ZMTRoomInfo* room) {
  /* Packs four numbers into one text so that they fit an Event. A room with limits 5, 3 and 2 and
     mode 0x80000000 becomes "5/3/2 2147483648", which runOwner compares whole. */
  char numbers[120];
  snprintf(numbers, sizeof(numbers), "%d/%d/%d %u", room->maxAttendee, room->maxAudio, room->maxVideo,
           (unsigned int)room->roomMode);
  addText("roomInfo", callId, result, room->roomId, numbers);
}

static void onScheduleRoom(unsigned int callId, int result, const char* roomId) {
  addText("schedule", callId, result, roomId, NULL);
}

static void onGetUsersCount(unsigned int callId, int result, unsigned int count, const char* roomId) {
  /* Goes to addEvent directly because addText always stores a count of 0. */
  addEvent("usersCount", callId, result, count, roomId, strlen(roomId), NULL);
}

/* This callback gets no room handle, so it is told apart by the room id, which joinRoom waits for. */
static void onJoinCallback(const char* roomId, int result) { addText("joinCallback", 0, result, roomId, NULL); }

static void onJoinResult(ZMTRoom* room, int result) {
  /* The handle was stored in g_room by zmt_room_initWithUserId before the join, so it can be
     compared by the time this runs. */
  CHECK(room == g_room);
  addText("joinResult", 0, result, NULL, NULL);
}

static void onPublicData(ZMTRoom* room, const char* data, unsigned int length, const char* fromUserId) {
  CHECK(room == g_room);
  /* Logged before the "bye" test below, so the message itself is in the log ahead of "released". */
  addEvent("data", 0, 0, length, data, length, fromUserId);
  /* The peer releases its room from inside the callback that ends it. */
  if (g_pumping && length == 3 && memcmp(data, "bye", 3) == 0) {
    CHECK(zmt_room_uninit(room) == 0);
    g_room = NULL;
    addText("released", 0, 0, NULL, NULL);
  }
}

static void onAppDataNotify(ZMTRoom* room, const char* key, const char* value) {
  CHECK(room == g_room);
  addText("appData", 0, 0, key, value);
}

static void onUserJoin(ZMTUserManager* users, const ZMTUser* user) {
  CHECK(users == g_users);
  addText("userJoin", 0, 0, user->userId, user->userName);
}

static void onUserLeave(ZMTUserManager* users, const ZMTUser* user) {
  CHECK(users == g_users);
  addText("userLeave", 0, 0, user->userId, NULL);
  /* The owner ends the engine from inside the callback that says the peer
   * has gone. */
  if (!g_pumping && strcmp(user->userId, g_peer) == 0) {
    g_room = NULL;
    /* The uninit call is an argument, so it has finished before addEvent takes the lock, and its
       return value becomes the event's result. Once runOwner sees "engineUninit" the engine is
       down. */
    addEvent("engineUninit", 0, zmt_engine_uninit(), 0, NULL, 0, NULL);
  }
}

static void onPublicMessage(ZMTChat* chat, const ZMTMessage* message) {
  CHECK(chat == g_chat);
  addText("chat", 0, 0, message->message, message->fromId);
}

static void onCreateUserRecord(unsigned int callId, int result, const ZMTRecordInfo* record) {
  addText("recordCreated", callId, result, record->id, record->userId);
}

static void onStopRecord(unsigned int callId, int result, const char* recordId) {
  addText("recordStopped", callId, result, recordId, NULL);
}

static void onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                          ZMTRecordInfo** records, unsigned int count) {
  /* The ids are joined with commas in the order given, so two records appear as "id1,id2" and one
     string comparison checks both content and order. */
  char ids[300] = "";
  unsigned int i;
  (void)begin;
  for (i = 0; i < count; ++i) {
    if (i > 0) strncat(ids, ",", sizeof(ids) - strlen(ids) - 1);
    /* The third argument of strncat is the most it may append, not the buffer size, so the text
       already there and the closing zero are taken off. */
    strncat(ids, (*records)[i].id, sizeof(ids) - strlen(ids) - 1);
  }
  /* Stores the total that was reported, not the number of records in this answer. */
  addEvent("records", callId, result, total, ids, strlen(ids), NULL);
}

static void onDeleteRecord(unsigned int callId, int result, const char* recordId) {
  addText("recordDeleted", callId, result, recordId, NULL);
}

static void onCreateOutgoing(unsigned int* callId, int result, const char* roomId, const char* userId,
                             const char* userAddress) {
  (void)roomId;
  /* The call id comes as a pointer here, unlike in the record callbacks, and is read at once
     because the log keeps the number. */
  addText("outgoingCreated", *callId, result, userId, userAddress);
}

static void onDestroyOutgoing(unsigned int* callId, int result, const char* roomId, const char* userId,
                              const char* userAddress) {
  (void)roomId;
  (void)userAddress;
  addText("outgoingDestroyed", *callId, result, userId, NULL);
}

static void onGetOutgoingUsers(unsigned int* callId, int result, const char* roomId, ZMTUser** users,
                               unsigned int count) {
  char ids[300] = "";
  unsigned int i;
  (void)roomId;
  for (i = 0; i < count; ++i) {
    if (i > 0) strncat(ids, ",", sizeof(ids) - strlen(ids) - 1);
    /* The parameter points to a pointer to an array of users, so it is followed once and then
       indexed. */
    strncat(ids, (*users)[i].userId, sizeof(ids) - strlen(ids) - 1);
  }
  addEvent("outgoingUsers", *callId, result, count, ids, strlen(ids), NULL);
}

/* ------------------------------------------------------------------ steps */

static void initEngine(void) {
  /* The initializer gives the table its starting values, and only the callbacks this program logs
     are set. */
  ZMTEngineCallbacks engine = ZMT_ENGINECALLBACKS_INITIALIZER;
  Event e;
  engine.onInit = onInit;
  engine.onRoomInfo = onRoomInfo;
  engine.onScheduleRoom = onScheduleRoom;
  engine.onGetUsersCount = onGetUsersCount;
  CHECK(zmt_engine_init(&engine, g_service, g_accessKey, g_secretKey) == 0);
  /* A return value of 0 from the init call is not yet the outcome. That comes later through
     onInit, and the engine is asked whether it works only after that. */
  waitEvent("init", NULL, 1, &e);
  CHECK(e.result == 0);
  CHECK(zmt_engine_isWorking() == 1);
  step("engine works");
}

static void joinRoom(const char* roomId) {
  ZMTRoomCallbacks room = ZMT_ROOMCALLBACKS_INITIALIZER;
  ZMTUserManagerCallbacks users = ZMT_USERMANAGERCALLBACKS_INITIALIZER;
  ZMTChatCallbacks chat = ZMT_CHATCALLBACKS_INITIALIZER;
  ZMTUser self;
  Event callback, result;
  int callbackAt, resultAt;
  room.onJoinResult = onJoinResult;
  room.onPublicData = onPublicData;
  room.onAppDataNotify = onAppDataNotify;
  users.onUserJoinNotify = onUserJoin;
  users.onUserLeaveNotify = onUserLeave;
  chat.onPublicMessage = onPublicMessage;
  /* The room comes first because the user manager and the chat are created on its handle. All
     three are in place before the join, so no callback of the join is missed and the handlers find
     the globals they compare with already set. */
  CHECK(zmt_room_initWithUserId(roomId, g_user, &room, &g_room) == 0);
  CHECK(zmt_usermanager_init(g_room, &users, &g_users) == 0);
  CHECK(zmt_chat_init(g_room, &chat, &g_chat) == 0);
  CHECK(zmt_user_init(&self) == 0);
  snprintf(self.userId, sizeof(self.userId), "%s", g_user);
  /* runOwner checks for this "Name " prefix when the peer appears, which shows that the name
     travelled along with the id. */
  snprintf(self.userName, sizeof(self.userName), "Name %s", g_user);
  CHECK(zmt_room_join(g_room, &self, NULL, onJoinCallback) == 0);
  /* The function passed to join and the room's own onJoinResult both report the join, and each
     must arrive with result 0. */
  callbackAt = waitEvent("joinCallback", roomId, 1, &callback);
  resultAt = waitEvent("joinResult", NULL, 1, &result);
  CHECK(callback.result == 0 && result.result == 0);
  /* Positions in the log give the order: the join callback has to be logged before onJoinResult. */
  CHECK(callbackAt < resultAt);
  CHECK(zmt_room_isWorking(g_room) == 1);
  step("joined %s", roomId);
}

/* The other participant is listed: by count then index, and by page. */
static void listParticipants(void) {
  ZMTUser one, page[4];
  ZMTUser* array = page;
  unsigned int count = 4;
  /* With two people in the room the count is 1, so the user itself is not included. */
  CHECK(zmt_usermanager_getParticipantsCount(g_users) == 1);
  CHECK(zmt_usermanager_getParticipant(g_users, 0, &one) == 0);
  CHECK(strcmp(one.userId, g_peer) == 0);
  /* Index 1 is one past the only participant, and the answer 1008 is pinned here. */
  CHECK(zmt_usermanager_getParticipant(g_users, 1, &one) == 1008);
  /* On the way in count is the room in the array, 4; on the way out it is the number filled, 1.
     The array pointer refers to page, so the result is read from there. */
  CHECK(zmt_usermanager_getParticipants(g_users, 0, &count, &array) == 0);
  CHECK(count == 1 && strcmp(page[0].userId, g_peer) == 0);
  CHECK(zmt_usermanager_hasUser(g_users, g_peer) == 1);
  CHECK(zmt_usermanager_isSelfUser(g_users, g_user) == 1);
  step("listed %s", g_peer);
}

/* Chat, data and room data both ways: the owner speaks first, the peer
 * answers what it heard. */
static void exchange(int owner) {
  char mine[64], theirs[64], key[64];
  Event e;
  snprintf(mine, sizeof(mine), "hello from %s", g_user);
  snprintf(theirs, sizeof(theirs), "hello from %s", g_peer);
  /* The peer waits before it sends and the owner after, so one function serves both sides without
     both waiting at once. Either way e holds the other side's message when it is checked, and the
     same pattern repeats for data and room data. */
  if (!owner) waitEvent("chat", theirs, 1, &e);
  CHECK(zmt_chat_sendPublicMessage(g_chat, mine, (unsigned int)strlen(mine)) == 0);
  if (owner) waitEvent("chat", theirs, 1, &e);
  CHECK(strcmp(e.text2, g_peer) == 0);

  snprintf(mine, sizeof(mine), "data from %s", g_user);
  snprintf(theirs, sizeof(theirs), "data from %s", g_peer);
  /* Waiting for the exact text passes over the "ready" messages, which are logged as data too. */
  if (!owner) waitEvent("data", theirs, 1, &e);
  CHECK(zmt_room_sendPublicData(g_room, mine, (unsigned int)strlen(mine)) == 0);
  if (owner) waitEvent("data", theirs, 1, &e);
  /* Uses fail in place of CHECK so that the sender and the text that came are printed. */
  if (strcmp(e.text2, g_peer) != 0) fail("data from [%s] [%s]", e.text2, e.text);

  snprintf(key, sizeof(key), "key-%s", g_peer);
  if (!owner) waitEvent("appData", key, 1, &e);
  /* Each side writes a key named after itself with its own user id as the value, so the two never
     overwrite each other and the value received must equal g_peer. */
  snprintf(mine, sizeof(mine), "key-%s", g_user);
  CHECK(zmt_room_updateAppData(g_room, mine, g_user) == 0);
  if (owner) waitEvent("appData", key, 1, &e);
  CHECK(strcmp(e.text2, g_peer) == 0);
  step("exchanged with %s", g_peer);
}

/* The peer's media connection opens after its join: it says "ready" until
 * the owner, having heard it, speaks. */
static void announceReady(void) {
  char theirs[64];
  const long long deadline = nowMs() + WAIT_MS;
  Event e;
  snprintf(theirs, sizeof(theirs), "hello from %s", g_peer);
  /* The first look takes no notable time and finds an owner who has already spoken. Otherwise one
     "ready" goes out about every 200 ms, and one sent too early does no harm because another
     follows. The chat found here stays in the log, so exchange finds it again as number 1. */
  while (!waitEventWithin("chat", theirs, 1, &e, 0)) {
    zmt_room_sendPublicData(g_room, "ready", 5);
    if (waitEventWithin("chat", theirs, 1, &e, 200)) break;
    if (nowMs() > deadline) fail("the owner never answered ready");
  }
  step("heard by %s", g_peer);
}

/* Both messages, in the order they were sent, newest first too. */
static void readHistory(int owner) {
  ZMTMessage kept[4];
  ZMTMessage* array = kept;
  unsigned int count = 4;
  char first[64], second[64];
  /* exchange lets the owner speak first, so the owner's greeting is the older one. The names are
     swapped by role, and both sides therefore expect the same two texts. */
  snprintf(first, sizeof(first), "hello from %s", owner ? g_user : g_peer);
  snprintf(second, sizeof(second), "hello from %s", owner ? g_peer : g_user);
  CHECK(zmt_chat_getPublicHistoryMessage(g_chat, 0, 0, &count, &array) == 0);
  CHECK(count == 2);
  CHECK(strcmp(kept[0].message, first) == 0 && strcmp(kept[1].message, second) == 0);
  /* Room for only one message, read newest first, must give the second greeting. In the other
     order it would give the first. */
  count = 1;
  CHECK(zmt_chat_getPublicHistoryMessage(g_chat, 1, 0, &count, &array) == 0);
  CHECK(count == 1 && strcmp(kept[0].message, second) == 0);
  step("history read back");
}

/* Waits for a line on stdin (the launcher has looked at the servers). */
static void checkpoint(const char* what) {
  struct pollfd in;
  char line[64];
  step("CHECK %s", what);
  in.fd = STDIN_FILENO;
  in.events = POLLIN;
  in.revents = 0;
  /* poll limits the wait, as fgets alone could block for good. A closed stdin fails too, because
     fgets then returns nothing. */
  if (poll(&in, 1, WAIT_MS) <= 0 || !fgets(line, sizeof(line), stdin)) fail("no answer to CHECK %s", what);
}

/* Given before the engine works: kept, and bound when the engine reports its
 * init. */
static void recordTable(void) {
  ZMTRecordCallbacks records = ZMT_RECORDCALLBACKS_INITIALIZER;
  records.onCreateUserRecord = onCreateUserRecord;
  records.onStopRecord = onStopRecord;
  records.onRecordInfos = onRecordInfos;
  records.onDeleteRecord = onDeleteRecord;
  CHECK(zmt_record_init(&records) == 0);
}

static void cloudRecording(const char* roomId) {
  ZMTRecordInfo record;
  unsigned int createOwner = 0, createPeer = 0, stop = 0, find = 0, del = 0;
  char ownerRecord[64], peerRecord[64], expected[140];
  Event e;
  CHECK(zmt_recordInfo_init(&record) == 0);
  snprintf(record.roomId, sizeof(record.roomId), "%s", roomId);
  snprintf(record.userId, sizeof(record.userId), "%s", g_user);
  snprintf(record.name, sizeof(record.name), "capi %s", g_user);
  /* One after the other, so the service keeps them in this order. */
  CHECK(zmt_record_createUserRecord(&createOwner, &record) == 0 && createOwner != 0);
  waitEvent("recordCreated", NULL, 1, &e);
  /* The call id ties the answer to this request, since the event was found by kind alone. */
  if (e.callId != createOwner || e.result != 0) fail("recording answer %d for call %u", e.result, e.callId);
  CHECK(strcmp(e.text2, g_user) == 0);
  /* The next wait overwrites e, and this id is needed for stopping and for the expected list. */
  copyText(ownerRecord, sizeof(ownerRecord), e.text, strlen(e.text));
  /* The same struct is used again: only the user and the name change, and the room id stays. */
  snprintf(record.userId, sizeof(record.userId), "%s", g_peer);
  snprintf(record.name, sizeof(record.name), "capi %s", g_peer);
  CHECK(zmt_record_createUserRecord(&createPeer, &record) == 0 && createPeer != 0 && createPeer != createOwner);
  /* Number 2, because the answer for the owner's recording is still in the log as number 1. */
  waitEvent("recordCreated", NULL, 2, &e);
  if (e.callId != createPeer || e.result != 0) fail("recording answer %d for call %u", e.result, e.callId);
  CHECK(strcmp(e.text2, g_peer) == 0);
  copyText(peerRecord, sizeof(peerRecord), e.text, strlen(e.text));
  /* Both ids are printed so that the launcher can find these recordings. */
  step("RECORD %s %s", ownerRecord, peerRecord);

  CHECK(zmt_record_stopRecord(&stop, ownerRecord) == 0 && stop != 0);
  waitEvent("recordStopped", ownerRecord, 1, &e);
  CHECK(e.callId == stop && e.result == 0);
  CHECK(zmt_record_findRecordInfos(&find, 0, 10, roomId) == 0 && find != 0);
  waitEvent("records", NULL, 1, &e);
  /* The stopped recording must still be listed, and the two must come in the order in which they
     were created. */
  snprintf(expected, sizeof(expected), "%s,%s", ownerRecord, peerRecord);
  CHECK(e.callId == find && e.result == 0 && e.count == 2);
  CHECK(strcmp(e.text, expected) == 0);
  /* The peer's recording was not stopped first, so this covers deleting one that had only been
     created. */
  CHECK(zmt_record_deleteRecord(&del, peerRecord) == 0 && del != 0);
  waitEvent("recordDeleted", peerRecord, 1, &e);
  CHECK(e.callId == del && e.result == 0);
  CHECK(zmt_record_uninit() == 0);
  step("recording done");
}

static void outgoingUsers(const char* roomId) {
  ZMTOutgoingCallbacks outgoing = ZMT_OUTGOINGCALLBACKS_INITIALIZER;
  ZMTUser device;
  unsigned int create1 = 0, create2 = 0, list = 0, destroy = 0;
  Event e;
  outgoing.onCreateOutgoingUser = onCreateOutgoing;
  outgoing.onDestoryOutgoingUser = onDestroyOutgoing;
  outgoing.onGetOutgoingUsers = onGetOutgoingUsers;
  CHECK(zmt_outgoing_init(&outgoing) == 0);
  CHECK(zmt_user_init(&device) == 0);
  snprintf(device.userId, sizeof(device.userId), "og1");
  snprintf(device.userName, sizeof(device.userName), "sip:101@127.0.0.1");
  /* The first device is created with the last three arguments null and the second with all of them
     given, so both forms are covered. */
  CHECK(zmt_outgoing_createOutgoingUser(&create1, roomId, &device, "sip:101@127.0.0.1", NULL, NULL, NULL) == 0);
  waitEvent("outgoingCreated", "og1", 1, &e);
  CHECK(e.callId == create1 && create1 != 0 && e.result == 0);
  snprintf(device.userId, sizeof(device.userId), "og2");
  snprintf(device.userName, sizeof(device.userName), "sip:102@127.0.0.1");
  CHECK(zmt_outgoing_createOutgoingUser(&create2, roomId, &device, "sip:102@127.0.0.1", "admin", "secret",
                                        "10.0.0.9") == 0);
  waitEvent("outgoingCreated", "og2", 1, &e);
  /* A new call must get an id of its own, different from the previous one. */
  CHECK(e.callId == create2 && create2 != 0 && create2 != create1 && e.result == 0);
  CHECK(strcmp(e.text2, "sip:102@127.0.0.1") == 0);
  CHECK(zmt_outgoing_getOutgoingUsers(&list, roomId) == 0 && list != 0);
  waitEvent("outgoingUsers", NULL, 1, &e);
  CHECK(e.callId == list && e.result == 0 && e.count == 2);
  /* The list is read while both devices exist, and they must come in the order of creation. */
  CHECK(strcmp(e.text, "og1,og2") == 0);
  CHECK(zmt_outgoing_destoryOutgoingUser(&destroy, roomId, "og1", NULL) == 0 && destroy != 0);
  waitEvent("outgoingDestroyed", "og1", 1, &e);
  CHECK(e.callId == destroy && e.result == 0);
  CHECK(zmt_outgoing_uninit() == 0);
  step("outgoing users done");
}

static void runOwner(void) {
  ZMTRoomInfo info;
  unsigned int schedule = 0, lookup = 0, users = 0;
  char roomId[64], numbers[64];
  Event e;
  /* Comes before initEngine on purpose, to cover a record table handed over while the engine is
     not yet working. */
  recordTable();
  initEngine();

  CHECK(zmt_roomInfo_init(&info) == 0);
  snprintf(info.roomName, sizeof(info.roomName), "capi room");
  snprintf(info.appRoomId, sizeof(info.appRoomId), "%s", g_appRoom);
  snprintf(info.ownerId, sizeof(info.ownerId), "%s", g_user);
  CHECK(zmt_engine_scheduleRoom(&schedule, &info) == 0);
  CHECK(schedule != 0);
  waitEvent("schedule", NULL, 1, &e);
  CHECK(e.callId == schedule && e.result == 0 && e.text[0] != '\0');
  /* Copied out of e, which each later wait overwrites, while the room id is needed to the end. */
  copyText(roomId, sizeof(roomId), e.text, strlen(e.text));

  CHECK(zmt_engine_getRoomByRoomId(&lookup, roomId) == 0 && lookup != 0 && lookup != schedule);
  waitEvent("roomInfo", roomId, 1, &e);
  CHECK(e.callId == lookup && e.result == 0);
  /* Printed with %u, 0x80000000 is 2147483648, so the text must match "5/3/2 2147483648". The
     limits were not set here, so the service supplied them. */
  snprintf(numbers, sizeof(numbers), "5/3/2 %u", 0x80000000u);
  CHECK(strcmp(e.text2, numbers) == 0);
  CHECK(zmt_engine_getUsersCount(&users, roomId) == 0 && users != 0);
  waitEvent("usersCount", roomId, 1, &e);
  /* Nobody has joined yet, so the room must report 0 users. */
  CHECK(e.callId == users && e.result == 0 && e.count == 0);
  /* Printed before the join, so the launcher can start the peer with this id while the owner goes
     on. */
  step("ROOM %s", roomId);

  joinRoom(roomId);
  waitEvent("userJoin", g_peer, 1, &e);
  CHECK(strncmp(e.text2, "Name ", 5) == 0);
  listParticipants();
  /* The peer's "ready" shows that its messages get through. Speaking sooner could send the first
     greeting before the peer can receive it. */
  waitEvent("data", "ready", 1, &e);
  exchange(1);
  readHistory(1);
  checkpoint("room");
  cloudRecording(roomId);
  outgoingUsers(roomId);

  /* The peer leaves on "bye"; the owner's callback for that ends the engine. */
  CHECK(zmt_room_sendPublicData(g_room, "bye", 3) == 0);
  waitEvent("engineUninit", NULL, 1, &e);
  CHECK(e.result == 0);
  CHECK(zmt_engine_isWorking() == 0);
  /* onUserLeave has set g_room to NULL, so this asks about a null handle and expects 0. */
  CHECK(zmt_room_isWorking(g_room) == 0);
}

static void runPeer(void) {
  Event e;
  /* The thread is attached before the engine starts, so that even onInit arrives inside a pump. */
  CHECK(zmt_main_attach() == 0);
  CHECK(zmt_main_attach() == 0); /* again on the same thread */
  initEngine();
  joinRoom(g_roomArg);
  /* Works whichever side joined first, because an event logged during joinRoom is still found. */
  waitEvent("userJoin", g_peer, 1, &e);
  listParticipants();
  announceReady();
  exchange(0);
  readHistory(0);
  /* The wait also pumps, which is what lets "bye" arrive. The owner sends it only after its
     checkpoint, recording and outgoing steps, so WAIT_MS has to be longer than all of those
     together. */
  waitEvent("released", NULL, 1, &e);
  CHECK(zmt_room_isWorking(g_room) == 0);
  CHECK(zmt_engine_uninit() == 0);
}

int main(int argc, char** argv) {
  int i;
  /* Options are read as pairs of name and value, so a last name without a value is not looked at. */
  for (i = 1; i + 1 < argc; i += 2) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (strcmp(name, "--role") == 0) g_role = value;
    else if (strcmp(name, "--service") == 0) g_service = value;
    else if (strcmp(name, "--access-key") == 0) g_accessKey = value;
    else if (strcmp(name, "--secret-key") == 0) g_secretKey = value;
    else if (strcmp(name, "--user") == 0) g_user = value;
    else if (strcmp(name, "--peer") == 0) g_peer = value;
    else if (strcmp(name, "--app-room") == 0) g_appRoom = value;
    else if (strcmp(name, "--room") == 0) g_roomArg = value;
    else fail("unknown option %s", name);
  }
  /* Stored before any engine call, since addEvent compares each callback's thread with it. */
  g_mainThread = pthread_self();
  if (strcmp(g_role, "owner") == 0) {
    runOwner();
  } else if (strcmp(g_role, "peer") == 0) {
    /* Has to be set before runPeer, or the first callbacks would be judged by the owner's rule and
       the waits would not pump. */
    g_pumping = 1;
    runPeer();
  } else {
    fail("usage: capi_program --role owner|peer --service URL --access-key AK --secret-key SK --user ID --peer ID "
         "[--app-room APPID | --room ROOMID]");
  }
  /* The closing checks come after the engine has been shut down in either role, so they cover the
     callbacks of the whole run. */
  if (g_threadFaults != 0) fail("%d callbacks on the wrong thread", g_threadFaults);
  /* The waits are content with the first event of a kind, so a callback that fires twice shows up
     only in these counts. */
  if (countEvents("init") != 1) fail("onInit %d times", countEvents("init"));
  if (countEvents("joinCallback") != 1) fail("the join callback %d times", countEvents("joinCallback"));
  step("DONE");
  return 0;
}
