/* Steps, failures and the clock of the C programs that drive the flat API as
 * an application written in C would (one process each side of a meeting). */
#ifndef ZMT_TESTS_CAPI_CPROGRAM_H_
#define ZMT_TESTS_CAPI_CPROGRAM_H_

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

static long long nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

#endif /* ZMT_TESTS_CAPI_CPROGRAM_H_ */
