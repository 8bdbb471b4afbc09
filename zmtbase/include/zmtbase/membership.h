#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Who may say that a member of the room came or went. The participant list
// and the stream session read the room's member messages through these two
// rules, so that both take (and refuse) the same comings and goings:
//   - a member list (USER_INFO_MSG) counts only from the server (src 0);
//   - a departure (USER_MSG) of another member counts from the server or
//     from that member itself; the own user is removed only by the server,
//     and the server's kick-off (server_kickoff) names only the own user.
#include <string>

namespace rtcimp {

// What a USER_MSG means to the member at selfNode.
struct MemberDeparture {
  enum Kind : int {
    kRefused = 0,      // malformed or from someone who may not say it (why says which)
    kMemberLeft = 1,   // node left or was removed
    kSelfRemoved = 2,  // the server removed the own user (reason says why)
  };
  Kind kind = kRefused;
  int node = 0;
  int reason = 0;
  const char* why = "";
};

// src: the packet's source node; body: the serialised room_pdu::UserMsg;
// selfNode: the own node (0 before the room admitted it).
MemberDeparture ReadMemberDeparture(int src, const std::string& body, int selfNode);

// Whether a member list (USER_INFO_MSG) from src may be taken.
inline bool MemberListTrusted(int src) { return src == 0; }

}  // namespace rtcimp
