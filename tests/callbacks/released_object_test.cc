// A released object stays safe for the callbacks that were under way when it
// was released. From inside a callback the application releases an object
// and goes on calling it in the same call: every such call answers 1015
// (isWorking false, the getters their empty values, at once: also before
// the teardown a render call's release queued has run), and the object's
// memory is still there when the call returns. One table: the kinds of object the
// application releases (the easy room, a room, the broadcaster, an importer,
// a cloud service) times the callback that releases it (the object's own
// render, another room's or another easy room's mixed picture, another
// room's listener call, its own listener call). A released room's modules
// answer their getters as a room never joined does, at once; the
// broadcaster's audio mute answers 1015 and mutes nothing. The
// program frees with the poisoning allocator, so a call into freed memory
// fails at once (AddressSanitizer reports it in its build).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actingrender.h"
#include "handedactions.h"
#include "iavimporter.h"
#include "iaudiodevice.h"
#include "imaudio.h"
#include "icameradevice.h"
#include "imscreen.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "izmtlive.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroommanager.h"
#include "room/roommanager.h"
#include "zmtbase/fakecapturer.h"
#include "livecasttest.h"
#include "roomharness.h"
#include "schedule.h"

namespace {

using qorin::zmt::IAVImporter;
using qorin::zmt::IEasyRoom;
using qorin::zmt::ILivecast;
using qorin::zmt::IMAudio;
using qorin::zmt::IMScreen;
using qorin::zmt::IMUserManager;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using qorin::zmt::IZMTLive;
using zmttest::RoomHarness;
using zmttest::waitUntil;

constexpr int kBoundMs = 20000;

enum class Kind { kEasyRoom, kRoom, kBroadcaster, kImporter, kCloudService };
enum class Releaser {
  kOwnRender,      // the object's own render (the mixed picture, the broadcaster's main render)
  kOtherRender,          // the mixed picture of another room
  kOtherEasyRoomRender,  // the mixed picture of a second easy room
  kOtherListener,        // onJoinResult of another room
  kOwnListener,          // the object's own listener call (onJoinResult, onPublishStats)
};

struct Case {
  Kind kind;
  Releaser releaser;
};

const char* nameOf(Kind k) {
  switch (k) {
    case Kind::kEasyRoom: return "EasyRoom";
    case Kind::kRoom: return "Room";
    case Kind::kBroadcaster: return "Broadcaster";
    case Kind::kImporter: return "Importer";
    case Kind::kCloudService: return "CloudService";
  }
  return "?";
}

const char* nameOf(Releaser r) {
  switch (r) {
    case Releaser::kOwnRender: return "OwnRender";
    case Releaser::kOtherRender: return "OtherRoomsRender";
    case Releaser::kOtherEasyRoomRender: return "SecondEasyRoomsRender";
    case Releaser::kOtherListener: return "OtherRoomsListenerCall";
    case Releaser::kOwnListener: return "OwnListenerCall";
  }
  return "?";
}

void PrintTo(const Case& c, std::ostream* os) { *os << nameOf(c.kind) << "/" << nameOf(c.releaser); }

// The getters of a room's modules, each read as text. A room released, or
// ended, answers each as a room of the same user never joined does.
struct Getter {
  const char* name;
  std::function<std::string(IRoom*)> read;
};

std::string yesNo(bool b) { return b ? "true" : "false"; }

std::string countOf(int rv, size_t size) { return std::to_string(rv) + "/" + std::to_string(size); }

// bob is the other member of the released room, publishing bob_cam0, which
// the released room subscribes to.
const std::vector<Getter>& roomModuleGetters() {
  static const std::vector<Getter> getters = {
      {"IMUserManager::getParticipantsCount",
       [](IRoom* r) { return std::to_string(IMUserManager::getUserManager(r)->getParticipantsCount()); }},
      {"IMUserManager::getParticipants",
       [](IRoom* r) {
         std::vector<qorin::zmt::User> users;
         uint32_t count = 8;
         const int rv = IMUserManager::getUserManager(r)->getParticipants(0, count, users);
         return countOf(rv, users.size());
       }},
      {"IMUserManager::hasUser(bob)", [](IRoom* r) { return yesNo(IMUserManager::getUserManager(r)->hasUser("bob")); }},
      {"IMUserManager::hasUser(alice)",
       [](IRoom* r) { return yesNo(IMUserManager::getUserManager(r)->hasUser("alice")); }},
      {"IMUserManager::getUser(bob)", [](IRoom* r) { return IMUserManager::getUserManager(r)->getUser("bob").userId; }},
      {"IMUserManager::getSelfUser", [](IRoom* r) { return IMUserManager::getUserManager(r)->getSelfUser().userId; }},
      {"IMUserManager::getSelfUserId", [](IRoom* r) { return IMUserManager::getUserManager(r)->getSelfUserId(); }},
      {"IMVideo::isCameraPublished", [](IRoom* r) { return yesNo(IMVideo::getVideo(r)->isCameraPublished("bob_cam0")); }},
      {"IMVideo::isCameraSubscribed",
       [](IRoom* r) { return yesNo(IMVideo::getVideo(r)->isCameraSubscribed("bob_cam0")); }},
      {"IMVideo::getPublishedCameras",
       [](IRoom* r) {
         std::vector<qorin::zmt::Camera> cameras;
         const int rv = IMVideo::getVideo(r)->getPublishedCameras(cameras);
         return countOf(rv, cameras.size());
       }},
      {"IMVideo::getSubscribedCameras",
       [](IRoom* r) {
         std::vector<qorin::zmt::Camera> cameras;
         const int rv = IMVideo::getVideo(r)->getSubscribedCameras(cameras);
         return countOf(rv, cameras.size());
       }},
      {"IMVideo::isSelfUser", [](IRoom* r) { return yesNo(IMVideo::getVideo(r)->isSelfUser("alice")); }},
      {"IMVideo::getOwnerName", [](IRoom* r) { return IMVideo::getVideo(r)->getOwnerName("bob_cam0"); }},
      {"IMAudio::getRemoteMicrophoneStatus",
       [](IRoom* r) { return std::to_string(IMAudio::getAudio(r)->getRemoteMicrophoneStatus("bob")); }},
      {"IMAudio::getMicrophoneStatus", [](IRoom* r) { return std::to_string(IMAudio::getAudio(r)->getMicrophoneStatus()); }},
      {"IMAudio::ismuteMicrophone", [](IRoom* r) { return yesNo(IMAudio::getAudio(r)->ismuteMicrophone()); }},
      {"IMAudio::ismuteSpeaker", [](IRoom* r) { return yesNo(IMAudio::getAudio(r)->ismuteSpeaker()); }},
      {"ICameraDevice::getRemoteCameras",
       [](IRoom* r) {
         std::vector<qorin::zmt::Camera> cameras;
         const int rv = IMVideo::getVideo(r)->getCameraDevice()->getRemoteCameras("bob", cameras);
         return countOf(rv, cameras.size());
       }},
      {"ICameraDevice::getCamera", [](IRoom* r) { return IMVideo::getVideo(r)->getCameraDevice()->getCamera("bob_cam0").id; }},
      {"ICameraDevice::getDefaultCamera",
       [](IRoom* r) { return IMVideo::getVideo(r)->getCameraDevice()->getDefaultCamera().id; }},
      {"ICameraDevice::getLocalCameras",
       [](IRoom* r) {
         std::vector<qorin::zmt::Camera> cameras;
         const int rv = IMVideo::getVideo(r)->getCameraDevice()->getLocalCameras(cameras);
         return countOf(rv, cameras.size());
       }},
      {"IAudioDevice::getMicrophones",
       [](IRoom* r) {
         std::vector<qorin::zmt::Microphone> microphones;
         const int rv = IMAudio::getAudio(r)->getAudioDevice()->getMicrophones(microphones);
         return countOf(rv, microphones.size());
       }},
      {"IAudioDevice::getRecordingMicrophone",
       [](IRoom* r) { return IMAudio::getAudio(r)->getAudioDevice()->getRecordingMicrophone().id; }},
      {"IAudioDevice::getSpeakers",
       [](IRoom* r) {
         std::vector<qorin::zmt::Speaker> speakers;
         const int rv = IMAudio::getAudio(r)->getAudioDevice()->getSpeakers(speakers);
         return countOf(rv, speakers.size());
       }},
      {"IMScreen::isScreenSubscribed", [](IRoom* r) { return yesNo(IMScreen::getScreen(r)->isScreenSubscribed("bob_scr0")); }},
      {"IMScreen::getPublishedScreens",
       [](IRoom* r) {
         std::vector<qorin::zmt::ScreenWindow> screens;
         const int rv = IMScreen::getScreen(r)->getPublishedScreens(screens);
         return countOf(rv, screens.size());
       }},
      {"IMScreen::getSubscribedScreens",
       [](IRoom* r) {
         std::vector<qorin::zmt::ScreenWindow> screens;
         const int rv = IMScreen::getScreen(r)->getSubscribedScreens(screens);
         return countOf(rv, screens.size());
       }},
  };
  return getters;
}

std::vector<std::string> readGetters(IRoom* room) {
  std::vector<std::string> out;
  for (const Getter& g : roomModuleGetters()) out.push_back(g.read(room));
  return out;
}

// What the calls made after the release answered, inside the same callback.
struct Answers {
  std::atomic<bool> done{false};
  std::atomic<int> working{-1};  // isWorking (1 true, 0 false; -1: the kind has none)
  std::atomic<int> first{-1};    // a call that sends or starts something
  std::atomic<int> second{-1};   // another such call
  // The kind's room id getter right after the release, before its teardown
  // can have run (written before done).
  std::string idAtOnce;
  // An importer's picture input (its video is enabled) right after the
  // release: 1008 once it has left (-1: the kind has none).
  std::atomic<int> inputAtOnce{-1};
  // A room's module getters right after the release, and (rows whose
  // callback waits for the end) once its end has run; written before done.
  std::vector<std::string> gettersAtOnce;
  std::vector<std::string> gettersAfterEnd;
  // The broadcaster's audio mute and unmute, and whether its pipeline was
  // muted by them (-1: the kind has none).
  std::atomic<int> mute{-1};
  std::atomic<int> unmute{-1};
  std::atomic<int> pipelineMuted{-1};
};

// What that getter answers once the release is decided: a room keeps its
// id; an easy room's room information and an importer's room id are empty
// (their values before any join). The kinds without one: none.
const char* idAfterRelease(Kind k) {
  switch (k) {
    case Kind::kEasyRoom: return "";
    case Kind::kRoom: return "r2";
    case Kind::kImporter: return "";
    default: return nullptr;
  }
}

class ReleasedObjectTable : public livecasttest::LivecastTest, public ::testing::WithParamInterface<Case> {
 protected:
  ReleasedObjectTable() : dog_(std::make_unique<zmttest::Watchdog>(150, "a release from inside a callback")) {}

  void TearDown() override {
    if (other_ && other_->room) IMVideo::getVideo(other_->room)->setMixerDataListener(nullptr);
    if (second_) {
      second_->setVideoMixerDataListener(nullptr);
      second_->release();
      second_ = nullptr;
    }
    if (importer_) importer_->release();
    importer_ = nullptr;
    if (fresh_) fresh_->release();
    fresh_ = nullptr;
    IZMTLive::release();
    LivecastTest::TearDown();
    dog_.reset();
  }

  // The object of the kind, working.
  void prepare(Kind kind) {
    switch (kind) {
      case Kind::kEasyRoom:
        ASSERT_TRUE(easyRoomWithLayout());
        return;
      case Kind::kRoom: {
        target_ = &h.addClient("r2", "alice");
        ASSERT_EQ(0, h.join(*target_));
        // A room of the same user never joined: what the released one's getters answer.
        fresh_ = IRoom::obtain("r8", "alice");
        ASSERT_NE(nullptr, fresh_);
        // bob publishes his camera and alice subscribes to it.
        RoomHarness::Client& bob = h.addClient("r2", "bob");
        ASSERT_EQ(0, h.join(bob));
        ASSERT_EQ(0, IMVideo::getVideo(bob.room)->publishLocalCamera());
        IMVideo* video = IMVideo::getVideo(target_->room);
        ASSERT_TRUE(runUntil([&] { return video->isCameraPublished("bob_cam0"); })) << "bob's camera";
        ASSERT_EQ(0, video->subscribe("bob_cam0"));
        ASSERT_TRUE(runUntil([&] { return video->isCameraSubscribed("bob_cam0"); })) << "the subscription";
        // Joined, the getters answer otherwise.
        const std::vector<std::string> joined = readGetters(target_->room);
        EXPECT_NE(readGetters(fresh_), joined);
        EXPECT_EQ("1", joined[0]) << "bob listed";
        return;
      }
      case Kind::kBroadcaster:
        ASSERT_TRUE(ready());
        return;
      case Kind::kImporter:
        importer_ = IAVImporter::obtain("r3");
        ASSERT_NE(nullptr, importer_);
        ASSERT_EQ(0, importer_->enableVideo(true));
        ASSERT_EQ(0, importer_->join(qorin::zmt::User("imp", "Importer")));
        ASSERT_TRUE(waitUntil([&] { return importer_->isWorking(); }, kBoundMs));
        return;
      case Kind::kCloudService:
        live_ = IZMTLive::getLive(h.engine);
        ASSERT_NE(nullptr, live_);
        return;
    }
  }

  // Releases the object, then calls it as the application may in the same
  // callback. Runs inside the callback. slow: the callback goes on only once
  // the end the release queued has run (a render call on a loaded machine;
  // not the object's own render, which that end waits for).
  void releaseAndCall(Kind kind, Answers& a, bool slow) {
    roomsAtRelease_ = rtcimp::RoomManager::instance()->roomCount();
    easyRoomsAtRelease_ = rtcimp::EasyRoomManager::Instance()->size();
    switch (kind) {
      case Kind::kEasyRoom: {
        IEasyRoom* room = room_;
        room->release();
        a.idAtOnce = room->getRoomInfo().roomId;
        if (slow) awaitEnd(kind);
        a.working = room->isWorking() ? 1 : 0;
        EXPECT_EQ("", room->getRoomInfo().roomId);
        EXPECT_EQ("", room->getSelfUser().userId);
        EXPECT_EQ(0, room->getParticipantsCount());
        a.first = room->sendPublicData("x", 1);
        a.second = room->getVideoMixer()->setMixerTypeaSize(0, 320, 180);
        break;
      }
      case Kind::kRoom: {
        IRoom* room = target_->room;
        room->release();
        a.idAtOnce = room->getRoomId();
        a.gettersAtOnce = readGetters(room);
        if (slow) {
          awaitEnd(kind);
          a.gettersAfterEnd = readGetters(room);
        }
        a.working = room->isWorking() ? 1 : 0;
        EXPECT_EQ("r2", room->getRoomId());
        room->getRoomInfo();
        a.first = room->sendPublicData("x", 1);
        a.second = room->join(qorin::zmt::User("alice", "name-alice"), "", nullptr);
        break;
      }
      case Kind::kBroadcaster: {
        ILivecast* cast = lc();
        ILivecast::release();
        a.mute = cast->muteAudio();
        a.pipelineMuted = static_cast<rtcimp::LivecastImp*>(cast)->pipeline().isAudioMuted() ? 1 : 0;
        a.unmute = cast->unmuteAudio();
        if (slow) awaitEnd(kind);
        a.working = cast->getStatus() != 0 ? 1 : 0;
        a.first = cast->startPreview();
        a.second = cast->setVideoParams(qorin::zmt::CameraCapability(320, 180, 15));
        break;
      }
      case Kind::kImporter: {
        IAVImporter* importer = importer_;
        importer->release();
        a.idAtOnce = importer->getRoomId();
        const std::vector<uint8_t> picture(160 * 120 * 3 / 2, 128);  // I420, grey
        a.inputAtOnce = importer->video_inputRAWFrame(0, rtcimp::FOURCC_I420, 160, 120, picture.data(),
                                                      static_cast<uint32_t>(picture.size()), 0, false);
        if (slow) awaitEnd(kind);
        a.working = importer->isWorking() ? 1 : 0;
        EXPECT_EQ("", importer->getRoomId());
        a.first = importer->join(qorin::zmt::User("imp", "Importer"));
        a.second = importer->enableAudio(true);
        break;
      }
      case Kind::kCloudService: {
        IZMTLive* live = live_;
        IZMTLive::release();
        if (slow) awaitEnd(kind);
        unsigned int callId = 0;
        a.first = live->stopLive(callId, "nope");
        a.second = live->setListener(nullptr);
        break;
      }
    }
  }

  // The callback of the releaser set going, with the action inside it.
  void start(Kind kind, Releaser releaser, std::function<void()> action) {
    if (releaser == Releaser::kOwnRender) {
      render_ = std::make_unique<zmttest::ActingRender>(std::move(action), zmttest::ActingRender::kWhenArmed);
      const zmttest::ActingRender::ArmedAtScopeEnd armed(render_.get());
      switch (kind) {
        case Kind::kEasyRoom:
          ASSERT_EQ(0, room_->setVideoMixerDataListener(render_.get()));
          return;
        case Kind::kRoom:
          ASSERT_EQ(0, IMVideo::getVideo(target_->room)->setMixerDataListener(render_.get()));
          return;
        case Kind::kBroadcaster:
          ASSERT_EQ(0, lc()->setVideoMixerDataListener(render_.get()));
          ASSERT_EQ(0, lc()->startPreview());
          return;
        default:
          FAIL() << "the kind has no render of its own";
      }
    }
    if (releaser == Releaser::kOtherEasyRoomRender) {
      // A second easy room of this process, joined, mixing its own picture.
      second_ = IEasyRoom::obtain("r7");
      ASSERT_NE(nullptr, second_);
      ASSERT_EQ(0, second_->setListener(&secondListener_));
      ASSERT_EQ(0, second_->join(qorin::zmt::User("watcher", "name-watcher"), nullptr));
      ASSERT_TRUE(waitUntil([&] { return secondListener_.count("onJoinResult") > 0; }, zmttest::kOutlastJoinMs));
      ASSERT_EQ(0, secondListener_.calls("onJoinResult")[0].result);
      ASSERT_EQ(0, second_->getVideoMixer()->setMixerTypeaSize(0, 320, 180));
      render_ = std::make_unique<zmttest::ActingRender>(std::move(action), zmttest::ActingRender::kWhenArmed);
      const zmttest::ActingRender::ArmedAtScopeEnd armed(render_.get());
      ASSERT_EQ(0, second_->setVideoMixerDataListener(render_.get()));
      return;
    }
    if (releaser == Releaser::kOwnListener) {
      auto fired = std::make_shared<std::atomic<bool>>(false);
      switch (kind) {
        case Kind::kRoom:
          target_->listener.onCall = [fired, action](const zmttest::RoomCall& c) {
            if (c.method == "onJoinResult" && !fired->exchange(true)) action();
          };
          // Joined already: the join is answered again.
          ASSERT_EQ(0, h.startJoin(*target_));
          return;
        case Kind::kBroadcaster:
          listener.onCall = [fired, action](const livecasttest::LivecastCall& c) {
            if (c.method == "onPublishStats" && !fired->exchange(true)) action();
          };
          // A report of the pipeline's, as its encode thread makes it.
          imp()->onPipelineStats(20, 300);
          return;
        default:
          FAIL() << "the kind has no such listener call here";
      }
    }
    other_ = &h.addClient("r9", "watcher");
    ASSERT_EQ(0, h.join(*other_));
    if (releaser == Releaser::kOtherRender) {
      render_ = std::make_unique<zmttest::ActingRender>(std::move(action), zmttest::ActingRender::kWhenArmed);
      const zmttest::ActingRender::ArmedAtScopeEnd armed(render_.get());
      ASSERT_EQ(0, IMVideo::getVideo(other_->room)->setMixerDataListener(render_.get()));
      return;
    }
    auto fired = std::make_shared<std::atomic<bool>>(false);
    other_->listener.onCall = [fired, action](const zmttest::RoomCall& c) {
      if (c.method == "onJoinResult" && !fired->exchange(true)) action();
    };
    // Joined already: the join is answered again.
    ASSERT_EQ(0, h.startJoin(*other_));
  }

  // The object's end has run: its registry has let it go, and so has the
  // room registry its room (the broadcaster's caster room).
  bool ended(Kind kind) {
    switch (kind) {
      case Kind::kEasyRoom: return rtcimp::EasyRoomManager::Instance()->size() < easyRoomsAtRelease_;
      case Kind::kRoom:
      case Kind::kBroadcaster: return rtcimp::RoomManager::instance()->roomCount() < roomsAtRelease_;
      case Kind::kImporter: return rtcimp::AVImporterManager::Instance()->size() == 0;
      case Kind::kCloudService: return true;
    }
    return true;
  }

  // Inside the callback: until the object's end has run, and a little real
  // time after, for whatever that end let go of.
  void awaitEnd(Kind kind) {
    EXPECT_TRUE(waitUntil([&] { return ended(kind); }, kBoundMs, zmttest::sleepStep)) << "the end never ran";
    waitUntil([] { return false; }, 50, zmttest::sleepStep);
  }

  std::unique_ptr<zmttest::Watchdog> dog_;
  RoomHarness::Client* target_ = nullptr;
  RoomHarness::Client* other_ = nullptr;
  IAVImporter* importer_ = nullptr;
  IRoom* fresh_ = nullptr;
  IZMTLive* live_ = nullptr;
  IEasyRoom* second_ = nullptr;
  easyroomtest::EasyListener secondListener_;
  std::unique_ptr<zmttest::ActingRender> render_;
  std::atomic<size_t> roomsAtRelease_{0};
  std::atomic<size_t> easyRoomsAtRelease_{0};
};

TEST_P(ReleasedObjectTable, LaterCallsInTheSameCallbackAnswer1015AndFindTheMemory) {
  const Case c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c.kind));
  Answers answers;
  // Taken back before answers goes: after the body no action begins, and
  // one under way on another thread is waited for.
  zmttest::HandedActions handed;
  const bool slow = c.releaser == Releaser::kOtherRender || c.releaser == Releaser::kOtherEasyRoomRender;
  ASSERT_NO_FATAL_FAILURE(start(c.kind, c.releaser, handed.hand([this, &answers, kind = c.kind, slow] {
    releaseAndCall(kind, answers, slow);
    answers.done = true;
  })));
  ASSERT_TRUE(runUntil([&] { return answers.done.load(); })) << "the callback never came";
  // Released: the fixture must not release it again.
  switch (c.kind) {
    case Kind::kEasyRoom: room_ = nullptr; break;
    case Kind::kRoom: target_->room = nullptr; break;
    case Kind::kImporter: importer_ = nullptr; break;
    default: break;
  }
  if (answers.working.load() != -1) {
    EXPECT_EQ(0, answers.working.load()) << "isWorking after the release";
  }
  EXPECT_EQ(1015, answers.first.load());
  EXPECT_EQ(1015, answers.second.load());
  if (const char* id = idAfterRelease(c.kind)) {
    EXPECT_EQ(id, answers.idAtOnce) << "the room id right after the release";
  }
  if (c.kind == Kind::kImporter) {
    EXPECT_EQ(1008, answers.inputAtOnce.load()) << "an input right after the release";
  }
  if (c.kind == Kind::kRoom) {
    // As a room of the same user never joined answers: at once, and after the end.
    const std::vector<std::string> neverJoined = readGetters(fresh_);
    const std::vector<Getter>& getters = roomModuleGetters();
    ASSERT_EQ(getters.size(), answers.gettersAtOnce.size());
    for (size_t i = 0; i < getters.size(); ++i) {
      EXPECT_EQ(neverJoined[i], answers.gettersAtOnce[i]) << getters[i].name << " right after the release";
      if (!answers.gettersAfterEnd.empty()) {
        EXPECT_EQ(neverJoined[i], answers.gettersAfterEnd[i]) << getters[i].name << " once the end has run";
      }
    }
  }
  if (c.kind == Kind::kBroadcaster) {
    EXPECT_EQ(1015, answers.mute.load()) << "muteAudio after the release";
    EXPECT_EQ(1015, answers.unmute.load()) << "unmuteAudio after the release";
    EXPECT_EQ(0, answers.pipelineMuted.load()) << "the released broadcaster's sound was muted";
  }
  // The teardown queued from the callback runs, and the next one is not
  // disturbed by what the callback did.
  if (!slow) {
    EXPECT_TRUE(runUntil([&] { return ended(c.kind); })) << "the object's end ran";
  }
}

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (Kind k : {Kind::kEasyRoom, Kind::kRoom, Kind::kBroadcaster, Kind::kImporter, Kind::kCloudService}) {
    for (Releaser r : {Releaser::kOwnRender, Releaser::kOtherRender, Releaser::kOtherEasyRoomRender,
                       Releaser::kOtherListener, Releaser::kOwnListener}) {
      // The importer and the cloud services have no render of their own.
      if (r == Releaser::kOwnRender && (k == Kind::kImporter || k == Kind::kCloudService)) continue;
      // Own listener calls: the room's and the broadcaster's.
      if (r == Releaser::kOwnListener && k != Kind::kRoom && k != Kind::kBroadcaster) continue;
      out.push_back({k, r});
    }
  }
  return out;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(nameOf(info.param.kind)) + "_" + nameOf(info.param.releaser);
}

INSTANTIATE_TEST_SUITE_P(Released, ReleasedObjectTable, ::testing::ValuesIn(allCases()), caseName);

// An application thread publishes its camera, again and again, while another
// application thread uninitialises the engine, each starting after a random
// pause drawn from the round's schedule. Every publish answers its own result
// (0, then 1021: published already) or 1015 once the room is ending; never
// the code of a step that found what the end had taken away (the camera list
// emptied: 1011; the stream session gone: 1008). The room is held, as a call
// under way holds it, so that a call made after the uninit has returned
// finds its memory and answers 1015.
TEST(PublishBesideEngineUninit, AnswersItsOwnResultOr1015) {
  constexpr int kRounds = 40;
  const zmttest::Watchdog dog(kRounds * 15, "a publish beside the engine's uninit");
  const mediatest::DeviceEnv env(easyroomtest::kOwnDevices);
  RoomHarness h;
  zmttest::Schedule schedule(7401);
  std::vector<std::unique_ptr<zmttest::InitListener>> inits;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!h.engine->isWorking()) {
      inits.push_back(std::make_unique<zmttest::InitListener>());
      zmttest::InitListener* init = inits.back().get();
      ASSERT_EQ(0, h.engine->init(init, h.service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey));
      ASSERT_TRUE(waitUntil([&] { return init->result() >= 0; }, 10000));
      ASSERT_EQ(0, init->result());
    }
    RoomHarness::Client& alice = h.addClient("r4", "alice");
    ASSERT_EQ(0, h.join(alice));
    const rtcbase::scoped_refptr<rtcimp::RoomImp> held(static_cast<rtcimp::RoomImp*>(alice.room));
    // Dead once the uninit has returned: the harness must not release it.
    alice.room = nullptr;
    IMVideo* video = IMVideo::getVideo(held.get());
    const int publishPauseUs = schedule.between(0, 4000);
    const int uninitPauseUs = schedule.between(0, 4000);

    std::atomic<bool> uninitReturned{false};
    std::atomic<bool> publisherDone{false};
    std::vector<int> answers;
    std::thread publisher([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(publishPauseUs));
      // Until one publish has begun after the uninit returned.
      for (int i = 0; i < 100000; ++i) {
        const bool last = uninitReturned.load();
        answers.push_back(video->publishLocalCamera());
        if (last) break;
      }
      publisherDone = true;
    });
    std::thread ender([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(uninitPauseUs));
      EXPECT_EQ(0, h.engine->uninit());
      uninitReturned = true;
    });
    // Listener calls come to this thread meanwhile.
    const bool both = waitUntil([&] { return publisherDone.load() && uninitReturned.load(); }, 60000);
    ender.join();
    publisher.join();
    ASSERT_TRUE(both);
    ASSERT_FALSE(answers.empty());
    for (size_t i = 0; i < answers.size(); ++i) {
      const int rv = answers[i];
      EXPECT_TRUE(rv == 0 || rv == 1021 || rv == 1015)
          << "publish " << i << " of " << answers.size() << " answered " << rv << " (publish pause "
          << publishPauseUs << " us, uninit pause " << uninitPauseUs << " us)";
    }
    EXPECT_EQ(1015, answers.back()) << "a publish after the uninit";
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
