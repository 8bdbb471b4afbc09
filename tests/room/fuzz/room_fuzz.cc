// libFuzzer target: one packet per input into a joined room, from the server,
// a listed peer, an unknown node or the own node. Byte 0 picks the type,
// byte 1 the sender, the rest is the body. After each input the room must
// still hear a marker; an input that made it leave is followed by a new join.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "imusermanager.h"
#include "room/roomimp.h"
#include "roomharness.h"

namespace {

using zmttest::RoomHarness;
using zmttest::waitUntil;

const room_pdu::RoomPduType kTypes[] = {
    room_pdu::ADD_WEBCAM_MSG,     room_pdu::REMOVE_WEBCAM_MSG,      room_pdu::ADD_SPEAKER_MSG,
    room_pdu::REMOVE_SPEAKER_MSG, room_pdu::VIDEO_INDICTION,        room_pdu::AUDIO_INDICTION,
    room_pdu::ADD_DESKTOP_MSG,    room_pdu::UPDATE_WEBCAM_MSG,      room_pdu::UPDATE_DESKTOP_MSG,
    room_pdu::PUB_VIDEO_REQ,      room_pdu::PUB_AUDIO_REQ,          room_pdu::PUB_VIDEO_REP,
    room_pdu::PUB_AUDIO_REP,      room_pdu::ROOM_DATA_INFO,         room_pdu::USER_INFO_MSG,
    room_pdu::USER_MSG,           room_pdu::UPDATA_USER_ROLE_PRIVILEDGE_MSG,
    room_pdu::UPDATE_USER_STATUS_MSG, room_pdu::UPDATE_USER_ROLE_MSG, room_pdu::USER_INDICTION,
    room_pdu::UPDATE_USER_DATA_MSG, room_pdu::REJOIN_ROOM_MSG,      room_pdu::CLOSE_ROOM_MSG,
    room_pdu::ANNOTATION_MSG,     room_pdu::PUBLIC_TEXT_MSG,        room_pdu::PRIVATE_TEXT_MSG,
    room_pdu::PUBLIC_DATA,        room_pdu::PRIVATE_DATA,           room_pdu::OFFER_REQ,
    room_pdu::OPEN_REP,           room_pdu::CANDIDATE_MSG1,         room_pdu::INVITE_ROOM_REP1,
};

class Fixture {
 public:
  Fixture() : a(h.addClient("r1", "alice")), b(h.addClient("r1", "bob")) {
    h.join(b);
    rejoin();
  }

  void feed(room_pdu::RoomPduType type, int who, const std::string& body) {
    const int own = h.server.nodeOf(h.connOf(a));
    const int peer = h.server.nodeOf(h.connOf(b));
    const int src = who == 0 ? 0 : who == 1 ? peer : who == 2 ? 77 : own;
    h.server.sendPacket(h.connOf(a), type, body, src, own);
    settle();
  }

 private:
  rtcimp::RoomImp* room() { return static_cast<rtcimp::RoomImp*>(a.room); }

  void rejoin() {
    if (room()->clientState() == rtcimp::cs_joinComplete || room()->clientState() == rtcimp::cs_rejoining)
      a.room->leave(0);
    h.join(a);
  }

  bool marker() {
    const std::string text = "marker-" + std::to_string(++markers_);
    room_pdu::DATA d;
    d.set_content(text);
    const int peer = h.server.nodeOf(h.connOf(b));
    h.server.sendPacket(h.connOf(a), room_pdu::PUBLIC_DATA, d.SerializeAsString(), peer, 0);
    return waitUntil(
        [&] {
          for (const auto& c : a.listener.calls("onPublicData"))
            if (c.data == text) return true;
          return false;
        },
        1000);
  }

  // Back to a joined room that hears a marker.
  void settle() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      waitUntil([&] { return a.room->isWorking() || room()->clientState() == rtcimp::cs_leave; }, 1000);
      if (!a.room->isWorking()) {
        if (room()->clientState() == rtcimp::cs_leave || attempt > 2) rejoin();
        continue;
      }
      const int conn = h.connOf(a);
      if (marker()) {
        h.settle();
        if (a.room->isWorking() && h.connOf(a) == conn) {
          a.listener.clear();
          return;
        }
      }
    }
    __builtin_trap();  // the room never came back
  }

  RoomHarness h;
  RoomHarness::Client& a;
  RoomHarness::Client& b;
  int markers_ = 0;
};

Fixture* g_fixture = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Bodies that do not parse are the point; their log lines are not.
  google::protobuf::SetLogHandler(nullptr);
  g_fixture = new Fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const room_pdu::RoomPduType type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  g_fixture->feed(type, data[1] % 4, std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  return 0;
}
