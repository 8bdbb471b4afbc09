// How the video module's reports reach the application: posted to the signal
// thread with copies made when posted, only to the listener they were meant
// for, from any thread, and never after the module was unbound. And the
// module under concurrent use: publishing while cameras come and go, renders
// destroyed while pictures flow.
#include <atomic>
#include <memory>
#include <thread>

#include "framestats.h"
#include "videotest.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/rtthread.h"

namespace videotest {
namespace {

using qorin::zmt::ds_published;
using rtcimp::PublishVideoOptions;
using rtcbase::RtThread;

class Posting : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    zmtserver::RoomServer::Member bob;
    bob.userId = "bob";
    bob.userName = "Bob";
    bobNode = h.server.addScriptedMember("r1", bob);
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("bob"); }));
    ASSERT_TRUE(zmttest::drainMainThread());
    aVideo.clear();
  }
  // A report as the media session gives it, from the calling thread.
  void subscribeReport(int result) { videoOf(a)->onSubscriptionVideoResult(result, bobNode, "cam1"); }

  int bobNode = 0;
};

TEST_F(Posting, AReportReachesOnlyTheListenerItWasPostedFor) {
  VideoListener other;
  struct Case {
    const char* name;
    std::function<void()> between;  // after the post, before the signal thread runs it
    size_t first;
    size_t second;
  };
  const Case cases[] = {
      {"delivered", [] {}, 1, 0},
      {"listener replaced", [&] { video()->setListener(&other); }, 0, 0},
      {"listener cleared", [&] { video()->setListener(nullptr); }, 0, 0},
      {"set again to the same", [&] { video()->setListener(&aVideo); }, 1, 0},
  };
  for (const Case& c : cases) {
    video()->setListener(&aVideo);
    aVideo.clear();
    other.clear();
    subscribeReport(1);
    c.between();
    ASSERT_TRUE(zmttest::drainMainThread());
    EXPECT_EQ(c.first, aVideo.total()) << c.name;
    EXPECT_EQ(c.second, other.total()) << c.name;
  }
  // Without a listener a report is dropped, not kept for a later one.
  video()->setListener(nullptr);
  subscribeReport(1);
  video()->setListener(&aVideo);
  aVideo.clear();
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, aVideo.total());
  subscribeReport(2);
  EXPECT_EQ("bob_cam1", aVideo.waitCall(1, "onSubscribeResult").id);
}

TEST_F(Posting, ThePostedCameraIsTheRecordAtPosting) {
  PublishVideoOptions options;
  options.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_normal, qorin::zmt::h264);
  // On the work thread, where the module handles such reports.
  RtThread::sdkThread()->Send([&] {
    videoOf(a)->onRemotePublishVideo(bobNode, "cam7", options);
    return 0;
  });
  // The registry changes before the signal thread delivers the report.
  ASSERT_TRUE(camerasOf(a)->EditCamera("bob_cam7", [](Camera& c) {
    c.name = "Changed";
    c.status = qorin::zmt::ds_ready;
  }));
  const VideoCall call = aVideo.waitCall(1, "onPublishCameraNotify");
  EXPECT_EQ("bob_cam7", call.camera.name);
  EXPECT_EQ(ds_published, call.camera.status);
  EXPECT_EQ(options.value(), call.camera.publishOptions.value());
  EXPECT_EQ("Changed", cameras()->getCamera("bob_cam7").name);
}

TEST_F(Posting, ReportsFromTwoThreadsArriveOnTheSignalThread) {
  RtThread::sdkThread()->Send([&] {
    subscribeReport(1);
    return 0;
  });
  std::thread other([&] { subscribeReport(2); });
  other.join();
  aVideo.waitCall(2, "onSubscribeResult");
  std::vector<int> results;
  for (const VideoCall& c : aVideo.calls("onSubscribeResult")) {
    results.push_back(c.result);
    EXPECT_EQ(std::this_thread::get_id(), c.thread);
  }
  EXPECT_EQ((std::vector<int>{1, 2}), results);
}

// A leave drops the notices still queued, and the unbound module posts none;
// the outcome of a call is no notice: one made before the leave arrives
// after it, and so does one made once the module is unbound (a call queued
// behind the leave failing in its turn), each once.
TEST_F(Posting, NoNoticePostedBeforeALeaveRunsAfterItAndEveryOutcomeDoes) {
  subscribeReport(1);
  videoOf(a)->onRemotePublishVideo(bobNode, "cam7", PublishVideoOptions());
  ASSERT_EQ(0, a.room->leave(0));
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, aVideo.total());
  // Unbound, the module posts no notice; an outcome it still does.
  videoOf(a)->onRemotePublishVideo(bobNode, "cam8", PublishVideoOptions());
  subscribeReport(2);
  ASSERT_TRUE(zmttest::drainMainThread());
  std::vector<int> results;
  for (const VideoCall& c : aVideo.calls("onSubscribeResult")) results.push_back(c.result);
  EXPECT_EQ((std::vector<int>{1, 2}), results);
  EXPECT_EQ(2u, aVideo.total());
}

// Publishing and unpublishing on one thread while bob's cameras are announced
// and removed on the work thread, a local camera is plugged in and out on the
// device manager's thread, and a third thread reads the registry.
TEST_F(Posting, PublishingWhileCamerasComeAndGo) {
  std::atomic<bool> stop{false};
  const std::string id = "alice_cam0";
  // One request at a time: the media session's own ordering is not under test.
  std::atomic<int> rounds{0};
  std::thread publisher([&] {
    for (int i = 0; i < 20; ++i) {
      if (video()->publishLocalCamera() != 0) break;
      if (!waitUntil([&] { return video()->isCameraPublished(id); })) break;
      if (video()->unpublishLocalCamera(id) != 0) break;
      if (!waitUntil([&] { return !video()->isCameraPublished(id); })) break;
      ++rounds;
    }
  });
  std::thread reader([&] {
    while (!stop) {
      std::vector<Camera> list;
      video()->getPublishedCameras(list);
      cameras()->getCamera(id);
      cameras()->getDefaultCamera();
      std::vector<Camera> bobs;
      cameras()->getRemoteCameras("bob", bobs);
    }
  });
  const int conn = h.connOf(a);
  for (int i = 0; i < 60; ++i) {
    room_pdu::AddWebcamMsg add;
    add.set_node_id(bobNode);
    room_pdu::Webcam* w = add.mutable_webcam();
    w->set_id("cam" + std::to_string(i % 3));
    w->set_status(room_pdu::init);
    w->set_type(room_pdu::Video);
    h.server.sendPacket(conn, room_pdu::ADD_WEBCAM_MSG, add.SerializeAsString(), bobNode, 0);
    room_pdu::RemoveWebcamMsg remove;
    remove.set_node_id(bobNode);
    remove.set_resource_id("cam" + std::to_string((i + 1) % 3));
    h.server.sendPacket(conn, room_pdu::REMOVE_WEBCAM_MSG, remove.SerializeAsString(), bobNode, 0);
    if (i % 20 == 0) {
      const std::string own = rtcimp::VirtualDeviceHooks::plug("camera:Extra:color=#FFFFFF");
      rtcimp::VirtualDeviceHooks::unplug(own);
    }
  }
  // The reports reach the listener meanwhile.
  EXPECT_TRUE(waitUntil([&] { return rounds == 20; }, 20000));
  publisher.join();
  stop = true;
  reader.join();
  aVideo.waitCall(20, "onUnpublishLocalResult");
  EXPECT_EQ(20u, aVideo.count("onPublishLocalResult"));
  for (const VideoCall& c : aVideo.calls()) EXPECT_TRUE(c.result == 0) << c.method << " " << c.result;
  // The own camera is still there and the room still works with it.
  EXPECT_TRUE(cameras()->getCamera(id).isValid());
  EXPECT_FALSE(video()->isCameraPublished(id));
  aVideo.clear();
  ASSERT_EQ(0, video()->publishLocalCamera());
  EXPECT_EQ(0, aVideo.waitCall(1, "onPublishLocalResult").result);
  EXPECT_TRUE(video()->isCameraPublished(id));
}

TEST_F(Posting, RendersDestroyedWhilePicturesFlow) {
  const std::string id = "alice_cam0";
  FrameStats kept;
  ASSERT_EQ(0, video()->previewLocalCamera(id, &kept));
  std::atomic<bool> stop{false};
  // The clock moves on another thread: the camera draws on its own.
  std::thread clock([&] {
    while (!stop) {
      h.clock()->advanceMs(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 10; ++round) {
    auto doomed = std::make_unique<FrameStats>();
    ASSERT_EQ(0, video()->attachRender(id, doomed.get()));
    ASSERT_TRUE(waitUntil([&] { return doomed->frames() >= 2; }));
    doomed.reset();  // while attached
  }
  const int before = kept.frames();
  EXPECT_TRUE(waitUntil([&] { return kept.frames() >= before + 3; }));
  stop = true;
  clock.join();
  EXPECT_EQ(0, video()->detachRender(id));
}

}  // namespace
}  // namespace videotest
