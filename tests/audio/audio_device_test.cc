// The audio device module of a joined room over virtual devices: lists and
// selections, volumes, device tests, plug events, the injected microphone,
// and the bookkeeping of other users' microphones.
#include <gtest/gtest.h>

#include "audiotest.h"
#include "imusermanager.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"
#include "zmtbase/fakecapturer.h"

namespace {

using audiotest::AudioListener;
using qorin::zmt::DeviceStatus;
using qorin::zmt::Microphone;
using qorin::zmt::Speaker;
using qorin::zmt::IAudioDevice;
using qorin::zmt::IMAudio;
using rtcimp::VirtualDeviceHooks;
using zmttest::RoomHarness;
using zmttest::waitUntil;

// The static_cast makes no runtime check, so the room passed in must really be a RoomImp. It opens
// the way to internal calls that IRoom does not offer.
rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// The order of the list is kept, so comparing the result with an expected vector checks the order
// of the devices as well as which ones are there.
std::vector<std::string> idsOf(const std::vector<Microphone>& list) {
  std::vector<std::string> ids;
  for (const auto& d : list) ids.push_back(d.id);
  return ids;
}
std::vector<std::string> idsOf(const std::vector<Speaker>& list) {
  std::vector<std::string> ids;
  for (const auto& d : list) ids.push_back(d.id);
  return ids;
}

// Each test body starts with alice already joined to room r1. Tests act through the public device
// interface and read or drive the same room's implementation through module(), while events
// collects the callbacks.
class AudioDeviceTest : public ::testing::Test {
 protected:
  // These two microphones and two speakers show up in the tests with the user's name in front:
  // alice_mic0, alice_mic1, alice_spk0 and alice_spk1, numbered in the order given here.
  AudioDeviceTest() : env_("mic:First:tone=440;mic:Second:tone=550;speaker:Left;speaker:Right") {}

  void SetUp() override {
    device = IMAudio::getAudio(a.room)->getAudioDevice();
    // The listener is set before the join, so callbacks raised while joining are recorded too.
    device->setListener(&events);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a room that did
    // not join.
    ASSERT_EQ(0, h.join(a));
  }
  rtcimp::AudioDeviceImp* module() { return imp(a.room)->getAudioDevice(); }
  std::vector<std::string> microphones() {
    std::vector<Microphone> list;
    device->getMicrophones(list);
    return idsOf(list);
  }
  std::vector<std::string> speakers() {
    std::vector<Speaker> list;
    device->getSpeakers(list);
    return idsOf(list);
  }

  // Members are built in this order and destroyed in reverse: the virtual devices exist before the
  // harness and outlast it, and the client reference can only be taken once h exists.
  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  IAudioDevice* device = nullptr;
  AudioListener events;
};

TEST_F(AudioDeviceTest, TheJoinLoadsTheDevicesAndChoosesTheFirstOnes) {
  // The list starts with an entry of its own to show that getMicrophones appends and does not
  // clear what the caller passed in.
  std::vector<Microphone> list{Microphone("kept", "Kept")};
  ASSERT_EQ(0, device->getMicrophones(list));
  EXPECT_EQ((std::vector<std::string>{"kept", "alice_mic0", "alice_mic1"}), idsOf(list));
  EXPECT_EQ((std::vector<std::string>{"alice_spk0", "alice_spk1"}), speakers());
  EXPECT_EQ("alice_mic0", device->getRecordingMicrophone().id);
  EXPECT_EQ("alice_spk0", device->getPlayoutSpeaker().id);
  EXPECT_EQ("Second", device->getMicrophone("alice_mic1").name);
  // An id that is not found gives a record with an empty id, not an error code. The next check
  // does the same with a microphone's id, which the speaker lookup does not find.
  EXPECT_EQ("", device->getMicrophone("alice_mic9").id);
  EXPECT_EQ("", device->getSpeaker("alice_mic0").id);
  EXPECT_EQ(2, module()->GetLocalMicrophoneCount());
  const Microphone own = module()->GetDefaultMicrophoneInternal();
  EXPECT_EQ("alice_mic0", own.id);
  EXPECT_EQ(qorin::zmt::ds_ready, own.status);
  EXPECT_EQ("", device->getFakeMicrophoneId());
}

TEST_F(AudioDeviceTest, VolumesAbove100NeverReachTheDevice) {
  struct Case {
    const char* name;
    // Pointers to members let recording and playout run through the same steps. Calls are counted
    // per event name, so the playout pass starts again at the first call.
    int (IAudioDevice::*set)(unsigned int);
    unsigned int (IAudioDevice::*get)();
    const char* event;
  };
  const Case cases[] = {
      {"recording", &IAudioDevice::setRecordingVolume, &IAudioDevice::getRecordingVolume, "onMicrophoneVolumeChanged"},
      {"playout", &IAudioDevice::setPlayoutVolume, &IAudioDevice::getPlayoutVolume, "onSpeakerVolumeChanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, (device->*c.set)(100));
    EXPECT_EQ(100u, events.waitCall(1, c.event).volume);
    EXPECT_EQ(0, (device->*c.set)(0));
    EXPECT_EQ(0u, events.waitCall(2, c.event).volume);
    EXPECT_EQ(0u, (device->*c.get)());
    // The device's next setter is made to fail; 101 leaves that failure
    // where it is, so the device never saw it.
    VirtualDeviceHooks::failNextSetter();
    EXPECT_EQ(1008, (device->*c.set)(101));
    // The valid 50 now meets the failure armed above and returns 1001. The volume read back is
    // still the 0 set earlier, so a failed setter leaves the old value in place.
    EXPECT_EQ(1001, (device->*c.set)(50));
    EXPECT_EQ(0u, (device->*c.get)());
    // The armed failure was good for one setter only, so 60 goes through and is the third change
    // reported.
    EXPECT_EQ(0, (device->*c.set)(60));
    EXPECT_EQ(60u, events.waitCall(3, c.event).volume);
    // Notices still queued are delivered before counting, so one sent for the refused 101 or the
    // failed 50 would show. Only 100, 0 and 60 may be reported, which makes three.
    zmttest::drainMainThread();
    EXPECT_EQ(3u, events.count(c.event));
  }
}

TEST_F(AudioDeviceTest, ChoosingDevices) {
  EXPECT_EQ(1011, device->setRecordingMicrophone("alice_mic9"));
  // The id exists, but as a microphone; choosing a speaker looks among speakers only and answers
  // 1011 as for an unknown id.
  EXPECT_EQ(1011, device->setPlayoutSpeaker("alice_mic1"));
  ASSERT_EQ(0, device->setRecordingVolume(30));
  EXPECT_EQ(0, device->setRecordingMicrophone("alice_mic1"));
  EXPECT_EQ("alice_mic1", device->getRecordingMicrophone().id);
  EXPECT_EQ(30u, device->getRecordingVolume());  // kept across the switch
  EXPECT_EQ(0, device->setRecordingMicrophone("alice_mic1"));  // already so
  // Armed only after the repeated choice above, so it is the real switch to alice_mic0 that fails.
  // The selection must then stay on alice_mic1.
  VirtualDeviceHooks::failNextSetter();
  EXPECT_EQ(1001, device->setRecordingMicrophone("alice_mic0"));
  EXPECT_EQ("alice_mic1", device->getRecordingMicrophone().id);

  EXPECT_EQ(0, device->setPlayoutSpeaker("alice_spk1"));
  EXPECT_EQ("alice_spk1", device->getPlayoutSpeaker().id);
  VirtualDeviceHooks::failNextSetter();
  EXPECT_EQ(1001, device->setPlayoutSpeaker("alice_spk0"));
  EXPECT_EQ("alice_spk1", device->getPlayoutSpeaker().id);
}

TEST_F(AudioDeviceTest, DeviceTestsPassThroughAndRefuseWhatTheyShould) {
  mediatest::TempDir dir;
  const std::string wav = dir.file("tone.wav");
  mediatest::WriteWav(wav, 48000, 1, mediatest::Sine(48000, 1, 330, 8000, 48000));
  EXPECT_EQ(1001, device->recordPlayStop());  // not started
  EXPECT_EQ(0, device->recordPlayStart());
  EXPECT_EQ(0, device->recordPlayStop());
  // An empty path is refused as a bad argument with 1008, while a path to a file that does not
  // exist fails with 1001. Neither may leave the module believing that a voice is playing.
  EXPECT_EQ(1008, device->playVoice("", true, 50));
  EXPECT_EQ(1001, device->playVoice(dir.file("missing.wav"), true, 50));
  EXPECT_FALSE(device->isPlayingVoice());
  EXPECT_EQ(0, device->playVoice(wav, true, 50));
  EXPECT_TRUE(device->isPlayingVoice());
  // A second start is refused with 1015 while the first is still playing, so the tone must last
  // long enough to reach this line.
  EXPECT_EQ(1015, device->playVoice(wav, true, 50));
  EXPECT_EQ(0, device->stopVoice());
  EXPECT_FALSE(device->isPlayingVoice());
}

TEST_F(AudioDeviceTest, PlugEventsKeepTheListsAndTheSelections) {
  // A third microphone: listed and reported, the one in use stays.
  const std::string third = "alice_" + VirtualDeviceHooks::plug("mic:Third:tone=660");
  // Waiting for the callback before reading the lists makes sure the plug event has been handled.
  // The id reported carries the user's prefix, while plug() returns it without one.
  EXPECT_EQ(third, events.waitCall(1, "onMicrophonePlugin").id);
  EXPECT_EQ((std::vector<std::string>{"alice_mic0", "alice_mic1", third}), microphones());
  EXPECT_EQ("alice_mic0", device->getRecordingMicrophone().id);
  // The same one reported again is ignored.
  module()->OnMicrophonePlugin(Microphone(third, "Third", qorin::zmt::ds_ready));
  // A wrong second notice might still be queued; draining first lets it reach the count.
  zmttest::drainMainThread();
  EXPECT_EQ(1u, events.count("onMicrophonePlugin"));
  EXPECT_EQ(3u, microphones().size());

  // Unplugging the one in use chooses the first that remains.
  ASSERT_TRUE(VirtualDeviceHooks::unplug("mic0"));
  EXPECT_EQ("alice_mic0", events.waitCall(1, "onMicrophonePlugout").id);
  EXPECT_EQ((std::vector<std::string>{"alice_mic1", third}), microphones());
  EXPECT_EQ("alice_mic1", device->getRecordingMicrophone().id);
  // The last one going leaves no choice at all.
  ASSERT_TRUE(VirtualDeviceHooks::unplug("mic1"));
  ASSERT_TRUE(VirtualDeviceHooks::unplug(third));
  // The third plug-out follows those of mic0 and mic1. Waiting for it means both removals just
  // made have been handled before the list is expected to be empty.
  events.waitCall(3, "onMicrophonePlugout");
  EXPECT_TRUE(microphones().empty());
  EXPECT_EQ("", device->getRecordingMicrophone().id);

  // Speakers: the playout falls back to the first remaining one.
  const std::string extra = "alice_" + VirtualDeviceHooks::plug("speaker:Extra");
  EXPECT_EQ(extra, events.waitCall(1, "onSpeakerPlugin").id);
  EXPECT_EQ("alice_spk0", device->getPlayoutSpeaker().id);
  ASSERT_TRUE(VirtualDeviceHooks::unplug("spk0"));
  EXPECT_EQ("alice_spk0", events.waitCall(1, "onSpeakerPlugout").id);
  EXPECT_EQ((std::vector<std::string>{"alice_spk1", extra}), speakers());
  EXPECT_EQ("alice_spk1", device->getPlayoutSpeaker().id);
}

TEST_F(AudioDeviceTest, APluggedMicrophoneReplacesOnlyAnIdleInjectedOne) {
  rtcimp::FakeAudioCapturer* fake = rtcimp::FakeAudioCapturer::Instance();
  // Nothing was plugged in before this, so the first plug-in event belongs to the injected
  // microphone and gives its id.
  const std::string fakeId = events.waitCall(1, "onMicrophonePlugin").id;
  EXPECT_EQ(fakeId, device->getFakeMicrophoneId());
  ASSERT_EQ(0, device->setRecordingMicrophone(fakeId));
  struct Case {
    const char* name;
    bool fed;  // the injected microphone runs
    const char* expected;
  };
  const Case cases[] = {{"running", true, "fake"}, {"idle", false, "plugged"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass starts with the injected microphone in use, whatever the pass before left
    // selected.
    ASSERT_EQ(0, device->setRecordingMicrophone(fakeId));
    fake->enable(c.fed);
    const auto pcm = mediatest::Sine(48000, 1, 440, 1000, 480);
    // The frame is handed over in both cases, so the enable call above is the only difference
    // between running and idle.
    fake->inputCapturedFrame(0, 48000, 1, reinterpret_cast<const uint8_t*>(pcm.data()),
                             static_cast<uint32_t>(pcm.size() * 2));
    // Counts are taken before plugging so that the waits below are met by this pass's events. In
    // the first pass the injected microphone has already given one plug-in, so the wait is for the
    // second.
    const size_t plugins = events.count("onMicrophonePlugin");
    const size_t plugouts = events.count("onMicrophonePlugout");
    const std::string plugged = "alice_" + VirtualDeviceHooks::plug("mic:Plugged");
    events.waitCall(plugins + 1, "onMicrophonePlugin");
    EXPECT_EQ(std::string(c.expected) == "fake" ? fakeId : plugged, device->getRecordingMicrophone().id);
    // Removing the extra microphone gives the next pass the same devices to start from.
    ASSERT_TRUE(VirtualDeviceHooks::unplug(plugged));
    events.waitCall(plugouts + 1, "onMicrophonePlugout");
  }
  // Leaving switches the injected microphone off.
  fake->enable(true);
  ASSERT_EQ(0, a.room->leave(0));
  EXPECT_FALSE(fake->isEnabled());
  // The injected microphone is a shared instance, not a member of the fixture. Left in place it
  // could appear in later tests, one of which expects an empty fake microphone id.
  rtcimp::FakeAudioCapturer::Destroy(fake);
}

TEST_F(AudioDeviceTest, AMicrophoneUnpluggedWhileOutOfTheRoomIsNotAnnouncedAtTheNextJoin) {
  // The join's answer may come before the server has the microphone's announcement.
  ASSERT_TRUE(waitUntil([&] { return h.server.packetsOfType(h.connOf(a), room_pdu::ADD_SPEAKER_MSG).size() == 1u; }));
  ASSERT_EQ(0, a.room->leave(0));
  // Leaving drops the default microphone, even though both devices are still plugged in at this
  // point.
  EXPECT_EQ("", module()->GetDefaultMicrophoneInternal().id);
  ASSERT_TRUE(VirtualDeviceHooks::unplug("mic0"));
  ASSERT_TRUE(VirtualDeviceHooks::unplug("mic1"));
  ASSERT_EQ(0, h.join(a));
  // Settling gives a late announcement time to reach the server; without it the empty check below
  // could pass too early.
  h.settle();
  EXPECT_TRUE(h.server.packetsOfType(h.connOf(a), room_pdu::ADD_SPEAKER_MSG).empty());
  EXPECT_EQ(0, module()->GetLocalMicrophoneCount());
  EXPECT_FALSE(qorin::zmt::IMUserManager::getUserManager(a.room)->getSelfUser().status.hasMicrophone());
}

TEST_F(AudioDeviceTest, OtherUsersMicrophones) {
  rtcimp::AudioDeviceImp* m = module();
  Microphone mic("m1", "One", qorin::zmt::ds_ready);
  ASSERT_EQ(0, m->AddRemoteMicrophone("u1", mic));
  EXPECT_EQ("u1_m1", mic.id);  // the caller's record takes the room-wide id
  // An id that already starts with the user's prefix is kept as it is, so it does not become
  // u1_u1_m2.
  Microphone prefixed("u1_m2", "Two", qorin::zmt::ds_ready);
  ASSERT_EQ(0, m->AddRemoteMicrophone("u1", prefixed));
  EXPECT_EQ("u1_m2", prefixed.id);

  struct Case {
    const char* name;
    std::vector<DeviceStatus> statuses;
    DeviceStatus expected;
  };
  using qorin::zmt::ds_muted;
  using qorin::zmt::ds_none;
  using qorin::zmt::ds_published;
  using qorin::zmt::ds_ready;
  // In the last row muted wins although ready is listed first and published last, so the combined
  // status is not simply that of the first or the last microphone.
  const Case cases[] = {
      {"none", {}, ds_none},
      {"one published", {ds_published}, ds_published},
      {"all ready", {ds_ready, ds_ready}, ds_ready},
      {"ready, muted, published", {ds_ready, ds_muted, ds_published}, ds_muted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, microphones from the row before would count as well: the published one of the
    // second row would still be there when "all ready" is checked.
    m->RemoveUserMicrophones("u2");
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // A named variable is needed because AddRemoteMicrophone writes the room-wide id back into
      // its argument. The index keeps the ids apart: x0, x1, x2.
      Microphone x("x" + std::to_string(i), "X", c.statuses[i]);
      m->AddRemoteMicrophone("u2", x);
    }
    EXPECT_EQ(c.expected, m->GetRemoteMicrophoneStatus("u2"));
    EXPECT_EQ(c.expected, IMAudio::getAudio(a.room)->getRemoteMicrophoneStatus("u2"));
  }

  // A status for a user not listed: stored all the same, and 1011.
  EXPECT_EQ(1011, m->UpdateRemoteMicrophoneStatus("u3", "u3_m", qorin::zmt::ds_published, true));
  EXPECT_EQ(1, m->GetRemoteMicrophoneCount("u3"));
  EXPECT_EQ(qorin::zmt::ds_published, m->GetRemoteMicrophoneStatus("u3"));
  EXPECT_EQ(0, m->UpdateRemoteMicrophoneStatus("u1", "u1_m2", qorin::zmt::ds_muted, false));
  // Positions count from 0 in the order of adding, so 1 is u1_m2. Position 2 is past the end and
  // gives a record with an empty id.
  EXPECT_EQ(qorin::zmt::ds_muted, m->GetRemoteMicrophone("u1", 1).status);
  EXPECT_EQ("", m->GetRemoteMicrophone("u1", 2).id);
  ASSERT_EQ(0, m->RemoveRemoteMicrophone("u1", "u1_m1"));
  EXPECT_EQ((std::vector<std::string>{"u1_m2"}), idsOf(m->GetRemoteMicrophones("u1")));
}

}  // namespace
