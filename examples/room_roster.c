/* room_roster_c: joins a room with the SDK's C interface, prints who is there
 * and leaves.
 *
 *   ZMT_ACCESS_KEY=AK ZMT_SECRET_KEY=SK room_roster_c [--service URL] [--room ROOM] [--user ID]
 *                                                     [--wait-ms N]
 *
 * The application key pair comes from the environment only: a command line
 * can be read by every user of the machine. The service defaults to
 * ZMT_SERVICE_URL, the room to "demo", the user to "roster-c" (scripts/run
 * starts a deployment and prints all three).
 *
 * The room announces who is there just after the join: the program waits up
 * to --wait-ms (default 3000) for the first participant, then a moment for
 * the rest of that announcement, and prints the list.
 *
 * Callbacks arrive on this program's own thread, inside zmt_main_pump: the
 * program attaches its thread before the engine starts and pumps while it
 * waits, so it needs no lock.
 *
 * Exit status: 0 joined, listed and left; 1 a step failed; 2 bad arguments. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zmtcapi.h"

#define WAIT_SECONDS 20
#define SETTLE_MS 200
#define PAGE 16

static int g_initResult = -1;
static int g_joinResult = -1;

static void onInit(int result) { g_initResult = result; }

static void onJoinResult(ZMTRoom* room, int result) {
  (void)room;
  g_joinResult = result;
}

static long long nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Runs the callbacks that arrive until *result is set (>= 0) or the wait is
 * over; answers whether it was set. */
static int pumpFor(const int* result) {
  const long long deadline = nowMs() + WAIT_SECONDS * 1000;
  while (*result < 0 && nowMs() < deadline) {
    if (zmt_main_pump(50, NULL) != 0) return 0;
  }
  return *result >= 0;
}

/* Prints what a step answered when it failed; returns 1 for main's exit. */
static int failed(const char* what, int code) {
  char text[256];
  unsigned int size = sizeof(text);
  if (zmt_engine_getErrorMessage(code, text, &size) != 0) text[0] = '\0';
  fprintf(stderr, "room_roster_c: %s failed: %d %s\n", what, code, text);
  return 1;
}

/* Pumps until somebody else is listed or waitMs are over, then SETTLE_MS
 * more for the rest of the room's announcement. */
static void waitForParticipants(ZMTUserManager* users, int waitMs) {
  long long deadline = nowMs() + waitMs;
  while (zmt_usermanager_getParticipantsCount(users) == 0 && nowMs() < deadline) zmt_main_pump(20, NULL);
  deadline = nowMs() + SETTLE_MS;
  while (nowMs() < deadline) zmt_main_pump(20, NULL);
}

static int usage(const char* why) {
  if (why) fprintf(stderr, "room_roster_c: %s\n", why);
  fprintf(why ? stderr : stdout,
          "usage: room_roster_c [--service URL] [--room ROOM] [--user ID] [--wait-ms N]\n"
          "Joins the room, prints who is there and leaves. The key pair comes from\n"
          "ZMT_ACCESS_KEY and ZMT_SECRET_KEY, the service by default from ZMT_SERVICE_URL.\n"
          "--wait-ms: how long to wait for the first other participant (default 3000).\n");
  return why ? 2 : 0;
}

/* Every participant but the own user, a page at a time. */
static void printParticipants(ZMTUserManager* users) {
  ZMTUser page[PAGE];
  ZMTUser* array = page;
  unsigned int begin = 0, count, i;
  const int total = zmt_usermanager_getParticipantsCount(users);
  printf("%d other participant%s:\n", total, total == 1 ? "" : "s");
  do {
    count = PAGE;
    if (zmt_usermanager_getParticipants(users, begin, &count, &array) != 0) break;
    for (i = 0; i < count; ++i) printf("  %s  %s\n", page[i].userId, page[i].userName);
    begin += count;
  } while (count == PAGE);
}

/* Joins, lists and leaves with a working engine. */
static int visit(const char* roomId, const char* userId, int waitMs) {
  ZMTRoomCallbacks roomCallbacks = ZMT_ROOMCALLBACKS_INITIALIZER;
  ZMTUserManagerCallbacks userCallbacks = ZMT_USERMANAGERCALLBACKS_INITIALIZER;
  ZMTRoom* room = NULL;
  ZMTUserManager* users = NULL;
  ZMTUser self = ZMT_USER_INITIALIZER;
  int rv;

  roomCallbacks.onJoinResult = onJoinResult;
  if ((rv = zmt_room_initWithUserId(roomId, userId, &roomCallbacks, &room)) != 0) return failed("room", rv);
  snprintf(self.userId, sizeof(self.userId), "%s", userId);
  snprintf(self.userName, sizeof(self.userName), "%s", userId);
  rv = zmt_usermanager_init(room, &userCallbacks, &users);
  if (rv == 0) rv = zmt_room_join(room, &self, NULL, NULL);
  if (rv == 0 && !pumpFor(&g_joinResult)) rv = 1014;
  if (rv == 0) rv = g_joinResult;
  if (rv != 0) {
    zmt_room_uninit(room);
    return failed("join", rv);
  }

  waitForParticipants(users, waitMs);
  printf("joined %s as %s; ", roomId, userId);
  printParticipants(users);

  zmt_room_leave(room, 0);
  zmt_room_uninit(room);
  printf("left %s\n", roomId);
  return 0;
}

int main(int argc, char** argv) {
  const char* service = getenv("ZMT_SERVICE_URL");
  const char* accessKey = getenv("ZMT_ACCESS_KEY");
  const char* secretKey = getenv("ZMT_SECRET_KEY");
  const char* roomId = "demo";
  const char* userId = "roster-c";
  int waitMs = 3000;
  ZMTEngineCallbacks engineCallbacks = ZMT_ENGINECALLBACKS_INITIALIZER;
  int rv, i;

  for (i = 1; i < argc; i += 2) {
    const char* option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) return usage(NULL);
    if (strcmp(option, "--service") != 0 && strcmp(option, "--room") != 0 && strcmp(option, "--user") != 0 &&
        strcmp(option, "--wait-ms") != 0)
      return usage("unknown option");
    if (!*value) return usage("an option wants a value");
    if (strcmp(option, "--service") == 0) {
      service = value;
    } else if (strcmp(option, "--room") == 0) {
      roomId = value;
    } else if (strcmp(option, "--user") == 0) {
      userId = value;
    } else {
      char* end = NULL;
      const long ms = strtol(value, &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600000) return usage("--wait-ms wants 0 to 600000");
      waitMs = (int)ms;
    }
  }
  if (!service || !*service) return usage("no service: give --service or set ZMT_SERVICE_URL");
  if (!accessKey || !*accessKey || !secretKey || !*secretKey)
    return usage("no key pair: set ZMT_ACCESS_KEY and ZMT_SECRET_KEY");
  if (strlen(userId) >= sizeof(((ZMTUser*)0)->userId)) return usage("the user id is too long");

  /* This thread receives the callbacks, inside zmt_main_pump. */
  if ((rv = zmt_main_attach()) != 0) return failed("attach", rv);
  engineCallbacks.onInit = onInit;
  rv = zmt_engine_init(&engineCallbacks, service, accessKey, secretKey);
  if (rv == 0 && !pumpFor(&g_initResult)) rv = 1014;
  if (rv == 0) rv = g_initResult;
  rv = rv == 0 ? visit(roomId, userId, waitMs) : failed("engine init", rv);
  zmt_engine_uninit();
  return rv;
}
