// A camera, the microphone or a screen turned off and on again at once, as a
// button clicked twice: the last call wins. A table over the module (video,
// audio, screen) times the sequence (off-on, on-off-on, off-on-off, starting
// from the state its first call changes) times where the calls are made (on
// the application's thread, where they run at once; inside a render call,
// where they are queued). Alice makes the calls in the room "r1"; bob, in
// the same room, follows her stream.
//
// Each call answers 0 and is reported exactly once, in the order made: a
// publish made while the unpublish before it is under way publishes after
// it (0), and an unpublish made while such a publish waits cancels it (the
// publish is reported 1015, the unpublish 0; a publish made once the
// unpublish before it was reported publishes, 0). The row ends in the state of
// its last call, in alice's module, at bob's and at the server, which
// receives alice's media when she ends published; afterwards the stream turns
// the other way as usual. Each row runs its sequence in three rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memberpair.h"

namespace toggle_table_test {

namespace {

using callbacktest::Axis;
using callbacktest::rowWords;
using qorin::zmt::IMAudio;
using qorin::zmt::IMScreen;
using qorin::zmt::IMVideo;
using qorin::zmt::ScreenWindow;
using zmttest::RoomHarness;
using zmttest::scaledMs;

enum class Module { kVideo, kAudio, kScreen };
enum class Sequence { kOffOn, kOnOffOn, kOffOnOff };
enum class From { kAppThread, kRender };

struct Row {
  Module module;
  Sequence sequence;
  From from;
};

const Axis<Module> kModules{{Module::kVideo, "Camera"}, {Module::kAudio, "Microphone"}, {Module::kScreen, "Screen"}};
const Axis<Sequence> kSequences{
    {Sequence::kOffOn, "OffOn"}, {Sequence::kOnOffOn, "OnOffOn"}, {Sequence::kOffOnOff, "OffOnOff"}};
const Axis<From> kFroms{{From::kAppThread, "FromTheAppThread"}, {From::kRender, "FromARender"}};

std::vector<const char*> wordsOf(const Row& r) { return {kModules(r.module), kSequences(r.sequence), kFroms(r.from)}; }

void PrintTo(const Row& r, std::ostream* os) { *os << rowWords("/", wordsOf(r)); }

// A publish cancelled by the unpublish after it (1015), or done before it (0).
constexpr int kCancelledOrDone = -2;

// The calls of a sequence (true: on) and the results their reports carry.
struct Expected {
  bool startsOn;
  std::vector<bool> calls;
  std::vector<int> results;
};

Expected expectedOf(Sequence s) {
  switch (s) {
    case Sequence::kOffOn:
      return {true, {false, true}, {0, 0}};
    case Sequence::kOnOffOn:
      return {false, {true, false, true}, {0, 0, 0}};
    case Sequence::kOffOnOff:
      // The publish made while the first unpublish was under way is
      // cancelled by the second one; made after that unpublish was
      // reported (a slow caller), it publishes, and the second one ends it.
      return {true, {false, true, false}, {0, kCancelledOrDone, 0}};
  }
  return {};
}

class ToggleTable : public ::testing::TestWithParam<Row>, public callbacktest::MemberPair {
 protected:
  ToggleTable() : MemberPair("a row of the toggle table", GetParam().module == Module::kScreen) {}

  // Alice's call that turns her stream on or off.
  int toggle(bool on) {
    IMVideo* video = IMVideo::getVideo(a_->room);
    IMAudio* audio = IMAudio::getAudio(a_->room);
    IMScreen* screen = IMScreen::getScreen(a_->room);
    switch (GetParam().module) {
      case Module::kVideo:
        return on ? video->publishLocalCamera() : video->unpublishLocalCamera();
      case Module::kAudio:
        return on ? audio->openMicrophone() : audio->closeMicrophone();
      case Module::kScreen:
        return on ? screen->publishScreen(ownScreen_) : screen->unpublishScreen();
    }
    return -1;
  }

  // The outcome that reports that call (as alice's listeners log it).
  std::string reportOf(bool on) {
    switch (GetParam().module) {
      case Module::kVideo:
        return on ? "video publish" : "video unpublish";
      case Module::kAudio:
        return on ? "audio open" : "audio close";
      case Module::kScreen:
        return on ? "screen publish" : "screen unpublish";
    }
    return "?";
  }

  // Alice's module says her stream is on.
  bool aliceSaysOn() {
    switch (GetParam().module) {
      case Module::kVideo:
        return IMVideo::getVideo(a_->room)->isCameraPublished("alice_cam0");
      case Module::kAudio:
        return IMAudio::getAudio(a_->room)->getMicrophoneStatus() == qorin::zmt::ds_published;
      case Module::kScreen:
        return publishedAmong(a_->room, "alice_scr0");
    }
    return false;
  }

  // Bob's modules see alice's stream published.
  bool bobSeesOn() {
    switch (GetParam().module) {
      case Module::kVideo:
        return IMVideo::getVideo(b_->room)->isCameraPublished("alice_cam0");
      case Module::kAudio:
        return IMAudio::getAudio(b_->room)->getRemoteMicrophoneStatus("alice") == qorin::zmt::ds_published;
      case Module::kScreen:
        return publishedAmong(b_->room, "alice_scr0");
    }
    return false;
  }

  static bool publishedAmong(qorin::zmt::IRoom* room, const std::string& id) {
    std::vector<ScreenWindow> published;
    IMScreen::getScreen(room)->getPublishedScreens(published);
    for (const ScreenWindow& w : published)
      if (w.id == id) return true;
    return false;
  }

  // What the server received from alice's media connection so far.
  uint64_t aliceMediaIn() {
    for (const auto& m : h().server.members("r1"))
      if (m.userId == "alice") return h().server.mediaCounters(h().server.mediaConnectionOf("r1", m.nodeId)).mediaIn;
    return 0;
  }
};

TEST_P(ToggleTable, TheLastCallWinsAndEveryCallIsReportedOnceInOrder) {
  const Row row = GetParam();
  const Expected want = expectedOf(row.sequence);
  const bool lastOn = want.calls.back();
  ASSERT_NO_FATAL_FAILURE(join());
  // A render call of each round runs the round's sequence: the first round's
  // render is the camera's preview (made before it is published), the next
  // rounds' are attached to it.
  std::function<void()> roundAction;
  auto roundRender = [&] { return newRender([&] { roundAction(); }); };
  if (row.from == From::kRender) {
    ASSERT_EQ(0, IMVideo::getVideo(a_->room)->previewLocalCamera("alice_cam0", roundRender()));
  }

  // One call, waited for: its report, and bob's view of it.
  auto settleAt = [&](bool on, const char* what) {
    const size_t before = log_.total();
    ASSERT_EQ(0, toggle(on)) << what;
    ASSERT_TRUE(runUntil([&] { return log_.total() > before; })) << what << " was not reported";
    const callbacktest::Outcome heard = log_.calls()[before];
    ASSERT_EQ(reportOf(on), heard.method) << what;
    ASSERT_EQ(0, heard.result) << what;
    ASSERT_TRUE(runUntil([&] { return bobSeesOn() == on; })) << what << ": bob's view";
  };

  // Rounds: a call that comes too late to meet the one before it under way
  // in one round meets it in another.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (aliceSaysOn() != want.startsOn) {
      settleAt(want.startsOn, "the round's first state");
      if (HasFatalFailure()) return;
    }
    const size_t before = log_.total();

    // The sequence, all at once.
    std::vector<int> answers;
    std::atomic<bool> done{false};
    auto sequence = [&] {
      for (bool on : want.calls) answers.push_back(toggle(on));
      done = true;
    };
    switch (row.from) {
      case From::kAppThread:
        sequence();
        break;
      case From::kRender: {
        roundAction = sequence;
        zmttest::ActingRender* render = round == 0 ? renders_.front().get() : roundRender();
        if (round > 0) {
          ASSERT_EQ(0, IMVideo::getVideo(a_->room)->attachRender("alice_cam0", render));
        }
        render->arm();
        break;
      }
    }
    ASSERT_TRUE(runUntil([&] { return done.load(); }, scaledMs(60000))) << "the calls never ran";
    if (row.from == From::kRender) IMVideo::getVideo(a_->room)->detachRender(renders_.back().get());
    ASSERT_EQ(std::vector<int>(want.calls.size(), 0), answers);

    const size_t owed = before + want.calls.size();
    EXPECT_TRUE(runUntil([&] { return log_.total() >= owed; })) << "not every call was reported";
    EXPECT_TRUE(runUntil([&] { return bobSeesOn() == lastOn; })) << "bob's view";
    // Whatever else was still to come.
    h().settle();
    runUntil([] { return false; }, 300);

    const std::vector<callbacktest::Outcome> heard = log_.calls();
    std::string said;
    for (size_t i = before; i < heard.size(); ++i) said += heard[i].method + " " + std::to_string(heard[i].result) + "; ";
    ASSERT_EQ(owed, heard.size()) << "heard: " << said;
    for (size_t i = 0; i < want.calls.size(); ++i) {
      EXPECT_EQ(reportOf(want.calls[i]), heard[before + i].method) << "report " << i << " (heard: " << said << ")";
      const int result = heard[before + i].result;
      if (want.results[i] == kCancelledOrDone) {
        EXPECT_TRUE(result == 1015 || result == 0) << "report " << i << " (heard: " << said << ")";
      } else {
        EXPECT_EQ(want.results[i], result) << "report " << i << " (heard: " << said << ")";
      }
    }
    EXPECT_EQ(lastOn, aliceSaysOn()) << "alice's module (heard: " << said << ")";
    EXPECT_EQ(lastOn, bobSeesOn()) << "bob's view (heard: " << said << ")";
    if (lastOn) {
      const uint64_t in = aliceMediaIn();
      EXPECT_TRUE(runUntil([&] { return aliceMediaIn() > in + 5; })) << "the server receives nothing from alice";
    }
    if (HasFailure()) return;
  }
  // And the stream turns the other way as usual afterwards.
  settleAt(!lastOn, "the call after the rounds");
}

INSTANTIATE_TEST_SUITE_P(Toggles, ToggleTable,
                         ::testing::ValuesIn(callbacktest::rowsOf<Row>(kModules, kSequences, kFroms)),
                         callbacktest::RowName());

}  // namespace
}  // namespace toggle_table_test
