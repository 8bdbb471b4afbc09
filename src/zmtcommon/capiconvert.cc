/*
 * Copies data field by field between the SDK's C++ objects and the plain structs of the C
 * interface. Names ending in Cpp2C go outward and those ending in C2Cpp come back; the statistics
 * go outward only. Device kinds are built in layers: the device part, then the video part, then
 * the type, so a field added to a layer reaches every struct above it. Struct texts leave through
 * TextCpp2C, which may shorten them, and return through TextC2Cpp, so a round trip restores only
 * text that fitted. No state is kept between calls.
 */
#include "zmtcommon/capiconvert.h"

#include <cstring>
#include <string>

namespace rtcimp {

using qorin::zmt::Camera;
using qorin::zmt::Device;
using qorin::zmt::DeviceStatus;
using qorin::zmt::MediaStats;
using qorin::zmt::Message;
using qorin::zmt::Microphone;
using qorin::zmt::NetworkStats;
using qorin::zmt::RecordInfo;
using qorin::zmt::RoomInfo;
using qorin::zmt::RoomStats;
using qorin::zmt::RoomStatus;
using qorin::zmt::ScreenWindow;
using qorin::zmt::Speaker;
using qorin::zmt::User;
using qorin::zmt::UserStatus;
using qorin::zmt::VideoDevice;

// Reading text[max] is within bounds because the early return leaves only length > max. Example:
// the bytes 61 C3 A9 with max 2 would be cut before A9, a continuation byte; one step back finds
// C3, the head of a two-byte character, so 1 is returned and only 61 is kept.
size_t Utf8CutLength(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  // text[max] is the first byte left out. When it continues a character, the
  // character's head before the cut goes too.
  const auto byteAt = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
  if ((byteAt(max) & 0xC0) != 0x80) return max;
  // Looks back at most three bytes, since a UTF-8 character has at most four; back <= max keeps
  // the unsigned index from wrapping below zero.
  for (size_t back = 1; back <= 3 && back <= max; ++back) {
    const unsigned char c = byteAt(max - back);
    if ((c & 0xC0) == 0x80) continue;
    const size_t charLength = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // When back reaches charLength, the character is already whole before the cut and the byte at
    // max is a stray continuation, so nothing more is dropped.
    return back < charLength ? max - back : max;
  }
  return max;
}

// On entry size is the buffer's capacity; on return its meaning depends on the result. On success
// it is the text length without the terminator, otherwise the capacity needed with it. Example:
// "hello" with size 6 gives size 5 and kOk; with size 5 it writes "hell", sets size to 6 and
// returns kNeedMoreBuffer. Set size to the capacity again before reusing it.
int StringCpp2C(const std::string& text, char* buffer, unsigned int& size) {
  if (!buffer) return kIllegalArgument;
  const size_t needed = text.size() + 1;
  if (size >= needed) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    size = static_cast<unsigned int>(text.size());
    return kOk;
  }
  // A size of 0 leaves no room even for the terminator: the buffer stays untouched and only the
  // needed size is reported. The check also keeps size - 1 from wrapping around.
  if (size > 0) {
    const size_t n = Utf8CutLength(text.data(), text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  size = static_cast<unsigned int>(needed);
  return kNeedMoreBuffer;
}

namespace {

// Copies the network counters one by one: the SDK's block has a vtable.
template <class C>
void countersCpp2C(const NetworkStats& from, C& to) {
  to.rtt = from.rtt;
  to.lossRate = from.lossRate;
  to.jitter = from.jitter;
  to.bytesSent = from.bytesSent;
  to.bytesReceived = from.bytesReceived;
  to.packetsSent = from.packetsSent;
  to.packetsReceived = from.packetsReceived;
  to.packetsLost = from.packetsLost;
}

// The device fields every device struct starts with.
template <class C>
void devicePartCpp2C(const Device& from, C& to) {
  TextCpp2C(from.id, to.id);
  TextCpp2C(from.name, to.name);
  to.status = from.status;
}

// The field length comes from the array type of from.id and from.name, so these must stay char
// arrays; a pointer field would not compile with TextC2Cpp.
template <class C>
void devicePartC2Cpp(const C& from, Device& to) {
  to.id = TextC2Cpp(from.id);
  to.name = TextC2Cpp(from.name);
  to.status = static_cast<DeviceStatus>(from.status);
}

// The shared video part of the three video structs.
template <class C>
void videoPartCpp2C(const VideoDevice& from, C& to) {
  devicePartCpp2C(from, to);
  to.level = from.level;
  TextCpp2C(from.description, to.description);
  // The C struct carries each option set as the plain result of value(); videoPartC2Cpp builds the
  // option objects again from it.
  to.deviceOptions = from.deviceOptions.value();
  to.publishOptions = from.publishOptions.value();
}

template <class C>
void videoPartC2Cpp(const C& from, VideoDevice& to) {
  devicePartC2Cpp(from, to);
  to.level = from.level;
  to.description = TextC2Cpp(from.description);
  to.deviceOptions = VideoDeviceOptions(from.deviceOptions);
  to.publishOptions = PublishVideoOptions(from.publishOptions);
}

// Camera and screen window: the video part, then type copied unchanged.
template <class Sdk, class C>
void typedCpp2C(const Sdk& from, C& to) {
  videoPartCpp2C(from, to);
  to.type = from.type;
}

// Sdk must derive from VideoDevice, because videoPartC2Cpp fills it through a VideoDevice
// reference.
template <class C, class Sdk>
void typedC2Cpp(const C& from, Sdk& to) {
  videoPartC2Cpp(from, to);
  // decltype picks the target's own type, so this one line serves both the camera and the screen
  // window.
  to.type = static_cast<decltype(to.type)>(from.type);
}

// Width, height and rate, either way; nothing else is touched.
template <class From, class To>
void capabilityFields(const From& from, To& to) {
  to.width = from.width;
  to.height = from.height;
  to.maxFPS = from.maxFPS;
}

}  // namespace

// Nothing is returned, so the caller gets no sign when a text was cut to fit its field.
void RoomInfoCpp2C(const RoomInfo& from, ZMTRoomInfo& to) {
  TextCpp2C(from.roomId, to.roomId);
  TextCpp2C(from.roomName, to.roomName);
  TextCpp2C(from.appRoomId, to.appRoomId);
  // The one field whose name differs between the two sides: topic here, roomTopic in the C struct.
  TextCpp2C(from.topic, to.roomTopic);
  TextCpp2C(from.ownerId, to.ownerId);
  TextCpp2C(from.hostId, to.hostId);
  TextCpp2C(from.hostPassword, to.hostPassword);
  TextCpp2C(from.password, to.password);
  to.startTime = from.startTime;
  to.duration = from.duration;
  to.bandwidth = from.bandwidth;
  to.maxAttendee = from.maxAttendee;
  to.maxAudio = from.maxAudio;
  to.maxVideo = from.maxVideo;
  // The C field is signed. A mode with its top bit set shows up negative there, and the uint32_t
  // cast in RoomInfoC2Cpp turns it back into the same bits.
  to.roomMode = static_cast<int32_t>(from.roomMode);
  to.status = from.status;
}

void RoomInfoC2Cpp(const ZMTRoomInfo& from, RoomInfo& to) {
  to.roomId = TextC2Cpp(from.roomId);
  to.roomName = TextC2Cpp(from.roomName);
  to.appRoomId = TextC2Cpp(from.appRoomId);
  to.topic = TextC2Cpp(from.roomTopic);
  to.ownerId = TextC2Cpp(from.ownerId);
  to.hostId = TextC2Cpp(from.hostId);
  to.hostPassword = TextC2Cpp(from.hostPassword);
  to.password = TextC2Cpp(from.password);
  to.startTime = from.startTime;
  to.duration = from.duration;
  to.bandwidth = from.bandwidth;
  to.maxAttendee = from.maxAttendee;
  to.maxAudio = from.maxAudio;
  to.maxVideo = from.maxVideo;
  to.roomMode = static_cast<uint32_t>(from.roomMode);
  to.status = static_cast<RoomStatus>(from.status);
}

void UserCpp2C(const User& from, ZMTUser& to) {
  TextCpp2C(from.userId, to.userId);
  TextCpp2C(from.userName, to.userName);
  TextCpp2C(from.userData, to.userData);
  // The status is a wrapper object on the SDK side; only its value crosses, and UserC2Cpp wraps
  // the number again.
  to.status = static_cast<int32_t>(from.status.value);
}

void UserC2Cpp(const ZMTUser& from, User& to) {
  to.userId = TextC2Cpp(from.userId);
  to.status = UserStatus(static_cast<uint32_t>(from.status));
  to.userName = TextC2Cpp(from.userName);
  to.userData = TextC2Cpp(from.userData);
}

void MessageCpp2C(const Message& from, ZMTMessage& to) {
  to.timestamp = from.timestamp;
  TextCpp2C(from.fromId, to.fromId);
  TextCpp2C(from.fromName, to.fromName);
  // The message body has a fixed-size field like the ids, so a long message arrives shortened, at
  // a character boundary if it is UTF-8.
  TextCpp2C(from.message, to.message);
}

void MessageC2Cpp(const ZMTMessage& from, Message& to) {
  to.timestamp = from.timestamp;
  to.fromId = TextC2Cpp(from.fromId);
  to.fromName = TextC2Cpp(from.fromName);
  to.message = TextC2Cpp(from.message);
}

void RecordCpp2C(const RecordInfo& from, ZMTRecordInfo& to) {
  TextCpp2C(from.id, to.id);
  TextCpp2C(from.name, to.name);
  TextCpp2C(from.description, to.description);
  TextCpp2C(from.tags, to.tags);
  TextCpp2C(from.userId, to.userId);
  // These codes and the status are assigned without a cast in both directions, unlike a device's
  // status, which needs one on the way back.
  to.fileType = from.fileType;
  to.audioType = from.audioType;
  to.videoType = from.videoType;
  TextCpp2C(from.url, to.url);
  to.size = from.size;
  TextCpp2C(from.createTime, to.createTime);
  to.duration = from.duration;
  to.status = from.status;
  TextCpp2C(from.roomId, to.roomId);
}

void RecordC2Cpp(const ZMTRecordInfo& from, RecordInfo& to) {
  to.id = TextC2Cpp(from.id);
  to.name = TextC2Cpp(from.name);
  to.description = TextC2Cpp(from.description);
  to.tags = TextC2Cpp(from.tags);
  to.userId = TextC2Cpp(from.userId);
  to.fileType = from.fileType;
  to.audioType = from.audioType;
  to.videoType = from.videoType;
  to.url = TextC2Cpp(from.url);
  to.size = from.size;
  to.createTime = TextC2Cpp(from.createTime);
  to.duration = from.duration;
  to.status = from.status;
  to.roomId = TextC2Cpp(from.roomId);
}

void RoomStatsCpp2C(const RoomStats& from, ZMTRoomStats& to) {
  // RoomStats is passed as its NetworkStats part; the lines below add what only the room has.
  countersCpp2C(from, to);
  to.publishCount = from.publishCount;
  to.subscribeCount = from.subscribeCount;
  TextCpp2C(from.localAddress, to.localAddress);
  TextCpp2C(from.remoteAddress, to.remoteAddress);
  TextCpp2C(from.transport, to.transport);
}

void MediaStatsCpp2C(const MediaStats& from, ZMTMediaStats& to) {
  countersCpp2C(from, to);
  TextCpp2C(from.mediaId, to.mediaId);
  TextCpp2C(from.codecName, to.codecName);
  to.bitrate = from.bitrate;
  to.frameRate = from.frameRate;
  to.width = from.width;
  to.height = from.height;
  to.audioLevel = from.audioLevel;
}

// Takes any Device, so microphones and speakers pass through it too, and only id, name and status
// cross. Keep the name free of overloads: ListCpp2C deduces its converter type from it.
void DeviceCpp2C(const Device& from, ZMTDevice& to) { devicePartCpp2C(from, to); }
void DeviceC2Cpp(const ZMTDevice& from, Device& to) { devicePartC2Cpp(from, to); }

// A camera or screen window passed here loses its type; CameraCpp2C and ScreenCpp2C copy it as
// well.
void VideoCpp2C(const VideoDevice& from, ZMTVideoDevice& to) { videoPartCpp2C(from, to); }
void VideoC2Cpp(const ZMTVideoDevice& from, VideoDevice& to) { videoPartC2Cpp(from, to); }

void CameraCpp2C(const Camera& from, ZMTCamera& to) { typedCpp2C(from, to); }
void CameraC2Cpp(const ZMTCamera& from, Camera& to) { typedC2Cpp(from, to); }
void ScreenCpp2C(const ScreenWindow& from, ZMTScreenWindow& to) { typedCpp2C(from, to); }
void ScreenC2Cpp(const ZMTScreenWindow& from, ScreenWindow& to) { typedC2Cpp(from, to); }

void CapabilityCpp2C(const CameraCapability& from, ZMTCameraCapability& to) { capabilityFields(from, to); }
void CapabilityC2Cpp(const ZMTCameraCapability& from, CameraCapability& to) { capabilityFields(from, to); }

// *count is the array's capacity on entry and the number filled on return. With 5 windows and
// *count 3, the first three are written and *count stays 3, so a full array does not tell whether
// more exist. With 2 windows and *count 8 it becomes 2, and the other six entries are left alone.
int ScreenListCpp2C(const std::vector<ScreenWindow>& list, unsigned int* count, ZMTScreenWindow** array) {
  return ListCpp2C(list, count, array, ScreenCpp2C);
}

// Microphones and speakers need an overload each, because a vector of a derived class is not a
// vector of Device, though every element converts as one.
int DeviceListCpp2C(const std::vector<Microphone>& list, unsigned int* count, ZMTDevice** array) {
  return ListCpp2C(list, count, array, DeviceCpp2C);
}

int DeviceListCpp2C(const std::vector<Speaker>& list, unsigned int* count, ZMTDevice** array) {
  return ListCpp2C(list, count, array, DeviceCpp2C);
}

}  // namespace rtcimp
