// Media-connection framing: every frame type round trip, and bytes that are no
// frame (truncated, oversize, garbage) refused without harm.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zmtbase/mediaframe.h"

namespace {

namespace mf = rtcbase::mediaframe;

// Builds frames, encodes them and checks that the decoder gives back the same frame or refuses the
// bytes. Encoded bytes are a 4-byte big-endian length followed by the body. Tests that call
// mf::parseBody therefore skip four bytes, while mf::FrameReader is fed the length too, in pieces
// of any size. sampleFrames supplies the input for the round-trip, truncation and damage tests,
// and expectSame judges the result of the round trip.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One frame of every type with every field set.
std::vector<mf::Frame> sampleFrames(const std::vector<uint8_t>& payload) {
  // The Media frame holds only a pointer into payload, so the caller's vector must outlive the
  // returned frames and must not be resized meanwhile.
  std::vector<mf::Frame> out;
  mf::Frame f;
  f.type = mf::kHello;
  f.room = "room-7";
  f.node = 12;
  f.token = "secret-token";
  out.push_back(f);
  // Starting again from a default frame matters because expectSame compares every field. A value
  // left over from the previous type, and not carried by this one, would differ after decoding.
  f = mf::Frame();
  f.type = mf::kWelcome;
  f.result = 401;
  out.push_back(f);
  f = mf::Frame();
  f.type = mf::kPublish;
  f.request = 3;
  f.node = 12;
  // With the top bit set, a stream number that passes through a signed or narrower type does not
  // come back equal.
  f.stream = 0x80000001u;
  f.kind = 2;
  f.streamType = 1;
  f.deviceId = "cam-front";
  out.push_back(f);
  f = mf::Frame();
  f.type = mf::kUnpublish;
  f.request = 4;
  f.node = 12;
  f.stream = 9;
  out.push_back(f);
  for (mf::FrameType t : {mf::kSubscribe, mf::kUnsubscribe}) {
    f = mf::Frame();
    f.type = t;
    f.request = 0xFFFFFFFFu;
    f.node = -5;
    f.kind = 1;
    f.streamType = 0;
    f.deviceId = "mic";
    out.push_back(f);
  }
  f = mf::Frame();
  f.type = mf::kResult;
  f.request = 77;
  f.result = 1011;
  f.node = 3;
  f.stream = 2;
  out.push_back(f);
  f = mf::Frame();
  f.type = mf::kMedia;
  f.node = 12;
  f.stream = 2;
  f.keyFrame = true;
  f.sequence = 0xFFFFFFFEu;
  // Negative and too large in magnitude for 32 bits, so both the sign and the upper half must
  // survive.
  f.captureNs = -1234567890123LL;
  f.payload = payload.data();
  f.payloadSize = payload.size();
  out.push_back(f);
  for (mf::FrameType t : {mf::kKeyRequest, mf::kStreamEnded}) {
    f = mf::Frame();
    f.type = t;
    // 40000 does not fit a signed 16-bit integer and 65536 becomes 0 in an unsigned one, so a
    // narrowed field shows up here.
    f.node = 40000;
    f.stream = 65536;
    out.push_back(f);
  }
  return out;
}

void expectSame(const mf::Frame& a, const mf::Frame& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.room, b.room);
  EXPECT_EQ(a.token, b.token);
  EXPECT_EQ(a.deviceId, b.deviceId);
  EXPECT_EQ(a.node, b.node);
  EXPECT_EQ(a.request, b.request);
  EXPECT_EQ(a.stream, b.stream);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.streamType, b.streamType);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.keyFrame, b.keyFrame);
  EXPECT_EQ(a.sequence, b.sequence);
  EXPECT_EQ(a.captureNs, b.captureNs);
  // The sizes must match before memcmp reads a.payloadSize bytes from both sides. ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(a.payloadSize, b.payloadSize);
  if (a.payloadSize) {
    EXPECT_EQ(0, std::memcmp(a.payload, b.payload, a.payloadSize));
  }
}

TEST(MediaFrame, EveryTypeSurvivesTheRoundTripWholeAndByteByByte) {
  std::vector<uint8_t> payload = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0xFF};
  auto frames = sampleFrames(payload);
  std::string stream;
  for (const auto& f : frames) {
    std::string bytes = mf::encode(f);
    ASSERT_FALSE(bytes.empty()) << mf::typeName(f.type);
    mf::Frame back;
    ASSERT_TRUE(mf::parseBody(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, bytes.size() - 4, &back));
    SCOPED_TRACE(mf::typeName(f.type));
    expectSame(f, back);
    stream += bytes;
  }
  // The same stream fed one byte at a time.
  mf::FrameReader reader;
  size_t got = 0;
  for (char c : stream) {
    uint8_t b = static_cast<uint8_t>(c);
    reader.append(&b, 1);
    mf::Frame f;
    // Frames must come out in the order they were appended, since got is the index of the expected
    // one. The reader is asked after every byte, so it must also answer correctly in the middle of
    // a length or a body.
    while (reader.next(&f) == mf::FrameReader::kFrame) {
      ASSERT_LT(got, frames.size());
      SCOPED_TRACE(mf::typeName(f.type));
      expectSame(frames[got], f);
      // frameSize counts the 4 length bytes as well, like the size of what encode returns.
      EXPECT_EQ(mf::encode(frames[got]).size(), reader.frameSize());
      ++got;
    }
  }
  EXPECT_EQ(frames.size(), got);
  EXPECT_EQ(0u, reader.buffered());
}

TEST(MediaFrame, ForwardedBytesAreTheFrameAsSent) {
  std::vector<uint8_t> payload(1000, 0xAB);
  std::string bytes = mf::encodeMedia(5, 7, false, 42, 99, payload.data(), payload.size());
  mf::FrameReader reader;
  // Two copies back to back: the reader must end the first frame at its own length, not at the end
  // of what is buffered.
  auto b = bytesOf(bytes + bytes);
  reader.append(b.data(), b.size());
  mf::Frame f;
  ASSERT_EQ(mf::FrameReader::kFrame, reader.next(&f));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(reader.frameBytes()), reader.frameSize()));
  EXPECT_EQ(1000u, f.payloadSize);
  EXPECT_EQ(42u, f.sequence);
  EXPECT_FALSE(f.keyFrame);
}

// Every strict prefix of a body without payload is refused, and so is any
// extra byte after its fields; a Media body needs its fixed fields.
TEST(MediaFrame, TruncatedOrOverlongBodiesAreRefused) {
  std::vector<uint8_t> payload = {1, 2, 3};
  for (const auto& f : sampleFrames(payload)) {
    SCOPED_TRACE(mf::typeName(f.type));
    auto bytes = bytesOf(mf::encode(f));
    const uint8_t* body = bytes.data() + 4;
    const size_t size = bytes.size() - 4;
    // A Media body has no payload length of its own; the payload is whatever follows the fixed
    // fields. With 3 payload bytes the body is 25 long and fixed is 22: a cut at 23 would still be
    // a valid frame with a shorter payload, so only prefixes of 0 to 21 bytes must fail.
    const size_t fixed = f.type == mf::kMedia ? size - payload.size() : size;
    mf::Frame out;
    for (size_t n = 0; n < fixed; ++n) EXPECT_FALSE(mf::parseBody(body, n, &out)) << "prefix " << n;
    // Media is left out because an extra byte would simply be one more byte of payload.
    if (f.type != mf::kMedia) {
      std::vector<uint8_t> longer(body, body + size);
      longer.push_back(0);
      EXPECT_FALSE(mf::parseBody(longer.data(), longer.size(), &out));
    }
    // A frame whose length cuts its body short is malformed for the reader too.
    if (fixed > 1) {
      std::vector<uint8_t> cut = bytes;
      const uint32_t n = static_cast<uint32_t>(fixed - 1);
      cut[0] = 0;
      cut[1] = static_cast<uint8_t>(n >> 16);
      cut[2] = static_cast<uint8_t>(n >> 8);
      cut[3] = static_cast<uint8_t>(n);
      // The buffer ends exactly where the rewritten length says. The reader thus has a complete
      // frame and cannot answer kNeedMore; it has to judge the body.
      cut.resize(4 + n);
      mf::FrameReader reader;
      reader.append(cut.data(), cut.size());
      EXPECT_EQ(mf::FrameReader::kMalformed, reader.next(&out));
    }
  }
}

TEST(MediaFrame, LengthsOverFourMebibytesOrZeroCloseAtOnce) {
  struct Row {
    uint32_t length;
    mf::FrameReader::Status first;
  };
  const Row rows[] = {
      {0, mf::FrameReader::kMalformed},
      {mf::kMaxFrameBytes + 1, mf::FrameReader::kMalformed},
      {0xFFFFFFFFu, mf::FrameReader::kMalformed},
      {mf::kMaxFrameBytes, mf::FrameReader::kNeedMore},  // allowed: waits for its body
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    // Big-endian length plus one byte of body. 0xFFFFFFFF is -1 when taken as signed and would
    // slip under a check against the maximum alone.
    uint8_t head[5] = {uint8_t(r.length >> 24), uint8_t(r.length >> 16), uint8_t(r.length >> 8), uint8_t(r.length),
                       mf::kMedia};
    mf::FrameReader reader;
    reader.append(head, sizeof(head));
    mf::Frame f;
    EXPECT_EQ(r.first, reader.next(&f));
    if (r.first == mf::FrameReader::kMalformed) {
      // Broken for good: nothing more is taken.
      auto ok = bytesOf(mf::encodeMedia(1, 1, true, 1, 1, nullptr, 0));
      // These bytes are a valid frame, so the second kMalformed can only come from the earlier
      // failure.
      reader.append(ok.data(), ok.size());
      EXPECT_EQ(mf::FrameReader::kMalformed, reader.next(&f));
      EXPECT_EQ(0u, reader.buffered());
    }
  }
}

TEST(MediaFrame, TheLargestFrameFitsAndOneByteMoreIsNotEncoded) {
  // Type 1, node 4, stream 4, key flag 1, sequence 4 and capture time 8 make 22 bytes. The limit
  // applies to the body, hence the extra 4 in the size expected below.
  const size_t mediaHeader = 1 + 4 + 4 + 1 + 4 + 8;
  std::vector<uint8_t> big(mf::kMaxFrameBytes - mediaHeader, 0x5A);
  std::string bytes = mf::encodeMedia(1, 2, true, 3, 4, big.data(), big.size());
  ASSERT_EQ(4 + mf::kMaxFrameBytes, bytes.size());
  mf::FrameReader reader;
  reader.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  mf::Frame f;
  ASSERT_EQ(mf::FrameReader::kFrame, reader.next(&f));
  EXPECT_EQ(big.size(), f.payloadSize);

  // One byte over the limit. An empty string is how the encoder reports a frame it cannot write.
  big.push_back(0);
  EXPECT_TRUE(mf::encodeMedia(1, 2, true, 3, 4, big.data(), big.size()).empty());
  mf::Frame hello;
  hello.type = mf::kHello;
  // Far below the frame limit, so it is the length of the room text itself that is refused.
  hello.room = std::string(70000, 'r');
  EXPECT_TRUE(mf::encode(hello).empty());
  mf::Frame none;
  EXPECT_TRUE(mf::encode(none).empty());
}

TEST(MediaFrame, UnknownTypesAreRefused) {
  // 0 and 11 lie just outside the range 1 to 10 from which the garbage test draws its plausible
  // types.
  for (int t : {0, 11, 127, 255}) {
    uint8_t frame[9] = {0, 0, 0, 5, uint8_t(t), 0, 0, 0, 0};
    mf::FrameReader reader;
    reader.append(frame, sizeof(frame));
    mf::Frame f;
    EXPECT_EQ(mf::FrameReader::kMalformed, reader.next(&f)) << t;
  }
}

// Random bytes and valid frames with random damage: the reader answers, it
// never reads outside what it was given (AddressSanitizer watches), and what
// it accepts encodes back to the same bytes.
TEST(MediaFrame, GarbageNeverCrashesTheReader) {
  // A fixed seed gives the same rounds on every run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  std::vector<uint8_t> payload = {9, 8, 7, 6};
  auto frames = sampleFrames(payload);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> buf;
    if (round % 2 == 0) {
      buf.resize(rng() % 64);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
      if (buf.size() >= 4 && round % 4 == 0) {
        // A plausible length in front of the noise.
        const uint32_t n = static_cast<uint32_t>(buf.size() - 4);
        buf[0] = 0;
        buf[1] = uint8_t(n >> 16);
        buf[2] = uint8_t(n >> 8);
        buf[3] = uint8_t(n);
        // The index is 4, the type byte, for 5 bytes or more. With exactly 4 bytes it wraps to 0,
        // which keeps the write inside the buffer.
        buf[4 % buf.size()] = static_cast<uint8_t>(1 + rng() % 10);
      }
    } else {
      buf = bytesOf(mf::encode(frames[rng() % frames.size()]));
      const int flips = 1 + rng() % 3;
      // Each flip changes one bit, and two flips may cancel out, so some of these frames arrive
      // intact and count as accepted.
      for (int i = 0; i < flips; ++i) buf[rng() % buf.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (rng() % 3 == 0) buf.resize(rng() % buf.size());
    }
    mf::FrameReader reader;
    size_t at = 0;
    while (at < buf.size()) {
      size_t n = std::min<size_t>(buf.size() - at, 1 + rng() % 16);
      reader.append(buf.data() + at, n);
      at += n;
      mf::Frame f;
      mf::FrameReader::Status st;
      while ((st = reader.next(&f)) == mf::FrameReader::kFrame) {
        ++accepted;
        std::string again = mf::encode(f);
        // This also demands that a value has one encoding only: a flag byte of 2 read as true and
        // written back as 1 would fail here.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(reader.frameBytes()), reader.frameSize()), again);
      }
      if (st == mf::FrameReader::kMalformed) {
        ++refused;
        break;
      }
    }
  }
  // Without these two checks the test could pass while one of the two outcomes never occurred.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(MediaFrame, LogTextsNeverShowTheToken) {
  mf::Frame f;
  f.type = mf::kHello;
  f.room = "r";
  f.node = 2;
  f.token = "tok-3f9a";
  std::string text = mf::describe(f);
  EXPECT_EQ(std::string::npos, text.find("tok-3f9a")) << text;
  // An empty text would pass the check for the token, so the room has to be there.
  EXPECT_NE(std::string::npos, text.find("room=r"));
}

}  // namespace
