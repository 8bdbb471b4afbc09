#pragma once
// The stream session a media module keeps: replaced on the room's work
// thread after each invitation answer, read by the module's callers.
#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"

namespace rtcimp {

class StreamSessionHolder {
 public:
  void set(StreamSession* session) {
    rtcbase::scoped_refptr<StreamSession> old;
    {
      CritScope scope(&m_lock);
      old = m_session;
      m_session = session;
    }
  }
  rtcbase::scoped_refptr<StreamSession> get() {
    CritScope scope(&m_lock);
    return m_session;
  }

 private:
  CriticalSection m_lock;
  rtcbase::scoped_refptr<StreamSession> m_session;  // guarded by m_lock
};

}  // namespace rtcimp
