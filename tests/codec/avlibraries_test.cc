// FFmpeg's codec and container libraries are not loaded with the base
// library: a process maps libavcodec when it first decodes, never
// libavformat for that, and offers no FFmpeg function to others. One that
// cannot be opened fails the decoder with a line that names it, and the
// program goes on. A stream's receiver whose decoder cannot exist asks the
// publisher for no key frame and says why once, while one that can decodes
// from the first key frame, also in a process that has not opened
// libavcodec yet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
}

#include "childprocess.h"
#include "testseed.h"

namespace avlibraries_test {

#define AVLIBRARIES_STR2(x) #x
#define AVLIBRARIES_STR(x) AVLIBRARIES_STR2(x)
const char kCodecSoname[] = "libavcodec.so." AVLIBRARIES_STR(LIBAVCODEC_VERSION_MAJOR);

// A folder whose libavcodec is no library at all, searched first.
class BrokenCodecFolder {
 public:
  BrokenCodecFolder() {
    char pattern[] = "/tmp/zmt-avlib-XXXXXX";
    if (mkdtemp(pattern)) dir_ = pattern;
    std::ofstream(dir_ + "/" + kCodecSoname) << "not a shared library\n";
  }
  ~BrokenCodecFolder() {
    std::remove((dir_ + "/" + kCodecSoname).c_str());
    std::remove(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

struct ProbeRun {
  std::string start;
  std::string end;
  std::vector<std::string> receivers;  // "receiver ..." lines
  bool namedTheLibrary = false;
  int cannotDecode = 0;  // the receivers' lines that say why nothing decodes
  int otherReceiverLines = 0;
  int status = -1;
};

ProbeRun RunProbe(const std::vector<std::string>& env, const std::string& mode = "") {
  std::vector<std::string> argv{"/usr/bin/env", "ZMT_LOG_STDERR=1"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(ZMT_AVLIBRARIES_PROBE);
  if (!mode.empty()) argv.push_back(mode);
  zmttest::ChildProcess probe;
  ProbeRun run;
  if (!probe.start(argv, /*withErrors=*/true)) return run;
  std::string line;
  while (probe.readLine(&line, 20000)) {
    if (line.rfind("start ", 0) == 0) run.start = line;
    if (line.rfind("decoded=", 0) == 0) run.end = line;
    if (line.rfind("receiver ", 0) == 0) run.receivers.push_back(line);
    const bool named = line.find(std::string(kCodecSoname) + " cannot be opened") != std::string::npos;
    if (named) run.namedTheLibrary = true;
    if (line.find("VideoReceiver:") != std::string::npos) {
      if (named && line.find("cannot be decoded") != std::string::npos) {
        ++run.cannotDecode;
      } else {
        ++run.otherReceiverLines;
      }
    }
  }
  run.status = probe.wait(20000);
  return run;
}

// One decode in a new process with env added: it starts with neither
// library mapped, ends with the line end, names libavcodec as not opened or
// not (named), and exits 0.
void ExpectOneDecode(const std::vector<std::string>& env, const std::string& end, bool named) {
  const ProbeRun run = RunProbe(env);
  EXPECT_EQ("start codec=0 format=0", run.start);
  EXPECT_EQ(end, run.end);
  EXPECT_EQ(named, run.namedTheLibrary);
  EXPECT_EQ(0, run.status);
}

TEST(AvLibraries, LibavcodecIsMappedByTheFirstDecodeAndKeptToTheBaseLibrary) {
  ExpectOneDecode({}, "decoded=1 codec=1 format=0 exported=0", /*named=*/false);
}

TEST(AvLibraries, ALibavcodecThatCannotBeOpenedFailsTheDecoderAndIsNamed) {
  BrokenCodecFolder folder;
  ASSERT_FALSE(folder.dir().empty());
  ExpectOneDecode({"LD_LIBRARY_PATH=" + folder.dir()}, "decoded=0 codec=0 format=0 exported=0", /*named=*/true);
}

// Two subscriptions in turn, each a key frame, two pictures and one after a
// lost unit; the first made while libavcodec was not open yet. With
// libavcodec, the lost unit asks for a key frame once, and the three
// pictures before it are shown, the first one included. Without, nothing is
// asked for and each subscription says why in one line, instead of a line
// per picture.
TEST(AvLibraries, AReceiverWithoutADecoderAsksForNoKeyFrameAndSaysWhyOnce) {
  BrokenCodecFolder folder;
  ASSERT_FALSE(folder.dir().empty());
  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* eachReceiver;
    int cannotDecode;
  };
  const Case cases[] = {
      {"libavcodec opens", {}, "receiver shown=3 asked=1", 0},
      {"libavcodec cannot be opened", {"LD_LIBRARY_PATH=" + folder.dir()}, "receiver shown=0 asked=0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProbeRun run = RunProbe(c.env, "receive");
    EXPECT_EQ((std::vector<std::string>{c.eachReceiver, c.eachReceiver}), run.receivers);
    EXPECT_EQ(c.cannotDecode, run.cannotDecode) << "one line per subscription, naming the library";
    EXPECT_EQ(0, run.otherReceiverLines);
    EXPECT_EQ(0, run.status);
  }
}

// What may happen while libavcodec is still loading, each case in a process
// of its own whose opening is held (the probe's "held" cases), so that the
// moment is reached every time instead of by chance. A case may run under
// a libavcodec that cannot be opened: the opening then fails once let go.
std::vector<std::string> RunHeld(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                 int* status, int* cannotDecode) {
  std::vector<std::string> argv{"/usr/bin/env", "ZMT_LOG_STDERR=1"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(ZMT_AVLIBRARIES_PROBE);
  argv.push_back("held");
  argv.insert(argv.end(), args.begin(), args.end());
  zmttest::ChildProcess probe;
  std::vector<std::string> lines;
  *cannotDecode = 0;
  if (!probe.start(argv, /*withErrors=*/true)) return lines;
  std::string line;
  while (probe.readLine(&line, 30000)) {
    if (line.find("VideoReceiver:") != std::string::npos) {
      if (line.find(std::string(kCodecSoname) + " cannot be opened") != std::string::npos &&
          line.find("cannot be decoded") != std::string::npos) {
        ++*cannotDecode;
      } else {
        lines.push_back(line.substr(line.find("VideoReceiver:")));  // any other line of the receiver's
      }
      continue;
    }
    for (const char* own : {"stopped ", "ended ", "held ", "many ", "opened=", "loads ", "at exit ", "streams ", "named "}) {
      if (line.rfind(own, 0) == 0) lines.push_back(line);
    }
  }
  *status = probe.wait(30000);
  return lines;
}

struct HeldCase {
  const char* what;
  std::vector<std::string> args;
  bool broken;  // libavcodec cannot be opened
  std::vector<std::string> lines;
  int cannotDecode;  // the receiver's lines that say why it does not decode
};

void Check(const HeldCase& c) {
  SCOPED_TRACE(c.what);
  BrokenCodecFolder folder;
  ASSERT_FALSE(folder.dir().empty());
  std::vector<std::string> env;
  if (c.broken) env.push_back("LD_LIBRARY_PATH=" + folder.dir());
  int status = -1;
  int cannotDecode = 0;
  const std::vector<std::string> lines = RunHeld(c.args, env, &status, &cannotDecode);
  EXPECT_EQ(c.lines, lines);
  EXPECT_EQ(c.cannotDecode, cannotDecode) << "once per subscription, naming the library";
  EXPECT_EQ(0, status);
}

// A receiver stopped while its decoding thread waits for the opening frees
// that thread at once (an unsubscribe stops the receiver and leaves the
// decoding thread to the session's other streams; a session's end stops its
// receivers and joins the thread), and shows nothing once it opens.
TEST(AvLibrariesHeld, AStopWhileTheDecodingThreadWaitsForTheOpeningFreesItAndShowsNothing) {
  const HeldCase cases[] = {
      {"receiver stopped, as by an unsubscribe",
       {"unsubscribe"},
       false,
       {"stopped held=1 waiting=1 drained=1 shown=0", "opened=open shown=0 decoded=0 asked=0"},
       0},
      {"receiver stopped, libavcodec cannot be opened",
       {"unsubscribe"},
       true,
       {"stopped held=1 waiting=1 drained=1 shown=0", "opened=missing shown=0 decoded=0 asked=0"},
       0},
      {"session end", {"session"}, false, {"ended held=1 waited=1 waiting=0 stillheld=1", "opened=open shown=0 asked=0"}, 0},
  };
  for (const HeldCase& c : cases) Check(c);
}

// The opening's thread has a name of its own, not the name of the thread
// that asked for it (Linux gives a new thread its maker's name): the asker,
// named as a stream session's thread, is the only thread of that name while
// the opening runs.
TEST(AvLibrariesHeld, TheOpeningsThreadIsNamedForWhatItDoes) {
  Check({"name", {"name"}, false, {"named held=1 loader=1 asker=1", "opened=open"}, 0});
}

// Pictures wait for the opening, and a first one that is no key frame asks
// for none while no decoder exists: the key frame came meanwhile. Once open,
// the key frame is the first picture shown, and all follow in turn, with
// nothing lost, nothing failed and no request.
TEST(AvLibrariesHeld, PicturesThatArriveWhileLibavcodecOpensAreShownFromTheKeyFrameOnceItIsOpen) {
  Check({"pictures",
         {"pictures"},
         false,
         {"held shown=0 asked=0 waiting=1", "opened=open shown=4 first=key inorder=1 asked=0 lost=0 errors=0"},
         0});
}

// While the opening is held a stream keeps from its latest key frame on (a
// second key frame lets the units before it go) and asks for no key frame,
// not even after a unit lost on the way or while no key frame came at all;
// once the decoder exists it shows what it kept in order and asks for the
// key frame it needs.
TEST(AvLibrariesHeld, AStreamKeepsFromItsLatestKeyFrameAndAsksOnlyOnceItsDecoderExists) {
  const HeldCase cases[] = {
      {"a second key frame, then a gap",
       {"again"},
       false,
       {"held shown=0 asked=0 waiting=1", "opened=open shown=2 first=second inorder=1 asked=1 lost=1"},
       0},
      {"no key frame at all", {"nokey"}, false, {"held shown=0 asked=0 waiting=1", "opened=open shown=0 asked=1"}, 0},
  };
  for (const HeldCase& c : cases) Check(c);
}

// An opening that fails while pictures wait ends the waiting decode step;
// the receiver says why once and asks for no key frame, neither while the
// opening was under way nor from then on, though gaps and time follow.
TEST(AvLibrariesHeld, AnOpeningThatFailsWhilePicturesWaitEndsTheWaitAndAsksForNoMoreKeyFrames) {
  Check({"fails",
         {"fails"},
         true,
         {"held asked=0 waiting=1", "opened=missing drained=1 shown=0 asked=0 waiting=0"},
         1});
}

// The base library ends, and the process with it, while the opening is
// still held, or is let go into the end: the end waits for a loading under
// way, and one that had not begun does not begin. A loading beside exit's
// finalizers would run constructors of libraries already finalized.
TEST(AvLibrariesHeld, TheProcessEndsCleanlyWhileTheOpeningIsUnderWay) {
  const std::vector<std::string> lines{"ended held=1 waiting=1", "at exit underway=0 begunlate=0"};
  const HeldCase cases[] = {
      {"held at the end", {"exit-held"}, false, lines, 0},
      {"loading during the end", {"exit-loading"}, false, lines, 0},
      {"failing during the end", {"exit-loading"}, true, lines, 0},
  };
  for (const HeldCase& c : cases) Check(c);
}

// Streams that share one decoding thread, fed on threads of their own while
// the opening is held and let go at a seeded moment (one stream stopped at
// another): each shows a run from one of its key frames to its last
// picture, in order (what it kept from its latest key frame before its
// decoder existed, and all after), none asks for a key frame and none loses
// a unit; the stopped one shows a run from a key frame, cut where it stopped.
TEST(AvLibrariesHeld, StreamsSharingADecodingThreadShowTheirRunsInOrderWhenTheOpeningEnds) {
  const uint32_t first = zmttest::TestSeed("StreamsSharingADecodingThread");
  for (uint32_t n = 0; n < 12; ++n) {
    const std::string seed = std::to_string(first + n);
    SCOPED_TRACE("seed " + seed);
    Check({"libavcodec opens",
           {"streams", seed},
           false,
           {"streams held=1", "streams fromakey=3 stopped=1 asked=0 lost=0"},
           0});
  }
}

// Receivers, decoders and recorders of several threads, begun in a seeded
// order while the openings are held: each library loads once, and everyone
// gets the same answer.
TEST(AvLibrariesHeld, FirstCallsOfSeveralThreadsDuringTheOpeningShareOneOpening) {
  for (const char* seed : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("seed ") + seed);
    const HeldCase cases[] = {
        {"libavcodec opens",
         {"many", seed},
         false,
         {"many held=1 waiting=1", "loads codec=1 format=1 opened=open shown=3,3,3 decoded=1,1 containers=1,1"},
         0},
        {"libavcodec cannot be opened",
         {"many", seed},
         true,
         {"many held=1 waiting=1", "loads codec=1 format=1 opened=missing shown=0,0,0 decoded=0,0 containers=0,0"},
         3},
    };
    for (const HeldCase& c : cases) Check(c);
  }
}

}  // namespace avlibraries_test
