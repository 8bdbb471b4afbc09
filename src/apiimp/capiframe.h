#pragma once
// What every family of the C interface shares: the main thread callbacks run
// on, the one lock of the registries, the table of handles given out, the
// per-room teardown list, adapters retired after their last callback, copied
// callback tables, and the registry of per-module adapters.
//
// Threads. Every callback arrives on the base library's main thread (the
// library's own main loop, or the application's attached thread inside its
// pump). The C functions run on any thread. CApiLock guards every registry,
// handle and cached list of the interface; it is never held while a callback
// runs, and no call into the C++ layer's setListener is made under it: a
// setListener may wait for a running callback, which takes CApiLock. Those
// calls are listener steps (below), run in the order decided under the lock.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "iroom.h"
#include "zmtbase/refcount.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"
#include "zmtcommon/callsequence.h"

namespace rtcimp {

using qorin::zmt::IRoom;

// ----------------------------------------------------------------- threads

// Starts the base library with a main loop of its own unless it runs already
// (the application attached a thread, or a C++ host started it). Called by
// every init of the interface; the library then stays started.
void StartCApiRuntime();
// Arranges, once, that the library's threads started for the interface stop
// when the process exits normally (after the engine's uninit, before the
// libraries they use clean up), so that no thread outlives what it uses.
// Called by zmt_engine_uninit.
void ReleaseCApiRuntimeAtExit();
// zmt_main_attach and zmt_main_pump.
int AttachCApiMainThread();
int PumpCApiMainThread(int waitMs, unsigned int* ran);

// ------------------------------------------------------------------- lock

std::mutex& CApiLock();
using CApiScope = std::lock_guard<std::mutex>;

// ----------------------------------------------------------------- handles

// The families whose handles are given out, in the order zmt_room_uninit
// drops them (the room itself last); then the objects the interface makes
// apart from any room, each handle given out by its create (an importer's by
// its init) and taken back by its destroy (uninit).
enum class CFamily : int {
  kAudioDevice = 1,
  kAudio,
  kVideoDevice,
  kVideo,
  kScreen,
  kUserManager,
  kChat,
  kLocalRecord,
  kRoom,
  kRender,
  kVideoCapturer,
  kRtspClient,
  kImporter,
};

// A reference that keeps what a handle names in memory.
using ModuleRef = rtcbase::scoped_refptr<rtcbase::RefCountInterface>;

// Under CApiLock: a handle given out by an init of family for room. The
// table keeps keep (a reference on the object the handle names) until the
// handle is taken back: a room's handle keeps the room, which owns its
// modules, so a module's handle (room not null) uses its room's. Null keep:
// nothing is held for the handle's calls (see HeldModule).
void AddHandleLocked(const void* handle, CFamily family, IRoom* room, ModuleRef keep = nullptr);
// Under CApiLock: a handle of an object made apart from any room (room null)
// is taken back; false when it was not given out as one of family. (The
// families taken back here give the table no reference: see HeldModule.)
bool RemoveHandleLocked(const void* handle, CFamily family);
// Under CApiLock: the room is held (its handle given out and not released).
bool IsRoomHeldLocked(IRoom* room);
// Under CApiLock: forgets the room and every handle of it; false when it was
// not held. The table's reference on the room goes; the room's adapter keeps
// its own until its release step retires it, so the drop is never the last.
bool ForgetRoomLocked(IRoom* room);
// Under CApiLock: every held room, in the order they were given out.
std::vector<IRoom*> HeldRoomsLocked();

// What a C call holds of the module its handle named when the check found
// it: the module pointer and a reference that keeps the module in memory
// until the call ends, whatever release or uninit runs meanwhile on another
// thread (the handle answers 1008 from then on, the call in flight reaches a
// module still in memory, which answers as a released one).
//
// Which families hold what. A room's handle and its modules' hold a
// reference on the room (the room frees its modules only in its destructor).
// The importer's family holds nothing here: its calls take their own
// reference on the importer under CApiLock while its adapter is registered
// (holdImporter), and its uninit drops the handle's reference last. The
// renders, fake video capturers and RTSP clients hold nothing: they are plain
// objects their destroy frees at once, so the application must not destroy
// one while another of its threads is still inside a call with it.
//
// Teardown. While the handle is known the table holds a reference too, so
// the hold's drop at the end of the call is never the last and runs on the
// caller's thread. Once the handle was taken back the drop may be the last
// one: it is handed to RetireLater, so the object goes on the main thread
// after the callbacks queued for it, never on the caller's thread (which may
// be inside a callback or a render call of that very object).
class ModuleHold {
 public:
  ModuleHold() = default;
  ~ModuleHold() { reset(); }
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;
  // Drops the reference as described above; the pointer is kept (for logs).
  void reset();

 private:
  friend int CheckHandleOf(const void* handle, CFamily family, void** module, ModuleHold* hold, IRoom** room);
  const void* owner_ = nullptr;  // the handle whose table entry holds ref_ too
  ModuleRef ref_;
};

template <class Module>
class HeldModule : public ModuleHold {
 public:
  HeldModule() = default;
  Module* get() const { return module_; }
  Module* operator->() const { return module_; }
  operator Module*() const { return module_; }
  void setModule(Module* module) { module_ = module; }

 private:
  Module* module_ = nullptr;
};

// The check at the head of a function taking a handle: 0 with the module
// held (above); 1008 for a null handle (InputHandleArgValid's line) and for
// one that is unknown, released or of another family (a line of its own).
// The caller logs its failure line.
int CheckHandleOf(const void* handle, CFamily family, void** module, ModuleHold* hold, IRoom** room = nullptr);
template <class Module>
int CheckHandle(const void* handle, CFamily family, HeldModule<Module>* module, IRoom** room = nullptr) {
  void* found = nullptr;
  const int rv = CheckHandleOf(handle, family, &found, module, room);
  if (rv == 0) module->setModule(static_cast<Module*>(found));
  return rv;
}

// For tests: runs on the checking thread right after a check found its
// handle and left CApiLock, with the handle; null for none. Process-wide.
void SetHandleCheckedHookForTest(void (*hook)(const void* handle));

// The C handle of a module and back: the module's interface pointer.
template <class Handle, class Module>
Handle* ToHandle(Module* module) {
  return reinterpret_cast<Handle*>(module);
}

// ------------------------------------------------------------ room teardown

// A family's step of zmt_room_uninit: drops every adapter (and cached state)
// the family holds for the room, whatever the engine's state. Registered once
// per family by a static object of its source unit; run in family order.
class RoomTeardownStep {
 public:
  RoomTeardownStep(CFamily family, void (*drop)(IRoom* room));
};
void RunRoomTeardown(IRoom* room);

// Work the engine family runs once the engine works, before the C onInit
// (the cloud services bind their adapters then).
class EngineWorkingStep {
 public:
  explicit EngineWorkingStep(void (*run)());
};
void RunEngineWorkingSteps();
// Counts the engine inits and uninits of the interface: a cloud service bound
// in an earlier count is bound again.
unsigned int EngineGeneration();
void NextEngineGeneration();
// While an engine step (an init or an uninit) runs: it ends the engine's
// rooms, so a room obtained meanwhile is not handed out (zmt_room_init*
// answers 1007). Made by the step on its thread, around its work.
class EngineStepScope {
 public:
  EngineStepScope();
  ~EngineStepScope();
  EngineStepScope(const EngineStepScope&) = delete;
  EngineStepScope& operator=(const EngineStepScope&) = delete;
};
// Under CApiLock: an engine step runs now.
bool EngineStepRunningLocked();

// ------------------------------------------------------------ listener steps

// The interface's calls into a C++ object's setListener (and what must
// follow them: a room's release, an adapter's retirement, the engine's init
// and end) form ONE sequence for the whole interface (CApiSteps, a
// CallSequence), in the order the families decided them under CApiLock, and
// run without CApiLock. So an uninit on one thread and an init on another end
// as they were called (the later adapter stays the listener), and a room is
// released only after its modules' listeners were cleared.
//
// QueueListenerStepLocked (under CApiLock) adds a step and answers its
// ticket. RunListenerSteps(ticket), called without CApiLock, runs the queued
// steps on the caller's thread when no other thread runs them; else it waits
// until its step has run, unless the caller is inside a callback (on the
// main thread, or inside a render call): the thread running the steps may be
// waiting for that very callback, so the step is left to it and the call
// returns at once. A step queued inside a step runs there, in order.
CallSequence& CApiSteps();
uint64_t QueueListenerStepLocked(std::function<void()> step);
void RunListenerSteps(uint64_t ticket);
// RunListenerSteps for every step queued so far (before an object that a
// queued step may release is obtained again).
void FinishListenerSteps();

// ------------------------------------------------------------------ adapters

// A copied callback table. Read under CApiLock into a local copy, then called
// without the lock. A retired table reports nothing any more.
template <class Table>
class CallbackTable {
 public:
  explicit CallbackTable(const Table* table) : table_(table ? *table : Table{}) {}
  // Under CApiLock.
  void replaceLocked(const Table* table) {
    table_ = table ? *table : Table{};
    retired_ = false;
  }
  void replace(const Table* table) {
    CApiScope lock(CApiLock());
    replaceLocked(table);
  }
  void retireLocked() {
    retired_ = true;
    table_ = Table{};
  }
  // False when retired.
  bool snapshot(Table* out) const {
    CApiScope lock(CApiLock());
    *out = table_;
    return !retired_;
  }

 private:
  Table table_{};
  bool retired_ = false;
};

// Frees a retired adapter once the callbacks already queued for it (and one
// running now) have run: on the main thread after them; at once when there is
// no main thread.
void RetireLater(std::shared_ptr<void> adapter);
template <class Adapter>
void Retire(std::unique_ptr<Adapter> adapter) {
  if (adapter) RetireLater(std::shared_ptr<Adapter>(std::move(adapter)));
}

// The adapters of one module family, owned and found by handle, each with its
// room. Every operation but the Locked ones takes CApiLock.
template <class Adapter>
class AdapterRegistry {
 public:
  static AdapterRegistry& instance() {
    static auto* registry = new AdapterRegistry();  // used until the process ends
    return *registry;
  }
  Adapter* findLocked(const void* handle) const {
    for (const Entry& e : entries_)
      if (e.handle == handle) return e.adapter.get();
    return nullptr;
  }
  void addLocked(const void* handle, IRoom* room, std::unique_ptr<Adapter> adapter) {
    entries_.push_back(Entry{handle, room, std::move(adapter)});
  }
  std::unique_ptr<Adapter> takeLocked(const void* handle) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->handle != handle) continue;
      std::unique_ptr<Adapter> out = std::move(it->adapter);
      entries_.erase(it);
      return out;
    }
    return nullptr;
  }
  std::vector<std::unique_ptr<Adapter>> takeRoomLocked(IRoom* room) {
    std::vector<std::unique_ptr<Adapter>> out;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->room == room) {
        out.push_back(std::move(it->adapter));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  size_t size() const {
    CApiScope lock(CApiLock());
    return entries_.size();
  }

 private:
  struct Entry {
    const void* handle;
    IRoom* room;
    std::unique_ptr<Adapter> adapter;
  };
  std::vector<Entry> entries_;
};

// The base of a module family's adapter: the copied table and the module it
// reports for (its handle).
template <class Module, class Handle, class Table>
class ModuleAdapter {
 public:
  ModuleAdapter(Module* module, const Table* table) : table_(table), module_(module) {}
  Module* module() const { return module_; }
  Handle* handle() const { return ToHandle<Handle>(module_); }
  void retireLocked() { table_.retireLocked(); }

 protected:
  // The table to call, false when retired.
  bool snapshot(Table* out) const { return table_.snapshot(out); }

 private:
  CallbackTable<Table> table_;
  Module* const module_;
};

// The init protocol of a module family, after the room handle was checked:
// the module's handle goes out; the first init for it makes its adapter
// (Adapter(module, table)) and sets it as the module's listener; a later one
// keeps the first table. 0; 1008 when the room was released meanwhile.
template <class Adapter, class Handle, class Module, class Table>
int InitModuleFamily(CFamily family, IRoom* room, Module* module, const Table* table, Handle** out) {
  uint64_t ticket = 0;
  {
    CApiScope lock(CApiLock());
    if (!IsRoomHeldLocked(room)) return kIllegalArgument;
    AddHandleLocked(module, family, room);
    *out = ToHandle<Handle>(module);
    AdapterRegistry<Adapter>& registry = AdapterRegistry<Adapter>::instance();
    if (registry.findLocked(module)) return 0;
    auto adapter = std::make_unique<Adapter>(module, table);
    // A later uninit retires the adapter in a later step.
    Adapter* listener = adapter.get();
    ticket = QueueListenerStepLocked([module, listener] { module->setListener(listener); });
    registry.addLocked(module, room, std::move(adapter));
  }
  RunListenerSteps(ticket);
  return kOk;
}

// The uninit protocol's last steps, after the handle and the engine's state
// were checked: the module's listener cleared and its adapter retired. 0.
// Without an adapter there is nothing to clear: none was set, or the room's
// teardown took it (and its step clears the module before the room goes).
template <class Adapter, class Module>
int UninitModuleFamily(Module* module) {
  uint64_t ticket = 0;
  {
    CApiScope lock(CApiLock());
    std::shared_ptr<Adapter> adapter = AdapterRegistry<Adapter>::instance().takeLocked(module);
    if (!adapter) return 0;
    adapter->retireLocked();
    // The step hands its copy on: one kept in the step could outlive the
    // retirement and free the adapter on the thread running the steps.
    ticket = QueueListenerStepLocked([module, adapter]() mutable {
      module->setListener(nullptr);
      RetireLater(std::move(adapter));
    });
  }
  RunListenerSteps(ticket);
  return 0;
}

// The teardown step of a module family: every adapter of the room retired
// and its module's listener cleared.
template <class Adapter>
void DropModuleFamily(IRoom* room) {
  uint64_t ticket = 0;
  {
    CApiScope lock(CApiLock());
    std::vector<std::unique_ptr<Adapter>> adapters = AdapterRegistry<Adapter>::instance().takeRoomLocked(room);
    for (auto& a : adapters) {
      a->retireLocked();
      std::shared_ptr<Adapter> adapter(std::move(a));
      ticket = QueueListenerStepLocked([adapter]() mutable {
        adapter->module()->setListener(nullptr);
        RetireLater(std::move(adapter));
      });
    }
  }
  if (ticket) RunListenerSteps(ticket);
}

}  // namespace rtcimp
