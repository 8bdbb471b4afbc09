// Size limits, thinning, key-frame waiting and congestion reports of the send queue.
#include <gtest/gtest.h>

#include <vector>

#include "livecast/rtmpqueue.h"
#include "logcapture.h"
#include "recorder.h"

using rtcimp::RtmpPacket;
using rtcimp::RtmpQueue;

namespace {

// Keeps just the first argument of a report, in arrival order; the tests expect 1.0 when the
// bitrate may rise and -1.0 when it should fall.
struct Reports : rtcimp::IBitrateListener {
  zmttest::Recorder<float> changes;
  void onBitrateChanged(float change, float, int) override { changes.add(change); }
};

const uint8_t kData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The result is 1 when this push thinned or emptied the queue and 0 otherwise, so a refused packet
// also gives 0.
int pushAudio(RtmpQueue& q, int ts = 0) { return q.Push(rtcimp::kRtmpAacAdts, sizeof(kData), ts, kData, false); }
int pushVideo(RtmpQueue& q, bool key, int ts = 0) { return q.Push(rtcimp::kRtmpH264Frame, sizeof(kData), ts, kData, key); }

// Popped packets belong to the caller, so whatever this returns has to go through freeAll.
std::vector<RtmpPacket*> drain(RtmpQueue& q) {
  std::vector<RtmpPacket*> out;
  while (RtmpPacket* p = q.Pop()) out.push_back(p);
  return out;
}

void freeAll(std::vector<RtmpPacket*>& packets) {
  for (RtmpPacket* p : packets) RtmpQueue::FreePacket(p);
  packets.clear();
}

TEST(RtmpQueue, PopsInOrderWithCopiedData) {
  RtmpQueue q;
  EXPECT_EQ(nullptr, q.Pop());
  uint8_t data[3] = {9, 8, 7};
  EXPECT_EQ(0, q.Push(rtcimp::kRtmpAvcSeqHeader, 3, 40, data, true));
  data[0] = 0;  // the queue holds its own copy
  EXPECT_EQ(0, pushAudio(q, 41));
  EXPECT_EQ(2u, q.size());
  RtmpPacket* a = q.Pop();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(rtcimp::kRtmpAvcSeqHeader, a->type);
  EXPECT_EQ(3u, a->size);
  EXPECT_EQ(40, a->timestamp);
  EXPECT_TRUE(a->isKey);
  EXPECT_EQ(9, a->data[0]);
  RtmpPacket* b = q.Pop();
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(41, b->timestamp);
  EXPECT_EQ(nullptr, q.Pop());
  // Four calls to Pop, but the two that found the queue empty are not counted.
  EXPECT_EQ(2u, q.popCount());
  RtmpQueue::FreePacket(a);
  RtmpQueue::FreePacket(b);
}

// The size check falls on every 325th push and looks at what is queued before that push is added:
// 324 at the first check, 649 at the second.
TEST(RtmpQueue, ThinsAtSixHundredFiftiethPushKeepingNewestKeyOn) {
  RtmpQueue q;
  zmttest::LogCapture log;
  // 649 packets: video with a key frame at push 400, audio every third push.
  int keyAt = 400;
  for (int i = 1; i <= 649; ++i) {
    // The older key frame at 10 is there to show that thinning restarts the video from the newest
    // one, 400.
    int r = (i % 3 == 0) ? pushAudio(q, i) : pushVideo(q, i == keyAt || i == 10, i);
    EXPECT_EQ(0, r) << i;  // the 325th push finds 324 packets: nothing happens
  }
  EXPECT_EQ(649u, q.size());
  EXPECT_EQ(1, pushAudio(q, 650));
  EXPECT_TRUE(log.contains("DropFrames, _sendDataQueue:649"));
  EXPECT_FALSE(q.waitKeyFrame());

  auto packets = drain(q);
  int audio = 0, video = 0;
  int firstVideoTs = -1;
  int lastTs = 0;
  for (RtmpPacket* p : packets) {
    EXPECT_GE(p->timestamp, lastTs);  // order kept
    lastTs = p->timestamp;
    if (p->type == rtcimp::kRtmpAacAdts) {
      ++audio;
    } else {
      ++video;
      if (firstVideoTs < 0) firstVideoTs = p->timestamp;
    }
  }
  // 216 multiples of three up to 649, plus push 650 itself.
  EXPECT_EQ(217, audio);  // every audio packet of the 650 stays
  EXPECT_EQ(keyAt, firstVideoTs);
  EXPECT_EQ(static_cast<int>(packets.size()) - 217, video);
  freeAll(packets);
}

// Odd pushes are video without a key frame, so push 650 drops all 325 of them and leaves the 324
// audio packets. Its own packet goes in after the drop, although it is no key frame.
TEST(RtmpQueue, ThinningWithoutKeyDropsAllVideoAndWaitsForKey) {
  RtmpQueue q;
  for (int i = 1; i <= 649; ++i) (i % 2) ? pushVideo(q, false, i) : pushAudio(q, i);
  EXPECT_EQ(1, pushVideo(q, false, 650));
  EXPECT_TRUE(q.waitKeyFrame());
  size_t afterDrop = q.size();
  // The return value is 0 here too, so only the unchanged size shows the refusal.
  EXPECT_EQ(0, pushVideo(q, false, 651));  // refused
  EXPECT_EQ(afterDrop, q.size());
  EXPECT_EQ(0, pushAudio(q, 652));  // audio still goes in
  EXPECT_EQ(afterDrop + 1, q.size());
  // The key frame ends the wait, which is why the plain frame at 654 is accepted again.
  EXPECT_EQ(0, pushVideo(q, true, 653));
  EXPECT_FALSE(q.waitKeyFrame());
  EXPECT_EQ(0, pushVideo(q, false, 654));
  auto packets = drain(q);
  int video = 0;
  for (RtmpPacket* p : packets)
    if (p->type == rtcimp::kRtmpH264Frame) {
      ++video;
      EXPECT_GE(p->timestamp, 650);
    }
  EXPECT_EQ(3, video);  // 650 (pushed after the drop), 653 and 654
  freeAll(packets);
}

TEST(RtmpQueue, QueueStillFullAtCheckIsEmptied) {
  RtmpQueue q;
  zmttest::LogCapture log;
  int ones = 0;
  for (int i = 1; i <= 974; ++i) ones += pushAudio(q, i);  // audio is never thinned
  EXPECT_EQ(1, ones);  // the thinning at 650
  EXPECT_EQ(974u, q.size());
  // The check 325 pushes after the thinning finds the queue no shorter, empties it and then adds
  // this packet.
  EXPECT_EQ(1, pushAudio(q, 975));
  EXPECT_TRUE(log.contains("CleanQueue, _sendDataQueue:974"));
  EXPECT_EQ(1u, q.size());  // only the packet of this push
  EXPECT_TRUE(q.waitKeyFrame());
  // Emptying took away the frames that later video depends on, so a non-key frame is refused and
  // the size stays 1.
  EXPECT_EQ(0, pushVideo(q, false));
  EXPECT_EQ(1u, q.size());
}

TEST(RtmpQueue, CalmQueueRaisesBitrateEveryThirdCheck) {
  RtmpQueue q;
  Reports r;
  q.SetBitrateListener(&r);
  // The first period ends with its last push still queued; from the second on,
  // every period pops what it pushes.
  for (int i = 1; i <= 7 * 195; ++i) {
    pushAudio(q, i);
    // Periods are 195 pushes long. The first does not count as calm, so periods 2 to 4 give the
    // first raise at push 780 and periods 5 to 7 the second at push 1365.
    if (i == 4 * 195 - 1) {
      EXPECT_EQ(0u, r.changes.size());
    }
    if (i == 4 * 195 || i == 7 * 195 - 1) {
      EXPECT_EQ(1u, r.changes.size()) << i;
    }
    RtmpQueue::FreePacket(q.Pop());
  }
  EXPECT_EQ((std::vector<float>{1.0f, 1.0f}), r.changes.all());
}

TEST(RtmpQueue, BacklogLowersBitrate) {
  RtmpQueue q;
  Reports r;
  q.SetBitrateListener(&r);
  // More than 10 % of a period's pushes not popped.
  for (int i = 1; i <= 195; ++i) {
    pushAudio(q, i);
    // By push 195 only 97 packets have been popped, leaving 98 of 195 waiting, about half.
    if (i % 2 == 0) RtmpQueue::FreePacket(q.Pop());
  }
  EXPECT_EQ((std::vector<float>{-1.0f}), r.changes.all());
}

TEST(RtmpQueue, LongQueueLowersBitrateEvenWithSmallRatio) {
  RtmpQueue q;
  Reports r;
  for (int i = 1; i <= 195; ++i) {
    pushAudio(q, i);
    if (i > 40) RtmpQueue::FreePacket(q.Pop());
  }
  // Attached only now because the first period ends with 41 of 195 packets waiting, about 21 %,
  // which would add a report of its own.
  q.SetBitrateListener(&r);
  // Next period: 195 pushes, 190 pops (ratio 5/195 < 0.1) while about 45 wait.
  for (int i = 196; i <= 390; ++i) {
    pushAudio(q, i);
    if (i <= 385) RtmpQueue::FreePacket(q.Pop());
  }
  EXPECT_GT(q.size(), 30u);
  EXPECT_EQ((std::vector<float>{-1.0f}), r.changes.all());
}

TEST(RtmpQueue, LongQueueThatKeepsUpOnlyResetsCalmCount) {
  RtmpQueue q;
  Reports r;
  q.SetBitrateListener(&r);
  for (int i = 1; i <= 10; ++i) pushAudio(q, i);
  for (int i = 11; i <= 195 * 6; ++i) {
    // Popping before pushing holds the queue at ten packets: too few to lower the bitrate, too
    // many for a calm period, so six periods pass without a report.
    if (q.size() > 0) RtmpQueue::FreePacket(q.Pop());
    pushAudio(q, i);
  }
  EXPECT_EQ(0u, r.changes.size());
}

TEST(RtmpQueue, CleanQueueKeepsCountersAndWaiting) {
  RtmpQueue q;
  for (int i = 0; i < 5; ++i) pushAudio(q);
  q.CleanQueue();
  EXPECT_EQ(0u, q.size());
  // The counter covers every push made, so discarding packets does not lower it.
  EXPECT_EQ(5u, q.pushCount());
  EXPECT_EQ(nullptr, q.Pop());
}

}  // namespace
