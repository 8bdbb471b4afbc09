#include "zmtcommon/roommoduleinternal.h"

#include "room/roomimp.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/apprendercall.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/nullobjects.h"

namespace rtcimp {
namespace roommodule {

UserManagerImp* userManagerOf(RoomImp* room) { return room ? room->getUserManager() : nullptr; }

int selfNodeId(RoomImp* room, UserManagerImp* users) { return room && users ? users->selfNodeId() : 0; }

int nodeIdOf(UserManagerImp* users, const std::string& userId) {
  if (!users) return 0;
  User user;
  if (users->findUserById(userId, &user)) return user.nodeId;
  ZMT_LOG(rtcbase::LS_ERROR) << "Not found  user by userId:" << userId;
  return 0;
}

std::string userIdOfNode(UserManagerImp* users, int nodeId) {
  User user;
  return users && users->findUserByNodeId(nodeId, &user) ? user.userId : std::string();
}

bool holdUntilNamed(UserManagerImp* users, int nodeId, std::function<void()> fn) {
  return users ? users->holdUntilNamed(nodeId, std::move(fn)) : false;
}

std::string selfUserId(UserManagerImp* users) { return users ? users->selfIdCopy() : std::string(); }

std::string selfUserName(UserManagerImp* users) {
  if (!users) return std::string();
  const User self = users->selfUserCopy();
  return self.isValid() ? self.userName : std::string();
}

std::string userNameOf(UserManagerImp* users, const std::string& userId) {
  User user;
  return users && users->findUserById(userId, &user) ? user.userName : std::string();
}

bool isSelfUser(UserManagerImp* users, const std::string& userId) {
  return users ? userId == users->selfIdCopy() : false;
}

bool selfMayOrderOthers(RoomImp* room) { return room && room->selfMayOrderOthers(); }

std::string ownerIdOf(const std::string& deviceId) {
  const size_t pos = deviceId.rfind('_');
  if (pos == std::string::npos || pos == 0) return g_emptyUserId;
  return deviceId.substr(0, pos);
}

rtcbase::RefCountInterface* callHoldOf(RoomImp* owner) {
  if (!owner || AppRenderCall::inside()) return nullptr;
  return owner;
}

bool roomEnded(RoomImp* owner) { return owner && owner->hasEnded(); }

int roomWorking(RoomImp* room, RoomImp* owner, const std::string& name, const void* object) {
  // Both are the documented answers of a call out of the room (1005, 1015),
  // which an application makes in its ordinary course (a teardown after the
  // leave). A module the leave unbound answers as its room does then: not
  // joined.
  if (!room && !owner) {
    ZMT_LOG(rtcbase::LS_INFO) << name << ": Room is null." << " this=" << object;
    return kNullPointer;
  }
  if (roomEnded(owner)) {
    ZMT_LOG(rtcbase::LS_INFO) << name << ": Room is released or ended." << " this=" << object;
    return kWrongState;
  }
  if (!room || !room->joinedAndConnected()) {
    ZMT_LOG(rtcbase::LS_INFO) << name << ": Room is not join completed." << " this=" << object;
    return kWrongState;
  }
  return kOk;
}

qorin::zmt::IRoom* publicRoom(RoomImp* room) { return room; }

qorin::zmt::IMUserManager* publicUserManager(UserManagerImp* users) { return users; }

int sendData(RoomImp* room, int type, int priority, int src, int dst, const std::string& body) {
  return room ? room->SendData(type, priority, src, dst, body) : kNullPointer;
}

StreamSession* streamSession(RoomImp* room) { return room ? room->getStreamSession() : nullptr; }

DeviceIdCompatibilityManager* deviceIdManager(RoomImp* room) {
  return room ? room->getDeviceIdCompatibilityManager() : nullptr;
}

int callInOrder(RoomImp* room, const char* what, std::function<int()> fn, std::function<int()> argumentCheck,
                std::function<void(int)> failed, WhileJoining joining) {
  if (!room) return fn();
  // Such a call may run on its caller's thread beside the room's teardown
  // (the engine's uninit on another thread): it holds the room, whose memory
  // then goes when the call returns, never under it. A call from inside a
  // render call only queues, and the teardown runs after it; no reference is
  // dropped there.
  const CallHold hold(AppRenderCall::inside() ? nullptr : room);
  // The room outlives its modules' calls (the hold above, or its sequence
  // for a queued one).
  // A leave on another thread is such an end too: a call that began in the
  // joined room and failed once the room was no longer joined failed by the
  // leave's doing. (A call made out of the room keeps its own answer: a
  // preview of a camera that does not exist is still 1011.)
  auto answered = [room, fn = std::move(fn)] {
    const bool wasJoined = room->joinedAndConnected();
    const int rv = fn();
    if (rv == kOk) return rv;
    return roomEnded(room) || (wasJoined && !room->joinedAndConnected()) ? kWrongState : rv;
  };
  return room->callInOrder(what, std::move(answered), std::move(argumentCheck), std::move(failed), joining);
}

}  // namespace roommodule
}  // namespace rtcimp
