#pragma once
// The room_pdu messages by which stream sessions tell each other of their
// publications and subscriptions, and the kinds of a MediaId.
#include <cstdint>
#include <string>

#include "room_cmd.pb.h"
#include "zmtbase/mediaid.h"

namespace rtcimp {

// "audio", "video" or "screen" as a MediaKind; media_none for any other text.
int kindOfText(const std::string& kind);
room_pdu::MediaType mediaTypeOfKind(int kind);
int kindOfMediaType(int type);

// One serialised Packet.
std::string packetBytes(int type, int priority, int src, int dst, const std::string& body);

// The body of a publication message about media: PUB_ROOM_RESOURCE_MSG and
// UNPUB_ROOM_RESOURCE_MSG carry options; SUB_ROOM_RESOURCE_MSG and
// UNSUB_ROOM_RESOURCE_MSG name the subscriber's node. Empty for another type.
std::string publicationBody(room_pdu::RoomPduType type, const MediaId& media, uint32_t options, int subscriberNode);

// What a received publication message says.
struct PublicationMessage {
  MediaId media;
  uint32_t options = 0;    // publish and unpublish
  int subscriberNode = 0;  // subscribe and unsubscribe
};
// False for a body that does not parse, or for a type of none of the four.
bool readPublication(const room_pdu::Packet& packet, PublicationMessage* out);

}  // namespace rtcimp
