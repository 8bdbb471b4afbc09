// A listener kept in a ListenerSlot hears only the calls posted while it is
// the module's listener, whatever was queued when it was replaced.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logcapture.h"
#include "mainloop.h"
#include "wait.h"
#include "zmtcommon/moduleinternal.h"

namespace listenerslot_test {

namespace {

using rtcbase::RtThread;

class IListener {
 public:
  virtual ~IListener() = default;
  virtual void onReport(int value) = 0;
};

struct Heard : IListener {
  void onReport(int value) override { values.push_back(value); }
  std::vector<int> values;
};

class Module : public rtcimp::ModuleInternal {
 public:
  void setListener(IListener* l) { replaceListener("module", m_listener, l); }
  void report(int value) { postCallback("Module::report", m_listener, &IListener::onReport, value); }
  void outcome(int value) { postOutcome("Module::outcome", m_listener, &IListener::onReport, value); }

 private:
  rtcimp::ListenerSlot<IListener> m_listener;
};

class ListenerSlotTest : public ::testing::Test {
 protected:
  ListenerSlotTest() { module.initModule(RtThread::sdkThread(), nullptr); }
  ~ListenerSlotTest() override { module.uninitModule(); }
  // Reports posted from the work thread, as a module's reports are.
  void reportFromWork(int value) {
    RtThread::sdkThread()->Send([&] {
      module.report(value);
      return 0;
    });
  }

  zmttest::BaseLibrary base;
  Module module;
  Heard first;
  Heard second;
};

TEST_F(ListenerSlotTest, QueuedReportsFollowTheListenerTheyWereMeantFor) {
  struct Case {
    const char* name;
    bool toSecond;  // else to null
    bool sameAgain;
    std::vector<int> firstHears;
    std::vector<int> secondHears;
  };
  const Case cases[] = {
      {"replaced by another", true, false, {}, {2}},
      {"cleared", false, false, {}, {}},
      {"set again to the same", false, true, {1, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first.values.clear();
    second.values.clear();
    module.setListener(&first);
    reportFromWork(1);  // queued on the main thread, not yet run
    module.setListener(c.sameAgain ? &first : c.toSecond ? &second : nullptr);
    reportFromWork(2);
    zmttest::drainMainThread();
    EXPECT_EQ(c.firstHears, first.values);
    EXPECT_EQ(c.secondHears, second.values);
  }
}

TEST_F(ListenerSlotTest, ABackAndForthDoesNotRevivePendingReports) {
  module.setListener(&first);
  reportFromWork(1);
  module.setListener(&second);
  module.setListener(&first);
  reportFromWork(2);
  zmttest::drainMainThread();
  EXPECT_EQ(std::vector<int>{2}, first.values);
  EXPECT_TRUE(second.values.empty());
}

TEST_F(ListenerSlotTest, ReplacementIsLoggedWithBothListeners) {
  zmttest::LogCapture log;
  module.setListener(&first);
  module.setListener(nullptr);
  std::ostringstream set, cleared;
  set << "module m_listener=0,listener=" << static_cast<const void*>(&first) << " this=";
  cleared << "module m_listener=" << static_cast<const void*>(&first) << ",listener=0 this=";
  EXPECT_TRUE(log.contains(set.str())) << set.str();
  EXPECT_TRUE(log.contains(cleared.str())) << cleared.str();
}

// The outcome of an accepted call (postOutcome) is not a notice: an
// unbinding (a leave uninitialises a room's modules) drops the notices
// queued and refuses later ones, but an outcome queued before it, or made
// after it (a call queued behind the leave that fails in its turn), still
// reaches the listener, once. A replaced listener and the object's end
// (endOutcomes) are the only roads that drop it.
TEST(ListenerSlotOutcomes, OutliveAnUnbindingAndEndWithTheListenerOrTheObject) {
  zmttest::BaseLibrary base;
  enum class Then { kNothing, kReplaceListener, kEndOutcomes };
  struct Case {
    const char* name;
    Then then;
    std::vector<int> heard;
  };
  const Case cases[] = {
      {"unbound", Then::kNothing, {10, 20, 30}},
      {"unbound, then the listener replaced", Then::kReplaceListener, {}},
      {"unbound, then the object ended", Then::kEndOutcomes, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module module;
    Heard heard;
    Heard other;
    module.initModule(RtThread::sdkThread(), nullptr);
    module.setListener(&heard);
    module.report(1);    // a notice, queued
    module.outcome(10);  // an outcome, queued
    module.uninitModule();
    module.report(2);    // refused: unbound
    module.outcome(20);  // an outcome made after the unbinding
    if (c.then == Then::kReplaceListener) module.setListener(&other);
    if (c.then == Then::kEndOutcomes) module.endOutcomes();
    module.outcome(30);  // after the listener's or the object's end
    zmttest::drainMainThread();
    EXPECT_EQ(c.heard, heard.values);
    EXPECT_EQ(c.then == Then::kReplaceListener ? std::vector<int>{30} : std::vector<int>{}, other.values);
  }
}

}  // namespace
}  // namespace listenerslot_test
