#pragma once
// The registry of rooms: one per process, holds a reference to every live room.
#include <cstddef>
#include <map>

#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace rtcimp {

class RoomManager {
 public:
  // The registry, created on the first call.
  static RoomManager* instance();
  // Deletes the registry; the next instance() builds a fresh one.
  static void destroyInstance();

  // Drops the registry's reference to every room. Always true.
  bool closeAllRoom();

  RoomManager(const RoomManager&) = delete;
  RoomManager& operator=(const RoomManager&) = delete;

 private:
  RoomManager();
  ~RoomManager();

  // Every live room, keyed by its address; the reference keeps it alive.
  std::map<const rtcbase::RefCountInterface*, rtcbase::scoped_refptr<rtcbase::RefCountInterface>> m_id2room;
  CriticalSection* m_lock;
  rtcbase::RtAsyncInvoker* m_invoker;
  rtcbase::RtThread* m_sdkThread;
};

}  // namespace rtcimp
