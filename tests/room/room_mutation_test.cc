// Truncated and mutated bodies of every dispatched type, from the server, a
// listed peer, an unknown node and the own node, into a joined room (fixed
// seed). Nothing crashes, a body the room refuses causes no listener call, and
// chat still works both ways afterwards.
#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>

#include <functional>
#include <random>

#include "imaudio.h"
#include "imchat.h"
#include "imusermanager.h"
#include "imvideo.h"
#include "room/roomimp.h"
#include "roomharness.h"

namespace room_mutation_test {

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

// The cast is unchecked, so it holds only while the harness hands out rooms that really are
// RoomImp objects. The tests need it to read clientState().
rtcimp::RoomImp* imp(qorin::zmt::IRoom* room) { return static_cast<rtcimp::RoomImp*>(room); }

// Node numbers as the server knows them: own is client a, the one under test, and peer is client
// b. A rejoin can change them, so joinA() and recover() read them again and the samples take them
// as an argument.
struct Nodes {
  int own = 0;
  int peer = 0;
};

// Each instance is a plain function, so its address fits Kind::wellFormed. The parsed message is
// thrown away; only the verdict on the bytes counts.
template <class M>
bool parses(const std::string& body) {
  M m;
  return m.ParseFromString(body);
}

// Turns a message into the raw bytes that mutants() cuts and edits.
template <class M>
std::string serialise(const M& m) {
  return m.SerializeAsString();
}

// A well-formed body of one type, and the check the room reads it with.
struct Kind {
  room_pdu::RoomPduType type;
  // Called anew for each sender, with the node numbers valid at that moment, and not once when the
  // table is built.
  std::function<std::string(const Nodes&)> sample;
  // Must be the parses instance of the same message that sample serialises, or refused() would
  // judge the bodies by the wrong schema.
  bool (*wellFormed)(const std::string&);
};

// The id carries no underscore, so the checks below read it as the short form: announced by bob,
// "cam9" becomes "bob_cam9" and belongs to bob.
room_pdu::Webcam webcam() {
  room_pdu::Webcam w;
  w.set_id("cam9");
  w.set_name("Cam");
  w.set_status(room_pdu::published);
  w.set_type(room_pdu::Video);
  return w;
}

room_pdu::Speaker speaker() {
  room_pdu::Speaker s;
  s.set_id("mic9");
  s.set_name("Mic");
  s.set_status(room_pdu::init);
  s.set_type(room_pdu::Audio);
  return s;
}

room_pdu::Desktop desktop() {
  room_pdu::Desktop d;
  d.set_id("screen9");
  d.set_name("Screen");
  d.set_status(room_pdu::published);
  d.set_type(room_pdu::ShareScreen);
  return d;
}

// Builds the table that drives the test, one entry for each packet type. Types that share a
// message are added in a loop with the same sample. The order matters for repeatability: all
// entries draw from one random generator, so inserting or moving an entry changes the mutants of
// those after it.
std::vector<Kind> kinds() {
  std::vector<Kind> k;
  k.push_back({room_pdu::ADD_WEBCAM_MSG,
               [](const Nodes& n) {
                 room_pdu::AddWebcamMsg m;
                 m.set_node_id(n.peer);
                 *m.mutable_webcam() = webcam();
                 return serialise(m);
               },
               parses<room_pdu::AddWebcamMsg>});
  k.push_back({room_pdu::REMOVE_WEBCAM_MSG,
               [](const Nodes& n) {
                 room_pdu::RemoveWebcamMsg m;
                 m.set_node_id(n.peer);
                 m.set_resource_id("cam9");
                 return serialise(m);
               },
               parses<room_pdu::RemoveWebcamMsg>});
  k.push_back({room_pdu::ADD_SPEAKER_MSG,
               [](const Nodes& n) {
                 room_pdu::AddSpeakerMsg m;
                 m.set_node_id(n.peer);
                 *m.mutable_speaker() = speaker();
                 return serialise(m);
               },
               parses<room_pdu::AddSpeakerMsg>});
  k.push_back({room_pdu::REMOVE_SPEAKER_MSG,
               [](const Nodes& n) {
                 room_pdu::RemoveSpeakerMsg m;
                 m.set_node_id(n.peer);
                 m.set_resource_id("mic9");
                 return serialise(m);
               },
               parses<room_pdu::RemoveSpeakerMsg>});
  // The sample is an order by the peer about a camera of the own node. refused() wants an operator
  // id equal to the sender and the sender to be the server, so an intact body is turned down from
  // all four senders. Only a mutant whose operator id reads 0, sent by the server, counts as
  // accepted.
  for (room_pdu::RoomPduType t : {room_pdu::VIDEO_INDICTION, room_pdu::AUDIO_INDICTION}) {
    k.push_back({t,
                 [](const Nodes& n) {
                   room_pdu::ResourceIndiction m;
                   m.set_resource_id("cam9");
                   m.set_opt(room_pdu::pub);
                   m.set_owner_id(n.own);
                   m.set_operator_id(n.peer);
                   return serialise(m);
                 },
                 parses<room_pdu::ResourceIndiction>});
  }
  k.push_back({room_pdu::ADD_DESKTOP_MSG,
               [](const Nodes& n) {
                 room_pdu::AddDesktopMsg m;
                 m.set_node_id(n.peer);
                 *m.mutable_desktop() = desktop();
                 return serialise(m);
               },
               parses<room_pdu::AddDesktopMsg>});
  // The camera id stands in the body twice, as resource_id and inside the webcam. refused() looks
  // at the one inside the webcam.
  k.push_back({room_pdu::UPDATE_WEBCAM_MSG,
               [](const Nodes& n) {
                 room_pdu::UpdateWebcamMsg m;
                 m.set_node_id(n.peer);
                 m.set_resource_id("cam9");
                 *m.mutable_webcam() = webcam();
                 return serialise(m);
               },
               parses<room_pdu::UpdateWebcamMsg>});
  k.push_back({room_pdu::UPDATE_DESKTOP_MSG,
               [](const Nodes& n) {
                 room_pdu::UpdateDesktopMsg m;
                 m.set_node_id(n.peer);
                 m.set_resource_id("screen9");
                 *m.mutable_desktop() = desktop();
                 return serialise(m);
               },
               parses<room_pdu::UpdateDesktopMsg>});
  for (room_pdu::RoomPduType t : {room_pdu::PUB_VIDEO_REQ, room_pdu::PUB_AUDIO_REQ}) {
    k.push_back({t,
                 [](const Nodes& n) {
                   room_pdu::PubResourceReq m;
                   m.set_id(1);
                   m.mutable_info()->set_resource_id("cam9");
                   m.mutable_info()->set_owner_id(n.own);
                   return serialise(m);
                 },
                 parses<room_pdu::PubResourceReq>});
  }
  for (room_pdu::RoomPduType t : {room_pdu::PUB_VIDEO_REP, room_pdu::PUB_AUDIO_REP}) {
    k.push_back({t,
                 [](const Nodes&) {
                   room_pdu::PubResourceRep m;
                   m.set_id(1);
                   m.set_type(room_pdu::allowed);
                   return serialise(m);
                 },
                 parses<room_pdu::PubResourceRep>});
  }
  k.push_back({room_pdu::ROOM_DATA_INFO,
               [](const Nodes&) {
                 room_pdu::RoomDataInfo m;
                 m.set_room_id("r1");
                 auto* kv = m.add_kvs();
                 kv->set_key("key");
                 kv->set_value("value");
                 return serialise(m);
               },
               parses<room_pdu::RoomDataInfo>});
  k.push_back({room_pdu::USER_INFO_MSG,
               [](const Nodes&) {
                 room_pdu::UserInfoMsg m;
                 auto* u = m.add_user();
                 u->set_user_id("zed");
                 u->set_user_name("Zed");
                 u->set_role(room_pdu::attendee);
                 u->set_privileges(0);
                 u->set_status(room_pdu::online);
                 u->set_node_id(90);
                 *u->add_webcams() = webcam();
                 return serialise(m);
               },
               parses<room_pdu::UserInfoMsg>});
  // Node 90 is the user the USER_INFO_MSG sample names, so this leave is about someone an accepted
  // body may have added earlier, and not about either client.
  k.push_back({room_pdu::USER_MSG,
               [](const Nodes&) {
                 room_pdu::UserMsg m;
                 m.set_node_id(90);
                 m.set_opt(room_pdu::leave);
                 return serialise(m);
               },
               parses<room_pdu::UserMsg>});
  k.push_back({room_pdu::UPDATA_USER_ROLE_PRIVILEDGE_MSG,
               [](const Nodes& n) {
                 room_pdu::UpdateUserRolePriviledgeMsg m;
                 m.set_node_id(n.peer);
                 m.set_old(0);
                 m.set_new_(1);
                 return serialise(m);
               },
               parses<room_pdu::UpdateUserRolePriviledgeMsg>});
  k.push_back({room_pdu::UPDATE_USER_STATUS_MSG,
               [](const Nodes& n) {
                 room_pdu::UpdateUserStatusMsg m;
                 m.set_node_id(n.peer);
                 m.set_old(room_pdu::online);
                 m.set_new_(room_pdu::online);
                 return serialise(m);
               },
               parses<room_pdu::UpdateUserStatusMsg>});
  k.push_back({room_pdu::UPDATE_USER_ROLE_MSG,
               [](const Nodes& n) {
                 room_pdu::UpdateUserRoleMsg m;
                 m.set_node_id(n.peer);
                 m.set_old(room_pdu::attendee);
                 m.set_new_(room_pdu::presenter);
                 return serialise(m);
               },
               parses<room_pdu::UpdateUserRoleMsg>});
  // The order is a message within a message: the serialised UserMsg travels as the body of the
  // UserIndiction. Parsing the outer message does not look into the inner one, so a mutant with a
  // damaged inner part still counts as accepted.
  k.push_back({room_pdu::USER_INDICTION,
               [](const Nodes& n) {
                 room_pdu::UserMsg inner;
                 inner.set_node_id(n.own);
                 inner.set_opt(room_pdu::kickoff);
                 inner.set_reason(3);
                 room_pdu::UserIndiction m;
                 m.set_operator_id(n.peer);
                 m.set_type(room_pdu::USER_MSG);
                 m.set_body(serialise(inner));
                 return serialise(m);
               },
               parses<room_pdu::UserIndiction>});
  k.push_back({room_pdu::UPDATE_USER_DATA_MSG,
               [](const Nodes& n) {
                 room_pdu::UpdateUserDataMsg m;
                 m.set_node_id(n.peer);
                 m.set_user_data("data");
                 return serialise(m);
               },
               parses<room_pdu::UpdateUserDataMsg>});
  // Sent by the server, each mutant of this body counts as a rejoin order, even the empty one, so
  // a single round can ask for many rejoins in a row. recover() has to cope with that.
  k.push_back({room_pdu::REJOIN_ROOM_MSG,
               [](const Nodes&) {
                 room_pdu::RejoinRoomMsg m;
                 m.set_room_id("r1");
                 return serialise(m);
               },
               parses<room_pdu::RejoinRoomMsg>});
  // A mutant that still names "r1" can make the room leave, which is why recover() can join again
  // and does not merely wait.
  k.push_back({room_pdu::CLOSE_ROOM_MSG,
               [](const Nodes&) {
                 room_pdu::CloseRoomMsg m;
                 m.set_room_id("r1");
                 return serialise(m);
               },
               parses<room_pdu::CloseRoomMsg>});
  k.push_back({room_pdu::ANNOTATION_MSG,
               [](const Nodes&) {
                 room_pdu::AnnotationMsg m;
                 m.set_msg_type(2);
                 m.set_annotation("xy");
                 return serialise(m);
               },
               parses<room_pdu::AnnotationMsg>});
  for (room_pdu::RoomPduType t : {room_pdu::PUBLIC_TEXT_MSG, room_pdu::PRIVATE_TEXT_MSG}) {
    k.push_back({t,
                 [](const Nodes&) {
                   room_pdu::TextMsg m;
                   m.set_content("text");
                   m.set_timestamp(1700000000);
                   return serialise(m);
                 },
                 parses<room_pdu::TextMsg>});
  }
  for (room_pdu::RoomPduType t : {room_pdu::PUBLIC_DATA, room_pdu::PRIVATE_DATA}) {
    k.push_back({t,
                 [](const Nodes&) {
                   room_pdu::DATA m;
                   m.set_content("bytes");
                   return serialise(m);
                 },
                 parses<room_pdu::DATA>});
  }
  k.push_back({room_pdu::OFFER_REQ,
               [](const Nodes& n) {
                 room_pdu::OfferReq m;
                 m.set_sdp("v=0");
                 m.set_node_id(n.peer);
                 return serialise(m);
               },
               parses<room_pdu::OfferReq>});
  // An answer to a request that is no longer pending once the room is joined, so refused() counts
  // every mutant as dropped, the well-formed ones too. The same goes for INVITE_ROOM_REP1 below.
  k.push_back({room_pdu::OPEN_REP,
               [](const Nodes&) {
                 room_pdu::OpenRep m;
                 m.set_id(0);
                 m.set_result(0);
                 return serialise(m);
               },
               parses<room_pdu::OpenRep>});
  k.push_back({room_pdu::CANDIDATE_MSG1,
               [](const Nodes&) {
                 room_pdu::CandidateMsg1 m;
                 m.set_candidate("candidate:1 1 udp 1 127.0.0.1 9 typ host");
                 m.set_sdp_mline_index(0);
                 m.set_sdp_mid("audio");
                 m.set_room_tocken("t");
                 return serialise(m);
               },
               parses<room_pdu::CandidateMsg1>});
  k.push_back({room_pdu::INVITE_ROOM_REP1,
               [](const Nodes& n) {
                 room_pdu::InviteRoomRep1 m;
                 m.set_id(0);
                 m.set_result(0);
                 m.set_node_id(n.own);
                 return serialise(m);
               },
               parses<room_pdu::InviteRoomRep1>});
  return k;
}

// Every prefix of the body, then edits of one to three bytes (replace,
// insert, delete), from a fixed seed.
std::vector<std::string> mutants(const std::string& body, std::mt19937& rng) {
  std::vector<std::string> out;
  // Starts at length 0, so the empty body is among the mutants, and stops one byte short of the
  // whole, so the intact body is not. A body of 10 bytes gives 10 prefixes and 24 edited copies,
  // 34 in all.
  for (size_t n = 0; n < body.size(); ++n) out.push_back(body.substr(0, n));
  for (int i = 0; i < 24; ++i) {
    std::string m = body;
    // The remainder is 0 to 2, so there are one to three edits. The C++ standard fixes the output
    // of mt19937 for a given seed but not that of the distribution classes, so plain remainders
    // keep the draws the same on every platform.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // Drawn for a deletion as well, where it goes unused. Moving this draw into the cases would
      // shift all later draws and so change the mutants.
      const char byte = static_cast<char>(rng() & 0xFF);
      // The position is at most size - 1, so an insertion lands before an existing byte and not
      // after the last one. Deletions can empty a short body; the test for that avoids a remainder
      // by zero and leaves position 0, where an insertion still works.
      const size_t at = m.empty() ? 0 : rng() % m.size();
      switch (rng() % 3) {
        case 0:
          if (!m.empty()) m[at] = byte;
          break;
        case 1:
          m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        default:
          // On an emptied body, deleting, like replacing, does nothing, as there is no byte at
          // position 0.
          if (!m.empty()) m.erase(at, 1);
          break;
      }
    }
    // An edit may put back the byte that was there, or two edits may cancel out, so a copy can
    // equal the original. Such copies are kept; refused() sorts them like the rest.
    out.push_back(m);
  }
  return out;
}

// A camera id in the room-wide form of its announcer, and its owner.
std::string fullId(const std::string& user, const std::string& id) {
  // "cam9" from bob becomes "bob_cam9", while an id that has an underscore anywhere is taken as
  // complete and left alone.
  return id.find('_') == std::string::npos ? user + "_" + id : id;
}
// Splits at the last underscore, so a user id may itself contain one: "a_b_cam9" gives "a_b". An
// id without an underscore, or whose only one comes first, as in "_cam9", has no owner and gives
// the empty string.
std::string ownerOf(const std::string& id) {
  const size_t at = id.rfind('_');
  return at == std::string::npos || at == 0 ? std::string() : id.substr(0, at);
}

// A camera announcement is taken from its announcer (or the server) only,
// about a known other participant and a camera of that participant.
template <class M>
bool cameraRefused(const std::string& body, int src, const Nodes& n, std::string (*idOf)(const M&)) {
  M m;
  // idOf runs only on a body that parsed. An empty id counts as refused too, which covers mutants
  // that lost the id but still parse.
  if (!m.ParseFromString(body) || idOf(m).empty()) return true;
  // The server, node 0, may speak for others; any other sender only for its own node.
  if (src != 0 && m.node_id() != src) return true;
  if (m.node_id() != n.peer) return true;  // the own node, or one nobody listed
  // bob is the user behind n.peer. If a mutation puts an underscore into the id, as in "c_am9", it
  // counts as complete, its owner is "c", and the announcement is refused.
  return ownerOf(fullId("bob", idOf(m))) != "bob";
}

// Whether the room drops the packet without acting on it (the modules act on
// any body that parses, unless they check its sender; the room's own types
// check their sender too).
bool refused(const Kind& kind, const std::string& body, int src, const Nodes& n) {
  // This switch is the test's own model of the room and has to change along with it. The two kinds
  // of mistake show differently: a body wrongly called refused breaks the exact call count in the
  // test, while one wrongly called accepted goes unnoticed, because accepted bodies are not
  // checked for silence.
  switch (kind.type) {
    case room_pdu::ADD_WEBCAM_MSG:
      return cameraRefused<room_pdu::AddWebcamMsg>(body, src, n,
                                                   [](const room_pdu::AddWebcamMsg& m) { return m.webcam().id(); });
    case room_pdu::REMOVE_WEBCAM_MSG:
      return cameraRefused<room_pdu::RemoveWebcamMsg>(
          body, src, n, [](const room_pdu::RemoveWebcamMsg& m) { return m.resource_id(); });
    case room_pdu::UPDATE_WEBCAM_MSG:
      // Judged by the id inside the webcam, so a mutation that touches only resource_id does not
      // make the update count as refused.
      return cameraRefused<room_pdu::UpdateWebcamMsg>(
          body, src, n, [](const room_pdu::UpdateWebcamMsg& m) { return m.webcam().id(); });
    case room_pdu::VIDEO_INDICTION: {
      // Orders count from whoever may give them: here only the server.
      room_pdu::ResourceIndiction m;
      // Taken together, the conditions let through only operator 0 sent from node 0. The peer
      // naming itself as operator is still refused, since it is not the server.
      return !m.ParseFromString(body) || m.operator_id() != src || src != 0;
    }
    case room_pdu::OFFER_REQ:
      return true;  // nobody handles it
    case room_pdu::REJOIN_ROOM_MSG:
      return src != 0;  // the body is not read
    case room_pdu::CLOSE_ROOM_MSG:
    case room_pdu::CANDIDATE_MSG1:
      return src != 0 || !kind.wellFormed(body);
    case room_pdu::OPEN_REP:
    case room_pdu::INVITE_ROOM_REP1:
      return true;  // the room is joined: no answer is awaited
    case room_pdu::ROOM_DATA_INFO: {
      room_pdu::RoomDataInfo info;
      // Room data counts from the server or the listed peer, and the room id must still be exactly
      // "r1", so a mutant that turns it into "r2" is refused although it parses.
      return (src != 0 && src != n.peer) || !info.ParseFromString(body) || info.room_id() != "r1";
    }
    case room_pdu::ADD_SPEAKER_MSG:
    case room_pdu::REMOVE_SPEAKER_MSG: {
      // A microphone is announced or withdrawn by its owner, or relayed by the server.
      if (!kind.wellFormed(body)) return true;
      room_pdu::AddSpeakerMsg add;
      room_pdu::RemoveSpeakerMsg remove;
      // The comma expressions parse first and then yield the node id. Their parse results can be
      // ignored because wellFormed has just accepted the same bytes; the message of the other type
      // stays empty.
      const int node = kind.type == room_pdu::ADD_SPEAKER_MSG ? (add.ParseFromString(body), add.node_id())
                                                             : (remove.ParseFromString(body), remove.node_id());
      // Unlike for cameras, neither the microphone id nor whether the node is listed plays a part
      // here.
      return src != 0 && node != src;
    }
    case room_pdu::AUDIO_INDICTION: {
      // Only from its operator, and only an operator of the room (the room has
      // no host here: the server alone).
      room_pdu::ResourceIndiction idc;
      return !idc.ParseFromString(body) || idc.operator_id() != src || src != 0;
    }
    default:
      // For the remaining types the sender makes no difference to this model: a body that parses
      // counts as accepted even from node 77, which only means that its effect is not checked.
      return !kind.wellFormed(body);
  }
}

// Counts all callbacks alike, since the test compares totals and does not care which one fired.
// The counter is atomic because the test thread may read it while a callback runs on another
// thread.
struct UserCounter : qorin::zmt::IMUserManager::IListener {
  void onUserJoinNotify(const qorin::zmt::User&) override { ++calls; }
  void onUserLeaveNotify(const qorin::zmt::User&) override { ++calls; }
  void onUserUpdateNotify(const qorin::zmt::User&) override { ++calls; }
  void onUserStatusNotify(qorin::zmt::UserStatus, const std::string&) override { ++calls; }
  void onUserDataNotify(const std::string&, const std::string&) override { ++calls; }
  std::atomic<int> calls{0};
};

struct VideoCounter : qorin::zmt::IMVideo::IListener {
  void onCameraStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override { ++calls; }
  void onCameraDataNotify(int, const std::string&, const std::string&) override { ++calls; }
  void onPublishCameraNotify(const qorin::zmt::Camera&) override { ++calls; }
  void onUnpublishCameraNotify(const qorin::zmt::Camera&) override { ++calls; }
  void onSubscribeResult(int, const std::string&) override { ++calls; }
  void onUnsubscribeResult(int, const std::string&) override { ++calls; }
  void onPublishLocalResult(int, const std::string&) override { ++calls; }
  void onUnpublishLocalResult(int, const std::string&) override { ++calls; }
  std::atomic<int> calls{0};
};

struct AudioCounter : qorin::zmt::IMAudio::IListener {
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus, const std::string&) override { ++calls; }
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo&) override { ++calls; }
  void onOpenMicrophoneResult(int) override { ++calls; }
  void onCloseMicrophoneResult(int) override { ++calls; }
  void onSubscribeResult(int, const std::string&) override { ++calls; }
  void onUnsubscribeResult(int, const std::string&) override { ++calls; }
  std::atomic<int> calls{0};
};

// Besides counting, it keeps the public texts, which the chat round trip at the end looks for. The
// mutex guards the list, as got() may search it while a message is being added.
struct ChatCounter : qorin::zmt::IMChat::IListener {
  void onPublicMessage(const qorin::zmt::Message& m) override {
    ++calls;
    std::lock_guard<std::mutex> g(mu);
    texts.push_back(m.message);
  }
  void onPrivateMessage(const qorin::zmt::Message&) override { ++calls; }
  // Finds an exact match among everything received so far and removes nothing, so polling it again
  // is harmless.
  bool got(const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::atomic<int> calls{0};
  std::mutex mu;
  std::vector<std::string> texts;
};

// Client a receives the mutants and carries the listeners whose calls are counted. Client b is a
// real second member, so that there is a listed peer to speak for and someone to chat with at the
// end.
class RoomMutationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listeners are in place before the joins, so the callbacks that the joins cause are
    // counted too. They have to be over before the test takes its first baseline, hence the marker
    // at the end.
    qorin::zmt::IMUserManager::getUserManager(a.room)->setListener(&aUsers);
    qorin::zmt::IMChat::getChat(a.room)->setListener(&aChat);
    qorin::zmt::IMChat::getChat(b.room)->setListener(&bChat);
    qorin::zmt::IMVideo::getVideo(a.room)->setListener(&aVideo);
    qorin::zmt::IMAudio::getAudio(a.room)->setListener(&aAudio);
    // b goes first, because joinA() waits until a lists bob.
    ASSERT_EQ(0, h.join(b));
    joinA();
    // What the joins caused has been delivered.
    ASSERT_TRUE(marker());
    EXPECT_TRUE(zmttest::drainMainThread());
  }

  // Joins client a, at the start and again whenever a mutant made it leave. The node numbers are
  // read last, as they belong to the connection this join opened. A failed ASSERT here ends only
  // this helper, so callers have to look at HasFatalFailure().
  void joinA() {
    ASSERT_EQ(0, h.join(a));
    ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(a.room)->hasUser("bob"); }));
    nodes.own = h.server.nodeOf(h.connOf(a));
    nodes.peer = h.server.nodeOf(h.connOf(b));
  }
  // Everything sent to a before has been handled once this returns true.
  bool marker(int timeoutMs = 5000) {
    // A fresh number each time, so a marker that arrives late from an attempt that timed out
    // cannot be mistaken for this one.
    const std::string text = "marker-" + std::to_string(++markers);
    room_pdu::DATA d;
    d.set_content(text);
    // The marker takes the same connection as the mutants before it, so it is handled after them.
    // It comes from the peer as public data and shows up as an onPublicData call on a.listener,
    // which also raises calls() by one.
    if (!h.server.sendPacket(h.connOf(a), room_pdu::PUBLIC_DATA, d.SerializeAsString(), nodes.peer, 0)) return false;
    return waitUntil([&] {
      for (const auto& c : a.listener.calls("onPublicData"))
        if (c.data == text) return true;
      return false;
    }, timeoutMs);
  }
  // The sum over all listeners of client a; bChat belongs to b and stays out. A further listener
  // set on a must be added here, or the test would miss the calls it gets.
  size_t calls() {
    return a.listener.total() + aUsers.calls.load() + aChat.calls.load() + aVideo.calls.load() +
           aAudio.calls.load();
  }
  // Back to a joined room after bodies that made it rejoin (maybe several
  // times over) or leave; settled once a marker gets through.
  void recover() {
    // The bound keeps a room that never settles from hanging the test. An attempt waits up to two
    // seconds for a state and one for the marker, so the waits written here come to about a minute
    // at most, joins and settling aside.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // The result is not needed, as the next two lines look at the state themselves. Leaving ends
      // the wait as well, because a room that has left will not start working again without a new
      // join.
      waitUntil([&] { return a.room->isWorking() || imp(a.room)->clientState() == rtcimp::cs_leave; }, 2000);
      if (imp(a.room)->clientState() == rtcimp::cs_leave) joinA();
      if (!a.room->isWorking()) continue;
      // Remembered before the marker goes out, so the comparison below notices a rejoin that
      // replaced the connection in the meantime.
      const int conn = h.connOf(a);
      // A rejoin still under way can swallow the marker along with the old connection. The short
      // limit makes that cost one second and not the default five.
      if (!marker(1000)) continue;
      // Nothing that the packets before the marker started is still to come.
      h.settle();
      if (a.room->isWorking() && h.connOf(a) == conn) {
        // The new connection may have another node number, and the next round builds its samples
        // and its own-node sender from it. The peer's number stays, since b is not sent any
        // mutants.
        nodes.own = h.server.nodeOf(conn);
        EXPECT_TRUE(zmttest::drainMainThread());
        return;
      }
    }
    // Ends only this function; the test stops at its HasFatalFailure() check after the call.
    FAIL() << "the room did not settle";
  }

  // The parse failures of the mutants are expected; keep the output readable.
  struct Quiet {
    // SetLogHandler acts on the whole process and returns the handler it replaces. The destructor
    // puts that one back, so other tests in the same binary keep their protobuf messages.
    Quiet() : previous(google::protobuf::SetLogHandler(&discard)) {}
    ~Quiet() { google::protobuf::SetLogHandler(previous); }
    static void discard(google::protobuf::LogLevel, const char*, int, const std::string&) {}
    google::protobuf::LogHandler* previous;
  } quiet;
  // Declared after quiet and therefore destroyed before it, so parse failures reported while the
  // rooms shut down are discarded too. The client references below point into the harness and must
  // follow it.
  RoomHarness h;
  RoomHarness::Client& a = h.addClient("r1", "alice");
  // The camera checks above have the name "bob" written into them, so the two must change
  // together.
  RoomHarness::Client& b = h.addClient("r1", "bob");
  UserCounter aUsers;
  AudioCounter aAudio;
  ChatCounter aChat;
  VideoCounter aVideo;
  ChatCounter bChat;
  Nodes nodes;
  int markers = 0;
};

// One room lives through all rounds, one for each type and sender. In each round the mutants are
// sorted by refused(), the refused ones are sent and checked, then the accepted ones are sent and
// the room is brought back to a joined state for the next round.
TEST_F(RoomMutationTest, MutatedBodiesOfEveryTypeFromEverySender) {
  std::mt19937 rng(20240611);
  size_t refusedCount = 0;
  size_t acceptedCount = 0;
  for (const Kind& kind : kinds()) {
    for (int who = 0; who < 4; ++who) {
      // Worked out anew each round, because recover() may have given client a another node number.
      const int src = who == 0 ? 0 : who == 1 ? nodes.peer : who == 2 ? 77 : nodes.own;
      const std::vector<std::string> bodies = mutants(kind.sample(nodes), rng);
      std::vector<std::string> refusedBodies;
      std::vector<std::string> acceptedBodies;
      // Sorted before anything is sent, since an accepted body may cause calls or drop the
      // connection at any moment and would spoil the exact count for the refused ones.
      for (const std::string& body : bodies)
        (refused(kind, body, src, nodes) ? refusedBodies : acceptedBodies).push_back(body);
      refusedCount += refusedBodies.size();
      acceptedCount += acceptedBodies.size();

      // Refused bodies: not one listener call.
      const size_t before = calls();
      const int conn = h.connOf(a);
      for (const std::string& body : refusedBodies) h.server.sendPacket(conn, kind.type, body, src, nodes.own);
      // Once the marker is through, the whole batch before it has been handled, so a count taken
      // now misses none of it.
      ASSERT_TRUE(marker()) << kind.type << " from " << src;
      EXPECT_TRUE(zmttest::drainMainThread());
      // The one extra call is the marker's own: from a baseline of 40 the count must be exactly
      // 41.
      EXPECT_EQ(before + 1, calls()) << "type " << kind.type << " from " << src;

      // Accepted bodies may act (even make the room leave or rejoin).
      for (const std::string& body : acceptedBodies) h.server.sendPacket(conn, kind.type, body, src, nodes.own);
      recover();
      // Without this check the loop would go on after recover() or joinA() had failed, with a room
      // that is not joined.
      if (HasFatalFailure()) return;
    }
  }
  // These floors guard against a model that sorts nearly everything one way and so tests little.
  // Each of the 128 rounds has at least 24 mutants, so there are more than 3000 bodies to divide.
  EXPECT_GT(refusedCount, 1000u);
  EXPECT_GT(acceptedCount, 100u);

  // Chat round trip.
  recover();
  // The last recover() may have followed a rejoin, so b gets time to list alice again before the
  // messages are exchanged.
  ASSERT_TRUE(waitUntil([&] { return qorin::zmt::IMUserManager::getUserManager(b.room)->hasUser("alice"); }));
  EXPECT_EQ(0, qorin::zmt::IMChat::getChat(a.room)->sendPublicMessage("ping from a"));
  EXPECT_TRUE(waitUntil([&] { return bChat.got("ping from a"); }));
  EXPECT_EQ(0, qorin::zmt::IMChat::getChat(b.room)->sendPublicMessage("pong from b"));
  EXPECT_TRUE(waitUntil([&] { return aChat.got("pong from b"); }));
}

}  // namespace
}  // namespace room_mutation_test
