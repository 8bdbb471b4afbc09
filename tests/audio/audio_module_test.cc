// The audio module in a joined room (in this process, on the manual clock):
// the own microphone's states and codes, the speaker and level switches kept
// across joins, level reports, and the checks on received microphone
// announcements and audio indications (injected by the fixture).
#include <gtest/gtest.h>

#include <memory>

#include "audiotest.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "imusermanager.h"
#include "logcapture.h"
#include "zmtbase/streamsessionhooks.h"

namespace audio_module_test {

namespace {

using audiotest::AudioListener;
using qorin::zmt::AudioInfo;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IMAudio;
using qorin::zmt::ds_muted;
using qorin::zmt::ds_none;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using zmttest::RoomHarness;
using zmttest::waitUntil;

rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

class AudioModuleTest : public ::testing::Test {
 protected:
  explicit AudioModuleTest(const char* devices = "mic:Own:tone=440;speaker:Out") : env_(devices) {}

  void SetUp() override {
    audio = IMAudio::getAudio(a.room);
    audio->setListener(&events);
  }
  rtcimp::AudioImp* module() { return imp(a.room)->getAudio(); }
  qorin::zmt::UserStatus selfStatus() {
    return qorin::zmt::IMUserManager::getUserManager(a.room)->getSelfUser().status;
  }
  // Everything sent to alice before has been handled once this returns true.
  bool marker() {
    const std::string text = "marker-" + std::to_string(++markers_);
    room_pdu::DATA d;
    d.set_content(text);
    if (!h.server.sendPacket(h.connOf(a), room_pdu::PUBLIC_DATA, d.SerializeAsString(), 0, 0)) return false;
    return waitUntil([&] {
      for (const auto& c : a.listener.calls("onPublicData"))
        if (c.data == text) return true;
      return false;
    }) && zmttest::drainMainThread();
  }
  // Opens (closes) the microphone; done once its status notice has come.
  void open() {
    const size_t before = events.count("onOpenMicrophoneResult");
    const size_t notices = events.count("onMicrophoneStatusNotify");
    ASSERT_EQ(0, audio->openMicrophone());
    ASSERT_EQ(0, events.waitCall(before + 1, "onOpenMicrophoneResult").result);
    ASSERT_EQ(2, events.waitCall(notices + 1, "onMicrophoneStatusNotify").status);
    ASSERT_EQ(ds_published, audio->getMicrophoneStatus());
  }
  void close() {
    const size_t before = events.count("onCloseMicrophoneResult");
    const size_t notices = events.count("onMicrophoneStatusNotify");
    ASSERT_EQ(0, audio->closeMicrophone());
    ASSERT_EQ(0, events.waitCall(before + 1, "onCloseMicrophoneResult").result);
    ASSERT_EQ(1, events.waitCall(notices + 1, "onMicrophoneStatusNotify").status);
    ASSERT_EQ(ds_ready, audio->getMicrophoneStatus());
  }

  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  IMAudio* audio = nullptr;
  AudioListener events;
  int markers_ = 0;
};

TEST_F(AudioModuleTest, OutsideAJoinTheRoomIsAskedFirst) {
  EXPECT_EQ(1015, audio->openMicrophone());
  EXPECT_EQ(1015, audio->muteMicrophone());
  EXPECT_EQ(1015, audio->unmuteMicrophone());
  EXPECT_EQ(1015, audio->muteSpeaker());
  EXPECT_EQ(1015, audio->monitorAudioLevel());
  EXPECT_EQ(1015, audio->subscribe("bob"));
  EXPECT_EQ(1015, audio->remotecmdOpenMicrophone("bob"));
  EXPECT_FALSE(audio->ismuteMicrophone());
  EXPECT_FALSE(audio->ismuteSpeaker());
  EXPECT_FALSE(audio->ismonitorAudioLevel());
  // Closing asks no room, but there is no microphone before the join loads it.
  EXPECT_EQ(1011, audio->closeMicrophone());
}

TEST_F(AudioModuleTest, TheOwnMicrophoneThroughItsStates) {
  ASSERT_EQ(0, h.join(a));
  EXPECT_EQ(ds_ready, audio->getMicrophoneStatus());
  EXPECT_TRUE(selfStatus().hasMicrophone());
  EXPECT_FALSE(selfStatus().isMicrophoneOn());
  EXPECT_EQ(1015, audio->muteMicrophone());
  EXPECT_EQ(1015, audio->unmuteMicrophone());
  EXPECT_FALSE(audio->ismuteMicrophone());

  open();
  // The result, then the published notice, then the on bit.
  ASSERT_TRUE(waitUntil([&] { return events.count("onMicrophoneStatusNotify") == 1; }));
  EXPECT_EQ((std::vector<std::string>{"onOpenMicrophoneResult", "onMicrophoneStatusNotify"}), events.methods());
  EXPECT_EQ("2 alice", events.notices().back());
  EXPECT_TRUE(selfStatus().isMicrophoneOn());

  struct Step {
    const char* name;
    int (IMAudio::*op)();
    int result;
    DeviceStatus after;
    bool muted;
  };
  const Step steps[] = {
      {"mute", &IMAudio::muteMicrophone, 0, ds_muted, true},
      {"mute again", &IMAudio::muteMicrophone, 1015, ds_muted, true},
      {"unmute", &IMAudio::unmuteMicrophone, 0, ds_published, false},
      {"unmute again", &IMAudio::unmuteMicrophone, 1015, ds_published, false},
      {"mute before closing", &IMAudio::muteMicrophone, 0, ds_muted, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const size_t notices = events.count("onMicrophoneStatusNotify");
    EXPECT_EQ(s.result, (audio->*s.op)());
    EXPECT_EQ(s.after, audio->getMicrophoneStatus());
    EXPECT_EQ(s.muted, audio->ismuteMicrophone());
    // A mute or unmute that acted is told, and the on bit follows (a refused
    // one's notice would be the one the next step waits for).
    if (s.result == 0) {
      EXPECT_EQ(static_cast<int>(s.after), events.waitCall(notices + 1, "onMicrophoneStatusNotify").status);
      EXPECT_EQ(s.after == ds_published, selfStatus().isMicrophoneOn());
    }
  }
  // A muted microphone is closed (sending nothing on its way out).
  events.clear();
  close();
  ASSERT_TRUE(waitUntil([&] { return events.count("onMicrophoneStatusNotify") == 1; }));
  EXPECT_EQ("1 alice", events.notices().back());
  EXPECT_TRUE(waitUntil([&] { return !selfStatus().isMicrophoneOn(); }));
  EXPECT_TRUE(selfStatus().hasMicrophone());
  // Open again: the microphone sends, it was not left muted.
  open();
  EXPECT_FALSE(audio->ismuteMicrophone());
}

TEST_F(AudioModuleTest, AFailedPublishReportsItsCodeAndChangesNothing) {
  auto hooks = rtcimp::StreamSessionTestHooks::Create();
  imp(a.room)->useStreamSessionManagers(rtcimp::ScriptedManagers(hooks));
  ASSERT_EQ(0, h.startJoin(a));
  ASSERT_EQ(0, a.listener.waitCall(1, "onJoinResult").result);
  hooks->setResult("publishMicrophone", 1016);
  ASSERT_EQ(0, audio->openMicrophone());
  EXPECT_EQ(1016, events.waitCall(1, "onOpenMicrophoneResult").result);
  ASSERT_TRUE(marker());
  EXPECT_EQ(0u, events.count("onMicrophoneStatusNotify"));
  EXPECT_EQ(ds_ready, audio->getMicrophoneStatus());
  EXPECT_FALSE(selfStatus().isMicrophoneOn());
  // A session that refuses at once: its code, unchanged.
  hooks->setResult("muteAudio", 1011);
  hooks->clearResult("publishMicrophone");
  open();
  EXPECT_EQ(1011, audio->muteMicrophone());
  EXPECT_EQ(ds_published, audio->getMicrophoneStatus());
}

TEST_F(AudioModuleTest, SpeakerMuteAndLevelReportsStayAcrossLeaveAndJoin) {
  ASSERT_EQ(0, h.join(a));
  EXPECT_EQ(0, audio->unmuteSpeaker());  // not muted: nothing to do
  EXPECT_EQ(0, audio->muteSpeaker());
  EXPECT_EQ(0, audio->muteSpeaker());
  EXPECT_TRUE(audio->ismuteSpeaker());
  EXPECT_EQ(0, audio->monitorAudioLevel());
  EXPECT_TRUE(audio->ismonitorAudioLevel());
  ASSERT_EQ(0, a.room->leave(0));
  EXPECT_FALSE(audio->ismuteSpeaker());  // no room working
  ASSERT_EQ(0, h.join(a));
  EXPECT_TRUE(audio->ismuteSpeaker());
  EXPECT_TRUE(audio->ismonitorAudioLevel());
  EXPECT_EQ(0, audio->unmuteSpeaker());
  EXPECT_FALSE(audio->ismuteSpeaker());
  EXPECT_EQ(0, audio->unmonitorAudioLevel());
  EXPECT_FALSE(audio->ismonitorAudioLevel());
}

TEST_F(AudioModuleTest, LevelReportsClearTheVoiceFlagAndNameUsersTheyKnow) {
  ASSERT_EQ(0, h.join(a));
  AudioInfo info;
  info.localLevel = 4;
  info.levels.push_back({"9999", 13});  // a node the session does not know keeps its id
  info.levels.push_back({"x", 7});
  module()->onAudioLevel(info);
  const AudioInfo got = events.waitCall(1, "onAudioLevelMonitorNotify").info;
  EXPECT_EQ(4, got.localLevel);
  ASSERT_EQ(2u, got.levels.size());
  EXPECT_EQ("9999", got.levels[0].id);
  EXPECT_EQ(5u, got.levels[0].value);
  EXPECT_EQ(7u, got.levels[1].value);

  // Without a listener it is kept, and nothing is posted.
  ASSERT_EQ(0, audio->setListener(nullptr));
  info.levels[1].value = 11;
  module()->onAudioLevel(info);
  EXPECT_EQ(3u, module()->lastAudioInfo().levels[1].value);
  zmttest::drainMainThread();
  EXPECT_EQ(1u, events.count("onAudioLevelMonitorNotify"));
}

TEST_F(AudioModuleTest, TheMixedAudioListenerRefusesBadRatesAndKeepsItsAdapter) {
  audiotest::PcmRender render;
  EXPECT_EQ(1015, audio->setMixerDataListener(&render, 48000));  // not joined: kept all the same
  rtcimp::DataCb2Listener* kept = module()->dataListenerForTest();
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(1008, audio->setMixerDataListener(&render, 22050));
  EXPECT_EQ(kept, module()->dataListenerForTest());
  ASSERT_EQ(0, h.join(a));
  EXPECT_EQ(0, audio->setMixerDataListener(&render));
  EXPECT_EQ(44100, module()->dataListenerForTest()->sampleRate());
  EXPECT_TRUE(module()->dataListenerForTest()->buffered());
  // Room option 7 off: the next adapter passes the data on as they come.
  bool buffered = false;
  ASSERT_EQ(0, a.room->setOption(qorin::zmt::ro_flag_7, &buffered));
  EXPECT_EQ(0, audio->setMixerDataListener(&render, 16000));
  EXPECT_FALSE(module()->dataListenerForTest()->buffered());

  const qorin::zmt::AudioCodecInst l16(131, "L16", 48000, 960, 1, 512000);
  const qorin::zmt::AudioCodecInst odd(131, "L16", 48000, 480, 1, 512000);
  EXPECT_EQ(1008, module()->subscribeAudioData("", l16));
  EXPECT_EQ(1008, module()->subscribeAudioData(qorin::ZMT_userId_allUser, odd));
  EXPECT_EQ(1011, module()->subscribeAudioData("nobody", l16));
  EXPECT_EQ(0, module()->subscribeAudioData(qorin::ZMT_userId_allUserWithoutMe, l16));
  EXPECT_EQ(0, module()->unsubscribeAudioData(qorin::ZMT_userId_allUserWithoutMe));
  EXPECT_EQ(1008, module()->unsubscribeAudioData(""));

  EXPECT_EQ(0, audio->setMixerDataListener(nullptr));
  EXPECT_EQ(nullptr, module()->dataListenerForTest());
  EXPECT_EQ(1008, module()->subscribeAudioData(qorin::ZMT_userId_allUser, l16));  // no adapter
}

// Peers that announce microphones: scripted members of the fixture.
class AudioFromPeersTest : public AudioModuleTest {
 protected:
  void SetUp() override {
    AudioModuleTest::SetUp();
    h.server.setRoomHosts("r1", "carol", "");
    ASSERT_EQ(0, h.join(a));
    own = imp(a.room)->getSelfNodeId();
    carol = addMember("carol");
    dave = addMember("dave");
    ASSERT_TRUE(waitUntil([&] {
      auto* users = qorin::zmt::IMUserManager::getUserManager(a.room);
      return users->hasUser("carol") && users->hasUser("dave");
    }));
    ASSERT_TRUE(marker());
    events.clear();
  }
  int addMember(const std::string& userId) {
    zmtserver::RoomServer::Member m;
    m.userId = userId;
    m.userName = "name-" + userId;
    return h.server.addScriptedMember("r1", m);
  }
  static std::string addSpeaker(int node, const std::string& id) {
    room_pdu::AddSpeakerMsg m;
    m.set_node_id(node);
    room_pdu::Speaker* s = m.mutable_speaker();
    s->set_id(id);
    s->set_name("Mic");
    s->set_status(room_pdu::init);
    s->set_type(room_pdu::Audio);
    return m.SerializeAsString();
  }
  static std::string removeSpeaker(int node, const std::string& id) {
    room_pdu::RemoveSpeakerMsg m;
    m.set_node_id(node);
    m.set_resource_id(id);
    return m.SerializeAsString();
  }
  void inject(room_pdu::RoomPduType type, const std::string& body, int src) {
    ASSERT_TRUE(h.server.sendPacket(h.connOf(a), type, body, src, own));
    ASSERT_TRUE(marker());
  }
  int micsOf(const std::string& user) { return imp(a.room)->getAudioDevice()->GetRemoteMicrophoneCount(user); }
  enum Who { kServer, kCarol, kDave, kOwn, kUnknown };
  int node(Who who) const {
    switch (who) {
      case kCarol:
        return carol;
      case kDave:
        return dave;
      case kOwn:
        return own;
      case kUnknown:
        return 77;
      default:
        return 0;
    }
  }

  int own = 0;
  int carol = 0;
  int dave = 0;
};

TEST_F(AudioFromPeersTest, AMicrophoneAnnouncementCountsOnlyFromItsOwnerOrTheServer) {
  struct Case {
    const char* name;
    Who src;
    Who node;  // the node_id the body names
    bool truncated;
    bool accepted;
  };
  const Case cases[] = {
      {"carol's, sent by dave", kDave, kCarol, false, false},
      {"an unknown node's", kUnknown, kUnknown, false, false},
      {"the own node's", kOwn, kOwn, false, false},
      {"truncated", kCarol, kCarol, true, false},
      {"carol's, relayed by the server", kServer, kCarol, false, true},
      {"carol's, from carol", kCarol, kCarol, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = addSpeaker(node(c.node), "mic" + std::to_string(++n));
    if (c.truncated) body.resize(body.size() - 3);
    const int before = micsOf("carol");
    events.clear();
    inject(room_pdu::ADD_SPEAKER_MSG, body, node(c.src));
    EXPECT_EQ(before + (c.accepted ? 1 : 0), micsOf("carol"));
    EXPECT_EQ(c.accepted ? std::vector<std::string>{"1 carol"} : std::vector<std::string>{}, events.notices());
  }
  EXPECT_TRUE(qorin::zmt::IMUserManager::getUserManager(a.room)->getUser("carol").status.hasMicrophone());
  EXPECT_EQ(ds_ready, audio->getRemoteMicrophoneStatus("carol"));

  // Removal: the same rule; the owner's takes the microphone, with a none notice.
  events.clear();
  inject(room_pdu::REMOVE_SPEAKER_MSG, removeSpeaker(carol, "mic5"), dave);
  inject(room_pdu::REMOVE_SPEAKER_MSG, removeSpeaker(77, "mic5"), 77);
  EXPECT_EQ(2, micsOf("carol"));
  EXPECT_TRUE(events.notices().empty());
  inject(room_pdu::REMOVE_SPEAKER_MSG, removeSpeaker(carol, "mic5"), carol);
  inject(room_pdu::REMOVE_SPEAKER_MSG, removeSpeaker(carol, "mic6"), 0);
  EXPECT_EQ(0, micsOf("carol"));
  EXPECT_EQ((std::vector<std::string>{"0 carol", "0 carol"}), events.notices());
  EXPECT_FALSE(qorin::zmt::IMUserManager::getUserManager(a.room)->getUser("carol").status.hasMicrophone());
}

// The session's word that a member opened a microphone and the member's
// announcement of it travel apart: the word may come first. That order is
// ordinary, so no member warns about it, and the announcement finds the
// microphone open.
TEST_F(AudioFromPeersTest, AMicrophoneOpenedBeforeItsAnnouncementIsKeptWithoutAWarning) {
  zmttest::LogCapture log;
  module()->onRemotePublishAudio(carol, "mic7");
  ASSERT_TRUE(waitUntil([&] { return events.count("onMicrophoneStatusNotify") == 1; }));
  inject(room_pdu::ADD_SPEAKER_MSG, addSpeaker(carol, "mic7"), carol);
  ASSERT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1, micsOf("carol"));
  EXPECT_EQ(ds_published, audio->getRemoteMicrophoneStatus("carol"));
  EXPECT_EQ((std::vector<std::string>{"2 carol", "2 carol"}), events.notices());
  EXPECT_EQ(0, log.count("", rtcbase::LS_WARNING)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(0, log.count("", rtcbase::LS_ERROR)) << ::testing::PrintToString(log.lines());
}

TEST_F(AudioFromPeersTest, AnIndicationIsObeyedOnlyFromTheServerOrTheHost) {
  const std::string mic = imp(a.room)->getAudioDevice()->GetDefaultMicrophoneInternal().id;
  auto indication = [&](room_pdu::ResourceOpt opt, int op, const std::string& resource, int owner) {
    room_pdu::ResourceIndiction m;
    m.set_resource_id(resource);
    m.set_opt(opt);
    m.set_owner_id(owner);
    m.set_operator_id(op);
    return m.SerializeAsString();
  };
  struct Case {
    const char* name;
    Who src;
    Who op;  // the operator_id the body names
    bool truncated;
    bool otherResource;
    bool obeyed;
  };
  // carol is the room's host, dave is not.
  const Case cases[] = {
      {"an unknown node", kUnknown, kUnknown, false, false, false},
      {"a member who is not the host", kDave, kDave, false, false, false},
      {"the host naming another operator", kCarol, kDave, false, false, false},
      {"the host, truncated", kCarol, kCarol, true, false, false},
      {"the host, another microphone", kCarol, kCarol, false, true, false},
      {"the host", kCarol, kCarol, false, false, true},
      {"the server", kServer, kServer, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    std::string body = indication(room_pdu::pub, node(c.op), c.otherResource ? "alice_other" : mic, own);
    if (c.truncated) body.resize(body.size() - 2);
    inject(room_pdu::AUDIO_INDICTION, body, node(c.src));
    if (!c.obeyed) {
      EXPECT_EQ(0u, events.total());
      EXPECT_EQ(ds_ready, audio->getMicrophoneStatus());
      continue;
    }
    // Reported as if the application had opened it.
    EXPECT_EQ(0, events.waitCall(1, "onOpenMicrophoneResult").result);
    ASSERT_TRUE(waitUntil([&] { return events.count("onMicrophoneStatusNotify") == 1; }));
    EXPECT_EQ("2 alice", events.notices().back());
    // The same rule closes it.
    inject(room_pdu::AUDIO_INDICTION, indication(room_pdu::unpub, 77, mic, own), 77);
    EXPECT_EQ(ds_published, audio->getMicrophoneStatus());
    inject(room_pdu::AUDIO_INDICTION, indication(room_pdu::unpub, node(c.op), mic, own), node(c.src));
    EXPECT_EQ(0, events.waitCall(1, "onCloseMicrophoneResult").result);
    EXPECT_EQ(1, events.waitCall(2, "onMicrophoneStatusNotify").status);
    EXPECT_EQ(ds_ready, audio->getMicrophoneStatus());
  }
  // A pub for a published microphone, and the indications that do nothing.
  open();
  events.clear();
  for (room_pdu::ResourceOpt opt : {room_pdu::pub, room_pdu::unsub, room_pdu::mute, room_pdu::unmute,
                                     room_pdu::forbid, room_pdu::unforbid})
    inject(room_pdu::AUDIO_INDICTION, indication(opt, carol, mic, own), carol);
  EXPECT_EQ(0u, events.total());
  EXPECT_EQ(ds_published, audio->getMicrophoneStatus());
}

// The session ends a leaver's streams after the participant list has let
// the leaver go: their end is reported for a node no member holds any more.
// It is the leaver's: nothing more is told (the leave told the microphone
// gone), no presence is updated for an empty user, and no device id is made
// up for one.
TEST_F(AudioFromPeersTest, ALeaversLateStreamEndTellsNothingMoreAndKeepsItsOwner) {
  inject(room_pdu::ADD_SPEAKER_MSG, addSpeaker(carol, "mic0"), carol);
  ASSERT_EQ(1, micsOf("carol"));
  events.clear();
  zmttest::LogCapture leave;
  ASSERT_TRUE(h.server.removeScriptedMember("r1", carol, true));
  ASSERT_TRUE(waitUntil([&] { return !qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("carol"); }));
  ASSERT_TRUE(marker());
  const std::vector<std::string> toldByTheLeave = events.notices();
  EXPECT_EQ(std::vector<std::string>{"0 carol"}, toldByTheLeave);
  // The record went before the listener was told: asked on hearing, the
  // microphone is gone.
  EXPECT_EQ("", leave.outOfOrder({"rtcimp::AudioImp::CloseAllSubscriptionAudio: userId=carol",
                                  "rtcimp::AudioDeviceImp::RemoveUserMicrophones: userId = carol",
                                  "rtcimp::AudioImp::CallBack_onMicrophoneStatusNotify"}));
  EXPECT_EQ(ds_none, audio->getRemoteMicrophoneStatus("carol"));

  zmttest::LogCapture log;
  // As the session's thread reports it; then the end of a node nobody held.
  module()->onUnSubscriptionAudio(0, carol, "mic0");
  module()->onUnSubscriptionAudio(0, 77, "mic0");
  module()->onSubscriptionAudio(0, carol, "mic0");
  ASSERT_TRUE(marker());
  EXPECT_EQ(toldByTheLeave, events.notices()) << "the late ends told more";
  EXPECT_EQ(0, log.count("userId = ,")) << ::testing::PrintToString(log.lines());
  rtcimp::DeviceIdCompatibilityManager* ids = imp(a.room)->getDeviceIdCompatibilityManager();
  EXPECT_FALSE(ids->deviceOf("_mic0", nullptr)) << "an id made up for a device of nobody";
  EXPECT_EQ(0, log.count("", rtcbase::LS_WARNING)) << ::testing::PrintToString(log.lines());
}

// Many visitors come and go: what the module keeps of those who left stays
// bounded.
TEST_F(AudioFromPeersTest, WhatIsKeptOfLeaversStaysBounded) {
  const size_t visitors = 3 * rtcimp::AudioImp::kMaxLeavers;
  for (size_t i = 0; i < visitors; ++i) {
    const std::string id = "visitor" + std::to_string(i);
    const int node = addMember(id);
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser(id); }));
    inject(room_pdu::ADD_SPEAKER_MSG, addSpeaker(node, "mic0"), node);
    ASSERT_TRUE(h.server.removeScriptedMember("r1", node, true));
    ASSERT_TRUE(waitUntil([&] { return !qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser(id); }));
  }
  ASSERT_TRUE(marker());
  EXPECT_LE(module()->leaversForTest(), rtcimp::AudioImp::kMaxLeavers);
}

class NoMicrophoneTest : public AudioModuleTest {
 protected:
  NoMicrophoneTest() : AudioModuleTest("speaker:Out") {}
};

TEST_F(NoMicrophoneTest, WithoutAMicrophoneThereIsNothingToOpen) {
  ASSERT_EQ(0, h.join(a));
  EXPECT_EQ(1011, audio->openMicrophone());
  EXPECT_EQ(1011, audio->closeMicrophone());
  EXPECT_EQ(1011, audio->muteMicrophone());
  EXPECT_TRUE(audio->ismuteMicrophone());  // no microphone counts as muted
  EXPECT_EQ(ds_none, audio->getMicrophoneStatus());
  EXPECT_TRUE(h.server.packetsOfType(h.connOf(a), room_pdu::ADD_SPEAKER_MSG).empty());
  EXPECT_FALSE(selfStatus().hasMicrophone());
  ASSERT_TRUE(marker());
  EXPECT_EQ(0u, events.total());
}

}  // namespace
}  // namespace audio_module_test
