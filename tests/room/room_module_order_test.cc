// The room's module calls in the room's order. From inside a render call (the
// own camera's preview) and from inside a listener call, alice leaves and
// then makes one call of each module: preview and publish a camera, open the
// microphone, publish a screen, send a public and a private chat message,
// update her user data. Each call ends as after the leave: bob, who stays,
// never gets her messages or her data, and nothing of hers is published or
// previewed. With a join between the leave and the calls, each call ends
// with its effect in the room joined again. Bob is a member in the same
// process; the screens come from an Xvfb of the test's own; the captures run
// on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actingrender.h"
#include "chatlistener.h"
#include "handedactions.h"
#include "imaudio.h"
#include "imchat.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "mainloop.h"
#include "mediatest.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "userlisttestutil.h"
#include "xvfb/xvfb.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace room_module_order_test {

namespace {

using qorin::zmt::IMAudio;
using qorin::zmt::IMChat;
using qorin::zmt::IMScreen;
using qorin::zmt::IMUserManager;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using qorin::zmt::ScreenWindow;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

enum class From { kRender, kListener };

struct Row {
  From from;
  bool joinAgain;  // leave, join, then the module calls
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.from == From::kRender ? "Render" : "Listener") +
         (info.param.joinAgain ? "_LeaveJoinThenModuleCalls" : "_LeaveThenModuleCalls");
}

// Counts the pictures it is handed.
class CountingRender : public qorin::zmt::IVideoRender {
 public:
  ~CountingRender() override { NotifyDestroy(); }
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const qorin::zmt::IVideoFrame* frame) override {
    if (frame) ++frames;
  }
  std::atomic<int> frames{0};
};

// The answers of the calls made inside the callback, in the order made.
struct Answers {
  std::atomic<bool> returned{false};
  int leave = -1;
  int join = -1;
  std::vector<std::pair<std::string, int>> modules;
};

class ModuleOrder : public ::testing::TestWithParam<Row> {
 protected:
  ModuleOrder()
      : dog_(60, "a room's module calls behind a leave"),
        env_("camera:Red:front;camera:Blue:back;mic:Mic:tone=440"),
        root_(xvfb_.display(), 0x406080) {}

  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    ASSERT_NE(nullptr, alice_.room);
    ASSERT_NE(nullptr, bob_.room);
    IMChat::getChat(bob_.room)->setListener(&bobChat_);
    IMUserManager::getUserManager(bob_.room)->setListener(&bobUsers_);
    ASSERT_EQ(0, h_.join(alice_));
    ASSERT_EQ(0, h_.join(bob_));
    ASSERT_TRUE(waitUntil([&] { return !bobUsers_.of("onUserJoinNotify", "alice").empty(); }));
  }

  // Moves the manual clock with real time until pred holds.
  bool runUntil(const std::function<bool()>& pred) { return h_.runWithRealTime(pred, 20000); }
  // Moves the manual clock on 20 ms a step, giving each step a little real
  // time: the pictures that could still come.
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      h_.clock()->advanceMs(20);
      waitUntil([] { return false; }, 4);
    }
  }

  ScreenWindow aliceScreen() {
    std::vector<ScreenWindow> all;
    EXPECT_EQ(0, IMScreen::getScreen(alice_.room)->getScreenWindows(all));
    for (const ScreenWindow& w : all)
      if (w.id == "alice_scr0") return w;
    ADD_FAILURE() << "alice_scr0 is not listed";
    return ScreenWindow();
  }

  // One call of each module; the answers in the order made.
  void callEachModule(IRoom* room, ScreenWindow screen, Answers& answers) {
    auto note = [&](const char* what, int rv) { answers.modules.emplace_back(what, rv); };
    IMVideo* video = IMVideo::getVideo(room);
    note("previewLocalCamera", video->previewLocalCamera("alice_cam0", &preview_));
    note("publishLocalCamera", video->publishLocalCamera());
    note("openMicrophone", IMAudio::getAudio(room)->openMicrophone());
    note("publishScreen", IMScreen::getScreen(room)->publishScreen(screen));
    IMChat* chat = IMChat::getChat(room);
    note("sendPublicMessage", chat->sendPublicMessage("after the leave"));
    note("sendPrivateMessage", chat->sendPrivateMessage("after the leave, to bob", "bob"));
    note("updateSelfUserData", IMUserManager::getUserManager(room)->updateSelfUserData("data after the leave"));
  }

  // What bob and the room server see of alice's calls.
  size_t bobsMessages() const { return bobChat_.events.size(); }
  bool bobHasAlicesData() const {
    for (const auto& e : bobUsers_.of("onUserDataNotify", "alice"))
      if (e.data == "data after the leave") return true;
    return false;
  }
  bool bobSeesCamera() { return IMVideo::getVideo(bob_.room)->isCameraPublished("alice_cam0"); }
  bool bobHearsMicrophone() {
    return IMAudio::getAudio(bob_.room)->getRemoteMicrophoneStatus("alice") == qorin::zmt::ds_published;
  }
  bool bobSeesScreen() {
    std::vector<ScreenWindow> published;
    IMScreen::getScreen(bob_.room)->getPublishedScreens(published);
    for (const ScreenWindow& w : published)
      if (w.id == "alice_scr0") return true;
    return false;
  }

  zmttest::Watchdog dog_;
  zmttest::Xvfb xvfb_;
  mediatest::DeviceEnv env_;
  // A client of the X server that stays: the server resets whenever its
  // last one leaves.
  zmttest::SolidRoot root_;
  RoomHarness h_;
  RoomHarness::Client& alice_ = h_.addClient("r1", "alice");
  RoomHarness::Client& bob_ = h_.addClient("r1", "bob");
  chattest::ChatListener bobChat_;
  userlisttest::UserEventListener bobUsers_;
  CountingRender preview_;
  std::unique_ptr<zmttest::ActingRender> acting_;
};

TEST_P(ModuleOrder, EachCallEndsAsTheCallsBeforeItLeftTheRoom) {
  const Row row = GetParam();
  IRoom* room = alice_.room;
  const qorin::zmt::User self = h_.userOf(alice_);
  const ScreenWindow screen = aliceScreen();
  const size_t joinsBefore = alice_.listener.count("onJoinResult");
  Answers answers;
  std::atomic<bool> fired{false};
  auto action = [&, room, self, screen] {
    answers.leave = room->leave(0);
    if (row.joinAgain) answers.join = room->join(self, "", nullptr);
    callEachModule(room, screen, answers);
    answers.returned = true;
  };
  // The action uses this body's locals: taken back before they go.
  zmttest::HandedActions handed;

  if (row.from == From::kRender) {
    // The preview of alice's other camera: its first picture acts.
    acting_ = std::make_unique<zmttest::ActingRender>(handed.hand(action), zmttest::ActingRender::kWhenArmed);
    ASSERT_EQ(0, IMVideo::getVideo(room)->previewLocalCamera("alice_cam1", acting_.get()));
    acting_->arm();
  } else {
    // Bob's word to the room: alice's listener call acts.
    alice_.listener.onCall = handed.hand<const zmttest::RoomCall&>([&, action](const zmttest::RoomCall& c) {
      if (c.method == "onPublicData" && !fired.exchange(true)) action();
    });
    ASSERT_EQ(0, bob_.room->sendPublicData("go", 2));
  }
  ASSERT_TRUE(runUntil([&] { return answers.returned.load(); })) << "the callback never came";
  alice_.listener.onCall = nullptr;
  EXPECT_EQ(0, answers.leave);
  if (row.joinAgain) {
    EXPECT_EQ(0, answers.join);
  }
  for (const auto& answer : answers.modules) {
    // From a render call each is queued; from a listener call after the
    // leave each finds the room left (not joined), after a join each is
    // kept for it.
    if (row.from == From::kRender || row.joinAgain) {
      EXPECT_EQ(0, answer.second) << answer.first;
    } else {
      EXPECT_EQ(1015, answer.second) << answer.first;
    }
  }

  if (!row.joinAgain) {
    // Bob hears alice leave after anything she sent before leaving.
    ASSERT_TRUE(runUntil([&] { return !bobUsers_.of("onUserLeaveNotify", "alice").empty(); }));
    h_.settle();
    ASSERT_TRUE(zmttest::drainMainThread());
    EXPECT_FALSE(imp(room)->isJoined());
    EXPECT_EQ(0u, bobsMessages()) << "a chat message sent after the leave reached bob";
    EXPECT_FALSE(bobHasAlicesData()) << "user data updated after the leave reached bob";
    // Nothing of hers is published or previewed, and the preview render
    // gets nothing while the captures run on.
    run(25);
    IMVideo* video = IMVideo::getVideo(room);
    EXPECT_FALSE(video->isLocalCameraInPreview("alice_cam0"));
    EXPECT_FALSE(video->isCameraPublished("alice_cam0"));
    EXPECT_NE(qorin::zmt::ds_published, IMAudio::getAudio(room)->getMicrophoneStatus());
    EXPECT_EQ(0, preview_.frames.load()) << "the preview asked for after the leave ran";
    // The leave ended the previews: there is nothing left to unpreview.
    EXPECT_EQ(1005, video->unpreviewLocalCamera("alice_cam1"));
    return;
  }

  ASSERT_TRUE(runUntil([&] { return alice_.listener.count("onJoinResult") > joinsBefore; }));
  ASSERT_EQ(0, alice_.listener.calls("onJoinResult")[joinsBefore].result);
  auto bobGot = [&](bool isPublic, const std::string& text) {
    return bobChat_.events.count([&](const chattest::ChatEvent& e) {
      return e.isPublic == isPublic && e.message.fromId == "alice" && e.message.message == text;
    }) == 1;
  };
  runUntil([&] {
    return bobSeesCamera() && bobHearsMicrophone() && bobSeesScreen() && bobGot(true, "after the leave") &&
           bobGot(false, "after the leave, to bob") && bobHasAlicesData() && preview_.frames.load() >= 2;
  });
  EXPECT_TRUE(bobSeesCamera()) << "the camera published in the room joined again";
  EXPECT_TRUE(bobHearsMicrophone()) << "the microphone opened in the room joined again";
  EXPECT_TRUE(bobSeesScreen()) << "the screen published in the room joined again";
  EXPECT_TRUE(bobGot(true, "after the leave")) << "the public message sent in the room joined again";
  EXPECT_TRUE(bobGot(false, "after the leave, to bob")) << "the private message sent in the room joined again";
  EXPECT_TRUE(bobHasAlicesData()) << "the user data sent in the room joined again";
  EXPECT_TRUE(IMVideo::getVideo(room)->isLocalCameraInPreview("alice_cam0"));
  EXPECT_GE(preview_.frames.load(), 2) << "the preview asked for in the room joined again";
  EXPECT_EQ(0u, imp(room)->keptCallsForTest());
}

// While a join is under way: a call is kept, but one that ends a render (an
// unpreview, a detach) runs at once, after the calls kept before it, so that
// the render may be freed when it returns. A join during which nothing was
// kept keeps nothing after its answer: its listener call's calls run at once.
TEST(ModuleOrderWhileJoining, AnUnpreviewRunsAtOnceAfterTheKeptPreviewAndNothingIsKeptAfterAnEmptyJoin) {
  zmttest::Watchdog dog(60, "module calls while a join is under way");
  mediatest::DeviceEnv env("camera:Red:front");
  RoomHarness h;
  RoomHarness::Client& alice = h.addClient("r1", "alice");
  ASSERT_NE(nullptr, alice.room);
  IMVideo* video = IMVideo::getVideo(alice.room);
  rtcimp::RoomImp* room = imp(alice.room);

  ASSERT_NE(0, h.startUnansweredJoin(alice));
  auto preview = std::make_unique<CountingRender>();
  EXPECT_EQ(0, video->previewLocalCamera("alice_cam0", preview.get()));
  EXPECT_EQ(1u, room->keptCallsForTest());
  // Runs now: the kept preview first (the room is not joined: it fails),
  // then the unpreview, which finds nothing to end.
  EXPECT_EQ(1015, video->unpreviewLocalCamera("alice_cam0"));
  EXPECT_EQ(0u, room->keptCallsForTest());
  preview.reset();  // nothing may call it any more
  EXPECT_EQ(0, alice.room->leave(0));
  h.server.setIgnoreInvites(false);

  std::atomic<int> published{-1};
  std::atomic<size_t> kept{99};
  alice.listener.onCall = [&](const zmttest::RoomCall& c) {
    if (c.method != "onJoinResult" || c.result != 0) return;
    published = video->publishLocalCamera();
    kept = room->keptCallsForTest();
  };
  ASSERT_EQ(0, h.join(alice));
  alice.listener.onCall = nullptr;
  EXPECT_EQ(0, published.load());
  EXPECT_EQ(0u, kept.load()) << "a call made after the answer of a join that kept nothing was kept";
  EXPECT_FALSE(video->isLocalCameraInPreview("alice_cam0"));
}

// Calls kept for a join that a leave ended never wait for a later join.
// alice's join is under way (the server does not answer it): a chat message
// and her user data are kept for it. Then, from inside a render call of
// bob's (his camera's preview), she leaves, sends a chat message and user
// data, and joins (or rejoins) again, all queued. Every one of those sends
// was made before the later join: each runs before it and ends as after the
// leave, so none reaches bob, who stays; what she sends once joined again
// does. The work thread lingers (2 s at most) until the render call has made
// its calls, so that all of them are queued before the leave runs, as on a
// loaded machine.
class KeptBeforeLaterJoin : public ::testing::TestWithParam<bool> {
 protected:
  KeptBeforeLaterJoin() : dog_(60, "calls kept for a join that a leave ended"), env_("camera:Red:front") {}

  void SetUp() override {
    ASSERT_NE(nullptr, alice_.room);
    ASSERT_NE(nullptr, bob_.room);
    IMChat::getChat(bob_.room)->setListener(&bobChat_);
    IMUserManager::getUserManager(bob_.room)->setListener(&bobUsers_);
    ASSERT_EQ(0, h_.join(bob_));
  }

  // alice's chat messages that reached bob, in order.
  std::vector<std::string> bobGotFromAlice() const {
    std::vector<std::string> out;
    for (const chattest::ChatEvent& e :
         bobChat_.events.where([](const chattest::ChatEvent& e) { return e.message.fromId == "alice"; }))
      out.push_back(e.message.message);
    return out;
  }
  std::vector<std::string> bobGotDataOfAlice() const {
    std::vector<std::string> out;
    for (const auto& e : bobUsers_.of("onUserDataNotify", "alice")) out.push_back(e.data);
    return out;
  }

  zmttest::Watchdog dog_;
  mediatest::DeviceEnv env_;
  RoomHarness h_;
  RoomHarness::Client& alice_ = h_.addClient("r1", "alice");
  RoomHarness::Client& bob_ = h_.addClient("r1", "bob");
  chattest::ChatListener bobChat_;
  userlisttest::UserEventListener bobUsers_;
  rtcbase::RtAsyncInvoker invoker_;
  std::unique_ptr<zmttest::ActingRender> acting_;
};

TEST_P(KeptBeforeLaterJoin, TheSendsBehindTheLeaveEndAsAfterItAndNeverReachBob) {
  const bool reJoin = GetParam();
  IRoom* room = alice_.room;
  IMChat* chat = IMChat::getChat(room);
  IMUserManager* users = IMUserManager::getUserManager(room);
  const qorin::zmt::User self = h_.userOf(alice_);

  ASSERT_NE(0, h_.startUnansweredJoin(alice_));
  EXPECT_EQ(0, chat->sendPublicMessage("kept while joining"));
  EXPECT_EQ(0, users->updateSelfUserData("data kept while joining"));
  EXPECT_EQ(2u, imp(room)->keptCallsForTest());
  h_.server.setIgnoreInvites(false);

  const size_t joinsBefore = alice_.listener.count("onJoinResult");
  std::atomic<bool> made{false};
  Answers answers;
  // The action uses this body's locals: taken back before they go.
  zmttest::HandedActions handed;
  acting_ = std::make_unique<zmttest::ActingRender>(handed.hand([&, room, chat, users, self, reJoin] {
    invoker_.DoInvoke(rtcbase::RtThread::sdkThread(), [&made] {
      const auto until = zmttest::waitDeadline(2000);
      while (!made.load() && zmttest::WaitClock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    answers.leave = room->leave(0);
    answers.modules.emplace_back("sendPublicMessage", chat->sendPublicMessage("after the leave"));
    answers.modules.emplace_back("updateSelfUserData", users->updateSelfUserData("data after the leave"));
    answers.join = reJoin ? room->reJoin() : room->join(self, "", nullptr);
    made = true;
    answers.returned = true;
  }));
  ASSERT_EQ(0, IMVideo::getVideo(bob_.room)->previewLocalCamera("bob_cam0", acting_.get()));
  ASSERT_TRUE(h_.runWithRealTime([&] { return answers.returned.load(); }, 20000)) << "the render call never came";
  EXPECT_EQ(0, answers.leave);
  EXPECT_EQ(0, answers.join);
  for (const auto& answer : answers.modules) EXPECT_EQ(0, answer.second) << answer.first << ": queued";

  // The join the leave cut off is answered 1015 (not joined), then the later one.
  ASSERT_TRUE(h_.runWithRealTime([&] { return alice_.listener.count("onJoinResult") > joinsBefore + 1; }))
      << "the later join was not answered";
  EXPECT_EQ(1015, alice_.listener.calls("onJoinResult")[joinsBefore].result);
  ASSERT_EQ(0, alice_.listener.calls("onJoinResult")[joinsBefore + 1].result);
  ASSERT_TRUE(h_.waitForMedia(alice_));
  EXPECT_EQ(0u, imp(room)->keptCallsForTest()) << "calls made before the later join still wait";
  // Sent once joined again, in order behind anything sent before: once bob
  // has these, he has all alice sent before them.
  EXPECT_EQ(0, chat->sendPublicMessage("after the join"));
  EXPECT_EQ(0, users->updateSelfUserData("data after the join"));
  ASSERT_TRUE(h_.runWithRealTime([&] {
    return !bobGotFromAlice().empty() && bobGotFromAlice().back() == "after the join" &&
           !bobGotDataOfAlice().empty() && bobGotDataOfAlice().back() == "data after the join";
  })) << "what alice sent once joined again never reached bob";
  EXPECT_EQ(std::vector<std::string>{"after the join"}, bobGotFromAlice())
      << "a chat message made before the later join reached bob";
  EXPECT_EQ(std::vector<std::string>{"data after the join"}, bobGotDataOfAlice())
      << "user data sent before the later join reached bob";
}

INSTANTIATE_TEST_SUITE_P(Room, KeptBeforeLaterJoin, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LeaveThenReJoin" : "LeaveThenJoin");
                         });

INSTANTIATE_TEST_SUITE_P(Room, ModuleOrder,
                         ::testing::Values(Row{From::kRender, false}, Row{From::kRender, true},
                                           Row{From::kListener, false}, Row{From::kListener, true}),
                         rowName);

}  // namespace
}  // namespace room_module_order_test
