// Video lost between the publisher and the subscriber, through the
// in-process room server (its script drops a publisher's media): the
// subscriber shows no picture decoded on top of the missing one, asks for a
// key frame and goes on from it; the losses count in its statistics.
#include <gtest/gtest.h>

#include "roommediatest.h"
#include "transport/tcpmediatransport.h"

namespace {

using nettest::named;
using nettest::NumberRender;
using rtcimp::MediaId;
using zmttest::Participant;

class LossRecoveryTest : public nettest::RoomMediaTest {
 protected:
  zmtserver::MediaRelay::Counters countersOf(int node) const {
    return server.mediaCounters(server.mediaConnectionOf("room1", node));
  }
};

TEST_F(LossRecoveryTest, APictureAfterALostOneWaitsForTheKeyFrameItAsksFor) {
  NumberRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId camA(a.node, "cam0", 2), camB(b.node, "cam1", 2);
  publishCamera(a, camA);
  publishCamera(b, camB);  // B sends as much as it receives
  subscribe(b, camA);
  ASSERT_EQ(0, b.stream->attachRender(camA, &render));
  ASSERT_TRUE(runUntil([&] { return render.count() >= 10; }));
  const uint64_t keyRequests = countersOf(a.node).keyRequestsSent;
  const size_t before = render.count();

  server.scriptMediaDrops(a.node, 1);
  ASSERT_TRUE(runUntil([&] { return countersOf(a.node).scriptedDropped == 1; }));
  ASSERT_TRUE(runUntil([&] { return render.count() >= before + 10; })) << "pictures go on after the loss";
  EXPECT_GT(countersOf(a.node).keyRequestsSent, keyRequests) << "the subscriber asked for a key frame";
  // The numbers go up one by one but for the lost picture and those that
  // would have been decoded on top of it (at least the next one).
  const std::vector<int> numbers = render.numbers();
  int jumps = 0;
  for (size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_GT(numbers[i], numbers[i - 1]) << "at " << i;
    if (numbers[i] == numbers[i - 1] + 1) continue;
    ++jumps;
    EXPECT_GE(numbers[i] - numbers[i - 1], 3) << "picture " << numbers[i - 1] + 2 << " was decoded on a missing one";
  }
  EXPECT_EQ(1, jumps);

  // The losses count against what was to arrive, not against what B sent.
  server.scriptMediaDrops(a.node, 5);
  ASSERT_TRUE(runUntil([&] { return countersOf(a.node).scriptedDropped == 6; }));
  ASSERT_TRUE(runUntil([&] { return b.stream->getMediaStats("cam0").packetsLost >= 6; }));
  const qorin::zmt::RoomStats room = b.stream->getRoomStats();
  ASSERT_GE(room.packetsLost, 6);
  ASSERT_GT(room.packetsSent, room.packetsReceived / 2);
  EXPECT_EQ(static_cast<uint32_t>(room.packetsLost * 100 / (room.packetsReceived + room.packetsLost)), room.lossRate);
  b.stream->detachRender(&render);
}

// A member sends audio packets no Opus packet could be: the subscriber keeps
// none of them (its jitter buffer holds 50 per stream) and counts them lost.
TEST_F(LossRecoveryTest, OversizedAudioPacketsAreDroppedAndCountedLost) {
  Participant b(port, "ub");
  ASSERT_TRUE(b.ok()) << b.failure();
  const int node = server.addScriptedMember("room1", zmtserver::RoomServer::Member());
  rtcimp::TcpMediaTransport sender;
  zmttest::Recorder<int> states;
  rtcimp::MediaTransportParams params;
  params.nodeId = node;
  params.roomToken = server.roomToken("room1", node);
  params.signalInfo = "roomId=room1,state=2,server=127.0.0.1:" + std::to_string(port);
  sender.connect(params, [&](int state) { states.add(state); });
  ASSERT_EQ(rtcimp::stream_connected, states.waitNth(1));
  zmttest::Recorder<int> published;
  sender.publish(1, 1, 0, "mic9", [&](int result, uint32_t) { published.add(result); });
  ASSERT_EQ(0, published.waitNth(1, nullptr));
  room_pdu::PubRoomResourceMsg pub;
  pub.mutable_info()->set_resource_id("mic9");
  pub.mutable_info()->set_owner_id(node);
  pub.mutable_info()->mutable_stream()->set_type(room_pdu::audio);
  room_pdu::Packet packet;
  packet.set_type(room_pdu::PUB_ROOM_RESOURCE_MSG);
  packet.set_src(node);
  packet.set_dst(0);
  packet.set_body(pub.SerializePartialAsString());
  ASSERT_EQ(1, server.sendToRoom("room1", packet));
  const MediaId mic(node, "mic9", 1);
  subscribe(b, mic);

  // Larger than any Opus packet, yet within what the room server passes on
  // (it drops bigger audio itself), so the receiving session must drop it.
  const std::vector<uint8_t> big(3000, 0x55);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(sender.sendMedia(1, true, i, 1000 + i, big.data(), big.size()));
  ASSERT_TRUE(zmttest::waitUntil([&] { return countersOf(b.node).mediaOut >= 10; }));
  ASSERT_TRUE(zmttest::waitUntil([&] { return b.stream->getMediaStats("mic9").packetsLost >= 10; }));
  EXPECT_EQ(0, b.stream->getMediaStats("mic9").packetsReceived);
  sender.disconnect();
}

}  // namespace
