// Threads started while a library loads in the process. The loader then holds
// the lock that every thread's start takes (for good, when the loading never
// returns): the objects that make their threads on the base library's thread
// starter answer at once and work once the thread runs, and their ends wait
// for no start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "audio/playoutmixer.h"
#include "hangingload.h"
#include "mainloop.h"
#include "proctasks.h"
#include "recorder.h"
#include "runtime/pooledthreads.h"
#include "runtime/sparethreads.h"
#include "session/decodequeue.h"
#include "transport/tcpmediatransport.h"
#include "wait.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace threadstart_test {

using rtcbase::RtThread;

// The base library started (its thread starter and reaper made), then a
// loading that holds the loader until the test lets it go. Everything a test
// needs a thread for is made before: a thread made meanwhile would wait.
class WhileALibraryLoads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(load.holding()) << "the loading did not begin"; }

  zmttest::Watchdog dog{30, "a step while a library loads"};
  zmttest::BaseLibrary base;
  zmttest::HangingLoad load;
};

TEST_F(WhileALibraryLoads, AThreadStartedSoonRunsWhatWasPostedOnceTheLoadingEnds) {
  RtThread thread;
  thread.SetName("started soon");
  thread.StartSoon();
  EXPECT_TRUE(thread.IsRunning());
  std::atomic<bool> ran{false};
  rtcbase::RtAsyncInvoker invoker;
  invoker.DoInvoke(&thread, [&ran] { ran = true; });
  zmttest::letRealTimePass(100);
  EXPECT_FALSE(ran.load()) << "a thread started while the loader held its lock";
  load.letGo();
  EXPECT_TRUE(zmttest::waitUntil([&ran] { return ran.load(); })) << "the posted work never ran";
  EXPECT_EQ(thread.Send([] { return 7; }), 7);
}

// The first start is under way on the starter (its thread's start waits for
// the loader), the second waits behind it: a stop cancels either at once,
// and the objects may go before the starter comes to them.
TEST_F(WhileALibraryLoads, AStopBeforeTheLoopRunsCancelsTheStartAndWaitsForNothing) {
  std::atomic<int> ran{0};
  rtcbase::RtAsyncInvoker invoker;
  auto underWay = std::make_unique<RtThread>();
  auto queued = std::make_unique<RtThread>();
  for (RtThread* t : {underWay.get(), queued.get()}) {
    t->StartSoon();
    invoker.DoInvoke(t, [&ran] { ++ran; });
  }
  for (RtThread* t : {underWay.get(), queued.get()}) {
    t->Stop();
    EXPECT_FALSE(t->IsRunning());
    EXPECT_EQ(t->Send([] { return 1; }), -1) << "a stopped thread took a send";
  }
  underWay.reset();
  queued.reset();
  load.letGo();
  // The starter goes on past the cancelled starts.
  RtThread after;
  after.StartSoon();
  EXPECT_EQ(after.Send([] { return 7; }), 7);
  EXPECT_EQ(ran.load(), 0) << "work of a cancelled start ran";
}

// A stream session makes its playout when its microphone's publish or an
// audio subscription is answered, and ends it at the leave.
TEST_F(WhileALibraryLoads, APlayoutIsMadeAndEndedWithoutWaitingAndStepsOnceTheLoadingEnds) {
  { rtcbase::PlayoutMixer ended; }
  rtcbase::PlayoutMixer mixer;
  EXPECT_EQ(mixer.steps(), 0u);
  load.letGo();
  EXPECT_TRUE(zmttest::waitUntil([&mixer] { return mixer.steps() > 0; })) << "the playout never stepped";
}

// A video subscription makes its session's decoding queue; the leave stops it.
TEST_F(WhileALibraryLoads, ADecodingQueueIsMadeAndStoppedWithoutWaitingAndDecodesOnceTheLoadingEnds) {
  std::atomic<bool> stoppedRan{false}, laterRan{false};
  {
    rtcimp::DecodeQueue stopped;
    ASSERT_TRUE(stopped.post([&stoppedRan] { stoppedRan = true; }));
    stopped.stop();
  }
  rtcimp::DecodeQueue later;
  ASSERT_TRUE(later.post([&laterRan] { laterRan = true; }));
  load.letGo();
  EXPECT_TRUE(zmttest::waitUntil([&laterRan] { return laterRan.load(); })) << "the queued work never ran";
  later.stop();
  EXPECT_FALSE(stoppedRan.load()) << "work of a stopped queue ran";
}

// A room's reConnect makes a new media link on the room's work thread. Here
// it goes to a port that refuses connections: its report comes once its
// thread runs. A link shut down before its thread ran reports nothing.
TEST_F(WhileALibraryLoads, AMediaLinkIsStartedAndShutDownWithoutWaitingAndConnectsOnceTheLoadingEnds) {
  // Bound but not listening: a connection to it is refused.
  const int refusing = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
  rtcimp::MediaTransportParams params;
  params.nodeId = 1;
  params.signalInfo = "roomId=r1,server=127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  zmttest::Recorder<int> shutStates, laterStates;
  {
    rtcimp::TcpMediaTransport shut;
    shut.connect(params, [&shutStates](int state) { shutStates.add(state); });
    shut.disconnect();
  }
  rtcimp::TcpMediaTransport later;
  later.connect(params, [&laterStates](int state) { laterStates.add(state); });
  zmttest::letRealTimePass(50);
  EXPECT_EQ(laterStates.size(), 0u) << "a link reported before its thread could run";
  load.letGo();
  EXPECT_TRUE(laterStates.waitCount(1)) << "the link never ran";
  EXPECT_EQ(laterStates.all(), std::vector<int>{rtcimp::stream_failed});
  later.disconnect();
  EXPECT_EQ(shutStates.size(), 0u) << "a link shut down before its thread ran reported";
  close(refusing);
}

// Spares made before the loading, as libavcodec's starter makes them: a
// thread started on its caller's thread and a pooled one take a spare each,
// so neither waits for the loading, and each runs under its own name.
class WithSparesWhileALibraryLoads : public ::testing::Test {
 protected:
  struct Spares {
    explicit Spares(size_t n) { rtcbase::KeepSpareThreads(n); }
    ~Spares() { rtcbase::LetSpareThreadsGo(); }
  };
  void SetUp() override {
    ASSERT_TRUE(load.holding()) << "the loading did not begin";
    ASSERT_EQ(rtcbase::IdleSpareThreads(), 2u);
  }

  zmttest::Watchdog dog{30, "a step while a library loads"};
  zmttest::BaseLibrary base;
  Spares spares{2};
  zmttest::HangingLoad load;
};

TEST_F(WithSparesWhileALibraryLoads, ThreadsStartedOnTheirCallersThreadTakeSparesAndRunAtOnce) {
  RtThread thread;
  thread.SetName("from a spare");
  thread.Start();
  EXPECT_EQ(thread.Send([] { return 7; }), 7) << "the thread did not run while the loading held";
  EXPECT_EQ(zmttest::ThreadsNamed("from a spare"), 1);
  std::atomic<bool> pooled{false};
  rtcbase::PooledThreads::Run([&pooled] { pooled = true; });
  EXPECT_TRUE(zmttest::waitUntil([&pooled] { return pooled.load(); })) << "the pooled task did not run";
  thread.Stop();
  // Those left end with the loading; threads start as before from then on.
  rtcbase::LetSpareThreadsGo();
  EXPECT_EQ(rtcbase::IdleSpareThreads(), 0u);
  load.letGo();
  RtThread after;
  after.Start();
  EXPECT_EQ(after.Send([] { return 8; }), 8);
}

}  // namespace threadstart_test
