// A C call holds what its handle names for the whole call: a room released on
// another thread right after a call's check found the handle (its release
// step run, its adapter retired on the main thread) stays in memory until the
// call has returned, and goes on the main thread after it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

#include "apiimp/capiframe.h"
#include "capiworld.h"
#include "logcapture.h"
#include "mainloop.h"
#include "wait.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// What the check's hook does for the one call under test. A plain function
// pointer is the hook, so its state is the process's.
struct Linger {
  std::atomic<const void*> handle{nullptr};  // the call's handle; armed while set
  ZMTRoom* room = nullptr;                   // released inside the hook
  std::string destroyedLine;                 // the room's destructor line
  zmttest::LogCapture* log = nullptr;
  // Filled inside the hook.
  std::atomic<bool> ran{false};
  int uninitResult = -1;
  bool destroyedInside = false;
};
Linger g_linger;

// Runs on the calling thread just after the check left the lock: releases the
// handle's room, lets every retirement queued on the main thread run, and
// notes whether the room went meanwhile. Only the first check of the handle
// under test; the release's own check passes through.
void releaseTheRoomMidCall(const void* handle) {
  const void* armed = handle;
  if (!g_linger.handle.compare_exchange_strong(armed, nullptr)) return;
  g_linger.uninitResult = zmt_room_uninit(g_linger.room);
  EXPECT_TRUE(zmttest::drainMainThread());
  g_linger.destroyedInside = g_linger.log->contains(g_linger.destroyedLine);
  g_linger.ran = true;
}

struct HoldCase {
  const char* name;
  // Makes the module of the room under test (the room itself: null); its handle.
  std::function<const void*(ZMTRoom*)> init;
  // The call under test on that handle; its answer as "<rv>:<text>".
  std::function<std::string(const void*)> call;
  // The answer it gives: the room's own text, or what a module of a released
  // room answers (from memory that is still its own).
  std::string answer;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

std::string withText(int rv, const char* text) { return std::to_string(rv) + ":" + (rv == 0 ? text : ""); }

// A module of room, made by its family's init with the recording table.
template <class Handle, class Table>
const void* moduleOf(ZMTRoom* room, int (*init)(ZMTRoom*, const Table*, Handle**), Table (*table)()) {
  const Table t = table();
  Handle* module = nullptr;
  EXPECT_EQ(init(room, &t, &module), 0);
  return module;
}

const HoldCase kHoldCases[] = {
    {"RoomGetter", nullptr,
     [](const void* h) {
       char id[32] = {0};
       unsigned int size = sizeof(id);
       const int rv = zmt_room_getRoomId(static_cast<ZMTRoom*>(const_cast<void*>(h)), id, &size);
       return withText(rv, id);
     },
     "0:hold-RoomGetter"},
    {"ParticipantList",
     [](ZMTRoom* room) { return moduleOf(room, zmt_usermanager_init, usersTable); },
     [](const void* h) {
       char id[32] = {0};
       unsigned int size = sizeof(id);
       const int rv = zmt_usermanager_getSelfUserId(static_cast<ZMTUserManager*>(const_cast<void*>(h)), id, &size);
       return withText(rv, id);
     },
     "0:"},  // a released list knows no self any more
    {"Audio",
     [](ZMTRoom* room) { return moduleOf(room, zmt_audio_init, audioTable); },
     [](const void* h) {
       return std::to_string(zmt_audio_ismuteSpeaker(static_cast<ZMTAudio*>(const_cast<void*>(h)))) + ":";
     },
     "0:"},
    {"Chat",
     [](ZMTRoom* room) { return moduleOf(room, zmt_chat_init, chatTable); },
     [](const void* h) {
       return std::to_string(zmt_chat_sendPublicMessage(static_cast<ZMTChat*>(const_cast<void*>(h)), "hi", 2)) + ":";
     },
     "1015:"},  // a released room's chat sends nothing: its calls answer as released
};

class CApiHandleHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(CApiHandleHold, ARoomReleasedWhileACallIsInsideItGoesOnlyAfterTheCall) {
  const HoldCase& c = GetParam();
  zmttest::ManualClockScope clock;  // the room's memory waits out its grace on it
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  const std::string roomId = std::string("hold-") + c.name;
  ZMTRoom* room = w.addRoom(roomId, "u1");
  ASSERT_NE(room, nullptr);
  const void* handle = c.init ? c.init(room) : room;
  ASSERT_NE(handle, nullptr);

  zmttest::LogCapture log;
  g_linger.room = room;
  g_linger.log = &log;
  g_linger.destroyedLine = "room destructor: begin roomId=" + roomId + " ";
  g_linger.ran = false;
  g_linger.destroyedInside = false;
  g_linger.handle = handle;
  rtcimp::SetHandleCheckedHookForTest(&releaseTheRoomMidCall);
  const std::string answer = c.call(handle);
  rtcimp::SetHandleCheckedHookForTest(nullptr);
  g_linger.handle = nullptr;

  ASSERT_TRUE(g_linger.ran);
  EXPECT_EQ(g_linger.uninitResult, 0);
  EXPECT_FALSE(g_linger.destroyedInside) << "the room went while a call was inside it";
  EXPECT_EQ(answer, c.answer);
  // The call's hold was the last: the room goes after it,
  // once its memory's grace has passed.
  EXPECT_TRUE(zmttest::waitUntil([&] {
    if (log.contains(g_linger.destroyedLine)) return true;
    clock.advanceMs(rtcbase::kReleasedMemoryGraceMs);
    return log.contains(g_linger.destroyedLine);
  }));
}

INSTANTIATE_TEST_SUITE_P(Families, CApiHandleHold, ::testing::ValuesIn(kHoldCases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

}  // namespace
