// The edge rules of the local-record family of the C interface in a joined
// room of the in-process deployment: one entry per room, recorder ids out by
// the text rule (an id that does not fit leaves nothing running), stream
// recorders' adapters freed by every road that ends them, packets that
// stop when the stop returns, also when a packet callback stops its own
// recorder, and a packet callback's call that needs the library's threads
// while a leave waits for that callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apiimp/localrecord_c.h"
#include "capiworld.h"
#include "testseed.h"
#include "wait.h"
#include "zmtbase/recorder.h"
#include "zmtbase/threadwait.h"
#include "zmtbase/waithooks.h"
#include "zmtcapi.h"

using namespace capitest;

namespace {

// The packets of one test's stream recorders.
struct Packets {
  std::mutex mutex;
  std::vector<std::string> ids;  // one per packet
  std::atomic<bool> stopped{false};
  std::atomic<int> afterStop{0};
  char stopTarget[32] = {0};  // written before stopInside is set
  std::atomic<bool> stopInside{false};
  std::atomic<int> insideAnswer{-1};
  ZMTLocalRecord* record = nullptr;
  // Once armed, the next packet calls `call` from inside, after lingering
  // until `leaving` is set and then lingerMs more (5 s at most in all).
  std::atomic<bool> armed{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> leaving{false};
  int lingerMs = 0;
  std::function<int()> call;
  std::atomic<int> callAnswer{-1};
};
Packets* g_packets = nullptr;

void onPacket(const char* recorderId) {
  Packets* p = g_packets;
  if (p->stopped) ++p->afterStop;
  {
    std::lock_guard<std::mutex> g(p->mutex);
    p->ids.push_back(recorderId);
  }
  // Once: the target stops itself from inside its own packet.
  if (p->stopInside.load() && std::strcmp(p->stopTarget, recorderId) == 0 && p->stopInside.exchange(false))
    p->insideAnswer = zmt_localrecord_stopRecorder(p->record, recorderId);
  if (p->armed.exchange(false)) {
    p->inside = true;
    const auto bound = zmttest::waitDeadline(5000);
    while (!p->leaving.load() && zmttest::WaitClock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_until(std::min(bound, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(p->lingerMs)));
    p->callAnswer = p->call();
  }
}

void onVideo(const char* id, const uint8_t*, int64_t, int64_t, int, bool, int, int) { onPacket(id); }
void onAudio(const char* id, const uint8_t*, int64_t, int64_t, int, int, int) { onPacket(id); }

int packetsOf(const std::string& id) {
  std::lock_guard<std::mutex> g(g_packets->mutex);
  int n = 0;
  for (const std::string& got : g_packets->ids)
    if (got == id) ++n;
  return n;
}

ZMTStreamOutCallbacks table() {
  ZMTStreamOutCallbacks t = ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  t.onVideoPacket = onVideo;
  t.onAudioPacket = onAudio;
  return t;
}

class CLocalRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    g_packets = &packets;
    ASSERT_EQ(w.initEngine(), 0);
    room = w.addRoom("localrec", "u1");
    ASSERT_EQ(w.join(room, "u1"), 0);
    ASSERT_EQ(zmt_localrecord_init(room, &record), 0);
    packets.record = record;
    before = rtcimp::StreamOutListener::LiveCount();
  }
  void TearDown() override { g_packets = nullptr; }

  // A stream recorder of all audio: its id.
  std::string streamRecorder() {
    const ZMTStreamOutCallbacks t = table();
    char id[32] = {0};
    int length = sizeof(id);
    EXPECT_EQ(zmt_localrecord_createRecorderWithStreamOut(record, &t, id, &length, 0), 0);
    EXPECT_EQ(zmt_localrecord_selectAllAudio4Recorder(record, id), 0);
    return id;
  }
  int live() const { return rtcimp::StreamOutListener::LiveCount() - before; }

  Packets packets;
  CApiWorld w;
  ZMTRoom* room = nullptr;
  ZMTLocalRecord* record = nullptr;
  int before = 0;
};

TEST_F(CLocalRecord, RecorderIdsOutByTheTextRuleAndAnIdThatDoesNotFitRunsNothing) {
  const ZMTStreamOutCallbacks t = table();
  const std::string path = "/tmp/zmt-capi-" + std::to_string(getpid()) + ".mp4";
  // Each create, file or stream, with a capacity: the answer, what the buffer
  // and the length hold after, and whether the recorder runs on.
  const struct {
    bool stream;
    int capacity;
    int rv;
    const char* text;  // buffer content (pre-filled with 'x')
    int length;
  } rows[] = {
      {false, 16, 0, "recorder1", 9},  {true, 10, 0, "recorder2", 9},   {false, 9, 1019, "recorder", 10},
      {true, 4, 1019, "rec", 10},      {false, 1, 1019, "", 10},         {true, 0, 1019, "xxxxxxxxxxxxxxx", 10},
      {false, -1, 1008, "xxxxxxxxxxxxxxx", -1},                           {true, -5, 1008, "xxxxxxxxxxxxxxx", -5},
  };
  int made = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.stream ? "stream " : "file ") << r.capacity);
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
    int length = r.capacity;
    const int rv = r.stream ? zmt_localrecord_createRecorderWithStreamOut(record, &t, buffer, &length, 0)
                            : zmt_localrecord_createRecorder(record, path.c_str(), buffer, &length, 1);
    EXPECT_EQ(rv, r.rv);
    EXPECT_STREQ(buffer, r.text);
    EXPECT_EQ(length, r.length);
    if (r.rv == 1008) continue;
    // The recorder the module made: running when the id went out whole,
    // stopped again otherwise.
    const std::string id = "recorder" + std::to_string(++made);
    EXPECT_EQ(zmt_localrecord_stopRecorder(record, id.c_str()), r.rv == 0 ? 0 : 1011) << id;
  }
  EXPECT_EQ(made, 6);
  // Nothing was made for the negative capacities: the next id follows.
  char buffer[16] = {0};
  int length = sizeof(buffer);
  ASSERT_EQ(zmt_localrecord_createRecorderWithStreamOut(record, &t, buffer, &length, 0), 0);
  EXPECT_STREQ(buffer, "recorder7");
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(zmt_localrecord_stopRecorderAll(record), 0);
  EXPECT_EQ(live(), 0);
}

TEST_F(CLocalRecord, EveryRoadThatEndsAStreamRecorderFreesItsAdapter) {
  const ZMTStreamOutCallbacks t = table();
  // A second init: the same handle, the same entry.
  ZMTLocalRecord* again = nullptr;
  ASSERT_EQ(zmt_localrecord_init(room, &again), 0);
  EXPECT_EQ(again, record);

  const std::string a = streamRecorder();
  const std::string b = streamRecorder();
  EXPECT_EQ(live(), 2);
  EXPECT_EQ(zmt_localrecord_stopRecorder(record, a.c_str()), 0);
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(zmt_localrecord_stopRecorder(record, a.c_str()), 1011);  // the module's answer
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(zmt_localrecord_stopRecorder(record, b.c_str()), 0);
  EXPECT_EQ(live(), 0);

  // Stop all, then uninit: both stop what runs and free the adapters.
  streamRecorder();
  streamRecorder();
  EXPECT_EQ(zmt_localrecord_stopRecorderAll(record), 0);
  EXPECT_EQ(live(), 0);
  const std::string c = streamRecorder();
  ASSERT_EQ(zmt_localrecord_uninit(record), 0);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(zmt_localrecord_stopRecorder(record, c.c_str()), 1011) << "stopped by the uninit";

  // After the uninit the handle still serves the module, but a stream
  // recorder has nowhere to hang its adapter: 1015, nothing made.
  char buffer[16] = {0};
  int length = sizeof(buffer);
  EXPECT_EQ(zmt_localrecord_createRecorderWithStreamOut(record, &t, buffer, &length, 0), 1015);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(zmt_localrecord_stopRecorderAll(record), 0);
  EXPECT_EQ(zmt_localrecord_createRecorderWithStreamOut(record, nullptr, buffer, &length, 0), 1008);
  EXPECT_EQ(live(), 0);

  // Init again, two recorders, and the room's uninit ends them with it.
  ASSERT_EQ(zmt_localrecord_init(room, &again), 0);
  streamRecorder();
  streamRecorder();
  EXPECT_EQ(live(), 2);
  ASSERT_EQ(zmt_room_uninit(room), 0);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(zmt_localrecord_stopRecorderAll(record), 1008) << "the handle went with its room";
}

TEST_F(CLocalRecord, NoPacketAfterTheStopReturnsAlsoWhenAPacketStopsItsOwnRecorder) {
  const std::string a = streamRecorder();
  const std::string b = streamRecorder();
  // Audio-only recordings begin once the wait for a first picture is over.
  ASSERT_TRUE(zmttest::waitUntil([&] { return packetsOf(a) > 2 && packetsOf(b) > 2; }, 10000));

  // b stops itself from inside one of its packets: the stop answers at once,
  // and its adapter goes when that call returns.
  std::snprintf(packets.stopTarget, sizeof(packets.stopTarget), "%s", b.c_str());
  packets.stopInside = true;
  ASSERT_TRUE(zmttest::waitUntil([&] { return packets.insideAnswer.load() != -1; }));
  EXPECT_EQ(packets.insideAnswer.load(), 0);
  EXPECT_TRUE(zmttest::waitUntil([&] { return live() == 1; }));

  // a is stopped from here while its packets flow.
  const int seen = packetsOf(a);
  ASSERT_TRUE(zmttest::waitUntil([&] { return packetsOf(a) > seen; }));
  ASSERT_EQ(zmt_localrecord_stopRecorder(record, a.c_str()), 0);
  packets.stopped = true;
  EXPECT_EQ(live(), 0);
  const int total = packetsOf(a);
  EXPECT_FALSE(zmttest::waitUntil([&] { return packetsOf(a) != total; }, 300));
  EXPECT_EQ(packets.afterStop.load(), 0);
}

// A packet callback calls into the library while a call on another thread
// waits for that very callback to end: the room's leave (on the library's
// thread) or the room's uninit (running the interface's listener steps).
// The callback's call must not wait for either thread (it is queued as a
// render's), else neither returns. The callback lingers a seeded while after
// the other call began, so that call is waiting for it when it calls.
TEST_F(CLocalRecord, APacketCallbacksCallDoesNotWaitForACallThatWaitsForIt) {
  const uint32_t seed = zmttest::TestSeed("packet callback's call beside a call that waits for it");
  const ZMTRecordCallbacks recordTable = ZMT_RECORDCALLBACKS_INITIALIZER;
  unsigned int callId = 0;
  const struct {
    const char* name;
    bool recordInited;            // the cloud recording's init before the row
    std::function<int()> inside;  // from inside the packet callback
    std::function<int()> waits;   // from the test's thread
  } rows[] = {
      {"a cloud recording request during the leave", true,
       [&] { return zmt_record_getRecordInfo(&callId, "R1"); }, [&] { return zmt_room_leave(room, 0); }},
      {"the cloud recording's init during the room's uninit", false, [&] { return zmt_record_init(&recordTable); },
       [&] { return zmt_room_uninit(room); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (zmt_room_isWorking(room) != 1) {
      ASSERT_EQ(w.join(room, "u1"), 0);
    }
    ASSERT_EQ(row.recordInited ? zmt_record_init(&recordTable) : zmt_record_uninit(), 0);
    const std::string id = streamRecorder();
    ASSERT_TRUE(zmttest::waitUntil([&] { return packetsOf(id) > 2; }, 10000));

    const int refusedBefore = rtcbase::RefusedRenderWaits();
    packets.lingerMs = 100 + static_cast<int>(seed % 200);
    packets.leaving = false;
    packets.inside = false;
    packets.callAnswer = -1;
    packets.call = row.inside;
    packets.armed = true;
    ASSERT_TRUE(zmttest::waitUntil([&] { return packets.inside.load(); }, 10000));
    {
      zmttest::Watchdog dog(30, row.name);
      packets.leaving = true;
      EXPECT_EQ(row.waits(), 0);
    }
    // The call waited for the callback, so the callback's call has answered.
    EXPECT_EQ(packets.callAnswer.load(), 0);
    EXPECT_EQ(rtcbase::RefusedRenderWaits(), refusedBefore) << "the callback's call reached a wait";
  }
  EXPECT_EQ(zmt_record_uninit(), 0);
}

}  // namespace

// The interface's stop of a recorder may not reach it: a recorder left in a
// session the module no longer serves (after a leave and a new join) is
// stopped by that session, on its own time. The adapter the interface drops
// meanwhile must stay until that recorder's last call, and hand nothing on
// once dropped.
std::atomic<int> g_droppedAdapterPackets{0};
std::atomic<bool> g_adapterDropped{false};

std::atomic<int> g_adapterPackets{0};

void countAfterDrop(const char*, const uint8_t*, int64_t, int64_t, int, int, int) {
  ++g_adapterPackets;
  if (g_adapterDropped.load()) ++g_droppedAdapterPackets;
}

TEST(CStreamOutAdapter, ADroppedAdapterStaysUntilItsRecorderEndedAndHandsNothingOn) {
  zmttest::Watchdog dog(30, "an adapter dropped before its recorder ended");
  ZMTStreamOutCallbacks t = ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  t.onAudioPacket = countAfterDrop;
  g_adapterDropped = false;
  g_droppedAdapterPackets = 0;
  g_adapterPackets = 0;
  const int before = rtcimp::StreamOutListener::LiveCount();
  auto* adapter = new rtcimp::StreamOutListener(&t);
  std::unique_ptr<rtcbase::MediaRecorder> recorder;
  ASSERT_EQ(rtcbase::MediaRecorder::Create(adapter, "recorder1", rtcbase::RecorderOptions(), &recorder), 0);

  // Audio only: once two seconds wait without a picture, AAC frames flow.
  const std::vector<int16_t> silence(960, 0);
  int64_t ns = 0;
  auto feed = [&](int chunks) {
    for (int i = 0; i < chunks; ++i, ns += 20000000) recorder->inputAudio(ns, silence.data(), silence.size());
  };
  feed(150);
  ASSERT_TRUE(zmttest::waitUntil([&] { return g_adapterPackets.load() > 2; }, 10000));

  rtcimp::StreamOutListener::Dispose(adapter);
  g_adapterDropped = true;
  EXPECT_EQ(rtcimp::StreamOutListener::LiveCount(), before + 1) << "freed while its recorder still calls it";
  feed(100);
  EXPECT_EQ(recorder->stop(), 0);
  // A call already past the adapter when the drop came may still end in the
  // table; none begins after it.
  EXPECT_LE(g_droppedAdapterPackets.load(), 1) << "a dropped adapter handed packets on";
  EXPECT_EQ(rtcimp::StreamOutListener::LiveCount(), before) << "the adapter outlived its recorder";
}
