/*
 * Turns the text of a device list into DeviceSpec records and reads the WAV files that microphones
 * and voices play. EnvironmentDeviceList supplies the text with a base directory; ParseDeviceList
 * cuts it into entries, has ParseDeviceEntry fill a spec from each and lets AssignOwnId settle its
 * id. The ids in taken carry over between calls, so devices that must not clash need the same
 * vector. WAV data passes through ReadWav, which checks the format, and then LoadWavMono48k, which
 * resamples it.
 */
#include "device/virtualdevices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "capture/audioresampler.h"
#include "capture/mediapipe.h"
#include "runtime/filebytes.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

using qorin::zmt::CameraCapability;

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Gives one part more than there are separators, empty ones included: "a::b" yields "a", "" and
// "b", and an empty string yields one empty part. The callers skip or refuse the empty parts.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// Takes plain digits only, without sign or blanks. The limit of nine digits keeps the value within
// an int, as 999999999 still fits.
bool parseInt(const std::string& s, int* v) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *v = std::atoi(s.c_str());
  return true;
}

// For "640x480@30", x is 3 and at is 7, so the pieces are "640", "480" and "30".
// VirtualCamera::OnStart checks the same ranges again, so a change of limits belongs in both
// places.
bool parseCapability(const std::string& s, CameraCapability* cap) {
  size_t x = s.find('x'), at = s.find('@');
  if (x == std::string::npos || at == std::string::npos || at < x) return false;
  int w = 0, h = 0, fps = 0;
  if (!parseInt(s.substr(0, x), &w) || !parseInt(s.substr(x + 1, at - x - 1), &h) ||
      !parseInt(s.substr(at + 1), &fps))
    return false;
  if (w < 16 || h < 16 || w > 4096 || h > 4096 || fps < 1 || fps > 60) return false;
  *cap = CameraCapability(w, h, fps);
  return true;
}

// "_" is refused because DeviceManagerImp::OwnIdOf takes what follows the last "_" of a longer id;
// ":", ";" and "," separate the parts of the list itself.
bool validOwnId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return id.find_first_of("_{}:;, \t") == std::string::npos;
}

const char* prefixOf(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::camera:
      return "cam";
    case DeviceKind::microphone:
      return "mic";
    default:
      return "spk";
  }
}

// Builds the value byte by byte, so the host's byte order does not matter: 80 BB 00 00 gives
// 48000. The top byte is widened to unsigned first, as shifting it as an int could reach the sign
// bit.
uint32_t readLe32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t readLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Colons are split first, so neither a name nor an option value, a WAV path included, can hold
// one. On false, spec may already be partly filled and should be dropped.
bool ParseDeviceEntry(const std::string& entry, const std::string& baseDir, DeviceSpec* spec, std::string* error) {
  std::vector<std::string> parts = split(trim(entry), ':');
  if (parts.size() < 2 || parts.size() > 3) {
    *error = "expected kind:name[:options]";
    return false;
  }
  std::string kind = trim(parts[0]);
  if (kind == "camera" || kind == "cam") {
    spec->kind = DeviceKind::camera;
  } else if (kind == "mic" || kind == "microphone") {
    spec->kind = DeviceKind::microphone;
  } else if (kind == "speaker" || kind == "spk") {
    spec->kind = DeviceKind::speaker;
  } else {
    *error = "unknown kind \"" + kind + "\"";
    return false;
  }
  spec->name = trim(parts[1]);
  if (spec->name.empty()) {
    *error = "empty name";
    return false;
  }
  if (parts.size() == 3) {
    for (const std::string& raw : split(parts[2], ',')) {
      std::string opt = trim(raw);
      if (opt.empty()) continue;
      size_t eq = opt.find('=');
      std::string key = eq == std::string::npos ? opt : opt.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : opt.substr(eq + 1);
      // Stays false for an unknown key, for a key of another device kind and for "front" or "back"
      // with a value, so all of these end as a bad option.
      bool ok = false;
      if (key == "id") {
        ok = validOwnId(value);
        spec->ownId = value;
      } else if (spec->kind == DeviceKind::camera && (key == "front" || key == "back") && eq == std::string::npos) {
        spec->type = key == "front" ? qorin::zmt::ct_front : qorin::zmt::ct_back;
        ok = true;
      } else if (spec->kind == DeviceKind::camera && key == "color") {
        ok = rtcbase::ParseHexColour(value, &spec->r, &spec->g, &spec->b);
        spec->hasColour = ok;
      } else if (spec->kind == DeviceKind::camera && key == "caps") {
        ok = !value.empty();
        // Each size is appended: "640x480@30|1280x720@15" adds two. One bad size refuses the whole
        // entry.
        for (const std::string& c : split(value, '|')) {
          CameraCapability cap;
          if (!parseCapability(trim(c), &cap)) {
            ok = false;
            break;
          }
          spec->caps.push_back(cap);
        }
      } else if (spec->kind == DeviceKind::microphone && key == "tone") {
        ok = parseInt(value, &spec->toneHz) && spec->toneHz >= 20 && spec->toneHz <= 20000;
      } else if (spec->kind == DeviceKind::microphone && key == "wav") {
        ok = !value.empty();
        // A relative path is joined to the directory of the list file: "a.wav" with base
        // "/etc/zmt" becomes "/etc/zmt/a.wav". Without a base it stays as written. The file is not
        // opened until the microphone is built.
        spec->wavPath = (!value.empty() && value[0] != '/' && !baseDir.empty()) ? baseDir + "/" + value : value;
      }
      if (!ok) {
        *error = "bad option \"" + opt + "\"";
        return false;
      }
    }
  }
  return true;
}

// Without an id, the lowest free number of the kind is used: with "cam0" taken, a camera becomes
// "cam1". Ids go in list order, so in "camera:A;camera:B:id=cam0" A gets "cam0" and B is refused.
bool AssignOwnId(DeviceSpec* spec, std::vector<std::string>* taken) {
  if (!spec->ownId.empty()) {
    if (std::find(taken->begin(), taken->end(), spec->ownId) != taken->end()) return false;
  } else {
    for (int i = 0;; ++i) {
      std::string id = prefixOf(spec->kind) + std::to_string(i);
      if (std::find(taken->begin(), taken->end(), id) == taken->end()) {
        spec->ownId = id;
        break;
      }
    }
  }
  taken->push_back(spec->ownId);
  return true;
}

std::vector<DeviceSpec> ParseDeviceList(const std::string& text, const std::string& baseDir,
                                        std::vector<std::string>* taken, std::vector<std::string>* errors) {
  std::vector<DeviceSpec> out;
  std::string normalised = text;
  // Both separators become one before the split, so a comment also ends at the next ";" and not
  // just at the line's end.
  std::replace(normalised.begin(), normalised.end(), '\n', ';');
  for (const std::string& raw : split(normalised, ';')) {
    std::string entry = trim(raw);
    if (entry.empty() || entry[0] == '#') continue;
    DeviceSpec spec;
    std::string error;
    if (!ParseDeviceEntry(entry, baseDir, &spec, &error)) {
      errors->push_back("\"" + entry + "\": " + error);
      continue;
    }
    // Ids are settled only after an entry has parsed, so a bad entry uses up no id.
    if (!AssignOwnId(&spec, taken)) {
      errors->push_back("\"" + entry + "\": id \"" + spec.ownId + "\" is taken");
      continue;
    }
    out.push_back(spec);
  }
  return out;
}

std::string EnvironmentDeviceList(std::string* baseDir) {
  baseDir->clear();
  // A variable that is set but empty counts as well and gives a list without devices. baseDir
  // stays empty on this path.
  if (const char* list = std::getenv("ZMT_VIRTUAL_DEVICES")) return list;
  if (const char* file = std::getenv("ZMT_VIRTUAL_DEVICES_FILE")) {
    std::string text;
    if (!rtcbase::ReadFileBytes(file, &text)) {
      ZMT_LOG(rtcbase::LS_WARNING) << "virtual devices: cannot read ZMT_VIRTUAL_DEVICES_FILE \"" << file
                                   << "\", the default devices are used";
    } else {
      std::string path = file;
      size_t slash = path.rfind('/');
      *baseDir = slash == std::string::npos ? "." : path.substr(0, slash);
      return text;
    }
  }
  return "camera:Virtual Camera;mic:Virtual Microphone;speaker:Virtual Speaker";
}

std::vector<CameraCapability> DefaultCameraCapabilities() {
  static const int kRates[] = {5, 10, 15, 20, 24, 25, 30};
  std::vector<CameraCapability> out;
  // The outer loop runs over the resolutions, so the seven rates of one resolution stand together.
  for (const CameraCapability& res : VideoDeviceOptions::knownCapabilities(0))
    for (int fps : kRates) out.emplace_back(res.width, res.height, fps);
  return out;
}

// Walks the RIFF chunks and returns at the first data chunk that follows a format chunk; other
// chunks are skipped. On false, out may hold the fields of a refused format.
bool ReadWav(const std::string& path, WavData* out) {
  std::string bytes;
  if (!rtcbase::ReadFileBytes(path, &bytes)) return false;
  const std::vector<unsigned char> data(bytes.begin(), bytes.end());
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= data.size()) {
    uint32_t size = readLe32(&data[pos + 4]);
    size_t body = pos + 8;
    // A size beyond the end of the file is cut to what is there, so a truncated recording still
    // plays and the reads below stay in bounds.
    if (size > data.size() - body) size = static_cast<uint32_t>(data.size() - body);
    if (std::memcmp(&data[pos], "fmt ", 4) == 0 && size >= 16) {
      uint16_t format = readLe16(&data[body]);
      out->channels = readLe16(&data[body + 2]);
      out->sampleRate = static_cast<int>(readLe32(&data[body + 4]));
      uint16_t bits = readLe16(&data[body + 14]);
      if (format != 1 || bits != 16 || out->channels < 1 || out->channels > 8 || out->sampleRate < 1000 ||
          out->sampleRate > 384000)
        return false;
      haveFormat = true;
    } else if (std::memcmp(&data[pos], "data", 4) == 0 && haveFormat) {
      // Only whole frames count: 10 bytes of stereo hold 2 frames of 4 bytes, and the last 2 bytes
      // are dropped.
      size_t frames = size / (2u * out->channels);
      out->samples.resize(frames * out->channels);
      for (size_t i = 0; i < out->samples.size(); ++i)
        out->samples[i] = static_cast<int16_t>(readLe16(&data[body + 2 * i]));
      return frames > 0;
    }
    // Chunks start at even offsets, so one of 5 bytes is followed by a padding byte that its size
    // leaves out.
    pos = body + size + (size & 1u);
  }
  return false;
}

bool LoadWavMono48k(const std::string& path, std::vector<int16_t>* out) {
  WavData wav;
  if (!ReadWav(path, &wav)) return false;
  rtcbase::AudioResampler resampler;
  out->clear();
  // ReadWav succeeds only with 1 to 8 channels, so the division cannot be by zero. A conversion
  // that yields no samples counts as a failure too.
  int frames = static_cast<int>(wav.samples.size() / wav.channels);
  return resampler.ConvertS16(wav.samples.data(), frames, wav.sampleRate, wav.channels, rtcbase::kAudioRate, out) &&
         !out->empty();
}

}  // namespace rtcimp
