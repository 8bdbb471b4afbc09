/*
 * Builds short texts from the SDK's value types and status numbers. The struct forms nest: a
 * camera's text holds its publish options' text, which holds a capability and a codec for each
 * stream shown. Enums and status numbers go through pick, where a word's position in its table is
 * the number it stands for, so reordering a table or inserting into it changes the meaning of the
 * later numbers.
 */
#include "zmtcommon/zmttostring.h"

#include <cstdio>

namespace rtcimp {

using qorin::zmt::st_assist1;
using qorin::zmt::st_assist2;
using qorin::zmt::st_main;

namespace {

// The word at index value of words, or fallback outside it.
template <size_t N>
std::string pick(const char* const (&words)[N], int value, const char* fallback) {
  // The negative test comes first: cast to size_t, -1 would become a huge index. N comes from the
  // array itself, so a longer table needs no other change.
  if (value < 0 || static_cast<size_t>(value) >= N) return fallback;
  return words[value];
}

}  // namespace

std::string DeviceToString(const Device& device) { return "Device: [" + device.name + " , " + device.id + "]"; }

std::string CameraToString(const Camera& camera) {
  return "Camera: [" + CameraTypeToString(camera.type) + " " + camera.name + " , " + camera.id + " , " +
         PublishOptionsToString(camera.publishOptions) + "]";
}

std::string CapabilityToString(const CameraCapability& capability) {
  char buf[19];
  // snprintf cuts to 18 characters and still ends the text. 1920, 1080 and 30 fill them exactly;
  // at 120 fps the closing bracket is lost.
  int n = std::snprintf(buf, sizeof(buf), "[ %d * %d, %d]", capability.width, capability.height,
                        capability.maxFPS);
  (void)n;
  return buf;
}

std::string PublishOptionsToString(const PublishVideoOptions& options) {
  std::string quality = "Quality:[";
  std::string stream = "Stream:[";
  // The main stream always, each assist stream when the options have it.
  const struct {
    StreamType type;
    const char* name;
    bool shown;
  } streams[] = {{st_main, "main", true},
                 {st_assist1, "ass1", options.hasAssist1()},
                 {st_assist2, "ass2", options.hasAssist2()}};
  for (const auto& s : streams) {
    if (!s.shown) continue;
    // The main stream is first and always shown, so a comma before each assist stream is enough:
    // with only the second assist, the quality list reads main,ass2.
    const char* separator = s.type == st_main ? "" : ",";
    quality += separator;
    quality += s.name;
    stream += separator + CapabilityToString(options.getStreamCapability(s.type)) +
              VideoCodecToString(options.getStreamCodec(s.type));
  }
  return quality + "]" + ", " + stream + "]";
}

std::string UserToString(const User& user) {
  if (!user.isValid()) return "NULL";
  char buf[255];
  // The name comes first, so a very long one pushes the node and user ids out of the buffer.
  int n = std::snprintf(buf, sizeof(buf), "%s[%d:%s]", user.userName.c_str(), user.nodeId, user.userId.c_str());
  (void)n;
  return buf;
}

std::string VideoCodecToString(VideoCodec codec) {
  static const char* const words[] = {"vp8", "h264", "vp9", "h265"};
  // An unlisted codec reads "none", where the other tables answer "err".
  return pick(words, codec, "none");
}

std::string DeviceStatusToString(DeviceStatus status) {
  static const char* const words[] = {"none", "ready", "published", "muted"};
  return pick(words, status, "err");
}

std::string CameraTypeToString(CameraType type) {
  static const char* const words[] = {"unknow", "front", "back"};
  return pick(words, type, "err");
}

std::string RoomStatusToString(RoomStatus status) {
  static const char* const words[] = {"scheduled", "opening", "locked", "closed"};
  return pick(words, status, "err");
}

std::string LiveStatusToString(int status) {
  static const char* const words[] = {"created", "living", "stopped", "removed", "exception"};
  return pick(words, status, "err");
}

std::string RecordFileTypeToString(int fileType) {
  // Counts from 0 without a "none" entry: 0 is mp4, 1 is webm, 2 gives "err".
  static const char* const words[] = {"mp4", "webm"};
  return pick(words, fileType, "err");
}

std::string RecordAudioTypeToString(int audioType) {
  static const char* const words[] = {"none", "user_single", "user_all"};
  return pick(words, audioType, "err");
}

std::string RecordVideoTypeToString(int videoType) {
  static const char* const words[] = {"none", "main", "ass1", "ass2"};
  return pick(words, videoType, "err");
}

std::string RecordStatusToString(int status) {
  static const char* const words[] = {"created", "recording", "availble", "removed", "exception"};
  return pick(words, status, "err");
}

}  // namespace rtcimp
