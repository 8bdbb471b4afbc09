#pragma once
// Converters between the SDK's value types and the C structs of the C
// interface, exported by the engine library for C++ code that mixes both.
//
// SDK to C (Cpp2C): every field of the target is written. A text is cut to
// its field's width - 1 bytes, never inside a UTF-8 character, terminated, and
// the rest of the field is zeroed, so an empty text clears a reused struct.
// C to SDK (C2Cpp): a text is read up to its first zero byte, never past its
// field; numbers and flag words are copied.
#ifndef __cplusplus
#error "zmtcapiconvert.h is C++; C code includes zmtcapi.h"
#endif

#include <string>

#include "zmtcapi.h"
#include "zmtcstructs.h"
#include "zmttypes.h"

namespace rtcimp {

// A text into a caller buffer of *size bytes (the rule of zmtcapi.h): 0 and
// size = length when it fits with its terminator; else 1019, the terminated
// head that fits, and size = length + 1. 1008 for a null buffer (nothing
// written).
int StringCpp2C(const std::string& text, char* buffer, unsigned int& size);

void RoomInfoCpp2C(const qorin::zmt::RoomInfo& from, ZMTRoomInfo& to);
void RoomInfoC2Cpp(const ZMTRoomInfo& from, qorin::zmt::RoomInfo& to);
// The node id is not carried; C2Cpp leaves the target's as it was.
void UserCpp2C(const qorin::zmt::User& from, ZMTUser& to);
void UserC2Cpp(const ZMTUser& from, qorin::zmt::User& to);
void MessageCpp2C(const qorin::zmt::Message& from, ZMTMessage& to);
void MessageC2Cpp(const ZMTMessage& from, qorin::zmt::Message& to);
void RecordCpp2C(const qorin::zmt::RecordInfo& from, ZMTRecordInfo& to);
void RecordC2Cpp(const ZMTRecordInfo& from, qorin::zmt::RecordInfo& to);
// The network counters field by field, then the statistics' own fields.
void RoomStatsCpp2C(const qorin::zmt::RoomStats& from, ZMTRoomStats& to);
void MediaStatsCpp2C(const qorin::zmt::MediaStats& from, ZMTMediaStats& to);

void DeviceCpp2C(const qorin::zmt::Device& from, ZMTDevice& to);
void DeviceC2Cpp(const ZMTDevice& from, qorin::zmt::Device& to);
void VideoCpp2C(const qorin::zmt::VideoDevice& from, ZMTVideoDevice& to);
void VideoC2Cpp(const ZMTVideoDevice& from, qorin::zmt::VideoDevice& to);
void CameraCpp2C(const qorin::zmt::Camera& from, ZMTCamera& to);
void CameraC2Cpp(const ZMTCamera& from, qorin::zmt::Camera& to);
void ScreenCpp2C(const qorin::zmt::ScreenWindow& from, ZMTScreenWindow& to);
void ScreenC2Cpp(const ZMTScreenWindow& from, qorin::zmt::ScreenWindow& to);
// Width, height and rate; C to SDK leaves rotation as it was.
void CapabilityCpp2C(const qorin::zmt::CameraCapability& from, ZMTCameraCapability& to);
void CapabilityC2Cpp(const ZMTCameraCapability& from, qorin::zmt::CameraCapability& to);

}  // namespace rtcimp
