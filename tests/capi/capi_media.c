/* A C11 program on the C interface's media families alone, run by its
 * launcher against the local deployment and fixtures.
 *
 *   capi_media --role rtsp --url URL --width W --height H --png PATH
 *
 * rtsp: pulls the RTSP fixture's stream into a render, a frame source and the
 * YUV and PCM callbacks (user and password NULL), checks the pictures' size,
 * writes the render's picture to PATH and prints "PNG PATH" for the launcher
 * to read; destroys the render and the frame source while the stream runs and
 * checks that frames go on; destroys the client and checks that no callback
 * follows.
 *
 * Each step prints a line; the last is "DONE". A failed step prints
 * "FAIL <what>" and the program exits with 1. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zmtcapi.h"

#define WAIT_MS 20000

/* ------------------------------------------------------------ the options */

static const char* g_role = "";
static const char* g_url = "";
static const char* g_png = "";
static int g_width;
static int g_height;

/* ------------------------------------------------------------ the helpers */

static void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printf("FAIL ");
  vprintf(format, args);
  printf("\n");
  va_end(args);
  fflush(stdout);
  exit(1);
}

static void step(const char* format, ...) {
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

static void sleepMs(int ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&ts, NULL);
}

/* What the callbacks saw, under g_mutex; waits sleep on g_cond. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;

/* Waits until counter (read under the lock) reaches at least n. */
static int waitCount(const int* counter, int n) {
  const long long deadline = nowMs() + WAIT_MS;
  int reached;
  pthread_mutex_lock(&g_mutex);
  while (!(reached = *counter >= n) && nowMs() < deadline) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50 * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&g_cond, &g_mutex, &until);
  }
  pthread_mutex_unlock(&g_mutex);
  return reached;
}

static int readCount(const int* counter) {
  int n;
  pthread_mutex_lock(&g_mutex);
  n = *counter;
  pthread_mutex_unlock(&g_mutex);
  return n;
}

/* ------------------------------------------------------------------- rtsp */

static int g_yuv;
static int g_pcm;
static int g_yuvWidth;
static int g_yuvHeight;
static int g_badFourcc;
static int g_destroyed;
static int g_afterDestroy;

static void onYuv(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yPitch, int uPitch, int vPitch, int width,
                  int height, int64_t ptsMs, uint32_t fourcc, int rotation) {
  (void)y, (void)u, (void)v, (void)yPitch, (void)uPitch, (void)vPitch, (void)ptsMs, (void)rotation;
  pthread_mutex_lock(&g_mutex);
  if (g_destroyed) ++g_afterDestroy;
  ++g_yuv;
  g_yuvWidth = width;
  g_yuvHeight = height;
  if (fourcc != ZMT_FOURCC_I420) ++g_badFourcc;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
}

static void onPcm(const int16_t* data, int64_t length, int64_t ptsMs, int sampleRate, int channels, int samples) {
  (void)data, (void)ptsMs;
  pthread_mutex_lock(&g_mutex);
  if (g_destroyed) ++g_afterDestroy;
  if (length == (int64_t)samples * channels * 2 && sampleRate > 0) ++g_pcm;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
}

static void runRtsp(void) {
  ZMTRtspClient* client = NULL;
  ZMTRender* render = NULL;
  ZMTVideoCapturer* capturer = NULL;
  ZMTRtspVideoCallbacks video;
  ZMTRtspAudioCallbacks audio;
  long long deadline;
  int rv, seen;
  static int window; /* its address names the render's window */

  CHECK(zmt_rtspclient_create(&client) == 0 && client != NULL);
  CHECK(zmt_render_create(&render, &window, 0, 0) == 0 && render != NULL);
  CHECK(zmt_render_enableCapture(render, 1) == 0);
  CHECK(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0) == 0);
  CHECK(zmt_rtspVideoCallbacks_init(&video) == 0);
  CHECK(zmt_rtspAudioCallbacks_init(&audio) == 0);
  video.onVideoCallbackYUV = onYuv;
  audio.onAudioCallbackPCM = onPcm;
  CHECK(zmt_rtspclient_setVideoListener(client, &video) == 0);
  CHECK(zmt_rtspclient_setAudioListener(client, &audio) == 0);
  CHECK(zmt_rtspclient_setRender(client, render) == 0);
  CHECK(zmt_rtspclient_setVideoCapture(client, capturer) == 0);
  CHECK(zmt_rtspclient_enableVideoCallbackYUV(client, true) == 0);
  CHECK(zmt_rtspclient_enableAudioCallbackPCM(client, true) == 0);
  CHECK(zmt_rtspclient_start(client, g_url, NULL, NULL) == 0);
  step("rtsp started");

  if (!waitCount(&g_yuv, 10)) fail("%d pictures", readCount(&g_yuv));
  if (!waitCount(&g_pcm, 10)) fail("%d sound blocks", readCount(&g_pcm));
  pthread_mutex_lock(&g_mutex);
  if (g_yuvWidth != g_width || g_yuvHeight != g_height || g_badFourcc != 0)
    fail("pictures of %dx%d, %d not I420", g_yuvWidth, g_yuvHeight, g_badFourcc);
  pthread_mutex_unlock(&g_mutex);
  step("rtsp frames %dx%d", g_width, g_height);

  /* The render keeps the last picture: written once one has arrived. */
  deadline = nowMs() + WAIT_MS;
  while ((rv = zmt_render_captureImage(render, g_png, 0)) != 0) {
    if (rv != 1015 || nowMs() > deadline) fail("capture answered %d", rv);
    sleepMs(20);
  }
  step("PNG %s", g_png);

  /* The render and the frame source go while the stream runs: the client
   * drops both, and the pictures go on. */
  CHECK(zmt_render_destory(render) == 0);
  CHECK(zmt_fakeVideoCapturer_destory(capturer) == 0);
  seen = readCount(&g_yuv);
  if (!waitCount(&g_yuv, seen + 5)) fail("no pictures after the render went");
  CHECK(zmt_rtspclient_setRender(client, render) == 1008);
  step("rtsp dropped what went");

  CHECK(zmt_rtspclient_stop(client) == 0);
  zmt_rtspclient_destroy(client);
  pthread_mutex_lock(&g_mutex);
  g_destroyed = 1;
  pthread_mutex_unlock(&g_mutex);
  /* A callback after the destroy would count here. */
  sleepMs(200);
  CHECK(readCount(&g_afterDestroy) == 0);
  CHECK(zmt_rtspclient_stop(client) == 1008);
  step("rtsp destroyed");
}

int main(int argc, char** argv) {
  int i;
  for (i = 1; i + 1 < argc; i += 2) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (strcmp(name, "--role") == 0) g_role = value;
    else if (strcmp(name, "--url") == 0) g_url = value;
    else if (strcmp(name, "--png") == 0) g_png = value;
    else if (strcmp(name, "--width") == 0) g_width = atoi(value);
    else if (strcmp(name, "--height") == 0) g_height = atoi(value);
    else fail("unknown option %s", name);
  }
  if (strcmp(g_role, "rtsp") == 0) {
    runRtsp();
  } else {
    fail("usage: capi_media --role rtsp --url URL --width W --height H --png PATH");
  }
  step("DONE");
  return 0;
}
