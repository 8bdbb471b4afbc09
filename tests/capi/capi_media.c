/* A C11 program on the C interface's media families alone, run by its
 * launcher against the local deployment and fixtures.
 *
 *   capi_media --role rtsp --url URL --width W --height H --png PATH
 *   capi_media --role a|b|importer|viewer --service URL --access-key AK --secret-key SK
 *              --room ROOM --user ID --peer ID --devices LIST [--png PATH --mp4 PATH]
 *
 * a: lists its microphones and speakers (count then index; a volume of 101
 * refused) and its local cameras (count then index, capabilities, the
 * default one, by type), opens its microphone and prints "JOINED". On
 * "import" it closes its microphone; on "reopen" it enables injected audio,
 * feeds silence and opens the microphone again (a publication takes the
 * injected audio when it starts); on "tone" it feeds a 440 Hz tone. On "go"
 * it publishes a
 * frame source fed with red pictures of 320x240 as a camera (its id written
 * back) and lists the published cameras; prints "PUBLISHED <id>" and feeds.
 * On "share" it lists its screens and windows and shares the first screen
 * ("SHARED <id>"); on "unshare" it ends the share ("UNSHARED"); on "stop" it
 * unpublishes and leaves.
 * b: opens its microphone, prints "JOINED", monitors the levels, subscribes
 * to A's microphone and prints "HEARD" once A's level is above silence,
 * "CLOSED" once A's microphone has closed and left the level reports; then
 * subscribes to the reopened one and prints "QUIET" once A's level is
 * silence and "LOUD" once it has risen again.
 * Then it waits for A's camera to be published, subscribes to it,
 * finds it in the subscribed list and in A's cameras, shows it in a render
 * and writes the render's picture to PATH ("PNG PATH"); records A's camera
 * and all audio into an .mp4 for about three seconds ("MP4 PATH") and, beside
 * it, through a stream recorder whose packets stop when its stop returns.
 * Then it waits for A's screen, subscribes, shows it and writes its picture
 * to --screen-png ("SCREENPNG PATH"), and waits for the share to end
 * ("SCREEN GONE").
 * --devices is this participant's ZMT_VIRTUAL_DEVICES.
 *
 * importer: starts the importers' engine itself (its callback comes once),
 * obtains the importer of ROOM, reads its room id into a buffer too short
 * (1019, two characters and a terminator) and into one that fits, joins as
 * ID (the join callback comes once) and feeds green pictures of 320x240 and
 * a 440 Hz tone ("IMPORTING <camera id>") until "stop"; then uninits the
 * importer and the engine.
 * viewer: joins as ID, waits for the importer PEER's camera, shows it in a
 * render and writes the render's picture to PATH ("PNG PATH"), then hears
 * the importer's sound above silence ("HEARD PEER").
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

#include "cprogram.h"
#include "zmtcapi.h"

/* ------------------------------------------------------------ the options */

static const char* g_role = "";
static const char* g_url = "";
static const char* g_png = "";
static const char* g_mp4 = "";
static const char* g_screenPng = "";
static const char* g_service = "";
static const char* g_accessKey = "";
static const char* g_secretKey = "";
static const char* g_room = "";
static const char* g_user = "";
static const char* g_peer = "";
static int g_width;
static int g_height;

/* ------------------------------------------------------------ the helpers */

static void sleepMs(int ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&ts, NULL);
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


/* ------------------------------------------------------------------ events */

#define MAX_EVENTS 256

typedef struct Event {
  char kind[40];
  int result;
  char text[300];
  int taken; /* a wait returned it already */
} Event;

static Event g_events[MAX_EVENTS];
static int g_eventCount;

static void addEvent(const char* kind, int result, const char* text) {
  pthread_mutex_lock(&g_mutex);
  if (g_eventCount < MAX_EVENTS) {
    Event* e = &g_events[g_eventCount++];
    snprintf(e->kind, sizeof(e->kind), "%s", kind);
    e->result = result;
    snprintf(e->text, sizeof(e->text), "%s", text ? text : "");
  }
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
}

/* Under the lock: the first event of kind with text (any text for NULL) that
 * no wait returned yet. */
static Event* findEvent(const char* kind, const char* text) {
  int i;
  for (i = 0; i < g_eventCount; ++i)
    if (!g_events[i].taken && strcmp(g_events[i].kind, kind) == 0 && (!text || strcmp(g_events[i].text, text) == 0))
      return &g_events[i];
  return NULL;
}

/* Waits for the next event of kind with text, and takes it. */
static Event waitEvent(const char* kind, const char* text) {
  const long long deadline = nowMs() + WAIT_MS;
  Event* found;
  Event copy;
  pthread_mutex_lock(&g_mutex);
  while (!(found = findEvent(kind, text)) && nowMs() < deadline) sleepOnSignal(50);
  if (found) {
    found->taken = 1;
    copy = *found;
  }
  pthread_mutex_unlock(&g_mutex);
  if (!found) fail("no %s %s", kind, text ? text : "");
  return copy;
}

static void onInit(int result) { addEvent("init", result, NULL); }
static void onJoin(const char* roomId, int result) { addEvent("join", result, roomId); }
static void onPublishCamera(ZMTVideo* video, const ZMTCamera* camera) {
  (void)video;
  addEvent("publishCamera", 0, camera->id);
}
static void onUnpublishCamera(ZMTVideo* video, const ZMTCamera* camera) {
  (void)video;
  addEvent("unpublishCamera", 0, camera->id);
}
static void onSubscribe(ZMTVideo* video, int result, const char* id) {
  (void)video;
  addEvent("subscribe", result, id);
}
static void onPublishLocal(ZMTVideo* video, int result, const char* id) {
  (void)video;
  addEvent("publishLocal", result, id);
}
static void onUnpublishLocal(ZMTVideo* video, int result, const char* id) {
  (void)video;
  addEvent("unpublishLocal", result, id);
}
static void onPublishScreen(ZMTScreen* screen, const ZMTScreenWindow* window) {
  (void)screen;
  addEvent("publishScreen", window->type, window->id);
}
static void onUnpublishScreen(ZMTScreen* screen, const ZMTScreenWindow* window) {
  (void)screen;
  addEvent("unpublishScreen", window->type, window->id);
}
static void onScreenSubscribe(ZMTScreen* screen, int result, const char* id) {
  (void)screen;
  addEvent("screenSubscribe", result, id);
}
static void onPublishScreenResult(ZMTScreen* screen, int result, const char* id) {
  (void)screen;
  addEvent("publishScreenResult", result, id);
}
static void onUnpublishScreenResult(ZMTScreen* screen, int result, const char* id) {
  (void)screen;
  addEvent("unpublishScreenResult", result, id);
}

/* Waits for a line holding word on stdin. */
static void waitLine(const char* word) {
  char line[64];
  step("WAIT %s", word);
  while (fgets(line, sizeof(line), stdin))
    if (strstr(line, word)) return;
  fail("no %s on stdin", word);
}

/* ------------------------------------------------------------------- room */

static ZMTRoom* g_roomHandle;
static ZMTVideo* g_video;
static ZMTCameraDevice* g_videoDevice;
static ZMTScreen* g_screen;
static ZMTAudio* g_audio;
static ZMTAudioDevice* g_audioDevice;

/* The last level report's level of the peer (-1: not in it), and how many
 * reports came; under the lock. */
static int g_peerLevel = -1;
static int g_levelReports;

static void onLevels(ZMTAudio* audio, const ZMTAudioInfo* info) {
  uint32_t i;
  int level = -1;
  (void)audio;
  if (info->count > 0 && (!info->userIds || !info->levels)) fail("a level report without its arrays");
  for (i = 0; i < info->count; ++i)
    if (strcmp(info->userIds[i], g_peer) == 0) level = (int)info->levels[i];
  pthread_mutex_lock(&g_mutex);
  g_peerLevel = level;
  ++g_levelReports;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
}

static void onOpenMicrophone(ZMTAudio* audio, int result) {
  (void)audio;
  addEvent("openMicrophone", result, NULL);
}

static int g_peerMicrophoneClosed;

static void onMicrophoneStatus(ZMTAudio* audio, int status, const char* fromId) {
  (void)audio;
  if (status != 1 || strcmp(fromId, g_peer) != 0) return;
  pthread_mutex_lock(&g_mutex);
  ++g_peerMicrophoneClosed;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
}

static void onCloseMicrophone(ZMTAudio* audio, int result) {
  (void)audio;
  addEvent("closeMicrophone", result, NULL);
}

static void onAudioSubscribe(ZMTAudio* audio, int result, const char* userId) {
  (void)audio;
  addEvent("audioSubscribe", result, userId);
}

/* Waits for a report in which the peer's level is at least bound (rising
 * 1), at most bound (rising 0), or in which the peer is missing (rising -1). */
static void waitPeerLevel(int rising, int bound) {
  const long long deadline = nowMs() + WAIT_MS;
  int met = 0, level = -1;
  pthread_mutex_lock(&g_mutex);
  for (;;) {
    level = g_peerLevel;
    met = rising < 0 ? level < 0 && g_levelReports > 0
                     : level >= 0 && (rising ? level >= bound : level <= bound);
    if (met || nowMs() > deadline) break;
    sleepOnSignal(50);
  }
  pthread_mutex_unlock(&g_mutex);
  if (!met) fail("the level of %s stayed at %d", g_peer, level);
}

static void joinRoom(void) {
  ZMTEngineCallbacks engine = ZMT_ENGINECALLBACKS_INITIALIZER;
  ZMTVideoCallbacks video = ZMT_VIDEOCALLBACKS_INITIALIZER;
  ZMTScreenCallbacks screen = ZMT_SCREENCALLBACKS_INITIALIZER;
  ZMTAudioCallbacks audio = ZMT_AUDIOCALLBACKS_INITIALIZER;
  ZMTUser self = ZMT_USER_INITIALIZER;
  Event e;
  engine.onInit = onInit;
  CHECK(zmt_engine_init(&engine, g_service, g_accessKey, g_secretKey) == 0);
  e = waitEvent("init", NULL);
  CHECK(e.result == 0);
  CHECK(zmt_room_initWithUserId(g_room, g_user, NULL, &g_roomHandle) == 0);
  video.onPublishCameraNotify = onPublishCamera;
  video.onUnpublishCameraNotify = onUnpublishCamera;
  video.onSubscribeResult = onSubscribe;
  video.onPublishLocalResult = onPublishLocal;
  video.onUnpublishLocalResult = onUnpublishLocal;
  CHECK(zmt_video_init(g_roomHandle, &video, &g_video) == 0);
  CHECK(zmt_videodevice_init(g_video, NULL, &g_videoDevice) == 0);
  screen.onPublishScreenNotify = onPublishScreen;
  screen.onUnpublishScreenNotify = onUnpublishScreen;
  screen.onSubscribeResult = onScreenSubscribe;
  screen.onPublishScreenResult = onPublishScreenResult;
  screen.onUnpublishScreenResult = onUnpublishScreenResult;
  CHECK(zmt_screen_init(g_roomHandle, &screen, &g_screen) == 0);
  audio.onAudioLevelMonitorNotify = onLevels;
  audio.onOpenMicrophoneResult = onOpenMicrophone;
  audio.onCloseMicrophoneResult = onCloseMicrophone;
  audio.onMicrophoneStatusNotify = onMicrophoneStatus;
  audio.onSubscribeResult = onAudioSubscribe;
  CHECK(zmt_audio_init(g_roomHandle, &audio, &g_audio) == 0);
  CHECK(zmt_audiodevice_init(g_audio, NULL, &g_audioDevice) == 0);
  snprintf(self.userId, sizeof(self.userId), "%s", g_user);
  snprintf(self.userName, sizeof(self.userName), "Name %s", g_user);
  CHECK(zmt_room_join(g_roomHandle, &self, NULL, onJoin) == 0);
  e = waitEvent("join", g_room);
  CHECK(e.result == 0);
  step("joined %s", g_room);
}

/* Opens the own microphone and waits for the outcome. */
static void openMicrophone(void) {
  Event e;
  CHECK(zmt_audio_openMicrophone(g_audio) == 0);
  e = waitEvent("openMicrophone", NULL);
  CHECK(e.result == 0);
  CHECK(zmt_audio_getMicrophoneStatus(g_audio) == 2);
  step("microphone open");
}

static void closeMicrophone(void) {
  Event e;
  CHECK(zmt_audio_closeMicrophone(g_audio) == 0);
  e = waitEvent("closeMicrophone", NULL);
  CHECK(e.result == 0);
  step("microphone closed");
}

static void leaveRoom(void) {
  CHECK(zmt_room_uninit(g_roomHandle) == 0);
  CHECK(zmt_video_getPublishedCameraCount(g_video) == 0); /* the handle went with its room */
  CHECK(zmt_engine_uninit() == 0);
  step("left");
}

/* -------------------------------------------------------------------- a */

#define FEED_WIDTH 320
#define FEED_HEIGHT 240

static ZMTVideoCapturer* g_capturer;
static int g_feeding = 1;

/* Red pictures (BT.601 limited range) every 40 ms until told to stop. */
static void* feed(void* unused) {
  static uint8_t picture[FEED_WIDTH * FEED_HEIGHT * 3 / 2];
  const size_t ySize = FEED_WIDTH * FEED_HEIGHT;
  int feeding = 1;
  (void)unused;
  memset(picture, 81, ySize);
  memset(picture + ySize, 90, ySize / 4);
  memset(picture + ySize * 5 / 4, 240, ySize / 4);
  while (feeding) {
    if (zmt_fakeVideoCapturer_inputCapturedFrame(g_capturer, 0, ZMT_FOURCC_I420, FEED_WIDTH, FEED_HEIGHT, picture,
                                                 sizeof(picture), 0, true) != 0)
      fail("a picture refused");
    sleepMs(40);
    pthread_mutex_lock(&g_mutex);
    feeding = g_feeding;
    pthread_mutex_unlock(&g_mutex);
  }
  return NULL;
}

/* The audio devices of --devices: microphone "ToneA", speaker "SpkA". */
static void listAudioDevices(void) {
  ZMTDevice one, all[2];
  ZMTDevice* array = all;
  unsigned int count = 2;
  CHECK(zmt_audiodevice_getMicrophone(g_audioDevice, 0, &one) == 1008); /* no count yet */
  CHECK(zmt_audiodevice_getMicrophoneCount(g_audioDevice) == 1);
  CHECK(zmt_device_init(&one) == 0);
  CHECK(zmt_audiodevice_getMicrophone(g_audioDevice, 0, &one) == 0 && strcmp(one.name, "ToneA") == 0);
  CHECK(zmt_audiodevice_getMicrophone(g_audioDevice, 1, &one) == 1008);
  CHECK(zmt_audiodevice_getSpeakerCount(g_audioDevice) == 1);
  memset(all, 0, sizeof(all));
  CHECK(zmt_audiodevice_getSpeakers(g_audioDevice, &count, &array) == 0 && count == 1);
  CHECK(strcmp(all[0].name, "SpkA") == 0);
  CHECK(zmt_audiodevice_setRecordingVolume(g_audioDevice, 101) == 1008);
  CHECK(zmt_audiodevice_setRecordingVolume(g_audioDevice, 90) == 0);
  CHECK(zmt_audiodevice_getRecordingVolume(g_audioDevice) == 90);
  step("audio devices %s %s", one.id, all[0].id);
}

/* Injected sound: 10 ms blocks at 48 kHz, silence or a 440 Hz tone. */
static int g_importing = 1;
static int g_importTone;

static void* importSound(void* unused) {
  int16_t block[480];
  long long sample = 0;
  int running = 1, tone = 0, i;
  (void)unused;
  while (running) {
    for (i = 0; i < 480; ++i, ++sample) {
      /* A triangle wave of 440 Hz at half of full scale: enough of a tone
       * for the level, without the maths library. */
      const long long phase = (sample * 440 * 4) % (48000 * 4);
      const long long ramp = phase < 48000 * 2 ? phase - 48000 : 48000 * 3 - phase;
      block[i] = tone ? (int16_t)(ramp * 16000 / 48000) : 0;
    }
    if (zmt_audio_importCapturedFrame(0, 48000, 1, (const uint8_t*)block, sizeof(block)) != 0)
      fail("injected sound refused");
    sleepMs(10);
    pthread_mutex_lock(&g_mutex);
    running = g_importing;
    tone = g_importTone;
    pthread_mutex_unlock(&g_mutex);
  }
  return NULL;
}

/* The local cameras of --devices: "Front" (front, two formats), "Back". */
static void listLocalCameras(void) {
  ZMTCamera cameras[4], one, def;
  ZMTCamera* array = cameras;
  ZMTCameraCapability caps[4];
  ZMTCameraCapability* capArray = caps;
  unsigned int count = 4, size;
  char id[300];
  memset(cameras, 0, sizeof(cameras));
  CHECK(zmt_videodevice_getLocalCamera(g_videoDevice, 0, &one) == 1008); /* no count yet */
  CHECK(zmt_videodevice_getLocalCameraCount(g_videoDevice) == 2);
  CHECK(zmt_camera_init(&one) == 0);
  CHECK(zmt_videodevice_getLocalCamera(g_videoDevice, 1, &one) == 0);
  CHECK(strcmp(one.name, "Back") == 0 && one.type == 2);
  CHECK(zmt_videodevice_getLocalCamera(g_videoDevice, 2, &one) == 1008);
  CHECK(zmt_videodevice_getLocalCameras(g_videoDevice, &count, &array) == 0 && count == 2);
  CHECK(strcmp(cameras[0].name, "Front") == 0 && cameras[0].type == 1);
  CHECK(zmt_videodevice_getCameraCapabilitiesCount(g_videoDevice, cameras[0].id) == 2);
  count = 4;
  CHECK(zmt_videodevice_getCameraCapabilities(g_videoDevice, cameras[0].id, &count, &capArray) == 0 && count == 2);
  CHECK(caps[0].width == 640 && caps[0].height == 480 && caps[0].maxFPS == 30);
  CHECK(caps[1].width == 320 && caps[1].height == 240 && caps[1].maxFPS == 15);
  CHECK(zmt_camera_init(&def) == 0);
  CHECK(zmt_videodevice_getDefaultCamera(g_videoDevice, &def) == 0);
  CHECK(strcmp(def.id, cameras[0].id) == 0);
  size = sizeof(id);
  CHECK(zmt_videodevice_getLocalCameraIdByType(g_video, 2, id, &size) == 0);
  CHECK(strcmp(id, cameras[1].id) == 0 && size == strlen(cameras[1].id));
  step("local cameras %s %s", cameras[0].id, cameras[1].id);
}

/* This machine's screens (type 1) and windows (type 2): the first screen is
 * shared as the list gave it. */
static void shareFirstScreen(void) {
  ZMTScreenWindow windows[16], first;
  ZMTScreenWindow* array = windows;
  unsigned int count = 16;
  int n;
  Event e;
  CHECK(zmt_screen_getScreenWindow(g_screen, 0, &first) == 1008); /* no count yet */
  n = zmt_screen_getScreenWindowCount(g_screen);
  CHECK(n >= 1);
  memset(windows, 0, sizeof(windows));
  CHECK(zmt_screen_getScreenWindows(g_screen, &count, &array) == 0 && count == (unsigned int)(n < 16 ? n : 16));
  CHECK(windows[0].type == 1);
  CHECK(zmt_screenWindow_init(&first) == 0);
  CHECK(zmt_screen_getScreenWindow(g_screen, 0, &first) == 0);
  CHECK(strcmp(first.id, windows[0].id) == 0);
  CHECK(zmt_screen_getScreenWindow(g_screen, (unsigned int)n, &first) == 1008);
  CHECK(zmt_screen_publishScreen(g_screen, &windows[0]) == 0);
  e = waitEvent("publishScreenResult", NULL);
  CHECK(e.result == 0);
  CHECK(zmt_screen_getPublishedScreenCount(g_screen) == 1);
  step("SHARED %s", windows[0].id);
}

static void runA(void) {
  ZMTCamera camera, published;
  ZMTCamera* array = &published;
  ZMTCameraCapability main = {FEED_WIDTH, FEED_HEIGHT, 15};
  unsigned int count = 1;
  char wanted[300];
  pthread_t feeder, sound;
  Event e;
  joinRoom();
  listAudioDevices();
  listLocalCameras();
  openMicrophone();
  step("JOINED");

  waitLine("import");
  closeMicrophone();
  waitLine("reopen");
  CHECK(zmt_audio_enableImportAudioData(1) == 0);
  CHECK(pthread_create(&sound, NULL, importSound, NULL) == 0);
  openMicrophone();
  step("importing silence");
  waitLine("tone");
  pthread_mutex_lock(&g_mutex);
  g_importTone = 1;
  pthread_mutex_unlock(&g_mutex);
  step("importing a tone");
  waitLine("go");

  CHECK(zmt_fakeVideoCapturer_create(&g_capturer, ZMT_FOURCC_I420, 0) == 0);
  CHECK(zmt_camera_init(&camera) == 0);
  snprintf(camera.id, sizeof(camera.id), "fake0");
  snprintf(camera.name, sizeof(camera.name), "Fed");
  CHECK(zmt_videooption_setStreamOptionsWithCapability(&camera.publishOptions, 0, &main, 1) == 0);
  CHECK(zmt_video_publishLocalCameraWithFakeCapturer(g_video, &camera, g_capturer) == 0);
  snprintf(wanted, sizeof(wanted), "%s_fake0", g_user);
  CHECK(strcmp(camera.id, wanted) == 0);
  CHECK(pthread_create(&feeder, NULL, feed, NULL) == 0);
  e = waitEvent("publishLocal", wanted);
  CHECK(e.result == 0);
  CHECK(zmt_video_getPublishedCameraCount(g_video) == 1);
  CHECK(zmt_camera_init(&published) == 0);
  CHECK(zmt_video_getPublishedCameras(g_video, &count, &array) == 0 && count == 1);
  CHECK(strcmp(published.id, wanted) == 0 && strcmp(published.name, "Fed") == 0);
  step("PUBLISHED %s", wanted);

  waitLine("share");
  shareFirstScreen();
  waitLine("unshare");
  CHECK(zmt_screen_unpublishScreen(g_screen) == 0);
  e = waitEvent("unpublishScreenResult", NULL);
  CHECK(e.result == 0);
  CHECK(zmt_screen_unpublishScreen(g_screen) == 1015); /* nothing shared */
  step("UNSHARED");

  waitLine("stop");
  pthread_mutex_lock(&g_mutex);
  g_feeding = 0;
  pthread_mutex_unlock(&g_mutex);
  CHECK(pthread_join(feeder, NULL) == 0);
  CHECK(zmt_video_unpublishLocalCameraWithDeviceId(g_video, wanted) == 0);
  e = waitEvent("unpublishLocal", wanted);
  CHECK(e.result == 0);
  CHECK(zmt_fakeVideoCapturer_destory(g_capturer) == 0);
  pthread_mutex_lock(&g_mutex);
  g_importing = 0;
  pthread_mutex_unlock(&g_mutex);
  CHECK(pthread_join(sound, NULL) == 0);
  CHECK(zmt_audio_enableImportAudioData(0) == 0);
  leaveRoom();
}

/* -------------------------------------------------------------------- b */

static int g_packets;
static int g_packetsAfterStop;
static int g_recorderStopped;
static int g_videoPackets;

static void countPacket(int video) {
  pthread_mutex_lock(&g_mutex);
  if (g_recorderStopped) ++g_packetsAfterStop;
  ++g_packets;
  if (video) ++g_videoPackets;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
}

static void onVideoPacket(const char* recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                          bool keyFrame, int width, int height) {
  (void)recorderId, (void)data, (void)ptsMs, (void)keyFrame;
  if (codec != 1 || width != FEED_WIDTH || height != FEED_HEIGHT || length <= 0) fail("video packet %d", codec);
  countPacket(1);
}

static void onAudioPacket(const char* recorderId, const uint8_t* data, int64_t length, int64_t ptsMs, int codec,
                          int sampleRate, int channels) {
  (void)recorderId, (void)data, (void)ptsMs;
  if (codec != 2 || sampleRate <= 0 || channels <= 0 || length <= 7) fail("audio packet %d", codec);
  countPacket(0);
}

/* A's camera into a file and a stream recorder for about three seconds. */
static void recordLocally(const char* cameraId) {
  ZMTLocalRecord* record = NULL;
  ZMTStreamOutCallbacks outs = ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  char fileId[32] = {0}, streamId[32] = {0};
  int length = sizeof(fileId);
  int total;
  long long began, stopping, stopped;
  outs.onVideoPacket = onVideoPacket;
  outs.onAudioPacket = onAudioPacket;
  CHECK(zmt_localrecord_init(g_roomHandle, &record) == 0);
  began = nowMs();
  CHECK(zmt_localrecord_createRecorder(record, g_mp4, fileId, &length, 0) == 0);
  CHECK(length == (int)strlen(fileId) && length > 0);
  CHECK(zmt_localrecord_selectVideo4Recorder(record, fileId, cameraId) == 0);
  CHECK(zmt_localrecord_selectAllAudio4Recorder(record, fileId) == 0);
  length = sizeof(streamId);
  CHECK(zmt_localrecord_createRecorderWithStreamOut(record, &outs, streamId, &length, 0) == 0);
  CHECK(strcmp(fileId, streamId) != 0);
  CHECK(zmt_localrecord_selectVideo4Recorder(record, streamId, cameraId) == 0);
  CHECK(zmt_localrecord_selectAllAudio4Recorder(record, streamId) == 0);
  /* The three seconds count from A's first picture in the recorders: on a
   * loaded machine the key frame they start from may take a while. */
  if (!waitCount(&g_videoPackets, 1)) fail("no video packet");
  sleepMs(3000);
  stopping = nowMs();
  CHECK(zmt_localrecord_stopRecorder(record, fileId) == 0);
  stopped = nowMs();
  /* The file's length lies between the three seconds and what was recorded
   * until the stop returned (ms from the recorder's creation). */
  step("MP4 %s %lld %lld", g_mp4, stopping - began, stopped - began);
  if (!waitCount(&g_videoPackets, 5)) fail("%d video packets", readCount(&g_videoPackets));
  CHECK(zmt_localrecord_stopRecorder(record, streamId) == 0);
  pthread_mutex_lock(&g_mutex);
  g_recorderStopped = 1;
  total = g_packets;
  pthread_mutex_unlock(&g_mutex);
  /* A packet after the stop would count here. */
  sleepMs(200);
  CHECK(readCount(&g_packetsAfterStop) == 0);
  CHECK(zmt_localrecord_stopRecorder(record, streamId) == 1011);
  CHECK(zmt_localrecord_uninit(record) == 0);
  step("recorded %d packets", total);
}

/* A's microphone: subscribed once its publication is known here (its
 * status then published); its
 * level above silence, down to silence, up again. */
/* Subscribes to the peer's microphone once this client's media session knows
 * of its publication (1011 until then, and a failed outcome while an old
 * publication is still going); waits for a successful outcome. */
static void subscribePeer(void) {
  const long long deadline = nowMs() + WAIT_MS;
  int rv;
  Event e;
  for (;;) {
    while ((rv = zmt_audio_subscribe(g_audio, g_peer)) != 0) {
      if (rv != 1011 || nowMs() > deadline) fail("subscribing to %s answered %d", g_peer, rv);
      sleepMs(20);
    }
    e = waitEvent("audioSubscribe", g_peer);
    if (e.result == 0) break;
    if (nowMs() > deadline) fail("subscribing to %s: outcome %d", g_peer, e.result);
    sleepMs(20);
  }
  pthread_mutex_lock(&g_mutex);
  g_peerLevel = -1;
  pthread_mutex_unlock(&g_mutex);
  CHECK(zmt_audio_getRemoteMicrophoneStatus(g_audio, g_peer) == 2);
}

static void hearPeer(void) {
  CHECK(zmt_audio_monitorAudioLevel(g_audio) == 0);
  CHECK(zmt_audio_ismonitorAudioLevel(g_audio) == 1);
  subscribePeer();
  waitPeerLevel(1, 3);
  step("HEARD %s", g_peer);
  /* A closes its microphone, then reopens it with injected audio. */
  if (!waitCount(&g_peerMicrophoneClosed, 1)) fail("%s's microphone did not close", g_peer);
  waitPeerLevel(-1, 0);
  step("CLOSED");
  subscribePeer();
  waitPeerLevel(0, 1);
  step("QUIET");
  waitPeerLevel(1, 3);
  step("LOUD");
}

/* A's shared screen into a render; then the share's end. */
static void showScreen(void) {
  ZMTRender* render = NULL;
  ZMTScreenWindow shown;
  static int window;
  long long deadline;
  int rv;
  Event published, e;
  step("WAITSCREEN");
  published = waitEvent("publishScreen", NULL);
  CHECK(zmt_screen_subscribe(g_screen, published.text) == 0);
  e = waitEvent("screenSubscribe", published.text);
  CHECK(e.result == 0);
  CHECK(zmt_screen_getSubscribedScreenCount(g_screen) == 1);
  CHECK(zmt_screenWindow_init(&shown) == 0);
  CHECK(zmt_screen_getSubscribedScreen(g_screen, 0, &shown) == 0 && strcmp(shown.id, published.text) == 0);
  CHECK(zmt_render_create(&render, &window, 0, 0) == 0);
  CHECK(zmt_render_enableCapture(render, 1) == 0);
  CHECK(zmt_screen_attachRender(g_screen, published.text, render) == 0);
  deadline = nowMs() + WAIT_MS;
  while ((rv = zmt_render_captureImage(render, g_screenPng, 0)) != 0) {
    if (rv != 1015 || nowMs() > deadline) fail("screen capture answered %d", rv);
    sleepMs(20);
  }
  step("SCREENPNG %s", g_screenPng);
  waitEvent("unpublishScreen", published.text);
  CHECK(zmt_screen_detachRender(g_screen, render) == 0);
  CHECK(zmt_render_destory(render) == 0);
  step("SCREEN GONE");
}

static void runB(void) {
  ZMTCamera subscribed, remote[8];
  ZMTCamera* array = remote;
  ZMTRender* render = NULL;
  unsigned int count = 8, i;
  int found = 0, rv;
  long long deadline;
  char cameraId[300];
  static int window; /* its address names the render's window */
  Event e;
  joinRoom();
  openMicrophone();
  step("JOINED");
  hearPeer();
  snprintf(cameraId, sizeof(cameraId), "%s_fake0", g_peer);
  waitEvent("publishCamera", cameraId);
  CHECK(zmt_video_subscribe(g_video, cameraId) == 0);
  e = waitEvent("subscribe", cameraId);
  CHECK(e.result == 0);
  CHECK(zmt_video_getSubscribedCameraCount(g_video) == 1);
  CHECK(zmt_camera_init(&subscribed) == 0);
  CHECK(zmt_video_getSubscribedCamera(g_video, 0, &subscribed) == 0);
  CHECK(strcmp(subscribed.id, cameraId) == 0);
  CHECK(zmt_video_isCameraSubscribed(g_video, cameraId) == 1);
  /* A's cameras: its two devices and the frame source. */
  CHECK(zmt_videodevice_getRemoteCameraCount(g_videoDevice, g_peer) == 3);
  memset(remote, 0, sizeof(remote));
  CHECK(zmt_videodevice_getRemoteCameras(g_videoDevice, g_peer, &count, &array) == 0 && count == 3);
  for (i = 0; i < count; ++i) found += strcmp(remote[i].id, cameraId) == 0;
  CHECK(found == 1);
  step("subscribed %s", cameraId);

  CHECK(zmt_render_create(&render, &window, 0, 0) == 0);
  CHECK(zmt_render_enableCapture(render, 1) == 0);
  CHECK(zmt_video_attachRender(g_video, cameraId, render) == 0);
  deadline = nowMs() + WAIT_MS;
  while ((rv = zmt_render_captureImage(render, g_png, 0)) != 0) {
    if (rv != 1015 || nowMs() > deadline) fail("capture answered %d", rv);
    sleepMs(20);
  }
  step("PNG %s", g_png);

  recordLocally(cameraId);
  CHECK(zmt_video_detachRender(g_video, render) == 0);
  CHECK(zmt_render_destory(render) == 0);
  showScreen();
  leaveRoom();
}

/* ---------------------------------------------------------------- importer */

static ZMTImporter* g_importer;
static int g_importerInits;
static int g_importerFeeding = 1;

static void onImporterInit(int result) {
  pthread_mutex_lock(&g_mutex);
  ++g_importerInits;
  pthread_mutex_unlock(&g_mutex);
  addEvent("importerInit", result, NULL);
}
static void onImporterJoin(const char* roomId, int result) { addEvent("importerJoin", result, roomId); }
static void onImporterError(ZMTImporter* importer, int code) {
  if (importer != g_importer) fail("an importer error for another handle");
  addEvent("importerError", code, NULL);
}

/* Green pictures (BT.601 limited range) every 40 ms and a 440 Hz tone in
 * 10 ms blocks at 48 kHz, until told to stop. */
static void* importMedia(void* unused) {
  static uint8_t picture[FEED_WIDTH * FEED_HEIGHT * 3 / 2];
  const size_t ySize = FEED_WIDTH * FEED_HEIGHT;
  int16_t block[480];
  long long sample = 0;
  int feeding = 1, round = 0, i;
  (void)unused;
  memset(picture, 145, ySize);
  memset(picture + ySize, 54, ySize / 4);
  memset(picture + ySize * 5 / 4, 34, ySize / 4);
  while (feeding) {
    for (i = 0; i < 480; ++i, ++sample) {
      const long long phase = (sample * 440 * 4) % (48000 * 4);
      const long long ramp = phase < 48000 * 2 ? phase - 48000 : 48000 * 3 - phase;
      block[i] = (int16_t)(ramp * 16000 / 48000);
    }
    if (zmt_avimporter_audio_inputPCMFrame(g_importer, (uint64_t)sample * 1000000000ull / 48000, 48000, 1,
                                           (const uint8_t*)block, sizeof(block)) != 0)
      fail("imported sound refused");
    if (round++ % 4 == 0 &&
        zmt_avimporter_video_inputRAWFrame(g_importer, 0, ZMT_FOURCC_I420, FEED_WIDTH, FEED_HEIGHT, picture,
                                           sizeof(picture), 0, true) != 0)
      fail("imported picture refused");
    sleepMs(10);
    pthread_mutex_lock(&g_mutex);
    feeding = g_importerFeeding;
    pthread_mutex_unlock(&g_mutex);
  }
  return NULL;
}

static void runImporter(void) {
  ZMTImporterCallbacks table;
  char shortId[3], roomId[64];
  unsigned int size;
  char cameraId[300];
  pthread_t feeder;
  Event e;
  CHECK(zmt_avimporter_initEngine(onImporterInit, g_service, g_accessKey, g_secretKey) == 0);
  e = waitEvent("importerInit", NULL);
  CHECK(e.result == 0);
  CHECK(zmt_importerCallbacks_init(&table) == 0);
  table.onError = onImporterError;
  CHECK(zmt_avimporter_init(g_room, &table, &g_importer) == 0 && g_importer != NULL);
  CHECK(zmt_avimporter_isWorking(g_importer) == 0);

  /* The room id through the text rule: cut, then whole. */
  memset(shortId, 'x', sizeof(shortId));
  size = sizeof(shortId);
  CHECK(zmt_avimporter_getRoomId(g_importer, shortId, &size) == 1019);
  CHECK(size == strlen(g_room) + 1);
  CHECK(strncmp(shortId, g_room, 2) == 0 && shortId[2] == '\0');
  size = sizeof(roomId);
  CHECK(zmt_avimporter_getRoomId(g_importer, roomId, &size) == 0);
  CHECK(strcmp(roomId, g_room) == 0 && size == strlen(g_room));
  step("room id %s", roomId);

  CHECK(zmt_avimporter_enableAudio(g_importer, 1) == 0);
  CHECK(zmt_avimporter_enableVideo(g_importer, 1) == 0);
  CHECK(zmt_avimporter_join(g_importer, g_user, "Importer", onImporterJoin) == 0);
  e = waitEvent("importerJoin", g_room);
  CHECK(e.result == 0);
  CHECK(zmt_avimporter_isWorking(g_importer) == 1);
  CHECK(pthread_create(&feeder, NULL, importMedia, NULL) == 0);
  snprintf(cameraId, sizeof(cameraId), "%s_%s", g_user, g_user);
  step("IMPORTING %s", cameraId);

  waitLine("stop");
  pthread_mutex_lock(&g_mutex);
  g_importerFeeding = 0;
  pthread_mutex_unlock(&g_mutex);
  CHECK(pthread_join(feeder, NULL) == 0);
  CHECK(zmt_avimporter_uninit(g_importer) == 0);
  CHECK(zmt_avimporter_isWorking(g_importer) == 0); /* the handle went */
  CHECK(zmt_avimporter_uninit(g_importer) == 1008);
  CHECK(zmt_avimporter_uninitEngine() == 0);
  /* Each callback came once, and no error was reported. */
  CHECK(readCount(&g_importerInits) == 1);
  pthread_mutex_lock(&g_mutex);
  CHECK(findEvent("importerJoin", NULL) == NULL && findEvent("importerError", NULL) == NULL);
  pthread_mutex_unlock(&g_mutex);
  step("importer gone");
}

/* B of the importer: the importer's camera in a render, its sound heard. */
static void runViewer(void) {
  ZMTRender* render = NULL;
  static int window; /* its address names the render's window */
  char cameraId[300];
  long long deadline;
  int rv;
  Event e;
  joinRoom();
  step("JOINED");
  snprintf(cameraId, sizeof(cameraId), "%s_%s", g_peer, g_peer);
  waitEvent("publishCamera", cameraId);
  CHECK(zmt_video_subscribe(g_video, cameraId) == 0);
  e = waitEvent("subscribe", cameraId);
  CHECK(e.result == 0);
  CHECK(zmt_render_create(&render, &window, 0, 0) == 0);
  CHECK(zmt_render_enableCapture(render, 1) == 0);
  CHECK(zmt_video_attachRender(g_video, cameraId, render) == 0);
  deadline = nowMs() + WAIT_MS;
  while ((rv = zmt_render_captureImage(render, g_png, 0)) != 0) {
    if (rv != 1015 || nowMs() > deadline) fail("capture answered %d", rv);
    sleepMs(20);
  }
  step("PNG %s", g_png);
  CHECK(zmt_video_detachRender(g_video, render) == 0);
  CHECK(zmt_render_destory(render) == 0);
  CHECK(zmt_audio_monitorAudioLevel(g_audio) == 0);
  subscribePeer();
  waitPeerLevel(1, 3);
  step("HEARD %s", g_peer);
  leaveRoom();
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
    else if (strcmp(name, "--mp4") == 0) g_mp4 = value;
    else if (strcmp(name, "--screen-png") == 0) g_screenPng = value;
    else if (strcmp(name, "--service") == 0) g_service = value;
    else if (strcmp(name, "--access-key") == 0) g_accessKey = value;
    else if (strcmp(name, "--secret-key") == 0) g_secretKey = value;
    else if (strcmp(name, "--room") == 0) g_room = value;
    else if (strcmp(name, "--user") == 0) g_user = value;
    else if (strcmp(name, "--peer") == 0) g_peer = value;
    else if (strcmp(name, "--devices") == 0) setenv("ZMT_VIRTUAL_DEVICES", value, 1);
    else fail("unknown option %s", name);
  }
  if (strcmp(g_role, "rtsp") == 0) {
    runRtsp();
  } else if (strcmp(g_role, "a") == 0) {
    runA();
  } else if (strcmp(g_role, "b") == 0) {
    runB();
  } else if (strcmp(g_role, "importer") == 0) {
    runImporter();
  } else if (strcmp(g_role, "viewer") == 0) {
    runViewer();
  } else {
    fail("usage: capi_media --role rtsp|a|b|importer|viewer ... (see the head of capi_media.c)");
  }
  step("DONE");
  return 0;
}
