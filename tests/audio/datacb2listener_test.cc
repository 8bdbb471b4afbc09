// The PCM adapter between a session tap and the application's render: the
// format it announces, frames of 1024 samples on a steady clock, and packets
// passed through as they came when unbuffered.
#include <gtest/gtest.h>

#include <vector>

#include "audio/datacb2listener.h"
#include "audiotest.h"
#include "mainloop.h"
#include "zmtbase/rttime.h"

namespace {

using audiotest::PcmRender;
using rtcimp::DataCb2Listener;

// A packet of n bytes whose samples count on from `first`.
std::vector<int16_t> Packet(unsigned bytes, int16_t first) {
  std::vector<int16_t> p(bytes / 2);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<int16_t>(first + i);
  return p;
}

class AdapterTest : public ::testing::Test {
 protected:
  // Feeds packets of `bytes` bytes, each stamped `stepNs` after the last.
  // The session's stamps start at the base clock's now (manual: it stands still).
  void feed(DataCb2Listener& adapter, int packets, unsigned bytes, int64_t stepNs, int64_t startNs = -1) {
    if (startNs < 0) startNs = CRtTimeValue::TimeNanos();
    for (int i = 0; i < packets; ++i) {
      const auto p = Packet(bytes, static_cast<int16_t>(next_));
      next_ += static_cast<int>(p.size());
      adapter.onAudioData(77, startNs + i * stepNs, p.data(), bytes);
    }
  }
  zmttest::ManualClockScope clock_;
  int next_ = 0;
  PcmRender render;
};

TEST_F(AdapterTest, BufferedFramesAreWholeStepsOfTheCreatedRate) {
  DataCb2Listener adapter(&render, true, 44100);
  EXPECT_EQ((1000000000LL / 44100) * 1024, adapter.frameDurationNs());
  // 10 ms packets at 44100 Hz: 1764 bytes, the first frame on the second.
  feed(adapter, 1, 1764, 10000000);
  EXPECT_TRUE(render.blocks().empty());
  ASSERT_EQ(1u, render.params().size());
  EXPECT_EQ((std::pair<int, int>(44100, 1)), render.params()[0]);
  feed(adapter, 9, 1764, 10000000, CRtTimeValue::TimeNanos() + 10000000);
  const auto blocks = render.blocks();
  // One frame per packet while more than one is stored: after packets 2 to 7
  // (60 bytes left), none after the 8th (1824), then after the 9th and 10th.
  ASSERT_EQ(8u, blocks.size());
  const int64_t first = CRtTimeValue::TimeNanos() + adapter.frameDurationNs();
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(2048u, blocks[i].length);
    EXPECT_EQ(first + static_cast<int64_t>(i) * adapter.frameDurationNs(), blocks[i].timestampNs) << i;
  }
  // The samples come out in order, none lost or repeated.
  const auto samples = render.samples();
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(static_cast<int16_t>(i), samples[i]) << i;
  EXPECT_EQ(1u, render.params().size());
}

TEST_F(AdapterTest, ExactlyOneStoredFrameWaitsForTheNextPacket) {
  DataCb2Listener adapter(&render, true, 48000);
  feed(adapter, 2, 1024, 0);  // 2048 bytes stored: not more than one frame
  EXPECT_TRUE(render.blocks().empty());
  feed(adapter, 1, 2, 0);
  EXPECT_EQ(1u, render.blocks().size());
}

TEST_F(AdapterTest, APacketLargerThanTheFreeSpaceIsDroppedWhole) {
  DataCb2Listener adapter(&render, true, 48000);
  feed(adapter, 1, 4000, 0);  // 4000 of 4096 stored, one frame taken: 1952 left
  ASSERT_EQ(1u, render.blocks().size());
  feed(adapter, 1, 2146, 0);  // 1952 + 2146 > 4096: dropped
  EXPECT_EQ(1u, render.blocks().size());
  feed(adapter, 1, 2144, 0);  // fits exactly
  EXPECT_EQ(2u, render.blocks().size());
  // The dropped packet's samples are nowhere: the second frame follows on from the first packet's.
  const auto s = render.samples();
  ASSERT_EQ(2048u, s.size());
  EXPECT_EQ(1999, s[1999]);
  EXPECT_EQ(2000 + 1073, s[2000]);
}

TEST_F(AdapterTest, TheFrameClockJumpsOnlyBeyond200ms) {
  struct Case {
    const char* name;
    int64_t offsetNs;  // of the session's stamp from the frame clock
    bool reset;
  };
  const Case cases[] = {
      {"exactly 200 ms ahead", 200000000, false},
      {"exactly 200 ms behind", -200000000, false},
      {"1 ns beyond, ahead", 200000001, true},
      {"1 ns beyond, behind", -200000001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcmRender r;
    DataCb2Listener adapter(&r, true, 48000);
    const int64_t now = CRtTimeValue::TimeNanos();
    // The first packet starts the frame clock at now; the next frame would be
    // stamped now + one frame. The session's stamp is set off from that.
    const auto p = Packet(2048, 0);
    adapter.onAudioData(0, 0, p.data(), 2048);
    const int64_t stamp = now + c.offsetNs;
    adapter.onAudioData(0, stamp, p.data(), 2);
    ASSERT_EQ(1u, r.blocks().size());
    EXPECT_EQ(c.reset ? stamp : now + adapter.frameDurationNs(), r.blocks()[0].timestampNs);
  }
}

TEST_F(AdapterTest, UnbufferedPacketsGoOnAsTheyCame) {
  DataCb2Listener adapter(&render, false, 16000);
  const int64_t start = 5000000000;  // far from the base clock: passed on all the same
  feed(adapter, 3, 640, 20000000, start);
  const auto blocks = render.blocks();
  ASSERT_EQ(3u, blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(640u, blocks[i].length);
    EXPECT_EQ(start + static_cast<int64_t>(i) * 20000000, blocks[i].timestampNs);
  }
  EXPECT_EQ((std::vector<std::pair<int, int>>{{16000, 1}}), render.params());
}

}  // namespace
