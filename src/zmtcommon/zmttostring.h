#pragma once
// Text forms of the SDK value types, for log lines.
#include <string>

#include "zmttypes.h"

namespace rtcimp {

using qorin::zmt::Camera;
using qorin::zmt::CameraCapability;
using qorin::zmt::CameraType;
using qorin::zmt::Device;
using qorin::zmt::DeviceStatus;
using qorin::zmt::RoomStatus;
using qorin::zmt::User;
using qorin::zmt::VideoCodec;

// "Device: [<name> , <id>]"; also for microphones, speakers and screen windows.
std::string DeviceToString(const Device& device);
// "Camera: [<type> <name> , <id> , <publish options>]".
std::string CameraToString(const Camera& camera);
// "[ <w> * <h>, <fps>]", cut to 18 characters.
std::string CapabilityToString(const CameraCapability& capability);
// "Quality:[main,ass1,...], Stream:[<cap><codec>,...]".
std::string PublishOptionsToString(const PublishVideoOptions& options);
// "<name>[<nodeId>:<userId>]" cut to 254 characters; "NULL" for an invalid user.
std::string UserToString(const User& user);

std::string VideoCodecToString(VideoCodec codec);
std::string DeviceStatusToString(DeviceStatus status);
std::string CameraTypeToString(CameraType type);
std::string RoomStatusToString(RoomStatus status);
// Cloud live status, recording file type, audio type, video type and status.
std::string LiveStatusToString(int status);
std::string RecordFileTypeToString(int fileType);
std::string RecordAudioTypeToString(int audioType);
std::string RecordVideoTypeToString(int videoType);
std::string RecordStatusToString(int status);

}  // namespace rtcimp
