#pragma once
// What the room server keeps of one room: its members with their devices and
// user data, the room's key/value data, and the credentials it refuses to
// take back after a kick. Every part an outsider can grow is bounded (RoomLimits); an
// update past a bound is refused and the caller logs it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/roomticket.h"
#include "room_cmd.pb.h"

namespace zmtserver {

struct RoomLimits {
  size_t membersPerRoom = 500;
  size_t dataKeys = 256;
  size_t dataBytes = 256 * 1024;       // keys and values of the room's data together
  size_t userDataBytes = 16 * 1024;    // one member's user data
  size_t devicesPerMember = 16;        // of each kind (cameras, microphones, screens)
  size_t revokedPerRoom = 256;         // kicked credentials remembered
};

// A member of a room as the server keeps it.
struct Member {
  int nodeId = 0;
  int connId = 0;  // 0 while its connection is gone
  std::string userId;
  std::string userName;
  std::string userData;
  std::vector<room_pdu::Webcam> webcams;
  std::vector<room_pdu::Speaker> speakers;
  std::vector<room_pdu::Desktop> desktops;
  bool scripted = false;  // a member without a connection, added through the server's API
  Role role = Role::kAttendee;
  Role ticketRole = Role::kAttendee;  // what its access check said
  bool userVouched = false;           // the access check vouched for its user id
  std::string roomToken;   // the room token it was given (media and rejoins)
  std::string credential;  // SHA-256 of the access token it was admitted with
  int64_t credentialExpiresAt = 0;  // seconds since the epoch; 0: does not expire
  // Whether a kick revokes its credential for every user id (a ticket), or
  // only for its own (an access check that admits any token).
  bool credentialRevocable = true;
  int refusedPackets = 0;  // its packets the server dropped
  uint64_t dropSerial = 0;  // counts its drops; a grace ends only the drop it began with
};

class RoomState {
 public:
  enum class Update { kKept, kIgnored, kOverLimit };

  explicit RoomState(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  int takeNode() { return nextNode_++; }
  std::map<int, Member>& members() { return members_; }
  const std::map<int, Member>& members() const { return members_; }
  Member* member(int node);
  const Member* member(int node) const;
  // A member with this user id other than node (0: none).
  int nodeOfUser(const std::string& userId, int except = 0) const;
  const std::map<std::string, std::string>& data() const { return data_; }
  bool empty() const { return members_.empty(); }

  // Applies what a member announces about itself or the room (devices, user
  // data, room data). kIgnored: not such an update.
  Update apply(Member& m, const room_pdu::Packet& p, const RoomLimits& limits);

  // The ids of the first present members holding each role (empty: none).
  std::string userWithRole(Role role) const;

  // A kicked member's credential, refused until the time given (0: while the
  // room lasts): with any user id, or only with userId when it is not empty.
  void revoke(const std::string& credential, const std::string& userId, int64_t untilSeconds, size_t limit);
  bool revoked(const std::string& credential, const std::string& userId, int64_t nowSeconds) const;

 private:
  struct Revoked {
    std::string credential;
    std::string userId;
    int64_t untilSeconds = 0;
  };
  bool setData(const std::string& key, const std::string& value, const RoomLimits& limits);

  std::string id_;
  int nextNode_ = 1;
  std::map<int, Member> members_;
  std::map<std::string, std::string> data_;
  size_t dataBytes_ = 0;
  std::vector<Revoked> revoked_;
};

}  // namespace zmtserver
