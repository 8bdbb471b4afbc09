#include "apiimp/capiframe.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>

#include "zmtbase/apprendercall.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/zmtbase.h"
#include "zmtcommon/inputcheck.h"

namespace rtcimp {

namespace {

// Who runs the main thread the callbacks arrive on.
enum class RuntimeMode {
  kNone,      // not decided yet
  kOwnLoop,   // the library's own main loop, started by the interface
  kAttached,  // the application's thread, attached through the interface
  kHost,      // the base library was started by its host
};

std::mutex g_runtimeMutex;
RuntimeMode g_runtimeMode = RuntimeMode::kNone;

struct HandleEntry {
  CFamily family;
  IRoom* room;
  ModuleRef keep;  // null for a module of a room (its room's entry keeps it)
};

// Under CApiLock.
std::map<const void*, HandleEntry>& handleTable() {
  static auto* table = new std::map<const void*, HandleEntry>();
  return *table;
}

// Under CApiLock: the held rooms in the order they were given out.
std::vector<IRoom*>& heldRooms() {
  static auto* rooms = new std::vector<IRoom*>();
  return *rooms;
}

struct TeardownEntry {
  CFamily family;
  void (*drop)(IRoom*);
};

// Filled while the library loads; read-only afterwards.
std::vector<TeardownEntry>& teardownSteps() {
  static auto* steps = new std::vector<TeardownEntry>();
  return *steps;
}

std::vector<void (*)()>& engineWorkingSteps() {
  static auto* steps = new std::vector<void (*)()>();
  return *steps;
}

std::atomic<unsigned int> g_engineGeneration{0};

rtcbase::RtAsyncInvoker& retireInvoker() {
  static auto* invoker = new rtcbase::RtAsyncInvoker();  // never cleared
  return *invoker;
}

}  // namespace

// ----------------------------------------------------------------- threads

void StartCApiRuntime() {
  std::lock_guard<std::mutex> g(g_runtimeMutex);
  if (g_runtimeMode == RuntimeMode::kOwnLoop || g_runtimeMode == RuntimeMode::kAttached) return;
  // The library keeps the count it takes here until the process ends.
  g_runtimeMode = rtcbase::InitZmtBaseWithMainLoop() ? RuntimeMode::kOwnLoop : RuntimeMode::kHost;
  if (g_runtimeMode == RuntimeMode::kOwnLoop) {
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::StartCApiRuntime: callbacks arrive on the library's own main loop";
  }
}

namespace {

// At exit: gives back the count StartCApiRuntime or AttachCApiMainThread
// took. When nothing else holds the library, its threads stop here, on the
// exiting thread; the library's own main loop cannot stop itself, and an
// attached main thread is stopped only by its own thread.
void releaseRuntime() {
  std::lock_guard<std::mutex> g(g_runtimeMutex);
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  const bool onMain = main && main->isCurrent();
  if (g_runtimeMode == RuntimeMode::kOwnLoop && onMain) return;
  if (g_runtimeMode == RuntimeMode::kAttached && !onMain) return;
  if (g_runtimeMode != RuntimeMode::kOwnLoop && g_runtimeMode != RuntimeMode::kAttached) return;
  g_runtimeMode = RuntimeMode::kNone;
  rtcbase::UninitZmtBase();
}

}  // namespace

void ReleaseCApiRuntimeAtExit() {
  // Registered after the engine ran (the libraries it started registered
  // their own clean-up before), so it runs before theirs.
  static const bool registered = std::atexit(releaseRuntime) == 0;
  (void)registered;
}

int AttachCApiMainThread() {
  std::lock_guard<std::mutex> g(g_runtimeMutex);
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  if (g_runtimeMode == RuntimeMode::kOwnLoop) return kWrongState;
  if (g_runtimeMode == RuntimeMode::kAttached || rtcbase::IsZmtBaseInited())
    return main && main->isCurrent() ? kOk : kWrongState;
  // The library keeps this count until the process ends.
  rtcbase::InitZmtBase();
  g_runtimeMode = RuntimeMode::kAttached;
  return kOk;
}

int PumpCApiMainThread(int waitMs, unsigned int* ran) {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  if (!main || !main->isCurrent()) return kWrongState;
  const int n = main->ProcessMessages(waitMs);
  if (ran) *ran = static_cast<unsigned int>(n);
  return kOk;
}

// ------------------------------------------------------------------- lock

std::mutex& CApiLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// ----------------------------------------------------------------- handles

void AddHandleLocked(const void* handle, CFamily family, IRoom* room, ModuleRef keep) {
  auto inserted = handleTable().emplace(handle, HandleEntry{family, room, std::move(keep)});
  if (inserted.second && family == CFamily::kRoom) heldRooms().push_back(room);
}

bool RemoveHandleLocked(const void* handle, CFamily family) {
  auto it = handleTable().find(handle);
  if (it == handleTable().end() || it->second.family != family || it->second.room) return false;
  handleTable().erase(it);
  return true;
}

bool IsRoomHeldLocked(IRoom* room) {
  auto it = handleTable().find(room);
  return it != handleTable().end() && it->second.family == CFamily::kRoom;
}

bool ForgetRoomLocked(IRoom* room) {
  if (!IsRoomHeldLocked(room)) return false;
  auto& table = handleTable();
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.room == room) {
      it = table.erase(it);
    } else {
      ++it;
    }
  }
  auto& rooms = heldRooms();
  rooms.erase(std::remove(rooms.begin(), rooms.end(), room), rooms.end());
  return true;
}

std::vector<IRoom*> HeldRoomsLocked() { return heldRooms(); }

namespace {
std::atomic<void (*)(const void*)> g_handleCheckedHook{nullptr};
}  // namespace

void SetHandleCheckedHookForTest(void (*hook)(const void* handle)) { g_handleCheckedHook = hook; }

int CheckHandleOf(const void* handle, CFamily family, void** module, ModuleHold* hold, IRoom** room) {
  if (const int rv = InputHandleArgValid(handle)) return rv;
  hold->reset();  // a hold checked again lets go of its earlier module first
  {
    CApiScope lock(CApiLock());
    auto& table = handleTable();
    auto it = table.find(handle);
    if (it == table.end() || it->second.family != family) {
      ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CheckHandle: Input handle is unknown or released. handle=" << handle;
      return kIllegalArgument;
    }
    // A module's handle is known only while its room's is.
    const void* owner = it->second.room ? static_cast<const void*>(it->second.room) : handle;
    auto kept = owner == handle ? it : table.find(owner);
    if (kept != table.end() && kept->second.keep) {
      hold->owner_ = owner;
      hold->ref_ = kept->second.keep;
    }
    *module = const_cast<void*>(handle);
    if (room) *room = it->second.room;
  }
  if (void (*hook)(const void*) = g_handleCheckedHook.load()) hook(handle);
  return kOk;
}

void ModuleHold::reset() {
  if (!ref_) return;
  {
    CApiScope lock(CApiLock());
    auto it = handleTable().find(owner_);
    // The table's reference is dropped only under the lock: this one is not
    // the last.
    if (it != handleTable().end() && it->second.keep.get() == ref_.get()) {
      ref_ = nullptr;
      return;
    }
  }
  RetireLater(std::make_shared<ModuleRef>(std::move(ref_)));
  ref_ = nullptr;
}

// ------------------------------------------------------------ room teardown

RoomTeardownStep::RoomTeardownStep(CFamily family, void (*drop)(IRoom* room)) {
  auto& steps = teardownSteps();
  steps.push_back(TeardownEntry{family, drop});
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TeardownEntry& a, const TeardownEntry& b) { return a.family < b.family; });
}

void RunRoomTeardown(IRoom* room) {
  for (const TeardownEntry& step : teardownSteps()) step.drop(room);
}

EngineWorkingStep::EngineWorkingStep(void (*run)()) { engineWorkingSteps().push_back(run); }

void RunEngineWorkingSteps() {
  for (void (*run)() : engineWorkingSteps()) run();
}

unsigned int EngineGeneration() { return g_engineGeneration.load(); }
void NextEngineGeneration() { ++g_engineGeneration; }

namespace {
int g_engineSteps = 0;  // under CApiLock
}  // namespace

EngineStepScope::EngineStepScope() {
  CApiScope lock(CApiLock());
  ++g_engineSteps;
}

EngineStepScope::~EngineStepScope() {
  CApiScope lock(CApiLock());
  --g_engineSteps;
}

bool EngineStepRunningLocked() { return g_engineSteps > 0; }

// ------------------------------------------------------------------ adapters

void RetireLater(std::shared_ptr<void> adapter) {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  // Without a main thread no callback can be queued or running: it goes now.
  if (!main) return;
  retireInvoker().DoInvoke(main, [adapter = std::move(adapter)]() mutable { adapter.reset(); });
}

// ------------------------------------------------------------ listener steps

CallSequence& CApiSteps() {
  // Used until the process ends. A step that cannot run at once inside a
  // callback of the interface (on the main thread) is left to the thread
  // running the steps, which may be waiting for that very callback; inside a
  // render call it is queued as every call is.
  static auto* steps = new CallSequence(
      "C interface", {nullptr, CallSequence::Runs::kOnCaller, CallSequence::Turns::kBehindQueued,
                      CallSequence::SignalThread::kLeavesQueued});
  return *steps;
}

uint64_t QueueListenerStepLocked(std::function<void()> step) { return CApiSteps().queue(std::move(step)); }

void RunListenerSteps(uint64_t ticket) { CApiSteps().await(ticket); }

void FinishListenerSteps() { CApiSteps().finish(); }

}  // namespace rtcimp
