#pragma once
// The room family of the C interface.
#include <string>
#include <utility>

#include "apiimp/capiframe.h"
#include "apiimp/pendingjoins.h"
#include "iroom.h"
#include "zmtbase/refcount.h"
#include "zmtcapi.h"

namespace rtcimp {

// Reports a room's listener calls to its C table, and a join's outcome to the
// join callback of that join when it is the latest (PendingJoins). One per room: a second init puts its
// table in force here. Calls arrive on the main thread.
//
// The adapter holds a reference to its room (hold) from the init that made
// it until it is freed, once its room's release step has run (RetireLater,
// on the main thread). The room may be shared (an importer of its id) and
// ended under the handle (another holder's release, the engine's end): the
// handle's calls, its modules' and the release step then reach a room still
// in memory, which answers as a released or ended one.
class RoomListener : public IRoom::IListener {
 public:
  RoomListener(IRoom* room, rtcbase::scoped_refptr<rtcbase::RefCountInterface> hold, const std::string& roomId,
               const ZMTRoomCallbacks* table)
      : table_(table), room_(room), hold_(std::move(hold)), roomId_(roomId) {}

  IRoom* module() const { return room_; }
  ZMTRoom* handle() const { return ToHandle<ZMTRoom>(room_); }

  // Under CApiLock.
  void replaceTableLocked(const ZMTRoomCallbacks* table) { table_.replaceLocked(table); }
  void retireLocked() {
    table_.retireLocked();
    joins_.clearLocked();
  }
  PendingJoins<ZMTRoomJoinCallback>& joinsLocked() { return joins_; }

  void onJoinResult(int result) override;
  void onLeaveIndication(int reason, const std::string& fromUserId) override;
  void onPublicData(const char* data, uint32_t len, const std::string& fromUserId) override;
  void onPrivateData(const char* data, uint32_t len, const std::string& fromUserId) override;
  void onAppDataNotify(const std::string& key, const std::string& value) override;
  void onRoomStatusNotify(qorin::zmt::RoomStatus status) override;
  void onConnectionStatus(qorin::zmt::ConnectionStatus status) override;

 private:
  CallbackTable<ZMTRoomCallbacks> table_;
  IRoom* const room_;
  const rtcbase::scoped_refptr<rtcbase::RefCountInterface> hold_;
  const std::string roomId_;
  PendingJoins<ZMTRoomJoinCallback> joins_;  // under CApiLock
};

// zmt_room_uninit's work after the handle check: the families' adapters of
// the room dropped (in family order), the room's listener cleared, the room
// released and its adapter retired. 0; 1008 when the room is not held (any
// more).
int ReleaseCRoom(IRoom* room);
// ReleaseCRoom for every room the interface holds.
void ReleaseCRooms();

}  // namespace rtcimp
