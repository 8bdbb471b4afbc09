#include "zmtcommon/pduconvert.h"

#include <cstdint>

namespace rtcimp {

using namespace qorin::zmt;

void RoomInfoFromPdu(RoomInfo& info, const room_pdu::RoomInfo1& pdu) {
  info.roomId = pdu.room_id();
  info.roomName = pdu.topic();
  info.ownerId = pdu.owner_id();
  info.hostId = pdu.host_id();
  info.startTime = pdu.start_time();
  // Wraps instead of overflowing for extreme times.
  info.duration = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(pdu.end_time()) - pdu.start_time()));
  info.appRoomId = pdu.room_extend_id();
  switch (static_cast<int>(pdu.room_mode())) {
    case room_pdu::free:
      info.setModeBits(rm_mcu);
      info.setModeBits(rm_free);
      break;
    case room_pdu::host1:
      info.setModeBits(rm_mcu);
      info.setModeBits(rm_host);
      break;
    case room_pdu::p2pfree:
      info.setModeBits(rm_p2p);
      info.setModeBits(rm_free);
      break;
    case room_pdu::p2phost:
      info.setModeBits(rm_p2p);
      info.setModeBits(rm_host);
      break;
    default:
      break;
  }
  info.maxAttendee = pdu.attendee_max();
  info.bandwidth = pdu.bandwidth();
  info.maxAudio = pdu.max_audio();
  info.maxVideo = pdu.max_video();
  info.password.clear();
  info.hostPassword.clear();
  RoomStatusFromPdu(info.status, pdu.room_status());
}

void RoomStatusFromPdu(RoomStatus& status, room_pdu::RoomStatus pdu) {
  switch (static_cast<int>(pdu)) {
    case room_pdu::init_room: status = rs_scheduled; break;
    case room_pdu::open_room: status = rs_opening; break;
    case room_pdu::locked_room: status = rs_locked; break;
    case room_pdu::closed_room: status = rs_closed; break;
    default: break;
  }
}

DeviceStatus DeviceStatusFromPdu(room_pdu::ResourceStatus status) {
  switch (static_cast<int>(status)) {
    case room_pdu::published:
    case room_pdu::subed:
      return ds_published;
    case room_pdu::muted:
    case room_pdu::forbided:
      return ds_muted;
    default:
      return ds_ready;
  }
}

room_pdu::ResourceStatus DeviceStatusToPdu(DeviceStatus status) {
  switch (static_cast<int>(status)) {
    case ds_published: return room_pdu::published;
    case ds_muted: return room_pdu::muted;
    default: return room_pdu::init;
  }
}

room_pdu::CameraType ConvertCameraType(CameraType type) {
  switch (static_cast<int>(type)) {
    case ct_front: return room_pdu::front;
    case ct_back: return room_pdu::back;
    default: return room_pdu::unknown;
  }
}

CameraType ConvertCameraType(room_pdu::CameraType type) {
  switch (static_cast<int>(type)) {
    case room_pdu::front: return ct_front;
    case room_pdu::back: return ct_back;
    default: return ct_unknown;
  }
}

}  // namespace rtcimp
