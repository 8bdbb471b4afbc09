// The device manager: lists from the environment, ids, events and their
// removal, selection, volumes and the helpers around device ids.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "logcapture.h"
#include "mediatest.h"
#include "recorder.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"

namespace {

using mediatest::DeviceEnv;
using rtcimp::DeviceManagerProxy;
using rtcimp::GetDeviceManagerProxy;
using rtcimp::VirtualDeviceHooks;
using qorin::zmt::Camera;
using qorin::zmt::Microphone;
using qorin::zmt::Speaker;

// One row of the list test: the environment value, and the ids the three getters must then give
// user "u1". The vectors are compared whole, so order and count matter as much as the ids.
struct ListCase {
  const char* name;
  const char* env;  // null: unset
  std::vector<std::string> cameras;
  std::vector<std::string> microphones;
  std::vector<std::string> speakers;
};

class DeviceListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(DeviceListTest, ListsTheDevicesOfTheEnvironment) {
  const ListCase& c = GetParam();
  // Must stand before the getters: the constructor sets or unsets the variable and then resets the
  // virtual devices. Its destructor puts the old value back and resets again, so no row leaks into
  // the next.
  DeviceEnv env(c.env);
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  std::vector<Camera> cams;
  std::vector<Microphone> mics;
  std::vector<Speaker> spks;
  dm->getCameras("u1", cams);
  dm->getMicrophones("u1", mics);
  dm->getSpeakers("u1", spks);
  std::vector<std::string> ids;
  for (auto& x : cams) ids.push_back(x.id);
  EXPECT_EQ(ids, c.cameras);
  ids.clear();
  for (auto& x : mics) ids.push_back(x.id);
  EXPECT_EQ(ids, c.microphones);
  ids.clear();
  for (auto& x : spks) ids.push_back(x.id);
  EXPECT_EQ(ids, c.speakers);
}

// A skipped entry uses up no number: in bad_entries_skipped mic:B has a tone that is no number, so
// mic:C becomes mic0. An id may not hold an underscore or braces (a_b, m{1}), and the second
// camera with id=left is dropped, leaving one. An unset variable gives one default device of each
// kind, an empty one gives none.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceListTest,
    ::testing::Values(
        ListCase{"unset", nullptr, {"u1_cam0"}, {"u1_mic0"}, {"u1_spk0"}},
        ListCase{"two_cameras", "camera:Front:front;camera:Back:back", {"u1_cam0", "u1_cam1"}, {}, {}},
        ListCase{"bad_entries_skipped",
                 "camera:A;bogus:X;mic:B:tone=abc;mic:C;camera::front;camera:D:id=a_b;speaker:S:id=out",
                 {"u1_cam0"},
                 {"u1_mic0"},
                 {"u1_out"}},
        ListCase{"own_ids_and_duplicates", "camera:A:id=left;camera:B:id=left;mic:M:id=m{1}", {"u1_left"}, {}, {}},
        ListCase{"lines_and_comments", "# virtual rig\ncamera:A\n\nmic:B:tone=1000\n", {"u1_cam0"}, {"u1_mic0"}, {}},
        ListCase{"empty_means_none", "", {}, {}, {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(DeviceManagerTest, ListFromFileWhenTheVariableIsUnset) {
  mediatest::TempDir dir;
  std::string file = dir.file("devices.txt");
  FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("camera:Room:back,color=#00FF00\nmic:Voice:wav=voice.wav\n", f);
  std::fclose(f);
  // The list names the WAV without a directory, so it has to lie beside devices.txt. Both files
  // are complete before DeviceEnv resets the devices, whenever the list is read after that.
  mediatest::WriteWav(dir.file("voice.wav"), 16000, 1, mediatest::Sine(16000, 1, 300, 8000, 1600));
  setenv("ZMT_VIRTUAL_DEVICES_FILE", file.c_str(), 1);
  // Null takes ZMT_VIRTUAL_DEVICES out of the environment, so that the file named by the other
  // variable is what counts.
  DeviceEnv env(nullptr);
  std::vector<Camera> cams;
  std::vector<Microphone> mics;
  GetDeviceManagerProxy()->getCameras("me", cams);
  GetDeviceManagerProxy()->getMicrophones("me", mics);
  // DeviceEnv does not look after this variable. It is unset before the first ASSERT, which leaves
  // the test on failure and would otherwise hand the file to later tests.
  unsetenv("ZMT_VIRTUAL_DEVICES_FILE");
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_EQ(cams[0].name, "Room");
  EXPECT_EQ(cams[0].type, qorin::zmt::ct_back);
  ASSERT_EQ(mics.size(), 1u);
  EXPECT_EQ(mics[0].status, qorin::zmt::ds_ready) << "the WAV path is relative to the file";
}

// Problems of the device list are told in the log (and so, without a log
// file, on standard error), never passed over in silence.
TEST(DeviceManagerTest, AMissingFileABadEntryAndANonWavFileAreWarnedAbout) {
  // Stands outside both blocks, so that it sees the warnings of each and can still be asked after
  // the block's DeviceEnv is gone.
  zmttest::LogCapture logs;
  mediatest::TempDir dir;
  const std::string notWav = dir.file("notes.wav");
  FILE* f = std::fopen(notWav.c_str(), "w");
  std::fputs("these are no samples", f);
  std::fclose(f);
  {
    setenv("ZMT_VIRTUAL_DEVICES_FILE", dir.file("missing.txt").c_str(), 1);
    DeviceEnv env(nullptr);
    std::vector<Camera> cams;
    GetDeviceManagerProxy()->getCameras("me", cams);
    unsetenv("ZMT_VIRTUAL_DEVICES_FILE");
    EXPECT_EQ(1u, cams.size()) << "the default devices";
  }
  // At least one, not exactly one: the check does not depend on how often the list is read.
  EXPECT_GE(logs.count("cannot read ZMT_VIRTUAL_DEVICES_FILE", rtcbase::LS_WARNING), 1);
  {
    // Two kinds of trouble in one list: the unknown kind "bogus" is dropped with a warning, while
    // a microphone whose WAV cannot be read stays listed, with status ds_none.
    DeviceEnv env(("camera:A;bogus:X;mic:W:wav=" + notWav).c_str());
    std::vector<Microphone> mics;
    GetDeviceManagerProxy()->getMicrophones("me", mics);
    ASSERT_EQ(1u, mics.size());
    EXPECT_EQ(qorin::zmt::ds_none, mics[0].status);
  }
  EXPECT_GE(logs.count("skipped \"bogus:X\"", rtcbase::LS_WARNING), 1);
  EXPECT_GE(logs.count("cannot read \"" + notWav + "\"", rtcbase::LS_WARNING), 1);
}

TEST(DeviceManagerTest, CameraRecordsCarryTypeStatusAndCapabilities) {
  DeviceEnv env("camera:Front:front;camera:Back:back,caps=320x240@15|640x480@30");
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  std::vector<Camera> cams;
  dm->getCameras("alice", cams);
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[0].type, qorin::zmt::ct_front);
  EXPECT_EQ(cams[1].type, qorin::zmt::ct_back);
  EXPECT_EQ(cams[0].status, qorin::zmt::ds_ready);
  // Front has no caps= and so gets the default capabilities. Back names two of its own, which is
  // why its list below has exactly 2 entries.
  EXPECT_TRUE(cams[0].deviceOptions.hasCapability(qorin::zmt::CameraCapability(1920, 1080, 30)));
  EXPECT_EQ(cams[0].deviceOptions.getMaxFPS(), 30);

  auto caps = dm->getCameraCapability("bob_cam0");  // any user's form
  auto has = [&](int w, int h, int fps) {
    for (auto& c : caps)
      if (c.width == w && c.height == h && c.maxFPS == fps) return true;
    return false;
  };
  // The defaults also hold rates below 30, unlike getSupportedCapabilities(), where every entry
  // has 30.
  EXPECT_TRUE(has(640, 480, 10));
  EXPECT_TRUE(has(160, 120, 5));
  EXPECT_TRUE(has(1920, 1080, 30));
  EXPECT_EQ(dm->getCameraCapability("alice_cam1").size(), 2u);
  EXPECT_TRUE(dm->getCameraCapability("alice_nothing").empty());
}

TEST(DeviceManagerTest, SupportedCapabilitiesAndRealIds) {
  auto caps = rtcimp::getSupportedCapabilities();
  EXPECT_EQ(caps.size(), 13u);
  for (auto& c : caps) EXPECT_EQ(c.maxFPS, 30);
  // The real id is the number after "scr" or "win", with or without a user in front; the user may
  // hold underscores itself, so "a_b_win17" gives "17". A camera, a missing number or anything but
  // digits after the word gives an empty string.
  struct {
    const char* id;
    const char* real;
  } rows[] = {{"u1_scr0", "0"}, {"u1_win4194305", "4194305"}, {"scr2", "2"}, {"a_b_win17", "17"},
              {"u1_cam0", ""},  {"u1_win", ""},               {"u1_winx1", ""}, {"", ""}};
  for (auto& r : rows) EXPECT_EQ(rtcimp::GetRealDeviceIdByFakeId(r.id), r.real) << r.id;
}

// Records every event with the id it carried.
struct Event {
  std::string what;
  std::string id;
  // Stays 0 for the events that carry a device; the volume events in turn leave the id empty.
  unsigned volume = 0;
};

// One object listens to all three kinds of device and puts every event into one recorder, told
// apart by the short name in what. Tests wait for the n-th event of a name, so events of other
// names in between do not disturb them.
class Listener : public DeviceManagerProxy::CameraListener,
                 public DeviceManagerProxy::MicrophoneListener,
                 public DeviceManagerProxy::SpeakerListener {
 public:
  void OnCameraPlugin(Camera c) override { events.add({"camera+", c.id}); }
  void OnCameraPlugout(Camera c) override { events.add({"camera-", c.id}); }
  void OnMicrophonePlugin(Microphone m) override { events.add({"mic+", m.id}); }
  void OnMicrophonePlugout(Microphone m) override { events.add({"mic-", m.id}); }
  void OnRecordingMicrophoneChanged(Microphone m) override { events.add({"recording", m.id}); }
  void OnMicrophoneVolumeChanged(unsigned v) override { events.add({"micvolume", "", v}); }
  void OnSpeakerPlugin(Speaker s) override { events.add({"speaker+", s.id}); }
  void OnSpeakerPlugout(Speaker s) override { events.add({"speaker-", s.id}); }
  void OnPlayoutSpeakerChanged(Speaker s) override { events.add({"playout", s.id}); }
  void OnSpeakerVolumeChanged(unsigned v) override { events.add({"spkvolume", "", v}); }
  zmttest::Recorder<Event> events;
};

// A predicate for waitNth() and count() that matches events by name. It keeps its own copy of the
// name and so does not depend on the argument's life.
auto is(const std::string& what) {
  return [what](const Event& e) { return e.what == what; };
}

TEST(DeviceManagerTest, PlugEventsCarryEachUsersFullIdAndStopAfterRemoval) {
  DeviceEnv env("camera:A");
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  Listener alice, bob;
  ASSERT_EQ(dm->addCameraListener(&alice, "alice"), 0);
  ASSERT_EQ(dm->addCameraListener(&bob, "bob"), 0);
  // A null listener and an empty user are both refused with 1008.
  EXPECT_EQ(dm->addCameraListener(nullptr, "x"), 1008);
  EXPECT_EQ(dm->addCameraListener(&alice, ""), 1008);

  // plug() answers the device's own id without a user. camera:A already holds cam0, so this one is
  // cam1, and each listener gets it behind the user it registered with.
  std::string own = VirtualDeviceHooks::plug("camera:B:front");
  ASSERT_EQ(own, "cam1");
  EXPECT_EQ(alice.events.waitNth(1, is("camera+")).id, "alice_cam1");
  EXPECT_EQ(bob.events.waitNth(1, is("camera+")).id, "bob_cam1");

  EXPECT_EQ(dm->removeCameraListener(&bob), 0);
  EXPECT_EQ(dm->removeCameraListener(&bob), 1011);
  // unplug() takes the form with a user as well as the bare one. The second call below, with the
  // bare id, fails because the camera is gone by then.
  ASSERT_TRUE(VirtualDeviceHooks::unplug("alice_cam1"));
  EXPECT_EQ(alice.events.waitNth(1, is("camera-")).id, "alice_cam1");
  // Asked only after alice has had the event, so that the unplug is known to have been delivered
  // when bob's count is taken.
  EXPECT_EQ(bob.events.count(is("camera-")), 0u);
  EXPECT_FALSE(VirtualDeviceHooks::unplug("cam1"));
  dm->removeCameraListener(&alice);
}

// A listener that notes any event reaching it after its removal returned.
class LateListener : public DeviceManagerProxy::CameraListener {
 public:
  void OnCameraPlugin(Camera) override { note(); }
  void OnCameraPlugout(Camera) override { note(); }
  void note() {
    // The test sets removed only after removeCameraListener() has returned, so an event that finds
    // it true came too late.
    if (removed.load()) late.fetch_add(1);
    calls.fetch_add(1);
    // Gives up the processor inside the event, which makes it likelier that a removal meets an
    // event under way.
    std::this_thread::yield();
  }
  std::atomic<bool> removed{false};
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
};

TEST(DeviceManagerTest, NoEventAfterRemovalReturnsUnderRacingPlugs) {
  DeviceEnv env("");
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  for (int round = 0; round < 20; ++round) {
    LateListener l;
    dm->addCameraListener(&l, "racer");
    std::atomic<bool> stop{false};
    std::thread plugger([&] {
      while (!stop) {
        std::string id = VirtualDeviceHooks::plug("camera:Racer");
        VirtualDeviceHooks::unplug(id);
      }
    });
    // At least three events first, so that the removal really races with a plugger at work.
    ASSERT_TRUE(zmttest::waitUntil([&] { return l.calls.load() > 2; }));
    dm->removeCameraListener(&l);
    l.removed = true;
    // The plugger goes on for 2 ms after the removal: events that still reached the listener would
    // show up in late. Only then is the thread stopped, and joined before stop and l go out of
    // scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    plugger.join();
    EXPECT_EQ(l.late.load(), 0) << "round " << round;
  }
  VirtualDeviceHooks::reset();
}

// Removes itself from within its own plug event. A removal that waited for that event to end would
// wait for itself here. Unplugs are counted too, so a total of 1 means that nothing followed.
class SelfRemover : public DeviceManagerProxy::CameraListener {
 public:
  void OnCameraPlugin(Camera) override {
    ++calls;
    GetDeviceManagerProxy()->removeCameraListener(this);  // returns at once inside its own event
  }
  void OnCameraPlugout(Camera) override { ++calls; }
  std::atomic<int> calls{0};
};

TEST(DeviceManagerTest, AListenerRemovingItselfInsideAnEventGetsNothingMore) {
  DeviceEnv env("");
  SelfRemover l;
  // Stays registered throughout: once it has seen the unplug, that event has been sent out and the
  // count of l can be judged.
  Listener after;
  GetDeviceManagerProxy()->addCameraListener(&l, "u");
  GetDeviceManagerProxy()->addCameraListener(&after, "u");
  std::string id = VirtualDeviceHooks::plug("camera:X");
  VirtualDeviceHooks::unplug(id);
  after.events.waitNth(1, is("camera-"));
  EXPECT_EQ(l.calls.load(), 1);
  GetDeviceManagerProxy()->removeCameraListener(&after);
}

TEST(DeviceManagerTest, RecordingSelectionFollowsSettersAndUnplugs) {
  DeviceEnv env("mic:One;mic:Two;speaker:S1;speaker:S2");
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  Listener l;
  dm->addMicrophoneListener(&l, "u");
  dm->addSpeakerListener(&l, "u");
  Microphone rec;
  dm->getRecordingMicrophone("u", rec);
  EXPECT_FALSE(rec.isValid()) << "nothing is chosen at start";

  // Only the part after the user counts: chosen as "other_mic1", it is reported to u as "u_mic1"
  // and to v, further down, as "v_mic1". The choice is one for all users.
  EXPECT_TRUE(dm->setRecordingMicrophone(Microphone("other_mic1", "Two")));
  EXPECT_EQ(l.events.waitNth(1, is("recording")).id, "u_mic1");
  // Answers true but must raise no event: the second "recording" event awaited below has to be the
  // change to mic0.
  EXPECT_TRUE(dm->setRecordingMicrophone(Microphone("u_mic1", "Two"))) << "the same one again";
  EXPECT_FALSE(dm->setRecordingMicrophone(Microphone("u_nope", "?")));
  dm->getRecordingMicrophone("v", rec);
  EXPECT_EQ(rec.id, "v_mic1");

  VirtualDeviceHooks::unplug("mic1");
  EXPECT_EQ(l.events.waitNth(1, is("mic-")).id, "u_mic1");
  EXPECT_EQ(l.events.waitNth(2, is("recording")).id, "u_mic0") << "the first remaining one takes over";

  // Makes one setter call fail; the same call right after it succeeds.
  VirtualDeviceHooks::failNextSetter();
  EXPECT_FALSE(dm->setPlayoutSpeaker(Speaker("u_spk1", "S2")));
  EXPECT_TRUE(dm->setPlayoutSpeaker(Speaker("u_spk1", "S2")));
  EXPECT_EQ(l.events.waitNth(1, is("playout")).id, "u_spk1");
  dm->removeMicrophoneListener(&l);
  dm->removeSpeakerListener(&l);
}

TEST(DeviceManagerTest, VolumesReportByFlagAndRefuseAbove100) {
  DeviceEnv env(nullptr);
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  Listener l;
  dm->addMicrophoneListener(&l, "u");
  dm->addSpeakerListener(&l, "u");
  EXPECT_FALSE(dm->setRecordingVolume(101, 1));
  // Flag 0 sets the volume silently. The first "micvolume" event is therefore the 60 of the next
  // call, not this 40.
  EXPECT_TRUE(dm->setRecordingVolume(40, 0));
  EXPECT_TRUE(dm->setRecordingVolume(60, 1));
  EXPECT_EQ(l.events.waitNth(1, is("micvolume")).volume, 60u);
  EXPECT_EQ(dm->getRecordingVolume(), 60u);
  VirtualDeviceHooks::failNextSetter();
  // A setter that fails leaves the old volume in place, so 60 is still read back.
  EXPECT_FALSE(dm->setRecordingVolume(10, 1));
  EXPECT_EQ(dm->getRecordingVolume(), 60u);
  EXPECT_TRUE(dm->setPlayoutVolume(100));
  EXPECT_FALSE(dm->setPlayoutVolume(101));
  EXPECT_EQ(l.events.waitNth(1, is("spkvolume")).volume, 100u);
  dm->removeMicrophoneListener(&l);
  dm->removeSpeakerListener(&l);
  // Counted after the later speaker event has arrived, which gives a stray microphone event time
  // to show.
  EXPECT_EQ(l.events.count(is("micvolume")), 1u) << "flag 0 reports nothing";
}

TEST(DeviceManagerTest, DefaultMicrophoneIsTheFirstReadyOneWithStatusReady) {
  // The broken microphone keeps its place and its number mic0, so the first ready one is mic1.
  DeviceEnv env("mic:Broken:wav=/nonexistent/x.wav;mic:Good;mic:Other");
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  std::vector<Microphone> mics;
  dm->getMicrophones("u", mics);
  ASSERT_EQ(mics.size(), 3u);
  EXPECT_EQ(mics[0].status, qorin::zmt::ds_none);
  Microphone def;
  dm->getDefaultMicrophone("u", def);
  EXPECT_EQ(def.id, "u_mic1");
  EXPECT_EQ(def.status, qorin::zmt::ds_ready);
}

TEST(DeviceManagerTest, TheInjectedMicrophoneIsListedWhileItsCapturerExists) {
  DeviceEnv env("mic:Real");
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  Listener l;
  dm->addMicrophoneListener(&l, "u");
  auto named = [&] {
    std::vector<Microphone> mics;
    dm->getMicrophones("u", mics);
    int n = 0;
    // Adds 1 for each match, so a doubled entry would show as 2.
    for (auto& m : mics) n += m.name == "fake_audio_device";
    return n;
  };
  EXPECT_EQ(named(), 0);
  EXPECT_FALSE(rtcimp::FakeAudioCapturer::hasUsedCapturer());
  // The first call creates the capturer and with it the listed microphone; the second gives the
  // same object.
  rtcimp::FakeAudioCapturer* cap = rtcimp::FakeAudioCapturer::Instance();
  EXPECT_EQ(rtcimp::FakeAudioCapturer::Instance(), cap);
  EXPECT_TRUE(rtcimp::FakeAudioCapturer::hasUsedCapturer());
  EXPECT_EQ(named(), 1);
  EXPECT_EQ(l.events.waitNth(1, is("mic+")).id, "u_fakemic");
  Microphone def;
  dm->getDefaultMicrophone("u", def);
  EXPECT_EQ(def.id, "u_mic0") << "a real microphone stays the default";
  // Null is enough to end the one instance; the microphone leaves the list and its unplug is
  // reported.
  rtcimp::FakeAudioCapturer::Destroy(nullptr);
  EXPECT_EQ(named(), 0);
  EXPECT_EQ(l.events.waitNth(1, is("mic-")).id, "u_fakemic");
  dm->removeMicrophoneListener(&l);
}

TEST(DeviceManagerTest, PlayVoiceRefusesMissingAndNonPcmFiles) {
  DeviceEnv env(nullptr);
  mediatest::TempDir dir;
  DeviceManagerProxy* dm = GetDeviceManagerProxy();
  EXPECT_FALSE(dm->playVoice(dir.file("missing.wav"), false, 100));
  std::string text = dir.file("text.wav");
  FILE* f = std::fopen(text.c_str(), "w");
  // Begins like a WAV header but holds no valid format, so looking at the first letters alone
  // would not refuse it.
  std::fputs("RIFF....WAVEfmt not really", f);
  std::fclose(f);
  EXPECT_FALSE(dm->playVoice(text, false, 100));
  EXPECT_FALSE(dm->isPlayingVoice());
  std::string good = dir.file("tone.wav");
  // 8000 frames at 8000 Hz last one second, so the tone should not run out between playVoice() and
  // the check that it plays.
  mediatest::WriteWav(good, 8000, 1, mediatest::Sine(8000, 1, 500, 10000, 8000));
  EXPECT_FALSE(dm->playVoice(good, false, 101));
  EXPECT_TRUE(dm->playVoice(good, true, 80));
  EXPECT_TRUE(dm->isPlayingVoice());
  EXPECT_TRUE(dm->stopVoice());
  EXPECT_FALSE(dm->isPlayingVoice());
}

}  // namespace
