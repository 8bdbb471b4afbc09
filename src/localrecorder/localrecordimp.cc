/*
 * Checks the arguments of local recording calls, translates user and device ids into the media ids
 * the stream session knows, and hands the work to that session, whose answer is returned
 * unchanged. Each operation takes its own reference to the session and fails when there is none,
 * so init has to supply one first. Selecting a single user's audio also needs the room's audio
 * objects, because the microphone is looked up from the user id; the other operations do not touch
 * the room directly.
 */
#include "localrecorder/localrecordimp.h"

#include <vector>

#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "compatibility/deviceidcompatibilitymanager.h"
#include "room/roomimp.h"
#include "zmtbase/mediaid.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace qorin {
namespace zmt {

// The cast is unchecked, so the room must really be a RoomImp. A null room gives null.
IMLocalRecord* IMLocalRecord::getRecord(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getLocalRecord();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

namespace {

// Each name serves both the argument checks and the normal log line of its operation, so the two
// can be matched in a log.
const char kCreateRecorder[] = "rtcimp::LocalRecordImp::createRecorder";
const char kSelectVideo[] = "rtcimp::LocalRecordImp::selectVideo4Recorder";
const char kSelectAudio[] = "rtcimp::LocalRecordImp::selectAudio4Recorder";
const char kSelectAllAudio[] = "rtcimp::LocalRecordImp::selectAllAudio4Recorder";
const char kSelectAllAudioWithoutMe[] = "rtcimp::LocalRecordImp::selectAllAudioWithoutMe4Recorder";
const char kStopRecorder[] = "rtcimp::LocalRecordImp::stopRecorder";
const char kStopRecorderAll[] = "rtcimp::LocalRecordImp::stopRecorderAll";

}  // namespace

// Returns a failed argument check of the operation name, logged as its failed step.
#define RECORD_CHECK(name, check)                         \
  do {                                                    \
    const int record_rv_ = (check);                       \
    if (record_rv_ != kOk) {                              \
      ZMT_LOG_FAILED_AS(name, "(RT_FAILED(rv))");         \
      return record_rv_;                                  \
    }                                                     \
  } while (0)

#define RECORD_LOG(sev, name) ZMT_LOG_FOR(sev, name)

LocalRecordImp::LocalRecordImp() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::LocalRecordImp::LocalRecordImp this=" << this;
}

// Lets go of the session even if uninit was not called before.
LocalRecordImp::~LocalRecordImp() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::LocalRecordImp::~LocalRecordImp this=" << this;
  setStreamSession(nullptr);
}

// Answers kOk whatever it is given: a null session is not refused here, and each recorder
// operation checks for one itself.
int LocalRecordImp::init(RoomImp* room, StreamSession* session, RtThread* workThread, RtThread* signalThread) {
  bind(room, session, workThread, signalThread);
  return kOk;
}

int LocalRecordImp::uninit() {
  unbind();
  return kOk;
}

int LocalRecordImp::createRecorder(StreamOut* streamOut, std::string& recorderId, bool continueDecode) {
  // Declared first, so it is destroyed last, after the local session reference has been released.
  const CallHold hold(this, m_owner);
  RECORD_CHECK(kCreateRecorder, InputPointArgValid(streamOut));
  // The local reference keeps the session alive until the call returns, even if this object drops
  // its own meanwhile. A missing session gets the same code as a null streamOut, since both go
  // through InputPointArgValid.
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kCreateRecorder, InputPointArgValid(session.get()));
  RECORD_LOG(rtcbase::LS_INFO, kCreateRecorder)
      << " streamOut = " << static_cast<const void*>(streamOut) << " ,recorderId = " << recorderId
      << ",continueDecode=" << (continueDecode ? 1 : 0) << " this=" << this;
  // The session takes the base layer's receiver, which StreamOut is.
  rtcbase::RecordPacketSink* sink = streamOut;
  // The pointer is converted to RecordPacketSink before it becomes void*, because a base class can
  // sit at another address than the whole object and void* no longer carries the type to correct
  // that. The receiving side must cast back to exactly RecordPacketSink. Nothing here keeps or
  // frees streamOut.
  return session->createRecorder(static_cast<void*>(sink), recorderId, continueDecode);
}

int LocalRecordImp::createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) {
  const CallHold hold(this, m_owner);
  RECORD_CHECK(kCreateRecorder, InputStringArgValid(filePath));
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kCreateRecorder, InputPointArgValid(session.get()));
  RECORD_LOG(rtcbase::LS_INFO, kCreateRecorder)
      << " filePath = " << filePath << " ,recorderId = " << recorderId
      << ",continueDecode=" << (continueDecode ? 1 : 0) << " this=" << this;
  return session->createRecorder(filePath, recorderId, continueDecode);
}

int LocalRecordImp::selectVideo4Recorder(const std::string& recorderId, const std::string& deviceId) {
  const CallHold hold(this, m_owner);
  RECORD_CHECK(kSelectVideo, InputStringArgValid(recorderId));
  RECORD_CHECK(kSelectVideo, InputStringArgValid(deviceId));
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kSelectVideo, InputPointArgValid(session.get()));
  RECORD_LOG(rtcbase::LS_INFO, kSelectVideo)
      << " recorderId = " << recorderId << " ,deviceId = " << deviceId << " this=" << this;
  // The caller passes only a device id, so the owner is derived from it and then used twice: for
  // the node id and for finding the announced form of the device id.
  const std::string owner = getOwnerId(deviceId);
  // Named as its owner announced it, as every other call on a camera does:
  // a camera announced with a bare id is known to the session by that id.
  const MediaId mediaId(getNodeId(owner), announcedId(owner, deviceId), media_video);
  ZMT_FAIL_IF_AS(kSelectVideo, !mediaId.isValid(), kIllegalArgument);
  return session->selectVideo4Recorder(recorderId, mediaId);
}

// Takes a user rather than a device: microphoneOf picks the microphone, and its announced id
// together with the user's node id forms the media id. A recorder id is only checked as an
// argument; whether such a recorder exists is left to the session.
int LocalRecordImp::selectAudio4Recorder(const std::string& recorderId, const std::string& userId) {
  const CallHold hold(this, m_owner);
  RECORD_CHECK(kSelectAudio, InputStringArgValid(recorderId));
  RECORD_CHECK(kSelectAudio, InputStringArgValid(userId));
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kSelectAudio, InputPointArgValid(session.get()));
  RoomImp* room = m_room;
  if (!room || !room->getAudio() || !room->getAudioDevice()) {
    RECORD_LOG(rtcbase::LS_ERROR, kSelectAudio) << "wrong status, cann't select. recorderId = " << recorderId
                                                << " ,userId = " << userId << " this=" << this;
    return kWrongState;
  }
  RECORD_LOG(rtcbase::LS_INFO, kSelectAudio)
      << " recorderId = " << recorderId << " ,userId = " << userId << " this=" << this;
  const bool own = userId == getSelfUserId();
  const std::string microphone = microphoneOf(userId, recorderId);
  // Another user without a microphone ends here. For the own user an empty id goes on, and the
  // validity check of the media id decides.
  if (!own && microphone.empty()) return kNotFound;
  const MediaId mediaId(getNodeId(userId), announcedId(userId, microphone), media_audio);
  ZMT_FAIL_IF_AS(kSelectAudio, !mediaId.isValid(), kIllegalArgument);
  return session->selectAudio4Recorder(recorderId, mediaId);
}

// Needs no room or microphone lookup, as the session gets only the recorder id and selects the
// streams itself.
int LocalRecordImp::selectAllAudio4Recorder(const std::string& recorderId) {
  const CallHold hold(this, m_owner);
  RECORD_CHECK(kSelectAllAudio, InputStringArgValid(recorderId));
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kSelectAllAudio, InputPointArgValid(session.get()));
  RECORD_LOG(rtcbase::LS_INFO, kSelectAllAudio) << " ,recorderId = " << recorderId << " this=" << this;
  return session->selectAllAudio4Recorder(recorderId);
}

int LocalRecordImp::selectAllAudioWithoutMe4Recorder(const std::string& recorderId) {
  const CallHold hold(this, m_owner);
  RECORD_CHECK(kSelectAllAudioWithoutMe, InputStringArgValid(recorderId));
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kSelectAllAudioWithoutMe, InputPointArgValid(session.get()));
  RECORD_LOG(rtcbase::LS_INFO, kSelectAllAudioWithoutMe) << " ,recorderId = " << recorderId << " this=" << this;
  return session->selectAllAudioWithoutMe4Recorder(recorderId);
}

int LocalRecordImp::stopRecorder(const std::string& recorderId) {
  const CallHold hold(this, m_owner);
  RECORD_CHECK(kStopRecorder, InputStringArgValid(recorderId));
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kStopRecorder, InputPointArgValid(session.get()));
  RECORD_LOG(rtcbase::LS_INFO, kStopRecorder) << " ,recorderId = " << recorderId << " this=" << this;
  return session->stopRecorder(recorderId);
}

// Asks the session once instead of stopping recorders one by one, so no recorder id is needed or
// checked.
int LocalRecordImp::stopRecorderAll() {
  const CallHold hold(this, m_owner);
  scoped_refptr<StreamSession> session = streamSession();
  RECORD_CHECK(kStopRecorderAll, InputPointArgValid(session.get()));
  RECORD_LOG(rtcbase::LS_INFO, kStopRecorderAll) << " this=" << this;
  return session->stopRecorderAll();
}

// Returns the id unchanged when there is no compatibility manager. An empty id is never sent for
// conversion, so a missing microphone stays recognisable as empty.
std::string LocalRecordImp::announcedId(const std::string& ownerId, const std::string& deviceId) {
  DeviceIdCompatibilityManager* ids = getDeviceIdCompatibilityManager();
  return ids && !deviceId.empty() ? ids->convertToOriginalId(ownerId, deviceId) : deviceId;
}

// An empty result means no microphone was found. The own user gets the default microphone, another
// user the one at index 0, so further microphones of that user are not considered. The room is
// tested again because m_room is read anew here; recorderId serves only the log line.
std::string LocalRecordImp::microphoneOf(const std::string& userId, const std::string& recorderId) {
  RoomImp* room = m_room;
  AudioDeviceImp* device = room ? room->getAudioDevice() : nullptr;
  if (!device) return std::string();
  if (userId == getSelfUserId()) return device->GetDefaultMicrophoneInternal().id;
  const qorin::zmt::Microphone microphone = device->GetRemoteMicrophone(userId, 0);
  if (microphone.id.empty()) {
    RECORD_LOG(rtcbase::LS_ERROR, kSelectAudio) << " Not found audio device ,recorderId = " << recorderId
                                                << " ,userId = " << userId << " this=" << this;
    return std::string();
  }
  return microphone.id;
}

#undef RECORD_LOG
#undef RECORD_CHECK

}  // namespace rtcimp
