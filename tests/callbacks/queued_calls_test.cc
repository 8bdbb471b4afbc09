// The outcome of calls made from inside a render call: a bad argument is
// answered at once (nothing is queued for it), a call queued that fails
// when its turn comes is reported through the listener method that carries
// that call's outcome, and an engine's end queued there is decided at once
// for the objects its turn will end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "easyroomtest.h"
#include "gate.h"
#include "iavimporter.h"
#include "ilivecast.h"
#include "izmtlive.h"
#include "livecast/easyroomimp.h"
#include "livecasttest.h"
#include "initlistener.h"
#include "roomharness.h"
#include "room/roommanager.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"
#include "zmtcommon/callsequence.h"

namespace {

using qorin::zmt::IEasyRoom;
using qorin::zmt::User;
using zmttest::RoomHarness;
using zmttest::waitUntil;

struct Refusal {
  const char* call;
  std::function<int()> make;
};

class QueuedCallsCast : public livecasttest::LivecastTest {};

// From inside a render call, every bad argument is answered at once with 1008,
// and the object keeps working: nothing was queued for the refused calls.
TEST_F(QueuedCallsCast, BadArgumentsFromARenderCallAreAnsweredAtOnce) {
  ASSERT_TRUE(ready());
  ASSERT_TRUE(easyRoomWithLayout());
  IEasyRoom* room = room_;
  qorin::zmt::IRoom* inner = qorin::zmt::IRoom::obtain("r1", "me");
  ASSERT_NE(nullptr, inner);
  easyroomtest::ProbeRender probe;
  unsigned int callId = 7;
  unsigned int noCallId = 0;
  qorin::zmt::IZMTLive* live = qorin::zmt::IZMTLive::getLive(h.engine);
  ASSERT_NE(nullptr, live);
  const Refusal refusals[] = {
      {"easy room sendPublicData(null)", [&] { return room->sendPublicData(nullptr, 4); }},
      {"easy room sendPublicData(empty)", [&] { return room->sendPublicData("", 0); }},
      {"easy room sendPrivateData(to nobody)", [&] { return room->sendPrivateData("x", 1, ""); }},
      {"easy room kickoutUser(\"\")", [&] { return room->kickoutUser(0, ""); }},
      {"easy room join(User(\"\", \"\"))", [&] { return room->join(User("", ""), nullptr); }},
      {"easy room join({id})", [&] { return room->join(User("{id}", "n"), nullptr); }},
      {"easy room attachRender(\"\")", [&] { return room->attachRender("", &probe); }},
      {"easy room attachRender(null render)", [&] { return room->attachRender("me", nullptr); }},
      {"easy room detachRender(\"\")", [&] { return room->detachRender(""); }},
      {"easy room setMainVideo(\"\")", [&] { return room->getVideoMixer()->setMainVideo(""); }},
      {"easy room addSubVideo(\"\")", [&] { return room->getVideoMixer()->addSubVideo(""); }},
      {"room sendPublicData(null)", [&] { return inner->sendPublicData(nullptr, 4); }},
      {"room kickoutUser(\"\")", [&] { return inner->kickoutUser(0, ""); }},
      {"room join(User(\"\", \"\"))", [&] { return inner->join(User("", ""), "", nullptr); }},
      {"room updateAppData(\"\")", [&] { return inner->updateAppData("", "v"); }},
      {"engine getRoomByRoomId(\"\")", [&] { return h.engine->getRoomByRoomId(callId, ""); }},
      {"engine getRoomByRoomId(call id 0, callback)",
       [&] { return h.engine->getRoomByRoomId(noCallId, "r1", [](unsigned int, int, const qorin::zmt::RoomInfo&) {}); }},
      {"engine init(null listener)", [&] { return h.engine->init(nullptr, "http://127.0.0.1:1", "a", "b"); }},
      {"live getLiveInfo(\"\")", [&] { return live->getLiveInfo(callId, ""); }},
      {"live findLiveInfos(count 0)", [&] { return live->findLiveInfos(callId, 0, 0, ""); }},
      {"broadcaster publisRTMP(\"\")", [&] { return lc()->publisRTMP(""); }},
      {"broadcaster attachRoom(null)", [&] { return lc()->attachRoom(nullptr); }},
  };
  for (const Refusal& r : refusals) {
    int answer = -1;
    {
      rtcimp::AppRenderCall render;
      answer = r.make();
    }
    EXPECT_EQ(1008, answer) << r.call;
  }
  // Nothing was queued: the objects still work, and stay so.
  step(25);
  EXPECT_TRUE(room_->isWorking());
  EXPECT_TRUE(inner->isWorking());
  EXPECT_TRUE(h.engine->isWorking());
  EXPECT_EQ(2, lc()->getStatus());
}

// A join queued from a render call that fails when its turn comes (the room
// server's address cannot be connected to at all) is reported: the room's
// listener, the join's callback, and the easy room's listener each hear the
// failure.
class QueuedJoinFailure : public ::testing::Test {
 protected:
  static RoomHarness::Options unreachable() {
    RoomHarness::Options o;
    // Port 0: the connection is refused before it is tried.
    o.roomServerAddress = "127.0.0.1:0";
    return o;
  }
  zmttest::Watchdog dog_{120, "a join queued from a render that fails"};
  RoomHarness h_{unreachable()};
};

zmttest::Recorder<int>& joinCallbackResults() {
  static auto* results = new zmttest::Recorder<int>();
  return *results;
}

TEST_F(QueuedJoinFailure, IsReportedToTheListenerTheCallbackAndTheEasyRoom) {
  ASSERT_TRUE(h_.engine->isWorking());
  RoomHarness::Client& a = h_.addClient("r1", "alice");
  RoomHarness::Client& b = h_.addClient("r2", "bob");
  IEasyRoom* easy = IEasyRoom::obtain("r3");
  ASSERT_NE(nullptr, easy);
  easyroomtest::EasyListener easyListener;
  ASSERT_EQ(0, easy->setListener(&easyListener));
  {
    rtcimp::AppRenderCall render;
    EXPECT_EQ(0, a.room->join(h_.userOf(a), "", nullptr));
    EXPECT_EQ(0, b.room->join(h_.userOf(b), "",
                              [](const std::string&, int result) { joinCallbackResults().add(result); }));
    EXPECT_EQ(0, easy->join(User("carol", "carol"), nullptr));
  }
  const auto failedJoin = [](const zmttest::RoomCall& c) { return c.method == "onJoinResult" && c.result != 0; };
  EXPECT_TRUE(waitUntil([&] { return a.listener.count("onJoinResult") > 0; }, zmttest::kOutlastJoinMs))
      << "the room's listener heard nothing";
  const auto joins = a.listener.calls("onJoinResult");
  ASSERT_FALSE(joins.empty());
  EXPECT_TRUE(failedJoin(joins.front())) << "result " << joins.front().result;
  EXPECT_TRUE(joinCallbackResults().waitCount(1, nullptr, zmttest::kOutlastJoinMs)) << "the callback heard nothing";
  if (joinCallbackResults().size() > 0) {
    EXPECT_NE(0, joinCallbackResults().all().front());
  }
  EXPECT_TRUE(waitUntil([&] { return easyListener.count("onJoinResult") > 0; }, zmttest::kOutlastJoinMs))
      << "the easy room's listener heard nothing";
  if (easyListener.count("onJoinResult") > 0) {
    EXPECT_NE(0, easyListener.calls("onJoinResult").front().result);
  }
  easy->release();
}

// An end of the engine queued from a render call (its uninit, its release,
// an init, which ends the working engine first) is decided at once: until
// its turn tears them down, the objects it ends answer as ended (1015), not
// as if the engine had never been initialised (1002). The process's calls
// thread, where the queued turn runs, is held by a call the test queued
// first, so every call below is made before the teardown.
enum class QueuedEnd { kUninit, kRelease, kInit };

class QueuedEngineEnd : public ::testing::TestWithParam<QueuedEnd> {
 protected:
  class CastListener : public qorin::zmt::IMLivecast::IListener {
   public:
    void onLivecastStatus(qorin::zmt::LivecastStatus) override {}
    void onLivecastNotify(int, const std::string&) override {}
    void onPublishStats(int, int) override {}
    void onLivecastError(int, const std::string&) override {}
  };

  // Runs fn as inside a render call.
  template <class F>
  static int fromRender(F&& fn) {
    rtcimp::AppRenderCall render;
    return fn();
  }

  zmttest::Watchdog dog_{120, "an engine's end queued from a render call"};
  // The listener of the init row's init: outlives the engine's end.
  zmttest::InitListener initListener_;
  RoomHarness h_;
};

TEST_P(QueuedEngineEnd, EndsItsObjectsBeforeItsTurn) {
  ASSERT_TRUE(h_.engine->isWorking());
  qorin::zmt::IRoom* room = qorin::zmt::IRoom::obtain("r1", "alice");
  ASSERT_NE(nullptr, room);
  qorin::zmt::IAVImporter* importer = qorin::zmt::IAVImporter::obtain("r4");
  ASSERT_NE(nullptr, importer);
  ASSERT_EQ(0, qorin::zmt::ILivecast::setLivecastId("cast-1"));
  qorin::zmt::ILivecast* cast = qorin::zmt::ILivecast::Instance();
  ASSERT_NE(nullptr, cast);

  // The calls thread held: the end's turn waits behind this call.
  zmttest::Gate hold;
  rtcimp::CallSequence holder("test's hold");
  ASSERT_EQ(0, fromRender([&] {
    return holder.inTurn("hold", [&] {
      hold.pass();
      return 0;
    });
  }));
  ASSERT_TRUE(hold.waitEntered());

  zmttest::InitListener& initListener = initListener_;
  const int decided = fromRender([&] {
    switch (GetParam()) {
      case QueuedEnd::kUninit: return h_.engine->uninit();
      case QueuedEnd::kRelease: h_.engine->release(); return 0;
      default: return h_.engine->init(&initListener, h_.service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey);
    }
  });
  EXPECT_EQ(0, decided);

  // From the application's thread, before the turn: each object is one the
  // end tears down.
  EXPECT_EQ(1015, room->join(User("alice", "alice"), "", nullptr)) << "the room's join";
  EXPECT_EQ(1015, importer->join(User("imp", "Importer"))) << "the importer's join";
  CastListener castListener;
  EXPECT_EQ(1015, cast->init(&castListener)) << "the broadcaster's init";

  hold.open();
  // The turn tears the objects down: no room is left listed.
  EXPECT_TRUE(waitUntil([] { return rtcimp::RoomManager::instance()->roomCount() == 0; }, zmttest::kOutlastRequestMs));
  importer->release();
  if (GetParam() == QueuedEnd::kInit) {
    EXPECT_TRUE(waitUntil([&] { return initListener.result() >= 0; }, zmttest::kOutlastRequestMs));
    EXPECT_EQ(0, initListener.result());
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, QueuedEngineEnd,
                         ::testing::Values(QueuedEnd::kUninit, QueuedEnd::kRelease, QueuedEnd::kInit),
                         [](const ::testing::TestParamInfo<QueuedEnd>& info) {
                           switch (info.param) {
                             case QueuedEnd::kUninit: return std::string("Uninit");
                             case QueuedEnd::kRelease: return std::string("Release");
                             default: return std::string("Init");
                           }
                         });

}  // namespace
