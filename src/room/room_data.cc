// RoomImp: public and private data, room data, kick-out and ICE candidates.
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rtstring.h"
#include "zmtbase/rttime.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

// Sends and receives the room's data messages, kick-outs and ICE candidates. An outgoing call
// copies its arguments and gives callOnWork the work and an argument check; its OnWork half checks
// the room's state and the arguments again, builds a protobuf body and hands it to the stream
// session, or answers kWrongState when there is none. Incoming bodies come from the packet
// dispatch, are parsed, and end in a listener notification or, for a candidate, in the stream
// session. Room data is also kept in m_appData, which both directions write and getAppData reads
// under m_appDataLock.
#define ROOM_LOG(sev) ZMT_LOG(sev) << "rtcimp::RoomImp::" << __func__ << ": "

namespace rtcimp {

using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {
// The bytes of a data call (empty for none).
std::string bytesOf(const char* data, uint32_t len) { return data ? std::string(data, len) : std::string(); }
}  // namespace

int RoomImp::sendPublicData(const char* data, uint32_t len) {
  const CallHold hold(this);
  const std::string bytes = bytesOf(data, len);
  // bytesOf turns null and an empty buffer into the same empty string; this flag keeps them apart,
  // so null is answered by the pointer check and an empty buffer by the string check.
  const bool given = data != nullptr;
  // The closures own the bytes, so the work does not depend on the caller's buffer still being
  // there.
  return callOnWork(
      "sendPublicData",
      [this, bytes, given] { return sendPublicDataOnWork(given ? bytes.data() : nullptr, static_cast<uint32_t>(bytes.size())); },
      [bytes, given] { return given ? InputStringArgValid(bytes) : InputPointArgValid(nullptr); });
}

int RoomImp::sendPublicDataOnWork(const char* data, uint32_t len) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  // Must come before the string is built: constructing a std::string from a null pointer is
  // undefined.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(data));
  const std::string bytes(data, len);
  ZMT_RETURN_IF_FAILED(InputStringArgValid(bytes));
  ROOM_LOG(LS_INFO) << " len=" << len << " this=" << this;
  room_pdu::DATA msg;
  msg.set_content(bytes);
  // The local reference keeps the session alive through the send, even if a rejoin replaces the
  // member meanwhile.
  scoped_refptr<StreamSession> stream = streamSessionRef();
  if (!stream) return kWrongState;
  // Destination 0 names no single member; private data puts the receiver's node id in this place.
  return stream->sendMessage(room_pdu::PUBLIC_DATA, 0, getSelfNodeId(), 0, msg.SerializePartialAsString());
}

int RoomImp::sendPrivateData(const char* data, uint32_t len, const std::string& toUserId) {
  const CallHold hold(this);
  const std::string bytes = bytesOf(data, len);
  const bool given = data != nullptr;
  return callOnWork(
      "sendPrivateData",
      [this, bytes, given, toUserId] {
        return sendPrivateDataOnWork(given ? bytes.data() : nullptr, static_cast<uint32_t>(bytes.size()), toUserId);
      },
      [bytes, given, toUserId] {
        // The same order as in sendPrivateDataOnWork (pointer, user id, bytes), so a call with
        // several bad arguments gets the same answer from either check.
        if (!given) return InputPointArgValid(nullptr);
        if (const int rv = InputStringArgValid(toUserId)) return rv;
        return InputStringArgValid(bytes);
      });
}

int RoomImp::sendPrivateDataOnWork(const char* data, uint32_t len, const std::string& toUserId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputPointArgValid(data));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(toUserId));
  const std::string bytes(data, len);
  ZMT_RETURN_IF_FAILED(InputStringArgValid(bytes));
  ROOM_LOG(LS_INFO) << "toId=" << toUserId << ", datalen=" << len << " this=" << this;
  User to;
  // The caller's own id counts as not found, so a member cannot send private data to itself.
  if (!getUserManager()->findUserById(toUserId, &to) || !to.isValid() || to.userId == userId()) {
    ROOM_LOG(LS_INFO) << "Not found user by userId=" << toUserId << " this=" << this;
    return kNotFound;
  }
  room_pdu::DATA msg;
  msg.set_content(bytes);
  scoped_refptr<StreamSession> stream = streamSessionRef();
  if (!stream) return kWrongState;
  // The user id is only for the lookup: the packet is addressed by the node id found in the
  // participant list.
  return stream->sendMessage(room_pdu::PRIVATE_DATA, 0, getSelfNodeId(), to.nodeId, msg.SerializePartialAsString());
}

std::string RoomImp::getAppData(const std::string& key) {
  const CallHold hold(this);
  // An empty key, an unknown key and a key stored with an empty value all give an empty string, so
  // the caller can't tell them apart by the result.
  if (key.empty()) {
    ZMT_LOG_FAILED("(RT_FAILED(InputStringArgValid(akey)))");
    return std::string();
  }
  // updateAppDataOnWork stores under the trimmed key, so the lookup trims too: " topic " finds
  // what was set as "topic".
  const std::string trimmed = rtcbase::TrimString(key);
  // This method reads on the caller's thread without going through callOnWork, so the lock is all
  // that keeps it apart from the writers.
  CritScope scope(&m_appDataLock);
  auto it = m_appData.find(trimmed);
  if (it != m_appData.end()) return it->second;
  ROOM_LOG(LS_WARNING) << "Not found appdata by key=" << trimmed << " this=" << this;
  return std::string();
}

int RoomImp::updateAppData(const std::string& key, const std::string& value) {
  const CallHold hold(this);
  return callOnWork(
      "updateAppData", [this, key, value] { return updateAppDataOnWork(key, value); },
      [key, value] { return InputStringArgValid(key, value); });
}

int RoomImp::updateAppDataOnWork(const std::string& key, const std::string& value) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(key, value));
  // Only the key is trimmed; the value is stored and sent as given, spaces included.
  const std::string trimmed = rtcbase::TrimString(key);
  ROOM_LOG(LS_INFO) << "key=" << trimmed << ", value=" << value << " this=" << this;
  room_pdu::RoomDataInfo info;
  info.set_room_id(m_roomId);
  room_pdu::RoomKV* kv = info.add_kvs();
  kv->set_key(trimmed);
  kv->set_value(value);
  {
    // Stored here rather than on an echo, because HandleRoomDataInfo refuses data whose sender has
    // this room's own user id. The inner block frees the lock before the send.
    CritScope scope(&m_appDataLock);
    m_appData[trimmed] = value;
  }
  scoped_refptr<StreamSession> stream = streamSessionRef();
  if (!stream) return kWrongState;
  return stream->sendMessage(room_pdu::ROOM_DATA_INFO, 0, getSelfNodeId(), 0, info.SerializePartialAsString());
}

int RoomImp::kickoutUser(int reason, const std::string& userId) {
  const CallHold hold(this);
  return callOnWork(
      "kickoutUser", [this, reason, userId] { return kickoutUserOnWork(reason, userId); },
      [userId] { return InputStringArgValid(userId); });
}

int RoomImp::kickoutUserOnWork(int reason, const std::string& userIdToKick) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(userIdToKick));
  const std::string trimmed = rtcbase::TrimString(userIdToKick);
  ROOM_LOG(LS_INFO) << "reason=" << reason << ",userId=" << trimmed << " this=" << this;
  User target;
  // A node id of 0 or less is refused because 0 is the room server's own: a kick-out sent there
  // would not address the member.
  if (!getUserManager()->findUserById(trimmed, &target) || !target.isValid() || target.userId == userId() ||
      target.nodeId <= 0) {
    ROOM_LOG(LS_WARNING) << "Not found user by userId=" << trimmed << " this=" << this;
    return kNotFound;
  }
  // Tested after the lookup, so an unknown user gives kNotFound even to a caller who may not kick
  // anyone out.
  if (!selfMayOrderOthers()) {
    ROOM_LOG(LS_WARNING) << "not the room's host or owner: the kick-out of userId=" << trimmed
                         << " is not sent" << " this=" << this;
    return kUnauthorized;
  }
  scoped_refptr<StreamSession> stream = streamSessionRef();
  if (!stream) return kWrongState;
  return stream->sendMessage(room_pdu::USER_INDICTION, 0, getSelfNodeId(), target.nodeId,
                             BuildKickoutIndiction(reason));
}

// Nests two messages: a UserMsg with the kickoff option becomes the body of a UserIndiction of
// type USER_MSG. All three node ids in them are the sender's; the member to be removed is named
// only by the destination kickoutUserOnWork gives the packet.
std::string RoomImp::BuildKickoutIndiction(int reason) {
  const int self = getSelfNodeId();
  room_pdu::UserMsg msg;
  msg.set_node_id(self);
  msg.set_opt(room_pdu::kickoff);
  msg.set_reason(reason);
  msg.set_opt_node_id(self);
  room_pdu::UserIndiction indiction;
  indiction.set_operator_id(self);
  indiction.set_type(room_pdu::USER_MSG);
  indiction.set_body(msg.SerializePartialAsString());
  return indiction.SerializePartialAsString();
}

void RoomImp::HandleRoomDataInfo(const std::string& body, int src) {
  User sender;
  // Source 0 is the server and needs no lookup. Any other source must be in the participant list
  // under that very node id and must not be this user.
  if (src != 0 && (!getUserManager()->findUserByNodeId(src, &sender) || sender.nodeId != src ||
                   sender.userId == userId())) {
    ROOM_LOG(LS_WARNING) << "room data refused from src=" << src << " this=" << this;
    return;
  }
  room_pdu::RoomDataInfo info;
  if (!info.ParseFromString(body)) {
    ROOM_LOG(LS_WARNING) << "malformed room data dropped, size=" << body.size() << " this=" << this;
    return;
  }
  if (info.room_id() != m_roomId) {
    ROOM_LOG(LS_WARNING) << "room data of another room dropped: room_id=" << info.room_id() << " this=" << this;
    return;
  }
  // Entries are applied in order, so if a key comes twice the later value stays, and the listener
  // hears of both.
  for (const room_pdu::RoomKV& kv : info.kvs()) {
    {
      // Held for one entry at a time and freed before the notification, which takes m_lock: the
      // two locks are not nested here.
      CritScope scope(&m_appDataLock);
      m_appData[kv.key()] = kv.value();
    }
    CallBack_onAppDataNotify(kv.key(), kv.value());
  }
}

void RoomImp::HandlePublicData(const std::string& body, int src) {
  room_pdu::DATA msg;
  if (!msg.ParseFromString(body)) {
    ROOM_LOG(LS_WARNING) << "malformed public data dropped, size=" << body.size() << " this=" << this;
    return;
  }
  User sender;
  // The lookup only supplies the sender's user id for the listener; its result does not decide
  // whether the data is delivered.
  getUserManager()->findUserByNodeId(src, &sender);
  CallBack_onPublicData(msg.content(), sender.userId);
}

void RoomImp::HandlePrivateData(const std::string& body, int src, int dst) {
  // The destination must be this very node: data sent to 0, as public data is, does not pass as
  // private.
  if (dst != getSelfNodeId()) {
    ROOM_LOG(LS_WARNING) << "private data for node " << dst << " refused, src=" << src << " this=" << this;
    return;
  }
  room_pdu::DATA msg;
  if (!msg.ParseFromString(body)) {
    ROOM_LOG(LS_WARNING) << "malformed private data dropped, size=" << body.size() << " this=" << this;
    return;
  }
  User sender;
  getUserManager()->findUserByNodeId(src, &sender);
  CallBack_onPrivateData(msg.content(), sender.userId);
}

void RoomImp::HandleCandidateMsg(const std::string& body, int src) {
  ROOM_LOG(LS_INFO) << "src=" << src << ",size=" << body.size() << " this=" << this;
  // Only the server's candidates are taken, since the media connection they are for is the one set
  // up from its invitation answer.
  if (src != 0) {
    ROOM_LOG(LS_WARNING) << "candidate refused from src=" << src << " this=" << this;
    return;
  }
  room_pdu::CandidateMsg1 msg;
  // A partial parse accepts a message with required fields missing, so their presence is tested by
  // hand. An m-line index of 0 passes, because presence and not value is tested. applyCandidate
  // parses the same bytes again and relies on this check.
  if (!msg.ParsePartialFromString(body) || !msg.has_candidate() || !msg.has_sdp_mline_index() || !msg.has_sdp_mid()) {
    ROOM_LOG(LS_WARNING) << "malformed candidate dropped, size=" << body.size() << " this=" << this;
    return;
  }
  // The deadline is a fixed point in time and is passed along unchanged, so the retries can't push
  // it back.
  applyCandidate(body, CRtTimeValue::Time() + kCandidateRetryLimitMs);
}

// Gives the candidate to the stream session, or waits for one: setupStreamSession creates it from
// the invitation answer, and a candidate may be handled earlier. Without a session it posts itself
// again every kCandidateRetryMs, and the first try at or after the deadline drops the candidate.
void RoomImp::applyCandidate(const std::string& body, int64_t deadlineMs) {
  scoped_refptr<StreamSession> stream = streamSessionRef();
  if (!stream) {
    if (CRtTimeValue::Time() >= deadlineMs) {
      ROOM_LOG(LS_WARNING) << "candidate dropped: no stream session after " << kCandidateRetryLimitMs << " ms"
                           << " this=" << this;
      return;
    }
    // The closure carries its own copy of the body, as the packet it came from is gone by the next
    // try.
    postWork([this, body, deadlineMs] { applyCandidate(body, deadlineMs); }, kCandidateRetryMs);
    return;
  }
  room_pdu::CandidateMsg1 msg;
  msg.ParsePartialFromString(body);
  // A refusal by the session is logged and not tried again; only a missing session leads to a
  // retry.
  const int rv = stream->setRemoteCandidate(msg.sdp_mid(), msg.sdp_mline_index(), msg.candidate());
  if (rv != 0) {
    ROOM_LOG(LS_WARNING) << "Set remote candidate failed. candidate=" << msg.candidate() << " this=" << this;
  }
}

}  // namespace rtcimp
