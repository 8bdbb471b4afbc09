// A render, tap or listener given to an object while its end runs on another
// thread is refused or let go by that end: once the end has returned nothing
// the SDK was given is called, and no thread of the ended object runs. A
// thread is held at the entry of each setter (CallHold's hook, before the
// setter has read anything of its object) while the main thread ends the
// object (its release, or the engine's uninit); the setter then answers
// 1015. Before, the application gave the object a first render of the same
// kind (a joined room's mixed sound, its mixed picture), which the end lets
// go of: the ended room's playout and session threads have ended when the
// end returns. Under AddressSanitizer a call into a render the test let go
// of is reported as well.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec/avlibraries.h"
#include "gate.h"
#include "iavimporter.h"
#include "iaudiorender.h"
#include "ieasyroom.h"
#include "ilivecast.h"
#include "imaudio.h"
#include "imvideo.h"
#include "ivideorender.h"
#include "proctasks.h"
#include "roomharness.h"
#include "wait.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"

namespace {

using qorin::zmt::IAVImporter;
using qorin::zmt::IEasyRoom;
using qorin::zmt::ILivecast;
using qorin::zmt::IMAudio;
using qorin::zmt::IMVideo;
using qorin::zmt::IRoom;
using zmttest::RoomHarness;

// A render, tap and listener of every kind a row gives. Its calls after
// letGo() (the moment the application may free it) are counted.
class Given : public qorin::zmt::IVideoRender,
              public qorin::zmt::IAudioRender,
              public IRoom::IListener,
              public IAVImporter::IListener,
              public IEasyRoom::IListener {
 public:
  void letGo() { gone_ = true; }
  int calls() const { return calls_.load(); }
  int callsAfterLetGo() const { return late_.load(); }

  int SetSize(int, int) override { return called(); }
  void RenderFrame(const qorin::zmt::IVideoFrame*) override { called(); }
  void onAudioParam(int, int) override { called(); }
  void onAudioData(int64_t, const void*, unsigned int) override { called(); }
  void onJoinResult(int) override { called(); }
  void onLeaveIndication(int, const std::string&) override { called(); }
  void onPublicData(const char*, uint32_t, const std::string&) override { called(); }
  void onPrivateData(const char*, uint32_t, const std::string&) override { called(); }
  void onAppDataNotify(const std::string&, const std::string&) override { called(); }
  void onRoomStatusNotify(qorin::zmt::RoomStatus) override { called(); }
  void onConnectionStatus(qorin::zmt::ConnectionStatus) override { called(); }
  void onStatus(int) override { called(); }
  void onError(int) override { called(); }
  void onUserJoinNotify(const qorin::zmt::User&) override { called(); }
  void onUserLeaveNotify(const qorin::zmt::User&) override { called(); }
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override { called(); }
  void onCameraStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override { called(); }
  void onOperationResult(int, int) override { called(); }

 private:
  int called() {
    ++calls_;
    if (gone_.load()) ++late_;
    return 0;
  }
  std::atomic<bool> gone_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> late_{0};
};

// The one call the hook holds: the first one entered on the caller thread.
std::atomic<std::thread::id> g_caller{};
std::atomic<zmttest::Gate*> g_gate{nullptr};

void holdTheCall(const void* object) {
  if (!object || std::this_thread::get_id() != g_caller.load()) return;
  if (zmttest::Gate* gate = g_gate.exchange(nullptr)) gate->pass();
}

struct World {
  RoomHarness harness;
  RoomHarness::Client* client = nullptr;
  // Obtains the room and joins it, with its media connection up.
  IRoom* joinedRoom() {
    client = &harness.addClient("end-setters", "alice");
    EXPECT_EQ(0, harness.join(*client));
    return client->room;
  }
};

// One setter. setUp obtains the object in world (joined where the row says
// so), gives it first as the application did earlier, and answers the
// setter's call with second and the object's release.
struct SetterRow {
  const char* what;
  std::function<void(World& world, Given* first, Given* second, std::function<int()>* set,
                     std::function<void()>* release)>
      setUp;
  // The first render is called before the end (the row waits for it).
  bool firstPlays = false;
  // The application's reference outlives the engine's uninit (an importer's).
  bool heldPastUninit = false;
};

std::vector<SetterRow> setterRows() {
  return {
      {"IMAudio::setMixerDataListener",
       [](World& w, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         IRoom* room = w.joinedRoom();
         IMAudio* audio = IMAudio::getAudio(room);
         EXPECT_EQ(0, audio->setMixerDataListener(first, 48000));
         *set = [audio, second] { return audio->setMixerDataListener(second, 48000); };
         *release = [room] { room->release(); };
       },
       true},
      {"IMVideo::setMixerDataListener",
       [](World& w, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         IRoom* room = w.joinedRoom();
         IMVideo* video = IMVideo::getVideo(room);
         EXPECT_EQ(0, video->setMixerDataListener(first));
         *set = [video, second] { return video->setMixerDataListener(second); };
         *release = [room] { room->release(); };
       }},
      {"IRoom::setListener",
       [](World& w, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         IRoom* room = w.joinedRoom();
         EXPECT_EQ(0, room->setListener(first));
         *set = [room, second] { return room->setListener(second); };
         *release = [room] { room->release(); };
       }},
      {"IAVImporter::setListener",
       [](World&, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         IAVImporter* importer = IAVImporter::obtain("end-setters-importer");
         ASSERT_NE(nullptr, importer);
         EXPECT_EQ(0, importer->setListener(first));
         *set = [importer, second] { return importer->setListener(second); };
         *release = [importer] { importer->release(); };
       },
       false, true},
      {"IEasyRoom::setListener",
       [](World&, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         IEasyRoom* room = IEasyRoom::obtain("end-setters-easy");
         ASSERT_NE(nullptr, room);
         EXPECT_EQ(0, room->setListener(first));
         *set = [room, second] { return room->setListener(second); };
         *release = [room] { room->release(); };
       }},
      {"IEasyRoom::setVideoMixerDataListener",
       [](World&, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         IEasyRoom* room = IEasyRoom::obtain("end-setters-easy");
         ASSERT_NE(nullptr, room);
         room->setVideoMixerDataListener(first);
         *set = [room, second] { return room->setVideoMixerDataListener(second); };
         *release = [room] { room->release(); };
       }},
      {"IEasyRoom::setAudioMixerDataListener",
       [](World&, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         IEasyRoom* room = IEasyRoom::obtain("end-setters-easy");
         ASSERT_NE(nullptr, room);
         room->setAudioMixerDataListener(first, 48000);
         *set = [room, second] { return room->setAudioMixerDataListener(second, 48000); };
         *release = [room] { room->release(); };
       }},
      {"ILivecast::setVideoMixerDataListener",
       [](World&, Given* first, Given* second, std::function<int()>* set, std::function<void()>* release) {
         ILivecast* cast = ILivecast::Instance();
         ASSERT_NE(nullptr, cast);
         EXPECT_EQ(0, cast->setVideoMixerDataListener(first));
         *set = [cast, second] { return cast->setVideoMixerDataListener(second); };
         *release = [] { ILivecast::release(); };
       }},
  };
}

class HookInstalled {
 public:
  HookInstalled() { rtcimp::CallHold::setEnteredHook(&holdTheCall); }
  ~HookInstalled() { rtcimp::CallHold::setEnteredHook(nullptr); }
};

TEST(EndSetters, ASetterHeldAtItsEntryWhileItsObjectEndsIsRefusedAndNothingGivenIsCalledAfterTheEnd) {
  // libavcodec is open before the first join: its loading (which the first
  // join would start) runs on a thread that no room owns, and, on a busy
  // machine, may still run when a room's end returns. The threads counted
  // below are the ended rooms' only.
  rtcbase::WaitForAvCodec([] { return false; });
  for (const bool byUninit : {false, true}) {
    for (const SetterRow& row : setterRows()) {
      SCOPED_TRACE(std::string(row.what) + (byUninit ? ", the engine's uninit" : ", the object's release"));
      World world;
      Given first, second;
      std::function<int()> set;
      std::function<void()> release;
      row.setUp(world, &first, &second, &set, &release);
      ASSERT_TRUE(set && release);
      if (row.firstPlays) {
        ASSERT_TRUE(world.harness.runWithRealTime([&] { return first.calls() > 2; }))
            << "the first render was never called";
      }
      HookInstalled hook;
      zmttest::Gate gate;
      g_gate = &gate;
      std::atomic<int> answer{-1};
      std::thread caller([&] {
        g_caller = std::this_thread::get_id();
        answer = set();
      });
      ASSERT_TRUE(gate.waitEntered(10000)) << row.what << " does not begin with a CallHold";
      if (byUninit) {
        EXPECT_EQ(0, world.harness.engine->uninit());
      } else {
        release();
      }
      // Dead once the end has returned (the harness does not release it again).
      if (world.client) world.client->room = nullptr;
      // The end has returned: what the application gave may go now, and
      // no thread of the ended room's session runs any more.
      first.letGo();
      second.letGo();
      EXPECT_EQ(0, zmttest::ThreadsNamed("audio mixer")) << "a playout thread outlived the end";
      EXPECT_EQ(0, zmttest::ThreadsNamed("zmt stream session")) << "a stream session's thread outlived the end";
      gate.open();
      caller.join();
      g_gate = nullptr;
      g_caller = std::thread::id();
      EXPECT_EQ(rtcbase::result::kWrongState, answer.load()) << "the held setter was not refused";
      if (byUninit && row.heldPastUninit) release();
      // Playout steps, pictures and listener calls would have come by now.
      world.harness.runWithRealTime([] { return false; }, 300);
      zmttest::drainMainThread();
      EXPECT_EQ(0, first.callsAfterLetGo()) << "the first one was called after the end returned";
      EXPECT_EQ(0, second.callsAfterLetGo()) << "the held setter's one was called after the end returned";
      EXPECT_EQ(0, zmttest::ThreadsNamed("audio mixer")) << "a playout thread runs after the end";
    }
  }
}

}  // namespace
