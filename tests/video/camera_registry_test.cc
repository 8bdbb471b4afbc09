// The camera registry of a joined room: this machine's cameras with their
// plug events and the default camera, the other participants' cameras as
// announced, and the store of removed cameras.
#include "videotest.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"

namespace videotest {
namespace {

using qorin::zmt::CameraCapability;
using qorin::zmt::ds_muted;
using qorin::zmt::ds_none;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
namespace zmt = qorin::zmt;

std::vector<std::string> ids(const std::vector<Camera>& cameras) {
  std::vector<std::string> out;
  for (const Camera& c : cameras) out.push_back(c.id);
  return out;
}

// Two front cameras and a back one on this machine.
class Registry : public VideoTest {
 protected:
  Registry()
      : VideoTest("camera:F1:front,color=#FF0000;camera:F2:front,color=#00FF00;camera:B:back,color=#0000FF,"
                  "caps=640x480@30|320x240@15") {}
  rtcimp::CameraDeviceImp* registry() { return camerasOf(a); }
};

TEST_F(Registry, TheLocalCamerasAndTheDefaultOne) {
  std::vector<Camera> locals{Camera("kept", "in front")};
  ASSERT_EQ(0, cameras()->getLocalCameras(locals));
  EXPECT_EQ((std::vector<std::string>{"kept", "alice_cam0", "alice_cam1", "alice_cam2"}), ids(locals));
  // The first listed is the default; by type the first of that type.
  EXPECT_EQ("alice_cam0", cameras()->getDefaultCamera().id);
  EXPECT_EQ("alice_cam0", cameras()->getLocalCamera(zmt::ct_front).id);
  EXPECT_EQ(zmt::ct_back, cameras()->getCameraType("alice_cam2"));
  EXPECT_EQ(zmt::ct_unknown, cameras()->getCameraType(""));
  EXPECT_EQ(zmt::ct_unknown, cameras()->getCameraType("alice_cam9"));
  EXPECT_EQ(3, registry()->GetRemoteCameraCount("alice"));

  struct Case {
    const char* name;
    std::function<int()> action;
    int expected;
    std::string defaultAfter;
  };
  const Case cases[] = {
      {"by id", [&] { return cameras()->setDefaultCamera(std::string("alice_cam2")); }, 0, "alice_cam2"},
      {"by type: the first of it", [&] { return cameras()->setDefaultCamera(zmt::ct_front); }, 0, "alice_cam0"},
      {"type unknown", [&] { return cameras()->setDefaultCamera(zmt::ct_unknown); }, 1008, "alice_cam0"},
      {"empty id", [&] { return cameras()->setDefaultCamera(std::string()); }, 1008, "alice_cam0"},
      {"unknown id", [&] { return cameras()->setDefaultCamera(std::string("alice_cam9")); }, 1011, "alice_cam0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.action()) << c.name;
    EXPECT_EQ(c.defaultAfter, cameras()->getDefaultCamera().id) << c.name;
  }

  // Capabilities of a local camera are the device manager's; a remote one has none.
  EXPECT_EQ(rtcimp::GetDeviceManagerProxy()->getCameraCapability("alice_cam2"),
            cameras()->getCameraCapability("alice_cam2"));
  EXPECT_EQ(2u, cameras()->getCameraCapability("alice_cam2").size());
  EXPECT_TRUE(cameras()->getCameraCapability("").empty());
  EXPECT_TRUE(cameras()->getCameraCapability("alice_cam9").empty());
  EXPECT_EQ(1008, registry()->setCaptureCapability("alice_cam0", CameraCapability(1920, 1080, 30)));
  EXPECT_EQ(1004, registry()->setCaptureCapability("alice_cam0", CameraCapability(640, 480, 15)));
  // Publishing by a type no camera has, with more than one camera: refused.
  EXPECT_EQ(1011, video()->publishLocalCamera(zmt::ct_unknown));
}

TEST_F(Registry, AnnouncedCamerasMergeAndRemovedOnesAreKept) {
  rtcimp::CameraDeviceImp* r = registry();
  Camera first("cam1", "First", zmt::ct_front);
  first.status = ds_ready;
  first.level = 1;
  ASSERT_EQ(0, r->AddUserCamera("bob", first));
  EXPECT_EQ("bob_cam1", first.id);  // completed in the caller's record too
  Camera full("bob_x", "Full");
  ASSERT_EQ(0, r->AddUserCamera("bob", full));
  EXPECT_EQ("bob_x", full.id);
  Camera empty;
  EXPECT_EQ(1008, r->AddUserCamera("bob", empty));
  Camera nameless("cam2", "");
  EXPECT_EQ(0, r->AddUserCamera("bob", nameless));

  // Merging: name, description and level taken; status only over none, type only over unknown.
  Camera again("cam1", "Again", zmt::ct_back);
  again.status = ds_published;
  again.level = 4;
  again.description = "new";
  ASSERT_EQ(0, r->AddUserCamera("bob", again));
  const Camera merged = cameras()->getCamera("bob_cam1");
  EXPECT_EQ("Again", merged.name);
  EXPECT_EQ(4, merged.level);
  EXPECT_EQ("new", merged.description);
  EXPECT_EQ(ds_ready, merged.status);
  EXPECT_EQ(zmt::ct_front, merged.type);

  std::vector<Camera> list{Camera("kept", "")};
  ASSERT_EQ(0, cameras()->getRemoteCameras("bob", list));
  EXPECT_EQ((std::vector<std::string>{"kept", "bob_cam1", "bob_x", "bob_cam2"}), ids(list));
  std::vector<Camera> none{Camera("kept", "")};
  EXPECT_EQ(1011, cameras()->getRemoteCameras("zed", none));
  EXPECT_EQ(1u, none.size());
  std::vector<Camera> own;
  ASSERT_EQ(0, cameras()->getRemoteCameras("alice", own));
  EXPECT_EQ(3u, own.size());
  // A remote camera never becomes the default.
  EXPECT_EQ(1011, cameras()->setDefaultCamera(std::string("bob_cam1")));
  EXPECT_EQ(3, r->GetRemoteCameraCount("bob"));
  EXPECT_EQ(0, r->GetRemoteCameraCount(""));
  EXPECT_EQ(0, r->GetRemoteCameraCount("zed"));

  // One camera removed: stored with status none; a user gone: stored as they were.
  r->UpdateRemoteCameraStatus("bob", "bob_x", ds_muted, false);
  ASSERT_EQ(0, r->DeleteUserCamera("bob", "bob_cam1"));
  EXPECT_EQ(1011, r->DeleteUserCamera("bob", "bob_cam1"));
  EXPECT_FALSE(cameras()->getCamera("bob_cam1").isValid());
  EXPECT_EQ(ds_none, r->GetDeletedCamera("bob_cam1").status);
  EXPECT_EQ("Again", r->GetKnownCamera("bob_cam1").name);
  ASSERT_EQ(0, r->DeleteUserCamera("bob"));
  EXPECT_EQ(1011, r->DeleteUserCamera("bob"));
  EXPECT_EQ(ds_muted, r->GetDeletedCamera("bob_x").status);
  EXPECT_EQ(1011, cameras()->getRemoteCameras("bob", list));
  // Announced again, it leaves the store.
  Camera back("cam1", "Back");
  ASSERT_EQ(0, r->AddUserCamera("bob", back));
  EXPECT_FALSE(r->GetDeletedCamera("bob_cam1").isValid());

  // A status for a user without a list makes an empty list without the flag.
  r->UpdateRemoteCameraStatus("zed", "zed_cam0", ds_published, false);
  std::vector<Camera> zed;
  EXPECT_EQ(0, cameras()->getRemoteCameras("zed", zed));
  EXPECT_TRUE(zed.empty());
  r->UpdateRemoteCameraStatus("zed", "zed_cam0", ds_published, true);
  EXPECT_EQ("zed_cam0", cameras()->getCamera("zed_cam0").name);
  EXPECT_EQ(ds_published, cameras()->getCamera("zed_cam0").status);
  // Ids without an owner are found nowhere.
  EXPECT_FALSE(cameras()->getCamera("cam0").isValid());
  EXPECT_FALSE(cameras()->getCamera("_cam0").isValid());
}

// Another participant cannot grow the registry without bound: a user's list
// takes a fixed number of cameras by any road, and the store of removed
// cameras keeps the newest records only.
TEST_F(Registry, AnnouncementsCannotGrowTheRegistryWithoutBound) {
  rtcimp::CameraDeviceImp* r = registry();
  const size_t max = rtcimp::CameraDeviceImp::kMaxUserCameras;
  for (size_t i = 0; i < max; ++i) {
    Camera c("cam" + std::to_string(i), "c");
    ASSERT_EQ(0, r->AddUserCamera("bob", c)) << i;
  }
  struct Case {
    const char* road;
    std::function<int()> add;
  };
  const Case cases[] = {
      {"announced", [&] { Camera c("camX", "x"); return r->AddUserCamera("bob", c); }},
      {"by a status", [&] { return r->UpdateRemoteCameraStatus("bob", "bob_camY", ds_published, true); }},
      {"by publish options",
       [&] { return r->UpdateRemoteCameraPublishQuality("bob", "bob_camZ", zmt::PublishVideoOptions(), true); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(1001, c.add()) << c.road;
    EXPECT_EQ(static_cast<int>(max), r->GetRemoteCameraCount("bob")) << c.road;
  }
  // A known camera is still merged, and a freed place taken again.
  Camera known("cam0", "renamed");
  EXPECT_EQ(0, r->AddUserCamera("bob", known));
  EXPECT_EQ("renamed", cameras()->getCamera("bob_cam0").name);
  ASSERT_EQ(0, r->DeleteUserCamera("bob", "bob_cam0"));
  Camera next("camX", "x");
  EXPECT_EQ(0, r->AddUserCamera("bob", next));

  // Cameras added and removed over and over: the store keeps the newest.
  const size_t kept = rtcimp::CameraDeviceImp::kMaxDeletedCameras;
  for (size_t i = 0; i < kept + 50; ++i) {
    Camera c("churn" + std::to_string(i), "c");
    ASSERT_EQ(0, r->AddUserCamera("carol", c));
    ASSERT_EQ(0, r->DeleteUserCamera("carol", c.id));
  }
  EXPECT_FALSE(r->GetDeletedCamera("carol_churn0").isValid());
  EXPECT_FALSE(r->GetDeletedCamera("carol_churn49").isValid());
  EXPECT_TRUE(r->GetDeletedCamera("carol_churn50").isValid());
  EXPECT_TRUE(r->GetDeletedCamera("carol_churn" + std::to_string(kept + 49)).isValid());
  // The first removal of this test was pushed out too; a camera announced
  // again leaves the store without disturbing its order.
  EXPECT_FALSE(r->GetDeletedCamera("bob_cam0").isValid());
}

TEST_F(Registry, PlugEventsKeepTheDefaultAndReachTheListener) {
  // Plugged while a default exists: the default stays.
  const std::string extra = rtcimp::VirtualDeviceHooks::plug("camera:Extra:color=#FFFFFF");
  ASSERT_FALSE(extra.empty());
  EXPECT_EQ("alice_" + extra, aCameras.waitCall(1, "onCameraPlugin").id);
  EXPECT_EQ("alice_cam0", cameras()->getDefaultCamera().id);
  // Unplugging the default: the first remaining one takes over.
  ASSERT_TRUE(rtcimp::VirtualDeviceHooks::unplug("cam0"));
  EXPECT_EQ("alice_cam0", aCameras.waitCall(1, "onCameraPlugout").id);
  EXPECT_EQ("alice_cam1", cameras()->getDefaultCamera().id);
  EXPECT_EQ(ds_none, registry()->GetDeletedCamera("alice_cam0").status);
  // Unplugging all of them empties the default.
  for (const std::string& own : {std::string("cam1"), std::string("cam2"), extra})
    ASSERT_TRUE(rtcimp::VirtualDeviceHooks::unplug(own));
  aCameras.waitCall(4, "onCameraPlugout");
  EXPECT_FALSE(cameras()->getDefaultCamera().isValid());
  EXPECT_EQ(0, registry()->GetLocalCameraCount());
  // Plugged into a machine without cameras: the new default.
  const std::string fresh = rtcimp::VirtualDeviceHooks::plug("camera:Fresh:color=#00FFFF");
  aCameras.waitCall(2, "onCameraPlugin");
  EXPECT_EQ("alice_" + fresh, cameras()->getDefaultCamera().id);
}

TEST_F(Registry, ALeaveForgetsTheCamerasAndKeepsTheListener) {
  ASSERT_EQ(0, a.room->leave(0));
  std::vector<Camera> locals;
  EXPECT_EQ(1005, cameras()->getLocalCameras(locals));
  EXPECT_FALSE(cameras()->getDefaultCamera().isValid());
  EXPECT_FALSE(cameras()->getLocalCamera(zmt::ct_front).isValid());
  // Plug events while out of the room are nobody's.
  const std::string outside = rtcimp::VirtualDeviceHooks::plug("camera:Outside:color=#FFFFFF");
  ASSERT_FALSE(outside.empty());
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, aCameras.count("onCameraPlugin"));

  // Joined again: the cameras are listed afresh and the listener still hears.
  ASSERT_EQ(0, h.join(a));
  ASSERT_EQ(0, cameras()->getLocalCameras(locals));
  EXPECT_EQ(4u, locals.size());
  EXPECT_EQ("alice_cam0", cameras()->getDefaultCamera().id);
  ASSERT_TRUE(rtcimp::VirtualDeviceHooks::unplug(outside));
  EXPECT_EQ("alice_" + outside, aCameras.waitCall(1, "onCameraPlugout").id);
  EXPECT_EQ("alice_" + outside, aVideo.waitCall(1, "onCameraStatusNotify").id);
}

}  // namespace
}  // namespace videotest
