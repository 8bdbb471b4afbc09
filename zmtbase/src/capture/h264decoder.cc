/*
 * Turns H.264 access units into I420 pictures that own their pixels, using a libavcodec context
 * opened by the first Decode and kept for later ones. Each unit is copied into a packet and sent,
 * then finished pictures are drained. A decoding error flushes the context and sets waitKey_, so
 * input is skipped until a key frame.
 */
#include "capture/h264decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "zmtbase/rtlog.h"

namespace rtcbase {

H264Decoder::~H264Decoder() { close(); }

void H264Decoder::close() {
  // The free calls also null the pointers, so close can run twice.
  if (ctx_) avcodec_free_context(&ctx_);
  if (frame_) av_frame_free(&frame_);
  if (packet_) av_packet_free(&packet_);
}

bool H264Decoder::open() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) return false;
  ctx_->thread_count = 1;
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    close();
    return false;
  }
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // A non-null ctx_ alone tells Decode that the decoder is open, so it must not survive a failed
  // allocation.
  if (!frame_ || !packet_) {
    close();
    return false;
  }
  return true;
}

bool H264Decoder::HasIdr(const uint8_t* data, size_t length) {
  // Four-byte start codes match too: in 00 00 00 01 65 the hit is at i = 1, and 0x65 & 0x1F is 5.
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + 3] & 0x1F) == 5) return true;
      i += 2;
    }
  }
  return false;
}

bool H264Decoder::Decode(const uint8_t* data, size_t length, int64_t captureNs, bool keyFrame,
                         std::vector<std::shared_ptr<I420Buffer>>* out) {
  if (!data || length == 0) return false;
  if (!ctx_ && !open()) {
    ZMT_LOG(LS_ERROR) << "H264Decoder: no decoder";
    return false;
  }
  if (waitKey_) {
    // Skipped input counts as success and adds no picture.
    if (!keyFrame && !HasIdr(data, length)) return true;
    waitKey_ = false;
  }
  av_packet_unref(packet_);
  // av_new_packet adds the zeroed padding that libavcodec may read beyond the data.
  if (av_new_packet(packet_, static_cast<int>(length)) < 0) return false;
  std::memcpy(packet_->data, data, length);
  packet_->pts = captureNs;
  int rv = avcodec_send_packet(ctx_, packet_);
  bool ok = rv >= 0 || rv == AVERROR(EAGAIN);
  while (ok) {
    rv = avcodec_receive_frame(ctx_, frame_);
    if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) break;
    if (rv < 0) {
      ok = false;
      break;
    }
    if (frame_->decode_error_flags) ok = false;
    auto pic = std::make_shared<I420Buffer>(frame_->width, frame_->height);
    pic->SetTimeStamp(frame_->pts != AV_NOPTS_VALUE ? frame_->pts : captureNs);
    if (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P) {
      // Chroma rounds up: 5 x 3 luma has 3 x 2 chroma. Rows are copied singly because linesize may
      // exceed the width.
      const int w = frame_->width, h = frame_->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
      for (int y = 0; y < h; ++y)
        std::memcpy(pic->MutableYPlane() + y * pic->GetYPitch(), frame_->data[0] + y * frame_->linesize[0], w);
      for (int y = 0; y < ch; ++y) {
        std::memcpy(pic->MutableUPlane() + y * pic->GetUPitch(), frame_->data[1] + y * frame_->linesize[1], cw);
        std::memcpy(pic->MutableVPlane() + y * pic->GetVPitch(), frame_->data[2] + y * frame_->linesize[2], cw);
      }
      out->push_back(std::move(pic));
    } else {
      ZMT_LOG(LS_WARNING) << "H264Decoder: picture format " << frame_->format << " is not 4:2:0";
    }
    av_frame_unref(frame_);
  }
  if (!ok) {
    ++errors_;
    waitKey_ = true;
    avcodec_flush_buffers(ctx_);
    ZMT_LOG(LS_WARNING) << "H264Decoder: decode error, waiting for a key frame";
  }
  return ok;
}

}  // namespace rtcbase
