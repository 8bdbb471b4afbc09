// Runs the C media program against the deployment and the fixtures, and
// looks at what it leaves: the pictures its renders wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "childprocess.h"
#include "render/pngwriter.h"
#include "rtspserver/rtspbars.h"
#include "rtspserver/rtspserver.h"

namespace {

std::string lines(const zmttest::ChildProcess& child) {
  std::string out;
  for (const std::string& l : child.seenLines()) out += "  " + l + "\n";
  return out;
}

struct Png {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Png readPng(const std::string& path) {
  Png png;
  if (!rtcbase::ReadPng(path, &png.width, &png.height, &png.rgb)) png = Png();
  return png;
}

TEST(CApiMediaProgram, RtspIntoARenderAFrameSourceAndCallbacks) {
  zmttest::RtspServer server;
  zmttest::RtspServer::Options options;
  options.width = 320;
  options.height = 240;
  std::string error;
  ASSERT_TRUE(server.start(options, &error)) << error;
  const std::string png = "/tmp/zmt-capi-rtsp-" + std::to_string(getpid()) + ".png";

  zmttest::ChildProcess program;
  ASSERT_TRUE(program.start({ZMT_CAPI_MEDIA, "--role", "rtsp", "--url", server.url("/test"), "--width", "320",
                             "--height", "240", "--png", png}));
  ASSERT_TRUE(program.waitForLine("PNG ", 30000)) << lines(program);
  // The fixture's colour bars, within what the codec keeps.
  const Png picture = readPng(png);
  std::remove(png.c_str());
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);
  EXPECT_EQ(zmttest::RtspBarsMismatch(picture.width, picture.height, picture.rgb), "");
  EXPECT_TRUE(program.waitForLine("DONE", 30000)) << lines(program);
  EXPECT_EQ(program.wait(30000), 0) << lines(program);
}

}  // namespace
