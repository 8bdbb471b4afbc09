// Microphones plugged in and out of a client in a room: alice in this
// process starts without microphones; bob, in a child process with devices of
// his own, watches what the room tells him.
#include <gtest/gtest.h>

#include "audiotest.h"
#include "imusermanager.h"
#include "zmtbase/devicehooks.h"
#include "zmtbase/devicemanager.h"

namespace {

using audiotest::AudioListener;
using audiotest::Peer;
using qorin::zmt::IMAudio;
using rtcimp::VirtualDeviceHooks;
using zmttest::RoomHarness;
using zmttest::waitUntil;

RoomHarness::Options realTime() {
  RoomHarness::Options o;
  o.manualClock = false;
  return o;
}

class PlugTest : public ::testing::Test {
 protected:
  PlugTest() : env_("speaker:Out"), h(realTime()) {}

  void SetUp() override {
    // A failed deployment has reported itself: the test stops here.
    ASSERT_NE(nullptr, a.room);
    audio = IMAudio::getAudio(a.room);
    ASSERT_NE(nullptr, audio);
    audio->setListener(&events);
    audio->getAudioDevice()->setListener(&events);
    ASSERT_EQ(0, h.join(a));
    ASSERT_TRUE(bob.start(h, "r1", "bob", "mic:Bob:tone=660;speaker:Out"));
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("bob"); }));
    conn = h.connOf(a);
  }
  size_t sent(int type) { return h.server.packetsOfType(conn, type).size(); }
  // Alice's notices about her own microphone.
  std::vector<std::string> notices() {
    std::vector<std::string> own;
    for (const std::string& n : events.notices())
      if (n.size() > 6 && n.substr(n.size() - 6) == " alice") own.push_back(n);
    return own;
  }
  // Plugs a microphone and waits for its report; its room-wide id.
  std::string plug(const std::string& entry) {
    const size_t before = events.count("onMicrophonePlugin");
    const std::string id = "alice_" + VirtualDeviceHooks::plug(entry);
    EXPECT_EQ(id, events.waitCall(before + 1, "onMicrophonePlugin").id);
    return id;
  }
  void unplug(const std::string& id) {
    const size_t before = events.count("onMicrophonePlugout");
    ASSERT_TRUE(VirtualDeviceHooks::unplug(id));
    EXPECT_EQ(id, events.waitCall(before + 1, "onMicrophonePlugout").id);
  }
  // Opens the microphone and waits for its published notice.
  void open() {
    const size_t before = events.count("onOpenMicrophoneResult");
    ASSERT_EQ(0, audio->openMicrophone());
    ASSERT_EQ(0, events.waitCall(before + 1, "onOpenMicrophoneResult").result);
    ASSERT_TRUE(waitUntil([&] { return !notices().empty() && notices().back() == "2 alice"; }));
  }
  // The last microphone goes while in the room (opened, or muted too).
  void withdrawWhile(bool muted, const std::string& id) {
    const size_t from = bob.mark();
    const size_t removes = sent(room_pdu::REMOVE_SPEAKER_MSG);
    events.clear();
    unplug(id);
    EXPECT_EQ(0, events.waitCall(1, "onCloseMicrophoneResult").result);
    ASSERT_TRUE(waitUntil([&] { return notices().size() == 1; })) << ::testing::PrintToString(notices());
    EXPECT_EQ("1 alice", notices().back());
    ASSERT_TRUE(h.server.waitForPacket(conn, room_pdu::REMOVE_SPEAKER_MSG, static_cast<int>(removes) + 1));
    // The microphone resource the room was told of goes, whichever device
    // was the last one.
    room_pdu::AddSpeakerMsg added;
    ASSERT_TRUE(added.ParseFromString(h.server.packetsOfType(conn, room_pdu::ADD_SPEAKER_MSG).back().body()));
    room_pdu::RemoveSpeakerMsg msg;
    ASSERT_TRUE(msg.ParseFromString(h.server.packetsOfType(conn, room_pdu::REMOVE_SPEAKER_MSG).back().body()));
    EXPECT_EQ(added.speaker().id(), msg.resource_id());
    // Bob: no microphone, neither bit.
    EXPECT_GE(bob.waitFor("mic-status 0 alice", from), 0) << (muted ? "muted" : "published");
    EXPECT_GE(bob.waitFor("user-status alice 00000000", from), 0);
    EXPECT_EQ(qorin::zmt::ds_none, audio->getMicrophoneStatus());
    EXPECT_TRUE(waitUntil([&] {
      const auto status = qorin::zmt::IMUserManager::getUserManager(a.room)->getSelfUser().status;
      return !status.hasMicrophone() && !status.isMicrophoneOn();
    }));
  }

  mediatest::DeviceEnv env_;
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  IMAudio* audio = nullptr;
  AudioListener events;
  Peer bob;
  int conn = 0;
};

TEST_F(PlugTest, TheFirstMicrophoneIsAnnouncedAndTheLastWithdrawn) {
  EXPECT_EQ(0u, sent(room_pdu::ADD_SPEAKER_MSG));
  EXPECT_EQ(1011, audio->openMicrophone());

  size_t from = bob.mark();
  const std::string first = plug("mic:First:tone=440");
  ASSERT_TRUE(waitUntil([&] { return notices().size() == 1; }));
  EXPECT_EQ("1 alice", notices().back());
  ASSERT_TRUE(h.server.waitForPacket(conn, room_pdu::ADD_SPEAKER_MSG));
  EXPECT_GE(bob.waitFor("mic-status 1 alice", from), 0);
  EXPECT_GE(bob.waitFor("user-status alice 80000000", from), 0);

  // A second one is listed, not announced.
  const std::string second = plug("mic:Second:tone=550");
  ASSERT_EQ(0, a.room->sendPublicData("x", 1));
  ASSERT_TRUE(h.server.waitForPacket(conn, room_pdu::PUBLIC_DATA));
  EXPECT_EQ(1u, sent(room_pdu::ADD_SPEAKER_MSG));
  EXPECT_EQ(first, audio->getAudioDevice()->getRecordingMicrophone().id);

  // Unplugging the microphone in use chooses the one that remains.
  unplug(first);
  EXPECT_EQ(second, audio->getAudioDevice()->getRecordingMicrophone().id);
  EXPECT_EQ(0u, sent(room_pdu::REMOVE_SPEAKER_MSG));

  // Opened, the last one goes: closed and withdrawn.
  open();
  withdrawWhile(false, second);

  // Again, muted this time.
  from = bob.mark();
  const std::string third = plug("mic:Third:tone=660");
  EXPECT_GE(bob.waitFor("mic-status 1 alice", from), 0);
  open();
  ASSERT_EQ(0, audio->muteMicrophone());
  ASSERT_TRUE(waitUntil([&] { return notices().back() == "3 alice"; })) << "the mute was not told";
  withdrawWhile(true, third);
  EXPECT_EQ(2u, sent(room_pdu::ADD_SPEAKER_MSG));
  EXPECT_EQ(2u, sent(room_pdu::REMOVE_SPEAKER_MSG));
}

}  // namespace
