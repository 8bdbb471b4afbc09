// FLV tag bodies, ADTS parsing and URL redaction of the RTMP pusher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "livecast/rtmppusher.h"

namespace flv = rtcimp::flv;
using Bytes = std::vector<uint8_t>;

namespace {

TEST(FlvBody, AvcSequenceHeaderLayout) {
  const Bytes sps = {0x67, 0x4D, 0x40, 0x1F, 0xAA};
  const Bytes pps = {0x68, 0xEE, 0x3C};
  // The profile, compatibility and level bytes of the record (0x4D, 0x40, 0x1F) are bytes 1 to 3
  // of the SPS, so the builder needs an SPS that reaches at least that far.
  Bytes body = flv::AvcSequenceHeader(sps.data(), sps.size(), pps.data(), pps.size());
  const Bytes expected = {0x17, 0x00, 0x00, 0x00, 0x00,           // key frame AVC, sequence header, cts 0
                          0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1,     // version, profile, compat, level, 4-byte lengths, 1 SPS
                          0x00, 0x05, 0x67, 0x4D, 0x40, 0x1F, 0xAA,
                          0x01, 0x00, 0x03, 0x68, 0xEE, 0x3C};
  EXPECT_EQ(expected, body);
  // The fixed 16 bytes are 5 of tag header, 6 from version to SPS count, 2 of SPS length, 1 of PPS
  // count and 2 of PPS length. Here that gives 16 + 5 + 3 = 24.
  EXPECT_EQ(16 + sps.size() + pps.size(), body.size());
}

TEST(FlvBody, AvcSequenceHeaderTooLargeOrIncompleteIsEmpty) {
  Bytes sps(600, 0x11), pps(500, 0x22);
  sps[0] = 0x67;
  // 16 + 600 + 500 = 1116 bytes exceeds the 1024-byte limit, and an empty body is how the builder
  // reports failure.
  EXPECT_TRUE(flv::AvcSequenceHeader(sps.data(), sps.size(), pps.data(), pps.size()).empty());
  EXPECT_FALSE(flv::AvcSequenceHeader(sps.data(), 600, pps.data(), 408).empty());  // 1024 exactly
  // One PPS byte more makes 1025.
  EXPECT_TRUE(flv::AvcSequenceHeader(sps.data(), 600, pps.data(), 409).empty());
  EXPECT_TRUE(flv::AvcSequenceHeader(nullptr, 0, pps.data(), pps.size()).empty());
}

TEST(FlvBody, NaluBodiesCarryLengthPrefixes) {
  struct Case {
    const char* name;
    Bytes accessUnit;
    bool key;
    Bytes body;
  };
  // Each start code gives way to a 4-byte big-endian length after the 5-byte tag header. In the
  // SEI and IDR case the first length is 2, not 3: the leading zero of the next 4-byte code does
  // not count towards the SEI.
  const std::vector<Case> cases = {
      {"one unit", {0, 0, 0, 1, 0x65, 0xAA, 0xBB}, true, {0x17, 0x01, 0, 0, 0, 0, 0, 0, 3, 0x65, 0xAA, 0xBB}},
      {"delta", {0, 0, 0, 1, 0x41, 0x01}, false, {0x27, 0x01, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x01}},
      {"sei and idr, 4-byte codes",
       {0, 0, 0, 1, 0x06, 0x05, 0, 0, 0, 1, 0x65, 0x88},
       true,
       {0x17, 0x01, 0, 0, 0, 0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 2, 0x65, 0x88}},
      {"inner 3-byte code",
       {0, 0, 0, 1, 0x41, 0x10, 0x20, 0, 0, 1, 0x41, 0x30},
       false,
       {0x27, 0x01, 0, 0, 0, 0, 0, 0, 3, 0x41, 0x10, 0x20, 0, 0, 0, 2, 0x41, 0x30}},
      {"zero inside a unit stays", {0, 0, 0, 1, 0x41, 0x00, 0x03, 0x00, 0x01}, false,
       {0x27, 0x01, 0, 0, 0, 0, 0, 0, 5, 0x41, 0x00, 0x03, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    Bytes body;
    ASSERT_TRUE(flv::AvcNaluBody(c.accessUnit.data(), c.accessUnit.size(), c.key, &body)) << c.name;
    EXPECT_EQ(c.body, body) << c.name;
  }
  Bytes body;
  // A 3-byte code may separate units further in, but the access unit itself has to open with the
  // 4-byte form.
  const Bytes threeByte = {0, 0, 1, 0x65, 0x01};
  EXPECT_FALSE(flv::AvcNaluBody(threeByte.data(), threeByte.size(), true, &body));
}

TEST(FlvBody, AudioSpecificConfigFromAdts) {
  struct Case {
    const char* name;
    Bytes adts;
    Bytes config;
    // 7 bytes when the lowest bit of the second byte is set (0xF1), 9 when it is clear (0xF0) and
    // a two-byte CRC follows.
    size_t header;
  };
  // AAC LC: profile bits 01. Rate index, channel configuration as named.
  const std::vector<Case> cases = {
      {"lc 44100 stereo", {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, {0x12, 0x10}, 7},
      {"lc 44100 mono", {0xFF, 0xF1, 0x50, 0x40, 0x02, 0x1F, 0xFC}, {0x12, 0x08}, 7},
      {"lc 48000 stereo", {0xFF, 0xF1, 0x4C, 0x80, 0x02, 0x1F, 0xFC}, {0x11, 0x90}, 7},
      {"lc 16000 mono, crc", {0xFF, 0xF0, 0x60, 0x40, 0x02, 0x1F, 0xFC, 0x00, 0x00}, {0x14, 0x08}, 9},
  };
  for (const Case& c : cases) {
    uint8_t config[2] = {0, 0};
    ASSERT_TRUE(flv::AudioSpecificConfigFromAdts(c.adts.data(), c.adts.size(), config)) << c.name;
    // The two bytes pack 5 bits of object type (profile + 1), 4 of rate index and 4 of channels,
    // then three zeros. For 44100 stereo, 00010 0100 0010 000 reads 0x12 0x10.
    EXPECT_EQ(c.config, Bytes(config, config + 2)) << c.name;
    EXPECT_EQ(c.header, flv::AdtsHeaderLength(c.adts.data(), c.adts.size())) << c.name;
  }
  // These bytes lack the 0xFFF sync word that opens an ADTS header.
  const Bytes notAdts = {0x12, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
  uint8_t config[2];
  EXPECT_FALSE(flv::AudioSpecificConfigFromAdts(notAdts.data(), notAdts.size(), config));
  EXPECT_EQ(0u, flv::AdtsHeaderLength(notAdts.data(), 3));
}

TEST(FlvBody, RedactedUrlKeepsHostAndApplicationOnly) {
  struct Case {
    std::string url, shown;
  };
  // User info, stream key, query and space-separated options can all carry credentials, so each is
  // dropped; the port stays.
  for (const Case& c : std::vector<Case>{
           {"rtmp://127.0.0.1:1935/live/secretKey", "rtmp://127.0.0.1:1935/live"},
           {"rtmp://example.org/app/key?token=abc", "rtmp://example.org/app"},
           {"rtmp://user:pw@example.org/app/key", "rtmp://example.org/app"},
           {"rtmp://example.org/app/key live=1 pubPasswd=x", "rtmp://example.org/app"},
           {"rtmp://example.org/app?x=1", "rtmp://example.org/app"},
           {"rtmp://example.org", "rtmp://example.org"},
       }) {
    EXPECT_EQ(c.shown, flv::RedactRtmpUrl(c.url)) << c.url;
  }
}

TEST(FlvBody, BufferCopiesAtMostItsCapacity) {
  rtcimp::Buffer b(4);
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(4, b.write(data, 6));
  EXPECT_EQ(4, b.length());
  uint8_t* out = nullptr;
  EXPECT_EQ(2, b.read(&out, 2));
  // Reading does not consume: after the read of 2, asking for 10 still yields all 4 bytes from the
  // start.
  EXPECT_EQ(4, b.read(&out, 10));
  EXPECT_EQ(4, out[3]);
  b.resize(8);
  // Resizing discards the content, even when the buffer grows.
  EXPECT_EQ(0, b.length());
  EXPECT_EQ(8, b.capacity());
}

}  // namespace
