#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logcapture.h"
#include "mainloop.h"
#include "zmtcommon/moduleinternal.h"

using rtcbase::RtThread;

namespace {

class IListener {
 public:
  virtual ~IListener() = default;
  virtual void onResult(int result, std::string text) = 0;
};

class Recorder : public IListener {
 public:
  void onResult(int result, std::string text) override {
    calls.push_back({result, text, std::this_thread::get_id()});
  }
  struct Call {
    int result;
    std::string text;
    std::thread::id thread;
  };
  std::vector<Call> calls;
};

// A module with one listener and one poster, as every engine object has.
class Module : public rtcimp::ModuleInternal {
 public:
  void setListener(IListener* l) {
    CritScope scope(m_lock);
    m_listener = l;
  }
  void CallBack_onResult(int result, const std::string& text) {
    postCallback("Module::CallBack_onResult", m_listener, &IListener::onResult, result, text);
  }
  using ModuleInternal::postTo;

 private:
  IListener* m_listener = nullptr;
};

class ModuleInternalTest : public ::testing::Test {
 protected:
  zmttest::BaseLibrary base_;
};

TEST_F(ModuleInternalTest, NullThreadsBindToTheMainThreadAndStartNothing) {
  Module m;
  EXPECT_FALSE(m.isModuleInited());
  m.initModule(nullptr, nullptr);
  EXPECT_TRUE(m.isModuleInited());
  EXPECT_EQ(m.mainThread(), RtThread::mainThread());
  EXPECT_EQ(m.workThread(), RtThread::mainThread());
  EXPECT_EQ(m.signalThread(), RtThread::mainThread());
}

TEST_F(ModuleInternalTest, StartsGivenThreadsAndIgnoresASecondInit) {
  RtThread work, signal;
  Module m;
  m.initModule(&work, &signal);
  EXPECT_TRUE(work.IsRunning());
  EXPECT_TRUE(signal.IsRunning());
  RtThread other;
  m.initModule(&other, &other);
  EXPECT_EQ(m.workThread(), &work);
  EXPECT_FALSE(other.IsRunning());
  m.uninitModule();
  EXPECT_FALSE(m.isModuleInited());
  m.initModule(&other, nullptr);
  EXPECT_EQ(m.workThread(), &other);
}

TEST_F(ModuleInternalTest, SetWorkThreadCountsAsInitialised) {
  RtThread work;
  Module m;
  m.setWorkThread(nullptr);
  EXPECT_FALSE(m.isModuleInited());
  m.setWorkThread(&work);
  m.initModule(nullptr, nullptr);
  EXPECT_EQ(m.signalThread(), nullptr);
  EXPECT_FALSE(work.IsRunning());
}

TEST_F(ModuleInternalTest, CallbackRunsOnceOnSignalThreadWithCopiedArguments) {
  Recorder rec;
  Module m;
  m.initModule(RtThread::sdkThread(), nullptr);
  m.setListener(&rec);
  RtThread::sdkThread()->Send([&] {
    std::string text = "copied";
    m.CallBack_onResult(7, text);
    text = "changed";
    return 0;
  });
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(zmttest::waitUntil([&] { return !rec.calls.empty(); }));
  zmttest::pumpPending();
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].result, 7);
  EXPECT_EQ(rec.calls[0].text, "copied");
  EXPECT_EQ(rec.calls[0].thread, std::this_thread::get_id());
}

TEST_F(ModuleInternalTest, CallbackLogsPosterAndArguments) {
  zmttest::LogCapture log;
  Recorder rec;
  Module m;
  m.initModule(nullptr, nullptr);
  m.setListener(&rec);
  m.CallBack_onResult(1015, "state");
  EXPECT_TRUE(log.contains("Module::CallBack_onResult listener="));
  EXPECT_TRUE(log.contains(", 1015, state"));
}

TEST_F(ModuleInternalTest, PendingCallbackNeverRunsAfterUninit) {
  Recorder rec;
  Module m;
  m.initModule(RtThread::sdkThread(), nullptr);
  m.setListener(&rec);
  m.CallBack_onResult(1, "queued");
  m.uninitModule();
  zmttest::pumpPending();
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(ModuleInternalTest, NothingIsPostedWithoutListenerOrSignalThread) {
  Module m;
  m.initModule(nullptr, nullptr);
  m.CallBack_onResult(1, "no listener");
  EXPECT_EQ(RtThread::mainThread()->pendingCount(), 0u);
  Module unbound;
  Recorder rec;
  unbound.setListener(&rec);
  unbound.CallBack_onResult(2, "no thread");
  EXPECT_EQ(RtThread::mainThread()->pendingCount(), 0u);
}

TEST_F(ModuleInternalTest, DestroyedSignalThreadIsForgottenAndLaterPostsAreSilent) {
  Recorder rec;
  Module m;
  auto* signal = new RtThread();
  m.initModule(RtThread::sdkThread(), signal);
  m.setListener(&rec);
  delete signal;
  EXPECT_EQ(m.signalThread(), nullptr);
  EXPECT_TRUE(m.isModuleInited());
  m.CallBack_onResult(3, "lost");
  zmttest::pumpPending();
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(ModuleInternalTest, SharedWorkAndSignalThreadIsDisconnectedTwice) {
  RtThread shared;
  {
    Module m;
    m.initModule(&shared, &shared);
    EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 2);
    m.uninitModule();
    EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 0);
    m.initModule(&shared, nullptr);
    EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 1);
  }
  EXPECT_EQ(shared.SignalThreadDestroyed.connection_count(), 0);
}

// Joins pointers and texts the way the log prints them.
template <class... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  return os.str();
}

TEST_F(ModuleInternalTest, LifecycleLinesAtInfo) {
  zmttest::LogCapture log;
  RtThread work;
  auto* signal = new RtThread();
  auto m = std::make_unique<Module>();
  const void* self = static_cast<rtcimp::ModuleInternal*>(m.get());
  const std::string lines[] = {
      text("rtcimp::ModuleInternal::ModuleInternal this=", self),
      text("rtcimp::ModuleInternal::initModule sdk threads: mainThread=",
           static_cast<const void*>(RtThread::mainThread()), ",workThread=", static_cast<const void*>(&work),
           ",signalThread=", static_cast<const void*>(signal), " this=", self),
      text("rtcimp::ModuleInternal::OnThreadDestroyedSignal destroyedThread=", static_cast<const void*>(signal),
           " this=", self),
      text("rtcimp::ModuleInternal::uninitModule this=", self),
      text("rtcimp::ModuleInternal::~ModuleInternal this=", self),
  };
  m->initModule(&work, signal);
  m->initModule(&work, signal);  // already initialised: no second line
  delete signal;
  m->uninitModule();
  m.reset();
  for (const auto& line : lines) EXPECT_EQ(log.count(line, rtcbase::LS_INFO), 1) << line;
  EXPECT_EQ(log.count("rtcimp::ModuleInternal::initModule"), 1);
}

TEST_F(ModuleInternalTest, ManyPostersFromManyThreads) {
  Recorder rec;
  Module m;
  m.initModule(RtThread::sdkThread(), nullptr);
  m.setListener(&rec);
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&m, i] {
      for (int k = 0; k < 25; ++k) m.CallBack_onResult(i * 100 + k, "x");
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_TRUE(zmttest::waitUntil([&] { return rec.calls.size() == 100u; }));
}

}  // namespace
