// Two real clients in one room: alice in this process with a red camera on the
// manual clock, bob in a process of his own with a blue one. What one
// publishes the other sees announced, subscribes to and shows, picture by
// picture; plugging and unplugging cameras reaches the room.
#include <algorithm>

#include "framestats.h"
#include "videotest.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"

namespace videotest {
namespace {

using mediatest::Near;
using qorin::zmt::ds_none;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using qorin::zmt::UserStatus;

constexpr uint32_t kCameraBits = UserStatus::kHasCamera | UserStatus::kCameraOn;

uint32_t statusWord(Peer& peer, const std::string& user) {
  const std::string line = peer.ask("status " + user, "status " + user);
  return line.empty() ? 0xFFFFFFFFu : static_cast<uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16));
}

std::map<std::string, std::string> stats(Peer& peer, const std::string& user, const std::string& which = "") {
  return fields(peer.ask("stats " + user + (which.empty() ? "" : " " + which), "stats " + user));
}

int number(const std::map<std::string, std::string>& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? -1 : std::atoi(it->second.c_str());
}

mediatest::Rgb corner(const std::map<std::string, std::string>& f) {
  mediatest::Rgb c;
  auto it = f.find("corner");
  if (it != f.end()) std::sscanf(it->second.c_str(), "%d,%d,%d", &c.r, &c.g, &c.b);
  return c;
}

bool contains(const std::string& line, const std::string& id) {
  std::istringstream is(line);
  std::string w;
  while (is >> w)
    if (w == id) return true;
  return false;
}

class TwoClients : public VideoTest {
 protected:
  TwoClients() : VideoTest(kRedCamera) {}

  void SetUp() override {
    VideoTest::SetUp();
    ASSERT_TRUE(bob.join(h, "bob", kBlueCamera));
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("bob"); }));
    // Bob's camera is announced to alice; what the joins caused has arrived.
    aVideo.waitCall(1, "onCameraStatusNotify");
    ASSERT_TRUE(zmttest::drainMainThread());
    aVideo.clear();
  }

  // Moves alice's clock on until bob's first counting render has shown n pictures.
  bool bobShows(int n, const std::string& which = "") {
    for (int round = 0; round < 200; ++round) {
      if (number(stats(bob, "alice", which), "frames") >= n) return true;
      for (int i = 0; i < 5; ++i) {
        h.clock()->advanceMs(20);
        waitUntil([] { return false; }, 2);
      }
    }
    return false;
  }

  Peer bob;
  const std::string id = "alice_cam0";
};

TEST_F(TwoClients, APublishedCameraIsAnnouncedSubscribedAndShownPictureByPicture) {
  // Alice previews into two renders: her own colour, and the camera stays ready.
  mediatest::TestRender view;
  FrameStats preview;
  ASSERT_EQ(0, video()->previewLocalCamera(id, view.get()));
  ASSERT_EQ(0, video()->attachRender(id, &preview));
  ASSERT_TRUE(runUntil([&] { return preview.frames() >= 3; }));
  mediatest::TempDir dir;
  const mediatest::Png own = mediatest::capture(view.get(), dir.file("own.png"));
  ASSERT_GT(own.width, 0);
  EXPECT_TRUE(Near(own.at(own.width / 8, own.height / 8), 255, 0, 0)) << mediatest::ToString(own.at(10, 10));
  EXPECT_EQ(ds_ready, cameras()->getCamera(id).status);
  EXPECT_TRUE(video()->isLocalCameraInPreview(id));

  // Publishing the default camera: the result, then the notices, in that order.
  ASSERT_EQ(0, video()->publishLocalCamera());
  ASSERT_EQ(0, aVideo.waitCall(1, "onPublishLocalResult").result);
  aVideo.waitCall(1, "onCameraStatusNotify");
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ((std::vector<std::string>{"onPublishLocalResult", "onPublishCameraNotify", "onCameraStatusNotify"}),
            aVideo.methods());
  EXPECT_EQ(id, aVideo.calls("onPublishLocalResult")[0].id);
  EXPECT_EQ(ds_published, aVideo.calls("onPublishCameraNotify")[0].camera.status);
  EXPECT_EQ(ds_published, aVideo.calls("onCameraStatusNotify")[0].status);

  // Bob learns of it in his form of the id, with alice's bits 29 and 28.
  ASSERT_TRUE(bob.waitForLine("video-publish " + id + " 2"));
  ASSERT_TRUE(bob.waitForLine("video-status 2 " + id));
  EXPECT_TRUE(waitUntil([&] { return (statusWord(bob, "alice") & kCameraBits) == kCameraBits; }));
  EXPECT_EQ("is-published " + id + " 1", bob.ask("is-published " + id, "is-published"));
  EXPECT_TRUE(contains(bob.ask("published", "published"), id));

  // Bob subscribes and shows it.
  ASSERT_EQ("watching alice " + id, bob.ask("watch alice", "watching alice"));
  ASSERT_TRUE(bob.waitForLine("subscribe-result 0 " + id));
  EXPECT_EQ("is-subscribed " + id + " 1", bob.ask("is-subscribed " + id, "is-subscribed"));
  EXPECT_TRUE(contains(bob.ask("subscribed", "subscribed"), id));
  ASSERT_TRUE(bobShows(5));
  auto first = stats(bob, "alice");
  EXPECT_EQ("1", first["sizedfirst"]);
  EXPECT_EQ("0", first["unsized"]);
  EXPECT_EQ("640x480", first["size"]);
  EXPECT_TRUE(Near(corner(first), 255, 0, 0)) << first["corner"];

  // About alice's rate: as many pictures as her camera drew meanwhile,
  // counted from a moment when bob has shown the last one she drew.
  auto caughtUp = [&] { return number(stats(bob, "alice"), "last") == preview.snapshot().lastNumber; };
  ASSERT_TRUE(waitUntil(caughtUp));
  const int drawnBefore = preview.frames();
  const int shownBefore = number(stats(bob, "alice"), "frames");
  ASSERT_TRUE(runUntil([&] { return preview.frames() >= drawnBefore + 30; }));  // 2 s at 15 per second
  ASSERT_TRUE(waitUntil(caughtUp));
  const int drawn = preview.frames() - drawnBefore;
  auto later = stats(bob, "alice");
  EXPECT_NEAR(drawn, number(later, "frames") - shownBefore, 1);
  EXPECT_GT(number(later, "last"), number(first, "last"));  // alice's frame numbers advance

  // The picture render shows alice's corner, not bob's.
  ASSERT_EQ("snap alice 0", bob.ask("snap alice " + dir.file("seen.png"), "snap alice"));
  mediatest::Png seen;
  ASSERT_TRUE(rtcbase::ReadPng(dir.file("seen.png"), &seen.width, &seen.height, &seen.rgb));
  EXPECT_TRUE(Near(seen.at(seen.width / 8, seen.height / 8), 255, 0, 0));
  EXPECT_FALSE(Near(seen.at(seen.width / 8, seen.height / 8), 0, 0, 255));

  // Detaching one render stops its pictures while the other goes on.
  ASSERT_EQ("dropped alice 0", bob.ask("drop alice", "dropped alice"));
  const int droppedAt = number(stats(bob, "alice", "2"), "frames");
  const int keptAt = number(stats(bob, "alice"), "frames");
  ASSERT_TRUE(bobShows(keptAt + 10));
  EXPECT_EQ(droppedAt, number(stats(bob, "alice", "2"), "frames"));
  // Detaching by the camera's id stops them all.
  ASSERT_EQ("unwatched alice 0", bob.ask("unwatch alice", "unwatched alice"));
  const int stoppedAt = number(stats(bob, "alice"), "frames");
  const int drawnAt = preview.frames();
  ASSERT_TRUE(runUntil([&] { return preview.frames() >= drawnAt + 15; }));
  ASSERT_TRUE(bob.sync());
  EXPECT_EQ(stoppedAt, number(stats(bob, "alice"), "frames"));

  // Alice unpublishes: bob gets the notice with publish options 0, ready, bit 28 cleared.
  aVideo.clear();
  ASSERT_EQ(0, video()->unpublishLocalCamera());
  EXPECT_EQ(0, aVideo.waitCall(1, "onUnpublishLocalResult").result);
  EXPECT_TRUE(bob.waitForLine("video-unpublish " + id + " 1 00000000"));
  EXPECT_TRUE(bob.waitForLine("video-status 1 " + id));
  EXPECT_TRUE(waitUntil([&] { return (statusWord(bob, "alice") & kCameraBits) == UserStatus::kHasCamera; }));
  EXPECT_EQ(ds_ready, cameras()->getCamera(id).status);
}

class PlugClients : public VideoTest {
 protected:
  PlugClients() : VideoTest("") {}  // alice starts without cameras

  void SetUp() override {
    VideoTest::SetUp();
    ASSERT_TRUE(bob.join(h, "bob", kBlueCamera));
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("bob"); }));
    ASSERT_TRUE(bob.sync());
  }

  Peer bob;
};

TEST_F(PlugClients, APluggedCameraIsAnnouncedAndAnUnpluggedPublishedOneWithdrawn) {
  const int conn = h.connOf(a);
  std::vector<Camera> locals;
  ASSERT_EQ(0, cameras()->getLocalCameras(locals));
  EXPECT_TRUE(locals.empty());
  EXPECT_TRUE(h.server.packetsOfType(conn, room_pdu::ADD_WEBCAM_MSG).empty());
  EXPECT_FALSE(cameras()->getDefaultCamera().isValid());

  // Plugged into a client without cameras: its event, one announcement, the default.
  const std::string own = rtcimp::VirtualDeviceHooks::plug("camera:Green:color=#00FF00");
  ASSERT_FALSE(own.empty());
  const std::string id = "alice_" + own;
  EXPECT_EQ(id, aCameras.waitCall(1, "onCameraPlugin").id);
  ASSERT_TRUE(h.server.waitForPacket(conn, room_pdu::ADD_WEBCAM_MSG));
  EXPECT_EQ(id, cameras()->getDefaultCamera().id);
  EXPECT_TRUE(bob.waitForLine("video-status 1 " + id));
  EXPECT_TRUE(waitUntil([&] { return (statusWord(bob, "alice") & kCameraBits) == UserStatus::kHasCamera; }));
  EXPECT_TRUE(waitUntil([&] { return aVideo.statusesOf(id) == std::vector<int>{ds_ready}; }));
  EXPECT_EQ(1u, h.server.packetsOfType(conn, room_pdu::ADD_WEBCAM_MSG).size());

  // Published, then unplugged.
  ASSERT_EQ(0, video()->publishLocalCamera());
  ASSERT_EQ(0, aVideo.waitCall(1, "onPublishLocalResult").result);
  ASSERT_TRUE(bob.waitForLine("video-status 2 " + id));
  ASSERT_TRUE(rtcimp::VirtualDeviceHooks::unplug(own));
  EXPECT_EQ(id, aCameras.waitCall(1, "onCameraPlugout").id);
  const VideoCall unpublished = aVideo.waitCall(1, "onUnpublishLocalResult");
  EXPECT_EQ(0, unpublished.result);
  EXPECT_EQ(id, unpublished.id);
  // The removal reaches the room after the unpublication.
  ASSERT_TRUE(h.server.waitForPacket(conn, room_pdu::REMOVE_WEBCAM_MSG));
  const auto packets = h.server.packets(conn);
  auto indexOf = [&](int type) {
    for (size_t i = 0; i < packets.size(); ++i)
      if (packets[i].type() == type) return static_cast<int>(i);
    return -1;
  };
  EXPECT_GE(indexOf(room_pdu::UNPUB_ROOM_RESOURCE_MSG), 0);
  EXPECT_LT(indexOf(room_pdu::UNPUB_ROOM_RESOURCE_MSG), indexOf(room_pdu::REMOVE_WEBCAM_MSG));
  EXPECT_FALSE(cameras()->getDefaultCamera().isValid());

  // Bob: the unpublish notice, then none; the camera leaves his lists.
  ASSERT_TRUE(bob.waitForLine("video-unpublish " + id));
  ASSERT_TRUE(waitUntil([&] {
    bob.sync();
    const auto got = bob.seen("video-status");
    return !got.empty() && got.back() == "video-status 0 " + id;
  })) << [&] {
    std::string all;
    for (const auto& l : bob.seenLines()) all += l + "\n";
    return all;
  }();
  EXPECT_EQ("cameras alice", bob.ask("cameras alice", "cameras alice"));
  EXPECT_FALSE(contains(bob.ask("published", "published"), id));
  EXPECT_TRUE(waitUntil([&] { return (statusWord(bob, "alice") & kCameraBits) == 0; }));
}

TEST(TwoPeers, EachShowsTheOthersColourWithAdvancingFrameNumbers) {
  RoomHarness::Options options;
  options.manualClock = false;  // both cameras run in their own processes, on real time
  RoomHarness h(options);
  Peer red;
  Peer blue;
  // Both publish once both are in: a session that starts listening after
  // another member announced its publications to it misses them (a fault of
  // the stream session's join, not of the cameras).
  ASSERT_TRUE(red.join(h, "red", "camera:Red:color=#FF0000"));
  ASSERT_TRUE(blue.join(h, "blue", "camera:Blue:color=#0000FF"));
  ASSERT_TRUE(red.waitForLine("video-status 1 blue_cam0", 10000));
  ASSERT_TRUE(red.writeLine("cam on"));
  ASSERT_TRUE(blue.writeLine("cam on"));
  ASSERT_TRUE(red.waitForLine("video-status 2 blue_cam0", 10000));
  ASSERT_TRUE(blue.waitForLine("video-status 2 red_cam0", 10000));
  ASSERT_EQ("watching blue blue_cam0", red.ask("watch blue", "watching blue"));
  ASSERT_EQ("watching red red_cam0", blue.ask("watch red", "watching red"));
  mediatest::TempDir dir;
  struct Case {
    Peer* viewer;
    std::string other;
    int r, g, b;
  };
  for (const Case& c : {Case{&red, "blue", 0, 0, 255}, Case{&blue, "red", 255, 0, 0}}) {
    ASSERT_TRUE(waitUntil([&] { return number(stats(*c.viewer, c.other), "frames") >= 5; }, 10000)) << c.other;
    const int firstNumber = number(stats(*c.viewer, c.other), "last");
    const std::string file = dir.file(c.other + ".png");
    ASSERT_EQ("snap " + c.other + " 0", c.viewer->ask("snap " + c.other + " " + file, "snap " + c.other));
    mediatest::Png png;
    ASSERT_TRUE(rtcbase::ReadPng(file, &png.width, &png.height, &png.rgb));
    EXPECT_TRUE(Near(png.at(png.width / 8, png.height / 8), c.r, c.g, c.b)) << c.other;
    EXPECT_TRUE(waitUntil([&] { return number(stats(*c.viewer, c.other), "last") > firstNumber; }, 10000));
  }
}

}  // namespace
}  // namespace videotest
