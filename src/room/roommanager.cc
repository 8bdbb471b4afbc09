#include "room/roommanager.h"

#include <vector>

#include "izmtengine.h"
#include "room/roomimp.h"
#include "zmtbase/aftercallbacks.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtcommon/obtaingate.h"
#include "zmtengine/zmtengineimp.h"

namespace qorin {
namespace zmt {

IRoom* IRoom::obtain(const std::string& roomId, const std::string& userId) {
  // The registry keeps the room listed after the reference goes.
  return rtcimp::RoomManager::instance()->obtainRoom(roomId, userId).get();
}

IRoom* IRoom::obtain(const std::string& roomId) { return obtain(roomId, std::string()); }

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

RoomManager* RoomManager::instance() {
  // Made once, under the static's own guard, and never destroyed.
  static auto* manager = new RoomManager();
  return manager;
}

RoomManager::RoomManager()
    : m_lock(new CriticalSection()),
      m_invoker(new rtcbase::RtAsyncInvoker(this)) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomManager::RoomManager: this=" << this;
}

rtcbase::scoped_refptr<RoomImp> RoomManager::obtainRoom(const std::string& roomId, const std::string& userId) {
  // The check and the listing are one step against the engine's end
  // (obtaingate.h): a room listed here is one the end's closeAllRoom finds.
  ObtainGate::Obtaining obtaining;
  if (!qorin::zmt::IZMTEngine::Instance()->isWorking()) {
    ZMT_LOG(rtcbase::LS_INFO) << "qorin::zmt::IRoom::obtain: ZMTEngine is not initialized.";
    return nullptr;
  }
  const std::string id = rtcbase::TrimString(roomId);
  if (rtcbase::scoped_refptr<RoomImp> room = findRoomRef(id, userId)) return room;
  return createRoom(id, userId);
}

rtcbase::scoped_refptr<RoomImp> RoomManager::createRoom(const std::string& roomId, const std::string& userId) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomManager::createRoom: roomId=" << roomId << ",userId=" << userId
                            << " this=" << this;
  if (roomId.empty()) {
    ZMT_LOG(rtcbase::LS_ERROR) << "rtcimp::RoomManager::createRoom: RoomId is empty ." << " this=" << this;
    return nullptr;
  }
  rtcbase::scoped_refptr<RoomImp> room(new rtcbase::RefCountedAfterCallbacks<RoomImp>(nullptr, roomId, userId));
  auto* engine = static_cast<ZMTEngineImp*>(qorin::zmt::IZMTEngine::Instance());
  room->init(engine, nullptr, engine->workThread(), engine->signalThread());
  CritScope scope(m_lock);
  m_id2room[m_nextRoom++] = room;
  return room;
}

RoomImp* RoomManager::findRoom(const std::string& roomId, const std::string& userId) {
  CritScope scope(m_lock);
  for (auto& entry : m_id2room) {
    RoomImp* room = entry.second.get();
    // A room whose release was decided is no longer handed out.
    if (room->getRoomId() != roomId || room->isRetired()) continue;
    if (userId.empty() || room->userId() == userId) return room;
  }
  return nullptr;
}

rtcbase::scoped_refptr<RoomImp> RoomManager::findRoomRef(const std::string& roomId, const std::string& userId) {
  CritScope scope(m_lock);
  return rtcbase::scoped_refptr<RoomImp>(findRoom(roomId, userId));
}

void RoomManager::closeRoom(RoomImp* room) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomManager::closeRoom: room = " << static_cast<const void*>(room)
                            << " this=" << this;
  rtcbase::scoped_refptr<RoomImp> last;
  {
    CritScope scope(m_lock);
    for (auto it = m_id2room.begin(); it != m_id2room.end(); ++it) {
      if (it->second.get() != room) continue;
      last = std::move(it->second);
      m_id2room.erase(it);
      break;
    }
  }
  // The room dies here, after the lock, when that was its last reference.
}

bool RoomManager::closeAllRoom() {
  std::vector<rtcbase::scoped_refptr<RoomImp>> rooms;
  {
    CritScope scope(m_lock);
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomManager::closeAllRoom: m_id2room=" << m_id2room.size();
    // On the threads alive now: the manager is made on first use and may
    // outlive the threads of the engine that was working then, so it keeps
    // no thread pointer.
    m_invoker->Clear();
    for (auto& entry : m_id2room) rooms.push_back(std::move(entry.second));
    m_id2room.clear();
  }
  // Each room ends here, oldest first; its memory goes here too unless a
  // module's call still running on another thread holds it, which frees it
  // when it returns.
  for (auto& room : rooms) {
    room->end();
    room = nullptr;
  }
  return true;
}

size_t RoomManager::roomCount() {
  CritScope scope(m_lock);
  return m_id2room.size();
}

}  // namespace rtcimp
