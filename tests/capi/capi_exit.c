/* A C11 program that uses the cloud services and ends right after the
 * engine's uninit, as a short tool written in C would:
 *
 *   capi_exit --service URL --access-key AK --secret-key SK
 *             --uninit-from callback|main
 *
 * It pumps nothing (its callbacks arrive on the library's own thread),
 * initialises the engine, asks the recording service and the outgoing-user
 * service once each, and ends the engine once both have answered: from
 * inside the last answer's callback ("callback"; a listener call is under
 * way then, so what the uninit lets go of is freed once it has returned), or
 * from main ("main"). Then main prints "DONE" and returns at once: the
 * library's threads end at the process's exit, beside whatever the uninit
 * still frees. A failed step prints "FAIL <what>" and exits with 1. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <string.h>
#include <time.h>

#include "cprogram.h"
#include "zmtcapi.h"

static int g_initResult = -1;
static int g_answers;         /* answers heard, of the two requests */
static int g_answerFailures;  /* answers that were not 0 */
static int g_uninitFromCallback;
static int g_uninitResult = -1; /* the callback's uninit, once made */

static void signalLocked(void) { pthread_cond_broadcast(&g_cond); }

/* Waits up to WAIT_MS for *value to differ from unset (under the lock). */
static void waitFor(const int* value, int unset, const char* what) {
  const long long deadline = nowMs() + WAIT_MS;
  pthread_mutex_lock(&g_mutex);
  while (*value == unset) {
    sleepOnSignal(50);
    if (*value == unset && nowMs() > deadline) {
      pthread_mutex_unlock(&g_mutex);
      fail("no %s", what);
    }
  }
  pthread_mutex_unlock(&g_mutex);
}

static void onInit(int result) {
  pthread_mutex_lock(&g_mutex);
  g_initResult = result;
  signalLocked();
  pthread_mutex_unlock(&g_mutex);
}

/* An answer of either service; the second ends the engine when asked to. */
static void answered(int result) {
  int last;
  pthread_mutex_lock(&g_mutex);
  if (result != 0) ++g_answerFailures;
  last = ++g_answers == 2;
  pthread_mutex_unlock(&g_mutex);
  if (last && g_uninitFromCallback) {
    const int uninit = zmt_engine_uninit();
    pthread_mutex_lock(&g_mutex);
    g_uninitResult = uninit;
    signalLocked();
    pthread_mutex_unlock(&g_mutex);
    return;
  }
  pthread_mutex_lock(&g_mutex);
  signalLocked();
  pthread_mutex_unlock(&g_mutex);
}

static void onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                          ZMTRecordInfo** records, unsigned int count) {
  (void)callId;
  (void)total;
  (void)begin;
  (void)records;
  (void)count;
  answered(result);
}

static void onGetOutgoingUsers(unsigned int* callId, int result, const char* roomId, ZMTUser** users,
                               unsigned int count) {
  (void)callId;
  (void)roomId;
  (void)users;
  (void)count;
  answered(result);
}

int main(int argc, char** argv) {
  const char* service = "";
  const char* accessKey = "";
  const char* secretKey = "";
  const char* uninitFrom = "";
  ZMTEngineCallbacks engine = ZMT_ENGINECALLBACKS_INITIALIZER;
  ZMTRecordCallbacks records = ZMT_RECORDCALLBACKS_INITIALIZER;
  ZMTOutgoingCallbacks outgoing = ZMT_OUTGOINGCALLBACKS_INITIALIZER;
  unsigned int recordCall = 0, outgoingCall = 0;
  int i;
  for (i = 1; i + 1 < argc; i += 2) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (strcmp(name, "--service") == 0) service = value;
    else if (strcmp(name, "--access-key") == 0) accessKey = value;
    else if (strcmp(name, "--secret-key") == 0) secretKey = value;
    else if (strcmp(name, "--uninit-from") == 0) uninitFrom = value;
    else fail("unknown option %s", name);
  }
  if (strcmp(uninitFrom, "callback") == 0) {
    g_uninitFromCallback = 1;
  } else if (strcmp(uninitFrom, "main") != 0) {
    fail("usage: capi_exit --service URL --access-key AK --secret-key SK --uninit-from callback|main");
  }

  records.onRecordInfos = onRecordInfos;
  outgoing.onGetOutgoingUsers = onGetOutgoingUsers;
  CHECK(zmt_record_init(&records) == 0);
  CHECK(zmt_outgoing_init(&outgoing) == 0);
  engine.onInit = onInit;
  CHECK(zmt_engine_init(&engine, service, accessKey, secretKey) == 0);
  waitFor(&g_initResult, -1, "onInit");
  CHECK(g_initResult == 0);
  step("INIT");

  CHECK(zmt_record_findRecordInfos(&recordCall, 0, 10, "") == 0 && recordCall != 0);
  CHECK(zmt_outgoing_getOutgoingUsers(&outgoingCall, "no-such-room") == 0 && outgoingCall != 0);
  if (g_uninitFromCallback) {
    waitFor(&g_uninitResult, -1, "uninit from the answer's callback");
    CHECK(g_uninitResult == 0);
  } else {
    /* Both answers, then the uninit here. */
    if (!waitCount(&g_answers, 2)) fail("%d answers of 2", readCount(&g_answers));
    CHECK(zmt_engine_uninit() == 0);
  }
  if (g_answerFailures != 0) fail("%d answers were not 0", g_answerFailures);
  step("DONE");
  return 0;
}
