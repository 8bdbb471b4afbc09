// The importer's room while another holder of it lets it go: calls a render
// queued (enableAudio, enableVideo, then the release) run after the room was
// released by the application's room of the same id, or after the engine's
// uninit closed every room. Under AddressSanitizer a call that reaches the
// freed room or its modules is reported.
//
// The importer's one-at-a-time order keeps the queued calls waiting while a
// call of the test runs in it (the linger); the room goes meanwhile, on the
// room's and the calls thread, with nobody held.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "iavimporter.h"
#include "iroom.h"
#include "livecast/avimporterimp.h"
#include "room/roommanager.h"
#include "roomharness.h"
#include "wait.h"
#include "zmtbase/apprendercall.h"

namespace {

using qorin::zmt::IAVImporter;
using qorin::zmt::IRoom;
using rtcimp::AVImporterImp;

constexpr const char* kRoomId = "imp-room";

// The calls a render makes on the importer: queued, each answering 0.
struct Queued {
  const char* name;
  std::function<int(IAVImporter*)> call;
};

// Who lets the importer's room go while the queued calls wait.
enum class Holder { kApplicationRoom, kEngineUninit };

struct Case {
  const char* name;
  Holder holder;
  Queued queued;
};

TEST(ImporterRoom, CallsQueuedBeforeTheEndRunAfterAnotherHolderLetTheRoomGo) {
  const Case cases[] = {
      {"the application's room released, enableAudio(false) queued", Holder::kApplicationRoom,
       {"enableAudio(false)", [](IAVImporter* i) { return i->enableAudio(false); }}},
      {"the application's room released, enableVideo(true) queued", Holder::kApplicationRoom,
       {"enableVideo(true)", [](IAVImporter* i) { return i->enableVideo(true); }}},
      {"the engine uninitialised, enableAudio(false) queued", Holder::kEngineUninit,
       {"enableAudio(false)", [](IAVImporter* i) { return i->enableAudio(false); }}},
      {"the engine uninitialised, enableVideo(true) queued", Holder::kEngineUninit,
       {"enableVideo(true)", [](IAVImporter* i) { return i->enableVideo(true); }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zmttest::RoomHarness::Options options;
    options.startRoomServer = false;
    zmttest::RoomHarness h(options);
    IAVImporter* importer = IAVImporter::obtain(kRoomId);
    ASSERT_NE(nullptr, importer);
    // The importer's modules exist before the room goes: the microphone's
    // from here on.
    ASSERT_EQ(0, importer->enableAudio(true));
    // The test's own reference: it looks at the importer's order after the
    // release gave the application's back.
    rtcbase::scoped_refptr<AVImporterImp> imp(static_cast<AVImporterImp*>(importer));
    // The oldest room of the id: the importer's.
    IRoom* appRoom = c.holder == Holder::kApplicationRoom ? IRoom::obtain(kRoomId) : nullptr;
    if (c.holder == Holder::kApplicationRoom) {
      ASSERT_NE(nullptr, appRoom);
    }

    int answers[2] = {-1, -1};
    // The linger: a call of the test in the importer's order, while the
    // render's calls are queued behind it and the room goes.
    ASSERT_EQ(0, imp->sequence().inTurn("linger", [&] {
      std::thread render([&] {
        rtcimp::CallAppRender([&] {
          answers[0] = c.queued.call(importer);
          answers[1] = importer->release();
          if (c.holder == Holder::kEngineUninit) IAVImporter::uninitEngine();
        });
      });
      render.join();
      if (c.holder == Holder::kApplicationRoom) {
        appRoom->release();
      } else {
        // The engine's uninit, queued from the render, runs on the calls
        // thread and closes every room.
        EXPECT_TRUE(zmttest::waitUntil([] { return rtcimp::RoomManager::instance()->roomCount() == 0; }, 10000))
            << "the engine's uninit did not close the rooms";
      }
      return 0;
    }));
    EXPECT_EQ(0, answers[0]) << c.queued.name << " from a render";
    EXPECT_EQ(0, answers[1]) << "release from a render";
    // The queued calls and the teardown run once the linger is over.
    EXPECT_TRUE(zmttest::waitUntil([&] { return !imp->sequence().busy(); }, 10000))
        << "the importer's queued calls did not run";
    EXPECT_TRUE(imp->sequence().ended());
    // Ended: later calls are refused.
    EXPECT_EQ(1015, imp->enableVideo(false));
    EXPECT_FALSE(imp->isWorking());
    imp = nullptr;
    if (c.holder == Holder::kApplicationRoom) {
      // The id is free again: a new importer with a room of its own.
      EXPECT_TRUE(zmttest::waitUntil(
          [] {
            IAVImporter* again = IAVImporter::obtain(kRoomId);
            if (again) again->release();
            return again != nullptr;
          },
          10000))
          << "no importer for the id after the release";
    }
  }
}

}  // namespace
