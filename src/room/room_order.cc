// RoomImp: the modules' calls in the room's one sequence, and the calls kept
// while a join is under way. A join is answered on the work thread long
// after its turn; the calls made behind it (from a render call, which
// cannot wait, or from any thread meanwhile) are kept and run once the
// join is answered, in the order made, so that they act in the room joined.
#include <utility>

#include "room/roomimp.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

#define ROOM_LOG(sev) ZMT_LOG(sev) << "rtcimp::RoomImp::" << __func__ << ": "

namespace rtcimp {

using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

int RoomImp::callInOrder(const char* what, std::function<int()> fn, std::function<int()> argumentCheck,
                         CallSequence::Report failed, roommodule::WhileJoining joining) {
  const bool inRender = AppRenderCall::inside();
  if (!inRender) argumentCheck = nullptr;
  // From a render call the application cannot free anything yet: such a
  // call is kept as any other.
  const bool runsNow = joining == roommodule::WhileJoining::kRunsNow && !inRender;
  // Every failure of a call that answered 0 (queued or kept) is logged once,
  // here, and reported to the module's listener when the call has a method
  // for its outcome.
  CallSequence::Report report = [this, what, failed = std::move(failed)](int result) {
    ZMT_LOG(failed ? LS_INFO : LS_WARNING) << "rtcimp::RoomImp::callInOrder: " << what
                                           << " failed in its turn: " << result << " this=" << this;
    if (failed) failed(result);
  };
  auto turn = [this, what, fn = std::move(fn), report, runsNow] { return runOrKeep(what, fn, report, runsNow); };
  return m_sequence.inTurn(what, std::move(turn), std::move(argumentCheck), std::move(report), CallSequence::Where::kCaller);
}

int RoomImp::runOrKeep(const char* what, const std::function<int()>& fn, const CallSequence::Report& failed,
                       bool runsNow) {
  std::deque<KeptCall> before;
  {
    std::lock_guard<std::mutex> g(m_keptLock);
    if (m_keeping != Keeping::kNo) {
      if (!runsNow) {
        m_kept.push_back(KeptCall{fn, failed});
        ROOM_LOG(LS_INFO) << what << " kept until the join is answered" << " this=" << this;
        return kOk;
      }
      before.swap(m_kept);
    }
  }
  if (!before.empty()) {
    ROOM_LOG(LS_INFO) << what << " runs now, after the " << before.size() << " calls kept before it"
                      << " this=" << this;
  }
  for (const KeptCall& call : before) runKept(call);
  return fn();
}

void RoomImp::runKept(const KeptCall& call) {
  const int result = call.fn();
  if (result != kOk && call.failed) call.failed(result);
}

void RoomImp::keepModuleCalls() {
  if (RtThread* work = workThread()) work->Clear(this, kKeptCallsDue);
  std::deque<KeptCall> due;
  {
    std::lock_guard<std::mutex> g(m_keptLock);
    // Calls kept for an earlier join that has had its outcome (joined,
    // failed, or left) and not run yet were made before this join: they run
    // first, here, and end as in their own turn (after a leave: as after
    // it). Only a join still under way, which this one restarts, keeps its
    // calls for this one.
    if (m_keeping != Keeping::kWhileJoining) {
      due.swap(m_kept);
      m_keeping = Keeping::kNo;
    }
  }
  if (!due.empty()) {
    ROOM_LOG(LS_INFO) << "the " << due.size() << " calls kept before this join run first" << " this=" << this;
  }
  for (const KeptCall& call : due) runKept(call);
  std::lock_guard<std::mutex> g(m_keptLock);
  m_keeping = Keeping::kWhileJoining;
}

void RoomImp::awaitMemberList() {
  {
    std::lock_guard<std::mutex> g(m_keptLock);
    if (m_keeping != Keeping::kWhileJoining) return;
    // Nothing was asked during the join: the calls made from now on (in the
    // join's listener call, say) run at once, as in any joined room.
    if (m_kept.empty()) {
      m_keeping = Keeping::kNo;
      return;
    }
    m_keeping = Keeping::kUntilListed;
  }
  if (RtThread* work = workThread()) work->PostDelayed(kMemberListWaitMs, this, kKeptCallsDue);
}

void RoomImp::releaseModuleCalls(bool listTaken) {
  if (RtThread* work = workThread()) work->Clear(this, kKeptCallsDue);
  {
    std::lock_guard<std::mutex> g(m_keptLock);
    if (m_keeping != Keeping::kUntilListed && (listTaken || m_keeping != Keeping::kWhileJoining)) return;
    if (m_kept.empty()) {
      m_keeping = Keeping::kNo;
      return;
    }
    // Queued under the lock: a call that finds the calls kept joins them
    // until the turn has run them all, so none overtakes another.
    m_keeping = Keeping::kRunning;
    if (m_sequence.post([this] { runKeptCalls(); })) return;
  }
  // The room's end was decided (its release): nothing is queued behind it
  // any more. The kept calls were made before that end and run here, on
  // the work thread (in the end's leave, or at the join's answer before it).
  runKeptCalls();
}

void RoomImp::runKeptCalls() {
  for (;;) {
    KeptCall call;
    {
      std::lock_guard<std::mutex> g(m_keptLock);
      if (m_keeping != Keeping::kRunning) return;
      if (m_kept.empty()) {
        m_keeping = Keeping::kNo;
        return;
      }
      call = std::move(m_kept.front());
      m_kept.pop_front();
    }
    runKept(call);
  }
}

size_t RoomImp::keptCallsForTest() {
  std::lock_guard<std::mutex> g(m_keptLock);
  return m_kept.size();
}

}  // namespace rtcimp
