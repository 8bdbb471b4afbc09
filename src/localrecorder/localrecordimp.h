#pragma once
// The room's local-recording module. So far it binds to the room and keeps
// the stream session; recording comes later.
#include "imlocalrecord.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/streamsessionholder.h"

namespace rtcimp {

using qorin::zmt::IMLocalRecord;

class LocalRecordImp : public RoomSessionModule<IMLocalRecord> {
 public:
  LocalRecordImp();
  ~LocalRecordImp() override;

  // Keeps the session (null: none yet) and binds to the room and threads. Always 0.
  int init(RoomImp* room, StreamSession* session, RtThread* workThread, RtThread* signalThread);
  // Drops the session and unbinds. Always 0.
  int uninit();
};

}  // namespace rtcimp
