// What the room's and its modules' calls that need a joined room answer,
// against what their headers say: a table of calls times the room's states
// (before its first join, joined, after a leave). Not joined is one answer
// everywhere, 1015, before the first join as after a leave; only the ends
// of what a leave ended already (unpreview and unpublish of a camera) answer
// 1005 after it. The calls are made on the test's thread, outside callbacks,
// where they answer at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "icameradevice.h"
#include "imaudio.h"
#include "imchat.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "mediatest.h"
#include "roomharness.h"

namespace room_module_answers_test {

namespace {

using qorin::zmt::IMAudio;
using qorin::zmt::IMChat;
using qorin::zmt::IMScreen;
using qorin::zmt::IMUserManager;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using zmttest::RoomHarness;

enum class State { kBeforeFirstJoin, kJoined, kAfterLeave };

// A cell the header leaves to other rules (the joined answer of an end with
// nothing to end): not checked.
constexpr int kUnchecked = -1;

struct Answer {
  const char* call;
  // The documented answers in each state.
  int beforeFirstJoin;
  int joined;
  int afterLeave;
  std::function<int(IRoom*)> make;

  int in(State s) const {
    switch (s) {
      case State::kBeforeFirstJoin:
        return beforeFirstJoin;
      case State::kJoined:
        return joined;
      case State::kAfterLeave:
        return afterLeave;
    }
    return kUnchecked;
  }
};

struct Row {
  State state;
};

const char* nameOf(State s) {
  switch (s) {
    case State::kBeforeFirstJoin:
      return "BeforeTheFirstJoin";
    case State::kJoined:
      return "Joined";
    case State::kAfterLeave:
      return "AfterALeave";
  }
  return "?";
}

// A screen no machine offers: its publication is refused (1011) once the
// room is joined; the room's state is checked first.
qorin::zmt::ScreenWindow unknownScreen() {
  qorin::zmt::ScreenWindow w;
  w.id = "alice_scr9";
  w.name = "nowhere";
  w.type = 1;
  return w;
}

std::vector<Answer> answers() {
  qorin::zmt::UserStatus status;
  status.setBits(qorin::zmt::UserStatus::kHasCamera);
  return {
      // imvideo.h: 1015 while the room is not joined; 1011 for a camera the
      // room does not know.
      {"IMVideo::publishLocalCamera", 1015, 0, 1015,
       [](IRoom* r) { return IMVideo::getVideo(r)->publishLocalCamera(); }},
      {"IMVideo::subscribe", 1015, 1011, 1015, [](IRoom* r) { return IMVideo::getVideo(r)->subscribe("nobody_cam0"); }},
      // imvideo.h: unpreview and unpublish after the leave answer 1005 (the
      // leave ended them); before the first join an unpreview is not joined
      // (1015), and an unpublish, which works also while not joined, finds no
      // camera (1011: the own cameras are known from the first join on).
      {"IMVideo::unpreviewLocalCamera", 1015, kUnchecked, 1005,
       [](IRoom* r) { return IMVideo::getVideo(r)->unpreviewLocalCamera(); }},
      {"IMVideo::unpublishLocalCamera", 1011, kUnchecked, 1005,
       [](IRoom* r) { return IMVideo::getVideo(r)->unpublishLocalCamera(); }},
      // imscreen.h: operations that need a joined room answer 1015 while it
      // is not joined; 1011 for a screen not shareable or unknown.
      {"IMScreen::publishScreen", 1015, 1011, 1015,
       [](IRoom* r) { return IMScreen::getScreen(r)->publishScreen(unknownScreen()); }},
      {"IMScreen::subscribe", 1015, 1011, 1015,
       [](IRoom* r) { return IMScreen::getScreen(r)->subscribe("nobody_scr0"); }},
      // imaudio.h: 1015 while the room is not joined, 1011 no such user.
      {"IMAudio::openMicrophone", 1015, 0, 1015, [](IRoom* r) { return IMAudio::getAudio(r)->openMicrophone(); }},
      {"IMAudio::subscribe", 1015, 1011, 1015, [](IRoom* r) { return IMAudio::getAudio(r)->subscribe("nobody"); }},
      // imchat.h: 1015 while it is not joined; 1011 when toId is not a participant.
      {"IMChat::sendPublicMessage", 1015, 0, 1015,
       [](IRoom* r) { return IMChat::getChat(r)->sendPublicMessage("hi"); }},
      {"IMChat::sendPrivateMessage", 1015, 1011, 1015,
       [](IRoom* r) { return IMChat::getChat(r)->sendPrivateMessage("hi", "nobody"); }},
      // imusermanager.h: 1015 while the room is not joined; the status is
      // stored nowhere (1004).
      {"IMUserManager::updateSelfUserData", 1015, 0, 1015,
       [](IRoom* r) { return IMUserManager::getUserManager(r)->updateSelfUserData("data"); }},
      {"IMUserManager::updateSelfUserStatus", 1015, 1004, 1015,
       [status](IRoom* r) { return IMUserManager::getUserManager(r)->updateSelfUserStatus(status); }},
      // iroom.h: 1015 not joined.
      {"IRoom::sendPublicData", 1015, 0, 1015, [](IRoom* r) { return r->sendPublicData("x", 1); }},
      {"IRoom::updateAppData", 1015, 0, 1015, [](IRoom* r) { return r->updateAppData("k", "v"); }},
      {"IRoom::updateRoomStatus", 1015, 1004, 1015,
       [](IRoom* r) { return r->updateRoomStatus(qorin::zmt::RoomStatus()); }},
  };
}

class ModuleAnswers : public ::testing::TestWithParam<Row> {
 protected:
  mediatest::DeviceEnv env_{"camera:Red:front,color=#FF0000;mic:Own:tone=440;speaker:Out"};
  RoomHarness h_;
};

TEST_P(ModuleAnswers, AreTheDocumentedOnes) {
  const State state = GetParam().state;
  RoomHarness::Client& a = h_.addClient("r1", "alice");
  ASSERT_NE(nullptr, a.room) << "the deployment gave no room";
  // The modules exist before the first join (their getters make them).
  IMVideo::getVideo(a.room);
  IMScreen::getScreen(a.room);
  IMAudio::getAudio(a.room);
  IMChat::getChat(a.room);
  IMUserManager::getUserManager(a.room);
  if (state != State::kBeforeFirstJoin) {
    ASSERT_EQ(0, h_.join(a));
  }
  if (state == State::kAfterLeave) {
    ASSERT_EQ(0, a.room->leave(0));
  }
  for (const Answer& answer : answers()) {
    const int documented = answer.in(state);
    const int answered = answer.make(a.room);
    if (documented == kUnchecked) continue;
    EXPECT_EQ(documented, answered) << answer.call << " " << nameOf(state);
  }
}

INSTANTIATE_TEST_SUITE_P(States, ModuleAnswers,
                         ::testing::Values(Row{State::kBeforeFirstJoin}, Row{State::kJoined}, Row{State::kAfterLeave}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(nameOf(info.param.state));
                         });

// A leave empties the own device lists; a join or a reJoin after it lists
// them again: the own camera and microphone are known and publish.
TEST(RoomAfterALeave, AJoinOrAReJoinListsTheOwnDevicesAgain) {
  for (const bool reJoin : {false, true}) {
    SCOPED_TRACE(reJoin ? "leave, then reJoin" : "leave, then join");
    RoomHarness h;
    auto& a = h.addClient("r1", "alice");
    IMVideo* video = IMVideo::getVideo(a.room);
    IMAudio* audio = IMAudio::getAudio(a.room);
    ASSERT_EQ(0, h.join(a));
    std::vector<qorin::zmt::Camera> joined;
    ASSERT_EQ(0, video->getCameraDevice()->getLocalCameras(joined));
    ASSERT_FALSE(joined.empty());

    ASSERT_EQ(0, a.room->leave(0));
    zmttest::drainMainThread();
    const size_t before = a.listener.count("onJoinResult");
    if (reJoin) {
      ASSERT_EQ(0, a.room->reJoin());
    } else {
      ASSERT_EQ(0, a.room->join(h.userOf(a), "", nullptr));
    }
    ASSERT_TRUE(zmttest::waitUntil([&] { return a.listener.count("onJoinResult") > before; }));
    ASSERT_EQ(0, a.listener.calls("onJoinResult")[before].result);

    std::vector<qorin::zmt::Camera> again;
    EXPECT_EQ(0, video->getCameraDevice()->getLocalCameras(again));
    EXPECT_EQ(joined.size(), again.size());
    EXPECT_EQ(0, video->publishLocalCamera());
    EXPECT_EQ(0, audio->openMicrophone());
  }
}

}  // namespace
}  // namespace room_module_answers_test
