#pragma once
// Registry of the objects handed out per room id (easy rooms, importers).
// The registry holds one reference to each object it created. An object's
// memory goes once its last reference has gone and every callback under way
// then has returned (zmtbase/aftercallbacks.h): a callback that released it
// may go on calling it, and finds it answering as released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zmtbase/aftercallbacks.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"

namespace rtcimp {

// Easy rooms and importers each join a room of their own id; one room id
// serves one of them at a time (they would share one room otherwise). Their
// obtains take this lock while they look at the other registry and create.
inline std::mutex& roomClaimMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// Imp derives from rtcbase::RefCountInterface and Interface, takes the room
// id in its constructor and has cleanup(). The registry keeps that id with
// each object (what the object's getRoomId answers may change at its end).
// Destroying or clearing the registry does not need Imp to be complete.
// Cleanups and the registry's final releases run outside the registry's lock:
// an object may end its threads there, and those may use the registry.
//
// An object whose end was decided (its release) is retired at once: no
// look-up finds it any more, but it still holds its room id (holdsRoom, and
// obtain answers null for that id) until its teardown, run later in its
// turn, forgets it. So a new object never joins the room the ending one is
// still leaving.
//
// The process has one registry at a time, shared: Instance() answers a
// counted handle, and a caller holds it for as long as it uses the registry
// (any thread). destroyInstance() decides the registry's end at once: the
// process has none from then on, and the ended registry is closed (obtain and
// create answer empty; find, holdsRoom and size still answer), then its
// objects are cleaned up and dropped on the destroying thread. The last
// holder frees it; it is closed and empty by then, so freeing it ends nothing
// on that holder's thread. A registry the process still has at its exit is
// left as it is.
template <class Imp, class Interface, class Manager>
class ObjManager {
 public:
  // The process's registry, made when there is none.
  static std::shared_ptr<Manager> Instance() {
    std::shared_ptr<Manager> manager;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(s_instanceMutex);
      std::shared_ptr<Manager>& current = processInstance();
      if (!current) current = std::shared_ptr<Manager>(new Manager(), &ObjManager::freeRegistry);
      manager = current;
      hook.swap(s_afterInstanceForTest);
    }
    if (hook) hook();
    return manager;
  }

  // The process's registry, or empty when there is none (none is made).
  static std::shared_ptr<Manager> existingInstance() {
    std::lock_guard<std::mutex> g(s_instanceMutex);
    return processInstance();
  }

  static bool hasInstance() {
    std::lock_guard<std::mutex> g(s_instanceMutex);
    return processInstance() != nullptr;
  }

  // Takes the registry out of the process, closes it, cleans up and drops its
  // objects (on this thread), then lets it go; nothing when there is none. An
  // Instance() call meanwhile gets a new, empty registry.
  static void destroyInstance() {
    std::shared_ptr<Manager> manager;
    {
      std::lock_guard<std::mutex> g(s_instanceMutex);
      manager.swap(processInstance());
    }
    if (!manager) return;
    manager->close();
    manager->clear();
  }

  // Runs hook once, on the thread of the next Instance() call, once that call
  // has taken the registry and before it answers. Tests only.
  static void setAfterInstanceForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(s_instanceMutex);
    s_afterInstanceForTest = std::move(hook);
  }

  // Whether an object's room id, blanks around it ignored, is roomId (given
  // without blanks): the rooms they join are named so. Retired objects count
  // until they are forgotten.
  bool holdsRoom(const std::string& roomId) {
    CritScope scope(m_lock);
    return m_objects.holdsTrimmed(roomId) || m_ending.holdsTrimmed(roomId);
  }

  // The first object created for roomId, or null. Adds no reference.
  Interface* find(const std::string& roomId) {
    CritScope scope(m_lock);
    const Entry* e = m_objects.firstOf(roomId);
    if (!e) return nullptr;
    Interface* face = e->object;
    return face;
  }

  // A new object for roomId, registered; empty for an empty id and once the
  // registry is closed. It does not look for an object of that id: obtain
  // does.
  rtcbase::scoped_refptr<Imp> create(const std::string& roomId) {
    if (roomId.empty()) return rtcbase::scoped_refptr<Imp>();
    if (isClosed()) {
      logClosed("create", roomId);
      return rtcbase::scoped_refptr<Imp>();
    }
    rtcbase::scoped_refptr<Imp> obj(new rtcbase::RefCountedAfterCallbacks<Imp>(roomId));
    std::vector<Entry> refused;
    {
      CritScope scope(m_lock);
      if (m_closed) {
        refused.push_back(entryOf(obj, roomId));
      } else {
        m_objects.add(entryOf(obj, roomId));
      }
    }
    if (refused.empty()) return obj;
    // Closed while it was made: cleaned up as the registry's clear would have.
    finish(refused);
    logClosed("create", roomId);
    return rtcbase::scoped_refptr<Imp>();
  }

  // The first object of roomId, created and registered when there is none;
  // empty for an empty id, while a retired object of that id has not been
  // forgotten yet, and once the registry is closed. Finding and creating are
  // one step under the registry lock, so callers racing for a new id all get
  // the same object. The object is constructed under that lock: its
  // constructor must not wait for a thread that may use the registry.
  rtcbase::scoped_refptr<Imp> obtain(const std::string& roomId) {
    if (roomId.empty()) return rtcbase::scoped_refptr<Imp>();
    {
      CritScope scope(m_lock);
      if (!m_closed) {
        if (m_ending.firstOf(roomId)) return rtcbase::scoped_refptr<Imp>();
        if (const Entry* e = m_objects.firstOf(roomId)) return rtcbase::scoped_refptr<Imp>(e->object);
        rtcbase::scoped_refptr<Imp> obj(new rtcbase::RefCountedAfterCallbacks<Imp>(roomId));
        m_objects.add(entryOf(obj, roomId));
        return obj;
      }
    }
    logClosed("obtain", roomId);
    return rtcbase::scoped_refptr<Imp>();
  }

  // Cleans up and drops a registered object; others are ignored.
  void remove(Imp* object) {
    std::vector<Entry> taken(1);
    {
      CritScope scope(m_lock);
      if (!m_objects.take(object, &taken[0])) taken.clear();
    }
    finish(taken);
  }

  // Cleans up every object in creation order, then drops them all. Always true.
  // Retired objects are cleaned up as well (their cleanup waits for the
  // teardown they have queued).
  bool clear() {
    std::vector<Entry> taken;
    {
      CritScope scope(m_lock);
      m_ending.takeAll(&taken);
      m_objects.takeAll(&taken);
    }
    finish(taken);
    return true;
  }

  // The object's end is decided: look-ups no longer find it; it keeps its
  // room id and the registry's reference until forget. Others are ignored.
  void retire(Imp* object) {
    CritScope scope(m_lock);
    Entry e;
    if (m_objects.take(object, &e)) m_ending.add(std::move(e));
  }

  // A retired object's teardown has run: its room id is free. Answers the
  // registry's reference, for the caller to drop outside its locks.
  rtcbase::scoped_refptr<rtcbase::RefCountInterface> forget(Imp* object) {
    CritScope scope(m_lock);
    Entry e;
    if (!m_ending.take(object, &e)) return nullptr;
    return std::move(e.ref);
  }

  // retire and forget on the registry there is now; nothing without one (it
  // is being destroyed: its clear cleans the object up).
  static void retireIfRegistered(Imp* object) {
    std::lock_guard<std::mutex> g(s_instanceMutex);
    if (const std::shared_ptr<Manager>& current = processInstance()) current->retire(object);
  }
  static void forgetIfRegistered(Imp* object) {
    rtcbase::scoped_refptr<rtcbase::RefCountInterface> ref;
    {
      std::lock_guard<std::mutex> g(s_instanceMutex);
      if (const std::shared_ptr<Manager>& current = processInstance()) ref = current->forget(object);
    }
  }

  // The objects registered, retired ones included.
  size_t size() const {
    CritScope scope(m_lock);
    return m_objects.size() + m_ending.size();
  }

  // How many key comparisons the registries' look-ups of this kind have made
  // since the process started (what a look-up costs, for tests).
  static uint64_t comparisonsForTest() { return s_comparisons.load(std::memory_order_relaxed); }

  ObjManager(const ObjManager&) = delete;
  ObjManager& operator=(const ObjManager&) = delete;

 protected:
  ObjManager() : m_lock(new CriticalSection()) {}
  virtual ~ObjManager() {
    clear();
    delete m_lock;
  }

 private:
  struct Entry {
    Imp* object = nullptr;
    // The id the object was made for, held until the registry lets it go.
    std::string roomId;
    rtcbase::scoped_refptr<rtcbase::RefCountInterface> ref;
    void (*cleanup)(Imp*) = nullptr;
  };

  // Orders keys and counts its comparisons (comparisonsForTest).
  struct CountedLess {
    template <class K>
    bool operator()(const K& a, const K& b) const {
      s_comparisons.fetch_add(1, std::memory_order_relaxed);
      return a < b;
    }
  };

  // Entries in the order they were added, found by object and by room id
  // (and by the id with its blanks trimmed) without walking the others: an
  // application may hold thousands of importers, and each release, obtain
  // and room check costs the logarithm of their number.
  class EntryList {
   public:
    size_t size() const { return byOrder_.size(); }

    void add(Entry e) {
      const uint64_t order = ++lastOrder_;
      byObject_[e.object] = order;
      byRoom_[e.roomId].insert(order);
      ++byTrimmedRoom_[rtcbase::TrimString(e.roomId)];
      byOrder_.emplace(order, std::move(e));
    }

    // Moves the object's entry into *out; false when it is not here.
    bool take(const Imp* object, Entry* out) {
      auto at = byObject_.find(object);
      if (at == byObject_.end()) return false;
      auto it = byOrder_.find(at->second);
      unindex(it->first, it->second);
      *out = std::move(it->second);
      byOrder_.erase(it);
      return true;
    }

    // The first entry added for roomId, or null.
    const Entry* firstOf(const std::string& roomId) const {
      auto room = byRoom_.find(roomId);
      if (room == byRoom_.end()) return nullptr;
      return &byOrder_.at(*room->second.begin());
    }

    bool holdsTrimmed(const std::string& trimmedRoomId) const { return byTrimmedRoom_.count(trimmedRoomId) != 0; }

    // Moves every entry to the end of *out, in the order they were added.
    void takeAll(std::vector<Entry>* out) {
      for (auto& e : byOrder_) out->push_back(std::move(e.second));
      byOrder_.clear();
      byObject_.clear();
      byRoom_.clear();
      byTrimmedRoom_.clear();
    }

   private:
    void unindex(uint64_t order, const Entry& e) {
      byObject_.erase(e.object);
      auto room = byRoom_.find(e.roomId);
      room->second.erase(order);
      if (room->second.empty()) byRoom_.erase(room);
      auto trimmed = byTrimmedRoom_.find(rtcbase::TrimString(e.roomId));
      if (--trimmed->second == 0) byTrimmedRoom_.erase(trimmed);
    }

    uint64_t lastOrder_ = 0;
    std::map<uint64_t, Entry> byOrder_;
    std::map<const Imp*, uint64_t, CountedLess> byObject_;
    std::map<std::string, std::set<uint64_t>, CountedLess> byRoom_;
    std::map<std::string, size_t, CountedLess> byTrimmedRoom_;
  };

  static Entry entryOf(const rtcbase::scoped_refptr<Imp>& obj, const std::string& roomId) {
    Entry e;
    e.object = obj.get();
    e.roomId = roomId;
    e.ref = static_cast<rtcbase::RefCountInterface*>(obj.get());
    e.cleanup = [](Imp* p) { p->cleanup(); };
    return e;
  }

  // From now on nothing new is registered (obtain and create answer empty).
  void close() {
    CritScope scope(m_lock);
    m_closed = true;
  }

  bool isClosed() const {
    CritScope scope(m_lock);
    return m_closed;
  }

  static void logClosed(const char* what, const std::string& roomId) {
    ZMT_LOG(rtcbase::LS_WARNING) << "rtcimp::ObjManager::" << what << ": the registry has been destroyed, roomId:"
                                 << roomId;
  }

  // The registry's deleter: Manager's destructor may be private to it.
  static void freeRegistry(Manager* manager) { delete manager; }

  // The handle the process holds; never destroyed itself.
  static std::shared_ptr<Manager>& processInstance() {
    static auto* current = new std::shared_ptr<Manager>();
    return *current;
  }

  // Cleans up entries taken out of the list, then drops their references.
  static void finish(std::vector<Entry>& taken) {
    for (Entry& e : taken) e.cleanup(e.object);
    taken.clear();
  }

  CriticalSection* m_lock;
  EntryList m_objects;
  // Retired, their teardown not run yet (in the order they were retired).
  EntryList m_ending;
  // Set by destroyInstance: obtain and create answer empty.
  bool m_closed = false;
  static inline std::mutex s_instanceMutex;
  static inline std::function<void()> s_afterInstanceForTest;
  static inline std::atomic<uint64_t> s_comparisons{0};
};

}  // namespace rtcimp
