/*
 * Applies the packets members send to the stored state of one room, and answers lookups over its
 * members and revoked credentials. apply() parses a packet by its type, then changes the member's
 * device lists, its user data or the room's shared key/value data. The caller passes the bounds
 * with each call, and a refusal comes back as a result, not an exception. No lock is taken here,
 * so calls on the same room must be serialised by the caller.
 */
#include "roomserver/roomstate.h"

#include <algorithm>

namespace zmtserver {

namespace {

// The body of a packet read as Msg (fields the parse missed keep their defaults).
template <class Msg>
Msg bodyOf(const room_pdu::Packet& p) {
  Msg msg;
  msg.ParsePartialFromString(p.body());
  return msg;
}

template <class T>
bool eraseById(std::vector<T>& list, const std::string& id) {
  const size_t before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& d) { return d.id() == id; }), list.end());
  return list.size() != before;
}

// A known id is replaced before the limit is looked at, so a full list still takes updates. With a
// limit of 16 and 16 cameras stored, a new version of one of them is kept, while a 17th id gives
// kOverLimit.
template <class T>
RoomState::Update putById(std::vector<T>& list, const T& item, size_t limit) {
  for (auto& d : list) {
    if (d.id() == item.id()) {
      d = item;
      return RoomState::Update::kKept;
    }
  }
  if (list.size() >= limit) return RoomState::Update::kOverLimit;
  list.push_back(item);
  return RoomState::Update::kKept;
}

}  // namespace

Member* RoomState::member(int node) {
  auto it = members_.find(node);
  return it == members_.end() ? nullptr : &it->second;
}

const Member* RoomState::member(int node) const {
  auto it = members_.find(node);
  return it == members_.end() ? nullptr : &it->second;
}

// Node numbers start at 1, which leaves 0 free to mean that nobody matched.
int RoomState::nodeOfUser(const std::string& userId, int except) const {
  for (auto& e : members_)
    if (e.first != except && e.second.userId == userId) return e.first;
  return 0;
}

RoomState::Update RoomState::apply(Member& m, const room_pdu::Packet& p, const RoomLimits& limits) {
  const int node = m.nodeId;
  switch (p.type()) {
    case room_pdu::ADD_WEBCAM_MSG:
      return putById(m.webcams, bodyOf<room_pdu::AddWebcamMsg>(p).webcam(), limits.devicesPerMember);
    case room_pdu::UPDATE_WEBCAM_MSG: {
      auto msg = bodyOf<room_pdu::UpdateWebcamMsg>(p);
      // An update names its node, and a member may change only its own devices. An id not yet
      // listed is then added, within the same limit as an add.
      if (msg.node_id() != node) return Update::kIgnored;
      return putById(m.webcams, msg.webcam(), limits.devicesPerMember);
    }
    // Removing an id that is not listed still counts as kKept.
    case room_pdu::REMOVE_WEBCAM_MSG:
      eraseById(m.webcams, bodyOf<room_pdu::RemoveWebcamMsg>(p).resource_id());
      return Update::kKept;
    case room_pdu::ADD_SPEAKER_MSG:
      return putById(m.speakers, bodyOf<room_pdu::AddSpeakerMsg>(p).speaker(), limits.devicesPerMember);
    case room_pdu::REMOVE_SPEAKER_MSG:
      eraseById(m.speakers, bodyOf<room_pdu::RemoveSpeakerMsg>(p).resource_id());
      return Update::kKept;
    case room_pdu::ADD_DESKTOP_MSG:
      return putById(m.desktops, bodyOf<room_pdu::AddDesktopMsg>(p).desktop(), limits.devicesPerMember);
    case room_pdu::UPDATE_DESKTOP_MSG: {
      auto msg = bodyOf<room_pdu::UpdateDesktopMsg>(p);
      if (msg.node_id() != node) return Update::kIgnored;
      return putById(m.desktops, msg.desktop(), limits.devicesPerMember);
    }
    case room_pdu::UPDATE_USER_DATA_MSG: {
      std::string data = bodyOf<room_pdu::UpdateUserDataMsg>(p).user_data();
      if (data.size() > limits.userDataBytes) return Update::kOverLimit;
      m.userData = std::move(data);
      return Update::kKept;
    }
    case room_pdu::ROOM_DATA_INFO: {
      auto msg = bodyOf<room_pdu::RoomDataInfo>(p);
      // Each pair stands alone: a refused one neither stops the later pairs nor undoes the earlier
      // ones, but the whole packet then reports kOverLimit.
      Update result = Update::kKept;
      for (auto& kv : msg.kvs())
        if (!setData(kv.key(), kv.value(), limits)) result = Update::kOverLimit;
      return result;
    }
    default:
      return Update::kIgnored;
  }
}

bool RoomState::setData(const std::string& key, const std::string& value, const RoomLimits& limits) {
  auto it = data_.find(key);
  // dataBytes_ already includes the old entry, so subtracting it first cannot wrap below zero.
  // Replacing a 3-byte value under a 2-byte key with a 10-byte one gives old 5 and now 12, so the
  // total grows by 7.
  const size_t old = it == data_.end() ? 0 : key.size() + it->second.size();
  const size_t now = key.size() + value.size();
  if (it == data_.end() && data_.size() >= limits.dataKeys) return false;
  if (dataBytes_ - old + now > limits.dataBytes) return false;
  dataBytes_ = dataBytes_ - old + now;
  data_[key] = value;
  return true;
}

// The map is ordered by node number, so among several holders the lowest node wins.
std::string RoomState::userWithRole(Role role) const {
  for (auto& e : members_)
    if (e.second.role == role) return e.second.userId;
  return std::string();
}

void RoomState::revoke(const std::string& credential, const std::string& userId, int64_t untilSeconds, size_t limit) {
  // With a limit of 0 the erase below would run on an empty vector, which is undefined.
  if (limit == 0) return;
  // Entries are appended, so the front one is the oldest and makes room for the new one.
  if (revoked_.size() >= limit) revoked_.erase(revoked_.begin());
  revoked_.push_back(Revoked{credential, userId, untilSeconds});
}

// The end time is exclusive: an entry until 100 still refuses at 99 and no longer at 100.
bool RoomState::revoked(const std::string& credential, const std::string& userId, int64_t nowSeconds) const {
  for (const Revoked& r : revoked_)
    if (r.credential == credential && (r.userId.empty() || r.userId == userId) &&
        (r.untilSeconds == 0 || r.untilSeconds > nowSeconds))
      return true;
  return false;
}

}  // namespace zmtserver
