#pragma once
// Converters between room_pdu wire values and the SDK value types.
#include "room_cmd.pb.h"
#include "zmttypes.h"

namespace rtcimp {

// Fills info from the room description of an invitation answer: ids, name,
// times, mode bits 31 and 30, limits and status; empties both passwords and
// keeps topic and every other field.
void RoomInfoFromPdu(qorin::zmt::RoomInfo& info, const room_pdu::RoomInfo1& pdu);
// Wire 1..4 -> scheduled, opening, locked, closed; any other value leaves
// status unchanged.
void RoomStatusFromPdu(qorin::zmt::RoomStatus& status, room_pdu::RoomStatus pdu);
// published and subed -> published; muted and forbided -> muted; else ready.
qorin::zmt::DeviceStatus DeviceStatusFromPdu(room_pdu::ResourceStatus status);
// published -> published; muted -> muted; else init.
room_pdu::ResourceStatus DeviceStatusToPdu(qorin::zmt::DeviceStatus status);
// Front and back keep their number, anything else is unknown (both directions).
room_pdu::CameraType ConvertCameraType(qorin::zmt::CameraType type);
qorin::zmt::CameraType ConvertCameraType(room_pdu::CameraType type);

}  // namespace rtcimp
