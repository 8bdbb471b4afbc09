// Two real clients in one room on the room-server and conference-service
// fixtures: bob in this process (its speaker tapped), alice in a child process
// with a microphone of her own. Real time: the child runs on it anyway.
#include <gtest/gtest.h>

#include "audiotest.h"
#include "imusermanager.h"
#include "zmtbase/devicemanager.h"

namespace audio_twoclients_test {

namespace {

using audiotest::AudioListener;
using qorin::zmt::IMAudio;
using audiotest::Peer;
using audiotest::PcmRender;
using qorin::zmt::UserStatus;
using zmttest::RoomHarness;
using zmttest::waitUntil;

constexpr const char* kBobDevices = "mic:Bob:tone=660;speaker:Out";
constexpr const char* kAliceDevices = "mic:Alice:tone=440;speaker:Out";

RoomHarness::Options realTime() {
  RoomHarness::Options o;
  o.manualClock = false;
  return o;
}

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// Takes the mixed-audio render out when the test leaves its scope.
struct RenderGuard {
  IMAudio* audio;
  ~RenderGuard() { audio->setMixerDataListener(nullptr); }
};

class TwoClientsTest : public ::testing::Test {
 protected:
  TwoClientsTest() : env_(kBobDevices), h(realTime()) {}

  void SetUp() override {
    ASSERT_NE(nullptr, b.room) << "the deployment gave no room";
    audio = IMAudio::getAudio(b.room);
    audio->setListener(&bob);
    audio->getAudioDevice()->setListener(&bob);
    rtcimp::AddSpeakerTap(&speaker);
  }
  void TearDown() override { rtcimp::RemoveSpeakerTap(&speaker); }

  void joinBoth() {
    ASSERT_EQ(0, h.join(b));
    ASSERT_TRUE(alice.start(h, "r1", "alice", kAliceDevices));
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(b.room)->hasUser("alice"); }));
  }
  // Bob's session as his audio module holds it (null while none; asking the
  // room instead would make a default one in a rejoin's gap).
  rtcbase::scoped_refptr<rtcimp::StreamSession> session() { return imp(b.room)->getAudio()->streamSession(); }
  bool knowsAliceOpen() {
    rtcbase::scoped_refptr<rtcimp::StreamSession> s = session();
    return s && s->isPublished(aliceMic());
  }
  // Alice's microphone stream as bob's session knows it.
  rtcimp::MediaId aliceMic() {
    return rtcimp::MediaId(imp(b.room)->getAudio()->getNodeId("alice"), "alice_mic0", rtcimp::media_audio);
  }
  void aliceOpens() {
    const size_t from = alice.mark();
    ASSERT_EQ(0, alice.run("open"));
    const int opened = alice.waitFor("open 0", from);
    const int notice = alice.waitFor("mic-status 2 alice", from);
    ASSERT_GE(opened, 0);
    ASSERT_GT(notice, opened);
  }
  // Bob's own microphone: the result, then the published notice.
  void bobOpens() {
    ASSERT_EQ(0, audio->openMicrophone());
    EXPECT_EQ(0, bob.waitCall(1, "onOpenMicrophoneResult").result);
    ASSERT_TRUE(waitUntil([&] {
      const auto n = bob.notices();
      return std::find(n.begin(), n.end(), "2 bob") != n.end();
    }));
  }
  // Subscribes once bob's session has learnt of alice's publication.
  void bobSubscribes() {
    ASSERT_TRUE(waitUntil([&] { return knowsAliceOpen(); }));
    const size_t before = bob.count("onSubscribeResult");
    ASSERT_EQ(0, audio->subscribe("alice")) << ::testing::PrintToString(b.listener.statuses()) << " rejoins "
                                            << imp(b.room)->rejoinCount() << " state " << imp(b.room)->clientState();
    EXPECT_EQ(0, bob.waitCall(before + 1, "onSubscribeResult").result);
  }
  // Until the speaker's last 200 ms hold the tone (or silence when hz is 0).
  bool speakerPlays(int hz) {
    return waitUntil(
        [&] {
          const auto s = audiotest::Tail(speaker.samples(), 9600);
          if (s.size() < 9600) return false;
          if (hz == 0) return mediatest::PeakOf(s) < 50;
          return mediatest::ToneAmplitude(s, 48000, hz) > audiotest::VirtualToneAmplitude() / 2;
        },
        10000);
  }

  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& b = h.addClient("r1", "bob");
  IMAudio* audio = nullptr;
  AudioListener bob;
  mediatest::PcmCollector speaker;
  Peer alice;
};

TEST_F(TwoClientsTest, BobHearsAliceAndFollowsHerMicrophone) {
  joinBoth();
  aliceOpens();
  // Bob hears her microphone open (once) without subscribing to it: his
  // participant list shows her talking.
  auto aliceOpen = [&] {
    const auto n = bob.notices();
    return std::count(n.begin(), n.end(), "2 alice");
  };
  ASSERT_TRUE(waitUntil([&] { return aliceOpen() == 1; }));
  ASSERT_TRUE(waitUntil([&] {
    const UserStatus s = qorin::zmt::IMUserManager::getUserManager(b.room)->getUser("alice").status;
    return s.hasMicrophone() && s.isMicrophoneOn();
  }));
  bobOpens();
  bobSubscribes();
  // The subscription tells nothing new of her microphone.
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1, aliceOpen());

  // Her tone at her level (the own 660 Hz is not played back).
  ASSERT_TRUE(speakerPlays(440));
  speaker.clear();
  ASSERT_TRUE(waitUntil([&] { return speaker.size() >= 2 * 48000; }, 10000));
  const auto heard = speaker.samples();
  const double level = audiotest::Db(mediatest::SteadyToneAmplitude(heard, 48000, 440) / audiotest::VirtualToneAmplitude());
  EXPECT_LT(std::abs(level), 1.0) << level << " dB";
  EXPECT_LT(mediatest::ToneAmplitude(heard, 48000, 660), audiotest::VirtualToneAmplitude() / 100);

  // Level reports name her and follow her mute.
  ASSERT_EQ(0, audio->monitorAudioLevel());
  auto aliceLevel = [&](bool loud) {
    return waitUntil([&] {
      const auto calls = bob.calls("onAudioLevelMonitorNotify");
      if (calls.empty()) return false;
      for (const auto& e : calls.back().info.levels)
        if (e.id == "alice") return loud ? e.value >= 3 : e.value == 0;
      return false;
    });
  };
  ASSERT_TRUE(aliceLevel(true));
  for (const auto& c : bob.calls("onAudioLevelMonitorNotify"))
    for (const auto& e : c.info.levels) EXPECT_EQ(0u, e.value & 8u) << "the voice flag is cleared";
  ASSERT_EQ(0, alice.run("mute"));
  EXPECT_TRUE(aliceLevel(false));
  ASSERT_EQ(0, alice.run("unmute"));
  EXPECT_TRUE(aliceLevel(true));
}

TEST_F(TwoClientsTest, TheMixedAudioAndEachTapHoldTheirTones) {
  joinBoth();
  aliceOpens();
  bobOpens();
  bobSubscribes();

  PcmRender render;
  RenderGuard guard{audio};
  ASSERT_EQ(0, audio->setMixerDataListener(&render, 48000));
  ASSERT_TRUE(waitUntil([&] { return render.sampleCount() >= 48000 + 4 * 1024; }, 10000));
  ASSERT_FALSE(render.params().empty());
  EXPECT_EQ((std::pair<int, int>(48000, 1)), render.params().front());
  const auto blocks = render.blocks();
  const int64_t frameNs = (1000000000LL / 48000) * 1024;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(2048u, blocks[i].length);
    if (i > 0 && blocks[i].timestampNs - blocks[i - 1].timestampNs != frameNs) {
      ADD_FAILURE() << "frame " << i << " is " << blocks[i].timestampNs - blocks[i - 1].timestampNs << " ns after";
      break;
    }
  }
  const auto mixed = audiotest::Tail(render.samples(), 48000);
  const auto peaks = audiotest::TonePeaks(mixed, 48000, 400, 700);
  EXPECT_TRUE(audiotest::HasPeakNear(peaks, 440)) << ::testing::PrintToString(peaks);
  EXPECT_TRUE(audiotest::HasPeakNear(peaks, 660)) << ::testing::PrintToString(peaks);

  // One target at a time through the same adapter.
  auto* module = imp(b.room)->getAudio();
  ASSERT_EQ(0, module->unsubscribeAudioData(qorin::ZMT_userId_allUser));
  const qorin::zmt::AudioCodecInst l16(131, "L16", 48000, 960, 1, 512000);
  struct Target {
    std::string userId;
    std::vector<int> tones;
    std::vector<int> absent;
  };
  const Target targets[] = {
      {qorin::ZMT_userId_allUserWithoutMe, {440}, {660}},
      {"bob", {660}, {440}},
      {"alice", {440}, {660}},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.userId);
    render.clear();
    ASSERT_EQ(0, module->subscribeAudioData(t.userId, l16));
    ASSERT_TRUE(waitUntil([&] { return render.sampleCount() >= 48000 + 4 * 1024; }, 10000));
    const auto s = audiotest::Tail(render.samples(), 48000);
    const auto found = audiotest::TonePeaks(s, 48000, 400, 700);
    for (int hz : t.tones) EXPECT_TRUE(audiotest::HasPeakNear(found, hz)) << hz << " " << ::testing::PrintToString(found);
    for (int hz : t.absent) EXPECT_FALSE(audiotest::HasPeakNear(found, hz)) << hz << " " << ::testing::PrintToString(found);
    ASSERT_EQ(0, module->unsubscribeAudioData(t.userId));
  }
  // The adapter's mixed tap was ended above: removing the render answers the session's 1011.
  EXPECT_EQ(1011, audio->setMixerDataListener(nullptr, 48000));
  EXPECT_EQ(nullptr, module->dataListenerForTest());
}

TEST_F(TwoClientsTest, AMutedSpeakerStaysMutedAcrossARejoin) {
  joinBoth();
  aliceOpens();
  bobSubscribes();
  ASSERT_TRUE(speakerPlays(440));

  PcmRender render;
  RenderGuard guard{audio};  // the render goes with the test, whatever happens
  ASSERT_EQ(0, audio->setMixerDataListener(&render, 48000));
  ASSERT_EQ(0, audio->muteSpeaker());
  EXPECT_TRUE(speakerPlays(0));

  // The fixture drops bob; his room rejoins on a new session (the old one is
  // held here, so the new one cannot take its address).
  const int conn = h.connOf(b);
  const rtcbase::scoped_refptr<rtcimp::StreamSession> before = session();
  ASSERT_TRUE(h.server.dropConnection(conn));
  // Readmitted on the new session with its media flowing, and no check left
  // to start another attempt.
  ASSERT_TRUE(waitUntil(
      [&] {
        rtcbase::scoped_refptr<rtcimp::StreamSession> now = session();
        return now && now.get() != before.get() && now->state() == rtcimp::stream_connected && b.room->isWorking() &&
               imp(b.room)->rejoinCount() == 0;
      },
      15000));
  ASSERT_TRUE(h.waitForMedia(b));
  EXPECT_TRUE(audio->ismuteSpeaker());
  bob.clear();
  bobSubscribes();
  // Two seconds of what the speaker plays after the subscription: silence.
  speaker.clear();
  ASSERT_TRUE(waitUntil([&] { return speaker.size() >= 2 * 48000; }, 10000))
      << speaker.size() << " samples; " << ::testing::PrintToString(b.listener.statuses()) << " rejoins "
      << imp(b.room)->rejoinCount() << " state " << imp(b.room)->clientState() << " notices "
      << ::testing::PrintToString(bob.notices());
  EXPECT_LT(mediatest::PeakOf(speaker.samples()), 50);

  ASSERT_EQ(0, audio->unmuteSpeaker());
  EXPECT_TRUE(speakerPlays(440));
  EXPECT_FALSE(audio->ismuteSpeaker());
  // The mixed audio came along to the new session.
  render.clear();
  ASSERT_TRUE(waitUntil([&] { return render.sampleCount() >= 48000; }, 10000));
  EXPECT_TRUE(audiotest::HasPeakNear(audiotest::TonePeaks(audiotest::Tail(render.samples(), 24000), 48000, 400, 700), 440));
}

// Alice's muted microphone is published again by her rejoin, muted: bob, who
// listens to her before and after, never hears her tone after the mute.
TEST_F(TwoClientsTest, AMutedMicrophoneIsPublishedAgainMutedAfterARejoin) {
  joinBoth();
  aliceOpens();
  bobSubscribes();
  ASSERT_TRUE(speakerPlays(440));
  ASSERT_EQ(0, alice.run("mute"));
  ASSERT_TRUE(speakerPlays(0));

  // The fixture drops alice; her client rejoins and publishes the microphone again.
  const int aliceNode = imp(b.room)->getAudio()->getNodeId("alice");
  const int conn = h.server.connectionOf("r1", aliceNode);
  ASSERT_NE(0, conn);
  const size_t from = alice.mark();
  ASSERT_TRUE(h.server.dropConnection(conn));
  // The rejoin answers within its own limits (the ticket's, then the join's).
  ASSERT_GE(alice.waitFor("open 0", from, zmttest::kOutlastJoinMs), 0) << "no publication after the rejoin";
  EXPECT_EQ(3, alice.run("status")) << "muted";
  // Bob listens to her again, on whatever stream her new session publishes.
  ASSERT_TRUE(waitUntil([&] {
    const int now = h.server.connectionOf("r1", imp(b.room)->getAudio()->getNodeId("alice"));
    return now != 0 && now != conn && knowsAliceOpen();
  }, zmttest::kOutlastJoinMs));
  // Subscribed anew, or still (1021).
  ASSERT_TRUE(waitUntil([&] {
    const int rv = audio->subscribe("alice");
    return rv == 0 || rv == 1021;
  }, zmttest::kOutlastRequestMs));
  // Three seconds of what the speaker plays from then on: silence. Alice's
  // process may run at a fraction of real time on a loaded machine, so the
  // wait for them is long (it bounds a hang, not a rate).
  speaker.clear();
  ASSERT_TRUE(waitUntil([&] { return speaker.size() >= 3 * 48000; }, 60000)) << speaker.size() << " samples";
  EXPECT_LT(mediatest::PeakOf(speaker.samples()), 50) << "the muted microphone was heard";
}

TEST_F(TwoClientsTest, OnlyTheHostsCommandsAreObeyed) {
  h.server.setRoomHosts("r1", "bob", "");
  joinBoth();
  ASSERT_TRUE(waitUntil([&] { return imp(b.room)->getAudioDevice()->GetRemoteMicrophoneCount("alice") == 1; }));
  EXPECT_EQ(1011, audio->remotecmdOpenMicrophone("nobody"));

  // Bob, the host, opens alice's microphone: she sees it as her own open.
  size_t from = alice.mark();
  ASSERT_EQ(0, audio->remotecmdOpenMicrophone("alice"));
  const int opened = alice.waitFor("open 0", from);
  ASSERT_GE(opened, 0);
  EXPECT_GT(alice.waitFor("mic-status 2 alice", from), opened);
  ASSERT_TRUE(waitUntil([&] { return knowsAliceOpen(); }));
  EXPECT_EQ(1021, audio->remotecmdOpenMicrophone("alice"));

  // Alice, not the host, asks bob to close his: refused at her side (bob's
  // client would not obey), nothing is sent and bob's microphone stays open.
  bobOpens();
  const int aliceConn = h.server.connectionOf("r1", imp(b.room)->getAudio()->getNodeId("alice"));
  int rv = -1;
  ASSERT_TRUE(waitUntil([&] { return (rv = alice.run("remote-close bob")) != 1021; }));
  ASSERT_EQ(401, rv);
  ASSERT_EQ(0, alice.run("data after-the-command"));
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& c : b.listener.calls("onPublicData"))
      if (c.data == "after-the-command") return true;
    return false;
  }));
  EXPECT_TRUE(h.server.packetsOfType(aliceConn, room_pdu::AUDIO_INDICTION).empty());
  zmttest::drainMainThread();
  EXPECT_EQ(qorin::zmt::ds_published, audio->getMicrophoneStatus());
  EXPECT_EQ(0u, bob.count("onCloseMicrophoneResult"));
}

TEST_F(TwoClientsTest, ALateJoinerHearsWhatWasOpenedBeforeItCame) {
  ASSERT_TRUE(alice.start(h, "r1", "alice", kAliceDevices));
  aliceOpens();
  ASSERT_EQ(0, h.join(b));
  ASSERT_TRUE(waitUntil([&] { return imp(b.room)->getAudioDevice()->GetRemoteMicrophoneCount("alice") == 1; }));
  bobSubscribes();
  EXPECT_TRUE(speakerPlays(440));

  // She leaves: her stream goes with a none notice, and her microphone.
  bob.clear();
  EXPECT_EQ(0, alice.stop());
  ASSERT_TRUE(waitUntil([&] {
    const auto n = bob.notices();
    return std::find(n.begin(), n.end(), "0 alice") != n.end();
  })) << ::testing::PrintToString(bob.notices());
  // The session lets her stream go on its own thread.
  EXPECT_TRUE(waitUntil([&] {
    std::vector<rtcimp::MediaId> streams;
    session()->getSubscribedStreams(streams, "audio");
    return streams.empty();
  }));
  EXPECT_EQ(0, imp(b.room)->getAudioDevice()->GetRemoteMicrophoneCount("alice"));
}

}  // namespace
}  // namespace audio_twoclients_test
