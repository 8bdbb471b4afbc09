/*
 * Translates room protocol values into the SDK's types, and device status and camera type back
 * again. Matching is done on plain ints, so a number outside the enums still takes a defined path:
 * room mode and room status stay as they were, while device status and camera type fall to a
 * default. No state is kept between calls.
 */
#include "zmtcommon/pduconvert.h"

#include <cstdint>

namespace rtcimp {

using qorin::zmt::CameraType;
using qorin::zmt::ct_back;
using qorin::zmt::ct_front;
using qorin::zmt::ct_unknown;
using qorin::zmt::DeviceStatus;
using qorin::zmt::ds_muted;
using qorin::zmt::ds_published;
using qorin::zmt::ds_ready;
using qorin::zmt::rm_free;
using qorin::zmt::rm_host;
using qorin::zmt::rm_mcu;
using qorin::zmt::rm_p2p;
using qorin::zmt::RoomInfo;
using qorin::zmt::RoomModeFlag;
using qorin::zmt::RoomStatus;
using qorin::zmt::rs_closed;
using qorin::zmt::rs_locked;
using qorin::zmt::rs_opening;
using qorin::zmt::rs_scheduled;

// The duration is end minus start, taken in 64 bits and then cut to 32: start 1000 and end 4600
// give 3600, and an end before the start gives a negative value.
void RoomInfoFromPdu(RoomInfo& info, const room_pdu::RoomInfo1& pdu) {
  info.roomId = pdu.room_id();
  info.roomName = pdu.topic();
  info.ownerId = pdu.owner_id();
  info.hostId = pdu.host_id();
  info.startTime = pdu.start_time();
  // Wraps instead of overflowing for extreme times.
  info.duration = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(pdu.end_time()) - pdu.start_time()));
  info.appRoomId = pdu.room_extend_id();
  // room_mode -> the MCU bit and the free bit; another value changes neither.
  static const struct {
    int mode;
    RoomModeFlag mcuBit;
    RoomModeFlag freeBit;
  } kModes[] = {{room_pdu::free, rm_mcu, rm_free},
                {room_pdu::host1, rm_mcu, rm_host},
                {room_pdu::p2pfree, rm_p2p, rm_free},
                {room_pdu::p2phost, rm_p2p, rm_host}};
  for (const auto& m : kModes) {
    // At most one row matches, since the modes differ: p2phost picks the last row and sets rm_p2p,
    // then rm_host.
    if (m.mode != static_cast<int>(pdu.room_mode())) continue;
    info.setModeBits(m.mcuBit);
    info.setModeBits(m.freeBit);
  }
  info.maxAttendee = pdu.attendee_max();
  info.bandwidth = pdu.bandwidth();
  info.maxAudio = pdu.max_audio();
  info.maxVideo = pdu.max_video();
  info.password.clear();
  info.hostPassword.clear();
  // An unknown wire status keeps what info held before, so a caller passing a fresh object must
  // have its status initialised.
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

// Two wire values share each result, so a round trip loses detail: subed becomes ds_published,
// which DeviceStatusToPdu sends as published.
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

namespace {

// The casts in both ConvertCameraType overloads rely on this; renumbering either enum stops the
// build here.
static_assert(static_cast<int>(room_pdu::unknown) == ct_unknown && static_cast<int>(room_pdu::front) == ct_front &&
                  static_cast<int>(room_pdu::back) == ct_back,
              "both camera types share their numbers");

// Both sides number front 1 and back 2; anything else is unknown (0).
int cameraTypeNumber(int type) { return type == ct_front || type == ct_back ? type : ct_unknown; }

}  // namespace

// The number is filtered before the cast, so 7 comes out as unknown.
room_pdu::CameraType ConvertCameraType(CameraType type) {
  return static_cast<room_pdu::CameraType>(cameraTypeNumber(type));
}

CameraType ConvertCameraType(room_pdu::CameraType type) { return static_cast<CameraType>(cameraTypeNumber(type)); }

}  // namespace rtcimp
