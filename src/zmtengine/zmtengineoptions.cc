// Engine options, the local user, the temp directory, version and log parameters.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "zmtbase/engineoptions.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtcoption.h"
#include "zmtbase/rtcrypto.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/jsonread.h"
#include "zmtcommon/zmttostring.h"
#include "zmtengine/zmtengineimp.h"
#include "zmtengine/zmtversion.h"

namespace rtcimp {

using rtcbase::LS_ERROR;
using rtcbase::LS_INFO;
using rtcbase::LS_WARNING;

namespace {

// Keeps the engine's options and converts them between three forms: text, the typed value behind a
// void pointer, and the store m_options. Text calls convert and then go through the pointer
// overloads, so range checks, locking and forwarding sit in one place. Options 11 to 21, 2000 and
// 2001 are not stored here but passed to the base library, whose result is returned. The store is
// guarded by m_optionLock, which is released before a changed value is handed to the base library.
// The end of the code builds the version text and sets up the log file, whose directory also
// becomes the engine's temp directory.
constexpr const char* kProductText = "qorin zmt sdk";

// 640 x 480 at 15 frames per second.
const CameraCapability kDefaultCapability(640, 480, 15);

// Both text overloads ask this first, so an option listed here must take a bool in the pointer
// overload it ends in. The numbers not kept in m_options (11, 12 and 17 to 21) are listed too,
// since their text form is the same.
bool isTextBoolOption(int option) {
  switch (option) {
    case 0: case 5: case 8: case 9: case 10: case 11: case 12:
    case 17: case 18: case 19: case 20: case 21: case 1000:
      return true;
    default:
      return false;
  }
}

// The match is exact and case-sensitive, and no text is refused: "High" or an empty string becomes
// vq_normal, and the set call still answers 0.
int qualityFromText(const std::string& text) {
  if (text == "low") return qorin::zmt::vq_low;
  if (text == "high") return qorin::zmt::vq_high;
  return qorin::zmt::vq_normal;
}

// The pointer overload stores any int, so a number outside the three qualities can arrive here and
// gives an empty string.
std::string qualityText(int quality) {
  switch (quality) {
    case qorin::zmt::vq_low: return "low";
    case qorin::zmt::vq_normal: return "normal";
    case qorin::zmt::vq_high: return "high";
    default: return "";
  }
}

// As with the qualities, unknown text is not an error; it selects vr_4_3.
int ratioFromText(const std::string& text) {
  if (text == "16_9") return qorin::zmt::vr_16_9;
  if (text == "cif") return qorin::zmt::vr_cif;
  return qorin::zmt::vr_4_3;
}

std::string ratioText(int ratio) {
  switch (ratio) {
    case qorin::zmt::vr_4_3: return "4_3";
    case qorin::zmt::vr_16_9: return "16_9";
    case qorin::zmt::vr_cif: return "cif";
    default: return "";
  }
}

// The text is taken by value because it is upper-cased in place, so "h264", "H264" and "h264" in
// mixed case all match. Unknown text selects vp8. The lambda takes unsigned char because toupper
// is undefined for negative char values.
int codecFromText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  if (text == "VP9") return qorin::zmt::vp9;
  if (text == "H264") return qorin::zmt::h264;
  if (text == "H265") return qorin::zmt::h265;
  return qorin::zmt::vp8;
}

// The upper-case spelling is the one handed to setVideoPriorityCodec; codecText gives the
// lower-case one that getOption returns.
const char* codecName(int codec) {
  switch (codec) {
    case qorin::zmt::h264: return "H264";
    case qorin::zmt::vp9: return "VP9";
    case qorin::zmt::h265: return "H265";
    default: return "VP8";
  }
}

// The result can be passed back to setOption, since codecFromText ignores case.
std::string codecText(int codec) {
  switch (codec) {
    case qorin::zmt::vp9: return "vp9";
    case qorin::zmt::h264: return "h264";
    case qorin::zmt::h265: return "h265";
    default: return "vp8";
  }
}

// {"width": w, "height": h, "maxFPS": f} as unsigned numbers; anything else reads as 0.
CameraCapability capabilityFromText(const std::string& text) {
  CameraCapability cap;
  Json::Value root;
  if (!parseJsonObject(text, &root)) return cap;
  JsonReader reader(root);
  // A zero has a meaning further on: the pointer overload of setOption keeps the stored value for
  // it. So {"maxFPS": 30} changes the frame rate alone and leaves the size as it was.
  cap.width = static_cast<int>(reader.uint32("width"));
  cap.height = static_cast<int>(reader.uint32("height"));
  cap.maxFPS = static_cast<int>(reader.uint32("maxFPS"));
  return cap;
}

std::string capabilityText(const CameraCapability& cap) {
  Json::Value object(Json::objectValue);
  object["height"] = cap.height;
  object["maxFPS"] = cap.maxFPS;
  object["width"] = cap.width;
  Json::StreamWriterBuilder writer;
  // An empty indentation puts the object on one line. writeString adds no newline of its own, so
  // one is appended; the defaults read {"height":480,"maxFPS":15,"width":640} and a newline.
  writer["indentation"] = "";
  return Json::writeString(writer, object) + "\n";
}

// The system's temp directory with a trailing "/".
std::string systemTempDir() {
  std::error_code ec;
  // The error_code overload reports a failure through ec instead of throwing; the next line then
  // falls back to /tmp. That fallback also guarantees a non-empty string, which dir.back() needs.
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

// Resets the store in two steps: the plain fields under the lock, then the values derived from the
// capability through applyCapability. mcuParams (option 22) is not reset here and keeps its value.
void ZMTEngineImp::initOptionDefaults() {
  Engine4BaseOptions block;
  block.normalizePublishOptions = true;
  block.hardwareEncoderPriority = true;
  initEngineOption(block);
  {
    CritScope scope(&m_optionLock);
    m_options.cameraFrontBack = false;
    m_options.publishMultiStream = false;
    m_options.defaultCapability = kDefaultCapability;
    m_options.codecPriority = qorin::zmt::vp8;
    // Subscribe quality only starts from the default capability. applyCapability leaves it alone,
    // so afterwards option 4 is what changes it.
    m_options.subscribeQuality = VideoDeviceOptions::getQualityByCapability(kDefaultCapability);
    m_options.tokenRefresh = false;
    m_options.dataChannelTcp = false;
    m_options.signalSessionFlag = true;
    m_options.livecastAppRoom = true;
    m_options.align16 = false;
  }
  // Called after the scope has closed, because it takes m_optionLock itself. It fills
  // publishQuality and videoRatio and passes the 15 frames per second to the base library.
  applyCapability(kDefaultCapability);
  // Replaces a directory stored earlier, for example by setLogParams.
  setTempDir(systemTempDir());
}

// Quality and ratio are recomputed in the same hold of the lock as the capability, so nobody
// holding the lock sees a capability beside the quality of another one. The caller must not hold
// m_optionLock and must have checked that cap is supported.
void ZMTEngineImp::applyCapability(const CameraCapability& cap) {
  {
    CritScope scope(&m_optionLock);
    m_options.defaultCapability = cap;
    m_options.publishQuality = VideoDeviceOptions::getQualityByCapability(cap);
    m_options.videoRatio = VideoDeviceOptions::getRatioByCapability(cap);
  }
  // A zero frame rate means none was given, so the limit in the base library stays as it is.
  if (cap.maxFPS != 0) setSupportedCapabilitiesMaxFps(cap.maxFPS);
}

void ZMTEngineImp::setTempDir(const std::string& dir) {
  {
    CritScope scope(&m_optionLock);
    m_tempDir = dir;
  }
  RTCOption::Instance().setTempDir(dir);
}

// The type behind value is set by the option number and cannot be checked: bool for 0, 5, 8, 9, 10
// and 1000, CameraCapability for 1, int for 2, 3, 4 and 6, std::string for 22. A pointer to
// another type is undefined behaviour. Null is refused before anything is read.
int ZMTEngineImp::setOption(EngineOption option, const void* value) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  const int n = static_cast<int>(option);
  switch (n) {
    case 0: case 5: case 8: case 9: case 10: case 1000: {
      const bool v = *static_cast<const bool*>(value);
      {
        CritScope scope(&m_optionLock);
        switch (n) {
          case 0: m_options.cameraFrontBack = v; break;
          case 5: m_options.publishMultiStream = v; break;
          case 8: m_options.dataChannelTcp = v; break;
          case 9: m_options.signalSessionFlag = v; break;
          case 10: m_options.align16 = v; break;
          default: m_options.livecastAppRoom = v; break;
        }
      }
      // Of these flags, alignment is the one the base library must be told about; the call waits
      // until the lock is released.
      if (n == 10) setResolution16BAlign(v);
      ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "type=" << n << ", value=" << v << " this=" << this;
      return 0;
    }
    case 1: {
      const CameraCapability& asked = *static_cast<const CameraCapability*>(value);
      CameraCapability cap;
      {
        CritScope scope(&m_optionLock);
        cap = m_options.defaultCapability;
      }
      // Width and height count only as a pair. With 640 x 480 at 15 stored, asking for 1280 x 720
      // at 0 gives 1280 x 720 at 15, while 1280 x 0 at 30 gives 640 x 480 at 30.
      if (asked.width != 0 && asked.height != 0) {
        cap.width = asked.width;
        cap.height = asked.height;
      }
      if (asked.maxFPS != 0) cap.maxFPS = asked.maxFPS;
      // The merged capability is checked, not the one asked for, and before anything is stored, so
      // a refusal leaves the store unchanged. The log line shows what was asked.
      if (!VideoDeviceOptions::isSupportedCapability(cap)) {
        ZMT_LOG_MEMBER(LS_ERROR, kLogScope) << ",NotSupportResolution cap=" << CapabilityToString(asked)
                                            << " this=" << this;
        return kUnsupportedResolution;
      }
      applyCapability(cap);
      ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "type=" << n << ", value=" << CapabilityToString(cap) << " this=" << this;
      return 0;
    }
    case 2: case 3: case 4: {
      const int v = *static_cast<const int*>(value);
      {
        CritScope scope(&m_optionLock);
        if (n == 2) m_options.publishQuality = v;
        if (n == 3) m_options.videoRatio = v;
        if (n == 4) m_options.subscribeQuality = v;
        // Publish quality and ratio together determine the capability, so setting either one
        // recomputes it from both. This replaces the whole capability, including a size or frame
        // rate set through option 1. Option 4 concerns subscribing and leaves it alone.
        if (n != 4) {
          m_options.defaultCapability = VideoDeviceOptions::getDefaultCapability(
              static_cast<VideoQuality>(m_options.publishQuality), static_cast<VideoRatio>(m_options.videoRatio));
        }
      }
      ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "type=" << n << ", value=" << v << " this=" << this;
      return 0;
    }
    case 6: {
      const int v = *static_cast<const int*>(value);
      bool changed = false;
      {
        CritScope scope(&m_optionLock);
        if (m_options.codecPriority != v) {
          m_options.codecPriority = v;
          changed = true;
        }
      }
      // The base library is called only when the stored number changed, and outside the lock;
      // changed carries that decision out of the scope.
      if (changed) setVideoPriorityCodec(codecName(v));
      ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "type=" << n << ", value=" << v << " this=" << this;
      return 0;
    }
    case 22: {
      const std::string& v = *static_cast<const std::string*>(value);
      {
        CritScope scope(&m_optionLock);
        m_options.mcuParams = v;
      }
      ZMT_LOG_MEMBER(LS_INFO, kLogScope) << "type=" << n << ", value=" << v << " this=" << this;
      return 0;
    }
    case 11: case 12:
      return setEngineOption(n, value);
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 2000: case 2001:
      return RTCOption::Instance().setOption(n, value);
    // Option 7 ends here too: it can be read through getOption but not set.
    default:
      ZMT_LOG_MEMBER(LS_WARNING, kLogScope) << "type=" << n << " is not offered" << " this=" << this;
      return kNotImplemented;
  }
}

int ZMTEngineImp::setOption(EngineOption option, const std::string& value) {
  const int n = static_cast<int>(option);
  if (isTextBoolOption(n)) {
    // Only the exact text "true" switches an option on. "TRUE", "1" and an empty string all mean
    // false and are not reported as errors.
    const bool v = value == "true";
    return setOption(option, static_cast<const void*>(&v));
  }
  switch (n) {
    case 1: {
      const CameraCapability cap = capabilityFromText(value);
      return setOption(option, static_cast<const void*>(&cap));
    }
    case 2: case 4: {
      const int v = qualityFromText(value);
      return setOption(option, static_cast<const void*>(&v));
    }
    case 3: {
      const int v = ratioFromText(value);
      return setOption(option, static_cast<const void*>(&v));
    }
    case 6: {
      const int v = codecFromText(value);
      return setOption(option, static_cast<const void*>(&v));
    }
    case 15: {
      // atof and atoi do not report bad input: text that starts with no number is passed on as 0,
      // and "10abc" as 10.
      const float v = static_cast<float>(std::atof(value.c_str()));
      return setOption(option, static_cast<const void*>(&v));
    }
    case 16: case 2001: {
      const int v = std::atoi(value.c_str());
      return setOption(option, static_cast<const void*>(&v));
    }
    case 22: case 2000: {
      const std::string v = value;
      return setOption(option, static_cast<const void*>(&v));
    }
    // Options 13 and 14 arrive here although the pointer overload takes them, so they can be set
    // only through a pointer.
    default:
      ZMT_LOG_MEMBER(LS_WARNING, kLogScope) << "type=" << n << " has no text form" << " this=" << this;
      return kNotImplemented;
  }
}

// The caller supplies an object of the option's type, as for setOption, already constructed, since
// the value is assigned to it. For an option refused here with kNotImplemented the object is left
// untouched.
int ZMTEngineImp::getOption(EngineOption option, void* value) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  const int n = static_cast<int>(option);
  switch (n) {
    case 0: case 5: case 8: case 9: case 10: case 1000: {
      CritScope scope(&m_optionLock);
      bool v = false;
      switch (n) {
        case 0: v = m_options.cameraFrontBack; break;
        case 5: v = m_options.publishMultiStream; break;
        case 8: v = m_options.dataChannelTcp; break;
        case 9: v = m_options.signalSessionFlag; break;
        case 10: v = m_options.align16; break;
        default: v = m_options.livecastAppRoom; break;
      }
      *static_cast<bool*>(value) = v;
      return 0;
    }
    case 1: {
      CritScope scope(&m_optionLock);
      *static_cast<CameraCapability*>(value) = m_options.defaultCapability;
      return 0;
    }
    case 2: case 3: case 4: case 6: {
      CritScope scope(&m_optionLock);
      int v = 0;
      switch (n) {
        case 2: v = m_options.publishQuality; break;
        case 3: v = m_options.videoRatio; break;
        case 4: v = m_options.subscribeQuality; break;
        default: v = m_options.codecPriority; break;
      }
      *static_cast<int*>(value) = v;
      return 0;
    }
    case 22: {
      CritScope scope(&m_optionLock);
      *static_cast<std::string*>(value) = m_options.mcuParams;
      return 0;
    }
    case 7: {
      // The server information is written under both locks, so holding m_lock alone is enough for
      // this read.
      CritScope scope(m_lock);
      *static_cast<std::string*>(value) = m_mcuConfig.restUri;
      return 0;
    }
    case 11: case 12:
      return getEngineOption(n, value);
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21:
      return RTCOption::Instance().getOption(n, value);
    // Options 2000 and 2001 can be set but not read, so they end here.
    default:
      return kNotImplemented;
  }
}

// The pointer overload's result is not looked at: each local is preset, and the preset is what
// gets formatted if the read writes nothing.
std::string ZMTEngineImp::getOption(EngineOption option) {
  const int n = static_cast<int>(option);
  if (isTextBoolOption(n)) {
    bool v = false;
    getOption(option, static_cast<void*>(&v));
    return v ? "true" : "false";
  }
  switch (n) {
    case 1: {
      CameraCapability cap;
      getOption(option, static_cast<void*>(&cap));
      return capabilityText(cap);
    }
    case 2: case 4: {
      int v = 0;
      getOption(option, static_cast<void*>(&v));
      return qualityText(v);
    }
    case 3: {
      int v = -1;
      getOption(option, static_cast<void*>(&v));
      return ratioText(v);
    }
    case 6: {
      int v = 0;
      getOption(option, static_cast<void*>(&v));
      return codecText(v);
    }
    case 7: case 22: {
      std::string v;
      getOption(option, static_cast<void*>(&v));
      return v;
    }
    case 15: {
      float v = 1.0f;
      getOption(option, static_cast<void*>(&v));
      char buf[64];
      // The text has six decimals, so 0.5 reads "0.500000". Even the largest float needs fewer
      // than 50 characters in this form, so the buffer is large enough.
      std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(v));
      return buf;
    }
    case 16: {
      int v = 0;
      getOption(option, static_cast<void*>(&v));
      return std::to_string(v);
    }
    default:
      return std::string();
  }
}

int ZMTEngineImp::setUserInfo(const User& user) {
  // A user without an id is refused before the lock is taken, so the user stored earlier stays.
  if (user.userId.empty()) {
    ZMT_LOG_MEMBER(LS_WARNING, kLogScope) << "invalid user info." << " this=" << this;
    return kIllegalArgument;
  }
  CritScope scope(&m_optionLock);
  m_selfUser = user;
  return 0;
}

User ZMTEngineImp::getUserInfo() {
  CritScope scope(&m_optionLock);
  return m_selfUser;
}

std::string ZMTEngineImp::getTempDir() {
  CritScope scope(&m_optionLock);
  return m_tempDir;
}

McuConfig ZMTEngineImp::getServerConfig() const {
  CritScope scope(&m_optionLock);
  return m_mcuConfig;
}

}  // namespace rtcimp

namespace qorin {
namespace zmt {

std::string IZMTEngine::getVersion() {
  char buf[64];
  // snprintf cuts the text to 63 characters if the parts are longer. The temporary strings behind
  // c_str() live until the call has returned.
  std::snprintf(buf, sizeof(buf), "%s.%d os:%s build:%s", rtcimp::GetVersionBase().c_str(),
                rtcimp::PlatformNumber(), rtcimp::PlatformName(), rtcimp::BuildText().c_str());
  return buf;
}

int IZMTEngine::setLogParams(const std::string& params, const std::string& fileName) {
  const std::string version = getVersion();
  const std::string stamp = rtcbase::LocalTimeStamp(true);
  // Each call makes a new session id, so setting the log parameters again starts a new log
  // session.
  const std::string sessionId = rtcbase::GenerateGUID();
  rtcbase::RtLogMessage::setSdkInfo(sessionId, version, stamp, rtcimp::kProductText);
  const bool accepted = rtcbase::RtLogMessage::setLogFile(params, fileName);
  // Written at error level although it reports no failure, and before the result is checked, so a
  // refused call logs its parameters as well.
  ZMT_LOG(rtcbase::LS_ERROR) << rtcimp::kProductText << ": ver=" << version << ",tsbeg=" << stamp
                             << ". LogParams: params=" << params << ",filename=" << fileName;
  // A refused log file leaves the temp directory unchanged.
  if (!accepted) return rtcbase::kFailed;
  const size_t slash = fileName.rfind('/');
  // "/var/log/zmt.log" gives "/var/log/", and "/zmt.log" gives "/". A bare file name has no
  // directory part, so the temp directory stays.
  if (slash != std::string::npos) {
    // Instance() builds an engine when there is none, so this call can create one. The cast relies
    // on that engine being a ZMTEngineImp.
    auto* engine = static_cast<rtcimp::ZMTEngineImp*>(IZMTEngine::Instance());
    engine->setTempDir(fileName.substr(0, slash) + "/");
  }
  return 0;
}

int IZMTEngine::uploadLogFile(const std::string& path) {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "qorin::zmt::IZMTEngine::uploadLogFile") << "path=" << path;
  return rtcbase::kNotImplemented;
}

}  // namespace zmt
}  // namespace qorin
