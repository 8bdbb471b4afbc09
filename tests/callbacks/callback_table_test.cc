// The calls an application makes from inside SDK callbacks, as one table:
// each kind of callback (a listener call on the signal thread; a render call
// on a media thread: a subscribed camera's render, the own camera's preview,
// the own published screen's render and its preview, a subscribed screen's
// render, the mixed picture; the easy room's mixed picture and the
// broadcaster's main render) times each call made from inside it (leave,
// release, setListener null and another, the detach of what feeds the
// render, a join after a leave, a leave followed by every other room call,
// and a release followed by the engine's uninit once the callback returned).
//
// Each call returns within a bound (a watchdog ends the program otherwise),
// and the object ends in the state of the last call made. The rooms belong
// to alice (the acting member); bob shares a screen for her to subscribe to,
// and a raw participant publishes a camera. The clock is the manual one: the
// captures, the mixer and the playout run on it.
//
// The easy room's and the broadcaster's rows run in the broadcaster's own
// fixture (the easy room "r1" joined as "me", the broadcaster in its caster
// room). The broadcaster has no leave, release or setListener of its own:
// its release is uninit, its join after a leave an init (with another
// listener) after an uninit, its setListener the replacement of the main
// render by another (setVideoMixerDataListener), and its detach that render
// set to null.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "actingrender.h"
#include "handedactions.h"
#include "imscreen.h"
#include "imvideo.h"
#include "imaudio.h"
#include "imchat.h"
#include "imusermanager.h"
#include "izmtlive.h"
#include "zmtbase/waithooks.h"
#include "livecast/easyroomimp.h"
#include "livecast/easyroommanager.h"
#include "livecasttest.h"
#include "mediaparticipant.h"
#include "mediatest.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "roomharness.h"
#include "xvfb/xvfb.h"

namespace {

using qorin::zmt::Camera;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IMScreen;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using qorin::zmt::ScreenWindow;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// Real time a call made from inside a callback may take: far beyond any
// honest wait of the room (a leave's flush is bounded by a second).
constexpr int kBoundMs = 20000;

enum class Kind {
  kRoomListener,     // onJoinResult
  kVideoListener,    // onPublishLocalResult
  kCameraRender,     // a subscribed camera's render (attachRender)
  kCameraPreview,    // the own camera's preview
  kOwnScreen,        // attachRender on the own published screen
  kOwnScreenPreview, // previewScreen
  kSubscribedScreen, // attachRender on bob's screen
  kMixedPicture,     // IMVideo::setMixerDataListener
  kEasyRoomMix,      // IEasyRoom::setVideoMixerDataListener
  kBroadcasterMain,  // ILivecast::setVideoMixerDataListener (the preview)
};

enum class Act {
  kLeave,
  kRelease,
  kListenerNull,
  kListenerOther,
  kDetach,
  kJoinAfterLeave,
  kLeaveThenRoomCalls,
  kReleaseThenEngineUninit,
  // A leave, then an engine request and a cloud service's request.
  kLeaveThenEngineAndService,
  // A leave, then every call of the room's modules.
  kLeaveThenModuleCalls,
  // The engine's uninit.
  kEngineUninit,
  // The easy room's and the broadcaster's table: a leave and a join (an
  // uninit and an init), then the call that ends in a camera published (a
  // preview for the broadcaster), a microphone published, a preview, and a
  // mix render set.
  kLeaveJoinThenCamera,
  kLeaveJoinThenMicrophone,
  kLeaveJoinThenPreview,
  kLeaveJoinThenMixRender,
};

struct Row {
  Kind kind;
  Act act;
  // The easy room's and the broadcaster's rows that meet queued calls run
  // both with the calls thread held (QueuedCallsHold: what the row does
  // meets them still queued, and runs them itself) and with nothing held
  // (the calls thread runs them at once, beside what the row does).
  bool held = false;
};

const char* nameOf(Kind k) {
  switch (k) {
    case Kind::kRoomListener: return "RoomListener";
    case Kind::kVideoListener: return "VideoListener";
    case Kind::kCameraRender: return "CameraRender";
    case Kind::kCameraPreview: return "CameraPreview";
    case Kind::kOwnScreen: return "OwnScreen";
    case Kind::kOwnScreenPreview: return "OwnScreenPreview";
    case Kind::kSubscribedScreen: return "SubscribedScreen";
    case Kind::kMixedPicture: return "MixedPicture";
    case Kind::kEasyRoomMix: return "EasyRoomMix";
    case Kind::kBroadcasterMain: return "BroadcasterMain";
  }
  return "?";
}

const char* nameOf(Act a) {
  switch (a) {
    case Act::kLeave: return "Leave";
    case Act::kRelease: return "Release";
    case Act::kListenerNull: return "SetListenerNull";
    case Act::kListenerOther: return "SetListenerOther";
    case Act::kDetach: return "Detach";
    case Act::kJoinAfterLeave: return "JoinAfterLeave";
    case Act::kLeaveThenRoomCalls: return "LeaveThenRoomCalls";
    case Act::kReleaseThenEngineUninit: return "ReleaseThenEngineUninit";
    case Act::kLeaveThenEngineAndService: return "LeaveThenEngineAndService";
    case Act::kLeaveThenModuleCalls: return "LeaveThenModuleCalls";
    case Act::kEngineUninit: return "EngineUninit";
    case Act::kLeaveJoinThenCamera: return "LeaveJoinThenCamera";
    case Act::kLeaveJoinThenMicrophone: return "LeaveJoinThenMicrophone";
    case Act::kLeaveJoinThenPreview: return "LeaveJoinThenPreview";
    case Act::kLeaveJoinThenMixRender: return "LeaveJoinThenMixRender";
  }
  return "?";
}

// The broadcaster's names of the calls it has in place of the room's.
const char* nameOf(const Row& r) {
  if (r.kind != Kind::kBroadcasterMain) return nameOf(r.act);
  switch (r.act) {
    case Act::kRelease: return "Uninit";
    case Act::kListenerOther: return "SetMainRenderOther";
    case Act::kDetach: return "SetMainRenderNull";
    case Act::kJoinAfterLeave: return "InitAfterUninit";
    case Act::kReleaseThenEngineUninit: return "UninitThenEngineUninit";
    case Act::kLeaveJoinThenCamera: return "UninitInitThenPreview";
    default: return nameOf(r.act);
  }
}

void PrintTo(const Row& r, std::ostream* os) {
  *os << nameOf(r.kind) << "/" << nameOf(r) << (r.held ? " (calls thread held)" : "");
}

bool isRender(Kind k) { return k != Kind::kRoomListener && k != Kind::kVideoListener; }
bool isScreen(Kind k) {
  return k == Kind::kOwnScreen || k == Kind::kOwnScreenPreview || k == Kind::kSubscribedScreen;
}

// Counts a listener's calls; the action armed runs inside the next call of
// the method it names (once).
class Counted {
 public:
  void arm(const std::string& method, std::function<void()> action) {
    std::lock_guard<std::mutex> g(mu_);
    trigger_ = method;
    action_ = std::move(action);
  }
  int calls() const { return calls_.load(); }
  int callsOf(const std::string& method) const {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const std::string& m : methods_) n += m == method;
    return n;
  }

 protected:
  void hit(const std::string& method) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> g(mu_);
      methods_.push_back(method);
      if (method == trigger_) {
        action.swap(action_);
        trigger_.clear();
      }
    }
    ++calls_;
    if (action) action();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> methods_;
  std::string trigger_;
  std::function<void()> action_;
  std::atomic<int> calls_{0};
};

class VideoCalls : public IMVideo::IListener, public Counted {
 public:
  void onCameraStatusNotify(DeviceStatus, const std::string&) override { hit("onCameraStatusNotify"); }
  void onCameraDataNotify(int, const std::string&, const std::string&) override { hit("onCameraDataNotify"); }
  void onPublishCameraNotify(const Camera&) override { hit("onPublishCameraNotify"); }
  void onUnpublishCameraNotify(const Camera&) override { hit("onUnpublishCameraNotify"); }
  void onSubscribeResult(int, const std::string&) override { hit("onSubscribeResult"); }
  void onUnsubscribeResult(int, const std::string&) override { hit("onUnsubscribeResult"); }
  void onPublishLocalResult(int, const std::string&) override { hit("onPublishLocalResult"); }
  void onUnpublishLocalResult(int, const std::string&) override { hit("onUnpublishLocalResult"); }
};

class ScreenCalls : public IMScreen::IListener, public Counted {
 public:
  void onScreenStatusNotify(DeviceStatus, const std::string&) override { hit("onScreenStatusNotify"); }
  void onScreenDataNotify(int, const std::string&, const std::string&) override { hit("onScreenDataNotify"); }
  void onPublishScreenNotify(const ScreenWindow& s) override { hit("onPublishScreenNotify " + s.id); }
  void onUnpublishScreenNotify(const ScreenWindow&) override { hit("onUnpublishScreenNotify"); }
  void onSubscribeResult(int, const std::string&) override { hit("onSubscribeResult"); }
  void onUnsubscribeResult(int, const std::string&) override { hit("onUnsubscribeResult"); }
  void onPublishScreenResult(int, const std::string&) override { hit("onPublishScreenResult"); }
  void onUnpublishScreenResult(int, const std::string&) override { hit("onUnpublishScreenResult"); }
};

// The call ids the engine's room requests were answered for (the callback
// form of getRoomByRoomId).
zmttest::Recorder<unsigned int>& roomInfoAnswers() {
  static auto* answers = new zmttest::Recorder<unsigned int>();
  return *answers;
}
void recordRoomInfo(unsigned int callId, int /*result*/, const qorin::zmt::RoomInfo& /*info*/) {
  roomInfoAnswers().add(callId);
}

// The live service's answers: the call ids of onLiveInfo.
class LiveAnswers : public qorin::zmt::IZMTLive::IListener, public zmttest::Recorder<unsigned int> {
 public:
  void onWorkingRooms(unsigned int, int, unsigned int, unsigned int, const std::vector<std::string>&) override {}
  void onPublishedVideos(unsigned int, int, const std::string&, const std::vector<std::string>&) override {}
  void onCreateLive(unsigned int, int, const qorin::zmt::LiveInfo&) override {}
  void onSelectMedia4Live(unsigned int, int, const std::string&, const std::string&) override {}
  void onCreateUserLive(unsigned int, int, const qorin::zmt::LiveInfo&) override {}
  void onStopLive(unsigned int, int, const std::string&) override {}
  void onLiveInfo(unsigned int callId, int, const qorin::zmt::LiveInfo&) override { add(callId); }
  void onLiveInfos(unsigned int, int, unsigned int, unsigned int, const std::vector<qorin::zmt::LiveInfo>&) override {}
  void onDeleteLive(unsigned int, int, const std::string&) override {}
};

// Every call of the room's modules, made after a leave: none may wait inside
// a render call, whatever it answers.
void callEveryModule(IRoom* room, qorin::zmt::IVideoRender* render) {
  IMVideo* video = IMVideo::getVideo(room);
  video->previewLocalCamera(render);
  video->unpreviewLocalCamera();
  video->publishLocalCamera();
  video->unpublishLocalCamera();
  video->subscribe("pub_cam0");
  video->unsubscribe("pub_cam0");
  video->attachRender("pub_cam0", render);
  video->detachRender(render);
  video->detachRender("pub_cam0");
  video->setMixerDataListener(render);
  video->setMixerDataListener(nullptr);
  video->setMixerMainVideo("alice_cam0");
  video->muteLocalCamera("alice_cam0");
  video->unmuteLocalCamera("alice_cam0");
  video->switchLocalCamera("alice_cam0", "alice_cam1");
  video->updateCameraData("alice_cam0", 1, "d");
  qorin::zmt::IMAudio* audio = qorin::zmt::IMAudio::getAudio(room);
  audio->openMicrophone();
  audio->closeMicrophone();
  audio->muteMicrophone();
  audio->unmuteMicrophone();
  audio->monitorAudioLevel();
  audio->unmonitorAudioLevel();
  audio->subscribe("bob");
  audio->unsubscribe("bob");
  IMScreen* screen = IMScreen::getScreen(room);
  screen->unpreviewScreen();
  screen->unpublishScreen();
  screen->subscribe("bob_scr0");
  screen->unsubscribe("bob_scr0");
  screen->attachRender("bob_scr0", render);
  screen->detachRender(render);
  screen->detachRender("bob_scr0");
  qorin::zmt::IMChat* chat = qorin::zmt::IMChat::getChat(room);
  chat->sendPublicMessage("hello");
  chat->sendPrivateMessage("hello", "bob");
  qorin::zmt::IMUserManager* users = qorin::zmt::IMUserManager::getUserManager(room);
  users->updateSelfUserData("data");
  users->updateSelfUserStatus(qorin::zmt::UserStatus());
}

// What the call made inside the callback answered, and when it returned.
struct Answers {
  std::atomic<bool> returned{false};
  std::atomic<int> first{-1};   // the first call's answer
  std::atomic<int> second{-1};  // the second call's (join after leave)
  std::atomic<int> refused{-1}; // a refused argument's answer
};

class CallbackTable : public ::testing::TestWithParam<Row> {
 protected:
  CallbackTable()
      // Also over the teardown, where a hang would otherwise outlive the test.
      : dog_(std::make_unique<zmttest::Watchdog>(150, "a call from inside a callback, or what followed it")),
        env_("camera:Red:front,color=#FF0000") {
    if (isScreen(GetParam().kind)) {
      xvfb_ = std::make_unique<zmttest::Xvfb>();
      // A client that stays: the server resets whenever its last one leaves,
      // and a capture opening its display meanwhile would find none.
      if (xvfb_->ok()) root_ = std::make_unique<zmttest::SolidRoot>(xvfb_->display(), 0x404040);
    }
    h_ = std::make_unique<RoomHarness>();
  }
  ~CallbackTable() override {
    pub_.reset();
    h_.reset();
    root_.reset();
    dog_.reset();
  }

  RoomHarness& h() { return *h_; }
  IMVideo* video() { return IMVideo::getVideo(a_->room); }
  IMScreen* screen(RoomHarness::Client& c) { return IMScreen::getScreen(c.room); }

  // Moves the manual clock 20 ms a step until pred holds.
  bool runUntil(const std::function<bool()>& pred, int maxSteps = 1500) {
    for (int i = 0; i < maxSteps && !pred(); ++i) {
      h().clock()->advanceMs(20);
      waitUntil(pred, 4);
    }
    return pred();
  }

  // The kind's callback set going, with the action armed inside it.
  void start(Kind kind, std::function<void()> action) {
    switch (kind) {
      case Kind::kRoomListener: {
        auto fired = std::make_shared<std::atomic<bool>>(false);
        a_->listener.onCall = [fired, action](const zmttest::RoomCall& c) {
          if (c.method == "onJoinResult" && !fired->exchange(true)) action();
        };
        // Joined already: the join is answered again.
        ASSERT_EQ(0, h().startJoin(*a_));
        return;
      }
      case Kind::kVideoListener:
        aVideo_.arm("onPublishLocalResult", std::move(action));
        ASSERT_EQ(0, video()->publishLocalCamera());
        return;
      default:
        break;
    }
    render_ = std::make_unique<zmttest::ActingRender>(std::move(action), zmttest::ActingRender::kWhenArmed);
    const zmttest::ActingRender::ArmedAtScopeEnd armed(render_.get());
    switch (kind) {
      case Kind::kCameraRender: {
        pub_ = std::make_unique<zmttest::Participant>(h().port(), "pub", "r1");
        ASSERT_TRUE(pub_->ok()) << pub_->failure();
        const rtcimp::MediaId cam(pub_->node, "pub_cam0", 2);
        Camera camera("pub_cam0", "Camera");
        ASSERT_EQ(0, camera.publishOptions.setStreamOptions(
                         qorin::zmt::st_main, qorin::zmt::CameraCapability(160, 120, 15), qorin::zmt::h264));
        ASSERT_EQ(0, pub_->stream->publishCamera(cam, camera));
        rtcbase::scoped_refptr<rtcimp::StreamSession> session(imp(a_->room)->getStreamSession());
        ASSERT_TRUE(waitUntil([&] { return session->isPublished(cam); }));
        ASSERT_EQ(0, session->subscribeVideo(cam, qorin::zmt::st_main));
        ASSERT_TRUE(waitUntil([&] { return session->isSubscribed(cam); }));
        ASSERT_EQ(0, video()->attachRender("pub_cam0", render_.get()));
        return;
      }
      case Kind::kCameraPreview:
        ASSERT_EQ(0, video()->previewLocalCamera("alice_cam0", render_.get()));
        return;
      case Kind::kOwnScreen:
        ASSERT_EQ(0, screen(*a_)->publishScreen(ownScreen()));
        ASSERT_EQ(0, screen(*a_)->attachRender("alice_scr0", render_.get()));
        return;
      case Kind::kOwnScreenPreview:
        ASSERT_EQ(0, screen(*a_)->previewScreen(ownScreen(), render_.get()));
        return;
      case Kind::kSubscribedScreen: {
        ScreenWindow theirs = listed(*b_, "bob_scr0");
        ASSERT_EQ(0, screen(*b_)->publishScreen(theirs));
        ASSERT_TRUE(waitUntil([&] { return aScreen_.callsOf("onPublishScreenNotify bob_scr0") > 0; }, 10000));
        ASSERT_EQ(0, screen(*a_)->subscribe("bob_scr0"));
        ASSERT_TRUE(waitUntil([&] { return aScreen_.callsOf("onSubscribeResult") > 0; }, 10000));
        ASSERT_EQ(0, screen(*a_)->attachRender("bob_scr0", render_.get()));
        return;
      }
      case Kind::kMixedPicture:
        ASSERT_EQ(0, video()->setMixerDataListener(render_.get()));
        return;
      default:
        return;
    }
  }

  ScreenWindow listed(RoomHarness::Client& c, const std::string& id) {
    std::vector<ScreenWindow> all;
    EXPECT_EQ(0, screen(c)->getScreenWindows(all));
    for (const ScreenWindow& w : all)
      if (w.id == id) return w;
    ADD_FAILURE() << id << " is not listed";
    return ScreenWindow();
  }
  ScreenWindow ownScreen() { return listed(*a_, "alice_scr0"); }

  // The detach of what feeds the kind's render.
  int detach(Kind kind) {
    switch (kind) {
      case Kind::kCameraRender: return video()->detachRender(render_.get());
      case Kind::kCameraPreview: return video()->unpreviewLocalCamera("alice_cam0");
      case Kind::kOwnScreen: return screen(*a_)->detachRender(render_.get());
      case Kind::kOwnScreenPreview: return screen(*a_)->unpreviewScreen();
      case Kind::kSubscribedScreen: return screen(*a_)->detachRender("bob_scr0");
      case Kind::kMixedPicture: return video()->setMixerDataListener(nullptr);
      default: return -1;
    }
  }

  // The module whose listener the kind's rows replace: the room's for the
  // room's listener call, the screen module's for the screen renders, else
  // the video module's. Replaces it with other (or null); the old one is
  // answered.
  Counted* setListener(Kind kind, bool other) {
    if (kind == Kind::kRoomListener) {
      a_->room->setListener(other ? &otherRoom_ : nullptr);
      return nullptr;
    }
    if (isScreen(kind)) {
      screen(*a_)->setListener(other ? &otherScreen_ : nullptr);
      return &aScreen_;
    }
    video()->setListener(other ? &otherVideo_ : nullptr);
    return &aVideo_;
  }

  std::unique_ptr<zmttest::Watchdog> dog_;
  mediatest::DeviceEnv env_;
  std::unique_ptr<zmttest::Xvfb> xvfb_;
  std::unique_ptr<zmttest::SolidRoot> root_;
  std::unique_ptr<RoomHarness> h_;
  RoomHarness::Client* a_ = nullptr;
  RoomHarness::Client* b_ = nullptr;
  VideoCalls aVideo_, otherVideo_;
  ScreenCalls aScreen_, otherScreen_, bScreen_;
  zmttest::RoomListener otherRoom_;
  std::unique_ptr<zmttest::Participant> pub_;
  std::unique_ptr<zmttest::ActingRender> render_;
};

TEST_P(CallbackTable, TheCallReturnsAndTheRoomEndsAsTheLastCallSays) {
  const Row row = GetParam();
  if (xvfb_) {
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
  }
  a_ = &h().addClient("r1", "alice");
  ASSERT_NE(nullptr, a_->room) << "the deployment gave no room";
  video()->setListener(&aVideo_);
  screen(*a_)->setListener(&aScreen_);
  ASSERT_EQ(0, h().join(*a_));
  if (row.kind == Kind::kSubscribedScreen) {
    b_ = &h().addClient("r1", "bob");
    screen(*b_)->setListener(&bScreen_);
    ASSERT_EQ(0, h().join(*b_));
  }
  const size_t roomsBefore = rtcimp::RoomManager::instance()->roomCount();
  const int refusedWaitsBefore = rtcbase::RefusedRenderWaits();
  LiveAnswers live;
  unsigned int roomCallId = 0;
  unsigned int liveCallId = 0;
  if (row.act == Act::kLeaveThenEngineAndService) {
    qorin::zmt::IZMTLive* service = qorin::zmt::IZMTLive::getLive(h().engine);
    ASSERT_NE(nullptr, service);
    ASSERT_EQ(0, service->setListener(&live));
  }
  const size_t joinsBefore = a_->listener.count("onJoinResult") + (row.kind == Kind::kRoomListener ? 1 : 0);
  IRoom* room = a_->room;
  const qorin::zmt::User self = h().userOf(*a_);
  Answers answers;
  Counted* replaced = nullptr;
  int callsOfReplacedWhenSet = 0;

  std::function<void()> action;
  switch (row.act) {
    case Act::kLeave:
      action = [&] { answers.first = room->leave(0); };
      break;
    case Act::kRelease:
    case Act::kReleaseThenEngineUninit:
      action = [&] {
        room->release();
        answers.first = 0;
      };
      break;
    case Act::kListenerNull:
    case Act::kListenerOther:
      action = [&, other = row.act == Act::kListenerOther] {
        replaced = setListener(row.kind, other);
        answers.first = 0;
      };
      break;
    case Act::kDetach:
      if (!isRender(row.kind)) GTEST_SKIP() << "a listener call feeds no render";
      action = [&] { answers.first = detach(row.kind); };
      break;
    case Act::kJoinAfterLeave:
      action = [&] {
        answers.first = room->leave(0);
        answers.second = room->join(self, "", nullptr);
      };
      break;
    case Act::kLeaveThenEngineAndService:
      action = [&] {
        answers.first = room->leave(0);
        // Requests that run on the SDK thread, which the queued leave holds
        // until this render call has returned.
        roomCallId = 0x7100 + static_cast<unsigned int>(row.kind);
        answers.second = h().engine->getRoomByRoomId(roomCallId, "r1", &recordRoomInfo);
        liveCallId = 0x7200 + static_cast<unsigned int>(row.kind);
        answers.refused = qorin::zmt::IZMTLive::getLive(h().engine)->getLiveInfo(liveCallId, "no-such-live");
      };
      break;
    case Act::kLeaveThenModuleCalls:
      action = [&] {
        answers.first = room->leave(0);
        callEveryModule(room, render_.get());
      };
      break;
    case Act::kEngineUninit:
      action = [&] { answers.first = h().engine->uninit(); };
      break;
    case Act::kLeaveJoinThenCamera:
    case Act::kLeaveJoinThenMicrophone:
    case Act::kLeaveJoinThenPreview:
    case Act::kLeaveJoinThenMixRender:
      FAIL() << "not a row of this table";
    case Act::kLeaveThenRoomCalls:
      action = [&] {
        answers.first = room->leave(0);
        // An argument it refuses is answered at once, wherever it comes from.
        answers.refused = room->kickoutUser(0, "");
        room->sendPublicData("x", 1);
        room->sendPrivateData("x", 1, "nobody");
        room->updateAppData("k", "v");
        room->kickoutUser(0, "nobody");
        answers.second = room->reJoin();
      };
      break;
  }
  // The action uses this body's locals and the fixture: a late callback
  // (after a failed wait) must not run it while they go.
  zmttest::HandedActions handed;
  start(row.kind, handed.hand([&, action] {
    action();
    answers.returned = true;
  }));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(runUntil([&] { return answers.returned.load(); })) << "the callback never came";
  // Listener calls run on this thread: none runs now, and none begins for a
  // listener replaced.
  if (replaced) callsOfReplacedWhenSet = replaced->calls();
  // The calls queued from a render have run once the work thread is idle.
  if (row.act != Act::kReleaseThenEngineUninit && row.act != Act::kRelease && row.act != Act::kEngineUninit)
    h().settle();
  // No call made from the callback reached the check of cross-thread waits:
  // every one that would wait was queued.
  EXPECT_EQ(refusedWaitsBefore, rtcbase::RefusedRenderWaits());

  switch (row.act) {
    case Act::kLeave:
      EXPECT_EQ(0, answers.first.load());
      ASSERT_TRUE(waitUntil([&] { return !imp(room)->isJoined(); }, kBoundMs));
      EXPECT_FALSE(room->isWorking());
      break;
    case Act::kRelease:
      a_->room = nullptr;  // the harness does not release it again
      EXPECT_TRUE(waitUntil(
          [&] { return rtcimp::RoomManager::instance()->roomCount() == roomsBefore - 1; }, kBoundMs));
      break;
    case Act::kReleaseThenEngineUninit:
      // Right after the callback returned, whatever it queued still pending.
      EXPECT_EQ(0, h().engine->uninit());
      a_->room = nullptr;  // the engine's uninit freed the rooms
      if (b_) b_->room = nullptr;
      EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
      EXPECT_FALSE(h().engine->isWorking());
      break;
    case Act::kListenerNull:
    case Act::kListenerOther: {
      const bool other = row.act == Act::kListenerOther;
      // A further call of the module goes to the listener set last.
      if (row.kind == Kind::kRoomListener) {
        const size_t before = a_->listener.count("onJoinResult");
        ASSERT_EQ(0, h().startJoin(*a_));
        if (other) {
          ASSERT_TRUE(waitUntil([&] { return otherRoom_.count("onJoinResult") > 0; }, kBoundMs));
        }
        h().settle();
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(before, a_->listener.count("onJoinResult"));
        break;
      }
      ASSERT_NE(nullptr, replaced);
      Counted* now = isScreen(row.kind) ? static_cast<Counted*>(&otherScreen_) : &otherVideo_;
      if (isScreen(row.kind)) {
        screen(*a_)->unpublishScreen();
        screen(*a_)->publishScreen(ownScreen());
      } else {
        video()->unpublishLocalCamera();
        video()->publishLocalCamera();
      }
      if (other) {
        EXPECT_TRUE(waitUntil([&] { return now->calls() > 0; }, kBoundMs)) << "the new listener heard it";
      }
      h().settle();
      waitUntil([] { return false; }, 100);
      EXPECT_EQ(callsOfReplacedWhenSet, replaced->calls()) << "the replaced listener heard nothing more";
      break;
    }
    case Act::kDetach: {
      EXPECT_EQ(0, answers.first.load());
      h().settle();
      const int after = render_->picturesAfter();
      runUntil([] { return false; }, 25);
      EXPECT_EQ(after, render_->picturesAfter()) << "the render got pictures after its detach";
      EXPECT_TRUE(room->isWorking());
      break;
    }
    case Act::kJoinAfterLeave:
      EXPECT_EQ(0, answers.first.load());
      EXPECT_EQ(0, answers.second.load());
      ASSERT_TRUE(waitUntil([&] { return a_->listener.count("onJoinResult") > joinsBefore; }, kBoundMs))
          << "the join after the leave was answered";
      EXPECT_EQ(0, a_->listener.calls("onJoinResult").back().result);
      EXPECT_TRUE(waitUntil([&] { return room->isWorking(); }, kBoundMs)) << "joined, as the last call asked";
      break;
    case Act::kLeaveThenEngineAndService:
      EXPECT_EQ(0, answers.first.load());
      EXPECT_EQ(0, answers.second.load());
      EXPECT_EQ(0, answers.refused.load());
      EXPECT_TRUE(roomInfoAnswers().waitCount(1, [&](unsigned int id) { return id == roomCallId; },
                                              zmttest::kOutlastRequestMs))
          << "the engine's request was answered";
      EXPECT_TRUE(live.waitCount(1, [&](unsigned int id) { return id == liveCallId; }, zmttest::kOutlastRequestMs))
          << "the service's request was answered";
      ASSERT_TRUE(waitUntil([&] { return !imp(room)->isJoined(); }, kBoundMs));
      qorin::zmt::IZMTLive::getLive(h().engine)->setListener(nullptr);
      break;
    case Act::kLeaveThenModuleCalls:
      EXPECT_EQ(0, answers.first.load());
      ASSERT_TRUE(waitUntil([&] { return !imp(room)->isJoined(); }, kBoundMs));
      EXPECT_FALSE(room->isWorking());
      break;
    case Act::kEngineUninit:
      EXPECT_EQ(0, answers.first.load());
      // Queued: it runs once the render call has returned.
      EXPECT_TRUE(waitUntil([&] { return !h().engine->isWorking(); }, kBoundMs));
      EXPECT_TRUE(waitUntil([] { return rtcimp::RoomManager::instance()->roomCount() == 0; }, kBoundMs));
      // The rooms went with the engine's uninit.
      a_->room = nullptr;
      if (b_) b_->room = nullptr;
      break;
    case Act::kLeaveJoinThenCamera:
    case Act::kLeaveJoinThenMicrophone:
    case Act::kLeaveJoinThenPreview:
    case Act::kLeaveJoinThenMixRender:
      break;
    case Act::kLeaveThenRoomCalls:
      EXPECT_EQ(0, answers.first.load());
      // From a render at once; from a listener call after the leave, which
      // the room's state check answers first.
      EXPECT_EQ(isRender(row.kind) ? 1008 : 1015, answers.refused.load());
      EXPECT_EQ(0, answers.second.load());
      EXPECT_TRUE(waitUntil([&] { return room->isWorking(); }, kBoundMs)) << "rejoined, as the last call asked";
      break;
  }
}

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (Kind k : {Kind::kRoomListener, Kind::kVideoListener, Kind::kCameraRender, Kind::kCameraPreview,
                 Kind::kOwnScreen, Kind::kOwnScreenPreview, Kind::kSubscribedScreen, Kind::kMixedPicture}) {
    for (Act a : {Act::kLeave, Act::kRelease, Act::kListenerNull, Act::kListenerOther, Act::kDetach,
                  Act::kJoinAfterLeave, Act::kReleaseThenEngineUninit}) {
      if (a == Act::kDetach && !isRender(k)) continue;
      rows.push_back({k, a});
    }
    // From every render kind: a leave then the engine's and a service's
    // requests, a leave then every module call, and the engine's uninit.
    if (isRender(k)) {
      for (Act a : {Act::kLeaveThenEngineAndService, Act::kLeaveThenModuleCalls, Act::kEngineUninit})
        rows.push_back({k, a});
    }
  }
  // A leave followed by every other room call, from the camera's render and
  // from a listener call.
  rows.push_back({Kind::kCameraRender, Act::kLeaveThenRoomCalls});
  rows.push_back({Kind::kRoomListener, Act::kLeaveThenRoomCalls});
  return rows;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(nameOf(info.param.kind)) + "_" + nameOf(info.param) + (info.param.held ? "_CallsThreadHeld" : "");
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackTable, ::testing::ValuesIn(allRows()), rowName);

// ------------------------------------------- the easy room and the broadcaster

using easyroomtest::ProbeRender;
using easyroomtest::QueuedCallsHold;
using livecasttest::LivecastListener;
using qorin::zmt::IEasyRoom;
using qorin::zmt::ILivecast;

class CastCallbackTable : public livecasttest::LivecastTest, public ::testing::WithParamInterface<Row> {
 protected:
  CastCallbackTable()
      : dog_(std::make_unique<zmttest::Watchdog>(150, "a call from inside an easy room's or the broadcaster's render")) {}
  void TearDown() override {
    LivecastTest::TearDown();
    dog_.reset();
  }

  // The render set going with the action armed inside its first picture.
  void start(Kind kind, std::function<void()> action) {
    render_ = std::make_unique<zmttest::ActingRender>(std::move(action), zmttest::ActingRender::kWhenArmed);
    const zmttest::ActingRender::ArmedAtScopeEnd armed(render_.get());
    if (kind == Kind::kEasyRoomMix) {
      ASSERT_EQ(0, room_->setVideoMixerDataListener(render_.get()));
      return;
    }
    ASSERT_EQ(0, lc()->setVideoMixerDataListener(render_.get()));
    ASSERT_EQ(0, lc()->startPreview());
  }

  // Moves the manual clock on 20 ms a step, giving each step a little real
  // time: the pictures that could still come.
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      h.clock()->advanceMs(20);
      waitUntil([] { return false; }, 4);
    }
  }

  std::unique_ptr<zmttest::Watchdog> dog_;
  std::unique_ptr<zmttest::ActingRender> render_;
  easyroomtest::EasyListener otherRoomListener_;
  LivecastListener otherCastListener_;
  ProbeRender otherRender_;
};

TEST_P(CastCallbackTable, TheCallReturnsAndTheObjectEndsAsTheLastCallSays) {
  const Row row = GetParam();
  const bool easy = row.kind == Kind::kEasyRoomMix;
  if (easy) {
    ASSERT_TRUE(easyRoomWithLayout());
  } else {
    ASSERT_TRUE(ready());
  }
  IEasyRoom* room = room_;
  ILivecast* cast = lc();
  const qorin::zmt::User me("me", "name-me");
  const size_t joinsBefore = listener_.count("onJoinResult");
  const size_t statusesBefore = listener.count("onLivecastStatus");
  const int refusedWaitsBefore = rtcbase::RefusedRenderWaits();
  Answers answers;
  // Holds back the calls the render queues until the engine's uninit is
  // under way, so that it meets them still queued (the held rows).
  std::unique_ptr<QueuedCallsHold> hold;
  if (row.held) hold = std::make_unique<QueuedCallsHold>();

  std::function<void()> action;
  switch (row.act) {
    case Act::kLeave:
      action = [&] { answers.first = room->leave(0); };
      break;
    case Act::kRelease:
    case Act::kReleaseThenEngineUninit:
      action = [&] {
        if (easy) {
          room->release();
          answers.first = 0;
        } else {
          answers.first = cast->uninit();
        }
      };
      break;
    case Act::kListenerNull:
    case Act::kListenerOther:
      action = [&, other = row.act == Act::kListenerOther] {
        if (easy) {
          answers.first = room->setListener(other ? &otherRoomListener_ : nullptr);
        } else {
          answers.first = cast->setVideoMixerDataListener(&otherRender_);
        }
      };
      break;
    case Act::kDetach:
      action = [&] {
        answers.first = easy ? room->setVideoMixerDataListener(nullptr) : cast->setVideoMixerDataListener(nullptr);
      };
      break;
    case Act::kJoinAfterLeave:
      action = [&] {
        if (easy) {
          answers.first = room->leave(0);
          answers.second = room->join(me, nullptr);
        } else {
          answers.first = cast->uninit();
          answers.second = cast->init(&otherCastListener_);
        }
      };
      break;
    case Act::kLeaveJoinThenCamera:
    case Act::kLeaveJoinThenMicrophone:
    case Act::kLeaveJoinThenPreview:
    case Act::kLeaveJoinThenMixRender:
      action = [&, act = row.act] {
        if (easy) {
          answers.first = room->leave(0);
          answers.second = room->join(me, nullptr);
          switch (act) {
            case Act::kLeaveJoinThenCamera: answers.refused = room->publishCamera(); break;
            case Act::kLeaveJoinThenMicrophone: answers.refused = room->publishMicrophone(); break;
            case Act::kLeaveJoinThenPreview: answers.refused = room->previewCamera(&otherRender_); break;
            default: answers.refused = room->setVideoMixerDataListener(&otherRender_); break;
          }
        } else {
          answers.first = cast->uninit();
          answers.second = cast->init(&otherCastListener_);
          answers.refused = cast->startPreview();
        }
      };
      break;
    case Act::kEngineUninit:
      action = [&] { answers.first = h.engine->uninit(); };
      break;
    case Act::kLeaveThenRoomCalls:
    case Act::kLeaveThenEngineAndService:
    case Act::kLeaveThenModuleCalls:
      FAIL() << "not a row of this table";
  }
  zmttest::HandedActions handed;
  start(row.kind, handed.hand([&, action] {
    action();
    answers.returned = true;
  }));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(runUntil([&] { return answers.returned.load(); })) << "the render never came";
  EXPECT_EQ(0, answers.first.load());
  EXPECT_EQ(refusedWaitsBefore, rtcbase::RefusedRenderWaits()) << "a call from the render reached a wait";
  // Listener calls run on this thread: none runs now.
  const size_t heardWhenSet = listener_.total();

  switch (row.act) {
    case Act::kLeave:
      ASSERT_TRUE(waitUntil([&] { return !room_->isWorking(); }, kBoundMs));
      run(10);
      EXPECT_EQ(0, render_->picturesAfter()) << "the render got pictures after the leave";
      break;
    case Act::kRelease:
      if (easy) {
        room_ = nullptr;
        EXPECT_TRUE(waitUntil([] { return rtcimp::EasyRoomManager::Instance()->size() == 0; }, kBoundMs));
      } else {
        EXPECT_TRUE(waitUntil([&] { return lc()->getStatus() == 0 && imp()->casterRoom() == nullptr; }, kBoundMs));
        EXPECT_EQ(0u, listener.count("onLivecastError"));
      }
      run(10);
      EXPECT_EQ(0, render_->picturesAfter()) << "the render got pictures after the teardown";
      break;
    case Act::kReleaseThenEngineUninit:
      // Right after the render returned, what it queued still held back.
      if (easy) room_ = nullptr;  // the engine's uninit ends it
      if (hold) hold->openAfter(300);
      EXPECT_EQ(0, h.engine->uninit());
      EXPECT_FALSE(rtcimp::EasyRoomManager::hasInstance());
      EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
      if (hold) hold->drain();
      EXPECT_FALSE(h.engine->isWorking());
      EXPECT_EQ(nullptr, ILivecast::Instance());
      break;
    case Act::kListenerNull:
    case Act::kListenerOther: {
      const bool other = row.act == Act::kListenerOther;
      if (!easy) {
        // Another main render: it gets the pictures, the acting one none.
        EXPECT_TRUE(runUntil([&] { return otherRender_.frames() >= 3; })) << "the new render got pictures";
        EXPECT_EQ(0, render_->picturesAfter()) << "the replaced render got pictures";
        EXPECT_EQ(2, lc()->getStatus());
        EXPECT_EQ(0, lc()->setVideoMixerDataListener(nullptr));
        break;
      }
      // A further report of the room goes to the listener set last: the
      // result of publishing the camera.
      ASSERT_EQ(0, room_->publishCamera());
      if (other) {
        EXPECT_TRUE(runUntil([&] { return otherRoomListener_.count("onOperationResult") > 0; }))
            << "the new listener heard it";
      }
      run(25);
      EXPECT_EQ(heardWhenSet, listener_.total()) << "the replaced listener heard nothing more";
      EXPECT_TRUE(room_->isWorking());
      break;
    }
    case Act::kDetach:
      run(25);
      EXPECT_EQ(0, render_->picturesAfter()) << "the render got pictures after its detach";
      if (easy) {
        EXPECT_TRUE(room_->isWorking());
      } else {
        EXPECT_EQ(2, lc()->getStatus());
      }
      break;
    case Act::kJoinAfterLeave:
      EXPECT_EQ(0, answers.second.load());
      if (easy) {
        ASSERT_TRUE(waitUntil([&] { return listener_.count("onJoinResult") > joinsBefore; }, kBoundMs))
            << "the join after the leave was answered";
        EXPECT_EQ(0, listener_.calls("onJoinResult")[joinsBefore].result);
        run(25);
        EXPECT_TRUE(room_->isWorking()) << "joined, as the last call asked";
        EXPECT_EQ(joinsBefore + 1, listener_.count("onJoinResult"));
      } else {
        EXPECT_EQ(2, otherCastListener_.waitStatus(1, kBoundMs)) << "ready, as the last call asked";
        run(10);
        EXPECT_EQ(2, lc()->getStatus());
        ASSERT_NE(nullptr, imp()->casterRoom());
        EXPECT_TRUE(waitForMedia(imp()->casterRoom()->getRoomId(), livecasttest::kCastId));
        EXPECT_EQ(statusesBefore, listener.count("onLivecastStatus")) << "the old listener heard nothing more";
        EXPECT_EQ(0u, otherCastListener_.count("onLivecastError"));
        EXPECT_EQ(0, lc()->uninit());
      }
      break;
    case Act::kLeaveJoinThenCamera:
    case Act::kLeaveJoinThenMicrophone:
    case Act::kLeaveJoinThenPreview:
    case Act::kLeaveJoinThenMixRender:
      EXPECT_EQ(0, answers.second.load());
      EXPECT_EQ(0, answers.refused.load());
      if (!easy) {
        EXPECT_EQ(2, otherCastListener_.waitStatus(1, kBoundMs)) << "ready, as the init asked";
        EXPECT_TRUE(runUntil([&] { return casterPreviewing(); })) << "previewing, as the last call asked";
        EXPECT_EQ(0u, otherCastListener_.count("onLivecastError"));
        EXPECT_EQ(0, lc()->uninit());
        break;
      }
      ASSERT_TRUE(waitUntil([&] { return listener_.count("onJoinResult") > joinsBefore; }, kBoundMs))
          << "the join after the leave was answered";
      EXPECT_EQ(0, listener_.calls("onJoinResult")[joinsBefore].result);
      ASSERT_TRUE(runUntil([&] { return room_->isWorking(); })) << "joined";
      switch (row.act) {
        case Act::kLeaveJoinThenCamera:
          EXPECT_TRUE(runUntil([&] { return !static_cast<rtcimp::EasyRoomImp*>(room_)->getPublishedVID("me").empty(); }))
              << "the camera published in the room joined again";
          break;
        case Act::kLeaveJoinThenMicrophone:
          EXPECT_TRUE(runUntil([&] {
            qorin::zmt::IRoom* inner = qorin::zmt::IRoom::obtain("r1", "me");
            qorin::zmt::IMAudio* audio = inner ? qorin::zmt::IMAudio::getAudio(inner) : nullptr;
            return audio && audio->getMicrophoneStatus() == qorin::zmt::ds_published;
          })) << "the microphone published in the room joined again";
          break;
        default:
          EXPECT_TRUE(runUntil([&] { return otherRender_.frames() >= 3; }))
              << "the render set last gets pictures in the room joined again";
          break;
      }
      break;
    case Act::kEngineUninit:
      if (easy) room_ = nullptr;  // the engine's uninit ends it
      EXPECT_TRUE(waitUntil([&] { return !h.engine->isWorking(); }, kBoundMs));
      EXPECT_TRUE(waitUntil([] { return !rtcimp::EasyRoomManager::hasInstance(); }, kBoundMs));
      EXPECT_TRUE(waitUntil([] { return rtcimp::RoomManager::instance()->roomCount() == 0; }, kBoundMs));
      EXPECT_EQ(nullptr, ILivecast::Instance());
      break;
    case Act::kLeaveThenRoomCalls:
    case Act::kLeaveThenEngineAndService:
    case Act::kLeaveThenModuleCalls:
      break;
  }
}

std::vector<Row> castRows() {
  std::vector<Row> rows;
  for (Act a : {Act::kLeave, Act::kRelease, Act::kListenerNull, Act::kListenerOther, Act::kDetach,
                Act::kJoinAfterLeave, Act::kReleaseThenEngineUninit, Act::kLeaveJoinThenCamera,
                Act::kLeaveJoinThenMicrophone, Act::kLeaveJoinThenPreview, Act::kLeaveJoinThenMixRender,
                Act::kEngineUninit})
    rows.push_back({Kind::kEasyRoomMix, a});
  // The broadcaster: no leave; its listener comes with init (the row of an
  // init after an uninit), so its setListener rows are the main render's.
  for (Act a : {Act::kRelease, Act::kListenerOther, Act::kDetach, Act::kJoinAfterLeave, Act::kReleaseThenEngineUninit,
                Act::kLeaveJoinThenCamera, Act::kEngineUninit})
    rows.push_back({Kind::kBroadcasterMain, a});
  // The rows whose engine's uninit meets the render's calls: also with the
  // calls thread held, so that it meets them still queued.
  for (Kind k : {Kind::kEasyRoomMix, Kind::kBroadcasterMain}) rows.push_back({k, Act::kReleaseThenEngineUninit, true});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CastCallbackTable, ::testing::ValuesIn(castRows()), rowName);

// ------------------- listener calls calling their object while a render's call waits

// A listener call of the easy room (onPublicData, as another member speaks)
// or of the broadcaster (onPublishStats) calls its object after a call its
// render queued: with the calls thread held (as on a loaded machine) the
// queued call has not run yet, with nothing held it runs on the calls thread
// at once, beside the listener call. The listener's call returns within the
// bound, after the queued call, and the object ends in the state of the
// listener's call.
enum class ListenerAct { kSend, kLeave, kRelease, kKick, kJoin, kInit, kStartPreview, kUninit, kEngineUninit };

struct ListenerRow {
  bool easy;
  ListenerAct act;
  // The calls thread held until the row's end (the listener's call meets the
  // render's call still queued and runs it itself), or nothing held (the
  // calls thread runs the render's call at once, beside the listener call).
  bool held;
};

const char* nameOf(ListenerAct a) {
  switch (a) {
    case ListenerAct::kSend: return "Send";
    case ListenerAct::kLeave: return "Leave";
    case ListenerAct::kRelease: return "Release";
    case ListenerAct::kKick: return "Kick";
    case ListenerAct::kJoin: return "Join";
    case ListenerAct::kInit: return "Init";
    case ListenerAct::kStartPreview: return "StartPreview";
    case ListenerAct::kUninit: return "Uninit";
    case ListenerAct::kEngineUninit: return "EngineUninit";
  }
  return "?";
}

void PrintTo(const ListenerRow& r, std::ostream* os) {
  *os << (r.easy ? "EasyRoom/" : "Broadcaster/") << nameOf(r.act) << (r.held ? " (calls thread held)" : "");
}

class CastListenerTable : public livecasttest::LivecastTest, public ::testing::WithParamInterface<ListenerRow> {
 protected:
  CastListenerTable()
      : dog_(std::make_unique<zmttest::Watchdog>(150, "a listener call calling its object behind a render's call")) {}
  void TearDown() override {
    LivecastTest::TearDown();
    dog_.reset();
  }
  std::unique_ptr<zmttest::Watchdog> dog_;
  std::unique_ptr<zmttest::ActingRender> render_;
  LivecastListener otherCastListener_;
};

TEST_P(CastListenerTable, TheListenersCallRunsAfterTheQueuedOneAndReturns) {
  const ListenerRow row = GetParam();
  if (row.easy) {
    ASSERT_TRUE(easyRoomWithLayout());
  } else {
    ASSERT_TRUE(ready());
  }
  // The member whose words make the easy room's listener call.
  RoomHarness::Client& other = h.addClient("r1", "other");
  ASSERT_EQ(0, h.join(other));
  IEasyRoom* room = room_;
  ILivecast* cast = lc();
  const qorin::zmt::User me("me", "name-me");
  const size_t joinsBefore = listener_.count("onJoinResult");
  std::unique_ptr<QueuedCallsHold> hold;
  if (row.held) hold = std::make_unique<QueuedCallsHold>();

  std::atomic<bool> queued{false};
  std::atomic<bool> returned{false};
  std::atomic<int> answer{-1};
  std::atomic<bool> fired{false};
  // The render's and the listener's actions use this body's locals.
  zmttest::HandedActions handed;

  // The render queues a call of its object.
  render_ = std::make_unique<zmttest::ActingRender>(handed.hand([&] {
    EXPECT_EQ(0, row.easy ? room->leave(0) : cast->stopPreview());
    queued = true;
  }), zmttest::ActingRender::kWhenArmed);
  if (row.easy) {
    ASSERT_EQ(0, room->setVideoMixerDataListener(render_.get()));
  } else {
    ASSERT_EQ(0, cast->setVideoMixerDataListener(render_.get()));
    ASSERT_EQ(0, cast->startPreview());
  }
  render_->arm();
  ASSERT_TRUE(runUntil([&] { return queued.load(); })) << "the render never came";

  // Then a listener call calls the object.
  auto act = [&] {
    switch (row.act) {
      case ListenerAct::kSend: answer = room->sendPublicData("x", 1); break;
      case ListenerAct::kLeave: answer = room->leave(0); break;
      case ListenerAct::kRelease:
        room->release();
        answer = 0;
        break;
      case ListenerAct::kKick: answer = room->kickoutUser(0, "other"); break;
      case ListenerAct::kJoin: answer = room->join(me, nullptr); break;
      case ListenerAct::kInit: answer = cast->init(&otherCastListener_); break;
      case ListenerAct::kStartPreview: answer = cast->startPreview(); break;
      case ListenerAct::kUninit: answer = cast->uninit(); break;
      case ListenerAct::kEngineUninit: answer = h.engine->uninit(); break;
    }
    returned = true;
  };
  if (row.easy) {
    listener_.onCall = handed.hand<const easyroomtest::EasyCall&>([&, act](const easyroomtest::EasyCall& c) {
      if (c.method == "onPublicData" && !fired.exchange(true)) act();
    });
    if (row.held) {
      ASSERT_EQ(0, other.room->sendPublicData("hi", 2));
    } else {
      // The leave may have run already, and the words would not reach the
      // room any more: the room's report of them, made here (the signal
      // thread) as the room makes it.
      static_cast<rtcimp::EasyRoomImp*>(room)->onPublicData("hi", 2, "other");
    }
  } else {
    listener.onCall = handed.hand<const livecasttest::LivecastCall&>([&, act](const livecasttest::LivecastCall& c) {
      if (c.method == "onPublishStats" && !fired.exchange(true)) act();
    });
    // The report the encode thread makes, posted to the signal thread.
    imp()->onPipelineStats(20, 300);
  }
  ASSERT_TRUE(runUntil([&] { return returned.load(); })) << "the listener call never came or never returned";
  listener_.onCall = nullptr;
  listener.onCall = nullptr;

  switch (row.act) {
    case ListenerAct::kSend:
    case ListenerAct::kKick:
      // The leave queued first ran first: the room is left.
      EXPECT_EQ(1015, answer.load());
      EXPECT_FALSE(room_->isWorking());
      break;
    case ListenerAct::kLeave:
      EXPECT_EQ(0, answer.load());
      EXPECT_FALSE(room_->isWorking());
      break;
    case ListenerAct::kRelease:
      room_ = nullptr;
      EXPECT_EQ(0u, rtcimp::EasyRoomManager::Instance()->size());
      break;
    case ListenerAct::kJoin:
      EXPECT_EQ(0, answer.load());
      ASSERT_TRUE(waitUntil([&] { return listener_.count("onJoinResult") > joinsBefore; }, kBoundMs));
      EXPECT_EQ(0, listener_.calls("onJoinResult").back().result);
      EXPECT_TRUE(runUntil([&] { return room_->isWorking(); })) << "joined, as the last call asked";
      break;
    case ListenerAct::kInit:
      // Inited already: the stop queued first ran, the init changes nothing.
      EXPECT_EQ(0, answer.load());
      EXPECT_EQ(2, lc()->getStatus());
      EXPECT_FALSE(casterPreviewing());
      break;
    case ListenerAct::kStartPreview:
      EXPECT_EQ(0, answer.load());
      EXPECT_TRUE(runUntil([&] { return casterPreviewing(); })) << "previewing, as the last call asked";
      break;
    case ListenerAct::kUninit:
      EXPECT_EQ(0, answer.load());
      EXPECT_EQ(0, lc()->getStatus());
      EXPECT_EQ(nullptr, imp()->casterRoom());
      break;
    case ListenerAct::kEngineUninit:
      EXPECT_EQ(0, answer.load());
      if (row.easy) room_ = nullptr;
      other.room = nullptr;
      EXPECT_FALSE(h.engine->isWorking());
      EXPECT_EQ(0u, rtcimp::RoomManager::instance()->roomCount());
      break;
  }
  if (hold) hold->drain();
}

std::vector<ListenerRow> listenerRows() {
  std::vector<ListenerRow> rows;
  for (bool held : {true, false}) {
    for (ListenerAct a : {ListenerAct::kSend, ListenerAct::kLeave, ListenerAct::kRelease, ListenerAct::kKick,
                          ListenerAct::kJoin, ListenerAct::kEngineUninit})
      rows.push_back({true, a, held});
    for (ListenerAct a :
         {ListenerAct::kInit, ListenerAct::kStartPreview, ListenerAct::kUninit, ListenerAct::kEngineUninit})
      rows.push_back({false, a, held});
  }
  return rows;
}

std::string listenerRowName(const ::testing::TestParamInfo<ListenerRow>& info) {
  return std::string(info.param.easy ? "EasyRoom_" : "Broadcaster_") + nameOf(info.param.act) +
         (info.param.held ? "_CallsThreadHeld" : "");
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CastListenerTable, ::testing::ValuesIn(listenerRows()), listenerRowName);

}  // namespace
