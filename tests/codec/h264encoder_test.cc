// H.264 encoding: a key-frame request gives an IDR picture with its SPS and
// PPS in front, from which a decoder that starts there decodes every picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "codec/h264decoder.h"
#include "codec_support.h"
#include "logcapture.h"

namespace h264encoder_test {

namespace {

using rtcbase::H264Decoder;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 25;
constexpr int kKeyInterval = 50;
// Pictures decoded after each requested one.
constexpr int kFollowing = 20;

// The NAL unit types of an access unit, in order.
std::vector<int> nalTypes(const std::vector<uint8_t>& au) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      types.push_back(au[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

// SPS (7), then PPS (8), then the IDR slice (5).
bool isIdrWithParameterSets(const std::vector<uint8_t>& au) {
  const std::vector<int> t = nalTypes(au);
  size_t sps = t.size(), pps = t.size(), idr = t.size();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == 7 && sps == t.size()) sps = i;
    if (t[i] == 8 && pps == t.size()) pps = i;
    if (t[i] == 5 && idr == t.size()) idr = i;
  }
  return sps < pps && pps < idr && idr < t.size();
}

double meanAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(n);
}

struct Requests {
  const char* name;
  std::vector<int> at;  // the pictures for which a key frame is asked
};

void PrintTo(const Requests& r, std::ostream* os) { *os << r.name; }

class KeyFrameRequest : public ::testing::TestWithParam<Requests> {};

// Each requested picture: an IDR picture with SPS and PPS in front, a
// decoder started at it decodes it and the pictures after it close to what
// went in, and x264 had nothing to correct. Key frames come at the start, at
// each request, and a key interval after the last one.
TEST_P(KeyFrameRequest, GivesAnIdrPictureADecoderStartsAt) {
  const Requests& row = GetParam();
  zmttest::LogCapture log;
  codectest::PictureSource source(kWidth, kHeight, kFps, kKeyInterval);
  ASSERT_TRUE(source.ok());
  const std::set<int> asked(row.at.begin(), row.at.end());
  const int count = *asked.rbegin() + 1 + kFollowing;
  std::vector<codectest::EncodedPicture> pictures;
  std::vector<int> keys;
  for (int n = 0; n < count; ++n) {
    pictures.push_back(source.next(asked.count(n) > 0));
    ASSERT_FALSE(pictures.back().data.empty()) << n;
    if (pictures.back().key) keys.push_back(n);
  }
  std::vector<int> wanted;
  for (int n = 0, next = 0; n < count; ++n) {
    if (n == next || asked.count(n)) {
      wanted.push_back(n);
      next = n + kKeyInterval;
    }
  }
  EXPECT_EQ(wanted, keys);
  EXPECT_EQ(0, log.count("x264:")) << "x264 corrected the pictures asked for";

  rtcbase::I420Buffer input(kWidth, kHeight);
  for (int start : row.at) {
    EXPECT_TRUE(pictures[start].key) << start;
    EXPECT_TRUE(isIdrWithParameterSets(pictures[start].data)) << start;
    H264Decoder decoder;
    ASSERT_TRUE(decoder.ok());
    for (int n = start; n < count; ++n) {
      std::shared_ptr<const rtcbase::I420Buffer> out;
      const auto& au = pictures[n].data;
      ASSERT_EQ(H264Decoder::kDecoded, decoder.decode(au.data(), au.size(), n, &out))
          << "picture " << n << " of a decoder started at " << start;
      ASSERT_TRUE(out);
      livecasttest::FillPicture(&input, n, kFps);
      const rtcbase::I420Buffer packed(*out);  // the decoder's rows may be padded
      EXPECT_LT(meanAbsDiff(input.GetYPlane(), packed.GetYPlane(), kWidth * kHeight), 6.0)
          << "picture " << n << " of a decoder started at " << start;
    }
    EXPECT_EQ(0u, decoder.errors()) << start;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KeyFrameRequest,
    ::testing::Values(Requests{"RightAfterTheStart", {1}},
                      Requests{"RightAfterThePeriodicKeyFrame", {kKeyInterval + 1}},
                      Requests{"MidGop", {kKeyInterval / 2}},
                      Requests{"TwiceInARow", {30, 31}},
                      // Where the encoder's own key frame falls due: from
                      // the start, and from a request.
                      Requests{"WhereThePeriodicKeyFrameFallsDue", {kKeyInterval}},
                      Requests{"AnIntervalAfterARequest", {20, 20 + kKeyInterval}}),
    [](const ::testing::TestParamInfo<Requests>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace h264encoder_test
