#pragma once
// Public value types of the SDK: rooms, users, devices, cameras, screens,
// codecs, statistics, with their enumerations and the library's exported
// constants.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zmtbase/videooptions.h"
#include "zmtcoretypes.h"

namespace qorin {

// Pseudo user ids of the audio module: every user's audio mixed, and every
// user's but the own user's.
extern const std::string ZMT_userId_allUser;          // "userId2allUser"
extern const std::string ZMT_userId_allUserWithoutMe;  // "userId2withoutMe"

namespace zmt {

using rtcimp::PublishVideoOptions;
using rtcimp::VideoDeviceOptions;

enum DeviceStatus : int { ds_none = 0, ds_ready = 1, ds_published = 2, ds_muted = 3 };

enum CameraType : int { ct_unknown = 0, ct_front = 1, ct_back = 2 };

// The SDK's room state (the wire's runs from 1 to 4).
enum RoomStatus : int { rs_scheduled = 0, rs_opening = 1, rs_locked = 2, rs_closed = 3 };

// Arguments of RoomInfo::setModeBits: an even value sets its bits, an odd one
// clears the bits of the value minus 1.
enum RoomModeFlag : uint32_t {
  rm_mcu = 0x80000000u,
  rm_p2p = 0x80000001u,
  rm_free = 0x40000000u,
  rm_host = 0x40000001u,
};

struct RoomInfo {
  std::string roomId;
  std::string roomName;
  std::string appRoomId;
  std::string topic;
  std::string ownerId;
  std::string hostId;
  std::string hostPassword;
  std::string password;
  int startTime = 0;
  int duration = 0;
  int bandwidth = 0;
  int maxAttendee = 0;
  int maxAudio = 0;
  int maxVideo = 0;
  // bit 31: MCU room (else peer-to-peer); bit 30: free room (else hosted).
  uint32_t roomMode = 0;
  RoomStatus status = rs_scheduled;

  bool isMcu() const { return (roomMode & 0x80000000u) != 0; }
  bool isFreeMode() const { return (roomMode & 0x40000000u) != 0; }
  void setModeBits(uint32_t flag) {
    if (flag & 1u) {
      roomMode &= ~(flag - 1u);
    } else {
      roomMode |= flag;
    }
  }
};

// Presence flags of a participant.
struct UserStatus {
  static constexpr uint32_t kHasMicrophone = 0x80000000u;
  static constexpr uint32_t kMicrophoneOn = 0x40000000u;
  static constexpr uint32_t kHasCamera = 0x20000000u;
  static constexpr uint32_t kCameraOn = 0x10000000u;
  static constexpr uint32_t kScreenOn = 0x02000000u;

  uint32_t value = 0;

  UserStatus() = default;
  explicit UserStatus(uint32_t v) : value(v) {}
  void setBits(uint32_t mask) { value |= mask; }
  void clearBits(uint32_t mask) { value &= ~mask; }
  bool hasMicrophone() const { return (value & kHasMicrophone) != 0; }
  bool isMicrophoneOn() const { return (value & kMicrophoneOn) != 0; }
  bool hasCamera() const { return (value & kHasCamera) != 0; }
  bool isCameraOn() const { return (value & kCameraOn) != 0; }
  bool isScreenOn() const { return (value & kScreenOn) != 0; }
  friend bool operator==(const UserStatus& a, const UserStatus& b) { return a.value == b.value; }
  friend bool operator!=(const UserStatus& a, const UserStatus& b) { return a.value != b.value; }
};

class User {
 public:
  std::string userId;
  UserStatus status;
  std::string userName;
  std::string userData;
  int nodeId = 0;

  User() = default;
  User(const std::string& id, const std::string& name) : userId(id), userName(name) {}
  bool isValid() const { return !userId.empty(); }
};

struct Device {
  std::string id;
  std::string name;
  DeviceStatus status = ds_none;

  Device() = default;
  Device(const std::string& deviceId, const std::string& deviceName, DeviceStatus st = ds_none)
      : id(deviceId), name(deviceName), status(st) {}
  bool isValid() const { return !id.empty(); }
};

struct Microphone : Device {
  using Device::Device;
  Microphone() = default;
  explicit Microphone(const Device& d) : Device(d) {}
};

struct Speaker : Device {
  using Device::Device;
  Speaker() = default;
  explicit Speaker(const Device& d) : Device(d) {}
};

struct VideoDevice : Device {
  int level = 0;
  std::string description;
  VideoDeviceOptions deviceOptions;
  PublishVideoOptions publishOptions;

  VideoDevice() = default;
  VideoDevice(const std::string& deviceId, const std::string& deviceName, DeviceStatus st = ds_none)
      : Device(deviceId, deviceName, st) {}
};

struct Camera : VideoDevice {
  CameraType type = ct_unknown;

  Camera() = default;
  Camera(const std::string& deviceId, const std::string& deviceName, CameraType t = ct_unknown)
      : VideoDevice(deviceId, deviceName), type(t) {}
};

// A shareable screen (type 1) or application window (type 2); 0 in records
// other users announced.
struct ScreenWindow : VideoDevice {
  int type = 0;

  ScreenWindow() = default;
  ScreenWindow(const std::string& deviceId, const std::string& deviceName, int t = 0)
      : VideoDevice(deviceId, deviceName), type(t) {}
};

// One audio codec. Equality compares everything but the name; assignment
// copies nothing when the two already compare equal.
struct AudioCodecInst {
  int payloadType = 0;
  char name[32] = {0};
  int frequency = 0;
  int packetSize = 0;
  int channels = 0;
  int rate = 0;

  AudioCodecInst() = default;
  AudioCodecInst(int pt, const char* codecName, int freq, int pacsize, int ch, int bitrate)
      : payloadType(pt), frequency(freq), packetSize(pacsize), channels(ch), rate(bitrate) {
    if (codecName) std::strncpy(name, codecName, sizeof(name) - 1);
  }
  AudioCodecInst(const AudioCodecInst&) = default;
  AudioCodecInst& operator=(const AudioCodecInst& o) {
    if (*this != o) {
      payloadType = o.payloadType;
      std::memcpy(name, o.name, sizeof(name));
      frequency = o.frequency;
      packetSize = o.packetSize;
      channels = o.channels;
      rate = o.rate;
    }
    return *this;
  }
  friend bool operator==(const AudioCodecInst& a, const AudioCodecInst& b) {
    return a.payloadType == b.payloadType && a.frequency == b.frequency && a.packetSize == b.packetSize &&
           a.channels == b.channels && a.rate == b.rate;
  }
  friend bool operator!=(const AudioCodecInst& a, const AudioCodecInst& b) { return !(a == b); }
};

// A chat message.
struct Message {
  int timestamp = 0;  // wall-clock seconds
  std::string fromId;
  std::string fromName;
  std::string message;
};

// What a cloud recording or live records of the audio and of the video.
enum RecordAudioType : int { ra_none = 0, ra_user_single = 1, ra_user_all = 2 };
enum RecordVideoType : int { rv_none = 0, rv_main = 1, rv_ass1 = 2, rv_ass2 = 3 };

// A cloud recording as the record service describes it.
struct RecordInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string tags;
  std::string userId;
  int fileType = 0;
  int audioType = 1;
  int videoType = 1;
  std::string url;
  int64_t size = 0;
  std::string createTime;
  int64_t duration = 0;
  int status = 0;
  std::string roomId;
};

// An audio-level report: two words of the stream session, then one level per user.
struct AudioInfo {
  struct Entry {
    std::string id;
    uint32_t value = 0;
  };
  int localLevel = 0;
  int reserved = 0;
  std::vector<Entry> levels;
};

// Network counters of the stream session.
class NetworkStats {
 public:
  uint32_t rtt = 0;
  uint32_t lossRate = 0;
  uint32_t jitter = 0;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
  int64_t packetsSent = 0;
  int64_t packetsReceived = 0;
  int64_t packetsLost = 0;

  NetworkStats() = default;
  NetworkStats(const NetworkStats&) = default;
  NetworkStats& operator=(const NetworkStats&) = default;
  virtual ~NetworkStats() = default;
  virtual void reset() {
    rtt = lossRate = jitter = 0;
    bytesSent = bytesReceived = packetsSent = packetsReceived = packetsLost = 0;
  }
};

class RoomStats : public NetworkStats {
 public:
  int publishCount = 0;
  int subscribeCount = 0;
  std::string localAddress;
  std::string remoteAddress;
  std::string transport;

  void reset() override {
    NetworkStats::reset();
    publishCount = subscribeCount = 0;
    localAddress.clear();
    remoteAddress.clear();
    transport.clear();
  }
};

class MediaStats : public NetworkStats {
 public:
  std::string mediaId;
  std::string codecName;
  int bitrate = 0;
  int frameRate = 0;
  int width = 0;
  int height = 0;
  int audioLevel = 0;

  void reset() override {
    NetworkStats::reset();
    mediaId.clear();
    codecName.clear();
    bitrate = frameRate = width = height = audioLevel = 0;
  }
};

// The annotation tools the base library draws, taken once at load.
extern const unsigned int ZMT_supportedAnnotationTools;
// Empty statistics answered when there is no stream session.
extern const RoomStats g_emptyRoomStats;
extern const MediaStats g_emptyMediaStats;

}  // namespace zmt
}  // namespace qorin
