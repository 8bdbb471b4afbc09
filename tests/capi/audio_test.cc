// The edge rules of the audio and audio-device families of the C interface
// in joined rooms of the in-process deployment: level reports of any size,
// one adapter a room, the cached device lists (count first, a plug event
// that leaves the cache as it is), the module's refusals passed on, the
// injected audio switched and fed without a handle, and the queries that
// answer 0 for bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apiimp/audioimp_c.h"
#include "capiworld.h"
#include "mediatest.h"
#include "wait.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"
#include "zmtcapi.h"

namespace audio_test {

using namespace capitest;

namespace {

// Counts the logged calls of one method that came for one handle; a caller that passes no text
// gets them whatever their text. The handle filter keeps calls made for other handles out of the
// count.
int ownCalls(const std::string& method, const void* handle, const std::string& text = "") {
  int n = 0;
  for (const CCall& c : calls().calls(method))
    if (c.handle == handle && (text.empty() || c.text == text)) ++n;
  return n;
}

// Polls ownCalls until it reaches n. The count runs from the start of the log, not from this call,
// so a second event of the same kind is waited for with n = 2. False means the bound passed first,
// which is why callers assert on it.
bool waitOwn(const std::string& method, const void* handle, int n, const std::string& text = "") {
  return zmttest::waitUntil([&] { return ownCalls(method, handle, text) >= n; }, 10000);
}

// A report of n entries "user<i>" with level i + 1 (one id of 45 bytes when long).
qorin::zmt::AudioInfo report(int n, bool longId = false) {
  qorin::zmt::AudioInfo info;
  // Two unlike values, one of them negative, so that swapped fields or a lost sign show in info1
  // and info2.
  info.localLevel = 33;
  info.reserved = -4;
  for (int i = 0; i < n; ++i) {
    qorin::zmt::AudioInfo::Entry e;
    // Only entry 0 can get the long id, so longId changes nothing in a report of no entries.
    e.id = longId && i == 0 ? std::string(45, 'L') : "user" + std::to_string(i);
    e.value = static_cast<uint32_t>(i + 1);
    info.levels.push_back(e);
  }
  return info;
}

// The reports are made by calling the adapter directly, on the test's own thread, so sizes and
// contents are exactly those of the rows.
TEST(CAudio, LevelReportsCarryEveryEntryInBuffersThatGrowAndAreReused) {
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* room = w.addRoom("audio-levels", "u1");
  ASSERT_EQ(w.join(room, "u1"), 0);
  const ZMTAudioCallbacks table = audioTable();
  ZMTAudio* audio = nullptr;
  ASSERT_EQ(zmt_audio_init(room, &table, &audio), 0);
  rtcimp::AudioListener* adapter = nullptr;
  {
    // findLocked is called with the C interface's lock held. The block ends before the first
    // report, so the lock is not held while the callbacks run.
    rtcimp::CApiScope lock(rtcimp::CApiLock());
    adapter = rtcimp::AdapterRegistry<rtcimp::AudioListener>::instance().findLocked(audio);
  }
  ASSERT_NE(adapter, nullptr);
  // Monitoring is off: the module reports nothing, so the test's reports
  // are the only ones.
  const struct {
    // The order of the rows matters: 17 follows 16 to need one entry more, 3 follows 17 so that
    // entries of a larger report could show up as leftovers, and the second 0 must give null
    // arrays although the buffers were filled before.
    int entries;
    bool longId;
  } rows[] = {{0, false}, {16, false}, {17, false}, {3, false}, {0, false}, {2, true}, {40, false}};
  size_t seen = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.entries);
    adapter->onAudioLevelMonitorNotify(report(r.entries, r.longId));
    const std::vector<CCall> got = calls().calls("audio.onAudioLevelMonitorNotify");
    // Each report must add exactly one call, and it is looked for without waiting: the callback
    // has to run before onAudioLevelMonitorNotify returns.
    ASSERT_EQ(got.size(), ++seen);
    const CCall& c = got.back();
    EXPECT_EQ(c.handle, audio);
    EXPECT_EQ(c.result, r.entries);  // count
    EXPECT_EQ(c.info1, 33);
    EXPECT_EQ(c.info2, -4);
    EXPECT_EQ(c.arraysNull, r.entries == 0);
    ASSERT_EQ(c.ids.size(), static_cast<size_t>(r.entries));
    for (int i = 0; i < r.entries; ++i) {
      // An id of 45 bytes arrives cut to its first 39, which with a terminator make 40 bytes; the
      // entry is kept, and so is its level.
      const std::string want = r.longId && i == 0 ? std::string(39, 'L') : "user" + std::to_string(i);
      EXPECT_EQ(c.ids[i], want) << i;
      EXPECT_EQ(c.levels[i], static_cast<uint32_t>(i + 1)) << i;
    }
  }
}

TEST(CAudio, ASecondInitKeepsOneAdapterWithTheFirstTable) {
  // Declared before the world, so it is destroyed after it and the devices outlast the engine's
  // use of them.
  mediatest::DeviceEnv env("mic:Tone:tone=440;speaker:Out");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* room = w.addRoom("audio-twice", "u1");
  ASSERT_EQ(w.join(room, "u1"), 0);
  const ZMTAudioCallbacks first = audioTable();
  ZMTAudioCallbacks second = ZMT_AUDIOCALLBACKS_INITIALIZER;
  // Logged under a name of its own, so that a call reaching the second table can be told from one
  // reaching the first.
  second.onOpenMicrophoneResult = [](ZMTAudio* a, int result) {
    CCall c = CallbackLog::make("second.onOpenMicrophoneResult", 0, result);
    c.handle = a;
    calls().record(c);
  };
  ZMTAudio* audio = nullptr;
  ZMTAudio* again = nullptr;
  ASSERT_EQ(zmt_audio_init(room, &first, &audio), 0);
  // The second init succeeds and hands back the same handle, but its table is not taken up: the
  // open below is reported through the first.
  ASSERT_EQ(zmt_audio_init(room, &second, &again), 0);
  EXPECT_EQ(again, audio);
  EXPECT_EQ(rtcimp::AdapterRegistry<rtcimp::AudioListener>::instance().size(), 1u);
  ASSERT_EQ(zmt_audio_openMicrophone(audio), 0);
  ASSERT_TRUE(waitOwn("audio.onOpenMicrophoneResult", audio, 1));
  EXPECT_EQ(calls().calls("audio.onOpenMicrophoneResult")[0].result, 0);
  // Checked once the first table's report has come, so the open is known to have been reported.
  EXPECT_EQ(ownCalls("second.onOpenMicrophoneResult", audio), 0);
  EXPECT_EQ(zmt_audio_getMicrophoneStatus(audio), 2);
  // One uninit ends it; the handle keeps serving the module.
  ASSERT_EQ(zmt_audio_uninit(audio), 0);
  EXPECT_EQ(rtcimp::AdapterRegistry<rtcimp::AudioListener>::instance().size(), 0u);
  // With the adapter gone no report can be waited for, so the close is followed by polling the
  // status: 2 while open, 1 once closed. Neither is the 0 that a bad handle gets.
  ASSERT_EQ(zmt_audio_closeMicrophone(audio), 0);
  ASSERT_TRUE(zmttest::waitUntil([&] { return zmt_audio_getMicrophoneStatus(audio) == 1; }));
  EXPECT_EQ(ownCalls("audio.onCloseMicrophoneResult", audio), 0);
  // The queries answer 0 for bad handles; the module's refusals pass on.
  EXPECT_EQ(zmt_audio_getMicrophoneStatus(nullptr), 0);
  EXPECT_EQ(zmt_audio_ismuteMicrophone(nullptr), 0);
  EXPECT_EQ(zmt_audio_getRemoteMicrophoneStatus(audio, nullptr), 0);
  // Depends on the close above: on an open microphone this would not be the refusal under test.
  EXPECT_EQ(zmt_audio_muteMicrophone(audio), 1015) << "not published";
  EXPECT_EQ(zmt_audio_subscribe(audio, "nobody"), 1011);
}

TEST(CAudioDevice, CachedListsAPlugEventAndTheModulesAnswers) {
  mediatest::DeviceEnv env("mic:First:tone=440;mic:Second;speaker:Left;speaker:Right");
  CApiWorld w;
  ASSERT_EQ(w.initEngine(), 0);
  ZMTRoom* room = w.addRoom("audio-devices", "u1");
  ASSERT_EQ(w.join(room, "u1"), 0);
  ZMTAudio* audio = nullptr;
  ASSERT_EQ(zmt_audio_init(room, nullptr, &audio), 0);
  const ZMTAudioDeviceCallbacks table = audioDeviceTable();
  ZMTAudioDevice* device = nullptr;
  ASSERT_EQ(zmt_audiodevice_init(audio, &table, &device), 0);
  ZMTAudioDevice* again = nullptr;
  // A second init with no table returns the first handle and leaves its table in place; the plug
  // events below still arrive through it.
  ASSERT_EQ(zmt_audiodevice_init(audio, nullptr, &again), 0);
  EXPECT_EQ(again, device);

  ZMTDevice one = ZMT_DEVICE_INITIALIZER;
  // The count call fills the cache that the index reads from, so before it even index 0 is
  // refused.
  EXPECT_EQ(zmt_audiodevice_getMicrophone(device, 0, &one), 1008) << "no count yet";
  ASSERT_EQ(zmt_audiodevice_getMicrophoneCount(device), 2);
  ASSERT_EQ(zmt_audiodevice_getSpeakerCount(device), 2);
  // Two devices make 0 and 1 valid; 2 and -1 lie just outside on either side.
  const struct {
    int index;
    int rv;
    const char* name;
  } rows[] = {{0, 0, "First"}, {1, 0, "Second"}, {2, 1008, ""}, {-1, 1008, ""}};
  for (const auto& r : rows) {
    ZMTDevice d = ZMT_DEVICE_INITIALIZER;
    EXPECT_EQ(zmt_audiodevice_getMicrophone(device, r.index, &d), r.rv) << r.index;
    EXPECT_STREQ(d.name, r.name) << r.index;
  }
  ZMTDevice speakers[3] = {ZMT_DEVICE_INITIALIZER, ZMT_DEVICE_INITIALIZER, ZMT_DEVICE_INITIALIZER};
  ZMTDevice* array = speakers;
  // Goes in as the room in the array and comes back as the number written. With room for 1 of the
  // two speakers, only Left is written and the next slot must stay empty.
  unsigned int count = 1;
  ASSERT_EQ(zmt_audiodevice_getSpeakers(device, &count, &array), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(speakers[0].name, "Left");
  EXPECT_EQ(speakers[1].name[0], '\0');

  // A plugged microphone is reported; the cache stays until the next count.
  const std::string plugged = rtcimp::VirtualDeviceHooks::plug("mic:Third");
  ASSERT_FALSE(plugged.empty());
  ASSERT_TRUE(waitOwn("audiodevice.onMicrophonePlugin", device, 1));
  EXPECT_STREQ(calls().calls("audiodevice.onMicrophonePlugin")[0].device.name, "Third");
  ZMTDevice mics[4];
  ZMTDevice* micArray = mics;
  // Room for 4, yet 2 come back: three microphones are plugged by now, but the list is still the
  // one cached by the last count.
  count = 4;
  ASSERT_EQ(zmt_audiodevice_getMicrophones(device, &count, &micArray), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(zmt_audiodevice_getMicrophone(device, 2, &one), 1008);
  // This count renews the cache, so index 2, refused on the line before, is found on the line
  // after.
  EXPECT_EQ(zmt_audiodevice_getMicrophoneCount(device), 3);
  EXPECT_EQ(zmt_audiodevice_getMicrophone(device, 2, &one), 0);

  // Volumes: 101 is the module's to refuse; a change is reported.
  EXPECT_EQ(zmt_audiodevice_setRecordingVolume(device, 101), 1008);
  ASSERT_EQ(zmt_audiodevice_setRecordingVolume(device, 40), 0);
  EXPECT_EQ(zmt_audiodevice_getRecordingVolume(device), 40);
  ASSERT_TRUE(waitOwn("audiodevice.onMicrophoneVolumeChanged", device, 1));
  // The first logged change is 40, so the refused 101 before it was not reported.
  EXPECT_EQ(calls().calls("audiodevice.onMicrophoneVolumeChanged")[0].result, 40);
  EXPECT_EQ(zmt_audiodevice_setPlayoutVolume(device, 101), 1008);

  // The device in use, switched.
  ZMTDevice recording = ZMT_DEVICE_INITIALIZER;
  // Refills the variable, which still holds index 2 from the check above.
  ASSERT_EQ(zmt_audiodevice_getMicrophone(device, 1, &one), 0);
  ASSERT_EQ(zmt_audiodevice_setRecordingMicrophone(device, one.id), 0);
  ASSERT_EQ(zmt_audiodevice_getRecordingMicrophone(device, &recording), 0);
  EXPECT_STREQ(recording.id, one.id);
  EXPECT_EQ(zmt_audiodevice_setRecordingMicrophone(device, "u1_nothing"), 1011);

  // The injected audio's microphone: none until a frame is fed, then by the
  // text rule.
  char id[64] = "untouched";
  // The size is the buffer's room going in and the id's length coming out. The buffer starts with
  // text in it, so the empty result shows that the call wrote to it.
  unsigned int size = sizeof(id);
  ASSERT_EQ(zmt_audiodevice_getFakeMicrophoneId(device, id, &size), 0);
  EXPECT_STREQ(id, "");
  EXPECT_EQ(size, 0u);
  // 480 mono samples at 48000 a second are 10 ms; at two bytes a sample the length passed is 960.
  const std::vector<int16_t> pcm(480, 0);
  ASSERT_EQ(zmt_audio_importCapturedFrame(0, 48000, 1, reinterpret_cast<const uint8_t*>(pcm.data()),
                                          static_cast<uint32_t>(pcm.size() * 2)),
            0);
  // Two, because the plugged Third was the first such report on this handle.
  ASSERT_TRUE(waitOwn("audiodevice.onMicrophonePlugin", device, 2));
  size = sizeof(id);
  ASSERT_EQ(zmt_audiodevice_getFakeMicrophoneId(device, id, &size), 0);
  const std::string fake = id;
  EXPECT_FALSE(fake.empty());
  // Room for the characters alone is one byte short: the call is refused and the size comes back
  // as the length plus one, the room to offer next time.
  size = static_cast<unsigned int>(fake.size());
  EXPECT_EQ(zmt_audiodevice_getFakeMicrophoneId(device, id, &size), 1019) << "no room for the terminator";
  EXPECT_EQ(size, fake.size() + 1);
  // The capturer is reached through static calls, not through the world, so one left here would
  // outlast this test, and the injected audio test starts by requiring that there is none.
  ASSERT_EQ(zmt_audio_enableImportAudioData(0), 0);
  EXPECT_FALSE(rtcimp::FakeAudioCapturer::hasUsedCapturer());

  // Queries that answer 0 for bad input.
  int unknown = 0;
  // A pointer that is not null but that no init handed out, so the queries must turn down more
  // than null.
  ZMTAudioDevice* bad = reinterpret_cast<ZMTAudioDevice*>(&unknown);
  for (ZMTAudioDevice* h : {static_cast<ZMTAudioDevice*>(nullptr), bad}) {
    EXPECT_EQ(zmt_audiodevice_isPlayingVoice(h), 0);
    EXPECT_EQ(zmt_audiodevice_getRecordLevel(h), 0);
    EXPECT_EQ(zmt_audiodevice_getPlayoutLevel(h), 0);
    EXPECT_EQ(zmt_audiodevice_getMicrophoneCount(h), 0);
    EXPECT_EQ(zmt_audiodevice_getPlayoutVolume(h), 0);
  }
  rtcimp::VirtualDeviceHooks::unplug(plugged);
}

// Runs without a world or an engine. The refusals come before the switch-on, so that a capturer
// made by a refused call would be noticed.
TEST(CAudio, InjectedAudioIsSwitchedWithoutAHandle) {
  ASSERT_FALSE(rtcimp::FakeAudioCapturer::hasUsedCapturer());
  // Switching off what was never on succeeds and must not make a capturer just to disable it.
  EXPECT_EQ(zmt_audio_enableImportAudioData(0), 0) << "nothing made";
  EXPECT_FALSE(rtcimp::FakeAudioCapturer::hasUsedCapturer());
  const uint8_t pcm[4] = {0};
  EXPECT_EQ(zmt_audio_importCapturedFrame(0, 48000, 1, nullptr, 4), 1008);
  EXPECT_EQ(zmt_audio_importAACFrame(0, 48000, 1, nullptr, 4, 1), 1008);
  EXPECT_FALSE(rtcimp::FakeAudioCapturer::hasUsedCapturer()) << "a refused frame makes nothing";
  // The data pointer is good this time, so the refusal is about the rate of 1.
  EXPECT_EQ(zmt_audio_importCapturedFrame(0, 1, 1, pcm, 4), 1008) << "the capturer's own refusal";
  ASSERT_EQ(zmt_audio_enableImportAudioData(1), 0);
  ASSERT_TRUE(rtcimp::FakeAudioCapturer::hasUsedCapturer());
  EXPECT_TRUE(rtcimp::FakeAudioCapturer::Instance()->isEnabled());

  ASSERT_EQ(zmt_audio_enableImportAudioData(0), 0);
  EXPECT_FALSE(rtcimp::FakeAudioCapturer::hasUsedCapturer());
}

}  // namespace
}  // namespace audio_test
