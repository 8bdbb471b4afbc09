// Bad input to every function of the render, frame-source, local-record and
// RTSP families: null, unknown and foreign handles (another family's, a
// released room's, a destroyed object's), null tables and pointers, a null
// data pointer with a length, short buffers and negative sizes. Each answers
// its code and nothing crashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capiworld.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

struct Row {
  std::string name;
  std::function<int()> call;
  int rv;
};

TEST(CApiBadInput, EveryMediaFunctionAnswersItsCode) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTChat* chat = nullptr;
  ZMTRoom* room = w.addRoom("badmedia", "u1", nullptr, &chat);
  ASSERT_EQ(w.join(room, "u1"), 0);
  ZMTLocalRecord* record = nullptr;
  ASSERT_EQ(zmt_localrecord_init(room, &record), 0);
  ZMTRoom* gone = w.addRoom("badmedia2", "u2");
  ZMTLocalRecord* goneRecord = nullptr;
  ASSERT_EQ(zmt_localrecord_init(gone, &goneRecord), 0);
  ASSERT_EQ(zmt_room_uninit(gone), 0);

  ZMTRender* render = nullptr;
  ASSERT_EQ(zmt_render_create(&render, reinterpret_cast<void*>(0x77), 0, 0), 0);
  ZMTRender* destroyedRender = nullptr;
  ASSERT_EQ(zmt_render_create(&destroyedRender, reinterpret_cast<void*>(0x78), 0, 0), 0);
  ASSERT_EQ(zmt_render_destory(destroyedRender), 0);
  ZMTVideoCapturer* capturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0), 0);
  ZMTVideoCapturer* destroyedCapturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&destroyedCapturer, ZMT_FOURCC_I420, 0), 0);
  ASSERT_EQ(zmt_fakeVideoCapturer_destory(destroyedCapturer), 0);
  ZMTRtspClient* client = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&client), 0);
  ZMTRtspClient* destroyedClient = nullptr;
  ASSERT_EQ(zmt_rtspclient_create(&destroyedClient), 0);
  zmt_rtspclient_destroy(destroyedClient);

  int unknown = 0;
  char buffer[32] = {0};
  int length = sizeof(buffer);
  int negative = -1;
  const uint8_t data[8] = {0};
  const ZMTStreamOutCallbacks outs = ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  const ZMTRtspVideoCallbacks video = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  const ZMTRtspAudioCallbacks audio = ZMT_RTSPAUDIOCALLBACKS_INITIALIZER;
  ZMTRender* renderOut = nullptr;
  ZMTVideoCapturer* capturerOut = nullptr;
  ZMTLocalRecord* recordOut = nullptr;

  // Every function taking a handle, with each kind of bad handle.
  struct HandleCall {
    std::string name;
    std::function<int(void*)> call;
    std::vector<void*> bad;
    int rv;
  };
  void* unknownHandle = &unknown;
  const std::vector<void*> badRecords = {nullptr, unknownHandle, chat, goneRecord, room};
  const std::vector<void*> badRenders = {nullptr, unknownHandle, destroyedRender, capturer, client};
  const std::vector<void*> badCapturers = {nullptr, unknownHandle, destroyedCapturer, render, client};
  const std::vector<void*> badClients = {nullptr, unknownHandle, destroyedClient, render, capturer};
  auto asRecord = [](void* h) { return static_cast<ZMTLocalRecord*>(h); };
  auto asRender = [](void* h) { return static_cast<ZMTRender*>(h); };
  auto asCapturer = [](void* h) { return static_cast<ZMTVideoCapturer*>(h); };
  auto asClient = [](void* h) { return static_cast<ZMTRtspClient*>(h); };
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
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.rv) << r.name;
  EXPECT_EQ(renderOut, nullptr);
  EXPECT_EQ(capturerOut, nullptr);
  EXPECT_EQ(recordOut, nullptr);

  // The two functions without a result ignore what they cannot use.
  zmt_rtspclient_destroy(nullptr);
  zmt_rtspclient_destroy(reinterpret_cast<ZMTRtspClient*>(&unknown));
  zmt_rtspclient_destroy(destroyedClient);

  zmt_rtspclient_destroy(client);
  EXPECT_EQ(zmt_fakeVideoCapturer_destory(capturer), 0);
  EXPECT_EQ(zmt_render_destory(render), 0);
}

}  // namespace
