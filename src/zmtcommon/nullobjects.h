#pragma once
// Constant empty objects that look-ups hand back when they find nothing. They
// live from the library's load to its unload and are never written.
#include <string>
#include <vector>

#include "zmttypes.h"

namespace rtcimp {

extern const std::string g_emptyUserId;
extern const std::string g_emptyString;
extern const qorin::zmt::RoomInfo g_emptyRoomInfo;
extern const qorin::zmt::User g_emptyUser;
extern const qorin::zmt::Camera g_emptyCamera;
extern const qorin::zmt::Microphone g_emptyMicrophone;
extern const qorin::zmt::Speaker g_emptySpeaker;
extern const qorin::zmt::ScreenWindow g_emptyScreenWindow;
extern const std::vector<qorin::zmt::CameraCapability> g_emptyCapabilities;

}  // namespace rtcimp
