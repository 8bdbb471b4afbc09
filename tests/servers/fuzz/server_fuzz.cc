// libFuzzer target over what the room server reads from peers. Byte 0 picks
// the road, the rest is what a peer sends:
//   0  bytes on a fresh signalling connection (framing before admission);
//   1  the same after a valid invitation, with a second member listening;
//   2  messages of an admitted member, three bytes each naming what it is
//      (leave, kick, invitation to another room or as another user, room or
//      user data, devices, text, any type with a fuzzed body), its target
//      and a size: every road of the membership;
//   3  bytes on a media connection after its Hello, into the relay that
//      forwards to a subscriber;
//   4  bytes on a member-count query connection after its magic (a request
//      whose proof is "fuzz" is counted).
// The server is the real one (RoomServerCore) on 127.0.0.1; the relay of
// road 2 is fed in memory. After each input every connection is closed and
// the server must be back where it started: no connection, no room, no
// relay connection (no growth), what the relay keeps for new subscribers
// within its bound, and still serving.
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/countquery.h"
#include "mediapeer.h"
#include "rawsignal.h"
#include "roomserver/mediarelay.h"
#include "roomserver/roomservercore.h"
#include "zmtbase/mediaframe.h"

namespace {

namespace mf = rtcbase::mediaframe;
using serverstest::RawSignal;

class AnyTicket : public zmtserver::Admission {
 public:
  zmtserver::AccessCheck check(const std::string&, const std::string&, const std::string&, int64_t) const override {
    zmtserver::AccessCheck c;
    c.role = zmtserver::Role::kHost;  // its kicks act too
    return c;
  }
  bool provesQuery(const std::string& proof, const std::string&, const std::string&) const override {
    return proof == "fuzz";
  }
};

bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return pred();
}

class Fixture {
 public:
  Fixture() {
    zmtserver::RoomServerConfig config;
    config.graceMs = 0;          // a dropped member leaves at once
    config.closeLingerMs = 50;   // removed members' connections go quickly
    config.admissionTimeoutMs = 0;
    config.mediaThreads = 2;
    server = std::make_unique<zmtserver::RoomServerCore>(config, std::make_shared<AnyTicket>());
    port = server->start();
    relay = std::make_unique<zmtserver::MediaRelay>(
        [](const std::string&, int node, const std::string& token) { return token == "t" + std::to_string(node); },
        nullptr);
    publisher = join(relay.get(), 1);
    subscriber = join(relay.get(), 2);
    send(publisher, publish(1, 2));
    send(subscriber, subscribe());
    drainAll();
    baseline = relay->connectionCount();
  }

  void signalling(const uint8_t* data, size_t size, bool admitted, bool messages) {
    {
      RawSignal listener;
      RawSignal peer;
      if (admitted) {
        if (!listener.connect(port) || listener.join("fuzz", "listener", "t") <= 0) abort();
        if (!peer.connect(port) || peer.join("fuzz", "peer", "t") <= 0) abort();
      } else if (!peer.connect(port)) {
        abort();
      }
      if (messages) {
        sendMessages(peer, listener.node, data, size);
      } else {
        peer.sendBytes(std::string(reinterpret_cast<const char*>(data), size));
      }
      // A marker: the server still reads and relays.
      if (admitted) peer.send(room_pdu::PUBLIC_TEXT_MSG, peer.node, 0, "marker");
    }
    if (!eventually([&] { return server->openConnections() == 0 && server->roomCount() == 0; })) {
      fprintf(stderr, "the server kept %zu connections and %zu rooms\n", server->openConnections(),
              server->roomCount());
      abort();
    }
  }

  void query(const uint8_t* data, size_t size) {
    {
      RawSignal q;
      if (!q.connect(port)) abort();
      q.sendBytes(std::string(zmtserver::kCountQueryMagic, zmtserver::kCountQueryMagicBytes) +
                  std::string(reinterpret_cast<const char*>(data), size));
    }
    if (!eventually([&] { return server->openConnections() == 0; })) {
      fprintf(stderr, "the server kept %zu connections after a query\n", server->openConnections());
      abort();
    }
  }

  void media(const uint8_t* data, size_t size) {
    const int id = relay->addConnection();
    std::string hello = mf::encode(helloFrame(3));
    relay->receive(id, reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
    relay->receive(id, data, size);
    drainAll();
    std::string frame;
    while (relay->nextFrame(id, &frame)) {
    }
    relay->removeConnection(id);
    // The publisher and subscriber are still linked and forward.
    send(publisher, mf::encodeMedia(1, 1, true, 1, 0, data, size > 64 ? 64 : size));
    if (relay->connectionCount() != baseline) abort();
    if (relay->subscriberCount("fuzz", 1, 2, 0, "cam") != 1) abort();
    // What is kept for new subscribers is the one publication's left, within
    // its bound: a key frame (at most a whole frame) and the bytes after it.
    if (relay->totals().catchUpBytes >
        zmtserver::MediaRelayLimits().catchUpBytes + mf::kLengthBytes + mf::kMaxFrameBytes)
      abort();
    drainAll();
  }

 private:
  // Three bytes a message: what, target, size; then that many body bytes.
  static void sendMessages(RawSignal& peer, int listenerNode, const uint8_t* data, size_t size) {
    static const room_pdu::RoomPduType kAny[] = {
        room_pdu::ADD_WEBCAM_MSG, room_pdu::UPDATE_WEBCAM_MSG, room_pdu::REMOVE_WEBCAM_MSG, room_pdu::ADD_SPEAKER_MSG,
        room_pdu::ADD_DESKTOP_MSG, room_pdu::UPDATE_USER_DATA_MSG, room_pdu::ROOM_DATA_INFO, room_pdu::USER_MSG,
        room_pdu::USER_INDICTION, room_pdu::PUBLIC_TEXT_MSG, room_pdu::PRIVATE_DATA, room_pdu::INVITE_ROOM_REQ1};
    size_t at = 0;
    while (at + 3 <= size) {
      const uint8_t what = data[at], target = data[at + 1];
      const size_t n = std::min<size_t>(data[at + 2], size - at - 3);
      const std::string body(reinterpret_cast<const char*>(data + at + 3), n);
      at += 3 + n;
      const int node = peer.node;
      const int dst = target % 4 == 0 ? 0 : target % 4 == 1 ? listenerNode : target % 4 == 2 ? node : target;
      room_pdu::UserMsg msg;
      msg.set_node_id(node);
      msg.set_reason(target);
      switch (what % 8) {
        case 0:  // its leave, or its acknowledgement of a kick
          msg.set_opt(target % 2 ? room_pdu::leave : room_pdu::kickoff);
          peer.send(room_pdu::USER_MSG, node, 0, msg.SerializeAsString());
          break;
        case 1: {  // a kick
          msg.set_opt(room_pdu::kickoff);
          room_pdu::UserIndiction ind;
          ind.set_operator_id(target % 3 ? node : target);
          ind.set_type(room_pdu::USER_MSG);
          ind.set_body(msg.SerializeAsString());
          peer.send(room_pdu::USER_INDICTION, node, dst, ind.SerializeAsString());
          break;
        }
        case 2: {  // an invitation: again, to another room, as another user, as a rejoin
          room_pdu::InviteRoomReq1 req;
          req.set_id(0);
          req.set_room_id(target % 2 ? "fuzz" : "other");
          req.set_version("fuzz");
          req.set_access_tocken(body);
          req.set_user_id(target % 3 == 0 ? "peer" : target % 3 == 1 ? "listener" : body);
          req.set_user_name(body);
          if (target % 5 == 0) req.set_node_id(target % 7);
          peer.send(room_pdu::INVITE_ROOM_REQ1, node, 0, req.SerializeAsString());
          break;
        }
        case 3: {  // room data
          room_pdu::RoomDataInfo info;
          info.set_room_id("fuzz");
          for (size_t k = 0; k <= target % 4; ++k) {
            auto* kv = info.add_kvs();
            kv->set_key(body.substr(0, k));
            kv->set_value(body);
          }
          peer.send(room_pdu::ROOM_DATA_INFO, node, 0, info.SerializeAsString());
          break;
        }
        case 4: {  // a camera
          room_pdu::AddWebcamMsg cam;
          cam.set_node_id(node);
          cam.mutable_webcam()->set_id(body.substr(0, target % 8));
          cam.mutable_webcam()->set_name(body);
          cam.mutable_webcam()->set_status(room_pdu::init);
          cam.mutable_webcam()->set_type(room_pdu::Video);
          peer.send(room_pdu::ADD_WEBCAM_MSG, node, 0, cam.SerializePartialAsString());
          break;
        }
        case 5: {  // user data
          room_pdu::UpdateUserDataMsg ud;
          ud.set_node_id(target % 2 ? node : target);
          ud.set_user_data(body);
          peer.send(room_pdu::UPDATE_USER_DATA_MSG, node, 0, ud.SerializeAsString());
          break;
        }
        case 6:  // text, maybe from another node
          peer.send(room_pdu::PUBLIC_TEXT_MSG, target % 3 ? node : target, dst, body);
          break;
        default:  // any type with a fuzzed body
          peer.send(kAny[target % (sizeof(kAny) / sizeof(kAny[0]))], node, dst, body);
          break;
      }
    }
  }

  static mf::Frame helloFrame(int node) {
    mf::Frame f;
    f.type = mf::kHello;
    f.room = "fuzz";
    f.node = node;
    f.token = "t" + std::to_string(node);
    return f;
  }
  static std::string publish(uint32_t stream, int kind) {
    mf::Frame f;
    f.type = mf::kPublish;
    f.request = 1;
    f.node = 1;
    f.stream = stream;
    f.kind = static_cast<uint8_t>(kind);
    f.deviceId = "cam";
    return mf::encode(f);
  }
  static std::string subscribe() {
    mf::Frame f;
    f.type = mf::kSubscribe;
    f.request = 1;
    f.node = 1;
    f.kind = 2;
    f.deviceId = "cam";
    return mf::encode(f);
  }
  int join(zmtserver::MediaRelay* r, int node) {
    const int id = r->addConnection();
    send(id, mf::encode(helloFrame(node)));
    return id;
  }
  void send(int id, const std::string& bytes) {
    relay->receive(id, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void drainAll() {
    std::string frame;
    for (int id : {publisher, subscriber})
      while (relay->nextFrame(id, &frame)) {
      }
  }

  std::unique_ptr<zmtserver::RoomServerCore> server;
  int port = 0;
  std::unique_ptr<zmtserver::MediaRelay> relay;
  int publisher = 0;
  int subscriber = 0;
  size_t baseline = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = [] {
    google::protobuf::SetLogHandler(nullptr);
    return new Fixture();
  }();
  if (size < 1) return 0;
  switch (data[0] % 5) {
    case 0:
      fixture->signalling(data + 1, size - 1, false, false);
      break;
    case 1:
      fixture->signalling(data + 1, size - 1, true, false);
      break;
    case 2:
      fixture->signalling(data + 1, size - 1, true, true);
      break;
    case 3:
      fixture->media(data + 1, size - 1);
      break;
    default:
      fixture->query(data + 1, size - 1);
      break;
  }
  return 0;
}
