// Video lost between the publisher and the subscriber, through the
// in-process room server (its script drops a publisher's media): the
// subscriber shows no picture decoded on top of the missing one, asks for a
// key frame and goes on from it; the losses count in its statistics.
#include <gtest/gtest.h>

#include "roommediatest.h"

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
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId camA(a.node, "cam0", 2), camB(b.node, "cam1", 2);
  publishCamera(a, camA);
  publishCamera(b, camB);  // B sends as much as it receives
  NumberRender render;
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
  ASSERT_EQ(6, room.packetsLost);
  ASSERT_GT(room.packetsSent, room.packetsReceived / 2);
  EXPECT_EQ(static_cast<uint32_t>(room.packetsLost * 100 / (room.packetsReceived + room.packetsLost)), room.lossRate);
  b.stream->detachRender(&render);
}

}  // namespace
