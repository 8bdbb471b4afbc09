#pragma once
// What the callback tables share: the words that name their rows, alice's
// module listeners that log every outcome they hear once, and a room "r1"
// of the in-process deployment in which alice and bob have joined (screen
// rows on an Xvfb of their own).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actingrender.h"
#include "calllog.h"
#include "imaudio.h"
#include "imscreen.h"
#include "imvideo.h"
#include "mediatest.h"
#include "roomharness.h"
#include "xvfb/xvfb.h"

namespace callbacktest {

// One axis of a table: its values in the order the rows take them, and the
// word each adds to a row's name.
template <typename E>
class Axis {
 public:
  Axis(std::initializer_list<std::pair<E, const char*>> words) : words_(words) {}
  const char* operator()(E value) const {
    for (const auto& w : words_)
      if (w.first == value) return w.second;
    return "?";
  }
  std::vector<E> values() const {
    std::vector<E> all;
    for (const auto& w : words_) all.push_back(w.first);
    return all;
  }

 private:
  std::vector<std::pair<E, const char*>> words_;
};

// Every row of a table of three axes, the first outermost.
template <class Row, class A, class B, class C>
std::vector<Row> rowsOf(const Axis<A>& a, const Axis<B>& b, const Axis<C>& c) {
  std::vector<Row> rows;
  for (A x : a.values())
    for (B y : b.values())
      for (C z : c.values()) rows.push_back({x, y, z});
  return rows;
}

// A row's name from the words of its axes: "Camera_OffOn_FromARender" for a
// test's name (separator "_"), "Camera/OffOn/FromARender" in a failure.
inline std::string rowWords(const char* separator, const std::vector<const char*>& words) {
  std::string name;
  for (const char* w : words) name += (name.empty() ? "" : separator) + std::string(w);
  return name;
}

// The test name of a row: the words of its axes, which the table's
// wordsOf(row) gives (found beside its Row), joined by "_".
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return rowWords("_", wordsOf(info.param));
  }
};

// A video listener that hears everything and does nothing; a test's
// listener overrides what it looks at.
class QuietVideoListener : public qorin::zmt::IMVideo::IListener {
 public:
  void onCameraStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override {}
  void onCameraDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishCameraNotify(const qorin::zmt::Camera&) override {}
  void onUnpublishCameraNotify(const qorin::zmt::Camera&) override {}
  void onSubscribeResult(int, const std::string&) override {}
  void onUnsubscribeResult(int, const std::string&) override {}
  void onPublishLocalResult(int, const std::string&) override {}
  void onUnpublishLocalResult(int, const std::string&) override {}
};

// One outcome heard, and whether the row's end had returned by then.
struct Outcome {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  bool afterEnd = false;
};

// The outcomes alice's module listeners hear, by "<module> <call>" ("video
// publish", "audio close", "screen subscribe", ...), and the publications
// of others they saw announced ("camera bob_cam0", "microphone bob").
class OutcomeLog : public zmttest::CallLog<Outcome> {
 public:
  void heard(const char* method, int result) {
    Call c = make(method, 0, result);
    c.afterEnd = ended.load();
    add(c);
  }
  void noticed(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    notices_.insert(what);
  }
  bool wasNoticed(const std::string& what) const {
    std::lock_guard<std::mutex> g(mu_);
    return notices_.count(what) > 0;
  }
  size_t heardAfterEnd() const {
    size_t n = 0;
    for (const Call& c : calls()) n += c.afterEnd;
    return n;
  }

  // Set once the row's end has returned.
  std::atomic<bool> ended{false};

 private:
  mutable std::mutex mu_;
  std::set<std::string> notices_;
};

class VideoOutcomes : public QuietVideoListener {
 public:
  explicit VideoOutcomes(OutcomeLog* log) : log_(log) {}
  void onPublishCameraNotify(const qorin::zmt::Camera& c) override { log_->noticed("camera " + c.id); }
  void onSubscribeResult(int r, const std::string&) override { log_->heard("video subscribe", r); }
  void onUnsubscribeResult(int r, const std::string&) override { log_->heard("video unsubscribe", r); }
  void onPublishLocalResult(int r, const std::string&) override { log_->heard("video publish", r); }
  void onUnpublishLocalResult(int r, const std::string&) override { log_->heard("video unpublish", r); }

 private:
  OutcomeLog* log_;
};

class ScreenOutcomes : public qorin::zmt::IMScreen::IListener {
 public:
  explicit ScreenOutcomes(OutcomeLog* log) : log_(log) {}
  void onScreenStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override {}
  void onScreenDataNotify(int, const std::string&, const std::string&) override {}
  void onPublishScreenNotify(const qorin::zmt::ScreenWindow& s) override { log_->noticed("screen " + s.id); }
  void onUnpublishScreenNotify(const qorin::zmt::ScreenWindow&) override {}
  void onSubscribeResult(int r, const std::string&) override { log_->heard("screen subscribe", r); }
  void onUnsubscribeResult(int r, const std::string&) override { log_->heard("screen unsubscribe", r); }
  void onPublishScreenResult(int r, const std::string&) override { log_->heard("screen publish", r); }
  void onUnpublishScreenResult(int r, const std::string&) override { log_->heard("screen unpublish", r); }

 private:
  OutcomeLog* log_;
};

class AudioOutcomes : public qorin::zmt::IMAudio::IListener {
 public:
  explicit AudioOutcomes(OutcomeLog* log) : log_(log) {}
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override {
    if (status == qorin::zmt::ds_published) log_->noticed("microphone " + fromId);
  }
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo&) override {}
  void onOpenMicrophoneResult(int r) override { log_->heard("audio open", r); }
  void onCloseMicrophoneResult(int r) override { log_->heard("audio close", r); }
  void onSubscribeResult(int r, const std::string&) override { log_->heard("audio subscribe", r); }
  void onUnsubscribeResult(int r, const std::string&) override { log_->heard("audio unsubscribe", r); }

 private:
  OutcomeLog* log_;
};

// Alice and bob in the room "r1", with a camera, a microphone and a speaker
// each; alice's module listeners log into log. A table's fixture derives
// from it beside ::testing::TestWithParam, and its row calls join() first.
class MemberPair {
 protected:
  // what: the watchdog's words for a row that hangs. withScreens: an Xvfb
  // of the row's own serves the screens.
  MemberPair(const char* what, bool withScreens)
      : dog_(std::make_unique<zmttest::Watchdog>(150, what)),
        env_("camera:Red:front,color=#FF0000;mic:Own:tone=440;speaker:Out") {
    if (withScreens) {
      xvfb_ = std::make_unique<zmttest::Xvfb>();
      // A client that stays: the server resets whenever its last one leaves.
      if (xvfb_->ok()) root_ = std::make_unique<zmttest::SolidRoot>(xvfb_->display(), 0x404040);
    }
    h_ = std::make_unique<zmttest::RoomHarness>();
  }
  ~MemberPair() {
    // No row's action outlives the row: a render still acting is waited for
    // by the end of its camera's preview with the room.
    h_.reset();
    renders_.clear();
    root_.reset();
    dog_.reset();
  }

  zmttest::RoomHarness& h() { return *h_; }

  // Moves the manual clock on with real time until pred holds.
  bool runUntil(const std::function<bool()>& pred,
                int timeoutMs = zmttest::scaledMs(zmttest::kOutlastRequestMs)) {
    return h().runWithRealTime(pred, timeoutMs);
  }

  // Adds alice and bob, sets alice's listeners (and runs beforeJoin, which
  // may set more) and joins both; on screen rows, ownScreen_ is alice's own
  // screen. Fails fatally when either step does (ASSERT_NO_FATAL_FAILURE).
  void join(const std::function<void()>& beforeJoin = nullptr) {
    if (xvfb_) {
      ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    }
    a_ = &h().addClient("r1", "alice");
    b_ = &h().addClient("r1", "bob");
    ASSERT_NE(nullptr, a_->room) << "the deployment gave no room";
    ASSERT_NE(nullptr, b_->room);
    qorin::zmt::IMVideo::getVideo(a_->room)->setListener(&video_);
    qorin::zmt::IMScreen::getScreen(a_->room)->setListener(&screen_);
    qorin::zmt::IMAudio::getAudio(a_->room)->setListener(&audio_);
    if (beforeJoin) beforeJoin();
    ASSERT_EQ(0, h().join(*a_));
    ASSERT_EQ(0, h().join(*b_));
    if (xvfb_) ownScreen_ = listed(*a_, "alice_scr0");
  }

  qorin::zmt::ScreenWindow listed(zmttest::RoomHarness::Client& c, const std::string& id) {
    std::vector<qorin::zmt::ScreenWindow> all;
    EXPECT_EQ(0, qorin::zmt::IMScreen::getScreen(c.room)->getScreenWindows(all));
    for (const qorin::zmt::ScreenWindow& w : all)
      if (w.id == id) return w;
    ADD_FAILURE() << id << " is not listed";
    return qorin::zmt::ScreenWindow();
  }

  // A render, kept until the room has ended, that runs action inside its
  // next picture's call once armed.
  zmttest::ActingRender* newRender(std::function<void()> action) {
    renders_.push_back(std::make_unique<zmttest::ActingRender>(std::move(action), zmttest::ActingRender::kWhenArmed));
    return renders_.back().get();
  }

  std::unique_ptr<zmttest::Watchdog> dog_;
  mediatest::DeviceEnv env_;
  std::unique_ptr<zmttest::Xvfb> xvfb_;
  std::unique_ptr<zmttest::SolidRoot> root_;
  std::unique_ptr<zmttest::RoomHarness> h_;
  std::vector<std::unique_ptr<zmttest::ActingRender>> renders_;
  zmttest::RoomHarness::Client* a_ = nullptr;
  zmttest::RoomHarness::Client* b_ = nullptr;
  OutcomeLog log_;
  VideoOutcomes video_{&log_};
  ScreenOutcomes screen_{&log_};
  AudioOutcomes audio_{&log_};
  qorin::zmt::ScreenWindow ownScreen_;
};

}  // namespace callbacktest
