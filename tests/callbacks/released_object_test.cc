// A released object stays safe for the callbacks that were under way when it
// was released. From inside a callback the application releases an object
// and goes on calling it in the same call: every such call answers 1015
// (isWorking false, the getters their empty values, at once: also before
// the teardown a render call's release queued has run), and the object's
// memory is still there when the call returns. One table: the kinds of object the
// application releases (the easy room, a room, the broadcaster, an importer,
// a cloud service) times the callback that releases it (the object's own
// render, another room's or another easy room's mixed picture, another
// room's listener call). The
// program frees with the poisoning allocator, so a call into freed memory
// fails at once (AddressSanitizer reports it in its build).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "actingrender.h"
#include "handedactions.h"
#include "iavimporter.h"
#include "imvideo.h"
#include "izmtlive.h"
#include "livecast/avimporterimp.h"
#include "livecast/easyroommanager.h"
#include "room/roommanager.h"
#include "zmtbase/fakecapturer.h"
#include "livecasttest.h"
#include "roomharness.h"

namespace {

using qorin::zmt::IAVImporter;
using qorin::zmt::IEasyRoom;
using qorin::zmt::ILivecast;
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
  }
  return "?";
}

void PrintTo(const Case& c, std::ostream* os) { *os << nameOf(c.kind) << "/" << nameOf(c.releaser); }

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
      case Kind::kRoom:
        target_ = &h.addClient("r2", "alice");
        ASSERT_EQ(0, h.join(*target_));
        return;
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
        if (slow) awaitEnd(kind);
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
  // The teardown queued from the callback runs, and the next one is not
  // disturbed by what the callback did.
  if (!slow) {
    EXPECT_TRUE(runUntil([&] { return ended(c.kind); })) << "the object's end ran";
  }
}

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (Kind k : {Kind::kEasyRoom, Kind::kRoom, Kind::kBroadcaster, Kind::kImporter, Kind::kCloudService}) {
    for (Releaser r :
         {Releaser::kOwnRender, Releaser::kOtherRender, Releaser::kOtherEasyRoomRender, Releaser::kOtherListener}) {
      // The importer and the cloud services have no render of their own.
      if (r == Releaser::kOwnRender && (k == Kind::kImporter || k == Kind::kCloudService)) continue;
      out.push_back({k, r});
    }
  }
  return out;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(nameOf(info.param.kind)) + "_" + nameOf(info.param.releaser);
}

INSTANTIATE_TEST_SUITE_P(Released, ReleasedObjectTable, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
