// The periodic task of the base layer's sources, stopped from several threads
// at once: by a device that goes away on one thread while the stream session
// lets the same source go on another.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/mediapipe.h"
#include "device/virtualmedia.h"
#include "mainloop.h"
#include "wait.h"
#include "zmtbase/rtthread.h"

namespace periodictask_test {

namespace {

using rtcbase::PeriodicTask;
using rtcbase::RtThread;

// Runs each of fns on its own thread, all released at once; returns when all are done.
void runTogether(const std::vector<std::function<void()>>& fns) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const auto& fn : fns)
    threads.emplace_back([&go, fn] {
      while (!go.load()) std::this_thread::yield();
      fn();
    });
  go = true;
  for (std::thread& t : threads) t.join();
}

// Every Stop returns once no tick runs, however many threads stop the task at
// once: a tick still running after some Stop returned is counted.
TEST(PeriodicTaskTest, StopsFromSeveralThreadsAtOnceEachWaitForTheRunningTick) {
  zmttest::ManualClockScope clock;
  RtThread thread;
  thread.Start();
  PeriodicTask task;
  std::atomic<int> late{0};
  for (int round = 0; round < 100; ++round) {
    std::atomic<bool> inside{false}, stopping{false}, returned{false};
    // The first tick is due at once; it lasts until the stops have begun.
    task.Start(&thread, 10 * 1000000LL, [&](int64_t) {
      inside = true;
      while (!stopping.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (returned.load()) ++late;
    });
    ASSERT_TRUE(zmttest::waitUntil([&] { return inside.load(); })) << "round " << round;
    std::vector<std::function<void()>> stops(4, [&] {
      stopping = true;
      task.Stop();
      returned = true;
    });
    runTogether(stops);
    EXPECT_FALSE(task.running());
    task.Stop();  // once more, from the test's thread
  }
  EXPECT_EQ(0, late.load()) << "ticks still running after a Stop returned";
  thread.Stop();
}

// A device unplugged while its last user lets it go: both stop the source's
// clock, each on its own thread.
TEST(PeriodicTaskTest, AVirtualDeviceUnpluggedWhileItsLastUserLetsItGo) {
  zmttest::ManualClockScope clock;
  RtThread audioThread;
  audioThread.Start();
  const std::atomic<unsigned> volume{255};
  const qorin::zmt::CameraCapability format(160, 120, 30);
  for (int round = 0; round < 50; ++round) {
    rtcimp::DeviceSpec mic;
    mic.kind = rtcimp::DeviceKind::microphone;
    mic.ownId = "mic" + std::to_string(round);
    mic.name = "Mic";
    rtcimp::VirtualMicrophone microphone(mic, 440, &audioThread, &volume);
    ASSERT_EQ(0, microphone.Acquire());
    rtcimp::DeviceSpec cam;
    cam.ownId = "cam" + std::to_string(round);
    cam.name = "Cam";
    rtcimp::VirtualCamera camera(cam);
    ASSERT_EQ(0, camera.Acquire(format));
    clock.advanceMs(10);
    runTogether({[&] { microphone.Unplug(); }, [&] { microphone.Release(); }, [&] { camera.Unplug(); },
                 [&] { camera.Release(); }});
    EXPECT_FALSE(microphone.IsRunning());
    EXPECT_FALSE(camera.IsRunning());
    EXPECT_TRUE(microphone.HasEnded());
    EXPECT_TRUE(camera.HasEnded());
  }
  audioThread.Stop();
}

}  // namespace
}  // namespace periodictask_test
