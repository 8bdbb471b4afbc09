/*
 * Runs the encoders of a broadcast, H.264 for pictures and AAC for sound, and steers the video
 * bitrate between a floor and a ceiling. Init must succeed before anything can be encoded: it
 * derives the rates from the picture size, opens the video encoder with them, then makes the audio
 * encoder and its output buffer. Pictures go in through encodeVideoFrame and come back through the
 * Encoded callback, which separates parameter sets from picture data for the listener; EncodePcm
 * hands its AAC frame to the listener directly. A bitrate report does not touch the encoder: the
 * new rate is kept in an atomic and taken with the next picture. m_lock guards the encoders and is
 * re-entered by the same thread, as Release runs inside calls that already hold it.
 */
#include "livecast/mediaencimp.h"

#include <cstring>

#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"
#include "zmtbase/yuvutil.h"
#include "zmtcommon/failcheck.h"

namespace rtcimp {

namespace {

// Measured from the last parameter sets that came out, not from the last picture marked as a key
// frame.
constexpr uint64_t kKeyFrameGapMs = 3000;
// H.264 NAL unit types, compared with the low five bits of a unit's first byte.
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

}  // namespace

// ---------------------------------------------------------------- BitrateCalc

unsigned BitrateCalc::calcStdBitrate(int width, int height) const {
  // The limits are inclusive: 640x480 is 307200 pixels and still gets 500, while one pixel more
  // gets 750.
  unsigned pixels = static_cast<unsigned>(width) * static_cast<unsigned>(height);
  unsigned base;
  if (pixels <= 76800)
    base = 300;
  else if (pixels <= 307200)
    base = 500;
  else if (pixels <= 480000)
    base = 750;
  else if (pixels <= 921600)
    base = 1000;
  else
    base = 1500;
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // Scaled by the level and cut to a whole number: 1280x720 at level 1.5 gives 1000 * 1.5 = 1500.
  return static_cast<unsigned>(base * m_level);
}

void BitrateCalc::initVideoInfo(int width, int height, int framerate) {
  // calcStdBitrate locks m_mutex again below, which is why the mutex is recursive.
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  std_framerate = static_cast<unsigned>(framerate);
  std_bitrate = calcStdBitrate(width, height);
  // Starts again at the standard value, so earlier rises and falls are forgotten. For 640x480 at
  // level 1.5 the standard is 750, the floor 450 and the ceiling 1125.
  m_bitrate = std_bitrate;
  m_minBitrate = static_cast<unsigned>(static_cast<float>(std_bitrate) * 0.6f);
  m_maxBitrate = static_cast<unsigned>(static_cast<float>(std_bitrate) * 1.5f);
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::BitrateCalc::initVideoInfo")
      << "std_bitrate=" << std_bitrate << ",std_framerate=" << std_framerate << " this=" << this;
}

int BitrateCalc::setBitrateLevel(float level) {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::BitrateCalc::setBitrateLevel")
      << "level=" << level << "  [0.49, 2.01]" << " this=" << this;
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(level >= 0.49f && level <= 2.01f)) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::BitrateCalc::setBitrateLevel")
        << "invalid level=" << level << " out of range [0.49, 2.01]" << " this=" << this;
    return kIllegalArgument;
  }
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // The rates in use stay as they are; the level counts from the next initVideoInfo on.
  m_level = level;
  return 0;
}

void BitrateCalc::changeBitrate(bool rise, bool down) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (rise) {
    // Steps by a tenth, cut to a whole number and held at the limits: from 750 with a ceiling of
    // 1125 the rises give 825, 907, 997, 1096 and then 1125.
    m_bitrate = static_cast<unsigned>(m_bitrate * 1.1);
    if (m_bitrate > m_maxBitrate) m_bitrate = m_maxBitrate;
  } else if (down) {
    m_bitrate = static_cast<unsigned>(m_bitrate * 0.9);
    if (m_bitrate < m_minBitrate) m_bitrate = m_minBitrate;
  }
}

void BitrateCalc::onBiterateChanged(float change) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // The sign of change alone counts, not its size. Zero leaves the rate alone, but the current one
  // is still handed on below.
  changeBitrate(change > 0, change < 0);
  // Called with m_mutex held, so applyBitrate must not take the encoder's m_lock: resetVideoCodec
  // takes the two in the opposite order, and the threads could block each other.
  if (m_owner) m_owner->applyBitrate(m_bitrate, std_framerate);
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::BitrateCalc::onBiterateChanged")
      << (change > 0 ? "rise" : "down") << " bitrate:" << m_bitrate << " this=" << this;
}

unsigned BitrateCalc::bitrate() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_bitrate;
}
unsigned BitrateCalc::stdBitrate() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return std_bitrate;
}
unsigned BitrateCalc::minBitrate() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_minBitrate;
}
unsigned BitrateCalc::maxBitrate() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_maxBitrate;
}
unsigned BitrateCalc::stdFramerate() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return std_framerate;
}
float BitrateCalc::level() const {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_level;
}

// ---------------------------------------------------------------- MediaEncImp

MediaEncImp::MediaEncImp(IMediaEncListener* listener, VideoEncoderFactory factory)
    : m_listener(listener), m_factory(std::move(factory)), m_bitrateCalc(this) {
  m_codec.codecType = rtcbase::kVideoCodecH264;
  std::strncpy(m_codec.plName, "H264", sizeof(m_codec.plName) - 1);
  m_codec.plType = 120;
  m_codec.width = 320;
  m_codec.height = 240;
  m_codec.startBitrate = 800;
  m_codec.maxBitrate = 3200;
  m_codec.minBitrate = 30;
  m_codec.targetBitrate = 800;
  // Filled in by resetVideoCodec from the bitrate control, as are the start and target rates and
  // the layer's size.
  m_codec.maxFramerate = 0;
  m_codec.H264.profile = rtcbase::kH264ProfileMain;
  m_codec.H264.frameDroppingOn = true;
  m_codec.H264.keyFrameInterval = 3000;
  m_codec.qpMax = 56;
  m_codec.numberOfSimulcastStreams = 1;
  m_codec.simulcastStream[0].numberOfTemporalLayers = 0;
  m_codec.simulcastStream[0].maxBitrate = m_codec.maxBitrate;
  m_codec.simulcastStream[0].targetBitrate = m_codec.targetBitrate;
  m_codec.simulcastStream[0].minBitrate = m_codec.minBitrate;
  m_codec.simulcastStream[0].qpMax = m_codec.qpMax;
  m_audioCodec.rate = 96000 / m_audioCodec.channels;
  // Set before any Init, so the first standard bitrate is already scaled by it.
  m_bitrateCalc.setBitrateLevel(1.5f);
}

MediaEncImp::~MediaEncImp() {
  Release();
  m_insample = 0;
  m_aac_encoded_max = 0;
}

int MediaEncImp::Init(const MediaEncParams& params, bool hwPriority) {
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::MediaEncImp::Init")
      << "begin... fps=" << params.video.maxFPS << ",hw_priority = " << hwPriority << " this=" << this;
  {
    CritScope cs(&m_lock);
    m_codec.width = params.video.width;
    m_codec.height = params.video.height;
    // The AAC encoder follows the broadcast's sound.
    if (params.audio.sampleRate > 0) m_audioCodec.frequency = params.audio.sampleRate;
    if (params.audio.channel > 0) m_audioCodec.channels = params.audio.channel;
    // A fiftieth of a second of samples: 44100 gives 882. The channels are set before this because
    // the default rate below divides by them: two channels give 48000.
    m_audioCodec.packetSize = m_audioCodec.frequency / 50;
    m_audioCodec.rate = params.audio.bitrate > 0 ? params.audio.bitrate : 96000 / m_audioCodec.channels;
  }
  // Must come before resetVideoCodec, which opens the encoder with the rates worked out here.
  m_bitrateCalc.initVideoInfo(params.video.width, params.video.height, params.video.maxFPS);

  int rv = resetVideoCodec(hwPriority);
  if (rv != 0) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::MediaEncImp::Init")
        << "Failed to resetVideoCodec video encoder. ret=" << rv << " this=" << this;
    Release();
    return kFailed;
  }

  CritScope cs(&m_lock);
  // A second Init replaces the first one's audio encoder and buffer.
  if (_audio) rtcbase::AACCodecFactory::DestroyeEncoder(_audio);
  delete[] m_aacBuffer;
  m_aacBuffer = nullptr;
  _audio = rtcbase::AACCodecFactory::CreateEncoder(m_audioCodec);
  if (!_audio) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::MediaEncImp::Init")
        << "Failed to AACCodecFactory::CreateEncoder." << " this=" << this;
  } else {
    m_insample = _audio->GetInputSamples();
    m_aac_encoded_max = _audio->GetMaxEncodedBytes();
  }
  if (m_insample != 0 && m_aac_encoded_max != 0) {
    m_aacBuffer = new uint8_t[m_aac_encoded_max];
    ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::MediaEncImp::Init")
        << "end. _video=" << _video.load() << ",_audio=" << _audio << " this=" << this;
    return 0;
  }
  ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::MediaEncImp::Init")
      << "Invalid m_insample;" << m_insample << ",m_aac_encoded_max=" << m_aac_encoded_max
      << " this=" << this;
  // Frees the video encoder as well, so an Init that fails here leaves neither encoder behind.
  Release();
  return kFailed;
}

int MediaEncImp::setVideoSize(int width, int height) {
  // Keeps the frame rate but derives the bitrate anew from the new size, dropping adjustments made
  // so far. It comes before the reset, which reads the result.
  m_bitrateCalc.initVideoInfo(width, height, static_cast<int>(m_bitrateCalc.stdFramerate()));
  {
    CritScope cs(&m_lock);
    m_codec.width = width;
    m_codec.height = height;
  }
  resetVideoCodec(m_hwPriority);
  return 0;
}

int MediaEncImp::resetVideoCodec(bool hwPriority) {
  CritScope cs(&m_lock);
  bool created = false;
  // An encoder that already exists is kept and opened again with the new settings; hwPriority
  // decides the kind only when one is made.
  if (!_video.load()) {
    _video.store(m_factory ? m_factory(hwPriority)
                           : rtcbase::Base_CreateVideoEncoder(rtcbase::kVideoCodecH264, hwPriority));
    created = true;
  }
  rtcbase::VideoEncoder* video = _video.load();
  if (!video) {
    ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::MediaEncImp::resetVideoCodec")
        << "has no H264 encode, cann't start publish." << " this=" << this;
    return kFailed;
  }
  m_hwPriority = hwPriority;
  // Opened at the control's current rate: an older kept one no longer counts.
  m_pendingRate.store(0);
  unsigned bitrate = m_bitrateCalc.bitrate();
  m_codec.maxFramerate = m_bitrateCalc.stdFramerate();
  // Starts at two thirds of the target: 1500 gives 1000. Multiplying first keeps the integer
  // division from losing more than the last fraction.
  m_codec.startBitrate = bitrate * 2 / 3;
  m_codec.targetBitrate = bitrate;
  m_codec.simulcastStream[0].width = m_codec.width;
  m_codec.simulcastStream[0].height = m_codec.height;

  int rv = video->InitEncode(&m_codec, 2, 1440);
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::MediaEncImp::resetVideoCodec")
      << "InitEncode inst:" << m_codec.codecType << "," << m_codec.plType << "," << m_codec.width
      << " x " << m_codec.height << "," << m_codec.maxFramerate << ",bps:" << m_codec.minBitrate << "-"
      << m_codec.maxBitrate << "-" << m_codec.startBitrate << "-" << m_codec.targetBitrate << ","
      << m_codec.qpMax;
  if (rv < 0) {
    ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::MediaEncImp::resetVideoCodec")
        << "Failed to initialize video encoder." << " this=" << this;
    Release();
    return kFailed;
  }
  // A kept encoder had its callback registered when it was made.
  if (created) {
    rv = video->RegisterEncodeCompleteCallback(this);
    if (rv < 0) {
      ZMT_LOG_FOR(rtcbase::LS_ERROR, "rtcimp::MediaEncImp::resetVideoCodec")
          << "Failed to register encoded-frame callback." << " this=" << this;
      Release();
      return kFailed;
    }
  }
  // The first picture after opening is asked for as a key frame, since a decoder cannot start from
  // one that refers to earlier pictures.
  m_needKeyFrame.store(true);
  return 0;
}

int MediaEncImp::encodeVideoFrame(const qorin::zmt::IVideoFrame* frame) {
  // Held so that a size change that fails cannot free the encoder under this call.
  CritScope cs(&m_lock);
  rtcbase::VideoEncoder* video = _video.load();
  if (!video) return kWrongState;
  applyPendingRateLocked(video);
  // The flag is read but not cleared here; Encoded sets it anew once output arrives, so a picture
  // that yields none leaves the request standing for the next.
  return rtcbase::Util_EncodeYuv(video, frame, m_needKeyFrame.load());
}

int MediaEncImp::EncodePcm(const uint8_t* pcm, int length) {
  int n = 0;
  {
    CritScope cs(&m_lock);
    if (!_audio) return kWrongState;
    // Two bytes a sample for each channel: with 1024 input samples, mono takes 2048 bytes and
    // stereo 4096. Other lengths are refused, not buffered, so the caller cuts its PCM to
    // pcmFrameBytes().
    int expected = m_insample * 2 * m_audioCodec.channels;
    if (length != expected || !pcm) {
      ZMT_LOG_FOR(rtcbase::LS_WARNING, "rtcimp::MediaEncImp::EncodePcm")
          << "invalid input pcm. samples_size=" << expected << ",real=" << length << " this=" << this;
      return -1;
    }
    n = _audio->Encode(0, pcm, m_insample, m_aac_encoded_max, m_aacBuffer);
    // Called under m_lock, so that Release on another thread cannot free the buffer meanwhile. The
    // next block overwrites it, so the listener must use or copy the data within the call. No
    // output is not an error: the result is still 0.
    if (n > 0 && m_listener) m_listener->onEncodedAudio(m_aacBuffer, n);
  }
  return 0;
}

void MediaEncImp::Release() {
  CritScope cs(&m_lock);
  rtcbase::VideoEncoder* video = _video.load();
  // Without a video encoder this returns before the audio part; Init makes the audio encoder only
  // after the video one has opened.
  if (!video) return;
  ZMT_LOG_FOR(rtcbase::LS_INFO, "rtcimp::MediaEncImp::Release") << " this=" << this;
  // Cleared before the delete, because hasVideoEncoder reads the pointer without the lock.
  _video.store(nullptr);
  video->Release();
  delete video;
  m_lastKeyTime = 0;
  if (_audio) {
    rtcbase::AACCodecFactory::DestroyeEncoder(_audio);
    _audio = nullptr;
  }
  delete[] m_aacBuffer;
  m_aacBuffer = nullptr;
  // Makes pcmFrameBytes answer 0 from here on.
  m_insample = 0;
  m_aac_encoded_max = 0;
}

bool MediaEncImp::hasAudioEncoder() const {
  CritScope cs(const_cast<CriticalSection*>(&m_lock));
  return _audio != nullptr;
}

int MediaEncImp::pcmFrameBytes() const {
  CritScope cs(const_cast<CriticalSection*>(&m_lock));
  return m_insample * 2 * m_audioCodec.channels;
}

void MediaEncImp::onBitrateChanged(float change, float, int) { m_bitrateCalc.onBiterateChanged(change); }

void MediaEncImp::applyBitrate(unsigned bitrateKbps, unsigned framerate) {
  // Zero is the mark for "no rate kept", so it cannot be asked for.
  if (bitrateKbps == 0) return;
  // Both numbers share one atomic so that they are always taken as a pair; 825 kbit/s at 25 frames
  // is stored as 825 << 32 | 25. A newer rate replaces one not yet taken.
  m_pendingRate.store((static_cast<uint64_t>(bitrateKbps) << 32) | framerate);
}

void MediaEncImp::applyPendingRateLocked(rtcbase::VideoEncoder* video) {
  // Reads and clears in one step: a rate stored by another thread just afterwards stays for the
  // next picture. One the encoder refuses below is not tried again.
  const uint64_t rate = m_pendingRate.exchange(0);
  if (rate == 0) return;
  const auto kbps = static_cast<uint32_t>(rate >> 32);
  const auto fps = static_cast<uint32_t>(rate);
  const int rv = video->SetRates(kbps, fps);
  if (rv != 0) {
    ZMT_LOG_MEMBER(rtcbase::LS_WARNING, "rtcimp::MediaEncImp")
        << "SetRates failed. bitrate=" << kbps << ",framerate=" << fps << ",ret=" << rv << " this=" << this;
  }
}

int MediaEncImp::Encoded(const rtcbase::EncodedImage& image, const rtcbase::CodecSpecificInfo*,
                         const rtcbase::FragmentationHeader* fragmentation) {
  const uint8_t* sps = nullptr;
  const uint8_t* pps = nullptr;
  int spsLen = 0;
  int ppsLen = 0;
  // Units other than parameter sets, in order; all of them make up the frame.
  size_t count = fragmentation ? fragmentation->fragmentationVectorSize() : 0;
  std::vector<size_t> frameUnits;
  for (size_t i = 0; i < count; ++i) {
    size_t off = fragmentation->fragmentationOffset[i];
    size_t len = fragmentation->fragmentationLength[i];
    // Skips empty units and those outside the image. The offset must be at least 4 because the
    // single-unit case below steps back over the start code.
    if (len == 0 || off < 4 || !image.buffer || off + len > image.length) continue;
    // The low five bits hold the type: 0x67 gives 7, 0x68 gives 8, and 0x65 gives 5, which counts
    // as picture data.
    int type = image.buffer[off] & 0x1F;
    if (type == kNalSps) {
      sps = image.buffer + off;
      spsLen = static_cast<int>(len);
    } else if (type == kNalPps) {
      pps = image.buffer + off;
      ppsLen = static_cast<int>(len);
    } else {
      frameUnits.push_back(i);
    }
  }
  if (sps || pps) {
    m_lastKeyTime = static_cast<uint64_t>(CRtTimeValue::Time());
    // Sent ahead of the picture, which needs them for decoding. If only one kind came, the other
    // is null with length 0; both point into the encoder's image, not into a copy.
    if (m_listener) m_listener->onEncodedSpsPps(sps, spsLen, pps, ppsLen);
  }

  const uint8_t* frame = nullptr;
  int frameLen = 0;
  if (frameUnits.size() == 1) {
    size_t i = frameUnits[0];
    // No copy: the 4 bytes before the unit in the encoder's own buffer serve as its start code.
    frame = image.buffer + fragmentation->fragmentationOffset[i] - 4;
    frameLen = static_cast<int>(fragmentation->fragmentationLength[i] + 4);
  } else if (frameUnits.size() > 1) {
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    m_frameBuf.clear();
    // Several units are joined, each behind a start code of its own, so that the picture is one
    // block without the parameter sets: units of 100 and 50 bytes make 158.
    for (size_t i : frameUnits) {
      const uint8_t* unit = image.buffer + fragmentation->fragmentationOffset[i];
      m_frameBuf.insert(m_frameBuf.end(), kStart, kStart + 4);
      m_frameBuf.insert(m_frameBuf.end(), unit, unit + fragmentation->fragmentationLength[i]);
    }
    frame = m_frameBuf.data();
    frameLen = static_cast<int>(m_frameBuf.size());
  }

  uint64_t now = static_cast<uint64_t>(CRtTimeValue::Time());
  // With parameter sets last seen at 10000, output at 13000 asks for nothing, while output at
  // 13001 makes the next picture a key frame.
  m_needKeyFrame.store(now - m_lastKeyTime > kKeyFrameGapMs);
  // Called even when the image held nothing but parameter sets; the listener then gets null and
  // length 0.
  if (m_listener) m_listener->onEncodedVideo(frame, frameLen, image.frameType == rtcbase::kKeyFrame);
  return 0;
}

}  // namespace rtcimp
