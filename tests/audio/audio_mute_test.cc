// The own microphone's mute beside its close and open: whatever the order in
// which the application's calls, the calls made from inside listener calls
// and the session's publish and unpublish reports meet, once they are over
// the status (getMicrophoneStatus), the mute bit (ismuteMicrophone), the own
// user's "microphone on" bit and the last status notice all say what the
// session's publication that stands sends: muted, sending, or none standing.
//
// Two ways in: the open's report held by the session's test hooks right
// after it read the session's mute flag, while a mute is made (from the
// application's thread or a listener call); and seeded random schedules of
// close, open, mute and unmute from the application's thread and from a
// listener call at once, holding no thread, checked after each round, and
// then the next call must act.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audiotest.h"
#include "gate.h"
#include "imusermanager.h"
#include "room_cmd.pb.h"
#include "schedule.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/streamsessionhooks.h"

namespace audio_mute_test {

namespace {

using audiotest::AudioListener;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IMAudio;
using qorin::zmt::ds_muted;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

enum class Call { kClose, kOpen, kMute, kUnmute };

const char* nameOf(Call c) {
  switch (c) {
    case Call::kClose:
      return "close";
    case Call::kOpen:
      return "open";
    case Call::kMute:
      return "mute";
    case Call::kUnmute:
      return "unmute";
  }
  return "?";
}

// Alice alone in "r1" with one microphone; her sessions follow the test's
// hooks. Her room listener runs, inside its onPublicData call (on the signal
// thread), what the test armed for the text the server sends her.
class MicrophoneMute : public ::testing::Test {
 protected:
  MicrophoneMute() : env_("mic:Own:tone=440;speaker:Out") {}

  void SetUp() override {
    audio = IMAudio::getAudio(a.room);
    audio->setListener(&events);
    imp(a.room)->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
    a.listener.onCall = [this](const zmttest::RoomCall& c) {
      if (c.method != "onPublicData") return;
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> g(armedMu_);
        if (c.data != armedText_) return;
        fn.swap(armed_);
      }
      if (fn) fn();
    };
    ASSERT_EQ(0, h.join(a));
    ASSERT_EQ(ds_ready, audio->getMicrophoneStatus());
  }
  void TearDown() override { hooks->reset(); }

  // fn runs inside the listener call of the next public data the server
  // sends alice (sendArmed).
  void arm(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(armedMu_);
    armedText_ = "act-" + std::to_string(++sent_);
    armed_ = std::move(fn);
  }
  bool sendArmed() {
    std::string text;
    {
      std::lock_guard<std::mutex> g(armedMu_);
      text = armedText_;
    }
    room_pdu::DATA d;
    d.set_content(text);
    return h.server.sendPacket(h.connOf(a), room_pdu::PUBLIC_DATA, d.SerializeAsString(), 0, 0);
  }

  int call(Call c) {
    switch (c) {
      case Call::kClose:
        return audio->closeMicrophone();
      case Call::kOpen:
        return audio->openMicrophone();
      case Call::kMute:
        return audio->muteMicrophone();
      case Call::kUnmute:
        return audio->unmuteMicrophone();
    }
    return -1;
  }

  rtcimp::MediaId microphone() {
    rtcimp::AudioImp* module = imp(a.room)->getAudio();
    const std::string id = module->GetAudioDeviceInternal()->GetDefaultMicrophoneInternal().id;
    return rtcimp::MediaId(imp(a.room)->getSelfNodeId(), id, rtcimp::media_audio);
  }

  // What the session sends: ds_muted or ds_published for the publication
  // that stands, ds_ready for none.
  DeviceStatus sessionSays() {
    rtcbase::scoped_refptr<rtcimp::StreamSession> session(imp(a.room)->getStreamSession());
    bool muted = false;
    if (!session || session->ownStanding(microphone(), &muted) != rtcimp::kOk) return ds_ready;
    return muted ? ds_muted : ds_published;
  }

  int lastNotice() {
    int last = -1;
    for (const auto& c : events.calls("onMicrophoneStatusNotify"))
      if (c.id == "alice") last = c.status;
    return last;
  }

  // "" when the status, the mute bit, the user's bit and the last notice
  // agree with the session; else what each says.
  std::string disagreement() {
    const DeviceStatus session = sessionSays();
    const DeviceStatus status = audio->getMicrophoneStatus();
    const bool muted = audio->ismuteMicrophone();
    const bool on = qorin::zmt::IMUserManager::getUserManager(a.room)->getSelfUser().status.isMicrophoneOn();
    // Before any notice the microphone is ready, as announced at the join.
    const int notice = lastNotice();
    const int told = notice == -1 ? static_cast<int>(ds_ready) : notice;
    if (status == session && muted == (session == ds_muted) && on == (session == ds_published) &&
        told == static_cast<int>(session))
      return "";
    std::ostringstream out;
    out << "the session sends " << session << " (3 muted, 2 sending, 1 none stands); the status says " << status
        << ", ismuteMicrophone " << muted << ", the microphone-on bit " << on << ", the last notice " << notice;
    return out.str();
  }

  // The outcomes of open and close reported so far.
  size_t outcomes() { return events.count("onOpenMicrophoneResult") + events.count("onCloseMicrophoneResult"); }

  // Waits until every accepted open and close was reported (owed in all),
  // then for the notices on their way: the state agrees, or the wait ends
  // with what disagrees.
  ::testing::AssertionResult settlesAgreeing(size_t owed) {
    if (!waitUntil([&] { return outcomes() >= owed; }, zmttest::kOutlastRequestMs))
      return ::testing::AssertionFailure() << "only " << outcomes() << " of " << owed << " outcomes came";
    if (outcomes() != owed) return ::testing::AssertionFailure() << outcomes() << " outcomes for " << owed << " calls";
    std::string why;
    if (waitUntil([&] { return (why = disagreement()).empty(); }, 3000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
  }

  // From a settled state, a call that must act: a published microphone is
  // muted, a muted one unmuted, a closed one opened.
  ::testing::AssertionResult nextCallActs() {
    const DeviceStatus before = sessionSays();
    const size_t owed = outcomes() + (before == ds_ready ? 1 : 0);
    const Call next = before == ds_ready ? Call::kOpen : before == ds_muted ? Call::kUnmute : Call::kMute;
    const int rv = call(next);
    if (rv != 0) return ::testing::AssertionFailure() << "the next call (" << nameOf(next) << ") answered " << rv;
    const DeviceStatus want = before == ds_published ? ds_muted : ds_published;
    if (!waitUntil([&] { return sessionSays() == want; }, zmttest::kOutlastRequestMs))
      return ::testing::AssertionFailure() << "the next call (" << nameOf(next) << ") did not act";
    const ::testing::AssertionResult settled = settlesAgreeing(owed);
    if (!settled) return ::testing::AssertionFailure() << "after the next call (" << nameOf(next) << "): " << settled.message();
    return ::testing::AssertionSuccess();
  }

  // Brings the microphone to want (closed, open, or open and muted) and
  // waits until that has settled.
  void bringTo(DeviceStatus want) {
    if (sessionSays() == ds_ready && want != ds_ready) {
      const size_t owed = outcomes() + 1;
      ASSERT_EQ(0, audio->openMicrophone());
      ASSERT_TRUE(settlesAgreeing(owed));
    }
    if (want == ds_muted && sessionSays() == ds_published) {
      ASSERT_EQ(0, audio->muteMicrophone());
    }
    if (want == ds_published && sessionSays() == ds_muted) {
      ASSERT_EQ(0, audio->unmuteMicrophone());
    }
    if (want == ds_ready && sessionSays() != ds_ready) {
      const size_t owed = outcomes() + 1;
      ASSERT_EQ(0, audio->closeMicrophone());
      ASSERT_TRUE(settlesAgreeing(owed));
    }
    ASSERT_TRUE(settlesAgreeing(outcomes()));
    ASSERT_EQ(want, sessionSays());
  }

  std::shared_ptr<rtcimp::StreamSessionTestHooks> hooks = rtcimp::StreamSessionTestHooks::Create();
  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  IMAudio* audio = nullptr;
  AudioListener events;

 private:
  std::mutex armedMu_;
  std::string armedText_;
  std::function<void()> armed_;
  int sent_ = 0;
};

// ---------------------------------------------------------------- the open's report held

struct HeldRow {
  const char* name;
  bool closeFirst;    // from published: close, then open (the open waits behind the close)
  bool fromListener;  // the mute is made inside a listener call
};

void PrintTo(const HeldRow& r, std::ostream* os) { *os << r.name; }

class HeldReport : public MicrophoneMute, public ::testing::WithParamInterface<HeldRow> {};

// The open's report reads the session's mute flag (still unmuted) and is
// held there, before it writes the status; a mute is made meanwhile and
// answers 0. The report then goes on. However the two met, the microphone
// ends muted in every word the application hears, as the session sends.
// The mute is given until it returns or a moment has passed: one that waits
// for the report's step to end is let through by the report.
TEST_P(HeldReport, AMuteMadeWhileTheOpensReportIsHeldIsWhatTheStatusSays) {
  const HeldRow row = GetParam();
  if (row.closeFirst) {
    ASSERT_NO_FATAL_FAILURE(bringTo(ds_published));
  }
  const std::thread::id testThread = std::this_thread::get_id();
  std::atomic<bool> armed{true};
  zmttest::Gate held;
  // The first reading of the mute flag on another thread than the test's:
  // the open's report on the session's thread (the mute's own reading runs
  // on the test's thread, or on the signal thread after the report is held).
  hooks->setAfter("ownStanding", [&] {
    if (std::this_thread::get_id() != testThread && armed.exchange(false)) held.pass();
  });
  size_t owed = outcomes() + 1;
  if (row.closeFirst) {
    ASSERT_EQ(0, audio->closeMicrophone());
    ++owed;
  }
  ASSERT_EQ(0, audio->openMicrophone());
  ASSERT_TRUE(held.waitEntered(zmttest::kOutlastRequestMs)) << "the open's report never read the mute flag";

  std::atomic<int> answer{-1};
  // The report goes on once the mute has returned, or a moment after it was
  // made if it waits for the report; opened from a thread of its own, since
  // a listener call runs on this thread (the harness's signal thread) while
  // it waits below.
  std::atomic<bool> made{false};
  std::thread opener([&] {
    waitUntil([&] { return made.load(); }, zmttest::kOutlastRequestMs);
    waitUntil([&] { return answer.load() != -1; }, 500);
    held.open();
  });
  std::thread app;
  if (row.fromListener) {
    arm([&] {
      made = true;
      answer = audio->muteMicrophone();
    });
    EXPECT_TRUE(sendArmed());
  } else {
    app = std::thread([&] {
      made = true;
      answer = audio->muteMicrophone();
    });
  }
  const bool returned = waitUntil([&] { return answer.load() != -1; }, zmttest::kOutlastRequestMs);
  held.open();
  opener.join();
  if (app.joinable()) app.join();
  ASSERT_TRUE(returned) << "the mute never returned";
  EXPECT_EQ(0, answer.load());
  hooks->setAfter("ownStanding", nullptr);

  ASSERT_TRUE(settlesAgreeing(owed));
  EXPECT_EQ(ds_muted, sessionSays());
  EXPECT_EQ(ds_muted, audio->getMicrophoneStatus());
  EXPECT_TRUE(audio->ismuteMicrophone());
  EXPECT_EQ(static_cast<int>(ds_muted), lastNotice());
  EXPECT_TRUE(nextCallActs());
}

INSTANTIATE_TEST_SUITE_P(Mute, HeldReport,
                         ::testing::Values(HeldRow{"OpenFromTheAppThread", false, false},
                                           HeldRow{"OpenFromAListener", false, true},
                                           HeldRow{"CloseOpenFromTheAppThread", true, false},
                                           HeldRow{"CloseOpenFromAListener", true, true}),
                         [](const ::testing::TestParamInfo<HeldRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- random schedules

class RandomSchedule : public MicrophoneMute, public ::testing::WithParamInterface<uint64_t> {};

// Each round starts from a settled state (closed, open, or open and muted),
// then makes 2 to 5 calls at once: each on the application's thread (this
// one) or inside one listener call that the server's public data starts at a
// random moment among them, with random pauses between the calls on each
// side. Every round's close and open calls that answered 0 are reported;
// then the state agrees with the session, and the next call acts.
TEST_P(RandomSchedule, AfterEveryRoundTheStatusTheMuteBitAndTheLastNoticeSayWhatTheSessionSends) {
  zmttest::Schedule schedule(GetParam());
  constexpr int kRounds = 16;
  const DeviceStatus starts[] = {ds_ready, ds_published, ds_muted};
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(bringTo(starts[schedule.between(0, 2)]));
    // The calls, and where each is made. One round in three is the close,
    // open, mute of a user's quick clicks.
    std::vector<Call> calls;
    if (schedule.between(0, 2) == 0) {
      calls = {Call::kClose, Call::kOpen, Call::kMute};
    } else {
      const int n = schedule.between(2, 5);
      for (int i = 0; i < n; ++i) calls.push_back(static_cast<Call>(schedule.between(0, 3)));
    }
    std::vector<Call> onApp, onListener;
    std::vector<int> appPauses, listenerPauses;
    for (Call c : calls) {
      if (schedule.between(0, 1) == 0) {
        onApp.push_back(c);
        appPauses.push_back(schedule.between(0, 3000));
      } else {
        onListener.push_back(c);
        listenerPauses.push_back(schedule.between(0, 3000));
      }
    }
    const size_t listenerStartsAt = static_cast<size_t>(schedule.between(0, static_cast<int>(onApp.size())));
    std::ostringstream said;
    said << "round " << round << " (seed " << schedule.seed() << "): app";
    for (Call c : onApp) said << " " << nameOf(c);
    said << "; listener";
    for (Call c : onListener) said << " " << nameOf(c);
    said << " (from after the app's call " << listenerStartsAt << ")";
    SCOPED_TRACE(said.str());

    const size_t before = outcomes();
    std::vector<int> listenerAnswers(onListener.size(), -1);
    std::atomic<bool> listenerDone{onListener.empty()};
    if (!onListener.empty()) {
      arm([&] {
        for (size_t i = 0; i < onListener.size(); ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(listenerPauses[i]));
          listenerAnswers[i] = call(onListener[i]);
        }
        listenerDone = true;
      });
    }
    std::vector<int> appAnswers;
    for (size_t i = 0; i <= onApp.size(); ++i) {
      if (i == listenerStartsAt && !onListener.empty()) {
        ASSERT_TRUE(sendArmed());
      }
      if (i == onApp.size()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(appPauses[i]));
      appAnswers.push_back(call(onApp[i]));
    }
    ASSERT_TRUE(waitUntil([&] { return listenerDone.load(); }, zmttest::kOutlastRequestMs))
        << "the listener's calls never ran";

    // Each accepted close and open owes one outcome; the answers are those
    // of a state the other side may have just changed (1015 for a mute of
    // nothing standing, 1021 for an open of an open microphone).
    size_t owed = before;
    auto count = [&](const std::vector<Call>& made, const std::vector<int>& answers) {
      for (size_t i = 0; i < made.size(); ++i) {
        const int rv = answers[i];
        EXPECT_TRUE(rv == 0 || rv == 1015 || rv == 1021) << nameOf(made[i]) << " answered " << rv;
        if (rv == 0 && (made[i] == Call::kOpen || made[i] == Call::kClose)) ++owed;
      }
    };
    count(onApp, appAnswers);
    count(onListener, listenerAnswers);
    ASSERT_TRUE(settlesAgreeing(owed));
    ASSERT_TRUE(nextCallActs());
  }
}

INSTANTIATE_TEST_SUITE_P(Mute, RandomSchedule, ::testing::Values(11, 23, 37, 41, 59, 73));

}  // namespace
}  // namespace audio_mute_test
