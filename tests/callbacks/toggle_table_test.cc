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
#include <mutex>
#include <string>
#include <vector>

#include "actingrender.h"
#include "calllog.h"
#include "imaudio.h"
#include "imscreen.h"
#include "imvideo.h"
#include "mediatest.h"
#include "roomharness.h"
#include "xvfb/xvfb.h"

namespace toggle_table_test {

namespace {

using qorin::zmt::Camera;
using qorin::zmt::DeviceStatus;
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

const char* nameOf(Module m) {
  switch (m) {
    case Module::kVideo:
      return "Camera";
    case Module::kAudio:
      return "Microphone";
    case Module::kScreen:
      return "Screen";
  }
  return "?";
}
const char* nameOf(Sequence s) {
  switch (s) {
    case Sequence::kOffOn:
      return "OffOn";
    case Sequence::kOnOffOn:
      return "OnOffOn";
    case Sequence::kOffOnOff:
      return "OffOnOff";
  }
  return "?";
}
const char* nameOf(From f) { return f == From::kAppThread ? "FromTheAppThread" : "FromARender"; }

void PrintTo(const Row& r, std::ostream* os) {
  *os << nameOf(r.module) << "/" << nameOf(r.sequence) << "/" << nameOf(r.from);
}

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

// One outcome alice heard: "on" or "off", and its result.
struct Outcome {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
};

class OutcomeLog : public zmttest::CallLog<Outcome> {
 public:
  void heard(const char* method, int result) { add(make(method, 0, result)); }
};

class VideoOutcomes : public IMVideo::IListener {
 public:
  explicit VideoOutcomes(OutcomeLog* log) : log_(log) {}
  void onCameraStatusNotify(DeviceStatus, const std::string&) override {}
  void onCameraDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishCameraNotify(const Camera&) override {}
  void onUnpublishCameraNotify(const Camera&) override {}
  void onSubscribeResult(int, const std::string&) override {}
  void onUnsubscribeResult(int, const std::string&) override {}
  void onPublishLocalResult(int r, const std::string&) override { log_->heard("on", r); }
  void onUnpublishLocalResult(int r, const std::string&) override { log_->heard("off", r); }

 private:
  OutcomeLog* log_;
};

class ScreenOutcomes : public IMScreen::IListener {
 public:
  explicit ScreenOutcomes(OutcomeLog* log) : log_(log) {}
  void onScreenStatusNotify(DeviceStatus, const std::string&) override {}
  void onScreenDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishScreenNotify(const ScreenWindow&) override {}
  void onUnpublishScreenNotify(const ScreenWindow&) override {}
  void onSubscribeResult(int, const std::string&) override {}
  void onUnsubscribeResult(int, const std::string&) override {}
  void onPublishScreenResult(int r, const std::string&) override { log_->heard("on", r); }
  void onUnpublishScreenResult(int r, const std::string&) override { log_->heard("off", r); }

 private:
  OutcomeLog* log_;
};

class AudioOutcomes : public IMAudio::IListener {
 public:
  explicit AudioOutcomes(OutcomeLog* log) : log_(log) {}
  void onMicrophoneStatusNotify(DeviceStatus, const std::string&) override {}
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo&) override {}
  void onOpenMicrophoneResult(int r) override { log_->heard("on", r); }
  void onCloseMicrophoneResult(int r) override { log_->heard("off", r); }

 private:
  OutcomeLog* log_;
};

class ToggleTable : public ::testing::TestWithParam<Row> {
 protected:
  ToggleTable()
      : dog_(std::make_unique<zmttest::Watchdog>(150, "a row of the toggle table")),
        env_("camera:Red:front,color=#FF0000;mic:Own:tone=440;speaker:Out") {
    if (GetParam().module == Module::kScreen) {
      xvfb_ = std::make_unique<zmttest::Xvfb>();
      // A client that stays: the server resets whenever its last one leaves.
      if (xvfb_->ok()) root_ = std::make_unique<zmttest::SolidRoot>(xvfb_->display(), 0x404040);
    }
    h_ = std::make_unique<RoomHarness>();
  }
  ~ToggleTable() override {
    h_.reset();
    renders_.clear();
    root_.reset();
    dog_.reset();
  }

  RoomHarness& h() { return *h_; }

  bool runUntil(const std::function<bool()>& pred, int timeoutMs = scaledMs(zmttest::kOutlastRequestMs)) {
    return h().runWithRealTime(pred, timeoutMs);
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

  ScreenWindow listed(RoomHarness::Client& c, const std::string& id) {
    std::vector<ScreenWindow> all;
    EXPECT_EQ(0, IMScreen::getScreen(c.room)->getScreenWindows(all));
    for (const ScreenWindow& w : all)
      if (w.id == id) return w;
    ADD_FAILURE() << id << " is not listed";
    return ScreenWindow();
  }

  // What the server received from alice's media connection so far.
  uint64_t aliceMediaIn() {
    for (const auto& m : h().server.members("r1"))
      if (m.userId == "alice") return h().server.mediaCounters(h().server.mediaConnectionOf("r1", m.nodeId)).mediaIn;
    return 0;
  }

  std::unique_ptr<zmttest::Watchdog> dog_;
  mediatest::DeviceEnv env_;
  std::unique_ptr<zmttest::Xvfb> xvfb_;
  std::unique_ptr<zmttest::SolidRoot> root_;
  std::unique_ptr<RoomHarness> h_;
  std::vector<std::unique_ptr<zmttest::ActingRender>> renders_;
  RoomHarness::Client* a_ = nullptr;
  RoomHarness::Client* b_ = nullptr;
  OutcomeLog log_;
  VideoOutcomes video_{&log_};
  ScreenOutcomes screen_{&log_};
  AudioOutcomes audio_{&log_};
  ScreenWindow ownScreen_;
};

TEST_P(ToggleTable, TheLastCallWinsAndEveryCallIsReportedOnceInOrder) {
  const Row row = GetParam();
  const Expected want = expectedOf(row.sequence);
  const bool lastOn = want.calls.back();
  if (xvfb_) {
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
  }
  a_ = &h().addClient("r1", "alice");
  b_ = &h().addClient("r1", "bob");
  ASSERT_NE(nullptr, a_->room) << "the deployment gave no room";
  ASSERT_NE(nullptr, b_->room);
  IMVideo::getVideo(a_->room)->setListener(&video_);
  IMScreen::getScreen(a_->room)->setListener(&screen_);
  IMAudio::getAudio(a_->room)->setListener(&audio_);
  ASSERT_EQ(0, h().join(*a_));
  ASSERT_EQ(0, h().join(*b_));
  if (row.module == Module::kScreen) ownScreen_ = listed(*a_, "alice_scr0");
  // A render call of each round runs the round's sequence: the first round's
  // render is the camera's preview (made before it is published), the next
  // rounds' are attached to it.
  std::function<void()> roundAction;
  auto newRender = [&] {
    renders_.push_back(std::make_unique<zmttest::ActingRender>([&] { roundAction(); },
                                                               zmttest::ActingRender::kWhenArmed));
    return renders_.back().get();
  };
  if (row.from == From::kRender) {
    ASSERT_EQ(0, IMVideo::getVideo(a_->room)->previewLocalCamera("alice_cam0", newRender()));
  }

  // One call, waited for: its report, and bob's view of it.
  auto settleAt = [&](bool on, const char* what) {
    const size_t before = log_.total();
    ASSERT_EQ(0, toggle(on)) << what;
    ASSERT_TRUE(runUntil([&] { return log_.total() > before; })) << what << " was not reported";
    const Outcome heard = log_.calls()[before];
    ASSERT_EQ(on ? "on" : "off", heard.method) << what;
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
        zmttest::ActingRender* render = round == 0 ? renders_.front().get() : newRender();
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

    const std::vector<Outcome> heard = log_.calls();
    std::string said;
    for (size_t i = before; i < heard.size(); ++i) said += heard[i].method + " " + std::to_string(heard[i].result) + "; ";
    ASSERT_EQ(owed, heard.size()) << "heard: " << said;
    for (size_t i = 0; i < want.calls.size(); ++i) {
      EXPECT_EQ(want.calls[i] ? "on" : "off", heard[before + i].method) << "report " << i << " (heard: " << said << ")";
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

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (Module m : {Module::kVideo, Module::kAudio, Module::kScreen})
    for (Sequence s : {Sequence::kOffOn, Sequence::kOnOffOn, Sequence::kOffOnOff})
      for (From f : {From::kAppThread, From::kRender}) rows.push_back({m, s, f});
  return rows;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(nameOf(info.param.module)) + "_" + nameOf(info.param.sequence) + "_" + nameOf(info.param.from);
}

INSTANTIATE_TEST_SUITE_P(Toggles, ToggleTable, ::testing::ValuesIn(allRows()), rowName);

}  // namespace
}  // namespace toggle_table_test
