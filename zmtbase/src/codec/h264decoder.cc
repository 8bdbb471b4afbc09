/*
 * Decodes H.264 access units into I420 pictures through libavcodec, one unit per decode call. The
 * constructor prepares the codec context; if that fails, the reason is kept in failure_ and decode
 * reports errors from then on. Damage of any kind goes through fail, which flushes the codec and
 * sets waiting_, and units are then skipped until one carries an IDR slice. reset leads to the
 * same waiting state without counting an error.
 */
#include "h264decoder.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "avlibraries.h"
#include "zmtbase/rtlog.h"

namespace rtcbase {

H264Decoder::H264Decoder() {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    // Only lowers the verbosity, so a quieter level already set in the process stays.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  });
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    failure_ = AvCodecStateNow() == AvCodecState::kMissing ? AvCodecFailure() : "libavcodec has no H.264 decoder";
    ZMT_LOG(LS_ERROR) << "h264 decoder: " << failure_;
    return;
  }
  ctx_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!ctx_ || !frame_ || !packet_) {
    failure_ = "out of memory";
    // Freeing also nulls ctx_, which is how decode recognizes an unusable decoder.
    avcodec_free_context(&ctx_);
    return;
  }
  // One thread: each access unit gives its picture at once.
  ctx_->thread_count = 1;
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Damage is reported instead of concealed.
  ctx_->err_recognition |= AV_EF_EXPLODE;
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    failure_ = "libavcodec's H.264 decoder does not open";
    ZMT_LOG(LS_ERROR) << "h264 decoder: " << failure_;
    avcodec_free_context(&ctx_);
  }
}

H264Decoder::~H264Decoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
}

// Looks for a 00 00 01 start code followed by a NAL unit of type 5, the low five bits of its
// header byte. In 00 00 00 01 65 the match is at i = 1, and 0x65 & 0x1F is 5. Length-prefixed
// units are not recognized.
bool H264Decoder::ContainsIdr(const uint8_t* data, size_t size) {
  if (!data) return false;
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + 3] & 0x1F) == 5) return true;
      i += 2;
    }
  }
  return false;
}

void H264Decoder::reset() {
  if (ctx_) avcodec_flush_buffers(ctx_);
  waiting_ = true;
}

H264Decoder::Result H264Decoder::fail(const char* what) {
  ++errors_;
  if (ctx_) avcodec_flush_buffers(ctx_);
  // Every failure is counted, but only the one that starts the waiting is logged, so a run of bad
  // units does not flood the log.
  if (!waiting_) {
    ZMT_LOG(LS_WARNING) << "h264 decoder: " << what << ", waiting for a key frame";
  }
  waiting_ = true;
  return kError;
}

H264Decoder::Result H264Decoder::decode(const uint8_t* data, size_t size, int64_t captureNs,
                                        std::shared_ptr<const I420Buffer>* picture) {
  // Cleared first, so the caller never keeps an older picture after an error or a skipped unit.
  if (picture) picture->reset();
  if (!ctx_) return fail("no decoder");
  if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return fail("empty access unit");
  if (waiting_) {
    if (!ContainsIdr(data, size)) return kWaitingForKeyFrame;
    waiting_ = false;
  }
  // libavcodec may read up to its padding past the end.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return fail("out of memory");
  std::memcpy(packet_->data, data, size);
  packet_->pts = captureNs;
  int rv = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  if (rv < 0 && rv != AVERROR(EAGAIN)) return fail("damaged access unit");

  Result result = kNoPicture;
  // Drains the codec until it wants more input; should several pictures come out, the last one
  // stays in picture.
  while (true) {
    rv = avcodec_receive_frame(ctx_, frame_);
    if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) break;
    if (rv < 0) return fail("damaged picture");
    const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT);
    const bool i420 = frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P;
    if (damaged || !i420 || frame_->width <= 0 || frame_->height <= 0) {
      av_frame_unref(frame_);
      return fail(damaged ? "damaged picture" : "picture not 4:2:0");
    }
    if (picture) {
      // The decoder's own picture, by reference: no copy, no fresh buffer.
      AVFrame* ref = av_frame_clone(frame_);
      if (!ref) {
        av_frame_unref(frame_);
        return fail("out of memory");
      }
      // Frees the cloned frame with its last owner, and travels with the plane pointers that point
      // into that frame.
      std::shared_ptr<AVFrame> holder(ref, [](AVFrame* f) { av_frame_free(&f); });
      auto out = std::make_shared<I420Buffer>(ref->width, ref->height, ref->data[0], ref->linesize[0], ref->data[1],
                                              ref->linesize[1], ref->data[2], ref->linesize[2], holder);
      out->SetTimeStamp(ref->best_effort_timestamp != AV_NOPTS_VALUE ? ref->best_effort_timestamp : captureNs);
      *picture = std::move(out);
    }
    av_frame_unref(frame_);
    result = kDecoded;
  }
  return result;
}

}  // namespace rtcbase
