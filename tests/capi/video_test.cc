// The edge rules of the video and video-device families of the C interface,
// with two participants' rooms of the in-process deployment: the cached
// camera lists (count first, entries and capped arrays, a plug event that
// leaves the cache as it is), frame sources' ids written back, one adapter a
// room, and renders and frame sources destroyed while a camera uses them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capiworld.h"
#include "mediatest.h"
#include "wait.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

int ownCalls(const std::string& method, const void* handle, const std::string& text = "") {
  int n = 0;
  for (const CCall& c : calls().calls(method))
    if (c.handle == handle && (text.empty() || c.text == text)) ++n;
  return n;
}

bool waitOwn(const std::string& method, const void* handle, int n, const std::string& text = "") {
  return zmttest::waitUntil([&] { return ownCalls(method, handle, text) >= n; }, 10000);
}

// A camera fed by the test: its main stream H.264 at 160x120, 15 fps.
ZMTCamera camera(const std::string& id, const std::string& name = "Fed") {
  ZMTCamera c = ZMT_CAMERA_INITIALIZER;
  id.copy(c.id, sizeof(c.id) - 1);
  name.copy(c.name, sizeof(c.name) - 1);
  const ZMTCameraCapability main = {160, 120, 15};
  EXPECT_EQ(zmt_videooption_setStreamOptionsWithCapability(&c.publishOptions, 0, &main, 1), 0);
  return c;
}

// Feeds a capturer pictures of one colour until it is told to stop.
class Feeder {
 public:
  Feeder(ZMTVideoCapturer* capturer, int width, int height, uint8_t y, uint8_t u, uint8_t v)
      : picture_(static_cast<size_t>(width) * height * 3 / 2) {
    const size_t ySize = static_cast<size_t>(width) * height;
    std::fill(picture_.begin(), picture_.begin() + ySize, y);
    std::fill(picture_.begin() + ySize, picture_.begin() + ySize * 5 / 4, u);
    std::fill(picture_.begin() + ySize * 5 / 4, picture_.end(), v);
    thread_ = std::thread([this, capturer, width, height] {
      while (!stop_) {
        zmt_fakeVideoCapturer_inputCapturedFrame(capturer, 0, ZMT_FOURCC_I420, width, height, picture_.data(),
                                                 static_cast<uint32_t>(picture_.size()), 0, true);
        zmttest::waitUntil([this] { return stop_.load(); }, 40);
      }
    });
  }
  ~Feeder() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::vector<uint8_t> picture_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CVideo, CachedCameraListsCountFirstThenEntriesAndCappedArrays) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* a = w.addRoom("video-lists", "u1");
  ZMTRoom* b = w.addRoom("video-lists", "u2");
  ASSERT_EQ(w.join(a, "u1"), 0);
  ASSERT_EQ(w.join(b, "u2"), 0);
  const ZMTVideoCallbacks table = videoTable();
  ZMTVideo* va = nullptr;
  ZMTVideo* vb = nullptr;
  ASSERT_EQ(zmt_video_init(a, &table, &va), 0);
  ASSERT_EQ(zmt_video_init(b, &table, &vb), 0);
  ZMTCamera out = ZMT_CAMERA_INITIALIZER;
  EXPECT_EQ(zmt_video_getPublishedCamera(vb, 0, &out), 1008) << "no count yet";

  // Five frame sources published by A; each id is written back in its room
  // form, the field cleared past it.
  std::vector<ZMTVideoCapturer*> capturers(5);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturers[i], ZMT_FOURCC_I420, 0), 0);
    ZMTCamera c = camera("f" + std::to_string(i));
    std::memset(c.id + 3, 'z', 40);  // after the id's terminator
    ASSERT_EQ(zmt_video_publishLocalCameraWithFakeCapturer(va, &c, capturers[i]), 0);
    const std::string want = "u1_f" + std::to_string(i);
    EXPECT_STREQ(c.id, want.c_str());
    EXPECT_EQ(c.id[want.size() + 10], '\0') << "cleared";
    ASSERT_TRUE(waitOwn("video.onPublishCameraNotify", vb, 1, want)) << want;
  }
  ASSERT_EQ(zmt_video_getPublishedCameraCount(vb), 5);
  std::set<std::string> seen;
  for (unsigned int i = 0; i < 5; ++i) {
    ZMTCamera c = ZMT_CAMERA_INITIALIZER;
    ASSERT_EQ(zmt_video_getPublishedCamera(vb, i, &c), 0);
    seen.insert(c.id);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"u1_f0", "u1_f1", "u1_f2", "u1_f3", "u1_f4"}));
  EXPECT_EQ(zmt_video_getPublishedCamera(vb, 5, &out), 1008);

  // Capacity 2 of 5, then 10 of 5; entries past what was written untouched.
  for (unsigned int capacity : {2u, 10u}) {
    std::vector<ZMTCamera> array(10, camera("untouched"));
    ZMTCamera* p = array.data();
    unsigned int count = capacity;
    ASSERT_EQ(zmt_video_getPublishedCameras(vb, &count, &p), 0);
    const unsigned int written = capacity < 5 ? capacity : 5;
    EXPECT_EQ(count, written);
    for (unsigned int i = 0; i < array.size(); ++i)
      EXPECT_EQ(std::string(array[i].id) == "untouched", i >= written) << capacity << " entry " << i;
  }

  // An unpublish leaves the cache as the count took it until the next count.
  ASSERT_EQ(zmt_video_unpublishLocalCameraWithDeviceId(va, "u1_f4"), 0);
  ASSERT_TRUE(waitOwn("video.onUnpublishCameraNotify", vb, 1, "u1_f4"));
  ASSERT_EQ(zmt_video_getPublishedCamera(vb, 4, &out), 0);
  EXPECT_EQ(zmt_video_getPublishedCameraCount(vb), 4);
  EXPECT_EQ(zmt_video_getPublishedCamera(vb, 4, &out), 1008);

  // The subscribed list of B, and the yes/no queries.
  EXPECT_EQ(zmt_video_getSubscribedCameraCount(vb), 0);
  ASSERT_EQ(zmt_video_subscribe(vb, "u1_f0"), 0);
  ASSERT_TRUE(waitOwn("video.onSubscribeResult", vb, 1, "u1_f0"));
  EXPECT_EQ(zmt_video_getSubscribedCameraCount(vb), 1);
  ZMTCamera subscribed = ZMT_CAMERA_INITIALIZER;
  ASSERT_EQ(zmt_video_getSubscribedCamera(vb, 0, &subscribed), 0);
  EXPECT_STREQ(subscribed.id, "u1_f0");
  EXPECT_EQ(zmt_video_isCameraSubscribed(vb, "u1_f0"), 1);
  EXPECT_EQ(zmt_video_isCameraSubscribed(vb, "u1_f1"), 0);
  EXPECT_EQ(zmt_video_isCameraPublished(vb, "u1_f1"), 1);
  EXPECT_EQ(zmt_video_isCameraPublished(vb, nullptr), 0);
  EXPECT_EQ(zmt_video_isCameraPublished(nullptr, "u1_f1"), 0);

  // The module's operations pass through: unsubscribe reported, mute and
  // switch answered.
  ASSERT_EQ(zmt_video_unsubscribe(vb, "u1_f0"), 0);
  ASSERT_TRUE(waitOwn("video.onUnsubscribeResult", vb, 1, "u1_f0"));
  EXPECT_EQ(zmt_video_getSubscribedCameraCount(vb), 0);
  EXPECT_EQ(zmt_video_muteLocalCamera(va, "u1_f1"), 0);
  EXPECT_EQ(zmt_video_unmuteLocalCamera(va, "u1_f1"), 0);
  EXPECT_EQ(zmt_video_muteLocalCamera(vb, "u1_f1"), 1015) << "not B's";
  EXPECT_EQ(zmt_video_switchLocalCamera(va, "u1_f1", "u1_f1"), 1008);

  // A handle without its adapter keeps serving the module, not the lists.
  ASSERT_EQ(zmt_video_uninit(vb), 0);
  EXPECT_EQ(zmt_video_getPublishedCameraCount(vb), 0);
  EXPECT_EQ(zmt_video_getPublishedCamera(vb, 0, &out), 1008);
  EXPECT_EQ(zmt_video_isCameraPublished(vb, "u1_f1"), 1);
  for (ZMTVideoCapturer* c : capturers) EXPECT_EQ(zmt_fakeVideoCapturer_destory(c), 0);
}

TEST(CVideo, ASecondInitKeepsOneAdapterWithTheFirstTable) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* a = w.addRoom("video-twice", "u1");
  ZMTRoom* b = w.addRoom("video-twice", "u2");
  ASSERT_EQ(w.join(a, "u1"), 0);
  ASSERT_EQ(w.join(b, "u2"), 0);
  const ZMTVideoCallbacks first = videoTable();
  ZMTVideoCallbacks second = videoTable();
  second.onPublishCameraNotify = [](ZMTVideo* v, const ZMTCamera* c) {
    CCall call = CallbackLog::make("second.onPublishCameraNotify", 0, 0);
    call.handle = v;
    call.text = c->id;
    calls().record(call);
  };
  ZMTVideo* vb = nullptr;
  ZMTVideo* again = nullptr;
  ASSERT_EQ(zmt_video_init(b, &first, &vb), 0);
  ASSERT_EQ(zmt_video_init(b, &second, &again), 0);
  EXPECT_EQ(again, vb);
  ZMTVideo* va = nullptr;
  ASSERT_EQ(zmt_video_init(a, nullptr, &va), 0);  // a null table reports nothing
  ZMTVideoCapturer* capturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0), 0);
  ZMTCamera c = camera("once");
  ASSERT_EQ(zmt_video_publishLocalCameraWithFakeCapturer(va, &c, capturer), 0);
  ASSERT_TRUE(waitOwn("video.onPublishCameraNotify", vb, 1, "u1_once"));
  EXPECT_EQ(ownCalls("second.onPublishCameraNotify", vb), 0);
  EXPECT_EQ(ownCalls("video.onPublishLocalResult", va), 0);
  // One uninit ends it.
  ASSERT_EQ(zmt_video_uninit(vb), 0);
  const int heardByB = ownCalls("video.onPublishCameraNotify", vb);
  const size_t heard = calls().count("video.onUnpublishCameraNotify");
  ASSERT_EQ(zmt_video_unpublishLocalCameraWithDeviceId(va, "u1_once"), 0);
  // Published again once the unpublish is through (until then a publish of
  // the same camera answers 1021).
  ASSERT_TRUE(zmttest::waitUntil([&] { return zmt_video_isCameraPublished(va, "u1_once") == 0; }, 10000));
  ZMTVideo* vc = nullptr;
  ZMTRoom* c3 = w.addRoom("video-twice", "u3");
  ASSERT_EQ(w.join(c3, "u3"), 0);
  ASSERT_EQ(zmt_video_init(c3, &first, &vc), 0);
  ASSERT_EQ(zmt_video_publishLocalCameraWithFakeCapturer(va, &c, capturer), 0);
  ASSERT_TRUE(waitOwn("video.onPublishCameraNotify", vc, 1, "u1_once"));
  EXPECT_EQ(calls().count("video.onUnpublishCameraNotify"), heard) << "the uninitialised table heard nothing";
  EXPECT_EQ(ownCalls("video.onPublishCameraNotify", vb), heardByB);
  EXPECT_EQ(zmt_fakeVideoCapturer_destory(capturer), 0);
}

TEST(CVideoDevice, LocalCamerasNeedBothAdaptersAndAPlugLeavesTheCacheUntilTheNextCount) {
  mediatest::DeviceEnv env("camera:Red:front,color=#FF0000,caps=640x480@30|320x240@15;camera:Blue:back");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* a = w.addRoom("video-local", "u1");
  ZMTRoom* b = w.addRoom("video-local", "u2");
  ASSERT_EQ(w.join(a, "u1"), 0);
  ASSERT_EQ(w.join(b, "u2"), 0);
  ZMTVideo* va = nullptr;
  ASSERT_EQ(zmt_video_init(a, nullptr, &va), 0);
  const ZMTVideoDeviceCallbacks table = videoDeviceTable();
  ZMTCameraDevice* da = nullptr;
  ASSERT_EQ(zmt_videodevice_init(va, &table, &da), 0);
  ZMTCameraDevice* again = nullptr;
  ASSERT_EQ(zmt_videodevice_init(va, nullptr, &again), 0);
  EXPECT_EQ(again, da);

  // Without the video adapter the local list has no owner.
  ASSERT_EQ(zmt_video_uninit(va), 0);
  EXPECT_EQ(zmt_videodevice_getLocalCameraCount(da), 0);
  ZMTCamera out = ZMT_CAMERA_INITIALIZER;
  EXPECT_EQ(zmt_videodevice_getLocalCamera(da, 0, &out), 1008);
  ASSERT_EQ(zmt_video_init(a, nullptr, &va), 0);
  EXPECT_EQ(zmt_videodevice_getLocalCamera(da, 0, &out), 1008) << "no count yet";
  ASSERT_EQ(zmt_videodevice_getLocalCameraCount(da), 2);
  ZMTCamera cams[2] = {ZMT_CAMERA_INITIALIZER, ZMT_CAMERA_INITIALIZER};
  for (unsigned int i = 0; i < 2; ++i) ASSERT_EQ(zmt_videodevice_getLocalCamera(da, i, &cams[i]), 0);
  EXPECT_STREQ(cams[0].name, "Red");
  EXPECT_EQ(cams[0].type, 1);
  EXPECT_STREQ(cams[1].name, "Blue");
  EXPECT_EQ(cams[1].type, 2);
  EXPECT_EQ(zmt_videodevice_getLocalCamera(da, 2, &out), 1008);

  // A camera plugged in is reported; the cached list stays until a count.
  const std::string plugged = rtcimp::VirtualDeviceHooks::plug("camera:Green:color=#00FF00");
  ASSERT_FALSE(plugged.empty());
  ASSERT_TRUE(waitOwn("videodevice.onCameraPlugin", da, 1));
  EXPECT_STREQ(calls().calls("videodevice.onCameraPlugin")[0].camera.name, "Green");
  ZMTCamera array[4];
  ZMTCamera* p = array;
  unsigned int count = 4;
  ASSERT_EQ(zmt_videodevice_getLocalCameras(da, &count, &p), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(zmt_videodevice_getLocalCameraCount(da), 3);
  count = 4;
  ASSERT_EQ(zmt_videodevice_getLocalCameras(da, &count, &p), 0);
  EXPECT_EQ(count, 3u);

  // Ids by type through the text rule.
  const std::string front = cams[0].id;
  char id[300];
  unsigned int size = static_cast<unsigned int>(front.size());
  EXPECT_EQ(zmt_videodevice_getLocalCameraIdByType(va, 1, id, &size), 1019) << "no room for the terminator";
  EXPECT_EQ(size, front.size() + 1);
  size = sizeof(id);
  ASSERT_EQ(zmt_videodevice_getLocalCameraIdByType(va, 1, id, &size), 0);
  EXPECT_EQ(id, front);
  EXPECT_EQ(size, front.size());
  size = sizeof(id);
  ASSERT_EQ(zmt_videodevice_getLocalCameraIdByType(va, 2, id, &size), 0);
  EXPECT_STREQ(id, cams[1].id);

  // Capture formats, asked anew each time.
  EXPECT_EQ(zmt_videodevice_getCameraCapabilitiesCount(da, front.c_str()), 2);
  ZMTCameraCapability caps[3] = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
  ZMTCameraCapability* cp = caps;
  count = 0;
  ASSERT_EQ(zmt_videodevice_getCameraCapabilities(da, front.c_str(), &count, &cp), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(caps[0].width, -1);
  count = 3;
  ASSERT_EQ(zmt_videodevice_getCameraCapabilities(da, front.c_str(), &count, &cp), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(caps[0].width * 10000 + caps[0].height, 640 * 10000 + 480);
  EXPECT_EQ(caps[0].maxFPS, 30);
  EXPECT_EQ(caps[1].width * 10000 + caps[1].height, 320 * 10000 + 240);
  EXPECT_EQ(caps[2].width, -1);
  EXPECT_EQ(zmt_videodevice_getCameraCapabilitiesCount(da, nullptr), 0);

  // The default camera, changed; look-ups by id, own and remote.
  ZMTCamera def = ZMT_CAMERA_INITIALIZER;
  ASSERT_EQ(zmt_videodevice_getDefaultCamera(da, &def), 0);
  EXPECT_STREQ(def.id, front.c_str());
  ASSERT_EQ(zmt_videodevice_setDefaultCamera(da, cams[1].id), 0);
  ASSERT_EQ(zmt_videodevice_getDefaultCamera(da, &def), 0);
  EXPECT_STREQ(def.id, cams[1].id);
  EXPECT_EQ(zmt_videodevice_setDefaultCamera(da, "u2_cam0"), 1011);
  ZMTCamera found = ZMT_CAMERA_INITIALIZER;
  EXPECT_EQ(zmt_videodevice_getCamera(da, "u1_nothing", &found), 1011);
  EXPECT_EQ(found.id[0], '\0');
  ASSERT_EQ(zmt_videodevice_getCamera(da, front.c_str(), &found), 0);
  EXPECT_STREQ(found.name, "Red");

  // B sees A's cameras in A's list, asked anew each call.
  ZMTVideo* vb = nullptr;
  ASSERT_EQ(zmt_video_init(b, nullptr, &vb), 0);
  ZMTCameraDevice* db = nullptr;
  ASSERT_EQ(zmt_videodevice_init(vb, nullptr, &db), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return zmt_videodevice_getRemoteCameraCount(db, "u1") == 3; }));
  ZMTCamera remote[2];
  ZMTCamera* rp = remote;
  count = 2;
  ASSERT_EQ(zmt_videodevice_getRemoteCameras(db, "u1", &count, &rp), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(zmt_videodevice_getRemoteCameraCount(db, "nobody"), 0);
  EXPECT_EQ(zmt_videodevice_getRemoteCameraCount(db, nullptr), 0);
  EXPECT_EQ(zmt_videodevice_getRemoteCameraCount(nullptr, "u1"), 0);
  count = 2;
  EXPECT_EQ(zmt_videodevice_getRemoteCameras(db, "nobody", &count, &rp), 1011);
  EXPECT_EQ(count, 0u);
  rtcimp::VirtualDeviceHooks::unplug(plugged);
}

// A render and a frame source destroyed while a camera uses them: the
// subscriber's and the preview's renders are dropped, the publication ends
// with its source, and nothing touches what is gone (the sanitizer runs see
// to that).
TEST(CVideo, ARenderAndAFrameSourceDestroyedInUseAreDropped) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* a = w.addRoom("video-drop", "u1");
  ZMTRoom* b = w.addRoom("video-drop", "u2");
  ASSERT_EQ(w.join(a, "u1"), 0);
  ASSERT_EQ(w.join(b, "u2"), 0);
  const ZMTVideoCallbacks table = videoTable();
  ZMTVideo* va = nullptr;
  ZMTVideo* vb = nullptr;
  ASSERT_EQ(zmt_video_init(a, &table, &va), 0);
  ASSERT_EQ(zmt_video_init(b, &table, &vb), 0);
  ZMTVideoCapturer* capturer = nullptr;
  ASSERT_EQ(zmt_fakeVideoCapturer_create(&capturer, ZMT_FOURCC_I420, 0), 0);
  ZMTRender* preview = nullptr;
  ASSERT_EQ(zmt_render_create(&preview, reinterpret_cast<void*>(0x501), 0, 0), 0);
  ZMTCamera c = camera("drop");
  ASSERT_EQ(zmt_video_previewLocalCameraWithFakeCapturer(va, &c, capturer, preview), 0);
  ASSERT_EQ(zmt_video_publishLocalCameraWithFakeCapturer(va, &c, capturer), 0);
  Feeder feeder(capturer, 160, 120, 81, 90, 240);
  ASSERT_TRUE(waitOwn("video.onPublishCameraNotify", vb, 1, "u1_drop"));
  ASSERT_EQ(zmt_video_subscribe(vb, "u1_drop"), 0);
  ZMTRender* render = nullptr;
  ASSERT_EQ(zmt_render_create(&render, reinterpret_cast<void*>(0x502), 0, 0), 0);
  ASSERT_EQ(zmt_video_attachRender(vb, "u1_drop", render), 0);
  const auto shown = [](ZMTRender* r) {
    int width = 0, height = 0;
    reinterpret_cast<qorin::zmt::IVideoRender*>(r)->GetSize(width, height);
    return width == 160 && height == 120;
  };
  ASSERT_TRUE(zmttest::waitUntil([&] { return shown(preview); }, 10000)) << "preview";
  ASSERT_TRUE(waitOwn("video.onSubscribeResult", vb, 1, "u1_drop"));
  EXPECT_EQ(calls().calls("video.onSubscribeResult")[0].result, 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return shown(render); }, 10000)) << "subscriber";

  // Both renders go while pictures flow.
  ASSERT_EQ(zmt_render_destory(render), 0);
  ASSERT_EQ(zmt_render_destory(preview), 0);
  EXPECT_EQ(zmt_video_attachRender(vb, "u1_drop", render), 1008);
  // The frame source goes too: its publication ends with it, as an unpublish.
  feeder.stop();
  ASSERT_EQ(zmt_fakeVideoCapturer_destory(capturer), 0);
  ASSERT_TRUE(waitOwn("video.onUnpublishCameraNotify", vb, 1, "u1_drop"));
  ASSERT_TRUE(waitOwn("video.onUnpublishLocalResult", va, 1, "u1_drop"));
  EXPECT_EQ(calls().calls("video.onUnpublishLocalResult")[0].result, 0);
  EXPECT_EQ(zmt_video_isCameraPublished(va, "u1_drop"), 0);
}

}  // namespace
