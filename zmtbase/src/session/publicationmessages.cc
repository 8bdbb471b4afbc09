/*
 * Converts between a MediaId with its options and the room_pdu messages. To send, publicationBody
 * builds the body and packetBytes wraps it in a Packet; readPublication takes a parsed Packet and
 * undoes publicationBody. The two must use the same fields for node, id, kind and options, or a
 * stream would be known by different identities on each side.
 */
#include "publicationmessages.h"

namespace rtcimp {

// The match is exact and case-sensitive: "Video" gives media_none.
int kindOfText(const std::string& kind) {
  if (kind == "audio") return media_audio;
  if (kind == "video") return media_video;
  if (kind == "screen") return media_screen;
  return media_none;
}

room_pdu::MediaType mediaTypeOfKind(int kind) {
  switch (kind) {
    case media_audio:
      return room_pdu::audio;
    case media_screen:
      return room_pdu::desktop;
    // Every other kind, media_none included, is sent as video and so comes back as media_video.
    default:
      return room_pdu::video;
  }
}

int kindOfMediaType(int type) {
  switch (type) {
    case room_pdu::audio:
      return media_audio;
    case room_pdu::desktop:
      return media_screen;
    default:
      return media_video;
  }
}

std::string packetBytes(int type, int priority, int src, int dst, const std::string& body) {
  room_pdu::Packet p;
  p.set_type(static_cast<room_pdu::RoomPduType>(type));
  p.set_priority(priority);
  p.set_src(src);
  p.set_dst(dst);
  p.set_body(body);
  // The partial form skips protobuf's check for required fields, so an unset one does not make the
  // call fail.
  return p.SerializePartialAsString();
}

std::string publicationBody(room_pdu::RoomPduType type, const MediaId& media, uint32_t options, int subscriberNode) {
  room_pdu::RoomResourceInfo info;
  info.set_resource_id(media.id);
  info.set_owner_id(media.nodeId);
  room_pdu::MediaStream* stream = info.mutable_stream();
  stream->set_stream_name(media.id);
  stream->set_type(mediaTypeOfKind(media.kind));
  // The options are bits carried in a signed field: 0x80000000 travels as -2147483648, and the
  // cast in readPublication restores it.
  info.set_publishqualities(static_cast<int32_t>(options));
  switch (type) {
    case room_pdu::PUB_ROOM_RESOURCE_MSG: {
      room_pdu::PubRoomResourceMsg msg;
      *msg.mutable_info() = info;
      return msg.SerializePartialAsString();
    }
    case room_pdu::UNPUB_ROOM_RESOURCE_MSG: {
      room_pdu::UnpubRoomResourceMsg msg;
      *msg.mutable_info() = info;
      return msg.SerializePartialAsString();
    }
    case room_pdu::SUB_ROOM_RESOURCE_MSG: {
      room_pdu::SubRoomResourceMsg msg;
      *msg.mutable_info() = info;
      msg.set_sub_node_id(subscriberNode);
      return msg.SerializePartialAsString();
    }
    case room_pdu::UNSUB_ROOM_RESOURCE_MSG: {
      room_pdu::UnsubRoomResourceMsg msg;
      *msg.mutable_info() = info;
      msg.set_sub_node_id(subscriberNode);
      return msg.SerializePartialAsString();
    }
    default:
      return std::string();
  }
}

// Nothing is written to out before the body has parsed, so a false return leaves it as it was.
bool readPublication(const room_pdu::Packet& packet, PublicationMessage* out) {
  const room_pdu::RoomResourceInfo* info = nullptr;
  // Both messages are declared outside the switch because info points into one of them and is read
  // after it.
  room_pdu::PubRoomResourceMsg pub;  // the unpublish message has the same layout
  room_pdu::SubRoomResourceMsg sub;  // and the unsubscribe message this one
  switch (packet.type()) {
    case room_pdu::PUB_ROOM_RESOURCE_MSG:
    case room_pdu::UNPUB_ROOM_RESOURCE_MSG:
      if (!pub.ParsePartialFromString(packet.body())) return false;
      info = &pub.info();
      out->subscriberNode = 0;
      break;
    case room_pdu::SUB_ROOM_RESOURCE_MSG:
    case room_pdu::UNSUB_ROOM_RESOURCE_MSG:
      if (!sub.ParsePartialFromString(packet.body())) return false;
      info = &sub.info();
      out->subscriberNode = sub.sub_node_id();
      break;
    default:
      return false;
  }
  // The id comes from resource_id alone; the stream name, which publicationBody fills with the
  // same text, is not read.
  out->media = MediaId(info->owner_id(), info->resource_id(), kindOfMediaType(info->stream().type()));
  out->options = static_cast<uint32_t>(info->publishqualities());
  return true;
}

}  // namespace rtcimp
