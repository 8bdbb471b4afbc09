// RoomImp: framing and sending packets, and the dispatch of received ones by
// type to the module or room handler that owns it.
#include "audio/audioimp.h"
#include "chat/chatimp.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "screen/screenimp.h"
#include "usermanager/usermanagerimp.h"
#include "video/videoimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using rtcbase::LS_VERBOSE;
using rtcbase::LS_WARNING;

// Wraps message bodies in the room's packet envelope and sends them over the signalling session,
// and routes received packets by type. Receiving starts in handlePacket, which the signalling
// relay runs on the work thread: it drops packets during a leave, parses the envelope and finds
// the type in a table that pairs it with a RoomImp member function. Module messages go on to that
// module's onMessage; the room's own go to a room handler, with the sender checked here or there
// where the type calls for it. Sending runs from SendPacket through SendData to PackPacket, with
// the session fetched anew for each packet.
struct RoomImp::Handler {
  int type;
  void (RoomImp::*handle)(const room_pdu::Packet& packet);
};

void RoomImp::PackPacket(int type, int priority, int src, int dst, const std::string* body, std::string* out) {
  room_pdu::Packet packet;
  packet.set_type(static_cast<room_pdu::RoomPduType>(type));
  packet.set_priority(priority);
  packet.set_src(src);
  packet.set_dst(dst);
  // A null body leaves the field unset, which differs from an empty one; the answer to a ping is
  // built this way.
  if (body) packet.set_body(*body);
  *out = packet.SerializePartialAsString();
}

int RoomImp::SendData(int type, int priority, int src, int dst, const std::string& body) {
  scoped_refptr<SignalSession> session = signalSessionRef();
  // Tested before the arguments, so without a session even a bad call answers kNetworkFailure.
  if (!session) return kNetworkFailure;
  // Node 0 is valid, being the server; only negative ids are refused. A packet without a body
  // can't be sent through here, which is why onPingPacket talks to the session itself.
  if (src < 0 || dst < 0 || body.empty()) return kIllegalArgument;
  std::string bytes;
  PackPacket(type, priority, src, dst, &body, &bytes);
  const int result = session->send(bytes.data(), static_cast<int>(bytes.size()));
  if (result != 0) {
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomImp::SendData: send faild,signalSession state=" << session->state()
                              << " this=" << this;
  }
  return result;
}

// From this node to the server, at priority 0.
int RoomImp::SendPacket(int type, const std::string& body) { return SendData(type, 0, getSelfNodeId(), 0, body); }

const RoomImp::Handler* RoomImp::findHandler(int type) {
  // Built once, on the first call, and then only read. The scan stops at the first match, so a
  // second entry for a type already listed would not be reached; a new packet type needs its own
  // entry here.
  static const Handler kHandlers[] = {
      {room_pdu::ADD_WEBCAM_MSG, &RoomImp::toVideo},
      {room_pdu::REMOVE_WEBCAM_MSG, &RoomImp::toVideo},
      {room_pdu::VIDEO_INDICTION, &RoomImp::toVideo},
      {room_pdu::UPDATE_WEBCAM_MSG, &RoomImp::toVideo},
      {room_pdu::PUB_VIDEO_REQ, &RoomImp::toVideo},
      {room_pdu::PUB_VIDEO_REP, &RoomImp::toVideo},
      {room_pdu::ADD_SPEAKER_MSG, &RoomImp::toAudio},
      {room_pdu::REMOVE_SPEAKER_MSG, &RoomImp::toAudio},
      {room_pdu::AUDIO_INDICTION, &RoomImp::toAudio},
      {room_pdu::PUB_AUDIO_REQ, &RoomImp::toAudio},
      {room_pdu::PUB_AUDIO_REP, &RoomImp::toAudio},
      {room_pdu::ADD_DESKTOP_MSG, &RoomImp::toScreen},
      {room_pdu::UPDATE_DESKTOP_MSG, &RoomImp::toScreen},
      {room_pdu::ANNOTATION_MSG, &RoomImp::toScreen},
      {room_pdu::USER_INFO_MSG, &RoomImp::toUserManager},
      {room_pdu::USER_MSG, &RoomImp::toUserManager},
      {room_pdu::UPDATA_USER_ROLE_PRIVILEDGE_MSG, &RoomImp::toUserManager},
      {room_pdu::UPDATE_USER_STATUS_MSG, &RoomImp::toUserManager},
      {room_pdu::UPDATE_USER_ROLE_MSG, &RoomImp::toUserManager},
      {room_pdu::USER_INDICTION, &RoomImp::toUserManager},
      {room_pdu::UPDATE_USER_DATA_MSG, &RoomImp::toUserManager},
      {room_pdu::PUBLIC_TEXT_MSG, &RoomImp::toChat},
      {room_pdu::PRIVATE_TEXT_MSG, &RoomImp::toChat},
      {room_pdu::ROOM_DATA_INFO, &RoomImp::onRoomDataPacket},
      {room_pdu::PUBLIC_DATA, &RoomImp::onPublicDataPacket},
      {room_pdu::PRIVATE_DATA, &RoomImp::onPrivateDataPacket},
      {room_pdu::REJOIN_ROOM_MSG, &RoomImp::onRejoinPacket},
      {room_pdu::CLOSE_ROOM_MSG, &RoomImp::onClosePacket},
      {room_pdu::OPEN_REP, &RoomImp::onOpenRepPacket},
      {room_pdu::INVITE_ROOM_REP1, &RoomImp::onInviteRepPacket},
      {room_pdu::CANDIDATE_MSG1, &RoomImp::onCandidatePacket},
      {room_pdu::PING, &RoomImp::onPingPacket},
  };
  for (const Handler& h : kHandlers)
    if (h.type == type) return &h;
  // A type without an entry is no error: handlePacket then does nothing more with the packet.
  return nullptr;
}

void RoomImp::handlePacket(const std::string& bytes) {
  // m_leavePending covers the gap after a kick-out: the leave is posted for a later turn, and
  // packets handled before it runs must not act on a room that is about to end. leaveOnWork clears
  // it again.
  if (m_clientState.load() == cs_leave || m_leavePending) {
    ZMT_LOG(LS_WARNING) << "rtcimp::RoomImp::OnReceive: Drop receive data, leaving." << " this=" << this;
    return;
  }
  room_pdu::Packet packet;
  // A full parse, so a packet lacking a required field is dropped here and does not reach a
  // handler.
  if (!packet.ParseFromString(bytes)) {
    ZMT_LOG(LS_WARNING) << "rtcimp::RoomImp::OnReceive: malformed packet dropped, size=" << bytes.size()
                        << " this=" << this;
    return;
  }
  ZMT_LOG(LS_VERBOSE) << "rtcimp::RoomImp::OnReceive: type=" << packet.type() << " this=" << this;
  // This type has no entry in the table, so the log line is all that comes of it.
  if (packet.type() == room_pdu::OFFER_REQ) {
    ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::RoomImp::OnReceive: OFFER_REQ dropped" << " this=" << this;
  }
  if (const Handler* handler = findHandler(packet.type())) (this->*(handler->handle))(packet);
}

void RoomImp::toVideo(const room_pdu::Packet& p) {
  // The type goes along because several packet types share this handler, and the module needs it
  // to tell them apart.
  getVideo()->onMessage(p.type(), p.priority(), p.src(), p.dst(), p.body());
}

void RoomImp::toAudio(const room_pdu::Packet& p) {
  getAudio()->onMessage(p.type(), p.priority(), p.src(), p.dst(), p.body());
}

void RoomImp::toScreen(const room_pdu::Packet& p) {
  getScreen()->onMessage(p.type(), p.priority(), p.src(), p.dst(), p.body());
}

void RoomImp::toUserManager(const room_pdu::Packet& p) {
  // The list gets the message before the release below, since the kept calls are waiting for the
  // members it brings.
  getUserManager()->onMessage(p.type(), p.priority(), p.src(), p.dst(), p.body());
  // The members present, after a join's answer: the calls kept for it run.
  if (p.type() == room_pdu::USER_INFO_MSG) releaseModuleCalls(true);
}

void RoomImp::toChat(const room_pdu::Packet& p) {
  getChat()->onMessage(p.type(), p.priority(), p.src(), p.dst(), p.body());
}

// The room's own types. Each checks the sender before it acts: the room
// server is node 0 and checks every member's src against its connection.

namespace {
// Returns void so that a handler can log and leave in one statement. As a free function it takes
// the room only as an address for the log.
void refuse(const char* what, const room_pdu::Packet& p, const void* room) {
  ZMT_LOG(LS_WARNING) << "rtcimp::RoomImp::OnReceive: " << what << " refused from src=" << p.src()
                      << ",dst=" << p.dst() << " this=" << room;
}
}  // namespace

void RoomImp::onRoomDataPacket(const room_pdu::Packet& p) { HandleRoomDataInfo(p.body(), p.src()); }

void RoomImp::onPublicDataPacket(const room_pdu::Packet& p) { HandlePublicData(p.body(), p.src()); }

// The destination is passed on as well, because HandlePrivateData refuses data meant for another
// node.
void RoomImp::onPrivateDataPacket(const room_pdu::Packet& p) { HandlePrivateData(p.body(), p.src(), p.dst()); }

void RoomImp::onRejoinPacket(const room_pdu::Packet& p) {
  // The order closes the signalling session and starts a rejoin, so it is taken from the server
  // alone.
  if (p.src() != 0) return refuse("rejoin order", p, this);
  HandleRejoinFromServer(p.body(), p.src());
}

void RoomImp::onClosePacket(const room_pdu::Packet& p) {
  // Obeying it makes this member leave the room with kRoomClosed, so another member's packet must
  // not be able to cause it.
  if (p.src() != 0) return refuse("close order", p, this);
  HandleCloseFromServer(p.body(), p.src());
}

// Answers count only from the server and only while one is awaited.
bool RoomImp::awaitsAnswerFrom(const room_pdu::Packet& p) {
  // Read once, so that both comparisons see the same state. After a completed join the state is
  // cs_joinComplete, and a further answer, even from the server, is refused.
  const int state = m_clientState.load();
  return p.src() == 0 && (state == cs_joining || state == cs_rejoining);
}

void RoomImp::onOpenRepPacket(const room_pdu::Packet& p) {
  if (!awaitsAnswerFrom(p)) return refuse("open answer", p, this);
  HandleOpenResponse(p.body());
}

void RoomImp::onInviteRepPacket(const room_pdu::Packet& p) {
  // An accepted answer sets this member's node id and replaces the stream session, so a stray one
  // would break a room that is running.
  if (!awaitsAnswerFrom(p)) return refuse("invitation answer", p, this);
  HandleInviteResponse(p.body());
}

// No sender check here: HandleCandidateMsg makes it.
void RoomImp::onCandidatePacket(const room_pdu::Packet& p) { HandleCandidateMsg(p.body(), p.src()); }

void RoomImp::onPingPacket(const room_pdu::Packet& p) {
  if (p.src() != 0) return refuse("ping", p, this);
  scoped_refptr<SignalSession> session = signalSessionRef();
  // Without a session there is no connection to answer on, so the ping is simply let go.
  if (!session) return;
  std::string bytes;
  // Packed and sent without SendData, which refuses an empty body; a PONG carries none.
  PackPacket(room_pdu::PONG, 0, getSelfNodeId(), 0, nullptr, &bytes);
  session->send(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace rtcimp
