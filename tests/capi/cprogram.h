/* Steps, failures, the clock and the waits of the C programs that drive the
 * flat API as an application written in C would (one process each side of a
 * meeting). A program defines _POSIX_C_SOURCE before it includes this. */
#ifndef ZMT_TESTS_CAPI_CPROGRAM_H_
#define ZMT_TESTS_CAPI_CPROGRAM_H_

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Prints "FAIL <what>" for the test that reads the output, and exits 1. */
__attribute__((noreturn, format(printf, 1, 2))) static void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printf("FAIL ");
  vprintf(format, args);
  printf("\n");
  va_end(args);
  fflush(stdout);
  exit(1);
}

/* One line of progress, written out at once. */
__attribute__((format(printf, 1, 2))) static void step(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  printf("\n");
  va_end(args);
  fflush(stdout);
}

#define CHECK(cond)                                     \
  do {                                                  \
    if (!(cond)) fail("%s (line %d)", #cond, __LINE__); \
  } while (0)

static long long nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The build's factor of the tests' waits (a sanitizer's programs run several
 * times slower); the launchers' own waits are scaled alike. */
#ifndef ZMT_TEST_WAIT_SCALE
#define ZMT_TEST_WAIT_SCALE 1
#endif
/* How long a program waits for what a callback owes it. */
#define WAIT_MS (20000 * ZMT_TEST_WAIT_SCALE)

/* What the callbacks saw is kept under g_mutex; a callback that changes it
 * broadcasts g_cond, on which the waits sleep. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;

/* With g_mutex held: sleeps until g_cond is broadcast or ms have passed,
 * and holds g_mutex again on return. */
static inline void sleepOnSignal(int ms) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_cond_timedwait(&g_cond, &g_mutex, &until);
}

/* Waits up to WAIT_MS until *counter (read under g_mutex) reaches at least
 * n; answers whether it did. */
static inline int waitCount(const int* counter, int n) {
  const long long deadline = nowMs() + WAIT_MS;
  int reached;
  pthread_mutex_lock(&g_mutex);
  while (!(reached = *counter >= n) && nowMs() < deadline) sleepOnSignal(50);
  pthread_mutex_unlock(&g_mutex);
  return reached;
}

/* *counter, read under g_mutex. */
static inline int readCount(const int* counter) {
  int n;
  pthread_mutex_lock(&g_mutex);
  n = *counter;
  pthread_mutex_unlock(&g_mutex);
  return n;
}

#endif /* ZMT_TESTS_CAPI_CPROGRAM_H_ */
