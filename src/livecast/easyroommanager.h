#pragma once
// The registry of easy rooms; none exists until an easy room is first obtained.
#include "livecast/objmanager.h"

namespace qorin {
namespace zmt {
class IEasyRoom;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

class EasyRoomImp;

class EasyRoomManager : public ObjManager<EasyRoomImp, qorin::zmt::IEasyRoom, EasyRoomManager> {
 private:
  friend class ObjManager<EasyRoomImp, qorin::zmt::IEasyRoom, EasyRoomManager>;
  EasyRoomManager() = default;
  ~EasyRoomManager() override = default;
};

}  // namespace rtcimp
