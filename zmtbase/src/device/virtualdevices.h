#pragma once
// The list of virtual devices: parsing ZMT_VIRTUAL_DEVICES entries and WAV files.
//
// Entries are separated by ";" or new lines; "#" starts a comment line.
// One entry: kind:name[:option,option...]
//   camera:<name>[:front|back,id=<own id>,color=#RRGGBB,caps=<W>x<H>@<fps>|...]
//   mic:<name>[:id=<own id>,tone=<Hz>,wav=<file>]
//   speaker:<name>[:id=<own id>]
// ("cam", "microphone" and "spk" are accepted too). Own ids default to the
// kind and a number ("cam0", "mic1"); they must be unique and hold none of
// "_", "{", "}". A bad entry is reported and skipped.
#include <string>
#include <vector>

#include "capture/frameconvert.h"
#include "zmttypes.h"

namespace rtcimp {

enum class DeviceKind { camera, microphone, speaker };

struct DeviceSpec {
  DeviceKind kind = DeviceKind::camera;
  std::string ownId;
  std::string name;
  // camera
  qorin::zmt::CameraType type = qorin::zmt::ct_unknown;
  bool hasColour = false;
  int r = 0, g = 0, b = 0;
  std::vector<qorin::zmt::CameraCapability> caps;
  // microphone
  int toneHz = 0;
  std::string wavPath;
};

// Parses one entry; false with the reason in error.
bool ParseDeviceEntry(const std::string& entry, const std::string& baseDir, DeviceSpec* spec, std::string* error);
// Parses a whole list; bad entries go to errors. Own ids are completed and
// checked for uniqueness against taken (which receives the new ones).
std::vector<DeviceSpec> ParseDeviceList(const std::string& text, const std::string& baseDir,
                                        std::vector<std::string>* taken, std::vector<std::string>* errors);
// Gives spec an unused own id when it has none; false when its id is taken.
bool AssignOwnId(DeviceSpec* spec, std::vector<std::string>* taken);
// The list of the environment: ZMT_VIRTUAL_DEVICES, else the file of
// ZMT_VIRTUAL_DEVICES_FILE, else one camera, one microphone, one speaker.
std::string EnvironmentDeviceList(std::string* baseDir);
// Every table resolution at 5, 10, 15, 20, 24, 25 and 30 frames per second.
std::vector<qorin::zmt::CameraCapability> DefaultCameraCapabilities();

struct WavData {
  int sampleRate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};
// A 16-bit PCM WAV file; false for anything else.
bool ReadWav(const std::string& path, WavData* out);
// The file as 48 kHz mono; false when ReadWav fails.
bool LoadWavMono48k(const std::string& path, std::vector<int16_t>* out);

}  // namespace rtcimp
