#pragma once
// The registry of rooms: one per process, holds a reference to every live room.
#include <cstdint>
#include <map>
#include <string>

#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace rtcimp {

class RoomImp;

// Thread-safe. A room's memory goes with its last reference, which is never
// dropped under the registry's lock (a module's call under way holds one).
//
// The one registry of the process lives until the process ends: a pointer
// taken from instance() on any thread stays good, also while another thread
// ends the engine. The engine's uninit empties it (closeAllRoom).
class RoomManager {
 public:
  // The registry, created on the first call (thread-safe).
  static RoomManager* instance();

  // IRoom::obtain's room (the oldest listed room of the trimmed roomId and
  // userId, else a new one) with a reference taken under the lock, so that
  // another holder's release or the engine's uninit cannot free it before
  // the caller holds it. Null when the engine does not work or the id is
  // empty.
  // The engine's check and the listing are one step against its end
  // (zmtcommon/obtaingate.h): an obtain that overlaps an uninit answers null,
  // or a room that the uninit ends. The SDK makes its rooms only here.
  rtcbase::scoped_refptr<RoomImp> obtainRoom(const std::string& roomId, const std::string& userId);
  // A new room (not looked up first), bound to the engine's threads and
  // listed, without the engine's check: tests list a room as an obtain that
  // raced an uninit did before the gate. Null for an empty room id.
  rtcbase::scoped_refptr<RoomImp> createRoom(const std::string& roomId, const std::string& userId);
  // The oldest listed room of roomId whose user id is userId; with an empty
  // userId the oldest room of roomId. Null when there is none. A room whose
  // release was decided (RoomImp::retire) is not found.
  RoomImp* findRoom(const std::string& roomId, const std::string& userId);
  // findRoom's room with a reference taken under the lock: it stays alive
  // while the caller holds the reference, even if it is closed meanwhile.
  rtcbase::scoped_refptr<RoomImp> findRoomRef(const std::string& roomId, const std::string& userId);
  // Unlists the room; it dies here when that was its last reference.
  void closeRoom(RoomImp* room);
  // Ends every room (RoomImp::end) and drops the registry's reference to
  // it. Always true.
  bool closeAllRoom();
  size_t roomCount();

  RoomManager(const RoomManager&) = delete;
  RoomManager& operator=(const RoomManager&) = delete;

 private:
  RoomManager();
  // Never called: the registry is never destroyed.
  ~RoomManager() = delete;

  // Every live room in the order of creation; the reference keeps it alive.
  std::map<uint64_t, rtcbase::scoped_refptr<RoomImp>> m_id2room;
  uint64_t m_nextRoom = 1;
  CriticalSection* m_lock;
  rtcbase::RtAsyncInvoker* m_invoker;
};

}  // namespace rtcimp
