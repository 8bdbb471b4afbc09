// One client's own cameras, checked as tables: the default publish options,
// the bitrate checks, preview and unpreview states, publishing by type, the
// render checks, the state queries, injected capturers and front/back mode.
#include <memory>

#include "framestats.h"
#include "videotest.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/streamsessionhooks.h"

namespace videotest {
namespace {

using qorin::zmt::CameraCapability;
using qorin::zmt::ds_muted;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using rtcimp::PublishVideoOptions;
using rtcimp::VideoDeviceOptions;
using rtcimp::VideoImp;
namespace zmt = qorin::zmt;

// The table below varies the camera through this list alone, since the fall from high to normal or
// low depends on what the camera captures.
VideoDeviceOptions captures(std::vector<CameraCapability> caps) {
  VideoDeviceOptions device;
  device.setCapabilities(caps);
  return device;
}

// An assist of 0 leaves the assist stream unset, so a caller that wants one passes a non-zero
// quality. The parameter is an int so that 0 can stand for none, and it is cast back to the enum
// for the call. The assist stream takes the same codec as the main one.
PublishVideoOptions quality(zmt::VideoQuality main, zmt::VideoCodec codec, zmt::VideoRatio ratio,
                            int assist = 0) {
  PublishVideoOptions o;
  o.setRatio(ratio);
  o.setStreamOptions(zmt::st_main, main, codec);
  if (assist) o.setStreamOptions(zmt::st_assist1, static_cast<zmt::VideoQuality>(assist), codec);
  return o;
}

TEST(DefaultPublishOptions, FollowTheEngineOptionsAndWhatTheCameraCaptures) {
  // The three cameras differ in their largest format: 1280x720, 640x480 and 320x240. That is what
  // decides how far a wanted quality has to fall.
  const VideoDeviceOptions high = captures({{320, 240, 30}, {640, 480, 30}, {1280, 720, 30}});
  const VideoDeviceOptions normal = captures({{320, 240, 30}, {640, 480, 30}});
  const VideoDeviceOptions low = captures({{320, 240, 30}});
  // Built with the capability overload and without setRatio or an assist stream, so the first row
  // fails if its vr_cif, its assist flag or its low camera has an effect on the result.
  PublishVideoOptions hd;
  hd.setStreamOptions(zmt::st_main, CameraCapability(1280, 720, 15), zmt::h264);
  struct Case {
    const char* name;
    CameraCapability capability;
    zmt::VideoQuality quality;
    zmt::VideoRatio ratio;
    bool assist;
    zmt::VideoCodec codec;
    VideoDeviceOptions device;
    PublishVideoOptions expected;
  };
  const Case cases[] = {
      // A capability of option 1 is taken as it is, whatever 2, 3, 5 and the camera say.
      {"capability wins", {1280, 720, 15}, zmt::vq_low, zmt::vr_cif, true, zmt::h264, low, hd},
      {"high kept, with assist", {}, zmt::vq_high, zmt::vr_4_3, true, zmt::h264, high,
       quality(zmt::vq_high, zmt::h264, zmt::vr_4_3, zmt::vq_low)},
      {"high falls to normal", {}, zmt::vq_high, zmt::vr_16_9, true, zmt::vp8, normal,
       quality(zmt::vq_normal, zmt::vp8, zmt::vr_16_9, zmt::vq_low)},
      {"high falls to low, no assist", {}, zmt::vq_high, zmt::vr_4_3, true, zmt::h264, low,
       quality(zmt::vq_low, zmt::h264, zmt::vr_4_3)},
      {"normal falls to low", {}, zmt::vq_normal, zmt::vr_4_3, false, zmt::h264, low,
       quality(zmt::vq_low, zmt::h264, zmt::vr_4_3)},
      {"low never has assist", {}, zmt::vq_low, zmt::vr_4_3, true, zmt::vp8, high,
       quality(zmt::vq_low, zmt::vp8, zmt::vr_4_3)},
      {"width alone is no capability", {1280, 0, 15}, zmt::vq_normal, zmt::vr_4_3, false, zmt::h264, normal,
       quality(zmt::vq_normal, zmt::h264, zmt::vr_4_3)},
  };
  // Two rows traced: vq_high on the 640x480 camera becomes vq_normal and keeps a vq_low assist
  // stream. On the 320x240 camera it becomes vq_low, and the assist stream is dropped although the
  // row asks for one, because the main stream is already low.
  for (const Case& c : cases) {
    VideoImp::PublishDefaults engine;
    engine.capability = c.capability;
    engine.quality = c.quality;
    engine.ratio = c.ratio;
    engine.assist = c.assist;
    engine.codec = c.codec;
    // The function is called without an object, so these rows need no engine, room or device.
    // Comparing value() checks streams, codec and ratio in one number, and the row name tells
    // which case failed.
    EXPECT_EQ(c.expected.value(), VideoImp::DefaultPublishOptions(engine, c.device).value()) << c.name;
  }
}

// Fixture for alice with a single camera, the red one. Tests that need a second camera add a
// scripted member or inject a capturer.
class OwnCamera : public VideoTest {
 protected:
  OwnCamera() : VideoTest(kRedCamera) {}
  // Local cameras are listed under the user id, an underscore and the device's own id. A test that
  // changes the user must change this too.
  const std::string id = "alice_cam0";

  // The own camera's publish result, waited for.
  int published() { return aVideo.waitCall(aVideo.count("onPublishLocalResult") + 1, "onPublishLocalResult").result; }
};

TEST_F(OwnCamera, DefaultPublishOptionsThroughTheEngine) {
  // The engine keeps option 1 whole: options 2 and 3 choose its capability.
  const VideoDeviceOptions device = cameras()->getCamera(id).deviceOptions;
  struct Case {
    int quality;
    int ratio;
    int codec;
    CameraCapability capability;
  };
  // The options stay set on the engine between rows, so each row sets all three before it reads
  // the result. Quality 4 with ratio 0 gives 960x720, which is 4:3, and with ratio 1 it gives
  // 1280x720, which is 16:9. Quality 1 with ratio 1 gives 320x180, again 16:9.
  for (const Case& c : {Case{4, 0, 1, {960, 720, 15}}, Case{4, 1, 0, {1280, 720, 15}}, Case{1, 1, 1, {320, 180, 15}}}) {
    // Option values are handed over by address, here that of an int in the row, which must be
    // alive during the call.
    ASSERT_EQ(0, h.engine->setOption(zmt::eo_video_quality_publish, static_cast<const void*>(&c.quality)));
    ASSERT_EQ(0, h.engine->setOption(zmt::eo_video_ratio, static_cast<const void*>(&c.ratio)));
    ASSERT_EQ(0, h.engine->setOption(zmt::eo_video_codec_priority, static_cast<const void*>(&c.codec)));
    PublishVideoOptions expected;
    expected.setStreamOptions(zmt::st_main, c.capability, static_cast<zmt::VideoCodec>(c.codec));
    EXPECT_EQ(expected.value(), videoOf(a)->GetDefaultPublishOptions(device).value()) << c.quality << "/" << c.ratio;
  }
}

TEST_F(OwnCamera, SetVideoBitrateChecksItsArgumentsFirst) {
  struct Case {
    const char* name;
    std::string id;
    int min;
    int max;
    int expected;
  };
  // Two codes keep the checks apart: 1008 for a bad argument, 1011 for a camera that is not found.
  // The row with both an unknown id and a minimum of -5 expects 1008, which holds only if the
  // numbers are checked before the look-up.
  const Case cases[] = {
      {"a range", id, 100000, 800000, 0},
      {"maximum below minimum is raised to it", id, 500000, 100000, 0},
      {"negative minimum", id, -1, 100, 1008},
      {"negative maximum", id, 0, -1, 1008},
      {"negative before the look-up", "alice_cam9", -5, 100, 1008},
      {"empty id", "", 1, 2, 1008},
      {"unknown camera", "alice_cam9", 1, 2, 1011},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, video()->setVideoBitrate(c.id, c.min, c.max)) << c.name;
  // The capture format goes to the session unchecked (1080p included).
  EXPECT_EQ(0, video()->updateCaptureCapability(id, CameraCapability(1920, 1080, 30)));
  // The id is still checked even though the format is not: an unknown id gives 1011 and an empty
  // one 1008.
  EXPECT_EQ(1011, video()->updateCaptureCapability("alice_cam9", CameraCapability(640, 480, 15)));
  EXPECT_EQ(1008, video()->updateCaptureCapability("", CameraCapability(640, 480, 15)));
}

TEST_F(OwnCamera, PreviewAndUnpreviewFollowThePublication) {
  mediatest::TestRender render;
  struct Step {
    const char* name;
    std::function<int()> action;
    int expected;
    bool inPreview;
  };
  auto preview = [&] { return video()->previewLocalCamera(id, render.get()); };
  auto unpreview = [&] { return video()->unpreviewLocalCamera(id); };
  // A publication has two answers: the return code of the call and, later, the result given to the
  // listener. A refused call returns its code at once, because waiting for a callback would then
  // only run into the time limit.
  auto publish = [&] {
    const int rv = video()->publishLocalCamera();
    return rv == 0 ? published() : rv;
  };
  auto unpublish = [&] {
    const int rv = video()->unpublishLocalCamera(id);
    return rv == 0 ? aVideo.waitCall(aVideo.count("onUnpublishLocalResult") + 1, "onUnpublishLocalResult").result : rv;
  };
  // The rows are one sequence on one camera, and each starts from the state the row before it
  // left. Moving or removing a row changes what the later ones should expect.
  const Step steps[] = {
      {"preview", preview, 0, true},
      {"preview again", preview, 0, true},
      {"publish while previewed", publish, 0, true},
      {"preview published and previewed", preview, 0, true},
      {"unpreview published and previewed", unpreview, 0, false},
      {"preview published, not previewed", preview, 1015, false},
      {"unpreview published, not previewed", unpreview, 1015, false},
      {"unpublish", unpublish, 0, false},
      {"unpreview what is not in preview", unpreview, 1011, false},
      {"preview the default", [&] { return video()->previewLocalCamera(render.get()); }, 0, true},
      {"unpreview the default", [&] { return video()->unpreviewLocalCamera(); }, 0, false},
  };
  // The code and the preview state are checked separately, since a refused step must also leave
  // the state alone. Unpreview shows the difference between states: it gives 1015 when the camera
  // is published but not previewed, and 1011 when it is neither.
  for (const Step& s : steps) {
    EXPECT_EQ(s.expected, s.action()) << s.name;
    EXPECT_EQ(s.inPreview, video()->isLocalCameraInPreview(id)) << s.name;
  }
  struct Refusal {
    const char* name;
    std::function<int()> action;
    int expected;
  };
  Camera unknown("alice_cam9", "None");
  Camera remote("bob_cam0", "Bob's");
  // The scripted member announces his camera as "cam0", and alice's side lists it as "bob_cam0".
  zmtserver::RoomServer::Member bob;
  bob.userId = "bob";
  room_pdu::Webcam cam;
  cam.set_id("cam0");
  cam.set_status(room_pdu::init);
  cam.set_type(room_pdu::Video);
  bob.webcams.push_back(cam);
  h.server.addScriptedMember("r1", bob);
  // The announcement arrives asynchronously. Without this wait the rows on Bob's camera could get
  // 1011 merely because the camera was still unknown, and would not show that a known remote
  // camera is refused.
  ASSERT_TRUE(waitUntil([&] { return cameras()->getCamera("bob_cam0").isValid(); }));
  const Refusal refusals[] = {
      {"unknown id", [&] { return video()->previewLocalCamera(std::string("alice_cam9"), render.get()); }, 1011},
      {"empty id", [&] { return video()->previewLocalCamera(std::string(), render.get()); }, 1008},
      {"unknown camera", [&] { return video()->previewLocalCamera(unknown, render.get()); }, 1011},
      {"another participant's camera", [&] { return video()->previewLocalCamera(remote, render.get()); }, 1011},
      {"another participant's id", [&] { return video()->previewLocalCamera(std::string("bob_cam0"), render.get()); },
       1011},
      {"no camera of the type", [&] { return video()->previewLocalCamera(zmt::ct_back, render.get()); }, 1008},
      {"null render before the type", [&] { return video()->previewLocalCamera(zmt::ct_back, nullptr); }, 1008},
      {"unpreview unknown", [&] { return video()->unpreviewLocalCamera(std::string("alice_cam9")); }, 1011},
      {"unpreview empty", [&] { return video()->unpreviewLocalCamera(std::string()); }, 1008},
  };
  // None of these rows may start a preview, because the check after them relies on the camera
  // being idle.
  for (const Refusal& r : refusals) EXPECT_EQ(r.expected, r.action()) << r.name;
  // The one camera counts as front, so the type finds it, while ct_back was refused above. The
  // last step left the camera out of preview, so the true below comes from this call.
  EXPECT_EQ(0, video()->previewLocalCamera(zmt::ct_front, render.get()));
  EXPECT_TRUE(video()->isLocalCameraInPreview(id));
}

TEST_F(OwnCamera, APreviewKeepsItsPublishOptionsAndAnUnpreviewClearsThem) {
  mediatest::TestRender render;
  // Without options of its own the camera takes the engine's default ones.
  ASSERT_EQ(0, video()->previewLocalCamera(id, render.get()));
  const PublishVideoOptions defaults = videoOf(a)->GetDefaultPublishOptions(cameras()->getCamera(id).deviceOptions);
  // Rules out a match of two empty option sets in the next check. It also gives the 0 expected
  // after the unpreview its meaning.
  EXPECT_NE(0u, defaults.value());
  EXPECT_EQ(defaults.value(), cameras()->getCamera(id).publishOptions.value());
  // Own options are fitted to what the camera captures (its largest 16:9 below).
  Camera wanted = cameras()->getCamera(id);
  // The copy still carries the defaults stored by the first preview. They are cleared first so
  // that the new main stream is the whole of what is asked for.
  wanted.publishOptions = 0;
  wanted.publishOptions.setStreamOptions(zmt::st_main, CameraCapability(1920, 1080, 30), zmt::h264);
  ASSERT_EQ(0, video()->previewLocalCamera(wanted, render.get()));
  // The expected value is worked out with normalize and the camera's own device options rather
  // than written down as a size, so it follows the test camera if its formats change.
  PublishVideoOptions fitted = wanted.publishOptions;
  fitted.normalize(wanted.deviceOptions);
  EXPECT_EQ(fitted.value(), cameras()->getCamera(id).publishOptions.value());
  ASSERT_EQ(0, video()->unpreviewLocalCamera(id));
  // An unpreview leaves nothing behind, so a later preview without options starts from the
  // engine's defaults again.
  EXPECT_EQ(0u, cameras()->getCamera(id).publishOptions.value());
}

TEST_F(OwnCamera, PublishingChoosesALocalCameraOrRefuses) {
  struct Case {
    const char* name;
    std::function<int()> action;
    int expected;
  };
  Camera remote("bob_cam0", "Bob's");
  // A default-made camera has no id. Passed as a Camera it is answered with 1011, as one that is
  // not local, whereas the empty id string in the last row gives 1008.
  Camera nameless;
  // Publishing by type falls back to the only camera when there is none of that type. Previewing
  // by type does not: ct_back is refused there with 1008.
  const Case cases[] = {
      {"no back camera: the only one", [&] { return video()->publishLocalCamera(zmt::ct_back); }, 0},
      {"a camera that is not local", [&] { return video()->publishLocalCamera(remote); }, 1011},
      {"an empty camera", [&] { return video()->publishLocalCamera(nameless); }, 1011},
      {"unpublish unknown", [&] { return video()->unpublishLocalCamera(std::string("alice_cam9")); }, 1011},
      {"unpublish empty", [&] { return video()->unpublishLocalCamera(std::string()); }, 1008},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.action()) << c.name;
  // The first row alone starts a publication, since the others are refused by their return code.
  // The first result must therefore belong to the own camera.
  EXPECT_EQ(0, published());
  EXPECT_EQ(id, aVideo.calls("onPublishLocalResult")[0].id);
  // The shared empty camera stays empty.
  EXPECT_FALSE(cameras()->getCamera("").isValid());
  EXPECT_FALSE(cameras()->getCamera("bob_cam0").isValid());
}

TEST_F(OwnCamera, RendersAreCheckedInOrderAndDetachWithoutASession) {
  FrameStats render;
  EXPECT_EQ(1008, video()->attachRender("", nullptr));
  EXPECT_EQ(1008, video()->attachRender(id, nullptr));
  // The cast picks the overload that takes a render. The next line checks the one that takes a
  // camera id.
  EXPECT_EQ(1008, video()->detachRender(static_cast<qorin::zmt::IVideoRender*>(nullptr)));
  EXPECT_EQ(1008, video()->detachRender(std::string()));
  // Not attached anywhere: the session's answers.
  EXPECT_EQ(1011, video()->detachRender(&render));
  EXPECT_EQ(1011, video()->detachRender(id));
  // Attached twice counts once.
  ASSERT_EQ(0, video()->attachRender(id, &render));
  ASSERT_EQ(0, video()->attachRender(id, &render));
  // The preview gets no render of its own, so the frames counted below come through the attached
  // one.
  ASSERT_EQ(0, video()->previewLocalCamera(id, nullptr));
  ASSERT_TRUE(runUntil([&] { return render.frames() >= 3; }));
  const FrameStats::Snapshot s = render.snapshot();
  // A render attached twice would be told its size twice, so a count of 1 shows that the second
  // attach added nothing.
  EXPECT_EQ(1, s.setSizes);
  EXPECT_TRUE(s.sizedFirst);
  EXPECT_EQ(0, video()->detachRender(&render));
  // One detach was enough after two attaches, and the second finds nothing left to remove.
  EXPECT_EQ(1011, video()->detachRender(&render));

  // After a leave the module has no session: detaching answers 0, attaching the room check.
  ASSERT_EQ(0, video()->attachRender(id, &render));
  ASSERT_EQ(0, a.room->leave(0));
  EXPECT_EQ(0, video()->detachRender(&render));
  EXPECT_EQ(0, video()->detachRender(id));
  // Unbound from the room: the room check's "not joined".
  EXPECT_EQ(1015, video()->attachRender(id, &render));
  // The same arguments gave 1008 while joined. The room check therefore comes before the argument
  // checks.
  EXPECT_EQ(1015, video()->attachRender("", nullptr));
}

TEST(OwnCameraBeforeJoin, EveryOperationThatNeedsTheRoomAnswers1015) {
  // Declared before the harness, so it is destroyed after it and the test device outlives the
  // client that uses it.
  mediatest::DeviceEnv env(kRedCamera);
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  qorin::zmt::IMVideo* video = qorin::zmt::IMVideo::getVideo(a.room);
  FrameStats render;
  Camera camera("alice_cam0", "Red");
  // The client exists but has not joined. Rows with bad arguments that still expect 1015 fix the
  // order of the checks: the room or session comes first, the arguments after it.
  const struct {
    const char* name;
    std::function<int()> action;
    int expected;
  } cases[] = {
      {"attachRender", [&] { return video->attachRender("alice_cam0", &render); }, 1015},
      {"attachRender, bad arguments", [&] { return video->attachRender("", nullptr); }, 1015},
      {"previewLocalCamera", [&] { return video->previewLocalCamera(&render); }, 1015},
      {"publishLocalCamera", [&] { return video->publishLocalCamera(); }, 1015},
      {"publishLocalCamera(camera)", [&] { return video->publishLocalCamera(camera); }, 1015},
      {"subscribe", [&] { return video->subscribe("bob_cam0"); }, 1015},
      {"setVideoBitrate", [&] { return video->setVideoBitrate("alice_cam0", 1, 2); }, 1015},
      {"getPublishedCameras", [&] {
         // The list starts with one entry, and a changed length turns the answer into -1. The row
         // thus checks both the code and that a refused query leaves the caller's list as long as
         // it was.
         std::vector<Camera> list(1);
         const int rv = video->getPublishedCameras(list);
         return list.size() == 1 ? rv : -1;
       }, 1015},
      {"getSubscribedCameras", [&] {
         std::vector<Camera> list(1);
         const int rv = video->getSubscribedCameras(list);
         return list.size() == 1 ? rv : -1;
       }, 1015},
      // Unpublishing makes no room check: without a session the internal step answers.
      {"unpublishLocalCamera", [&] { return video->unpublishLocalCamera("alice_cam0"); }, 1011},
      {"getLocalCameras", [&] {
         // The device list has a code of its own here, 1005, unlike the 1015 of the room checks
         // around it.
         std::vector<Camera> list;
         return video->getCameraDevice()->getLocalCameras(list);
       }, 1005},
      {"switchLocalCamera", [&] { return video->switchLocalCamera("alice_cam0", "alice_cam1"); }, 1015},
      {"switchToLocalCamera", [&] { return video->switchToLocalCamera(zmt::ct_front); }, 1015},
      {"updateCameraData", [&] { return video->updateCameraData("alice_cam0", 1, "desk"); }, 1015},
      {"remotecmdPublishCamera", [&] { return video->remotecmdPublishCamera(Camera("bob_cam0", "Bob's")); }, 1015},
      {"remotecmdUnpublishCamera", [&] { return video->remotecmdUnpublishCamera(Camera("bob_cam0", "Bob's")); },
       1015},
      // No room check: the camera look-up answers.
      {"unsubscribe", [&] { return video->unsubscribe("bob_cam0"); }, 1011},
      // No room check: no session yet.
      {"muteLocalCamera", [&] { return video->muteLocalCamera("alice_cam0"); }, 1015},
      {"setMixerDataListener", [&] { return video->setMixerDataListener(nullptr); }, 1015},
      {"setMixerMainVideo", [&] { return video->setMixerMainVideo("alice_cam0"); }, 1015},
      {"setMixerVideoSize", [&] { return video->setMixerVideoSize(640, 360, "#000000"); }, 1015},
      {"addMixerOverlayVideo", [&] { return video->addMixerOverlayVideo("alice_cam0", 0, 0, 0, 0.5f, 0.5f); }, 1015},
      {"addMixerOverlayVideo, bad arguments", [&] { return video->addMixerOverlayVideo("", 11, 2, 0, 0, 0); }, 1015},
      {"addMixerOverlayVideoPixel", [&] { return video->addMixerOverlayVideoPixel("alice_cam0", 0, 0, 0, 9, 9); },
       1015},
      {"updateMixerOverlayVideo", [&] { return video->updateMixerOverlayVideo("alice_cam0", 0, 0, 0, 0.5f, 0.5f); },
       1015},
      {"updateMixerOverlayVideoPixel", [&] { return video->updateMixerOverlayVideoPixel("alice_cam0", 0, 0, 0, 9, 9); },
       1015},
      {"removeMixerOverlayVideo", [&] { return video->removeMixerOverlayVideo("alice_cam0"); }, 1015},
      {"clearMixerVideos", [&] { return video->clearMixerVideos(); }, 1015},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.action()) << c.name;
  // These queries have no error code to return, so without a room they answer with a neutral
  // value: false, an unknown type, a width of 0 or an invalid camera.
  EXPECT_FALSE(video->isCameraPublished("alice_cam0"));
  EXPECT_FALSE(video->isCameraSubscribed("alice_cam0"));
  EXPECT_FALSE(video->isLocalCameraInPreview("alice_cam0"));
  EXPECT_EQ(zmt::ct_unknown, video->getCurrentCameraType());
  EXPECT_EQ(0, video->getRealCaptureCapability("alice_cam0").width);
  EXPECT_FALSE(video->getCameraDevice()->getDefaultCamera().isValid());
  // Once the room is left it is not joined again: 1015, as before the join.
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, a.room->leave(0));
  // The calls after the leave cover the mixer, switching and muting, so a room that was joined
  // once is held to the same answers as one that never was.
  EXPECT_EQ(1015, video->setMixerMainVideo("alice_cam0"));
  EXPECT_EQ(1015, video->setMixerVideoSize(640, 360, ""));
  EXPECT_EQ(1015, video->clearMixerVideos());
  EXPECT_EQ(1015, video->switchLocalCamera("alice_cam0", "alice_cam1"));
  EXPECT_EQ(1015, video->setMixerDataListener(nullptr));
  EXPECT_EQ(1015, video->muteLocalCamera("alice_cam0"));
}

TEST_F(OwnCamera, TheListsAppendAndAMutedCameraIsPublished) {
  ASSERT_EQ(0, video()->publishLocalCamera());
  ASSERT_EQ(0, published());
  // Bob announces a camera that is muted.
  zmtserver::RoomServer::Member bob;
  bob.userId = "bob";
  bob.userName = "Bob";
  room_pdu::Webcam cam;
  cam.set_id("cam1");
  cam.set_name("Muted");
  cam.set_status(room_pdu::muted);
  cam.set_type(room_pdu::Video);
  bob.webcams.push_back(cam);
  h.server.addScriptedMember("r1", bob);
  ASSERT_TRUE(waitUntil([&] { return cameras()->getCamera("bob_cam1").isValid(); }));
  EXPECT_EQ(ds_muted, cameras()->getCamera("bob_cam1").status);
  // The entry put in front shows that the query appends and does not clear the list.
  std::vector<Camera> list{Camera("first", "kept in front")};
  ASSERT_EQ(0, video()->getPublishedCameras(list));
  ASSERT_EQ(0, video()->getPublishedCameras(list));
  std::vector<std::string> ids;
  for (const Camera& c : list) ids.push_back(c.id);
  // Two queries add the same two cameras twice, so the list grows from 1 to 5 entries. Duplicates
  // are not removed, and a caller who wants a fresh list must clear it first. The muted camera
  // counts as published.
  EXPECT_EQ((std::vector<std::string>{"first", id, "bob_cam1", id, "bob_cam1"}), ids);
  std::vector<Camera> subscribed{Camera("first", "kept")};
  ASSERT_EQ(0, video()->getSubscribedCameras(subscribed));
  // Nothing has been subscribed to, so only the entry put in beforehand remains.
  EXPECT_EQ(1u, subscribed.size());
  EXPECT_TRUE(video()->isCameraPublished(id));
  EXPECT_FALSE(video()->isCameraPublished(""));
  EXPECT_FALSE(video()->isCameraSubscribed(id));
  EXPECT_EQ(1011, video()->subscribe(id));  // the own camera
  EXPECT_EQ(1011, video()->subscribe("bob_cam9"));
  EXPECT_EQ(1008, video()->subscribe(""));
}

TEST_F(OwnCamera, AnInjectedCapturerIsAnnouncedOnceAsAnOwnCamera) {
  const int conn = h.connOf(a);
  ASSERT_TRUE(h.server.waitForPacket(conn, room_pdu::ADD_WEBCAM_MSG));  // the red camera, at the join
  // Taken after the red camera's packet has arrived, so the counts waited for below start from a
  // settled number.
  const size_t announced = h.server.packetsOfType(conn, room_pdu::ADD_WEBCAM_MSG).size();
  // The capturers are released through Destroy and not by a plain delete. The test owns them
  // throughout and lends the bare pointers to the video module.
  struct Deleter {
    void operator()(rtcimp::FakeVideoCapturer* c) const { rtcimp::FakeVideoCapturer::Destroy(c); }
  };
  std::unique_ptr<rtcimp::FakeVideoCapturer, Deleter> raw(rtcimp::FakeVideoCapturer::Create(nullptr, false));
  std::unique_ptr<rtcimp::FakeVideoCapturer, Deleter> h264(
      rtcimp::FakeVideoCapturer::Create(nullptr, rtcimp::FOURCC_H264, false));
  FrameStats render;

  Camera injected("cam1", "Injected");
  ASSERT_EQ(0, video()->previewLocalCamera(injected, raw.get(), &render));
  // The call writes the full id back into the caller's camera, so "cam1" becomes "alice_cam1".
  // Later calls can use the camera as it stands.
  EXPECT_EQ("alice_cam1", injected.id);
  // The packet reaches the server some time after the call returns, hence the wait for one more
  // than before.
  ASSERT_TRUE(h.server.waitForPacket(conn, room_pdu::ADD_WEBCAM_MSG, static_cast<int>(announced) + 1));
  room_pdu::AddWebcamMsg add;
  ASSERT_TRUE(add.ParseFromString(h.server.packetsOfType(conn, room_pdu::ADD_WEBCAM_MSG).back().body()));
  EXPECT_EQ("alice_cam1", add.webcam().id());
  EXPECT_TRUE(cameras()->getCamera("alice_cam1").isValid());
  // The same id again: no second announcement; the own form stays.
  Camera again("alice_cam1", "Injected");
  EXPECT_EQ(0, video()->previewLocalCamera(again, raw.get(), &render));
  EXPECT_EQ("alice_cam1", again.id);

  // Bad input changes nothing.
  Camera braced("{cam}", "Braced");
  Camera empty;
  EXPECT_EQ(1008, video()->previewLocalCamera(braced, raw.get(), &render));
  EXPECT_EQ("{cam}", braced.id);
  EXPECT_EQ(1008, video()->previewLocalCamera(empty, raw.get(), &render));
  EXPECT_EQ(1008, video()->previewLocalCamera(injected, nullptr, &render));
  EXPECT_EQ(1008, video()->publishLocalCamera(braced, h264.get()));
  EXPECT_EQ(1008, video()->publishLocalCamera(injected, nullptr));

  // An H.264 capturer without options publishes one high stream in H.264.
  Camera encoded("cam2", "Encoded");
  ASSERT_EQ(0, video()->publishLocalCamera(encoded, h264.get()));
  EXPECT_EQ("alice_cam2", encoded.id);
  EXPECT_EQ(0, published());
  // The chosen options are written back into the caller's camera, which is where they can be read.
  EXPECT_TRUE(encoded.publishOptions.hasMainStream());
  EXPECT_FALSE(encoded.publishOptions.hasAssist1());
  EXPECT_EQ(zmt::vq_high, encoded.publishOptions.getStreamQuality(zmt::st_main));
  EXPECT_EQ(zmt::h264, encoded.publishOptions.getStreamCodec(zmt::st_main));
  // Options of its own are kept.
  Camera chosen("cam3", "Chosen");
  chosen.publishOptions.setStreamOptions(zmt::st_main, zmt::vq_low, zmt::vp8);
  // Remembered before the call, because the call may write to the camera's options.
  const uint32_t own = chosen.publishOptions.value();
  ASSERT_EQ(0, video()->publishLocalCamera(chosen, h264.get()));
  EXPECT_EQ(own, chosen.publishOptions.value());
  EXPECT_EQ(0, published());
  // One announcement per injected id: cam1, cam2 and cam3.
  EXPECT_TRUE(h.server.waitForPacket(conn, room_pdu::ADD_WEBCAM_MSG, static_cast<int>(announced) + 3));
  std::vector<std::string> ids;
  for (const auto& p : h.server.packetsOfType(conn, room_pdu::ADD_WEBCAM_MSG)) {
    room_pdu::AddWebcamMsg m;
    m.ParseFromString(p.body());
    ids.push_back(m.webcam().id());
  }
  // The red camera comes first, then each injected id once in the order of first use. The second
  // preview of cam1 and the refused calls would show up here as extra entries.
  EXPECT_EQ((std::vector<std::string>{id, "alice_cam1", "alice_cam2", "alice_cam3"}), ids);
  // The capturers outlive their publications: the media session does not let
  // go of an H.264 capturer destroyed while it is published.
  EXPECT_EQ(0, a.room->leave(0));
}

TEST(OwnCameraSession, BitrateAndCaptureFormatOfAKnownCameraReachTheSession) {
  mediatest::DeviceEnv env(kRedCamera);
  RoomHarness h;
  auto& a = h.addClient("r1", "alice");
  // The hooks let the test choose by name what a session operation answers. They are installed
  // before the join, so that the session of this room is the scripted one.
  auto hooks = rtcimp::StreamSessionTestHooks::Create();
  imp(a.room)->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
  // The scripted session has no media connection to wait for.
  ASSERT_EQ(0, h.startJoin(a));
  ASSERT_EQ(0, a.listener.waitCall(1, "onJoinResult").result);
  // Bob's camera is known, so it passes the module's checks; the session
  // answers for a stream it does not send.
  zmtserver::RoomServer::Member bob;
  bob.userId = "bob";
  room_pdu::Webcam cam;
  cam.set_id("cam0");
  cam.set_status(room_pdu::init);
  cam.set_type(room_pdu::Video);
  bob.webcams.push_back(cam);
  h.server.addScriptedMember("r1", bob);
  qorin::zmt::IMVideo* video = qorin::zmt::IMVideo::getVideo(a.room);
  ASSERT_TRUE(waitUntil([&] { return video->getCameraDevice()->getCamera("bob_cam0").isValid(); }));
  hooks->setResult("setBitrateRange", 1011);
  hooks->setResult("setCaptureCapability", 1011);
  // Both ids pass the module's checks, so the scripted 1011 comes back unchanged for Bob's camera
  // as for the own one. The module adds no check here on whose camera it is.
  for (const char* id : {"bob_cam0", "alice_cam0"}) {
    EXPECT_EQ(1011, video->setVideoBitrate(id, 1000, 2000)) << id;
    EXPECT_EQ(1011, video->updateCaptureCapability(id, CameraCapability(640, 480, 15))) << id;
  }
  // Drops the scripted answers. The 0 that follows for the same camera shows that the 1011 above
  // came from the script and not from the look-up.
  hooks->reset();
  EXPECT_EQ(0, video->setVideoBitrate("alice_cam0", 1000, 2000));
  // Refused before the session: no script reaches these.
  hooks->setResult("setBitrateRange", 0);
  // The script would answer 0 now, so the 1011 for an unknown camera and the 1008 for a negative
  // minimum must come from the module itself.
  EXPECT_EQ(1011, video->setVideoBitrate("carol_cam0", 1000, 2000));
  EXPECT_EQ(1008, video->setVideoBitrate("bob_cam0", -1, 2000));
}

// Fixture for front/back mode, in which one local camera is published at a time. It uses a client
// of its own in room r2, made after the option is switched on, since setting the option later
// would not reach a module already made.
class FrontBack : public VideoTest {
 protected:
  // The order gives the ids: the front camera is listed first as alice_cam0, the back one as
  // alice_cam1.
  FrontBack() : VideoTest("camera:Front:front,color=#FF0000;camera:Back:back,color=#00FF00") {}
  void SetUp() override {
    // Read by the video module when the room makes it.
    const bool on = true;
    ASSERT_EQ(0, h.engine->setOption(zmt::eo_camera_frontback, static_cast<const void*>(&on)));
    RoomHarness::Client& fresh = h.addClient("r2", "alice");
    b = &fresh;
    // Set before the join so that no callback of this room is missed.
    qorin::zmt::IMVideo::getVideo(b->room)->setListener(&bVideo);
    ASSERT_EQ(0, h.join(*b));
    // Stops the test here if the option did not take effect, since the tests below would otherwise
    // fail for reasons hard to trace.
    ASSERT_TRUE(videoOf(*b)->IsFrontBack());
  }
  qorin::zmt::IMVideo* bv() { return qorin::zmt::IMVideo::getVideo(b->room); }
  // The n-th publish or unpublish result.
  int published(size_t n) { return bVideo.waitCall(n, "onPublishLocalResult").result; }
  // The number counts from the start of the test, not from the last call, so a test that adds a
  // publication must renumber the waits after it.
  int unpublished(size_t n) { return bVideo.waitCall(n, "onUnpublishLocalResult").result; }

  RoomHarness::Client* b = nullptr;
  VideoListener bVideo;
};

TEST_F(FrontBack, OneCameraAtATimeAndTheDefaultUnpublishedOnce) {
  ASSERT_EQ("alice_cam0", bv()->getCameraDevice()->getDefaultCamera().id);
  ASSERT_EQ(0, bv()->publishLocalCamera());
  ASSERT_EQ(0, published(1));
  // Another camera: the default goes first and the new one becomes the default.
  Camera back = bv()->getCameraDevice()->getLocalCamera(zmt::ct_back);
  // One call leads to two results: the unpublish of alice_cam0 and the publish of alice_cam1. Both
  // are waited for before the ids and the default camera are read.
  ASSERT_EQ(0, bv()->publishLocalCamera(back));
  EXPECT_EQ(0, unpublished(1));
  EXPECT_EQ(0, published(2));
  EXPECT_EQ("alice_cam0", bVideo.calls("onUnpublishLocalResult")[0].id);
  EXPECT_EQ("alice_cam1", bVideo.calls("onPublishLocalResult")[1].id);
  EXPECT_EQ("alice_cam1", bv()->getCameraDevice()->getDefaultCamera().id);
  EXPECT_EQ(zmt::ct_back, bv()->getCurrentCameraType());
  // Unpublishing the default by its id asks the session once.
  ASSERT_EQ(0, bv()->unpublishLocalCamera("alice_cam1"));
  EXPECT_EQ(0, unpublished(2));
  ASSERT_EQ(0, bv()->publishLocalCamera());  // a marker: its report follows any second unpublish
  EXPECT_EQ(0, published(3));
  // Lets callbacks already queued on the main thread run, so the counts below include a late one.
  ASSERT_TRUE(zmttest::drainMainThread());
  // One unpublish comes from the change of camera and one from the call by id. A third would mean
  // that the default camera was taken down twice, once by id and once as the default.
  EXPECT_EQ(2u, bVideo.count("onUnpublishLocalResult"));
  EXPECT_EQ(3u, bVideo.count("onPublishLocalResult"));
}

TEST_F(FrontBack, ASwitchByTypeMakesTheTargetTheDefaultEvenWhenRefused) {
  ASSERT_EQ("alice_cam0", bv()->getCameraDevice()->getDefaultCamera().id);
  // Neither published nor in preview: the session refuses the switch.
  EXPECT_EQ(1015, bv()->switchToLocalCamera(zmt::ct_back));
  // The default moves to the target before the session answers and is not moved back on refusal. A
  // caller who gets 1015 must expect later calls without an id to use the new camera.
  EXPECT_EQ("alice_cam1", bv()->getCameraDevice()->getDefaultCamera().id);
  // The refused switch changes the default only: the target is still ready and has not become
  // published.
  EXPECT_EQ(qorin::zmt::ds_ready, bv()->getCameraDevice()->getCamera("alice_cam1").status);
}

}  // namespace
}  // namespace videotest
