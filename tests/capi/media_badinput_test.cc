// Bad input to every function of the render, frame-source, local-record,
// RTSP, video, video-device, screen, audio, audio-device and importer
// families: null, unknown and foreign handles (another family's, a
// released room's, a destroyed object's), null tables and pointers, a null
// data pointer with a length, short buffers and negative sizes. Each answers
// its code and nothing crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "capiworld.h"
#include "mediatest.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// Runs tables of deliberately wrong calls against the C API and compares each returned int with
// the code written beside it. A test first builds live handles and, by releasing some objects,
// dead ones; then handle tables cross functions with lists of bad handles, and Row tables spoil
// arguments while the handle is good. Many lambdas capture the test's locals by reference and run
// only in the loops, so those locals must stay in scope until then. Setup uses ASSERT because
// later steps need its handles, while the tables use EXPECT so that one wrong answer does not hide
// the rest. Out pointers must still be null at the end.
struct Row {
  // Printed when the comparison fails. It usually holds a function name, sometimes shortened,
  // followed by the spoiled argument, as in "createRecorder null path", so a failing row can be
  // found without counting entries.
  std::string name;
  // Takes no arguments, so functions with quite different signatures fit in one table. The
  // arguments are bound inside the lambda, and those captured by reference are read when the loop
  // makes the call, not when the table is built.
  std::function<int()> call;
  // The exact code expected, not just any failure: 1008, 1011, 1001 and 1019 are told apart, and a
  // few rows expect 0.
  int rv;
};

// Covers the families whose handles are independent objects, along with the local record, which
// belongs to a room. Destroying and releasing give different codes here, so each function carries
// its own list of bad handles instead of sharing one per group.
TEST(CApiBadInput, EveryMediaFunctionAnswersItsCode) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat = nullptr;
  // The chat handle comes back through the last argument. It stays live during the test and
  // belongs to the same room, so it serves as a valid pointer of the wrong kind.
  ZMTRoom* room = w.addRoom("badmedia", "u1", nullptr, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  ZMTLocalRecord* record = nullptr;
  ASSERT_EQ(zmt_localrecord_init(room, &record), 0);
  // A second room exists only to be released. Its record must be created first, because afterwards
  // the room handle is refused as well; the table below checks that with zmt_localrecord_init on
  // this same handle.
  ZMTRoom* gone = w.addRoom("badmedia2", "u2");
  ZMTLocalRecord* goneRecord = nullptr;
  ASSERT_EQ(zmt_localrecord_init(gone, &goneRecord), 0);
  // The record is not uninitialised on its own before this. Releasing the room must still succeed
  // with 0, and from here on both gone and goneRecord count as bad handles.
  ASSERT_EQ(zmt_room_uninit(gone), 0);

  ZMTRender* render = nullptr;
  // The window argument is just a non-null number cast to a pointer, not a real window. It has to
  // be non-null, since a row below expects a null window to be refused with 1008.
  ASSERT_EQ(zmt_render_create(&render, reinterpret_cast<void*>(0x77), 0, 0), 0);
  ZMTRender* destroyedRender = nullptr;
  ASSERT_EQ(zmt_render_create(&destroyedRender, reinterpret_cast<void*>(0x78), 0, 0), 0);
  // Leaves a pointer value that was once a real render. The variable keeps the old value on
  // purpose, so that the tables can pass it in again after the destroy.
  ASSERT_EQ(zmt_render_destory(destroyedRender), 0);
  ZMTVideoCapturer* capturer = nullptr;
  // The format has to be a known one for creation to work: the same call with format 0 is expected
  // to answer 1001 in the rows below.
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0), 0);
  ZMTVideoCapturer* destroyedCapturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&destroyedCapturer, ZMT_FOURCC_I420, 0), 0);
  ASSERT_EQ(zmt_fakeVideoCapturer_destory(destroyedCapturer), 0);
  ZMTRtspClient* client = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&client), 0);
  ZMTRtspClient* destroyedClient = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&destroyedClient), 0);
  // This destroy function returns nothing, so unlike the other two destroy steps there is no code
  // to assert. The handle's later refusal with 1008 in the client table is the evidence that it is
  // dead.
  zmt_rtspclient_destroy(destroyedClient);

  // Its address stands for a handle the library never gave out. Being a local of the test, it is
  // readable memory for the whole run, but it holds a plain int and no library object.
  int unknown = 0;
  char buffer[32] = {0};
  // Matches the 32 bytes of buffer, so in the handle table the output buffer is in order and the
  // handle is the only argument at fault.
  int length = sizeof(buffer);
  // Kept in a variable because the length is passed by address. It lets a negative length be tried
  // with a buffer that is otherwise usable.
  int negative = -1;
  // Long enough for both uses below: 6 bytes for a captured 2 by 2 picture and 8 bytes for an
  // encoded frame. The const array also serves the rows that spoil the size and leave the data
  // valid.
  const uint8_t data[8] = {0};
  // The callback tables come from their initializer macros and are passed by address. With a
  // proper table in place, a refusal in the handle table must come from the handle.
  const ZMTStreamOutCallbacks outs = ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  const ZMTRtspVideoCallbacks video = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  const ZMTRtspAudioCallbacks audio = ZMT_RTSPAUDIOCALLBACKS_INITIALIZER;
  // These three start as null and are handed to create and init calls that should fail. They are
  // checked after the loops, so a call that returned an error but still wrote a handle would be
  // noticed.
  ZMTRender* renderOut = nullptr;
  ZMTVideoCapturer* capturerOut = nullptr;
  ZMTLocalRecord* recordOut = nullptr;

  // Every function taking a handle, with each kind of bad handle.
  struct HandleCall {
    std::string name;
    // Takes void* so that one list can mix handles of several types. Each lambda casts the pointer
    // back to the type its function wants; the cast changes only the static type, and the wrong
    // object still reaches the library.
    std::function<int(void*)> call;
    // The vector is copied into each entry. Most entries reuse one of the four lists below, while
    // the init and the two destory entries write their own.
    std::vector<void*> bad;
    // One code for the whole list: the null, unknown, dead and foreign handles in an entry must
    // all answer the same. A handle with a different answer, such as null for the destory
    // functions, has to go into the Row table instead.
    int rv;
  };
  void* unknownHandle = &unknown;
  // The order is null, never issued, foreign, released with its room, foreign again. The failure
  // message prints the index, so "bad handle #3" for a record function means goneRecord.
  // Reordering the list changes what that number means.
  const std::vector<void*> badRecords = {nullptr, unknownHandle, chat, goneRecord, room};
  // Here the dead handle is at index 2 and the last two are live objects of the other families.
  // Passing live objects matters: a check for a known address alone would accept them, a check by
  // kind must not.
  const std::vector<void*> badRenders = {nullptr, unknownHandle, destroyedRender, capturer, client};
  const std::vector<void*> badCapturers = {nullptr, unknownHandle, destroyedCapturer, render, client};
  const std::vector<void*> badClients = {nullptr, unknownHandle, destroyedClient, render, capturer};
  // A static_cast from void* compiles for any target type and checks nothing at run time, which is
  // what these tests need to pass a chat or a room where a record is expected.
  auto asRecord = [](void* h) { return static_cast<ZMTLocalRecord*>(h); };
  auto asRender = [](void* h) { return static_cast<ZMTRender*>(h); };
  auto asCapturer = [](void* h) { return static_cast<ZMTVideoCapturer*>(h); };
  auto asClient = [](void* h) { return static_cast<ZMTRtspClient*>(h); };
  // The two destory entries differ from the rest in two ways: they expect 1011, not 1008, and they
  // leave out null. Null is tested apart because the families disagree on it: zmt_render_destory
  // answers 1008 and zmt_fakeVideoCapturer_destory answers 0. Two rtspclient functions appear
  // twice, once with a bad client and once with a good client and a bad second handle.
  const std::vector<HandleCall> handleCalls = {
      {"zmt_localrecord_init", [&](void* h) { return zmt_localrecord_init(static_cast<ZMTRoom*>(h), &recordOut); },
       {nullptr, unknownHandle, chat, gone}, 1008},
      {"zmt_localrecord_uninit", [&](void* h) { return zmt_localrecord_uninit(asRecord(h)); }, badRecords, 1008},
      {"zmt_localrecord_createRecorder",
       [&](void* h) { return zmt_localrecord_createRecorder(asRecord(h), "/tmp/x.mp4", buffer, &length, 0); },
       badRecords, 1008},
      {"zmt_localrecord_createRecorderWithStreamOut",
       [&](void* h) { return zmt_localrecord_createRecorderWithStreamOut(asRecord(h), &outs, buffer, &length, 0); },
       badRecords, 1008},
      {"zmt_localrecord_selectVideo4Recorder",
       [&](void* h) { return zmt_localrecord_selectVideo4Recorder(asRecord(h), "recorder1", "u1_c"); }, badRecords,
       1008},
      {"zmt_localrecord_selectAudio4Recorder",
       [&](void* h) { return zmt_localrecord_selectAudio4Recorder(asRecord(h), "recorder1", "u1"); }, badRecords, 1008},
      {"zmt_localrecord_selectAllAudio4Recorder",
       [&](void* h) { return zmt_localrecord_selectAllAudio4Recorder(asRecord(h), "recorder1"); }, badRecords, 1008},
      {"zmt_localrecord_selectAllAudioWithoutMe4Recorder",
       [&](void* h) { return zmt_localrecord_selectAllAudioWithoutMe4Recorder(asRecord(h), "recorder1"); },
       badRecords, 1008},
      {"zmt_localrecord_stopRecorder",
       [&](void* h) { return zmt_localrecord_stopRecorder(asRecord(h), "recorder1"); }, badRecords, 1008},
      {"zmt_localrecord_stopRecorderAll", [&](void* h) { return zmt_localrecord_stopRecorderAll(asRecord(h)); },
       badRecords, 1008},
      {"zmt_render_destory", [&](void* h) { return zmt_render_destory(asRender(h)); },
       {unknownHandle, destroyedRender, capturer, client}, 1011},
      {"zmt_render_enableCapture", [&](void* h) { return zmt_render_enableCapture(asRender(h), 1); }, badRenders,
       1008},
      {"zmt_render_captureImage", [&](void* h) { return zmt_render_captureImage(asRender(h), "/tmp/x.png", 0); },
       badRenders, 1008},
      {"zmt_fakeVideoCapturer_destory", [&](void* h) { return zmt_fakeVideoCapturer_destory(asCapturer(h)); },
       {unknownHandle, destroyedCapturer, render, client}, 1011},
      {"zmt_fakeVideoCapturer_inputCapturedFrame",
       [&](void* h) {
         // The picture itself is well formed: I420 at 2 by 2 needs 4 bytes of luma and 1 byte for
         // each of the two chroma planes, 6 in all, which is the size passed. The refusal can then
         // be put down to the handle.
         return zmt_fakeVideoCapturer_inputCapturedFrame(asCapturer(h), 0, ZMT_FOURCC_I420, 2, 2, data, 6, 0, false);
       },
       badCapturers, 1008},
      {"zmt_fakeVideoCapturer_inputEncodedFrame",
       [&](void* h) { return zmt_fakeVideoCapturer_inputEncodedFrame(asCapturer(h), 0, data, 8, 0, 0, true); },
       badCapturers, 1008},
      {"zmt_rtspclient_start", [&](void* h) { return zmt_rtspclient_start(asClient(h), "rtsp://127.0.0.1:1/x", "", ""); },
       badClients, 1008},
      {"zmt_rtspclient_stop", [&](void* h) { return zmt_rtspclient_stop(asClient(h)); }, badClients, 1008},
      {"zmt_rtspclient_setVideoListener", [&](void* h) { return zmt_rtspclient_setVideoListener(asClient(h), &video); },
       badClients, 1008},
      {"zmt_rtspclient_setAudioListener", [&](void* h) { return zmt_rtspclient_setAudioListener(asClient(h), &audio); },
       badClients, 1008},
      {"zmt_rtspclient_setRender", [&](void* h) { return zmt_rtspclient_setRender(asClient(h), render); }, badClients,
       1008},
      {"zmt_rtspclient_setRender (render)", [&](void* h) { return zmt_rtspclient_setRender(client, asRender(h)); },
       badRenders, 1008},
      {"zmt_rtspclient_setVideoCapture",
       [&](void* h) { return zmt_rtspclient_setVideoCapture(asClient(h), capturer); }, badClients, 1008},
      {"zmt_rtspclient_setVideoCapture (capturer)",
       [&](void* h) { return zmt_rtspclient_setVideoCapture(client, asCapturer(h)); }, badCapturers, 1008},
      {"zmt_rtspclient_setAudioCapture",
       [&](void* h) { return zmt_rtspclient_setAudioCapture(asClient(h), reinterpret_cast<ZMTAudioCapturer*>(0x1)); },
       badClients, 1008},
      {"zmt_rtspclient_enableVideoCallbackEncoded",
       [&](void* h) { return zmt_rtspclient_enableVideoCallbackEncoded(asClient(h), true); }, badClients, 1008},
      {"zmt_rtspclient_enableVideoCallbackYUV",
       [&](void* h) { return zmt_rtspclient_enableVideoCallbackYUV(asClient(h), true); }, badClients, 1008},
      {"zmt_rtspclient_enableAudioCallbackEncoded",
       [&](void* h) { return zmt_rtspclient_enableAudioCallbackEncoded(asClient(h), true); }, badClients, 1008},
      {"zmt_rtspclient_enableAudioCallbackPCM",
       [&](void* h) { return zmt_rtspclient_enableAudioCallbackPCM(asClient(h), true); }, badClients, 1008},
  };
  // Crosses each function with its own list. No call here is expected to succeed, so the live
  // objects that appear as foreign handles must come through unchanged; they are used again in the
  // rows and closed at the end.
  for (const HandleCall& c : handleCalls)
    for (size_t i = 0; i < c.bad.size(); ++i) EXPECT_EQ(c.call(c.bad[i]), c.rv) << c.name << " bad handle #" << i;

  // Null and bad pointers and sizes with good handles.
  const std::vector<Row> rows = {
      {"zmt_localrecord_init null out", [&] { return zmt_localrecord_init(room, nullptr); }, 1008},
      {"createRecorder null path", [&] { return zmt_localrecord_createRecorder(record, nullptr, buffer, &length, 0); },
       1008},
      {"createRecorder null buffer",
       [&] { return zmt_localrecord_createRecorder(record, "/tmp/x.mp4", nullptr, &length, 0); }, 1008},
      {"createRecorder null length",
       [&] { return zmt_localrecord_createRecorder(record, "/tmp/x.mp4", buffer, nullptr, 0); }, 1008},
      {"createRecorder negative length",
       [&] { return zmt_localrecord_createRecorder(record, "/tmp/x.mp4", buffer, &negative, 0); }, 1008},
      {"createRecorder bad extension",
       [&] { return zmt_localrecord_createRecorder(record, "/tmp/x.avi", buffer, &length, 0); }, 1008},
      {"createRecorderWithStreamOut null table",
       [&] { return zmt_localrecord_createRecorderWithStreamOut(record, nullptr, buffer, &length, 0); }, 1008},
      {"createRecorderWithStreamOut null buffer",
       [&] { return zmt_localrecord_createRecorderWithStreamOut(record, &outs, nullptr, &length, 0); }, 1008},
      {"createRecorderWithStreamOut null length",
       [&] { return zmt_localrecord_createRecorderWithStreamOut(record, &outs, buffer, nullptr, 0); }, 1008},
      {"createRecorderWithStreamOut negative length",
       [&] { return zmt_localrecord_createRecorderWithStreamOut(record, &outs, buffer, &negative, 0); }, 1008},
      {"selectVideo4Recorder null recorder",
       [&] { return zmt_localrecord_selectVideo4Recorder(record, nullptr, "u1_c"); }, 1008},
      {"selectVideo4Recorder null device",
       [&] { return zmt_localrecord_selectVideo4Recorder(record, "recorder1", nullptr); }, 1008},
      {"selectAudio4Recorder null recorder",
       [&] { return zmt_localrecord_selectAudio4Recorder(record, nullptr, "u1"); }, 1008},
      {"selectAudio4Recorder null user",
       [&] { return zmt_localrecord_selectAudio4Recorder(record, "recorder1", nullptr); }, 1008},
      {"selectAllAudio4Recorder null", [&] { return zmt_localrecord_selectAllAudio4Recorder(record, nullptr); }, 1008},
      {"selectAllAudioWithoutMe4Recorder null",
       [&] { return zmt_localrecord_selectAllAudioWithoutMe4Recorder(record, nullptr); }, 1008},
      {"stopRecorder null", [&] { return zmt_localrecord_stopRecorder(record, nullptr); }, 1008},
      {"stopRecorder unknown", [&] { return zmt_localrecord_stopRecorder(record, "recorder99"); }, 1011},
      {"zmt_streamOutCallbacks_init null", [] { return zmt_streamOutCallbacks_init(nullptr); }, 1008},
      {"zmt_render_create null out", [] { return zmt_render_create(nullptr, reinterpret_cast<void*>(0x79), 0, 0); },
       1008},
      {"zmt_render_create null window", [&] { return zmt_render_create(&renderOut, nullptr, 0, 0); }, 1008},
      {"zmt_render_destory null", [] { return zmt_render_destory(nullptr); }, 1008},
      {"zmt_render_captureImage null path", [&] { return zmt_render_captureImage(render, nullptr, 0); }, 1008},
      {"zmt_fakeVideoCapturer_create null out", [] { return zmt_fakeVideoCapturer_create(nullptr, ZMT_FOURCC_I420, 0); },
       1008},
      {"zmt_fakeVideoCapturer_create unknown format",
       [&] { return zmt_fakeVideoCapturer_create(&capturerOut, 0, 0); }, 1001},
      {"zmt_fakeVideoCapturer_destory null", [] { return zmt_fakeVideoCapturer_destory(nullptr); }, 0},
      {"inputCapturedFrame null data",
       [&] { return zmt_fakeVideoCapturer_inputCapturedFrame(capturer, 0, ZMT_FOURCC_I420, 2, 2, nullptr, 6, 0, false); },
       1008},
      {"inputCapturedFrame negative size",
       [&] { return zmt_fakeVideoCapturer_inputCapturedFrame(capturer, 0, ZMT_FOURCC_I420, -2, 2, data, 6, 0, false); },
       1008},
      {"inputEncodedFrame null data",
       [&] { return zmt_fakeVideoCapturer_inputEncodedFrame(capturer, 0, nullptr, 8, 0, 0, true); }, 1008},
      {"inputEncodedFrame negative size",
       [&] { return zmt_fakeVideoCapturer_inputEncodedFrame(capturer, 0, data, 8, -1, 0, true); }, 1008},
      {"zmt_rtspclient_create null out", [] { return zmt_rtspclient_create(nullptr); }, 1008},
      {"zmt_rtspclient_start null url", [&] { return zmt_rtspclient_start(client, nullptr, "", ""); }, 1008},
      {"zmt_rtspclient_start empty url", [&] { return zmt_rtspclient_start(client, "", nullptr, nullptr); }, 1008},
      {"zmt_rtspclient_start not rtsp", [&] { return zmt_rtspclient_start(client, "file:///etc/passwd", "", ""); },
       1008},
      {"zmt_rtspclient_setVideoListener null table", [&] { return zmt_rtspclient_setVideoListener(client, nullptr); },
       1008},
      {"zmt_rtspclient_setAudioListener null table", [&] { return zmt_rtspclient_setAudioListener(client, nullptr); },
       1008},
      {"zmt_rtspclient_setAudioCapture null", [&] { return zmt_rtspclient_setAudioCapture(client, nullptr); }, 1008},
      {"zmt_rtspVideoCallbacks_init null", [] { return zmt_rtspVideoCallbacks_init(nullptr); }, 1008},
      {"zmt_rtspAudioCallbacks_init null", [] { return zmt_rtspAudioCallbacks_init(nullptr); }, 1008},
  };
  // Runs the rows with good handles. Most expect 1008; stopping "recorder99", a readable id that
  // no recorder here has, expects 1011, an unknown capturer format expects 1001, and destroying a
  // null capturer expects 0.
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.rv) << r.name;
  // The only call given this variable is the create with a null window.
  EXPECT_EQ(renderOut, nullptr);
  // Passed to the create with format 0, which must answer 1001 and leave the pointer as it was.
  EXPECT_EQ(capturerOut, nullptr);
  // Passed to zmt_localrecord_init with four bad room handles in turn. One of them being accepted
  // would leave a record here, even if a later call in the list failed.
  EXPECT_EQ(recordOut, nullptr);

  // The two functions without a result ignore what they cannot use.
  zmt_rtspclient_destroy(nullptr);
  // With no return value there is nothing to compare, so the check is that the call comes back and
  // that the good client can still be destroyed afterwards.
  zmt_rtspclient_destroy(reinterpret_cast<ZMTRtspClient*>(&unknown));
  // A second destroy of the same handle, the first having been made during setup. It must be
  // ignored just as the null and the never issued pointer are.
  zmt_rtspclient_destroy(destroyedClient);

  // The live client goes before the capturer and the render. The calls that tried to attach either
  // of them to it are all expected to fail, so no link between them should exist at this point.
  zmt_rtspclient_destroy(client);
  // The answer 0 has a meaning beyond cleanup: the capturer was passed as a render and as a client
  // above, and it must still be known as a live capturer.
  EXPECT_EQ(zmt_fakeVideoCapturer_destory(capturer), 0);
  // The same check for the render, which was tried as a capturer and as a client. A 1011 here
  // would mean that one of those calls had removed it.
  EXPECT_EQ(zmt_render_destory(render), 0);
}


// Works with three object types tied to a room: video and screen are created from the room, the
// camera device from the video. Bad handles are shared per type, so each table below is run
// against one list.
TEST(CApiBadInput, EveryVideoAndScreenFunctionAnswersItsCode) {
  // Declared before the world, so it is destroyed after it: locals go in reverse order. The device
  // setup is thus in place before the engine starts and stays until the world is gone.
  mediatest::DeviceEnv env("camera:Front:front");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat = nullptr;
  ZMTRoom* room = w.addRoom("badvideo", "u1", nullptr, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  ZMTVideo* video = nullptr;
  // The null second argument is the callback table, which may be left out: the init must still
  // answer 0. The zmt_videoCallbacks_init function is stricter and answers 1008 for null.
  ASSERT_EQ(zmt_video_init(room, nullptr, &video), 0);
  ZMTCameraDevice* device = nullptr;
  // Takes the video handle, not the room. This is why zmt_videodevice_init sits in the video table
  // further down and is tested with bad videos.
  ASSERT_EQ(zmt_videodevice_init(video, nullptr, &device), 0);
  ZMTScreen* screen = nullptr;
  ASSERT_EQ(zmt_screen_init(room, nullptr, &screen), 0);
  // The second room gets the same chain of video, device and screen, so that each of the three
  // lists can hold a handle whose room has been released.
  ZMTRoom* gone = w.addRoom("badvideo2", "u2");
  ZMTVideo* goneVideo = nullptr;
  ASSERT_EQ(zmt_video_init(gone, nullptr, &goneVideo), 0);
  ZMTCameraDevice* goneDevice = nullptr;
  ASSERT_EQ(zmt_videodevice_init(goneVideo, nullptr, &goneDevice), 0);
  ZMTScreen* goneScreen = nullptr;
  ASSERT_EQ(zmt_screen_init(gone, nullptr, &goneScreen), 0);
  // One release must end all three handles at once, including goneDevice, which hangs on the room
  // only through goneVideo. None of them is uninitialised by itself, and the tables expect 1008
  // even from their own uninit functions.
  ASSERT_EQ(zmt_room_uninit(gone), 0);
  ZMTRender* render = nullptr;
  ASSERT_EQ(zmt_render_create(&render, reinterpret_cast<void*>(0x91), 0, 0), 0);
  ZMTVideoCapturer* capturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0), 0);

  int unknown = 0;
  void* unknownHandle = &unknown;
  // One camera serves two purposes: it is the input for publish and preview calls and the output
  // of the get calls. The refused get calls are not checked for leaving it alone.
  ZMTCamera camera = ZMT_CAMERA_INITIALIZER;
  // Gives the camera a non-empty id, so that publish and preview calls are refused for their
  // handle and not for an unnamed camera. snprintf keeps the text within the field and ends it
  // with a terminator.
  std::snprintf(camera.id, sizeof(camera.id), "bad");
  ZMTScreenWindow window = ZMT_SCREENWINDOW_INITIALIZER;
  ZMTCamera cameras[2];
  // The list functions take the address of a pointer to the array, and an array has no such
  // pointer of its own. This variable supplies it; the window and capability arrays have one for
  // the same reason.
  ZMTCamera* cameraArray = cameras;
  ZMTScreenWindow windows[2];
  ZMTScreenWindow* windowArray = windows;
  ZMTCameraCapability caps[2];
  ZMTCameraCapability* capArray = caps;
  // Equals the length of each of the three arrays, so a call that wrongly went ahead and wrote up
  // to this many entries would stay inside them.
  unsigned int count = 2;
  char buffer[64];
  // Equals the 64 bytes of buffer and is passed by address. The short-buffer row uses a separate
  // variable, so this one does not have to be changed and restored.
  unsigned int size = sizeof(buffer);
  ZMTVideo* videoOut = nullptr;
  ZMTCameraDevice* deviceOut = nullptr;
  ZMTScreen* screenOut = nullptr;

  struct HandleCall {
    // There is no list of bad handles in this version of the struct. The loops pair a whole table
    // with one list, which works because every function in a table treats its five bad handles
    // alike.
    std::string name;
    std::function<int(void*)> call;
    int rv;  // 1008, or 0 for the yes/no and count answers
  };
  // Index 3 is the video of the released room and index 4 a live screen of the same room, the
  // closest relative of a video that is still the wrong type.
  const std::vector<void*> badVideos = {nullptr, unknownHandle, chat, goneVideo, screen};
  // Includes the very video the good device was made from. Passing the parent where the child is
  // expected must be refused like any other foreign handle.
  const std::vector<void*> badDevices = {nullptr, unknownHandle, video, goneDevice, screen};
  // Holds both a video and a camera device as foreign handles. The library has to tell the three
  // types apart even though they all belong to one room.
  const std::vector<void*> badScreens = {nullptr, unknownHandle, video, goneScreen, device};
  // The short names keep the table entries on few lines. Each lambda only renames the pointer's
  // type, as in the test above.
  auto v = [](void* h) { return static_cast<ZMTVideo*>(h); };
  auto d = [](void* h) { return static_cast<ZMTCameraDevice*>(h); };
  auto sc = [](void* h) { return static_cast<ZMTScreen*>(h); };
  // Sorted by the type of the first argument, not by name: zmt_videodevice_init and
  // zmt_videodevice_getLocalCameraIdByType take a video and so belong here. The functions that
  // answer a yes/no or a count have no room for an error code, since 1008 would read as a true or
  // as 1008 cameras; they answer 0.
  const std::vector<HandleCall> videoCalls = {
      {"zmt_video_uninit", [&](void* h) { return zmt_video_uninit(v(h)); }, 1008},
      {"zmt_video_setVideoBitrate", [&](void* h) { return zmt_video_setVideoBitrate(v(h), "u1_c", 1, 2); }, 1008},
      {"zmt_video_previewLocalCamera", [&](void* h) { return zmt_video_previewLocalCamera(v(h), render); }, 1008},
      {"zmt_video_previewLocalCameraWithDeviceId",
       [&](void* h) { return zmt_video_previewLocalCameraWithDeviceId(v(h), "u1_c", render); }, 1008},
      {"zmt_video_previewLocalCameraWithFakeCapturer",
       [&](void* h) { return zmt_video_previewLocalCameraWithFakeCapturer(v(h), &camera, capturer, render); }, 1008},
      {"zmt_video_unpreviewLocalCamera", [&](void* h) { return zmt_video_unpreviewLocalCamera(v(h)); }, 1008},
      {"zmt_video_unpreviewLocalCameraWithDeviceId",
       [&](void* h) { return zmt_video_unpreviewLocalCameraWithDeviceId(v(h), "u1_c"); }, 1008},
      {"zmt_video_publishLocalCamera", [&](void* h) { return zmt_video_publishLocalCamera(v(h)); }, 1008},
      {"zmt_video_publishLocalCameraWithDevice",
       [&](void* h) { return zmt_video_publishLocalCameraWithDevice(v(h), &camera); }, 1008},
      {"zmt_video_publishLocalCameraWithFakeCapturer",
       [&](void* h) { return zmt_video_publishLocalCameraWithFakeCapturer(v(h), &camera, capturer); }, 1008},
      {"zmt_video_unpublishLocalCamera", [&](void* h) { return zmt_video_unpublishLocalCamera(v(h)); }, 1008},
      {"zmt_video_unpublishLocalCameraWithDeviceId",
       [&](void* h) { return zmt_video_unpublishLocalCameraWithDeviceId(v(h), "u1_c"); }, 1008},
      {"zmt_video_switchLocalCamera", [&](void* h) { return zmt_video_switchLocalCamera(v(h), "u1_a", "u1_b"); },
       1008},
      {"zmt_video_muteLocalCamera", [&](void* h) { return zmt_video_muteLocalCamera(v(h), "u1_c"); }, 1008},
      {"zmt_video_unmuteLocalCamera", [&](void* h) { return zmt_video_unmuteLocalCamera(v(h), "u1_c"); }, 1008},
      {"zmt_video_subscribe", [&](void* h) { return zmt_video_subscribe(v(h), "u9_c"); }, 1008},
      {"zmt_video_unsubscribe", [&](void* h) { return zmt_video_unsubscribe(v(h), "u9_c"); }, 1008},
      {"zmt_video_isCameraPublished", [&](void* h) { return zmt_video_isCameraPublished(v(h), "u9_c"); }, 0},
      {"zmt_video_isCameraSubscribed", [&](void* h) { return zmt_video_isCameraSubscribed(v(h), "u9_c"); }, 0},
      {"zmt_video_remotecmdPublishCamera", [&](void* h) { return zmt_video_remotecmdPublishCamera(v(h), &camera); },
       1008},
      {"zmt_video_remotecmdUnpublishCamera",
       [&](void* h) { return zmt_video_remotecmdUnpublishCamera(v(h), "u9_c"); }, 1008},
      {"zmt_video_attachRender", [&](void* h) { return zmt_video_attachRender(v(h), "u9_c", render); }, 1008},
      {"zmt_video_detachRender", [&](void* h) { return zmt_video_detachRender(v(h), render); }, 1008},
      {"zmt_video_detachRenderWithDeviceId",
       [&](void* h) { return zmt_video_detachRenderWithDeviceId(v(h), "u9_c"); }, 1008},
      {"zmt_video_getPublishedCameraCount", [&](void* h) { return zmt_video_getPublishedCameraCount(v(h)); }, 0},
      {"zmt_video_getPublishedCamera", [&](void* h) { return zmt_video_getPublishedCamera(v(h), 0, &camera); }, 1008},
      {"zmt_video_getPublishedCameras",
       [&](void* h) { return zmt_video_getPublishedCameras(v(h), &count, &cameraArray); }, 1008},
      {"zmt_video_getSubscribedCameraCount", [&](void* h) { return zmt_video_getSubscribedCameraCount(v(h)); }, 0},
      {"zmt_video_getSubscribedCamera", [&](void* h) { return zmt_video_getSubscribedCamera(v(h), 0, &camera); },
       1008},
      {"zmt_video_getSubscribedCameras",
       [&](void* h) { return zmt_video_getSubscribedCameras(v(h), &count, &cameraArray); }, 1008},
      {"zmt_videodevice_init", [&](void* h) { return zmt_videodevice_init(v(h), nullptr, &deviceOut); }, 1008},
      {"zmt_videodevice_getLocalCameraIdByType",
       [&](void* h) { return zmt_videodevice_getLocalCameraIdByType(v(h), 1, buffer, &size); }, 1008},
  };
  // Three counts answer 0 for a bad device, whereas the list functions beside them answer 1008. A
  // caller who reads only a count cannot tell a dead handle from having no cameras.
  const std::vector<HandleCall> deviceCalls = {
      {"zmt_videodevice_uninit", [&](void* h) { return zmt_videodevice_uninit(d(h)); }, 1008},
      {"zmt_videodevice_getCamera", [&](void* h) { return zmt_videodevice_getCamera(d(h), "u1_c", &camera); }, 1008},
      {"zmt_videodevice_getRemoteCameraCount",
       [&](void* h) { return zmt_videodevice_getRemoteCameraCount(d(h), "u1"); }, 0},
      {"zmt_videodevice_getRemoteCameras",
       [&](void* h) { return zmt_videodevice_getRemoteCameras(d(h), "u1", &count, &cameraArray); }, 1008},
      {"zmt_videodevice_getLocalCameraCount", [&](void* h) { return zmt_videodevice_getLocalCameraCount(d(h)); }, 0},
      {"zmt_videodevice_getLocalCameras",
       [&](void* h) { return zmt_videodevice_getLocalCameras(d(h), &count, &cameraArray); }, 1008},
      {"zmt_videodevice_getLocalCamera", [&](void* h) { return zmt_videodevice_getLocalCamera(d(h), 0, &camera); },
       1008},
      {"zmt_videodevice_getCameraCapabilitiesCount",
       [&](void* h) { return zmt_videodevice_getCameraCapabilitiesCount(d(h), "u1_c"); }, 0},
      {"zmt_videodevice_getCameraCapabilities",
       [&](void* h) { return zmt_videodevice_getCameraCapabilities(d(h), "u1_c", &count, &capArray); }, 1008},
      {"zmt_videodevice_getDefaultCamera", [&](void* h) { return zmt_videodevice_getDefaultCamera(d(h), &camera); },
       1008},
      {"zmt_videodevice_setDefaultCamera", [&](void* h) { return zmt_videodevice_setDefaultCamera(d(h), "u1_c"); },
       1008},
  };
  // The unpublish and uninit entries are part of the table although they change state when they
  // work. They are expected to be refused for each bad handle, so their place in the order does
  // not affect the entries after them.
  const std::vector<HandleCall> screenCalls = {
      {"zmt_screen_uninit", [&](void* h) { return zmt_screen_uninit(sc(h)); }, 1008},
      {"zmt_screen_publishScreen", [&](void* h) { return zmt_screen_publishScreen(sc(h), &window); }, 1008},
      {"zmt_screen_unpublishScreen", [&](void* h) { return zmt_screen_unpublishScreen(sc(h)); }, 1008},
      {"zmt_screen_swithToScreen", [&](void* h) { return zmt_screen_swithToScreen(sc(h), "u1_scr0"); }, 1008},
      {"zmt_screen_subscribe", [&](void* h) { return zmt_screen_subscribe(sc(h), "u9_scr0"); }, 1008},
      {"zmt_screen_unsubscribe", [&](void* h) { return zmt_screen_unsubscribe(sc(h), "u9_scr0"); }, 1008},
      {"zmt_screen_attachRender", [&](void* h) { return zmt_screen_attachRender(sc(h), "u9_scr0", render); }, 1008},
      {"zmt_screen_detachRender", [&](void* h) { return zmt_screen_detachRender(sc(h), render); }, 1008},
      {"zmt_screen_detachRenderWithDeviceId",
       [&](void* h) { return zmt_screen_detachRenderWithDeviceId(sc(h), "u9_scr0"); }, 1008},
      {"zmt_screen_getPublishedScreenCount", [&](void* h) { return zmt_screen_getPublishedScreenCount(sc(h)); }, 0},
      {"zmt_screen_getPublishedScreen", [&](void* h) { return zmt_screen_getPublishedScreen(sc(h), 0, &window); },
       1008},
      {"zmt_screen_getPublishedScreens",
       [&](void* h) { return zmt_screen_getPublishedScreens(sc(h), &count, &windowArray); }, 1008},
      {"zmt_screen_getSubscribedScreenCount", [&](void* h) { return zmt_screen_getSubscribedScreenCount(sc(h)); }, 0},
      {"zmt_screen_getSubscribedScreen", [&](void* h) { return zmt_screen_getSubscribedScreen(sc(h), 0, &window); },
       1008},
      {"zmt_screen_getSubscribedScreens",
       [&](void* h) { return zmt_screen_getSubscribedScreens(sc(h), &count, &windowArray); }, 1008},
      {"zmt_screen_getScreenWindowCount", [&](void* h) { return zmt_screen_getScreenWindowCount(sc(h)); }, 0},
      {"zmt_screen_getScreenWindow", [&](void* h) { return zmt_screen_getScreenWindow(sc(h), 0, &window); }, 1008},
      {"zmt_screen_getScreenWindows",
       [&](void* h) { return zmt_screen_getScreenWindows(sc(h), &count, &windowArray); }, 1008},
  };
  // The outer loop goes by function and the inner by handle, so a failure reads as the function's
  // name and the index into badVideos; "#3" is the released room's video.
  for (const HandleCall& c : videoCalls)
    for (size_t i = 0; i < badVideos.size(); ++i) EXPECT_EQ(c.call(badVideos[i]), c.rv) << c.name << " #" << i;
  // The number printed is now an index into badDevices, where "#2" is the live parent video.
  for (const HandleCall& c : deviceCalls)
    for (size_t i = 0; i < badDevices.size(); ++i) EXPECT_EQ(c.call(badDevices[i]), c.rv) << c.name << " #" << i;
  // For screens "#2" is a live video and "#4" a live camera device.
  for (const HandleCall& c : screenCalls)
    for (size_t i = 0; i < badScreens.size(); ++i) EXPECT_EQ(c.call(badScreens[i]), c.rv) << c.name << " #" << i;

  // Null pointers, bad renders and frame sources, short buffers.
  ZMTRender* noRender = reinterpret_cast<ZMTRender*>(&unknown);
  // Points at the same int as the unknown render above. A reinterpret_cast is needed here because
  // the source is an int pointer, not void*.
  ZMTVideoCapturer* noCapturer = reinterpret_cast<ZMTVideoCapturer*>(&unknown);
  // The null sits one level down: &nullCameras is a valid address, and the array pointer stored
  // there is null. That is a different case from passing nullptr for the address itself, and the
  // rows cover both.
  ZMTCamera* nullCameras = nullptr;
  ZMTScreenWindow* nullWindows = nullptr;
  ZMTCameraCapability* nullCaps = nullptr;
  // A capacity of zero, used with the null arrays. It would be tempting to accept such a call
  // because nothing needs to be written; the rows pin down that it is refused.
  unsigned int none = 0;
  // One byte has room for the string terminator alone, so no camera id of one or more characters
  // fits. The row using it expects 1019, which keeps a short buffer apart from a null one with
  // 1008.
  unsigned int tiny = 1;
  // Each row starts from a call that is in order apart from what its name says, so the expected
  // code can be tied to that fault. Two rows answer 0 for a null string: isCameraPublished and
  // getRemoteCameraCount, which keep to their yes/no and count answers even here. One row passes
  // the live capturer as a render, which needs a cast because the parameters are typed.
  const std::vector<Row> rows = {
      {"zmt_video_init null out", [&] { return zmt_video_init(room, nullptr, nullptr); }, 1008},
      {"zmt_video_init chat as room", [&] { return zmt_video_init(reinterpret_cast<ZMTRoom*>(chat), nullptr, &videoOut); },
       1008},
      {"zmt_screen_init null out", [&] { return zmt_screen_init(room, nullptr, nullptr); }, 1008},
      {"zmt_screen_init gone room", [&] { return zmt_screen_init(gone, nullptr, &screenOut); }, 1008},
      {"zmt_videodevice_init null out", [&] { return zmt_videodevice_init(video, nullptr, nullptr); }, 1008},
      {"setVideoBitrate null id", [&] { return zmt_video_setVideoBitrate(video, nullptr, 1, 2); }, 1008},
      {"previewLocalCamera null render", [&] { return zmt_video_previewLocalCamera(video, nullptr); }, 1008},
      {"previewLocalCamera unknown render", [&] { return zmt_video_previewLocalCamera(video, noRender); }, 1008},
      {"previewLocalCameraWithDeviceId null id",
       [&] { return zmt_video_previewLocalCameraWithDeviceId(video, nullptr, render); }, 1008},
      {"previewWithFakeCapturer null camera",
       [&] { return zmt_video_previewLocalCameraWithFakeCapturer(video, nullptr, capturer, render); }, 1008},
      {"previewWithFakeCapturer unknown capturer",
       [&] { return zmt_video_previewLocalCameraWithFakeCapturer(video, &camera, noCapturer, render); }, 1008},
      {"previewWithFakeCapturer unknown render",
       [&] { return zmt_video_previewLocalCameraWithFakeCapturer(video, &camera, capturer, noRender); }, 1008},
      {"publishWithFakeCapturer null capturer",
       [&] { return zmt_video_publishLocalCameraWithFakeCapturer(video, &camera, nullptr); }, 1008},
      {"publishLocalCameraWithDevice null camera", [&] { return zmt_video_publishLocalCameraWithDevice(video, nullptr); },
       1008},
      {"unpublishWithDeviceId null id", [&] { return zmt_video_unpublishLocalCameraWithDeviceId(video, nullptr); },
       1008},
      {"switchLocalCamera null to", [&] { return zmt_video_switchLocalCamera(video, "u1_a", nullptr); }, 1008},
      {"subscribe null id", [&] { return zmt_video_subscribe(video, nullptr); }, 1008},
      {"isCameraPublished null id", [&] { return zmt_video_isCameraPublished(video, nullptr); }, 0},
      {"remotecmdPublishCamera null camera", [&] { return zmt_video_remotecmdPublishCamera(video, nullptr); }, 1008},
      {"attachRender null render", [&] { return zmt_video_attachRender(video, "u1_c", nullptr); }, 1008},
      {"attachRender capturer as render",
       [&] { return zmt_video_attachRender(video, "u1_c", reinterpret_cast<ZMTRender*>(capturer)); }, 1008},
      {"detachRender unknown render", [&] { return zmt_video_detachRender(video, noRender); }, 1008},
      {"getPublishedCamera null out", [&] { return zmt_video_getPublishedCamera(video, 0, nullptr); }, 1008},
      {"getPublishedCameras null array address",
       [&] { return zmt_video_getPublishedCameras(video, &count, nullptr); }, 1008},
      {"getPublishedCameras null count",
       [&] { return zmt_video_getPublishedCameras(video, nullptr, &cameraArray); }, 1008},
      {"getCamera null id", [&] { return zmt_videodevice_getCamera(device, nullptr, &camera); }, 1008},
      {"getCamera null out", [&] { return zmt_videodevice_getCamera(device, "u1_c", nullptr); }, 1008},
      {"getRemoteCameraCount null user", [&] { return zmt_videodevice_getRemoteCameraCount(device, nullptr); }, 0},
      {"getRemoteCameras null array",
       [&] { return zmt_videodevice_getRemoteCameras(device, "u1", &count, nullptr); }, 1008},
      {"getLocalCameraIdByType null buffer",
       [&] { return zmt_videodevice_getLocalCameraIdByType(video, 1, nullptr, &size); }, 1008},
      {"getLocalCameraIdByType null size",
       [&] { return zmt_videodevice_getLocalCameraIdByType(video, 1, buffer, nullptr); }, 1008},
      {"getLocalCameraIdByType short buffer",
       [&] { return zmt_videodevice_getLocalCameraIdByType(video, 1, buffer, &tiny); }, 1019},
      {"getCameraCapabilities null id",
       [&] { return zmt_videodevice_getCameraCapabilities(device, nullptr, &count, &capArray); }, 1008},
      {"getDefaultCamera null out", [&] { return zmt_videodevice_getDefaultCamera(device, nullptr); }, 1008},
      {"setDefaultCamera null id", [&] { return zmt_videodevice_setDefaultCamera(device, nullptr); }, 1008},
      {"getRemoteCameras null array with cameras to copy",
       [&] { return zmt_videodevice_getRemoteCameras(device, "u1", &count, &nullCameras); }, 1008},
      // A null array is refused also when there is nothing to write.
      {"getPublishedCameras null array, room for none",
       [&] { return zmt_video_getPublishedCameras(video, &none, &nullCameras); }, 1008},
      {"getSubscribedCameras null array, room for none",
       [&] { return zmt_video_getSubscribedCameras(video, &none, &nullCameras); }, 1008},
      {"getRemoteCameras null array, unknown user",
       [&] { return zmt_videodevice_getRemoteCameras(device, "nobody", &count, &nullCameras); }, 1008},
      {"getLocalCameras null array, room for none",
       [&] { return zmt_videodevice_getLocalCameras(device, &none, &nullCameras); }, 1008},
      {"getCameraCapabilities null array, no such camera",
       [&] { return zmt_videodevice_getCameraCapabilities(device, "u9_x", &count, &nullCaps); }, 1008},
      {"getPublishedScreens null array, room for none",
       [&] { return zmt_screen_getPublishedScreens(screen, &none, &nullWindows); }, 1008},
      {"getSubscribedScreens null array, room for none",
       [&] { return zmt_screen_getSubscribedScreens(screen, &none, &nullWindows); }, 1008},
      {"getScreenWindows null array, room for none",
       [&] { return zmt_screen_getScreenWindows(screen, &none, &nullWindows); }, 1008},
      {"publishScreen null window", [&] { return zmt_screen_publishScreen(screen, nullptr); }, 1008},
      {"swithToScreen null id", [&] { return zmt_screen_swithToScreen(screen, nullptr); }, 1008},
      {"screen subscribe null id", [&] { return zmt_screen_subscribe(screen, nullptr); }, 1008},
      {"screen attachRender unknown render", [&] { return zmt_screen_attachRender(screen, "u9_scr0", noRender); },
       1008},
      {"screen getScreenWindow null out", [&] { return zmt_screen_getScreenWindow(screen, 0, nullptr); }, 1008},
      {"screen getScreenWindows null count",
       [&] { return zmt_screen_getScreenWindows(screen, nullptr, &windowArray); }, 1008},
      {"zmt_videoCallbacks_init null", [] { return zmt_videoCallbacks_init(nullptr); }, 1008},
      {"zmt_videoDeviceCallbacks_init null", [] { return zmt_videoDeviceCallbacks_init(nullptr); }, 1008},
      {"zmt_screenCallbacks_init null", [] { return zmt_screenCallbacks_init(nullptr); }, 1008},
  };
  // Runs after the handle tables, so the good video, device and screen are also used here for the
  // first time since setup. A row answering 1008 for another reason, such as a lost handle, would
  // still pass; the two rows that expect 1019 and 0 narrow this down only in part.
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.rv) << r.name;
  // Written only if a live chat were accepted as a room.
  EXPECT_EQ(videoOut, nullptr);
  // Handed to zmt_videodevice_init once for each of the five bad videos; none may leave a device
  // behind.
  EXPECT_EQ(deviceOut, nullptr);
  // Belongs to the init on the released room, which must fail without handing out a screen.
  EXPECT_EQ(screenOut, nullptr);
  // Still a live handle after being passed as a render and as a valid argument beside broken ones.
  // The preview and publish calls that named it were all expected to fail, so nothing should be
  // holding it.
  EXPECT_EQ(zmt_fakeVideoCapturer_destory(capturer), 0);
  EXPECT_EQ(zmt_render_destory(render), 0);
}


// Follows the pattern of the video test with two types: the audio made from the room and the audio
// device made from the audio. There are no renders or capturers to close at the end.
TEST(CApiBadInput, EveryAudioFunctionAnswersItsCode) {
  // Describes one microphone and one speaker. As in the video test, it comes before the world so
  // that it outlives it.
  mediatest::DeviceEnv env("mic:Tone:tone=440;speaker:Out");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat = nullptr;
  ZMTRoom* room = w.addRoom("badaudio", "u1", nullptr, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  ZMTAudio* audio = nullptr;
  ASSERT_EQ(zmt_audio_init(room, nullptr, &audio), 0);
  ZMTAudioDevice* device = nullptr;
  // The device is created from the audio handle and both callback tables are left null, which the
  // two inits accept with 0.
  ASSERT_EQ(zmt_audiodevice_init(audio, nullptr, &device), 0);
  ZMTRoom* gone = w.addRoom("badaudio2", "u2");
  ZMTAudio* goneAudio = nullptr;
  ASSERT_EQ(zmt_audio_init(gone, nullptr, &goneAudio), 0);
  ZMTAudioDevice* goneDevice = nullptr;
  // Depends on goneAudio, which depends on the room released in the next step. The tables then
  // expect both to be refused, so the release has to reach through two levels.
  ASSERT_EQ(zmt_audiodevice_init(goneAudio, nullptr, &goneDevice), 0);
  ASSERT_EQ(zmt_room_uninit(gone), 0);

  int unknown = 0;
  void* unknownHandle = &unknown;
  // The output for the calls that fetch a single device. It is also passed to the rows with a bad
  // index, so that the index is the only thing wrong with them.
  ZMTDevice one = ZMT_DEVICE_INITIALIZER;
  ZMTDevice array[2];
  ZMTDevice* arrayPtr = array;
  // Supplies the pointer whose address the list functions want, with count giving the two places
  // behind it.
  unsigned int count = 2;
  char buffer[64];
  unsigned int size = sizeof(buffer);
  ZMTAudio* audioOut = nullptr;
  ZMTAudioDevice* deviceOut = nullptr;

  struct HandleCall {
    std::string name;
    std::function<int(void*)> call;
    // The zero answers again have no code of their own for a bad handle: a recording volume of 0
    // from a dead device looks the same as a real volume of 0.
    int rv;  // 1008, or 0 for the yes/no, status, count, volume and level answers
  };
  auto a = [](void* h) { return static_cast<ZMTAudio*>(h); };
  auto d = [](void* h) { return static_cast<ZMTAudioDevice*>(h); };
  // The last entry is the device created from the good audio, a child passed in place of its
  // parent. The next list does the reverse and passes the audio as a device.
  const std::vector<void*> badAudios = {nullptr, unknownHandle, chat, goneAudio, device};
  const std::vector<void*> badDevices = {nullptr, unknownHandle, audio, goneDevice, chat};
  // zmt_audiodevice_init closes the table because its first argument is an audio. It is the one
  // entry here that would write to deviceOut, which is checked after the rows.
  const std::vector<HandleCall> audioCalls = {
      {"zmt_audio_uninit", [&](void* h) { return zmt_audio_uninit(a(h)); }, 1008},
      {"zmt_audio_openMicrophone", [&](void* h) { return zmt_audio_openMicrophone(a(h)); }, 1008},
      {"zmt_audio_closeMicrophone", [&](void* h) { return zmt_audio_closeMicrophone(a(h)); }, 1008},
      {"zmt_audio_getMicrophoneStatus", [&](void* h) { return zmt_audio_getMicrophoneStatus(a(h)); }, 0},
      {"zmt_audio_muteMicrophone", [&](void* h) { return zmt_audio_muteMicrophone(a(h)); }, 1008},
      {"zmt_audio_unmuteMicrophone", [&](void* h) { return zmt_audio_unmuteMicrophone(a(h)); }, 1008},
      {"zmt_audio_ismuteMicrophone", [&](void* h) { return zmt_audio_ismuteMicrophone(a(h)); }, 0},
      {"zmt_audio_muteSpeaker", [&](void* h) { return zmt_audio_muteSpeaker(a(h)); }, 1008},
      {"zmt_audio_unmuteSpeaker", [&](void* h) { return zmt_audio_unmuteSpeaker(a(h)); }, 1008},
      {"zmt_audio_ismuteSpeaker", [&](void* h) { return zmt_audio_ismuteSpeaker(a(h)); }, 0},
      {"zmt_audio_monitorAudioLevel", [&](void* h) { return zmt_audio_monitorAudioLevel(a(h)); }, 1008},
      {"zmt_audio_unmonitorAudioLevel", [&](void* h) { return zmt_audio_unmonitorAudioLevel(a(h)); }, 1008},
      {"zmt_audio_ismonitorAudioLevel", [&](void* h) { return zmt_audio_ismonitorAudioLevel(a(h)); }, 0},
      {"zmt_audio_getRemoteMicrophoneStatus", [&](void* h) { return zmt_audio_getRemoteMicrophoneStatus(a(h), "u9"); },
       0},
      {"zmt_audio_subscribe", [&](void* h) { return zmt_audio_subscribe(a(h), "u9"); }, 1008},
      {"zmt_audio_unsubscribe", [&](void* h) { return zmt_audio_unsubscribe(a(h), "u9"); }, 1008},
      {"zmt_audio_remotecmdOpenMicrophone", [&](void* h) { return zmt_audio_remotecmdOpenMicrophone(a(h), "u9"); },
       1008},
      {"zmt_audio_remotecmdCloseMicrophone", [&](void* h) { return zmt_audio_remotecmdCloseMicrophone(a(h), "u9"); },
       1008},
      {"zmt_audiodevice_init", [&](void* h) { return zmt_audiodevice_init(a(h), nullptr, &deviceOut); }, 1008},
  };
  // The setters get moderate values, such as volume 5, so that a refusal comes from the handle. An
  // out-of-range volume is tried separately on the good device, where 101 must answer 1008.
  const std::vector<HandleCall> deviceCalls = {
      {"zmt_audiodevice_uninit", [&](void* h) { return zmt_audiodevice_uninit(d(h)); }, 1008},
      {"zmt_audiodevice_getMicrophoneCount", [&](void* h) { return zmt_audiodevice_getMicrophoneCount(d(h)); }, 0},
      {"zmt_audiodevice_getMicrophone", [&](void* h) { return zmt_audiodevice_getMicrophone(d(h), 0, &one); }, 1008},
      {"zmt_audiodevice_getMicrophones",
       [&](void* h) { return zmt_audiodevice_getMicrophones(d(h), &count, &arrayPtr); }, 1008},
      {"zmt_audiodevice_getSpeakerCount", [&](void* h) { return zmt_audiodevice_getSpeakerCount(d(h)); }, 0},
      {"zmt_audiodevice_getSpeaker", [&](void* h) { return zmt_audiodevice_getSpeaker(d(h), 0, &one); }, 1008},
      {"zmt_audiodevice_getSpeakers", [&](void* h) { return zmt_audiodevice_getSpeakers(d(h), &count, &arrayPtr); },
       1008},
      {"zmt_audiodevice_getRecordingMicrophone",
       [&](void* h) { return zmt_audiodevice_getRecordingMicrophone(d(h), &one); }, 1008},
      {"zmt_audiodevice_setRecordingMicrophone",
       [&](void* h) { return zmt_audiodevice_setRecordingMicrophone(d(h), "u1_mic0"); }, 1008},
      {"zmt_audiodevice_getPlayoutSpeaker", [&](void* h) { return zmt_audiodevice_getPlayoutSpeaker(d(h), &one); },
       1008},
      {"zmt_audiodevice_setPlayoutSpeaker",
       [&](void* h) { return zmt_audiodevice_setPlayoutSpeaker(d(h), "u1_spk0"); }, 1008},
      {"zmt_audiodevice_getRecordingVolume", [&](void* h) { return zmt_audiodevice_getRecordingVolume(d(h)); }, 0},
      {"zmt_audiodevice_getPlayoutVolume", [&](void* h) { return zmt_audiodevice_getPlayoutVolume(d(h)); }, 0},
      {"zmt_audiodevice_setRecordingVolume", [&](void* h) { return zmt_audiodevice_setRecordingVolume(d(h), 5); },
       1008},
      {"zmt_audiodevice_setPlayoutVolume", [&](void* h) { return zmt_audiodevice_setPlayoutVolume(d(h), 5); }, 1008},
      {"zmt_audiodevice_recordPlayStart", [&](void* h) { return zmt_audiodevice_recordPlayStart(d(h)); }, 1008},
      {"zmt_audiodevice_recordPlayStop", [&](void* h) { return zmt_audiodevice_recordPlayStop(d(h)); }, 1008},
      {"zmt_audiodevice_playVoice", [&](void* h) { return zmt_audiodevice_playVoice(d(h), "/tmp/x.wav", 0, 50); },
       1008},
      {"zmt_audiodevice_stopVoice", [&](void* h) { return zmt_audiodevice_stopVoice(d(h)); }, 1008},
      {"zmt_audiodevice_isPlayingVoice", [&](void* h) { return zmt_audiodevice_isPlayingVoice(d(h)); }, 0},
      {"zmt_audiodevice_getRecordLevel", [&](void* h) { return zmt_audiodevice_getRecordLevel(d(h)); }, 0},
      {"zmt_audiodevice_getPlayoutLevel", [&](void* h) { return zmt_audiodevice_getPlayoutLevel(d(h)); }, 0},
      {"zmt_audiodevice_getFakeMicrophoneId",
       [&](void* h) { return zmt_audiodevice_getFakeMicrophoneId(d(h), buffer, &size); }, 1008},
  };
  // Opening, muting and closing the microphone are all tried on bad handles only, so the good
  // audio stays in the state it had after init.
  for (const HandleCall& c : audioCalls)
    for (size_t i = 0; i < badAudios.size(); ++i) EXPECT_EQ(c.call(badAudios[i]), c.rv) << c.name << " #" << i;
  for (const HandleCall& c : deviceCalls)
    for (size_t i = 0; i < badDevices.size(); ++i) EXPECT_EQ(c.call(badDevices[i]), c.rv) << c.name << " #" << i;

  // Zero, unlike the 1 used in the video test: not even the terminator fits. The expected answer
  // is 1019 in both cases.
  unsigned int tiny = 0;
  // The two import rows take no handle at all, so their lambdas capture nothing; they pass a null
  // data pointer with a length of 2. The getSpeaker row uses index 0 and expects 1008 although a
  // speaker is configured. No call that counts or lists speakers on the good device comes before
  // it, and one added earlier would change what the row's name describes.
  const std::vector<Row> rows = {
      {"zmt_audio_init null out", [&] { return zmt_audio_init(room, nullptr, nullptr); }, 1008},
      {"zmt_audio_init gone room", [&] { return zmt_audio_init(gone, nullptr, &audioOut); }, 1008},
      {"zmt_audiodevice_init null out", [&] { return zmt_audiodevice_init(audio, nullptr, nullptr); }, 1008},
      {"getRemoteMicrophoneStatus null user", [&] { return zmt_audio_getRemoteMicrophoneStatus(audio, nullptr); }, 0},
      {"subscribe null user", [&] { return zmt_audio_subscribe(audio, nullptr); }, 1008},
      {"remotecmdOpenMicrophone null user", [&] { return zmt_audio_remotecmdOpenMicrophone(audio, nullptr); }, 1008},
      {"remotecmdCloseMicrophone null user", [&] { return zmt_audio_remotecmdCloseMicrophone(audio, nullptr); }, 1008},
      {"importCapturedFrame null data", [] { return zmt_audio_importCapturedFrame(0, 48000, 1, nullptr, 2); }, 1008},
      {"importAACFrame null data", [] { return zmt_audio_importAACFrame(0, 48000, 1, nullptr, 2, 1); }, 1008},
      {"getMicrophone null out", [&] { return zmt_audiodevice_getMicrophone(device, 0, nullptr); }, 1008},
      {"getMicrophone negative index", [&] { return zmt_audiodevice_getMicrophone(device, -1, &one); }, 1008},
      {"getSpeaker past the cache", [&] { return zmt_audiodevice_getSpeaker(device, 0, &one); }, 1008},
      {"getMicrophones null count", [&] { return zmt_audiodevice_getMicrophones(device, nullptr, &arrayPtr); }, 1008},
      {"getSpeakers null array address", [&] { return zmt_audiodevice_getSpeakers(device, &count, nullptr); }, 1008},
      {"getRecordingMicrophone null out", [&] { return zmt_audiodevice_getRecordingMicrophone(device, nullptr); },
       1008},
      {"setRecordingMicrophone null id", [&] { return zmt_audiodevice_setRecordingMicrophone(device, nullptr); },
       1008},
      {"setPlayoutSpeaker null id", [&] { return zmt_audiodevice_setPlayoutSpeaker(device, nullptr); }, 1008},
      {"setRecordingVolume 101", [&] { return zmt_audiodevice_setRecordingVolume(device, 101); }, 1008},
      {"playVoice null file", [&] { return zmt_audiodevice_playVoice(device, nullptr, 0, 50); }, 1008},
      {"getFakeMicrophoneId null buffer", [&] { return zmt_audiodevice_getFakeMicrophoneId(device, nullptr, &size); },
       1008},
      {"getFakeMicrophoneId null size", [&] { return zmt_audiodevice_getFakeMicrophoneId(device, buffer, nullptr); },
       1008},
      {"getFakeMicrophoneId no room for the terminator",
       [&] { return zmt_audiodevice_getFakeMicrophoneId(device, buffer, &tiny); }, 1019},
      {"zmt_audioCallbacks_init null", [] { return zmt_audioCallbacks_init(nullptr); }, 1008},
      {"zmt_audioDeviceCallbacks_init null", [] { return zmt_audioDeviceCallbacks_init(nullptr); }, 1008},
  };
  // The rows run in the order written, on one shared device. Keep that in mind when adding a row
  // that is meant to succeed, because it could change the answers of those after it.
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.rv) << r.name;
  // Given only to the init on the released room.
  EXPECT_EQ(audioOut, nullptr);
  // Was offered to zmt_audiodevice_init with each of the five bad audios, and must have been left
  // alone by all of them.
  EXPECT_EQ(deviceOut, nullptr);
}

// A join callback that does nothing. The join rows need a non-null one so that the argument under
// test is the only fault; a null callback has its own row and answers 1008. No join in this test
// is expected to go through.
void noJoin(const char*, int) {}

// Differs from the other tests in that two rows must succeed: a proper PCM frame and a proper raw
// picture. They show that the refusals around them come from the one changed argument and not from
// an importer that turns everything away.
TEST(CApiBadInput, EveryImporterFunctionAnswersItsCode) {
  CApiWorld w;
  // The importer has its own engine start, used here instead of initEngine, and its own
  // zmt_avimporter_uninitEngine, which the test calls last.
  ASSERT_EQ(w.initImporterEngine(), 0);
  // Lives until the end of the test, longer than the importer that is given its address, and is
  // used again by the init rows.
  const ZMTImporterCallbacks table = importerTable();
  ZMTImporter* importer = nullptr;
  ASSERT_EQ(zmt_avimporter_init("badimport", &table, &importer), 0);
  // Both media on: the inputs reach the importer's capturers.
  ASSERT_EQ(zmt_avimporter_enableAudio(importer, 1), 0);
  // Needed together with the audio switch above for the rows that expect 0 from a good frame. The
  // test never joins, so the importer accepts input before a join.
  ASSERT_EQ(zmt_avimporter_enableVideo(importer, 1), 0);
  // Made with a null callback table, which shows that the table is optional for an importer. It is
  // then released at once to become the dead handle of the list.
  ZMTImporter* gone = nullptr;
  ASSERT_EQ(zmt_avimporter_init("badimport2", nullptr, &gone), 0);
  ASSERT_EQ(zmt_avimporter_uninit(gone), 0);
  ZMTRender* render = nullptr;
  // The render and the capturer below are not connected to the importer. They exist as live
  // handles of other families for the bad handle list.
  ASSERT_EQ(zmt_render_create(&render, reinterpret_cast<void*>(0x81), 0, 0), 0);
  ZMTVideoCapturer* capturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0), 0);

  int unknown = 0;
  char buffer[32];
  unsigned int size = sizeof(buffer);
  // An I420 picture of 16 by 16: 256 bytes of luma and two chroma planes of 64 bytes, 384 in all,
  // which is what 16 * 16 * 3 / 2 gives. Every byte is 128.
  std::vector<uint8_t> picture(16 * 16 * 3 / 2, 128);
  // The cast makes the narrowing from size_t explicit; 384 fits easily. The exact size matters,
  // because a row passes one byte less and must be refused.
  const uint32_t pictureSize = static_cast<uint32_t>(picture.size());
  // 960 samples of two bytes, 1920 bytes of silence. At 48000 samples a second on one channel this
  // is 960 / 48000, or 20 milliseconds.
  std::vector<uint8_t> pcm(960 * 2, 0);
  const unsigned int pcmSize = static_cast<unsigned int>(pcm.size());
  // Used only in calls that are expected to fail, so nothing here relies on these bytes being
  // accepted as a frame.
  const uint8_t aac[8] = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x1F, 0xFC, 0x00};

  // Every function taking a handle, with each kind of bad handle.
  struct HandleCall {
    std::string name;
    // Takes the importer type directly, unlike the void* in the other tests. There is only one
    // handle type here, so the casts are made once, in the list of bad handles, and not in each
    // lambda.
    std::function<int(ZMTImporter*)> call;
    int rv;  // 1008, or 0 for isWorking
  };
  // The dead importer is at index 2, followed by the live render and the live capturer. The casts
  // keep the addresses, so the library is handed real objects of another kind.
  const std::vector<ZMTImporter*> badImporters = {nullptr, reinterpret_cast<ZMTImporter*>(&unknown), gone,
                                                  reinterpret_cast<ZMTImporter*>(render),
                                                  reinterpret_cast<ZMTImporter*>(capturer)};
  // The data passed with the bad handles is in order where a good call exists to compare with: the
  // PCM and raw entries use the same arguments that answer 0 for the good importer further down.
  // isWorking is the one entry that answers 0, a plain no.
  const std::vector<HandleCall> handleCalls = {
      {"zmt_avimporter_uninit", [](ZMTImporter* h) { return zmt_avimporter_uninit(h); }, 1008},
      {"zmt_avimporter_join", [](ZMTImporter* h) { return zmt_avimporter_join(h, "imp", "Importer", noJoin); },
       1008},
      {"zmt_avimporter_getRoomId", [&](ZMTImporter* h) { return zmt_avimporter_getRoomId(h, buffer, &size); }, 1008},
      {"zmt_avimporter_enableAudio", [](ZMTImporter* h) { return zmt_avimporter_enableAudio(h, 1); }, 1008},
      {"zmt_avimporter_enableVideo", [](ZMTImporter* h) { return zmt_avimporter_enableVideo(h, 1); }, 1008},
      {"zmt_avimporter_isWorking", [](ZMTImporter* h) { return zmt_avimporter_isWorking(h); }, 0},
      {"zmt_avimporter_audio_inputPCMFrame",
       [&](ZMTImporter* h) { return zmt_avimporter_audio_inputPCMFrame(h, 0, 48000, 1, pcm.data(), pcmSize); }, 1008},
      {"zmt_avimporter_audio_inputAACFrame",
       [&](ZMTImporter* h) { return zmt_avimporter_audio_inputAACFrame(h, 0, 48000, 1, aac, sizeof(aac), 1); }, 1008},
      {"zmt_avimporter_video_inputRAWFrame",
       [&](ZMTImporter* h) {
         // Pointer and size describe the full 384 byte picture, so neither can be the cause of the
         // refusal.
         return zmt_avimporter_video_inputRAWFrame(h, 0, ZMT_FOURCC_I420, 16, 16, picture.data(), pictureSize, 0,
                                                   false);
       },
       1008},
      {"zmt_avimporter_video_input264Frame",
       [&](ZMTImporter* h) { return zmt_avimporter_video_input264Frame(h, 0, picture.data(), 8, 0, 0, true); }, 1008},
  };
  // Each of the functions meets all five bad handles. The good importer is not touched in this
  // loop, so its audio and video remain enabled for the rows.
  for (const HandleCall& c : handleCalls)
    for (size_t i = 0; i < badImporters.size(); ++i)
      EXPECT_EQ(c.call(badImporters[i]), c.rv) << c.name << " bad handle #" << i;

  // Null pointers, short buffers and negative values with a good handle.
  ZMTImporter* out = nullptr;
  // Room for nothing, not even the terminator; getRoomId must answer 1019 and not 1008, since the
  // pointers themselves are good.
  unsigned int tiny = 0;
  // Kept in a named string because the rows call url.c_str() when they run. The pointer is valid
  // only as long as the string it comes from.
  const std::string url = w.service.url();
  // The initEngine rows run while the engine is already up, and each has one null that must be
  // refused with 1008. For the room id, null and empty are kept apart: null answers 1008 and the
  // empty string 1001. The negative rate, channel, width, height and rotation rows each turn one
  // number negative and keep the rest valid.
  const std::vector<Row> rows = {
      {"zmt_importerCallbacks_init null", [] { return zmt_importerCallbacks_init(nullptr); }, 1008},
      {"initEngine null server", [] { return zmt_avimporter_initEngine(nullptr, nullptr, kAccessKey, kSecretKey); },
       1008},
      {"initEngine null access key", [&] { return zmt_avimporter_initEngine(nullptr, url.c_str(), nullptr, kSecretKey); },
       1008},
      {"initEngine null secret key", [&] { return zmt_avimporter_initEngine(nullptr, url.c_str(), kAccessKey, nullptr); },
       1008},
      {"init null room id", [&] { return zmt_avimporter_init(nullptr, &table, &out); }, 1008},
      {"init null out", [&] { return zmt_avimporter_init("badimport", &table, nullptr); }, 1008},
      {"init empty room id", [&] { return zmt_avimporter_init("", &table, &out); }, 1001},
      {"join null user id", [&] { return zmt_avimporter_join(importer, nullptr, "Importer", noJoin); }, 1008},
      {"join null user name", [&] { return zmt_avimporter_join(importer, "imp", nullptr, noJoin); }, 1008},
      {"join null callback", [&] { return zmt_avimporter_join(importer, "imp", "Importer", nullptr); }, 1008},
      {"getRoomId null buffer", [&] { return zmt_avimporter_getRoomId(importer, nullptr, &size); }, 1008},
      {"getRoomId null size", [&] { return zmt_avimporter_getRoomId(importer, buffer, nullptr); }, 1008},
      {"getRoomId no room for the terminator", [&] { return zmt_avimporter_getRoomId(importer, buffer, &tiny); },
       1019},
      {"PCM frame", [&] { return zmt_avimporter_audio_inputPCMFrame(importer, 0, 48000, 1, pcm.data(), pcmSize); }, 0},
      {"PCM null data", [&] { return zmt_avimporter_audio_inputPCMFrame(importer, 0, 48000, 1, nullptr, pcmSize); },
       1008},
      {"PCM negative rate",
       [&] { return zmt_avimporter_audio_inputPCMFrame(importer, 0, -48000, 1, pcm.data(), pcmSize); }, 1008},
      {"PCM negative channels",
       [&] { return zmt_avimporter_audio_inputPCMFrame(importer, 0, 48000, -1, pcm.data(), pcmSize); }, 1008},
      {"AAC null data", [&] { return zmt_avimporter_audio_inputAACFrame(importer, 0, 48000, 1, nullptr, 8, 1); },
       1008},
      {"AAC negative channels",
       [&] { return zmt_avimporter_audio_inputAACFrame(importer, 0, 48000, -1, aac, sizeof(aac), 0); }, 1008},
      {"raw frame",
       [&] {
         // The reference call for the raw rows: right format, 16 by 16, all 384 bytes and rotation
         // 0, answered with 0. The four raw rows after it each change one of these arguments.
         return zmt_avimporter_video_inputRAWFrame(importer, 0, ZMT_FOURCC_I420, 16, 16, picture.data(), pictureSize,
                                                   0, false);
       },
       0},
      {"raw null data",
       [&] {
         // The size still says 384, so this is a null pointer with a length and not an empty
         // frame.
         return zmt_avimporter_video_inputRAWFrame(importer, 0, ZMT_FOURCC_I420, 16, 16, nullptr, pictureSize, 0,
                                                   false);
       },
       1008},
      {"raw negative width",
       [&] {
         // Only the sign of the width differs from the accepted call. It has to be caught before
         // it enters a size calculation, where -16 could turn into a very large unsigned number.
         return zmt_avimporter_video_inputRAWFrame(importer, 0, ZMT_FOURCC_I420, -16, 16, picture.data(),
                                                   pictureSize, 0, false);
       },
       1008},
      {"raw short by one byte",
       [&] {
         // Passes 383 where the picture needs 384. The buffer really is long enough, so the
         // refusal can rest only on the stated size; if it were accepted, a reader of the full
         // picture would go one byte past what the caller declared.
         return zmt_avimporter_video_inputRAWFrame(importer, 0, ZMT_FOURCC_I420, 16, 16, picture.data(),
                                                   pictureSize - 1, 0, false);
       },
       1008},
      {"raw negative rotation",
       [&] {
         // A quarter turn written as a negative angle. It is refused and not turned into 270.
         return zmt_avimporter_video_inputRAWFrame(importer, 0, ZMT_FOURCC_I420, 16, 16, picture.data(), pictureSize,
                                                   -90, false);
       },
       1008},
      {"264 null data", [&] { return zmt_avimporter_video_input264Frame(importer, 0, nullptr, 8, 0, 0, true); }, 1008},
      {"264 negative height",
       [&] { return zmt_avimporter_video_input264Frame(importer, 0, picture.data(), 8, 0, -1, true); }, 1008},
  };
  // The two accepted frames run among the refused ones, so the PCM frame also shows that the
  // failed init, join and getRoomId rows before it left the importer working.
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.rv) << r.name;
  // Covers the rows with a null and with an empty room id; the third init row passes a null out
  // pointer and cannot write here.
  EXPECT_EQ(out, nullptr);

  // The importer goes first, while its engine is still up. The answer 0 also shows that the handle
  // outlived the refused calls.
  EXPECT_EQ(zmt_avimporter_uninit(importer), 0);
  EXPECT_EQ(zmt_fakeVideoCapturer_destory(capturer), 0);
  EXPECT_EQ(zmt_render_destory(render), 0);
  // Comes last, after the importer, the capturer and the render have been given back, and must
  // itself answer 0.
  EXPECT_EQ(zmt_avimporter_uninitEngine(), 0);
}

}  // namespace
