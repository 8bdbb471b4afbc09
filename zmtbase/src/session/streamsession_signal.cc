// The room's signalling channel: messages sent for the room, and the
// publication messages exchanged with the other participants' sessions.
#include "publicationmessages.h"
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

int StreamSessionImp::setSignalChannel(SignalChannel* channel) {
  int code;
  if (scripted("setSignalChannel", &code)) return code;
  rtcbase::scoped_refptr<SignalChannel> old;
  std::shared_ptr<ChannelTap> oldTap;
  std::shared_ptr<ChannelTap> tap;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return channel ? kWrongState : kOk;
    if (channel_.get() == channel) return kOk;
    old = channel_;
    oldTap = tap_;
    channel_ = channel;
    tap_.reset();
    if (channel) tap_ = std::make_shared<ChannelTap>([this](const char* data, int length) { onChannelFrame(data, length); });
    tap = tap_;
  }
  if (old) old->removeListener(oldTap.get());
  if (oldTap) oldTap->detach();
  if (channel) {
    ChannelTap::keep(channel, tap);
    channel->addListener(tap.get());
    // Whoever listens on the new channel learns of the own publications again.
    announceAll(0);
  }
  return kOk;
}

int StreamSessionImp::sendMessage(int type, int priority, int src, int dst, const std::string& body) {
  int code;
  if (scripted("sendMessage", &code)) return code;
  rtcbase::scoped_refptr<SignalChannel> channel;
  {
    std::lock_guard<std::mutex> g(mu_);
    channel = channel_;
  }
  if (!channel) return kNetworkFailure;
  if (src < 0 || dst < 0 || body.empty()) return kIllegalArgument;
  if (!room_pdu::RoomPduType_IsValid(type)) return kIllegalArgument;
  std::string bytes = packetBytes(type, priority, src, dst, body);
  return channel->send(bytes.data(), static_cast<int>(bytes.size()));
}

void StreamSessionImp::onChannelFrame(const char* data, int length) {
  room_pdu::Packet p;
  bool wanted = p.ParsePartialFromArray(data, length) &&
                ((p.type() >= room_pdu::PUB_ROOM_RESOURCE_MSG && p.type() <= room_pdu::UNSUB_ROOM_RESOURCE_MSG) ||
                 p.type() == room_pdu::USER_INFO_MSG || p.type() == room_pdu::USER_MSG);
  if (wanted) post([this, p] { handlePacket(p); });
}

void StreamSessionImp::announce(room_pdu::RoomPduType type, const MediaId& media, uint32_t options, int dst) {
  rtcbase::scoped_refptr<SignalChannel> channel;
  int node;
  {
    std::lock_guard<std::mutex> g(mu_);
    channel = channel_;
    node = node_;
  }
  if (!channel || node == 0) return;
  std::string body = publicationBody(type, media, options, node);
  if (body.empty()) return;
  std::string bytes = packetBytes(type, 0, node, dst, body);
  int rv = channel->send(bytes.data(), static_cast<int>(bytes.size()));
  if (rv != 0) {
    ZMT_LOG(3) << "StreamSession: publication message type=" << type << " not sent, rv=" << rv;
  }
}

void StreamSessionImp::announceAll(int dst) {
  std::vector<std::pair<MediaId, uint32_t>> own;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& p : published_) own.push_back({p.first, p.second});
  }
  for (auto& p : own) announce(room_pdu::PUB_ROOM_RESOURCE_MSG, p.first, p.second, dst);
}

void StreamSessionImp::handlePacket(const room_pdu::Packet& p) {
  int self;
  {
    std::lock_guard<std::mutex> g(mu_);
    self = node_;
  }
  switch (p.type()) {
    case room_pdu::PUB_ROOM_RESOURCE_MSG:
    case room_pdu::UNPUB_ROOM_RESOURCE_MSG:
      handlePublication(p, self);
      break;
    case room_pdu::SUB_ROOM_RESOURCE_MSG:
    case room_pdu::UNSUB_ROOM_RESOURCE_MSG:
      handleSubscription(p);
      break;
    case room_pdu::USER_INFO_MSG:
      handleMemberList(p, self);
      break;
    case room_pdu::USER_MSG:
      handleMemberLeft(p, self);
      break;
    default:
      break;
  }
}

void StreamSessionImp::handlePublication(const room_pdu::Packet& p, int self) {
  PublicationMessage msg;
  if (!readPublication(p, &msg)) return;
  const MediaId& media = msg.media;
  // Only the owner speaks for its streams.
  if (media.nodeId != p.src() || p.src() == 0 || p.src() == self || media.id.empty()) return;
  bool publish = p.type() == room_pdu::PUB_ROOM_RESOURCE_MSG;
  bool wasSubscribed = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (publish) {
      if (!remote_.put(media, msg.options)) {
        ZMT_LOG(3) << "StreamSession: node " << media.nodeId << " has " << kMaxRemotePublicationsPerNode
                   << " publications, publication dropped: " << media.toString() << " this=" << this;
        return;
      }
    } else {
      if (!remote_.remove(media)) return;
      wasSubscribed = subscribed_.erase(media) > 0;
    }
  }
  reportRemote(publish, media, msg.options);
  // The subscription ends with the publication (reported once, whether this or the server's word comes first).
  if (wasSubscribed) {
    net_->removeSubscription(media);
    reportSubscription(false, kOk, media);
  }
}

void StreamSessionImp::handleSubscription(const room_pdu::Packet& p) {
  PublicationMessage msg;
  if (!readPublication(p, &msg)) return;
  if (msg.subscriberNode != p.src()) return;
  std::lock_guard<std::mutex> g(mu_);
  if (!published_.count(msg.media)) return;
  if (p.type() == room_pdu::SUB_ROOM_RESOURCE_MSG) {
    subscribers_[msg.media].insert(p.src());
  } else {
    subscribers_[msg.media].erase(p.src());
  }
}

// Members that just arrived learn of the own publications. Only the server
// (src 0) lists members: a member's list could name invented nodes.
void StreamSessionImp::handleMemberList(const room_pdu::Packet& p, int self) {
  if (p.src() != 0) {
    ZMT_LOG(3) << "StreamSession: member list from node " << p.src() << " ignored this=" << this;
    return;
  }
  room_pdu::UserInfoMsg msg;
  if (!msg.ParsePartialFromString(p.body())) return;
  for (auto& u : msg.user())
    if (u.node_id() != 0 && u.node_id() != self) announceAll(u.node_id());
}

// A member that left takes its streams with it.
void StreamSessionImp::handleMemberLeft(const room_pdu::Packet& p, int self) {
  room_pdu::UserMsg msg;
  if (!msg.ParsePartialFromString(p.body())) return;
  if (msg.node_id() != p.src() || p.src() == 0 || p.src() == self) return;
  if (msg.opt() != room_pdu::leave && msg.opt() != room_pdu::kickoff) return;
  std::vector<RemotePublications::Entry> gone;
  std::set<MediaId> ended;
  {
    std::lock_guard<std::mutex> g(mu_);
    gone = remote_.removeNode(p.src());
    for (auto& m : gone)
      if (subscribed_.erase(m.first) > 0) ended.insert(m.first);
  }
  for (auto& m : gone) {
    reportRemote(false, m.first, m.second);
    if (ended.count(m.first)) {
      net_->removeSubscription(m.first);
      reportSubscription(false, kOk, m.first);
    }
  }
}

}  // namespace rtcimp
