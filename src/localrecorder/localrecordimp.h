#pragma once
// The room's local-recording module: a thin facade over the room's stream
// session, which does the recording. It checks the arguments, turns a
// camera's device id or a participant's user id into the MediaId the session
// names streams by, and hands each call on, answering the session's result.
//
// Threads: every operation runs on the caller's thread and takes no module
// lock; the session reference is replaced by the room on its work thread.
// The module keeps no recorder: a recorder's id is its only handle, and the
// session owns it.
#include <string>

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
  // Drops the session and unbinds; the recorders stay the session's. Always 0.
  int uninit();

  // ---- IMLocalRecord ----
  int createRecorder(StreamOut* streamOut, std::string& recorderId, bool continueDecode) override;
  int createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) override;
  int selectVideo4Recorder(const std::string& recorderId, const std::string& deviceId) override;
  int selectAudio4Recorder(const std::string& recorderId, const std::string& userId) override;
  int selectAllAudio4Recorder(const std::string& recorderId) override;
  int selectAllAudioWithoutMe4Recorder(const std::string& recorderId) override;
  int stopRecorder(const std::string& recorderId) override;
  int stopRecorderAll() override;

 private:
  // The id as its owner announced it, which the session names streams by
  // (the id itself when the room has no record of it).
  std::string announcedId(const std::string& ownerId, const std::string& deviceId);
  // The microphone id selectAudio4Recorder records for userId ("" for none).
  std::string microphoneOf(const std::string& userId, const std::string& recorderId);
};

}  // namespace rtcimp
