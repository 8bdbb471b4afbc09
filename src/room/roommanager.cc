#include "room/roommanager.h"

#include "zmtbase/rtlog.h"

namespace rtcimp {

namespace {
RoomManager* g_roomManager = nullptr;
}  // namespace

RoomManager* RoomManager::instance() {
  if (!g_roomManager) g_roomManager = new RoomManager();
  return g_roomManager;
}

void RoomManager::destroyInstance() {
  RoomManager* manager = g_roomManager;
  g_roomManager = nullptr;
  delete manager;
}

RoomManager::RoomManager()
    : m_lock(new CriticalSection()),
      m_invoker(new rtcbase::RtAsyncInvoker(this)),
      m_sdkThread(rtcbase::RtThread::sdkThread()) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomManager::RoomManager: this=" << this;
}

RoomManager::~RoomManager() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomManager::~RoomManager: this=" << this;
  {
    CritScope scope(m_lock);
    if (m_sdkThread) m_invoker->Clear(m_sdkThread);
    m_invoker->Clear();
  }
  closeAllRoom();
  m_sdkThread = nullptr;
  delete m_invoker;
  m_invoker = nullptr;
  delete m_lock;
  m_lock = nullptr;
}

bool RoomManager::closeAllRoom() {
  decltype(m_id2room) rooms;
  {
    CritScope scope(m_lock);
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomManager::closeAllRoom: m_id2room=" << m_id2room.size();
    if (m_sdkThread) m_invoker->Clear(m_sdkThread);
    rooms.swap(m_id2room);
  }
  // Rooms whose last reference this was die here.
  rooms.clear();
  return true;
}

}  // namespace rtcimp
