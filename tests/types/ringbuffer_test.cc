/*
 * Checks RingBuffer, a byte queue of fixed capacity, first with small cases that can be traced by
 * hand and then against a std::deque used as the reference. A write stores only what fits and a
 * read returns only what is held; both answer with the count moved, and the tests compare that
 * count with the fill level and the two positions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "zmtcommon/ringbuffer.h"

using rtcimp::RingBuffer;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(RingBuffer, WrapsAroundAsDescribed) {
  RingBuffer rb(8);
  const auto first = bytes({1, 2, 3, 4, 5, 6});
  const auto second = bytes({7, 8, 9, 10, 11, 12});
  EXPECT_EQ(rb.write(first.data(), 6), 6u);
  EXPECT_EQ(rb.size(), 6u);
  EXPECT_EQ(rb.writePos(), 6u);
  uint8_t out[8] = {0};
  EXPECT_EQ(rb.read(out, 4), 4u);
  EXPECT_EQ(rb.readPos(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), bytes({1, 2, 3, 4}));
  // Two bytes are still held, so exactly 6 fit: two go to offsets 6 and 7, four to offsets 0 to 3.
  // The write position becomes (6 + 6) % 8 = 4, equal to the read position although the buffer is
  // full. Equal positions also occur when it is empty, so only the size tells the two apart.
  EXPECT_EQ(rb.write(second.data(), 6), 6u);
  EXPECT_EQ(rb.writePos(), 4u);
  EXPECT_EQ(rb.size(), 8u);
  EXPECT_EQ(rb.freeSpace(), 0u);
  EXPECT_EQ(rb.write(first.data(), 1), 0u);
  EXPECT_EQ(rb.read(out, 8), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), bytes({5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(rb.readPos(), 4u);
  EXPECT_EQ(rb.size(), 0u);
}

TEST(RingBuffer, PositionsReturnToZeroAtTheEnd) {
  RingBuffer rb(5);
  uint8_t in[5] = {1, 2, 3, 4, 5}, out[5];
  EXPECT_EQ(rb.write(in, 5), 5u);
  // A write that ends exactly at the capacity leaves the position at 0, not 5; positions stay
  // below the capacity.
  EXPECT_EQ(rb.writePos(), 0u);
  EXPECT_EQ(rb.read(out, 5), 5u);
  EXPECT_EQ(rb.readPos(), 0u);
}

TEST(RingBuffer, ZeroLengthsChangeNothing) {
  RingBuffer rb(4);
  uint8_t buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(rb.read(buf, 0), 0u);
  EXPECT_EQ(rb.read(buf, 4), 0u);  // empty: destination untouched
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(rb.write(buf, 0), 0u);
  EXPECT_EQ(rb.write(buf, 4), 4u);
  EXPECT_EQ(rb.write(buf, 0), 0u);
  EXPECT_EQ(rb.size(), 4u);
  EXPECT_EQ(rb.read(buf, 0), 0u);
  EXPECT_EQ(rb.size(), 4u);
}

TEST(RingBuffer, CapacityZeroAcceptsAndYieldsNothing) {
  // With capacity 0, a position taken modulo the capacity would divide by zero, so this case needs
  // its own check.
  RingBuffer rb(0);
  uint8_t b[3] = {1, 2, 3};
  EXPECT_EQ(rb.freeSpace(), 0u);
  EXPECT_EQ(rb.write(b, 3), 0u);
  EXPECT_EQ(rb.read(b, 3), 0u);
  EXPECT_EQ(rb.size(), 0u);
  EXPECT_EQ(rb.readPos(), 0u);
  EXPECT_EQ(rb.writePos(), 0u);
}

TEST(RingBuffer, NullPointersMoveNothing) {
  RingBuffer rb(4);
  EXPECT_EQ(rb.write(nullptr, 3), 0u);
  EXPECT_EQ(rb.size(), 0u);
  uint8_t b[2] = {1, 2};
  rb.write(b, 2);
  // A read without a destination must not consume anything: both bytes are still there afterwards.
  EXPECT_EQ(rb.read(nullptr, 2), 0u);
  EXPECT_EQ(rb.size(), 2u);
}

TEST(RingBuffer, MatchesADequeModelUnderRandomTraffic) {
  // The fixed seed gives the same generator output on each run, so a failing step can be
  // reproduced with the same standard library.
  std::mt19937 rng(20240611);
  for (uint32_t capacity : {1u, 2u, 7u, 64u, 1000u}) {
    RingBuffer rb(capacity);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    // Lengths run to twice the capacity plus one, so that requests too large for the buffer occur
    // as well as zero lengths.
    std::uniform_int_distribution<uint32_t> len(0, capacity * 2 + 1);
    for (int step = 0; step < 4000; ++step) {
      const uint32_t n = len(rng);
      if (rng() & 1) {
        std::vector<uint8_t> in(n);
        for (auto& b : in) b = next++;
        const uint32_t expected = std::min<uint32_t>(n, capacity - static_cast<uint32_t>(model.size()));
        ASSERT_EQ(rb.write(in.data(), n), expected) << capacity;
        model.insert(model.end(), in.begin(), in.begin() + expected);
        // next has moved on by n, but only expected bytes were stored. With n = 5 and expected = 3
        // it goes from 0 to 5 and back to 3, so the stored sequence has no gaps.
        next = static_cast<uint8_t>(next - (n - expected));  // the cut bytes were not stored
      } else {
        // The extra byte means that out[expected] exists even when the read fills all n bytes.
        std::vector<uint8_t> out(n + 1, 0xEE);
        const uint32_t expected = std::min<uint32_t>(n, static_cast<uint32_t>(model.size()));
        ASSERT_EQ(rb.read(out.data(), n), expected) << capacity;
        for (uint32_t i = 0; i < expected; ++i) {
          ASSERT_EQ(out[i], model.front()) << capacity << " step " << step;
          model.pop_front();
        }
        ASSERT_EQ(out[expected], 0xEE);  // nothing written past the count
      }
      ASSERT_EQ(rb.size(), model.size());
      ASSERT_EQ(rb.freeSpace(), capacity - model.size());
      ASSERT_LT(rb.readPos(), capacity);
      ASSERT_LT(rb.writePos(), capacity);
      // The invariant that ties both positions to the size; it also holds when the buffer is full
      // or empty, where the positions are equal.
      ASSERT_EQ(rb.writePos(), (rb.readPos() + rb.size()) % capacity);
    }
  }
}

}  // namespace
