// Own streams published muted: the capture is muted from its start, so the
// very first unit the subscriber receives is already black or silent, however
// early the server's answer starts the sending; unmuting brings the device's
// own pictures and sound. A muted camera moved to another device stays muted.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "mediatest.h"
#include "roommediatest.h"

namespace {

using nettest::named;
using nettest::NumberRender;
using rtcimp::MediaId;
using zmttest::Participant;

class SessionMuteTest : public nettest::RoomMediaTest {
 protected:
  // Publishes a's camera cam (muted or not) and has b watch it into render.
  void watchCamera(Participant& a, Participant& b, const MediaId& cam, bool muted, NumberRender& render) {
    ASSERT_EQ(0, a.stream->publishCamera(cam, qvgaCamera(), muted));
    ASSERT_EQ(0, a.sinks.log().waitNth(1, named("pubVideo")).result);
    subscribe(b, cam);
    ASSERT_EQ(0, b.stream->attachRender(cam, &render));
  }
  static int patterned(const std::vector<int>& numbers) {
    return static_cast<int>(std::count_if(numbers.begin(), numbers.end(), [](int n) { return n >= 0; }));
  }
};

// What happens to the camera between its muted publish and the check that
// every picture shown so far was black.
struct CameraCase {
  const char* name;
  bool switchDevice;  // moved to the other camera while muted
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class SessionMuteCamera : public SessionMuteTest, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(SessionMuteCamera, APublicationMadeMutedShowsNoOwnPictureUntilUnmuted) {
  NumberRender render;  // outlives the sessions that render into it
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  MediaId cam(a.node, "cam0", 2);
  watchCamera(a, b, cam, true, render);
  ASSERT_TRUE(runUntil([&] { return render.count() >= 10; }));
  if (GetParam().switchDevice) {
    const MediaId blue(a.node, "cam1", 2);
    ASSERT_EQ(0, a.stream->switchMedia(cam, blue));
    cam = blue;
    const size_t seen = render.count();
    ASSERT_TRUE(runUntil([&] { return render.count() >= seen + 10; }));
  }
  // From the first picture on: black, no frame number of the camera's own.
  EXPECT_EQ(0, patterned(render.numbers())) << "of " << render.count() << " pictures";
  EXPECT_TRUE(mediatest::Near(render.corner(), 0, 0, 0)) << mediatest::ToString(render.corner());

  ASSERT_EQ(0, a.stream->muteVideo(cam, false));
  ASSERT_TRUE(runUntil([&] { return patterned(render.numbers()) >= 5; })) << "unmuted, its own pictures come";
  b.stream->detachRender(&render);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionMuteCamera,
                         ::testing::Values(CameraCase{"Published", false}, CameraCase{"SwitchedToAnother", true}),
                         [](const ::testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

// The control: published unmuted, the first pictures are the camera's own.
TEST_F(SessionMuteTest, APublicationMadeUnmutedShowsItsOwnPicturesAtOnce) {
  NumberRender render;
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId cam(a.node, "cam0", 2);
  watchCamera(a, b, cam, false, render);
  ASSERT_TRUE(runUntil([&] { return render.count() >= 5; }));
  EXPECT_GE(render.numbers().front(), 0);
  b.stream->detachRender(&render);
}

TEST_F(SessionMuteTest, AMicrophonePublishedMutedSendsSilenceUntilUnmuted) {
  Participant a(port, "ua"), b(port, "ub");
  ASSERT_TRUE(a.ok()) << a.failure();
  ASSERT_TRUE(b.ok()) << b.failure();
  const MediaId mic(a.node, "mic0", 1);
  recordFrom("mic0");  // 440 Hz
  ASSERT_EQ(0, a.stream->publishMicrophone(mic, true));
  ASSERT_EQ(0, a.sinks.log().waitNth(1, named("pubAudio")).result);
  mediatest::PcmCollector speaker;
  rtcimp::AddSpeakerTap(&speaker);
  subscribe(b, mic);
  // A second of what b received from the first unit on (not just a quiet speaker).
  ASSERT_TRUE(runUntil([&] { return b.stream->getMediaStats("mic0").packetsReceived >= 50 && speaker.size() >= 48000; }));
  EXPECT_LT(mediatest::PeakOf(speaker.samples()), 50) << "the muted microphone was heard";

  ASSERT_EQ(0, a.stream->muteAudio(mic, false));
  speaker.clear();
  ASSERT_TRUE(runUntil([&] { return speaker.size() >= 48000 && mediatest::PeakOf(speaker.samples()) > 4000; }))
      << "unmuted, it is heard";
  rtcimp::RemoveSpeakerTap(&speaker);
}

}  // namespace
