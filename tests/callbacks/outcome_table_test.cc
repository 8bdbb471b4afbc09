// Every call that answered 0 gets its outcome exactly once: a table over the
// room's modules (video, screen, audio, and the room's own join) times the
// end that meets their calls (a leave, the room's release, the engine's
// uninit) times where the calls and the end are made (inside a render call,
// where they are queued; inside a listener call and on another thread, where
// they run at once).
//
// A row makes each call of its module that has an outcome (publish,
// subscribe, unsubscribe, unpublish; the room: a join), then the end, then,
// after a leave, the same calls again. Alice makes them in the room "r1";
// bob, in the same room, publishes a camera, a screen and his microphone for
// her to subscribe to. After a leave every call that answered 0 is reported
// once (the calls the leave cut off, and the calls queued behind it that
// fail in their turn), and no call that answered otherwise is. The room's
// release and the engine's uninit end the listeners (zmtcallbacks.h): a call
// is reported at most once, and nothing is reported once the end has
// returned (from inside a render call: once the release was made).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "easyroomtest.h"
#include "livecast/easyroomimp.h"
#include "memberpair.h"
#include "room/roommanager.h"

namespace outcome_table_test {

namespace {

using callbacktest::Axis;
using callbacktest::rowWords;
using qorin::zmt::IMAudio;
using qorin::zmt::IMScreen;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using qorin::zmt::ScreenWindow;
using zmttest::RoomHarness;
using zmttest::scaledMs;
using zmttest::waitUntil;

enum class Module { kVideo, kScreen, kAudio, kRoom };
enum class End { kLeave, kRelease, kEngineUninit };
enum class From { kRender, kListener, kThread };

struct Row {
  Module module;
  End end;
  From from;
};

const Axis<Module> kModules{
    {Module::kVideo, "Video"}, {Module::kScreen, "Screen"}, {Module::kAudio, "Audio"}, {Module::kRoom, "Room"}};
const Axis<End> kEnds{{End::kLeave, "Leave"}, {End::kRelease, "RoomRelease"}, {End::kEngineUninit, "EngineUninit"}};
const Axis<From> kFroms{
    {From::kRender, "FromARender"}, {From::kListener, "FromAListener"}, {From::kThread, "FromAnotherThread"}};

void PrintTo(From f, std::ostream* os) { *os << kFroms(f); }

std::vector<const char*> wordsOf(const Row& r) { return {kModules(r.module), kEnds(r.end), kFroms(r.from)}; }

void PrintTo(const Row& r, std::ostream* os) { *os << rowWords("/", wordsOf(r)); }

// A call of the row's module and the outcome method that reports it.
struct Call {
  const char* outcome;
  std::function<int()> make;
};

class OutcomeTable : public ::testing::TestWithParam<Row>, public callbacktest::MemberPair {
 protected:
  OutcomeTable() : MemberPair("a row of the outcome table", GetParam().module == Module::kScreen) {}

  // Bob publishes what alice's calls subscribe to, and alice hears of it.
  void bobPublishes(Module module) {
    switch (module) {
      case Module::kVideo:
        ASSERT_EQ(0, IMVideo::getVideo(b_->room)->publishLocalCamera());
        ASSERT_TRUE(runUntil([&] { return log_.wasNoticed("camera bob_cam0"); })) << "alice never heard bob's camera";
        return;
      case Module::kScreen: {
        ScreenWindow theirs = listed(*b_, "bob_scr0");
        ASSERT_EQ(0, IMScreen::getScreen(b_->room)->publishScreen(theirs));
        ASSERT_TRUE(runUntil([&] { return log_.wasNoticed("screen bob_scr0"); })) << "alice never heard bob's screen";
        return;
      }
      case Module::kAudio:
        ASSERT_EQ(0, IMAudio::getAudio(b_->room)->openMicrophone());
        ASSERT_TRUE(runUntil([&] { return log_.wasNoticed("microphone bob"); }))
            << "alice never heard bob's microphone";
        return;
      case Module::kRoom:
        return;
    }
  }

  // The calls of the module that report an outcome, in the order made.
  std::vector<Call> callsOf(Module module, IRoom* room, const qorin::zmt::User& self) {
    switch (module) {
      case Module::kVideo: {
        IMVideo* video = IMVideo::getVideo(room);
        return {{"video publish", [video] { return video->publishLocalCamera(); }},
                {"video subscribe", [video] { return video->subscribe("bob_cam0"); }},
                {"video unsubscribe", [video] { return video->unsubscribe("bob_cam0"); }},
                {"video unpublish", [video] { return video->unpublishLocalCamera(); }}};
      }
      case Module::kScreen: {
        IMScreen* screen = IMScreen::getScreen(room);
        const ScreenWindow own = ownScreen_;
        return {{"screen publish", [screen, own] { return screen->publishScreen(own); }},
                {"screen subscribe", [screen] { return screen->subscribe("bob_scr0"); }},
                {"screen unsubscribe", [screen] { return screen->unsubscribe("bob_scr0"); }},
                {"screen unpublish", [screen] { return screen->unpublishScreen(); }}};
      }
      case Module::kAudio: {
        IMAudio* audio = IMAudio::getAudio(room);
        return {{"audio open", [audio] { return audio->openMicrophone(); }},
                {"audio subscribe", [audio] { return audio->subscribe("bob"); }},
                {"audio unsubscribe", [audio] { return audio->unsubscribe("bob"); }},
                {"audio close", [audio] { return audio->closeMicrophone(); }}};
      }
      case Module::kRoom:
        return {{"room join", [room, self] { return room->join(self, "", nullptr); }}};
    }
    return {};
  }

};

TEST_P(OutcomeTable, EveryAcceptedCallIsReportedOnce) {
  const Row row = GetParam();
  ASSERT_NO_FATAL_FAILURE(join());
  bobPublishes(row.module);
  if (HasFatalFailure()) return;

  IRoom* room = a_->room;
  const std::vector<Call> calls = callsOf(row.module, room, h().userOf(*a_));
  // The answers of the calls, by outcome method: the calls before the end,
  // then those after it.
  std::mutex answersLock;
  std::map<std::string, std::vector<int>> answers;
  auto makeAll = [&] {
    for (const Call& c : calls) {
      const int answer = c.make();
      std::lock_guard<std::mutex> g(answersLock);
      answers[c.outcome].push_back(answer);
    }
  };
  std::atomic<bool> done{false};
  auto sequence = [&, row] {
    makeAll();
    switch (row.end) {
      case End::kLeave:
        room->leave(0);
        makeAll();
        break;
      case End::kRelease:
        room->release();
        log_.ended = true;
        break;
      case End::kEngineUninit:
        h().engine->uninit();
        // From inside a render call it runs in its turn, later.
        if (row.from != From::kRender) log_.ended = true;
        break;
    }
    done = true;
  };
  // The joins before the row's own, and the one that makes the listener call.
  size_t joinsHeard = a_->listener.count("onJoinResult") + (row.from == From::kListener ? 1 : 0);

  std::thread other;
  switch (row.from) {
    case From::kRender: {
      zmttest::ActingRender* render = newRender(sequence);
      ASSERT_EQ(0, IMVideo::getVideo(room)->previewLocalCamera("alice_cam0", render));
      render->arm();
      break;
    }
    case From::kListener: {
      auto fired = std::make_shared<std::atomic<bool>>(false);
      a_->listener.onCall = [fired, sequence](const zmttest::RoomCall& c) {
        if (c.method == "onJoinResult" && !fired->exchange(true)) sequence();
      };
      // Joined already: the join is answered again.
      ASSERT_EQ(0, h().startJoin(*a_));
      break;
    }
    case From::kThread:
      other = std::thread(sequence);
      break;
  }
  const bool returned = runUntil([&] { return done.load(); }, scaledMs(60000));
  if (other.joinable()) other.join();
  ASSERT_TRUE(returned) << "the calls and the end never ran";
  a_->listener.onCall = nullptr;
  if (row.end != End::kLeave) {
    a_->room = nullptr;  // gone with the end
    if (row.end == End::kEngineUninit) b_->room = nullptr;
  }

  // What each outcome is owed: the calls that answered 0.
  std::map<std::string, size_t> owed;
  for (const auto& a : answers)
    for (int answer : a.second) owed[a.first] += answer == 0;
  std::string said;
  for (const auto& a : answers) {
    said += a.first + ":";
    for (int answer : a.second) said += " " + std::to_string(answer);
    said += "; ";
  }
  auto heard = [&](const std::string& method) {
    return method == "room join" ? a_->listener.count("onJoinResult") - joinsHeard : log_.count(method);
  };
  if (row.module == Module::kRoom && row.end != End::kLeave) {
    // The room's listener ended with it: nothing to count.
    return;
  }
  if (row.end == End::kLeave) {
    EXPECT_TRUE(runUntil([&] {
      for (const auto& o : owed)
        if (heard(o.first) < o.second) return false;
      return true;
    })) << "answers: "
        << said;
  }
  // Whatever else was still to come.
  h().settle();
  runUntil([] { return false; }, 300);
  for (const auto& o : owed) {
    if (row.end == End::kLeave) {
      EXPECT_EQ(o.second, heard(o.first)) << o.first << " (answers: " << said << ")";
    } else {
      EXPECT_LE(heard(o.first), o.second) << o.first << " (answers: " << said << ")";
    }
  }
  if (row.end != End::kLeave) {
    EXPECT_EQ(0u, log_.heardAfterEnd()) << "the listeners heard calls after the end (answers: " << said << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OutcomeTable,
                         ::testing::ValuesIn(callbacktest::rowsOf<Row>(kModules, kEnds, kFroms)),
                         callbacktest::RowName());

// ------------------------------------------------------------ the easy room

// The easy room's calls with an outcome (onOperationResult: 3 publish and 4
// unpublish the camera, 2 open and 1 close the microphone), then a leave,
// then the same calls, from inside its mixed picture's render call, inside
// its listener call (another member's words), and on another thread. Every
// call that answered 0 is reported once.
class EasyOutcomeTable : public easyroomtest::EasyRoomTest, public ::testing::WithParamInterface<From> {
 protected:
  EasyOutcomeTable() : dog_(std::make_unique<zmttest::Watchdog>(150, "a row of the easy room's outcome table")) {}
  void TearDown() override {
    EasyRoomTest::TearDown();
    render_.reset();
    dog_.reset();
  }
  std::unique_ptr<zmttest::Watchdog> dog_;
  std::unique_ptr<zmttest::ActingRender> render_;
};

TEST_P(EasyOutcomeTable, EveryAcceptedCallIsReportedOnceAfterALeave) {
  const From from = GetParam();
  ASSERT_NE(nullptr, obtain());
  ASSERT_EQ(0, join());
  ASSERT_EQ(0, room_->getVideoMixer()->setMixerTypeaSize(0, 640, 360));
  RoomHarness::Client& other = h.addClient("r1", "other");
  ASSERT_EQ(0, h.join(other));
  qorin::zmt::IEasyRoom* room = room_;
  const std::vector<std::pair<int, std::function<int()>>> calls = {
      {3, [room] { return room->publishCamera(); }},
      {4, [room] { return room->unpublishCamera(); }},
      {2, [room] { return room->publishMicrophone(); }},
      {1, [room] { return room->unpublishMicrophone(); }},
  };
  std::mutex answersLock;
  std::map<int, std::vector<int>> answers;
  auto makeAll = [&] {
    for (const auto& c : calls) {
      const int answer = c.second();
      std::lock_guard<std::mutex> g(answersLock);
      answers[c.first].push_back(answer);
    }
  };
  std::atomic<bool> done{false};
  auto sequence = [&] {
    makeAll();
    room->leave(0);
    makeAll();
    done = true;
  };
  std::thread thread;
  switch (from) {
    case From::kRender:
      render_ = std::make_unique<zmttest::ActingRender>(sequence, zmttest::ActingRender::kWhenArmed);
      ASSERT_EQ(0, room->setVideoMixerDataListener(render_.get()));
      render_->arm();
      break;
    case From::kListener: {
      auto fired = std::make_shared<std::atomic<bool>>(false);
      listener_.onCall = [fired, sequence](const easyroomtest::EasyCall& c) {
        if (c.method == "onPublicData" && !fired->exchange(true)) sequence();
      };
      ASSERT_EQ(0, other.room->sendPublicData("hi", 2));
      break;
    }
    case From::kThread:
      thread = std::thread(sequence);
      break;
  }
  const bool returned = runUntil([&] { return done.load(); });
  if (thread.joinable()) thread.join();
  ASSERT_TRUE(returned) << "the calls and the leave never ran";
  listener_.onCall = nullptr;

  std::map<int, size_t> owed;
  std::string said;
  for (const auto& a : answers) {
    said += std::to_string(a.first) + ":";
    for (int answer : a.second) {
      owed[a.first] += answer == 0;
      said += " " + std::to_string(answer);
    }
    said += "; ";
  }
  auto heard = [&](int operation) { return listener_.operationResults(operation).size(); };
  EXPECT_TRUE(runUntil([&] {
    for (const auto& o : owed)
      if (heard(o.first) < o.second) return false;
    return true;
  })) << "answers: "
      << said;
  h.settle();
  h.runWithRealTime([] { return false; }, 300);
  for (const auto& o : owed)
    EXPECT_EQ(o.second, heard(o.first)) << "operation " << o.first << " (answers: " << said << ")";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, EasyOutcomeTable, ::testing::Values(From::kRender, From::kListener, From::kThread),
                         [](const ::testing::TestParamInfo<From>& info) { return std::string(kFroms(info.param)); });

// A join of an easy room that is joined already answers 0 (ieasyroom.h: "0
// when the join started") and its outcome goes once to its callback, else to
// onJoinResult, as a room's join made while joined is answered again.
class EasyJoinOutcome : public easyroomtest::EasyRoomTest {};

TEST_F(EasyJoinOutcome, AJoinWhileJoinedIsAnsweredOnce) {
  ASSERT_NE(nullptr, obtain());
  ASSERT_EQ(0, join());
  const size_t before = listener_.count("onJoinResult");
  ASSERT_EQ(0, room_->join(qorin::zmt::User("me", "name-me"), nullptr));
  EXPECT_TRUE(runUntil([&] { return listener_.count("onJoinResult") > before; })) << "the second join was not answered";
  static std::atomic<int> answered{0};
  static std::atomic<int> lastResult{-1};
  answered = 0;
  ASSERT_EQ(0, room_->join(qorin::zmt::User("me", "name-me"), [](const std::string&, int result) {
    lastResult = result;
    ++answered;
  }));
  EXPECT_TRUE(runUntil([&] { return answered.load() > 0; })) << "the join with a callback was not answered";
  h.settle();
  EXPECT_EQ(before + 1, listener_.count("onJoinResult"));
  EXPECT_EQ(1, answered.load());
  EXPECT_EQ(0, lastResult.load());
  for (const easyroomtest::EasyCall& c : listener_.calls("onJoinResult")) EXPECT_EQ(0, c.result);
}

// The leave answers the join it cuts off 1015; that answer is still on its
// way to this thread (the main thread, not pumped meanwhile) when the next
// join and a call kept for it are made. It is the first join's: the next
// join stays under way, its kept call waits for it, and both succeed.
TEST_F(EasyJoinOutcome, TheAnswerOfAJoinALeaveCutOffLeavesTheNextJoinAlone) {
  ASSERT_NE(nullptr, obtain());
  h.server.setIgnoreInvites(true);
  ASSERT_EQ(0, room_->join(qorin::zmt::User("me", "name-me"), nullptr));
  ASSERT_EQ(0, room_->leave(0));
  h.server.setIgnoreInvites(false);
  ASSERT_EQ(0, room_->join(qorin::zmt::User("me", "name-me"), nullptr));
  ASSERT_EQ(0, room_->publishCamera());
  EXPECT_TRUE(runUntil([&] { return listener_.count("onJoinResult") >= 2; }));
  EXPECT_TRUE(waitForMedia("r1", "me"));
  h.settle();
  const std::vector<easyroomtest::EasyCall> joins = listener_.calls("onJoinResult");
  ASSERT_EQ(2u, joins.size());
  EXPECT_EQ(1015, joins[0].result);
  EXPECT_EQ(0, joins[1].result);
  EXPECT_TRUE(room_->isWorking());
  for (const easyroomtest::EasyCall& c : listener_.calls("onOperationResult"))
    EXPECT_EQ(0, c.result) << "the call kept for the second join failed";
}

// The room's answer to a join may reach the easy room before the room's join
// has returned to it: here the join is made on a thread of its own, and once
// the room's join has returned it waits until this thread (the signal
// thread) has taken the answer in. The answer is that join's own, and counts
// for no later one: after a leave the next join ends joined, and a call made
// once it is answered runs at once (not kept for an answer still to come).
TEST_F(EasyJoinOutcome, AnAnswerHeardBeforeTheRoomsJoinReturnedIsThatJoinsOwn) {
  ASSERT_NE(nullptr, obtain());
  auto* simple = static_cast<rtcimp::EasyRoomImp*>(room_);
  std::atomic<bool> heardMeanwhile{false};
  rtcimp::SimpleRoom::setAfterRoomJoinForTest([simple, &heardMeanwhile] {
    heardMeanwhile = waitUntil([simple] { return simple->joinResultsHeardForTest() > 0; }, zmttest::kOutlastJoinMs);
  });
  std::atomic<int> answer{-1};
  std::atomic<bool> returned{false};
  qorin::zmt::IEasyRoom* room = room_;
  std::thread joiner([room, &answer, &returned] {
    answer = room->join(qorin::zmt::User("me", "name-me"), nullptr);
    returned = true;
  });
  const bool joinReturned = runUntil([&] { return returned.load(); });
  joiner.join();
  rtcimp::SimpleRoom::setAfterRoomJoinForTest(nullptr);
  ASSERT_TRUE(joinReturned);
  ASSERT_EQ(0, answer.load());
  ASSERT_TRUE(heardMeanwhile.load()) << "the join's answer did not come before the join returned";
  ASSERT_TRUE(runUntil([&] { return listener_.count("onJoinResult") > 0; }));
  ASSERT_EQ(0, listener_.calls("onJoinResult")[0].result);
  ASSERT_TRUE(waitForMedia("r1", "me"));
  ASSERT_EQ(0, room_->leave(0));

  ASSERT_EQ(0, join());
  ASSERT_TRUE(room_->isWorking());
  ASSERT_EQ(0, room_->publishCamera());
  EXPECT_TRUE(h.server.waitForPacket(connOfUser("me"), room_pdu::PUB_ROOM_RESOURCE_MSG, 1, 10000))
      << "the camera published once joined never reached the server";
  EXPECT_EQ(0, room_->leave(0));
  h.settle();
  step(10);  // a failure report of a kept call would come meanwhile
  for (const easyroomtest::EasyCall& c : listener_.calls("onOperationResult"))
    EXPECT_EQ(0, c.result) << "operation " << c.operation << " was kept and failed";
  EXPECT_EQ(2u, listener_.count("onJoinResult"));
}

}  // namespace
}  // namespace outcome_table_test
