// The threads a joined room's media runs on, while media flows into it (a
// subscribed camera with its render, the mixed picture's render, a tap on
// the mixed sound) and when the room ends:
//   - each thread carries a name of its own: none carries the name of the
//     thread that made it (a new thread does until it is named), such as the
//     thread starter's or the stream session's;
//   - once the room's release or the engine's uninit has returned, none of
//     the ended room's media threads (its stream session's, its playout's,
//     its decoding thread's, its media link's) runs any more, in every round.
// The camera comes from a participant in this process, so the room's own
// threads are told from the participant's by their ids: the room's are the
// ones that appeared with its join.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/avlibraries.h"
#include "iaudiorender.h"
#include "initlistener.h"
#include "imaudio.h"
#include "imvideo.h"
#include "ivideorender.h"
#include "mediaparticipant.h"
#include "mediatest.h"
#include "proctasks.h"
#include "room/roomimp.h"
#include "roomharness.h"
#include "wait.h"

namespace end_threads_test {

namespace {

using qorin::zmt::IMAudio;
using qorin::zmt::IMVideo;
using zmttest::RoomHarness;
using zmttest::waitUntil;

// The threads of a room's media, by the names the system keeps (15
// characters): they belong to the room that made them and end with it.
const std::set<std::string>& roomMediaThreadNames() {
  static const std::set<std::string> names = {"zmt stream sess", "audio mixer", "zmt decode", "zmt media link",
                                              "zmt video mixer"};
  return names;
}

// Threads of the library that there is one of in a process: a second one of
// the name is a thread that inherited it from its maker.
const std::set<std::string>& singleThreadNames() {
  static const std::set<std::string> names = {"zmt thread star", "zmt thread reap", "zmt sdk thread", "zmt main loop",
                                              "zmtengine_workt", "zmtengine_signa"};
  return names;
}

// The process's threads now: id to name.
std::map<std::string, std::string> threadsNow() {
  std::map<std::string, std::string> out;
  std::string name;
  for (const std::string& tid : zmttest::ThreadIdsOf())
    if (zmttest::ThreadFileLine("self", tid, "comm", &name)) out[tid] = name;
  return out;
}

// Counts what it is called with; the test lets it go after the end.
class Counted : public qorin::zmt::IVideoRender, public qorin::zmt::IAudioRender {
 public:
  int SetSize(int, int) override { return called(); }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override { called(); }
  void onAudioParam(int, int) override { called(); }
  void onAudioData(int64_t, const void*, unsigned int) override { called(); }
  int calls() const { return calls_.load(); }
  void letGo() { gone_ = true; }
  int callsAfterLetGo() const { return late_.load(); }

 private:
  int called() {
    ++calls_;
    if (gone_.load()) ++late_;
    return 0;
  }
  std::atomic<int> calls_{0};
  std::atomic<bool> gone_{false};
  std::atomic<int> late_{0};
};

RoomHarness::Options realTime() {
  RoomHarness::Options o;
  o.manualClock = false;  // the camera and the playout run on their own
  return o;
}

class EndThreads : public ::testing::Test {
 protected:
  EndThreads() : env_("camera:Red:front,color=#FF0000"), h_(realTime()) {}

  void SetUp() override {
    publisher_ = std::make_unique<zmttest::Participant>(h_.port(), "pub", kRoom);
    ASSERT_TRUE(publisher_->ok()) << publisher_->failure();
    camera_ = rtcimp::MediaId(publisher_->node, "pub_cam0", 2);
    qorin::zmt::Camera camera("pub_cam0", "Camera");
    ASSERT_EQ(0, camera.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::CameraCapability(160, 120, 15),
                                                        qorin::zmt::h264));
    ASSERT_EQ(0, publisher_->stream->publishCamera(camera_, camera, false));
  }

  // A room joined with media flowing into it: the publisher's camera
  // subscribed and rendered, the mixed picture rendered, the mixed sound
  // tapped, each render called. Answers the threads there were before.
  // keep, when given, takes a reference to the room's stream session.
  std::map<std::string, std::string> joinWithMedia(RoomHarness::Client*& client, Counted& camera, Counted& mixed,
                                                   Counted& tap,
                                                   rtcbase::scoped_refptr<rtcimp::StreamSession>* keep = nullptr) {
    const std::map<std::string, std::string> before = threadsNow();
    client = &h_.addClient(kRoom, "alice");
    EXPECT_EQ(0, h_.join(*client));
    if (::testing::Test::HasFailure()) return {};
    qorin::zmt::IRoom* room = client->room;
    rtcbase::scoped_refptr<rtcimp::StreamSession> session(static_cast<rtcimp::RoomImp*>(room)->getStreamSession());
    EXPECT_TRUE(waitUntil([&] { return session->isPublished(camera_); }, 10000)) << "the camera is not announced";
    EXPECT_EQ(0, session->subscribeVideo(camera_, qorin::zmt::st_main));
    EXPECT_EQ(0, IMVideo::getVideo(room)->attachRender("pub_cam0", &camera));
    EXPECT_EQ(0, IMVideo::getVideo(room)->setMixerDataListener(&mixed));
    EXPECT_EQ(0, IMAudio::getAudio(room)->setMixerDataListener(&tap, 48000));
    EXPECT_TRUE(waitUntil([&] { return camera.calls() > 1 && tap.calls() > 1; }, zmttest::kOutlastJoinMs))
        << "no media: camera render " << camera.calls() << " calls, tap " << tap.calls();
    if (keep) *keep = session;
    return before;
  }

  // The room's media threads that run now: those of their names that were
  // not there before its join.
  static std::vector<std::string> roomThreadsRunning(const std::map<std::string, std::string>& before) {
    std::vector<std::string> running;
    for (const auto& t : threadsNow())
      if (!before.count(t.first) && roomMediaThreadNames().count(t.second))
        running.push_back(t.second + " (" + t.first + ")");
    return running;
  }

  // Inits the engine again after an uninit; its listener stays with the test.
  void initAgain() {
    inits_.push_back(std::make_unique<zmttest::InitListener>());
    zmttest::InitListener& init = *inits_.back();
    ASSERT_EQ(0, h_.engine->init(&init, h_.service.url(), RoomHarness::kAccessKey, RoomHarness::kSecretKey));
    ASSERT_TRUE(waitUntil([&] { return init.result() >= 0; }, 10000)) << "no onInitResult";
    ASSERT_EQ(0, init.result());
  }

  // Rounds of the in-suite run; ZMT_END_THREAD_ROUNDS sets another count.
  static int rounds() {
    const char* n = std::getenv("ZMT_END_THREAD_ROUNDS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 30;
  }

  static constexpr const char* kRoom = "r1";
  std::vector<std::unique_ptr<zmttest::InitListener>> inits_;  // outlive the engine's use
  mediatest::DeviceEnv env_;
  RoomHarness h_;
  std::unique_ptr<zmttest::Participant> publisher_;
  rtcimp::MediaId camera_;
};

// Each thread that appeared with the join, and every thread of the library
// there is one of, carries its own name. A thread that names itself only
// once it runs carries its maker's name for a moment: a name is held against
// a thread only once it still carries it a while later.
TEST_F(EndThreads, EveryThreadOfAJoinedRoomWithMediaCarriesANameOfItsOwn) {
  RoomHarness::Client* client = nullptr;
  Counted camera, mixed, tap;
  const std::map<std::string, std::string> before = joinWithMedia(client, camera, mixed, tap);
  ASSERT_FALSE(HasFailure());
  std::string mainName;  // the application's thread's, which the test's is
  ASSERT_TRUE(zmttest::ThreadFileLine("self", std::to_string(getpid()), "comm", &mainName));
  // The threads whose names one of them would have only by inheriting it.
  auto inherited = [&] {
    const std::map<std::string, std::string> now = threadsNow();
    std::map<std::string, int> count;
    for (const auto& t : now) ++count[t.second];
    std::vector<std::string> out;
    int sessions = 0;
    for (const auto& t : now) {
      const bool made = !before.count(t.first);
      if (singleThreadNames().count(t.second) && count[t.second] > 1) out.push_back(t.second + " (" + t.first + ")");
      if (made && t.second == mainName) out.push_back(t.second + " (" + t.first + ", made with the room)");
      sessions += made && t.second == "zmt stream sess";
    }
    // The room has one session: another of its name was made on its thread.
    if (sessions > 1) out.push_back(std::to_string(sessions) + " threads of the room named \"zmt stream sess\"");
    return out;
  };
  for (const auto& t : threadsNow())
    if (!before.count(t.first)) std::printf("[ thread ] %s %s\n", t.first.c_str(), t.second.c_str());
  // A thread being named right now carries its own name a moment later.
  waitUntil([&] { return inherited().empty(); }, 3000, zmttest::sleepStep);
  EXPECT_TRUE(inherited().empty()) << "threads carry a name they inherited: "
                                   << ::testing::PrintToString(inherited());
  h_.release(*client);
  camera.letGo();
  mixed.letGo();
  tap.letGo();
}

// Ends of a room with media flowing, round after round: its release, or the
// engine's uninit (and the next init). Once the end has returned none of
// the room's media threads runs, and nothing it was given is called. In
// every other round a reference to the room's stream session outlives the
// end, as one that a report, a render's call or another thread held at that
// moment does: the session's threads end with the end all the same, not
// with its last reference.
TEST_F(EndThreads, NoThreadOfARoomWithMediaRunsOnceItsEndHasReturned) {
  // libavcodec is open before the first join: its loading runs on a thread
  // of its own that no room owns, and here it runs no more.
  ASSERT_EQ(rtcbase::AvCodecState::kOpen, rtcbase::WaitForAvCodec([] { return false; }));
  const int kRounds = rounds();
  for (const bool byUninit : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(byUninit ? "the engine's uninit" : "the room's release") + ", round " +
                   std::to_string(round));
      RoomHarness::Client* client = nullptr;
      Counted camera, mixed, tap;
      rtcbase::scoped_refptr<rtcimp::StreamSession> held;
      const std::map<std::string, std::string> before =
          joinWithMedia(client, camera, mixed, tap, round % 2 == 1 ? &held : nullptr);
      ASSERT_FALSE(HasFailure());
      if (byUninit) {
        ASSERT_EQ(0, h_.engine->uninit());
        client->room = nullptr;  // dead once the end has returned
      } else {
        h_.release(*client);
      }
      const std::vector<std::string> running = roomThreadsRunning(before);
      camera.letGo();
      mixed.letGo();
      tap.letGo();
      EXPECT_TRUE(running.empty()) << "threads of the ended room run after its end returned"
                                   << (held ? " (its session referenced elsewhere)" : "") << ": "
                                   << ::testing::PrintToString(running);
      held = nullptr;
      if (byUninit) {
        ASSERT_NO_FATAL_FAILURE(initAgain());
      }
      zmttest::drainMainThread();
      EXPECT_EQ(0, camera.callsAfterLetGo() + mixed.callsAfterLetGo() + tap.callsAfterLetGo())
          << "a render or tap of the ended room was called after its end";
      if (HasFailure()) return;
    }
  }
}

}  // namespace

}  // namespace end_threads_test
