// The room's camera messages as alice's room receives them, injected by the
// room server as from the others: announcements change the registry and tell
// the listener; camera orders are obeyed only from whoever may give them.
#include "framestats.h"
#include "videotest.h"

namespace videotest {
namespace {

using qorin::zmt::ds_none;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using qorin::zmt::UserStatus;
namespace zmt = qorin::zmt;

// Makes a camera announcement of type Video, by default not yet published. The name is derived
// from the id ("cam1" becomes "Cam cam1"), so a test can tell whether a later message changed it.
room_pdu::Webcam webcam(const std::string& id, room_pdu::ResourceStatus status = room_pdu::init) {
  room_pdu::Webcam w;
  w.set_id(id);
  w.set_name("Cam " + id);
  w.set_status(status);
  w.set_type(room_pdu::Video);
  return w;
}

// The node written into the body is independent of the source the packet is sent with. Passing
// carol's node here and bob's to inject makes an announcement that claims to come from somebody
// else.
std::string addBody(int node, const room_pdu::Webcam& w) {
  room_pdu::AddWebcamMsg m;
  m.set_node_id(node);
  *m.mutable_webcam() = w;
  // Partial serialization does not check for required fields, so a body with fields left unset is
  // still produced and can be sent.
  return m.SerializePartialAsString();
}

// The id goes out as given: a bare device id such as "cam5", a full one such as "bob_cam1", or an
// empty one.
std::string removeBody(int node, const std::string& id) {
  room_pdu::RemoveWebcamMsg m;
  m.set_node_id(node);
  m.set_resource_id(id);
  return m.SerializePartialAsString();
}

// The id travels twice, as resource_id and inside the camera itself. Both come from w, so they
// agree in each update sent here.
std::string updateBody(int node, const room_pdu::Webcam& w) {
  room_pdu::UpdateWebcamMsg m;
  m.set_node_id(node);
  m.set_resource_id(w.id());
  *m.mutable_webcam() = w;
  return m.SerializePartialAsString();
}

// An order names two nodes: the owner, whose camera it concerns, and the operator, who gives it.
// The node that sends it is a third value, passed to inject, so a test can make operator and
// sender differ.
std::string orderBody(const std::string& id, room_pdu::ResourceOpt opt, int owner, int operatorNode) {
  room_pdu::ResourceIndiction m;
  m.set_resource_id(id);
  m.set_opt(opt);
  m.set_owner_id(owner);
  m.set_operator_id(operatorNode);
  return m.SerializePartialAsString();
}

// Keeps the first half of the bytes, rounded down, so 19 bytes become 9.
std::string truncated(const std::string& body) { return body.substr(0, body.size() / 2); }

// Bob (the room's host) and carol, members without a connection, each with a
// camera; alice has her red one.
class CameraMessages : public VideoTest {
 protected:
  void SetUp() override {
    // Bob is named host by user id, before he is a member; his node number is known only after
    // addScriptedMember below.
    h.server.setRoomHosts("r1", "bob", "");
    VideoTest::SetUp();
    for (const char* user : {"bob", "carol"}) {
      zmtserver::RoomServer::Member m;
      m.userId = user;
      m.userName = user;
      m.webcams.push_back(webcam("cam1"));
      // The returned node number is kept in bob or carol, since the tests use it both as a
      // packet's source and inside the bodies.
      const int node = h.server.addScriptedMember("r1", m);
      (std::string(user) == "bob" ? bob : carol) = node;
    }
    // Both members announced the bare id "cam1". The registry keeps them apart by putting the user
    // id and an underscore in front, which gives bob_cam1 and carol_cam1.
    ASSERT_TRUE(waitUntil([&] {
      return cameras()->getCamera("bob_cam1").isValid() && cameras()->getCamera("carol_cam1").isValid();
    }));
    own = nodeOf(a);
    // Whatever the setup caused must have arrived before the listener is cleared; otherwise a late
    // notice would be counted in a test's first check.
    ASSERT_TRUE(settled());
    aVideo.clear();
  }

  // Sends the packet to alice as from src, and waits until everything it
  // caused has reached alice's listeners.
  void inject(room_pdu::RoomPduType type, const std::string& body, int src) {
    // An ASSERT that fails here leaves inject only; the test that called it goes on with its next
    // statement.
    ASSERT_TRUE(h.server.sendPacket(h.connOf(a), type, body, src, own));
    ASSERT_TRUE(settled());
  }
  // A marker behind everything sent before: the work thread has handled it
  // and the signal thread has delivered what it posted.
  bool settled() {
    // A new number for each call makes the wait look for its own text: "marker-1", still in the
    // listener's list, cannot end the wait for "marker-2". The marker is sent as from bob, so his
    // node must be set before this is called.
    const std::string text = "marker-" + std::to_string(++markers_);
    room_pdu::DATA d;
    d.set_content(text);
    if (!h.server.sendPacket(h.connOf(a), room_pdu::PUBLIC_DATA, d.SerializeAsString(), bob, 0)) return false;
    return waitUntil([&] {
      for (const auto& c : a.listener.calls("onPublicData"))
        if (c.data == text) return true;
      return false;
    });
  }
  // Masks the user's status down to the two camera bits, so tests can compare for equality
  // whatever the other bits hold.
  uint32_t bits(const std::string& user) {
    return qorin::zmt::IMUserManager::getUserManager(a.room)->getUser(user).status.value &
           (UserStatus::kHasCamera | UserStatus::kCameraOn);
  }

  // Node numbers, filled in by SetUp. As a packet's source, 0 stands for the server in these
  // tests, so an unset node would change who seems to speak.
  int own = 0;
  int bob = 0;
  int carol = 0;

 private:
  int markers_ = 0;
};

// Runs a table of messages against one registry that lives through all rows, so their order
// matters: the first row adds bob's cam5 and a later one removes it. Each row compares the whole
// list of notices, so an empty list demands silence.
TEST_F(CameraMessages, AnnouncementsAreCheckedAgainstTheirSender) {
  // Differs from bob's announced cam1 in status, name, level, description and type at once. The
  // checks after the table can then tell which of these an accepted update takes over and which it
  // leaves.
  room_pdu::Webcam changed = webcam("cam1", room_pdu::published);
  changed.set_name("Renamed");
  changed.set_level(7);
  changed.set_description("desk");
  changed.set_ctype(room_pdu::back);
  struct Case {
    const char* name;
    room_pdu::RoomPduType type;
    // Built when its row runs, not when the table is set up.
    std::function<std::string()> body;
    int src() const { return from; }
    int from;
    std::vector<std::string> notices;  // "method status id"
  };
  // The nodes are known only once the fixture has set them up.
  const int b = bob, c = carol, self = own;
  // In the expected notices, status 1 is ready and 0 is none. An id that already starts with the
  // sender's own name is kept (bob_cam6). Any other is prefixed, with its underscore escaped:
  // carol_cam8 announced by bob becomes bob_carol%5Fcam8.
  const Case cases[] = {
      {"announced published is reported ready", room_pdu::ADD_WEBCAM_MSG,
       [&] { return addBody(b, webcam("cam5", room_pdu::published)); }, b,
       {"onCameraStatusNotify 1 bob_cam5"}},
      {"a full id stays as it is", room_pdu::ADD_WEBCAM_MSG, [&] { return addBody(b, webcam("bob_cam6")); }, b,
       {"onCameraStatusNotify 1 bob_cam6"}},
      {"the server speaks for a member", room_pdu::ADD_WEBCAM_MSG, [&] { return addBody(c, webcam("cam7")); }, 0,
       {"onCameraStatusNotify 1 carol_cam7"}},
      {"empty id", room_pdu::ADD_WEBCAM_MSG, [&] { return addBody(b, webcam("")); }, b, {}},
      {"another node's announcement", room_pdu::ADD_WEBCAM_MSG, [&] { return addBody(c, webcam("cam8")); }, b, {}},
      {"an unknown node", room_pdu::ADD_WEBCAM_MSG, [&] { return addBody(77, webcam("cam8")); }, 77, {}},
      // A device is the pair (announcer, id): naming another user makes no
      // camera of theirs.
      {"an id naming another user stays the sender's", room_pdu::ADD_WEBCAM_MSG,
       [&] { return addBody(b, webcam("carol_cam8")); }, b, {"onCameraStatusNotify 1 bob_carol%5Fcam8"}},
      {"the own node", room_pdu::ADD_WEBCAM_MSG, [&] { return addBody(self, webcam("cam8")); }, 0, {}},
      {"truncated", room_pdu::ADD_WEBCAM_MSG, [&] { return truncated(addBody(b, webcam("cam8"))); }, b, {}},
      {"removed, not published", room_pdu::REMOVE_WEBCAM_MSG, [&] { return removeBody(b, "cam5"); }, b,
       {"onCameraStatusNotify 0 bob_cam5"}},
      {"removal of an empty id", room_pdu::REMOVE_WEBCAM_MSG, [&] { return removeBody(b, ""); }, b, {}},
      {"removal by another node", room_pdu::REMOVE_WEBCAM_MSG, [&] { return removeBody(b, "cam1"); }, c, {}},
      {"removal of another user's camera", room_pdu::REMOVE_WEBCAM_MSG,
       [&] { return removeBody(c, "bob_cam1"); }, c, {}},
      {"removal of an own camera", room_pdu::REMOVE_WEBCAM_MSG, [&] { return removeBody(self, "alice_cam0"); }, 0,
       {}},
      {"update from another user", room_pdu::UPDATE_WEBCAM_MSG,
       [&] {
         // Edits a copy, because later rows send the camera unchanged, with its bare id.
         room_pdu::Webcam w = changed;
         w.set_id("bob_cam1");
         return updateBody(c, w);
       },
       c, {}},
      {"update for another node", room_pdu::UPDATE_WEBCAM_MSG, [&] { return updateBody(b, changed); }, c, {}},
      {"update of the own camera", room_pdu::UPDATE_WEBCAM_MSG,
       [&] {
         // Sent with source 0, so the update is ignored even from the server; the level of
         // alice_cam0 is checked to be still 0 below.
         room_pdu::Webcam w = changed;
         w.set_id("alice_cam0");
         return updateBody(self, w);
       },
       0, {}},
      {"update from the owner", room_pdu::UPDATE_WEBCAM_MSG, [&] { return updateBody(b, changed); }, b,
       {"onCameraDataNotify 7 bob_cam1"}},
      {"publication request", room_pdu::PUB_VIDEO_REQ, [&] { return std::string("x"); }, b, {}},
      {"publication answer", room_pdu::PUB_VIDEO_REP, [&] { return std::string("x"); }, 0, {}},
  };
  for (const Case& k : cases) {
    aVideo.clear();
    // Returns after the marker came back, so the notices read next are complete, also for rows
    // that expect none.
    inject(k.type, k.body(), k.src());
    std::vector<std::string> got;
    for (const VideoCall& call : aVideo.calls()) {
      // A data notice is told by its level, the others by their status; the accepted update thus
      // reads "onCameraDataNotify 7 bob_cam1".
      const int value = call.method == "onCameraDataNotify" ? call.level : call.status;
      got.push_back(call.method + " " + std::to_string(value) + " " + call.id);
    }
    EXPECT_EQ(k.notices, got) << k.name;
  }
  // The registry followed only what was accepted.
  EXPECT_EQ(ds_ready, cameras()->getCamera("bob_cam6").status);
  EXPECT_TRUE(cameras()->getCamera("carol_cam7").isValid());
  EXPECT_FALSE(cameras()->getCamera("bob_cam5").isValid());
  EXPECT_EQ(ds_none, videoOf(a)->cameraDevice()->GetDeletedCamera("bob_cam5").status);
  // The ids that the refused announcements of cam8 would have got under each node they named or
  // came from.
  for (const char* gone : {"bob_cam8", "carol_cam8", "77_cam8", "alice_cam8"})
    EXPECT_FALSE(cameras()->getCamera(gone).isValid()) << gone;
  EXPECT_TRUE(cameras()->getCamera("bob_cam1").isValid());
  EXPECT_TRUE(cameras()->getCamera("alice_cam0").isValid());
  // An update changes level and description only.
  const Camera updated = cameras()->getCamera("bob_cam1");
  EXPECT_EQ(7, updated.level);
  EXPECT_EQ("desk", updated.description);
  EXPECT_EQ("Cam cam1", updated.name);
  EXPECT_EQ(ds_ready, updated.status);
  EXPECT_EQ(zmt::ct_unknown, updated.type);
  EXPECT_EQ(0, cameras()->getCamera("alice_cam0").level);
  // Bob has cameras, none published.
  EXPECT_EQ(UserStatus::kHasCamera, bits("bob"));
}

// Alice's camera goes through one sequence here: refused orders while it is unpublished, then
// publish, mute and unmute, and unpublish. The refused rows must come first, as each checks that
// the camera is still not published.
TEST_F(CameraMessages, CameraOrdersAreObeyedOnlyFromWhoMayGiveThem) {
  const std::string id = "alice_cam0";
  const int b = bob, c = carol, self = own;
  struct Case {
    const char* name;
    std::function<std::string()> body;
    int from;
  };
  // Most rows spoil one thing in an order from bob. In "operator not the sender", the packet comes
  // from bob, the host, while the body names carol as operator.
  const Case refused[] = {
      {"from a member who is not the host", [&] { return orderBody(id, room_pdu::pub, self, c); }, c},
      {"from an unknown node", [&] { return orderBody(id, room_pdu::pub, self, 77); }, 77},
      {"operator not the sender", [&] { return orderBody(id, room_pdu::pub, self, c); }, b},
      {"truncated", [&] { return truncated(orderBody(id, room_pdu::pub, self, b)); }, b},
      {"for another node's camera", [&] { return orderBody(id, room_pdu::pub, c, b); }, b},
      {"for a camera alice does not have", [&] { return orderBody("alice_cam9", room_pdu::pub, self, b); }, b},
      {"forbid", [&] { return orderBody(id, room_pdu::forbid, self, b); }, b},
      {"unforbid", [&] { return orderBody(id, room_pdu::unforbid, self, b); }, b},
      {"no option", [&] {
         room_pdu::ResourceIndiction m;
         m.set_resource_id(id);
         m.set_opt(static_cast<room_pdu::ResourceOpt>(0));
         m.set_owner_id(self);
         m.set_operator_id(b);
         return m.SerializePartialAsString();
       }, b},
      {"unpublish while not published", [&] { return orderBody(id, room_pdu::unpub, self, c); }, c},
  };
  for (const Case& k : refused) {
    inject(room_pdu::VIDEO_INDICTION, k.body(), k.from);
    // The listener is not cleared between rows, so a report caused by one row also fails the rows
    // after it.
    EXPECT_EQ(0u, aVideo.total()) << k.name;
    EXPECT_FALSE(video()->isCameraPublished(id)) << k.name;
  }

  // The host's order publishes alice's camera with the default options.
  inject(room_pdu::VIDEO_INDICTION, orderBody(id, room_pdu::pub, self, b), b);
  // The status notice is the last of the three listed below, so waiting for it makes the list
  // complete before it is compared.
  ASSERT_EQ(0, aVideo.waitCall(1, "onCameraStatusNotify").result);
  EXPECT_EQ((std::vector<std::string>{"onPublishLocalResult", "onPublishCameraNotify", "onCameraStatusNotify"}),
            aVideo.methods());
  const Camera record = cameras()->getCamera(id);
  EXPECT_EQ(ds_published, record.status);
  EXPECT_EQ(videoOf(a)->GetDefaultPublishOptions(record.deviceOptions).value(), record.publishOptions.value());

  // Mute and unmute from the server reach the own stream without a report.
  aVideo.clear();
  inject(room_pdu::VIDEO_INDICTION, orderBody(id, room_pdu::mute, self, 0), 0);
  inject(room_pdu::VIDEO_INDICTION, orderBody(id, room_pdu::unmute, self, 0), 0);
  EXPECT_EQ(0u, aVideo.total());
  // A subscription order acts on the named member's camera (carol's is not published).
  inject(room_pdu::VIDEO_INDICTION, orderBody("cam1", room_pdu::sub, c, b), b);
  // The bare "cam1" is resolved through the owner node in the order, carol, and not through bob
  // who sent it.
  const VideoCall sub = aVideo.waitCall(1, "onSubscribeResult");
  EXPECT_EQ("carol_cam1", sub.id);
  EXPECT_NE(0, sub.result);
  // The host unpublishes it again.
  inject(room_pdu::VIDEO_INDICTION, orderBody(id, room_pdu::unpub, self, b), b);
  EXPECT_EQ(0, aVideo.waitCall(1, "onUnpublishLocalResult").result);
  // The registry is waited for separately, since the result alone does not show that the record is
  // back to ready.
  EXPECT_TRUE(waitUntil([&] { return cameras()->getCamera(id).status == ds_ready; }));
}

// Two clients of this process (the devices do not matter here).
TEST_F(CameraMessages, ARemovalOfAPublishedCameraWaitsForItsUnpublication) {
  RoomHarness::Client& dave = h.addClient("r1", "dave");
  ASSERT_EQ(0, h.join(dave));
  qorin::zmt::IMVideo* daveVideo = qorin::zmt::IMVideo::getVideo(dave.room);
  ASSERT_EQ(0, daveVideo->publishLocalCamera());
  const std::string id = "dave_cam0";
  // Compares the full history: exactly one ready, then one published, with no repeats.
  ASSERT_TRUE(waitUntil([&] { return aVideo.statusesOf(id) == std::vector<int>{ds_ready, ds_published}; }));
  ASSERT_TRUE(video()->isCameraPublished(id));
  ASSERT_TRUE(waitUntil([&] { return bits("dave") == (UserStatus::kHasCamera | UserStatus::kCameraOn); }));
  aVideo.clear();
  // The room server relays dave's removal before his unpublication.
  inject(room_pdu::REMOVE_WEBCAM_MSG, removeBody(nodeOf(dave), id), nodeOf(dave));
  // The removal takes the camera out of the registry at once, yet alice's listener hears nothing
  // and dave's camera-on bit stays set until the unpublication arrives.
  EXPECT_EQ(0u, aVideo.total());
  EXPECT_FALSE(cameras()->getCamera(id).isValid());
  EXPECT_EQ(UserStatus::kHasCamera | UserStatus::kCameraOn, bits("dave"));
  // Then the unpublication: the notice carries the camera's last record.
  ASSERT_EQ(0, daveVideo->unpublishLocalCamera());
  const VideoCall gone = aVideo.waitCall(1, "onUnpublishCameraNotify");
  EXPECT_EQ(id, gone.id);
  EXPECT_EQ(0u, gone.camera.publishOptions.value());
  EXPECT_EQ(ds_none, aVideo.waitCall(1, "onCameraStatusNotify").status);
  EXPECT_TRUE(waitUntil([&] { return bits("dave") == 0; }));
}


// Covers two ways a camera can end with its owner: dave's is published, subscribed and rendered,
// while carol's was only announced. Both report status none, but an unpublish notice comes for
// dave's alone.
TEST_F(CameraMessages, ALeavingParticipantsCamerasEndWithIt) {
  RoomHarness::Client& dave = h.addClient("r1", "dave");
  ASSERT_EQ(0, h.join(dave));
  ASSERT_EQ(0, qorin::zmt::IMVideo::getVideo(dave.room)->publishLocalCamera());
  const std::string id = "dave_cam0";
  ASSERT_TRUE(waitUntil([&] { return video()->isCameraPublished(id); }));
  FrameStats render;
  ASSERT_EQ(0, video()->subscribe(id));
  ASSERT_EQ(0, aVideo.waitCall(1, "onSubscribeResult").result);
  ASSERT_EQ(0, video()->attachRender(id, &render));
  ASSERT_TRUE(runUntil([&] { return render.frames() >= 2; }));
  // Lets the notices of the publication and subscription arrive before the clear, so that what is
  // recorded afterwards comes from the departures.
  ASSERT_TRUE(settled());
  aVideo.clear();

  // Dave leaves; so does carol, whose camera was never subscribed.
  h.release(dave);
  ASSERT_TRUE(h.server.removeScriptedMember("r1", carol, true));
  ASSERT_TRUE(waitUntil([&] { return aVideo.statusesOf("carol_cam1") == std::vector<int>{ds_none}; }));
  ASSERT_TRUE(waitUntil([&] { return aVideo.statusesOf(id) == std::vector<int>{ds_none}; }));
  const VideoCall gone = aVideo.calls("onUnpublishCameraNotify").at(0);
  EXPECT_EQ(id, gone.id);
  EXPECT_EQ(ds_none, gone.camera.status);
  EXPECT_TRUE(aVideo.calls("onUnpublishCameraNotify").size() == 1);
  // Their cameras left the registry (kept in the removed store), and the
  // render was let go with the subscription.
  ASSERT_TRUE(settled());
  EXPECT_FALSE(cameras()->getCamera(id).isValid());
  EXPECT_FALSE(cameras()->getCamera("carol_cam1").isValid());
  EXPECT_TRUE(camerasOf(a)->GetDeletedCamera("carol_cam1").isValid());
  EXPECT_FALSE(video()->isCameraSubscribed(id));
  // The count is taken after settling, then the clock moves 30 times 20 ms, or 600 ms. An
  // unchanged count shows that no more pictures reach the render.
  const int shown = render.frames();
  for (int i = 0; i < 30; ++i) h.clock()->advanceMs(20);
  ASSERT_TRUE(settled());
  EXPECT_EQ(shown, render.frames());
  // The render went with the subscription, so detaching it by hand is answered with an error
  // instead of 0.
  EXPECT_EQ(1011, video()->detachRender(&render));
}

}  // namespace
}  // namespace videotest
