#pragma once
// The stream session a media module keeps: replaced on the room's work
// thread after each invitation answer, read by the module's callers.
#include "zmtbase/criticalsection.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/roommoduleinternal.h"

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

// A room module that works with the room's stream session.
template <class T>
class RoomSessionModule : public RoomModuleInternal<T> {
 public:
  // Replaces the kept session (after each invitation answer). Always 0.
  int setStreamSession(StreamSession* session) {
    m_streamSession.set(session);
    return 0;
  }
  // The session kept now (null before the room's first invitation answer).
  rtcbase::scoped_refptr<StreamSession> streamSession() { return m_streamSession.get(); }

 protected:
  // Keeps the session (null: none yet) and binds to the room and threads.
  void bind(RoomImp* room, StreamSession* session, RtThread* workThread, RtThread* signalThread) {
    m_streamSession.set(session);
    RoomModuleInternal<T>::init(room, workThread, signalThread);
  }
  // Drops the session and unbinds.
  void unbind() {
    m_streamSession.set(nullptr);
    RoomModuleInternal<T>::uninit();
  }

 private:
  StreamSessionHolder m_streamSession;
};

}  // namespace rtcimp
