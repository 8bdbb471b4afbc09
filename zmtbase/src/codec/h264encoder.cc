#include "h264encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "zmtbase/rtlog.h"

namespace rtcbase {

namespace {

void x264Log(void*, int level, const char* fmt, va_list args) {
  char line[512];
  vsnprintf(line, sizeof(line), fmt, args);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ZMT_LOG(level <= X264_LOG_ERROR ? LS_ERROR : LS_WARNING) << "x264: " << text;
}

const char* profileName(int profile) {
  switch (profile) {
    case kH264ProfileMain:
      return "main";
    case kH264ProfileHigh:
      return "high";
    default:
      return "baseline";
  }
}

// The first byte after a 3- or 4-byte start code at the front of p, or 0 when none.
size_t startCodeLength(const uint8_t* p, size_t n) {
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  if (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  return 0;
}

// Average bitrate, capped at the same rate with a one-second buffer.
void setBitrate(x264_param_t* p, unsigned kbps) {
  p->rc.i_bitrate = static_cast<int>(kbps);
  p->rc.i_vbv_max_bitrate = static_cast<int>(kbps);
  p->rc.i_vbv_buffer_size = static_cast<int>(kbps);
}

}  // namespace

H264EncoderX264::~H264EncoderX264() { Release(); }

int H264EncoderX264::InitEncode(const VideoCodec* s, int /*numberOfCores*/, size_t /*maxPayloadSize*/) {
  if (!s || s->codecType != kVideoCodecH264 || s->width <= 0 || s->height <= 0 ||
      (s->width & 1) || (s->height & 1)) {
    return kVideoEncoderBadParameter;
  }
  std::lock_guard<std::mutex> g(mutex_);
  closeLocked();

  x264_param_t p;
  if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return kVideoEncoderError;
  // One thread: no frame delay, so each picture leaves within its own Encode call
  // (key-frame requests act at once), and one slice per picture.
  p.i_threads = 1;
  p.i_lookahead_threads = 1;
  p.b_sliced_threads = 0;
  p.i_slice_count = 1;
  p.i_slice_max_size = 0;
  p.i_slice_max_mbs = 0;
  p.i_csp = X264_CSP_I420;
  p.i_width = s->width;
  p.i_height = s->height;
  unsigned fps = s->maxFramerate > 0 ? s->maxFramerate : 25;
  p.i_fps_num = fps;
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = fps;
  p.b_vfr_input = 0;
  // The interval between key frames is kept here, not by x264. x264's
  // lookahead types the picture on which its own interval falls due as an I
  // picture before it looks at the type asked for: a key-frame request
  // landing there is logged as "forced frame type (1) ... was changed to
  // frame type (2)", although x264's GOP limit then makes it an IDR picture
  // after all. With x264's interval off, every IDR picture is one asked for
  // here or a scene cut.
  p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  key_interval_ = s->H264.keyFrameInterval > 0 ? s->H264.keyFrameInterval : 0;
  // Scene cuts closer than this to the last key frame stay I pictures, as
  // x264 would choose from the same interval.
  if (key_interval_ > 0) p.i_keyint_min = std::max(1, std::min(key_interval_ / 10, static_cast<int>(fps)));
  p.i_bframe = 0;
  p.b_repeat_headers = 1;  // SPS and PPS before every IDR picture
  p.b_annexb = 1;
  p.b_aud = 0;
  p.i_nal_hrd = X264_NAL_HRD_NONE;

  unsigned kbps = s->startBitrate > 0 ? s->startBitrate : s->targetBitrate;
  if (kbps == 0) kbps = 500;
  if (s->maxBitrate > 0) kbps = std::min(kbps, s->maxBitrate);
  kbps = std::max(kbps, s->minBitrate);
  p.rc.i_rc_method = X264_RC_ABR;
  setBitrate(&p, kbps);
  if (s->qpMax > 0) p.rc.i_qp_max = std::min<int>(s->qpMax, 51);

  p.i_log_level = X264_LOG_WARNING;
  p.pf_log = &x264Log;
  p.p_log_private = nullptr;
  if (x264_param_apply_profile(&p, profileName(s->H264.profile)) < 0) return kVideoEncoderBadParameter;

  enc_ = x264_encoder_open(&p);
  if (!enc_) return kVideoEncoderError;
  param_ = p;
  next_pts_ = 0;
  since_key_ = 0;
  in_flight_.clear();
  pending_kbps_.store(0);
  current_kbps_.store(kbps);
  return kVideoEncoderOk;
}

int H264EncoderX264::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> g(mutex_);
  callback_ = callback;
  return kVideoEncoderOk;
}

int H264EncoderX264::SetRates(uint32_t bitrateKbps, uint32_t /*framerate*/) {
  if (bitrateKbps == 0) return kVideoEncoderBadParameter;
  // Applied by the encoding thread before its next picture, so the output callback
  // may call this without waiting for the encoder.
  pending_kbps_.store(bitrateKbps);
  return kVideoEncoderOk;
}

void H264EncoderX264::applyPendingRateLocked() {
  uint32_t kbps = pending_kbps_.exchange(0);
  if (kbps == 0 || kbps == current_kbps_.load()) return;
  x264_param_t p = param_;
  setBitrate(&p, kbps);
  if (x264_encoder_reconfig(enc_, &p) < 0) {
    ZMT_LOG(LS_WARNING) << "x264: bitrate change to " << kbps << " kbps refused";
    return;
  }
  param_ = p;
  current_kbps_.store(kbps);
}

int H264EncoderX264::Encode(const qorin::zmt::IVideoFrame& frame, bool keyFrame) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!enc_) return kVideoEncoderUninitialized;
  if (static_cast<int>(frame.GetWidth()) != param_.i_width || static_cast<int>(frame.GetHeight()) != param_.i_height)
    return kVideoEncoderBadParameter;
  applyPendingRateLocked();

  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  in.img.plane[0] = const_cast<uint8_t*>(frame.GetYPlane());
  in.img.plane[1] = const_cast<uint8_t*>(frame.GetUPlane());
  in.img.plane[2] = const_cast<uint8_t*>(frame.GetVPlane());
  in.img.i_stride[0] = static_cast<int>(frame.GetYPitch());
  in.img.i_stride[1] = static_cast<int>(frame.GetUPitch());
  in.img.i_stride[2] = static_cast<int>(frame.GetVPitch());
  in.i_pts = next_pts_++;
  in_flight_.emplace_back(in.i_pts, frame.GetTimeStamp());
  // An IDR picture (with SPS and PPS in front) when asked, and when the
  // interval since the last one has passed.
  const bool due = key_interval_ > 0 && since_key_ >= key_interval_;
  in.i_type = keyFrame || due ? X264_TYPE_IDR : X264_TYPE_AUTO;

  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  int bytes = x264_encoder_encode(enc_, &nals, &count, &in, &out);
  if (bytes < 0) return kVideoEncoderError;
  if (bytes == 0 || count <= 0) return kVideoEncoderOk;
  // Closed GOPs: every key frame out of x264 is an IDR picture, a scene cut's too.
  since_key_ = out.b_keyframe ? 1 : since_key_ + 1;
  return deliverLocked(nals, count, out);
}

int H264EncoderX264::deliverLocked(x264_nal_t* nals, int count, const x264_picture_t& out) {
  int64_t captureNs = 0;
  while (!in_flight_.empty() && in_flight_.front().first <= out.i_pts) {
    captureNs = in_flight_.front().second;
    in_flight_.pop_front();
  }
  out_.clear();
  frag_.fragmentationOffset.clear();
  frag_.fragmentationLength.clear();
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = nals[i].p_payload;
    size_t n = static_cast<size_t>(nals[i].i_payload);
    size_t sc = startCodeLength(p, n);
    p += sc;
    n -= sc;
    if (n == 0) continue;
    out_.insert(out_.end(), kStart, kStart + 4);
    frag_.fragmentationOffset.push_back(out_.size());
    frag_.fragmentationLength.push_back(n);
    out_.insert(out_.end(), p, p + n);
  }
  if (!callback_ || out_.empty()) return kVideoEncoderOk;
  EncodedImage image;
  image.buffer = out_.data();
  image.length = out_.size();
  image.width = param_.i_width;
  image.height = param_.i_height;
  image.timestampNs = captureNs;
  image.frameType = out.b_keyframe ? kKeyFrame : kDeltaFrame;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  callback_->Encoded(image, &info, &frag_);
  return kVideoEncoderOk;
}

void H264EncoderX264::closeLocked() {
  if (enc_) {
    x264_encoder_close(enc_);
    enc_ = nullptr;
  }
  current_kbps_.store(0);
}

int H264EncoderX264::Release() {
  std::lock_guard<std::mutex> g(mutex_);
  closeLocked();
  return kVideoEncoderOk;
}

VideoEncoder* Base_CreateVideoEncoder(int codecType, bool /*hwPriority*/) {
  if (codecType != kVideoCodecH264) return nullptr;
  return new H264EncoderX264();
}

}  // namespace rtcbase
