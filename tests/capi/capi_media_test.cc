// Runs the C media program against the deployment and the fixtures, and
// looks at what it leaves: the pictures its renders wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "confservice/confservice.h"
#include "render/pngwriter.h"
#include "roomserver/roomserver.h"
#include "rtmpserver/flvprobe.h"
#include "rtspserver/rtspbars.h"
#include "rtspserver/rtspserver.h"
#include "xvfb/xvfb.h"

namespace {

// Deployment registers this pair with the conference service through addKey and args() passes the
// same pair to each child, so both uses have to keep reading these constants.
constexpr const char* kAccessKey = "6B61AE122342C6ADE9E2D14DB5B7E3F0";
constexpr const char* kSecretKey = "8899AABBCCDDEEFF0011223344556677";

// Gives the child's output so far as indented lines for a failure message. Where it is streamed
// into an assertion it runs only when that assertion fails, so it shows the output as it stood at
// that moment.
std::string lines(const zmttest::ChildProcess& child) {
  std::string out;
  for (const std::string& l : child.seenLines()) out += "  " + l + "\n";
  return out;
}

// A width of 0 stands for "no picture". The pixels are packed row after row, three bytes each,
// with no padding, and the index sums below rely on that.
struct Png {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Png readPng(const std::string& path) {
  Png png;
  // A failed read may have filled some of the fields, so the whole struct is reset and the size
  // checks then report 0 instead of a half-read picture.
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
  // The process id keeps test runs going on at the same time from writing over each other's
  // pictures.
  const std::string png = "/tmp/zmt-capi-rtsp-" + std::to_string(getpid()) + ".png";

  zmttest::ChildProcess program;
  ASSERT_TRUE(program.start({ZMT_CAPI_MEDIA, "--role", "rtsp", "--url", server.url("/test"), "--width", "320",
                             "--height", "240", "--png", png}));
  ASSERT_TRUE(program.waitForLine("PNG ", 30000)) << lines(program);
  // The fixture's colour bars, within what the codec keeps.
  const Png picture = readPng(png);
  // Removed before the checks, so a failing expectation leaves no picture behind in /tmp.
  std::remove(png.c_str());
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);
  EXPECT_EQ(zmttest::RtspBarsMismatch(picture.width, picture.height, picture.rgb), "");
  EXPECT_TRUE(program.waitForLine("DONE", 30000)) << lines(program);
  // The exit status is checked apart from "DONE", so a child that breaks down after printing its
  // last line still fails the test.
  EXPECT_EQ(program.wait(30000), 0) << lines(program);
}

// The room server and the conference service for two participants, and
// the participants as children.
class Deployment {
 public:
  // The room server has to start first, because the port it returns goes into the address the
  // service is told. EXPECT is used since gtest's ASSERT macros return from the function and
  // cannot be used in a constructor.
  Deployment() {
    const int port = server.start();
    EXPECT_NE(port, 0);
    zmtserver::ConfService::ServerInfo info;
    info.roomServerUri = "127.0.0.1:" + std::to_string(port);
    service.setServerInfo(info);
    service.addKey(kAccessKey, kSecretKey);
  }
  // Builds the whole command line of one child. User and peer are swapped between the two
  // children: A gets "ua" and "ub", B gets "ub" and "ua". The room name is read at the call, so a
  // test that wants another room must set it before calling this.
  std::vector<std::string> args(const std::string& role, const std::string& user, const std::string& peer,
                                const std::string& devices) {
    return {ZMT_CAPI_MEDIA, "--role",   role, "--service", service.url(), "--access-key", kAccessKey,
            "--secret-key", kSecretKey, "--room", room, "--user", user, "--peer", peer, "--devices", devices};
  }

  // Members are destroyed in reverse order, so the service goes away before the room server whose
  // address it was given.
  zmtserver::RoomServer server;
  zmtserver::ConfService service;
  std::string room = "capi-media";
};

// The colour at the middle of a picture is (r, g, b), within what the codec keeps.
bool colourAtMiddle(const Png& png, int r, int g, int b) {
  // An unreadable picture has width 0 and is turned away here, before the pixel is indexed. A
  // 320x240 picture needs 230400 bytes.
  if (png.width <= 0 || png.rgb.size() < static_cast<size_t>(png.width) * png.height * 3) return false;
  // For 320x240 the middle is column 160 of row 120, so the offset is (120 * 320 + 160) * 3 =
  // 115680.
  const uint8_t* p = &png.rgb[(static_cast<size_t>(png.height / 2) * png.width + png.width / 2) * 3];
  // The bytes widen to int before the subtraction, so a difference may be negative. Each channel
  // is judged alone: for pure red, 215,40,40 still passes and 214,0,0 does not.
  return std::abs(p[0] - r) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - b) <= 40;
}

// Reads the same pixel under the same guard as colourAtMiddle, so a failed colour check can print
// the value it saw.
std::string describeMiddle(const Png& png) {
  if (png.width <= 0 || png.rgb.size() < static_cast<size_t>(png.width) * png.height * 3) return "no picture";
  const uint8_t* p = &png.rgb[(static_cast<size_t>(png.height / 2) * png.width + png.width / 2) * 3];
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

TEST(CApiMediaProgram, AParticipantsSoundCameraAndScreenReachBWhoRecords) {
  // A's display: one screen painted in a solid teal.
  zmttest::Xvfb xvfb({"640x480x24"});
  ASSERT_TRUE(xvfb.ok());
  // 0x008080 is red 0, green 128, blue 128, the colour looked for in B's screen picture near the
  // end.
  zmttest::SolidRoot root(xvfb.display(), 0x008080);
  ASSERT_TRUE(root.ok());
  Deployment d;
  const std::string stem = "/tmp/zmt-capi-media-" + std::to_string(getpid());
  const std::string png = stem + ".png";
  const std::string screenPng = stem + "-screen.png";
  const std::string mp4 = stem + ".mp4";

  zmttest::ChildProcess a;
  ASSERT_TRUE(a.start(d.args("a", "ua", "ub",
                             "camera:Front:front,caps=640x480@30|320x240@15;camera:Back:back;"
                             "mic:ToneA:tone=440;speaker:SpkA")));
  ASSERT_TRUE(a.waitForLine("JOINED", zmttest::kProgramJoinMs)) << lines(a);
  zmttest::ChildProcess b;
  std::vector<std::string> bArgs = d.args("b", "ub", "ua", "camera:Own:front;mic:ToneB:tone=660;speaker:SpkB");
  // The pointers refer to strings that live to the end of the test, and push_back copies each one
  // into the argument list.
  for (const char* extra : {"--png", png.c_str(), "--mp4", mp4.c_str(), "--screen-png", screenPng.c_str()})
    bArgs.push_back(extra);
  ASSERT_TRUE(b.start(bArgs));
  ASSERT_TRUE(b.waitForLine("JOINED", zmttest::kProgramJoinMs)) << lines(b);
  // B hears A's microphone, then A's injected sound: silence, then a tone.
  ASSERT_TRUE(b.waitForLine("HEARD ua", 30000)) << lines(b);
  // From here A gets its next command only after B has reported the effect of the last one: import
  // gives CLOSED, reopen gives QUIET, tone gives LOUD. Sending them together could let a state
  // pass before B noticed it.
  ASSERT_TRUE(a.writeLine("import"));
  ASSERT_TRUE(b.waitForLine("CLOSED", 30000)) << lines(b) << lines(a);
  ASSERT_TRUE(a.writeLine("reopen"));
  ASSERT_TRUE(b.waitForLine("QUIET", 30000)) << lines(b) << lines(a);
  ASSERT_TRUE(a.writeLine("tone"));
  ASSERT_TRUE(b.waitForLine("LOUD", 30000)) << lines(b) << lines(a);
  // The sound steps are finished by now, and A is told to go on to its pictures.
  ASSERT_TRUE(a.writeLine("go"));
  ASSERT_TRUE(a.waitForLine("PUBLISHED ua_fake0", 30000)) << lines(a);

  ASSERT_TRUE(b.waitForLine("PNG ", 30000)) << lines(b);
  const Png picture = readPng(png);
  std::remove(png.c_str());
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);
  EXPECT_TRUE(colourAtMiddle(picture, 255, 0, 0)) << "B's render shows A's red";

  std::string recorded;
  ASSERT_TRUE(b.waitForLine("MP4 ", 30000, &recorded)) << lines(b);
  // The line holds the file's path and then two numbers. Cutting just behind the last occurrence
  // of the path keeps digits in the path, such as the process id, out of the parse. A tail of "
  // 3100 3600" gives stoppingMs 3100 and stoppedMs 3600.
  std::istringstream spans(recorded.substr(recorded.rfind(mp4) + mp4.size()));
  long long stoppingMs = 0, stoppedMs = 0;
  ASSERT_TRUE(spans >> stoppingMs >> stoppedMs) << recorded;
  const zmttest::ProbeResult probe = zmttest::ProbeMedia(mp4);
  // The file can go once it has been probed, since the checks below read only the probe's result.
  std::remove(mp4.c_str());
  ASSERT_TRUE(probe.ok) << probe.output;
  const zmttest::ProbedStream* video = probe.stream("video");
  ASSERT_NE(video, nullptr) << probe.output;
  EXPECT_EQ(video->codecName, "h264");
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
  EXPECT_NE(probe.stream("audio"), nullptr) << probe.output;
  // Three seconds of pictures at least; no more than the recorder ran for.
  EXPECT_GE(probe.duration, 3.0 - 0.7) << recorded;
  // With stoppedMs at 3600 a duration from 2.3 to 4.3 seconds passes. The upper bound follows the
  // time the recorder reported, so a slow machine that records for longer does not fail here.
  EXPECT_LE(probe.duration, stoppedMs / 1000.0 + 0.7) << recorded;

  // A shares its screen; B shows it in the root's colour; the end reaches B.
  ASSERT_TRUE(b.waitForLine("WAITSCREEN", 30000)) << lines(b);
  // A shares only once B says it is waiting.
  ASSERT_TRUE(a.writeLine("share"));
  ASSERT_TRUE(a.waitForLine("SHARED ", 30000)) << lines(a);
  ASSERT_TRUE(b.waitForLine("SCREENPNG ", 30000)) << lines(b);
  const Png screen = readPng(screenPng);
  std::remove(screenPng.c_str());
  // The size of the virtual display, so the screen arrives unscaled.
  EXPECT_EQ(screen.width, 640);
  EXPECT_EQ(screen.height, 480);
  EXPECT_TRUE(colourAtMiddle(screen, 0, 128, 128))
      << "B's render shows A's screen, not " << describeMiddle(screen);
  // Sent after B's picture has been taken, or the share could end before B had anything to save.
  ASSERT_TRUE(a.writeLine("unshare"));
  ASSERT_TRUE(a.waitForLine("UNSHARED", 30000)) << lines(a);
  EXPECT_TRUE(b.waitForLine("SCREEN GONE", 30000)) << lines(b);

  EXPECT_TRUE(b.waitForLine("DONE", 30000)) << lines(b);
  EXPECT_EQ(b.wait(30000), 0) << lines(b);
  // A is stopped last, so it stays in the room for as long as B is still checking.
  ASSERT_TRUE(a.writeLine("stop"));
  EXPECT_TRUE(a.waitForLine("DONE", 30000)) << lines(a);
  EXPECT_EQ(a.wait(30000), 0) << lines(a);
}

// A third process starts the importers' engine itself and imports green
// pictures and a tone into the room: B shows the importer's camera in that
// green and hears it.
TEST(CApiMediaProgram, AnImportersPicturesAndSoundReachB) {
  Deployment d;
  // Has to come before the calls to args(), which copy the name into the command lines.
  d.room = "capi-import";
  const std::string png = "/tmp/zmt-capi-import-" + std::to_string(getpid()) + ".png";

  zmttest::ChildProcess b;
  // B is given a speaker and no microphone or camera, and its peer is the importer's user id.
  std::vector<std::string> bArgs = d.args("viewer", "ub", "imp", "speaker:SpkB");
  bArgs.push_back("--png");
  bArgs.push_back(png);
  ASSERT_TRUE(b.start(bArgs));
  // B is in the room before the importer starts.
  ASSERT_TRUE(b.waitForLine("JOINED", zmttest::kProgramJoinMs)) << lines(b);
  // The importer's own microphone device is silent: what B hears is imported.
  zmttest::ChildProcess importer;
  ASSERT_TRUE(importer.start(d.args("importer", "imp", "ub", "mic:Quiet;speaker:Out")));
  ASSERT_TRUE(importer.waitForLine("IMPORTING imp_imp", 30000)) << lines(importer);

  ASSERT_TRUE(b.waitForLine("PNG ", 30000)) << lines(b) << lines(importer);
  const Png picture = readPng(png);
  std::remove(png.c_str());
  EXPECT_TRUE(colourAtMiddle(picture, 0, 255, 0)) << "B's render shows the importer's green, not "
                                                  << describeMiddle(picture);
  EXPECT_TRUE(b.waitForLine("HEARD imp", 30000)) << lines(b) << lines(importer);
  EXPECT_TRUE(b.waitForLine("DONE", 30000)) << lines(b);
  EXPECT_EQ(b.wait(30000), 0) << lines(b);

  // The importer keeps running until told to stop, which happens only after B has finished.
  ASSERT_TRUE(importer.writeLine("stop"));
  EXPECT_TRUE(importer.waitForLine("DONE", 30000)) << lines(importer);
  EXPECT_EQ(importer.wait(30000), 0) << lines(importer);
}

}  // namespace
