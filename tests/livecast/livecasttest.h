#pragma once
// The fixture of the broadcaster's tests: the easy-room fixture (the
// in-process deployment on the manual clock, this process's green camera,
// the easy room "r1", room_peer participants) with the broadcaster in its
// caster room "caster-1", and a listener that records the broadcaster's calls.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "calllog.h"
#include "easyroomtest.h"
#include "icameradevice.h"
#include "ilivecast.h"
#include "livecast/livecastimp.h"
#include "pipelinefakes.h"
#include "zmtbase/rttime.h"

namespace livecasttest {

using qorin::zmt::ILivecast;
using qorin::zmt::IMLivecast;
using qorin::zmt::LivecastStatus;

constexpr const char* kCastId = "caster-1";

// One call of the broadcaster's listener.
struct LivecastCall {
  std::string method;
  unsigned int callId = 0;
  int result = 0;
  std::thread::id thread;
  int status = -1;
  int fps = 0;
  int kbps = 0;
  std::string text;
  int64_t clockMs = 0;  // the base clock when the call came
};

class LivecastListener : public IMLivecast::IListener, public zmttest::CallLog<LivecastCall> {
 public:
  void onLivecastStatus(LivecastStatus status) override {
    Call c = make("onLivecastStatus", 0, 0);
    c.status = status;
    record(c);
  }
  void onLivecastNotify(int code, const std::string& text) override { record(make("onLivecastNotify", 0, code)); }
  void onPublishStats(int fps, int kbps) override {
    Call c = make("onPublishStats", 0, 0);
    c.fps = fps;
    c.kbps = kbps;
    record(c);
  }
  void onLivecastError(int code, const std::string& text) override {
    Call c = make("onLivecastError", 0, code);
    c.text = text;
    record(c);
  }

  std::vector<int> statuses() const {
    std::vector<int> out;
    for (const Call& c : calls("onLivecastStatus")) out.push_back(c.status);
    return out;
  }
  // Waits until the n-th status call has come (pumping the main thread) and
  // answers its status (-1 without one).
  int waitStatus(size_t n, int timeoutMs = 10000) const {
    if (!zmttest::waitUntil([&] { return count("onLivecastStatus") >= n; }, timeoutMs)) return -1;
    return calls("onLivecastStatus")[n - 1].status;
  }

  // Runs after each call is recorded, on the thread of the call.
  std::function<void(const LivecastCall&)> onCall;

 private:
  void record(Call c) {
    c.clockMs = CRtTimeValue::Time();
    add(c);
    if (onCall) onCall(c);
  }
};

class LivecastTest : public easyroomtest::EasyRoomTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EasyRoomTest::SetUp());
    ASSERT_EQ(0, ILivecast::setLivecastId(kCastId));
  }
  void TearDown() override {
    ILivecast::release();
    ILivecast::setLivecastId("r2");
    EasyRoomTest::TearDown();
  }

  ILivecast* lc() { return ILivecast::Instance(); }
  rtcimp::LivecastImp* imp() { return static_cast<rtcimp::LivecastImp*>(lc()); }

  // init with the default option and the wait for status 2 (and the media
  // connection of the caster room).
  bool ready() {
    const size_t before = listener.count("onLivecastStatus");
    if (lc()->init(&listener) != 0) return false;
    if (listener.waitStatus(before + 1) != 2) return false;
    return waitForMedia(imp()->casterRoom()->getRoomId(), kCastId);
  }

  // The easy room "r1" joined as "me" with the overlay layout at 640x360.
  bool easyRoomWithLayout() {
    if (!obtain() || join() != 0) return false;
    return room_->getVideoMixer()->setMixerTypeaSize(0, 640, 360) == 0;
  }

  // Whether the caster room previews the caster's camera.
  bool casterPreviewing() {
    qorin::zmt::IRoom* r = imp()->casterRoom();
    qorin::zmt::IMVideo* video = r ? qorin::zmt::IMVideo::getVideo(r) : nullptr;
    if (!video || !video->getCameraDevice()) return false;
    return video->isLocalCameraInPreview(video->getCameraDevice()->getDefaultCamera().id);
  }

  LivecastListener listener;
  // Scripts of a stub pipeline a test installs: members, since the encoder
  // and the pusher made for them may live until the broadcaster is released
  // in TearDown, and note their end in the script.
  livecasttest::EncoderScript encoder;
  livecasttest::PusherScript pusher;
};

}  // namespace livecasttest
