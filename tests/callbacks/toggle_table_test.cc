// A camera, the microphone or a screen turned off and on again at once, as a
// button clicked twice or many times: the last call wins. A table over the
// module (video, audio, screen) times the sequence (off-on, on-off-on,
// off-on-off, off-on-off-on, a burst of 20 alternating calls, and off-on
// then a mute, starting from the state its first call changes) times where
// the calls are made (on the application's thread, where they run at once;
// inside a render call or a listener call, where they are queued). Alice
// makes the calls in the room "r1"; bob, in the same room, follows her
// stream.
//
// Each call answers 0 and is reported exactly once, in the order made: a
// publish made while the unpublish before it is under way publishes after
// it (0), and an unpublish made while such a publish waits cancels it (the
// publish is reported 1015, the unpublish 0; a publish made once the
// unpublish before it was reported publishes, 0). A mute made while the
// publish waits is that publish's. The row ends in the state of its last
// call, in alice's module, at bob's and at the server, which receives
// alice's media when she ends published. Then the next call acts: a mute
// mutes and an unmute unmutes, an unpublish stops the stream at bob's and at
// the server, a publish starts it. Each row runs its sequence in three rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memberpair.h"
#include "room/roomimp.h"
#include "zmtbase/streamsession.h"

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
enum class Sequence { kOffOn, kOnOffOn, kOffOnOff, kOffOnOffOn, kBurst, kOffOnMute };
enum class From { kAppThread, kRender, kListener };

struct Row {
  Module module;
  Sequence sequence;
  From from;
};

const Axis<Module> kModules{{Module::kVideo, "Camera"}, {Module::kAudio, "Microphone"}, {Module::kScreen, "Screen"}};
const Axis<Sequence> kSequences{{Sequence::kOffOn, "OffOn"},         {Sequence::kOnOffOn, "OnOffOn"},
                                {Sequence::kOffOnOff, "OffOnOff"},   {Sequence::kOffOnOffOn, "OffOnOffOn"},
                                {Sequence::kBurst, "Burst20"},       {Sequence::kOffOnMute, "OffOnMute"}};
const Axis<From> kFroms{
    {From::kAppThread, "FromTheAppThread"}, {From::kRender, "FromARender"}, {From::kListener, "FromAListener"}};

std::vector<const char*> wordsOf(const Row& r) { return {kModules(r.module), kSequences(r.sequence), kFroms(r.from)}; }

void PrintTo(const Row& r, std::ostream* os) { *os << rowWords("/", wordsOf(r)); }

// Every row but a screen's mute: a shared screen has none.
std::vector<Row> tableRows() {
  std::vector<Row> rows;
  for (const Row& r : callbacktest::rowsOf<Row>(kModules, kSequences, kFroms))
    if (!(r.module == Module::kScreen && r.sequence == Sequence::kOffOnMute)) rows.push_back(r);
  return rows;
}

// A publish cancelled by the unpublish after it (1015), or done before it (0).
constexpr int kCancelledOrDone = -2;

enum class Call { kOff, kOn, kMute };

// The calls of a sequence and the results their reports carry (a mute is
// not reported).
struct Expected {
  bool startsOn;
  std::vector<Call> calls;
  std::vector<int> results;
};

Expected expectedOf(Sequence s) {
  switch (s) {
    case Sequence::kOffOn:
      return {true, {Call::kOff, Call::kOn}, {0, 0}};
    case Sequence::kOnOffOn:
      return {false, {Call::kOn, Call::kOff, Call::kOn}, {0, 0, 0}};
    case Sequence::kOffOnOff:
      // The publish made while the first unpublish was under way is
      // cancelled by the second one; made after that unpublish was
      // reported (a slow caller), it publishes, and the second one ends it.
      return {true, {Call::kOff, Call::kOn, Call::kOff}, {0, kCancelledOrDone, 0}};
    case Sequence::kOffOnOffOn:
      return {true, {Call::kOff, Call::kOn, Call::kOff, Call::kOn}, {0, kCancelledOrDone, 0, 0}};
    case Sequence::kBurst: {
      Expected burst{true, {}, {}};
      for (int i = 0; i < 10; ++i) {
        burst.calls.insert(burst.calls.end(), {Call::kOff, Call::kOn});
        burst.results.insert(burst.results.end(), {0, i == 9 ? 0 : kCancelledOrDone});
      }
      return burst;
    }
    case Sequence::kOffOnMute:
      // The mute is the publication's that will stand: the one queued
      // behind the unpublish.
      return {true, {Call::kOff, Call::kOn, Call::kMute}, {0, 0}};
  }
  return {};
}

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

class ToggleTable : public ::testing::TestWithParam<Row>, public callbacktest::MemberPair {
 protected:
  ToggleTable() : MemberPair("a row of the toggle table", GetParam().module == Module::kScreen) {}

  // Alice's call that mutes or unmutes her camera or microphone.
  int mute(bool muted) {
    if (GetParam().module == Module::kAudio) {
      IMAudio* audio = IMAudio::getAudio(a_->room);
      return muted ? audio->muteMicrophone() : audio->unmuteMicrophone();
    }
    IMVideo* video = IMVideo::getVideo(a_->room);
    return muted ? video->muteLocalCamera("alice_cam0") : video->unmuteLocalCamera("alice_cam0");
  }

  int call(Call c) { return c == Call::kMute ? mute(true) : toggle(c == Call::kOn); }

  // Alice's stream is muted: her microphone's status says so, and the
  // session's publication that stands sends silence or black.
  bool aliceSaysMuted() {
    const bool audio = GetParam().module == Module::kAudio;
    if (audio && IMAudio::getAudio(a_->room)->getMicrophoneStatus() != qorin::zmt::ds_muted) return false;
    rtcbase::scoped_refptr<rtcimp::StreamSession> session(imp(a_->room)->getStreamSession());
    const rtcimp::MediaId media(imp(a_->room)->getSelfNodeId(), audio ? "alice_mic0" : "alice_cam0",
                                audio ? rtcimp::media_audio : rtcimp::media_video);
    bool muted = false;
    return session && session->ownStanding(media, &muted) == 0 && muted;
  }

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

  // Alice's module says her stream is on (muted or not).
  bool aliceSaysOn() {
    switch (GetParam().module) {
      case Module::kVideo:
        return IMVideo::getVideo(a_->room)->isCameraPublished("alice_cam0");
      case Module::kAudio:
        return IMAudio::getAudio(a_->room)->getMicrophoneStatus() == qorin::zmt::ds_published ||
               IMAudio::getAudio(a_->room)->getMicrophoneStatus() == qorin::zmt::ds_muted;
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

  // The server receives alice's media, or it stopped: after what was on its
  // way, a second brings nothing (a camera sends 15 pictures a second, a
  // screen 10, a microphone 50 units).
  void expectServerReceives(bool on, const char* what) {
    if (on) {
      const uint64_t in = aliceMediaIn();
      EXPECT_TRUE(runUntil([&] { return aliceMediaIn() > in + 5; })) << what << ": the server receives nothing";
      return;
    }
    runUntil([] { return false; }, 300);
    const uint64_t in = aliceMediaIn();
    runUntil([] { return false; }, 1000);
    EXPECT_LE(aliceMediaIn(), in + 2) << what << ": the server still receives alice's media";
  }
};

TEST_P(ToggleTable, TheLastCallWinsAndTheNextCallActs) {
  const Row row = GetParam();
  const Expected want = expectedOf(row.sequence);
  std::vector<bool> reported;  // the reported calls, on (true) or off
  for (Call c : want.calls)
    if (c != Call::kMute) reported.push_back(c == Call::kOn);
  const bool lastOn = reported.back();
  const bool lastMuted = want.calls.back() == Call::kMute;
  // A render call of each round runs the round's sequence: the first round's
  // render is the camera's preview (made before it is published), the next
  // rounds' are attached to it. A listener call runs it as alice hears
  // bob's public data (armed: the listener may be called after the row).
  std::function<void()> roundAction;
  auto listenerArmed = std::make_shared<std::atomic<bool>>(false);
  ASSERT_NO_FATAL_FAILURE(join([&] {
    if (row.from != From::kListener) return;
    a_->listener.onCall = [&roundAction, listenerArmed](const zmttest::RoomCall& c) {
      if (c.method == "onPublicData" && listenerArmed->exchange(false)) roundAction();
    };
  }));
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
      for (Call c : want.calls) answers.push_back(call(c));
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
      case From::kListener: {
        roundAction = sequence;
        listenerArmed->store(true);
        const std::string word = "round " + std::to_string(round);
        ASSERT_EQ(0, b_->room->sendPublicData(word.data(), static_cast<uint32_t>(word.size())));
        break;
      }
    }
    ASSERT_TRUE(runUntil([&] { return done.load(); }, scaledMs(60000))) << "the calls never ran";
    if (row.from == From::kRender) IMVideo::getVideo(a_->room)->detachRender(renders_.back().get());
    ASSERT_EQ(std::vector<int>(want.calls.size(), 0), answers);

    const size_t owed = before + reported.size();
    EXPECT_TRUE(runUntil([&] { return log_.total() >= owed; })) << "not every call was reported";
    EXPECT_TRUE(runUntil([&] { return bobSeesOn() == lastOn; })) << "bob's view";
    // Whatever else was still to come.
    h().settle();
    runUntil([] { return false; }, 300);

    const std::vector<callbacktest::Outcome> heard = log_.calls();
    std::string said;
    for (size_t i = before; i < heard.size(); ++i) said += heard[i].method + " " + std::to_string(heard[i].result) + "; ";
    ASSERT_EQ(owed, heard.size()) << "heard: " << said;
    for (size_t i = 0; i < reported.size(); ++i) {
      EXPECT_EQ(reportOf(reported[i]), heard[before + i].method) << "report " << i << " (heard: " << said << ")";
      const int result = heard[before + i].result;
      if (want.results[i] == kCancelledOrDone) {
        EXPECT_TRUE(result == 1015 || result == 0) << "report " << i << " (heard: " << said << ")";
      } else {
        EXPECT_EQ(want.results[i], result) << "report " << i << " (heard: " << said << ")";
      }
    }
    EXPECT_EQ(lastOn, aliceSaysOn()) << "alice's module (heard: " << said << ")";
    EXPECT_EQ(lastOn, bobSeesOn()) << "bob's view (heard: " << said << ")";
    if (lastMuted) {
      EXPECT_TRUE(runUntil([&] { return aliceSaysMuted(); })) << "the mute was lost (heard: " << said << ")";
    }
    expectServerReceives(lastOn, "the row's end");
    if (HasFailure()) return;

    // The next call acts: a mute mutes (an unmute unmutes), an unpublish
    // stops the stream at bob's and at the server; a publish starts it.
    if (lastOn && row.module != Module::kScreen) {
      ASSERT_EQ(0, mute(!lastMuted)) << "the next mute";
      EXPECT_TRUE(runUntil([&] { return aliceSaysMuted() == !lastMuted; })) << "the next mute";
      if (!lastMuted) {
        ASSERT_EQ(0, mute(false)) << "the unmute after it";
        EXPECT_TRUE(runUntil([&] { return !aliceSaysMuted(); })) << "the unmute after it";
      }
    }
    settleAt(!lastOn, "the call after the row");
    if (HasFatalFailure()) return;
    EXPECT_EQ(!lastOn, aliceSaysOn()) << "alice's module after the next call";
    expectServerReceives(!lastOn, "the call after the row");
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Toggles, ToggleTable,
                         ::testing::ValuesIn(tableRows()),
                         callbacktest::RowName());

}  // namespace
}  // namespace toggle_table_test
