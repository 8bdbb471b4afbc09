// The participant list in rooms of three users: listing, paging, user data,
// leaving, and members the room server scripts with devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audiodeviceimp.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "screen/screendeviceimp.h"
#include "userlistroom.h"
#include "video/cameradeviceimp.h"

namespace {

using namespace userlisttest;
using zmttest::waitUntil;

using ThreeUsers = ThreeMembers;

// For each member, others is filled in the order alice, bob, carol, which is also user id order,
// so it can be matched against participantIds() without sorting.
TEST_F(ThreeUsers, EachListsTheOtherTwoAndKeepsItselfApart) {
  Member* all[] = {&a, &b, &c};
  for (Member* m : all) {
    std::vector<std::string> others;
    for (Member* o : all) {
      if (o == m) continue;
      others.push_back(o->id());
      const User u = m->users->getUser(o->id());
      EXPECT_EQ(o->client.userName, u.userName) << m->id() << " lists " << o->id();
      EXPECT_EQ(o->client.userData, u.userData) << m->id() << " lists " << o->id();
      EXPECT_EQ(o->node(), u.nodeId) << m->id() << " lists " << o->id();
      EXPECT_NE(0, u.nodeId);
      EXPECT_EQ(o->id(), m->list()->getUserByNodeId(u.nodeId).userId);
    }
    EXPECT_EQ(others, m->participantIds()) << m->id();
    const User self = m->users->getSelfUser();
    EXPECT_EQ(m->id(), self.userId);
    EXPECT_EQ(m->node(), self.nodeId);
    EXPECT_EQ(m->id(), m->users->getSelfUserId());
    // hasUser counts the own id in, though participantIds() leaves it out; use the latter to find
    // out who else is there.
    EXPECT_TRUE(m->users->hasUser(m->id()));
    EXPECT_EQ(m->client.userData, m->users->getSelfUserData());
  }
  // Joins are reported once the own join completed; the first list of a
  // later joiner is reported too (it arrives after the answer).
  EXPECT_EQ(1u, a.userEvents.of("onUserJoinNotify", "bob").size());
  EXPECT_EQ(1u, a.userEvents.of("onUserJoinNotify", "carol").size());
  EXPECT_EQ(1u, c.userEvents.of("onUserJoinNotify", "alice").size());
  EXPECT_EQ(1u, c.userEvents.of("onUserJoinNotify", "bob").size());
  EXPECT_EQ(0u, a.userEvents.of("onUserUpdateNotify").size());
  // Each listener call has to carry the id of the thread running this test; a call made straight
  // from another thread would fail here.
  for (const UserEvent& e : a.userEvents.events.all()) EXPECT_EQ(std::this_thread::get_id(), e.thread);
}

TEST_F(ThreeUsers, ParticipantsArePagedInUserIdOrder) {
  struct Row {
    uint32_t begin, count;
    std::vector<std::string> ids;
  };
  // count is a limit on the way in and the number appended on the way out: {1, 1} skips bob and
  // gives carol with count 1, while {2, 5} starts at the end of a list of two and gives nothing
  // with count 0, still answering 0.
  const Row rows[] = {{0, 10, {"bob", "carol"}}, {1, 1, {"carol"}}, {0, 1, {"bob"}}, {2, 5, {}}, {0, 0, {}}};
  for (const Row& r : rows) {
    // The vector is not empty at the start, so a call that clears it instead of appending loses
    // "keep"; the ids are therefore collected from index 1.
    std::vector<User> page{User("keep", "K")};
    uint32_t count = r.count;
    ASSERT_EQ(0, a.users->getParticipants(r.begin, count, page));
    std::vector<std::string> ids;
    for (size_t i = 1; i < page.size(); ++i) ids.push_back(page[i].userId);
    EXPECT_EQ("keep", page[0].userId);
    EXPECT_EQ(r.ids, ids) << r.begin << "/" << r.count;
    EXPECT_EQ(r.ids.size(), count);
  }
}

TEST_F(ThreeUsers, OwnUserDataReachesTheOthersOnly) {
  ASSERT_EQ(0, a.users->updateSelfUserData("new-a"));
  EXPECT_EQ("new-a", a.users->getSelfUserData());
  ASSERT_TRUE(b.userEvents.events.waitCount(1, [](const UserEvent& e) { return e.method == "onUserDataNotify"; }));
  ASSERT_TRUE(c.userEvents.events.waitCount(1, [](const UserEvent& e) { return e.method == "onUserDataNotify"; }));
  for (Member* m : {&b, &c}) {
    auto data = m->userEvents.of("onUserDataNotify");
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ("new-a", data[0].data);
    EXPECT_EQ("alice", data[0].fromId);
    EXPECT_EQ("new-a", m->users->getUser("alice").userData);
  }
  // 1021 answers data equal to what is already set, 1008 empty data; a status is answered 1021 for
  // 0 and 1004 for one with a bit set.
  EXPECT_EQ(1021, a.users->updateSelfUserData("new-a"));
  EXPECT_EQ(1008, a.users->updateSelfUserData(""));
  EXPECT_EQ(1021, a.users->updateSelfUserStatus(qorin::zmt::UserStatus(0)));
  EXPECT_EQ(1004, a.users->updateSelfUserStatus(qorin::zmt::UserStatus(qorin::zmt::UserStatus::kHasCamera)));
  // The server keeps it for later joiners.
  EXPECT_TRUE(waitUntil([&] {
    for (auto& m : h.server.members("r1"))
      if (m.userId == "alice") return m.userData == "new-a";
    return false;
  }));
  // Dave joins after the change, so he has to learn the data from what the server kept. Being
  // local, he leaves before the fixture's harness goes.
  Member d{h, "r1", "dave", "Dave", ""};
  ASSERT_EQ(0, d.join());
  ASSERT_TRUE(waitUntil([&] { return d.lists("alice"); }));
  EXPECT_EQ("new-a", d.users->getUser("alice").userData);
  zmttest::drainMainThread();
  EXPECT_EQ(0u, a.userEvents.of("onUserDataNotify").size());
  EXPECT_EQ(1u, b.userEvents.of("onUserDataNotify").size());
}

// join() is not called here. The status 0 is answered 1015 and not the 1021 it gets in a joined
// room, so the room's state is checked before the value.
TEST(UserDataBeforeJoin, IsRefused) {
  RoomHarness h;
  Member a{h, "r1", "alice", "Alice", "x"};
  EXPECT_EQ(1015, a.users->updateSelfUserData("y"));
  EXPECT_EQ(1015, a.users->updateSelfUserStatus(qorin::zmt::UserStatus(0)));
}

TEST_F(ThreeUsers, ALeaverIsReportedWithItsStatusBeforeTheLeave) {
  // Carol's microphone as the audio modules report it.
  const uint32_t mic = qorin::zmt::UserStatus::kHasMicrophone | qorin::zmt::UserStatus::kMicrophoneOn;
  // Set by hand in both lists, since alice and bob each keep their own view of carol; carol's own
  // client is not touched.
  a.list()->UpdateUserMicrophoneStatus("carol", qorin::zmt::UserStatus(mic));
  b.list()->UpdateUserMicrophoneStatus("carol", qorin::zmt::UserStatus(mic));
  // Setting the bits posts reports of its own; they are delivered and then cleared, so that the
  // two events awaited below are those of the leave.
  zmttest::drainMainThread();
  a.userEvents.events.clear();
  b.userEvents.events.clear();
  c.client.room->leave(0);
  for (Member* m : {&a, &b}) {
    ASSERT_TRUE(m->userEvents.events.waitCount(2)) << m->id();
    auto events = m->userEvents.events.all();
    ASSERT_EQ(2u, events.size()) << m->id();
    EXPECT_EQ("onUserStatusNotify", events[0].method);
    EXPECT_EQ(0u, events[0].status);
    EXPECT_EQ("carol", events[0].fromId);
    EXPECT_EQ("onUserLeaveNotify", events[1].method);
    EXPECT_EQ("carol", events[1].user.userId);
    // The status event before it already said 0, but the leave carries the user with its last
    // bits, so a listener can still tell what carol had on.
    EXPECT_EQ(mic, events[1].user.status.value);
    EXPECT_EQ(1u, m->users->getParticipantsCount());
    EXPECT_FALSE(m->lists("carol"));
  }
}

TEST_F(ThreeUsers, ScriptedMemberWithDevicesSetsTheHasBitsAndRepeatsAsAnUpdate) {
  // The 0 is the node, which scriptedMember() does not copy: the server chooses it and
  // addScriptedMember() returns it. The last three numbers are webcams, speakers and desktops.
  zmtserver::RoomServer::Member s = scriptedMember({"s1", "Scripted", 0, "sd", 2, 1, 1});
  s.desktops[0].set_id("x_desk");  // announced with a '_' of its own: its owner stays s1
  const int node = h.server.addScriptedMember("r1", s);
  ASSERT_NE(0, node);

  // Two webcams set one camera bit and the speaker entry the microphone bit; the desktop adds no
  // bit.
  const uint32_t has = qorin::zmt::UserStatus::kHasCamera | qorin::zmt::UserStatus::kHasMicrophone;
  auto joined = [](const UserEvent& e) { return e.method == "onUserJoinNotify" && e.user.userId == "s1"; };
  ASSERT_TRUE(a.userEvents.events.waitCount(1, joined));
  const User got = a.userEvents.events.where(joined)[0].user;
  EXPECT_EQ(has, got.status.value);
  EXPECT_EQ(node, got.nodeId);
  EXPECT_EQ("sd", got.userData);
  EXPECT_EQ("Scripted", got.userName);

  // Device ids go on in the room-wide form; the map turns them back.
  std::vector<std::string> cams;
  for (auto& cam : a.room()->getCameraDevice()->GetUserCameras("s1")) cams.push_back(cam.id);
  EXPECT_EQ((std::vector<std::string>{"s1_cam0", "s1_cam1"}), cams);
  auto mics = a.room()->getAudioDevice()->GetRemoteMicrophones("s1");
  ASSERT_EQ(1u, mics.size());
  EXPECT_EQ("s1_mic0", mics[0].id);
  auto screens = a.room()->getScreenDevice()->GetUserScreens("s1");
  ASSERT_EQ(1u, screens.size());
  // The '_' inside x_desk becomes %5F, which leaves the last '_' as the border between the owner
  // s1 and its device.
  EXPECT_EQ("s1_x%5Fdesk", screens[0].id);
  rtcimp::DeviceIdCompatibilityManager* ids = a.room()->getDeviceIdCompatibilityManager();
  EXPECT_EQ("x_desk", ids->convertToOriginalId("s1", "s1_x%5Fdesk"));
  EXPECT_EQ("cam1", ids->convertToOriginalId("s1", "s1_cam1"));
  EXPECT_EQ("mic0", ids->convertToOriginalId("s1", "s1_mic0"));

  // The media modules set the "on" bits; a repeat of the record clears them again.
  a.list()->UpdateUserCameraStatus("s1", qorin::zmt::UserStatus(qorin::zmt::UserStatus::kCameraOn | has));
  ASSERT_TRUE(h.server.announceMember("r1", node));
  auto updated = [](const UserEvent& e) { return e.method == "onUserUpdateNotify" && e.user.userId == "s1"; };
  ASSERT_TRUE(a.userEvents.events.waitCount(1, updated));
  EXPECT_EQ(has, a.userEvents.events.where(updated)[0].user.status.value);
  EXPECT_EQ(has, a.users->getUser("s1").status.value);
  EXPECT_EQ(1u, a.userEvents.events.count(joined));

  ASSERT_TRUE(h.server.updateScriptedUserData("r1", node, "sd2"));
  ASSERT_TRUE(b.userEvents.events.waitCount(1, [](const UserEvent& e) { return e.method == "onUserDataNotify"; }));
  EXPECT_EQ("sd2", b.users->getUser("s1").userData);

  // With true the server announces the leave, which is what carol's list acts on to drop s1.
  ASSERT_TRUE(h.server.removeScriptedMember("r1", node, true));
  auto left = [](const UserEvent& e) { return e.method == "onUserLeaveNotify" && e.user.userId == "s1"; };
  ASSERT_TRUE(c.userEvents.events.waitCount(1, left));
  EXPECT_FALSE(c.lists("s1"));
}

}  // namespace
