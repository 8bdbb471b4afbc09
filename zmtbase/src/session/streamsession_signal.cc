// The room's signalling channel: messages sent for the room, and the
// publication messages exchanged with the other participants' sessions.
#include "publicationmessages.h"
#include "zmtbase/membership.h"
#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

int StreamSessionImp::setSignalChannel(SignalChannel* channel) {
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
    announceAll();
  }
  return kOk;
}

void StreamSessionImp::expectServerEnd() { transport_->expectEnd(); }

int StreamSessionImp::sendMessage(int type, int priority, int src, int dst, const std::string& body) {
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
  if (!p.ParsePartialFromArray(data, length)) return;
  if (p.type() == room_pdu::INVITE_ROOM_REP1) {
    // The server follows an admission with the list of the members present.
    room_pdu::InviteRoomRep1 rep;
    const bool admitted = rep.ParsePartialFromString(p.body()) && rep.result() == 0;
    std::lock_guard<std::mutex> g(mu_);
    join_list_next_ = admitted;
    return;
  }
  const bool wanted = (p.type() >= room_pdu::PUB_ROOM_RESOURCE_MSG && p.type() <= room_pdu::UNSUB_ROOM_RESOURCE_MSG) ||
                      p.type() == room_pdu::USER_INFO_MSG || p.type() == room_pdu::USER_MSG;
  if (!wanted) return;
  // What a member list asks for depends on when it arrived, not on when
  // this session's thread comes to it (handleMemberList).
  ListHeard heard;
  if (p.type() == room_pdu::USER_INFO_MSG) {
    std::lock_guard<std::mutex> g(mu_);
    heard.broadcasts = broadcasts_;
    heard.joinList = join_list_next_;
    join_list_next_ = false;
  }
  post([this, p, heard] { handlePacket(p, heard); });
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
    // A channel closed by the leave is expected (its withdrawals have nowhere to go).
    ZMT_LOG(rv == kWrongState ? 2 : 3) << "StreamSession: publication message type=" << type << " not sent, rv=" << rv;
  }
}

void StreamSessionImp::announceAll() {
  std::vector<std::pair<MediaId, uint32_t>> own;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& p : publishedLocked()) {
      p->setBroadcastAt(++broadcasts_);
      own.push_back({p->media(), p->options()});
    }
  }
  for (auto& p : own) announce(room_pdu::PUB_ROOM_RESOURCE_MSG, p.first, p.second, 0);
}

void StreamSessionImp::announceTo(int dst, uint64_t heardAt) {
  std::vector<std::pair<MediaId, uint32_t>> own;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& p : publishedLocked())
      if (p->broadcastAt() <= heardAt) own.push_back({p->media(), p->options()});
  }
  for (auto& p : own) announce(room_pdu::PUB_ROOM_RESOURCE_MSG, p.first, p.second, dst);
}

void StreamSessionImp::handlePacket(const room_pdu::Packet& p, const ListHeard& heard) {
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
      handleMemberList(p, self, heard);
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
  std::shared_ptr<Subscription> sub;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (publish) {
      const RemotePublications::Put put = remote_.put(media, msg.options);
      if (put == RemotePublications::kRefused) {
        ZMT_LOG(3) << "StreamSession: node " << media.nodeId << " has " << kMaxRemotePublicationsPerNode
                   << " publications, publication dropped: " << media.toString() << " this=" << this;
        return;
      }
      // The same publication heard again (the owner's broadcast and its word
      // to this member when both joined at once): reported once.
      if (put == RemotePublications::kSame) {
        ZMT_LOG(2) << "StreamSession: " << media.toString() << " heard again, reported already this=" << this;
        return;
      }
    } else {
      if (!remote_.remove(media)) return;
      auto it = subscriptions_.find(media);
      if (it != subscriptions_.end()) sub = it->second;
    }
  }
  // What was shown of an earlier publication orders none of this one's pictures.
  net_->publicationChanged(media);
  reportRemote(publish, media, msg.options);
  // The subscription ends with the publication (reported once, whether this or the server's word comes first).
  if (sub) sub->ended();
}

void StreamSessionImp::handleSubscription(const room_pdu::Packet& p) {
  PublicationMessage msg;
  if (!readPublication(p, &msg)) return;
  if (msg.subscriberNode != p.src()) return;
  std::lock_guard<std::mutex> g(mu_);
  if (!ownPublishedLocked(msg.media)) return;
  if (p.type() == room_pdu::SUB_ROOM_RESOURCE_MSG) {
    subscribers_[msg.media].insert(p.src());
  } else {
    subscribers_[msg.media].erase(p.src());
  }
}

// Members that just arrived learn of the own publications they may have
// missed: those broadcast before the list came (announceTo). The list of the
// own join names members seated before this one, which every own broadcast
// reaches: it asks for nothing. (Under load that list can come after the
// first publications went out; answered, every member heard them twice.)
// The member rules are the participant list's (zmtbase/membership.h): only
// the server lists members, since a member's list could name invented nodes.
void StreamSessionImp::handleMemberList(const room_pdu::Packet& p, int self, const ListHeard& heard) {
  if (!MemberListTrusted(p.src())) {
    ZMT_LOG(3) << "StreamSession: member list from node " << p.src() << " ignored this=" << this;
    return;
  }
  if (heard.joinList) return;
  room_pdu::UserInfoMsg msg;
  if (!msg.ParsePartialFromString(p.body())) return;
  for (auto& u : msg.user())
    if (u.node_id() != 0 && u.node_id() != self) announceTo(u.node_id(), heard.broadcasts);
}

// A member that left (by its own word or the server's) takes its streams with it.
void StreamSessionImp::handleMemberLeft(const room_pdu::Packet& p, int self) {
  const MemberDeparture d = ReadMemberDeparture(p.src(), p.body(), self);
  if (d.kind != MemberDeparture::kMemberLeft) {
    if (d.kind == MemberDeparture::kRefused) {
      ZMT_LOG(3) << "StreamSession: departure refused: " << d.why << " (src " << p.src() << ") this=" << this;
    }
    return;
  }
  memberLeft(d.node);
}

void StreamSessionImp::memberLeft(int node) {
  std::vector<RemotePublications::Entry> gone;
  std::vector<std::shared_ptr<Subscription>> ended;
  {
    std::lock_guard<std::mutex> g(mu_);
    gone = remote_.removeNode(node);
    for (auto& m : gone) {
      auto it = subscriptions_.find(m.first);
      if (it != subscriptions_.end()) ended.push_back(it->second);
    }
  }
  for (auto& m : gone) {
    net_->publicationChanged(m.first);
    reportRemote(false, m.first, m.second);
  }
  for (auto& sub : ended) sub->ended();
}

}  // namespace rtcimp
