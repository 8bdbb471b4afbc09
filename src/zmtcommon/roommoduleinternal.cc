#include "zmtcommon/roommoduleinternal.h"

#include "room/roomimp.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/resultcode.h"
#include "zmtcommon/nullobjects.h"

namespace rtcimp {
namespace roommodule {

UserManagerImp* userManagerOf(RoomImp* room) { return room ? room->getUserManager() : nullptr; }

int selfNodeId(RoomImp* room, UserManagerImp* users) { return room && users ? users->selfNodeId() : 0; }

int nodeIdOf(UserManagerImp* users, const std::string& userId) {
  return users ? users->getUserById(userId).nodeId : 0;
}

const std::string& userIdOfNode(UserManagerImp* users, int nodeId) {
  return users ? users->getUserByNodeId(nodeId).userId : g_emptyUserId;
}

bool holdUntilNamed(UserManagerImp* users, int nodeId, std::function<void()> fn) {
  return users ? users->holdUntilNamed(nodeId, std::move(fn)) : false;
}

const std::string& selfUserId(UserManagerImp* users) { return users ? users->getSelfUserId() : g_emptyUserId; }

const std::string& selfUserName(UserManagerImp* users) {
  return users ? users->getSelfUser().userName : g_emptyString;
}

const std::string& userNameOf(UserManagerImp* users, const std::string& userId) {
  return users ? users->getUserById(userId).userName : g_emptyString;
}

const std::string& ownerNameOf(UserManagerImp* users, const std::string& ownerId) {
  return users ? users->getUser(ownerId).userName : g_emptyString;
}

bool isSelfUser(UserManagerImp* users, const std::string& userId) {
  return users ? userId == users->getSelfUserId() : false;
}

std::string ownerIdOf(const std::string& deviceId) {
  const size_t pos = deviceId.rfind('_');
  if (pos == std::string::npos || pos == 0) return g_emptyUserId;
  return deviceId.substr(0, pos);
}

int roomWorking(RoomImp* room, const std::string& name, const void* object) {
  if (!room) {
    ZMT_LOG(rtcbase::LS_ERROR) << name << ": Room is null." << " this=" << object;
    return kNullPointer;
  }
  if (!room->isWorking()) {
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

}  // namespace roommodule
}  // namespace rtcimp
