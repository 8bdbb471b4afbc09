/*
 * Judges a departure message by comparing its sender src with the node its body names, and returns
 * either the kind of departure or, in why, the reason it was refused.
 */
#include "zmtbase/membership.h"

#include "room_cmd.pb.h"

namespace rtcimp {

MemberDeparture ReadMemberDeparture(int src, const std::string& body, int selfNode) {
  MemberDeparture d;
  room_pdu::UserMsg msg;
  if (!msg.ParseFromString(body)) {
    d.why = "malformed USER_MSG";
    return d;
  }
  d.node = msg.node_id();
  d.reason = msg.reason();
  // A selfNode of 0 matches nobody, so a body naming node 0 is never taken for the own user.
  const bool aboutSelf = selfNode != 0 && msg.node_id() == selfNode;
  if (msg.opt() == room_pdu::server_kickoff || aboutSelf) {
    if (src != 0) {
      d.why = "removal of the own user not from the server";
    } else if (!aboutSelf) {
      d.why = "server kick-off naming another node";
    } else {
      d.kind = MemberDeparture::kSelfRemoved;
    }
    return d;
  }
  if (msg.node_id() < 1) {
    d.why = "departure without a node";
    return d;
  }
  // Only src 0, the server, may speak for another node: src 5 naming node 7 is refused.
  if (src != 0 && src != msg.node_id()) {
    d.why = "departure of a node not from that node";
    return d;
  }
  d.kind = MemberDeparture::kMemberLeft;
  return d;
}

}  // namespace rtcimp
