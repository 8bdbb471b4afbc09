#include "apiimp/capiframe.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>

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

void AddHandleLocked(const void* handle, CFamily family, IRoom* room) {
  auto inserted = handleTable().emplace(handle, HandleEntry{family, room});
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

int CheckHandleOf(const void* handle, CFamily family, void** module, IRoom** room) {
  if (const int rv = InputHandleArgValid(handle)) return rv;
  CApiScope lock(CApiLock());
  auto it = handleTable().find(handle);
  if (it == handleTable().end() || it->second.family != family) {
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::CheckHandle: Input handle is unknown or released. handle=" << handle;
    return kIllegalArgument;
  }
  *module = const_cast<void*>(handle);
  if (room) *room = it->second.room;
  return kOk;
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

// ------------------------------------------------------------------ adapters

void RetireLater(std::shared_ptr<void> adapter) {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  // Without a main thread no callback can be queued or running: it goes now.
  if (!main) return;
  retireInvoker().DoInvoke(main, [adapter = std::move(adapter)]() mutable { adapter.reset(); });
}

// ------------------------------------------------------------ listener steps

namespace {

struct ListenerSteps {
  std::mutex mutex;
  std::condition_variable stepRan;
  // Steps not yet started, with their tickets, in order.
  std::deque<std::pair<uint64_t, std::function<void()>>> queued;  // guarded by mutex
  // Tickets of the steps queued or running.
  std::set<uint64_t> unfinished;  // guarded by mutex
  uint64_t added = 0;             // guarded by mutex
  bool running = false;           // guarded by mutex
  std::thread::id runner;         // guarded by mutex, while running

  // Every step up to ticket has run.
  bool doneUpTo(uint64_t ticket) const { return unfinished.empty() || *unfinished.begin() > ticket; }
};

ListenerSteps& listenerSteps() {
  static auto* steps = new ListenerSteps();  // used until the process ends
  return *steps;
}

// Inside a callback of the interface: on the main thread the callbacks run
// on, or inside a call to an application's render.
bool insideCallbackThread() {
  rtcbase::RtThread* main = rtcbase::RtThread::mainThread();
  return (main && main->isCurrent()) || AppRenderCall::inside();
}

// Runs queued steps in order, those up to ticket (all when ticket is 0).
// Under steps.mutex, held by hold; the caller is the thread running them.
void runSteps(ListenerSteps& steps, std::unique_lock<std::mutex>& hold, uint64_t ticket) {
  while (!steps.queued.empty() && (ticket == 0 || steps.queued.front().first <= ticket)) {
    auto [id, step] = std::move(steps.queued.front());
    steps.queued.pop_front();
    hold.unlock();
    step();
    step = nullptr;  // what the step held goes before the next step
    hold.lock();
    steps.unfinished.erase(id);
    steps.stepRan.notify_all();
  }
}

}  // namespace

uint64_t QueueListenerStepLocked(std::function<void()> step) {
  ListenerSteps& steps = listenerSteps();
  std::lock_guard<std::mutex> hold(steps.mutex);
  const uint64_t ticket = ++steps.added;
  steps.queued.emplace_back(ticket, std::move(step));
  steps.unfinished.insert(ticket);
  return ticket;
}

void RunListenerSteps(uint64_t ticket) {
  ListenerSteps& steps = listenerSteps();
  std::unique_lock<std::mutex> hold(steps.mutex);
  if (steps.running && steps.runner == std::this_thread::get_id()) {
    // A step queued steps of its own (a room's teardown clears its
    // modules): they run here, in order, inside it.
    runSteps(steps, hold, ticket);
    return;
  }
  if (steps.running) {
    // Another thread runs the sequence, and may be waiting for the callback
    // this thread is inside: the step runs there, after those before it.
    if (insideCallbackThread()) return;
    steps.stepRan.wait(hold, [&] { return steps.doneUpTo(ticket) || !steps.running; });
    if (steps.doneUpTo(ticket)) return;
    // The other thread stopped: every step it found ran, ours came later.
  }
  steps.running = true;
  steps.runner = std::this_thread::get_id();
  runSteps(steps, hold, 0);
  steps.running = false;
  steps.runner = std::thread::id();
  steps.stepRan.notify_all();
}

void FinishListenerSteps() {
  uint64_t last = 0;
  {
    ListenerSteps& steps = listenerSteps();
    std::lock_guard<std::mutex> hold(steps.mutex);
    last = steps.added;
  }
  RunListenerSteps(last);
}

}  // namespace rtcimp
